// Fixtures of the encoder's kernel pairs: the transform, quantisation and coding kernels, the
// Intra 16x16 prediction with residual, and the macroblock load, store and distortion.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/rounding.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/recon_ssd.h"
#include "encoder/motion/sad.h"
#include "encoder/pred/planar_pred.h"
#include "encoder/source_convert.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/forward_transform.h"
#include "encoder/transform/intra16x16_coder.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_availability.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mb_pred.h"
#include "encoder/transform/luma4x4_coder.h"
#include "encoder/transform/luma8x8_coder.h"
#include "encoder/transform/quant.h"
#include "tests/encoder/transform_test_util.h"
#include "tests/kernels/kernel_check.h"

namespace zx::test {

// The draws of the coding kernels: residuals of 8-bit video (the +/-255 patterns as the worst
// cases), any 16-bit value where a kernel takes coefficients or levels, QPs with both ends
// favoured, slice types 0..9, both scans.
struct CoderDraw {
    std::mt19937& rng;
    enc_test::Draw draw;
    CoderDraw(std::mt19937& r, Input input)
        : rng(r),
          draw(input == Input::kRandom      ? enc_test::Draw::kRandom
               : input == Input::kWorstCase ? enc_test::Draw::kWorst
                                            : enc_test::Draw::kRealistic) {}
    uint8_t PackedQp() {
        const int r = static_cast<int>(rng() % 60);
        return PackQp(r < 52 ? r : (r % 2 ? 51 : 0));
    }
    uint32_t Bit() { return rng() % 2; }
    uint8_t SliceType() { return static_cast<uint8_t>(rng() % 10); }
    void Residual(int16_t* r, int count, int width) {
        enc_test::FillResidual(r, count, width, draw, rng);
    }
    // Half the realistic draws: each block of 4 rows and `blockWidth` values (of an area `width`
    // values wide) a constant with small deviations, whose AC levels lie either side of the
    // chroma coder's zero-level bound.
    void AcThresholdResidual(int16_t* r, int count, int width, int blockWidth) {
        Residual(r, count, width);
        if (draw != enc_test::Draw::kRealistic || rng() % 2) return;
        for (int by = 0; by < count / width; by += 4) {
            for (int bx = 0; bx < width; bx += blockWidth) {
                const int base = static_cast<int>(rng() % 401) - 200;
                const int spread = static_cast<int>(rng() % 9);
                for (int y = by; y < by + 4; ++y)
                    for (int x = bx; x < bx + blockWidth; ++x)
                        r[width * y + x] = static_cast<int16_t>(
                            base + static_cast<int>(rng() % (2 * spread + 1)) - spread);
            }
        }
    }
    void Wide(int16_t* v, int count) {
        for (int i = 0; i < count; ++i) {
            v[i] = draw == enc_test::Draw::kWorst ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                   : draw == enc_test::Draw::kRandom
                       ? static_cast<int16_t>(rng())
                       : static_cast<int16_t>(rng() % 3 ? 0 : static_cast<int>(rng() % 61) - 30);
        }
    }
    void Weights(uint8_t w[64]) {
        for (int i = 0; i < 64; ++i)
            w[i] = static_cast<uint8_t>(draw == enc_test::Draw::kWorst ? (rng() % 2 ? 1 : 255)
                                                                       : 1 + rng() % 255);
    }
};

// Outputs of one call in a sentinel-filled area that starts one element off 16-byte alignment
// on odd draws, and the call's result.
struct CoderOutputs {
    static constexpr int kPad = 32;
    static constexpr int kSize = 1024;
    alignas(16) int16_t area[kPad + kSize + kPad];
    int shift = 0;
    uint32_t result = 0;
    void Reset(int s) {
        std::fill(std::begin(area), std::end(area), enc_test::kSentinel);
        shift = s;
        result = 0;
    }
    int16_t* At(int element) { return area + kPad + shift + element; }
    uint8_t* Bytes(int element) { return reinterpret_cast<uint8_t*>(At(element)); }
};

// A coding kernel: K draws its inputs and makes one call into the outputs.
template <class K>
struct CoderFixture {
    using Fn = typename K::Fn;
    static constexpr int kIterations = 200;
    K k;
    CoderOutputs out;
    void Fill(std::mt19937& rng, Input input, int i) {
        out.Reset(i % 2);
        CoderDraw d(rng, input);
        k.Draw(d);
    }
    void Run(Fn fn) { out.result = k.Call(fn, out); }
    std::vector<Region> Regions() {
        return {RegionOf("outputs", out.area, std::size(out.area), 0, CoderOutputs::kPad),
                RegionOf("result", &out.result, 1)};
    }
};

struct QuantizeScan4x4PairKernel {
    using Fn = QuantizeScan4x4PairFn;
    alignas(16) int16_t coeff[32];
    QuantParams4x4 params{};
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.Wide(coeff, 32);
        const uint8_t qp = d.PackedQp();
        const int qbits = QuantShift(qp);
        params =
            MakeQuantParams4x4(qp, d.Bit() ? IntraRounding(qbits) : static_cast<uint32_t>(d.rng()));
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        fn(coeff, &params, o.At(0), o.Bytes(32), field);
        return 0;
    }
};

template <class F>
struct Transform8x8Kernel {
    using Fn = F;
    alignas(16) int16_t in[64];
    bool coefficients = false;  // the inverse transform takes any 16-bit coefficients
    void Draw(CoderDraw& d) {
        if (coefficients) {
            d.Wide(in, 64);
        } else {
            d.Residual(in, 64, 8);
        }
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        fn(in, o.At(0));
        return 0;
    }
};
struct InverseTransform8x8Kernel : Transform8x8Kernel<InverseTransform8x8Fn> {
    InverseTransform8x8Kernel() { coefficients = true; }
};

struct EncodeIntra4x4BlockKernel {
    using Fn = EncodeIntra4x4BlockFn;
    alignas(16) int16_t res[16];
    uint8_t qp = 0, sliceType = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.Residual(res, 16, 4);
        qp = d.PackedQp();
        sliceType = d.SliceType();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(res, qp, sliceType, o.At(0), o.At(16), field);
    }
};

struct EncodeIntra4x4BlockAltKernel {
    using Fn = EncodeIntra4x4BlockAltFn;
    alignas(16) int16_t a[16], b[16];
    uint8_t qp = 0, sliceType = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.Residual(a, 16, 4);
        d.Residual(b, 16, 4);
        if (d.rng() % 4 == 0) std::fill(b, b + 16, int16_t{0});
        qp = d.PackedQp();
        sliceType = d.SliceType();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(a, b, qp, sliceType, o.At(0), o.At(16), o.At(32), o.At(48), field);
    }
};

// The 8x8 coders: one block or a macroblock, with and without scaling lists.
template <class F, int kSamples>
struct Luma8x8CoderKernel {
    using Fn = F;
    alignas(16) int16_t res[kSamples];
    uint8_t weights[64];
    uint8_t qp = 0;
    uint32_t field = 0, scaling = 0;
    void Draw(CoderDraw& d) {
        d.Residual(res, kSamples, kSamples == 64 ? 8 : 16);
        d.Weights(weights);
        qp = d.PackedQp();
        field = d.Bit();
        scaling = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(res, qp, o.At(0), o.At(kSamples), field, scaling, weights);
    }
};

