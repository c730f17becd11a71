// Picture decoding on the single-picture road: one slice job per slice on the picture
// decoder's worker pool, concealment of what no slice covered, the rest of the deblocking,
// border fill of reference pictures and reference marking.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "decoder/decoder_types.h"

namespace zx {

struct LoopFilterContext;
struct Picture;
struct PictureBuffer;
struct SliceHeader;
struct SliceMbContext;
struct SpsRecord;

// The loop filter's picture fields (field picture, cropping, frame_mbs_only_flag) and the
// slice's filter record with the pool numbers of its reference lists.
Status StoreSliceFilterRecord(LoopFilterContext* lf, const SliceHeader* h, const SpsRecord* sps,
                              const SliceMbContext* ctx, uint32_t sliceIndex);

// The first macroblock of every job whose flag is set, in slice order, into a list of 16-bit
// entries that grows to the slice count (contents not kept).
Status KeepFirstMbList(uint16_t** list, uint32_t* capacity, uint32_t* count, int32_t sliceCount,
                       const SliceJob* jobs, int32_t SliceJob::*flag);
// The SPS describes the picture size the decoder's buffers were made for.
bool SpsFitsDecoder(const SpsRecord* sps, const PictureDecoder* pd);

// The slice NAL units of one picture, emulation prevention removed. *pictureResult receives
// field_pic_flag once the picture is started.
Status DecodePicture(uint8_t** nalStarts, const int32_t* nalSizes, int32_t sliceCount,
                     uint32_t frameId, int32_t usage, PictureDecoder* pd, DecoderContext* ctx,
                     int32_t* pictureResult, int32_t alphaMode, int32_t auxiliaryPass,
                     uint8_t privateSeiSeen, uint8_t privateSeiFlagA, uint8_t privateSeiFlagB,
                     int32_t playbackRate);
// The worker-pool job of one slice; its outcome is job->status.
uint32_t DecodeSliceJob(uintptr_t job);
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
