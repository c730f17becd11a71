#include "tools/zxhost_encode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/simd.h"
#include "encoder/component/compressor.h"
#include "encoder/encoder_lib.h"
#include "encoder/encoder_stats.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "encoder/profile_level.h"
#include "encoder/source_convert.h"
#include "host/access_keys.h"
#include "host/component.h"
#include "host/compression.h"
#include "host/image_description.h"
#include "host/pixel_buffer.h"
#include "host/plist.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_interrupt.h"
#include "tools/zxhost_output.h"
#include "tools/zxhost_quality.h"
#include "tools/zxhost_status.h"

namespace zxhost {

using zx::Status;

namespace {

bool ParseUnsigned(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (!end || *end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The visible width x height of an encoder picture as planar I420 (the chroma plane is
// interleaved CbCr). A luma-only picture has no chroma: its planes are 128, as a decoder
// outputs them. A field picture fills the rows of its parity of a frame already sized.
void PictureToI420(const zx::Picture* picture, uint32_t w, uint32_t h, bool lumaOnly,
                   std::vector<uint8_t>* out) {
    const zx::PictureBuffer& b = picture->pictureBuffer;
    const bool field = picture->fieldFlag != 0;
    if (!field || out->size() != size_t{w} * h * 3 / 2) out->assign(size_t{w} * h * 3 / 2, 128);
    const uint32_t step = field ? 2 : 1, first = field ? b.ownParity : 0;
    uint8_t* y = out->data();
    uint8_t* cb = y + size_t{w} * h;
    uint8_t* cr = cb + size_t{w / 2} * (h / 2);
    for (uint32_t r = 0; r * step + first < h; ++r)
        std::memcpy(y + size_t{r * step + first} * w, b.lumaOrigin + size_t{r} * b.lumaStride, w);
    if (lumaOnly) return;
    for (uint32_t r = 0; r * step + first < h / 2; ++r) {
        const uint8_t* c = b.chromaOrigin + size_t{r} * b.chromaStride;
        const size_t row = size_t{r * step + first} * (w / 2);
        for (uint32_t x = 0; x < w / 2; ++x) {
            cb[row + x] = c[2 * x];
            cr[row + x] = c[2 * x + 1];
        }
    }
}

// The reconstructed pictures in display order: each arrives in coding order and is written as
// soon as every earlier frame has been; a field-coded frame once both of its fields came.
class ReconWriter {
public:
    ReconWriter(FILE* f, uint32_t width, uint32_t height, bool lumaOnly)
        : f_(f), w_(width), h_(height), lumaOnly_(lumaOnly) {}

    static void Sink(void* user, const zx::Picture* picture) {
        static_cast<ReconWriter*>(user)->Take(picture);
    }

    void Flush() {
        for (auto& [frame, held] : held_) Write(held.data);
        held_.clear();
    }
    bool ok() const { return ok_; }

private:
    struct Held {
        std::vector<uint8_t> data;
        uint32_t parts = 0;
    };
    void Take(const zx::Picture* picture) {
        const uint32_t n = zx::EncoderDisplayNumber(picture);
        Held& held = held_[picture->fieldFlag ? n / 2 : n];
        PictureToI420(picture, w_, h_, lumaOnly_, &held.data);
        ++held.parts;
        while (!held_.empty() && held_.begin()->first == next_ &&
               held_.begin()->second.parts >= (picture->fieldFlag ? 2u : 1u)) {
            Write(held_.begin()->second.data);
            held_.erase(held_.begin());
            ++next_;
        }
    }
    void Write(const std::vector<uint8_t>& data) {
        if (std::fwrite(data.data(), 1, data.size(), f_) != data.size()) ok_ = false;
    }

    FILE* f_;
    uint32_t w_, h_;
    bool lumaOnly_;
    uint32_t next_ = 0;
    bool ok_ = true;
    std::map<uint32_t, Held> held_;
};

// The recon of every frame as the pass that last coded it made it, by frame number: what the
// final stream of a multipass encode decodes to.
struct ReconStore {
    uint32_t width, height;
    bool lumaOnly;
    std::map<uint32_t, std::vector<uint8_t>> frames;
    static void Sink(void* user, const zx::Picture* picture) {
        auto* self = static_cast<ReconStore*>(user);
        PictureToI420(picture, self->width, self->height, self->lumaOnly,
                      &self->frames[zx::EncoderDisplayNumber(picture)]);
    }
};

// Each reconstructed picture against its source, for the summary's PSNR: the sources wait
// (a bounded number of them, by display number) until their reconstruction comes.
class QualitySink {
public:
    QualitySink(uint32_t width, uint32_t height, bool ssim) : w_(width), h_(height), meter_(ssim) {}

    // The source of frame `frame` (I420 of the picture size).
    void Source(uint32_t frame, const std::vector<uint8_t>& planar) {
        sources_[frame] = planar;
        // A source whose reconstruction never came (a frame a later pass keeps as coded).
        while (sources_.size() > kHeldSources) sources_.erase(sources_.begin());
    }
    static void Sink(void* user, const zx::Picture* picture) {
        static_cast<QualitySink*>(user)->Take(picture);
    }
    const QualityMeter& meter() const { return meter_; }

private:
    // More than the pictures an encoder holds back (B pictures and threads).
    static constexpr size_t kHeldSources = 40;
    struct Held {
        std::vector<uint8_t> data;
        uint32_t parts = 0;
    };
    void Take(const zx::Picture* picture) {
        const uint32_t n = zx::EncoderDisplayNumber(picture);
        const uint32_t frame = picture->fieldFlag ? n / 2 : n;
        Held& held = held_[frame];
        PictureToI420(picture, w_, h_, false, &held.data);
        if (++held.parts < (picture->fieldFlag ? 2u : 1u)) return;
        if (auto it = sources_.find(frame); it != sources_.end()) {
            meter_.Add(frame, MeasurePicture(it->second.data(), held.data.data(), w_, h_,
                                             meter_.ssim()));
            sources_.erase(it);
        }
        held_.erase(frame);
    }

    uint32_t w_, h_;
    QualityMeter meter_;
    std::map<uint32_t, std::vector<uint8_t>> sources_;
    std::map<uint32_t, Held> held_;
};

// One reconstruction for the --recon writer (or the multipass store) and the quality sink.
struct ReconFanout {
    void (*first)(void*, const zx::Picture*) = nullptr;
    void* firstUser = nullptr;
    QualitySink* quality = nullptr;
    static void Sink(void* user, const zx::Picture* picture) {
        auto* self = static_cast<ReconFanout*>(user);
        if (self->first) self->first(self->firstUser, picture);
        if (self->quality) QualitySink::Sink(self->quality, picture);
    }
};

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

int Fail(const std::string& message, int status = kExitIoError) {
    std::fprintf(stderr, "zxhost: %s\n", message.c_str());
    return status;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// ---- The source ----------------------------------------------------------------------------

enum class FrameRead : uint8_t { kFrame, kEnd, kTruncated, kBad };

// A y4m source read frame by frame from a file or standard input.
struct Y4mInput {
    FILE* f = nullptr;
    bool owned = false;
    bool raw = false;  // planar I420 frames back to back, without a header or FRAME lines
    std::string name;
    Y4mHeader header;
    size_t frameBytes = 0;
    long dataStart = -1;         // where the first FRAME line begins; -1: the input cannot seek
    uint64_t frameEstimate = 0;  // the frames a regular file holds, 0 when not known
    std::string problem;         // the last frame cut short, or a bad frame line
    uint64_t framesRead = 0;     // whole frames read since the start or the last rewind

    ~Y4mInput() {
        if (owned && f) std::fclose(f);
    }
    bool Rewind() {
        framesRead = 0;
        return dataStart >= 0 && std::fseek(f, dataStart, SEEK_SET) == 0;
    }
};

// Opens the source and reads its header; 0, or an exit status with its message printed.
// The options' raw size, frame rate and sample aspect ratio stand in for the header's.
int OpenY4m(const EncodeOptions& o, Y4mInput* in) {
    const std::string& path = o.input;
    in->name = path == "-" ? "standard input" : path;
    if (path == "-") {
        in->f = stdin;
    } else {
        in->f = std::fopen(path.c_str(), "rb");
        if (!in->f) return Fail(path + ": cannot open: " + std::strerror(errno));
        in->owned = true;
    }
    struct stat st {};
    const bool haveStat = ::fstat(::fileno(in->f), &st) == 0;
    if (haveStat && S_ISDIR(st.st_mode))
        return Fail(in->name + ": cannot read: " + std::strerror(EISDIR));
    in->raw = o.inputWidth > 0;
    if (in->raw) {
        // The size as a header would give it: the same checks.
        const std::string line = "YUV4MPEG2 W" + std::to_string(o.inputWidth) + " H" +
                                 std::to_string(o.inputHeight);
        std::string error;
        if (!ParseY4mHeader(line, &in->header, &error))
            return Fail("--input-res: " + error, kExitUsage);
        in->header.headerBytes = 0;
    } else {
        char headerLine[1024];
        if (!std::fgets(headerLine, sizeof headerLine, in->f))
            return Fail(in->name + ": not a y4m file (" +
                        (std::ferror(in->f) ? std::string(std::strerror(errno)) : "empty") + ")");
        std::string line = headerLine;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::string error;
        if (!ParseY4mHeader(line, &in->header, &error)) return Fail(in->name + ": " + error);
    }
    if (o.sarWidth > 0) {
        // --sar states the source's sample aspect ratio, over the y4m's.
        in->header.sarWidth = o.sarWidth;
        in->header.sarHeight = o.sarHeight;
    }
    if (o.fpsNum > 0) {
        in->header.rateNum = o.fpsNum;
        in->header.rateDen = o.fpsDen;
    }
    in->frameBytes = size_t{in->header.width} * in->header.height * 3 / 2;
    if (haveStat && S_ISREG(st.st_mode)) {
        in->dataStart = std::ftell(in->f);
        const auto bytes = static_cast<uint64_t>(st.st_size);
        if (bytes > static_cast<uint64_t>(in->dataStart))
            in->frameEstimate = (bytes - static_cast<uint64_t>(in->dataStart)) /
                                (in->frameBytes + (in->raw ? 0 : 6));
    }
    return 0;
}

// The next frame after its FRAME line.
FrameRead ReadY4mFrame(Y4mInput* in, std::vector<uint8_t>* frame) {
    char line[256];
    if (!in->raw) {
        if (!std::fgets(line, sizeof line, in->f)) return FrameRead::kEnd;
        if (std::strncmp(line, "FRAME", 5) != 0) {
            in->problem = "frame " + std::to_string(in->framesRead) +
                          " has a damaged FRAME line: it and the rest of the file";
            return FrameRead::kBad;
        }
    }
    frame->resize(in->frameBytes);
    const size_t got = std::fread(frame->data(), 1, in->frameBytes, in->f);
    if (in->raw && got == 0) return FrameRead::kEnd;
    if (got != in->frameBytes) {
        in->problem = "the last frame is cut short (" + std::to_string(got) + " of " +
                      std::to_string(in->frameBytes) + " bytes)";
        return FrameRead::kTruncated;
    }
    ++in->framesRead;
    return FrameRead::kFrame;
}

// A frame read: true for a frame; false at the end. A cut-short last frame and a damaged
// frame line end the source as well: the whole frames before them are encoded and the cut is
// reported once as a warning (*error stays empty).
bool NextFrame(Y4mInput* in, std::vector<uint8_t>* frame, bool* warned, std::string* /*error*/) {
    switch (ReadY4mFrame(in, frame)) {
        case FrameRead::kFrame:
            return true;
        case FrameRead::kEnd:
            return false;
        case FrameRead::kTruncated:
        case FrameRead::kBad:
            if (!*warned)
                std::fprintf(stderr, "zxhost: warning: %s: %s: not encoded\n", in->name.c_str(),
                             in->problem.c_str());
            *warned = true;
            return false;
    }
    return false;
}

// ---- The stream ----------------------------------------------------------------------------

// The output stream: a file, or standard output for "-". A run that writes no picture leaves
// no file.
class StreamOutput {
public:
    ~StreamOutput() { Close(pictures_ > 0); }
    bool Open(const std::string& path) {
        name_ = path == "-" ? "standard output" : path;
        if (path == "-") {
            f_ = stdout;
            return true;
        }
        path_ = path;
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) error_ = errno;
        return f_ != nullptr;
    }
    bool Put(const uint8_t* data, size_t n) {
        if (failed_) return false;
        bytes_ += n;
        if (std::fwrite(data, 1, n, f_) != n) Failed();
        return !failed_;
    }
    // Hands what is buffered to the system: a picture's bytes are written, or the write fails,
    // before the next picture is coded.
    bool Flush() {
        if (!failed_ && f_ && std::fflush(f_) != 0) Failed();
        return !failed_;
    }
    // "NAME: cannot write: REASON", or for a failed Open "cannot open for writing".
    std::string Error() const {
        return name_ + (f_ || failed_ ? ": cannot write: " : ": cannot open for writing: ") +
               std::strerror(error_ ? error_ : EIO);
    }
    // The bytes of a picture, after its parameter sets.
    bool PutPicture(const uint8_t* data, size_t n) {
        ++pictures_;
        return Put(data, n);
    }
    // Closes the stream: kept when it holds pictures, else removed. False when a write failed.
    bool Close(bool keep) {
        if (!f_) return !failed_;
        if (f_ == stdout) {
            if (std::fflush(stdout) != 0) Failed();
        } else {
            if (std::fclose(f_) != 0 && !failed_) Failed();
            if (!keep) std::remove(path_.c_str());
        }
        f_ = nullptr;
        return !failed_;
    }
    const std::string& name() const { return name_; }
    uint64_t bytes() const { return bytes_; }
    bool failed() const { return failed_; }

private:
    void Failed() {
        if (!failed_) error_ = errno;
        failed_ = true;
    }

    FILE* f_ = nullptr;
    std::string name_, path_;
    uint64_t bytes_ = 0;
    uint32_t pictures_ = 0;
    bool failed_ = false;
    int error_ = 0;  // the first failure's errno
};

// ---- What a run reports --------------------------------------------------------------------

constexpr char kStatsHeader[] = "frame\tpoc\ttype\tidr\tref\tqp\tbits\tpsnr\tslack\n";

void WriteStatsLine(FILE* f, const zx::FrameCodingResult& r) {
    std::fprintf(f, "%u\t%d\t%u\t%u\t%u\t%d\t%u\t%.4f\t%u\n", r.frameNumber, r.poc, r.sliceType,
                 r.idrFlag, r.reference, r.qp, r.bits, r.psnr, r.bufferSlack);
}

// Progress on a terminal while a run goes, and its summary: standard error.
class RunReport {
public:
    RunReport(const Y4mHeader& y4m, uint64_t totalFrames)
        : y4m_(y4m),
          total_(totalFrames),
          terminal_(::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    // A picture of the final stream.
    void Picture(const zx::FrameCodingResult& r) {
        ++pictures_;
        switch (r.sliceType % 5) {
            case 0:
                ++types_[1];
                break;
            case 1:
                ++types_[2];
                break;
            default:
                ++types_[0];
                break;
        }
    }
    void Bytes(uint64_t n) { bytes_ += n; }

    // Frames handed in so far in this pass (pass 0: a single-pass encode) and the bytes they
    // made, at most four updates a second.
    void Progress(uint32_t frames, uint32_t pass, uint64_t bytes) {
        if (!terminal_) return;
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - lastShown_ < std::chrono::milliseconds(250)) return;
        shown_ = true;
        lastShown_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double fps = seconds > 0 ? frames / seconds : 0.0;
        std::string line = "zxhost encode: ";
        if (pass) line += "pass " + std::to_string(pass) + ", ";
        line += std::to_string(frames);
        if (total_) line += "/" + std::to_string(total_);
        char tail[160];
        std::snprintf(tail, sizeof tail, " frames, %.1f frames/s, %.1f kbit/s", fps,
                      Kbps(bytes, frames));
        line += tail;
        if (total_ > frames && fps > 0) {
            const auto left = static_cast<uint64_t>((total_ - frames) / fps + 0.5);
            std::snprintf(tail, sizeof tail, ", %llu:%02llu left",
                          static_cast<unsigned long long>(left / 60),
                          static_cast<unsigned long long>(left % 60));
            line += tail;
        }
        std::fprintf(stderr, "\r%-78s", line.c_str());
        std::fflush(stderr);
    }

    // sourceFrames: the frames the stream spans; passes 0 for a single-pass encode.
    void Summary(uint32_t sourceFrames, uint32_t passes, const QualityMeter& quality) const {
        if (shown_) std::fprintf(stderr, "\r%-78s\r", "");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string line = "zxhost encode: ";
        if (passes) line += std::to_string(passes) + " passes, ";
        char text[256];
        std::snprintf(text, sizeof text,
                      "%u pictures (I %u, P %u, B %u), %llu bytes, %.1f kbit/s, ", pictures_,
                      types_[0], types_[1], types_[2], static_cast<unsigned long long>(bytes_),
                      Kbps(bytes_, sourceFrames));
        line += text;
        if (quality.pictures()) {
            line += quality.Summary();
            // Pictures whose source was no longer held when their reconstruction came.
            if (quality.pictures() < pictures_)
                line += " (of " + std::to_string(quality.pictures()) + " pictures)";
            line += ", ";
        }
        std::snprintf(text, sizeof text, "%.3f s, %.1f frames/s", seconds,
                      seconds > 0 ? sourceFrames / seconds : 0.0);
        line += text;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    uint32_t pictures() const { return pictures_; }
    double BitsPerSecond(uint32_t frames) const { return Kbps(bytes_, frames) * 1000.0; }

private:
    double Kbps(uint64_t bytes, uint32_t frames) const {
        const double duration = static_cast<double>(frames) * y4m_.rateDen / y4m_.rateNum;
        return duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0;
    }

    Y4mHeader y4m_;
    uint64_t total_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_, lastShown_;
    bool shown_ = false;
    uint32_t pictures_ = 0;
    uint32_t types_[3] = {};  // I, P, B
    uint64_t bytes_ = 0;
};

// "rate model 2 at 800.0 kbit/s" or "QP 26", and the other settings that shape the stream.
std::string Settings(const zx::EncoderParams& p) {
    char text[512];
    std::string rate;
    if (p.rateModel != zx::kRateModelNone) {
        std::snprintf(text, sizeof text, "rate model %u at %.1f kbit/s", p.rateModel,
                      p.bitRate / 1000.0);
    } else if (p.adaptiveQp != 0) {
        // Adaptive QP moves each macroblock from the picture's QP within 12 to 51.
        std::snprintf(text, sizeof text, "QP %d, adaptive",
                      std::max<int32_t>(p.qp, zx::kAdaptiveQpMin));
    } else {
        std::snprintf(text, sizeof text, "QP %u", p.qp);
    }
    rate = text;
    std::string threads = p.threadCount > 0 ? std::to_string(p.threadCount) : "auto";
    std::snprintf(text, sizeof text,
                  "%dx%d, %.3f frames/s, %s, %u B pictures, %u references, %s, %u slices, key "
                  "interval %d, profile %u%s%s, %s threads",
                  p.width, p.height, static_cast<double>(p.frameRate), rate.c_str(), p.bFrames,
                  p.refFrames, p.cabac ? "CABAC" : "CAVLC", p.sliceCount, p.keyFrameInterval,
                  p.profile, p.transform8x8 ? ", 8x8 transform" : "",
                  p.fieldCoding ? ", field pictures" : "", threads.c_str());
    return text;
}

// The flags of both roads that the encoder as made does not code as asked ("--cabac (it codes
// CAVLC), --bframes 2 (it codes 0 B pictures)"); "" when it codes every one.
std::string FlagsNotKept(const EncodeOptions& o, const zx::EncoderParams& p) {
    std::string s;
    const auto check = [&](bool differs, const std::string& flag, const std::string& coded) {
        if (differs) s += (s.empty() ? "" : ", ") + flag + " (it codes " + coded + ")";
    };
    const auto n = [](int32_t v) { return std::to_string(v); };
    check(o.cabac && p.cabac == 0, "--cabac", "CAVLC");
    check(o.bframes >= 0 && p.bFrames != o.bframes, "--bframes " + n(o.bframes),
          n(p.bFrames) + " B pictures");
    check(o.refs >= 0 && p.refFrames != o.refs, "--refs " + n(o.refs),
          n(p.refFrames) + " references");
    check(o.slices >= 0 && static_cast<int64_t>(p.sliceCount) != o.slices, "--slices " + n(o.slices),
          n(static_cast<int32_t>(p.sliceCount)) + " slices");
    check(o.keyint >= 0 && p.keyFrameInterval != o.keyint, "--keyint " + n(o.keyint),
          "key interval " + n(p.keyFrameInterval));
    return s;
}

// The road, the option words and the settings of the encoder as made: on standard error, or
// with --dump-options on standard output unless the stream goes there.
void PrintStart(const EncodeOptions& o, const std::string& road, const std::string& words,
                const zx::EncoderParams& p) {
    FILE* f = o.dumpOptions && o.output != "-" ? stdout : stderr;
    std::fprintf(f, "zxhost encode: %s\nzxhost encode: options %s\nzxhost encode: settings %s\n",
                 road.c_str(), words.c_str(), Settings(p).c_str());
    std::fflush(f);
}

// On the library road the option words after the flags may change what a flag asked: said
// after the start lines.
void NoteFlagsNotKept(const EncodeOptions& o, const zx::EncoderParams& p) {
    if (const std::string lost = FlagsNotKept(o, p); !lost.empty())
        std::fprintf(stderr, "zxhost encode: the option words do not keep %s\n", lost.c_str());
}

// ---- Arguments -----------------------------------------------------------------------------

// The access keys and preferences the compressor reads.
constexpr const char* kAccessKeys[] = {
    "H264_CompressorUsage", "jvtExtraParamsStr",       "jvtBufferingType",
    "jvtBufferingSizeInSec", "jvtBufferingAvgBps",     "jvtWindowSizeInSec",
    "jvtBufferingMaxBps",   "H264_NumNonReferenceFrames", "H264_NumPartialSyncFrames"};
constexpr const char* kPreferences[] = {"H264_CompressorUsage"};

template <size_t N>
bool Known(const char* const (&names)[N], const std::string& name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The compressor road's QP when nothing sets the rate: on camera content about the bytes of
// x264's default (CRF 23) and a PSNR within a few dB of it.
constexpr int32_t kDefaultQp = 25;

// The usage codes that have a preset; the component's property also takes 3, which codes as 0.
bool UsageHasPreset(uint32_t code) { return zx::UsageFromName(zx::UsageName(code)) == code; }

bool WholeNumber(const std::string& v, int64_t lo, int64_t hi) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    return !v.empty() && end && *end == 0 && errno == 0 && n >= lo && n <= hi;
}

bool PositiveReal(const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    return !v.empty() && end && *end == 0 && std::isfinite(x) && x > 0;
}

// Why the compressor would ignore or misread this value of an access key or preference (it
// reads any text without complaint); "" when it takes it. jvtExtraParamsStr is checked as words.
std::string KeyValueRefusal(const std::string& name, const std::string& v) {
    const auto refuse = [&](const char* range) { return name + "=" + v + " refused: " + range; };
    constexpr int64_t kI32 = 2147483647;
    if (name == "H264_NumNonReferenceFrames")
        return WholeNumber(v, 0, 5) ? "" : refuse("the value must be a whole number 0 to 5");
    if (name == "H264_NumPartialSyncFrames")
        return WholeNumber(v, 0, kI32) ? "" : refuse("the value must be a whole number 0 or more");
    if (name == "jvtBufferingSizeInSec" || name == "jvtWindowSizeInSec")
        return PositiveReal(v) ? "" : refuse("the value must be a positive number of seconds");
    if (name == "jvtBufferingAvgBps" || name == "jvtBufferingMaxBps")
        return WholeNumber(v, 1, kI32) ? "" : refuse("the value must be bits/s, 1 to 2147483647");
    if (name == "jvtBufferingType")
        return v == "vbr" || v == "VBR" || v == "SlidingWindow" || v == "slidingwindow"
                   ? ""
                   : refuse("the value must be vbr, VBR, SlidingWindow or slidingwindow");
    if (name == "H264_CompressorUsage")
        return zx::UsageFromName(v.c_str()) != 0 || v == "DefaultSinglePass"
                   ? ""
                   : refuse("the value must be DefaultSinglePass, Velmora, Broadcaster, Capture, "
                            "Quindle, TervaneTV or Sorphane");
    return "";
}

// A buffer size with no rate to fill it: the passes would raise the QP to 51 for a buffer of
// no bits, pass after pass. "" when the keys give a rate or no buffer size.
std::string BufferWithoutRate(const EncodeOptions& o) {
    std::string size;
    bool rate = o.bitrate >= 0;
    for (const auto& [k, v] : o.keys) {
        if (k == "jvtBufferingSizeInSec") size = v;
        if (k == "jvtBufferingAvgBps") rate = true;
    }
    if (size.empty() || rate) return "";
    return "--key jvtBufferingSizeInSec=" + size +
           " refused: a buffer needs a rate (--bitrate or --key jvtBufferingAvgBps=BITS)";
}

// A bit rate that reads as bits per second given in kilobits.
constexpr int64_t kLargeKbps = 100000;
constexpr int64_t kMinBitRate = 1000;  // bits per second

}  // namespace

uint64_t SessionFrameCount(FILE* f, size_t bytes, int32_t framesOption) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const long back = std::ftell(f);
    uint64_t frames = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) && std::strncmp(line, "FRAME", 5) == 0) {
        const long data = std::ftell(f);
        if (data < 0 || static_cast<uint64_t>(data) + bytes > static_cast<uint64_t>(st.st_size) ||
            std::fseek(f, static_cast<long>(bytes), SEEK_CUR) != 0)
            break;
        ++frames;
    }
    std::fseek(f, back, SEEK_SET);
    return framesOption >= 0 && frames > static_cast<uint64_t>(framesOption)
               ? static_cast<uint64_t>(framesOption)
               : frames;
}

bool ParseY4mHeader(const std::string& line, Y4mHeader* out, std::string* error) {
    std::istringstream in(line);
    std::string tag;
    if (!(in >> tag) || tag != "YUV4MPEG2") {
        *error = "not a y4m file";
        return false;
    }
    Y4mHeader h;
    h.headerBytes = line.size() + 1;
    for (std::string t; in >> t;) {
        const std::string v = t.substr(1);
        switch (t[0]) {
            case 'W':
                if (!ParseUnsigned(v, &h.width)) h.width = 0;
                break;
            case 'H':
                if (!ParseUnsigned(v, &h.height)) h.height = 0;
                break;
            case 'F': {
                const size_t colon = v.find(':');
                if (colon == std::string::npos || !ParseUnsigned(v.substr(0, colon), &h.rateNum) ||
                    !ParseUnsigned(v.substr(colon + 1), &h.rateDen) || h.rateNum == 0 ||
                    h.rateDen == 0) {
                    *error = "bad frame rate '" + t + "'";
                    return false;
                }
                // The encoder's frame rate word ("-21") takes 0.001 to 1000: both roads code
                // the rates it takes, and refuse the others.
                if (const double rate = static_cast<double>(h.rateNum) / h.rateDen;
                    rate < 0.001 || rate > 1000) {
                    *error = "frame rate " + v + " (" + std::to_string(rate) +
                             " frames/s) refused: the encoder takes 0.001 to 1000 frames/s";
                    return false;
                }
                break;
            }
            case 'A': {
                // The sample aspect ratio; an unreadable or unknown one (A0:0) states none.
                const size_t colon = v.find(':');
                if (colon == std::string::npos || !ParseUnsigned(v.substr(0, colon), &h.sarWidth) ||
                    !ParseUnsigned(v.substr(colon + 1), &h.sarHeight) || h.sarWidth == 0 ||
                    h.sarHeight == 0)
                    h.sarWidth = h.sarHeight = 0;
                break;
            }
            case 'X':
                if (v == "COLORRANGE=FULL") h.fullRange = true;
                break;
            case 'I':
                if (v != "p" && v != "?") {
                    *error = "interlaced y4m input is not supported";
                    return false;
                }
                break;
            case 'C':
                if (v.rfind("420", 0) != 0 || v.find("p10") != std::string::npos ||
                    v.find("p12") != std::string::npos || v.find("p16") != std::string::npos) {
                    *error = "only 8-bit 4:2:0 y4m input is supported (C" + v + ")";
                    return false;
                }
                break;
            default:
                break;
        }
    }
    // sar_width and sar_height are 16-bit: a larger ratio is reduced, or else not stated.
    if (const uint32_t g = std::gcd(h.sarWidth, h.sarHeight); g > 1) {
        h.sarWidth /= g;
        h.sarHeight /= g;
    }
    if (h.sarWidth > 65535 || h.sarHeight > 65535) h.sarWidth = h.sarHeight = 0;
    if (h.width == 0 || h.height == 0 || h.width > 8192 || h.height > 8192 || (h.width & 1) ||
        (h.height & 1)) {
        *error = "bad picture size " + std::to_string(h.width) + "x" + std::to_string(h.height);
        return false;
    }
    *out = h;
    return true;
}

bool ParseRatio(const std::string& text, char separator, uint32_t* a, uint32_t* b) {
    const size_t at = text.find(separator);
    uint32_t x = 0, y = 1;
    if (!ParseUnsigned(text.substr(0, at), &x) ||
        (at != std::string::npos && !ParseUnsigned(text.substr(at + 1), &y)) || x == 0 || y == 0)
        return false;
    *a = x;
    *b = y;
    return true;
}

bool ParseBitRate(const std::string& text, int64_t* bitsPerSecond) {
    double scale = 1000;  // kilobits
    std::string number = text;
    if (number.size() > 3 && number.compare(number.size() - 3, 3, "bps") == 0) {
        scale = 1;
        number.resize(number.size() - 3);
    } else if (!number.empty() && (number.back() == 'k' || number.back() == 'K')) {
        number.pop_back();
    } else if (!number.empty() && number.back() == 'M') {
        scale = 1000000;
        number.pop_back();
    }
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        number.find('.') != number.rfind('.') || number == ".")
        return false;
    const double bits = std::strtod(number.c_str(), nullptr) * scale;
    if (!std::isfinite(bits) || bits < 1 || bits > 2147483647.0) return false;
    *bitsPerSecond = std::llround(bits);
    return true;
}

std::string CompressorExtraWords(const EncodeOptions& o) {
    std::string s;
    const auto add = [&](const char* word, int32_t value) {
        if (value >= 0) s += std::string(s.empty() ? "" : " ") + word + " " + std::to_string(value);
    };
    add("-06", o.bframes);
    add("-32", o.refs);
    if (o.cabac) add("-37", 1);
    add("-34", o.slices);
    add("-35", o.threads);
    return s;
}

void PrintEncodeHelp(FILE* f) {
    std::fputs(
        "usage: zxhost encode INPUT.y4m -o OUTPUT.264 [options]\n"
        "  INPUT.y4m        progressive 8-bit 4:2:0 y4m: a file, or '-' for standard input;\n"
        "                   raw I420 (.yuv, or '-') with --input-res\n"
        "  -o OUTPUT.264    the Annex B stream: a file, or '-' for standard output; an\n"
        "                   output that is the input is refused\n"
        "A flag takes its value after a space or an '='. SIGINT or SIGTERM ends\n"
        "the encode after the picture in hand (the stream stays whole, exit status 130); a\n"
        "second one ends it at once.\n"
        "The encode goes through the compressor component (a usage preset, session options,\n"
        "access keys and preferences) unless --params or --road library sends it through the\n"
        "encoder library with option words. The flags of both roads mean the same on each;\n"
        "the run starts with the road, its option words and the settings they give, shows its\n"
        "progress on a terminal and ends with a summary, all on standard error: the PSNR as\n"
        "x264 gives it (the mean of Y, U and V, Avg the mean of each picture's over its three\n"
        "planes, Global that of the whole run's error; 100 dB at most).\n"
        "Both roads:\n"
        "  --qp N           a constant QP: on the compressor road 7 to 40 (12 to 40 with the\n"
        "                   Capture preset and the presets with adaptive QP, which codes no\n"
        "                   macroblock below 12), through the session's quality; on the\n"
        "                   library road 0 to 51 (\"-08 N\"). Without --qp, --bitrate, --quality,\n"
        "                   --usage, --key or --pref the compressor road codes at QP 25 and\n"
        "                   the library road at its own QP 26: on camera content about\n"
        "                   x264's default (CRF 23), 1.1 to 1.7 times its bytes\n"
        "  --bitrate RATE   average bit rate in kbit/s ('500', '500k'; '2M' in Mbit/s;\n"
        "                   '300000bps' in bit/s), 1 to 2147483 kbit/s: the session's\n"
        "                   'aver', or \"-30 2 -20 BITS\"\n"
        "  --keyint N       at most N frames between key frames ('kyfr', or \"-22 N\")\n"
        "  --bframes N      B pictures between references (\"-06 N\"; the compressor road\n"
        "                   takes 0 to 16 and allows reordering for it)\n"
        "  --refs N         reference frames (\"-32 N\"; compressor road 1 to 16)\n"
        "  --cabac          CABAC entropy coding (\"-37 1\")\n"
        "  --slices N       slices per picture (\"-34 N\"; compressor road 1 to 256)\n"
        "  --threads N      encoder threads, 0 for one per processor (\"-35 N\"); the stream\n"
        "                   is the same whatever the count\n"
        "  --frames N       at most N frames of the input\n"
        "  --input-res WxH  the input is raw planar I420 of that size\n"
        "  --fps N[/D]      the frame rate (over the y4m header's; 25 for raw input)\n"
        "  --sar W:H        the sample aspect ratio the stream states\n"
        "  --ssim           the summary also gives the mean luma SSIM\n"
        "  --passes         a multipass encode: on the compressor road a session through the\n"
        "                   host's pass protocol; on the library road every pass the library\n"
        "                   plans (the words need a pass count, \"-10 N\")\n"
        "  --recon FILE     the final stream's reconstructed pictures, display order, I420\n"
        "  --stats FILE     one line per picture of the final stream\n"
        "  --dump-options   the road, option words and settings on standard output\n"
        "  --plain-kernels  the plain kernels instead of the SSE2 ones\n"
        "  --road ROAD      compressor (the default) or library\n"
        "Compressor road:\n"
        "  --usage NAME     DefaultSinglePass, Velmora, Broadcaster, Capture, Quindle,\n"
        "                   TervaneTV, Sorphane, or the usage code 0, 1, 2, 4, 6, 7\n"
        "                   or 8 (codes without a preset are refused)\n"
        "  --quality Q      compression quality 0..1023 (session option 'qual')\n"
        "  --key TYPE=VAL   an access key the compressor reads, e.g.\n"
        "                   jvtExtraParamsStr=\"-08 30\" (after the flags' words)\n"
        "                   (a value outside the key's range is refused)\n"
        "  --pref KEY=VAL   a preference of the framework domain (H264_CompressorUsage)\n"
        "Library road:\n"
        "  --params WORDS   encoder option words, after those the flags give\n"
        "  --high           High profile with the 8x8 transform (\"-153 100 -152 1\")\n"
        "  --pass-log FILE  with --passes: one line per pass (type, pictures, bytes, and the\n"
        "                   plan that followed it: next type, QP, pivot, pivot solver,\n"
        "                   the buffer runs it found)\n"
        "Exit status: 0 encoded; 1 the input could not be read, the output not written or\n"
        "the encode failed; 2 bad command line; 3 no picture encoded (no output is left);\n"
        "130 interrupted.\n"
        "A last frame cut short is reported and left out.\n",
        f);
}

int ParseEncodeArguments(int argc, char** argv, EncodeOptions* o) {
    // The range of the last number refused, for its message.
    std::string range;
    const auto number = [&](int& i, int32_t* v, int32_t lo, int32_t hi) {
        range = " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const char* text = argv[++i];
        const long n = std::strtol(text, &end, 10);
        if (!*text || !end || *end || n < lo || n > hi) return false;
        *v = static_cast<int32_t>(n);
        return true;
    };
    bool compressorOnly = false, libraryOnly = false;
    std::string compressorFlag, libraryFlag;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            PrintEncodeHelp(stdout);
            return -1;
        } else if (a == "-o" && hasValue) {
            o->output = argv[++i];
        } else if (a == "--params" && hasValue) {
            o->params = argv[++i];
            libraryOnly = true;
            libraryFlag = a;
        } else if (a == "--road" && hasValue) {
            const std::string r = argv[++i];
            ok = r == "compressor" || r == "library";
            o->road = r == "library" ? EncodeRoad::kLibrary : EncodeRoad::kCompressor;
            o->roadGiven = true;
        } else if (a == "--recon" && hasValue) {
            o->recon = argv[++i];
        } else if (a == "--stats" && hasValue) {
            o->stats = argv[++i];
        } else if (a == "--qp") {
            ok = number(i, &o->qp, 0, 51);
        } else if (a == "--bframes") {
            ok = number(i, &o->bframes, 0, 255);
        } else if (a == "--refs") {
            ok = number(i, &o->refs, 1, 32);
        } else if (a == "--keyint") {
            ok = number(i, &o->keyint, 1, 0x7FFFFFFF);
        } else if (a == "--slices") {
            ok = number(i, &o->slices, 1, 65535);
        } else if (a == "--threads") {
            ok = number(i, &o->threads, 0, 64);
        } else if (a == "--frames") {
            ok = number(i, &o->frames, 0, 0x7FFFFFFF);
        } else if (a == "--cabac") {
            o->cabac = true;
        } else if (a == "--high") {
            o->high = true;
            libraryOnly = true;
            libraryFlag = a;
        } else if (a == "--passes") {
            o->passes = true;
        } else if (a == "--pass-log" && hasValue) {
            o->passLog = argv[++i];
            libraryOnly = true;
            libraryFlag = a;
        } else if (a == "--plain-kernels") {
            o->plainKernels = true;
        } else if (a == "--usage" && hasValue) {
            o->usage = argv[++i];
            if (WholeNumber(o->usage, 0, 4294967295) &&
                !UsageHasPreset(static_cast<uint32_t>(std::stoull(o->usage)))) {
                std::fprintf(stderr,
                             "zxhost: --usage %s refused: the usage codes are 0 DefaultSinglePass, "
                             "1 Velmora, 2 Broadcaster, 4 Capture, 6 Quindle, 7 TervaneTV, "
                             "8 Sorphane\n",
                             o->usage.c_str());
                return kExitUsage;
            }
            compressorOnly = true;
            compressorFlag = a;
        } else if (a == "--bitrate" && hasValue) {
            ok = ParseBitRate(argv[++i], &o->bitrate);
            if (ok && o->bitrate < kMinBitRate) {
                // Below it a target vanishes in the rate control's units (the session's bytes
                // per second, a fraction of a bit per picture).
                std::fprintf(stderr,
                             "zxhost: --bitrate %s: the rate control takes 1 to 2147483 kbit/s "
                             "(1000bps to 2147483647bps)\n",
                             argv[i]);
                return kExitUsage;
            }
            if (ok && std::strpbrk(argv[i], "kKMb") == nullptr && o->bitrate >= kLargeKbps * 1000) {
                std::fprintf(stderr,
                             "zxhost: warning: --bitrate %s is %.1f Mbit/s: the unit is kbit/s "
                             "(write %sbps for bits per second)\n",
                             argv[i], o->bitrate / 1e6, argv[i]);
            }
        } else if (a == "--quality") {
            ok = number(i, &o->quality, 0, 1023);
            compressorOnly = true;
            compressorFlag = a;
        } else if (a == "--dump-options") {
            o->dumpOptions = true;
        } else if (a == "--ssim") {
            o->ssim = true;
        } else if (a == "--input-res" && hasValue) {
            ok = ParseRatio(argv[++i], 'x', &o->inputWidth, &o->inputHeight) &&
                 std::strchr(argv[i], 'x');
            range = " (WIDTHxHEIGHT)";
        } else if (a == "--fps" && hasValue) {
            const std::string rate = argv[++i];
            ok = ParseRatio(rate, '/', &o->fpsNum, &o->fpsDen) ||
                 ParseRatio(rate, ':', &o->fpsNum, &o->fpsDen);
            if (!ok && rate.find_first_not_of("0123456789.") == std::string::npos) {
                // A decimal rate, in thousandths (29.97 is 29970/1000).
                const double v = std::strtod(rate.c_str(), nullptr);
                ok = std::isfinite(v) && v >= 0.001 && v <= 1000;
                o->fpsNum = static_cast<uint32_t>(std::llround(v * 1000));
                o->fpsDen = 1000;
            }
            range = " (N or N/D frames per second)";
        } else if (a == "--sar" && hasValue) {
            const std::string sar = argv[++i];
            ok = sar.find_first_of(":/") != std::string::npos &&
                 (ParseRatio(sar, ':', &o->sarWidth, &o->sarHeight) ||
                  ParseRatio(sar, '/', &o->sarWidth, &o->sarHeight)) &&
                 o->sarWidth <= 65535 && o->sarHeight <= 65535;
            range = " (W:H, each 1 to 65535)";
        } else if ((a == "--key" || a == "--pref") && hasValue) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            ok = eq != std::string::npos && eq > 0;
            if (ok) {
                const std::string name = kv.substr(0, eq);
                const bool key = a == "--key";
                if (key ? !Known(kAccessKeys, name) : !Known(kPreferences, name)) {
                    std::fprintf(stderr, "zxhost: %s: the compressor reads no %s named '%s'\n",
                                 a.c_str(), key ? "access key" : "preference", name.c_str());
                    return kExitUsage;
                }
                if (const std::string why = KeyValueRefusal(name, kv.substr(eq + 1)); !why.empty()) {
                    std::fprintf(stderr, "zxhost: %s %s\n", a.c_str(), why.c_str());
                    return kExitUsage;
                }
                (key ? o->keys : o->prefs).emplace_back(name, kv.substr(eq + 1));
            }
            compressorOnly = true;
            compressorFlag = a;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "zxhost: unknown or incomplete encode option '%s'\n", a.c_str());
            return kExitUsage;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            std::fprintf(stderr, "zxhost: unexpected argument '%s'\n", a.c_str());
            return kExitUsage;
        }
        if (!ok) {
            const std::string value =
                i < argc && argv[i] != a ? std::string(" '") + argv[i] + "'" : "";
            std::fprintf(stderr, "zxhost: bad value%s for '%s'%s\n", value.c_str(), a.c_str(),
                         a == "--bitrate"
                             ? " (kbit/s: 500, 500k, 2M or 300000bps; 1 to 2147483 kbit/s)"
                             : range.c_str());
            return kExitUsage;
        }
    }
    if (o->input.empty() || o->output.empty()) {
        std::fprintf(stderr, "zxhost: encode needs an input and -o OUTPUT (see zxhost encode --help)\n");
        return kExitUsage;
    }
    for (const std::string* written : {&o->output, &o->recon, &o->stats, &o->passLog}) {
        if (!written->empty() && OutputIsInput(o->input, *written)) {
            std::fputs(OutputIsInputMessage(o->input, *written).c_str(), stderr);
            return kExitUsage;
        }
    }
    if (o->inputWidth == 0 && o->input != "-" && o->input.size() > 4) {
        std::string ext = o->input.substr(o->input.size() - 4);
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".yuv") {
            std::fprintf(stderr, "zxhost: %s: raw input needs its size: --input-res WxH\n",
                         o->input.c_str());
            return kExitUsage;
        }
    }
    if (!o->roadGiven && libraryOnly) o->road = EncodeRoad::kLibrary;
    if (o->road == EncodeRoad::kCompressor && libraryOnly) {
        std::fprintf(stderr, "zxhost: %s is for the library road, not the compressor road\n",
                     libraryFlag.c_str());
        return kExitUsage;
    }
    if (o->road == EncodeRoad::kLibrary && compressorOnly) {
        std::fprintf(stderr, "zxhost: %s is for the compressor road, not the library road\n",
                     compressorFlag.c_str());
        return kExitUsage;
    }
    if (o->qp >= 0 && (o->bitrate >= 0 || o->quality >= 0)) {
        std::fprintf(stderr, "zxhost: --qp sets the QP, --%s a rate or quality: give one\n",
                     o->bitrate >= 0 ? "bitrate" : "quality");
        return kExitUsage;
    }
    if (const std::string why = BufferWithoutRate(*o); !why.empty()) {
        std::fprintf(stderr, "zxhost: %s\n", why.c_str());
        return kExitUsage;
    }
    if (!o->passLog.empty() && !o->passes) {
        std::fprintf(stderr, "zxhost: --pass-log needs --passes\n");
        return kExitUsage;
    }
    if (o->road == EncodeRoad::kCompressor) {
        // What the compressor's access key takes of the flags' words, named by the flag.
        struct Limit {
            const char* flag;
            int32_t value, lo, hi;
        };
        for (const Limit& l : {Limit{"--bframes", o->bframes, 0, 16},
                               Limit{"--refs", o->refs, 1, 16},
                               Limit{"--slices", o->slices, 1, 256}}) {
            if (l.value >= 0 && (l.value < l.lo || l.value > l.hi)) {
                std::fprintf(stderr,
                             "zxhost: bad value '%d' for '%s' (%d to %d on the compressor road; "
                             "--road library takes more)\n",
                             l.value, l.flag, l.lo, l.hi);
                return kExitUsage;
            }
        }
        // The access key takes the flags' words first; words it would refuse are named here.
        std::string extra = CompressorExtraWords(*o);
        for (const auto& [k, v] : o->keys)
            if (k == "jvtExtraParamsStr") extra += (extra.empty() ? "" : " ") + v;
        char refused[68] = {};
        if (!extra.empty() && !zx::ExtraParamsAllowed(extra.c_str(), refused, sizeof refused)) {
            std::fprintf(stderr,
                         "zxhost: the compressor road does not take the option word '%s' or its "
                         "value (its access key's words: %s)\n",
                         refused, extra.c_str());
            return kExitUsage;
        }
    }
    return 0;
}

