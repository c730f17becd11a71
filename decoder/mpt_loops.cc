// The slice macroblock loops of multi-picture threading.
#include "decoder/mpt_loops.h"

namespace zx {
namespace {

enum class LoopForm : uint8_t { kCavlcFrame, kCabacFrame, kCavlcField, kCabacField };

template <LoopForm F>
Status DecodeSliceMbLoop(SliceJob* job) {
    job->fmbsFlag = 0;
    job->fmssFlag = 0;
    // Waits for the row-record inter drivers, which do not exist yet.
    return Status::kUnsupported;
}

}  // namespace

Status DecodeSliceMbLoopCavlcFrame(DecoderContext*, PictureDecoder*, SliceDecoderSlot*,
                                   SliceJob* job, uint32_t) {
    return DecodeSliceMbLoop<LoopForm::kCavlcFrame>(job);
}

Status DecodeSliceMbLoopCabacFrame(DecoderContext*, PictureDecoder*, SliceDecoderSlot*,
                                   SliceJob* job, uint32_t) {
    return DecodeSliceMbLoop<LoopForm::kCabacFrame>(job);
}

Status DecodeSliceMbLoopCavlcField(DecoderContext*, PictureDecoder*, SliceDecoderSlot*,
                                   SliceJob* job, uint32_t) {
    return DecodeSliceMbLoop<LoopForm::kCavlcField>(job);
}

Status DecodeSliceMbLoopCabacField(DecoderContext*, PictureDecoder*, SliceDecoderSlot*,
                                   SliceJob* job, uint32_t) {
    return DecodeSliceMbLoop<LoopForm::kCabacField>(job);
}

}  // namespace zx
