// The ring family of motion searches: its point lists, the whole-macroblock search on a picture
// whose macroblock is a shifted copy of the reference, the pruning and list rules, the B and P
// sub-macroblock decisions and the commit of each candidate.
#include "encoder/motion/ring_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "base/half_pel_cache.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/cost_tables.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t Pack(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(y) << 16;
}

struct ContextPtr {
    MotionSearchContext* c = nullptr;
    ContextPtr() { EXPECT_EQ(CreateMotionSearchContext(&c), Status::kOk); }
    ~ContextPtr() { FreeMotionSearchContext(c); }
    MotionSearchContext* operator->() { return c; }
};

TEST(SearchRingLists, CountsKindsAndOrder) {
    struct Case {
        uint32_t mode, range, step, a, b, c, d;
    };
    for (const Case& k : {Case{4, 16, 2, 41, 113, 1, 81}, Case{5, 2, 1, 25, 25, 1, 9},
                          Case{4, 3, 2, 9, 9, 1, 9}, Case{5, 0, 1, 1, 1, 1, 9},
                          // A macroblock visits at most 65535 points: the nearest are kept.
                          Case{5, 5000, 1, 65535, 65535, 1, 65535}}) {
        SCOPED_TRACE(k.range);
        ContextPtr ctx;
        ASSERT_EQ(BuildSearchRingLists(ctx.c, k.mode, k.range, k.step), Status::kOk);
        EXPECT_EQ(ctx->searchMode, k.mode);
        const SearchRingList* rings[4] = {&ctx->ringA, &ctx->ringB, &ctx->ringC, &ctx->ringD};
        const uint32_t want[4] = {k.a, k.b, k.c, k.d};
        const uint32_t kinds[4] = {1, 1, 3, 2};
        for (int i = 0; i < 4; ++i) {
            const SearchRingList& r = *rings[i];
            EXPECT_EQ(r.count, want[i]) << i;
            EXPECT_EQ(r.kind, kinds[i]) << i;
            EXPECT_EQ(r.pointCountL0, r.count);
            EXPECT_EQ(r.pointCountL1, r.count);
            std::set<std::pair<int, int>> seen;
            const int grid = 4 * static_cast<int>(i < 2 ? k.step : 1);
            for (uint32_t p = 0; p < r.count; ++p) {
                EXPECT_EQ(r.points[p][0] % grid, 0);
                EXPECT_EQ(r.points[p][1] % grid, 0);
                EXPECT_LE(std::abs(r.points[p][0]), 4 * static_cast<int>(r.range));
                EXPECT_TRUE(seen.insert({r.points[p][0], r.points[p][1]}).second) << p;
            }
            EXPECT_EQ(r.points[0][0] | r.points[0][1], 0) << "the centre first";
        }
    }
    // Ring A of range 16, step 2 (range 8): 25 points of the square out to 4, then the eight
    // points of distance 6 from above-left to below-right, then those of distance 8.
    ContextPtr ctx;
    ASSERT_EQ(BuildSearchRingLists(ctx.c, 4, 16, 2), Status::kOk);
    const int outer[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ctx->ringA.points[25 + i][0], 24 * outer[i][0]) << i;
        EXPECT_EQ(ctx->ringA.points[25 + i][1], 24 * outer[i][1]) << i;
        EXPECT_EQ(ctx->ringA.points[33 + i][0], 32 * outer[i][0]) << i;
    }
    FreeSearchRingLists(ctx.c);
    EXPECT_EQ(ctx->ringB.points, nullptr);
    FreeSearchRingLists(ctx.c);  // a second call does nothing
}

// Sets the list's slot costs: 16x16, the two 16x8, the two 8x16, the four 8x8.
void SetCosts(MotionSearchContext* c, uint32_t l, const uint32_t costs[9]) {
    static constexpr uint8_t kSlot[9] = {0, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 9; ++i) c->cost[l][kSlot[i]] = costs[i];
    std::memset(c->enable[l], 1, kRingSlots);
}

