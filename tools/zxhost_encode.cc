#include "tools/zxhost_encode.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/simd.h"
#include "encoder/component/compressor.h"
#include "encoder/component/compressor_internal.h"
#include "encoder/encoder_lib.h"
#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/rate_control.h"
#include "encoder/source_convert.h"
#include "host/access_keys.h"
#include "host/component.h"
#include "host/compression.h"
#include "host/image_description.h"
#include "host/pixel_buffer.h"
#include "host/plist.h"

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
        } else if (a == "--usage" && i + 1 < argc) {
            o->usage = argv[++i];
        } else if (a == "--bitrate") {
            int32_t v = 0;
            ok = number(i, &v, 8, 0x7FFFFFFF);
            o->bitrate = v;
        } else if (a == "--quality") {
            ok = number(i, &o->quality, 0, 1023);
        } else if (a == "--dump-options") {
            o->dumpOptions = true;
        } else if ((a == "--key" || a == "--pref") && i + 1 < argc) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            ok = eq != std::string::npos && eq > 0;
            if (ok)
                (a == "--key" ? o->keys : o->prefs)
                    .emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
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

bool UsesLibraryRoad(const EncodeOptions& o) {
    return !o.params.empty() || o.qp >= 0 || o.bframes >= 0 || o.refs >= 0 || o.cabac ||
           o.slices >= 0 || o.high || o.threads >= 0 || !o.stats.empty() || !o.passLog.empty();
}

namespace {

// The SPS and then the PPS of the handle through put; "" or what failed.
template <typename Put>
std::string WriteParameterSets(zx::EncoderHandle* h, Put&& put, const std::string& output) {
    std::vector<uint8_t> ps(4096);
    uint32_t size = 0;
    if (Status s = zx::JVTLibEncoWriteSps(h, 0, &size, ps.data()); s != Status::kOk)
        return "SPS not written (status " + std::to_string(zx::ToInt(s)) + ")";
    if (!put(ps.data(), size)) return output + ": write failed";
    if (Status s = zx::JVTLibEncoWritePps(h, 0, &size, ps.data()); s != Status::kOk)
        return "PPS not written (status " + std::to_string(zx::ToInt(s)) + ")";
    if (!put(ps.data(), size)) return output + ": write failed";
    return "";
}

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
    bool lumaOnly;
    std::map<uint32_t, std::vector<uint8_t>> frames;
    static void Sink(void* user, const zx::Picture* picture) {
        auto* self = static_cast<ReconStore*>(user);
        PictureToI420(picture, self->width, self->height, self->lumaOnly,
                      &self->frames[zx::EncoderDisplayNumber(picture)]);
    }
};

// What the final stream carries at one output position.
struct OutputEntry {
    std::vector<uint8_t> bytes;
    zx::FrameCodingResult result{};
    bool coded = false;
};

// The line that says the bit-rate target was not reached when the rate control ran out of the
// QPs it gives (or, multipass, of passes), printed after the summary; nothing otherwise.
void PrintRateOutcome(const zx::RateOutcome& r, double bitsPerSecond) {
    if (r.targetBitRate == 0) return;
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
        if (why) std::printf("%s%s\n", head, why);
        return;
    }
    // An eighth of the pictures at an end of the range: the target lies beyond it.
    const bool top = off > 5.0 && r.picturesAtTop > 0 && r.picturesAtTop * 8 >= r.modelPictures;
    const bool bottom =
        off < -5.0 && r.picturesAtBottom > 0 && r.picturesAtBottom * 8 >= r.modelPictures;
    if (top || bottom)
        std::printf("%s%u of %u pictures at QP %d, the %s QP the rate control gives\n", head,
                    top ? r.picturesAtTop : r.picturesAtBottom, r.modelPictures,
                    top ? r.topQp : r.bottomQp, top ? "highest" : "lowest");
}

