// Block-level intra prediction of H.264 clause 8.3 with the residual added and the result
// clipped to 0..255 in place: Intra 16x16, chroma on the interleaved CbCr plane, and the
// directional 4x4 and 8x8 predictors on a gathered neighbour edge, in plain and SSE2 forms.
//
// Every kernel forms prediction + residual in signed 16-bit arithmetic (wrapping) before the
// clip, so all forms agree for any residual value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/simd.h"
#include "base/status.h"

namespace zx {

// Intra16x16PredMode of each mb_type of an I macroblock (H.264 Table 7-11); 0 outside 1..24.
extern const uint8_t Intra16x16PredModeTable[32];

// ---- Intra 16x16 (clause 8.3.3) ----
// dst: the macroblock's first luma sample; pitch: bytes between its lines; residual: 256
// values, 16 per line. Only DC reads the flags; vertical, horizontal and plane read the
// neighbours from the picture whatever they say. Mode 0..3, else kGeneral with nothing written.
using ReconIntra16x16Fn = Status (*)(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                                     uint32_t topAvail, uint32_t leftAvail, uint8_t mode);
Status ReconIntra16x16C(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                        uint32_t leftAvail, uint8_t mode);
Status ReconIntra16x16Sse2(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                           uint32_t leftAvail, uint8_t mode);
// Plane mode of the plain form.
void ReconIntra16x16PlaneC(uint8_t* dst, uint32_t pitch, const int16_t* residual);
inline constexpr KernelPair<ReconIntra16x16Fn> kReconIntra16x16Pair{
    "ReconIntra16x16", ReconIntra16x16C, ReconIntra16x16Sse2};
// The SSE2 form unless UseSimdKernels is 0.
Status ReconIntra16x16(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                       uint32_t leftAvail, uint8_t mode);

// ---- Chroma (clause 8.3.4, 4:2:0) on 8 lines of 16 interleaved Cb/Cr bytes ----
// residual: 128 values in the same layout. leftAvail covers lines 0..3, leftBottomAvail 4..7.
void ReconChromaDcC(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                    uint32_t leftAvail, uint32_t leftBottomAvail);
void ReconChromaPlaneC(uint8_t* dst, uint32_t pitch, const int16_t* residual);
// Mode 0 DC, 1 horizontal, 2 vertical, 3 plane; any other mode: kGeneral, nothing read or written.
Status ReconChromaBlockPlain(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                             uint32_t topAvail, uint32_t leftAvail, uint32_t leftBottomAvail,
                             uint8_t mode);
// The SSE2 form takes one left flag for all eight lines.
Status ReconChromaBlockSse2(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                            uint32_t topAvail, uint32_t leftAvail, uint8_t mode);

// ---- Intra 4x4 and 8x8 (clauses 8.3.1.2, 8.3.2.2) ----
// Availability bytes of a block's neighbouring samples, each 0 or 1.
enum IntraAvailIndex { kAvailLeft = 0, kAvailTop = 1, kAvailTopRight = 2, kAvailTopLeft = 3 };

// The neighbour edge of an NxN block, from bottom left to top right:
// edge[0..N-1] = p[-1, N-1] .. p[-1, 0], edge[N] = p[-1, -1], edge[N+1 .. 3N] = p[0..2N-1, -1].
inline constexpr int kEdge4x4 = 13;
inline constexpr int kEdge8x8 = 25;
// Substitute for samples of an unavailable neighbour; conforming streams never predict from it.
inline constexpr uint8_t kMissingSample = 128;

// Reads the edge of a 4x4 block at dst. Missing left or top samples become kMissingSample,
// a missing top-right p[3, -1] repeated (clause 8.3.1.2); the corner is always read.
void GatherEdge4x4(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                   uint8_t edge[kEdge4x4]);
// Reads the edge of an 8x8 block at dst (missing samples as for 4x4, and a missing corner
// becomes kMissingSample), then applies the reference sample filtering of clause 8.3.2.2.1.
// Runs that are not available stay kMissingSample.
void GatherFilteredEdge8x8Plain(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                                uint8_t edge[kEdge8x8]);
void GatherFilteredEdge8x8Sse2(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                               uint8_t edge[kEdge8x8]);
using GatherFilteredEdge8x8Fn = void (*)(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                                         uint8_t edge[kEdge8x8]);
inline constexpr KernelPair<GatherFilteredEdge8x8Fn> kGatherFilteredEdge8x8Pair{
    "GatherFilteredEdge8x8", GatherFilteredEdge8x8Plain, GatherFilteredEdge8x8Sse2};

// Predicts an NxN block in mode 0..8 (Table 8-2 numbering) from its edge, adds the residual
// (N values per line, residualPitch values apart; none when residual is null), clips and
// writes N lines at dst. Only DC reads the left and top bytes of avail.
using PredictAddNxNFn = void (*)(uint8_t* dst, uint32_t pitch, const uint8_t* edge,
                                 const uint8_t avail[4], const int16_t* residual,
                                 uint32_t residualPitch, uint32_t mode);
void PredictAdd4x4Plain(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                        const int16_t* residual, uint32_t residualPitch, uint32_t mode);
void PredictAdd4x4Sse2(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                       const int16_t* residual, uint32_t residualPitch, uint32_t mode);
void PredictAdd8x8Plain(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                        const int16_t* residual, uint32_t residualPitch, uint32_t mode);
void PredictAdd8x8Sse2(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                       const int16_t* residual, uint32_t residualPitch, uint32_t mode);
inline constexpr KernelPair<PredictAddNxNFn> kPredictAdd4x4Pair{"PredictAdd4x4", PredictAdd4x4Plain,
                                                                PredictAdd4x4Sse2};
inline constexpr KernelPair<PredictAddNxNFn> kPredictAdd8x8Pair{"PredictAdd8x8", PredictAdd8x8Plain,
                                                                PredictAdd8x8Sse2};

// One 4x4 block in mode 0..8 with its 16 residual values in raster order; avail holds left,
// top, top-right (the top-left byte is not read). The encoder's plain path calls it too.
void ReconIntra4x4BlockC(uint8_t* dst, uint32_t pitch, const int16_t residual[16],
                         const uint8_t avail[4], uint32_t mode);

// Left, top and top-left availability of the whole macroblock for Intra 16x16 and chroma.
struct MbAvail {
    uint32_t left, top, topLeft;
};

// A block of `rows` lines of 16 bytes predicted by `predict` where the mode reads samples the
// availability rules withhold (only a damaged stream codes such a mode): it runs on a private
// copy whose withheld edge samples are kMissingSample, as the 4x4 and 8x8 edges are, since they
// may belong to a macroblock another slice thread is writing. The edge is the line above (from
// `corner` bytes to its left) and the `corner` bytes left of each line.
template <typename Predict>
Status PredictWithheld(uint8_t* dst, uint32_t pitch, int rows, int corner, const MbAvail& a,
                       Predict predict) {
    constexpr int kPitch = 48;  // 16 bytes of margin, the block, 16 bytes the loads may touch
    constexpr int kLeft = 16;
    alignas(16) uint8_t scratch[17 * kPitch];
    std::memset(scratch, kMissingSample, sizeof(scratch));
    uint8_t* s = scratch + kPitch + kLeft;
    const ptrdiff_t p = pitch;
    if (a.top) std::memcpy(s - kPitch, dst - p, 16);
    if (a.topLeft) std::memcpy(s - kPitch - corner, dst - p - corner, corner);
    for (int y = 0; y < rows && a.left; ++y) {
        std::memcpy(s + y * kPitch - corner, dst + y * p - corner, corner);
    }
    const Status st = predict(s, static_cast<uint32_t>(kPitch));
    for (int y = 0; y < rows; ++y) std::memcpy(dst + y * p, s + y * kPitch, 16);
    return st;
}

// Whether an Intra 16x16 (luma) or chroma mode reads a withheld neighbour: vertical the line
// above, horizontal the column left, plane both and the corner.
inline bool ReadsWithheld(uint8_t mode, bool chroma, const MbAvail& a) {
    constexpr uint8_t kHorizontal = 1, kPlane = 3;
    if (mode == (chroma ? 2 : 0)) return !a.top;
    if (mode == kHorizontal) return !a.left;
    if (mode == kPlane) return !a.top || !a.left || !a.topLeft;
    return false;
}

// Whether a 4x4 or 8x8 mode reads a neighbour its block's availability withholds: vertical,
// diagonal down left and vertical left the row above, horizontal and horizontal up the column
// left, the other diagonals all three (the top-right is substituted from the row above).
inline bool NxNReadsWithheld(uint32_t mode, const uint8_t avail[4]) {
    switch (mode) {
        case 0:
        case 3:
        case 7:
            return !avail[kAvailTop];
        case 1:
        case 8:
            return !avail[kAvailLeft];
        case 4:
        case 5:
        case 6:
            return !avail[kAvailTop] || !avail[kAvailLeft] || !avail[kAvailTopLeft];
        default:
            return false;
    }
}

}  // namespace zx
