// The decode session: zxhost's demuxer (the sample cutter and its schedule) in front of the
// decoder library or, out of process, the decompressor component; the pictures are drawn into
// a '2vuy' frame and handed out in the form asked for, in order with the report lines.
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/thread.h"
#include "decoder/component/fork_road.h"
#include "decoder/decoder_lib.h"
#include "decoder/decoder_stats.h"
#include "decoder/nal_dispatch.h"
#include "decoder/output.h"
#include "tools/zx264/decode_roads.h"
#include "tools/zx264/fork_decoder.h"
#include "tools/zx264/picture_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zx264/sample_cutter.h"
#include "tools/zx264/status_text.h"
#include "zx264.h"

namespace zx264 {

using zx::Status;
using zxhost::DisplayEntry;
using zxhost::Sample;

namespace {

// Due pictures held back before the first of them is output in a stream of field pictures
// (OutputDue): the most pictures the multi-picture roads keep in flight.
constexpr auto kDrawLag = static_cast<size_t>(zx::kMaxInflightPictures);
// Decoded pictures not yet due from which a multi-picture road of frames draws every due
// picture before the next decode call, as one picture at a time does (OutputDue). Below it the
// decoder's store (98 records: references and their companions, 34 at most, and the pictures
// not yet due, due within the lag or in flight) has room for all of them, so that it drops no
// picture that one road has drawn and another not.
constexpr size_t kWaitingForNoLag = 32;
// Due pictures beyond the lag that a multi-picture road of frames keeps undrawn while the slot
// of the next decode call is idle (OutputDue): pictures finish out of display order (a costly
// picture shown before cheaper ones decoded after it), and the submitting thread starts the
// next picture in that slot rather than waiting for the oldest due picture. Each costs a
// picture's memory.
constexpr size_t kDrawSlack = 4;

// The first failure of a kind (the lowest number: on the multi-picture roads an access unit's
// slice failures are known only once its slot is done, possibly after a later unit's) and how
// many there were.
struct FailureCount {
    uint64_t count = 0;
    uint64_t first = 0;  // access unit number, from 1
    int32_t status = 0;  // the first one's
    std::string reason;

    void Add(uint64_t number, int32_t st, const std::string& why) {
        if (count++ == 0 || number < first) {
            first = number;
            status = st;
            reason = why;
        }
    }
};

// A picture or a report line, in the order they arose.
struct Event {
    bool picture = false;
    DecodedPicture p;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const std::vector<uint8_t>> sps;
    DecodeReport kind = DecodeReport::kNote;
    std::string line;
};

}  // namespace

struct DecodeSession {
    zxhost::DecodeOptions opt;
    PictureForm form = PictureForm::kI420;
    bool failFast = false;
    std::function<void(DecodeReport, const std::string&)> report;
    int32_t slots = 0;  // pictures in flight of the decoder now made (multi-picture roads)
    uint64_t loopSlicesBefore = 0;  // the loops count slices process-wide

    zxhost::SampleCutter cutter;
    // The timestamp of each run of bytes sent, by the stream position it starts at; the first
    // is that of the bytes holding the next sample's first NAL unit, or of earlier bytes.
    std::deque<std::pair<uint64_t, int64_t>> sendTimes;
    uint64_t sentBytes = 0;
    zxhost::DecodeSchedule schedule;  // samples cut, waiting to be decoded; pictures to be shown
    std::deque<DisplayEntry> inFlightDue;  // due, not yet output (see OutputDue)
    bool fieldPictures = false;            // a sample of field pictures has been decoded
    bool atEnd = false;                    // flushed by the caller
    bool ended = false;                    // every picture has been made due
    bool stop = false;
    bool disposed = false;  // the last decoder is gone and its counts taken

    zx::DecoderContext* ctx = nullptr;
    zxhost::ForkDecoder* fork = nullptr;  // out of process: the component and its helper
    // The SPS the decoder was made from; the one of the picture last received.
    std::shared_ptr<const std::vector<uint8_t>> decoderSps, currentSps;
    std::string noDecoder;   // why the current coding format has no decoder (empty: it has one)
    int32_t makeStatus = 0;  // the status of the last decoder that could not be made
    zx::PictureFormat fmt{};
    uint32_t rowBytes = 0;
    std::vector<uint8_t> frame;
    uint8_t* base = nullptr;
    zx::FrameTimeRecord time{};
    Sample sample;  // the sample being decoded; the decoder reads it during the call
    uint32_t sarWidth = 0, sarHeight = 0;

    std::map<uint32_t, int32_t> unitStatus;  // recent failed access units not yet output, by id
    // The last access units counted as failed: on the multi-picture roads one unit may fail at
    // its submission and in its slot, or in both fields' slots, and counts once.
    std::deque<uint64_t> recentFailedUnits;
    // The recent access units whose slices use what the decoder does not take, and the last
    // refused reference picture since the last IDR (0: none).
    std::deque<std::pair<uint64_t, const char*>> recentRefused;
    uint64_t refusedReference = 0;
    FailureCount failedUnits;
    FailureCount lostPictures;