// The inter luma 4x4 coder, with and without scaling lists.
struct Luma4x4CoderKernel {
    using Fn = EncodeLumaResidual4x4Fn;
    alignas(16) int16_t res[256];
    uint8_t weights[64];
    uint8_t qp = 0;
    uint32_t field = 0, scaling = 0;
    void Draw(CoderDraw& d) {
        d.Residual(res, 256, 16);
        d.Weights(weights);
        qp = d.PackedQp();
        field = d.Bit();
        scaling = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(res, qp, o.At(0), o.At(256), field, scaling, weights);
    }
};

// The fast path's inter luma coder (no scaling lists; the reconstruction is never written).
struct Luma4x4FastCoderKernel {
    using Fn = EncodeLumaResidual4x4FastFn;
    alignas(16) int16_t res[256];
    uint8_t qp = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.Residual(res, 256, 16);
        qp = d.PackedQp();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        fn(res, qp, o.At(0), o.At(256), field, 0, nullptr);
        return 0;
    }
};

struct EncodeIntra16x16LumaKernel {
    using Fn = EncodeIntra16x16LumaFn;
    alignas(16) int16_t res[256];
    uint8_t qp = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.Residual(res, 256, 16);
        qp = d.PackedQp();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(res, qp, o.At(0), o.At(256), o.At(272), 0, nullptr, field);
    }
};

// A macroblock's source samples inside a wider plane: any values, or only 0 and 255.
inline void DrawSourceMb(CoderDraw& d, uint8_t* plane, uint32_t stride) {
    for (uint32_t i = 0; i < 16 * stride; ++i)
        plane[i] = static_cast<uint8_t>(d.draw == enc_test::Draw::kWorst ? (d.Bit() ? 255 : 0)
                                                                         : d.rng() % 256);
}

struct TransformIntra16x16SourceKernel {
    using Fn = TransformIntra16x16SourceFn;
    static constexpr uint32_t kStride = 40;
    uint8_t plane[16 * kStride];
    void Draw(CoderDraw& d) { DrawSourceMb(d, plane, kStride); }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        fn(plane + 3, kStride, o.At(0));
        return 0;
    }
};

// Vertical, horizontal and DC from the source's transform, the prediction of the mode's form
// from a drawn edge (extremes in the worst case: the residual reaches -255 and 255).
struct EncodeIntra16x16FromSourceKernel {
    using Fn = EncodeIntra16x16FromSourceFn;
    alignas(16) int16_t coeff[256];
    uint8_t pred[256];
    int32_t mode = 0;
    uint8_t qp = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        uint8_t plane[256];
        DrawSourceMb(d, plane, 16);
        TransformIntra16x16SourcePlain(plane, 16, coeff);
        mode = static_cast<int32_t>(d.rng() % 3);
        uint8_t edge[16];
        for (uint8_t& e : edge)
            e = static_cast<uint8_t>(d.draw == enc_test::Draw::kWorst ? (d.Bit() ? 255 : 0)
                                                                      : d.rng() % 256);
        for (int i = 0; i < 256; ++i)
            pred[i] = mode == 0 ? edge[i % 16] : mode == 1 ? edge[i / 16] : edge[0];
        qp = d.PackedQp();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(coeff, pred, mode, qp, o.At(0), o.At(256), o.At(272), field);
    }
};

struct EncodeChromaResidualKernel {
    using Fn = EncodeChromaResidualFn;
    alignas(16) int16_t res[128];
    uint8_t qp = 0, sliceType = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.AcThresholdResidual(res, 128, 16, 8);
        qp = d.PackedQp();
        sliceType = d.SliceType();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return fn(res, sliceType, &qp, o.At(0), o.At(128), o.At(136), o.At(200), field, 0, nullptr);
    }
};

// The fast path's chroma quantiser: DC and AC levels of both components.
struct QuantizeChromaResidualKernel {
    using Fn = QuantizeChromaResidualFn;
    alignas(16) int16_t res[128];
    uint8_t qp = 0, sliceType = 0;
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.AcThresholdResidual(res, 128, 16, 8);
        qp = d.PackedQp();
        sliceType = d.SliceType();
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        fn(res, sliceType, &qp, o.At(0), o.At(8), o.At(72), field);
        return 0;
    }
};

struct QuantChromaAcPairKernel {
    using Fn = QuantChromaAcPairFn;
    alignas(16) int16_t coeff[32];
    ChromaQuantParams params{};
    uint32_t field = 0;
    void Draw(CoderDraw& d) {
        d.Wide(coeff, 32);
        const uint8_t qp = d.PackedQp();
        PrepareChromaQuantParams(&qp, d.SliceType(), &params);
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        fn(coeff, &params, o.At(0), o.At(16), o.Bytes(32), field);
        return 0;
    }
};

struct ReconChromaResidualKernel {
    using Fn = ReconChromaResidualFn;
    alignas(16) int16_t dc[8], cb[64], cr[64];
    uint8_t qp = 0;
    uint32_t cbp = 0, field = 0;
    void Draw(CoderDraw& d) {
        d.Wide(dc, 8);
        d.Wide(cb, 64);
        d.Wide(cr, 64);
        qp = d.PackedQp();
        cbp = d.rng() % 3;
        field = d.Bit();
    }
    uint32_t Call(Fn fn, CoderOutputs& o) {
        return static_cast<uint32_t>(fn(dc, cb, cr, cbp, &qp, o.At(0), field));
    }
};

struct ResidualAbsSum128Kernel {
    using Fn = ResidualAbsSum128Fn;
    alignas(16) int16_t res[128];
    void Draw(CoderDraw& d) { d.Wide(res, 128); }
    uint32_t Call(Fn fn, CoderOutputs&) { return fn(res); }
};

// ---- Whole macroblocks in a picture

// A 48x48 encoder picture buffer with random samples in and around it; the macroblock drawn
// lies anywhere in it, at the picture's edges too.
struct MbPictureDraw {
    std::unique_ptr<Picture> pic = std::make_unique<Picture>();
    uint32_t mbX = 0, mbY = 0;
    MbPictureDraw() { (void)AllocPictureBuffer(48, 48, &pic->pictureBuffer, kStructureEncoder); }
    MbPictureDraw(const MbPictureDraw&) = delete;
    MbPictureDraw& operator=(const MbPictureDraw&) = delete;
    ~MbPictureDraw() { FreePictureBuffer(&pic->pictureBuffer); }
    void Fill(std::mt19937& rng, Input input) {
        PictureBuffer& b = pic->pictureBuffer;
        FillSamples(b.buffer, b.bufferSize, rng, input);
        mbX = rng() % 3;
        mbY = rng() % 3;
    }
    Region Samples() {
        const PictureBuffer& b = pic->pictureBuffer;
        return RegionOf("picture", b.buffer, b.bufferSize, b.lumaStride);
    }
};

