// The alpha road: primary pictures against FFmpeg's decode of the same stream (which passes
// over the auxiliary units), alpha planes against the I_PCM samples written, through the
// library entries and through the component as 32-bit ARGB.
#include "decoder/alpha.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "decoder/decoder_lib.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "recon/deblock.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/alpha_stream.h"
#include "tools/zx264/picture_md5.h"

namespace zx::test {
namespace {

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

// FFmpeg's per-picture MD5s (planar 4:2:0, cropped) of an Annex B stream.
std::vector<std::string> FfmpegMd5s(const Bytes& stream, const std::string& name) {
    const std::string path = testing::TempDir() + "/" + name + ".264";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()),
                static_cast<std::streamsize>(stream.size()));
    }
    std::vector<std::string> out;
    const std::string cmd = "ffmpeg -v error -i " + path + " -f framemd5 - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof(line), p)) {
        std::string l(line);
        if (l.empty() || l[0] == '#') continue;
        const size_t comma = l.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = l.substr(comma + 1);
        while (!md5.empty() && (md5.back() == '\n' || md5.back() == ' ')) md5.pop_back();
        while (!md5.empty() && md5.front() == ' ') md5.erase(md5.begin());
        out.push_back(md5);
    }
    pclose(p);
    std::remove(path.c_str());
    return out;
}

// A decoder made from the stream's SPS and PPS, with one '2vuy' and one alpha buffer.
class AlphaDecoder {
public:
    explicit AlphaDecoder(const AlphaStream& s) : s_(s) {
        DecoderConfig cfg{};
        cfg.threadCount = 2;
        const uint32_t spsSize = static_cast<uint32_t>(s.sps.size());
        const uint32_t ppsSize = static_cast<uint32_t>(s.pps.size());
        status_ = JVTLibDecoCreate(&ctx_, s.sps.data(), &spsSize, 1, s.pps.data(), &ppsSize, 1,
                                   &cfg, 0, 0);
        packed_.assign(2 * static_cast<size_t>(s.codedWidth) * s.codedHeight, 0x55);
        alpha_.assign(static_cast<size_t>(s.codedWidth) * s.codedHeight, 0x55);
    }
    ~AlphaDecoder() { JVTLibDecoDispose(ctx_); }
    AlphaDecoder(const AlphaDecoder&) = delete;
    AlphaDecoder& operator=(const AlphaDecoder&) = delete;

    DecoderContext* ctx() { return ctx_; }
    Status created() const { return status_; }
    Bytes& packed() { return packed_; }
    Bytes& alpha() { return alpha_; }

    void Describe(DecoderOutputDesc* out, DecoderOutputDesc* alphaOut) {
        *out = {};
        out->dstBase = packed_.data();
        out->dstRowBytes = 2 * static_cast<uint32_t>(s_.codedWidth);
        out->pixelFormat = kPixelFormat2vuy;
        *alphaOut = {};
        alphaOut->dstBase = alpha_.data();
        alphaOut->dstRowBytes = static_cast<uint32_t>(s_.codedWidth);
    }

    Status DecodeAndOutput(uint32_t frameId, Bytes sample, uint32_t framing, int32_t* written) {
        sample_ = std::move(sample);
        DecoderOutputDesc out, alphaOut;
        Describe(&out, &alphaOut);
        FrameTimeRecord time;
        InitFrameTimeRecord(&time);
        *written = 0;
        return JVTLibDecoDecodeFrameWithAlpha(
            frameId, static_cast<int32_t>(framing), static_cast<uint32_t>(sample_.size()), &time,
            sample_.data(), ctx_, &out, &alphaOut, written, 0, nullptr, 0);
    }

    // Both passes without output, as the component's decode band does.
    Status DecodeOnly(uint32_t frameId, Bytes sample, uint32_t framing) {
        sample_ = std::move(sample);
        FrameTimeRecord time;
        InitFrameTimeRecord(&time);
        int32_t r = 0;
        const auto n = static_cast<uint32_t>(sample_.size());
        const auto f = static_cast<int32_t>(framing);
        Status st =
            JVTLibDecoDecodeFrameSingle(frameId, f, n, &time, sample_.data(), ctx_, 0, &r, 3, 0, 0);
        if (st != Status::kOk) return st;
        return JVTLibDecoDecodeFrameSingle(frameId, f, n, &time, sample_.data(), ctx_, 0, &r, 3, 1,
                                           1);
    }