    std::deque<Event> events;
    std::vector<uint8_t> current;  // the bytes of the picture last received
    std::vector<uint8_t> spare;    // a picture buffer to reuse
    DecodeCounts counts;
};

namespace {

void Report(DecodeSession* s, DecodeReport kind, std::string line) {
    if (!s->report) return;
    Event e;
    e.kind = kind;
    e.line = std::move(line);
    s->events.push_back(std::move(e));
}

// A failed access unit or picture: the end of decoding with stopAtFailure.
void Failure(DecodeSession* s) {
    if (!s->failFast || s->stop) return;
    s->stop = true;
    s->counts.stopped = true;
    Report(s, DecodeReport::kStopped, "stopped at the first failure");
}

// The stream cannot be decoded: the session stops, and the counts name why. number: the access
// unit that could not be decoded (0: none was cut), counted as failed.
void Fatal(DecodeSession* s, uint64_t number, int32_t status, std::string line) {
    s->stop = true;
    s->counts.stopped = true;
    s->counts.fatalStatus = status;
    s->counts.fatalText = line;
    if (number) s->failedUnits.Add(number, status, line);
    Report(s, DecodeReport::kFatal, std::move(line));
}

// Whether the picture of access unit `id` is still to be drawn.
bool PictureToDraw(const DecodeSession* s, uint32_t id) {
    const auto of = [id](const DisplayEntry& e) { return e.frameId == id; };
    return std::any_of(s->inFlightDue.begin(), s->inFlightDue.end(), of) ||
           std::any_of(s->schedule.display.entries.begin(), s->schedule.display.entries.end(), of);
}

// A failed access unit, reported and counted once.
void UnitFailed(DecodeSession* s, uint64_t number, int32_t status, const std::string& why) {
    for (const uint64_t n : s->recentFailedUnits) {
        if (n == number) return;
    }
    s->recentFailedUnits.push_back(number);
    if (s->recentFailedUnits.size() > 64) s->recentFailedUnits.pop_front();
    if (s->unitStatus.emplace(static_cast<uint32_t>(number), status).second &&
        s->unitStatus.size() > 64) {
        // Units without a picture are never output: the oldest of them goes. A unit whose
        // picture is still to be drawn keeps its entry, however many failures come before the
        // draw (on the multi-picture roads that depends on the threads' pace).
        auto gone = s->unitStatus.begin();
        while (std::next(gone) != s->unitStatus.end() && PictureToDraw(s, gone->first)) ++gone;
        s->unitStatus.erase(gone);
    }
    // The status of a unit the decoder refused for a feature it does not take names it.
    std::string what = why;
    const std::string unsupported = StatusText(zx::ToInt(Status::kUnsupported));
    for (const auto& [n, refused] : s->recentRefused) {
        if (n != number) continue;
        what = what == unsupported ? what + ": " + refused
                                   : what + " (" + refused + " are not supported)";
    }
    Report(s, DecodeReport::kUnitFailed, "access unit " + std::to_string(number) + ": " + what);
    s->failedUnits.Add(number, status, what);
    Failure(s);
}

// The slice failures of access units whose multi-picture slots are done.
void TakeSliceFailures(DecodeSession* s) {
    if (!s->ctx || zxhost::SinglePicture(s->opt.road)) return;
    uint32_t id = 0;
    int32_t st = 0;
    zx::SliceFailurePlace place{};
    while (zx::JVTLibDecoTakeSliceFailure(s->ctx, &id, &st, &place))
        UnitFailed(s, id, st, zxhost::FailureText(st, place));
}

void PictureLost(DecodeSession* s, uint32_t frameId, int32_t status, const std::string& why) {
    Report(s, DecodeReport::kPictureLost,
           "picture " + std::to_string(frameId) + " not output (" + why + ")");
    s->lostPictures.Add(frameId, status, why);
    Failure(s);
}

// What a picture met that is not a failure, reported with its access unit, alike on every
// road: intra modes that read samples not available to them (substituted), macroblocks no slice
// covered (concealed; a failed unit's report already says its picture is concealed), a field
// shown without its other field.
void NotePicture(DecodeSession* s, uint32_t frameId, const zxhost::PictureNotes& n, bool failed) {
    const std::string unit = "access unit " + std::to_string(frameId) + ": ";
    if (n.withheldIntra) {
        Report(s, DecodeReport::kNote,
               unit +
                   "an intra prediction mode reads samples that are not available (predicted "
                   "from substitutes)");
    }
    if (n.concealedMbs && !failed) {
        Report(s, DecodeReport::kNote,
               unit + std::to_string(n.concealedMbs) +
                   " macroblocks that no slice covered (concealed)");
    }
    if (n.loneField) {
        Report(s, DecodeReport::kNote,
               unit + "a field without its other field (shown alone, its lines doubled)");
    }
}

// Where a drawn picture's packed rows are: the frame buffer, or a plane the decoder lent.
struct PackedRows {
    const uint8_t* base = nullptr;
    size_t pitch = 0;
};

// The picture drawn into the frame (or lent as `lent`), queued in the session's form.
// planarDrawn: the decoder drew the picture as I420 straight into s->spare.
void QueuePicture(DecodeSession* s, const DisplayEntry& e, int32_t width, int32_t height,
                  int32_t cropTop, const zxhost::PictureNotes& notes, bool planarDrawn = false,
                  PackedRows lent = {}) {
    const PackedRows rows = lent.base ? lent : PackedRows{s->base, s->rowBytes};
    if (width <= 0 || height <= 0) return;
    const auto failed = s->unitStatus.find(e.frameId);
    NotePicture(s, e.frameId, notes, failed != s->unitStatus.end());
    Event ev;
    ev.picture = true;
    DecodedPicture& p = ev.p;
    if (failed != s->unitStatus.end()) {
        p.status = failed->second;
        s->unitStatus.erase(failed);
    } else {
        p.concealedMacroblocks = notes.concealedMbs;
    }
    ev.bytes = std::move(s->spare);
    if (planarDrawn) {
        ev.bytes.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2);
    } else if (s->form == PictureForm::kI420) {
        zxhost::Planar420From2vuy(rows.base, static_cast<uint32_t>(rows.pitch), width, height,
                                  e.fieldPair, &ev.bytes);
    } else if (s->form == PictureForm::k2vuy) {
        const size_t rowSize = static_cast<size_t>(width) * 2;
        ev.bytes.resize(rowSize * static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) {
            std::copy_n(rows.base + static_cast<size_t>(y) * rows.pitch, rowSize,
                        ev.bytes.data() + static_cast<size_t>(y) * rowSize);
        }
    }
    p.width = width;
    p.height = height;
    p.codedWidth = s->fmt.codedWidth;
    p.codedHeight = s->fmt.codedHeight;
    p.cropLeft = s->fmt.cropLeft;
    p.cropTop = cropTop;
    p.sarWidth = s->sarWidth;
    p.sarHeight = s->sarHeight;
    p.accessUnit = e.frameId;
    p.timestamp = e.timestamp;
    p.fieldPair = e.fieldPair;
    p.withheldIntra = notes.withheldIntra;
    p.loneField = notes.loneField;
    ev.sps = s->decoderSps;
    s->events.push_back(std::move(ev));
}

void OutputForkPicture(DecodeSession* s, const DisplayEntry& e) {
    bool written = false;
    zxhost::PictureNotes notes;
    const int16_t st =
        zxhost::ForkDecoderDraw(s->fork, e.frameId, s->base, s->rowBytes, &written, &notes);
    // As in process: a picture the stream marks as not to be shown stays unwritten.
    if (!written && st == zx::kStatusPictureSuppressed) return;
    if (!written) return PictureLost(s, e.frameId, st, StatusText(st));
    QueuePicture(s, e, s->fmt.cropRightEdge - s->fmt.cropLeft,
                 s->fmt.cropBottomEdge - s->fmt.cropTop, s->fmt.cropTop, notes);
}

void OutputPicture(DecodeSession* s, const DisplayEntry& e) {
    // The access unit of a picture without a decoder was counted as failed.
    if (!s->ctx && !s->fork) return;
    if (s->fork) return OutputForkPicture(s, e);
    // Asked before the output, which may release the picture.
    zxhost::PictureNotes notes;
    notes.withheldIntra = zx::JVTLibDecoPictureReadWithheld(s->ctx, e.frameId);
    notes.concealedMbs =
        std::min<uint32_t>(zx::JVTLibDecoPictureConcealedMbs(s->ctx, e.frameId), 0xFFFF);
    zx::DecoderOutputDesc out{};
    out.dstBase = s->base;
    out.dstRowBytes = s->rowBytes;
    out.pixelFormat = zx::kPixelFormat2vuy;
    // I420 pictures whose planes are final come straight from them, without the '2vuy' trip.
    if (s->form == PictureForm::kI420) {
        s->spare.resize(s->frame.size() * 3 / 4);
        out.planarBase = s->spare.data();
        out.planarBytes = s->spare.size();
        out.planarFieldPair = e.fieldPair ? 1 : 0;
    }
    // A frame packed while decoded is read from the decoder's plane, not copied first.
    out.lendPacked = 1;
    int32_t written = 0;
    const Status st =
        zx::JVTLibDecoOutputFrame(s->ctx, e.frameId, 1, &out, &written, 0, nullptr, 0, 1, 0);
    // A picture the stream marks as not to be shown is the only one that may stay unwritten.
    if (zx::ToInt(st) == zx::kStatusPictureSuppressed) return;
    if (st != Status::kOk || !written) {
        return PictureLost(s, e.frameId, zx::ToInt(st),
                           st != Status::kOk ? StatusText(zx::ToInt(st)) : "nothing written");
    }
    notes.loneField = out.loneField != 0;
    QueuePicture(s, e, out.visibleWidth, out.bottomEdge - out.cropTop, out.cropTop, notes,
                 out.planarWritten != 0, {out.lentPacked, out.lentPitch});
}

// Outputs every picture that is due (all of them with `flush`), each after its slot (if any)
// has decoded it. A frame made of fields of two samples is put together from the pictures
// started before its draw: once the stream has shown field pictures, every road (the
// out-of-process one too) outputs a due picture once kDrawLag later pictures are due (or at
// the end), so the decoder sees the same calls on every road, at every slot count and
// whatever the timing. Before that (frames alone, whose output no later picture changes), one
// picture at a time outputs each at once and pictures in flight wait for one later picture
// fewer than there are slots (at least one): the draw of the oldest then waits while the others
// decode, and it is drawn and released before the picture that takes its slot is started (a
// lag of the slot count held one picture more at the peak); up to kDrawSlack due pictures more
// wait while the next call's slot is idle, so that the next picture starts there at once.
// Within the lag, a due frame that no slot decodes any more is drawn at once, and before each
// decode call the session waits for the slot that call takes, as the call would, to draw what
// was decoded meanwhile: a
// decoded picture is released before the next one is started, not held for the lag (at 1080p
// on four slots that held nine pictures where the buffer and the slots need eight). A damaged
// stream may leave many decoded pictures not due (order counts that no later picture passes)
// until the store runs full and drops those not yet drawn: which pictures those are must not
// depend on the lag, so once kWaitingForNoLag decoded pictures are not yet due, a road of
// frames draws every due picture before the next decode call, as one picture at a time does.
void OutputDue(DecodeSession* s, bool flush) {
    const bool single = zxhost::SinglePicture(s->opt.road);
    DisplayEntry e;
    while (!s->stop && zxhost::DisplayQueuePop(&s->schedule.display, flush, &e))
        s->inFlightDue.push_back(e);
    const std::vector<DisplayEntry>& notDue = s->schedule.display.entries;
    const auto decoded = [](const DisplayEntry& q) { return q.decoded; };
    const bool manyWaiting = static_cast<size_t>(std::count_if(notDue.begin(), notDue.end(),
                                                               decoded)) >= kWaitingForNoLag;
    const size_t lag = s->fieldPictures ? kDrawLag
                       : single || manyWaiting
                           ? 0
                           : static_cast<size_t>(s->slots > 2 ? s->slots - 1 : 1);
    const bool drawDecoded = s->ctx && !single && !s->fieldPictures;
    const size_t slack = drawDecoded && lag > 0 ? kDrawSlack : 0;
    while (!s->stop && !s->inFlightDue.empty()) {
        const DisplayEntry next = s->inFlightDue.front();
        if (!flush && s->inFlightDue.size() <= lag &&
            !(drawDecoded && !zx::JVTLibDecoPictureInFlight(s->ctx, next.frameId)))
            break;
        if (!flush && s->inFlightDue.size() <= lag + slack) {
            if (!zx::JVTLibDecoWaitPictureOrSlot(s->ctx, next.frameId)) break;
        } else if (s->ctx && !single) {
            zx::JVTLibDecoWaitPicture(s->ctx, next.frameId);
        }
        TakeSliceFailures(s);
        if (s->stop) return;
        s->inFlightDue.pop_front();
        OutputPicture(s, next);
    }
}

// The frame buffer of the coded size the pictures are drawn into.
void MakeFrameBuffer(DecodeSession* s, const std::vector<uint8_t>& sps) {
    const auto spsSize = static_cast<uint32_t>(sps.size());
    (void)zx::SpsNalToPictureFormat(sps.data(), spsSize, &s->fmt);
    (void)zxhost::SpsSampleAspect(sps.data(), spsSize, &s->sarWidth, &s->sarHeight);
    s->counts.width = s->fmt.cropRightEdge - s->fmt.cropLeft;
    s->counts.height = s->fmt.cropBottomEdge - s->fmt.cropTop;
    s->rowBytes = (static_cast<uint32_t>(s->fmt.codedWidth) * 2 + 15) & ~15u;
    s->frame.assign(
        static_cast<size_t>(s->rowBytes) * static_cast<uint32_t>(s->fmt.codedHeight) + 64, 0);
    s->base = s->frame.data() + ((16 - reinterpret_cast<uintptr_t>(s->frame.data()) % 16) % 16);
}

// Whether the library makes a decoder of these parameter sets (one made and disposed of).
Status TryParameterSets(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
    zx::DecoderConfig config{};
    config.threadCount = 1;
    config.sliceThreadingMode = 1;
    const auto spsSize = static_cast<uint32_t>(sps.size());
    const auto ppsSize = static_cast<uint32_t>(pps.size());
    zx::DecoderContext* ctx = nullptr;
    const Status st =
        zx::JVTLibDecoCreate(&ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(),
                             &ppsSize, pps.empty() ? 0 : 1, &config, 0, 0);
    if (st == Status::kOk) zx::JVTLibDecoDispose(ctx);
    return st;
}

// The out-of-process decoder of a coding format; false with the reason.
bool MakeForkDecoder(DecodeSession* s, const std::vector<uint8_t>& sps,
                     const std::vector<uint8_t>& pps, std::string* why) {
    // The helper makes its decoder from these parameter sets as the in-process roads do, but a
    // failure there reaches the host only as failed frames: the sets are tried here first, so
    // that the session reports what the in-process roads report.
    if (const Status made = TryParameterSets(sps, pps); made != Status::kOk) {
        s->makeStatus = zx::ToInt(made);
        *why = zxhost::CreationFailure(
            "the decoder could not be made (" + StatusText(zx::ToInt(made)) + ")", sps);
        return false;
    }
    std::string error;
    s->fork = zxhost::ForkDecoderOpen(sps, pps, &error);
    if (!s->fork) {
        // The helper could not be started, or the component refused the description.
        s->makeStatus = zx::ToInt(Status::kGeneral);
        *why =
            zxhost::CreationFailure("the out-of-process decoder could not be made: " + error, sps);
        return false;
    }
    return true;
}

// Makes the decoder of a coding format from its SPS and PPS; false with the reason.
bool MakeDecoder(DecodeSession* s, const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                 std::string* why) {
    if (s->opt.fork) {
        if (!MakeForkDecoder(s, sps, pps, why)) return false;
    } else {
        zx::DecoderConfig config{};
        config.threadCount = s->opt.threads;
        config.throttleThreshold = 1;
        // Slice threading mode 1 makes the picture decoders without a row team: every slice
        // then goes to the slice decoders.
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
        const Status created = zx::JVTLibDecoCreate(&s->ctx, sps.data(), &spsSize, 1,
                                                    pps.empty() ? nullptr : pps.data(), &ppsSize,
                                                    pps.empty() ? 0 : 1, &config, 0, 0);
        if (created != Status::kOk) {
            s->ctx = nullptr;
            s->makeStatus = zx::ToInt(created);
            *why = zxhost::CreationFailure(
                "the decoder could not be made (" + StatusText(zx::ToInt(created)) + ")", sps);
            return false;
        }
        zx::InitFrameTimeRecord(&s->time);
        // Packed pictures are packed by the slots that decode them, and their draws lend them,
        // when there is more than one processor: on one, the slots and this thread take turns,
        // and the handovers cost more than the packing here.
        if (!zxhost::SinglePicture(s->opt.road) && s->form != PictureForm::kI420 &&
            zx::GetActiveCpuCount() > 1)
            zx::JVTLibDecoSetPackedDraws(s->ctx, true);
    }
    s->decoderSps = std::make_shared<const std::vector<uint8_t>>(sps);
    MakeFrameBuffer(s, sps);
    return true;
}

// The counts a decoder keeps of its roads, added to the session's before it goes.
void TakeDecoderCounts(DecodeSession* s) {
    if (!s->ctx) return;
    const zx::DecoderRoadCounts c = zx::JVTLibDecoRoadCounts(s->ctx);
    s->counts.pipelineRuns += c.pipelineRuns;
    s->counts.teamPictures += c.teamPictures;
    s->counts.waitPairs += c.waitPairs;
    s->counts.earlyPairs += c.earlyPairs;
    s->counts.crossSampleFields += c.crossSampleFields;
}

void DisposeDecoder(DecodeSession* s) {
    if (s->ctx && !zxhost::SinglePicture(s->opt.road)) {
        // Pictures never due (not shown) may still be in their slots.
        zx::JVTLibDecoWaitIdle(s->ctx);
        TakeSliceFailures(s);
    }
    TakeDecoderCounts(s);
    zx::JVTLibDecoDispose(s->ctx);
    s->ctx = nullptr;
    zxhost::ForkDecoderClose(s->fork);
    s->fork = nullptr;
}

// A sample whose SPS changes the coding format: the pictures of the old format are shown, and
// a decoder for the new one takes over. When none can be made, the format's access units fail
// until the format changes again.
void SwitchDecoder(DecodeSession* s, const Sample& sample, uint64_t number) {
    OutputDue(s, true);
    if (s->stop) return;
    DisposeDecoder(s);
    s->noDecoder.clear();
    std::string why;
    const std::string unit = "access unit " + std::to_string(number) + ": a new coding format";
    if (!MakeDecoder(s, sample.newFormatSps, sample.newFormatPps, &why)) {
        s->noDecoder = why;
        Report(s, DecodeReport::kNote, unit + ": " + why);
        return;
    }
    Report(s, DecodeReport::kNote,
           unit + ", " + std::to_string(s->counts.width) + "x" + std::to_string(s->counts.height) +
               ": a new decoder");
}

// What the slices of a sample about to be decoded say: a reference picture missing before
// it, and whether it may predict from a picture the decoder refused. Each is reported with the
// access unit it affects, the same on every road.
void NoteSlices(DecodeSession* s, const zxhost::SampleSlices& u, uint64_t number) {
    const std::string unit = "access unit " + std::to_string(number) + ": ";
    if (u.missingAt >= 0) {
        Report(s, DecodeReport::kNote,
               unit + "a reference picture is missing before it (frame_num " +
                   std::to_string(u.missingAt) + " after " + std::to_string(u.missingAfter) +
                   ", gaps not allowed)");
    }
    if (u.refusedAs) {
        s->recentRefused.emplace_back(number, u.refusedAs);
        if (s->recentRefused.size() > 64) s->recentRefused.pop_front();
    }
    if (u.idr) s->refusedReference = 0;
    if (!u.refusedAs && u.predicted && s->refusedReference) {
        Report(s, DecodeReport::kNote,
               unit + "may predict from the refused picture of access unit " +
                   std::to_string(s->refusedReference));
        ++s->counts.afterRefused;
    }
    if (u.refusedAs && u.reference) s->refusedReference = number;
}

// The frame of a sample that shows no picture, which is never drawn, ended as the
// out-of-process road's client ends it (the component's end of a frame not drawn): what the
// decoder made of it (a field decoded from the description's PPS, say) is released now, as
// the host releases it, so that whether it is still in the store for a later field to pair
// with, or for a full store to drop, is the same on every road.
void EndUnshownFrame(DecodeSession* s, uint32_t id) {
    if (!zxhost::SinglePicture(s->opt.road)) zx::JVTLibDecoWaitPicture(s->ctx, id);
    (void)zx::JVTLibDecoOutputFrame(s->ctx, id, 1, nullptr, nullptr, 0, nullptr, 0, 1, 0);
}

void Decode(DecodeSession* s, Sample&& sample, uint64_t index) {
    const uint64_t number = index + 1;
    const auto id = static_cast<uint32_t>(number);
    const int32_t bad = zx::ToInt(Status::kBadData);
    NoteSlices(s, sample.slices, number);
    if (sample.refused) {
        UnitFailed(s, number, bad,
                   "larger than " + std::to_string(s->cutter.maxSampleBytes) +
                       " bytes, not decoded (" + StatusText(bad) + ")");
        return;
    }
    if (!sample.newFormatSps.empty()) {
        SwitchDecoder(s, sample, number);
        if (s->stop) return;
    }
    s->sample = std::move(sample);
    s->fieldPictures = s->fieldPictures || s->sample.fieldPair;
    if (s->ctx && !s->fieldPictures && !zxhost::SinglePicture(s->opt.road)) {
        zx::JVTLibDecoWaitNextSlot(s->ctx);
        OutputDue(s, false);
        if (s->stop) return;
    }
    if (!s->noDecoder.empty()) {
        UnitFailed(s, number, bad, "not decoded: " + s->noDecoder);
    } else if (s->fork) {
        zx::SliceFailurePlace place{};
        if (const int32_t st = zxhost::ForkDecoderDecode(s->fork, id, s->sample.bytes, &place);
            st != 0)
            UnitFailed(s, number, st, zxhost::FailureText(st, place));
        // A sample that shows no picture is never drawn: its frame ends now, or its slot
        // would stay taken and the component's slots run out 200 frames later.
        if (!s->sample.picture.found) zxhost::ForkDecoderEnd(s->fork, id);
    } else if (const Status st = zx::JVTLibDecoDecodeFrame(
                   id, zx::kFramingAnnexB, static_cast<uint32_t>(s->sample.bytes.size()), &s->time,
                   s->sample.bytes.data(), s->ctx, 0);
               st != Status::kOk) {
        // One picture at a time the unit's pictures are decoded when the call returns; on the
        // multi-picture roads a submission's failure is queued with the slots' failures and
        // taken in submission order (TakeSliceFailures), so that a field's slice failure
        // comes before a later field's refusal and a slice's before the picture's marking, as
        // one picture at a time reports them.
        zx::SliceFailurePlace place{};
        if (!zx::JVTLibDecoLastRefusal(s->ctx, id, zx::ToInt(st), &place) &&
            zxhost::SinglePicture(s->opt.road))
            (void)zx::JVTLibDecoPictureFailedSlice(s->ctx, id, zx::ToInt(st), &place);
        if (!zx::JVTLibDecoLastFailureQueued(s->ctx))
            UnitFailed(s, number, zx::ToInt(st), zxhost::FailureText(zx::ToInt(st), place));
    }
    if (s->ctx && s->noDecoder.empty() && !s->sample.picture.found) EndUnshownFrame(s, id);
    TakeSliceFailures(s);
    if (s->stop) return;
    zxhost::DisplayQueueDecoded(&s->schedule.display, index);
    OutputDue(s, false);
}

// The timestamp of the send whose bytes hold the sample's first NAL unit (samples come in
// stream order: the sends before it are no longer needed).
void StampSample(DecodeSession* s, zxhost::Sample* sample) {
    auto& times = s->sendTimes;
    while (times.size() > 1 && times[1].first <= sample->firstNal) times.pop_front();
    sample->timestamp = !times.empty() && times.front().first <= sample->firstNal
                            ? times.front().second
                            : kNoTimestamp;
}

void StampCut(void* session, zxhost::Sample* sample) {
    StampSample(static_cast<DecodeSession*>(session), sample);
}

// The send times no sample still to be taken can start in go. A sample cut, held or being
// gathered starts where it does; the NAL unit being received may start one; every later one
// starts past the last start code scanned. The times of the runs between are never looked up,
// so a caller sending a long unit in many small timed pieces keeps only a few.
void DropSendTimes(DecodeSession* s) {
    const zxhost::SampleCutter& c = s->cutter;
    std::vector<uint64_t> starts;
    for (const Sample& r : c.ready) starts.push_back(r.firstNal);
    if (c.holding) starts.push_back(c.held.firstNal);
    if (c.unitOpen) starts.push_back(c.unitFirstNal);
    if (c.nalOpen) starts.push_back(c.nalStart);
    std::sort(starts.begin(), starts.end());
    auto& times = s->sendTimes;
    std::deque<std::pair<uint64_t, int64_t>> kept;
    size_t next = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        const bool last = i + 1 == times.size();
        const uint64_t end = last ? UINT64_MAX : times[i + 1].first;
        while (next < starts.size() && starts[next] < times[i].first) ++next;
        const bool holdsStart = next < starts.size() && starts[next] < end;
        if (last || end > c.scanned || holdsStart) kept.push_back(times[i]);
    }
    times = std::move(kept);
}

