// Coding options through the library handle: sub-pictures (every motion vector of the stored
// partition motion reads its own sub-picture only, and the sub-picture byte counters add up to
// the slice bytes) and the auxiliary road (a main and an alpha handle, the SPS with its
// extension: FFmpeg decodes the primary pictures as the main recon, our decoder's alpha road
// gives back the alpha handle's recon).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/dpb.h"
#include "base/mb_types.h"
#include "base/picture.h"
#include "decoder/alpha.h"
#include "decoder/decoder_lib.h"
#include "decoder/decoder_types.h"
#include "decoder/output.h"
#include "encoder/encoder_context.h"
#include "encoder/encoder_lib.h"
#include "encoder/source_convert.h"
#include "tests/encoder/encoder_fixture.h"
#include "tests/support/encode_e2e.h"
#include "tools/zx264/picture_md5.h"

namespace zx::test {
namespace {

using HandlePtr = EncoderHandlePtr;

HandlePtr Open(const std::string& words) {
    SCOPED_TRACE(words);
    return OpenEncoder(ParamsFrom(words));
}

// A smooth texture scrolled down by `step` rows per frame: the best vectors of most
// macroblocks point `step` rows up, across the sub-picture boundaries as well.
std::vector<uint8_t> ScrollingI420(uint32_t w, uint32_t h, uint32_t frame, int32_t step) {
    std::vector<uint8_t> yuv(size_t{w} * h * 3 / 2);
    for (uint32_t y = 0; y < h; ++y) {
        const double v = static_cast<double>(y) - step * static_cast<double>(frame);
        for (uint32_t x = 0; x < w; ++x) {
            const double t = 40 * std::sin(x / 5.0 + v / 9.0) + 30 * std::cos(v / 4.0 - x / 11.0);
            yuv[size_t{y} * w + x] = static_cast<uint8_t>(128 + t);
        }
    }
    for (size_t i = size_t{w} * h; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(96 + i % 7);
    return yuv;
}

// '2vuy' of an I420 picture whose sizes are multiples of 16.
std::vector<uint8_t> Packed(const std::vector<uint8_t>& yuv, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(size_t{w} * 2 * h);
    Yuv420ToUyvy(yuv.data(), w, h, out.data(), w * 2);
    return out;
}

SourcePictureDesc Source(const uint8_t* base, uint32_t rowBytes, uint32_t w, uint32_t h,
                         uint32_t index, bool last) {
    SourcePictureDesc s{};
    s.base = base;
    s.rowBytes = rowBytes;
    s.pixelFormat = kPixelFormat2vuy;
    s.alignedWidth = s.width = w;
    s.alignedHeight = s.alignedHeight2 = s.height = h;
    s.forcedCut = last ? 1 : 0;
    s.timeScale = 25;
    s.duration = 1;
    s.displayTime = static_cast<int32_t>(index);
    s.frameNumber = index;
    return s;
}

// The coded pictures of one handle by frame number, and its recon as the sink delivers it.
struct Coded {
    std::map<uint32_t, std::vector<uint8_t>> bytes;
    std::map<uint32_t, std::vector<uint8_t>> luma;  // recon luma, w x h
    std::map<uint32_t, std::vector<uint8_t>> i420;  // recon as I420, w x h
    std::map<uint32_t, uint32_t> sliceTypes;
    uint32_t w = 0, h = 0;

    static void Sink(void* user, const Picture* pic) {
        auto* self = static_cast<Coded*>(user);
        const PictureBuffer& b = pic->pictureBuffer;
        std::vector<uint8_t>& y = self->luma[EncoderDisplayNumber(pic)];
        std::vector<uint8_t>& f = self->i420[EncoderDisplayNumber(pic)];
        const uint32_t w = self->w, h = self->h;
        y.resize(size_t{w} * h);
        f.resize(size_t{w} * h * 3 / 2);
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(&y[size_t{r} * w], b.lumaOrigin + size_t{r} * b.lumaStride, w);
        std::memcpy(f.data(), y.data(), y.size());
        uint8_t* cb = f.data() + y.size();
        uint8_t* cr = cb + size_t{w / 2} * (h / 2);
        for (uint32_t r = 0; r < h / 2; ++r) {
            const uint8_t* c = b.chromaOrigin + size_t{r} * b.chromaStride;
            for (uint32_t x = 0; x < w / 2; ++x) {
                cb[size_t{r} * (w / 2) + x] = c[2 * x];
                cr[size_t{r} * (w / 2) + x] = c[2 * x + 1];
            }
        }
    }
};

// One call of the picture entry (src null: drain); the coded picture lands in out->bytes.
Status EncodeOne(EncoderHandle* h, const SourcePictureDesc* src, uint8_t alpha, Coded* out,
                 uint8_t* pending, bool* coded = nullptr) {
    FrameInfo info{};
    (void)InitFrameInfo(&info);
    uint32_t outSize = 0, resultSize = 0;
    uint8_t fromStore = 0, cut = 0;
    FrameCodingResult* result = JVTLibEncoGetResultRecord(h);
    uint8_t* buffer = JVTLibEncoGetFrameBuffer(h);
    const Status s = JVTLibEncoEncodePicture(h, src ? &info : nullptr, src, 0, &outSize, buffer,
                                             &resultSize, result, &fromStore, pending, &cut, alpha);
    if (coded) *coded = s == Status::kOk && resultSize == sizeof(FrameCodingResult) && outSize;
    if (s == Status::kOk && resultSize == sizeof(FrameCodingResult) && outSize) {
        out->bytes[result->frameNumber].assign(buffer, buffer + outSize);
        out->sliceTypes[result->frameNumber] = result->sliceType;
    }
    return s;
}

// The luma rows a 4x4 block at row y reads through vertical vector component mvy (quarter
// samples): the six-tap filter reaches 2 rows above and 3 below at fractional positions.
void ReadRows(int32_t y, int16_t mvy, int32_t* top, int32_t* bottom) {
    *top = y + (mvy >> 2);
    *bottom = *top + 3;
    if (mvy & 3) {
        *top -= 2;
        *bottom += 3;
    }
}

// Usage kind 1 on a stack of three 176x144 sub-pictures, with the search of the default path
// (the usage's ring search is not built): P pictures of a texture scrolling across the
// boundaries.
TEST(SubPictures, MotionStaysInsideItsSubPictureAndBytesAddUp) {
    constexpr uint32_t kW = 176, kH = 432, kFrames = 5;
    HandlePtr h = Open("176 432 -21 25 -06 0 -101 v -15 2");
    ASSERT_TRUE(h);
    const EncoderContext& ctx = *h->encoder;
    ASSERT_EQ(ctx.subPictureMode, 1u);
    ASSERT_EQ(ctx.subPictureCount, 3u);
    ASSERT_EQ(ctx.subPictureMbs, 99u);
    ASSERT_EQ(ctx.subPictureHeight, 144u);

    struct Check {
        uint32_t subMbs, subHeight;
        uint32_t interBlocks = 0, movingBlocks = 0, outside = 0;
        std::string first = "";
    } check{ctx.subPictureMbs, ctx.subPictureHeight};
    JVTLibEncoSetReconSink(
        h.get(),
        [](void* user, const Picture* pic) {
            auto* c = static_cast<Check*>(user);
            const MbArenaSet& m = pic->motion;
            for (uint32_t mb = 0; mb < m.mbCount; ++mb) {
                const PartitionRecord* parts = m.motionGrid[mb];
                if (!parts || parts[0].shapeCode >= kShapeCodeCount) continue;
                const PartitionShapeRecord& shape = PartitionShapeTable[parts[0].shapeCode];
                const auto s = static_cast<int32_t>(mb / c->subMbs);
                const int32_t lo = s * static_cast<int32_t>(c->subHeight);
                const int32_t hi = lo + static_cast<int32_t>(c->subHeight) - 1;
                const auto mbY = static_cast<int32_t>(mb / m.mbWidth);
                for (int k = 0; k < 16; ++k) {
                    const PartitionRecord& r = parts[shape.rasterOffset[k] / 16];
                    if (r.predCode != kPredL0 && r.predCode != kPredBi) continue;
                    ++c->interBlocks;
                    if (r.mvL0[1] != 0) ++c->movingBlocks;
                    int32_t top = 0, bottom = 0;
                    ReadRows(16 * mbY + 4 * (k / 4), r.mvL0[1], &top, &bottom);
                    if (top >= lo && bottom <= hi) continue;
                    if (c->outside++ == 0)
                        c->first = "macroblock " + std::to_string(mb) + " block " +
                                   std::to_string(k) + ": rows " + std::to_string(top) + ".." +
                                   std::to_string(bottom) + " outside " + std::to_string(lo) +
                                   ".." + std::to_string(hi);
                }
            }
        },
        &check);

    Coded coded;
    uint8_t pending = 0;
    uint32_t counted = 0;
    const auto counters = [&] {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < 4; ++i) sum += JVTLibEncoGetSubPictureBytes(h.get(), i);
        return sum;
    };
    // Each picture's counters grow by the bytes of its slice NAL units.
    const auto step = [&](const SourcePictureDesc* src) {
        const uint32_t before = counters();
        bool got = false;
        ASSERT_EQ(EncodeOne(h.get(), src, 0, &coded, &pending, &got), Status::kOk);
        if (!got) return;
        uint32_t slices = 0;
        const NalUnitList& nals = h->output.nals;
        for (int32_t i = 0; i < nals.count; ++i) slices += static_cast<uint32_t>(nals.lengths[i]);
        EXPECT_EQ(nals.count, 8);
        EXPECT_EQ(counters() - before, slices) << "picture " << counted;
        ++counted;
    };
    for (uint32_t f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> packed = Packed(ScrollingI420(kW, kH, f, 3), kW, kH);
        const SourcePictureDesc src = Source(packed.data(), kW * 2, kW, kH, f, f + 1 == kFrames);
        step(&src);
    }
    for (uint32_t guard = 0; pending && guard < 16; ++guard) step(nullptr);
    EXPECT_EQ(counted, kFrames);
    EXPECT_EQ(check.outside, 0u) << check.first;
    // The fixture asks for vertical motion: most inter blocks take it.
    EXPECT_GT(check.interBlocks, 1000u);
    EXPECT_GT(check.movingBlocks, check.interBlocks / 2);
}

// The parts one after the other.
std::vector<uint8_t> Joined(std::initializer_list<const std::vector<uint8_t>*> parts) {
    std::vector<uint8_t> out;
    for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
}

// A synthetic alpha plane: a soft disc moving right, opaque inside and transparent outside.
std::vector<uint8_t> AlphaPlane(uint32_t w, uint32_t h, uint32_t frame) {
    std::vector<uint8_t> a(size_t{w} * h);
    const double cx = 20.0 + 6.0 * frame, cy = h / 2.0, r = h / 3.0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy) - r;
            a[size_t{y} * w + x] = static_cast<uint8_t>(d <= -4 ? 255 : d >= 4 ? 0 : 128 - 32 * d);
        }
    return a;
}

