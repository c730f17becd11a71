// The roads by which the encoder reaches its picture rate models and buffer model: the option
// words that choose each model at creation, the picture hooks around a coded picture, and the
// checks that code a picture again (buffer, model C's first picture) up to QP 51 and then with
// skip-only slices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "encoder/drivers.h"
#include "encoder/encoder_context.h"
#include "encoder/ratecontrol/texture.h"
#include "tests/encoder/encoder_fixture.h"

namespace zx {
namespace {

struct ContextDeleter {
    void operator()(EncoderContext* c) const { DestroyEncoder(c); }
};
using ContextPtr = std::unique_ptr<EncoderContext, ContextDeleter>;

ContextPtr Create(const std::string& words) {
    EncoderParams p = test::ParamsFrom(words);
    EncoderContext* c = nullptr;
    EXPECT_EQ(CreateEncoder(&p, &c, 1), Status::kOk) << words;
    return ContextPtr(c);
}

TEST(RateControlRoads, OptionWordsChooseTheModel) {
    struct Case {
        std::string words;
        uint32_t a, b, c;  // rateModelA, rateModelB, rateModelC
        bool buffer;
        uint32_t cpbSize;
    };
    const std::string base = "352 288 -21 25 -20 400000 ";
    const Case cases[] = {
        {base + "-30 1", 1, 0, 0, false, 0},
        {base + "-30 3", 3, 0, 0, false, 0},
        // Bits 0x22 without bit 0: rate control on, no model; the QP is the core's.
        {base + "-30 34", 34, 0, 0, false, 0},
        {base + "-30 32", 0, 32, 0, false, 0},
        {base + "-30 32 -72 1.0 0 0 0 0", 0, 32, 0, true, 400000},
        {base + "-30 2", 0, 0, 2, false, 0},
        // The buffer's rate is the peak when given: 1.5 s of 1 Mbit/s.
        {base + "-30 2 -72 1.5 1000000 0 0 0", 0, 0, 2, true, 1500000},
        {base + "-30 2 -72 1.5 0 0 0 0", 0, 0, 2, true, 600000},
        // Model A keeps no buffer model.
        {base + "-30 1 -72 1.0 0 0 0 0", 1, 0, 0, false, 0},
        // No bit rate, no rate control.
        {"352 288 -21 25 -08 30", 0, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ContextPtr ctx = Create(c.words);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->rateModelA, c.a);
        EXPECT_EQ(ctx->rateModelB, c.b);
        EXPECT_EQ(ctx->rateModelC, c.c);
        EXPECT_EQ(ctx->activeCpb != nullptr, c.buffer);
        if (c.a & 1) {
            EXPECT_EQ(ctx->rateModelAState.config.bitRate, 400000);
        }
        if (c.a && !(c.a & 1)) {  // not set up
            EXPECT_EQ(ctx->rateModelAState.config.bitRate, 0);
        }
        if (c.b) {
            EXPECT_EQ(ctx->rateModelBState.state.qsIntra, 10.0);
        }
        if (c.c) {
            EXPECT_EQ(ctx->rateModelCState.mode, 2);
        }
        if (c.buffer) {
            EXPECT_EQ(ctx->activeCpb, c.b ? &ctx->cpbModelB : &ctx->cpbModelC);
            EXPECT_EQ(ctx->activeCpb->cpbSize, c.cpbSize);
            EXPECT_EQ(ctx->activeCpb->historyCapacity, 0u);
        }
    }
    // The buffer's start and low-water switches: 0.6 of the initial delay.
    ContextPtr full = Create(base + "-30 32 -72 1.0 0 1 1 0");
    const CpbModel& m = *full->activeCpb;
    EXPECT_EQ(m.initialDelay, 90000u);
    EXPECT_EQ(m.initialRemovalDelay, 54000);
    EXPECT_EQ(m.initialRemovalDelayOffset, 36000);
    EXPECT_EQ(m.lowWaterTicks, 54000);
}

// A picture of the encoder's pool, its texture measured, ready for the hooks.
Picture* TakePicture(EncoderContext* ctx, uint32_t frame, uint8_t sliceType) {
    Picture* pic = FindFreePicture(&ctx->picturePool, 0);
    EXPECT_NE(pic, nullptr);
    PictureBuffer& b = pic->pictureBuffer;
    for (uint32_t y = 0; y < b.alignedHeight; ++y)
        for (uint32_t x = 0; x < b.alignedWidth; ++x)
            b.lumaOrigin[y * b.lumaStride + x] = static_cast<uint8_t>((x * 7 + y * 13) % 97 + 80);
    MeasureMbTexturePlain(&pic->mbStats, b.lumaOrigin, b.lumaStride);
    SetEncoderDisplayNumber(pic, frame);
    pic->sliceType = sliceType;
    pic->usedForReference = 1;
    pic->isIdr = frame == 0;
    pic->enc.frameRate = 25.0f;
    pic->enc.averageBitRate = 400000;
    ctx->currentPicture = pic;
    return pic;
}

TEST(RateControlRoads, HooksAroundAPictureForEachModel) {
    const std::string base = "352 288 -21 25 -20 400000 ";
    for (const std::string& words :
         {base + "-30 1", base + "-30 32 -72 1.0 0 0 0 0", base + "-30 2"}) {
        SCOPED_TRACE(words);
        ContextPtr ctx = Create(words);
        Picture* i0 = TakePicture(ctx.get(), 0, 7);
        ASSERT_EQ(PictureRateBegin(ctx.get(), nullptr), Status::kOk);
        const int8_t qpI = ctx->pictureQp;
        EXPECT_GE(qpI, 12);
        EXPECT_LE(qpI, 51);
        if (ctx->rateModelC == 2) {  // model C's first intra picture
            EXPECT_EQ(qpI, 23);
        }
        NalUnitList nals{};
        nals.sampleSize = 8000;  // 64000 bits
        ASSERT_EQ(PictureRateEnd(&nals, ctx.get()), Status::kOk);
        EXPECT_EQ(i0->enc.codedQp, qpI);
        EXPECT_EQ(ctx->lastQpI, qpI);
        if (ctx->rateModelA & 1) {
            EXPECT_EQ(ctx->rateModelAState.state.lastBitsI, 64000);
            EXPECT_EQ(ctx->rateModelAState.totals.bits, 64000);
            EXPECT_EQ(ctx->rateModelAState.rateRecord.firstI, 0);
        }
        if (ctx->rateModelB == 32) {
            EXPECT_EQ(ctx->rateModelBState.state.overspend, 64000 - 16000);
            EXPECT_EQ(ctx->rateModelBState.info.qp, qpI);
        }
        if (ctx->rateModelC == 2) {
            EXPECT_EQ(ctx->rateModelCState.pictureCount, 1);
        }
        TakePicture(ctx.get(), 1, 5);
        ASSERT_EQ(PictureRateBegin(ctx.get(), nullptr), Status::kOk);
        EXPECT_GE(ctx->pictureQp, 12);
        EXPECT_LE(ctx->pictureQp, 51);
    }
}

// The picture's bit budget: the factor times the bits per frame of the rate the picture brings,
// or, when it brings none (a session in quality mode whose preset keeps its own rate), of the
// rate the model codes at. A budget computed from no rate would be 0 bits, and every macroblock
// after a slice's first would be coded at twice the QP.
TEST(RateControlRoads, BudgetFromThePictureRateOrTheModelRate) {
    struct Case {
        const char* words;
        uint32_t factor, pictureRate;
        int32_t budget;
    };
    const Case cases[] = {
        {"-30 1 -20 1000000", 2, 1000000, 80000},
        {"-30 1 -20 800000", 2, 0, 64000},
        {"-30 2 -20 800000", 3, 0, 96000},
        {"-30 1 -20 800000", 0, 0, -1},  // no factor: no budget
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        ContextPtr ctx = Create(std::string("352 288 -21 25 ") + c.words);
        ASSERT_TRUE(ctx);
        Picture* pic = TakePicture(ctx.get(), 0, 7);
        pic->enc.averageBitRate = c.pictureRate;
        ctx->frameBitsFactor = c.factor;
        ASSERT_EQ(PictureRateBegin(ctx.get(), nullptr), Status::kOk);
        EXPECT_EQ(ctx->frameBitBudget, c.budget);
    }
}

struct Attempts {
    ContextPtr ctx;
    PictureAttemptChecks checks{};
    Attempts(const std::string& words, uint32_t frame, uint8_t sliceType, int8_t qp)
        : ctx(Create(words)) {
        TakePicture(ctx.get(), frame, sliceType);
        ctx->pictureQp = qp;
        checks = SetUpAttemptChecks(ctx.get(), nullptr);
    }
    // The QPs of the attempts after the first, until the picture stands.
    std::vector<int32_t> Run(uint32_t bits) {
        std::vector<int32_t> qps;
        int32_t qp = ctx->pictureQp;
        for (uint32_t attempt = 1; attempt < 80; ++attempt) {
            if (!CheckPictureAttempt(ctx.get(), &checks, attempt, bits, &qp)) break;
            qps.push_back(ctx->currentPicture->enc.skipOnly ? -qp : qp);
        }
        return qps;
    }
};

TEST(RateControlRoads, BufferCheckRaisesTheQpThenCodesSkipOnly) {
    const std::string words = "352 288 -21 25 -20 400000 -30 32 -72 0.2 0 0 0 0 -138 1";
    {
        // A P picture too big for the buffer: QP 49, 50, 51, then skip-only once.
        Attempts a(words, 3, 5, 48);
        EXPECT_TRUE(a.checks.buffer);
        EXPECT_TRUE(a.checks.escalate51);
        EXPECT_EQ(a.Run(1000000), (std::vector<int32_t>{49, 50, 51, -51}));
    }
    {
        // An I picture is not coded skip-only.
        Attempts a(words, 3, 7, 50);
        EXPECT_FALSE(a.checks.escalate51);
        EXPECT_EQ(a.Run(1000000), (std::vector<int32_t>{51}));
    }
    {
        // A picture that fits stands at once.
        Attempts a(words, 3, 5, 30);
        EXPECT_TRUE(a.Run(1000).empty());
        EXPECT_EQ(a.ctx->activeCpb->state.frameIndex, 0u);  // trials only
    }
    {
        // The picture's no-re-encode byte turns the buffer check off.
        ContextPtr ctx = Create(words);
        TakePicture(ctx.get(), 3, 5)->enc.noReencode = 1;
        EXPECT_FALSE(SetUpAttemptChecks(ctx.get(), nullptr).buffer);
        // And without the re-encode switch there are no checks.
        ContextPtr off = Create("352 288 -21 25 -20 400000 -30 32 -72 0.2 0 0 0 0");
        TakePicture(off.get(), 3, 5);
        const PictureAttemptChecks c = SetUpAttemptChecks(off.get(), nullptr);
        EXPECT_FALSE(c.buffer || c.window || c.complexity || c.modelC);
    }
}

TEST(RateControlRoads, ModelCRecodesAnOverBudgetFirstPictureUpTo40) {
    // 400 kbit/s at 25 frames/s: ten pictures' share is 160000 bits.
    const std::string words = "352 288 -21 25 -20 400000 -30 2 -115";
    {
        Attempts a(words, 0, 7, 23);
        EXPECT_TRUE(a.checks.modelC);
        std::vector<int32_t> expected;
        for (int32_t q = 24; q <= 40; ++q) expected.push_back(q);
        EXPECT_EQ(a.Run(160001), expected);
    }
    {
        Attempts a(words, 0, 7, 23);
        EXPECT_TRUE(a.Run(160000).empty());
    }
    // Later pictures are not asked.
    Attempts later(words, 1, 5, 23);
    EXPECT_FALSE(later.checks.modelC);
}

TEST(RateControlRoads, WindowCheckReadsTheWindowsOfTheCommittedCount) {
    ContextPtr ctx = Create("352 288 -21 25 -20 400000 -30 32 -72 1.0 0 0 0 0 -138 1");
    TakePicture(ctx.get(), 5, 5);
    // A model with history, as a multipass rate control keeps, where the entry of the frame
    // being coded holds the previous pass's record of it.
    CpbModel* m = nullptr;
    ASSERT_EQ(CpbModelCreate(&m, 400000, 400000, 0, 25.0, 10, 0, 1), Status::kOk);
    m->windowTicks[0] = 7200;
    m->windowBudget[0] = 50000;
    for (uint32_t k = 0; k < 3; ++k) m->history[k] = {k, 0, 0, 90000 + 3600 * k, 20000};
    m->historyCount = 2;
    ctx->activeCpb = m;
    FrameRedoEntry table[8] = {};
    table[5].inRun = 1;
    RateFrameRecord frames{8, 0, 30, 1, table};
    PictureAttemptChecks checks = SetUpAttemptChecks(ctx.get(), &frames);
    EXPECT_TRUE(checks.window);
    EXPECT_FALSE(checks.buffer);
    // Entry 2's window: its own 20000 and the 40000 of the two before it, one of them exactly
    // the window's length away; 50000 allowed less the others' 40000.
    int32_t qp = 30;
    EXPECT_FALSE(CheckPictureAttempt(ctx.get(), &checks, 1, 10000, &qp));
    EXPECT_TRUE(CheckPictureAttempt(ctx.get(), &checks, 1, 10001, &qp));
    EXPECT_EQ(qp, 31);
    // A frame the rate control does not let be re-coded.
    table[5].inRun = 0;
    EXPECT_FALSE(SetUpAttemptChecks(ctx.get(), &frames).window);
    ctx->activeCpb = nullptr;
    CpbModelDestroy(&m);
}

TEST(RateControlRoads, BufferBitsCountTheStreamWhenItStatesTheBuffer) {
    ContextPtr ctx = Create("352 288 -21 25 -20 400000 -30 32 -72 1.0 0 0 0 0 -92");
    ASSERT_TRUE(ctx->hrd.on);
    uint8_t data[64] = {};
    uint8_t* nal = data + 8;
    const uint8_t unit[] = {0x65, 0x88, 0x00, 0x00, 0x01, 0x7F};  // escaping adds a byte
    std::memcpy(nal, unit, sizeof unit);
    int32_t length = sizeof unit;
    uint8_t* start = nal;
    NalUnitList nals{};
    nals.sampleData = data;
    nals.sampleSize = 8 + sizeof unit;
    nals.count = 1;
    nals.lengths = &length;
    nals.starts = &start;
    ctx->hrd.framing = kFramingAnnexB;
    ctx->hrd.inBandBits = 80;
    EXPECT_EQ(PictureBufferBits(ctx.get(), &nals), 8 * (4 + 7) + ctx->hrd.seiBits + 80);
    ctx->hrd.framing = kFramingLength1;
    EXPECT_EQ(PictureBufferBits(ctx.get(), &nals), 8 * (1 + 7) + ctx->hrd.seiBits + 80);
    ctx->hrd.on = 0;
    EXPECT_EQ(PictureBufferBits(ctx.get(), &nals), 8 * (8 + sizeof unit));
}

}  // namespace
}  // namespace zx
