// The passes of the encoder library on one handle: the analysis settings, the plan between
// passes with the restored settings, the level raised for the buffer and the rate coded, the
// one-frame frame rates and the pass accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/rounding.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "tests/encoder/encoder_fixture.h"
#include "tools/zxhost_encode.h"

namespace zx {
namespace {

using test::ParamsFrom;

using HandlePtr = test::EncoderHandlePtr;

HandlePtr Open(uint32_t frames, EncoderParams p) { return test::OpenEncoder(p, frames); }

// What a pass gave for one coded frame: its bytes and its result record.
struct CodedFrame {
    std::vector<uint8_t> bytes;
    FrameCodingResult result;
};

// One flat grey picture of the handle's size through a pass, then the drain; each coded frame
// into *coded when given.
void CodeFrames(EncoderHandle* h, uint32_t frames, std::vector<CodedFrame>* coded = nullptr) {
    const auto w = static_cast<uint32_t>(h->params.width);
    const auto ht = static_cast<uint32_t>(h->params.height);
    std::vector<uint8_t> planar(size_t{w} * ht * 3 / 2, 128), packed;
    zxhost::PackSource(planar.data(), w, ht, &packed);
    std::vector<uint8_t> out(h->frameBufferCapacity);
    FrameCodingResult result{};
    uint8_t pending = 0;
    const auto encode = [&](const SourcePictureDesc* src, FrameInfo* info) {
        uint32_t outSize = 0, resultSize = 0;
        uint8_t fromStore = 0, cut = 0;
        ASSERT_EQ(JVTLibEncoEncodePicture(h, info, src, 0, &outSize, out.data(), &resultSize,
                                          &result, &fromStore, &pending, &cut, 0),
                  Status::kOk);
        if (coded && outSize > 0)
            coded->push_back({std::vector<uint8_t>(out.begin(), out.begin() + outSize), result});
    };
    for (uint32_t i = 0; i < frames; ++i) {
        SourcePictureDesc src{};
        src.base = packed.data();
        src.rowBytes = ((w + 15) & ~15u) * 2;
        src.pixelFormat = kPixelFormat2vuy;
        src.alignedWidth = (w + 15) & ~15u;
        src.width = w;
        src.alignedHeight = src.alignedHeight2 = (ht + 15) & ~15u;
        src.height = ht;
        src.forcedCut = i + 1 == frames;
        src.timeScale = 25;
        src.duration = 1;
        src.displayTime = static_cast<int32_t>(i);
        src.frameNumber = i;
        FrameInfo info{};
        (void)InitFrameInfo(&info);
        encode(&src, &info);
    }
    for (uint32_t guard = 0; pending && guard < frames + 64; ++guard) encode(nullptr, nullptr);
    EXPECT_EQ(pending, 0);
}

TEST(EncoderPasses, WithoutPassesTheTypeIsLeftAlone) {
    HandlePtr h = Open(10, ParamsFrom("64 32 -08 30"));
    uint32_t type = 77;
    EXPECT_EQ(JVTLibEncoProcessBetweenPasses(0, h.get(), &type), Status::kOk);
    EXPECT_EQ(type, 77u);
    EXPECT_EQ(JVTLibEncoBeginPass(h.get(), 0, 0), Status::kOk);
    uint32_t byte = 9;
    EXPECT_EQ(JVTLibEncoGetPassByte(h.get(), &byte), Status::kOk);
    EXPECT_EQ(byte, 0u);
    EXPECT_EQ(JVTLibEncoMarkFinalPass(h.get()), Status::kGeneral);
    EXPECT_EQ(JVTLibEncoIsOpen(h.get()), 1);
    EXPECT_EQ(JVTLibEncoIsOpen(nullptr), 0);
}

TEST(EncoderPasses, AnalysisSettingsAndTheirRestoration) {
    struct Case {
        const char* words;
        int16_t width, height;
        uint8_t analysisOnly, only16x16;
    };
    // Ring search (the analysis setting without 16x16-only) is a later stage: the settings are
    // checked whatever creation answers.
    for (const Case& c :
         {Case{"-10 2 -08 30 -57", 64, 32, 1, 1}, Case{"-10 2 -20 300000 -30 1 -57", 64, 32, 0, 1},
          Case{"-10 2 -08 30", 1280, 720, 1, 1}, Case{"-10 2 -08 30", 64, 32, 1, 0}}) {
        EncoderParams p =
            ParamsFrom(std::to_string(c.width) + " " + std::to_string(c.height) + " " + c.words);
        HandlePtr h = Open(4, p);
        (void)JVTLibEncoBeginPass(h.get(), 0, 1);
        const EncoderParams& a = h->params;
        EXPECT_EQ(a.analysisOnly, c.analysisOnly) << c.words;
        EXPECT_EQ(a.p16x16Only, c.only16x16) << c.words << " " << c.width;
        EXPECT_EQ(a.b16x16Only, c.only16x16) << c.words;
        // The search follows the flags on entry, before the size rule.
        EXPECT_EQ(a.searchMode, p.p16x16Only || p.b16x16Only ? 2 : 5) << c.words;
        EXPECT_EQ(a.rdShortlistSize, 5);
        EXPECT_EQ(a.skipNonRefDeblocking, 1);
        EXPECT_EQ(h->savedParams.p16x16Only, p.p16x16Only);
    }
}

TEST(EncoderPasses, OneFrameEncodeTakesItsFrameRateFromTheBuffer) {
    for (const auto& [seconds, rate] : {std::pair{"2.0", 2.0}, std::pair{"0.25", 4.0}}) {
        HandlePtr h = Open(1, ParamsFrom(std::string("64 32 -10 1 -22 1 -06 0 -57 -08 30 -72 ") +
                                         seconds + " 0 0 0 0"));
        ASSERT_EQ(JVTLibEncoBeginPass(h.get(), 0, 1), Status::kOk);
        CodeFrames(h.get(), 1);
        uint32_t type = 0;
        ASSERT_EQ(JVTLibEncoProcessBetweenPasses(0, h.get(), &type), Status::kOk);
        const auto want = static_cast<float>(RoundTo1024th(rate));
        EXPECT_EQ(h->params.maxFrameRate, want) << seconds;
        EXPECT_EQ(h->params.measuredFrameRate, want) << seconds;
    }
}

TEST(EncoderPasses, PassSequenceOnAFixedQp) {
    HandlePtr h = Open(4, ParamsFrom("64 32 -10 2 -22 1 -06 0 -57 -08 30"));
    uint32_t type = 1, passes = 0;
    for (; type != 127 && passes < 8; ++passes) {
        ASSERT_EQ(JVTLibEncoBeginPass(h.get(), 0, type), Status::kOk) << type;
        EXPECT_EQ(JVTLibEncoNextFrameIndex(h.get()), 0u);
        CodeFrames(h.get(), 4);
        ASSERT_EQ(JVTLibEncoProcessBetweenPasses(0, h.get(), &type), Status::kOk);
    }
    EXPECT_LE(passes, 3u);
    MultipassParams mp{};
    EXPECT_EQ(JVTLibEncoGetMultipassParams(h.get(), &mp), Status::kOk);
    EXPECT_EQ(mp.analysisPasses + mp.keptPasses + mp.changedPasses, 0u);
    EXPECT_EQ(mp.finalPasses, 1u);
    EXPECT_EQ(JVTLibEncoGetMultipassParams(h.get(), nullptr), Status::kParam);
    uint8_t flag = 0;
    EXPECT_EQ(JVTLibEncoSetPassFlag(h.get(), 0x20), Status::kOk);
    EXPECT_EQ(JVTLibEncoGetPassFlag(h.get(), &flag), Status::kOk);
    EXPECT_EQ(flag, 0x20);
    EXPECT_EQ(JVTLibEncoMarkFinalPass(h.get()), Status::kOk);
    uint32_t byte = 0;
    EXPECT_EQ(JVTLibEncoGetPassByte(h.get(), &byte), Status::kOk);
    EXPECT_EQ(byte, 127u);
}

// A host that keeps its pass data in the library: what an analysis pass gave is put into a
// fresh handle's store and comes back byte for byte; the store answers nothing without pass
// data or rate control, and an analysis pass empties it.
TEST(EncoderPasses, PassDataStoreGivesBackWhatWasPut) {
    const char* words = "64 32 -10 2 -20 300000 -30 1 -22 1 -06 0 -57";
    std::vector<CodedFrame> coded;
    {
        HandlePtr analysis = Open(4, ParamsFrom(words));
        ASSERT_EQ(JVTLibEncoBeginPass(analysis.get(), 0, 1), Status::kOk);
        CodeFrames(analysis.get(), 4, &coded);
    }
    ASSERT_EQ(coded.size(), 4u);
    HandlePtr h = Open(4, ParamsFrom(words));
    for (uint32_t k = 0; k < coded.size(); ++k) {
        const CodedFrame& f = coded[k];
        ASSERT_EQ(JVTLibEncoPutPassData(h.get(), k, static_cast<uint32_t>(f.bytes.size()),
                                        f.bytes.data(), 0, &f.result),
                  Status::kOk);
    }
    EXPECT_EQ(h->rateControl->passData.count, 4u);
    for (uint32_t k = 0; k < coded.size(); ++k) {
        std::vector<uint8_t> blob(4096, 0xEE);
        auto blobSize = static_cast<uint32_t>(blob.size());
        uint32_t recordSize = 0;
        FrameCodingResult record{};
        ASSERT_EQ(JVTLibEncoGetPassData(h.get(), k, &blobSize, blob.data(), &recordSize, &record),
                  1);
        ASSERT_EQ(blobSize, coded[k].bytes.size());
        EXPECT_TRUE(std::equal(coded[k].bytes.begin(), coded[k].bytes.end(), blob.begin()));
        EXPECT_EQ(blob[blobSize], 0xEE);
        EXPECT_EQ(recordSize, 60u);
        EXPECT_EQ(std::memcmp(&record, &coded[k].result, sizeof record), 0);
        EXPECT_EQ(h->rateControl->passData.frameByDisplay[record.frameNumber], k);
    }
    // A blob larger than the destination is not copied; its size is reported.
    uint8_t small[4];
    uint32_t blobSize = sizeof small, recordSize = 9;
    EXPECT_EQ(JVTLibEncoGetPassData(h.get(), 0, &blobSize, small, &recordSize, nullptr), 0);
    EXPECT_EQ(blobSize, coded[0].bytes.size());
    EXPECT_EQ(recordSize, 0u);
    // Frames outside the store (capacity frames + 2) and frames never put.
    EXPECT_EQ(JVTLibEncoPutPassData(h.get(), 6, 1, small, 0, nullptr), Status::kParam);
    EXPECT_EQ(JVTLibEncoPutPassData(h.get(), 5, 0, nullptr, 0, nullptr), Status::kOk);
    blobSize = sizeof small;
    EXPECT_EQ(JVTLibEncoGetPassData(h.get(), 5, &blobSize, small, &recordSize, nullptr), 0);
    EXPECT_EQ(JVTLibEncoGetPassData(h.get(), 6, &blobSize, small, &recordSize, nullptr), 0);
    // The next analysis pass starts from an empty store.
    ASSERT_EQ(JVTLibEncoBeginPass(h.get(), 0, 1), Status::kOk);
    blobSize = sizeof small;
    EXPECT_EQ(JVTLibEncoGetPassData(h.get(), 1, &blobSize, small, &recordSize, nullptr), 0);

    // Each allocation of a put that fails leaves the store as it was and usable.
    for (uint64_t n = 1; n <= 6; ++n) {
        PassDataStore store{};
        ASSERT_EQ(PassDataInit(&store, 2), Status::kOk);
        (void)FailAllocationAfterForTest(n);
        const Status s = PassDataPut(&store, 1, small, 4, &coded[0].result);
        (void)FailAllocationAfterForTest(0);
        EXPECT_EQ(s, Status::kNoMemory) << n;
        blobSize = sizeof small;
        EXPECT_EQ(PassDataGet(&store, 1, small, &blobSize, nullptr, nullptr), 0) << n;
        EXPECT_EQ(PassDataPut(&store, 1, small, 4, nullptr), Status::kOk) << n;
        PassDataFree(&store);
    }

    EncoderParams disabled = ParamsFrom(words);
    disabled.passDataEnabled = 0;
    HandlePtr withoutData = Open(4, disabled), withoutRateControl = Open(4, ParamsFrom("64 32"));
    for (EncoderHandle* other : {withoutData.get(), withoutRateControl.get()}) {
        FrameCodingResult record = coded[0].result;
        EXPECT_EQ(JVTLibEncoPutPassData(other, 0, 4, small, 0, &record), Status::kInconsistent);
        blobSize = sizeof small;
        EXPECT_EQ(JVTLibEncoGetPassData(other, 0, &blobSize, small, &recordSize, &record), 0);
        EXPECT_EQ(recordSize, 0u);
    }
}

TEST(EncoderPasses, LevelRaisedForTheBufferAndTheRateAfterTheLastPlan) {
    struct Case {
        const char* what;
        uint32_t frames, firstBits, otherBits;
        uint8_t level;
    };
    const Case cases[] = {
        // A burst of 21 Mbit underflows the 20 Mbit buffer of level 3.2 and fits the 25 Mbit
        // of level 4; the mean, 5.5 Mbit/s over 100 frames, would keep to level 3.
        {"buffer", 100, 21000000, 10000, 40},
        // 25 frames of 1.7 Mbit in a second: level 4's buffer holds them, but 42.5 Mbit/s
        // passes its MaxBR of 20 Mbit/s; level 4.1 holds 50.
        {"rate", 25, 1700000, 1700000, 41},
        // 35 frames of 8,200 bits at 25 frames/s asked 69 kbit/s (level 1b): 205 kbit/s, which
        // the 350 kbit buffer of level 1b takes in 1.4 s, but only level 1.2 holds.
        {"overshoot", 35, 8200, 8200, 12},
    };
    for (const Case& c : cases) {
        // A rate asked or none: the level holds what the passes coded either way.
        for (const uint32_t bitRate : {69000u, 0u}) {
            SCOPED_TRACE(std::string(c.what) + (bitRate ? " with a rate" : " without"));
            HandlePtr h = Open(c.frames, ParamsFrom("64 32 -10 1 -22 1 -06 0 -57 -08 30 -20 "
                                                    "300000 -30 1"));
            ASSERT_EQ(JVTLibEncoBeginPass(h.get(), 0, 1), Status::kOk);
            RateControlContext* rc = h->rateControl;
            for (uint32_t i = 0; i < c.frames; ++i) {
                FrameCodingResult r{};
                r.frameNumber = i;
                r.bits = i == 0 ? c.firstBits : c.otherBits;
                r.frameRate = 25.0f;
                r.duration = 1;
                r.qp = 30;
                RateControlRecordFrame(&rc->model, &r);
            }
            rc->model.planCount = 1;  // the pass count is spent: this plan is the last
            h->params.levelIdc = 11;
            h->params.constraintSetFlags[3] = 1;
            h->params.bitRate = bitRate;
            uint32_t type = 0;
            ASSERT_EQ(JVTLibEncoProcessBetweenPasses(0, h.get(), &type), Status::kOk);
            EXPECT_EQ(h->params.passLevelIdc, c.level);
            EXPECT_EQ(h->params.levelIdc, c.level);
            EXPECT_EQ(h->params.constraintSetFlags[3], 0);
            // A level whose limits the pass did not code under gets a pass more.
            EXPECT_TRUE(type == 127 || type == 11) << type;
        }
    }
}

}  // namespace
}  // namespace zx
