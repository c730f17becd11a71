// The slice macroblock loops of multi-picture threading (slice threading mode 0): one per
// entropy coding mode and picture structure. Each decodes its slice row by row: a parse pass
// over the row's macroblocks into the row records, a reconstruction pass over them (inter
// macroblocks through the row-record drivers of the structure, which wait for each reference
// row), then the completion of the row above (deblocking, border fill, row progress). Slices
// may start and end anywhere in a row; macroblocks that no slice decoded before a slice's
// start are concealed. Frames with macroblock pairs take the general decoder in wait mode.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "decoder/decoder_types.h"

namespace zx {

struct DecoderContext;
struct PictureDecoder;
struct SliceDecoderSlot;

// The slice from its slot and its job (slice index, parameter sets, alpha mode, auxiliary
// value); job->lastMb receives the address the slice reached, both report flags 0. arena is the
// current picture's arena for the slice's motion. kParam for a slice of the other entropy
// coding.
Status DecodeSliceMbLoopCavlcFrame(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);
Status DecodeSliceMbLoopCabacFrame(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);
Status DecodeSliceMbLoopCavlcField(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);
Status DecodeSliceMbLoopCabacField(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);

// Slices decoded by the row passes since the process started (not those handed to the general
// decoder), so that a test can show that the loops ran.
uint64_t MbLoopRowPassSlices();

}  // namespace zx