// Decodes the next sample whose turn has come; false when none has (more input is needed, or
// none is left). The first decoder is made from the first parameter sets when the first sample
// is due; a sample due before any SPS has been seen cannot be decoded.
bool Step(DecodeSession* s) {
    if (s->stop) return false;
    Sample sample;
    uint64_t index = 0;
    // Without any SPS at the end, the stream is reported once.
    if (!s->counts.started && s->cutter.firstSps.empty() && s->atEnd) return false;
    // The samples cut join the schedule one at a time: what is decoded when, and which picture
    // is shown next, never depends on how much of the stream the reads have brought so far.
    if (!zxhost::ScheduleTake(&s->schedule, &s->cutter, &sample, &index, StampCut, s)) return false;
    if (!s->counts.started && s->schedule.firstSps.empty()) {
        const int32_t bad = zx::ToInt(Status::kBadData);
        UnitFailed(s, index + 1, bad,
                   "no sequence parameter set before it (" + StatusText(bad) + ")");
        return true;
    }
    if (!s->counts.started) {
        std::string why;
        if (!MakeDecoder(s, s->schedule.firstSps, s->schedule.firstPps, &why)) {
            Fatal(s, index + 1, s->makeStatus, why);
            return false;
        }
        s->counts.started = true;
    }
    Decode(s, std::move(sample), index);
    return true;
}

