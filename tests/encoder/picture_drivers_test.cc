// The picture and slice drivers' parts that need no macroblock coder: slice ranges and bands,
// the slices' NAL boxes, slice-header fields, deblocking modes, adaptive QP and the picture QP.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/dpb.h"
#include "bitstream/nal.h"
#include "encoder/drivers.h"
#include "host/sysinfo.h"
#include "tests/encoder/encoder_fixture.h"

namespace zx {
namespace {

using test::ParamsFrom;

struct ContextDeleter {
    void operator()(EncoderContext* c) const { DestroyEncoder(c); }
};
using ContextPtr = std::unique_ptr<EncoderContext, ContextDeleter>;

// EXPECT is used because ASSERT cannot return from a function with a result; a failed creation is
// recorded and the caller still gets the pointer.
ContextPtr Create(const char* words, uint32_t threads = 1) {
    EncoderParams p = ParamsFrom(words);
    EncoderContext* c = nullptr;
    EXPECT_EQ(CreateEncoder(&p, &c, threads), Status::kOk);
    return ContextPtr(c);
}

// Overrides the processor count for one scope. The value is shared by the whole process, so the
// destructor clears it for the tests that follow. Declare it ahead of the context, so that it
// holds during creation and job preparation and outlives the context.
class CpuCount {
public:
    explicit CpuCount(int32_t n) { host::SetSystemValueForTest("cpu.active", n); }
    ~CpuCount() { host::SetSystemValueForTest("cpu.active", std::nullopt); }
};

// Returns the macroblock count of the first n slices and checks on the way that they leave no gap
// or overlap: each slice has to start at the sum of the counts before it.
std::vector<uint32_t> SliceSizes(const EncodeJobTable& t, uint32_t n) {
    std::vector<uint32_t> sizes;
    uint32_t next = 0;
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(t.sliceRecords[i].firstMb, next) << i;
        next += t.sliceRecords[i].mbCount;
        sizes.push_back(t.sliceRecords[i].mbCount);
    }
    return sizes;
}

TEST(PrepareEncodeJobs, EvenAndWeightedSliceLayouts) {
    CpuCount cpus(4);
    ContextPtr ctx = Create("352 288");  // 396 macroblocks
    EncodeJobTable& t = ctx->jobs;
    ASSERT_EQ(PrepareEncodeJobs(&t, ctx.get(), 8, 1, 0), Status::kOk);
    // Each of the first four slices takes a fifth of the picture, 396 / 5 = 79, and the remaining
    // 80 macroblocks are split into four slices of 20.
    EXPECT_EQ(SliceSizes(t, 8), (std::vector<uint32_t>{79, 79, 79, 79, 20, 20, 20, 20}));
    // The weighted layout needs six slices or more.
    ASSERT_EQ(PrepareEncodeJobs(&t, ctx.get(), 5, 1, 0), Status::kOk);
    EXPECT_EQ(SliceSizes(t, 5), (std::vector<uint32_t>{79, 79, 79, 79, 80}));
    ASSERT_EQ(PrepareEncodeJobs(&t, ctx.get(), 8, 0, 1), Status::kOk);
    // An even share is 396 / 8 = 49.5, so start positions rounded down (0, 49, 99, 148) make the
    // sizes alternate between 49 and 50.
    EXPECT_EQ(SliceSizes(t, 8), (std::vector<uint32_t>{49, 50, 49, 50, 49, 50, 49, 50}));
    EXPECT_EQ(t.sliceRecords[7].auxiliary, 1);
    EXPECT_EQ(t.capacity, 8u);
}

TEST(PrepareEncodeJobs, BandsOfAtLeastThreeRowsAndOneForSmallPictures) {
    struct Case {
        const char* words;
        int32_t cpus;
        std::vector<std::pair<uint32_t, uint32_t>> bands;
    };
    // Ranges are half-open rows. Four processors could serve 8 rows, but the three-row minimum
    // allows only two bands, and the last one takes the remainder: 3 and 5 rows. A picture below
    // the minimum still gets one band.
    const std::vector<Case> cases = {
        {"176 128", 4, {{0, 3}, {3, 8}}},  // 8 rows
        {"176 144", 3, {{0, 3}, {3, 6}, {6, 9}}},
        {"176 144", 1, {{0, 9}}},
        {"176 32", 4, {{0, 2}}},  // 2 rows: one band over both
        {"176 16", 8, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        CpuCount cpus(c.cpus);
        ContextPtr ctx = Create(c.words);
        ASSERT_EQ(PrepareEncodeJobs(&ctx->jobs, ctx.get(), 1, 0, 0), Status::kOk);
        std::vector<std::pair<uint32_t, uint32_t>> bands;
        for (uint32_t b = 0; b < ctx->jobs.bandCount; ++b)
            bands.emplace_back(ctx->jobs.bandRanges[b].firstRow, ctx->jobs.bandRanges[b].endRow);
        EXPECT_EQ(bands, c.bands);
    }
}

// Each slice is written as an 8-byte box header and its payload: a big-endian size that counts the
// header, then four type bytes. Slices of 100 and 200 bytes therefore need 108 + 208 = 316 bytes,
// with payloads at offsets 8 and 116. The list's lengths leave the header out.
TEST(PackSliceNals, BoxesEachSliceAndRefusesWhatDoesNotFit) {
    ContextPtr ctx = Create("176 144");
    ASSERT_EQ(PrepareEncodeJobs(&ctx->jobs, ctx.get(), 2, 0, 0), Status::kOk);
    SliceJobRecord* r = ctx->jobs.sliceRecords;
    r[0].byteCount = 100;
    r[1].byteCount = 200;
    // Different fill bytes per slice let the checks at offsets 107, 116 and 315 show where one
    // payload ends and the next lies.
    std::memset(r[0].nal, 0x21, 100);
    std::memset(r[1].nal, 0x41, 200);
    std::vector<uint8_t> data(316, 0xEE);
    NalUnitList nals;
    NalUnitListInit(&nals);
    ASSERT_EQ(NalUnitListReserve(&nals, 2), Status::kOk);
    nals.sampleData = data.data();
    ASSERT_EQ(PackSliceNals(ctx.get(), &nals, 316, 2), Status::kOk);
    EXPECT_EQ(nals.sampleSize, 316u);
    EXPECT_EQ(nals.count, 2);
    EXPECT_EQ(nals.starts[0], data.data() + 8);
    EXPECT_EQ(nals.starts[1], data.data() + 116);
    EXPECT_EQ(nals.lengths[0], 100);
    EXPECT_EQ(nals.lengths[1], 200);
    const uint8_t box0[8] = {0, 0, 0, 108, 'z', 'x', 'j', 'v'};
    const uint8_t box1[8] = {0, 0, 0, 208, 'z', 'x', 'j', 'v'};
    EXPECT_EQ(std::memcmp(data.data(), box0, 8), 0);
    EXPECT_EQ(std::memcmp(data.data() + 108, box1, 8), 0);
    EXPECT_EQ(data[107], 0x21);
    EXPECT_EQ(data[116], 0x41);
    EXPECT_EQ(data[315], 0x41);
    // One byte short: nothing is written.
    std::vector<uint8_t> small(315, 0xEE);
    nals.sampleData = small.data();
    EXPECT_EQ(PackSliceNals(ctx.get(), &nals, 315, 2), Status::kSliceOverrun);
    EXPECT_EQ(small, std::vector<uint8_t>(315, 0xEE));
    // The vectors own these buffers, so the list has to drop its pointer before it is freed.
    nals.sampleData = nullptr;
    NalUnitListFree(&nals);
}

TEST(FillSliceHeader, IdrIdQpDeltaAndDeblockingFields) {
    ContextPtr ctx = Create("176 144");
    EncoderSliceContext* sc = &ctx->sliceContexts[0];
    struct Case {
        int32_t mode, alpha, beta;
        int32_t idc, alphaOut, betaOut;
    };
    // Modes 3 and 4 write the same idc as 0 and 2 but carry the alpha and beta offsets; modes 0 to
    // 2 write zero offsets even though 3 and 3 are stored.
    for (const Case& c : std::vector<Case>{{0, 3, 3, 0, 0, 0},
                                           {1, 3, 3, 1, 0, 0},
                                           {2, 3, 3, 2, 0, 0},
                                           {3, -1, 2, 0, -1, 2},
                                           {4, -1, 2, 2, -1, 2}}) {
        sc->deblock[0] = c.mode;
        sc->deblock[1] = c.alpha;
        sc->deblock[2] = c.beta;
        ASSERT_EQ(FillSliceHeader(sc, &ctx->sps, &ctx->pps, 7, 0, 0, 5, 0, 6, 0, 0, 30),
                  Status::kOk);
        const SliceHeader& h = sc->header;
        EXPECT_EQ(h.disable_deblocking_filter_idc, c.idc) << c.mode;
        EXPECT_EQ(h.slice_alpha_c0_offset_div2, c.alphaOut) << c.mode;
        EXPECT_EQ(h.slice_beta_offset_div2, c.betaOut) << c.mode;
        EXPECT_EQ(h.idr_pic_id, 2);  // frame index 6
        // H.264 rebuilds the slice QP as 26 + pic_init_qp_minus26 + slice_qp_delta, so the delta
        // is taken against the picture parameter set's initial QP.
        EXPECT_EQ(h.slice_qp_delta, 30 - (ctx->pps.pic_init_qp_minus26 + 26));
    }
    // NAL type 1 in place of 5 makes this a non-IDR slice, whose idr_pic_id stays 0 whatever the
    // frame index.
    ASSERT_EQ(FillSliceHeader(sc, &ctx->sps, &ctx->pps, 5, 1, 130, 1, 33, 9, 0, 0, 26),
              Status::kOk);
    EXPECT_EQ(sc->header.idr_pic_id, 0);
    EXPECT_EQ(sc->header.first_mb_in_slice, 33);
    // MaxPicOrderCntLsb is a power of two, so the mask is a modulo: with 16, for example, 130
    // becomes 2.
    EXPECT_EQ(sc->header.pic_order_cnt_lsb, 130 & (ctx->sps.MaxPicOrderCntLsb - 1));
    EXPECT_EQ(FillSliceHeader(sc, &ctx->sps, &ctx->pps, 3, 1, 0, 1, 0, 9, 0, 0, 26),
              Status::kUnsupported);  // SP
}

TEST(SliceDeblockMode, QpThresholdAndSubPictureEdges) {
    ContextPtr ctx = Create("176 144");
    ctx->deblockMode = 2;
    ctx->deblockQpThreshold = 30;
    // In mode 2 a picture QP below the threshold switches the filter off, which is mode 1; a QP
    // equal to the threshold keeps mode 2.
    ctx->pictureQp = 25;
    EXPECT_EQ(SliceDeblockMode(ctx.get(), 0), 1);
    ctx->pictureQp = 30;
    EXPECT_EQ(SliceDeblockMode(ctx.get(), 0), 2);
    ctx->deblockMode = 3;
    EXPECT_EQ(SliceDeblockMode(ctx.get(), 0), 3);
    ctx->deblockMode = 1;
    ctx->pictureQp = 10;
    EXPECT_EQ(SliceDeblockMode(ctx.get(), 0), 1);

    // Built by hand because usageKind has to be set between parsing the words and creating the
    // encoder, which Create does in one go.
    ContextPtr sub = [] {
        EncoderParams p = ParamsFrom("176 432");
        p.usageKind = 1;
        EncoderContext* c = nullptr;
        EXPECT_EQ(CreateEncoder(&p, &c, 1), Status::kOk);
        return ContextPtr(c);
    }();
    sub->pictureQp = 30;
    sub->deblockMode = 3;
    // A slice that starts in the first row of a sub-picture does not filter across its top.
    EXPECT_EQ(SliceDeblockMode(sub.get(), 99), 4);
    // A sub-picture is 11 macroblocks wide and 9 rows high, so 99 opens the second one and 99 + 11
    // is its second row, where the mode passes through unchanged.
    EXPECT_EQ(SliceDeblockMode(sub.get(), 99 + 11), 3);
    sub->deblockMode = 0;
    EXPECT_EQ(SliceDeblockMode(sub.get(), 0), 2);
    // The private SEI's first flag: every slice says deblocking off, sub-picture edges too.
    sub->privateSeiFlagA = 1;
    EXPECT_EQ(SliceDeblockMode(sub.get(), 99), 1);

    // Creation itself settles on mode 1 here although -24 carries a 3. The control flag has to be
    // present in the picture parameter set, or the slice headers could not signal that the filter
    // is off.
    ContextPtr flagA = Create("176 144 -135 1 -24 3 0 0");
    EXPECT_EQ(flagA->deblockMode, 1);
    EXPECT_EQ(flagA->pps.deblocking_filter_control_present_flag, 1);
    EXPECT_EQ(SliceDeblockMode(flagA.get(), 0), 1);
}

// A texture root of 150 against a mean of 100 raises the QP by 2; a root of 40 gives -2.4, cut
// toward zero to -2. Halving qpScale halves the step to 1.
TEST(AdaptiveMbQp, ActivityAgainstTheMeanWithinLimits) {
    Picture pic{};
    uint16_t roots[2] = {150, 40};
    pic.mbStats.mbTextureRoot = roots;
    pic.mbStats.count = 2;
    pic.mbStats.textureRootMean = 100;
    pic.mbStats.qpScale = 1.0f;
    EXPECT_EQ(AdaptiveMbQp(&pic, 28, 0), 30);  // limit 7, d = 2
    EXPECT_EQ(AdaptiveMbQp(&pic, 8, 0), 12);   // 10, raised to the floor
    EXPECT_EQ(AdaptiveMbQp(&pic, 28, 1), 26);  // d = trunc(-2.4)
    pic.mbStats.qpScale = 0.5f;
    EXPECT_EQ(AdaptiveMbQp(&pic, 28, 0), 29);  // d = 1, limit 3
    EXPECT_EQ(AdaptiveMbQp(&pic, 28, 5), 28);  // outside the records
    // With a zero mean there is nothing to compare against, so the QP passes through without a
    // step, yet still capped at 51, the H.264 maximum for 8-bit video.
    pic.mbStats.textureRootMean = 0;
    EXPECT_EQ(AdaptiveMbQp(&pic, 28, 0), 28);
    EXPECT_EQ(AdaptiveMbQp(&pic, 60, 0), 51);
}

// Holds an encoder with a separate fixed QP per slice type and one pool picture set as current,
// which the rate calls work on. The pool belongs to the context, so pic must not be used after ctx
// is gone.
class PictureRate : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = Create("176 144 -27 26 -28 28 -29 30");
        ASSERT_TRUE(ctx);
        pic = FindFreePicture(&ctx->picturePool, 0);
        ASSERT_NE(pic, nullptr);
        ctx->currentPicture = pic;
    }
    // Runs the start of rate control for one picture and returns the QP it chose. The picture is
    // reused, so a test's changes to its statistics carry over between calls.
    int Begin(uint8_t sliceType, int8_t delta = 0) {
        pic->sliceType = sliceType;
        pic->enc.qpDelta = delta;
        EXPECT_EQ(PictureRateBegin(ctx.get(), nullptr), Status::kOk);
        return ctx->pictureQp;
    }
    ContextPtr ctx;
    Picture* pic = nullptr;
};

