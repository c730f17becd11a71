#include "encoder/ratecontrol/hrd_signalling.h"

#include <cstring>

#include "bitstream/bit_writer.h"

namespace zx {

namespace {

constexpr uint32_t kDelayLimit = 1u << kHrdDelayBits;
constexpr uint32_t kRateUnit = 64;  // bit_rate_scale 0: BitRate = (value + 1) x 2^6
constexpr uint32_t kSizeUnit = 16;  // cpb_size_scale 0: CpbSize = (value + 1) x 2^4

}  // namespace

uint32_t HrdRepresentableRate(uint32_t bitRate) { return bitRate / kRateUnit * kRateUnit; }

void SetUpHrdSignalling(HrdSignalling* h, VuiParameters* vui, const CpbModel* m,
                        const EncoderParams* p) {
    *h = HrdSignalling{};
    if (!m || !m->valid || p->fieldCoding != 0) return;
    if (m->bitRate < kRateUnit || m->bitRate % kRateUnit != 0) return;
    if (m->ticksPerFrame <= 0) return;
    const int64_t total = int64_t{m->initialRemovalDelay} + m->initialRemovalDelayOffset;
    if (m->initialRemovalDelay < 1 || total >= kDelayLimit || m->initialRemovalDelayOffset < 0)
        return;
    // A buffer that holds what arrives over the whole initial delay: the model's size, or more
    // when the delay was rounded up, in whole units.
    const uint64_t delayBits = (static_cast<uint64_t>(total) * m->bitRate + 89999) / 90000;
    uint64_t size = m->cpbSize > delayBits ? m->cpbSize : delayBits;
    size = (size + kSizeUnit - 1) / kSizeUnit * kSizeUnit;
    if (size == 0 || size / kSizeUnit > 0x7FFFFFFFu) return;
    vui->timing_info_present_flag = 1;
    vui->num_units_in_tick = static_cast<uint32_t>(m->ticksPerFrame);
    vui->time_scale = kHrdTimeScale;
    vui->fixed_frame_rate_flag = 1;
    vui->nal_hrd_parameters_present_flag = 1;
    vui->cpb_cnt_minus1 = 0;
    vui->bit_rate_scale = 0;
    vui->cpb_size_scale = 0;
    vui->bit_rate_value_minus1[0] = static_cast<int32_t>(m->bitRate / kRateUnit - 1);
    vui->cpb_size_value_minus1[0] = static_cast<int32_t>(size / kSizeUnit - 1);
    vui->cbr_flag[0] = m->cbrFlag ? 1 : 0;
    vui->initial_cpb_removal_delay_length_minus1 = kHrdDelayBits - 1;
    vui->cpb_removal_delay_length_minus1 = kHrdDelayBits - 1;
    vui->dpb_output_delay_length_minus1 = kHrdDelayBits - 1;
    vui->time_offset_length = kHrdDelayBits;
    vui->vcl_hrd_parameters_present_flag = 0;
    vui->low_delay_hrd_flag = 0;
    vui->pic_struct_present_flag = 0;
    h->on = 1;
    h->frameTicks = static_cast<uint32_t>(m->ticksPerFrame);
    h->bufferSize = static_cast<uint32_t>(size);
    // B pictures wait behind the anchor coded before them: one frame in a flat run, one per
    // level below the top in a hierarchy.
    const bool bPictures = p->bFrames > 0 || p->adaptiveFrameTypes == 1;
    const uint32_t layers = p->hierarchyLevels != 0 ? p->hierarchyLevels : p->bFrames > 0 ? 2 : 1;
    h->reorderDelay = !bPictures ? 0 : layers > 2 ? layers - 1 : 1;
}

void HrdBufferingPeriodDelays(const HrdSignalling*, const CpbModel* m, int32_t* delay,
                              int32_t* offset) {
    const int32_t total = m->initialRemovalDelay + m->initialRemovalDelayOffset;
    if (m->state.frameIndex == 0) {
        *delay = m->initialRemovalDelay;
        *offset = m->initialRemovalDelayOffset;
        return;
    }
    *delay = m->nextInitialDelay;
    *offset = total - m->nextInitialDelay;
}

uint32_t WritePicTimingNal(const HrdSignalling* h, uint32_t displayIndex, uint8_t* buf) {
    // Removal two clock ticks per frame after the first unit of the period in force; a unit
    // that starts a new period counts from the one before. Output in display order, the
    // reordering delay after the removal of the first unit.
    const uint32_t removal = 2 * (h->codedCount - h->periodStart);
    const int64_t output = 2 * (int64_t{displayIndex} + h->reorderDelay - int64_t{h->codedCount});
    BitWriter w;
    std::memset(buf, 0, 32);
    BitWriterInit(buf, &w);
    PutBits(w, 8, 0x06);
    PutBits(w, 8, 1);                      // payloadType: pic_timing
    PutBits(w, 8, 2 * kHrdDelayBits / 8);  // payloadSize
    PutBits(w, kHrdDelayBits, removal & (kDelayLimit - 1));
    PutBits(w, kHrdDelayBits, output > 0 ? static_cast<uint32_t>(output) & (kDelayLimit - 1) : 0);
    WriteRbspTrailingBits(&w);
    return static_cast<uint32_t>(w.cur - buf);
}

void HrdAccessUnitDone(HrdSignalling* h, bool startedPeriod) {
    if (startedPeriod) h->periodStart = h->codedCount;
    ++h->codedCount;
}

void WriteFillerNal(uint8_t* buf, uint32_t bytes) {
    buf[0] = 0x0C;  // nal_ref_idc 0, nal_unit_type 12
    std::memset(buf + 1, 0xFF, bytes - 2);
    buf[bytes - 1] = 0x80;
}

uint32_t HrdFillerBits(const CpbModel* model, uint32_t bits, uint32_t durationTicks) {
    if (!model->cbrFlag || model->bitRate == 0) return 0;
    CpbModel trial = *model;  // a trial changes nothing the copy shares with the model
    int32_t slack = 0;
    uint32_t removal = 0;
    (void)CpbModelAddFrame(&trial, bits, durationTicks, 0, 0, &slack, &removal);
    const uint32_t arrival = removal - static_cast<uint32_t>(slack);
    const int32_t e = model->initialRemovalDelay + model->initialRemovalDelayOffset;
    // The next frame starts right behind this one; it may not do so earlier than e ticks
    // before its removal, with a tick to spare for the fraction the model rounds up.
    const int64_t early = static_cast<int32_t>(removal + durationTicks - arrival) - int64_t{e} + 1;
    if (early <= 0) return 0;
    const uint64_t need = (static_cast<uint64_t>(early) * model->bitRate + 89999) / 90000;
    return need > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(need);
}

uint64_t FramedNalBits(const NalUnitList* nals, uint32_t framing) {
    if (framing == kFramingBoxed) return uint64_t{nals->sampleSize} * 8;
    const uint32_t prefix = framing == kFramingLength1 ? 1 : framing == kFramingLength2 ? 2 : 4;
    uint64_t bytes = 0;
    for (int32_t i = 0; i < nals->count; ++i)
        bytes +=
            prefix + EscapedNalLength(nals->starts[i], static_cast<uint32_t>(nals->lengths[i]));
    return 8 * bytes;
}

}  // namespace zx
