// Loop-filter context: creation, coded-coefficient masks, the slice filter table and the
// threshold tables shared by the strength and edge code.
#include <cstring>

#include "base/atomics.h"
#include "base/memory.h"
#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"

namespace zx {

// clang-format off
// alpha' and beta' of H.264 Table 8-16.
constexpr uint8_t FilterAlphaTable[64] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    4,   4,   5,   6,   7,   8,   9,   10,  12,  13,  15,  17,  20,  22,  25,  28,
    32,  36,  40,  45,  50,  56,  63,  71,  80,  90,  101, 113, 127, 144, 162, 182,
    203, 226, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
constexpr uint8_t FilterBetaTable[64] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,
    9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16,
    17, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18,
};
// tC0' of H.264 Table 8-17 for bS 1..3, after a bS 0 column.
constexpr uint8_t FilterTc0Table[64][4] = {
    {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},
    {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},
    {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 0},  {0, 0, 0, 1},
    {0, 0, 0, 1},  {0, 0, 0, 1},  {0, 0, 0, 1},  {0, 0, 1, 1},  {0, 0, 1, 1},  {0, 1, 1, 1},
    {0, 1, 1, 1},  {0, 1, 1, 1},  {0, 1, 1, 1},  {0, 1, 1, 2},  {0, 1, 1, 2},  {0, 1, 1, 2},
    {0, 1, 1, 2},  {0, 1, 2, 3},  {0, 1, 2, 3},  {0, 2, 2, 3},  {0, 2, 2, 4},  {0, 2, 3, 4},
    {0, 2, 3, 4},  {0, 3, 3, 5},  {0, 3, 4, 6},  {0, 3, 4, 6},  {0, 4, 5, 7},  {0, 4, 5, 8},
    {0, 4, 6, 9},  {0, 5, 7, 10}, {0, 6, 8, 11}, {0, 6, 8, 13}, {0, 7, 10, 14}, {0, 8, 11, 16},
    {0, 9, 12, 18}, {0, 10, 13, 20}, {0, 11, 15, 23}, {0, 13, 17, 25}, {0, 13, 17, 25},
    {0, 13, 17, 25}, {0, 13, 17, 25}, {0, 13, 17, 25}, {0, 13, 17, 25}, {0, 13, 17, 25},
    {0, 13, 17, 25}, {0, 13, 17, 25}, {0, 13, 17, 25}, {0, 13, 17, 25}, {0, 13, 17, 25},
    {0, 13, 17, 25},
};
// clang-format on

namespace {
constexpr FilterRowTable MakeFilterRows() {
    FilterRowTable t{};
    for (int i = 0; i < 512; ++i) {
        const int index = kClipIndex.v[i];
        t.row[i].alpha = FilterAlphaTable[index];
        t.row[i].beta = FilterBetaTable[index];
        for (int b = 0; b < 4; ++b) t.row[i].tc0[b] = FilterTc0Table[index][b];
    }
    return t;
}
}  // namespace

constexpr FilterRowTable kFilterRows = MakeFilterRows();

const uint8_t SliceTypeFlags[10] = {0xC2, 0x44, 0xA1, 0xD0, 0xA8, 0xC2, 0x44, 0xA1, 0xD0, 0xA8};