TEST(AuxiliaryPictures, FfmpegDecodesThePrimaryAndOurAlphaRoadTheRecon) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    constexpr uint32_t kW = 96, kH = 64, kFrames = 4;
    const std::string words = "96 64 -21 25 -06 0 -08 26 -153 100";
    HandlePtr main = Open(words);
    // The alpha pictures are monochrome: a luma-only handle codes them, with the same options
    // as the primary pictures; the alpha source's clearChroma forces them intra.
    HandlePtr alpha = Open(words + " -151 1");
    ASSERT_TRUE(main && alpha);
    Coded primary, aux;
    primary.w = aux.w = kW;
    primary.h = aux.h = kH;
    JVTLibEncoSetReconSink(main.get(), &Coded::Sink, &primary);
    JVTLibEncoSetReconSink(alpha.get(), &Coded::Sink, &aux);

    std::vector<uint8_t> sps(1024), ext(1024), pps(1024);
    uint32_t spsSize = 0, extSize = 0, ppsSize = 0;
    ASSERT_EQ(
        JVTLibEncoWriteSpsAndExtension(main.get(), 0, &spsSize, sps.data(), &extSize, ext.data()),
        Status::kOk);
    ASSERT_EQ(JVTLibEncoWritePps(main.get(), 0, &ppsSize, pps.data()), Status::kOk);
    sps.resize(spsSize);
    ext.resize(extSize);
    pps.resize(ppsSize);
    ASSERT_GT(extSize, 4u);
    EXPECT_EQ(ext[4] & 0x1F, 13);  // seq_parameter_set_extension
    uint32_t sizes[2] = {0, 0};
    std::vector<uint8_t> rawSps(1024), rawExt(1024), rawPps(1024);
    ASSERT_EQ(JVTLibEncoWriteSpsAndExtension(main.get(), 1, &sizes[0], rawSps.data(), &sizes[1],
                                             rawExt.data()),
              Status::kOk);
    uint32_t rawPpsSize = 0;
    ASSERT_EQ(JVTLibEncoWritePps(main.get(), 1, &rawPpsSize, rawPps.data()), Status::kOk);
    uint32_t other = 0;
    EXPECT_EQ(
        JVTLibEncoWriteSpsAndExtension(main.get(), 2, &other, rawSps.data(), &other, rawExt.data()),
        Status::kGeneral);

    std::vector<std::vector<uint8_t>> planes;
    uint8_t pendingMain = 0, pendingAlpha = 0;
    for (uint32_t f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> packed = Packed(ScrollingI420(kW, kH, f, 2), kW, kH);
        const SourcePictureDesc src = Source(packed.data(), kW * 2, kW, kH, f, f + 1 == kFrames);
        ASSERT_EQ(EncodeOne(main.get(), &src, 0, &primary, &pendingMain), Status::kOk);
        planes.push_back(AlphaPlane(kW, kH, f));
        SourcePictureDesc a = Source(planes.back().data(), kW, kW, kH, f, f + 1 == kFrames);
        a.pixelFormat = 0;
        a.clearChroma = 1;
        ASSERT_EQ(EncodeOne(alpha.get(), &a, 1, &aux, &pendingAlpha), Status::kOk);
    }
    for (uint32_t guard = 0; (pendingMain || pendingAlpha) && guard < 16; ++guard) {
        if (pendingMain) {
            ASSERT_EQ(EncodeOne(main.get(), nullptr, 0, &primary, &pendingMain), Status::kOk);
        }
        if (pendingAlpha) {
            ASSERT_EQ(EncodeOne(alpha.get(), nullptr, 1, &aux, &pendingAlpha), Status::kOk);
        }
    }
    ASSERT_EQ(primary.bytes.size(), kFrames);
    ASSERT_EQ(aux.bytes.size(), kFrames);
    ASSERT_EQ(aux.luma.size(), kFrames);
    // The primary stream has inter pictures; every auxiliary picture is an I reference picture.
    EXPECT_NE(primary.sliceTypes.rbegin()->second % 5, 2u);
    for (auto& [f, type] : aux.sliceTypes) EXPECT_EQ(type % 5, 2u) << "auxiliary picture " << f;

    // Access units: the primary picture, then its auxiliary picture; the first behind the
    // parameter sets.
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> stream;
    for (uint32_t f = 0; f < kFrames; ++f) {
        units.push_back(f == 0 ? Joined({&sps, &ext, &pps, &primary.bytes[f], &aux.bytes[f]})
                               : Joined({&primary.bytes[f], &aux.bytes[f]}));
        stream.insert(stream.end(), units.back().begin(), units.back().end());
    }
    const std::string base = ::testing::TempDir() + "zx_aux_" + std::to_string(getpid());
    {
        std::ofstream out(base + ".264", std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    int status = 0;
    (void)Shell("ffmpeg -nostdin -v error -i " + base + ".264 -f rawvideo -pix_fmt yuv420p " +
                    base + ".yuv -y 2> " + base + ".err",
                &status);
    EXPECT_EQ(status, 0) << ReadText(base + ".err");
    std::vector<uint8_t> recon;
    for (auto& [f, picture] : primary.i420)
        recon.insert(recon.end(), picture.begin(), picture.end());
    EXPECT_EQ(FirstI420Mismatch(ReadFile(base + ".yuv"), recon, kW, kH), "");

    DecoderConfig cfg{};
    cfg.threadCount = 2;
    DecoderContext* raw = nullptr;
    ASSERT_EQ(JVTLibDecoCreate(&raw, rawSps.data(), &sizes[0], 1, rawPps.data(), &rawPpsSize, 1,
                               &cfg, 0, 0),
              Status::kOk);
    std::unique_ptr<DecoderContext, void (*)(DecoderContext*)> dec(raw, JVTLibDecoDispose);
    std::vector<uint8_t> packed(size_t{kW} * 2 * kH), alphaOut(size_t{kW} * kH);
    const std::vector<std::string> primaryMd5s = I420Md5s(recon, kW, kH);
    for (uint32_t f = 0; f < kFrames; ++f) {
        DecoderOutputDesc out{}, alphaDesc{};
        out.dstBase = packed.data();
        out.dstRowBytes = kW * 2;
        out.pixelFormat = kPixelFormat2vuy;
        alphaDesc.dstBase = alphaOut.data();
        alphaDesc.dstRowBytes = kW;
        FrameTimeRecord time;
        InitFrameTimeRecord(&time);
        int32_t written = 0;
        ASSERT_EQ(JVTLibDecoDecodeFrameWithAlpha(f + 1, 0, static_cast<uint32_t>(units[f].size()),
                                                 &time, units[f].data(), dec.get(), &out,
                                                 &alphaDesc, &written, 0, nullptr, 0),
                  Status::kOk)
            << "access unit " << f;
        ASSERT_EQ(written, 1) << f;
        EXPECT_EQ(zxhost::PictureMd5From2vuy(packed.data(), kW * 2, kW, kH), primaryMd5s[f]) << f;
        EXPECT_TRUE(alphaOut == aux.luma[f]) << "alpha of access unit " << f;
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

}  // namespace
}  // namespace zx::test