bool UsesLibraryRoad(const EncodeOptions& o) {
    return o.road == EncodeRoad::kLibrary || (!o.roadGiven && !o.params.empty());
}

namespace {

// What the final stream carries at one output position.
struct OutputEntry {
    std::vector<uint8_t> bytes;
    zx::FrameCodingResult result{};
    bool coded = false;
};

// The line that says the bit-rate target was not reached when the rate control ran out of the
// QPs it gives (or, multipass, of passes), printed after the summary; nothing otherwise.
void PrintRateOutcome(const zx::RateOutcome& r, double bitsPerSecond) {
    if (r.targetBitRate == 0 || bitsPerSecond <= 0) return;
    const double off = 100.0 * (bitsPerSecond / r.targetBitRate - 1.0);
    char head[128];
    std::snprintf(head, sizeof head,
                  "zxhost encode: bit-rate target %.1f kbit/s not reached (%+.1f %%): ",
                  r.targetBitRate / 1000.0, off);
    if (r.planned) {
        const char* why =
            r.qpLimit > 0   ? "the last pass, coded at QP 45 or above, where the passes stop, "
                              "still spent too many bits"
            : r.qpLimit < 0 ? "the last pass, coded at QP 12 or below, where the passes stop, "
                              "still spent too few bits"
            : std::fabs(off) > 5.0 ? "the passes the block allows (-10) ran out"
                                   : nullptr;
        if (why) std::fprintf(stderr, "%s%s\n", head, why);
        return;
    }
    // An eighth of the pictures at an end of the range: the target lies beyond it.
    const bool top = off > 5.0 && r.picturesAtTop > 0 && r.picturesAtTop * 8 >= r.modelPictures;
    const bool bottom =
        off < -5.0 && r.picturesAtBottom > 0 && r.picturesAtBottom * 8 >= r.modelPictures;
    if (top || bottom)
        std::fprintf(stderr, "%s%u of %u pictures at QP %d, the %s QP the rate control gives\n", head,
                    top ? r.picturesAtTop : r.picturesAtBottom, r.modelPictures,
                    top ? r.topQp : r.bottomQp, top ? "highest" : "lowest");
}

zx::RateOutcome RateOutcomeOf(const zx::EncoderHandle* h) {
    zx::RateOutcome r{};
    if (!h || zx::JVTLibEncoGetRateOutcome(h, &r) != Status::kOk) r = zx::RateOutcome{};
    return r;
}

constexpr uint32_t kMaxPasses = 32;

// The files beside the stream: --recon and --stats.
struct SideFiles {
    FilePtr recon;
    FilePtr stats;
    std::string error;  // the first that could not be opened

