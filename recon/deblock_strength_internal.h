// Helpers of the boundary-strength derivation shared by the frame/field and MBAFF passes.
#pragma once

#include <cstdint>
#include <cstring>

#include "recon/deblock.h"

namespace zx {

// A macroblock is intra when its motion pointer designates one of the default records.
inline bool IsIntraMb(const MbArenaSet* motion, uint32_t mbIndex) {
    const auto p = reinterpret_cast<uintptr_t>(motion->motionGrid[mbIndex]);
    const auto first = reinterpret_cast<uintptr_t>(&motion->defaultRecords[0]);
    // One unsigned compare: pointers below the records wrap to large offsets.
    return p - first < sizeof(motion->defaultRecords);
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
