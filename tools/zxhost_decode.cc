// zxhost decode: a thin user of the decode session of zx264.h. It reads the input as it arrives
// (a file, a pipe or standard input), hands the bytes to the session, writes each picture as
// it comes out (I420, y4m or '2vuy', or its MD5 line), prints the session's report lines and
// ends with the summary.
#include "tools/zxhost_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/simd.h"
#include "base/status.h"
#include "tools/zx264/picture_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zx264/zx264.h"
#include "tools/zxhost_input_kind.h"
#include "tools/zxhost_interrupt.h"
#include "tools/zxhost_progress.h"

namespace zxhost {
namespace {

constexpr size_t kReadChunk = size_t{64} << 10;

// The first failure of a kind (the lowest number) and how many there were.
struct FailureCount {
    uint64_t count = 0;
    uint64_t first = 0;  // picture number, from 1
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

    std::vector<uint8_t> head;  // the first bytes, until they tell what the input is
    bool inputKnown = false;    // they have: an Annex B byte stream
    bool outputFile = false;    // the output is a regular file this run opened
    uint64_t pictures = 0;      // pictures written (and flushed)
    ProgressLine progress{std::chrono::seconds(1)};  // on a terminal, once a second has passed
    FailureCount droppedPictures;                    // left out of a y4m output
    bool stop = false;
    int exitStatus = kExitOk;