    bool Open(const EncodeOptions& o) {
        if (!o.recon.empty()) {
            recon.reset(std::fopen(o.recon.c_str(), "wb"));
            if (!recon) error = o.recon + ": cannot open for writing: " + std::strerror(errno);
        }
        if (!o.stats.empty() && error.empty()) {
            stats.reset(std::fopen(o.stats.c_str(), "w"));
            if (!stats) error = o.stats + ": cannot open for writing: " + std::strerror(errno);
            if (stats) std::fputs(kStatsHeader, stats.get());
        }
        return error.empty();
    }
};

std::string PassWords(const std::vector<std::string>& words) { return Joined(words); }

int RunPasses(const EncodeOptions& o, Y4mInput* in, zx::EncoderParams* params,
              const std::vector<std::string>& words) {
    if (params->passCount <= 0)
        return Fail("--passes needs a pass count (-10): " + PassWords(words));
    // The passes hand the library whole frames: a field-coded encoder takes none of them.
    if (params->fieldCoding != 0)
        return Fail("--passes does not take field coding (-150): " + PassWords(words), kExitUsage);
    const Y4mHeader& y4m = in->header;
    const uint32_t w = y4m.width, ht = y4m.height;
    std::vector<std::vector<uint8_t>> packed, sources;
    std::string error;
    bool warned = false;
    // An interrupt while the source is read ends it there; the passes then run on what was read.
    for (std::vector<uint8_t> frame;
         (o.frames < 0 || packed.size() < static_cast<size_t>(o.frames)) && !Interrupted() &&
         NextFrame(in, &frame, &warned, &error);) {
        packed.emplace_back();
        PackSource(frame.data(), w, ht, &packed.back());
        sources.push_back(frame);
    }
    if (!error.empty()) return Fail(error);
    const auto n = static_cast<uint32_t>(packed.size());
    if (n == 0) return Fail(in->name + ": no frame to encode", kExitNotDecoded);

    zx::EncoderHandle* raw = nullptr;
    const Status created = zx::JVTLibEncoCreate(n, params, &raw);
    std::unique_ptr<zx::EncoderHandle, HandleCloser> h(raw);
    if (created != Status::kOk)
        return Fail("encoder creation failed (" + StatusText(zx::ToInt(created)) +
                    CreationReason(created, *params) + "): " + PassWords(words));
    PrintStart(o, "library road, " + std::to_string(params->passCount) + " passes planned",
               PassWords(words), h->params);
    NoteFlagsNotKept(o, h->params);
    StreamOutput out;
    if (!out.Open(o.output)) return Fail(out.Error());
    SideFiles side;
    if (!side.Open(o)) return Fail(side.error);
    ReconStore recon{w, ht, params->lumaOnly == 1, {}};
    QualitySink quality(w, ht, o.ssim);
    ReconFanout fanout{side.recon ? &ReconStore::Sink : nullptr, &recon, &quality};
    zx::JVTLibEncoSetReconSink(h.get(), &ReconFanout::Sink, &fanout);
    FilePtr passLog;
    if (!o.passLog.empty()) {
        passLog.reset(std::fopen(o.passLog.c_str(), "w"));
        if (!passLog) return Fail(o.passLog + ": cannot open for writing: " + std::strerror(errno));
        // After each pass: what the plan chose for the next one (its base QP and pivot,
        // whether the QP solver gave way to the pivot solver, and the buffer runs it found as
        // first-last coding indices, "-" for none).
        std::fputs("pass\ttype\tcoded\tstored\tbytes\tnext\tqp\tpivot\tpivotMode\truns\n",
                   passLog.get());
    }

    RunReport report(y4m, n);
    std::vector<OutputEntry> outputs;
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h.get());
    uint8_t* frameBuffer = zx::JVTLibEncoGetFrameBuffer(h.get());
    uint32_t type = 1, pass = 0;
    for (;; ++pass) {
        if (pass == kMaxPasses) return Fail("the library planned more than 32 passes");
        if (Status s = zx::JVTLibEncoBeginPass(h.get(), 0, type); s != Status::kOk)
            return Fail("pass " + std::to_string(pass) + " of type " + std::to_string(type) +
                        " not begun (" + StatusText(zx::ToInt(s)) + ")");
        // The parameter sets lead the final stream: each pass counts them in its first
        // access unit's buffer bits, as the stream carries them.
        {
            std::vector<uint8_t> scratch(4096);
            uint32_t psSize = 0;
            if (zx::JVTLibEncoWriteSps(h.get(), 0, &psSize, scratch.data()) != Status::kOk ||
                zx::JVTLibEncoWritePps(h.get(), 0, &psSize, scratch.data()) != Status::kOk)
                return Fail("parameter sets not written in pass " + std::to_string(pass));
        }
        uint32_t position = 0, coded = 0, stored = 0;
        uint64_t bytes = 0;
        uint8_t pending = 0;
        const auto encode = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info) -> Status {
            uint32_t outSize = 0, resultSize = 0;
            uint8_t fromStore = 0, cut = 0;
            const Status s =
                zx::JVTLibEncoEncodePicture(h.get(), info, src, 0, &outSize, frameBuffer,
                                            &resultSize, result, &fromStore, &pending, &cut, 0);
            if (s != Status::kOk) return s;
            if (fromStore) {
                // A frame this pass keeps: the bytes of the pass that coded it stand.
                if (position >= outputs.size() || !outputs[position].coded) return Status::kGeneral;
                ++stored;
                ++position;
            } else if (resultSize == sizeof(zx::FrameCodingResult)) {
                if (position >= outputs.size()) outputs.resize(position + 1);
                OutputEntry& e = outputs[position];
                e.result = *result;
                if (outSize) {
                    e.bytes.assign(frameBuffer, frameBuffer + outSize);
                    e.coded = true;
                    ++coded;
                    bytes += outSize;
                }
                ++position;
            }
            return Status::kOk;
        };
        for (uint32_t i = 0; i < n; ++i) {
            zx::SourcePictureDesc src = SourceOf(packed[i], y4m, i, i + 1 == n);
            quality.Source(i, sources[i]);
            zx::FrameInfo info{};
            (void)zx::InitFrameInfo(&info);
            if (Status s = encode(&src, &info); s != Status::kOk)
                return Fail("pass " + std::to_string(pass) + ": frame " + std::to_string(i) +
                            " not coded (" + StatusText(zx::ToInt(s)) + ")");
            report.Progress(i + 1, pass + 1, bytes);
        }
        for (uint32_t guard = 0; pending && guard < n + kDrainCalls; ++guard) {
            if (Status s = encode(nullptr, nullptr); s != Status::kOk)
                return Fail("pass " + std::to_string(pass) + ": draining failed (" +
                            StatusText(zx::ToInt(s)) + ")");
        }
        if (pending) return Fail("the encoder still holds pictures after draining");
        uint32_t next = 0;
        if (Status s = zx::JVTLibEncoProcessBetweenPasses(0, h.get(), &next); s != Status::kOk)
            return Fail("planning after pass " + std::to_string(pass) + " failed (" +
                        StatusText(zx::ToInt(s)) + ")");
        if (passLog) {
            const zx::PassPlanSummary plan = zx::JVTLibEncoPassPlan(h.get());
            std::string runs;
            for (const auto& [start, worst] : plan.dryRuns)
                runs += (runs.empty() ? "" : ",") + std::to_string(start) + "-" +
                        std::to_string(worst);
            std::fprintf(passLog.get(), "%u\t%u\t%u\t%u\t%llu\t%u\t%d\t%d\t%u\t%s\n", pass,
                         type, coded, stored, static_cast<unsigned long long>(bytes), next,
                         plan.qp, plan.pivot, plan.pivotMode, runs.empty() ? "-" : runs.c_str());
            std::fflush(passLog.get());
        }
        if (next == 127) break;
        type = next;
    }

    const auto put = [&](const uint8_t* data, size_t size) { return out.Put(data, size); };
    if (const std::string e = WriteParameterSets(h.get(), put, out.name()); !e.empty())
        return Fail(out.failed() ? out.Error() : e);
    for (const OutputEntry& e : outputs) {
        if (!e.coded) continue;
        report.Picture(e.result);
        if (!out.PutPicture(e.bytes.data(), e.bytes.size()) || !out.Flush())
            return Fail(out.Error());
        if (side.stats) WriteStatsLine(side.stats.get(), e.result);
    }
    for (const auto& [frame, data] : recon.frames)
        if (std::fwrite(data.data(), 1, data.size(), side.recon.get()) != data.size())
            return Fail(o.recon + ": cannot write: " + std::strerror(errno));
    if (report.pictures() == 0) return Fail("no picture encoded", kExitNotDecoded);
    if (!out.Close(true)) return Fail(out.Error());
    report.Bytes(out.bytes());
    ReportInterrupt("the stream holds the frames read before it");
    report.Summary(n, pass + 1, quality.meter());
    PrintRateOutcome(RateOutcomeOf(h.get()), report.BitsPerSecond(n));
    return Interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace

