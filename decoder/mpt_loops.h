// The slice macroblock loops of multi-picture threading (slice threading mode 0): one per
// entropy coding mode and picture structure. Frame and field slices predict their inter
// macroblocks from row records through the row-record drivers of their structure, which wait
// for each reference row by row; the picture's rows are completed and published as they
// finish. Frames with macroblock pairs take the general decoder in wait mode.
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

}  // namespace zx
