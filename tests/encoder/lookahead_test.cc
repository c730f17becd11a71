// The lookahead on synthetic pictures: release groups and their timing, the flat and layered
// frame-type patterns, the scene-change detectors and the decision step's resolutions.
#include "encoder/ratecontrol/lookahead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/block_pool.h"
#include "base/dpb.h"
#include "base/picture.h"
#include "base/worker_pool.h"
#include "encoder/ratecontrol/frame_type.h"
#include "encoder/ratecontrol/scene_change.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

EncoderParams Params(uint8_t depth, uint8_t nonRefRun, uint8_t capacity) {
    EncoderParams p;
    EXPECT_EQ(SetEncoderParamDefaults(&p), Status::kOk);
    p.width = 32;
    p.height = p.codedHeight = 32;
    p.lookaheadDepth = depth;
    p.bFrames = p.bFieldPictures = nonRefRun;
    p.lookaheadPictures = capacity;
    p.keyFrameInterval = 1000;
    p.syncFrameInterval = 1000;
    return p;
}

class LookaheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BlockPoolInit(&blocks_), Status::kOk);
        ASSERT_EQ(CreatePicturePool(&pool_, 0, 32, 32, kStructureEncoder, 1, 0, &blocks_),
                  Status::kOk);
        workers_ = WorkerPoolCreate(3);
        ASSERT_NE(workers_, nullptr);
    }
    void TearDown() override {
        DestroyLookahead(la_);
        WorkerPoolDestroy(workers_);
        DestroyPicturePool(&pool_);
        BlockPoolDestroy(&blocks_);
    }
    void Make(const EncoderParams& p, const PictureBuffer* reference = nullptr) {
        params_ = p;
        ASSERT_EQ(CreateLookahead(3, &params_, &la_, workers_, reference), Status::kOk);
    }
    // Submits the next source picture (or drains) and returns the display numbers released.
    std::vector<uint32_t> Submit(bool drain = false, bool referenceRequest = false) {
        Picture* p = nullptr;
        if (!drain) {
            p = FindFreePicture(&pool_, 0);
            EXPECT_NE(p, nullptr);
            SetEncoderDisplayNumber(p, next_++);
            p->enc.frameRate = params_.frameRate;
            p->enc.referenceRequest = referenceRequest;
        }
        Picture* out[16];
        uint32_t count = 99;
        EXPECT_EQ(LookaheadSubmitFrame(la_, nullptr, &params_, p, out,
                                       LookaheadReorderWindow(&params_), &count),
                  Status::kOk);
        std::vector<uint32_t> numbers;
        for (uint32_t i = 0; i < count; ++i) {
            numbers.push_back(EncoderDisplayNumber(out[i]));
            released_.push_back(out[i]);
            // Held from here on, as the encoder's picture buffer would hold it.
            out[i]->inUse = 1;
        }
        return numbers;
    }
    std::string Codes() const {
        std::string s;
        for (const Picture* p : released_) s += std::to_string(PictureTypeCode(p)) + " ";
        return s;
    }
    BlockPool blocks_{};
    PicturePool pool_{};
    WorkerPool* workers_ = nullptr;
    Lookahead* la_ = nullptr;
    EncoderParams params_{};
    uint32_t next_ = 0;
    std::vector<Picture*> released_;
};

using Released = std::vector<uint32_t>;

TEST_F(LookaheadTest, ReleaseGroupsWaitForTheirAnchor) {
    Make(Params(3, 2, 1));
    for (int s = 0; s < 5; ++s) EXPECT_EQ(Submit(), Released{}) << s;
    EXPECT_EQ(Submit(), (Released{0}));
    EXPECT_EQ(Submit(), (Released{1, 2, 3}));
    EXPECT_EQ(Submit(), Released{});
    EXPECT_EQ(Submit(), Released{});
    EXPECT_EQ(Submit(), (Released{4, 5, 6}));
    // 11 11 4 after the IDR picture: B pictures that wait for one later reference.
    EXPECT_EQ(Codes(), "0 11 11 4 11 11 4 ");
    EXPECT_EQ(EncoderRefsToWait(released_[1]), 1u);
    EXPECT_TRUE(LookaheadHoldsPictures(la_));
    // Draining: the held pictures pass through the decision slot one submit at a time.
    Released rest;
    for (int s = 0; s < 8; ++s)
        for (uint32_t n : Submit(true)) rest.push_back(n);
    EXPECT_EQ(rest, (Released{7, 8, 9}));
    EXPECT_EQ(Codes(), "0 11 11 4 11 11 4 11 11 4 ");
    EXPECT_FALSE(LookaheadHoldsPictures(la_));
}