zx::RateOutcome RateOutcomeOf(const zx::EncoderHandle* h) {
    zx::RateOutcome r{};
    if (!h || zx::JVTLibEncoGetRateOutcome(h, &r) != Status::kOk) r = zx::RateOutcome{};
    return r;
}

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
    ReconStore recon{w, ht, params->lumaOnly == 1, {}};
    if (!o.recon.empty()) zx::JVTLibEncoSetReconSink(h.get(), &ReconStore::Sink, &recon);
    FilePtr passLog;
    if (!o.passLog.empty()) {
        passLog.reset(std::fopen(o.passLog.c_str(), "w"));
        if (!passLog) return Fail(o.passLog + ": cannot write the file");
        // After each pass: what the plan chose for the next one (its base QP and pivot,
        // whether the QP solver gave way to the pivot solver, and the buffer runs it found as
        // first-last coding indices, "-" for none).
        std::fputs("pass\ttype\tcoded\tstored\tbytes\tnext\tqp\tpivot\tpivotMode\truns\n",
                   passLog.get());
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
        uint32_t next = 0;
        if (Status s = zx::JVTLibEncoProcessBetweenPasses(0, h.get(), &next); s != Status::kOk)
            return Fail("planning after pass " + std::to_string(pass) + " failed (status " +
                        std::to_string(zx::ToInt(s)) + ")");
        if (passLog) {
            const zx::RateControlContext* rc = h->rateControl;
            const zx::RateControlModel* m = rc ? &rc->model : nullptr;
            std::string runs;
            for (uint32_t k = 1; rc && rc->runs.entries && k <= rc->runs.count; ++k)
                runs += (k > 1 ? "," : "") + std::to_string(rc->runs.entries[k].start) + "-" +
                        std::to_string(rc->runs.entries[k].worst);
            std::fprintf(passLog.get(), "%u\t%u\t%u\t%u\t%llu\t%u\t%d\t%d\t%u\t%s\n", pass,
                         type, coded, stored, static_cast<unsigned long long>(bytes), next,
                         m ? m->qp : -1, m ? m->pivot : -1, m ? m->pivotMode : 0u,
                         runs.empty() ? "-" : runs.c_str());
            std::fflush(passLog.get());
        }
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
    if (const std::string e = WriteParameterSets(h.get(), put, o.output); !e.empty())
        return Fail(e);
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
    std::printf("zxhost encode: %u passes, %u frames, %llu bytes, %.1f kbit/s, %.3f s\n", pass + 1,
                frames, static_cast<unsigned long long>(total),
                duration > 0 ? total * 8.0 / duration / 1000.0 : 0.0, seconds);
    if (duration > 0) PrintRateOutcome(RateOutcomeOf(h.get()), total * 8.0 / duration);
    return 0;
}

}  // namespace

int RunEncode(const EncodeOptions& o) {
    return UsesLibraryRoad(o) ? RunEncodeLibrary(o) : RunEncodeComponent(o);
}

int RunEncodeLibrary(const EncodeOptions& o) {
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
    if (o.adjustParams) o.adjustParams(&params);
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
        recon = std::make_unique<ReconWriter>(reconFile.get(), y4m.width, y4m.height,
                                              params.lumaOnly == 1);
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
    if (const std::string e = WriteParameterSets(h.get(), put, o.output); !e.empty())
        return Fail(e);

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
        if (params.fieldCoding) {
            // Field coding: the frame's top field, then its bottom field, each a picture of
            // every other row.
            for (uint8_t parity = 0; parity < 2; ++parity) {
                zx::SourcePictureDesc field = src;
                field.base = packed.data() + size_t{parity} * src.rowBytes;
                field.rowBytes = src.rowBytes * 2;
                field.alignedHeight = field.alignedHeight2 = Align16(ht / 2);
                field.height = ht / 2;
                field.fieldPicture = 1;
                field.fieldBytes = parity;
                field.secondField = parity;
                field.forcedCut = last ? 1 : 0;
                // Fields are numbered and timed as pictures of twice the frame rate.
                field.frameNumber = 2 * submitted + parity;
                field.timeScale = static_cast<int32_t>(2 * y4m.rateNum);
                field.displayTime = static_cast<int32_t>(uint64_t{field.frameNumber} * y4m.rateDen);
                zx::FrameInfo fieldInfo{};
                (void)zx::InitFrameInfo(&fieldInfo);
                if (Status s = encode(&field, &fieldInfo, &pending); s != Status::kOk)
                    return Fail("frame " + std::to_string(submitted) + " field " +
                                std::to_string(parity) + " not coded (status " +
                                std::to_string(zx::ToInt(s)) + ")");
            }
        } else if (Status s = encode(&src, &info, &pending); s != Status::kOk) {
            return Fail("frame " + std::to_string(submitted) + " not coded (status " +
                        std::to_string(zx::ToInt(s)) + ")");
        }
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
    if (duration > 0) PrintRateOutcome(RateOutcomeOf(h.get()), bytes * 8.0 / duration);
    return 0;
}