    // frameId 0: the next frame in display order.
    Status Output(uint32_t frameId, int32_t* written) {
        DecoderOutputDesc out, alphaOut;
        Describe(&out, &alphaOut);
        return JVTLibDecoOutputFrameWithAlpha(ctx_, frameId, frameId != 0, &out, &alphaOut,
                                              static_cast<uint32_t>(s_.codedWidth), written, 0,
                                              nullptr, 0, 3);
    }

    std::string PrimaryMd5() const {
        const uint32_t rowBytes = 2 * static_cast<uint32_t>(s_.codedWidth);
        return zxhost::PictureMd5From2vuy(packed_.data() + s_.cropTop * rowBytes, rowBytes,
                                          s_.codedWidth, s_.visibleHeight);
    }

private:
    const AlphaStream& s_;
    DecoderContext* ctx_ = nullptr;
    Status status_ = Status::kGeneral;
    Bytes packed_, alpha_, sample_;
};

bool HasEscape(const Bytes& sample) {
    for (size_t i = 2; i < sample.size(); ++i) {
        if (sample[i - 2] == 0 && sample[i - 1] == 0 && sample[i] == 3) return true;
    }
    return false;
}

enum class Crop { kNone, kBottom, kTopAndBottom };

const AlphaStream& StreamOf(Crop crop) {
    static const auto* plain = new AlphaStream(MakeAlphaStream({}));
    static const auto* bottom = new AlphaStream([] {
        AlphaStreamConfig c;
        c.seed = 7;
        c.cropBottom = 4;  // 8 lines of 48
        return MakeAlphaStream(c);
    }());
    static const auto* both = new AlphaStream([] {
        AlphaStreamConfig c;
        c.seed = 9;
        c.cropTop = 2;
        c.cropBottom = 2;
        return MakeAlphaStream(c);
    }());
    return crop == Crop::kNone ? *plain : crop == Crop::kBottom ? *bottom : *both;
}

struct FramingCase {
    const char* name;
    uint32_t framing;
    Crop crop;
    bool ownPlane;  // the primary pictures packed by the deblocking into their own planes
};

class AlphaRoadTest : public testing::TestWithParam<FramingCase> {};

// Each access unit decoded and output through the library entry: the primary picture as
// FFmpeg has it, at its own position, the alpha plane as written, lines outside the crop
// black (the own-plane road copies the visible picture only).
TEST_P(AlphaRoadTest, PrimaryAsReferenceAlphaAsWritten) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const FramingCase& c = GetParam();
    const AlphaStream& s = StreamOf(c.crop);
    ASSERT_FALSE(s.units.empty());
    const std::vector<std::string> reference =
        FfmpegMd5s(AlphaAnnexBStream(s), std::string("alpha_") + c.name);
    ASSERT_EQ(reference.size(), s.units.size());
    AlphaDecoder d(s);
    ASSERT_EQ(d.created(), Status::kOk);
    if (c.ownPlane) d.ctx()->pictureDecoder->loopFilter->ownPlane = 1;
    bool escaped = false;
    for (size_t k = 0; k < s.units.size(); ++k) {
        const Bytes sample = AlphaSample(s, k, c.framing);
        escaped = escaped || HasEscape(sample);
        int32_t written = 0;
        ASSERT_EQ(d.DecodeAndOutput(static_cast<uint32_t>(k + 1), sample, c.framing, &written),
                  Status::kOk)
            << "access unit " << k;
        ASSERT_EQ(written, 1) << k;
        EXPECT_EQ(d.PrimaryMd5(), reference[k]) << "access unit " << k;
        EXPECT_EQ(d.alpha(), s.alpha[k]) << "access unit " << k;
        const size_t rowBytes = 2 * static_cast<size_t>(s.codedWidth);
        for (int row = 0; row < s.codedHeight && !c.ownPlane; ++row) {
            if (row >= s.cropTop && row < s.cropTop + s.visibleHeight) continue;
            for (size_t i = 0; i < rowBytes; ++i) {
                ASSERT_EQ(d.packed()[row * rowBytes + i], (i & 1) ? 0 : 128)
                    << "row " << row << " byte " << i;
            }
        }
    }
    // The auxiliary pass is only a test of the kept lengths when units carry escapes.
    EXPECT_TRUE(escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, AlphaRoadTest,
    testing::Values(FramingCase{"annexb", 0, Crop::kNone, false},
                    FramingCase{"length4", 5, Crop::kNone, false},
                    FramingCase{"length2", 4, Crop::kNone, false},
                    FramingCase{"bottom_crop", 5, Crop::kBottom, false},
                    FramingCase{"top_crop", 0, Crop::kTopAndBottom, false},
                    FramingCase{"own_plane", 5, Crop::kNone, true},
                    FramingCase{"own_plane_top_crop", 5, Crop::kTopAndBottom, true}),
    [](const testing::TestParamInfo<FramingCase>& i) { return std::string(i.param.name); });

