// The encode session: zxhost encode's library road (its option words, source packing and frame
// submission) over the encoder library, with each call's output handed out as an access unit.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "base/syntax_records.h"
#include "encoder/option_parser.h"
#include "tools/zx264/library_encoder.h"
#include "zx264.h"

namespace zx264 {

using zx::Status;

struct EncodeSession {
    zxhost::Y4mHeader format;
    zx::EncoderParams params{};
    std::unique_ptr<zx::EncoderHandle, zxhost::HandleCloser> handle;
    std::vector<uint8_t> parameterSets;       // ahead of the first unit
    std::vector<uint8_t> held, next, packed;  // I420 frames; the one held waits for its successor
    bool holding = false;
    bool flushed = false;
    int32_t failure = 0;  // the encoder failed: no more pictures
    uint32_t submitted = 0;
    uint8_t pending = 0;            // the encoder holds pictures
    std::deque<EncodedUnit> ready;  // the first `stamped` have their timestamps
    size_t stamped = 0;
    // The timestamps of the pictures sent, in display order, from picture `timesBase` on.
    std::deque<int64_t> times;
    uint64_t timesBase = 0;
    uint64_t sent = 0;
    uint64_t pictureUnits = 0;  // units of pictures stamped so far
    bool fields = false;
    uint32_t reorder = 0;  // the most the frames are reordered: the B pictures between references
    std::deque<std::vector<uint8_t>> readyBytes;
    std::vector<uint8_t> current;  // the bytes of the unit last received
};

namespace {

PictureType TypeOf(uint32_t sliceType) {
    if (zx::IsBSlice(static_cast<int32_t>(sliceType))) return PictureType::kB;
    if (zx::IsPSlice(static_cast<int32_t>(sliceType))) return PictureType::kP;
    return PictureType::kI;
}

// One call of the encoder: a picture (or, with none, a held one drained); what it writes becomes
// the next unit.
Status EncodeCall(EncodeSession* s, const zx::SourcePictureDesc* src, zx::FrameInfo* info) {
    zx::EncoderHandle* h = s->handle.get();
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h);
    uint8_t* buffer = zx::JVTLibEncoGetFrameBuffer(h);
    uint32_t outSize = 0, resultSize = 0;
    uint8_t fromStore = 0, cut = 0;
    const Status st = zx::JVTLibEncoEncodePicture(h, info, src, 0, &outSize, buffer, &resultSize,
                                                  result, &fromStore, &s->pending, &cut, 0);
    if (st != Status::kOk || outSize == 0) return st;
    std::vector<uint8_t> bytes;
    EncodedUnit u;
    if (!s->parameterSets.empty()) {
        bytes.swap(s->parameterSets);
        u.parameterSets = true;
    }
    bytes.insert(bytes.end(), buffer, buffer + outSize);
    // A picture analysed without being coded ("-45") has no result.
    if (resultSize == sizeof(zx::FrameCodingResult)) {
        u.picture = true;
        u.type = TypeOf(result->sliceType);
        u.idr = result->idrFlag != 0;
        u.reference = result->reference != 0;
        u.qp = result->qp;
        u.frame = result->frameNumber;
        u.poc = result->poc;
    }
    u.size = bytes.size();
    s->ready.push_back(u);
    s->readyBytes.push_back(std::move(bytes));
    return Status::kOk;
}

constexpr int64_t kTimestampLimit = int64_t{1} << 61;

// Timestamp of sent picture i (held), in display order.
int64_t TimeOf(const EncodeSession* s, uint64_t i) {
    return s->times[static_cast<size_t>(i - s->timesBase)];
}

// The display time of slot j: a picture each, or a field each (the second field halfway to the
// next frame, or after the last one by half the gap before it); false while not known.
bool SlotTime(const EncodeSession* s, uint64_t j, int64_t* out) {
    const uint64_t i = s->fields ? j / 2 : j;
    if (i < s->timesBase || i >= s->sent) return false;
    const int64_t t = TimeOf(s, i);
    if (!s->fields || j % 2 == 0) {
        *out = t;
    } else if (i + 1 < s->sent) {
        *out = t + (TimeOf(s, i + 1) - t) / 2;
    } else if (!s->flushed) {
        return false;
    } else {
        *out = t + (i > s->timesBase ? (t - TimeOf(s, i - 1)) / 2 : 1);
    }
    return true;
}

// The decode timestamp of the k-th unit of a picture; false while not known.
bool DecodeTime(const EncodeSession* s, uint64_t k, int64_t* out) {
    uint64_t delay = s->fields ? 2 * uint64_t{s->reorder} + 1 : s->reorder;
    if (s->flushed) {
        const uint64_t slots = s->fields ? 2 * s->sent : s->sent;
        delay = std::min(delay, slots ? slots - 1 : 0);
    }
    if (k >= delay) return SlotTime(s, k - delay, out);
    int64_t first = 0, last = 0, own = 0;
    if (!SlotTime(s, 0, &first) || !SlotTime(s, delay, &last) || !SlotTime(s, k, &own))
        return false;
    *out = own - (last - first);
    return true;
}

// Gives the units at the front whose decode timestamps are known their timestamps, and lets go
// of the picture timestamps no later unit needs.
void StampUnits(EncodeSession* s) {
    while (s->stamped < s->ready.size()) {
        EncodedUnit& u = s->ready[s->stamped];
        if (u.picture) {
            int64_t dts = 0;
            if (!DecodeTime(s, s->pictureUnits, &dts)) break;
            const uint64_t i = s->fields ? u.frame / 2 : u.frame;
            u.timestamp = i >= s->timesBase && i < s->sent ? TimeOf(s, i) : kNoTimestamp;
            u.decodeTimestamp = dts;
            ++s->pictureUnits;
        }
        ++s->stamped;
    }
    // Later units code frames at most `reorder` before their place in decoding order, and are
    // decoded at the time of a slot no earlier than that.
    const uint64_t frame = s->fields ? s->pictureUnits / 2 : s->pictureUnits;
    const uint64_t needed = frame > s->reorder + 2 ? frame - s->reorder - 2 : 0;
    while (s->timesBase < needed && !s->times.empty()) {
        s->times.pop_front();
        ++s->timesBase;
    }
}

// Codes the frame held; `last` when no frame follows it.
int32_t SubmitHeld(EncodeSession* s, bool last) {
    const bool fields = s->params.fieldCoding != 0;
    zxhost::PackSource(s->held.data(), s->format.width, s->format.height, &s->packed, fields);
    uint8_t parity = 0;
    const auto call = [s](const zx::SourcePictureDesc* src, zx::FrameInfo* info) {
        return EncodeCall(s, src, info);
    };
    const Status st =
        zxhost::SubmitFrame(s->packed, s->format, s->submitted, last, fields, call, &parity);
    ++s->submitted;
    s->holding = false;
    if (st != Status::kOk) s->failure = zx::ToInt(st);
    return s->failure;
}

}  // namespace

