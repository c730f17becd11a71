#include "tools/zxhost_encode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/simd.h"
#include "encoder/encoder_lib.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "encoder/source_convert.h"

namespace zxhost {

using zx::Status;

namespace {

uint32_t Align16(uint32_t v) { return (v + 15) & ~15u; }

bool ParseUnsigned(const std::string& s, uint32_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 10);
    if (!end || *end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The reconstructed pictures in display order: each arrives in coding order and is written as
// soon as every earlier frame has been.
class ReconWriter {
public:
    ReconWriter(FILE* f, uint32_t width, uint32_t height) : f_(f), w_(width), h_(height) {}

    static void Sink(void* user, const zx::Picture* picture) {
        static_cast<ReconWriter*>(user)->Take(picture);
    }

    void Flush() {
        for (auto& [frame, data] : held_) Write(data);
        held_.clear();
    }
    bool ok() const { return ok_; }

private:
    void Take(const zx::Picture* picture) {
        const zx::PictureBuffer& b = picture->pictureBuffer;
        std::vector<uint8_t> data(size_t{w_} * h_ * 3 / 2);
        uint8_t* y = data.data();
        uint8_t* cb = y + size_t{w_} * h_;
        uint8_t* cr = cb + size_t{w_ / 2} * (h_ / 2);
        for (uint32_t r = 0; r < h_; ++r)
            std::memcpy(y + size_t{r} * w_, b.lumaOrigin + size_t{r} * b.lumaStride, w_);
        for (uint32_t r = 0; r < h_ / 2; ++r) {
            const uint8_t* c = b.chromaOrigin + size_t{r} * b.chromaStride;
            for (uint32_t x = 0; x < w_ / 2; ++x) {
                cb[size_t{r} * (w_ / 2) + x] = c[2 * x];
                cr[size_t{r} * (w_ / 2) + x] = c[2 * x + 1];
            }
        }
        held_[zx::EncoderDisplayNumber(picture)] = std::move(data);
        while (!held_.empty() && held_.begin()->first == next_) {
            Write(held_.begin()->second);
            held_.erase(held_.begin());
            ++next_;
        }
    }
    void Write(const std::vector<uint8_t>& data) {
        if (std::fwrite(data.data(), 1, data.size(), f_) != data.size()) ok_ = false;
    }

    FILE* f_;
    uint32_t w_, h_;
    uint32_t next_ = 0;
    bool ok_ = true;
    std::map<uint32_t, std::vector<uint8_t>> held_;
};

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct HandleCloser {
    void operator()(zx::EncoderHandle* h) const { zx::JVTLibEncoDispose(h); }
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "zxhost: %s\n", message.c_str());
    return 1;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// Reads the next frame of a y4m file after its FRAME line; false at the end of the file.
bool ReadFrame(FILE* f, size_t bytes, std::vector<uint8_t>* frame, std::string* error) {
    char line[256];
    if (!std::fgets(line, sizeof line, f)) return false;
    if (std::strncmp(line, "FRAME", 5) != 0) {
        *error = "not a y4m frame header";
        return false;
    }
    frame->resize(bytes);
    if (std::fread(frame->data(), 1, bytes, f) != bytes) {
        *error = "truncated frame";
        return false;
    }
    return true;
}

}  // namespace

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
                break;
            }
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
    if (h.width == 0 || h.height == 0 || h.width > 8192 || h.height > 8192 || (h.width & 1) ||
        (h.height & 1)) {
        *error = "bad picture size " + std::to_string(h.width) + "x" + std::to_string(h.height);
        return false;
    }
    *out = h;
    return true;
}