TEST(PrunePartitionShapes, GroupRules) {
    struct Case {
        const char* name;
        uint32_t costs[9];
        int32_t pruneMode;
        uint8_t no8x8, only16;
        uint8_t on[4];  // groups 16x16, 16x8, 8x16, 8x8 still on
    };
    const Case cases[] = {
        // 3 x 150 > 4 x 100: the largest group goes.
        {"largest", {100, 50, 50, 70, 80, 30, 30, 30, 30}, 0, 0, 0, {1, 1, 0, 1}},
        // Second pass: more than 2 % above a 16x16 minimum goes (16x8 ties it and stays).
        {"second", {100, 50, 50, 70, 80, 30, 30, 30, 30}, 6, 0, 0, {1, 1, 0, 0}},
        // With an 8x8 minimum the margin is 5 %: 16x16 is never pruned by it.
        {"second5", {104, 52, 52, 53, 53, 25, 25, 25, 25}, 6, 0, 0, {1, 1, 0, 1}},
        // Equal groups: the first is both minimum and maximum, and nothing goes.
        {"equal", {100, 50, 50, 50, 50, 25, 25, 25, 25}, 0, 0, 0, {1, 1, 1, 1}},
        {"no8x8", {100, 50, 50, 70, 80, 30, 30, 30, 30}, 0, 1, 0, {1, 1, 1, 0}},
        {"only16x16", {100, 500, 500, 700, 800, 30, 30, 30, 30}, 6, 0, 1, {1, 1, 1, 1}},
        // A block without a vector does not wrap into a cheap group sum.
        {"noVector", {100, 50, 50, 60, 60, kNone, 1, 1, 1}, 0, 0, 0, {1, 1, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ContextPtr ctx;
        SetCosts(ctx.c, 1, k.costs);
        ctx->pruneMode = k.pruneMode;
        ctx->no8x8 = k.no8x8;
        ctx->only16x16 = k.only16;
        PrunePartitionShapes(ctx.c, 1);
        static constexpr uint8_t kFirst[4] = {0, 4, 6, 8}, kCount[4] = {1, 2, 2, 4};
        for (int g = 0; g < 4; ++g)
            for (int s = kFirst[g]; s < kFirst[g] + kCount[g]; ++s)
                EXPECT_EQ(ctx->enable[1][s], k.on[g]) << "slot " << s;
        for (int s = 0; s < 12; ++s) EXPECT_EQ(ctx->enable[0][s], 0) << "list 0 untouched";
    }
}

// Macroblock (2, 1) of `cur` without neighbours, with `ref0` (and `ref1` for B) at index 0.
struct RingMacroblock : enc_test::EncoderMbFixture {
    ContextPtr ctx;
    RingMacroblock(Picture* cur, Picture* ref0, Picture* ref1, double lambda, uint32_t mode,
                   uint32_t range)
        : EncoderMbFixture(cur, ref0, ref1, 2, 1, 5) {
        EXPECT_EQ(BuildSearchRingLists(ctx.c, mode, range, mode == 4 ? 2 : 1), Status::kOk);
        ps->chromaFormat = 1;
        ps->direct8x8Inference = 1;
        mb.lambda = lambda;
        cur->usedForReference = 1;
    }
    void Candidate(uint8_t mbClass, uint8_t mbType) {
        info = MbInfo{};
        info.mbClass = mbClass;
        info.mbType = mbType;
    }
    void Search(uint32_t verticalRange = 64, const ComplexityLevel* options = nullptr,
                int32_t usage = 0) {
        MotionSearchMbRd(ctx.c, &mb, verticalRange, 1, usage, 0, options);
    }
};

TEST(MotionSearchMbRd, FindsTheShiftForEveryShapeOnBothRoads) {
    // The source is the reference moved by (2, -1) samples, inside the default radius.
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 2, -1);
    const uint32_t match = Pack(8, -4);
    uint32_t seen[2][12];
    for (const int road : {0, 1}) {
        SCOPED_TRACE(road);
        test::SimdSwitch sw(road);
        for (const uint32_t mode : {4u, 5u}) {
            RingMacroblock m(&cur.pic, &ref.pic, nullptr, 0.0, mode, 2);
            m.Candidate(kMbP, 0);
            m.Search();
            for (const uint32_t k : {0u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
                EXPECT_EQ(m.ctx->mv[0][k], match) << "mode " << mode << " slot " << k;
                EXPECT_EQ(m.ctx->cost[0][k], 0u) << "slot " << k;
            }
            // Equal group costs (all 0): nothing is pruned; the 8x8 results feed the sub slots.
            for (int k = 0; k < 12; ++k) EXPECT_EQ(m.ctx->enable[0][k], 1) << k;
            for (int b = 0; b < 4; ++b) EXPECT_EQ(m.ctx->subMv[b][0][0], match) << b;
            if (mode == 5) std::memcpy(seen[road], m.ctx->mv[0], sizeof seen[road]);
        }
    }
    EXPECT_EQ(std::memcmp(seen[0], seen[1], sizeof seen[0]), 0) << "plain and SSE2 agree";
}

TEST(MotionSearchMbRd, LimitsAndOptions) {
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 2, -1);
    test::SimdSwitch sw(0);
    {
        // A vertical range of 0 measures only the zero vector in the ring stage; integer-only
        // options stop before the half-sample stage, and the 8x8 results still reach the
        // sub-partition slots.
        RingMacroblock m(&cur.pic, &ref.pic, nullptr, 0.0, 5, 2);
        m.Candidate(kMbP, 0);
        ComplexityLevel o{};
        o.active = 1;
        o.switches[1] = 1;
        m.Search(0, &o);
        for (const uint32_t k : {0u, 4u, 8u, 11u}) {
            EXPECT_EQ(m.ctx->mv[0][k], 0u) << k;
            EXPECT_LT(m.ctx->cost[0][k], kNone) << k;
        }
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(m.ctx->subMv[b][0][0], m.ctx->mv[0][8 + b]) << b;
            EXPECT_EQ(m.ctx->subCost[b][0][0], m.ctx->cost[0][8 + b]) << b;
            EXPECT_EQ(m.ctx->subShape[b], 3) << b;
        }
    }
    {
        // A non-reference picture with active options searches 16x16 only.
        RingMacroblock m(&cur.pic, &ref.pic, nullptr, 0.0, 5, 2);
        m.Candidate(kMbP, 0);
        ComplexityLevel o{};
        o.active = 1;
        MotionSearchMbRd(m.ctx.c, &m.mb, 64, 0, 0, 0, &o);
        EXPECT_EQ(m.ctx->only16x16, 1);
        EXPECT_EQ(m.ctx->mv[0][0], Pack(8, -4));
        for (int k = 4; k < 12; ++k) {
            EXPECT_EQ(m.ctx->cost[0][k], kNone) << k;
            EXPECT_EQ(m.ctx->enable[0][k], 0) << k;
        }
        // Every other shape is refused at commit.
        m.Candidate(kMbP, 1);
        uint32_t costs[16];
        EXPECT_EQ(CommitInterModeRd(m.ctx.c, &m.mb, costs), kNone);
    }
    {
        // Excluded diagonal vectors: the found vector keeps at most one fractional component.
        RingMacroblock m(&cur.pic, &ref.pic, nullptr, 100.0, 5, 2);
        m.Candidate(kMbP, 0);
        ComplexityLevel o{};
        o.active = 1;
        o.flagB = 1;
        o.switches[3] = 1;
        m.Search(64, &o);
        for (int k = 0; k < 12; ++k) {
            const uint32_t v = m.ctx->mv[0][k];
            if (k == 1 || k == 2 || k == 3) continue;
            EXPECT_FALSE((v & 3) != 0 && ((v >> 16) & 3) != 0) << k;
        }
    }
}