Status LoopFilterCreate(LoopFilterContext* ctx, uint32_t mbCols, uint32_t mbRows) {
    const uint64_t count = static_cast<uint64_t>(mbCols) * mbRows;
    // Every array is sized in 32-bit bytes; refuse pictures whose arrays cannot be.
    if (count * sizeof(MbEdgeStrength) > 0xFFFFFFF0u) {
        return Status::kParam;
    }
    const uint32_t n = static_cast<uint32_t>(count);
    ctx->mbCols = mbCols;
    ctx->mbRows = mbRows;
    ctx->mbCount = n;
    ctx->mbCapacity = n;
    ctx->blockMotion.mbRecord =
        static_cast<PartitionRecord**>(MemAlloc(n * sizeof(PartitionRecord*)));
    ctx->blockMotion.blockOffset = static_cast<uint8_t*>(MemAllocAligned(n * 16));
    ctx->nonzeroMask = static_cast<uint32_t*>(MemAlloc(n * 4));
    ctx->edgeStrength = static_cast<MbEdgeStrength*>(MemAllocAligned(n * sizeof(MbEdgeStrength)));
    ctx->mbQpY = static_cast<uint8_t*>(MemAlloc(n));
    ctx->mbQpCb = static_cast<uint8_t*>(MemAlloc(n));
    ctx->mbQpCr = static_cast<uint8_t*>(MemAlloc(n));
    ctx->mbTransform8x8 = static_cast<uint8_t*>(MemCalloc(n));
    ctx->mbFieldMode = static_cast<uint8_t*>(MemCalloc(n));
    ctx->mbSliceIndex = static_cast<uint16_t*>(MemAlloc(n * 2));
    ctx->sliceInfoCapacity = kSliceInfoInitialCapacity;
    ctx->sliceInfo = static_cast<SliceFilterInfo*>(
        MemCalloc(kSliceInfoInitialCapacity * sizeof(SliceFilterInfo)));
    ctx->sliceInfoMutex = MutexCreate();
    ctx->statusMutex = MutexCreate();
    ctx->mbStatus = static_cast<uint8_t*>(MemCalloc(n));
    ctx->rowScratch = nullptr;
    const bool arraysMissing =
        n && (!ctx->blockMotion.mbRecord || !ctx->blockMotion.blockOffset || !ctx->nonzeroMask ||
              !ctx->edgeStrength || !ctx->mbQpY || !ctx->mbQpCb || !ctx->mbQpCr ||
              !ctx->mbTransform8x8 || !ctx->mbFieldMode || !ctx->mbSliceIndex || !ctx->mbStatus);
    if (arraysMissing || !ctx->sliceInfo || !ctx->sliceInfoMutex || !ctx->statusMutex) {
        LoopFilterDestroy(ctx);
        return Status::kNoMemory;
    }
    if (n) std::memset(ctx->nonzeroMask, 0, n * 4);
    return Status::kOk;
}

void LoopFilterDestroy(LoopFilterContext* ctx) {
    if (ctx->statusMutex) MutexDestroy(ctx->statusMutex);
    MemFree(ctx->mbStatus);
    MemFree(ctx->blockMotion.mbRecord);
    if (ctx->blockMotion.blockOffset) MemFreeAligned(ctx->blockMotion.blockOffset);
    MemFree(ctx->nonzeroMask);
    if (ctx->edgeStrength) MemFreeAligned(ctx->edgeStrength);
    MemFree(ctx->mbQpY);
    MemFree(ctx->mbQpCb);
    MemFree(ctx->mbQpCr);
    MemFree(ctx->mbTransform8x8);
    MemFree(ctx->mbFieldMode);
    MemFree(ctx->mbSliceIndex);
    MemFree(ctx->sliceInfo);
    for (uint32_t k = 0; k < ctx->retiredSliceInfoCount; ++k) MemFree(ctx->retiredSliceInfo[k]);
    ctx->retiredSliceInfoCount = 0;
    MemFree(ctx->rowScratch);
    if (ctx->sliceInfoMutex) MutexDestroy(ctx->sliceInfoMutex);
    ctx->statusMutex = nullptr;
    ctx->mbStatus = nullptr;
    ctx->blockMotion = {};
    ctx->nonzeroMask = nullptr;
    ctx->edgeStrength = nullptr;
    ctx->mbQpY = ctx->mbQpCb = ctx->mbQpCr = nullptr;
    ctx->mbTransform8x8 = ctx->mbFieldMode = nullptr;
    ctx->mbSliceIndex = nullptr;
    ctx->sliceInfo = nullptr;
    ctx->sliceInfoCapacity = 0;
    ctx->rowScratch = nullptr;
    ctx->sliceInfoMutex = nullptr;
}

void LoopFilterClearMasks(LoopFilterContext* ctx) {
    if (ctx->mbCount) std::memset(ctx->nonzeroMask, 0, ctx->mbCount * sizeof(uint32_t));
}

void BuildNonzeroMaskC(LoopFilterContext* ctx, uint32_t mbX, uint32_t mbY,
                       const uint8_t counts[16]) {
    uint32_t mask = 0;
    for (int blk = 0; blk < 16; ++blk) {
        if (!counts[blk]) continue;
        // luma4x4BlkIdx -> block column and row.
        const int x = ((blk >> 2) & 1) * 2 + (blk & 1);
        const int y = ((blk >> 3) & 1) * 2 + ((blk >> 1) & 1);
        const int r = 4 * y + x;
        const int q = 4 * x + y;
        mask |= 1u << (r < 8 ? 23 - r : 39 - r);
        mask |= 1u << (q < 8 ? 7 - q : 23 - q);
    }
    ctx->nonzeroMask[mbY * ctx->mbCols + mbX] = mask;
}