TEST_F(LookaheadTest, UnanchoredPicturesBecomePPictures) {
    Make(Params(1, 2, 1));
    for (int s = 0; s < 3; ++s) Submit();
    Released rest;
    for (int s = 0; s < 4; ++s)
        for (uint32_t n : Submit(true)) rest.push_back(n);
    // The B pictures 1 and 2 wait for a later reference that never comes: P pictures that are
    // not references, released oldest first.
    EXPECT_EQ(rest, (Released{0, 1, 2}));
    EXPECT_EQ(Codes(), "0 6 6 ");
    EXPECT_EQ(EncoderRefsToWait(released_[1]), 0u);
}

TEST_F(LookaheadTest, BatchDelayAndDepthZero) {
    Make(Params(2, 0, 3));
    // Capacity 3: two submits fill the batch, then the first picture needs depth submits more.
    EXPECT_EQ(Submit(), Released{});
    EXPECT_EQ(Submit(), Released{});
    EXPECT_EQ(Submit(), Released{});
    EXPECT_EQ(Submit(), Released{});
    EXPECT_EQ(Submit(), (Released{0}));
    EXPECT_EQ(Submit(), (Released{1}));
    DestroyLookahead(la_);
    la_ = nullptr;
    next_ = 0;
    Make(Params(0, 0, 1));
    // Depth 0: decided and released in the submit that inserts it.
    EXPECT_EQ(Submit(), (Released{0}));
    EXPECT_EQ(Submit(), (Released{1}));
    EXPECT_EQ(PictureTypeCode(released_[1]), 4u);
}

TEST_F(LookaheadTest, DrainingBringsTheLastPicturesThrough) {
    Make(Params(4, 0, 1));
    for (int s = 0; s < 6; ++s) Submit();
    Released rest;
    for (int s = 0; s < 4; ++s) {
        const Released r = Submit(true);
        ASSERT_EQ(r.size(), 1u) << s;
        rest.push_back(r[0]);
    }
    EXPECT_EQ(rest, (Released{2, 3, 4, 5}));
    EXPECT_EQ(Submit(true), Released{});
}

TEST_F(LookaheadTest, ReferenceRequestEndsARun) {
    Make(Params(1, 2, 1));
    Submit();
    Submit();             // B
    Submit(false, true);  // asks to be a reference: P
    for (int s = 0; s < 4; ++s) Submit(true);
    EXPECT_EQ(Codes(), "0 11 4 ");
}

TEST_F(LookaheadTest, ResetHandsEverythingBack) {
    Make(Params(2, 1, 2));
    ResetLookaheadQueue(la_);  // nothing held: nothing changes
    for (int s = 0; s < 3; ++s) Submit();
    ResetLookaheadQueue(la_);
    ASSERT_GT(pool_.total, 0u);
    for (uint32_t i = 0; i < pool_.total; ++i) EXPECT_EQ(pool_.all[i]->lookaheadHold, 0) << i;
}

// Source samples of picture `frame`, and the samples coding leaves in it.
uint8_t SourceSample(uint32_t frame, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((x * 7 + y * 13 + frame * 29 + (x * y * (frame + 3)) % 17) & 0xFF);
}