TEST(MotionSearchMbRd, HalfSampleScalingKeepsSlotsWithoutAVector) {
    // With a vertical range of 0 and a centre away from zero no ring point lies inside the
    // range: every slot keeps no cost through the half-sample scaling and refuses its
    // candidates, instead of wrapping to a finite cost.
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 2, -1);
    test::SimdSwitch sw(0);
    RingMacroblock m(&cur.pic, &ref.pic, nullptr, 0.0, 5, 2);
    m.Candidate(kMbP, 0);
    PrepareMacroblockSearch(m.ctx.c, &m.mb, 0, 1, 0);
    m.ctx->centre[0][0] = 40;  // ten samples to the right
    m.ctx->scaleAtHalfSample = 1;
    m.ctx->halfSampleFactor = 0.95f;
    SearchMacroblockShapes(m.ctx.c, &m.mb);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(m.ctx->cost[0][k], kNone) << k;
    uint32_t costs[16];
    EXPECT_EQ(CommitInterModeRd(m.ctx.c, &m.mb, costs), kNone);
    EXPECT_EQ(costs[0], kNone);
}

TEST(EvaluateBiPredictionCosts, DominanceAndBiCost) {
    enc_test::BowlPicture ref0(80, 64, 0, 0), ref1(80, 64, 0, 0), cur(80, 64, 0, 0);
    test::SimdSwitch sw(0);
    RingMacroblock m(&cur.pic, &ref0.pic, &ref1.pic, 0.0, 5, 2);
    m.Candidate(kMbB, 1);
    PrepareMacroblockSearch(m.ctx.c, &m.mb, 64, 1, 0);
    const uint32_t l0[9] = {2000, 5000, 900, 2000, 2000, 1500, 3001, 1024, 4000};
    const uint32_t l1[9] = {5000, 2000, 9000, 4000, 4001, 3000, 1500, 5000, 1025};
    SetCosts(m.ctx.c, 0, l0);
    SetCosts(m.ctx.c, 1, l1);
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 12; ++k) m.ctx->mv[l][k] = 0;
    EvaluateBiPredictionCosts(m.ctx.c, &m.mb);
    struct Want {
        uint32_t slot;
        uint8_t e0, e1;
        bool bi;
    };
    // 2000 against 5000 loses list 1; a cost at most 1024 or within a factor of 2 keeps both
    // and is priced bi-predicted (identical pictures: SAD 0, vectors at the predictor).
    for (const Want& w : {Want{0, 1, 0, false}, Want{4, 0, 1, false}, Want{5, 1, 1, true},
                          Want{6, 1, 1, true}, Want{7, 1, 0, false}, Want{8, 1, 1, true},
                          Want{9, 0, 1, false}, Want{10, 1, 1, true}, Want{11, 0, 1, false}}) {
        SCOPED_TRACE(w.slot);
        EXPECT_EQ(m.ctx->enable[0][w.slot], w.e0);
        EXPECT_EQ(m.ctx->enable[1][w.slot], w.e1);
        if (w.bi) {
            EXPECT_LT(m.ctx->biCost[w.slot], 0x7FFFFFFFu);
        } else {
            EXPECT_EQ(m.ctx->biCost[w.slot], 0x7FFFFFFFu);
        }
    }
    // Same pictures, zero vectors against zero predictors: the SAD is 0 and only the two
    // reference-index costs of lambda 0 remain.
    EXPECT_EQ(m.ctx->biCost[5], 0u);
}