    explicit Run(const DecodeOptions& o) : opt(o) {}
};

void Fail(Run& r, int status) {
    r.stop = true;
    if (r.exitStatus == kExitOk) r.exitStatus = status;
}

void StoppedAtFailure(Run& r) {
    std::fprintf(stderr, "zxhost: %s: stopped at the first failure (--fail-fast)\n",
                 r.inputName.c_str());
    Fail(r, kExitNotDecoded);
}

// A report line of the session.
void PrintReport(Run& r, zx264::DecodeReport kind, const std::string& line) {
    r.progress.Clear();
    if (kind == zx264::DecodeReport::kStopped) return StoppedAtFailure(r);
    std::fprintf(stderr, "zxhost: %s: %s\n", r.inputName.c_str(), line.c_str());
    if (kind == zx264::DecodeReport::kFatal) Fail(r, kExitNotDecoded);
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
    struct stat st {};
    r.outputFile = ::fstat(::fileno(r.out), &st) == 0 && S_ISREG(st.st_mode);
    return true;
}

void WriteFailed(Run& r, const std::string& name, int err) {
    r.progress.Clear();
    std::fprintf(stderr, "zxhost: %s: cannot write: %s\n", name.c_str(), std::strerror(err));
    Fail(r, kExitIoError);
}

bool WriteAll(FILE* f, const void* data, size_t n) { return std::fwrite(data, 1, n, f) == n; }

// The run of pictures a y4m output left out for their size, in one line.
void ReportDroppedRun(Run& r) {
    if (r.droppedCount == 0) return;
    r.progress.Clear();
    const std::string size = std::to_string(r.droppedWidth) + "x" + std::to_string(r.droppedHeight);
    const std::string stream = std::to_string(r.y4mWidth) + "x" + std::to_string(r.y4mHeight);
    if (r.droppedCount == 1) {
        std::fprintf(stderr,
                     "zxhost: %s: picture %llu not output: its size %s is not the y4m "
                     "stream's %s\n",
                     r.inputName.c_str(), static_cast<unsigned long long>(r.droppedFirst),
                     size.c_str(), stream.c_str());
    } else {
        std::fprintf(stderr,
                     "zxhost: %s: %llu pictures (%llu to %llu) not output: their size %s "
                     "is not the y4m stream's %s\n",
                     r.inputName.c_str(), static_cast<unsigned long long>(r.droppedCount),
                     static_cast<unsigned long long>(r.droppedFirst),
                     static_cast<unsigned long long>(r.droppedLast), size.c_str(), stream.c_str());
    }
    r.droppedCount = 0;
}

// Hands each contiguous run of a plane's visible rows to put: the whole plane when its rows lie
// back to back.
template <typename Put>
bool PlaneRuns(const uint8_t* plane, int32_t stride, int32_t rowSize, int32_t rows, Put&& put) {
    const auto n = static_cast<size_t>(rowSize);
    if (stride == rowSize) return put(plane, n * static_cast<size_t>(rows));
    for (int32_t y = 0; y < rows; ++y) {
        if (!put(plane + static_cast<size_t>(y) * static_cast<size_t>(stride), n)) return false;
    }
    return true;
}

// The picture's bytes as written (the I420 planes, or the '2vuy' rows) through put.
template <typename Put>
bool PictureRuns(const zx264::DecodedPicture& p, bool packed, Put&& put) {
    if (packed) return PlaneRuns(p.planes[0], p.strides[0], p.width * 2, p.height, put);
    const int32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    return PlaneRuns(p.planes[0], p.strides[0], p.width, p.height, put) &&
           PlaneRuns(p.planes[1], p.strides[1], cw, ch, put) &&
           PlaneRuns(p.planes[2], p.strides[2], cw, ch, put);
}

// The MD5 line's checksum: that of the I420 planes.
std::string PictureMd5(Run& r, const zx264::DecodedPicture& p, bool packed) {
    if (packed) {
        Planar420From2vuy(p.planes[0], static_cast<uint32_t>(p.strides[0]), p.width, p.height,
                          p.fieldPair, &r.planar);
        return BytesMd5(r.planar);
    }
    Md5 m;
    Md5Init(&m);
    PictureRuns(p, false, [&m](const uint8_t* d, size_t n) {
        Md5Update(&m, d, n);
        return true;
    });
    return Md5Final(&m);
}

// Writes one picture and its MD5 line; a picture counts as written once both are flushed.
void EmitPicture(Run& r, const zx264::DecodedPicture& p) {
    const int32_t width = p.width, height = p.height;
    const auto frameId = p.accessUnit;
    const bool packed = r.opt.format == PictureFile::k2vuy && r.out;
    if (r.out) {
        bool ok = true;
        if (r.opt.format == PictureFile::kY4m) {
            if (r.y4mWidth < 0) {
                const std::string header =
                    Y4mStreamHeader(width, height, p.sps, static_cast<uint32_t>(p.spsSize));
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
                r.droppedPictures.Add(frameId, why);
                if (r.opt.failFast) StoppedAtFailure(r);
                return;
            }
            ReportDroppedRun(r);
            ok = ok && WriteAll(r.out, "FRAME\n", 6);
        }
        ok = ok && PictureRuns(p, packed,
                               [&r](const uint8_t* d, size_t n) { return WriteAll(r.out, d, n); });
        if (!ok || std::fflush(r.out) != 0) {
            WriteFailed(r, r.outputName, errno);
            return;
        }
    }
    if (r.opt.md5) {
        if (std::fprintf(r.md5Out, "%llu %s\n", static_cast<unsigned long long>(r.pictures),
                         PictureMd5(r, p, packed).c_str()) < 0 ||
            std::fflush(r.md5Out) != 0) {
            WriteFailed(r, r.md5Out == stdout ? "standard output" : "standard error", errno);
            return;
        }
    }
    r.shownWidth = width;
    r.shownHeight = height;
    ++r.pictures;
    if (r.progress.Due()) {
        const double seconds = r.progress.Seconds();
        char line[96];
        std::snprintf(line, sizeof line, "zxhost decode: %llu pictures, %.1f pictures/s",
                      static_cast<unsigned long long>(r.pictures),
                      seconds > 0 ? static_cast<double>(r.pictures) / seconds : 0.0);
        r.progress.Show(line);
    }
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

// The pictures the session has ready, written.
void Drain(Run& r, zx264::DecodeSession* s) {
    zx264::DecodedPicture p;
    while (!r.stop && zx264::DecodeSessionReceive(s, &p)) EmitPicture(r, p);
}

// The first bytes of the input, held until they tell what it is; false (reported) when it is
// not an Annex B byte stream. They go to the session once they are known to be one.
bool TellInputKind(Run& r, zx264::DecodeSession* s, const uint8_t* data, size_t n, bool atEnd) {
    if (r.inputKnown) {
        if (n) (void)zx264::DecodeSessionSend(s, data, n);
        return true;
    }
    r.head.insert(r.head.end(), data, data + n);
    if (r.head.size() < kInputKindBytes && !atEnd) return true;
    r.inputKnown = true;
    const InputKind kind = InputKindOf(r.head.data(), r.head.size());
    if (kind != InputKind::kAnnexB) {
        std::fprintf(stderr, "zxhost: %s: %s\n", r.inputName.c_str(),
                     InputKindMessage(kind, r.opt.input).c_str());
        Fail(r, kExitNotDecoded);
        return false;
    }
    if (!r.head.empty()) (void)zx264::DecodeSessionSend(s, r.head.data(), r.head.size());
    r.head = {};
    return true;
}

void ReadAndDecode(Run& r, zx264::DecodeSession* s) {
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        if (!WaitForInput(r)) {
            // What is written stays: every picture went out whole.
            Fail(r, kExitInterrupted);
            break;
        }
        const ssize_t n = ::read(r.inputFd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "zxhost: %s: cannot read: %s\n", r.inputName.c_str(),
                         std::strerror(errno));
            Fail(r, kExitIoError);
            break;
        }
        if (n == 0) {
            (void)TellInputKind(r, s, nullptr, 0, true);
            break;
        }
        if (!TellInputKind(r, s, chunk.data(), static_cast<size_t>(n), false)) break;
        Drain(r, s);
        if (r.stop) break;
    }
    if (!r.stop) {
        zx264::DecodeSessionFlush(s);
        Drain(r, s);
    }
    // An interrupt, a failed read or write, or a failure with --fail-fast: nothing more is
    // written; what the pictures in hand met is still reported.
    if (r.stop) zx264::DecodeSessionStop(s);
}

// The roads the pictures took (--verbose).
void PrintRoadCounts(const zx264::DecodeCounts& c) {
    const std::pair<uint64_t, const char*> lines[] = {
        {c.pipelineRuns, "slices on the row pipeline"},
        {c.teamPictures, "pictures of several slices on the row team"},
        {c.loopSlices, "slices on the macroblock loops"},
        {c.waitPairs, "macroblock pairs decoded in wait mode"},
        {c.earlyPairs, "pair pictures started before their references completed"},
        {c.crossSampleFields,
         "field pictures whose other field was looked for among other frame ids"},
    };
    for (const auto& [count, what] : lines) {
        if (count)
            std::fprintf(stderr, "zxhost: %llu %s\n", static_cast<unsigned long long>(count), what);
    }
}

void PrintSummary(const Run& r, const zx264::DecodeCounts& c, double seconds) {
    // The size of the pictures written (a y4m output's), else the stream's last.
    const bool shown = r.pictures > 0;
    std::fprintf(stderr, "zxhost: %llu pictures, %dx%d, %.3f seconds, %.1f pictures per second\n",
                 static_cast<unsigned long long>(r.pictures), shown ? r.shownWidth : c.width,
                 shown ? r.shownHeight : c.height, seconds,
                 seconds > 0 ? static_cast<double>(r.pictures) / seconds : 0.0);
    if (r.opt.verbose) PrintRoadCounts(c);
    if (c.afterRefused) {
        std::fprintf(stderr, "zxhost: %llu pictures may predict from refused pictures\n",
                     static_cast<unsigned long long>(c.afterRefused));
    }
    if (c.withheldIntraPictures) {
        std::fprintf(stderr,
                     "zxhost: %llu access units with intra modes that read samples that are not "
                     "available\n",
                     static_cast<unsigned long long>(c.withheldIntraPictures));
    }
    if (c.concealedPictures) {
        std::fprintf(stderr, "zxhost: %llu pictures with macroblocks that no slice covered\n",
                     static_cast<unsigned long long>(c.concealedPictures));
    }
    if (c.loneFields) {
        std::fprintf(stderr, "zxhost: %llu fields shown without their other field\n",
                     static_cast<unsigned long long>(c.loneFields));
    }
    if (c.failedAccessUnits) {
        std::fprintf(
            stderr, "zxhost: %llu of %llu access units failed, the first (access unit %llu): %s\n",
            static_cast<unsigned long long>(c.failedAccessUnits),
            static_cast<unsigned long long>(c.accessUnits),
            static_cast<unsigned long long>(c.firstFailedAccessUnit), c.firstFailureText.c_str());
    }
    // The pictures the session could not output and those the y4m output left out.
    FailureCount lost = r.droppedPictures;
    if (c.lostPictures) {
        const uint64_t dropped = lost.count;
        lost.Add(c.firstLostPicture, c.firstLostText);
        lost.count = dropped + c.lostPictures;
    }
    if (lost.count) {
        std::fprintf(stderr, "zxhost: %llu pictures not output, the first (picture %llu): %s\n",
                     static_cast<unsigned long long>(lost.count),
                     static_cast<unsigned long long>(lost.first), lost.reason.c_str());
    }
}

// The session's settings for the run: the pictures in the form the output takes.
zx264::DecodeSettings SessionSettings(Run& r) {
    zx264::DecodeSettings settings;
    settings.threads = r.opt.threads;
    settings.road = static_cast<zx264::DecodeRoad>(r.opt.road);
    // Only the multi-picture roads keep the pictures in flight asked for.
    if (r.opt.road == Road::kMpt || r.opt.road == Road::kMptGeneral) settings.slots = r.opt.slots;
    settings.outOfProcess = r.opt.fork;
    settings.stopAtFailure = r.opt.failFast;
    const bool packedOut = r.out && r.opt.format == PictureFile::k2vuy;
    settings.form = packedOut            ? zx264::PictureForm::k2vuy
                    : r.out || r.opt.md5 ? zx264::PictureForm::kI420
                                         : zx264::PictureForm::kNone;
    settings.report = [&r](zx264::DecodeReport kind, const std::string& line) {
        PrintReport(r, kind, line);
    };
    return settings;
}

}  // namespace

