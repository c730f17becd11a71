// The host's pass protocol: the counting pass, the answers between passes, the pass-mode flags
// onto the library's pass bytes, and the share of the work one pass represents.
#include <gtest/gtest.h>

#include <cmath>

#include "base/memory.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "tests/encoder/component/compressor_fixture.h"

namespace zx::test {
namespace {

TEST(CompressorPasses, CountingPassThenTheFirstPass) {
    CompressorFixture f;
    f.SetOption("imps", uint32_t{1});
    ASSERT_EQ(f.Prepare(64, 48), 0);
    ASSERT_EQ(f.c->countingPass, 1u);
    host::HostRef storage = 0;
    ASSERT_EQ(host::ZXMultiPassStorageCreate(&storage), 0);
    uint8_t interpolate = 0;
    uint32_t answer = 0;
    // No frame counted: the counting pass again.
    EXPECT_EQ(JVTCompProcessBetweenPasses(f.c, storage, &interpolate, &answer), 0);
    EXPECT_EQ(answer, host::kPassAnswerRepeat);
    EXPECT_EQ(interpolate, 1);
    EXPECT_EQ(f.c->countingPass, 1u);

    f.c->rpct = 0.7f;
    EXPECT_EQ(JVTCompBeginPass(f.c, host::kPassAnswerFirst, 0, storage), 0);
    EXPECT_FLOAT_EQ(f.c->rpct, 0.1f);
    const host::HostRef frame = f.MakeFrame(0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(JVTCompEncodeFrame(f.c, frame), 0);
    EXPECT_EQ(f.c->pendingCount, 0);  // nothing is kept
    EXPECT_EQ(host::ZXCompressorSourceFrameGetRetainCountForTest(frame), 1);
    EXPECT_EQ(JVTCompCompleteFrame(f.c, frame), 0);
    EXPECT_EQ(JVTCompEndPass(f.c), 0);
    EXPECT_EQ(f.c->encoder, nullptr);
    EXPECT_EQ(JVTCompProcessBetweenPasses(f.c, storage, &interpolate, &answer), 0);
    EXPECT_EQ(answer, host::kPassAnswerFirst);
    EXPECT_EQ(f.c->countingPass, 0u);
    EXPECT_EQ(f.c->frameCount, 300u);

    // The first real pass makes the encoder with the counted frames; multipass planning is
    // still to come, so today the library refuses and nothing half-made is kept.
    const HostStatus s = JVTCompBeginPass(f.c, host::kPassAnswerFirst, 0, storage);
    EXPECT_EQ(f.c->multipassStorage, storage);
    if (s == ToInt(Status::kUnsupported)) {
        EXPECT_EQ(f.c->encoder, nullptr);
    } else {
        EXPECT_EQ(s, 0);
        EXPECT_NE(f.c->encoder, nullptr);
    }
    host::ZXMultiPassStorageRelease(storage);
}

// A rate control standing in for the multipass one, so the protocol sees the pass bytes it
// sets; the handle frees it.
RateControlContext* AttachPassBytes(EncoderHandle* h, int8_t nextPass) {
    auto* rc = static_cast<RateControlContext*>(MemCalloc(sizeof(RateControlContext)));
    rc->nextPassType = nextPass;
    h->rateControl = rc;
    return rc;
}

struct PassFixture : CompressorFixture {
    PassFixture() {
        EXPECT_EQ(Prepare(64, 48), 0);
        FrameInfo info;
        EncoderParams p;
        EXPECT_EQ(ConfigureEncoderSessionParams(c, &info, &p), 0);
        RestrictToBuiltStages(&p);
        EXPECT_EQ(CreateEncoderFromParams(c, &p), 0);
    }
};

TEST(CompressorPasses, AnswersBetweenPasses) {
    struct AnswerCase {
        int8_t next;
        uint32_t answer;
        uint8_t flagAfter;
    };
    // The block has no pass count, so the library leaves the next pass as it is.
    const AnswerCase cases[] = {{0, 13, 1}, {127, 11, 1}, {10, 12, 0}, {1, 12, 0}, {20, 12, 0}};
    for (const AnswerCase& k : cases) {
        PassFixture f;
        RateControlContext* rc = AttachPassBytes(f.c->encoder, k.next);
        rc->hostPassFlag = 1;
        uint8_t interpolate = 0;
        uint32_t answer = 0;
        EXPECT_EQ(JVTCompProcessBetweenPasses(f.c, 0, &interpolate, &answer), 0);
        EXPECT_EQ(answer, k.answer) << int(k.next);
        EXPECT_EQ(rc->hostPassFlag, k.flagAfter) << int(k.next);
        EXPECT_EQ(interpolate, 1);
    }
    // Without an encoder the answer is the first pass's.
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    uint32_t answer = 0;
    EXPECT_EQ(JVTCompProcessBetweenPasses(f.c, 0, nullptr, &answer), 0);
    EXPECT_EQ(answer, host::kPassAnswerFirst);
}

TEST(CompressorPasses, PassModeFlagsReachThePassBytes) {
    PassFixture f;
    RateControlContext* rc = AttachPassBytes(f.c->encoder, 0);
    f.c->storageIndex = 5;
    f.c->submittedFrames = 3;
    // The pass flag is set, the single pass begins; the weights of the plan are still to come.
    const HostStatus s = JVTCompBeginPass(f.c, host::kPassModeWithFlag, 0, 0);
    EXPECT_EQ(rc->hostPassFlag, 1);
    EXPECT_EQ(f.c->storageIndex, 0);
    EXPECT_EQ(f.c->submittedFrames, 0u);
    EXPECT_TRUE(s == 0 || s == ToInt(Status::kUnsupported)) << s;
    // The output-pass bit makes this the final pass.
    (void)JVTCompBeginPass(f.c, host::kPassModeOutputPass, 0, 0);
    EXPECT_EQ(rc->nextPassType, 127);
    EXPECT_EQ(rc->hostPassFlag, 0);
}

TEST(CompressorPasses, ShareOfOnePass) {
    MultipassParams m{{0.0f, 0.3f, 0.3f, 0.6f, 0.2f}, 1, 0, 0, 1};
    EXPECT_FLOAT_EQ(MultipassShare(m), 0.6f);
    m.analysisPasses = 0;
    m.changedPasses = 2;
    EXPECT_FLOAT_EQ(MultipassShare(m), 0.6f / (2 * 0.6f + 0.2f));
    m = MultipassParams{{0, 0, 0, 0, 0}, 1, 1, 1, 1};
    EXPECT_FLOAT_EQ(MultipassShare(m), 1.0f);
    m = MultipassParams{{0, 1, 1, 1, 1}, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(MultipassShare(m), 1.0f);
}

TEST(CompressorPasses, MultipassSessionConfiguration) {
    struct MultiCase {
        uint32_t usage;
        const char* words;
    };
    const MultiCase cases[] = {
        {7, "352 288 -61 1 -140 -137 1 -160"},
        {8, "352 288 -61 1 -142 -137 1 -160"},
        {6, "352 288 -160 -128 -20 500000"},
        {0, "352 288 -133 1 -160 -30 2 -74 -101 m -20 500000"},
        {2, "352 288 -133 1 -160 -30 2 -74 -101 m -20 500000"},
    };
    for (const MultiCase& k : cases) {
        CompressorFixture f;
        f.c->usage = k.usage;
        f.c->multiPass = 1;
        f.c->width = 352;
        f.c->height = 288;
        f.c->frameCount = 300;
        f.c->longGop = 1;
        f.c->frameRate = 30 << 16;
        FrameInfo info;
        EncoderParams p;
        ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
        EXPECT_STREQ(f.c->optionString, k.words);
        EXPECT_EQ(p.frameCount, 300);
        EXPECT_EQ(p.bufferFlag, 1u);
        EXPECT_EQ(p.keyFrameInterval, 30);
        EXPECT_EQ(p.syncFrameInterval, 15);
    }
    // A data-rate limit becomes the buffer model; non-finite seconds mean no limit.
    for (float seconds : {2.0f, std::nanf(""), -1.0f}) {
        CompressorFixture f;
        f.c->multiPass = 1;
        f.c->width = 352;
        f.c->height = 288;
        f.c->averageBitRate = 1000000;
        f.c->rateLimitBytes = 100000;
        f.c->rateLimitSeconds = seconds;
        FrameInfo info;
        EncoderParams p;
        ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
        if (seconds == 2.0f) {
            EXPECT_EQ(p.bufferBitRate, 400000u);
            EXPECT_EQ(p.bufferSeconds, 2.0);
            EXPECT_EQ(p.bitRate, 400000u);  // the limit is below the average
            EXPECT_EQ(f.c->averageBitRate, 400000u);
        } else {
            EXPECT_EQ(p.bitRate, 1000000u);
        }
    }
    // A frame count that would size the rate control's tables past the cap is refused.
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    f.c->multiPass = 1;
    f.c->frameCount = (1u << 24) + 1;
    EXPECT_EQ(CreateEncoderSession(f.c), -50);
    EXPECT_EQ(f.c->encoder, nullptr);
}

}  // namespace
}  // namespace zx::test