TEST(DecideBSubMbTypes, ListChoiceTiesAndDirect) {
    enc_test::BowlPicture ref0(80, 64, 0, 0), ref1(80, 64, 0, 0), cur(80, 64, 3, 1);
    test::SimdSwitch sw(0);
    struct Case {
        uint32_t a, b, bi;
        uint8_t type;
    };
    // Equal lists take list 0; bi needs 4 bi < 3 x the better list (exactly 0.75 is not
    // enough).
    const Case cases[4] = {
        {500, 500, 9999, 1}, {600, 500, 9999, 2}, {800, 1000, 599, 3}, {800, 1000, 600, 1}};
    RingMacroblock m(&cur.pic, &ref0.pic, &ref1.pic, 0.0, 5, 2);
    m.Candidate(kMbB, kMbTypeB8x8);
    // Without the 8x8 inference direct blocks have four partitions: direct is not offered.
    m.ps->direct8x8Inference = 0;
    for (int j = 0; j < 4; ++j) {
        m.ctx->cost[0][8 + j] = cases[j].a;
        m.ctx->cost[1][8 + j] = cases[j].b;
        m.ctx->biCost[8 + j] = cases[j].bi;
    }
    DecideBSubMbTypes(m.ctx.c, &m.mb);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.ctx->subType[j], cases[j].type) << j;
    // P macroblocks: every block 8x8.
    m.Candidate(kMbP, kMbTypeP8x8);
    std::memset(m.ctx->subType, 7, 4);
    DecideBSubMbTypes(m.ctx.c, &m.mb);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.ctx->subType[j], 0) << j;
}