struct LoadSourceMbFixture {
    using Fn = LoadSourceMbFn;
    static constexpr int kIterations = 30;
    MbPictureDraw p;
    alignas(16) uint8_t out[16 + 256 + 16 + 128 + 16];
    bool withChroma = true;
    void Fill(std::mt19937& rng, Input input, int i) {
        p.Fill(rng, input);
        std::memset(out, 0xA5, sizeof out);
        withChroma = i % 3 != 0;  // without chroma only the luma block is written
    }
    void Run(Fn fn) { fn(p.pic.get(), p.mbX, p.mbY, out + 16, withChroma ? out + 288 : nullptr); }
    std::vector<Region> Regions() { return {RegionOf("blocks", out, sizeof out, 16, 16)}; }
};

struct StoreMbPixelsFixture {
    using Fn = StoreMbPixelsFn;
    static constexpr int kIterations = 30;
    MbPictureDraw p;
    SliceMbContext ctx{};
    alignas(16) uint8_t luma[256];
    alignas(16) uint8_t chroma[128];
    void Fill(std::mt19937& rng, Input input, int) {
        p.Fill(rng, input);
        FillSamples(luma, sizeof luma, rng, input);
        FillSamples(chroma, sizeof chroma, rng, input);
        ctx.picture = p.pic.get();
        ctx.mbX = p.mbX;
        ctx.mbY = p.mbY;
    }
    void Run(Fn fn) { fn(&ctx, luma, chroma); }
    std::vector<Region> Regions() { return {p.Samples()}; }
};

struct MbSsdFixture {
    using Fn = MbSsdFn;
    static constexpr int kIterations = 60;
    alignas(16) uint8_t src[384];
    alignas(16) uint8_t rec[384];
    double lambda = 0;
    uint32_t bits = 0;
    RdCost out{};
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(src, sizeof src, rng, input);
        FillSamples(rec, sizeof rec, rng, input);
        // Every sample 255 apart in the worst case: the largest distortion.
        if (input == Input::kWorstCase && i % 2) {
            for (int k = 0; k < 384; ++k) rec[k] = static_cast<uint8_t>(255 - src[k]);
        }
        static constexpr double kLambdas[] = {0.0, 0.68, 8.6357, 696.32, 22282.0, 65535.0};
        lambda = kLambdas[rng() % std::size(kLambdas)];
        bits = input == Input::kWorstCase ? 0xFFFFFFFFu >> (rng() % 16) : rng() % 5000;
        out = RdCost{};
    }
    void Run(Fn fn) { fn(lambda, bits, src, src + 256, rec, rec + 256, &out); }
    std::vector<Region> Regions() {
        return {RegionOf("bits", &out.bits, 1), RegionOf("distortion", &out.distortion, 1),
                RegionOf("cost", &out.cost, 1), RegionOf("lambda", &out.lambda, 1)};
    }
};

// A luma (16 rows) or CbCr (8 rows) part: random, equal, or 255 apart in every sample.
struct RowsSsdFixture {
    using Fn = RowsSsdFn;
    static constexpr int kIterations = 40;
    alignas(16) uint8_t a[256];
    alignas(16) uint8_t b[256];
    uint32_t rows = 16;
    uint32_t out = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(a, sizeof a, rng, input);
        FillSamples(b, sizeof b, rng, input);
        if (input == Input::kWorstCase && i % 3 == 1) {
            for (int k = 0; k < 256; ++k) b[k] = static_cast<uint8_t>(255 - a[k]);
        } else if (input == Input::kWorstCase && i % 3 == 2) {
            std::memcpy(b, a, sizeof b);
        }
        rows = i % 2 ? 8 : 16;
        out = 0;
    }
    void Run(Fn fn) { out = fn(a, b, rows); }
    std::vector<Region> Regions() { return {RegionOf("ssd", &out, 1)}; }
};

// A macroblock's luma reconstructed at a picture's pitch between guard bytes: residuals over the
// whole 16-bit range (both clips, the saturating sums), or small ones.
struct ReconLumaMbFixture {
    using Fn = ReconLumaMbFn;
    static constexpr int kIterations = 40;
    static constexpr ptrdiff_t kPitch = 40;
    alignas(16) uint8_t prediction[16][16];
    alignas(16) int16_t residual[16][16];
    uint8_t out[16 * kPitch + 8];
    void Fill(std::mt19937& rng, Input input, int) {
        FillSamples(&prediction[0][0], 256, rng, input);
        for (auto& row : residual) {
            for (int16_t& r : row) {
                r = input == Input::kRandom ? static_cast<int16_t>(rng())
                    : input == Input::kWorstCase
                        ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                        : static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
            }
        }
        std::memset(out, 0xA5, sizeof out);
    }
    void Run(Fn fn) { fn(prediction, residual, out + 3, kPitch); }
    std::vector<Region> Regions() { return {RegionOf("luma", out, std::size(out))}; }
};

// A macroblock's luma distortion as reconstructed: residuals over the whole 16-bit range (both
// clips, the saturating sums) or small ones; every other worst case puts the source at the far
// end from a clipped reconstruction (the largest sum).
struct ReconLumaSsdFixture {
    using Fn = ReconLumaSsdFn;
    static constexpr int kIterations = 40;
    alignas(16) uint8_t prediction[16][16];
    alignas(16) int16_t residual[16][16];
    alignas(16) uint8_t source[256];
    uint32_t out = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(&prediction[0][0], 256, rng, input);
        FillSamples(source, 256, rng, input);
        for (int k = 0; k < 256; ++k) {
            int16_t& r = residual[k / 16][k % 16];
            r = input == Input::kRandom ? static_cast<int16_t>(rng())
                : input == Input::kWorstCase
                    ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                    : static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
            if (input == Input::kWorstCase && i % 2) source[k] = r > 0 ? 0 : 255;
        }
        out = 0;
    }
    void Run(Fn fn) { out = fn(prediction, residual, source); }
    std::vector<Region> Regions() { return {RegionOf("ssd", &out, 1)}; }
};

// Source minus prediction of an inter macroblock: the source at a picture's pitch, the prediction
// at pitch 16 or 32; worst cases put 255 over 0 and 0 under 255 at random. Guards on both sides
// of each residual buffer.
struct ComputeResidualMbFixture {
    using Fn = ComputeResidualMbFn;
    static constexpr uint32_t kPitches[] = {16, 32, 48, 368};
    static constexpr int kIterations = 8 * std::size(kPitches);
    static constexpr int kGuard = 16;
    alignas(16) uint8_t sourceLuma[368 * 16];
    alignas(16) uint8_t sourceChroma[368 * 8];
    alignas(16) uint8_t predLuma[32 * 16];
    alignas(16) uint8_t predChroma[32 * 8];
    alignas(16) int16_t luma[kGuard + 256 + kGuard];
    alignas(16) int16_t chroma[kGuard + 128 + kGuard];
    uint32_t pitch = 16, predPitch = 16;
    void Fill(std::mt19937& rng, Input input, int i) {
        pitch = kPitches[i % std::size(kPitches)];
        predPitch = i % 2 ? 16 : 32;
        FillSamples(sourceLuma, sizeof sourceLuma, rng, input);
        FillSamples(sourceChroma, sizeof sourceChroma, rng, input);
        FillSamples(predLuma, sizeof predLuma, rng, input);
        FillSamples(predChroma, sizeof predChroma, rng, input);
        if (input == Input::kWorstCase) {
            for (uint32_t r = 0; r < 16; ++r) {
                for (uint32_t c = 0; c < 16; ++c) {
                    const bool up = rng() % 2;
                    sourceLuma[r * pitch + c] = up ? 255 : 0;
                    predLuma[r * predPitch + c] = up ? 0 : 255;
                    if (r < 8) {
                        sourceChroma[r * pitch + c] = up ? 0 : 255;
                        predChroma[r * predPitch + c] = up ? 255 : 0;
                    }
                }
            }
        }
        std::fill(std::begin(luma), std::end(luma), enc_test::kSentinel);
        std::fill(std::begin(chroma), std::end(chroma), enc_test::kSentinel);
    }
    void Run(Fn fn) {
        const MbPlaneDesc source{sourceLuma, pitch, sourceChroma, pitch};
        const MbPlaneDesc prediction{predLuma, predPitch, predChroma, predPitch};
        fn(&source, &prediction, luma + kGuard, chroma + kGuard);
    }
    std::vector<Region> Regions() {
        return {RegionOf("luma residual", luma, std::size(luma), 16, kGuard),
                RegionOf("chroma residual", chroma, std::size(chroma), 16, kGuard)};
    }
};