// The last decoder goes (its pending failures reported) and the counts are complete.
void Finish(DecodeSession* s) {
    if (s->disposed) return;
    s->disposed = true;
    DisposeDecoder(s);
    s->counts.loopSlices = zx::JVTLibDecoRowPassSliceCount() - s->loopSlicesBefore;
}

// Hands out the report lines queued ahead of the next picture; the picture, when one is queued.
bool Deliver(DecodeSession* s, DecodedPicture* out) {
    while (!s->events.empty()) {
        Event& e = s->events.front();
        if (e.picture) {
            *out = e.p;
            s->spare = std::move(s->current);
            s->current = std::move(e.bytes);
            s->currentSps = std::move(e.sps);
            s->events.pop_front();
            return true;
        }
        s->report(e.kind, e.line);
        s->events.pop_front();
    }
    return false;
}

}  // namespace

int32_t DecodeSessionOpen(const DecodeSettings& settings, DecodeSession** out) {
    *out = nullptr;
    if (settings.threads < 0 || settings.slots < 1 || settings.slots > 16 ||
        static_cast<uint8_t>(settings.road) > static_cast<uint8_t>(DecodeRoad::kMptGeneral) ||
        static_cast<uint8_t>(settings.form) > static_cast<uint8_t>(PictureForm::kNone))
        return zx::ToInt(Status::kParam);
    zxhost::DecodeOptions o;
    o.threads = settings.threads;
    o.slots = settings.slots;
    o.road = static_cast<zxhost::Road>(settings.road);
    o.fork = settings.outOfProcess;
    if (o.fork && o.road != zxhost::Road::kDefault && !zxhost::SinglePicture(o.road))
        return zx::ToInt(Status::kParam);
    // Out of process without a helper to start, no stream could be decoded.
    if (o.fork && !zxhost::ForkHelperUsable()) return zx::ToInt(Status::kGeneral);
    auto* s = new DecodeSession;
    s->opt = zxhost::DefaultRoad(o, zx::GetActiveCpuCount());
    s->slots = s->opt.slots;
    s->form = settings.form;
    s->failFast = settings.stopAtFailure;
    s->report = settings.report;
    s->loopSlicesBefore = zx::JVTLibDecoRowPassSliceCount();
    *out = s;
    return 0;
}

