// The slice macroblock loops of multi-picture threading (slice threading mode 0): one per
// entropy coding mode and picture structure, each decoding a slice row by row with a parse
// pass, a reconstruction pass and the completion of the row above.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/parameter_sets.h"

namespace zx {

struct DecoderContext;
struct PictureDecoder;
struct SliceDecoderSlot;

// lastMbOut receives the address the slice reached; both flags always receive 0.
Status DecodeSliceMbLoopCavlcFrame(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                                   const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                                   uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                                   int32_t* fmssFlagOut, int32_t auxMode, int32_t auxParam);
Status DecodeSliceMbLoopCabacFrame(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                                   const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                                   uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                                   int32_t* fmssFlagOut, int32_t auxMode, int32_t auxParam);
Status DecodeSliceMbLoopCavlcField(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                                   const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                                   uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                                   int32_t* fmssFlagOut, int32_t auxMode, int32_t auxParam);
Status DecodeSliceMbLoopCabacField(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                                   const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                                   uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                                   int32_t* fmssFlagOut, int32_t auxMode, int32_t auxParam);

}  // namespace zx