// The analysis measures each picture against its predecessor's source, whatever the batch's
// capacity, although a picture handed out for coding has its samples replaced by the
// reconstruction before a later batch reads it (with no depth, a picture leaves in the submit
// that brings it).
TEST_F(LookaheadTest, AnalysisReadsThePreviousSourceWhateverTheCapacity) {
    test::SimdSwitch simd(1);
    constexpr uint32_t kPictures = 7;
    struct Measures {
        std::vector<uint32_t> sads;
        std::vector<float> correlations;
    };
    const auto run = [&](uint8_t capacity) {
        EncoderParams p = Params(0, 0, capacity);
        p.fastMbPath = 1;
        Picture* first = FindFreePicture(&pool_, 0);
        EXPECT_NE(first, nullptr);
        Make(p, &first->pictureBuffer);
        std::vector<Picture*> submitted;
        // Each released picture is coded: its samples become the reconstruction.
        const auto submit = [&](Picture* q) {
            Picture* out[4];
            uint32_t count = 0;
            ASSERT_EQ(LookaheadSubmitFrame(la_, nullptr, &params_, q, out, 1, &count), Status::kOk);
            for (uint32_t i = 0; i < count; ++i) {
                const PictureBuffer& b = out[i]->pictureBuffer;
                for (uint32_t y = 0; y < b.alignedHeight; ++y)
                    std::memset(b.lumaOrigin + size_t{y} * b.lumaStride, 0x80, b.alignedWidth);
            }
        };
        for (uint32_t f = 0; f < kPictures + capacity; ++f) {
            if (f >= kPictures) {
                submit(nullptr);
                continue;
            }
            Picture* q = FindFreePicture(&pool_, 0);
            if (!q) {
                ADD_FAILURE() << "no free picture";
                break;
            }
            q->inUse = 1;
            SetEncoderDisplayNumber(q, f);
            const PictureBuffer& b = q->pictureBuffer;
            for (uint32_t y = 0; y < b.alignedHeight; ++y)
                for (uint32_t x = 0; x < b.alignedWidth; ++x)
                    b.lumaOrigin[size_t{y} * b.lumaStride + x] = SourceSample(f, x, y);
            submitted.push_back(q);
            submit(q);
        }
        Measures m;
        for (Picture* q : submitted) {
            for (uint32_t i = 0; i < q->mbAnalysis.mbCount; ++i)
                m.sads.push_back(q->mbAnalysis.modes[i].zeroMotionSad);
            m.correlations.push_back(q->enc.correlation);
        }
        DestroyLookahead(la_);
        la_ = nullptr;
        for (Picture* q : submitted) q->inUse = 0;
        return m;
    };
    const Measures one = run(1);
    ASSERT_EQ(one.sads.size(), kPictures * 4);
    // Against the previous source: the SAD of the first macroblock of picture 1.
    uint32_t want = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            want += static_cast<uint32_t>(std::abs(SourceSample(1, x, y) - SourceSample(0, x, y)));
    EXPECT_EQ(one.sads[4], want);
    for (const uint8_t capacity : {2, 3}) {
        const Measures other = run(capacity);
        EXPECT_EQ(other.sads, one.sads) << int(capacity);
        EXPECT_EQ(other.correlations, one.correlations) << int(capacity);
    }
}

// ---- Frame types ----

struct PatternCase {
    const char* name;
    uint8_t nonRefRun, layers, nonRefChoice;
    uint32_t keyInterval;
    std::vector<uint32_t> codes;
};

