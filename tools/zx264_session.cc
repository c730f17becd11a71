// The decode session: zxhost's demuxer (the sample cutter and its schedule) in front of the
// decoder library, with the pictures drawn into a '2vuy' frame and handed out as I420 planes.
#include "zx264.h"

#include <deque>
#include <map>
#include <vector>

#include "base/thread.h"
#include "decoder/component/fork_road.h"
#include "decoder/decoder_lib.h"
#include "decoder/decoder_stats.h"
#include "decoder/nal_dispatch.h"
#include "decoder/output.h"
#include "tools/zxhost_md5.h"
#include "tools/zxhost_output.h"
#include "tools/zxhost_roads.h"
#include "tools/zxhost_samples.h"
#include "tools/zxhost_status.h"

namespace zx264 {

using zx::Status;
using zxhost::DisplayEntry;

struct DecodeSession {
    zxhost::DecodeOptions opt;
    int32_t slots = 0;
    zxhost::SampleCutter cutter;
    zxhost::DecodeSchedule schedule;
    std::deque<DisplayEntry> inFlightDue;
    bool fieldPictures = false;
    bool atEnd = false;
    bool flushed = false;  // every picture has been made due

    zx::DecoderContext* ctx = nullptr;
    bool made = false;
    bool noDecoder = false;  // the current coding format has none
    std::vector<uint8_t> sps;
    zx::PictureFormat fmt{};
    uint32_t rowBytes = 0;
    std::vector<uint8_t> frame;
    uint8_t* base = nullptr;
    zx::FrameTimeRecord time{};
    zxhost::Sample sample;  // the decoder reads it during the call
    uint32_t sarWidth = 0, sarHeight = 0;

