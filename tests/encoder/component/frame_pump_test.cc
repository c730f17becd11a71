// The frame pump: source frames through the component against the library road from the same
// configured block, decoded by FFmpeg against the reconstruction; sample flags and frame types
// from the result record; outputs matched to pending frames; the pending list's bound;
// completing and dropping; stored multipass records and the output pass that replays them; the
// pixel buffers' locks balanced on every road.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/dpb.h"
#include "base/memory.h"
#include "base/picture.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "tests/encoder/component/compressor_fixture.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_encode.h"

namespace zx::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Source {
    uint32_t width = 0, height = 0;
    std::vector<Bytes> planar;  // I420 frames
};

Source LoadSource(const std::string& name, uint32_t frames) {
    Source s;
    std::ifstream in(std::string(ZX_SHARED_DIR) + "/sources/" + name, std::ios::binary);
    std::string header;
    std::getline(in, header);
    zxhost::Y4mHeader h;
    std::string error;
    if (!zxhost::ParseY4mHeader(header, &h, &error)) return s;
    s.width = h.width;
    s.height = h.height;
    const size_t bytes = size_t{h.width} * h.height * 3 / 2;
    for (uint32_t i = 0; i < frames; ++i) {
        std::string line;
        if (!std::getline(in, line)) break;
        Bytes f(bytes);
        if (!in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(bytes))) break;
        s.planar.push_back(std::move(f));
    }
    return s;
}

// Reconstructed pictures in display order, as I420.
struct ReconCollector {
    uint32_t w, h;
    std::map<uint32_t, Bytes> pictures;
    static void Sink(void* user, const Picture* picture) {
        auto* r = static_cast<ReconCollector*>(user);
        const PictureBuffer& b = picture->pictureBuffer;
        Bytes out(size_t{r->w} * r->h * 3 / 2);
        uint8_t* cb = out.data() + size_t{r->w} * r->h;
        uint8_t* cr = cb + size_t{r->w / 2} * (r->h / 2);
        for (uint32_t y = 0; y < r->h; ++y)
            std::memcpy(out.data() + size_t{y} * r->w, b.lumaOrigin + size_t{y} * b.lumaStride,
                        r->w);
        for (uint32_t y = 0; y < r->h / 2; ++y)
            for (uint32_t x = 0; x < r->w / 2; ++x) {
                cb[y * (r->w / 2) + x] = b.chromaOrigin[y * b.chromaStride + 2 * x];
                cr[y * (r->w / 2) + x] = b.chromaOrigin[y * b.chromaStride + 2 * x + 1];
            }
        r->pictures[EncoderDisplayNumber(picture)] = std::move(out);
    }
    Bytes All() const {
        Bytes all;
        for (const auto& [n, p] : pictures) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

// Length-prefixed units (4-byte big-endian lengths) rewritten with start codes.
void AppendAsAnnexB(const Bytes& sample, Bytes* out) {
    for (size_t at = 0; at + 4 <= sample.size();) {
        const uint32_t n = uint32_t{sample[at]} << 24 | uint32_t{sample[at + 1]} << 16 |
                           uint32_t{sample[at + 2]} << 8 | sample[at + 3];
        ASSERT_LE(at + 4 + n, sample.size());
        out->insert(out->end(), {0, 0, 0, 1});
        out->insert(out->end(), sample.begin() + static_cast<long>(at) + 4,
                    sample.begin() + static_cast<long>(at + 4 + n));
        at += 4 + n;
    }
}

// The parameter sets of the description's avcC, with start codes.
Bytes ParameterSetsFromAvcC(Handle desc) {
    Handle ext = nullptr;
    Bytes out;
    EXPECT_EQ(host::ZXGetImageDescriptionExtension(desc, &ext, FourCC("avcC"), 1), 0);
    if (!ext) return out;
    const uint8_t* r = *ext;
    const uint32_t s = uint32_t{r[6]} << 8 | r[7];
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), r + 8, r + 8 + s);
    const uint32_t p = uint32_t{r[9 + s]} << 8 | r[10 + s];
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), r + 11 + s, r + 11 + s + p);
    host::XDMemDisposeHandle(ext);
    return out;
}

