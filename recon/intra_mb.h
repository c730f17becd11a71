// Macroblock-level intra reconstruction: addressing of a macroblock in the picture (frame,
// field picture and MBAFF pair rows), neighbour availability with constrained intra
// prediction, Intra 4x4 and 8x8 mode derivation (H.264 8.3.1.1, 8.3.2.1), and the entry points
// on the slice's SliceMbContext, including the per-macroblock dispatch of the decoder.
#pragma once

#include <array>
#include <cstdint>

#include "base/simd.h"
#include "base/status.h"

namespace zx {

struct SliceMbContext;
struct DecoderMbRecord;
struct MbRowWork;

// Layout of the row loops' intra-mode blocks: 16 4x4 mode bytes, 16 8x8 mode bytes, the 8x8
// flag.
inline constexpr int kIntraModeBlock8x8 = 16;
inline constexpr int kIntraModeBlockFlag = 32;
inline constexpr int kIntraModeBlockBytes = 33;

// Reset value of the intra-mode bytes (not intra, DC) and the value an Intra 16x16 macroblock
// leaves in its 4x4 mode bytes.
inline constexpr uint8_t kIntraModesNotIntra = 0x22;
inline constexpr uint8_t kIntraModes16x16 = 0x12;
inline constexpr uint8_t kIntraModeNotIntraBit = 0x20;

// Bits of a macroblock's neighbour pattern.
inline constexpr uint32_t kPatternLeft = 8;
inline constexpr uint32_t kPatternTop = 4;
inline constexpr uint32_t kPatternTopRight = 2;
inline constexpr uint32_t kPatternTopLeft = 1;

// [block][pattern] -> availability bytes left, top, top-right, top-left of the block's samples.
using IntraBlockAvail = std::array<uint8_t, 4>;
extern const std::array<std::array<IntraBlockAvail, 16>, 16> Intra4x4BlockAvailTable;
extern const std::array<std::array<IntraBlockAvail, 16>, 4> Intra8x8BlockAvailTable;

// Variants of the neighbour table: the left neighbours of blocks 0, 2, 8 and 10 differ in
// MBAFF pairs whose left pair is coded differently (H.264 6.4.12.2).
enum Intra4x4NeighbourVariant : uint8_t {
    kNeighboursFrame = 0,
    kNeighboursFieldBesideFrame = 1,
    kNeighboursTopFrameBesideField = 2,
    kNeighboursBottomFrameBesideField = 3,
};
// [variant][block] -> left (A), top (B) and top-left neighbour block: bit 0 set when it lies in
// the current macroblock, bits 1..4 its block number.
extern const std::array<std::array<std::array<uint8_t, 3>, 16>, 4> Intra4x4NeighbourTable;

// The intra-mode bytes of one macroblock as its neighbours read them; modes4x4 null when the
// macroblock is not present.
struct IntraModeSource {
    const uint8_t* modes4x4;
    const uint8_t* modes8x8;
    uint8_t transform8x8;  // read through modes8x8 when set
};

// Everything the Intra 4x4 and 8x8 macroblock reconstruction reads.
struct IntraLumaMbArgs {
    uint8_t* dst;    // the macroblock's first luma sample
    uint32_t pitch;  // bytes between its lines
    IntraModeSource left, top, topRight, topLeft;
    IntraModeSource leftOther;  // the other macroblock of the left MBAFF pair
    uint8_t* curModes4x4;       // written by the 4x4 form, read by both for own blocks
    uint8_t* curModes8x8;       // written by the 8x8 form
    const uint8_t* prevFlags;   // prev_intra{4x4,8x8}_pred_mode_flag per block
    const uint8_t* remModes;    // rem_intra{4x4,8x8}_pred_mode per block
    const int16_t* residual;    // 16x16 raster; null: nothing added
    uint8_t constrainedIntraPred;
    uint8_t mbaffPicture;
    uint8_t mbaffSelector;  // 0 not in a pair, 1 frame macroblock, 2 field macroblock of a pair
    uint8_t mbAddrOdd;      // bottom macroblock of a pair
    uint8_t leftFieldMb;    // mb_field_decoding_flag of the left macroblock
    // Set to 1 (StoreIfChanged) when a block's mode reads a withheld neighbour; null: not noted.
    uint8_t* withheld;
};

// Neighbour pattern of the macroblock (left 8, top 4, top-right 2, top-left 1).
uint32_t IntraNeighbourPattern(const IntraLumaMbArgs& a);

// Derives the 16 (or 4) modes, writes them to the current mode bytes and reconstructs the
// luma of the macroblock; simd selects the SSE2 block kernels.
void ReconIntra4x4Mb(const IntraLumaMbArgs& a, bool simd);
void ReconIntra8x8Mb(const IntraLumaMbArgs& a, bool simd);

// Where a macroblock lies in a plane (rows = 16 for luma, 8 for chroma) and its line pitch.
enum class MbRows : uint8_t { kFrame, kFieldPicture, kPairFrame, kPairField };
struct MbPosition {
    uint32_t mbX, mbY, mbAddr, widthInMbs;
    uint8_t interleavedField;  // one field of an interleaved pair: a macroblock row spans 2 rows
    uint8_t bottomFieldMb;
};
uint8_t* MbPlaneAddress(uint8_t* origin, uint32_t stride, uint32_t rows, MbRows kind,
                        const MbPosition& pos, uint32_t* pitch);

// ---- Entry points on the slice's macroblock context ----
// The luma residual is the 16x16 raster (the zero block when nothing is coded). The SSE2 forms
// add nothing when lumaCbp is 0.
void ReconIntra4x4C(SliceMbContext* ctx, const int16_t* residual);
void ReconIntra4x4Sse2(SliceMbContext* ctx, const int16_t* residual);
void ReconIntra8x8C(SliceMbContext* ctx, const int16_t* residual);
void ReconIntra8x8Sse2(SliceMbContext* ctx, const int16_t* residual);
using ReconIntraNxNMbFn = void (*)(SliceMbContext* ctx, const int16_t* residual);
inline constexpr KernelPair<ReconIntraNxNMbFn> kReconIntra4x4Pair{"ReconIntra4x4", ReconIntra4x4C,
                                                                  ReconIntra4x4Sse2};
inline constexpr KernelPair<ReconIntraNxNMbFn> kReconIntra8x8Pair{"ReconIntra8x8", ReconIntra8x8C,
                                                                  ReconIntra8x8Sse2};

// Chroma: kGeneral for a mode above 3, with nothing written. ReconChromaIntra takes the SSE2
// form when UseSimdKernels is not 0 and the macroblock is not part of an MBAFF pair.
Status ReconChromaIntra(SliceMbContext* ctx, const int16_t* chromaResidual, uint32_t topAvail,
                        uint32_t leftAvail, uint32_t leftBottomAvail, uint8_t chromaMode);
Status ReconChromaIntraC(SliceMbContext* ctx, const int16_t* chromaResidual, uint32_t topAvail,
                         uint32_t leftAvail, uint32_t leftBottomAvail, uint8_t chromaMode);
Status ReconChromaIntraSse2(SliceMbContext* ctx, const int16_t* chromaResidual, uint32_t topAvail,
                            uint32_t leftAvail, uint8_t chromaMode);

// The decoder's reconstruction of one intra macroblock that is not I_PCM: luma residual and
// prediction, intra-mode bytes, then chroma residual and prediction. kOk, or the failing
// chroma step's status (the luma is then written).
Status ReconstructIntraMbFrame(SliceMbContext* ctx);
Status ReconstructIntraMbField(SliceMbContext* ctx);
// Luma only (auxiliary pictures), every macroblock treated as a frame macroblock.
Status ReconstructIntraMbLumaFrame(SliceMbContext* ctx);

// ---- Row-record forms of the decoder's fast macroblock loops (SSE2 kernels, frame and field
// picture rows; the loops never hand them a macroblock of an MBAFF pair) ----
// No residual is added to a 4x4 or 8x8 macroblock whose lumaCbp is 0.
void ReconIntra4x4MbRec(const DecoderMbRecord* rec, MbRowWork* work);
void ReconIntra8x8MbRec(const DecoderMbRecord* rec, MbRowWork* work);
// The Intra 16x16 result (kGeneral only for a mode the table never yields); they write 0x12
// into the current 4x4 mode bytes. The field form always uses field-picture rows.
Status ReconIntra16x16MbRecField(const DecoderMbRecord* rec, MbRowWork* work);
Status ReconIntra16x16MbRecFrame(const DecoderMbRecord* rec, MbRowWork* work);
Status ReconChromaIntraMbRec(const DecoderMbRecord* rec, MbRowWork* work);
Status ReconChromaIntraRecSse2(const DecoderMbRecord* rec, MbRowWork* work, uint32_t topAvail,
                               uint32_t leftAvail, const int16_t* residual, uint8_t chromaMode);

}  // namespace zx
