// The lookahead's smoothing job: the strengths list it builds from the configured counts and
// strength, kept pictures, and the settings a multipass encode stores in its analysis pass and
// replays later (the strength only in a complexity pass).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/block_pool.h"
#include "base/dpb.h"
#include "base/picture.h"
#include "base/worker_pool.h"
#include "encoder/ratecontrol/lookahead.h"
#include "encoder/ratecontrol/rate_control.h"
#include "encoder/ratecontrol/smoothing.h"

namespace zx {
namespace {

constexpr uint32_t kW = 48, kH = 32;

class SmoothingJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BlockPoolInit(&blocks_), Status::kOk);
        ASSERT_EQ(CreatePicturePool(&pool_, 0, kW, kH, kStructureEncoder, 1, 0, &blocks_),
                  Status::kOk);
        picture_ = FindFreePicture(&pool_, 0);
        ASSERT_NE(picture_, nullptr);
        const PictureBuffer& b = picture_->pictureBuffer;
        const size_t s = size_t{b.alignedHeight} * b.lumaStride;
        weights_.resize(s);
        a_.resize(s);
        b_.resize(s);
        scratch_ = {weights_.data(), a_.data(), b_.data()};
    }
    void TearDown() override {
        DestroyLookahead(la_);
        DestroyPicturePool(&pool_);
        BlockPoolDestroy(&blocks_);
    }
    // Fresh luma (a pattern with edges and noise) and chroma; the whole planes are returned.
    std::vector<uint8_t> Refill(uint32_t seed) {
        PictureBuffer& b = picture_->pictureBuffer;
        for (uint32_t y = 0; y < b.alignedHeight; ++y)
            for (uint32_t x = 0; x < b.alignedWidth; ++x)
                b.lumaOrigin[y * b.lumaStride + x] =
                    static_cast<uint8_t>((x / 7 + y / 5) % 2 ? 200 : 40 + (x * seed + y) % 13);
        for (uint32_t y = 0; y < b.alignedHeight / 2; ++y)
            for (uint32_t x = 0; x < b.alignedWidth; ++x)
                b.chromaOrigin[y * b.chromaStride + x] = static_cast<uint8_t>(x + y + seed);
        return Planes();
    }
    std::vector<uint8_t> Planes() const {
        const PictureBuffer& b = picture_->pictureBuffer;
        std::vector<uint8_t> v;
        for (uint32_t y = 0; y < b.alignedHeight; ++y)
            v.insert(v.end(), b.lumaOrigin + y * b.lumaStride,
                     b.lumaOrigin + y * b.lumaStride + b.alignedWidth);
        for (uint32_t y = 0; y < b.alignedHeight / 2; ++y)
            v.insert(v.end(), b.chromaOrigin + y * b.chromaStride,
                     b.chromaOrigin + y * b.chromaStride + b.alignedWidth);
        return v;
    }
    // The planes smoothing `before` directly with gradientPasses and strengths would give.
    std::vector<uint8_t> Expected(const std::vector<uint8_t>& before, uint8_t gradientPasses,
                                  const std::vector<uint16_t>& strengths) {
        std::vector<uint8_t> v = before;
        std::vector<uint16_t> w(kW * kH);
        std::vector<uint8_t> a(kW * kH), b(kW * kH);
        SmoothScratch s{w.data(), a.data(), b.data()};
        SmoothPicturePasses(&s, v.data(), kW, kH, kW, gradientPasses, strengths.data());
        return v;
    }
    BlockPool blocks_{};
    PicturePool pool_{};
    Picture* picture_ = nullptr;
    std::vector<uint16_t> weights_;
    std::vector<uint8_t> a_, b_;
    SmoothScratch scratch_{};
    Lookahead* la_ = nullptr;
};