int RunEncode(const EncodeOptions& o) {
    return UsesLibraryRoad(o) ? RunEncodeLibrary(o) : RunEncodeComponent(o);
}

int RunEncodeLibrary(const EncodeOptions& o) {
    Y4mInput in;
    if (int rc = OpenY4m(o, &in); rc != 0) return rc;
    const Y4mHeader& y4m = in.header;

    const std::vector<std::string> words =
        EncodeWords(o, y4m, SessionFrameCount(in.f, in.frameBytes, o.frames));
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    zx::EncoderParams params{};
    (void)zx::SetEncoderParamDefaults(&params);
    zx::OptionRefusal refusal;
    if (Status s = zx::ParseEncoderOptionsExplained(0, 0, static_cast<int32_t>(pointers.size()),
                                                    pointers.data(), &params, &refusal);
        s != Status::kOk)
        return Fail("option words refused (" + StatusText(zx::ToInt(s)) + "): " + refusal.text,
                    kExitUsage);
    if (y4m.fullRange) params.videoFullRange = 1;
    if (o.adjustParams) o.adjustParams(&params);
    if (o.plainKernels) zx::UseSimdKernels = 0;
    if (o.passes) return RunPasses(o, &in, &params, words);

    const uint32_t w = y4m.width, ht = y4m.height;
    std::vector<uint8_t> current, next, packed;
    std::string error;
    bool warned = false;
    bool have = o.frames != 0 && NextFrame(&in, &current, &warned, &error);
    if (!error.empty()) return Fail(error);
    if (!have) return Fail(in.name + ": no frame to encode", kExitNotDecoded);

    zx::EncoderHandle* raw = nullptr;
    const Status created = zx::JVTLibEncoCreate(0, &params, &raw);
    std::unique_ptr<zx::EncoderHandle, HandleCloser> h(raw);
    if (created != Status::kOk)
        return Fail("encoder creation failed (" + StatusText(zx::ToInt(created)) +
                    CreationReason(created, params) + "): " + Joined(words));
    PrintStart(o, "library road", Joined(words), h->params);
    NoteFlagsNotKept(o, h->params);

    StreamOutput out;
    if (!out.Open(o.output)) return Fail(out.Error());
    SideFiles side;
    if (!side.Open(o)) return Fail(side.error);
    std::unique_ptr<ReconWriter> recon;
    if (side.recon)
        recon = std::make_unique<ReconWriter>(side.recon.get(), w, ht, params.lumaOnly == 1);
    QualitySink quality(w, ht, o.ssim);
    ReconFanout fanout{recon ? &ReconWriter::Sink : nullptr, recon.get(), &quality};
    zx::JVTLibEncoSetReconSink(h.get(), &ReconFanout::Sink, &fanout);
    const auto put = [&](const uint8_t* data, uint32_t n) { return out.Put(data, n); };
    if (const std::string e = WriteParameterSets(h.get(), put, out.name()); !e.empty())
        return Fail(out.failed() ? out.Error() : e);

    const uint64_t total = o.frames >= 0 && (in.frameEstimate == 0 ||
                                             in.frameEstimate > static_cast<uint64_t>(o.frames))
                               ? static_cast<uint64_t>(o.frames)
                               : in.frameEstimate;
    RunReport report(y4m, total);
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h.get());
    uint8_t* frameBuffer = zx::JVTLibEncoGetFrameBuffer(h.get());
    const auto encode = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info,
                            uint8_t* pending) -> Status {
        uint32_t outSize = 0, resultSize = 0;
        uint8_t fromStore = 0, cut = 0;
        const Status s =
            zx::JVTLibEncoEncodePicture(h.get(), info, src, 0, &outSize, frameBuffer, &resultSize,
                                        result, &fromStore, pending, &cut, 0);
        if (s != Status::kOk) return s;
        if (outSize && (!out.PutPicture(frameBuffer, outSize) || !out.Flush()))
            return Status::kGeneral;
        // A picture the encoder analysed without writing it ("-45") is no picture of the stream.
        if (outSize && resultSize == sizeof(zx::FrameCodingResult)) {
            report.Picture(*result);
            if (side.stats) WriteStatsLine(side.stats.get(), *result);
        }
        return Status::kOk;
    };

    uint32_t submitted = 0;
    uint8_t pending = 0;
    while (have && (o.frames < 0 || submitted < static_cast<uint32_t>(o.frames))) {
        // An interrupt makes the frame in hand the last: the stream ends after it, whole.
        const bool last = (o.frames >= 0 && submitted + 1 == static_cast<uint32_t>(o.frames)) ||
                          Interrupted() || !NextFrame(&in, &next, &warned, &error);
        if (!error.empty()) return Fail(error);
        PackSource(current.data(), w, ht, &packed, params.fieldCoding != 0);
        quality.Source(submitted, current);
        uint8_t parity = 0;
        const auto picture = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info) {
            return encode(src, info, &pending);
        };
        if (const Status s =
                SubmitFrame(packed, y4m, submitted, last, params.fieldCoding != 0, picture, &parity);
            s != Status::kOk) {
            if (out.failed()) return Fail(out.Error());
            return Fail("frame " + std::to_string(submitted) +
                        (params.fieldCoding ? " field " + std::to_string(parity) : "") +
                        " not coded (" + StatusText(zx::ToInt(s)) + ")");
        }
        ++submitted;
        report.Progress(submitted, 0, out.bytes());
        have = !last;
        current.swap(next);
    }
    // Drain: each call may hand out one held picture.
    for (uint32_t guard = 0; pending && guard < submitted + kDrainCalls; ++guard) {
        if (Status s = encode(nullptr, nullptr, &pending); s != Status::kOk)
            return Fail(out.failed() ? out.Error()
                                     : "draining failed (" + StatusText(zx::ToInt(s)) + ")");
    }
    if (pending) return Fail("the encoder still holds pictures after draining");
    if (recon) {
        recon->Flush();
        if (!recon->ok()) return Fail(o.recon + ": cannot write: " + std::strerror(errno));
    }
    if (report.pictures() == 0)
        return Fail(std::string("no picture encoded") +
                        (params.analysisOnly ? " (-45 analyses the pictures and codes none)" : ""),
                    kExitNotDecoded);
    if (!out.Close(true)) return Fail(out.Error());
    report.Bytes(out.bytes());
    ReportInterrupt("the stream ends after the last picture coded");
    report.Summary(submitted, 0, quality.meter());
    PrintRateOutcome(RateOutcomeOf(h.get()), report.BitsPerSecond(submitted));
    return Interrupted() ? kExitInterrupted : kExitOk;
}

