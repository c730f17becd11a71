// zxhost decode.
#include "tools/zxhost_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/simd.h"
#include "base/thread.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_lib.h"
#include "decoder/decoder_stats.h"
#include "decoder/nal_dispatch.h"
#include "decoder/output.h"
#include "tools/zxhost_fork.h"
#include "tools/zxhost_interrupt.h"
#include "tools/zxhost_md5.h"
#include "tools/zxhost_samples.h"
#include "tools/zxhost_status.h"

namespace zxhost {
namespace {

using zx::Status;

constexpr size_t kReadChunk = size_t{64} << 10;
// Due pictures held back before the first of them is output in a stream of field pictures
// (OutputDue): the most pictures the multi-picture roads keep in flight.
constexpr auto kDrawLag = static_cast<size_t>(zx::kMaxInflightPictures);

// The first failure of a kind (the lowest number: on the multi-picture roads an access unit's
// slice failures are known only once its slot is done, possibly after a later unit's) and how
// many there were.
struct FailureCount {
    uint64_t count = 0;
    uint64_t first = 0;  // access unit or picture number, from 1
    std::string reason;  // the first one's

    void Add(uint64_t number, const std::string& why) {
        if (count++ == 0 || number < first) {
            first = number;
            reason = why;
        }
    }
};

struct Run {
    const DecodeOptions& opt;
    int32_t slots = opt.slots;  // pictures in flight of the decoder now made (multi-picture roads)
    uint64_t pipelineRuns = 0;  // row-pipeline runs of the decoder's picture decoders
    uint64_t teamPictures = 0;  // pictures whose slice jobs ran on a row team
    uint64_t loopSlices = 0;    // slices on the row passes of the multi-picture loops
    uint64_t waitPairs = 0;     // macroblock pairs decoded in wait mode, every slot's
    uint64_t earlyPairs = 0;    // frames of pairs started before their references completed
    // Field pictures whose partner was looked for among other frame ids.
    uint64_t crossSampleFields = 0;
    std::string inputName;
    std::string outputName;
    int inputFd = -1;
    FILE* out = nullptr;
    FILE* md5Out = stdout;  // standard error when the pictures go to standard output
    std::vector<uint8_t> planar;
    int32_t y4mWidth = -1;  // the picture size of the y4m stream header, once written
    int32_t y4mHeight = -1;
    int32_t shownWidth = 0;  // the size of the last picture written
    int32_t shownHeight = 0;
    // The run of pictures left out of a y4m output for their size, reported once it ends.
    uint64_t droppedFirst = 0, droppedLast = 0, droppedCount = 0;
    int32_t droppedWidth = 0, droppedHeight = 0;

    SampleCutter cutter;
    DecodeSchedule schedule;  // samples cut, waiting to be decoded; pictures waiting to be shown
    std::deque<DisplayEntry> inFlightDue;  // due, not yet output (see OutputDue)
    bool fieldPictures = false;            // a sample of field pictures has been decoded

    zx::DecoderContext* ctx = nullptr;
    ForkDecoder* fork = nullptr;  // --fork: the component and its helper instead of ctx
    bool made = false;            // the first decoder was made
    std::vector<uint8_t> decoderSps;  // the SPS the decoder was made from
    std::string noDecoder;  // why the current coding format has no decoder (empty: it has one)
    zx::PictureFormat fmt{};
    uint32_t rowBytes = 0;
    std::vector<uint8_t> frame;
    uint8_t* base = nullptr;
    zx::FrameTimeRecord time{};
    Sample sample;  // the sample being decoded; the decoder reads it during the call