std::vector<std::string> EncodeWords(const EncodeOptions& o, const Y4mHeader& h) {
    std::vector<std::string> w = {std::to_string(h.width), std::to_string(h.height)};
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.6f", static_cast<double>(h.rateNum) / h.rateDen);
    w.insert(w.end(), {"-21", rate});
    const auto add = [&](const char* word, int32_t value) {
        if (value >= 0) w.insert(w.end(), {word, std::to_string(value)});
    };
    add("-08", o.qp);
    add("-06", o.bframes);
    add("-32", o.refs);
    if (o.cabac) w.insert(w.end(), {"-37", "1"});
    add("-22", o.keyint);
    add("-34", o.slices);
    if (o.high) w.insert(w.end(), {"-153", "100", "-152", "1"});
    add("-35", o.threads);
    std::istringstream in(o.params);
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

void PackSource(const uint8_t* planar, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
    const uint32_t aw = Align16(width), ah = Align16(height);
    std::vector<uint8_t> aligned(size_t{aw} * ah * 3 / 2);
    const auto extend = [](const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t dw,
                           uint32_t dh) {
        for (uint32_t r = 0; r < dh; ++r) {
            const uint8_t* s = src + size_t{r < h ? r : h - 1} * w;
            uint8_t* d = dst + size_t{r} * dw;
            std::memcpy(d, s, w);
            std::memset(d + w, s[w - 1], dw - w);
        }
    };
    extend(planar, width, height, aligned.data(), aw, ah);
    const uint8_t* cb = planar + size_t{width} * height;
    const uint8_t* cr = cb + size_t{width / 2} * (height / 2);
    uint8_t* acb = aligned.data() + size_t{aw} * ah;
    uint8_t* acr = acb + size_t{aw / 2} * (ah / 2);
    extend(cb, width / 2, height / 2, acb, aw / 2, ah / 2);
    extend(cr, width / 2, height / 2, acr, aw / 2, ah / 2);
    out->assign(size_t{aw} * 2 * ah, 0);
    zx::Yuv420ToUyvy(aligned.data(), aw, ah, out->data(), aw * 2);
}

int ParseEncodeArguments(int argc, char** argv, EncodeOptions* o) {
    const auto number = [&](int& i, int32_t* v, int32_t lo, int32_t hi) {
        if (i + 1 >= argc) return false;
        char* end = nullptr;
        const long n = std::strtol(argv[++i], &end, 10);
        if (!end || *end || n < lo || n > hi) return false;
        *v = static_cast<int32_t>(n);
        return true;
    };
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = true;
        if (a == "-o" && i + 1 < argc) {
            o->output = argv[++i];
        } else if (a == "--params" && i + 1 < argc) {
            o->params = argv[++i];
        } else if (a == "--recon" && i + 1 < argc) {
            o->recon = argv[++i];
        } else if (a == "--stats" && i + 1 < argc) {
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
        } else if (a == "--passes") {
            o->passes = true;
        } else if (a == "--pass-log" && i + 1 < argc) {
            o->passLog = argv[++i];
        } else if (a == "--plain-kernels") {
            o->plainKernels = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "zxhost: unknown or incomplete encode option '%s'\n", a.c_str());
            return 2;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            std::fprintf(stderr, "zxhost: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "zxhost: bad value for '%s'\n", a.c_str());
            return 2;
        }
    }
    if (o->input.empty() || o->output.empty()) {
        std::fprintf(stderr, "zxhost: encode needs an input and -o OUTPUT\n");
        return 2;
    }
    return 0;
}