namespace host = zx::host;
using zx::host::Handle;

namespace {

// The host side of one component encode: the session's callbacks write the emitted frames as
// Annex B (parameter sets from the description's avcC before the first frame) and give back
// the buffers of frames the compressor is done with.
struct ComponentHost {
    FILE* out = nullptr;
    Handle desc = nullptr;
    bool writing = true;  // only the output pass of a multipass session writes
    bool wroteParameterSets = false;
    bool writeFailed = false;
    bool badFrame = false;
    uint64_t bytes = 0;
    uint32_t coded = 0;
    std::map<host::HostRef, host::HostRef> buffers;  // source frame -> its pixel buffer
    std::vector<host::HostRef> done;

    void Put(const uint8_t* data, size_t n) {
        bytes += n;
        if (std::fwrite(data, 1, n, out) != n) writeFailed = true;
    }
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
            h->Put(kStart, 4);
            h->Put(d + at + 4, len);
            at += 4 + len;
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

std::string StatusText(int32_t s) { return "status " + std::to_string(s); }

}  // namespace

int RunEncodeComponent(const EncodeOptions& o) {
    FilePtr in(std::fopen(o.input.c_str(), "rb"));
    if (!in) return Fail(o.input + ": cannot read the file");
    char headerLine[1024];
    if (!std::fgets(headerLine, sizeof headerLine, in.get())) return Fail(o.input + ": empty file");
    std::string line = headerLine;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    Y4mHeader y4m;
    std::string error;
    if (!ParseY4mHeader(line, &y4m, &error)) return Fail(o.input + ": " + error);
    if (y4m.width > 32767 || y4m.height > 32767) return Fail(o.input + ": picture too large");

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
                return Fail("unknown usage '" + o.usage + "'");
        }
        haveUsage = true;
    }
    host::AccessKeyStoreClear();
    for (const auto& [k, v] : o.keys) host::AccessKeyStoreAdd(k, v);
    for (const auto& [k, v] : o.prefs)
        host::PreferenceStoreSet(host::kFrameworkPreferenceDomain, k.c_str(), v.c_str());
    if (o.plainKernels) zx::UseSimdKernels = 0;

    FilePtr out(std::fopen(o.output.c_str(), "wb"));
    if (!out) return Fail(o.output + ": cannot write the file");
    FilePtr reconFile;
    std::unique_ptr<ReconWriter> recon;
    if (!o.recon.empty()) {
        reconFile.reset(std::fopen(o.recon.c_str(), "wb"));
        if (!reconFile) return Fail(o.recon + ": cannot write the file");
        // The component's settings choose no luma-only coding.
        recon = std::make_unique<ReconWriter>(reconFile.get(), y4m.width, y4m.height, false);
    }

    ComponentHost hostSide;
    hostSide.out = out.get();
    const host::HostRef self = host::ZXNewComponentInstance(
        {host::kImageCompressorType, host::FourCC("avc1"), host::FourCC("zorv"), 0, 0});
    host::HostRef session = 0, options = 0, storage = 0;
    const host::ZXCompressionSessionCallbacks callbacks{&hostSide, ComponentHost::Emit,
                                                        ComponentHost::Drop};
    zx::CompressorInstance* c = nullptr;
    host::WQRef attributes = nullptr;
    int result = 0;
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
    if (haveUsage) {
        if (zx::HostStatus s = zx::JVTCompSetComponentProperty(c, host::FourCC("h264"),
                                                               host::FourCC("usag"), 4, &usage);
            s != 0) {
            cleanUp();
            return Fail("usage " + o.usage + " refused (" + StatusText(s) + ")");
        }
    }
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
    const host::Fixed rate = host::HRX2Fix(static_cast<double>(y4m.rateNum) / y4m.rateDen);
    setOption("fran", &rate, 4);
    if (o.bitrate >= 0) {
        const uint32_t aver = static_cast<uint32_t>(o.bitrate / 8);
        setOption("aver", &aver, 4);
    }
    if (o.quality >= 0) setOption("qual", &o.quality, 4);
    if (o.keyint >= 0) setOption("kyfr", &o.keyint, 4);
    // The session's length, when the source file tells it: the rate control spreads the
    // budget over it.
    const uint64_t length =
        SessionFrameCount(in.get(), size_t{y4m.width} * y4m.height * 3 / 2, o.frames);
    if (length > 0) setOption("frco", &length, 8);
    if (o.passes) {
        const uint32_t one = 1;
        setOption("imps", &one, 4);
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
    if (recon) zx::CompressorSetReconSink(c, &ReconWriter::Sink, recon.get());

    const uint32_t w = y4m.width, ht = y4m.height;
    const size_t frameBytes = size_t{w} * ht * 3 / 2;
    const long dataStart = std::ftell(in.get());
    bool printedOptions = false;
    const auto printOptions = [&] {
        if (printedOptions || !c->optionString[0]) return;
        printedOptions = true;
        if (o.dumpOptions) std::printf("zxhost encode: options %s\n", c->optionString);
        if (c->refusedExtraWord[0])
            std::fprintf(stderr, "zxhost: jvtExtraParamsStr ignored: '%s' is not allowed\n",
                         c->refusedExtraWord);
    };
    const auto start = std::chrono::steady_clock::now();
    uint32_t submitted = 0;
    // One pass over the source: every frame handed in, then every pending frame completed.
    const auto runPass = [&]() -> std::string {
        std::fseek(in.get(), dataStart, SEEK_SET);
        std::vector<uint8_t> planar, packed;
        std::vector<host::HostRef> sent;
        submitted = 0;
        while (o.frames < 0 || submitted < static_cast<uint32_t>(o.frames)) {
            if (!ReadFrame(in.get(), frameBytes, &planar, &error)) break;
            PackSource(planar.data(), w, ht, &packed);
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
            printOptions();
            if (c->countingPass) hostSide.done.push_back(frame);
            hostSide.Collect();
            if (s != 0)
                return "frame " + std::to_string(submitted) + " not coded (" + StatusText(s) + ")";
            sent.push_back(frame);
            ++submitted;
        }
        if (!error.empty()) return o.input + ": " + error;
        for (host::HostRef frame : sent) {
            const zx::HostStatus s = zx::JVTCompCompleteFrame(c, frame);
            hostSide.Collect();
            if (s != 0) return "completing frames failed (" + StatusText(s) + ")";
        }
        return "";
    };

    std::string failure;
    if (!o.passes) {
        failure = runPass();
    } else {
        uint32_t flags = host::kPassAnswerFirst;
        for (int pass = 0; pass < 16 && failure.empty(); ++pass) {
            const bool outputPass = (flags & host::kPassModeOutputPass) != 0;
            hostSide.writing = outputPass;
            if (zx::HostStatus s = zx::JVTCompBeginPass(c, flags, 0, storage); s != 0) {
                printOptions();
                failure = "pass " + std::to_string(pass) + " not begun (" + StatusText(s) + ")";
                break;
            }
            printOptions();
            failure = runPass();
            if (!failure.empty()) break;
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
    if (failure.empty() && hostSide.writeFailed) failure = o.output + ": write failed";
    if (failure.empty() && hostSide.badFrame) failure = "an emitted frame is not length-prefixed";
    if (failure.empty() && recon) {
        recon->Flush();
        if (!recon->ok()) failure = o.recon + ": write failed";
    }
    const uint32_t coded = hostSide.coded;
    const uint64_t bytes = hostSide.bytes;
    const zx::RateOutcome outcome = RateOutcomeOf(zx::CompressorEncoderHandle(c));
    cleanUp();
    if (!failure.empty()) return Fail(failure);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double duration = static_cast<double>(submitted) * y4m.rateDen / y4m.rateNum;
    std::printf("zxhost encode: %u frames, %llu bytes, %.1f kbit/s, %.3f s, %.1f frames/s\n", coded,
                static_cast<unsigned long long>(bytes),
                duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0, seconds,
                seconds > 0 ? coded / seconds : 0.0);
    if (duration > 0) PrintRateOutcome(outcome, bytes * 8.0 / duration);
    return result;
}

}  // namespace zxhost
