// The I_NxN candidates of the default macroblock path: every 4x4 or 8x8 block is coded in the
// modes its neighbours allow and the block's mode chosen by rate-distortion cost, block after
// block in coding order so that later blocks predict from reconstructed samples. The default
// pair compares 8x8 blocks by an estimated cost and 4x4 blocks by a trial write with the
// slice's entropy coder; the alternative pair keeps the macroblock's running cost and gives up
// as soon as it exceeds a limit.
//
// Each decision leaves the candidate current with its modes in its context record and the
// prediction, residual, reconstructed residual, levels and coded flags of every decided block
// in its workspace.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/transform/intra_availability.h"

namespace zx {

struct EncoderSliceContext;

// Macroblock neighbour mask bits.
inline constexpr uint32_t kNeighbourLeft = 8;
inline constexpr uint32_t kNeighbourTop = 4;
inline constexpr uint32_t kNeighbourTopRight = 2;
inline constexpr uint32_t kNeighbourTopLeft = 1;

// The neighbours the context holds, without those that constrained intra prediction rules out.
uint32_t IntraNeighbourMask(const SliceMbContext* ctx, uint32_t constrainedIntraPred);

// Availability of 4x4 block b (luma 4x4 block order) and of 8x8 block b from the position inside
// the macroblock and the neighbour mask (H.264 6.4.11.4): inside the macroblock a block is
// available when it precedes in coding order.
IntraAvailability Block4x4Availability(uint32_t b, uint32_t mask);
IntraAvailability Block8x8Availability(uint32_t b, uint32_t mask);

// The macroblock with its neighbour samples, rows 32 bytes apart: row -1 the row above (the
// top-left sample, 16 above and up to 8 above-right), rows 0..15 the left sample and the 16
// samples of the macroblock. Positions of unavailable neighbours keep what the grid held; no
// predictor reads them.
struct alignas(16) IntraSampleGrid {
    static constexpr int kStride = 32;
    static constexpr int kColumn0 = 8;  // byte of column 0 in every row
    uint8_t bytes[17 * kStride];
    uint8_t* At(int x, int y) { return bytes + (y + 1) * kStride + kColumn0 + x; }
};

// Copies from the current picture at the macroblock: its samples and those of the neighbours of
// the mask, with 4 or 8 above-right samples.
void BuildIntraSampleGrid(const SliceMbContext* ctx, uint32_t aboveRight, uint32_t mask,
                          IntraSampleGrid* grid);

// A list entry of a mode that is absent or ruled out.
inline constexpr uint32_t kModeAbsent = 66;

// lambda16 = trunc(RoundTo1024th(65536 lambda) + 0.5).
uint32_t Lambda16(double lambda);

// The default pair; the third argument is not read (callers pass 16). lumaEstimate ends as
// {0, 0, 0, lambda}.
void DecideIntra8x8MbRd(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t unused,
                        MbCandidate* cand);
void DecideIntra4x4MbRd(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t unused,
                        MbCandidate* cand);

// The alternative pair: lumaEstimate holds the sums of the decided blocks' bits, distortion and
// cost; once RdCostLess(*limit, sums) the decision stops.
void DecideIntra8x8MbRdAlt(const RdCost* limit, EncoderMbContext* ctx, EncoderSliceContext* esc,
                           uint32_t unused, MbCandidate* cand);
void DecideIntra4x4MbRdAlt(const RdCost* limit, EncoderMbContext* ctx, EncoderSliceContext* esc,
                           uint32_t unused, MbCandidate* cand);

}  // namespace zx
