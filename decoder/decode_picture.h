// Picture decoding on the single-picture road: one slice job per slice on the picture
// decoder's worker pool (with a pool of one thread, on its row team when it has one),
// concealment of what no slice covered, the rest of the deblocking, border fill of reference
// pictures and reference marking.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "decoder/decoder_types.h"

namespace zx {

struct LoopFilterContext;
struct Picture;

// One coded picture for DecodePicture: its slice NAL units in decoding order (emulation
// prevention removed) and how the decode call decodes them.
struct CodedPicture {
    uint8_t* const* nalStarts;
    const int32_t* nalSizes;
    int32_t sliceCount;
    uint32_t frameId;
    int32_t usage;      // the component's 'usag' value (kUsageQuiet: slice failures unreported)
    int32_t alphaMode;  // 0, 1 or 3
    SamplePrivateSei sei;
    int32_t playbackRate;  // of the frame-time record, kPlaybackRateNormal without one
};

// *pictureResult (may be null) receives field_pic_flag once the picture is started.
Status DecodePicture(const CodedPicture& picture, PictureDecoder* pd, DecoderContext* ctx,
                     int32_t* pictureResult);
// The worker-pool job of one slice; its outcome is job->status.
uint32_t DecodeSliceJob(uintptr_t job);
// The records of concealed macroblocks [first, last] of the current picture: no motion (the
// default record, which the boundary strengths take for intra), the concealment's filter record
// with deblocking off, no coded blocks, status reconstructed.
void ConcealMbRunRecords(LoopFilterContext* lf, Picture* current, int32_t first, int32_t last);
// Macroblocks [first, last] of the pair order of a frame of macroblock pairs, concealed where
// they sit, as frame macroblocks: samples from source (grey without one) and the loop filter's
// records of ConcealMbRunRecords there, with the frame code of a pair's macroblock (1); the
// motion grid, which is in pair order, gets no motion at [first, last].
void ConcealPairOrderRun(LoopFilterContext* lf, Picture* current, uint32_t widthMbs, uint32_t first,
                         uint32_t last, const Picture* source);
// Conceals (copies from source, or grey without one) the macroblocks no job completed and
// hands them to the loop filter with deblocking off.
Status ConcealUncoveredMacroblocks(PictureDecoder* pd, int32_t sliceCount, const SliceJob* jobs,
                                   const Picture* source, Picture* current);
// Replicates the edge samples of a reference picture into its margins: 32 luma bytes left and
// right and 20 lines above and below, 16 chroma bytes and 8 lines. A field is filled on its
// own lines.
void FillReferenceBorders(Picture* picture);
// Exchanges the loop filter's per-macroblock slice index, QP, Cb QP, Cr QP and transform-8x8
// arrays with the five a picture keeps for deblocking at output.
void SwapDeferredDeblockArrays(LoopFilterContext* lf, Picture* pic);

}  // namespace zx