// Intra 16x16 prediction of a macroblock inside a random plane; each mode with the neighbours
// it reads, DC with any of them, every other round with a null residual (prediction only).
struct Intra16x16ResidualFixture {
    using Fn = PredictIntra16x16ResidualFn;
    static constexpr int kIterations = 80;
    static constexpr uint32_t kStride = 64;
    alignas(16) uint8_t plane[17 * kStride];
    alignas(16) uint8_t pred[256 + 32];
    alignas(16) int16_t residual[256 + 32];
    uint32_t top = 0, left = 0;
    int32_t mode = 0, result = 0;
    bool predictionOnly = false;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(plane, sizeof plane, rng, input);
        std::memset(pred, 0xA5, sizeof pred);
        std::fill(std::begin(residual), std::end(residual), enc_test::kSentinel);
        mode = i % 5;  // 4: refused, nothing written
        predictionOnly = i / 5 % 2 == 1;
        top = mode == 0 || mode == 3 ? 1 : rng() % 2;
        left = mode == 1 || mode == 3 ? 1 : rng() % 2;
    }
    void Run(Fn fn) {
        result = fn(plane + kStride + 16, kStride, pred + 16,
                    predictionOnly ? nullptr : residual + 16, top, left, mode);
    }
    std::vector<Region> Regions() {
        return {RegionOf("prediction", pred, std::size(pred), 16, 16),
                RegionOf("residual", residual, std::size(residual), 16, 16),
                RegionOf("result", &result, 1)};
    }
};

// A 4x4 block's modes from its gathered edge and source: every mode (9: refused, nothing
// written) under every availability the mode allows, edges and sources over the sample domain.
struct Intra4x4FromTrialFixture {
    using Fn = PredictIntra4x4FromTrialFn;
    static constexpr int kIterations = 10 * 16;
    Intra4x4Trial trial;
    IntraAvailability a;
    alignas(16) uint8_t pred[16 + 16];
    alignas(16) int16_t residual[16 + 16];
    uint32_t mode = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(trial.source, 16, rng, input);
        FillSamples(trial.edge, 16, rng, input);
        mode = static_cast<uint32_t>(i % 10);
        do {
            const int p = static_cast<int>(rng() % 16);
            a = MakeIntraAvailability(p & 1, (p >> 1) & 1, (p >> 2) & 1, (p >> 3) & 1);
        } while (mode < 9 && !Intra4x4ModeAvailable(static_cast<uint8_t>(mode), &a));
        std::memset(pred, 0xA5, sizeof pred);
        std::fill(std::begin(residual), std::end(residual), enc_test::kSentinel);
    }
    void Run(Fn fn) { fn(trial, &a, mode, pred, residual); }
    std::vector<Region> Regions() {
        return {RegionOf("prediction", pred, std::size(pred)),
                RegionOf("residual", residual, std::size(residual))};
    }
};

// All modes of a 4x4 block from one gathered edge, into records placed so that no output is
// 16-byte aligned: a random mode mask (every third try all nine), any availability; every
// fourth try with no residual, which must leave the residual bytes untouched.
struct Intra4x4ModesFromTrialFixture {
    using Fn = PredictIntra4x4ModesFromTrialFn;
    static constexpr int kIterations = 120;
    static constexpr size_t kRecord = 54;
    Intra4x4Trial trial;
    IntraAvailability a;
    alignas(16) uint8_t out[9 * kRecord + 48];
    uint32_t mask = 0;
    bool predictionsOnly = false;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(trial.source, 16, rng, input);
        FillSamples(trial.edge, 16, rng, input);
        const int p = static_cast<int>(rng() % 16);
        a = MakeIntraAvailability(p & 1, (p >> 1) & 1, (p >> 2) & 1, (p >> 3) & 1);
        mask = i % 3 == 0 ? 0x1FF : static_cast<uint32_t>(rng()) & 0x3FF;
        predictionsOnly = i % 4 == 1;
        std::memset(out, 0xA5, sizeof out);
    }
    // Predictions at byte 1 of each record, residuals at byte 18.
    void Run(Fn fn) {
        int16_t* residual = predictionsOnly ? nullptr : reinterpret_cast<int16_t*>(out + 18);
        fn(trial, &a, mask, out + 1, residual, kRecord);
    }
    std::vector<Region> Regions() { return {RegionOf("records", out, std::size(out))}; }
};

// Decoded residuals anywhere in the 16-bit range (kRandom), at its ends (kWorstCase), or small.
inline void FillDecodedResiduals(int16_t* residual, size_t n, std::mt19937& rng, Input input) {
    for (size_t i = 0; i < n; ++i) {
        residual[i] = input == Input::kRandom ? static_cast<int16_t>(rng())
                      : input == Input::kWorstCase
                          ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                          : static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
    }
}

// The reconstruction error of a 4x4 block: decoded residuals anywhere in the 16-bit range
// (clipping both ways, the saturating sums of the SSE2 form), or small ones.
struct Intra4x4ReconErrorFixture {
    using Fn = Intra4x4ReconErrorFn;
    static constexpr int kIterations = 60;
    uint8_t source[16 + 1], prediction[16 + 1];
    int16_t residual[16 + 1];
    uint32_t result = 0;
    void Fill(std::mt19937& rng, Input input, int) {
        FillSamples(source, sizeof source, rng, input);
        FillSamples(prediction, sizeof prediction, rng, input);
        FillDecodedResiduals(residual, std::size(residual), rng, input);
    }
    // Misaligned by one: the kernels take any alignment.
    void Run(Fn fn) { result = fn(source + 1, prediction + 1, residual + 1); }
    std::vector<Region> Regions() { return {RegionOf("error", &result, 1)}; }
};

// The 4x4 reconstruction stored into a pitched block: residuals as for the error above, the
// bytes around the block kept.
struct StoreIntra4x4ReconFixture {
    using Fn = StoreIntra4x4ReconFn;
    static constexpr int kIterations = 60;
    static constexpr uint32_t kStride = 7;
    uint8_t prediction[16 + 1];
    int16_t residual[16 + 1];
    uint8_t block[4 * kStride + 2];
    void Fill(std::mt19937& rng, Input input, int) {
        FillSamples(prediction, sizeof prediction, rng, input);
        FillSamples(block, sizeof block, rng, input);
        FillDecodedResiduals(residual, std::size(residual), rng, input);
    }
    // Misaligned by one: the kernels take any alignment.
    void Run(Fn fn) { fn(block + 1, kStride, prediction + 1, residual + 1); }
    std::vector<Region> Regions() { return {RegionOf("block", block, std::size(block))}; }
};

