// What both roads of zxhost encode share: the reconstruction and quality sinks, the output
// stream, the side files, and the lines a run prints (start, progress, summary, rate outcome).
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/dpb.h"
#include "base/picture.h"
#include "encoder/encoder_lib.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_encode.h"
#include "tools/zxhost_progress.h"
#include "tools/zxhost_quality.h"

namespace zxhost {

// The visible width x height of an encoder picture as planar I420 (the chroma plane is
// interleaved CbCr). A luma-only picture has no chroma: its planes are 128, as a decoder
// outputs them. A field picture fills the rows of its parity of a frame already sized.
void PictureToI420(const zx::Picture* picture, uint32_t w, uint32_t h, bool lumaOnly,
                   std::vector<uint8_t>* out);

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
    // The copies reuse the buffers of sources measured: a new block a frame, freed out of
    // order, would grow the heap with the stream.
    void Source(uint32_t frame, const std::vector<uint8_t>& planar) {
        std::vector<uint8_t> copy;
        if (!free_.empty()) {
            copy.swap(free_.back());
            free_.pop_back();
        }
        copy.assign(planar.begin(), planar.end());
        Recycle(sources_[frame]);
        sources_[frame].swap(copy);
        // A source whose reconstruction never came (a frame a later pass keeps as coded).
        while (sources_.size() > kHeldSources) {
            Recycle(sources_.begin()->second);
            sources_.erase(sources_.begin());
        }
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
        // A frame picture takes the buffer of the last one measured (a field pair needs its
        // own, grey where neither field writes).
        if (!picture->fieldFlag) held.data.swap(spare_);
        PictureToI420(picture, w_, h_, false, &held.data);
        if (++held.parts < (picture->fieldFlag ? 2u : 1u)) return;
        if (auto it = sources_.find(frame); it != sources_.end()) {
            meter_.Add(frame,
                       MeasurePicture(it->second.data(), held.data.data(), w_, h_, meter_.ssim()));
            Recycle(it->second);
            sources_.erase(it);
        }
        spare_.swap(held.data);
        held_.erase(frame);
    }

    void Recycle(std::vector<uint8_t>& v) {
        if (v.capacity() > 0 && free_.size() < kHeldSources) free_.push_back(std::move(v));
        v = {};
    }

    uint32_t w_, h_;
    QualityMeter meter_;
    std::map<uint32_t, std::vector<uint8_t>> sources_;
    std::vector<std::vector<uint8_t>> free_;  // buffers of sources measured, for the next
    std::map<uint32_t, Held> held_;
    std::vector<uint8_t> spare_;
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

int Fail(const std::string& message, int status = kExitIoError);

std::string Joined(const std::vector<std::string>& words);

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

inline constexpr char kStatsHeader[] = "frame\tpoc\ttype\tidr\tref\tqp\tbits\tpsnr\tslack\n";

void WriteStatsLine(FILE* f, const zx::FrameCodingResult& r);

// Progress on a terminal while a run goes, and its summary: standard error.
class RunReport {
public:
    RunReport(const Y4mHeader& y4m, uint64_t totalFrames) : y4m_(y4m), total_(totalFrames) {}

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
        if (!progress_.Due()) return;
        const double seconds = progress_.Seconds();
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
        progress_.Show(line);
    }

    // sourceFrames: the frames the stream spans; passes 0 for a single-pass encode.
    void Summary(uint32_t sourceFrames, uint32_t passes, const QualityMeter& quality) {
        progress_.Clear();
        const double seconds = progress_.Seconds();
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
    double Seconds(uint32_t frames) const {
        return y4m_.rateNum ? static_cast<double>(frames) * y4m_.rateDen / y4m_.rateNum : 0.0;
    }

private:
    double Kbps(uint64_t bytes, uint32_t frames) const {
        const double duration = static_cast<double>(frames) * y4m_.rateDen / y4m_.rateNum;
        return duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0;
    }

    Y4mHeader y4m_;
    uint64_t total_;
    ProgressLine progress_;
    uint32_t pictures_ = 0;
    uint32_t types_[3] = {};  // I, P, B
    uint64_t bytes_ = 0;
};

// "rate model 2 at 800.0 kbit/s" or "QP 26", and the other settings that shape the stream.
std::string Settings(const zx::EncoderParams& p);

// The flags of both roads that the encoder as made does not code as asked ("--cabac (it codes
// CAVLC), --bframes 2 (it codes 0 B pictures)"); "" when it codes every one.
std::string FlagsNotKept(const EncodeOptions& o, const zx::EncoderParams& p);

// The road, the option words and the settings of the encoder as made: on standard error, or
// with --dump-options on standard output unless the stream goes there.
void PrintStart(const EncodeOptions& o, const std::string& road, const std::string& words,
                const zx::EncoderParams& p);

// On the library road the option words after the flags may change what a flag asked: said
// after the start lines.
void NoteFlagsNotKept(const EncodeOptions& o, const zx::EncoderParams& p);

// The line that says the bit-rate target was not reached when the rate control ran out of the
// QPs it gives (or, multipass, of passes), printed after the summary; nothing otherwise.
void PrintRateOutcome(const zx::RateOutcome& r, double bitsPerSecond);
// A warning when the stream, over a second or more, codes more bits a second than the MaxBR of
// the level its SPS states allows (at the byte stream's factor, 1200 bit/s, 1500 in High).
void PrintLevelOutcome(const zx::RateOutcome& r, double bitsPerSecond, double seconds);

zx::RateOutcome RateOutcomeOf(const zx::EncoderHandle* h);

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

}  // namespace zxhost