// Slice types 5 to 9 mean the same as 0 to 4, so 7 is I, 0 and 5 are P, 1 and 6 are B. The delta
// is added before clamping to 0..51: 51 + 2 stays 51, and 10 - 12 becomes 0.
TEST_F(PictureRate, FixedQpsByTypeWithTheDecisionsDelta) {
    ASSERT_EQ(ctx->qpI, 26);
    ASSERT_EQ(ctx->qpP, 28);
    ASSERT_EQ(ctx->qpB, 30);
    ctx->qpPivot = -1;
    EXPECT_EQ(Begin(7), 26);
    EXPECT_EQ(Begin(5), 28);
    EXPECT_EQ(Begin(1, 2), 32);
    ctx->qpB = 51;
    EXPECT_EQ(Begin(6, 2), 51);
    ctx->qpP = 10;
    EXPECT_EQ(Begin(0, -12), 0);
}

// Complexity equal to the pivot leaves the P QP at 28. Twice the pivot adds 7 and half of it takes
// away 10, so the change is not symmetric.
TEST_F(PictureRate, PivotModulatesByTheStoredValue) {
    ctx->qpPivot = 100;
    pic->mbStats.complexity = 200;
    EXPECT_EQ(Begin(5), 35);
    pic->mbStats.complexity = 50;
    EXPECT_EQ(Begin(5), 18);
    pic->mbStats.complexity = 100;
    EXPECT_EQ(Begin(5), 28);
    ctx->qpPivot = 0;  // off
    pic->mbStats.complexity = 200;
    EXPECT_EQ(Begin(5), 28);
}