TEST(FrameTypeTest, FlatAndLayeredPatterns) {
    const PatternCase cases[] = {
        {"flat, run 2", 2, 0, 0, 1000, {0, 11, 11, 4, 11, 11, 4}},
        {"flat, run 2, choice 1", 2, 0, 1, 1000, {0, 6, 6, 4, 6, 6, 4}},
        {"flat, run 0", 0, 0, 0, 1000, {0, 4, 4, 4}},
        {"key interval 1", 0, 0, 0, 1, {0, 0, 0, 0}},
        {"key interval 3", 0, 0, 0, 3, {0, 4, 4, 0, 4, 4}},
        {"three layers", 3, 3, 0, 1000, {0, 11, 9, 11, 4, 11, 9, 11, 4}},
        {"four layers", 7, 4, 0, 1000, {0, 11, 9, 11, 12, 11, 9, 11, 4}},
        {"layered choice 3", 1, 2, 3, 1000, {0, 0, 0}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderParams p = Params(0, c.nonRefRun, 1);
        p.hierarchyLevels = c.layers;
        p.keyFrameInterval = static_cast<int32_t>(c.keyInterval);
        FrameTypeState st{};
        ASSERT_EQ(FrameTypeStateInit(&st, &p), 0);
        std::vector<uint32_t> codes;
        for (uint32_t f = 0; f < c.codes.size(); ++f) {
            uint32_t d = 0, layer = 0;
            codes.push_back(
                c.layers ? DecideLayeredPictureType(&st, f, 0, 0, c.nonRefChoice, 100, 100, &d,
                                                    &layer, 0)
                         : DecideFlatPictureType(&st, f, 0, 0, 0, c.nonRefChoice, &d, &layer));
        }
        EXPECT_EQ(codes, c.codes);
        FrameTypeStateFree(&st);
    }
}

TEST(FrameTypeTest, KeyRequestsCutsFieldsAndMotion) {
    EncoderParams p = Params(0, 2, 1);
    FrameTypeState st{};
    ASSERT_EQ(FrameTypeStateInit(&st, &p), 0);
    uint32_t d = 0, layer = 0;
    EXPECT_EQ(DecideFlatPictureType(&st, 0, 0, 0, 0, 0, &d, &layer), 0u);
    EXPECT_EQ(d, 0u);
    // A key request right after the IDR picture gives an I picture, not a second IDR.
    EXPECT_EQ(DecideFlatPictureType(&st, 1, 1, 0, 0, 0, &d, &layer), 2u);
    EXPECT_EQ(layer, 0u);
    EXPECT_EQ(DecideFlatPictureType(&st, 2, 0, 1, 0, 0, &d, &layer), 0u);  // a cut
    EXPECT_EQ(DecideFlatPictureType(&st, 3, 0, 0, 0, 0, &d, &layer), 11u);
    EXPECT_EQ(layer, 1u);
    EXPECT_EQ(DecideFlatPictureType(&st, 4, 0, 0, 0, 0, &d, &layer), 11u);
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(DecideFlatPictureType(&st, 5, 0, 0, 0, 0, &d, &layer), 4u);
    // Field pictures with a non-reference run: both fields of every second frame are P.
    FrameTypeState fields{};
    ASSERT_EQ(FrameTypeStateInit(&fields, &p), 0);
    std::vector<uint32_t> codes;
    for (uint32_t f = 0; f < 8; ++f)
        codes.push_back(DecideFlatPictureType(&fields, f, 0, 0, 1, 0, &d, &layer));
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 4, 11, 11, 4, 4, 11, 11}));
    // A key point at every field: each first field is IDR, each second field an I field that
    // is a reference (never a second IDR picture), in the flat and layered forms (the
    // immediate one end to end, in the key-interval table).
    EncoderParams every = Params(0, 0, 1);
    every.keyFrameInterval = 1;
    every.fieldCoding = 1;
    FrameTypeState flat{}, layered{};
    ASSERT_EQ(FrameTypeStateInit(&flat, &every), 0);
    ASSERT_EQ(FrameTypeStateInit(&layered, &every), 0);
    std::vector<uint32_t> flatCodes, layeredCodes;
    for (uint32_t f = 0; f < 6; ++f) {
        const auto second = static_cast<uint8_t>(f % 2);
        flatCodes.push_back(DecideFlatPictureType(&flat, f, 0, 0, 1, 0, &d, &layer, second));
        layeredCodes.push_back(
            DecideLayeredPictureType(&layered, f, 0, 0, 0, 10, 10, &d, &layer, second));
    }
    EXPECT_EQ(flatCodes, (std::vector<uint32_t>{0, 2, 0, 2, 0, 2}));
    EXPECT_EQ(layeredCodes, flatCodes);
    // Two layers, choice 1: a much calmer next picture makes an even position a P picture.
    EncoderParams two = Params(0, 1, 1);
    two.hierarchyLevels = 2;
    FrameTypeState st2{};
    ASSERT_EQ(FrameTypeStateInit(&st2, &two), 0);
    (void)DecideLayeredPictureType(&st2, 0, 0, 0, 1, 25, 10, &d, &layer, 0);
    EXPECT_EQ(DecideLayeredPictureType(&st2, 1, 0, 0, 1, 25, 10, &d, &layer, 0), 4u);
    EXPECT_EQ(layer, 1u);
    EXPECT_EQ(st2.groupPos, 0);
    EXPECT_EQ(DecideLayeredPictureType(&st2, 2, 0, 0, 1, 25, 0xFFFFFFFFu, &d, &layer, 0), 6u);
    // Field pictures in three layers: the second field of a frame takes its first field's
    // code and layer (a P field after the IDR field) and the group counts frames.
    EncoderParams three = Params(0, 6, 1);
    three.hierarchyLevels = 3;
    FrameTypeState st3{};
    ASSERT_EQ(FrameTypeStateInit(&st3, &three), 0);
    std::vector<uint32_t> fieldCodes, fieldLayers;
    for (uint32_t f = 0; f < 12; ++f) {
        fieldCodes.push_back(
            DecideLayeredPictureType(&st3, f, 0, 0, 0, 100, 100, &d, &layer, f & 1));
        fieldLayers.push_back(layer);
    }
    EXPECT_EQ(fieldCodes, (std::vector<uint32_t>{0, 4, 11, 11, 9, 9, 11, 11, 4, 4, 11, 11}));
    EXPECT_EQ(fieldLayers, (std::vector<uint32_t>{0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}));
    // The analysis pass asks the planned types; code 12 is not in the reference set.
    RateControlContext rc{};
    uint8_t planned[4] = {0, 12, 4, 0};
    rc.model.capacity = 4;
    rc.model.plannedFrameType = planned;
    Picture pic{};
    SetEncoderDisplayNumber(&pic, 1);
    EXPECT_FALSE(IsReferencePicture(&st, &rc, &pic, 0));
    SetEncoderDisplayNumber(&pic, 2);
    EXPECT_TRUE(IsReferencePicture(&st, &rc, &pic, 0));
    SetEncoderDisplayNumber(&pic, 9);  // beyond the tables
    EXPECT_FALSE(IsReferencePicture(&st, &rc, &pic, 0));
    FrameTypeStateFree(&st);
    FrameTypeStateFree(&fields);
    FrameTypeStateFree(&st2);
}