namespace host = zx::host;
using zx::host::Handle;

namespace {

// The host side of one component encode: the session's callbacks write the emitted frames as
// Annex B (parameter sets from the description's avcC before the first frame), note each
// one's result, and give back the buffers of frames the compressor is done with.
struct ComponentHost {
    StreamOutput* out = nullptr;
    RunReport* report = nullptr;
    FILE* stats = nullptr;
    zx::CompressorInstance* compressor = nullptr;
    Handle desc = nullptr;
    bool writing = true;  // only the output pass of a multipass session writes
    bool wroteParameterSets = false;
    bool badFrame = false;
    uint32_t coded = 0;
    std::map<host::HostRef, host::HostRef> buffers;  // source frame -> its pixel buffer
    std::vector<host::HostRef> done;

    void Put(const uint8_t* data, size_t n) { out->Put(data, n); }
    void PutParameterSets() {
        Handle ext = nullptr;
        if (host::ZXGetImageDescriptionExtension(desc, &ext, host::FourCC("avcC"), 1) != 0) return;
        const uint8_t* r = *ext;
        const uint32_t size = host::XDMemGetHandleSize(ext);
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (size >= 11) {
            const uint32_t s = uint32_t{r[6]} << 8 | r[7];
            if (8 + s + 3 <= size) {
                const uint32_t p = uint32_t{r[9 + s]} << 8 | r[10 + s];
                if (11 + s + p <= size) {
                    Put(kStart, 4);
                    Put(r + 8, s);
                    Put(kStart, 4);
                    Put(r + 11 + s, p);
                    wroteParameterSets = true;
                }
            }
        }
        host::XDMemDisposeHandle(ext);
    }
    static host::HostStatus Emit(void* user, host::HostRef frame, host::HostRef source) {
        auto* h = static_cast<ComponentHost*>(user);
        h->done.push_back(source);
        if (!h->writing) return 0;
        if (!h->wroteParameterSets) h->PutParameterSets();
        const uint8_t* d = host::ZXEncodedFrameGetDataPtr(frame);
        const uint32_t n = host::ZXEncodedFrameGetDataSize(frame);
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        // Four-byte big-endian lengths become start codes.
        for (uint32_t at = 0; at < n;) {
            if (n - at < 4) {
                h->badFrame = true;
                break;
            }
            const uint32_t len = uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 |
                                 uint32_t{d[at + 2]} << 8 | d[at + 3];
            if (len > n - at - 4) {
                h->badFrame = true;
                break;
            }
            h->out->Put(kStart, 4);
            h->out->PutPicture(d + at + 4, len);
            at += 4 + len;
        }
        h->out->Flush();
        // The frame is emitted right after it was coded (or read back from the pass store
        // into the same record): the record is its result.
        if (const zx::EncoderHandle* e = zx::CompressorEncoderHandle(h->compressor)) {
            const zx::FrameCodingResult& r = *e->resultRecord;
            h->report->Picture(r);
            if (h->stats) WriteStatsLine(h->stats, r);
        }
        ++h->coded;
        return 0;
    }
    static void Drop(void* user, host::HostRef source) {
        static_cast<ComponentHost*>(user)->done.push_back(source);
    }
    // Frees the buffers and references of the frames the compressor has let go of.
    void Collect() {
        for (host::HostRef f : done) {
            auto it = buffers.find(f);
            if (it == buffers.end()) continue;
            host::YJPixelBufferRelease(it->second);
            host::ZXCompressorSourceFrameRelease(f);
            buffers.erase(it);
        }
        done.clear();
    }
    void ReleaseAll() {
        for (auto& [f, b] : buffers) {
            host::YJPixelBufferRelease(b);
            host::ZXCompressorSourceFrameRelease(f);
        }
        buffers.clear();
    }
};

// The usage a session will have: the preference wins over the key, the key over the property.
uint32_t EffectiveUsage(const EncodeOptions& o, uint32_t property) {
    uint32_t usage = property;
    for (const auto& [k, v] : o.keys)
        if (k == "H264_CompressorUsage") usage = zx::UsageFromName(v.c_str());
    for (const auto& [k, v] : o.prefs)
        if (k == "H264_CompressorUsage") usage = zx::UsageFromName(v.c_str());
    return usage;
}

// The session quality that gives QP `qp` with the quality map's low anchor; -1 when none does.
int32_t QualityForQp(int32_t qp, int32_t lowAnchor) {
    for (int32_t q = 1023; q >= 0; --q)
        if (zx::QualityToQp(q, lowAnchor, 19, 26, 40) == qp) return q;
    return -1;
}

}  // namespace