// The motion searches' SADs: a pitched block inside a picture-like plane (its rows 16-byte
// aligned plus the partition's column offset) against a contiguous prediction; worst cases put
// 0 against 255 everywhere.
struct SadDraw {
    static constexpr uint32_t kPitch = 64;
    alignas(16) uint8_t plane[kPitch * 18];
    alignas(16) uint8_t block[256];
    void Fill(std::mt19937& rng, Input input) {
        FillSamples(plane, sizeof plane, rng, input);
        FillSamples(block, sizeof block, rng, input);
        if (input == Input::kWorstCase && rng() % 2) {
            for (size_t k = 0; k < sizeof plane; ++k) plane[k] = 0;
            for (uint8_t& b : block) b = 255;
        }
    }
    const uint8_t* Pitched(uint32_t column) const { return plane + kPitch + 16 + column; }
};

struct Sad16x16Fixture {
    using Fn = Sad16x16Fn;
    static constexpr int kIterations = 40;
    SadDraw d;
    alignas(16) uint8_t a[256];
    uint32_t result = 0;
    void Fill(std::mt19937& rng, Input input, int) {
        d.Fill(rng, input);
        for (int r = 0; r < 16; ++r)
            std::memcpy(a + 16 * r, d.Pitched(0) + r * SadDraw::kPitch, 16);
    }
    void Run(Fn fn) { result = fn(a, d.block); }
    std::vector<Region> Regions() { return {RegionOf("sad", &result, 1)}; }
};

struct SadMvCostFixture {
    using Fn = SadMvCostFn;
    static constexpr int kIterations = 70;
    SadDraw d;
    uint32_t column = 0, result = 0;
    uint16_t size = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        d.Fill(rng, input);
        static constexpr uint16_t kSizes[7] = {0x1010, 0x0810, 0x1008, 0x0808,
                                               0x0408, 0x0804, 0x0404};
        size = kSizes[i % 7];
        const uint32_t w = size & 0xFF;
        column = w == 16 ? 0 : (rng() % (16 / w)) * w;
    }
    void Run(Fn fn) { result = fn(d.Pitched(column), SadDraw::kPitch, d.block, size); }
    std::vector<Region> Regions() { return {RegionOf("sad", &result, 1)}; }
};

// The rounded average of two contiguous blocks at every partition size, into a third block or
// in place over the first; bytes right of the width and below the height stay as they were.
struct AverageBlocks16Fixture {
    using Fn = AverageBlocks16Fn;
    static constexpr uint16_t kSizes[] = {0x1010, 0x0810, 0x1008, 0x0808, 0x0408, 0x0804, 0x0404};
    static constexpr int kIterations = 2 * std::size(kSizes);
    alignas(16) uint8_t a[256], b[256], dst[256];
    uint16_t size = 0;
    bool inPlace = false;
    void Fill(std::mt19937& rng, Input input, int i) {
        size = kSizes[i % std::size(kSizes)];
        inPlace = i >= static_cast<int>(std::size(kSizes));
        FillSamples(a, sizeof a, rng, input);
        FillSamples(b, sizeof b, rng, input);
        FillSamples(dst, sizeof dst, rng, Input::kRandom);
    }
    void Run(Fn fn) {
        if (inPlace) {
            fn(a, a, b, size);
        } else {
            fn(dst, a, b, size);
        }
    }
    std::vector<Region> Regions() {
        return {RegionOf("dst", dst, sizeof dst, 16), RegionOf("a", a, sizeof a, 16)};
    }
};

struct SadSubblocksFixture {
    using Fn = SadSubblocks16x16Fn;
    static constexpr int kIterations = 40;
    SadDraw d;
    alignas(16) int16_t out[16];
    void Fill(std::mt19937& rng, Input input, int) {
        d.Fill(rng, input);
        std::fill(std::begin(out), std::end(out), enc_test::kSentinel);
    }
    void Run(Fn fn) { fn(d.Pitched(0), SadDraw::kPitch, d.block, out); }
    std::vector<Region> Regions() { return {RegionOf("sads", out, 16, 4)}; }
};

// The pitched block at every alignment.
struct SadSubblocksUnalignedFixture : SadSubblocksFixture {
    uint32_t column = 0;
    void Fill(std::mt19937& rng, Input input, int iteration) {
        SadSubblocksFixture::Fill(rng, input, iteration);
        column = static_cast<uint32_t>(iteration) % 16;
    }
    void Run(Fn fn) { fn(d.Pitched(column), SadDraw::kPitch, d.block, out); }
};

// Eight blocks of one plane at independent column alignments and rows (some the same block), the
// plane's pitch wider than a macroblock.
struct SadBatchDraw {
    static constexpr uint32_t kPitch = 96;
    alignas(16) uint8_t plane[kPitch * 40];
    alignas(16) uint8_t block[256];
    const uint8_t* blocks[8];
    void Fill(std::mt19937& rng, Input input) {
        FillSamples(plane, sizeof plane, rng, input);
        FillSamples(block, sizeof block, rng, input);
        if (input == Input::kWorstCase && rng() % 2) {
            for (uint8_t& b : plane) b = 0;
            for (uint8_t& b : block) b = 255;
        }
        for (auto& b : blocks) b = plane + (rng() % 24) * kPitch + rng() % (kPitch - 16);
        if (rng() % 4 == 0) blocks[7] = blocks[6];
    }
};

struct SadBlocksX8Fixture {
    using Fn = SadBlocksX8Fn;
    static constexpr int kIterations = 40;
    static constexpr size_t kStride = 12;  // arrays apart by more than their 8 lanes
    SadBatchDraw d;
    uint16_t out[41 * kStride];
    void Fill(std::mt19937& rng, Input input, int) {
        d.Fill(rng, input);
        std::fill(std::begin(out), std::end(out), 0xA5A5);
    }
    void Run(Fn fn) { fn(d.blocks, SadBatchDraw::kPitch, d.block, out, kStride); }
    std::vector<Region> Regions() { return {RegionOf("sads", out, std::size(out), kStride)}; }
};

struct SadLargeBlocksX8Fixture : SadBlocksX8Fixture {
    using Fn = SadLargeBlocksX8Fn;
    void Run(Fn fn) { fn(d.blocks, SadBatchDraw::kPitch, d.block, out, kStride); }
};

// Eight blocks one sample apart from a drawn position of the plane.
struct SadLargeBlocksRowX8Fixture : SadBlocksX8Fixture {
    using Fn = SadLargeBlocksRowX8Fn;
    void Run(Fn fn) { fn(d.blocks[0], SadBatchDraw::kPitch, d.block, out, kStride); }
};

