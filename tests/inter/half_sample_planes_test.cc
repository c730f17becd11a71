// Planar half-sample planes and border padding against a direct evaluation of the 6-tap
// filter over the edge-extended picture.
#include "inter/half_sample_planes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"
#include "inter/border_pad.h"
#include "tests/inter/half_pel_cache_model.h"

namespace zx {
namespace {

using test::SampleView;

// Owns a picture whose luma is filled but whose half-sample planes are not built yet, so each test
// picks its own way of building them. The expectations read the luma from the buffer when they are
// called, so run them before refilling it.
struct PlanarFixture {
    PictureBuffer b{};
    HalfPelCache* c = nullptr;
    PlanarFixture(uint32_t w, uint32_t h, uint32_t seed, bool extremes = false) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &b, kStructureEncoder), Status::kOk);
        c = b.halfPelCache[0];
        EXPECT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
        test::FillPlanes(&b, b.alignedHeight, b.alignedHeight / 2, seed, extremes);
    }
    ~PlanarFixture() { FreePictureBuffer(&b); }
    uint8_t Plane(int p, int32_t x, int32_t y) const {
        // A plane shares the luma line pitch and has a border of 32, so sample (0, 0) lies 32
        // lines down and 32 columns in, and x and y may go down to -32.
        return c->planes[p][(32 + y) * static_cast<ptrdiff_t>(b.lumaStride) + 32 + x];
    }
    // Every computed sample equals b, h, j; the ring just outside stays zero.
    void ExpectPlanesMatch() const {
        const SampleView v = test::FrameLuma(b);
        const int32_t w = static_cast<int32_t>(b.alignedWidth);
        const int32_t h = static_cast<int32_t>(b.alignedHeight);
        int bad = 0;
        // The computed region spans x from -24 to w + 23 and y from -19 to h + 18; for 16x16 that
        // is 64 columns by 54 rows. The loops go one sample further on each side, where a nonzero
        // byte means a build wrote past its region. This relies on the planes being zero after
        // creation.
        for (int32_t y = -20; y <= h + 19; ++y) {
            for (int32_t x = -25; x <= w + 24; ++x) {
                const bool inside = y >= -19 && y <= h + 18 && x >= -24 && x <= w + 23;
                const int32_t want[3] = {inside ? test::HalfB(v, x, y) : 0,
                                         inside ? test::HalfH(v, x, y) : 0,
                                         inside ? test::HalfJ(v, x, y) : 0};
                for (int p = 0; p < 3; ++p) {
                    // The increment runs for each mismatch, so the total is exact, but just the
                    // first four are printed.
                    if (Plane(p, x, y) != want[p] && ++bad < 5) {
                        ADD_FAILURE() << "plane " << p << " at " << x << "," << y << ": "
                                      << int{Plane(p, x, y)} << " want " << want[p];
                    }
                }
            }
        }
        EXPECT_EQ(bad, 0);
    }
    void ExpectBorderPadded() const {
        const SampleView v = test::FrameLuma(b);
        const int32_t w = static_cast<int32_t>(b.alignedWidth);
        const int32_t h = static_cast<int32_t>(b.alignedHeight);
        int bad = 0;
        for (int32_t y = -32; y < h + 32; ++y) {
            for (int32_t x = -32; x < w + 32; ++x) {
                const uint8_t got = b.lumaOrigin[y * static_cast<ptrdiff_t>(b.lumaStride) + x];
                // Inside the picture at() reads this same byte, so the real test is the border,
                // where at() clamps to the nearest edge sample.
                if (got != v.at(x, y)) ++bad;
            }
        }
        EXPECT_EQ(bad, 0);
    }
    bool PlanesAllZero() const {
        const size_t bytes = (b.alignedWidth + 64) * size_t{b.alignedHeight + 64};
        for (uint8_t* p : c->planes) {
            for (size_t i = 0; i < bytes; ++i) {
                if (p[i]) return false;
            }
        }
        return true;
    }
};

TEST(HalfSamplePlanes, LazyBuildMatchesSixTapFilterForEverySize) {
    struct Case {
        uint32_t w, h;
        bool extremes;
    };
    // One and two macroblock rows (both halves meet at the region above), odd rows, widths
    // that are not multiples of 16, and saturating 0/255 content.
    const Case cases[] = {
        {16, 16, false}, {40, 32, false}, {48, 48, true}, {20, 72, false}, {64, 16, true}};
    uint32_t seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        PlanarFixture f(k.w, k.h, seed++, k.extremes);
        ASSERT_TRUE(PlanarLayoutPending(f.c));
        // There is no explicit padding here: the lazy build has to pad the borders itself and
        // bring both half counters to zero.
        EnsureHalfPelPlanesBuilt(f.c);
        EXPECT_FALSE(PlanarLayoutPending(f.c));
        EXPECT_EQ(f.c->planesPendingHalf[0], 0u);
        EXPECT_EQ(f.c->planesPendingHalf[1], 0u);
        f.ExpectBorderPadded();
        f.ExpectPlanesMatch();
    }
}