TEST_F(PictureRate, EndRecordsTheLastQpsOfEachType) {
    NalUnitList nals{};
    // 99 lies outside the QP range, so a value that was not written stays recognisable.
    ctx->lastQpB = ctx->lastQpP = 99;
    pic->sliceType = 7;
    ctx->pictureQp = 30;
    ASSERT_EQ(PictureRateEnd(&nals, ctx.get()), Status::kOk);
    EXPECT_EQ(ctx->lastQpI, 30);
    EXPECT_EQ(ctx->lastQpP, 30);
    EXPECT_EQ(ctx->lastQpB, 99);
    pic->sliceType = 5;
    ctx->pictureQp = 32;
    ASSERT_EQ(PictureRateEnd(&nals, ctx.get()), Status::kOk);
    EXPECT_EQ(ctx->lastQpP, 32);
    EXPECT_EQ(ctx->lastQpB, 32);
    EXPECT_EQ(pic->enc.codedQp, 32);
    pic->sliceType = 1;
    ctx->pictureQp = 36;
    ASSERT_EQ(PictureRateEnd(&nals, ctx.get()), Status::kOk);
    EXPECT_EQ(ctx->lastQpB, 36);
    EXPECT_EQ(ctx->lastQpP, 32);
}

}  // namespace
}  // namespace zx