Bytes FfmpegDecode(const Bytes& stream, const std::string& name) {
    const std::string path =
        ::testing::TempDir() + "/pump_" + std::to_string(getpid()) + "_" + name + ".264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    const std::string cmd = "ffmpeg -nostdin -v error -xerror -err_detect explode -i " + path +
                            " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    Bytes out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.insert(out.end(), buf, buf + n);
    pclose(p);
    std::remove(path.c_str());
    return out;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// Copies an I420 frame into the fixture's next '2vuy' source buffer.
host::HostRef SourceFrame(CompressorFixture& f, const Source& s, uint32_t i) {
    const host::HostRef frame = f.MakeFrame(int64_t{i} * 1000, 1000, 25000);
    const host::HostRef buffer = host::ZXCompressorSourceFrameGetPixelBuffer(frame);
    Bytes packed;
    zxhost::PackSource(s.planar[i].data(), s.width, s.height, &packed);
    const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(buffer);
    const uint32_t packedRow = ((s.width + 15) & ~15u) * 2;
    uint8_t* base = host::YJPixelBufferGetBaseAddress(buffer);
    for (uint32_t y = 0; y < packed.size() / packedRow; ++y)
        std::memcpy(base + size_t{y} * rowBytes, packed.data() + size_t{y} * packedRow, packedRow);
    return frame;
}

// The library road from `params`: every coded picture's bytes in framing 5. Each frame goes
// with the frame information the frame pump hands the encoder for the instance, as a host of the
// library hands it: the session's rate (lowered to a data-rate limit), the usage's frame options.
std::vector<Bytes> LibraryRoad(EncoderParams params, const Source& s, CompressorInstance* c) {
    std::vector<Bytes> out;
    EncoderHandle* h = nullptr;
    EXPECT_EQ(JVTLibEncoCreate(0, &params, &h), Status::kOk);
    if (!h) return out;
    uint8_t* buffer = JVTLibEncoGetFrameBuffer(h);
    FrameCodingResult* result = JVTLibEncoGetResultRecord(h);
    uint8_t pending = 0;
    const auto step = [&](const SourcePictureDesc* d, FrameInfo* info) {
        uint32_t size = 0, resultSize = 0;
        uint8_t fromStore = 0, cut = 0;
        EXPECT_EQ(JVTLibEncoEncodePicture(h, info, d, 5, &size, buffer, &resultSize, result,
                                          &fromStore, &pending, &cut, 0),
                  Status::kOk);
        if (resultSize) out.emplace_back(buffer, buffer + size);
    };
    for (uint32_t i = 0; i < s.planar.size(); ++i) {
        Bytes packed;
        zxhost::PackSource(s.planar[i].data(), s.width, s.height, &packed);
        SourcePictureDesc d{};
        d.base = packed.data();
        d.rowBytes = ((s.width + 15) & ~15u) * 2;
        d.pixelFormat = kPixelFormat2vuy;
        d.alignedWidth = (s.width + 15) & ~15u;
        d.width = s.width;
        d.alignedHeight = d.alignedHeight2 = (s.height + 15) & ~15u;
        d.height = s.height;
        d.duration = 1000;
        d.displayTime = static_cast<int32_t>(i * 1000);
        d.timeScale = 25000;
        d.frameNumber = i;
        FrameInfo info;
        FillFrameInfo(c, 0, FrameKeyFlag(c, 0), i, d.duration, &info);
        step(&d, &info);
    }
    for (int guard = 0; pending && guard < 64; ++guard) step(nullptr, nullptr);
    JVTLibEncoDispose(h);
    return out;
}

struct PresetRun {
    const char* name;
    std::vector<const char*> sources;
    uint32_t usage;
    bool rateLimit;
    bool restrict;                     // switch off the stages still to come
    const char* needs;                 // what the preset waits for while it is refused
    const char* knownFault = nullptr;  // an open fault: the run skips, naming it
    // The preset keeps a rate of its own without 'aver' (the Velmora preset's 800 kbit/s at
    // this size, each picture budgeted at twice its share): it is not in quality mode.
    bool ownRate = false;
};

// Mean PSNR-Y of the pictures against the source.
double MeanPsnrY(const Bytes& pictures, const Source& s) {
    const size_t frame = size_t{s.width} * s.height * 3 / 2, luma = size_t{s.width} * s.height;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < s.planar.size() && (i + 1) * frame <= pictures.size(); ++i, ++n) {
        double se = 0;
        for (size_t k = 0; k < luma; ++k) {
            const double d = static_cast<double>(pictures[i * frame + k]) - s.planar[i][k];
            se += d * d;
        }
        sum += se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(luma) / se);
    }
    return n ? sum / static_cast<double>(n) : 0.0;
}