TEST(HalfSamplePlanes, SaturatingLinesClampBothWays) {
    PlanarFixture f(32, 16, 3);
    // Line 0, 0, 255, 255, 0, 0 around x = 10 (tap sum 10200); the inverse around x = 20.
    const uint8_t up[6] = {0, 0, 255, 255, 0, 0};
    const uint8_t down[6] = {255, 255, 0, 0, 255, 255};
    for (uint32_t y = 0; y < 16; ++y) {
        std::memcpy(f.b.lumaOrigin + y * f.b.lumaStride + 8, up, 6);
        std::memcpy(f.b.lumaOrigin + y * f.b.lumaStride + 18, down, 6);
    }
    EnsureHalfPelPlanesBuilt(f.c);
    // The taps for x = 10 cover columns 8 to 13: (10200 + 16) >> 5 = 319, clipped to 255. For x =
    // 20 the sum is -8 * 255 = -2040, which gives -64, clipped to 0.
    EXPECT_EQ(f.Plane(kHalfPelHorizontal, 10, 5), 255);
    EXPECT_EQ(f.Plane(kHalfPelHorizontal, 20, 5), 0);
    f.ExpectPlanesMatch();
}

TEST(HalfSamplePlanes, AnyBandSplitEqualsTheWholePicture) {
    // The unsplit build is checked against the filter first, so that equality with it also proves
    // the banded builds. 112 lines are 7 macroblock rows, hence the final 7 in each cut list.
    PlanarFixture whole(48, 112, 7);
    PadPictureBorders(whole.c);
    InterpolateHalfPelPlanesWhole(whole.c);
    whole.ExpectPlanesMatch();
    const size_t bytes = (whole.b.alignedWidth + 64) * size_t{whole.b.alignedHeight + 64};
    // The first element names its type because the loop deduces the list's element type from it;
    // bare nested braces give nothing to deduce from.
    for (const std::vector<uint32_t>& cuts :
         {std::vector<uint32_t>{0, 7}, {0, 3, 6, 7}, {0, 1, 2, 5, 7}}) {
        PlanarFixture banded(48, 112, 7);
        PadPictureBorders(banded.c);
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            // Neighbouring cuts bound one band: {0, 3, 6, 7} builds (0, 3), (3, 6) and (6, 7). The
            // vertical taps reach two lines up and three down, so lines next to a cut depend on
            // samples of the adjacent band.
            InterpolateHalfPelPlanesPicture(banded.c, cuts[i], cuts[i + 1]);
        }
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(std::memcmp(banded.c->planes[p], whole.c->planes[p], bytes), 0) << p;
        }
    }
}

TEST(HalfSamplePlanes, PadOnlyPadsAndLeavesPlanesUntouched) {
    PlanarFixture f(32, 32, 11);
    // With this set to 1 the build pads the borders and clears the pending state without computing
    // planes.
    f.c->planeBuildArg = 1;
    EnsureHalfPelPlanesBuilt(f.c);
    EXPECT_FALSE(PlanarLayoutPending(f.c));
    EXPECT_EQ(f.c->planesPendingHalf[0] | f.c->planesPendingHalf[1], 0u);
    f.ExpectBorderPadded();
    EXPECT_TRUE(f.PlanesAllZero());
    // Re-armed, the next build computes the planes in full from the current samples.
    test::FillPlanes(&f.b, 32, 16, 12);
    // planeBuildArg is not reset by the test, so the full build below also shows that the pad-only
    // request does not outlast the re-arming. The plane storage must stay the same across it.
    MarkHalfPelCacheUnbuilt(f.c);
    uint8_t* before = f.c->planes[0];
    EnsureHalfPelPlanesBuilt(f.c);
    EXPECT_EQ(f.c->planes[0], before);
    f.ExpectBorderPadded();
    f.ExpectPlanesMatch();
}

TEST(BorderPad, RepeatsEdgesAndLeavesChromaAlone) {
    PlanarFixture f(36, 20, 5);  // width16 48: columns 36..47 are replicated as they are
    // The snapshot starts 40 lines above and 32 bytes left of the chroma origin, so it takes in
    // border lines as well as the picture.
    const size_t chromaBytes = f.b.chromaStride * size_t{f.b.alignedHeight / 2 + 64};
    std::vector<uint8_t> chroma(f.b.chromaOrigin - 40 * f.b.chromaStride - 32,
                                f.b.chromaOrigin - 40 * f.b.chromaStride - 32 + chromaBytes);
    PadPictureBorders(f.c);
    f.ExpectBorderPadded();
    PadPictureBorders(f.c);  // idempotent
    f.ExpectBorderPadded();
    EXPECT_EQ(
        std::memcmp(chroma.data(), f.b.chromaOrigin - 40 * f.b.chromaStride - 32, chromaBytes), 0);
}

}  // namespace
}  // namespace zx