TEST(FrameTypeTest, ZeroIntervalsAreNeverReached) {
    EncoderParams p = Params(0, 0, 1);
    p.keyFrameInterval = 0;
    p.keyFrameIntervalSeconds = 0.01f;  // 0.3 frames: truncates to 0
    p.syncFrameInterval = 0;
    p.syncFrameIntervalSeconds = 0.01f;
    FrameTypeState st{};
    ASSERT_EQ(FrameTypeStateInit(&st, &p), 0);
    EXPECT_EQ(st.keyInterval, 0u);
    uint32_t d = 0, layer = 0;
    std::vector<uint32_t> codes;
    for (uint32_t f = 0; f < 4; ++f)
        codes.push_back(DecideFlatPictureType(&st, f, 0, 0, 0, 0, &d, &layer));
    EXPECT_EQ(codes, (std::vector<uint32_t>{0, 4, 4, 4}));
    FrameTypeStateFree(&st);
}

// ---- Scene-change detectors ----

class DetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BlockPoolInit(&blocks_), Status::kOk);
        for (Picture*& p : pics_) ASSERT_EQ(CreatePicture(&p, 16, 16, 0, 1, &blocks_), Status::kOk);
        for (int k = 0; k < 5; ++k) window_[k] = pics_[k];
    }
    void TearDown() override {
        for (Picture* p : pics_) DestroyPicture(p);
        BlockPoolDestroy(&blocks_);
    }
    // cur gets texture tex, correlation corr and motion tex + d; the history has texture hist.
    void Set(uint32_t tex, float corr, int32_t d, uint32_t hist, bool prevCut = false) {
        for (int k = 1; k < 5; ++k) {
            pics_[k]->mbStats.meanTexture = hist;
            pics_[k]->enc.sceneCut = 0;
            pics_[k]->enc.textureClass = static_cast<uint8_t>(hist >> 7);
        }
        pics_[1]->enc.sceneCut = prevCut;
        pics_[0]->mbStats.meanTexture = tex;
        pics_[0]->enc.correlation = corr;
        pics_[0]->mbAnalysis.motionSadMean = static_cast<uint16_t>(int32_t(tex) + d);
        pics_[0]->mbStats.mbTexture[0] = 0;
    }
    BlockPool blocks_{};
    Picture* pics_[5] = {};
    Picture* window_[kSceneWindow] = {};
};