int32_t EncodeSessionOpen(const EncodeSettings& settings, EncodeSession** out, std::string* why) {
    *out = nullptr;
    const auto refuse = [why](Status st, const std::string& text) {
        if (why) *why = text;
        return zx::ToInt(st);
    };
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
        settings.height % 2 != 0 || settings.fpsNum == 0 || settings.fpsDen == 0 ||
        (settings.sarWidth == 0) != (settings.sarHeight == 0))
        return refuse(Status::kParam,
                      "the size must be positive and even, the frame rate "
                      "positive, the aspect ratio both positive or 0:0");
    auto s = std::make_unique<EncodeSession>();
    s->format.width = static_cast<uint32_t>(settings.width);
    s->format.height = static_cast<uint32_t>(settings.height);
    s->format.rateNum = settings.fpsNum;
    s->format.rateDen = settings.fpsDen;
    s->format.sarWidth = settings.sarWidth;
    s->format.sarHeight = settings.sarHeight;
    s->format.fullRange = settings.fullRange;
    zxhost::EncodeOptions o;
    o.road = zxhost::EncodeRoad::kLibrary;
    o.qp = settings.qp;
    o.bitrate = settings.bitrate;
    o.keyint = settings.keyint;
    o.bframes = settings.bframes;
    o.refs = settings.refs;
    o.cabac = settings.cabac;
    o.high = settings.high;
    o.slices = settings.slices;
    o.threads = settings.threads;
    o.params = settings.params;

    const std::vector<std::string> words = zxhost::EncodeWords(o, s->format, settings.frames);
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    (void)zx::SetEncoderParamDefaults(&s->params);
    zx::OptionRefusal refusal{};
    if (const Status st = zx::ParseEncoderOptionsExplained(
            0, 0, static_cast<int32_t>(pointers.size()), pointers.data(), &s->params, &refusal);
        st != Status::kOk)
        return refuse(st, std::string("option words refused: ") + refusal.text);
    if (settings.fullRange) s->params.videoFullRange = 1;
    zx::EncoderHandle* raw = nullptr;
    const Status created = zx::JVTLibEncoCreate(0, &s->params, &raw);
    s->handle.reset(raw);
    if (created != Status::kOk)
        return refuse(created,
                      "no encoder for these settings" + zxhost::CreationReason(created, s->params));
    const auto put = [&](const uint8_t* data, uint32_t n) {
        s->parameterSets.insert(s->parameterSets.end(), data, data + n);
        return true;
    };
    if (const std::string e = zxhost::WriteParameterSets(s->handle.get(), put, ""); !e.empty())
        return refuse(Status::kGeneral, e);
    s->fields = s->params.fieldCoding != 0;
    s->reorder = s->params.bFrames;
    const size_t frame = size_t{s->format.width} * s->format.height * 3 / 2;
    s->held.resize(frame);
    s->next.resize(frame);
    *out = s.release();
    return 0;
}