namespace {

zx::SourcePictureDesc SourceOf(const std::vector<uint8_t>& packed, const Y4mHeader& y4m,
                               uint32_t index, bool last) {
    zx::SourcePictureDesc src{};
    src.base = packed.data();
    src.rowBytes = Align16(y4m.width) * 2;
    src.pixelFormat = zx::kPixelFormat2vuy;
    src.alignedWidth = Align16(y4m.width);
    src.width = y4m.width;
    src.alignedHeight = src.alignedHeight2 = Align16(y4m.height);
    src.height = y4m.height;
    src.forcedCut = last ? 1 : 0;
    src.timeScale = static_cast<int32_t>(y4m.rateNum);
    src.duration = static_cast<int32_t>(y4m.rateDen);
    src.displayTime = static_cast<int32_t>(uint64_t{index} * y4m.rateDen);
    src.frameNumber = index;
    return src;
}

// The recon of every frame as the pass that last coded it made it, by frame number.
struct ReconStore {
    uint32_t width, height;
    std::map<uint32_t, std::vector<uint8_t>> frames;
    static void Sink(void* user, const zx::Picture* picture) {
        auto* self = static_cast<ReconStore*>(user);
        const zx::PictureBuffer& b = picture->pictureBuffer;
        const uint32_t w = self->width, h = self->height;
        std::vector<uint8_t>& data = self->frames[zx::EncoderDisplayNumber(picture)];
        data.assign(size_t{w} * h * 3 / 2, 0);
        uint8_t* y = data.data();
        uint8_t* cb = y + size_t{w} * h;
        uint8_t* cr = cb + size_t{w / 2} * (h / 2);
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(y + size_t{r} * w, b.lumaOrigin + size_t{r} * b.lumaStride, w);
        for (uint32_t r = 0; r < h / 2; ++r) {
            const uint8_t* c = b.chromaOrigin + size_t{r} * b.chromaStride;
            for (uint32_t x = 0; x < w / 2; ++x) {
                cb[size_t{r} * (w / 2) + x] = c[2 * x];
                cr[size_t{r} * (w / 2) + x] = c[2 * x + 1];
            }
        }
    }
};

// What the final stream carries at one output position.
struct OutputEntry {
    std::vector<uint8_t> bytes;
    zx::FrameCodingResult result{};
    bool coded = false;
};

constexpr uint32_t kMaxPasses = 32;

int RunPasses(const EncodeOptions& o, const Y4mHeader& y4m, FILE* in, zx::EncoderParams* params,
              const std::vector<std::string>& words) {
    if (params->passCount <= 0) return Fail("--passes needs a pass count (-10): " + Joined(words));
    const uint32_t w = y4m.width, ht = y4m.height;
    const size_t frameBytes = size_t{w} * ht * 3 / 2;
    std::vector<std::vector<uint8_t>> packed;
    std::string error;
    for (std::vector<uint8_t> frame;
         (o.frames < 0 || packed.size() < static_cast<size_t>(o.frames)) &&
         ReadFrame(in, frameBytes, &frame, &error);) {
        packed.emplace_back();
        PackSource(frame.data(), w, ht, &packed.back());
    }
    if (!error.empty()) return Fail(o.input + ": " + error);
    const auto n = static_cast<uint32_t>(packed.size());

    zx::EncoderHandle* raw = nullptr;
    const Status created = zx::JVTLibEncoCreate(n, params, &raw);
    std::unique_ptr<zx::EncoderHandle, HandleCloser> h(raw);
    if (created != Status::kOk)
        return Fail("encoder creation failed (status " + std::to_string(zx::ToInt(created)) +
                    "): " + Joined(words));
    ReconStore recon{w, ht, {}};
    if (!o.recon.empty()) zx::JVTLibEncoSetReconSink(h.get(), &ReconStore::Sink, &recon);
    FilePtr passLog;
    if (!o.passLog.empty()) {
        passLog.reset(std::fopen(o.passLog.c_str(), "w"));
        if (!passLog) return Fail(o.passLog + ": cannot write the file");
        std::fputs("pass\ttype\tcoded\tstored\tbytes\n", passLog.get());
    }

    std::vector<OutputEntry> outputs;
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h.get());
    uint8_t* frameBuffer = zx::JVTLibEncoGetFrameBuffer(h.get());
    const auto start = std::chrono::steady_clock::now();
    uint32_t type = 1, pass = 0;
    for (;; ++pass) {
        if (pass == kMaxPasses) return Fail("the library planned more than 32 passes");
        if (Status s = zx::JVTLibEncoBeginPass(h.get(), 0, type); s != Status::kOk)
            return Fail("pass " + std::to_string(pass) + " of type " + std::to_string(type) +
                        " not begun (status " + std::to_string(zx::ToInt(s)) + ")");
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
            zx::FrameInfo info{};
            (void)zx::InitFrameInfo(&info);
            if (Status s = encode(&src, &info); s != Status::kOk)
                return Fail("pass " + std::to_string(pass) + ": frame " + std::to_string(i) +
                            " not coded (status " + std::to_string(zx::ToInt(s)) + ")");
        }
        for (uint32_t guard = 0; pending && guard < n + 64; ++guard) {
            if (Status s = encode(nullptr, nullptr); s != Status::kOk)
                return Fail("pass " + std::to_string(pass) + ": draining failed (status " +
                            std::to_string(zx::ToInt(s)) + ")");
        }
        if (pending) return Fail("the encoder still holds pictures after draining");
        if (passLog)
            std::fprintf(passLog.get(), "%u\t%u\t%u\t%u\t%llu\n", pass, type, coded, stored,
                         static_cast<unsigned long long>(bytes));
        uint32_t next = 0;
        if (Status s = zx::JVTLibEncoProcessBetweenPasses(0, h.get(), &next); s != Status::kOk)
            return Fail("planning after pass " + std::to_string(pass) + " failed (status " +
                        std::to_string(zx::ToInt(s)) + ")");
        if (passLog) std::fflush(passLog.get());
        if (next == 127) break;
        type = next;
    }

    FilePtr out(std::fopen(o.output.c_str(), "wb"));
    if (!out) return Fail(o.output + ": cannot write the file");
    uint64_t total = 0;
    const auto put = [&](const uint8_t* data, size_t size) {
        total += size;
        return std::fwrite(data, 1, size, out.get()) == size;
    };
    std::vector<uint8_t> ps(4096);
    uint32_t size = 0;
    if (Status s = zx::JVTLibEncoWriteSps(h.get(), 0, &size, ps.data()); s != Status::kOk)
        return Fail("SPS not written (status " + std::to_string(zx::ToInt(s)) + ")");
    if (!put(ps.data(), size)) return Fail(o.output + ": write failed");
    if (Status s = zx::JVTLibEncoWritePps(h.get(), 0, &size, ps.data()); s != Status::kOk)
        return Fail("PPS not written (status " + std::to_string(zx::ToInt(s)) + ")");
    if (!put(ps.data(), size)) return Fail(o.output + ": write failed");
    FilePtr statsFile;
    if (!o.stats.empty()) {
        statsFile.reset(std::fopen(o.stats.c_str(), "w"));
        if (!statsFile) return Fail(o.stats + ": cannot write the file");
        std::fputs("frame\tpoc\ttype\tidr\tref\tqp\tbits\tpsnr\tslack\n", statsFile.get());
    }
    uint32_t frames = 0;
    for (const OutputEntry& e : outputs) {
        if (!e.coded) continue;
        ++frames;
        if (!put(e.bytes.data(), e.bytes.size())) return Fail(o.output + ": write failed");
        if (statsFile) {
            const zx::FrameCodingResult& r = e.result;
            std::fprintf(statsFile.get(), "%u\t%d\t%u\t%u\t%u\t%d\t%u\t%.4f\t%u\n", r.frameNumber,
                         r.poc, r.sliceType, r.idrFlag, r.reference, r.qp, r.bits, r.psnr,
                         r.bufferSlack);
        }
    }
    if (!o.recon.empty()) {
        FilePtr reconFile(std::fopen(o.recon.c_str(), "wb"));
        if (!reconFile) return Fail(o.recon + ": cannot write the file");
        for (const auto& [frame, data] : recon.frames)
            if (std::fwrite(data.data(), 1, data.size(), reconFile.get()) != data.size())
                return Fail(o.recon + ": write failed");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double duration = static_cast<double>(n) * y4m.rateDen / y4m.rateNum;
    std::printf("zxhost encode: %u passes, %u frames, %llu bytes, %.1f kbit/s, %.3f s\n",
                pass + 1, frames, static_cast<unsigned long long>(total),
                duration > 0 ? total * 8.0 / duration / 1000.0 : 0.0, seconds);
    return 0;
}

}  // namespace

