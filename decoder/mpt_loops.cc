// The slice macroblock loops of multi-picture threading.
#include "decoder/mpt_loops.h"

namespace zx {
namespace {

enum class LoopForm : uint8_t { kCavlcFrame, kCabacFrame, kCavlcField, kCabacField };

template <LoopForm F>
Status DecodeSliceMbLoop(int32_t* fmbsFlagOut, int32_t* fmssFlagOut) {
    if (fmbsFlagOut) *fmbsFlagOut = 0;
    if (fmssFlagOut) *fmssFlagOut = 0;
    // Waits for the row-record inter drivers, which do not exist yet.
    return Status::kUnsupported;
}

}  // namespace

Status DecodeSliceMbLoopCavlcFrame(DecoderContext*, PictureDecoder*, const SpsRecord*,
                                   const PpsRecord*, SliceDecoderSlot*, int32_t, uint32_t, int32_t*,
                                   int32_t* fmbsFlagOut, int32_t* fmssFlagOut, int32_t, int32_t) {
    return DecodeSliceMbLoop<LoopForm::kCavlcFrame>(fmbsFlagOut, fmssFlagOut);
}

Status DecodeSliceMbLoopCabacFrame(DecoderContext*, PictureDecoder*, const SpsRecord*,
                                   const PpsRecord*, SliceDecoderSlot*, int32_t, uint32_t, int32_t*,
                                   int32_t* fmbsFlagOut, int32_t* fmssFlagOut, int32_t, int32_t) {
    return DecodeSliceMbLoop<LoopForm::kCabacFrame>(fmbsFlagOut, fmssFlagOut);
}

Status DecodeSliceMbLoopCavlcField(DecoderContext*, PictureDecoder*, const SpsRecord*,
                                   const PpsRecord*, SliceDecoderSlot*, int32_t, uint32_t, int32_t*,
                                   int32_t* fmbsFlagOut, int32_t* fmssFlagOut, int32_t, int32_t) {
    return DecodeSliceMbLoop<LoopForm::kCavlcField>(fmbsFlagOut, fmssFlagOut);
}

Status DecodeSliceMbLoopCabacField(DecoderContext*, PictureDecoder*, const SpsRecord*,
                                   const PpsRecord*, SliceDecoderSlot*, int32_t, uint32_t, int32_t*,
                                   int32_t* fmbsFlagOut, int32_t* fmssFlagOut, int32_t, int32_t) {
    return DecodeSliceMbLoop<LoopForm::kCabacField>(fmbsFlagOut, fmssFlagOut);
}

}  // namespace zx
