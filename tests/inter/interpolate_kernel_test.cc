// Plain and SSE2 interpolation and residual-add kernels on the same seeded random and
// worst-case inputs give identical bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "base/half_pel_cache.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture_buffer.h"
#include "inter/blocked_ref.h"
#include "inter/interpolate.h"
#include "inter/residual_add.h"
#include "tests/inter/half_pel_cache_model.h"

namespace zx {
namespace {

// Runs the plain and the SSE2 form of each kernel on the same input and compares whole output
// buffers, so a pass shows that the two agree, not that either is correct. KernelFixture holds a
// seeded 48x32 frame and the half-pel cache built from it; the luma test reads the cache, the
// chroma test reads the frame itself, and the residual test makes its own data. The generators
// start from fixed seeds, which makes a failing trial repeatable.
struct KernelFixture {
    PictureBuffer b{};
    HalfPelCache* c = nullptr;
    explicit KernelFixture(bool extremes) {
        EXPECT_EQ(AllocPictureBuffer(48, 32, &b, kStructureFrame), Status::kOk);
        b.decoderOwned = 1;
        test::FillPlanes(&b, 32, 16, 5, extremes);
        c = b.halfPelCache[0];
        // The samples are filled in before this because the half-pel planes are computed from
        // them; the cache must then exist before its blocked planes are built.
        EXPECT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
        EnsureBlockedHalfPelBuilt(c);
    }
    ~KernelFixture() { FreePictureBuffer(&b); }
};

// Both corners are inclusive and each coordinate is stored twice: RectAt(-19, 34, 4, 8) gives -19,
// -19, 34, 34, -16, -16, 41, 41.
McBlockRect RectAt(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {x, x, y, y, x + w - 1, x + w - 1, y + h - 1, y + h - 1};
}

TEST(InterpolateKernels, LumaPlainAndSse2AgreeForEveryCodeSizeAndPosition) {
    for (bool extremes : {false, true}) {
        KernelFixture f(extremes);
        std::mt19937 rng(extremes ? 2 : 1);
        const int32_t sizes[][2] = {{4, 4}, {8, 4}, {4, 8}, {8, 8}, {16, 8}, {8, 16}, {16, 16}};
        for (int trial = 0; trial < 300; ++trial) {
            const auto& s = sizes[trial % 7];
            // The whole clamp range, both edges included.
            int32_t x = -19 + static_cast<int32_t>(rng() % (48 + 2 + 19 + 1));
            int32_t y = -19 + static_cast<int32_t>(rng() % (32 + 2 + 19 + 1));
            // Fourteen trials over seven sizes put each size at two different corners: 4x4 gets
            // (50, 34) in trial 0 and (-19, -19) in trial 7.
            if (trial < 14) x = trial & 1 ? -19 : 50, y = trial & 2 ? -19 : 34;
            const McBlockRect r = RectAt(x, y, s[0], s[1]);
            for (int f16 = 0; f16 < 16; ++f16) {
                const uint8_t code = kSubPelPlaneCode[f16];
                alignas(16) uint8_t plain[16 * 16];
                alignas(16) uint8_t sse2[16 * 16];
                // The shared fill extends the comparison to bytes outside the block: a 4x4 block
                // leaves 240 of them, and a stray write by one kernel alone would show.
                std::memset(plain, 0x5A, sizeof plain);
                std::memset(sse2, 0x5A, sizeof sse2);
                // True for 0, 2, 8 and 10, where neither two-bit half of f16 is odd, so no
                // quarter-sample step is involved.
                if ((f16 & 5) == 0) {
                    InterpLumaHpelBlockedPlain(f.c, &r, code & 3u, plain, 16);
                    InterpLumaHpelBlockedSse2(f.c, &r, code & 3u, sse2, 16);
                } else {
                    InterpLumaQpelBlockedPlain(f.c, &r, plain, code, 16);
                    InterpLumaQpelBlockedSse2(f.c, &r, sse2, code, 16);
                }
                ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0)
                    << "code " << int{code} << " at " << x << "," << y;
            }
        }
    }
}

TEST(InterpolateKernels, ChromaPlainAndSse2AgreeIncludingEdgesAndFields) {
    auto ps = std::make_unique<MbPredState>();
    SliceMbContext ctx{};
    ctx.predState = ps.get();
    McJob job{};
    for (bool extremes : {false, true}) {
        KernelFixture f(extremes);
        std::mt19937 rng(extremes ? 4 : 3);
        for (int trial = 0; trial < 400; ++trial) {
            const int32_t w = 4 << (trial % 3), h = 4 << ((trial / 3) % 3);
            int32_t x = -16 + static_cast<int32_t>(rng() % (48 - 1 + 16 + 1));
            int32_t y = -16 + static_cast<int32_t>(rng() % (32 - 1 + 16 + 1));
            if (trial < 8) x = trial & 1 ? -16 : 47, y = trial & 2 ? -16 : 31;
            // Field mode comes every fifth trial and the nine block sizes repeat every nine, so
            // within 45 trials each size meets field mode.
            ctx.fieldMode = static_cast<uint8_t>(trial % 5 == 0 ? 2 : 0);
            ctx.bottomField = static_cast<uint8_t>(rng() & 1);
            job.slot[0].refIdx = rng() % 4;
            job.slot[1].refIdx = rng() % 4;
            const McBlockRect r = RectAt(x, y, w, h);
            const uint32_t dx = rng() & 7, dy = rng() & 7;
            const uint32_t pass = rng() & 1;
            alignas(16) uint8_t plain[16 * 8];
            alignas(16) uint8_t sse2[16 * 8];
            std::memset(plain, 0x5A, sizeof plain);
            std::memset(sse2, 0x5A, sizeof sse2);
            InterpChromaCbCr(&f.b, &r, dx, dy, plain, 16, 0, 0, &ctx, &job, 0, pass);
            InterpChromaCbCrSse2(&f.b, &r, dx, dy, sse2, 16, &ctx, &job, pass);
            ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0)
                << w << "x" << h << " at " << x << "," << y << " frac " << dx << "," << dy;
        }
    }
}

TEST(ResidualAddKernels, PlainAndSse2AgreeOnRandomAndExtremeResiduals) {
    std::mt19937 rng(8);
    for (int trial = 0; trial < 50; ++trial) {
        alignas(16) uint8_t plain[8 * 32];
        alignas(16) int16_t residual[8 * 16];
        for (uint8_t& p : plain) p = static_cast<uint8_t>(rng());
        for (int16_t& r : residual) {
            const int16_t extremes[5] = {32767, -32768, 255, -255, 0};
            // Odd trials can push sums outside int16_t, where both kernels must overflow alike:
            // wrapped, 1 + 32767 becomes -32768 and clips to 0; saturated, it would end at 255.
            // Even trials stay within -300 to 300.
            r = trial & 1 ? extremes[rng() % 5] : static_cast<int16_t>(int(rng() % 601) - 300);
        }
        alignas(16) uint8_t sse2[8 * 32];
        std::memcpy(sse2, plain, sizeof plain);
        AddResidualRows16Plain(plain, 32, residual, 8);
        AddResidualRows16Sse2(sse2, 32, residual, 8);
        ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0);
    }
}

}  // namespace
}  // namespace zx