int32_t EncodeSessionSend(EncodeSession* s, const EncodePicture& picture) {
    if (s->flushed) return zx::ToInt(Status::kParam);
    if (s->failure) return s->failure;
    const int64_t step = s->fields ? 2 : 1;
    int64_t time = picture.timestamp;
    if (time == kNoTimestamp) {
        time = s->sent ? s->times.back() + step : 0;
    } else if (time <= -kTimestampLimit || time >= kTimestampLimit ||
               (s->sent && time < s->times.back() + step)) {
        return zx::ToInt(Status::kParam);
    }
    if (time >= kTimestampLimit) return zx::ToInt(Status::kParam);  // numbered past the range
    const uint32_t w = s->format.width, h = s->format.height;
    uint8_t* to = s->next.data();
    for (int plane = 0; plane < 3; ++plane) {
        const uint32_t pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        if (!picture.planes[plane] || picture.strides[plane] < static_cast<int32_t>(pw))
            return zx::ToInt(Status::kParam);
        for (uint32_t y = 0; y < ph; ++y, to += pw)
            std::memcpy(to, picture.planes[plane] + size_t{y} * picture.strides[plane], pw);
    }
    if (s->holding && SubmitHeld(s, false) != 0) return s->failure;
    s->held.swap(s->next);
    s->holding = true;
    s->times.push_back(time);
    ++s->sent;
    StampUnits(s);
    return 0;
}

int32_t EncodeSessionFlush(EncodeSession* s) {
    if (s->flushed) return s->failure;
    s->flushed = true;
    if (s->failure) return s->failure;
    if (s->holding && SubmitHeld(s, true) != 0) return s->failure;
    // Each call may hand out one picture the encoder holds.
    for (uint32_t guard = 0; s->pending && guard < s->submitted + zxhost::kDrainCalls; ++guard) {
        if (const Status st = EncodeCall(s, nullptr, nullptr); st != Status::kOk)
            return s->failure = zx::ToInt(st);
    }
    if (s->pending) s->failure = zx::ToInt(Status::kGeneral);
    StampUnits(s);
    return s->failure;
}

bool EncodeSessionReceive(EncodeSession* s, EncodedUnit* out) {
    StampUnits(s);
    if (s->stamped == 0) return false;
    *out = s->ready.front();
    s->ready.pop_front();
    --s->stamped;
    s->current = std::move(s->readyBytes.front());
    s->readyBytes.pop_front();
    out->data = s->current.data();
    return true;
}

void EncodeSessionClose(EncodeSession* s) { delete s; }

}  // namespace zx264
