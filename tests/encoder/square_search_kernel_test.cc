// The SSE2 square-pattern search against the plain one: same final vector, costs and context
// state on random content, starts, ranges (far enough to reach the reference clamp) and
// lambdas, and on the cases that steer the search (start SAD threshold, a range that fits only
// the unit square or nothing, rounding of the start, lambda 0).
#include <gtest/gtest.h>

#include <random>

#include "encoder/motion/block_pred.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using enc_test::RefPicture;

uint32_t Pack(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(y) << 16;
}

struct Outcome {
    uint32_t mv, cost, word, stepShift;
    bool operator==(const Outcome&) const = default;
};

template <typename Search>
Outcome Run(Search search, SquareSearchContext ctx, Picture* ref, uint32_t start, uint16_t sad) {
    uint32_t mv = 0, costs[2] = {0, 0};
    search(&ctx, ref, start, sad, &mv, costs);
    EXPECT_EQ(ctx.bestMv, mv);
    return {mv, costs[0], costs[1], ctx.stepShift};
}

// Both forms from the same context; the result of the SSE2 one.
Outcome Both(SquareSearchContext& ctx, Picture* ref, uint32_t start, uint16_t sad) {
    const Outcome plain = Run(SquarePatternSearch, ctx, ref, start, sad);
    const Outcome sse2 = Run(SquarePatternSearchSse2, ctx, ref, start, sad);
    EXPECT_EQ(plain, sse2) << "start " << std::hex << start << " sad " << std::dec << sad;
    return sse2;
}

TEST(SquareSearchSse2, MatchesThePlainSearch) {
    // A smooth reference (the search descends) and a noisy one (ties and early stops).
    RefPicture noisy(64, 48, 61), current(64, 48, 62);
    RefPicture smooth(64, 48, 63);
    PictureBuffer& sb = smooth.b();
    for (uint32_t y = 0; y < sb.alignedHeight; ++y)
        for (uint32_t x = 0; x < sb.alignedWidth; ++x)
            sb.lumaOrigin[ptrdiff_t{y} * sb.lumaStride + x] =
                static_cast<uint8_t>((x * 7 + y * 3 + (x * y) / 16) & 0xFF);
    MarkHalfPelCacheUnbuilt(sb.halfPelCache[0]);
    std::mt19937 rng(17);
    for (int iter = 0; iter < 600; ++iter) {
        SquareSearchContext ctx{};
        ctx.rangeQuarter = iter % 4 == 0 ? 4 * 512 : 4 + rng() % 200;
        ctx.lambda16 = iter % 5 == 0 ? 0 : rng() % (40u << 16);
        LoadSearchBlock(&ctx, &current.pic, rng() % 4, rng() % 3, 0);
        Picture* ref = iter % 2 ? &noisy.pic : &smooth.pic;
        const int span = static_cast<int>(ctx.rangeQuarter);
        const uint32_t start = Pack(static_cast<int>(rng() % (2 * span + 1)) - span,
                                    static_cast<int>(rng() % (2 * span + 1)) - span);
        const auto sad = static_cast<uint16_t>(
            iter % 3 == 0 ? 1195 + rng() % 10
                          : UniPredCost(ctx.blockPtr, ctx.mbX | ctx.mbY << 16, ref, start));
        for (const int road : {0, 1}) {
            test::SimdSwitch sw(road);
            Both(ctx, ref, start, sad);
        }
    }
}

TEST(SquareSearchSse2, SteeringCases) {
    RefPicture ref(64, 48, 71), current(64, 48, 72);
    SquareSearchContext ctx{};
    ctx.rangeQuarter = 64;
    ctx.lambda16 = 4u << 16;
    LoadSearchBlock(&ctx, &current.pic, 1, 1, 0);
    // The start SAD threshold: a half-side of 2 samples at 1200, of 8 above. With a start SAD of
    // 0 nothing moves, so the search ends at the unit square with the start's cost.
    {
        const Outcome o = Both(ctx, &ref.pic, Pack(5, -3), 0);
        EXPECT_EQ(o.mv, Pack(4, -4));  // rounded down; costs still measured from (5, -3)
        EXPECT_EQ(o.cost, 0u);
        EXPECT_EQ(o.stepShift, 2u);
    }
    // R = 4: only the unit square fits around 0; R = 0: nothing fits.
    ctx.rangeQuarter = 4;
    {
        const Outcome o = Both(ctx, &ref.pic, 0, 60000);
        EXPECT_EQ(o.stepShift, 2u);
        const int x = static_cast<int16_t>(o.mv & 0xFFFF), y = static_cast<int16_t>(o.mv >> 16);
        EXPECT_LE(std::abs(x), 4);
        EXPECT_LE(std::abs(y), 4);
        EXPECT_LT(o.cost, 60000u);
    }
    ctx.rangeQuarter = 0;
    {
        const Outcome o = Both(ctx, &ref.pic, Pack(-7, 6), 999);
        EXPECT_EQ(o, (Outcome{Pack(-8, 4), 999, 999, 2}));
    }
    // Lambda 0: the SAD word has no motion-cost half.
    ctx.rangeQuarter = 128;
    ctx.lambda16 = 0;
    {
        const Outcome o = Both(ctx, &ref.pic, 0, 65535);
        EXPECT_EQ(o.word >> 16, 0u);
        EXPECT_EQ(o.cost, o.word);
    }
}

}  // namespace
}  // namespace zx
