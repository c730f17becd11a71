// Picture rate model C: first pictures, the steps after intra pictures, the complexity of P
// pictures, the model step and its overspend correction, B pictures from their references, the
// overspend factor and the over-budget answer.
#include "encoder/ratecontrol/rate_model_c.h"

#include <gtest/gtest.h>

#include "tests/encoder/encoder_fixture.h"
#include "tests/encoder/rate_model_fixture.h"

namespace zx {
namespace {

using test::RatePicture;

struct ModelC {
    RateModelCState s{};
    explicit ModelC(uint32_t bitRate = 400000, float frameRate = 25.0f,
                    int32_t frameCount = 2147483647) {
        EncoderParams p = test::ParamsFrom("352 288 -20 400000 -21 25");
        p.bitRate = bitRate;
        p.frameRate = frameRate;
        p.frameCount = frameCount;
        s.mode = 2;
        RateModelCInit(&s, 352, 288, &p);
        EXPECT_EQ(s.mode, 2);
    }
    int32_t Code(RatePicture& pic, uint32_t bits, const Picture* ref0 = nullptr,
                 const Picture* ref1 = nullptr) {
        s.newFrameRate = pic.get()->enc.frameRate;
        s.pictureType = pic.get()->sliceType;
        const int32_t qp = RateModelCBeginPicture(&s, nullptr, 0, pic.get(), nullptr, ref0, ref1);
        pic.get()->enc.codedQp = static_cast<int8_t>(qp);
        RateModelCEndPicture(&s, bits, static_cast<int8_t>(qp));
        return qp;
    }
};

TEST(RateModelC, FirstIntraAndThePictureAfterIt) {
    for (const uint32_t rate : {50000u, 400000u, 20000000u}) {
        ModelC m(rate);
        RatePicture i0(0, 7);
        EXPECT_EQ(m.Code(i0, 100000), 23) << rate;  // whatever the rates
        EXPECT_EQ(m.s.firstPicture, 0);
        EXPECT_EQ(m.s.lastQpI, 23);
        // The P picture after an intra picture starts from the intra QP + 2.
        RatePicture p1(1, 5);
        EXPECT_EQ(m.Code(p1, 10000, i0.get()), 25) << rate;
        EXPECT_EQ(m.s.lastQpP, 25);
        EXPECT_EQ(m.s.distRef0, 1);
        EXPECT_EQ(m.s.typeRef0, 7);
    }
}

TEST(RateModelC, PicturesStartFromTheQpTheLastWasCodedWith) {
    // The encoder codes the first picture again, one QP higher each time, while it takes more
    // than ten pictures' share: the P picture after it starts from the QP it was coded with,
    // not from the 23 the model chose (which spent 60 shares of 300 kbit/s at 1280x720).
    ModelC m(300000, 30.0f);
    RatePicture i0(0, 7);
    m.s.newFrameRate = 30.0;
    m.s.pictureType = 7;
    EXPECT_EQ(RateModelCBeginPicture(&m.s, nullptr, 0, i0.get(), nullptr, nullptr, nullptr), 23);
    i0.get()->enc.codedQp = 40;
    RateModelCEndPicture(&m.s, 148000, 40);
    EXPECT_EQ(m.s.lastQpI, 40);
    RatePicture p1(1, 5);
    m.s.pictureType = 5;
    EXPECT_EQ(RateModelCBeginPicture(&m.s, nullptr, 0, p1.get(), nullptr, i0.get(), nullptr), 42);
    RateModelCEndPicture(&m.s, 9000, 44);
    EXPECT_EQ(m.s.lastQpP, 44);
}

TEST(RateModelC, IntraAfterPPicturesStartsBelowTheAverage) {
    ModelC m;
    RatePicture i0(0, 7);
    m.Code(i0, 60000);
    for (uint32_t f = 1; f < 4; ++f) {
        RatePicture p(f, 5);
        m.Code(p, 16000, i0.get());
    }
    // 6 log2 1.4 below the decayed QP average; fewer than 5 pictures: no overspend factor.
    const double average = m.s.avgQpEq;
    RatePicture i4(4, 7);
    EXPECT_EQ(m.Code(i4, 60000), static_cast<int32_t>(average - 2.912561 + 0.5));
}

TEST(RateModelC, PComplexityFromMotionUnlessItDwarfsTexture) {
    struct Case {
        const char* name;
        uint32_t texture;
        uint16_t motion;
        uint32_t cut;
        double complexity;
    };
    const Case cases[] = {
        {"motion", 400, 900, 0, 30.0},
        // A root of the motion above 3.162278 times the texture's: the texture is used.
        {"motion dwarfs texture", 400, 4100, 0, 20.0},
        {"just below the ratio", 400, 3969, 0, 63.0},
        {"scene cut", 400, 900, 1, 20.0},
        // A texture root of 10 or less never counts as dwarfed.
        {"flat picture", 64, 10000, 0, 100.0},
        {"floor", 0, 0, 0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelC m;
        RatePicture p(1, 5);
        p.get()->mbStats.meanTexture = c.texture;
        p.get()->enc.lookaheadMotion = c.motion;
        p.get()->enc.sceneCut = c.cut;
        m.s.newFrameRate = 25;
        m.s.pictureType = 5;
        RateModelCBeginPicture(&m.s, nullptr, 0, p.get(), nullptr, nullptr, nullptr);
        EXPECT_DOUBLE_EQ(m.s.complexity, c.complexity);  // no earlier complexity to smooth with
    }
}

// An intra picture of 30000 bits (texture root 30) and a P picture of 20000 (motion root 20) at
// 16000 bits a picture, then 0.8 of the channel overspent: the model step alone gives QP 24.
// The overspend raises the step only when the frame count leaves few pictures to absorb it, by
// d / (d - e) up to twice, within the band around the last P picture's QP (25 + 3.6).
TEST(RateModelC, ModelStepCorrectsOverspendOverTheFramesLeft) {
    struct Case {
        int32_t frameCount;
        int32_t qp;
    };
    const Case cases[] = {
        {2147483647, 24},  // the default count: 2 x 0.8 / count is never above 0.04
        {5, 27},           // e = 16000 x 0.76 x 2 / 3, the step x 1.51
        {3, 24},           // e is above d: d / (d - e) is negative and raises nothing
        {2, 29},           // no picture left: the step doubles and the band's top holds it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameCount);
        ModelC m(400000, 25.0f, c.frameCount);
        EXPECT_EQ(m.s.framesTotal, c.frameCount);
        RatePicture i0(0, 7), p1(1, 5), p2(2, 5);
        i0.get()->mbStats.meanTexture = 900;
        p1.get()->enc.lookaheadMotion = p2.get()->enc.lookaheadMotion = 400;
        EXPECT_EQ(m.Code(i0, 30000), 23);
        EXPECT_EQ(m.Code(p1, 20000, i0.get()), 25);
        m.s.overspend = static_cast<int64_t>(0.8 * 3 * 16000);
        m.s.newFrameRate = 25;
        m.s.pictureType = 5;
        EXPECT_EQ(RateModelCBeginPicture(&m.s, nullptr, 0, p2.get(), nullptr, p1.get(), nullptr),
                  c.qp);
    }
}

TEST(RateModelC, BPicturesFromTheirReferences) {
    ModelC m;
    RatePicture i0(0, 7), i2(4, 7), p2(4, 5);
    i0.get()->enc.codedQp = 30;
    i2.get()->enc.codedQp = 33;
    p2.get()->enc.codedQp = 26;
    struct Case {
        const char* name;
        const Picture* ref0;
        const Picture* ref1;
        int32_t expected;
    };
    const Case cases[] = {
        // Between an intra and a P reference: the intra QP + 6 log2 1.3, that is + 2.
        {"intra and P", i0.get(), p2.get(), 32},
        // Between two intra references: their mean + 6 log2 1.4 + 6 log2 1.3.
        {"two intra", i0.get(), i2.get(), static_cast<int32_t>(31.5 + 2.912561 + 2.27107 + 0.5)},
        // Two P references: by distance, the nearer weighing more.
        {"two P", p2.get(), p2.get(), 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RatePicture b(1, 1);
        m.s.newFrameRate = 25;
        m.s.pictureType = 1;
        EXPECT_EQ(RateModelCBeginPicture(&m.s, nullptr, 0, b.get(), nullptr, c.ref0, c.ref1),
                  c.expected);
    }
    // A P picture used by no other picture is rated as a B picture.
    RatePicture lone(1, 5);
    lone.get()->usedForReference = 0;
    m.s.pictureType = 5;
    RateModelCBeginPicture(&m.s, nullptr, 0, lone.get(), nullptr, i0.get(), nullptr);
    EXPECT_EQ(m.s.pictureType, 1);
}

TEST(RateModelC, OverspendCountsFromTheFifthPicture) {
    const auto pQp = [](int64_t pictures) {
        ModelC m;
        RatePicture i0(0, 7);
        m.Code(i0, 60000);
        RatePicture p1(1, 5);
        m.Code(p1, 16000, i0.get());
        m.s.pictureCount = pictures;
        m.s.overspend = 4000000;  // far over the channel
        RatePicture p(2, 5);
        return m.Code(p, 16000, p1.get());
    };
    const int32_t four = pQp(4), five = pQp(5);
    EXPECT_GT(five, four);
}

TEST(RateModelC, OverBudgetIsTenPicturesShare) {
    struct Case {
        float frameRate;
        uint32_t bitsAtTheLimit;  // ten pictures' share at the judged rate
    };
    // 30 to 50 and above 60 pictures per second are judged at 30.
    const Case cases[] = {{25, 160000}, {40, 133333}, {55, 72727}, {70, 133333}, {30, 133333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameRate);
        ModelC m(400000, c.frameRate);
        RatePicture i0(0, 7);
        i0.get()->enc.frameRate = c.frameRate;
        m.Code(i0, 1000);
        EXPECT_FALSE(RateModelCOverBudget(&m.s, c.bitsAtTheLimit));
        EXPECT_TRUE(RateModelCOverBudget(&m.s, c.bitsAtTheLimit + 1));
        // A picture far above the limit (a 1080p intra picture at a low rate), whose product
        // with the judged rate passes 32 bits, is over budget too.
        EXPECT_TRUE(RateModelCOverBudget(&m.s, 2000000));
        EXPECT_TRUE(RateModelCOverBudget(&m.s, 0xFFFFFFFFu));
    }
}

}  // namespace
}  // namespace zx