// x264's intra PSNR-Y at QP 26 over 4 frames (tests/encoder/x264_reference.tsv) less 1 dB.
double QpFloor(const std::string& source) {
    std::ifstream in(std::string(ZX_SOURCE_DIR) + "/tests/encoder/x264_reference.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string kind, src;
        int32_t qp = 0;
        uint32_t frames = 0;
        double psnr = 0;
        if (row >> kind >> src >> qp >> frames >> psnr && kind == "ionly" && qp == 26 &&
            frames == 4 && source.rfind(src, 0) == 0)
            return psnr - 1.0;
    }
    ADD_FAILURE() << "no x264 reference for " << source;
    return 99.0;
}

// True when the Annex B stream holds an SEI NAL unit (the encoder writes only its private SEI
// and, with HRD signalling, buffering periods).
bool HasSeiNal(const Bytes& stream) {
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 31) == 6)
            return true;
    return false;
}

// The MD5s of our decoder's pictures of an Annex B stream.
std::vector<std::string> OurDecoderMd5s(const Bytes& stream, const std::string& name) {
    const std::string path =
        ::testing::TempDir() + "/pump_" + std::to_string(getpid()) + "_" + name + ".dec.264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    zxhost::DecodeOptions o;
    o.input = path;
    o.md5 = true;  // one "INDEX MD5" line per picture on standard output
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = zxhost::RunDecode(o);
    const std::string lines = testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    std::vector<std::string> md5s;
    std::istringstream in(lines);
    for (std::string index, m; in >> index >> m;) md5s.push_back(m);
    std::remove(path.c_str());
    return md5s;
}

void PrintTo(const PresetRun& run, std::ostream* os) { *os << run.name; }