TEST(AlphaRoad, EmptySampleWritesNothing) {
    const AlphaStream& s = StreamOf(Crop::kNone);
    AlphaDecoder d(s);
    ASSERT_EQ(d.created(), Status::kOk);
    int32_t written = 7;
    EXPECT_EQ(d.DecodeAndOutput(1, Bytes{}, 5, &written), Status::kGeneral);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(d.packed(), Bytes(d.packed().size(), 0x55));
    EXPECT_EQ(d.alpha(), Bytes(d.alpha().size(), 0x55));
    // An unknown framing is refused the same way.
    EXPECT_EQ(d.DecodeAndOutput(1, AlphaSample(s, 0, 5), 1, &written), Status::kGeneral);
    EXPECT_EQ(written, 0);
}

// A release call marks both pictures of the frame output: the next frame in display order is
// then the following one, both of its pictures, and nothing of the released frame is written.
TEST(AlphaRoad, ReleaseMarksBothPicturesOutput) {
    const AlphaStream& s = StreamOf(Crop::kNone);
    AlphaDecoder d(s);
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.DecodeOnly(1, AlphaSample(s, 0, 5), 5), Status::kOk);
    ASSERT_EQ(d.DecodeOnly(2, AlphaSample(s, 1, 5), 5), Status::kOk);
    EXPECT_EQ(JVTLibDecoOutputFrameWithAlpha(d.ctx(), 1, 1, nullptr, nullptr,
                                             static_cast<uint32_t>(s.codedWidth), nullptr, 0,
                                             nullptr, 0, 3),
              Status::kOk);
    EXPECT_EQ(d.alpha(), Bytes(d.alpha().size(), 0x55));
    int32_t written = 0;
    EXPECT_EQ(d.Output(0, &written), Status::kOk);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(d.alpha(), s.alpha[1]);
    // Nothing waits any more.
    EXPECT_EQ(d.Output(0, &written), Status::kOk);
    EXPECT_EQ(written, 0);
}

// A frame whose primary picture is missing is not drawn, even though its alpha plane is:
// the packed picture would be whatever the buffer held.
TEST(AlphaRoad, FrameWithoutPrimaryPictureIsNotDrawn) {
    const AlphaStream& s = StreamOf(Crop::kNone);
    AlphaDecoder d(s);
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.DecodeOnly(1, AlphaSample(s, 0, 5), 5), Status::kOk);
    ASSERT_EQ(d.DecodeOnly(2, AlphaSample(s, 1, 5), 5), Status::kOk);
    // Access unit 2 (a P picture after a P picture) without its primary slice.
    AlphaStream cut = s;
    auto& units = cut.units[2];
    units.erase(units.begin());
    ASSERT_EQ(units.size(), 1u);
    ASSERT_EQ(units[0][0] & 0x1F, 19);
    ASSERT_EQ(d.DecodeOnly(3, AlphaSample(cut, 2, 5), 5), Status::kOk);
    int32_t written = 7;
    EXPECT_EQ(d.Output(3, &written), static_cast<Status>(kStatusPictureMissing));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(d.alpha(), s.alpha[2]);
}

