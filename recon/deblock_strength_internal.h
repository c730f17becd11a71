// Helpers of the boundary-strength derivation shared by the frame/field and MBAFF passes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"

namespace zx {

// A macroblock is intra when its motion pointer designates one of the default records.
inline bool IsIntraMb(const MbArenaSet* motion, uint32_t mbIndex) {
    const auto p = reinterpret_cast<uintptr_t>(motion->motionGrid[mbIndex]);
    const auto first = reinterpret_cast<uintptr_t>(&motion->defaultRecords[0]);
    // One unsigned compare: pointers below the records wrap to large offsets.
    return p - first < sizeof(motion->defaultRecords);
}

// The block records of one macroblock and of the blocks next to it as pointers: block (x, y)
// at at[(y + 1) * kBlockWindowPitch + x + 2], x and y from -1 (the left neighbour's last column,
// the upper one's last row; the corner is not used). Rows of own blocks start 16-aligned.
inline constexpr ptrdiff_t kBlockWindowPitch = 8;
struct alignas(16) BlockWindow {
    PartitionRecord* at[5 * kBlockWindowPitch];
};

inline PartitionRecord* BlockRecordAt(const BlockMotionGrid& g, size_t mb, uint32_t block) {
    return reinterpret_cast<PartitionRecord*>(reinterpret_cast<uintptr_t>(g.mbRecord[mb]) +
                                              g.blockOffset[16 * mb + block]);
}

// The records of macroblock idx (grid order) into its window.
template <bool kSse2>
[[gnu::always_inline]] inline void FillOwnBlocks(PartitionRecord** own, const BlockMotionGrid& g,
                                                 uint32_t idx) {
    if constexpr (kSse2) {
        const __m128i offsets = simd::Load16(g.blockOffset + 16 * static_cast<size_t>(idx));
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(offsets, z);
        const __m128i hi = _mm_unpackhi_epi8(offsets, z);
        const __m128i rows[4] = {_mm_unpacklo_epi16(lo, z), _mm_unpackhi_epi16(lo, z),
                                 _mm_unpacklo_epi16(hi, z), _mm_unpackhi_epi16(hi, z)};
        const __m128i origin =
            _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<uintptr_t>(g.mbRecord[idx])));
        for (int y = 0; y < 4; ++y) {
            PartitionRecord** row = own + y * kBlockWindowPitch;
            simd::Store16(row, _mm_add_epi64(origin, _mm_unpacklo_epi32(rows[y], z)));
            simd::Store16(row + 2, _mm_add_epi64(origin, _mm_unpackhi_epi32(rows[y], z)));
        }
    } else {
        for (uint32_t b = 0; b < 16; ++b) {
            own[(b >> 2) * kBlockWindowPitch + (b & 3)] = BlockRecordAt(g, idx, b);
        }
    }
}

// The left neighbour's last column (dir 0) or the upper one's last row (dir 1) into the window
// of macroblock idx (grid order, rows of `cols`).
[[gnu::always_inline]] inline void FillNeighbourBlocks(PartitionRecord** own,
                                                       const BlockMotionGrid& g, uint32_t idx,
                                                       uint32_t cols, int dir) {
    if (dir == 0) {
        for (uint32_t y = 0; y < 4; ++y) {
            own[static_cast<ptrdiff_t>(y) * kBlockWindowPitch - 1] =
                BlockRecordAt(g, idx - 1, 4 * y + 3);
        }
    } else {
        for (uint32_t x = 0; x < 4; ++x) {
            own[static_cast<ptrdiff_t>(x) - kBlockWindowPitch] =
                BlockRecordAt(g, idx - cols, 12 + x);
        }
    }
}

// Entries of edges 1 and 3 of both directions.
inline void SetOddEdges(uint8_t* e, uint8_t v) {
    std::memset(e + 4, v, 4);
    std::memset(e + 12, v, 4);
    std::memset(e + 20, v, 4);
    std::memset(e + 28, v, 4);
}

// Starts a record: every entry 2, edges 1 and 3 of both directions 0 under the 8x8 transform.
// A macroblock of a slice with disable_deblocking_filter_idc 1 gets 0x80 and false.
inline bool BeginStrengthRecord(uint8_t* e, bool t8, const SliceFilterInfo& slice) {
    std::memset(e, 2, 32);
    if (t8) SetOddEdges(e, 0);
    if (slice.disableIdc != 1) return true;
    e[0] = kMbOff;
    return false;
}

// Internal edges of an intra macroblock: 3, edges 1 and 3 staying 0 under the 8x8 transform.
inline void SetIntraInternalEdges(uint8_t* e, bool t8) {
    std::memset(e + 8, 3, 4);
    std::memset(e + 24, 3, 4);
    if (!t8) SetOddEdges(e, 3);
}

// Coded 4x4 blocks of a macroblock in raster order (bit 4y + x), 8x8 blocks expanded.
uint32_t CodedBlocks(const LoopFilterContext* ctx, uint32_t idx);
// |x difference| >= 4 or |y difference| >= limitY.
bool MotionDiffers(const int16_t a[2], const int16_t b[2], int32_t limitY);
// Motion part of the strength between two different records (0 or 1).
// fieldMb and mixedEdge reach EdgeStrengthFromMotion when both pairings are possible.
uint32_t MotionTestPlain(const PartitionRecord* q, const PartitionRecord* p, int32_t limitY,
                         bool pSlice, uint32_t fieldMb = 0, uint32_t mixedEdge = 0);
// The same in 16-bit lanes: vectors, reference indices and identifiers of both records at once.
uint32_t MotionTestSse2(const PartitionRecord* q, const PartitionRecord* p, int32_t limitY,
                        bool pSlice, uint32_t fieldMb, uint32_t mixedEdge);

// A left neighbour's coded blocks not known (its record was not built by the frame walk).
inline constexpr uint32_t kNoCodedBlocks = 0xFFFFFFFFu;

// Macroblock (r, c) of an MBAFF frame, a frame macroblock whose left and upper neighbours are
// frame macroblocks too, by the frame-picture walk over the pair-ordered motion grid: the same
// edges and strengths as the general MBAFF walk, a direction off whenever nothing in it
// filters. leftCoded: what the call for (r, c - 1) returned, or kNoCodedBlocks. Returns the
// macroblock's coded blocks, kNoCodedBlocks for an intra or unfiltered one.
uint32_t FramePairStrengthPlain(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t r,
                                uint32_t c, uint32_t leftCoded);
uint32_t FramePairStrengthSse2(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t r,
                               uint32_t c, uint32_t leftCoded);

}  // namespace zx