TEST_F(DetectorTest, TextureAndMotionCases) {
    TextureAndMotionSceneChangeDetector det;
    Set(600, 0.3f, 2000, 600);
    EXPECT_EQ(det.Detect(window_), 1u);  // textured, state 2, motion test
    EXPECT_EQ(pics_[0]->enc.sceneCut, 1u);
    EXPECT_EQ(pics_[0]->enc.textureClass, 4);
    EXPECT_EQ(det.state, 0u);
    det.state = 1;
    Set(600, 0.3f, 2000, 600);
    EXPECT_EQ(det.Detect(window_), 0u);  // 0.3 is not below 0.25
    EXPECT_EQ(det.state, 0u);
    // Flat pictures, state 2: 300 against a mean of 100 is a texture jump of 2 x 64 or more.
    det.state = 2;
    Set(300, 0.4f, 0, 100);
    EXPECT_EQ(det.Detect(window_), 1u);
    det.state = 1;
    Set(300, 0.2f, 0, 100);
    EXPECT_EQ(det.Detect(window_), 0u);  // both would have to be above 250
    // A jump below 2 x 64 never passes the texture test alone.
    det.state = 2;
    Set(260, 0.1f, 0, 140);
    EXPECT_EQ(det.Detect(window_), 0u);
    det.state = 2;
    Set(270, 0.1f, 0, 140);
    EXPECT_EQ(det.Detect(window_), 1u);
    // After a cut the reference texture is 0: a flat picture above 250 cuts in state 2 only.
    det.state = 2;
    Set(260, 0.4f, 0, 100, true);
    EXPECT_EQ(det.Detect(window_), 1u);
    det.state = 0;
    Set(260, 0.1f, 0, 100, true);
    EXPECT_EQ(det.Detect(window_), 0u);
    // Moving macroblocks: the list-0 SAD above the texture.
    pics_[0]->mbAnalysis.motion[0].costs[0][1] = 50;
    pics_[0]->mbStats.mbTexture[0] = 10;
    det.Detect(window_);
    EXPECT_EQ(pics_[0]->enc.movingMbCount, 1u);
}

TEST_F(DetectorTest, TextureOnlyCases) {
    TextureOnlySceneChangeDetector det;
    pics_[0]->enc.movingMbCount = 77;
    Set(600, 0.4f, 0, 100);
    EXPECT_EQ(det.Detect(window_), 1u);  // textured, state 2
    EXPECT_EQ(pics_[0]->enc.movingMbCount, 77u);
    det.state = 0;
    Set(600, 0.19f, 0, 100);
    EXPECT_EQ(det.Detect(window_), 1u);
    det.state = 2;
    Set(200, 0.4f, 0, 100);
    EXPECT_EQ(det.Detect(window_), 0u);  // not textured
    det.state = 2;
    Set(600, 0.9f, 0, 600);
    EXPECT_EQ(det.Detect(window_), 0u);
    EXPECT_EQ(det.state, 2u);
}

}  // namespace
}  // namespace zx