// One preset through the component: its frames against the library road from the same block,
// the stream decoded by FFmpeg against the reconstruction.
void RunPreset(const PresetRun& run, const std::string& sourceName, uint32_t frames) {
    if (run.knownFault) GTEST_SKIP() << run.name << ": " << run.knownFault;
    const Source s = LoadSource(sourceName, frames);
    ASSERT_EQ(s.planar.size(), frames);
    CompressorFixture f;
    f.c->usage = run.usage;
    if (run.rateLimit) f.SetOption("hard", std::array<uint32_t, 2>{200000, 0x3F800000u});
    f.SetOption("fran", int32_t{25 << 16});
    ASSERT_EQ(f.Prepare(static_cast<int16_t>(s.width), static_cast<int16_t>(s.height)), 0);
    FrameInfo info;
    EncoderParams params;
    ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &params), 0);
    if (run.restrict) RestrictToBuiltStages(&params);
    const EncoderParams block = params;
    if (const int32_t s0 = CreateEncoderFromParams(f.c, &params); s0 != 0) {
        ASSERT_EQ(s0, ToInt(Status::kUnsupported)) << run.name;
        ASSERT_EQ(f.c->encoder, nullptr);
        GTEST_SKIP() << run.name << " needs " << run.needs;
    }
    ReconCollector recon{s.width, s.height, {}};
    JVTLibEncoSetReconSink(CompressorEncoderHandle(f.c), &ReconCollector::Sink, &recon);
    std::vector<host::HostRef> sent;
    for (uint32_t i = 0; i < frames; ++i) {
        sent.push_back(SourceFrame(f, s, i));
        const HostStatus e = JVTCompEncodeFrame(f.c, sent.back());
        if (e == ToInt(Status::kUnsupported) && !run.restrict)
            GTEST_SKIP() << run.name << " needs " << run.needs;
        ASSERT_EQ(e, 0) << i;
    }
    for (host::HostRef frame : sent) {
        const HostStatus e = JVTCompCompleteFrame(f.c, frame);
        if (e == ToInt(Status::kUnsupported) && !run.restrict)
            GTEST_SKIP() << run.name << " needs " << run.needs;
        ASSERT_EQ(e, 0);
    }
    EXPECT_TRUE(f.dropped.empty());
    EXPECT_EQ(f.c->pendingCount, 0);

    const std::vector<Bytes> library = LibraryRoad(block, s, f.c);
    ASSERT_EQ(f.emitted.size(), library.size());
    for (size_t i = 0; i < library.size(); ++i)
        EXPECT_EQ(f.emitted[i].bytes, library[i]) << run.name << " frame " << i;
    EXPECT_EQ(f.emitted.size(), frames);

    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    Bytes stream = ParameterSetsFromAvcC(f.desc);
    for (const EmittedFrame& e : f.emitted) AppendAsAnnexB(e.bytes, &stream);
    const Bytes decoded = FfmpegDecode(stream, std::string(run.name) + "_" + sourceName);
    EXPECT_EQ(decoded.size(), recon.All().size());
    EXPECT_TRUE(decoded == recon.All()) << run.name << ": FFmpeg differs from the reconstruction";
    std::vector<std::string> reconMd5s;
    for (const auto& [n, picture] : recon.pictures) {
        zxhost::Md5 m;
        zxhost::Md5Init(&m);
        zxhost::Md5Update(&m, picture.data(), picture.size());
        reconMd5s.push_back(zxhost::Md5Final(&m));
    }
    // A stream with the private SEI asks our decoder to dither its output: only FFmpeg's
    // pictures are exact then.
    if (!HasSeiNal(stream) &&
        OurDecoderMd5s(stream, std::string(run.name) + "_" + sourceName) != reconMd5s) {
        const std::string kept =
            ::testing::TempDir() + "/pump_" + run.name + "_" + sourceName + ".264";
        std::ofstream(kept, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
        ADD_FAILURE() << run.name
                      << ": our decoder differs from the reconstruction; stream kept in " << kept;
    }
    // Quality mode (no average rate): QP 19 from quality 768, above the QP 26 floor. A preset
    // that keeps a rate of its own codes at that rate instead: no QP floor holds for it.
    if (!run.ownRate) {
        EXPECT_GE(MeanPsnrY(recon.All(), s), QpFloor(sourceName)) << run.name << " " << sourceName;
    }
}

class PresetThroughComponent : public ::testing::TestWithParam<PresetRun> {};

TEST_P(PresetThroughComponent, MatchesTheLibraryRoadAndDecodes) {
    ZX_NEEDS_SHARED();
    for (const char* source : GetParam().sources) {
        RunPreset(GetParam(), source, 2);
        if (IsSkipped() || HasFatalFailure()) return;
    }
}

const char* const kMandel = "mandel_352x288.y4m";
const char* const kPattern = "pattern_352x288.y4m";
const char* const kLife = "life_352x288.y4m";