    std::map<uint32_t, int32_t> unitStatus;  // recent failed access units not yet output, by id
    std::deque<DecodedPicture> ready;
    std::deque<std::vector<uint8_t>> readyPlanes;
    std::vector<uint8_t> current;  // the planes of the picture last received
    DecodeCounts counts;
};

namespace {

void UnitFailed(DecodeSession* s, uint32_t id, int32_t status, const std::string& why) {
    if (!s->unitStatus.emplace(id, status).second) return;
    // Units without a picture are never output: the oldest entries go.
    if (s->unitStatus.size() > 64) s->unitStatus.erase(s->unitStatus.begin());
    if (s->counts.failedAccessUnits++ == 0) {
        s->counts.firstFailure = status;
        s->counts.firstFailureText = why;
    }
}

void TakeSliceFailures(DecodeSession* s) {
    if (!s->ctx || zxhost::SinglePicture(s->opt.road)) return;
    uint32_t id = 0;
    int32_t st = 0;
    while (zx::JVTLibDecoTakeSliceFailure(s->ctx, &id, &st))
        UnitFailed(s, id, st, StatusText(st));
}

void OutputPicture(DecodeSession* s, const DisplayEntry& e) {
    const auto failed = s->unitStatus.find(e.frameId);
    const int32_t status = failed == s->unitStatus.end() ? 0 : failed->second;
    if (failed != s->unitStatus.end()) s->unitStatus.erase(failed);
    if (!s->ctx) return;
    // Asked before the output, which may release the picture.
    const bool withheld = zx::JVTLibDecoPictureReadWithheld(s->ctx, e.frameId);
    zx::DecoderOutputDesc out{};
    out.dstBase = s->base;
    out.dstRowBytes = s->rowBytes;
    out.pixelFormat = zx::kPixelFormat2vuy;
    int32_t written = 0;
    const Status st =
        zx::JVTLibDecoOutputFrame(s->ctx, e.frameId, 1, &out, &written, 0, nullptr, 0, 1, 0);
    // A picture the stream marks as not to be shown is the only one that may stay unwritten.
    if (zx::ToInt(st) == zx::kStatusPictureSuppressed) return;
    const int32_t width = out.visibleWidth, height = out.bottomEdge - out.cropTop;
    if (st != Status::kOk || !written || width <= 0 || height <= 0) {
        ++s->counts.lostPictures;
        return;
    }
    std::vector<uint8_t> planes;
    zxhost::Planar420From2vuy(s->base, s->rowBytes, width, height, e.fieldPair, &planes);
    DecodedPicture p;
    p.width = width;
    p.height = height;
    p.codedWidth = s->fmt.codedWidth;
    p.codedHeight = s->fmt.codedHeight;
    p.cropLeft = s->fmt.cropLeft;
    p.cropTop = out.cropTop;
    p.sarWidth = s->sarWidth;
    p.sarHeight = s->sarHeight;
    p.accessUnit = e.frameId;
    p.fieldPair = e.fieldPair;
    p.status = status;
    p.withheldIntra = withheld;
    s->ready.push_back(p);
    s->readyPlanes.push_back(std::move(planes));
}

// Makes due pictures ready, as zxhost outputs them: once field pictures have been seen, a due
// picture waits for as many later ones as the most pictures in flight (a frame of fields of two
// samples is put together from the pictures started before its draw), so the decoder sees the
// same calls on every road; before that, one picture at a time outputs at once and pictures
// in flight wait for as many later ones as there are slots.
void OutputDue(DecodeSession* s, bool flush) {
    const bool single = zxhost::SinglePicture(s->opt.road);
    const size_t lag = s->fieldPictures ? static_cast<size_t>(zx::kMaxInflightPictures)
                       : single         ? 0
                                        : static_cast<size_t>(s->slots);
    DisplayEntry e;
    while (zxhost::DisplayQueuePop(&s->schedule.display, flush, &e)) s->inFlightDue.push_back(e);
    while (!s->inFlightDue.empty()) {
        if (!flush && s->inFlightDue.size() <= lag) break;
        const DisplayEntry next = s->inFlightDue.front();
        if (s->ctx && !single) zx::JVTLibDecoWaitPicture(s->ctx, next.frameId);
        TakeSliceFailures(s);
        s->inFlightDue.pop_front();
        OutputPicture(s, next);
    }
}

void DisposeDecoder(DecodeSession* s) {
    if (s->ctx && !zxhost::SinglePicture(s->opt.road)) {
        zx::JVTLibDecoWaitIdle(s->ctx);
        TakeSliceFailures(s);
    }
    zx::JVTLibDecoDispose(s->ctx);
    s->ctx = nullptr;
}

bool MakeDecoder(DecodeSession* s, const std::vector<uint8_t>& sps,
                 const std::vector<uint8_t>& pps) {
    zx::DecoderConfig config{};
    config.threadCount = s->opt.threads;
    config.throttleThreshold = 1;
    if (s->opt.road == zxhost::Road::kSlices) config.sliceThreadingMode = 1;
    if (!zxhost::SinglePicture(s->opt.road)) {
        config.threadingType = zxhost::kThreadingMultiPicture;
        config.sliceThreadingMode =
            s->opt.road == zxhost::Road::kMpt ? 0 : zx::kSliceThreadingGeneralWait;
        s->slots = zxhost::SlotsForPicture(s->opt, zxhost::FrameMbsOf(sps));
        config.maxNumberOfInflightPictures = s->slots;
    }
    const auto spsSize = static_cast<uint32_t>(sps.size());
    const auto ppsSize = static_cast<uint32_t>(pps.size());
    if (zx::JVTLibDecoCreate(&s->ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(),
                             &ppsSize, pps.empty() ? 0 : 1, &config, 0, 0) != Status::kOk) {
        s->ctx = nullptr;
        return false;
    }
    zx::InitFrameTimeRecord(&s->time);
    s->sps = sps;
    (void)zx::SpsNalToPictureFormat(sps.data(), spsSize, &s->fmt);
    (void)zxhost::SpsSampleAspect(sps.data(), spsSize, &s->sarWidth, &s->sarHeight);
    s->rowBytes = (static_cast<uint32_t>(s->fmt.codedWidth) * 2 + 15) & ~15u;
    s->frame.assign(static_cast<size_t>(s->rowBytes) * static_cast<uint32_t>(s->fmt.codedHeight) + 64,
                    0);
    s->base = s->frame.data() + ((16 - reinterpret_cast<uintptr_t>(s->frame.data()) % 16) % 16);
    return true;
}

void Decode(DecodeSession* s, zxhost::Sample&& sample, uint64_t index) {
    const auto id = static_cast<uint32_t>(index + 1);
    const int32_t bad = zx::ToInt(Status::kBadData);
    if (sample.refused) {
        UnitFailed(s, id, bad, "larger than the largest access unit taken, not decoded");
        return;
    }
    if (!sample.newFormatSps.empty()) {
        OutputDue(s, true);
        DisposeDecoder(s);
        s->noDecoder = !MakeDecoder(s, sample.newFormatSps, sample.newFormatPps);
        if (s->noDecoder) s->sps = sample.newFormatSps;
    }
    s->sample = std::move(sample);
    s->fieldPictures = s->fieldPictures || s->sample.fieldPair;
    if (s->noDecoder) {
        UnitFailed(s, id, bad,
                   zxhost::CreationFailure("no decoder for its coding format", s->sps));
    } else if (const Status st = zx::JVTLibDecoDecodeFrame(
                   id, zx::kFramingAnnexB, static_cast<uint32_t>(s->sample.bytes.size()),
                   &s->time, s->sample.bytes.data(), s->ctx, 0);
               st != Status::kOk) {
        UnitFailed(s, id, zx::ToInt(st), StatusText(zx::ToInt(st)));
    }
    TakeSliceFailures(s);
    zxhost::DisplayQueueDecoded(&s->schedule.display, index);
    OutputDue(s, false);
}

// Decodes the next sample due; false when none is (more input is needed, or none is left).
bool Step(DecodeSession* s) {
    zxhost::Sample sample;
    uint64_t index = 0;
    // Every sample cut joins the schedule first: the end of the stream holds only once the
    // last one is in it.
    while (zxhost::CutterNext(&s->cutter, &sample)) {
        ++s->counts.accessUnits;
        zxhost::ScheduleAdd(&s->schedule, std::move(sample));
    }
    if (!zxhost::ScheduleNext(&s->schedule, s->atEnd, &sample, &index)) return false;
    const auto id = static_cast<uint32_t>(index + 1);
    if (!s->made && s->cutter.firstSps.empty()) {
        UnitFailed(s, id, zx::ToInt(Status::kBadData), "no sequence parameter set before it");
        return true;
    }
    if (!s->made) {
        s->made = true;
        s->noDecoder = !MakeDecoder(s, s->cutter.firstSps, s->cutter.firstPps);
        if (s->noDecoder) s->sps = s->cutter.firstSps;
    }
    Decode(s, std::move(sample), index);
    return true;
}

}  // namespace

int32_t DecodeSessionOpen(const DecodeSettings& settings, DecodeSession** out) {
    *out = nullptr;
    if (settings.threads < 0 || settings.slots < 1 || settings.slots > 16 ||
        static_cast<uint8_t>(settings.road) > static_cast<uint8_t>(DecodeRoad::kMptGeneral))
        return zx::ToInt(Status::kParam);
    zxhost::DecodeOptions o;
    o.threads = settings.threads;
    o.slots = settings.slots;
    o.road = static_cast<zxhost::Road>(settings.road);
    auto* s = new DecodeSession;
    s->opt = zxhost::DefaultRoad(o, zx::GetActiveCpuCount());
    s->slots = s->opt.slots;
    *out = s;
    return 0;
}

int32_t DecodeSessionSend(DecodeSession* s, const uint8_t* data, size_t size) {
    if (s->atEnd) return zx::ToInt(Status::kParam);
    if (size) zxhost::CutterPush(&s->cutter, data, size);
    return 0;
}

void DecodeSessionFlush(DecodeSession* s) {
    if (s->atEnd) return;
    zxhost::CutterFinish(&s->cutter);
    s->atEnd = true;
}

bool DecodeSessionReceive(DecodeSession* s, DecodedPicture* out) {
    while (s->ready.empty()) {
        if (Step(s)) continue;
        if (!s->atEnd || s->flushed) return false;
        OutputDue(s, true);
        s->flushed = true;
    }
    *out = s->ready.front();
    s->ready.pop_front();
    s->current = std::move(s->readyPlanes.front());
    s->readyPlanes.pop_front();
    const size_t luma = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    const int32_t chromaWidth = (out->width + 1) / 2;
    const size_t chroma = static_cast<size_t>(chromaWidth) * static_cast<size_t>((out->height + 1) / 2);
    out->planes[0] = s->current.data();
    out->planes[1] = s->current.data() + luma;
    out->planes[2] = s->current.data() + luma + chroma;
    out->strides[0] = out->width;
    out->strides[1] = out->strides[2] = chromaWidth;
    out->number = ++s->counts.pictures;
    if (out->withheldIntra) ++s->counts.withheldIntraPictures;
    return true;
}

void DecodeSessionClose(DecodeSession* s) {
    if (!s) return;
    DisposeDecoder(s);
    delete s;
}

DecodeCounts DecodeSessionCounts(const DecodeSession* s) { return s->counts; }

const char* DecodeHelperPath() { return zx::DecodeHelperPath(); }

std::string StatusText(int32_t status) { return zxhost::StatusText(status); }

}  // namespace zx264
