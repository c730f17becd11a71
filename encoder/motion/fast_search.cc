// The fast path's search context: creation, the per-lambda vector cost tables of the encoder's
// cache, the per-macroblock set-up with its start window and decode-complexity bias, and the
// two cost tests of the mode decision.
#include "encoder/motion/fast_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/atomics.h"
#include "base/decode_complexity.h"
#include "base/memory.h"
#include "base/picture.h"
#include "base/simd.h"
#include "base/syntax_records.h"
#include "base/thread.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/fast_search_impl.h"

namespace zx {

namespace {

// A factor in 1/1024 units, truncated toward zero; a factor that is not a finite value in
// 0 .. 2^32 - 1 (a NaN, a negative or a zero divisor) saturates instead of being undefined.
uint32_t FactorWord(double v) {
    // The test is negated so that a NaN, which compares false with everything, also ends here as
    // 0. An infinity from dividing by a zero factor passes on to the next test.
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// c x factor >> 10. All-ones is "no result" and stays so; a product beyond 32 bits saturates
// below it rather than wrapping into a cheap cost.
uint32_t Scale(uint32_t c, uint32_t factor) {
    if (c == kFastCostNone) return c;
    const uint64_t v = (uint64_t{c} * factor) >> 10;
    return v < kFastCostNone ? static_cast<uint32_t>(v) : kFastCostNone - 1;
}

int16_t ToI16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

}  // namespace

Status CreateFastMotionSearchContext(FastMotionSearchContext** out) {
    *out = static_cast<FastMotionSearchContext*>(MemCalloc(sizeof(FastMotionSearchContext)));
    return *out ? Status::kOk : Status::kNoMemory;
}

void FreeFastMotionSearchContext(FastMotionSearchContext* ctx) { MemFree(ctx); }

void LinkFastMotionSearch(const EncoderContext* enc, EncoderMbContext* mb) {
    FastSearchLinks& l = mb->fastLinks;
    // The cast drops const because the slots are filled on demand: GetMvCostTable writes a slot
    // the first time a worker asks for its lambda.
    l.mvCostTables = const_cast<uint32_t**>(enc->mvCostTableCache);
    l.mvCostTableLock = enc->mvCostTableLock;
    l.current = reinterpret_cast<FastMbMotionSummary*>(enc->motionFieldBuffers[0]);
    // The previous P picture's records serve list 0, the latest P picture's (the list-1
    // reference of the B pictures coded after it) list 1.
    l.temporal[0] = reinterpret_cast<const FastMbMotionSummary*>(enc->motionFieldBuffers[1]);
    l.temporal[1] = reinterpret_cast<const FastMbMotionSummary*>(enc->motionFieldBuffers[2]);
    const bool b = IsBSlice(mb->sliceType);
    l.temporalOn[0] = enc->prevMotionValid && l.temporal[0] ? 1 : 0;
    l.temporalOn[1] = b && enc->lastPMotionReady && l.temporal[1] ? 1 : 0;
    l.distance = enc->pocDistance;
    l.time = enc->currentPoc;
}

const uint32_t* GetMvCostTable(uint32_t** slots, Mutex* lock, uint32_t lambda) {
    if (!slots || lambda >= kMvCostTableSlots) return nullptr;
    // The common case takes no lock. The second load, under the lock, finds a table that another
    // thread built while this one waited, so a filled slot is not built again or overwritten.
    if (const uint32_t* t = LoadAcquire(slots[lambda])) return t;
    MutexGuard guard(lock);
    if (const uint32_t* t = LoadAcquire(slots[lambda])) return t;
    auto* block = static_cast<uint32_t*>(MemAlloc((2 * kMvCostTableHalf + 1) * sizeof(uint32_t)));
    if (!block) return nullptr;
    // The slot holds the centre, so entries are read with negative and positive differences alike;
    // the address MemAlloc returned lies kMvCostTableHalf entries below it.
    uint32_t* const centre = block + kMvCostTableHalf;
    centre[0] = lambda;
    for (int d = 1; d <= kMvCostTableHalf; ++d) {
        // In se(v) coding +d has code number 2d - 1 and -d has 2d, and both codes have the same
        // length, so one value serves the two signs. For d = 3 and lambda 4, code number 5 takes 5
        // bits and the entry is 20.
        const uint32_t v = UeCodeLength(2 * static_cast<uint32_t>(d) - 1) * lambda;
        centre[d] = centre[-d] = v;
    }
    // Published after the last entry: an unlocked reader never sees a half-built table.
    StoreRelease(slots[lambda], centre);
    return centre;
}

uint32_t SubSampleClass(uint32_t mv) {
    // The low two bits are the quarter-sample fraction for negative components too, as these are
    // in two's complement: x = -1 gives 3. The vector (5, -2) gives fractions 1 and 2, hence class
    // 3.
    const uint32_t fx = mv & 3, fy = (mv >> 16) & 3;
    if (fx == 0 && fy == 0) return 0;
    if (fx == 0 || fy == 0) return 1;
    return fx == 2 || fy == 2 ? 3 : 2;
}

uint32_t Bias(const FastMotionSearchContext* ctx, uint32_t cost, uint32_t mv) {
    if (!ctx->biasFlags[0]) return cost;
    const uint32_t c = SubSampleClass(mv);
    if (c == 0 && ctx->biasFlags[1]) return Scale(cost, ctx->biasFactor[0]);
    if (c >= 2 && ctx->biasFlags[2])
        return ctx->biasFlags[3] ? kFastCostNone : Scale(cost, ctx->biasFactor[1]);
    return cost;
}

// Takes the same vector that Bias was given, since the class picks the factor. Both directions
// truncate, so the round trip is not exact: 1001 scaled by 1536 becomes 1501, which 682 brings
// back as 999.
uint32_t Unbias(const FastMotionSearchContext* ctx, uint32_t cost, uint32_t mv) {
    if (!ctx->biasFlags[0]) return cost;
    const uint32_t c = SubSampleClass(mv);
    if (c == 0 && ctx->biasFlags[1]) return Scale(cost, ctx->biasFactor[2]);
    if (c >= 2 && ctx->biasFlags[2]) return Scale(cost, ctx->biasFactor[3]);
    return cost;
}

void SetFastMvWindow(FastMotionSearchContext* ctx) {
    const int64_t r4 = 4 * int64_t{ctx->range};
    // Without the bias the limit gives up one unit per quarter step, two per half step and 32
    // more, in quarter samples. For range 64 with two steps of each kind it is 256 - 2 - 4 - 32 =
    // 218.
    const int64_t limit =
        ctx->biasFlags[0] ? r4 : r4 - ctx->quarterSteps - 2 * int64_t{ctx->halfSteps} - 32;
    const auto col = static_cast<int64_t>(ctx->mbX), row = static_cast<int64_t>(ctx->mbY);
    const auto w = static_cast<int64_t>(ctx->mbWidth), h = static_cast<int64_t>(ctx->mbHeight);
    // A block may start up to 8 samples outside the left or top picture edge, and reach 8 samples
    // beyond the far edges. With the limit 218, column 0 of a picture 120 macroblocks wide gets x
    // from -32 to 218.
    const int64_t minX = std::max(4 * std::max(-16 * col - 8, int64_t{-496}), -limit);
    const int64_t minY = std::max(4 * std::max(-16 * row - 8, int64_t{-496}), -limit);
    const int64_t maxX = std::min(4 * std::min(16 * (w - col) - 8, int64_t{496}), limit);
    const int64_t maxY = std::min(4 * std::min(16 * (h - row) - 8, int64_t{496}), limit);
    for (int i = 0; i < 4; ++i) {
        ctx->windowMin[i][0] = ToI16(minX);
        ctx->windowMin[i][1] = ToI16(minY);
        ctx->windowMax[i][0] = ToI16(maxX);
        ctx->windowMax[i][1] = ToI16(maxY);
    }
}

Status SetupFastMotionSearch(FastMotionSearchContext* ctx, SliceMbContext* mb, uint32_t range,
                             uint32_t sliceStart, uint32_t lambda, uint8_t* predictionTarget,
                             const ComplexityLevel* level, uint8_t quarterSteps, uint8_t halfSteps,
                             uint8_t hexagonLimit) {
    // The downcast is not checked: the caller must pass the base part of an EncoderMbContext, and
    // LinkFastMotionSearch must have filled its links, which the cost table below comes from.
    auto* emb = static_cast<EncoderMbContext*>(mb);
    ctx->mb = emb;
    ctx->range = range;
    ctx->range4 = range <= 0x3FFFFFFFu ? 4 * range : 0xFFFFFFFFu;
    ctx->sliceStart = sliceStart;
    ctx->lambda = lambda;
    ctx->mbX = mb->mbX;
    ctx->mbY = mb->mbY;
    ctx->mbAddr = mb->mbAddr;
    ctx->mbWidth = mb->widthMbs;
    ctx->currentPicture = mb->picture;
    const PictureBuffer& b = mb->picture->pictureBuffer;
    ctx->mbHeight = b.alignedHeight / 16;
    ctx->currentStride = b.lumaStride;
    ctx->currentLuma = b.lumaOrigin + size_t{16} * mb->mbY * b.lumaStride + 16 * mb->mbX;
    ctx->bSlice = IsBSlice(mb->sliceType) ? 1 : 0;

    // All-ones also unpacks as the vector (-1, -1), so the cost of a slot, not its vector, tells
    // whether it has a result.
    std::fill(std::begin(ctx->bestMv), std::end(ctx->bestMv), kFastCostNone);
    std::fill(std::begin(ctx->predictor), std::end(ctx->predictor), kFastCostNone);
    std::fill(std::begin(ctx->bestCost), std::end(ctx->bestCost), kFastCostNone);
    std::fill(std::begin(ctx->biCost), std::end(ctx->biCost), kFastCostNone);
    std::memset(ctx->cutShort, kCutShortNone, sizeof ctx->cutShort);
    std::memset(ctx->subMbType, 0, sizeof ctx->subMbType);
    // The mode decision writes the direct fields of a B macroblock after this set-up; until it
    // does, nothing of an earlier macroblock's direct data can be taken for this one's.
    ctx->directReady = 0;
    for (int q = 0; q < 4; ++q) {
        ctx->directCost[q] = kFastDirectCostNone;
        ctx->directRef[q][0] = ctx->directRef[q][1] = kRefIdxUnused;
        ctx->directMv[q][0] = ctx->directMv[q][1] = 0;
        ctx->directPredCode[q] = 0;
    }
    ctx->predictionReady[0] = ctx->predictionReady[1] = 0;
    ctx->zeroSadReady[0] = ctx->zeroSadReady[1] = 0;
    ctx->directSadReady[0] = ctx->directSadReady[1] = 0;

    ctx->costTable =
        GetMvCostTable(emb->fastLinks.mvCostTables, emb->fastLinks.mvCostTableLock, lambda);
    // On failure the context is only partly set: the window, the bias and the source are not
    // updated, so no search may run on it.
    if (!ctx->costTable) return lambda >= kMvCostTableSlots ? Status::kParam : Status::kNoMemory;
    ctx->costPredX = ctx->costPredY = 0;

    ctx->predictionTarget = predictionTarget ? predictionTarget : ctx->prediction[0];

    std::memset(ctx->biasFlags, 0, sizeof ctx->biasFlags);
    std::memset(ctx->biasFactor, 0, sizeof ctx->biasFactor);
    if (level && level->active) {
        ctx->biasFlags[0] = 1;
        ctx->biasFlags[1] = level->flagA ? 1 : 0;
        ctx->biasFlags[2] = level->flagB ? 1 : 0;
        ctx->biasFlags[3] = level->switches[3] ? 1 : 0;
        ctx->biasFactor[0] = FactorWord(static_cast<double>(level->factorA * 1024.0f));
        ctx->biasFactor[1] = FactorWord(static_cast<double>(level->factorB * 1024.0f));
        // The inverse is truncated on its own: a factor of 1.25 gives 1280 above and 1024 / 1.25 =
        // 819.2, kept as 819, here.
        ctx->biasFactor[2] = FactorWord(1024.0 / static_cast<double>(level->factorA));
        ctx->biasFactor[3] = FactorWord(1024.0 / static_cast<double>(level->factorB));
    }

    ctx->quarterSteps = quarterSteps;
    ctx->halfSteps = halfSteps;
    ctx->hexagonLimit = hexagonLimit;
    // Comes after the range, position, bias flags and step counts, which it reads.
    SetFastMvWindow(ctx);

    Pick(kLoadSourceMbPair)(mb->picture, mb->mbX, mb->mbY, ctx->source, nullptr);
    LoadSearchSourcePairs(ctx->source, ctx->source8x8);
    return Status::kOk;
}

// The vector's cost is taken off first, so the test judges the rest of the cost alone. With lambda
// 10, a cost of 3200 and 250 for the vector leave 2950, below 3000, and the result is 1. With
// lambda 0 the result is 0 for any cost.
uint32_t IsLowCost16x16Motion(const FastMotionSearchContext* ctx) {
    const uint32_t v = ctx->bestMv[0], p = ctx->predictor[0];
    const int64_t motion = fast::CostAt(ctx->costTable, fast::MvX(v) - fast::MvX(p)) +
                           fast::CostAt(ctx->costTable, fast::MvY(v) - fast::MvY(p));
    const int64_t r = std::max<int64_t>(int64_t{ctx->bestCost[0]} - motion, 0);
    return r < 300 * int64_t{ctx->lambda} ? 1 : 0;
}

uint32_t MvPairCostWithin(const FastMotionSearchContext* ctx, uint32_t cost, uint32_t limit) {
    uint64_t s = cost;
    // Slots 9 and 10 are the list-0 results of the top-right and bottom-left 8x8 partitions, so
    // both must have been searched before this is asked.
    for (const int slot : {9, 10}) {
        const uint32_t v = ctx->bestMv[slot], p = ctx->predictor[slot];
        s += fast::CostAt(ctx->costTable, fast::MvX(v) - fast::MvX(p)) +
             fast::CostAt(ctx->costTable, fast::MvY(v) - fast::MvY(p));
    }
    // Summed in 64 bits: an all-ones cost must not wrap into a small sum.
    return s <= limit ? 1 : 0;
}

}  // namespace zx