int RunEncode(const EncodeOptions& o) {
    FilePtr in(std::fopen(o.input.c_str(), "rb"));
    if (!in) return Fail(o.input + ": cannot read the file");
    char headerLine[1024];
    if (!std::fgets(headerLine, sizeof headerLine, in.get())) return Fail(o.input + ": empty file");
    std::string line = headerLine;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    Y4mHeader y4m;
    std::string error;
    if (!ParseY4mHeader(line, &y4m, &error)) return Fail(o.input + ": " + error);

    const std::vector<std::string> words = EncodeWords(o, y4m);
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    zx::EncoderParams params{};
    (void)zx::SetEncoderParamDefaults(&params);
    if (Status s = zx::ParseEncoderOptions(0, 0, static_cast<int32_t>(pointers.size()),
                                           pointers.data(), &params);
        s != Status::kOk)
        return Fail("option words refused (status " + std::to_string(zx::ToInt(s)) +
                    "): " + Joined(words));
    if (o.plainKernels) zx::UseSimdKernels = 0;
    if (o.passes) return RunPasses(o, y4m, in.get(), &params, words);

    zx::EncoderHandle* raw = nullptr;
    const Status created = zx::JVTLibEncoCreate(0, &params, &raw);
    std::unique_ptr<zx::EncoderHandle, HandleCloser> h(raw);
    if (created != Status::kOk)
        return Fail("encoder creation failed (status " + std::to_string(zx::ToInt(created)) +
                    "): " + Joined(words));

    FilePtr out(std::fopen(o.output.c_str(), "wb"));
    if (!out) return Fail(o.output + ": cannot write the file");
    FilePtr reconFile;
    std::unique_ptr<ReconWriter> recon;
    if (!o.recon.empty()) {
        reconFile.reset(std::fopen(o.recon.c_str(), "wb"));
        if (!reconFile) return Fail(o.recon + ": cannot write the file");
        recon = std::make_unique<ReconWriter>(reconFile.get(), y4m.width, y4m.height);
        zx::JVTLibEncoSetReconSink(h.get(), &ReconWriter::Sink, recon.get());
    }
    FilePtr statsFile;
    if (!o.stats.empty()) {
        statsFile.reset(std::fopen(o.stats.c_str(), "w"));
        if (!statsFile) return Fail(o.stats + ": cannot write the file");
        std::fputs("frame\tpoc\ttype\tidr\tref\tqp\tbits\tpsnr\tslack\n", statsFile.get());
    }

    uint64_t bytes = 0;
    const auto put = [&](const uint8_t* data, uint32_t n) {
        bytes += n;
        return std::fwrite(data, 1, n, out.get()) == n;
    };
    std::vector<uint8_t> ps(4096);
    uint32_t size = 0;
    if (Status s = zx::JVTLibEncoWriteSps(h.get(), 0, &size, ps.data()); s != Status::kOk)
        return Fail("SPS not written (status " + std::to_string(zx::ToInt(s)) + ")");
    if (!put(ps.data(), size)) return Fail(o.output + ": write failed");
    if (Status s = zx::JVTLibEncoWritePps(h.get(), 0, &size, ps.data()); s != Status::kOk)
        return Fail("PPS not written (status " + std::to_string(zx::ToInt(s)) + ")");
    if (!put(ps.data(), size)) return Fail(o.output + ": write failed");

    const uint32_t w = y4m.width, ht = y4m.height;
    const size_t frameBytes = size_t{w} * ht * 3 / 2;
    zx::FrameCodingResult* result = zx::JVTLibEncoGetResultRecord(h.get());
    uint8_t* frameBuffer = zx::JVTLibEncoGetFrameBuffer(h.get());
    uint32_t coded = 0;
    const auto encode = [&](const zx::SourcePictureDesc* src, zx::FrameInfo* info,
                            uint8_t* pending) -> Status {
        uint32_t outSize = 0, resultSize = 0;
        uint8_t fromStore = 0, cut = 0;
        const Status s =
            zx::JVTLibEncoEncodePicture(h.get(), info, src, 0, &outSize, frameBuffer, &resultSize,
                                        result, &fromStore, pending, &cut, 0);
        if (s != Status::kOk) return s;
        if (outSize && !put(frameBuffer, outSize)) return Status::kGeneral;
        if (resultSize == sizeof(zx::FrameCodingResult)) {
            ++coded;
            if (statsFile)
                std::fprintf(statsFile.get(), "%u\t%d\t%u\t%u\t%u\t%d\t%u\t%.4f\t%u\n",
                             result->frameNumber, result->poc, result->sliceType, result->idrFlag,
                             result->reference, result->qp, result->bits, result->psnr,
                             result->bufferSlack);
        }
        return Status::kOk;
    };

    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> current, next, packed;
    bool have = ReadFrame(in.get(), frameBytes, &current, &error);
    if (!error.empty()) return Fail(o.input + ": " + error);
    uint32_t submitted = 0;
    uint8_t pending = 0;
    while (have && (o.frames < 0 || submitted < static_cast<uint32_t>(o.frames))) {
        const bool last = !ReadFrame(in.get(), frameBytes, &next, &error) ||
                          (o.frames >= 0 && submitted + 1 == static_cast<uint32_t>(o.frames));
        if (!error.empty()) return Fail(o.input + ": " + error);
        PackSource(current.data(), w, ht, &packed);
        zx::SourcePictureDesc src{};
        src.base = packed.data();
        src.rowBytes = Align16(w) * 2;
        src.pixelFormat = zx::kPixelFormat2vuy;
        src.alignedWidth = Align16(w);
        src.width = w;
        src.alignedHeight = src.alignedHeight2 = Align16(ht);
        src.height = ht;
        src.forcedCut = last ? 1 : 0;
        src.timeScale = static_cast<int32_t>(y4m.rateNum);
        src.duration = static_cast<int32_t>(y4m.rateDen);
        src.displayTime = static_cast<int32_t>(uint64_t{submitted} * y4m.rateDen);
        src.frameNumber = submitted;
        zx::FrameInfo info{};
        (void)zx::InitFrameInfo(&info);
        if (Status s = encode(&src, &info, &pending); s != Status::kOk)
            return Fail("frame " + std::to_string(submitted) + " not coded (status " +
                        std::to_string(zx::ToInt(s)) + ")");
        ++submitted;
        have = !last;
        current.swap(next);
    }
    // Drain: each call may hand out one held picture.
    for (uint32_t guard = 0; pending && guard < submitted + 64; ++guard) {
        if (Status s = encode(nullptr, nullptr, &pending); s != Status::kOk)
            return Fail("draining failed (status " + std::to_string(zx::ToInt(s)) + ")");
    }
    if (pending) return Fail("the encoder still holds pictures after draining");
    if (recon) {
        recon->Flush();
        if (!recon->ok()) return Fail(o.recon + ": write failed");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double duration = static_cast<double>(submitted) * y4m.rateDen / y4m.rateNum;
    std::printf("zxhost encode: %u frames, %llu bytes, %.1f kbit/s, %.3f s, %.1f frames/s\n", coded,
                static_cast<unsigned long long>(bytes),
                duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0, seconds,
                seconds > 0 ? coded / seconds : 0.0);
    return 0;
}

}  // namespace zxhost