// An alpha plane pitch that cannot hold a row is refused, not overrun.
TEST(AlphaRoad, ShortAlphaPitchRefused) {
    const AlphaStream& s = StreamOf(Crop::kNone);
    AlphaDecoder d(s);
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.DecodeOnly(1, AlphaSample(s, 0, 0), 0), Status::kOk);
    DecoderOutputDesc out, alphaOut;
    d.Describe(&out, &alphaOut);
    int32_t written = 0;
    EXPECT_EQ(JVTLibDecoOutputFrameWithAlpha(d.ctx(), 1, 1, &out, &alphaOut,
                                             static_cast<uint32_t>(s.codedWidth) - 1, &written, 0,
                                             nullptr, 0, 3),
              Status::kParam);
    EXPECT_EQ(written, 0);
}

// The component on an alpha stream asks for 32-bit ARGB and draws A from the alpha plane and
// R, G, B from the primary picture, whether the frame was decoded in its decode band or in
// its draw band, and also when the host asks for multi-picture threading (which the alpha
// road, decoding each sample twice, does not take), and on the out-of-process road, where the
// helper converts into the road's output buffer.
TEST(AlphaComponent, DrawsArgbFromBothPictures) {
    const AlphaStream& s = StreamOf(Crop::kNone);
    HostStream hs;
    hs.sps = AlphaSpsWithExtension(s);
    hs.pps = s.pps;
    for (size_t k = 0; k < s.units.size(); ++k) {
        hs.samples.push_back(AlphaSample(s, k, 5));
        hs.displayOrder.push_back(k);
    }
    hs.visibleWidth = s.codedWidth;
    hs.visibleHeight = s.visibleHeight;
    struct Road {
        const char* name;
        bool decodeBand;
        int32_t usage;
        bool fork;
    };
    ForkRoadSettings patient;
    patient.timeouts.replyMs = 10000;
    for (const Road road :
         {Road{"decode band", true, -1, false}, Road{"draw band", false, -1, false},
          Road{"usage 100", true, 100, false}, Road{"out of process", true, -1, true}}) {
        SCOPED_TRACE(road.name);
        const bool decodeBand = road.decodeBand;
        HostOptions options;
        options.firstUsage = road.usage;
        options.fork = road.fork;
        options.forkSettings = &patient;
        ComponentHost host(hs, host::FourCC("avc1"), options);
        ASSERT_EQ(host.Start(), 0);
        EXPECT_EQ(host.caps().wantedPixelSize, 32);
        EXPECT_EQ(host.instance()->alphaMode, 3);
        AlphaDecoder lib(s);
        ASSERT_EQ(lib.created(), Status::kOk);
        const uint32_t w = static_cast<uint32_t>(s.codedWidth);
        const uint32_t h = static_cast<uint32_t>(s.codedHeight);
        for (size_t k = 0; k < s.units.size(); ++k) {
            const auto frame = static_cast<uint32_t>(k + 1);
            if (decodeBand) {
                ASSERT_EQ(host.BeginAndDecode(k), 0);
            } else {
                ASSERT_EQ(host.Begin(k, frame), 0);
            }
            int16_t draw = -1;
            (void)host.DrawAndEnd(k, &draw);
            ASSERT_EQ(draw, 0);
            ASSERT_TRUE(host.frames()[k].drawn) << k;
            int32_t written = 0;
            ASSERT_EQ(lib.DecodeAndOutput(frame, hs.samples[k], 5, &written), Status::kOk);
            Bytes scratch = lib.packed();
            scratch.insert(scratch.end(), lib.alpha().begin(), lib.alpha().end());
            Bytes expected(4 * static_cast<size_t>(w) * h);
            ConvertScratchToArgb(scratch.data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                 expected.data(), 4 * w, false);
            const uint8_t* base = host::YJPixelBufferGetBaseAddress(host.buffer());
            const uint32_t rowBytes = host::YJPixelBufferGetBytesPerRow(host.buffer());
            for (uint32_t row = 0; row < h; ++row) {
                ASSERT_EQ(
                    Bytes(base + row * rowBytes, base + row * rowBytes + 4 * w),
                    Bytes(expected.begin() + row * 4 * w, expected.begin() + (row + 1) * 4 * w))
                    << "frame " << k << " row " << row;
                for (uint32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(base[row * rowBytes + 4 * x], s.alpha[k][row * w + x]);
                }
            }
        }
    }
}

}  // namespace
}  // namespace zx::test