// Each block the average of two drawn blocks of the plane (a block averaged with itself too).
struct SadLargeBlocksAvgX8Fixture : SadBlocksX8Fixture {
    using Fn = SadLargeBlocksAvgX8Fn;
    const uint8_t* other[8];
    void Fill(std::mt19937& rng, Input input, int i) {
        SadBlocksX8Fixture::Fill(rng, input, i);
        constexpr uint32_t kPitch = SadBatchDraw::kPitch;
        for (int j = 0; j < 8; ++j)
            other[j] = rng() % 4 == 0 ? d.blocks[j]
                                      : d.plane + (rng() % 24) * kPitch + rng() % (kPitch - 16);
    }
    void Run(Fn fn) { fn(d.blocks, other, SadBatchDraw::kPitch, d.block, out, kStride); }
};

// One row of a point table's blocks in place: widths on both sides of the group of eight (the
// last group partial or whole), the minima over exactly cols points.
struct SadBlocksRowFixture {
    using Fn = SadBlocksRowFn;
    static constexpr uint32_t kCols[] = {1, 7, 8, 9, 17, 33};
    static constexpr int kIterations = 4 * std::size(kCols);
    static constexpr uint32_t kPitch = 64;
    static constexpr size_t kStride = 44;  // arrays apart by more than the 40 lanes written
    std::vector<uint8_t> plane = std::vector<uint8_t>(kPitch * 16);
    alignas(16) uint8_t block[256];
    uint16_t out[41 * kStride];
    uint16_t rowMin[42];
    uint32_t cols = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        cols = kCols[i % std::size(kCols)];
        FillSamples(plane.data(), plane.size(), rng, input);
        FillSamples(block, sizeof block, rng, input);
        if (input == Input::kWorstCase && i % 2) {  // every SAD at its largest
            std::fill(plane.begin(), plane.end(), uint8_t{0});
            std::fill(std::begin(block), std::end(block), uint8_t{255});
        }
        std::fill(std::begin(out), std::end(out), 0xA5A5);
        std::fill(std::begin(rowMin), std::end(rowMin), 0xA5A5);
    }
    void Run(Fn fn) { fn(plane.data(), kPitch, block, cols, out, kStride, rowMin); }
    std::vector<Region> Regions() {
        return {RegionOf("sads", out, std::size(out), kStride), RegionOf("rowMin", rowMin, 42)};
    }
};

// Rows of SADs with motion bits: widths around the vector width, lambdas up to the bound the
// caller keeps (the largest cost just below 65536), SADs that saturate the sum; the worst case
// makes every lane of a row equal and the row's costs all 65535. The draws of the row pricing
// fixtures.
struct PointCostRowsDraw {
    static constexpr uint32_t kCols[] = {1, 7, 8, 9, 15, 16, 17, 25, 33, 57, 65};
    static constexpr int kIterations = 6 * std::size(kCols);
    static constexpr uint32_t kPitch = 72, kRows = 9;
    uint16_t sads[kPitch * kRows + 8];
    uint16_t colBits[kPitch + 8], rowBits[kRows];
    uint32_t cols = 0, lambda16 = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        cols = kCols[i % std::size(kCols)];
        uint32_t maxBits = 0;
        for (uint16_t& b : colBits) b = static_cast<uint16_t>(rng() % 30);
        for (uint16_t& b : rowBits) b = static_cast<uint16_t>(rng() % 34);
        for (uint32_t c = 0; c < cols; ++c)
            for (uint16_t b : rowBits) maxBits = std::max<uint32_t>(maxBits, colBits[c] + b);
        // lambda16 up to the largest whose costs stay below 65536.
        const uint32_t top = static_cast<uint32_t>((uint64_t{65535} << 16) / (maxBits + 1));
        lambda16 = input == Input::kRealistic ? 65536 * (1 + rng() % 12) + rng() % 65536
                                              : static_cast<uint32_t>(rng() % (top + 1));
        for (uint16_t& s : sads)
            s = input == Input::kRandom ? static_cast<uint16_t>(rng())
                                        : static_cast<uint16_t>(rng() % 4096);
        if (input == Input::kWorstCase) {
            for (uint16_t& s : sads) s = 65535;
            if (i % 2) sads[rng() % (kPitch * kRows)] = static_cast<uint16_t>(rng());
        }
    }
};

// Row minima of several arrays: the SAD fill's row widths (up to a radius-64 square), 1, 9 and
// 41 arrays; random SADs, or all 65535 but a few (worst case).
struct ArrayRowMinFixture {
    using Fn = ArrayRowMinFn;
    static constexpr uint32_t kCols[] = {1, 8, 9, 17, 33, 129};
    static constexpr uint32_t kArrays[] = {1, 9, 41};
    static constexpr int kIterations = 3 * std::size(kCols) * std::size(kArrays);
    static constexpr size_t kStride = 136;
    std::vector<uint16_t> cells = std::vector<uint16_t>(41 * kStride);
    uint16_t rowMin[42];
    uint32_t cols = 0, arrays = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        cols = kCols[i % std::size(kCols)];
        arrays = kArrays[(i / std::size(kCols)) % std::size(kArrays)];
        for (uint16_t& v : cells)
            v = input == Input::kWorstCase ? 65535 : static_cast<uint16_t>(rng());
        if (input == Input::kWorstCase && i % 2) cells[rng() % cells.size()] = 0;
        std::fill(std::begin(rowMin), std::end(rowMin), 0xA5A5);
    }
    void Run(Fn fn) { fn(cells.data(), kStride, arrays, cols, rowMin); }
    std::vector<Region> Regions() { return {RegionOf("rowMin", rowMin, 42)}; }
};

// One row's motion costs and group minima of bounds with motion bits, as PointCostRowsDraw
// draws them (ties for the least group made on purpose); the group past the last one keeps its
// guard value.
struct PointCostRowBoundsFixture {
    using Fn = PointCostRowBoundsFn;
    PointCostRowsDraw rows;
    static constexpr int kIterations = PointCostRowsDraw::kIterations;
    uint16_t groupMin[10], motion[PointCostRowsDraw::kPitch + 8];
    uint32_t row = 0, limit = 0, lead[1] = {};
    uint64_t atMost[1] = {};
    void Fill(std::mt19937& rng, Input input, int i) {
        rows.Fill(rng, input, i);
        row = static_cast<uint32_t>(rng() % PointCostRowsDraw::kRows);
        if (i % 3 == 0 && rows.cols > 8) {
            uint16_t* sads = rows.sads + size_t{row} * PointCostRowsDraw::kPitch;
            sads[rows.cols - 1] = sads[1] = 0;
            rows.colBits[rows.cols - 1] = rows.colBits[1];
        }
        // Past cols the caller's bits are 0 (the motion costs there stay below 65536).
        std::fill(rows.colBits + rows.cols, std::end(rows.colBits), uint16_t{0});
        std::fill(std::begin(groupMin), std::end(groupMin), 0xA5A5);
        std::fill(std::begin(motion), std::end(motion), 0xA5A5);
        // Limits from none to every group, and at one point's bound.
        const uint32_t kind = rng() % 4;
        limit = kind == 0   ? 0
                : kind == 1 ? 65535
                : kind == 2
                    ? static_cast<uint32_t>(rng() % 8192)
                    : rows.sads[size_t{row} * PointCostRowsDraw::kPitch + rng() % rows.cols];
        atMost[0] = 0xA5A5A5A5A5A5A5A5u;
    }
    void Run(Fn fn) {
        lead[0] = fn(rows.sads + size_t{row} * PointCostRowsDraw::kPitch, rows.cols, rows.colBits,
                     rows.rowBits[row], rows.lambda16, limit, motion, groupMin, atMost);
    }
    std::vector<Region> Regions() {
        return {RegionOf("groupMin", groupMin, 10), RegionOf("lead", lead, 1),
                RegionOf("motion", motion, (rows.cols + 7) & ~7u), RegionOf("atMost", atMost, 1)};
    }
};