const PresetRun kPresetRuns[] = {
    // Each preset's block with the stages still to come switched off: intra pictures at the
    // preset's QP, through the frame pump, framing 5 and the avcC.
    {"DefaultIntra", {kMandel}, 0, false, true, ""},
    {"BroadcasterIntra", {kPattern}, 2, false, true, ""},
    {"CaptureIntra", {kLife}, 4, false, true, ""},
    {"TervaneTvIntra", {kMandel}, 7, false, true, ""},
    // The presets as they are: they turn on as the stages land.
    {"Default", {kMandel, kPattern, kLife}, 0, false, false, "the fast macroblock path"},
    {"Velmora",
     {kMandel, kPattern, kLife},
     1,
     false,
     false,
     "the fast macroblock path",
     nullptr,
     true},
    {"Broadcaster", {kMandel, kPattern, kLife}, 2, false, false, "the fast macroblock path"},
    {"Capture",
     {kMandel, kPattern, kLife},
     4,
     false,
     false,
     "the fast macroblock path and P pictures"},
    {"QuindleLimited",
     {kMandel, kPattern, kLife},
     6,
     true,
     false,
     "the lookahead's motion analysis and smoothing and the class map"},
    {"TervaneTv",
     {kMandel, kPattern, kLife},
     7,
     false,
     false,
     "the fast macroblock path and the lookahead searches"},
    {"Sorphane",
     {kMandel, kPattern, kLife},
     8,
     false,
     false,
     "the fast macroblock path and the lookahead searches"},
};
INSTANTIATE_TEST_SUITE_P(Presets, PresetThroughComponent, ::testing::ValuesIn(kPresetRuns),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Emission from crafted result records --------------------------------------------

FrameCodingResult Result(uint8_t idr, uint8_t recovery, uint8_t reference, uint8_t reordered,
                         uint32_t displayTime, uint8_t sliceType) {
    FrameCodingResult r{};
    r.idrFlag = idr;
    r.recoveryPoint = recovery;
    r.reference = reference;
    r.reorderedReference = reordered;
    r.displayTime = displayTime;
    r.sliceType = sliceType;
    return r;
}

struct PumpFixture : CompressorFixture {
    PumpFixture() {
        EXPECT_EQ(Prepare(64, 48), 0);
        FrameInfo info;
        EncoderParams p;
        EXPECT_EQ(ConfigureEncoderSessionParams(c, &info, &p), 0);
        RestrictToBuiltStages(&p);
        EXPECT_EQ(CreateEncoderFromParams(c, &p), 0);
    }
    void Pend(host::HostRef frame) {
        c->pendingFrames[c->pendingCount++] = host::ZXCompressorSourceFrameRetain(frame);
    }
};

TEST(FramePump, SampleFlagsAndFrameTypesFollowTheResult) {
    struct FlagCase {
        uint8_t idr, recovery, reference, reordered, sliceType;
        int32_t status;
        uint32_t flags, type;
    };
    const FlagCase cases[] = {
        {1, 0, 1, 0, 7, 0, 0, 'I'},
        {1, 0, 0, 0, 2, 0, 0x8000000, 'I'},
        {0, 0, 1, 0, 0, 0, 0x1, 'P'},
        {0, 1, 1, 0, 5, 0, 0x10001, 'P'},
        {0, 0, 0, 0, 1, 0, 0x8000001, 'B'},
        {0, 0, 1, 1, 6, 0, 0x40000001, 'B'},
        {0, 1, 0, 1, 6, 0, 0x48010001, 'B'},
        {0, 0, 1, 0, 3, -1, 0, 0},  // SP and SI: not a frame type
        {0, 0, 1, 0, 9, -1, 0, 0},
    };
    for (const FlagCase& k : cases) {
        PumpFixture f;
        const host::HostRef frame = f.MakeFrame(40);
        f.Pend(frame);
        const FrameCodingResult r =
            Result(k.idr, k.recovery, k.reference, k.reordered, 40, k.sliceType);
        const uint8_t bytes[3] = {1, 2, 3};
        host::HostRef emitted = 0;
        EXPECT_EQ(EmitEncodedFrame(f.c, bytes, 3, &r, sizeof r, &emitted), k.status);
        if (k.status == 0) {
            ASSERT_EQ(f.emitted.size(), 1u);
            EXPECT_EQ(f.emitted[0].flags, k.flags) << int(k.sliceType);
            EXPECT_EQ(f.emitted[0].type, k.type);
            EXPECT_EQ(f.emitted[0].bytes, Bytes({1, 2, 3}));
            EXPECT_EQ(emitted, frame);
            EXPECT_EQ(f.c->pendingCount, 0);
        } else {
            EXPECT_TRUE(f.emitted.empty());
            EXPECT_EQ(f.c->pendingCount, 1);  // stays pending
        }
    }
}

TEST(FramePump, EmissionChecksAndFailures) {
    PumpFixture f;
    const host::HostRef frame = f.MakeFrame(0);
    const FrameCodingResult r = Result(1, 0, 1, 0, 0, 7);
    Bytes big(f.c->encodedFrameCapacity + 1, 0);
    EXPECT_EQ(EmitEncodedFrame(f.c, big.data(), 3, &r, sizeof r, nullptr), 0);  // nothing pending
    f.Pend(frame);
    EXPECT_EQ(EmitEncodedFrame(f.c, big.data(), 0, &r, 0, nullptr), 0);  // no result: nothing
    EXPECT_EQ(
        EmitEncodedFrame(f.c, big.data(), static_cast<uint32_t>(big.size()), &r, sizeof r, nullptr),
        -50);  // beyond the encoded frame's capacity
    EXPECT_EQ(EmitEncodedFrame(f.c, big.data(), 3, &r, 30, nullptr), -50);  // a short result
    f.emitStatus = -108;
    EXPECT_EQ(EmitEncodedFrame(f.c, big.data(), 3, &r, sizeof r, nullptr), -108);
    EXPECT_EQ(f.c->pendingCount, 1);
    f.emitStatus = 0;
    EXPECT_EQ(EmitEncodedFrame(f.c, big.data(), static_cast<uint32_t>(big.size()) - 1, &r, sizeof r,
                               nullptr),
              0);
    EXPECT_EQ(f.c->pendingCount, 0);
}

TEST(FramePump, OutputsAreMatchedByTimeStamp) {
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    const int64_t stamps[] = {100, 300, 200, 0x100000064ll, 500};
    for (int64_t t : stamps) {
        const host::HostRef frame = f.MakeFrame(t);
        f.c->pendingFrames[f.c->pendingCount++] = host::ZXCompressorSourceFrameRetain(frame);
    }
    struct MatchCase {
        uint32_t displayTime;
        int32_t index;
    };
    const MatchCase cases[] = {
        {300, 1},             // exact
        {200, 2},             // exact, later in the list
        {100, 0},             // exact beats the equal low bits of 0x100000064
        {250, 1},             // 300 and 200 equally near: the earlier in the list
        {260, 1}, {1000, 4},  // nearest
        {0, 0},               // 100 and the low bits of 0x100000064 are equally near
    };
    for (const MatchCase& m : cases)
        EXPECT_EQ(MatchPendingFrame(f.c, m.displayTime), m.index) << m.displayTime;
    ReleasePendingFrames(f.c);
    EXPECT_EQ(MatchPendingFrame(f.c, 100), -1);
}

TEST(FramePump, PendingListBoundAndCompletion) {
    PumpFixture f;
    for (int i = 0; i < kMaxPendingFrames; ++i) {
        const host::HostRef frame = f.MakeFrame(i);
        f.Pend(frame);
    }
    f.c->submittedFrames = 7;
    const host::HostRef extra = f.MakeFrame(1000);
    EXPECT_EQ(PumpEncoder(f.c, extra, nullptr, nullptr), -50);
    EXPECT_EQ(f.c->submittedFrames, 7u);  // a refused frame is not counted
    EXPECT_EQ(host::ZXCompressorSourceFrameGetRetainCountForTest(extra), 1);
    // A frame that is not pending completes at once and nothing is dropped.
    EXPECT_EQ(JVTCompCompleteFrame(f.c, extra), 0);
    EXPECT_TRUE(f.dropped.empty());
    // A pending frame the encoder never gives back is dropped.
    const host::HostRef last = f.c->pendingFrames[kMaxPendingFrames - 1];
    EXPECT_EQ(JVTCompCompleteFrame(f.c, last), 0);
    EXPECT_EQ(f.dropped, std::vector<host::HostRef>{last});
    EXPECT_EQ(f.c->pendingCount, kMaxPendingFrames - 1);
    // Closing gives back the references of what is still pending.
    const host::HostRef first = f.c->pendingFrames[0];
    EXPECT_EQ(host::ZXCompressorSourceFrameGetRetainCountForTest(first), 2);
    f.Close();
    EXPECT_EQ(host::ZXCompressorSourceFrameGetRetainCountForTest(first), 1);
}

TEST(FramePump, PreparingAgainReleasesPendingFrames) {
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    const host::HostRef frame = f.MakeFrame(0);
    f.c->pendingFrames[f.c->pendingCount++] = host::ZXCompressorSourceFrameRetain(frame);
    ASSERT_EQ(f.Prepare(64, 48), 0);
    EXPECT_EQ(f.c->pendingCount, 0);
    EXPECT_EQ(host::ZXCompressorSourceFrameGetRetainCountForTest(frame), 1);
}

TEST(FramePump, SourceBuffersMustHoldWholeMacroblocks) {
    PumpFixture f;
    host::HostRef buffer = 0, frame = 0;
    ASSERT_EQ(host::YJPixelBufferCreate(64, 40, host::kPixelFormat2vuy, 0, 0, &buffer), 0);
    ASSERT_EQ(host::ZXCompressorSourceFrameCreate(buffer, 0, 1, 25, 0, &frame), 0);
    EXPECT_EQ(JVTCompEncodeFrame(f.c, frame), -50);
    EXPECT_EQ(host::YJPixelBufferGetLockCount(buffer), 0);
    ReleasePendingFrames(f.c);
    host::ZXCompressorSourceFrameRelease(frame);
    host::YJPixelBufferRelease(buffer);
}

TEST(FramePump, EmittedFramesUnlockTheirBuffers) {
    PumpFixture f;
    std::vector<host::HostRef> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(f.MakeFrame(i * 10, 10, 250, 0, static_cast<uint8_t>(i)));
        ASSERT_EQ(JVTCompEncodeFrame(f.c, frames.back()), 0);
        EXPECT_EQ(host::YJPixelBufferGetLockCount(
                      host::ZXCompressorSourceFrameGetPixelBuffer(frames.back())),
                  0);
    }
    for (host::HostRef fr : frames) EXPECT_EQ(JVTCompCompleteFrame(f.c, fr), 0);
    ASSERT_EQ(f.emitted.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.emitted[i].source, frames[i]);
        EXPECT_EQ(f.emitted[i].type, uint32_t{'I'});
    }
    // The fixture checks at its end that no buffer stays locked.
}