TEST(CommitInterModeRd, RefusalsClampAndCosts) {
    enc_test::BowlPicture ref0(80, 64, 0, 0), ref1(80, 64, 0, 0), cur(80, 64, 0, 0);
    RingMacroblock m(&cur.pic, &ref0.pic, &ref1.pic, 0.0, 5, 2);
    MotionSearchContext* c = m.ctx.c;
    const auto reset = [&] {
        std::memset(c->enable, 1, sizeof c->enable);
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < 12; ++k) {
                c->mv[l][k] = Pack(4 * k, -4 * l);
                c->cost[l][k] = 100 * (l + 1) + k;
            }
        for (int k = 0; k < 12; ++k) c->biCost[k] = 1000 + k;
    };
    uint32_t costs[16];
    struct Case {
        const char* name;
        uint8_t mbClass, mbType;
        int offList, offSlot;  // -1: nothing switched off
        uint32_t total;
    };
    const Case cases[] = {
        {"P16x16", kMbP, 0, -1, 0, 100},
        {"P16x8", kMbP, 1, -1, 0, 104 + 105},
        {"P16x8Pruned", kMbP, 1, 0, 5, kNone},
        {"BBi16x16", kMbB, 3, -1, 0, 1000},
        {"BBi16x16NoL1", kMbB, 3, 1, 0, kNone},
        {"BL016x16NoL1", kMbB, 1, 1, 0, 100},
        {"BL016x16NoL0", kMbB, 1, 0, 0, kNone},
        {"BL1Bi8x16", kMbB, 15, -1, 0, 206 + 1007},  // 8x16 L1 then Bi
        {"BDirect16x16", kMbB, 0, -1, 0, kNone},     // never committed here
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        if (k.offList >= 0) c->enable[k.offList][k.offSlot] = 0;
        m.Candidate(k.mbClass, k.mbType);
        for (uint32_t& x : costs) x = 0;
        EXPECT_EQ(CommitInterModeRd(c, &m.mb, costs), k.total);
        if (k.total == kNone && k.mbType != 0) {
            EXPECT_EQ(costs[m.ps->partCount - 1], kNone) << "the remaining costs are refused";
        }
    }
    // A committed vector is clamped per component to -2048..2047; with no neighbours the
    // difference is the vector.
    reset();
    c->mv[0][0] = Pack(2048, -2049);
    m.Candidate(kMbP, 0);
    EXPECT_EQ(CommitInterModeRd(c, &m.mb, costs), 100u);
    EXPECT_EQ(m.motion[0].mvL0[0], 2047);
    EXPECT_EQ(m.motion[0].mvL0[1], -2048);
    EXPECT_EQ(m.ps->parts[0].mvL0[0], 2047);
    EXPECT_EQ(m.motion[0].refIdxL0, 0);
}