// A group's least cost and the mask of its points at it: 1 to 8 points, SADs and motion costs
// that saturate their sum, ties made on purpose (all points at 65535 in the worst case).
struct PointCostGroupLeastFixture {
    using Fn = PointCostGroupLeastFn;
    static constexpr int kIterations = 64;
    uint16_t sads[8], motion[8];
    uint32_t n = 1, out[2] = {};
    void Fill(std::mt19937& rng, Input input, int i) {
        n = 1 + static_cast<uint32_t>(i % 8);
        for (uint32_t c = 0; c < 8; ++c) {
            sads[c] = input == Input::kRandom ? static_cast<uint16_t>(rng())
                                              : static_cast<uint16_t>(rng() % 64);
            motion[c] = input == Input::kRandom ? static_cast<uint16_t>(rng())
                                                : static_cast<uint16_t>(rng() % 16);
            if (input == Input::kWorstCase && i % 2) sads[c] = motion[c] = 65535;
        }
        // Ties: a point, or one past n, at the cost of another.
        if (i % 3 == 0) {
            const uint32_t from = rng() % 8, to = rng() % 8;
            sads[to] = sads[from];
            motion[to] = motion[from];
        }
        out[0] = out[1] = 0xA5A5A5A5u;
    }
    void Run(Fn fn) { out[0] = fn(sads, motion, n, &out[1]); }
    std::vector<Region> Regions() { return {RegionOf("least and mask", out, 2)}; }
};

// Costs against a limit: lengths on both sides of the vector width and of a word (up to a
// radius-128 square's 257 rows), limits from 0 to past 65535, costs at the limit made on
// purpose; the worst case makes every cost 65535. The word past the last keeps its guard.
struct PointCostAtMostFixture {
    using Fn = PointCostAtMostFn;
    static constexpr uint32_t kCounts[] = {1, 7, 8, 9, 33, 63, 64, 65, 129, 257};
    static constexpr int kIterations = 4 * std::size(kCounts);
    uint16_t costs[264];
    uint64_t words[6];
    uint32_t n = 1, limit = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        n = kCounts[i % std::size(kCounts)];
        for (uint16_t& c : costs)
            c = input == Input::kWorstCase ? 65535 : static_cast<uint16_t>(rng() % 4096);
        const uint32_t kind = (i / std::size(kCounts)) % 4;
        limit = kind == 0 ? 0 : kind == 1 ? 65535 : kind == 2 ? 65536 : rng() % 4096;
        for (uint32_t k = 0; k < 4; ++k) costs[rng() % n] = static_cast<uint16_t>(limit);
        std::fill(std::begin(words), std::end(words), 0xA5A5A5A5A5A5A5A5u);
    }
    void Run(Fn fn) { fn(costs, n, limit, words); }
    std::vector<Region> Regions() { return {RegionOf("words", words, std::size(words))}; }
};

// The costs of one run of points and its first least, as PointCostRowsDraw draws them
// (ties for the least made on purpose).
struct PointCostLeastFixture {
    using Fn = PointCostLeastFn;
    PointCostRowsDraw rows;
    static constexpr int kIterations = PointCostRowsDraw::kIterations;
    uint16_t costs[PointCostRowsDraw::kPitch];
    uint32_t row = 0, lead[1] = {};
    void Fill(std::mt19937& rng, Input input, int i) {
        rows.Fill(rng, input, i);
        row = static_cast<uint32_t>(rng() % PointCostRowsDraw::kRows);
        std::fill(std::begin(costs), std::end(costs), 0xA5A5);
        if (i % 3 == 0 && rows.cols > 1) {
            uint16_t* sads = rows.sads + size_t{row} * PointCostRowsDraw::kPitch;
            sads[rows.cols - 1] = sads[rows.cols / 2] = 0;
            rows.colBits[rows.cols - 1] = rows.colBits[rows.cols / 2];
        }
    }
    void Run(Fn fn) {
        // A row's SADs, or a column's (strided as the row minima of several arrays are).
        const bool column = rows.cols <= PointCostRowsDraw::kRows && row % 2;
        lead[0] = column ? fn(rows.sads + row, PointCostRowsDraw::kPitch, rows.cols, rows.colBits,
                              rows.rowBits[row], rows.lambda16, costs)
                         : fn(rows.sads + size_t{row} * PointCostRowsDraw::kPitch, 1, rows.cols,
                              rows.colBits, rows.rowBits[row], rows.lambda16, costs);
    }
    std::vector<Region> Regions() {
        return {RegionOf("costs", costs, rows.cols), RegionOf("lead", lead, 1)};
    }
};

// 4x4 block sums over windows of a plane: widths on both sides of the vector paths (the SSE2
// form reads cols + 3 samples per row, 16 at a time, in strips of 240 outputs: whole picture
// rows span several, the last one short or not), rows read exactly (the plane ends there).
struct SumBlocks4x4WindowFixture {
    using Fn = SumBlocks4x4WindowFn;
    static constexpr uint32_t kCols[] = {1, 12, 13, 20, 29, 45, 61, 141, 240, 245, 253, 486, 493};
    static constexpr int kIterations = 4 * std::size(kCols);
    static constexpr uint32_t kOutPitch = 504;
    std::vector<uint8_t> plane;
    uint16_t out[kOutPitch * 9];
    uint32_t cols = 0, rows = 0, stride = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        cols = kCols[i % std::size(kCols)];
        rows = 1 + static_cast<uint32_t>(rng() % 9);
        stride = cols + 3 + static_cast<uint32_t>(rng() % 9);
        // The last row ends at the last sample the sums read.
        plane.assign(size_t{stride} * (rows + 2) + cols + 3, 0);
        FillSamples(plane.data(), plane.size(), rng, input);
        std::fill(std::begin(out), std::end(out), 0xA5A5);
    }
    void Run(Fn fn) { fn(plane.data(), stride, cols, rows, out, kOutPitch); }
    std::vector<Region> Regions() { return {RegionOf("out", out, std::size(out), kOutPitch)}; }
};

// A source macroblock's 4x4 sums: random samples, and all at 0 or 255 (sums at 4080).
struct SumSource4x4Fixture {
    using Fn = SumSource4x4Fn;
    static constexpr int kIterations = 16;
    alignas(16) uint8_t block[256];
    uint16_t out[16];
    void Fill(std::mt19937& rng, Input input, int) {
        FillSamples(block, sizeof(block), rng, input);
        std::fill(std::begin(out), std::end(out), 0xA5A5);
    }
    void Run(Fn fn) { fn(block, out); }
    std::vector<Region> Regions() { return {RegionOf("out", out, 16)}; }
};