int RunEncodeComponent(const EncodeOptions& o) {
    Y4mInput in;
    if (int rc = OpenY4m(o, &in); rc != 0) return rc;
    const Y4mHeader& y4m = in.header;
    if (y4m.width > 32767 || y4m.height > 32767) return Fail(in.name + ": picture too large");

    uint32_t usage = 0;
    bool haveUsage = false;
    if (!o.usage.empty()) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(o.usage.c_str(), &end, 10);
        if (end && *end == 0) {
            usage = static_cast<uint32_t>(n);
        } else {
            usage = zx::UsageFromName(o.usage.c_str());
            if (usage == 0 && o.usage != "DefaultSinglePass")
                return Fail("unknown usage '" + o.usage + "'", kExitUsage);
        }
        haveUsage = true;
    }
    // --qp through the session's quality, by the map of the preset's quality step.
    int32_t quality = o.quality;
    if (o.qp >= 0) {
        const uint32_t u = EffectiveUsage(o, usage);
        if (u == zx::kUsageVelmora)
            return Fail("--qp: the Velmora preset codes at its bit rate, not at a QP", kExitUsage);
        const int32_t low = u == zx::kUsageCapture ? 12 : 7;
        quality = QualityForQp(o.qp, low);
        if (quality < 0)
            return Fail("--qp " + std::to_string(o.qp) + ": the compressor road reaches QP " +
                            std::to_string(low) + " to 40 (--road library reaches 0 to 51)",
                        kExitUsage);
    }

    // Nothing that sets the rate or the preset: the default quality (the preset's own, QP 19,
    // makes several times the bytes users of other encoders expect).
    if (quality < 0 && o.bitrate < 0 && o.usage.empty() && o.keys.empty() && o.prefs.empty())
        quality = QualityForQp(kDefaultQp, 7);

    // Every frame a multipass session reads again, from memory when the input cannot seek.
    std::vector<std::vector<uint8_t>> held;
    const bool holdFrames = o.passes && in.dataStart < 0;
    std::string error;
    bool warned = false;
    if (holdFrames) {
        for (std::vector<uint8_t> frame; (o.frames < 0 || held.size() < static_cast<size_t>(o.frames)) &&
                                         NextFrame(&in, &frame, &warned, &error);)
            held.push_back(std::move(frame));
        if (!error.empty()) return Fail(error);
    }

    host::AccessKeyStoreClear();
    {
        std::string extra = CompressorExtraWords(o);
        for (const auto& [k, v] : o.keys) {
            if (k == "jvtExtraParamsStr") {
                extra += (extra.empty() ? "" : " ") + v;
            } else {
                host::AccessKeyStoreAdd(k, v);
            }
        }
        if (!extra.empty()) host::AccessKeyStoreAdd("jvtExtraParamsStr", extra);
    }
    for (const auto& [k, v] : o.prefs)
        host::PreferenceStoreSet(host::kFrameworkPreferenceDomain, k.c_str(), v.c_str());
    if (o.plainKernels) zx::UseSimdKernels = 0;

    StreamOutput out;
    if (!out.Open(o.output)) return Fail(out.Error());
    SideFiles side;
    if (!side.Open(o)) return Fail(side.error);
    // The final stream's reconstruction: written as it comes in one pass, kept per frame
    // across the passes of a multipass session (the last pass to code a frame made it).
    std::unique_ptr<ReconWriter> recon;
    ReconStore reconStore{y4m.width, y4m.height, false, {}};
    if (side.recon && !o.passes)
        recon = std::make_unique<ReconWriter>(side.recon.get(), y4m.width, y4m.height, false);

    const uint64_t total = holdFrames ? held.size()
                           : o.frames >= 0 && (in.frameEstimate == 0 ||
                                               in.frameEstimate > static_cast<uint64_t>(o.frames))
                               ? static_cast<uint64_t>(o.frames)
                               : in.frameEstimate;
    RunReport report(y4m, total);
    ComponentHost hostSide;
    hostSide.out = &out;
    hostSide.report = &report;
    hostSide.stats = side.stats.get();
    const host::HostRef self = host::ZXNewComponentInstance(
        {host::kImageCompressorType, host::FourCC("avc1"), host::FourCC("zorv"), 0, 0});
    host::HostRef session = 0, options = 0, storage = 0;
    const host::ZXCompressionSessionCallbacks callbacks{&hostSide, ComponentHost::Emit,
                                                        ComponentHost::Drop};
    zx::CompressorInstance* c = nullptr;
    host::WQRef attributes = nullptr;
    const auto cleanUp = [&] {
        if (c) (void)zx::JVTCompClose(c);
        hostSide.ReleaseAll();
        host::WQRelease(attributes);
        if (hostSide.desc) host::XDMemDisposeHandle(hostSide.desc);
        host::ZXMultiPassStorageRelease(storage);
        host::ZXCompressionSessionOptionsRelease(options);
        host::ZXCompressionSessionRelease(session);
        host::ZXCloseComponent(self);
        host::AccessKeyStoreClear();
        host::PreferenceStoreClear();
    };
    if (zx::HostStatus s = zx::JVTCompOpen(nullptr, self); s != 0) {
        c = static_cast<zx::CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
        cleanUp();
        return Fail("compressor not opened (" + StatusText(s) + ")");
    }
    c = static_cast<zx::CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
    hostSide.compressor = c;
    if (haveUsage) {
        if (zx::HostStatus s = zx::JVTCompSetComponentProperty(c, host::FourCC("h264"),
                                                               host::FourCC("usag"), 4, &usage);
            s != 0) {
            cleanUp();
            return Fail("usage " + o.usage + " refused (" + StatusText(s) + ")", kExitUsage);
        }
    }
    // The source's sample aspect ratio and full range, as a host's settings ('spar', 'arwd',
    // 'arht', 'svfr') give them.
    if (const uint32_t idc = SourceAspectIdc(y4m); idc != 0) {
        c->aspectRatioIdc = idc;
        c->sarWidth = idc == 255 ? y4m.sarWidth : 0;
        c->sarHeight = idc == 255 ? y4m.sarHeight : 0;
    }
    if (y4m.fullRange) c->videoFullRange = 1;
    (void)host::ZXCompressionSessionCreate(&callbacks, &session);
    (void)host::ZXCompressionSessionOptionsCreate(&options);
    const auto setOption = [&](const char* id, const void* v, uint32_t size) {
        const uint32_t code = uint32_t{static_cast<uint8_t>(id[0])} << 24 |
                              uint32_t{static_cast<uint8_t>(id[1])} << 16 |
                              uint32_t{static_cast<uint8_t>(id[2])} << 8 |
                              static_cast<uint8_t>(id[3]);
        (void)host::ZXCompressionSessionOptionsSetProperty(options, host::kSessionOptionsClass,
                                                           code, size, v);
    };
    // The session options, as the start of the run names them.
    std::string sessionOptions;
    const auto note = [&](const char* id, const std::string& value) {
        sessionOptions += std::string(sessionOptions.empty() ? "" : ", ") + "'" + id + "' " + value;
    };
    const host::Fixed rate = host::HRX2Fix(static_cast<double>(y4m.rateNum) / y4m.rateDen);
    setOption("fran", &rate, 4);
    note("fran", std::to_string(host::HRFix2X(rate)).substr(0, 6));
    if (o.bitrate >= 0) {
        const uint32_t aver = static_cast<uint32_t>(o.bitrate / 8);
        setOption("aver", &aver, 4);
        note("aver", std::to_string(aver) + " bytes/s");
    }
    if (quality >= 0) {
        setOption("qual", &quality, 4);
        note("qual", std::to_string(quality));
    }
    if (o.keyint >= 0) {
        setOption("kyfr", &o.keyint, 4);
        note("kyfr", std::to_string(o.keyint));
    }
    if (o.bframes > 0) {
        const uint8_t reorder = 1;
        setOption("b ok", &reorder, 1);
        note("b ok", "1");
    }
    // The session's length, when the source file tells it: the rate control spreads the
    // budget over it.
    const uint64_t length =
        !in.raw ? SessionFrameCount(in.f, in.frameBytes, o.frames)
        : o.frames >= 0 ? std::min<uint64_t>(in.frameEstimate, static_cast<uint64_t>(o.frames))
                        : in.frameEstimate;
    if (length > 0) {
        setOption("frco", &length, 8);
        note("frco", std::to_string(length));
    }
    if (o.passes) {
        const uint32_t one = 1;
        setOption("imps", &one, 4);
        note("imps", "1");
        (void)host::ZXMultiPassStorageCreate(&storage);
    }
    hostSide.desc = host::MakeImageDescription(
        host::FourCC("avc1"), static_cast<int16_t>(y4m.width), static_cast<int16_t>(y4m.height));
    if (zx::HostStatus s = zx::JVTCompPrepareToCompressFrames(c, session, options, hostSide.desc,
                                                              nullptr, &attributes);
        s != 0) {
        cleanUp();
        return Fail("session not prepared (" + StatusText(s) + ")");
    }
    int32_t extRight = 0, extBottom = 0;
    host::WQNumberGetValue(
        host::WQDictionaryGetValue(attributes, host::kYJPixelBufferExtendedPixelsRightKey),
        host::WQNumberType::kSInt32, &extRight);
    host::WQNumberGetValue(
        host::WQDictionaryGetValue(attributes, host::kYJPixelBufferExtendedPixelsBottomKey),
        host::WQNumberType::kSInt32, &extBottom);
    QualitySink measured(y4m.width, y4m.height, o.ssim);
    ReconFanout fanout{nullptr, nullptr, &measured};
    if (recon) fanout = ReconFanout{&ReconWriter::Sink, recon.get(), &measured};
    if (side.recon && o.passes) fanout = ReconFanout{&ReconStore::Sink, &reconStore, &measured};
    zx::CompressorSetReconSink(c, &ReconFanout::Sink, &fanout);

    const uint32_t w = y4m.width, ht = y4m.height;
    // Once the session has made its encoder: the road and what it was made with, and a --qp
    // the preset did not keep.
    bool started = false;
    std::string startFailure;
    const auto start = [&] {
        const zx::EncoderHandle* e = zx::CompressorEncoderHandle(c);
        if (started || !e) return;
        started = true;
        PrintStart(o,
                   std::string("compressor road, usage ") + zx::UsageName(c->usage) +
                       (o.passes ? ", multipass session" : "") + "; session options " +
                       sessionOptions,
                   c->optionString, e->params);
        if (o.qp >= 0 && (e->params.rateModel != zx::kRateModelNone || e->params.qp != o.qp))
            startFailure = "--qp " + std::to_string(o.qp) + ": the " + zx::UsageName(c->usage) +
                           " preset codes " + Settings(e->params);
        else if (o.qp >= 0 && e->params.adaptiveQp != 0 && o.qp < zx::kAdaptiveQpMin)
            startFailure = "--qp " + std::to_string(o.qp) + ": the " + zx::UsageName(c->usage) +
                           " preset's adaptive QP codes QP " + std::to_string(zx::kAdaptiveQpMin) +
                           " to 40 (--road library reaches 0 to 51)";
        else if (const std::string lost = FlagsNotKept(o, e->params); !lost.empty())
            startFailure = "the " + std::string(zx::UsageName(c->usage)) + " preset (profile " +
                           std::to_string(e->params.profile) + ") does not keep " + lost +
                           ": leave those flags out or choose another usage";
    };
    uint32_t submitted = 0;
    // One pass over the source: every frame handed in, then every pending frame completed.
    const auto runPass = [&](uint32_t passNumber) -> std::string {
        std::vector<uint8_t> planar, packed;
        std::vector<host::HostRef> sent;
        if (passNumber > 1 && !holdFrames && !in.Rewind())
            return in.name + ": cannot read it again";
        submitted = 0;
        // An interrupt ends the pass after the frame in hand.
        while ((o.frames < 0 || submitted < static_cast<uint32_t>(o.frames)) && !Interrupted()) {
            if (holdFrames) {
                if (submitted >= held.size()) break;
                planar = held[submitted];
            } else if (!NextFrame(&in, &planar, &warned, &error)) {
                break;
            }
            PackSource(planar.data(), w, ht, &packed);
            measured.Source(submitted, planar);
            host::HostRef buffer = 0, frame = 0;
            if (host::YJPixelBufferCreate(static_cast<int32_t>(w), static_cast<int32_t>(ht),
                                          host::kPixelFormat2vuy, extRight, extBottom,
                                          &buffer) != 0)
                return "no pixel buffer";
            const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(buffer);
            const uint32_t packedRow = Align16(w) * 2;
            uint8_t* base = host::YJPixelBufferGetBaseAddress(buffer);
            for (uint32_t r = 0; r < Align16(ht); ++r)
                std::memcpy(base + size_t{r} * rowBytes, packed.data() + size_t{r} * packedRow,
                            packedRow);
            (void)host::ZXCompressorSourceFrameCreate(buffer, int64_t{submitted} * y4m.rateDen,
                                                      y4m.rateDen,
                                                      static_cast<int32_t>(y4m.rateNum), 0, &frame);
            hostSide.buffers[frame] = buffer;
            const zx::HostStatus s = zx::JVTCompEncodeFrame(c, frame);
            start();
            if (out.failed()) return out.Error();
            if (c->countingPass) hostSide.done.push_back(frame);
            hostSide.Collect();
            if (s != 0 && !zx::CompressorEncoderHandle(c))
                return std::string("the compressor made no encoder (") + StatusText(s) +
                       ") from the option words " + c->optionString;
            if (s != 0)
                return "frame " + std::to_string(submitted) + " not coded (" + StatusText(s) + ")";
            if (!startFailure.empty()) return startFailure;
            sent.push_back(frame);
            ++submitted;
            report.Progress(submitted, passNumber, out.bytes());
        }
        if (!error.empty()) return error;
        for (host::HostRef frame : sent) {
            const zx::HostStatus s = zx::JVTCompCompleteFrame(c, frame);
            hostSide.Collect();
            if (out.failed()) return out.Error();
            if (s != 0) return "completing frames failed (" + StatusText(s) + ")";
        }
        return "";
    };

    std::string failure;
    uint32_t passes = 0;
    if (!o.passes) {
        failure = runPass(0);
    } else {
        uint32_t flags = host::kPassAnswerFirst;
        for (int pass = 0; pass < 16 && failure.empty(); ++pass) {
            const bool outputPass = (flags & host::kPassModeOutputPass) != 0;
            hostSide.writing = outputPass;
            passes = static_cast<uint32_t>(pass + 1);
            if (zx::HostStatus s = zx::JVTCompBeginPass(c, flags, 0, storage); s != 0) {
                start();
                failure = "pass " + std::to_string(pass) + " not begun (" + StatusText(s) + ")";
                break;
            }
            start();
            failure = runPass(passes);
            if (!failure.empty() || submitted == 0) break;  // a source without frames
            if (Interrupted() && !outputPass) {
                failure = "interrupted before the output pass: nothing written";
                break;
            }
            if (zx::HostStatus s = zx::JVTCompEndPass(c); s != 0) {
                failure = "pass " + std::to_string(pass) + " not ended (" + StatusText(s) + ")";
                break;
            }
            hostSide.Collect();
            if (outputPass) break;
            uint8_t interpolate = 0;
            if (zx::HostStatus s =
                    zx::JVTCompProcessBetweenPasses(c, storage, &interpolate, &flags);
                s != 0) {
                failure = "no pass planned after pass " + std::to_string(pass) + " (" +
                          StatusText(s) + ")";
                break;
            }
            if (pass == 15) failure = "the passes did not end";
        }
    }
    if (failure.empty() && out.failed()) failure = out.Error();
    if (failure.empty() && hostSide.badFrame) failure = "an emitted frame is not length-prefixed";
    if (failure.empty() && recon) {
        recon->Flush();
        if (!recon->ok()) failure = o.recon + ": cannot write: " + std::strerror(errno);
    }
    if (failure.empty() && side.recon && o.passes) {
        for (const auto& [frame, data] : reconStore.frames)
            if (std::fwrite(data.data(), 1, data.size(), side.recon.get()) != data.size())
                failure = o.recon + ": cannot write: " + std::strerror(errno);
    }
    const zx::RateOutcome outcome = RateOutcomeOf(zx::CompressorEncoderHandle(c));
    cleanUp();
    const bool startRefused = !startFailure.empty() && failure == startFailure;
    if (!failure.empty())
        return Fail(failure, startRefused    ? kExitUsage
                             : Interrupted() ? kExitInterrupted
                                             : kExitIoError);
    if (hostSide.coded == 0) return Fail(in.name + ": no frame to encode", kExitNotDecoded);
    if (!out.Close(true)) return Fail(out.Error());
    report.Bytes(out.bytes());
    ReportInterrupt("the stream ends after the last picture coded");
    report.Summary(submitted, passes, measured.meter());
    PrintRateOutcome(outcome, report.BitsPerSecond(submitted));
    return Interrupted() ? kExitInterrupted : kExitOk;
}

}  // namespace zxhost