TEST_F(SmoothingJobTest, StrengthsListFromTheSettings) {
    const std::vector<uint16_t> none = {0};
    struct Case {
        const char* name;
        uint8_t gradient, constant;
        uint16_t strength;
        uint8_t keep;
        uint8_t wantGradient;
        std::vector<uint16_t> want;
    };
    const Case cases[] = {
        {"strength 9 disables the constant passes", 0, 3, 9, 0, 0, none},
        {"a strength of 5000 becomes 2048, 12 passes become 10",
         0,
         12,
         5000,
         0,
         0,
         {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 0}},
        {"15 passes become 10",
         0,
         15,
         300,
         0,
         0,
         {300, 300, 300, 300, 300, 300, 300, 300, 300, 300, 0}},
        {"strength 10 counts", 0, 1, 10, 0, 0, {10, 0}},
        {"gradient passes alone", 2, 0, 0, 0, 2, none},
        {"gradient passes, strength too small", 1, 3, 9, 0, 1, none},
        {"both", 1, 2, 700, 0, 1, {700, 700, 0}},
        {"a kept picture is not smoothed", 1, 2, 700, 1, 0, none},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = Refill(seed++);
        LookaheadJob j{};
        j.picture = picture_;
        j.scratch = &scratch_;
        j.gradientPasses = c.gradient;
        j.constantPasses = c.constant;
        j.smoothStrength = c.strength;
        j.keep = c.keep;
        (void)SmoothPictureJob(reinterpret_cast<uintptr_t>(&j));
        EXPECT_EQ(Planes(), Expected(before, c.wantGradient, c.want));
    }
}

// A batch of one picture through ScheduleFrameAnalysis with a rate-control context in each
// kind of pass.
TEST_F(SmoothingJobTest, MultipassStoresAndReplaysTheSettings) {
    EncoderParams p{};
    ASSERT_EQ(SetEncoderParamDefaults(&p), Status::kOk);
    p.width = kW;
    p.height = p.codedHeight = kH;
    p.lookaheadPictures = 1;
    p.passCount = 3;
    p.analysisLevel = 1;      // gradient passes
    p.analysisSkipMode = 2;   // constant passes
    p.analysisSpacing = 300;  // their strength
    WorkerPool* workers = WorkerPoolCreate(1);
    ASSERT_NE(workers, nullptr);
    ASSERT_EQ(CreateLookahead(1, &p, &la_, workers, &picture_->pictureBuffer), Status::kOk);
    auto rc = std::make_unique<RateControlContext>();
    FrameAnalysisSettings table[4] = {};
    rc->model.capacity = 4;
    rc->model.frameAnalysisSettings = table;
    const auto run = [&](int8_t passType, uint32_t frame, const EncoderParams& params) {
        rc->nextPassType = passType;
        SetEncoderDisplayNumber(picture_, frame);
        AnalysisQueueEntry& e = la_->batch->entries[0];
        e = {};
        e.picture = picture_;
        ScheduleFrameAnalysis(la_->batch, rc.get(), &params);
        EXPECT_EQ(e.scheduled, 1);
    };
    // The analysis pass smooths with the block's settings and records them.
    std::vector<uint8_t> before = Refill(3);
    run(1, 2, p);
    EXPECT_EQ(Planes(), Expected(before, 1, {300, 300, 0}));
    EXPECT_EQ(table[2].gradientPasses, 1);
    EXPECT_EQ(table[2].constantPasses, 2);
    EXPECT_EQ(table[2].strength, 300);
    // A later pass replays the recorded counts whatever the block says, without the strength
    // (so without the constant passes); a complexity pass with it.
    EncoderParams later = p;
    later.analysisLevel = 3;
    later.analysisSkipMode = 0;
    later.analysisSpacing = 0;
    before = Refill(4);
    run(2, 2, later);
    EXPECT_EQ(Planes(), Expected(before, 1, {0}));
    before = Refill(5);
    run(20, 2, later);
    EXPECT_EQ(Planes(), Expected(before, 1, {300, 300, 0}));
    // A frame beyond the model's tables takes the block's settings and records nothing.
    before = Refill(6);
    run(2, 4, later);
    EXPECT_EQ(Planes(), Expected(before, 3, {0}));
    EXPECT_EQ(table[3].gradientPasses, 0);
    DestroyLookahead(la_);
    la_ = nullptr;
    WorkerPoolDestroy(workers);
}

}  // namespace
}  // namespace zx