// 8x8 sums from 4x4 sums: widths below, at and around the vector width, the last vector
// overlapping or not; sums at the extremes (worst case) reach 4 x 4080.
struct SumBlocks8x8FromSumsFixture {
    using Fn = SumBlocks8x8FromSumsFn;
    static constexpr uint32_t kCols[] = {1, 7, 8, 9, 16, 23, 61};
    static constexpr int kIterations = 4 * std::size(kCols);
    static constexpr uint32_t kPitch = 72, kMaxRows = 6;
    uint16_t sums[kPitch * (kMaxRows + 4)];
    uint16_t out[kPitch * kMaxRows];
    uint32_t cols = 0, rows = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        cols = kCols[i % std::size(kCols)];
        rows = 1 + static_cast<uint32_t>(rng() % kMaxRows);
        for (uint16_t& v : sums)
            v = input == Input::kWorstCase ? 4080 : static_cast<uint16_t>(rng() % 4081);
        std::fill(std::begin(out), std::end(out), 0xA5A5);
    }
    void Run(Fn fn) { fn(sums, kPitch, cols, rows, out); }
    std::vector<Region> Regions() { return {RegionOf("out", out, std::size(out), kPitch)}; }
};

// SAD bounds of rows of points from 4x4 sums: 9 and 41 arrays, row widths around the vector
// width and the usual four whole groups (32, and 33 with a last group), one to nineteen rows a call
// (fewer than 8, and more than the SSE2 form's passes of 16); sums anywhere in 0..4080, the
// source's too (worst case: all at the extremes); every other call with the 8x8 sums given.
struct SadBoundRowsFixture {
    using Fn = SadBoundRowsFn;
    static constexpr uint32_t kCols[] = {1, 8, 9, 17, 32, 33};
    static constexpr uint32_t kRows[] = {1, 2, 3, 9, 19};
    static constexpr int kIterations = 2 * std::size(kCols) * std::size(kRows);
    static constexpr uint32_t kSumPitch = 56, kStride = 48, kMaxRows = 19;
    static constexpr size_t kOutPitch = 41 * kStride, kMinPitch = 42;
    uint16_t sums[kSumPitch * (12 + kMaxRows) + 8];
    uint16_t src[16];
    uint16_t out[kMaxRows * kOutPitch];
    uint16_t rowMin[kMaxRows * kMinPitch];
    uint16_t eights[kSumPitch * (8 + kMaxRows)];
    bool withEights = false;
    uint32_t cols = 0, rows = 0, arrays = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        cols = kCols[i % std::size(kCols)];
        arrays = (i / std::size(kCols)) % 2 ? 41 : 9;
        rows = kRows[static_cast<uint32_t>(i / (2 * std::size(kCols))) % std::size(kRows)];
        const auto draw = [&]() -> uint16_t {
            if (input == Input::kWorstCase) return rng() % 2 ? 4080 : 0;
            if (input == Input::kRealistic) return static_cast<uint16_t>(1800 + rng() % 400);
            return static_cast<uint16_t>(rng() % 4081);
        };
        for (uint16_t& v : sums) v = draw();
        for (uint16_t& v : src) v = draw();
        withEights = rng() % 2;
        // Over the rows and columns the bounds read: up to rows + 7 and the padded width + 15.
        for (uint32_t y = 0; y < 8 + rows; ++y)
            for (uint32_t x = 0; x + 4 < kSumPitch; ++x) {
                const uint16_t* t = sums + size_t{y} * kSumPitch + x;
                eights[y * kSumPitch + x] =
                    static_cast<uint16_t>(t[0] + t[4] + t[4 * kSumPitch] + t[4 * kSumPitch + 4]);
            }
        std::fill(std::begin(out), std::end(out), 0xA5A5);
        std::fill(std::begin(rowMin), std::end(rowMin), 0xA5A5);
    }
    void Run(Fn fn) {
        fn(sums, kSumPitch, src, cols, rows, arrays, out, kOutPitch, kStride, rowMin, kMinPitch,
           withEights ? eights : nullptr);
    }
    std::vector<Region> Regions() {
        return {RegionOf("out", out, std::size(out), kStride),
                RegionOf("rowMin", rowMin, std::size(rowMin), kMinPitch)};
    }
};

// A column's bounds into a table: row counts below, at and past the SSE2 form's blocks of 8;
// bounds and minima anywhere in 0..65535 (worst case: at the extremes, ties included), so the
// 16x16 lane's unsigned minimum is exercised.
struct MergeColumnBoundsFixture {
    using Fn = MergeColumnBoundsFn;
    static constexpr uint32_t kRows[] = {1, 7, 8, 9, 16, 33};
    static constexpr int kIterations = 4 * std::size(kRows);
    static constexpr uint32_t kMaxRows = 33, kRowPitch = 45, kCellStride = 45 * kMaxRows + 3;
    static constexpr uint32_t kMinPitch = 41;
    uint16_t columns[9][kMaxRows];
    uint16_t bounds[9 * kCellStride];
    uint16_t rowMin[kMaxRows * kMinPitch];
    uint32_t rows = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        rows = kRows[i % std::size(kRows)];
        const auto draw = [&]() -> uint16_t {
            if (input == Input::kWorstCase) return rng() % 2 ? 65535 : rng() % 2 ? 32768 : 0;
            return static_cast<uint16_t>(rng());
        };
        for (auto& c : columns)
            for (uint16_t& v : c) v = draw();
        for (uint16_t& v : rowMin) v = draw();
        std::fill(std::begin(bounds), std::end(bounds), 0xA5A5);
    }
    void Run(Fn fn) {
        const uint16_t* from[9];
        for (uint32_t a = 0; a < 9; ++a) from[a] = columns[a];
        fn(from, rows, bounds, kRowPitch, kCellStride, rowMin, kMinPitch);
    }
    std::vector<Region> Regions() {
        return {RegionOf("bounds", bounds, std::size(bounds), kRowPitch),
                RegionOf("rowMin", rowMin, std::size(rowMin), kMinPitch)};
    }
};

// Planar 4:2:0 into '2vuy' rows: even widths around the vector width, odd heights, a row pitch
// wider than the row; the second row of each pair keeps its chroma bytes (random here).
struct Yuv420ToUyvyFixture {
    using Fn = Yuv420ToUyvyFn;
    static constexpr uint32_t kWidths[] = {2, 14, 16, 18, 32, 46, 64};
    static constexpr int kIterations = 3 * std::size(kWidths);
    std::vector<uint8_t> planar, dst;
    uint32_t w = 0, h = 0, rowBytes = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        w = kWidths[i % std::size(kWidths)];
        h = 1 + static_cast<uint32_t>(rng() % 6);
        rowBytes = 2 * w + 2 * static_cast<uint32_t>(rng() % 3);
        planar.resize(size_t{w} * h + 2 * size_t{w / 2} * (h / 2) + 1);
        FillSamples(planar.data(), planar.size(), rng, input);
        dst.resize(size_t{rowBytes} * h);
        for (uint8_t& b : dst) b = static_cast<uint8_t>(rng());
    }
    void Run(Fn fn) { fn(planar.data(), w, h, dst.data(), rowBytes); }
    std::vector<Region> Regions() { return {RegionOf("dst", dst.data(), dst.size(), rowBytes)}; }
};

}  // namespace zx::test