void BuildNonzeroMaskSse2(LoopFilterContext* ctx, uint32_t mbX, uint32_t mbY,
                          const uint8_t counts[16]) {
    const __m128i zero = _mm_setzero_si128();
    // 0xFF for every coded block, luma4x4BlkIdx order: quadrant q holds blocks 4q..4q+3 as
    // (0,0) (1,0) (0,1) (1,1) of the quadrant.
    const __m128i coded =
        _mm_xor_si128(_mm_cmpeq_epi8(simd::Load16(counts), zero), _mm_set1_epi8(-1));
    // Each 16-bit word holds two horizontally adjacent blocks (one row of a quadrant); putting
    // words 0 2 1 3 and 4 6 5 7 in order leaves the bytes in raster order.
    __m128i rows = _mm_shufflelo_epi16(coded, _MM_SHUFFLE(3, 1, 2, 0));
    rows = _mm_shufflehi_epi16(rows, _MM_SHUFFLE(3, 1, 2, 0));
    // Column order, block (x, y) at index 4x + y: transpose the 4x4 byte matrix.
    const __m128i t0 = _mm_unpacklo_epi8(rows, _mm_srli_si128(rows, 4));
    const __m128i t1 = _mm_unpacklo_epi8(_mm_srli_si128(rows, 8), _mm_srli_si128(rows, 12));
    const __m128i cols = _mm_unpacklo_epi16(t0, t1);
    // movemask puts byte i in bit i, while the mask holds the first block of each byte in its
    // most significant bit: reverse the bytes of each 8-byte half first (words, then bytes).
    auto reverseHalves = [](__m128i v) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
        return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    };
    const uint32_t raster = static_cast<uint32_t>(_mm_movemask_epi8(reverseHalves(rows)));
    const uint32_t column = static_cast<uint32_t>(_mm_movemask_epi8(reverseHalves(cols)));
    const uint32_t mask = raster << 16 | column;
    ctx->nonzeroMask[mbY * ctx->mbCols + mbX] = mask;
}

Status StoreSliceFilterInfo(LoopFilterContext* ctx, uint32_t sliceIndex, uint8_t sliceType,
                            uint8_t disableIdc, int32_t alphaOffsetDiv2, int32_t betaOffsetDiv2) {
    MutexGuard guard(ctx->sliceInfoMutex);
    if (sliceIndex + 1 > ctx->sliceInfoCapacity) {
        // The table grows to at most one record per macroblock of the sequence's picture size
        // (a slice has at least one macroblock) and two more, the multi-picture road's finishing
        // pass and the concealment's, never below sliceIndex + 1; each index fits the 16-bit
        // per-macroblock slice index.
        const uint32_t limit = ctx->mbCapacity + 2 < 0xFFFF ? ctx->mbCapacity + 2 : 0xFFFF;
        if (sliceIndex >= limit || sliceIndex >= 0xFFFF ||
            ctx->retiredSliceInfoCount >= kRetiredSliceTables) {
            return Status::kParam;
        }
        uint32_t capacity = 2 * sliceIndex + 2;
        if (capacity > limit) capacity = limit;
        auto* table = static_cast<SliceFilterInfo*>(MemAlloc(capacity * sizeof(SliceFilterInfo)));
        if (!table) return Status::kNoMemory;
        std::memcpy(table, ctx->sliceInfo, ctx->sliceInfoCapacity * sizeof(SliceFilterInfo));
        std::memset(table + ctx->sliceInfoCapacity, 0,
                    (capacity - ctx->sliceInfoCapacity) * sizeof(SliceFilterInfo));
        // Readers load the capacity before the table: publish the table first.
        ctx->retiredSliceInfo[ctx->retiredSliceInfoCount++] = ctx->sliceInfo;
        StoreRelease(ctx->sliceInfo, table);
        StoreRelease(ctx->sliceInfoCapacity, capacity);
    }
    SliceFilterInfo& s = ctx->sliceInfo[sliceIndex];
    s.disableIdc = disableIdc;
    // The slice header bounds both to -6..6; the doubling is done unsigned all the same.
    s.filterOffsetA =
        static_cast<int8_t>(static_cast<uint8_t>(2u * static_cast<uint32_t>(alphaOffsetDiv2)));
    s.filterOffsetB =
        static_cast<int8_t>(static_cast<uint8_t>(2u * static_cast<uint32_t>(betaOffsetDiv2)));
    s.sliceType = sliceType;
    return Status::kOk;
}

}  // namespace zx