    uint64_t pictures = 0;  // pictures written (and flushed)
    FailureCount failedUnits;
    // The last access units counted as failed: on the multi-picture roads one unit may fail at
    // its submission and in its slot, or in both fields' slots, and counts once.
    std::deque<uint64_t> recentFailedUnits;
    FailureCount failedPictures;
    // The recent access units whose slices use what the decoder does not take, and the last
    // refused reference picture since the last IDR (0: none) and the pictures decoded after it
    // that predict.
    std::deque<std::pair<uint64_t, const char*>> recentRefused;
    uint64_t refusedReference = 0;
    uint64_t afterRefused = 0;
    // Access units whose pictures have intra modes that read samples not available to them.
    uint64_t withheldUnits = 0;
    bool stop = false;
    int exitStatus = kExitOk;

    explicit Run(const DecodeOptions& o) : opt(o) {}
};

void Fail(Run& r, int status) {
    r.stop = true;
    if (r.exitStatus == kExitOk) r.exitStatus = status;
}

// A failed access unit or picture: fatal with --fail-fast.
void Failure(Run& r) {
    if (!r.opt.failFast || r.stop) return;
    std::fprintf(stderr, "zxhost: %s: stopped at the first failure (--fail-fast)\n",
                 r.inputName.c_str());
    Fail(r, kExitNotDecoded);
}

// A failed access unit, reported and counted once.
void UnitFailed(Run& r, uint64_t number, const std::string& why) {
    for (const uint64_t n : r.recentFailedUnits) {
        if (n == number) return;
    }
    r.recentFailedUnits.push_back(number);
    if (r.recentFailedUnits.size() > 64) r.recentFailedUnits.pop_front();
    // The status of a unit the decoder refused for a feature it does not take names it.
    std::string what = why;
    const std::string unsupported = StatusText(zx::ToInt(Status::kUnsupported));
    for (const auto& [n, refused] : r.recentRefused) {
        if (n != number) continue;
        what = what == unsupported ? what + ": " + refused
                                   : what + " (" + refused + " are not supported)";
    }
    std::fprintf(stderr, "zxhost: %s: access unit %llu: %s\n", r.inputName.c_str(),
                 static_cast<unsigned long long>(number), what.c_str());
    r.failedUnits.Add(number, what);
    Failure(r);
}

// The slice failures of access units whose multi-picture slots are done.
void TakeSliceFailures(Run& r) {
    if (!r.ctx || SinglePicture(r.opt.road)) return;
    uint32_t id = 0;
    int32_t st = 0;
    while (zx::JVTLibDecoTakeSliceFailure(r.ctx, &id, &st)) UnitFailed(r, id, StatusText(st));
}

bool OpenInput(Run& r) {
    if (r.opt.input == "-") {
        r.inputFd = STDIN_FILENO;
        r.inputName = "standard input";
    } else {
        r.inputName = r.opt.input;
        r.inputFd = ::open(r.opt.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (r.inputFd < 0) {
            std::fprintf(stderr, "zxhost: %s: cannot open: %s\n", r.inputName.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    struct stat st {};
    if (::fstat(r.inputFd, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "zxhost: %s: cannot read: %s\n", r.inputName.c_str(),
                     std::strerror(EISDIR));
        return false;
    }
    return true;
}

bool OpenOutput(Run& r) {
    if (r.opt.output.empty()) return true;
    if (r.opt.discardOutput) {
        r.outputName = r.opt.output;
        return true;
    }
    if (r.opt.output == "-") {
        r.out = stdout;
        r.outputName = "standard output";
        return true;
    }
    r.outputName = r.opt.output;
    r.out = std::fopen(r.opt.output.c_str(), "wb");
    if (!r.out) {
        std::fprintf(stderr, "zxhost: %s: cannot open for writing: %s\n", r.outputName.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

void WriteFailed(Run& r, const std::string& name, int err) {
    std::fprintf(stderr, "zxhost: %s: cannot write: %s\n", name.c_str(), std::strerror(err));
    Fail(r, kExitIoError);
}

bool WriteAll(FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }

// The run of pictures a y4m output left out for their size, in one line.
void ReportDroppedRun(Run& r) {
    if (r.droppedCount == 0) return;
    const std::string size = std::to_string(r.droppedWidth) + "x" + std::to_string(r.droppedHeight);
    const std::string stream = std::to_string(r.y4mWidth) + "x" + std::to_string(r.y4mHeight);
    if (r.droppedCount == 1) {
        std::fprintf(stderr, "zxhost: %s: picture %llu not output: its size %s is not the y4m "
                     "stream's %s\n", r.inputName.c_str(),
                     static_cast<unsigned long long>(r.droppedFirst), size.c_str(), stream.c_str());
    } else {
        std::fprintf(stderr, "zxhost: %s: %llu pictures (%llu to %llu) not output: their size %s "
                     "is not the y4m stream's %s\n", r.inputName.c_str(),
                     static_cast<unsigned long long>(r.droppedCount),
                     static_cast<unsigned long long>(r.droppedFirst),
                     static_cast<unsigned long long>(r.droppedLast), size.c_str(), stream.c_str());
    }
    r.droppedCount = 0;
}

// Writes one picture and its MD5 line; a picture counts as written once both are flushed.
void EmitPicture(Run& r, uint32_t frameId, int32_t width, int32_t height, bool fieldPair) {
    if (width <= 0 || height <= 0) return;
    const bool planar = r.out && r.opt.format != PictureFile::k2vuy;
    if (planar || r.opt.md5) Planar420From2vuy(r.base, r.rowBytes, width, height, fieldPair, &r.planar);
    if (r.out) {
        bool ok = true;
        if (r.opt.format == PictureFile::kY4m) {
            if (r.y4mWidth < 0) {
                const std::string header = Y4mStreamHeader(
                    width, height, r.decoderSps.data(), static_cast<uint32_t>(r.decoderSps.size()));
                ok = WriteAll(r.out, header.data(), header.size());
                r.y4mWidth = width;
                r.y4mHeight = height;
            } else if (width != r.y4mWidth || height != r.y4mHeight) {
                const std::string why = "its size " + std::to_string(width) + "x" +
                                        std::to_string(height) + " is not the y4m stream's " +
                                        std::to_string(r.y4mWidth) + "x" +
                                        std::to_string(r.y4mHeight);
                if (r.droppedCount && (width != r.droppedWidth || height != r.droppedHeight))
                    ReportDroppedRun(r);
                if (r.droppedCount++ == 0) {
                    r.droppedFirst = frameId;
                    r.droppedWidth = width;
                    r.droppedHeight = height;
                }
                r.droppedLast = frameId;
                r.failedPictures.Add(frameId, why);
                Failure(r);
                return;
            }
            ReportDroppedRun(r);
            ok = ok && WriteAll(r.out, "FRAME\n", 6);
        }
        if (planar) {
            ok = ok && WriteAll(r.out, r.planar.data(), r.planar.size());
        } else {
            const size_t rowSize = static_cast<size_t>(width) * 2;
            // Rows that lie back to back (the visible width is the coded one) go out in one
            // write.
            if (rowSize == r.rowBytes) {
                ok = WriteAll(r.out, r.base, rowSize * static_cast<size_t>(height));
            } else {
                for (int32_t y = 0; y < height && ok; ++y)
                    ok = WriteAll(r.out, r.base + static_cast<size_t>(y) * r.rowBytes, rowSize);
            }
        }
        if (!ok || std::fflush(r.out) != 0) {
            WriteFailed(r, r.outputName, errno);
            return;
        }
    }
    if (r.opt.md5) {
        if (std::fprintf(r.md5Out, "%llu %s\n", static_cast<unsigned long long>(r.pictures),
                         BytesMd5(r.planar).c_str()) < 0 ||
            std::fflush(r.md5Out) != 0) {
            WriteFailed(r, r.md5Out == stdout ? "standard output" : "standard error", errno);
            return;
        }
    }
    r.shownWidth = width;
    r.shownHeight = height;
    ++r.pictures;
}

// A picture decoded with substitutes for samples its intra modes may not read (a damaged
// stream): reported with its access unit, not a failure, as every road decodes it alike.
void ReportWithheld(Run& r, uint32_t frameId) {
    std::fprintf(stderr,
                 "zxhost: %s: access unit %u: an intra prediction mode reads samples that are "
                 "not available (predicted from substitutes)\n",
                 r.inputName.c_str(), frameId);
    ++r.withheldUnits;
}

void OutputForkPicture(Run& r, const DisplayEntry& e) {
    bool written = false;
    bool withheld = false;
    const int16_t st =
        ForkDecoderDraw(r.fork, e.frameId, r.base, r.rowBytes, &written, &withheld);
    if (withheld) ReportWithheld(r, e.frameId);
    // As in process: a picture the stream marks as not to be shown stays unwritten.
    if (!written && st == zx::kStatusPictureSuppressed) return;
    if (!written) {
        std::fprintf(stderr, "zxhost: %s: picture %u not output (%s)\n", r.inputName.c_str(),
                     e.frameId, StatusText(st).c_str());
        r.failedPictures.Add(e.frameId, StatusText(st));
        Failure(r);
        return;
    }
    EmitPicture(r, e.frameId, r.fmt.cropRightEdge - r.fmt.cropLeft, r.fmt.cropBottomEdge - r.fmt.cropTop,
                e.fieldPair);
}

void OutputPicture(Run& r, const DisplayEntry& e) {
    // The access unit of a picture without a decoder was counted as failed.
    if (!r.ctx && !r.fork) return;
    if (r.fork) return OutputForkPicture(r, e);
    // Asked before the output, which may release the picture.
    if (zx::JVTLibDecoPictureReadWithheld(r.ctx, e.frameId)) ReportWithheld(r, e.frameId);
    zx::DecoderOutputDesc out{};
    out.dstBase = r.base;
    out.dstRowBytes = r.rowBytes;
    out.pixelFormat = zx::kPixelFormat2vuy;
    int32_t written = 0;
    const Status st =
        zx::JVTLibDecoOutputFrame(r.ctx, e.frameId, 1, &out, &written, 0, nullptr, 0, 1, 0);
    // A picture the stream marks as not to be shown is the only one that may stay unwritten.
    if (zx::ToInt(st) == zx::kStatusPictureSuppressed) return;
    if (st != Status::kOk || !written) {
        const std::string why =
            st != Status::kOk ? StatusText(zx::ToInt(st)) : std::string("nothing written");
        std::fprintf(stderr, "zxhost: %s: picture %u not output (%s)\n", r.inputName.c_str(),
                     e.frameId, why.c_str());
        r.failedPictures.Add(e.frameId, why);
        Failure(r);
        return;
    }
    EmitPicture(r, e.frameId, out.visibleWidth, out.bottomEdge - out.cropTop, e.fieldPair);
}

// Outputs every picture that is due (all of them with `flush`), each after its slot (if any)
// has decoded it. A frame made of fields of two samples is put together from the pictures
// started before its draw: once the stream has shown field pictures, every road (the
// out-of-process one too) outputs a due picture once kDrawLag later pictures are due (or at
// the end), so the decoder sees the same calls on every road, at every slot count and
// whatever the timing. Before that (frames alone, whose output no later picture changes), one
// picture at a time outputs each at once and pictures in flight wait for as many later ones
// as there are slots, which costs no memory beyond that.
void OutputDue(Run& r, bool flush) {
    const bool single = SinglePicture(r.opt.road);
    const size_t lag = r.fieldPictures ? kDrawLag
                       : single        ? 0
                                       : static_cast<size_t>(r.slots);
    DisplayEntry e;
    while (!r.stop && DisplayQueuePop(&r.schedule.display, flush, &e)) {
        r.inFlightDue.push_back(e);
    }
    while (!r.stop && !r.inFlightDue.empty()) {
        const DisplayEntry next = r.inFlightDue.front();
        if (!flush && r.inFlightDue.size() <= lag) break;
        if (r.ctx && !single) zx::JVTLibDecoWaitPicture(r.ctx, next.frameId);
        TakeSliceFailures(r);
        if (r.stop) return;
        r.inFlightDue.pop_front();
        OutputPicture(r, next);
    }
}

// The frame buffer of the coded size the pictures are drawn into.
void MakeFrameBuffer(Run& r, const std::vector<uint8_t>& sps) {
    (void)zx::SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &r.fmt);
    r.rowBytes = (static_cast<uint32_t>(r.fmt.codedWidth) * 2 + 15) & ~15u;
    r.frame.assign(static_cast<size_t>(r.rowBytes) * static_cast<uint32_t>(r.fmt.codedHeight) + 64,
                   0);
    r.base = r.frame.data() + ((16 - reinterpret_cast<uintptr_t>(r.frame.data()) % 16) % 16);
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

// Makes the decoder of a coding format from its SPS and PPS; false with the reason.
bool MakeDecoder(Run& r, const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                 std::string* why) {
    if (r.opt.plainKernels) zx::UseSimdKernels = 0;
    if (r.opt.fork) {
        // The helper makes its decoder from these parameter sets as the in-process roads do,
        // but a failure there reaches the host only as failed frames: the sets are tried here
        // first, so that the run reports what the in-process roads report.
        if (const Status made = TryParameterSets(sps, pps); made != Status::kOk) {
            *why = CreationFailure(
                "the decoder could not be made (" + StatusText(zx::ToInt(made)) + ")", sps);
            return false;
        }
        std::string error;
        r.fork = ForkDecoderOpen(sps, pps, &error);
        if (!r.fork) {
            *why = CreationFailure("the out-of-process decoder could not be made: " + error, sps);
            return false;
        }
    } else {
        zx::DecoderConfig config{};
        config.threadCount = r.opt.threads;
        config.throttleThreshold = 1;
        // Slice threading mode 1 makes the picture decoders without a row team: every slice
        // then goes to the slice decoders.
        if (r.opt.road == Road::kSlices) config.sliceThreadingMode = 1;
        if (!SinglePicture(r.opt.road)) {
            config.threadingType = kThreadingMultiPicture;
            config.sliceThreadingMode =
                r.opt.road == Road::kMpt ? 0 : zx::kSliceThreadingGeneralWait;
            r.slots = SlotsForPicture(r.opt, FrameMbsOf(sps));
            config.maxNumberOfInflightPictures = r.slots;
        }
        const auto spsSize = static_cast<uint32_t>(sps.size());
        const auto ppsSize = static_cast<uint32_t>(pps.size());
        const Status created = zx::JVTLibDecoCreate(
            &r.ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(), &ppsSize,
            pps.empty() ? 0 : 1, &config, 0, 0);
        if (created != Status::kOk) {
            r.ctx = nullptr;
            *why = CreationFailure(
                "the decoder could not be made (" + StatusText(zx::ToInt(created)) + ")", sps);
            return false;
        }
        zx::InitFrameTimeRecord(&r.time);
    }
    r.decoderSps = sps;
    MakeFrameBuffer(r, sps);
    return true;
}

// The counts a decoder keeps of its roads, added to the run's before it goes.
void TakeDecoderCounts(Run& r) {
    if (!r.ctx) return;
    const zx::DecoderRoadCounts c = zx::JVTLibDecoRoadCounts(r.ctx);
    r.pipelineRuns += c.pipelineRuns;
    r.teamPictures += c.teamPictures;
    r.waitPairs += c.waitPairs;
    r.earlyPairs += c.earlyPairs;
    r.crossSampleFields += c.crossSampleFields;
}

void DisposeDecoder(Run& r) {
    if (r.ctx && !SinglePicture(r.opt.road)) {
        // Pictures never due (not shown) may still be in their slots.
        zx::JVTLibDecoWaitIdle(r.ctx);
        TakeSliceFailures(r);
    }
    TakeDecoderCounts(r);
    zx::JVTLibDecoDispose(r.ctx);
    r.ctx = nullptr;
    ForkDecoderClose(r.fork);
    r.fork = nullptr;
}

// A sample whose SPS changes the coding format: the pictures of the old format are shown, and
// a decoder for the new one takes over. When none can be made, the format's access units fail
// until the format changes again.
void SwitchDecoder(Run& r, const Sample& s, uint64_t number) {
    OutputDue(r, true);
    if (r.stop) return;
    DisposeDecoder(r);
    r.noDecoder.clear();
    std::string why;
    if (!MakeDecoder(r, s.newFormatSps, s.newFormatPps, &why)) {
        r.noDecoder = why;
        std::fprintf(stderr, "zxhost: %s: access unit %llu: a new coding format: %s\n",
                     r.inputName.c_str(), static_cast<unsigned long long>(number), why.c_str());
        return;
    }
    std::fprintf(stderr,
                 "zxhost: %s: access unit %llu: a new coding format, %dx%d: a new decoder\n",
                 r.inputName.c_str(), static_cast<unsigned long long>(number),
                 r.fmt.cropRightEdge - r.fmt.cropLeft, r.fmt.cropBottomEdge - r.fmt.cropTop);
}

// What the slices of a sample about to be decoded say: a reference picture missing before
// it, and whether it may predict from a picture the decoder refused. Each is reported with the
// access unit it affects, the same on every road.
void NoteSlices(Run& r, const SampleSlices& u, uint64_t number) {
    const char* name = r.inputName.c_str();
    const auto n = static_cast<unsigned long long>(number);
    if (u.missingAt >= 0) {
        std::fprintf(stderr,
                     "zxhost: %s: access unit %llu: a reference picture is missing before it "
                     "(frame_num %d after %d, gaps not allowed)\n",
                     name, n, u.missingAt, u.missingAfter);
    }
    if (u.refusedAs) {
        r.recentRefused.emplace_back(number, u.refusedAs);
        if (r.recentRefused.size() > 64) r.recentRefused.pop_front();
    }
    if (u.idr) r.refusedReference = 0;
    if (!u.refusedAs && u.predicted && r.refusedReference) {
        std::fprintf(stderr,
                     "zxhost: %s: access unit %llu: may predict from the refused picture of "
                     "access unit %llu\n",
                     name, n, static_cast<unsigned long long>(r.refusedReference));
        ++r.afterRefused;
    }
    if (u.refusedAs && u.reference) r.refusedReference = number;
}

void Decode(Run& r, Sample&& s, uint64_t index) {
    const uint64_t number = index + 1;
    const auto id = static_cast<uint32_t>(number);
    NoteSlices(r, s.slices, number);
    if (s.refused) {
        UnitFailed(r, number,
                   "larger than " + std::to_string(r.cutter.maxSampleBytes) +
                       " bytes, not decoded (" + StatusText(zx::ToInt(Status::kBadData)) + ")");
        return;
    }
    if (!s.newFormatSps.empty()) {
        SwitchDecoder(r, s, number);
        if (r.stop) return;
    }
    r.sample = std::move(s);
    r.fieldPictures = r.fieldPictures || r.sample.fieldPair;
    if (!r.noDecoder.empty()) {
        UnitFailed(r, number, "not decoded: " + r.noDecoder);
    } else if (r.fork) {
        if (const int32_t st = ForkDecoderDecode(r.fork, id, r.sample.bytes); st != 0)
            UnitFailed(r, number, StatusText(st));
        // A sample that shows no picture is never drawn: its frame ends now, or its slot
        // would stay taken and the component's slots run out 200 frames later.
        if (!r.sample.picture.found) ForkDecoderEnd(r.fork, id);
    } else if (const Status st = zx::JVTLibDecoDecodeFrame(
                   id, zx::kFramingAnnexB, static_cast<uint32_t>(r.sample.bytes.size()), &r.time,
                   r.sample.bytes.data(), r.ctx, 0);
               st != Status::kOk) {
        UnitFailed(r, number, StatusText(zx::ToInt(st)));
    }
    TakeSliceFailures(r);
    if (r.stop) return;
    DisplayQueueDecoded(&r.schedule.display, index);
    OutputDue(r, false);
}

// Decodes the samples whose turn has come. The first decoder is made from the first parameter
// sets when the first sample is due; a sample due before any SPS has been seen cannot be
// decoded.
void Advance(Run& r, bool atEnd) {
    Sample s;
    uint64_t index = 0;
    while (!r.stop) {
        // Without any SPS at the end, the stream is reported once.
        if (!r.made && r.cutter.firstSps.empty() && atEnd) return;
        if (!ScheduleNext(&r.schedule, atEnd, &s, &index)) break;
        if (!r.made && r.cutter.firstSps.empty()) {
            UnitFailed(r, index + 1,
                       "no sequence parameter set before it (" +
                           StatusText(zx::ToInt(Status::kBadData)) + ")");
            continue;
        }
        if (!r.made) {
            std::string why;
            if (!MakeDecoder(r, r.cutter.firstSps, r.cutter.firstPps, &why)) {
                std::fprintf(stderr, "zxhost: %s: %s\n", r.inputName.c_str(), why.c_str());
                Fail(r, kExitNotDecoded);
                return;
            }
            r.made = true;
        }
        Decode(r, std::move(s), index);
    }
    if (atEnd && r.made && !r.stop) OutputDue(r, true);
}

void TakeSamples(Run& r, bool atEnd) {
    Sample s;
    while (CutterNext(&r.cutter, &s)) ScheduleAdd(&r.schedule, std::move(s));
    Advance(r, atEnd);
}

// Waits until the input can be read; false once an interrupt has come.
bool WaitForInput(Run& r) {
    if (Interrupted()) return false;
    const int interruptFd = InterruptFd();
    if (interruptFd < 0) return true;
    pollfd fds[2] = {{r.inputFd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return !Interrupted();
}

void ReadAndDecode(Run& r) {
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        if (!WaitForInput(r)) {
            // What is written stays: every picture went out whole.
            Fail(r, kExitInterrupted);
            return;
        }
        const ssize_t n = ::read(r.inputFd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "zxhost: %s: cannot read: %s\n", r.inputName.c_str(),
                         std::strerror(errno));
            Fail(r, kExitIoError);
            return;
        }
        if (n == 0) break;
        CutterPush(&r.cutter, chunk.data(), static_cast<size_t>(n));
        TakeSamples(r, false);
        if (r.stop) return;
    }
    CutterFinish(&r.cutter);
    TakeSamples(r, true);
    if (!r.stop && !r.made) {
        std::fprintf(stderr, "zxhost: %s: no sequence parameter set in the stream (%s)\n",
                     r.inputName.c_str(), StatusText(zx::ToInt(Status::kBadData)).c_str());
        Fail(r, kExitNotDecoded);
    }
}

// The roads the pictures took (--verbose).
void PrintRoadCounts(const Run& r) {
    if (r.pipelineRuns) {
        std::fprintf(stderr, "zxhost: %llu slices on the row pipeline\n",
                     static_cast<unsigned long long>(r.pipelineRuns));
    }
    if (r.teamPictures) {
        std::fprintf(stderr, "zxhost: %llu pictures of several slices on the row team\n",
                     static_cast<unsigned long long>(r.teamPictures));
    }
    if (r.loopSlices) {
        std::fprintf(stderr, "zxhost: %llu slices on the macroblock loops\n",
                     static_cast<unsigned long long>(r.loopSlices));
    }
    if (r.waitPairs) {
        std::fprintf(stderr, "zxhost: %llu macroblock pairs decoded in wait mode\n",
                     static_cast<unsigned long long>(r.waitPairs));
    }
    if (r.earlyPairs) {
        std::fprintf(stderr,
                     "zxhost: %llu pair pictures started before their references completed\n",
                     static_cast<unsigned long long>(r.earlyPairs));
    }
    if (r.crossSampleFields) {
        std::fprintf(stderr,
                     "zxhost: %llu field pictures whose other field was looked for among other "
                     "frame ids\n",
                     static_cast<unsigned long long>(r.crossSampleFields));
    }
}

void PrintSummary(const Run& r, double seconds) {
    // The size of the pictures written (a y4m output's), else the stream's last.
    const bool shown = r.pictures > 0;
    std::fprintf(stderr, "zxhost: %llu pictures, %dx%d, %.3f seconds, %.1f pictures per second\n",
                 static_cast<unsigned long long>(r.pictures),
                 shown ? r.shownWidth : r.fmt.cropRightEdge - r.fmt.cropLeft,
                 shown ? r.shownHeight : r.fmt.cropBottomEdge - r.fmt.cropTop, seconds,
                 seconds > 0 ? static_cast<double>(r.pictures) / seconds : 0.0);
    if (r.opt.verbose) PrintRoadCounts(r);
    if (r.afterRefused) {
        std::fprintf(stderr, "zxhost: %llu pictures may predict from refused pictures\n",
                     static_cast<unsigned long long>(r.afterRefused));
    }
    if (r.withheldUnits) {
        std::fprintf(stderr,
                     "zxhost: %llu access units with intra modes that read samples that are not "
                     "available\n",
                     static_cast<unsigned long long>(r.withheldUnits));
    }
    if (r.failedUnits.count) {
        std::fprintf(stderr, "zxhost: %llu of %llu access units failed, the first (access unit %llu): %s\n",
                     static_cast<unsigned long long>(r.failedUnits.count),
                     static_cast<unsigned long long>(r.schedule.added),
                     static_cast<unsigned long long>(r.failedUnits.first),
                     r.failedUnits.reason.c_str());
    }
    if (r.failedPictures.count) {
        std::fprintf(stderr, "zxhost: %llu pictures not output, the first (picture %llu): %s\n",
                     static_cast<unsigned long long>(r.failedPictures.count),
                     static_cast<unsigned long long>(r.failedPictures.first),
                     r.failedPictures.reason.c_str());
    }
}

}  // namespace

int RunDecode(const DecodeOptions& options) {
    const DecodeOptions opt = DefaultRoad(options, zx::GetActiveCpuCount());
    Run r(opt);
    // The loops count slices process-wide: this run's are the difference.
    const uint64_t loopSlicesBefore = zx::JVTLibDecoRowPassSliceCount();
    if (!OpenInput(r)) {
        if (r.inputFd > STDIN_FILENO) ::close(r.inputFd);
        return kExitIoError;
    }
    if (!OpenOutput(r)) {
        if (r.inputFd > STDIN_FILENO) ::close(r.inputFd);
        return kExitIoError;
    }
    if (opt.output == "-") r.md5Out = stderr;
    const auto t0 = std::chrono::steady_clock::now();
    ReadAndDecode(r);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    DisposeDecoder(r);
    ReportDroppedRun(r);
    r.loopSlices = zx::JVTLibDecoRowPassSliceCount() - loopSlicesBefore;
    if (r.inputFd > STDIN_FILENO) ::close(r.inputFd);
    if (r.out && r.out != stdout && std::fclose(r.out) != 0 && r.exitStatus == kExitOk) {
        WriteFailed(r, r.outputName, errno);
    }
    if (r.out == stdout || opt.md5) {
        if (std::fflush(stdout) != 0 && r.exitStatus == kExitOk)
            WriteFailed(r, "standard output", errno);
    }
    ReportInterrupt("decoding stopped; the pictures written are whole");
    if (r.made) PrintSummary(r, seconds);
    if (r.exitStatus == kExitOk && r.pictures == 0) {
        std::fprintf(stderr, "zxhost: %s: no picture decoded\n", r.inputName.c_str());
        return kExitNotDecoded;
    }
    return r.exitStatus;
}

}  // namespace zxhost
