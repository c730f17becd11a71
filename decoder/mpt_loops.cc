// The slice macroblock loops of multi-picture threading: one template on entropy coding and
// picture structure over the general macroblock loop in its row-record form.
#include "decoder/mpt_loops.h"

#include "decoder/picture_decoder.h"
#include "decoder/slice_decode.h"

namespace zx {
namespace {

enum class Entropy : uint8_t { kCavlc, kCabac };
enum class LoopStructure : uint8_t { kFrame, kField };

// Slices are parsed and reconstructed macroblock by macroblock, inter macroblocks through the
// row-record drivers of their structure (and, in frames, the zero-motion kernel), which wait on
// the references' rows by the loops' rule; rows are deblocked, border-filled and published as
// they complete, and the picture as complete after its last row. Frames with macroblock pairs
// take the general decoder in wait mode: the row-record drivers address whole frames or whole
// fields only.
template <Entropy E, LoopStructure St>
Status DecodeSliceMbLoop(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job,
                         uint32_t arena) {
    Status st = Status::kParam;
    if ((slot->mbContext.cabac != 0) == (E == Entropy::kCabac)) {
        if constexpr (St == LoopStructure::kField) {
            st = DecodeFieldSlice(pd, slot, job, arena, RowWait::kRecords);
        } else {
            st = DecodeSliceGeneral(pd, slot, job, arena,
                                    slot->mbContext.mbaffFrame ? RowWait::kYes : RowWait::kRecords);
        }
    }
    job->fmbsFlag = 0;
    job->fmssFlag = 0;
    return st;
}

}  // namespace

Status DecodeSliceMbLoopCavlcFrame(DecoderContext*, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<Entropy::kCavlc, LoopStructure::kFrame>(pd, slot, job, arena);
}

Status DecodeSliceMbLoopCabacFrame(DecoderContext*, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<Entropy::kCabac, LoopStructure::kFrame>(pd, slot, job, arena);
}

Status DecodeSliceMbLoopCavlcField(DecoderContext*, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<Entropy::kCavlc, LoopStructure::kField>(pd, slot, job, arena);
}

Status DecodeSliceMbLoopCabacField(DecoderContext*, PictureDecoder* pd, SliceDecoderSlot* slot,
                                   SliceJob* job, uint32_t arena) {
    return DecodeSliceMbLoop<Entropy::kCabac, LoopStructure::kField>(pd, slot, job, arena);
}

}  // namespace zx
