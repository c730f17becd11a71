// The slice macroblock loops of multi-picture threading (slice threading mode 0): one per
// entropy coding mode and picture structure, each decoding a slice row by row with a parse
// pass, a reconstruction pass and the completion of the row above.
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
// current picture's arena for the slice's motion.
Status DecodeSliceMbLoopCavlcFrame(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);
Status DecodeSliceMbLoopCabacFrame(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);
Status DecodeSliceMbLoopCavlcField(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);
Status DecodeSliceMbLoopCabacField(DecoderContext* ctx, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena);

}  // namespace zx
