// Motion-vector reconstruction of one parsed inter macroblock (H.264 clause 8.4.1): inference of
// reference indices that are not coded, prediction from the neighbours (P_Skip and direct
// included), mv = mvp + mvd with 16-bit wrap-around (equations 8-188 to 8-191), picture ids,
// clearing of the list a partition does not use, merging of uniform direct macroblocks into one
// 16x16 partition, and the copy into the current macroblock's context record.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/simd.h"
#include "base/status.h"

namespace zx {

struct DecoderMbRecord;

// A frame macroblock of an MBAFF frame whose left, upper, upper-right and upper-left
// neighbours (those there are) are frame macroblocks: its vectors are predicted as outside
// MBAFF (no left pairing to map, no entry to rescale).
bool MbaffFrameNeighbourhood(const SliceMbContext* ctx);

// The general slice decoders. The Sse2 form serves macroblocks with fieldMode 0 and those
// MbaffFrameNeighbourhood accepts; the plain form every macroblock, MBAFF pairs included.
// kGeneral when the class is not an inter class or a direct partition ends with no list in use.
Status DecodeMotionVectorsSse2(SliceMbContext* ctx);
Status DecodeMotionVectorsC(SliceMbContext* ctx);

// The CAVLC P-slice loop (P classes only, list 0, no MBAFF): kGeneral for any other class,
// before a record changes.
Status DecodeMotionVectorsPSse2(SliceMbContext* ctx);
Status DecodeMotionVectorsPC(SliceMbContext* ctx);
using DecodeMotionVectorsFn = Status (*)(SliceMbContext* ctx);
inline constexpr KernelPair<DecodeMotionVectorsFn> kDecodeMotionVectorsPair{
    "DecodeMotionVectors", DecodeMotionVectorsC, DecodeMotionVectorsSse2};
inline constexpr KernelPair<DecodeMotionVectorsFn> kDecodeMotionVectorsPPair{
    "DecodeMotionVectorsP", DecodeMotionVectorsPC, DecodeMotionVectorsPSse2};

// The row engine and the multi-picture macroblock loops (no MBAFF): as DecodeMotionVectorsSse2,
// and the final list is also published into rec's rowPartitions and rowPartitionCount.
Status DecodeMotionVectorsFast(SliceMbContext* ctx, DecoderMbRecord* rec);
// The same, then the macroblock's motion committed into the picture as CommitMbMotion(ctx,
// arenaIndex) would: the row parse's form, which leaves no commit to do after it.
Status DecodeMotionVectorsFastCommit(SliceMbContext* ctx, DecoderMbRecord* rec,
                                     uint32_t arenaIndex);

}  // namespace zx