int RunDecode(const DecodeOptions& opt) {
    Run r(opt);
    if (!OpenInput(r)) {
        if (r.inputFd > STDIN_FILENO) ::close(r.inputFd);
        return kExitIoError;
    }
    if (!OpenOutput(r)) {
        if (r.inputFd > STDIN_FILENO) ::close(r.inputFd);
        return kExitIoError;
    }
    if (opt.output == "-") r.md5Out = stderr;
    if (opt.md5 && r.md5Out == stderr) r.progress.Off();  // the MD5 lines take standard error
    if (opt.plainKernels) zx::UseSimdKernels = 0;
    zx264::DecodeSession* s = nullptr;
    if (const int32_t st = zx264::DecodeSessionOpen(SessionSettings(r), &s); st != 0) {
        if (opt.fork && st != zx::ToInt(zx::Status::kParam)) {
            std::fprintf(stderr, "zxhost: %s: the helper executable is not usable: %s\n",
                         r.inputName.c_str(), zx264::DecodeHelperPath());
            Fail(r, kExitNotDecoded);
        } else {
            std::fprintf(stderr, "zxhost: %s: no decode session (%s)\n", r.inputName.c_str(),
                         zx264::StatusText(st).c_str());
            Fail(r, kExitUsage);
        }
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (s) ReadAndDecode(r, s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ReportDroppedRun(r);
    const zx264::DecodeCounts counts = s ? zx264::DecodeSessionCounts(s) : zx264::DecodeCounts{};
    zx264::DecodeSessionClose(s);
    if (r.inputFd > STDIN_FILENO) ::close(r.inputFd);
    if (r.out && r.out != stdout && std::fclose(r.out) != 0 && r.exitStatus == kExitOk) {
        WriteFailed(r, r.outputName, errno);
    }
    if (r.out == stdout || opt.md5) {
        if (std::fflush(stdout) != 0 && r.exitStatus == kExitOk)
            WriteFailed(r, "standard output", errno);
    }
    r.progress.Clear();
    // A run that wrote no picture leaves no file behind (a device or a FIFO stays).
    if (r.outputFile && r.pictures == 0) std::remove(r.opt.output.c_str());
    ReportInterrupt("decoding stopped; the pictures written are whole");
    if (counts.started) PrintSummary(r, counts, seconds);
    if (r.exitStatus == kExitOk && r.pictures == 0) {
        std::fprintf(stderr, "zxhost: %s: no picture decoded\n", r.inputName.c_str());
        return kExitNotDecoded;
    }
    return r.exitStatus;
}

}  // namespace zxhost