int32_t DecodeSessionSend(DecodeSession* s, const uint8_t* data, size_t size) {
    return DecodeSessionSendTimed(s, data, size, kNoTimestamp);
}

int32_t DecodeSessionSendTimed(DecodeSession* s, const uint8_t* data, size_t size,
                               int64_t timestamp) {
    if (s->atEnd || s->stop) return zx::ToInt(Status::kParam);
    if (!size) return 0;
    if (s->sendTimes.empty() || s->sendTimes.back().second != timestamp)
        s->sendTimes.emplace_back(s->sentBytes, timestamp);
    s->sentBytes += size;
    zxhost::CutterPush(&s->cutter, data, size);
    DropSendTimes(s);
    return 0;
}

void DecodeSessionFlush(DecodeSession* s) {
    if (s->atEnd) return;
    zxhost::CutterFinish(&s->cutter);
    s->atEnd = true;
}

bool DecodeSessionReceive(DecodeSession* s, DecodedPicture* out) {
    for (;;) {
        if (Deliver(s, out)) break;
        if (s->stop || s->ended) {
            Finish(s);
            Deliver(s, out);  // report lines alone: no picture is queued once decoding ends
            return false;
        }
        if (Step(s) || s->stop) continue;
        if (!s->atEnd) return false;  // more input is needed
        s->ended = true;
        if (s->counts.started) {
            OutputDue(s, true);
        } else {
            const int32_t bad = zx::ToInt(Status::kBadData);
            Fatal(s, 0, bad, "no sequence parameter set in the stream (" + StatusText(bad) + ")");
        }
    }
    const size_t luma = static_cast<size_t>(out->width) * static_cast<size_t>(out->height);
    const int32_t chromaWidth = (out->width + 1) / 2;
    const size_t chroma =
        static_cast<size_t>(chromaWidth) * static_cast<size_t>((out->height + 1) / 2);
    if (s->form == PictureForm::kI420) {
        out->planes[0] = s->current.data();
        out->planes[1] = s->current.data() + luma;
        out->planes[2] = s->current.data() + luma + chroma;
        out->strides[0] = out->width;
        out->strides[1] = out->strides[2] = chromaWidth;
    } else if (s->form == PictureForm::k2vuy) {
        out->planes[0] = s->current.data();
        out->strides[0] = out->width * 2;
    }
    if (s->currentSps) {
        out->sps = s->currentSps->data();
        out->spsSize = s->currentSps->size();
    }
    out->number = ++s->counts.pictures;
    if (out->withheldIntra) ++s->counts.withheldIntraPictures;
    if (out->concealedMacroblocks) ++s->counts.concealedPictures;
    if (out->loneField) ++s->counts.loneFields;
    return true;
}