TEST(RefineSubMbPartitionsP, SplitsWhereBlocksDifferAndCommitsThroughTheMaps) {
    // The source is the reference moved by one sample: every block is found by its 8x8 vector
    // and stays 8x8, since no sub-partition can beat a cost of 0.
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 1, 0);
    test::SimdSwitch sw(0);
    RingMacroblock m(&cur.pic, &ref.pic, nullptr, 0.0, 5, 8);
    m.Candidate(kMbP, kMbTypeP8x8);
    m.Search();
    DecideBSubMbTypes(m.ctx.c, &m.mb);
    RefineSubMbPartitionsP(m.ctx.c, &m.mb);
    uint32_t parts = 0;
    for (int b = 0; b < 4; ++b) {
        // One shift for the whole macroblock: sub-partitions never beat their 8x8 block.
        EXPECT_EQ(m.ctx->subShape[b], 3) << b;
        EXPECT_EQ(m.ctx->subType[b], 0) << b;
        EXPECT_EQ(m.ctx->partBlock[parts], b);
        EXPECT_EQ(m.ctx->partIndex[parts], 0);
        ++parts;
    }
    uint32_t costs[16];
    EXPECT_EQ(CommitInterModeRd(m.ctx.c, &m.mb, costs), 0u);
    EXPECT_EQ(m.ps->partCount, 4);

    // A sub-8x8 layout commits each partition from its block's sub-slots.
    MotionSearchContext* c = m.ctx.c;
    c->subType[1] = 1;  // 8x4
    c->subShape[1] = 4;
    c->subMv[1][0][4] = Pack(4, 0);
    c->subMv[1][0][5] = Pack(8, 0);
    c->subCost[1][0][4] = 11;
    c->subCost[1][0][5] = 12;
    for (int b : {0, 2, 3}) {
        c->subMv[b][0][0] = Pack(0, 4 * b);
        c->subCost[b][0][0] = 20 + b;
    }
    const uint8_t blocks[5] = {0, 1, 1, 2, 3}, index[5] = {0, 0, 1, 0, 0};
    std::memcpy(c->partBlock, blocks, 5);
    std::memcpy(c->partIndex, index, 5);
    m.Candidate(kMbP, kMbTypeP8x8);
    EXPECT_EQ(CommitInterModeRd(c, &m.mb, costs), 20u + 11 + 12 + 22 + 23);
    EXPECT_EQ(m.ps->partCount, 5);
    EXPECT_EQ(m.info.subMbType[1], 1u);
    EXPECT_EQ(m.motion[1].mvL0[0], 4);
    EXPECT_EQ(m.motion[2].mvL0[0], 8);
    EXPECT_EQ(m.motion[3].mvL0[1], 8);
    EXPECT_EQ(costs[2], 12u);
}

TEST(Sad4x4Blocks16x16, QuadrantOrderAndMask) {
    alignas(16) uint8_t a[256], b[256];
    for (int i = 0; i < 256; ++i) {
        a[i] = static_cast<uint8_t>(i & 0x7F);
        b[i] =
            static_cast<uint8_t>((i & 0x7F) + (i % 16) / 4 + 4 * (i / 64));  // + 4x4 raster index
    }
    uint16_t s[16];
    Sad4x4Blocks16x16(nullptr, a, b, s);
    // Raster 4x4 block (col, row) differs by col + 4 row per sample; quadrant q, block i.
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 4; ++i) {
            const int col = 2 * (q & 1) + (i & 1), row = 2 * (q >> 1) + (i >> 1);
            EXPECT_EQ(s[4 * q + i], 16 * (col + 4 * row)) << q << " " << i;
        }
    const uint32_t mask[4] = {0, 1, 0, 1};
    uint16_t t[16];
    std::memset(t, 0xAB, sizeof t);
    Sad4x4Blocks16x16(mask, a, b, t);
    EXPECT_EQ(t[0], 0xABAB);
    EXPECT_EQ(t[4], s[4]);
    EXPECT_EQ(t[15], s[15]);
}

}  // namespace
}  // namespace zx