// ---- Multipass records -----------------------------------------------------------------

TEST(MultipassRecords, StoredRecordsAreReadWithinBounds) {
    host::HostRef storage = 0;
    ASSERT_EQ(host::ZXMultiPassStorageCreate(&storage), 0);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(StoreMultiPassData(storage, 3, 0, 6, bytes), 0);
    uint8_t dst[8] = {};
    uint32_t n = 99;
    ReadMultiPassData(storage, 3, 0, dst, 8, &n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(dst[5], 6);
    ReadMultiPassData(storage, 3, 0, dst, 5, &n);  // longer than the destination
    EXPECT_EQ(n, 0u);
    ReadMultiPassData(storage, 4, 0, dst, 8, &n);  // missing
    EXPECT_EQ(n, 0u);
    // A length word beyond the record's data.
    host::WQRef lying = host::WQDataCreateMutable(0);
    const uint32_t claimed = 1000;
    host::WQDataReplaceBytes(lying, 0, 0, &claimed, 4);
    host::WQDataReplaceBytes(lying, 4, 0, bytes, 6);
    ASSERT_EQ(host::ZXMultiPassStorageSetDataAtTimeStamp(storage, 5, 0, lying), 0);
    host::WQRelease(lying);
    std::memset(dst, 0xEE, sizeof dst);
    ReadMultiPassData(storage, 5, 0, dst, 8, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dst[0], 0xEE);
    // A record shorter than its length word.
    host::WQRef tiny = host::WQDataCreateMutable(0);
    host::WQDataReplaceBytes(tiny, 0, 0, bytes, 2);
    ASSERT_EQ(host::ZXMultiPassStorageSetDataAtTimeStamp(storage, 6, 0, tiny), 0);
    host::WQRelease(tiny);
    ReadMultiPassData(storage, 6, 0, dst, 8, &n);
    EXPECT_EQ(n, 0u);
    host::ZXMultiPassStorageRelease(storage);
}

// A rate control standing in for the multipass one, so the pump sees the pass bytes it sets.
RateControlContext* AttachPassBytes(EncoderHandle* h, int8_t nextPass) {
    auto* rc = static_cast<RateControlContext*>(MemCalloc(sizeof(RateControlContext)));
    rc->nextPassType = nextPass;
    h->rateControl = rc;
    return rc;
}

TEST(MultipassRecords, TheOutputPassReplaysStoredFrames) {
    PumpFixture f;
    host::HostRef storage = 0;
    ASSERT_EQ(host::ZXMultiPassStorageCreate(&storage), 0);
    f.c->multipassStorage = storage;
    f.c->nonReferenceRun = 2;
    // Two stored frames at time stamps 0 and 1.
    for (int i = 0; i < 2; ++i) {
        const uint8_t bytes[4] = {0, 0, 0, static_cast<uint8_t>(i)};
        const FrameCodingResult r =
            Result(i == 0, 0, 1, 0, static_cast<uint32_t>(i * 10), i == 0 ? 7 : 5);
        ASSERT_EQ(StoreMultiPassData(storage, i, 0, 4, bytes), 0);
        ASSERT_EQ(StoreMultiPassData(storage, i, 1, sizeof r, &r), 0);
    }
    AttachPassBytes(f.c->encoder, 127);
    std::vector<host::HostRef> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(f.MakeFrame(i * 10));
    // The first two frames only fill the non-reference run.
    EXPECT_EQ(JVTCompEncodeFrame(f.c, frames[0]), 0);
    EXPECT_EQ(JVTCompEncodeFrame(f.c, frames[1]), 0);
    EXPECT_TRUE(f.emitted.empty());
    EXPECT_EQ(JVTCompEncodeFrame(f.c, frames[2]), 0);
    ASSERT_EQ(f.emitted.size(), 1u);
    EXPECT_EQ(f.emitted[0].bytes, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(f.emitted[0].source, frames[0]);
    EXPECT_EQ(f.emitted[0].type, uint32_t{'I'});
    EXPECT_EQ(JVTCompCompleteFrame(f.c, frames[1]), 0);
    ASSERT_EQ(f.emitted.size(), 2u);
    EXPECT_EQ(f.emitted[1].source, frames[1]);
    EXPECT_EQ(f.emitted[1].flags, 0x1u);
    // Nothing stored for the rest: completing drops them.
    EXPECT_EQ(JVTCompEncodeFrame(f.c, frames[3]), 0);
    EXPECT_EQ(JVTCompEndPass(f.c), 0);
    EXPECT_EQ(f.c->pendingCount, 0);
    EXPECT_EQ(f.emitted.size(), 2u);
    host::ZXMultiPassStorageRelease(storage);
}

}  // namespace
}  // namespace zx::test