void DecodeSessionStop(DecodeSession* s) {
    s->stop = true;
    // What was queued and not received stays out; the lines stay in their order.
    std::deque<Event> lines;
    for (Event& e : s->events) {
        if (!e.picture) lines.push_back(std::move(e));
    }
    s->events = std::move(lines);
    Finish(s);
    DecodedPicture none;
    Deliver(s, &none);
}

void DecodeSessionClose(DecodeSession* s) {
    if (!s) return;
    DisposeDecoder(s);
    delete s;
}

DecodeCounts DecodeSessionCounts(const DecodeSession* s) {
    DecodeCounts c = s->counts;
    c.accessUnits = s->schedule.added;
    c.failedAccessUnits = s->failedUnits.count;
    c.firstFailedAccessUnit = s->failedUnits.first;
    c.firstFailure = s->failedUnits.status;
    c.firstFailureText = s->failedUnits.reason;
    c.lostPictures = s->lostPictures.count;
    c.firstLostPicture = s->lostPictures.first;
    c.firstLostText = s->lostPictures.reason;
    if (!s->disposed) c.loopSlices = zx::JVTLibDecoRowPassSliceCount() - s->loopSlicesBefore;
    return c;
}

const char* DecodeHelperPath() { return zx::DecodeHelperPath(); }

const char* Version() { return ZX264_VERSION; }

uint32_t VersionNumber() { return ZX264_VERSION_NUMBER; }

std::string StatusText(int32_t status) { return zxhost::StatusText(status); }

}  // namespace zx264
