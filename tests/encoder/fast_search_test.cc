// The fast path's motion search: cost tables, window and bias; the four partition stages
// against a scalar model of the walk on guarded planes (also with step settings far above the
// defaults, whose reads must stay inside the planes' margins); the partition-type drivers with
// their list choice, candidates and summaries; and the commit.
#include "encoder/motion/fast_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/decode_complexity.h"
#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/thread.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "inter/half_sample_planes.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/encoder/motion_kernels_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using test::PackMv;
using test::SearchPlanes;

int MvXOf(uint32_t mv) { return static_cast<int16_t>(mv & 0xFFFF); }
int MvYOf(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }

// se(v) length of a difference, from its definition.
uint32_t SeLength(int d) {
    if (d == 0) return 1;
    int log = 0;
    while ((std::abs(d) >> (log + 1)) != 0) ++log;
    return 2 * static_cast<uint32_t>(log) + 3;
}

// The encoder's table cache of one test: 92 slots and their lock.
struct CostCache {
    uint32_t* slots[kMvCostTableSlots] = {};
    Mutex* lock = MutexCreate();
    ~CostCache() {
        for (uint32_t* s : slots)
            if (s) MemFree(s - kMvCostTableHalf);
        MutexDestroy(lock);
    }
};

struct ContextDeleter {
    void operator()(FastMotionSearchContext* c) const { FreeFastMotionSearchContext(c); }
};
using ContextPtr = std::unique_ptr<FastMotionSearchContext, ContextDeleter>;
ContextPtr NewContext() {
    FastMotionSearchContext* c = nullptr;
    EXPECT_EQ(CreateFastMotionSearchContext(&c), Status::kOk);
    return ContextPtr(c);
}

TEST(MvCostTable, EntriesAreSignedCodeLengthsTimesLambdaAndBuiltOnce) {
    CostCache cache;
    const uint32_t* t1 = GetMvCostTable(cache.slots, cache.lock, 1);
    ASSERT_NE(t1, nullptr);
    struct Case {
        int d;
        uint32_t bits;
    };
    for (const Case& c :
         {Case{0, 1}, Case{1, 3}, Case{-1, 3}, Case{2, 5}, Case{-3, 5}, Case{4, 7}, Case{7, 7},
          Case{-7, 7}, Case{8, 9}, Case{200, 17}, Case{16384, 31}, Case{-16384, 31}})
        EXPECT_EQ(t1[c.d], c.bits) << c.d;
    const uint32_t* t91 = GetMvCostTable(cache.slots, cache.lock, 91);
    ASSERT_NE(t91, nullptr);
    for (int d = -kMvCostTableHalf; d <= kMvCostTableHalf; d += 37)
        ASSERT_EQ(t91[d], 91 * SeLength(d)) << d;
    EXPECT_EQ(GetMvCostTable(cache.slots, cache.lock, 1), t1);
    EXPECT_EQ(GetMvCostTable(cache.slots, cache.lock, 92), nullptr);
    // A table that cannot be allocated is reported, not indexed.
    FailAllocationAfterForTest(1);
    EXPECT_EQ(GetMvCostTable(cache.slots, cache.lock, 5), nullptr);
    FailAllocationAfterForTest(0);
    EXPECT_EQ(cache.slots[5], nullptr);
    EXPECT_NE(GetMvCostTable(cache.slots, cache.lock, 5), nullptr);
}

TEST(FastMvWindow, LimitsStartVectorsByEdgeRangeAndSteps) {
    struct Case {
        uint32_t mbX, mbY, w, h, range;
        uint8_t bias, quarter, half;
        int minX, minY, maxX, maxY;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 22, 18, 16, 0, 2, 1, -28, -28, 28, 28},       // L = 64 - 2 - 2 - 32
        {0, 0, 22, 18, 0, 0, 2, 1, 36, 36, -36, -36},        // a range too small: min above max
        {0, 0, 22, 18, 0, 1, 2, 1, 0, 0, 0, 0},              // bias on: L = 4R = 0
        {40, 1, 80, 4, 1000, 0, 2, 1, -1984, -96, 1984, 160},// 496 samples, edges 8 samples out
        {3, 2, 4, 3, 1000, 0, 2, 1, -224, -160, 32, 32},     // right and bottom edges
    };
    // clang-format on
    auto c = NewContext();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mbX * 100 + k.range);
        c->mbX = k.mbX;
        c->mbY = k.mbY;
        c->mbWidth = k.w;
        c->mbHeight = k.h;
        c->range = k.range;
        c->biasFlags[0] = k.bias;
        c->quarterSteps = k.quarter;
        c->halfSteps = k.half;
        SetFastMvWindow(c.get());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c->windowMin[i][0], k.minX);
            EXPECT_EQ(c->windowMin[i][1], k.minY);
            EXPECT_EQ(c->windowMax[i][0], k.maxX);
            EXPECT_EQ(c->windowMax[i][1], k.maxY);
        }
    }
}

TEST(FastBias, ScalesByClassExcludesTwoDimensionalAndKeepsNoResult) {
    auto c = NewContext();
    const uint32_t whole = PackMv(8, -4), one = PackMv(1, 4), odd = PackMv(1, 3),
                   half = PackMv(2, 1);
    EXPECT_EQ(SubSampleClass(whole), 0u);
    EXPECT_EQ(SubSampleClass(one), 1u);
    EXPECT_EQ(SubSampleClass(odd), 2u);
    EXPECT_EQ(SubSampleClass(half), 3u);
    EXPECT_EQ(Bias(c.get(), 1000, whole), 1000u);  // bias off
    c->biasFlags[0] = c->biasFlags[1] = c->biasFlags[2] = 1;
    c->biasFactor[0] = 512;   // F = 0.5
    c->biasFactor[1] = 2048;  // D = 2
    c->biasFactor[2] = 2048;
    c->biasFactor[3] = 512;
    EXPECT_EQ(Bias(c.get(), 1000, whole), 500u);
    EXPECT_EQ(Bias(c.get(), 1000, one), 1000u);  // class 1 is never scaled
    EXPECT_EQ(Bias(c.get(), 1000, odd), 2000u);
    EXPECT_EQ(Unbias(c.get(), 2000, half), 1000u);
    EXPECT_EQ(Unbias(c.get(), 500, whole), 1000u);
    // No result stays no result, a large cost does not wrap.
    EXPECT_EQ(Bias(c.get(), kFastCostNone, odd), kFastCostNone);
    EXPECT_EQ(Bias(c.get(), 0xF0000000u, odd), kFastCostNone - 1);
    c->biasFlags[3] = 1;
    EXPECT_EQ(Bias(c.get(), 1000, half), kFastCostNone);
    EXPECT_EQ(Unbias(c.get(), 1000, half), 500u);  // the inverse never excludes
}

// ---- The partition stages against a scalar model ------------------------------------------

// Planes whose every sample (borders included) is f(plane, x, y).
template <typename F>
void FillPlanes(SearchPlanes& p, F f) {
    for (int k = 0; k < 4; ++k)
        for (int y = -SearchPlanes::MarginY(k); y < p.height() + SearchPlanes::MarginY(k); ++y)
            for (int x = -SearchPlanes::kMarginX; x < p.width() + SearchPlanes::kMarginX; ++x)
                p.At(k, x, y) = static_cast<uint8_t>(std::clamp(f(k, x, y), 0, 255));
}

struct StageSettings {
    uint32_t type, partition, mbX, mbY, lambda, range;
    uint8_t quarter, half, hexagon;
    int shiftX, shiftY;  // the source is the full plane at the block moved by this
    bool zeroSource;     // or all zeros
    std::vector<uint32_t> candidates;
    uint32_t predictor;
};

// The result of the four stages.
struct StageResult {
    uint32_t candidateMv, candidateCost, mv, cost;
    uint8_t mark;
};

// The model: the stages as the search defines them, with scalar measures and with the margin
// rule (a kernel runs only where its reads stay inside the 32-sample border).
class StageModel {
public:
    StageModel(const SearchPlanes& p, const StageSettings& s, const uint8_t* source,
               const int16_t winMin[2], const int16_t winMax[2])
        : p_(p), s_(s), source_(source) {
        const int k = 4 * static_cast<int>(s.type) + static_cast<int>(s.partition);
        w_ = s.type == 0 || s.type == 1 ? 16 : 8;
        h_ = s.type == 0 || s.type == 2 ? 16 : 8;
        ox_ = k == 9 || k == 13 || k == 15 ? 8 : 0;
        oy_ = k == 5 || k == 14 || k == 15 ? 8 : 0;
        bx_ = 16 * static_cast<int>(s.mbX) + ox_;
        by_ = 16 * static_cast<int>(s.mbY) + oy_;
        winMin_[0] = winMin[0], winMin_[1] = winMin[1];
        winMax_[0] = winMax[0], winMax_[1] = winMax[1];
    }

    StageResult Run() {
        Evaluate();
        StageResult r{};
        r.candidateMv = candMv_;
        r.candidateCost = candCost_;
        Hexagon();
        Half();
        Quarter();
        r.mv = mv_;
        r.cost = cost_;
        r.mark = mark_;
        return r;
    }

private:
    bool Inside(int mvx, int mvy, int lo, int hi) const {
        const int x = bx_ + (mvx >> 2), y = by_ + (mvy >> 2);
        return x - lo >= -32 && y - lo >= -32 && x + w_ - 1 + hi < p_.width() + 32 &&
               y + h_ - 1 + hi < p_.height() + 32;
    }
    uint32_t Bits(int mvx, int mvy) const {
        return s_.lambda *
               (SeLength(mvx - MvXOf(s_.predictor)) + SeLength(mvy - MvYOf(s_.predictor)));
    }
    // hi 0 for the whole-sample points of the walk, whose kernels read no extra column.
    uint32_t Sad(int mvx, int mvy, int hi = 1) const {
        if (!Inside(mvx, mvy, 0, hi)) return kFastCostNone;
        return static_cast<uint32_t>(test::OracleSubpelSad(p_, bx_, by_, mvx, mvy, w_, h_,
                                                           source_ + 16 * oy_ + ox_)) +
               Bits(mvx, mvy);
    }
    uint32_t Satd(int mvx, int mvy) const {
        if (!Inside(mvx, mvy, 0, 1)) return kFastCostNone;
        uint8_t pred[256];
        test::OraclePrediction(p_, bx_, by_, mvx, mvy, w_, h_, pred);
        int d[256];
        for (int r = 0; r < h_; ++r)
            for (int c = 0; c < w_; ++c)
                d[16 * r + c] = pred[16 * r + c] - source_[16 * (oy_ + r) + ox_ + c];
        uint32_t satd = test::OracleSatd(d, 16, w_, h_);
        if (w_ == 16 && h_ == 16) satd = std::min<uint32_t>(satd, 65535);
        return satd + Bits(mvx, mvy);
    }
    bool Take(int mvx, int mvy, uint32_t c) {
        if (c >= cost_) return false;
        cost_ = c;
        mv_ = PackMv(mvx, mvy);
        return true;
    }
    int X() const { return MvXOf(mv_); }
    int Y() const { return MvYOf(mv_); }

    void Evaluate() {
        std::vector<uint32_t> seen;
        for (uint32_t v : s_.candidates) {
            const int x = std::min(std::max(MvXOf(v), int{winMin_[0]}), int{winMax_[0]});
            const int y = std::min(std::max(MvYOf(v), int{winMin_[1]}), int{winMax_[1]});
            const uint32_t c = PackMv(x, y);
            if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
            seen.push_back(c);
            Take(x, y, Sad(x, y));
        }
        candMv_ = mv_;
        candCost_ = cost_;
        const int rx = (X() + 2) & ~3, ry = (Y() + 2) & ~3;
        if (PackMv(rx, ry) != mv_) {
            cost_ = kFastCostNone;
            Take(rx, ry, Sad(rx, ry));
        }
        Take(0, 0, Sad(0, 0));
    }

    void Hexagon() {
        // Hexagon points (samples) in the order a step examines them.
        static constexpr int kHex[6][2] = {{-2, 1}, {0, 2}, {2, 1}, {2, -1}, {0, -2}, {-2, -1}};
        int last = -1;  // index into kHex of the last move
        if (Inside(X(), Y(), 2, 2)) {
            const int cx = X(), cy = Y();
            for (int i = 0; i < 6; ++i)
                if (Take(cx + 4 * kHex[i][0], cy + 4 * kHex[i][1],
                         Sad(cx + 4 * kHex[i][0], cy + 4 * kHex[i][1], 0)))
                    last = i;
            for (uint32_t n = 1; n < s_.hexagon && last >= 0; ++n) {
                if (!Inside(X(), Y(), 2, 2)) break;
                const int sx = X(), sy = Y(), from = last;
                last = -1;
                // The point of the last move and its two neighbours on the hexagon.
                for (const int i : {(from + 5) % 6, from, (from + 1) % 6}) {
                    const int x = sx + 4 * kHex[i][0], y = sy + 4 * kHex[i][1];
                    if (Take(x, y, Sad(x, y, 0))) last = i;
                }
            }
        }
        static constexpr int kSq[8][2] = {{0, -1},  {0, 1},  {-1, 0}, {1, 0},
                                          {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        if (Inside(X(), Y(), 1, 1)) {
            const int cx = X(), cy = Y();
            for (const auto& o : kSq)
                Take(cx + 4 * o[0], cy + 4 * o[1], Sad(cx + 4 * o[0], cy + 4 * o[1], 0));
        }
    }

    void Half() {
        if (candCost_ < cost_) {
            cost_ = candCost_;
            mv_ = candMv_;
        }
        static constexpr int kStep[4][2] = {{0, -2}, {0, 2}, {-2, 0}, {2, 0}};
        for (uint32_t r = 0; r < s_.half; ++r) {
            const int cx = X(), cy = Y();
            if (!Inside(cx, cy, 1, 1)) break;
            for (const auto& o : kStep) Take(cx + o[0], cy + o[1], Sad(cx + o[0], cy + o[1]));
        }
        const int x = X(), y = Y();
        cost_ = kFastCostNone;
        Take(x, y, Satd(x, y));
    }

    void Quarter() {
        static constexpr int kStep[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
        bool improved = false;
        int prevX = 0, prevY = 0;
        for (uint32_t r = 0; r < s_.quarter; ++r) {
            if (r > 0 && !improved) break;
            const int cx = X(), cy = Y();
            improved = false;
            for (const auto& o : kStep) {
                const int x = cx + o[0], y = cy + o[1];
                if (r > 0 && x == prevX && y == prevY) continue;
                improved |= Take(x, y, Satd(x, y));
            }
            prevX = cx;
            prevY = cy;
        }
        if (improved) mark_ = static_cast<uint8_t>(s_.partition);
    }

    const SearchPlanes& p_;
    const StageSettings& s_;
    const uint8_t* source_;
    int w_, h_, ox_, oy_, bx_, by_;
    int16_t winMin_[2], winMax_[2];
    uint32_t cost_ = kFastCostNone, mv_ = 0, candMv_ = 0, candCost_ = 0;
    uint8_t mark_ = kCutShortNone;
};

// The four stages of the search on the planes.
StageResult RunStages(const SearchPlanes& planes, const StageSettings& s, CostCache& cache,
                      FastMotionSearchContext* c, EncoderMbContext* mb) {
    c->mb = mb;
    c->mbX = s.mbX;
    c->mbY = s.mbY;
    c->mbWidth = static_cast<uint32_t>(planes.width() / 16);
    c->mbHeight = static_cast<uint32_t>(planes.height() / 16);
    c->range = s.range;
    c->quarterSteps = s.quarter;
    c->halfSteps = s.half;
    c->hexagonLimit = s.hexagon;
    std::memset(c->biasFlags, 0, sizeof c->biasFlags);
    std::memset(c->cutShort, kCutShortNone, sizeof c->cutShort);
    c->bSlice = 0;
    c->directReady = 0;
    c->zeroSadReady[0] = 0;
    c->predictor[0] = c->predictor[12] = kFastCostNone;
    c->costTable = GetMvCostTable(cache.slots, cache.lock, s.lambda);
    SetFastMvWindow(c);
    const int k = 4 * static_cast<int>(s.type) + static_cast<int>(s.partition);
    const int ox = k == 9 || k == 13 || k == 15 ? 8 : 0, oy = k == 5 || k == 14 || k == 15 ? 8 : 0;
    // The whole macroblock's source: the full plane moved by the shift.
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x)
            c->source[16 * r + x] = s.zeroSource
                                        ? 0
                                        : planes.At(0, 16 * static_cast<int>(s.mbX) + x + s.shiftX,
                                                    16 * static_cast<int>(s.mbY) + r + s.shiftY);
    LoadSearchSourcePairs(c->source, c->source8x8);
    c->block = planes.Desc(16 * static_cast<int>(s.mbX) + ox, 16 * static_cast<int>(s.mbY) + oy,
                           c->source + 16 * oy + ox, c->source8x8 + 16 * oy + 8 * ox);
    c->type = s.type;
    SetFastPatternOffsets(c, planes.stride());
    c->refWidth16 = planes.width();
    c->refHeight16 = planes.height();
    c->costPredX = MvXOf(s.predictor);
    c->costPredY = MvYOf(s.predictor);
    for (uint32_t i = 0; i < 12; ++i)
        c->candidates[0][i] = i < s.candidates.size() ? s.candidates[i] : 0;
    c->candidateCount[0] = static_cast<uint32_t>(s.candidates.size());
    c->workCost = kFastCostNone;
    EvaluateFastCandidates(c, 0, s.partition);
    StageResult r{};
    r.candidateMv = c->bestCandidateMv[0];
    r.candidateCost = c->bestCandidateCost[0];
    HexagonSquareSearch(c, 0);
    RefineHalfSampleFast(c, 0);
    RefineQuarterSampleFast(c, 0, s.partition);
    r.mv = c->workMv;
    r.cost = c->workCost;
    r.mark = c->cutShort[s.type][0];
    return r;
}

void ExpectSame(const StageResult& got, const StageResult& want) {
    EXPECT_EQ(got.candidateMv, want.candidateMv);
    EXPECT_EQ(got.candidateCost, want.candidateCost);
    EXPECT_EQ(got.mv, want.mv) << "(" << MvXOf(got.mv) << ", " << MvYOf(got.mv) << ") want ("
                               << MvXOf(want.mv) << ", " << MvYOf(want.mv) << ")";
    EXPECT_EQ(got.cost, want.cost);
    EXPECT_EQ(got.mark, want.mark);
}

// Smooth planes: a walk has somewhere to go. The half-sample planes are smooth functions of
// their own; the kernels and the model read the same samples.
int Smooth(int k, int x, int y) {
    return 128 +
           static_cast<int>(90.0 * std::sin((x + 3 * k) / 6.0) * std::cos((y - 2 * k) / 8.0)) +
           ((x * 7 + y * 13 + k) & 3);
}

TEST(FastPartitionStages, MatchTheScalarModelOnSeededSmoothPlanes) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    SearchPlanes planes(64, 48);
    FillPlanes(planes, Smooth);
    CostCache cache;
    auto c = NewContext();
    EncoderMbContext mb{};
    std::mt19937 rng(test::Seed());
    const auto uni = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    for (int trial = 0; trial < 160; ++trial) {
        StageSettings s{};
        s.type = static_cast<uint32_t>(uni(0, 3));
        s.partition = static_cast<uint32_t>(uni(0, s.type == 0 ? 0 : s.type == 3 ? 3 : 1));
        s.mbX = static_cast<uint32_t>(uni(0, 3));
        s.mbY = static_cast<uint32_t>(uni(0, 2));
        s.lambda = static_cast<uint32_t>(std::array<int, 4>{1, 4, 16, 91}[uni(0, 3)]);
        s.range = static_cast<uint32_t>(uni(0, 40));
        s.quarter = static_cast<uint8_t>(uni(0, 4));
        s.half = static_cast<uint8_t>(uni(0, 3));
        s.hexagon = static_cast<uint8_t>(uni(0, 10));
        s.shiftX = uni(-10, 10);
        s.shiftY = uni(-10, 10);
        s.predictor = PackMv(uni(-40, 40), uni(-40, 40));
        s.candidates.push_back(s.predictor);
        for (int i = uni(0, 6); i > 0; --i)
            s.candidates.push_back(uni(0, 3) == 0 ? s.candidates.back()
                                                  : PackMv(uni(-90, 90), uni(-90, 90)));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " seed " << test::Seed());
        const StageResult got = RunStages(planes, s, cache, c.get(), &mb);
        const StageModel model(planes, s, c->source, c->windowMin[0], c->windowMax[0]);
        ExpectSame(got, StageModel(model).Run());
        if (HasFailure()) break;
    }
}

TEST(FastPartitionStages, CandidateCasesRoundingAndStepLimits) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    SearchPlanes planes(64, 48);
    FillPlanes(planes, Smooth);
    CostCache cache;
    auto c = NewContext();
    EncoderMbContext mb{};
    StageSettings s{0, 0, 1, 1, 4, 64, 2, 1, 8, 3, -2, false, {}, PackMv(5, -3)};
    // All entries equal: one position (then the rounded start and zero).
    s.candidates.assign(5, PackMv(5, -3));
    StageResult got = RunStages(planes, s, cache, c.get(), &mb);
    EXPECT_EQ(got.candidateMv, PackMv(5, -3));
    {
        const StageModel m(planes, s, c->source, c->windowMin[0], c->windowMax[0]);
        ExpectSame(got, StageModel(m).Run());
    }
    // Quarter-sample step count 1: one round; a round that improves marks the partition.
    for (uint8_t hex : {0, 1, 2, 255}) {
        for (uint32_t q = 0; q < 4; ++q) {
            s = StageSettings{
                3, q, 2, 1, 1, 64, 1, 0, hex, 5, 7, false, {PackMv(13, 9)}, PackMv(13, 9)};
            got = RunStages(planes, s, cache, c.get(), &mb);
            const StageModel m(planes, s, c->source, c->windowMin[0], c->windowMax[0]);
            ExpectSame(got, StageModel(m).Run());
        }
    }
}

// Step settings far above the defaults on a picture that keeps pulling the walk out of it: the
// walk and the refinements stop at the planes' 32-sample border (the planes' heap blocks end
// there, so a read beyond it faults under AddressSanitizer).
TEST(FastPartitionStages, LargestStepSettingsStayInsideTheReferenceMargins) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    SearchPlanes planes(64, 48);
    CostCache cache;
    auto c = NewContext();
    EncoderMbContext mb{};
    struct Corner {
        uint32_t mbX, mbY;
        int sx, sy;  // direction in which the samples fall
    };
    for (const Corner& k :
         {Corner{0, 0, 1, 1}, Corner{3, 2, -1, -1}, Corner{3, 0, -1, 1}, Corner{0, 2, 1, -1}}) {
        // Samples fall steadily toward the far corner of the border (10 there, 248 at the
        // opposite one), the source is black: every step outward improves.
        FillPlanes(planes, [&](int, int x, int y) {
            const int dx = k.sx > 0 ? x + 32 : planes.width() + 31 - x;
            const int dy = k.sy > 0 ? y + 32 : planes.height() + 31 - y;
            return 10 + dx + dy;
        });
        for (uint32_t type = 0; type < 4; ++type) {
            StageSettings s{type,
                            0,
                            k.mbX,
                            k.mbY,
                            1,
                            4000,
                            255,
                            255,
                            255,
                            0,
                            0,
                            true,
                            {PackMv(-k.sx * 24, -k.sy * 24)},
                            0};
            SCOPED_TRACE(testing::Message()
                         << "corner " << k.mbX << "," << k.mbY << " type " << type);
            const StageResult got = RunStages(planes, s, cache, c.get(), &mb);
            const int w = type < 2 ? 16 : 8, h = type == 0 || type == 2 ? 16 : 8;
            const int x = c->block.x + (MvXOf(got.mv) >> 2), y = c->block.y + (MvYOf(got.mv) >> 2);
            EXPECT_GE(x, -32);
            EXPECT_GE(y, -32);
            EXPECT_LE(x + w, planes.width() + 31);
            EXPECT_LE(y + h, planes.height() + 31);
            // The walk went on until the border stopped it.
            const bool atX = k.sx > 0 ? x <= -30 : x + w >= planes.width() + 30;
            const bool atY = k.sy > 0 ? y <= -30 : y + h >= planes.height() + 30;
            EXPECT_TRUE(atX || atY) << x << ", " << y;
            const StageModel m(planes, s, c->source, c->windowMin[0], c->windowMax[0]);
            ExpectSame(got, StageModel(m).Run());
        }
    }
}

// ---- Drivers on pictures ------------------------------------------------------------------

// A picture with a created cache and built planar planes, luma f(x, y).
struct TestPicture {
    Picture pic{};
    template <typename F>
    TestPicture(uint32_t w, uint32_t h, F f) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &pic.pictureBuffer, 0), Status::kOk);
        PictureBuffer& b = pic.pictureBuffer;
        for (int y = -32; y < static_cast<int>(b.alignedHeight) + 32; ++y)
            for (int x = -32; x < static_cast<int>(b.alignedWidth) + 32; ++x)
                b.lumaOrigin[static_cast<ptrdiff_t>(y) * b.lumaStride + x] =
                    static_cast<uint8_t>(std::clamp(f(x, y), 0, 255));
        std::memset(b.chromaOrigin, 128, size_t{b.chromaStride} * b.chromaAlignedHeight);
        EXPECT_EQ(EnsureHalfPelCacheCreated(b.halfPelCache[0]), Status::kOk);
        EnsureHalfPelPlanesBuilt(b.halfPelCache[0]);
    }
    ~TestPicture() { FreePictureBuffer(&pic.pictureBuffer); }
    TestPicture(const TestPicture&) = delete;
    TestPicture& operator=(const TestPicture&) = delete;
};

int Bowl(int x, int y) { return ((x - 40) * (x - 40) + (y - 24) * (y - 24)) / 8; }

// One macroblock of `cur` in a slice from address 0, with its candidate records, the two
// reference lists and the summary array.
struct FastMb : enc_test::EncoderMbFixture {
    CostCache cache;
    ContextPtr c = NewContext();
    std::vector<FastMbMotionSummary> summaries;
    FastMb(Picture* cur, Picture* ref0, Picture* ref1, uint32_t mbX, uint32_t mbY)
        : EncoderMbFixture(cur, ref0, ref1, mbX, mbY, cur->pictureBuffer.alignedWidth / 16) {
        const PictureBuffer& b = cur->pictureBuffer;
        summaries.assign(size_t{mb.widthMbs} * (b.alignedHeight / 16), FastMbMotionSummary{});
        mb.fastLinks.mvCostTables = cache.slots;
        mb.fastLinks.mvCostTableLock = cache.lock;
        mb.fastLinks.current = summaries.data();
        mb.fastLinks.distance = 2;
        mb.fastLinks.time = 8;
    }
    Status Setup(uint32_t lambda, uint8_t quarter = 2, uint8_t half = 1, uint8_t hexagon = 8,
                 const ComplexityLevel* level = nullptr) {
        return SetupFastMotionSearch(c.get(), &mb, 64, 0, lambda, nullptr, level, quarter, half,
                                     hexagon);
    }
    void Candidate(uint8_t mbClass, uint8_t mbType, uint32_t subType = 0) {
        info = MbInfo{};
        info.mbClass = mbClass;
        info.mbType = mbType;
        for (uint32_t& s : info.subMbType) s = subType;
        EXPECT_EQ(SetupMbPartitions(1, 1, &info, ps.get()), Status::kOk);
    }
    uint32_t Mv(uint32_t i, int list = 0) const {
        return PackMv(list ? motion[i].mvL1[0] : motion[i].mvL0[0],
                      list ? motion[i].mvL1[1] : motion[i].mvL0[1]);
    }
};

TEST(FastTypeSearch, PFindsTheShiftInEveryTypeAndSummarisesThe16x16) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    // The source is the reference moved by (5, -3) samples: the match is at (20, -12).
    TestPicture ref(80, 64, Bowl);
    TestPicture cur(80, 64, [](int x, int y) { return Bowl(x + 5, y - 3); });
    FastMb f(&cur.pic, &ref.pic, nullptr, 2, 1);
    ASSERT_EQ(f.Setup(1), Status::kOk);
    f.Candidate(kMbP, 0);
    MotionSearch16x16Fast(f.c.get());
    RefineQuarterSample16x16(f.c.get());
    const uint32_t match = PackMv(20, -12);
    EXPECT_EQ(f.c->bestMv[0], match);
    const FastMbMotionSummary& s = f.summaries[f.mb.mbAddr];
    EXPECT_EQ(s.mvL0, match);
    EXPECT_EQ(s.predCode, kPredL0);
    EXPECT_EQ(s.refL0, 0);
    EXPECT_EQ(s.refL1, kRefIdxUnused);
    EXPECT_EQ(s.distance, 2);
    EXPECT_EQ(s.time, 8);
    // No neighbours: the predictor is zero, and the summary's cost is the SATD alone.
    EXPECT_EQ(f.c->predictor[0], 0u);
    EXPECT_EQ(s.costL0, f.c->bestCost[0] - (SeLength(20) + SeLength(-12)));
    EXPECT_EQ(IsLowCost16x16Motion(f.c.get()), 1u);
    for (const uint8_t type : {uint8_t{3}, uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(type));
        f.Candidate(kMbP, type);
        MotionSearchSubPartitions(f.c.get());
        const uint32_t first = type == 3 ? 8 : type == 1 ? 4 : 6;
        uint32_t sum = 0;
        for (uint32_t q = 0; q < (type == 3 ? 4u : 2u); ++q) {
            EXPECT_EQ(f.c->bestMv[first + q], match) << q;
            EXPECT_EQ(f.Mv(q), match) << q;
            sum += f.c->bestCost[first + q] + (type == 3 ? 1 : 0);
        }
        EXPECT_EQ(f.c->typeCost[type == 4 ? 3 : type], sum);
    }
    // A type-3 block's costs: MvPairCostWithin adds blocks 1 and 2's vector bits (both predict
    // the shift: 2 bits each).
    EXPECT_EQ(MvPairCostWithin(f.c.get(), 10, 14), 1u);
    EXPECT_EQ(MvPairCostWithin(f.c.get(), 10, 13), 0u);
    EXPECT_EQ(MvPairCostWithin(f.c.get(), kFastCostNone, 13), 0u);
}

TEST(FastTypeSearch, SixteenBySixteenCandidatesFromNeighboursAndTemporalRecords) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(64, 48, Bowl);
    FastMb f(&ref.pic, &ref.pic, nullptr, 1, 1);  // address 5 of a 4-wide picture
    FastMbMotionSummary prev[12]{};
    f.mb.fastLinks.temporal[0] = prev;
    f.mb.fastLinks.temporalOn[0] = 1;
    f.mb.fastLinks.time = 14;
    // Neighbours 4 (left), 1 (top), 2 (top-right), 0 (top-left); record 2 holds direct vectors.
    for (uint32_t n : {4u, 1u, 2u, 0u}) {
        f.summaries[n].mvL0 = PackMv(static_cast<int>(n), 1);
        f.summaries[n].predCode = kPredL0;
    }
    f.summaries[2].notSearched = 1;
    // Co-located (5), left (4), top (1): scaled by (14 - 10) / 2; a record without distance and
    // a list-1 record give nothing.
    prev[5] = FastMbMotionSummary{PackMv(8, -6), 0, 0, 32, kPredL0, 0, 0, 0, 2, 10, 0};
    prev[4] = FastMbMotionSummary{PackMv(3, 3), 0, 0, 32, kPredL0, 0, 0, 0, 0, 10, 0};
    prev[1] = FastMbMotionSummary{PackMv(3, 3), 0, 32, 0, kPredL1, 0, 0, 0, 2, 10, 0};
    struct Case {
        uint32_t sliceStart;
        std::vector<uint32_t> want;
    };
    for (const Case& k : {Case{0, {PackMv(4, 1), PackMv(1, 1), PackMv(0, 1), PackMv(16, -12)}},
                          Case{4, {PackMv(4, 1), PackMv(16, -12)}}, Case{5, {PackMv(16, -12)}}}) {
        SCOPED_TRACE(k.sliceStart);
        ASSERT_EQ(
            SetupFastMotionSearch(f.c.get(), &f.mb, 64, k.sliceStart, 1, nullptr, nullptr, 2, 1, 8),
            Status::kOk);
        f.c->type = 0;
        f.c->candidateCount[0] = 1;
        f.c->candidates[0][0] = 0;
        AddFast16x16Candidates(f.c.get());
        ASSERT_EQ(f.c->candidateCount[0], 1 + k.want.size());
        for (size_t i = 0; i < k.want.size(); ++i)
            EXPECT_EQ(f.c->candidates[0][1 + i], k.want[i]) << i;
    }
    // List 1 of a B macroblock: -x (t_cur - time + distance) / distance.
    FastMb b(&ref.pic, &ref.pic, &ref.pic, 1, 1);
    b.mb.fastLinks.temporal[1] = prev;
    b.mb.fastLinks.temporalOn[1] = 1;
    b.mb.fastLinks.time = 14;
    ASSERT_EQ(SetupFastMotionSearch(b.c.get(), &b.mb, 64, 5, 1, nullptr, nullptr, 2, 1, 8),
              Status::kOk);
    b.c->candidateCount[0] = b.c->candidateCount[1] = 1;
    AddFast16x16Candidates(b.c.get());
    ASSERT_EQ(b.c->candidateCount[1], 2u);
    EXPECT_EQ(b.c->candidates[1][1], PackMv(-24, 18));
}

// The list choice of B partitions from given costs (lambda 4).
TEST(FastTypeSearch, BListChoiceAndTypeCosts) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(64, 48, Bowl);
    FastMb f(&ref.pic, &ref.pic, &ref.pic, 1, 1);
    ASSERT_EQ(f.Setup(4), Status::kOk);
    FastMotionSearchContext& c = *f.c;
    struct Case {
        uint32_t type, c0, c1, cb, direct;
        uint32_t wantChoice;  // B mb_type (types 0), list choice (1, 2), sub type (3)
        uint32_t wantCost;
    };
    // clang-format off
    const Case cases[] = {
        {0, 100, 90, 120, 0, 1, 112},                       // a < c: list 0, b never against a
        {0, 130, 90, 120, 0, 2, 102},                       // b < c
        {0, 130, 130, 100, 0, 3, 120},
        {1, 100, 100, 96, 0, 0, 100},                       // 96 + 4 is not below 100
        {1, 100, 100, 95, 0, 2, 95},
        {1, 100, 99, 10, 0, 1, 99},                         // list 1 first when cheaper
        {3, 100, 100, 200, kFastDirectCostNone, 1, 112},    // a = b: list 0
        {3, 100, 100, 200, 108, 1, 112},                    // d equal to the winner: it stays
        {3, 100, 100, 200, 107, 0, 111},
        {3, 100, 100, 101, kFastCostNone, 1, 112},          // c = 121 is not below 112
        {3, 100, 100, 90, 0x7FFFFFFF, 3, 110},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.type << " " << k.c0 << " " << k.c1 << " " << k.cb << " " << k.direct);
        f.Candidate(kMbB, k.type == 0 ? 1 : k.type == 1 ? 4 : k.type == 2 ? 5 : 22, 3);
        c.type = k.type;
        c.typeCost[k.type] = 0;
        const uint32_t s = k.type == 0 ? 0 : k.type == 1 ? 4 : k.type == 2 ? 6 : 8;
        c.bestCost[s] = k.c0;
        c.bestCost[s + 12] = k.c1;
        c.biCost[s] = k.cb;
        c.bestMv[s] = c.bestMv[s + 12] = 0;
        c.directCost[0] = k.direct;
        FinishFastPartition(&c, 0);
        if (k.type == 0) {
            EXPECT_EQ(c.bMbType[0], k.wantChoice);
        } else if (k.type == 3) {
            EXPECT_EQ(c.subMbType[0], k.wantChoice);
            if (k.wantChoice == 3) {
                EXPECT_EQ(f.ps->parts[0].predCode, kPredBi);
            }
        } else {
            EXPECT_EQ(c.listChoice[0], k.wantChoice);
        }
        EXPECT_EQ(c.typeCost[k.type], k.wantCost);
    }
    // The mb_type of 16x8 choices (list 1, both) is 14 and adds 7 lambda.
    f.Candidate(kMbB, 4);
    c.type = 1;
    c.typeCost[1] = 0;
    c.bestCost[4] = 100, c.bestCost[16] = 50, c.biCost[4] = 70;
    c.bestCost[5] = 100, c.bestCost[17] = 100, c.biCost[5] = 60;
    FinishFastPartition(&c, 0);
    FinishFastPartition(&c, 1);
    EXPECT_EQ(c.bMbType[1], 14);
    EXPECT_EQ(c.typeCost[1], 50u + 60u + 4 * 7);
    EXPECT_EQ(FastBMbType(2, 2, 0), 17);
    // A cost without result never becomes cheap by the type bits.
    f.Candidate(kMbB, 1);
    c.type = 0;
    c.typeCost[0] = 0;
    c.bestCost[0] = kFastCostNone, c.bestCost[12] = 500, c.biCost[0] = kFastCostNone;
    FinishFastPartition(&c, 0);
    EXPECT_EQ(c.bMbType[0], 2);
}

TEST(FastTypeSearch, BSixteenBySixteenTakesTheListThatMatches) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture far(80, 64, [](int x, int y) { return Bowl(x - 9, y + 7) / 2 + 60; });
    TestPicture ref(80, 64, Bowl);
    TestPicture cur(80, 64, [](int x, int y) { return Bowl(x + 5, y - 3); });
    FastMb f(&cur.pic, &far.pic, &ref.pic, 2, 1);
    ASSERT_EQ(f.Setup(1), Status::kOk);
    f.Candidate(kMbB, 1);
    MotionSearchSubPartitions(f.c.get());
    EXPECT_EQ(f.c->bestMv[12], PackMv(20, -12));
    EXPECT_EQ(f.c->bMbType[0], 2);
    EXPECT_NE(f.c->biCost[0], kFastCostNone);
    const FastMbMotionSummary& s = f.summaries[f.mb.mbAddr];
    EXPECT_EQ(s.predCode, kPredL1);
    EXPECT_EQ(s.refL0, kRefIdxUnused);
    EXPECT_EQ(s.refL1, 0);
    EXPECT_EQ(s.mvL1, PackMv(20, -12));
    // Only the list-0 types of a B shape are searched.
    f.Candidate(kMbB, 8);
    EXPECT_EQ(SelectFastPartitionType(f.c.get()), 0u);
}

TEST(FastTypeSearch, BandEdgeRowKeepsWholeSamplesInsideTheBand) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(80, 64, Bowl);
    TestPicture cur(80, 64, [](int x, int y) { return Bowl(x + 5, y - 3); });
    FastMb f(&cur.pic, &ref.pic, nullptr, 2, 1);
    // A band of rows 16 to 47 whose top macroblock row is this one's.
    f.mb.mvLimitOn = 1;
    f.mb.subPictureRowEdge = 1;
    f.mb.minRowInt = 16;
    f.mb.maxRowInt = 47;
    f.mb.minRowFrac = 20;
    f.mb.maxRowFrac = 42;
    ASSERT_EQ(f.Setup(1), Status::kOk);
    f.Candidate(kMbP, 0);
    MotionSearch16x16Fast(f.c.get());
    RefineQuarterSample16x16(f.c.get());
    EXPECT_EQ(f.c->halfSteps, 0u);
    EXPECT_EQ(f.c->quarterSteps, 0u);
    // The match lies 3 rows above the band: the vector is moved onto its top row.
    EXPECT_EQ(f.c->bestMv[0], PackMv(20, 0));
    f.Candidate(kMbP, 3);
    MotionSearchSubPartitions(f.c.get());
    for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t v = f.c->bestMv[8 + q];
        EXPECT_EQ(SubSampleClass(v), 0u) << q;
        const int top = 16 + (MvYOf(v) >> 2);
        EXPECT_GE(top, 16) << q;
        EXPECT_LE(top + 15, 47) << q;
    }
}

TEST(FastTypeSearch, ExcludedTwoDimensionalPositionsAreNeverChosen) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    const auto smooth = [](double x, double y) {
        return static_cast<int>(128 + 60 * std::sin(x / 5.0) * std::cos(y / 7.0));
    };
    TestPicture ref(80, 64, [&](int x, int y) { return smooth(x, y); });
    // A match at a quarter-sample position in both directions.
    TestPicture cur(80, 64, [&](int x, int y) { return smooth(x + 1.25, y - 2.75); });
    FastMb f(&cur.pic, &ref.pic, nullptr, 2, 1);
    ComplexityLevel level{};
    level.active = 1;
    level.flagB = 1;
    level.factorB = 1.0f;
    level.switches[3] = 1;
    for (const bool excluded : {false, true}) {
        level.switches[3] = excluded ? 1 : 0;
        ASSERT_EQ(f.Setup(1, 2, 1, 8, &level), Status::kOk);
        f.Candidate(kMbP, 0);
        MotionSearch16x16Fast(f.c.get());
        RefineQuarterSample16x16(f.c.get());
        uint32_t classes = 1u << SubSampleClass(f.c->bestMv[0]);
        for (const uint8_t type : {uint8_t{3}, uint8_t{1}, uint8_t{2}}) {
            f.Candidate(kMbP, type);
            MotionSearchSubPartitions(f.c.get());
        }
        for (uint32_t s = 4; s < 12; ++s) classes |= 1u << SubSampleClass(f.c->bestMv[s]);
        // Without the exclusion the search does find 2-D positions here.
        EXPECT_EQ((classes & 12) != 0, !excluded) << classes;
    }
}

TEST(FastTypeSearch, PredictorCandidateLeavesItsPredictionReady) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(80, 64, Bowl);
    TestPicture cur(80, 64, [](int x, int y) { return Bowl(x + 5, y - 3); });
    FastMb f(&cur.pic, &ref.pic, nullptr, 2, 1);
    // The left neighbour's vector is the predictor.
    MacroblockContextRecord left{};
    alignas(16) PartitionRecord leftMotion[16]{};
    left.motion = leftMotion;
    leftMotion[0].mvL0[0] = 9;
    leftMotion[0].mvL0[1] = -5;
    leftMotion[0].refIdxL0 = 0;
    leftMotion[0].refIdxL1 = kRefIdxUnused;
    leftMotion[0].shapeCode = kShapeCode16x16;
    leftMotion[0].predCode = kPredL0;
    f.mb.nb.left = &left;
    ASSERT_EQ(f.Setup(1), Status::kOk);
    f.Candidate(kMbP, 0);
    MotionSearch16x16Fast(f.c.get());
    const uint32_t p = PackMv(9, -5);
    ASSERT_EQ(f.c->predictor[0], p);
    EXPECT_EQ(f.c->predictionReady[0], 1);
    alignas(16) uint8_t want[256];
    PredictLumaBlockPlanarSse2(&ref.pic, &p, 2, 1, 0, 0, 0x1010, want);
    EXPECT_EQ(std::memcmp(f.c->predictionTarget, want, 256), 0);
    EXPECT_EQ(f.c->bestMv[0], PackMv(20, -12));  // the walk still leaves the predictor
}

// ---- Commit ------------------------------------------------------------------------------

TEST(FastCommit, WithoutQuarterStepsStoresTheSearchResultAndRebuildsTheCost) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(80, 64, Bowl);
    TestPicture cur(80, 64, [](int x, int y) { return Bowl(x + 5, y - 3); });
    FastMb f(&cur.pic, &ref.pic, nullptr, 2, 1);
    ASSERT_EQ(f.Setup(2, 0), Status::kOk);
    f.Candidate(kMbP, 0);
    MotionSearch16x16Fast(f.c.get());
    const uint32_t mv16 = f.c->bestMv[0], cost16 = f.c->bestCost[0];
    RefineQuarterSample16x16(f.c.get());
    EXPECT_EQ(f.c->bestMv[0], mv16);
    EXPECT_EQ(f.c->bestCost[0], cost16);
    f.Candidate(kMbP, 3);
    MotionSearchSubPartitions(f.c.get());
    const uint32_t searched = f.c->typeCost[3];
    uint32_t mv[4], cost[4];
    for (int q = 0; q < 4; ++q) mv[q] = f.c->bestMv[8 + q], cost[q] = f.c->bestCost[8 + q];
    std::memset(f.motion, 0, sizeof f.motion);
    MotionSearchPartition(f.c.get());
    EXPECT_EQ(f.c->typeCost[3], searched);
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(f.c->bestMv[8 + q], mv[q]);
        EXPECT_EQ(f.c->bestCost[8 + q], cost[q]);
        EXPECT_EQ(f.Mv(q), mv[q]);
        EXPECT_EQ(f.motion[q].refIdxL0, 0);
        EXPECT_EQ(f.motion[q].refIdxL1, kRefIdxUnused);
        // Blocks after the first predict the same vector: no difference.
        const uint32_t d = PackMv(f.ps->parts[q].mvL0[0], f.ps->parts[q].mvL0[1]);
        EXPECT_EQ(d, q == 0 ? mv[0] : 0u) << q;
    }
    EXPECT_EQ(SetupCandidatePartitions(f.c.get()), 0u);
    EXPECT_EQ(f.ps->partCount, 4);
    EXPECT_EQ(f.motion[0].shapeCode, f.ps->parts[0].shapeCode);
}

TEST(FastCommit, RefinesCutShortPartitionsAgainAndClampsStoredVectors) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(80, 64, Bowl);
    TestPicture cur(80, 64, [](int x, int y) { return Bowl(x + 5, y - 3); });
    FastMb f(&cur.pic, &ref.pic, nullptr, 2, 1);
    ASSERT_EQ(f.Setup(1, 3), Status::kOk);
    f.Candidate(kMbP, 1);
    // A 16x8 result two quarter samples off the match, marked cut short from partition 1:
    // partition 0 stays, partition 1 walks to the match.
    f.c->type = 1;
    f.c->bestMv[4] = PackMv(2100, -12);
    f.c->bestCost[4] = 5000;
    f.c->bestMv[5] = PackMv(22, -12);
    f.c->bestCost[5] = 100000;
    f.c->predictor[4] = 0;
    f.c->predictor[5] = PackMv(22, -12);
    f.c->cutShort[1][0] = 1;
    MotionSearchPartition(f.c.get());
    EXPECT_EQ(f.c->bestMv[4], PackMv(2100, -12));
    EXPECT_EQ(f.Mv(0), PackMv(2047, -12));
    EXPECT_EQ(f.ps->parts[0].mvL0[0], 2047);
    EXPECT_EQ(f.c->bestMv[5], PackMv(20, -12));
    EXPECT_LT(f.c->bestCost[5], 100000u);
    EXPECT_EQ(f.c->typeCost[1], 5000 + f.c->bestCost[5]);
}

TEST(FastCommit, BDirectBlockCarriesItsCodeAndZeroDifferences) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(64, 48, Bowl);
    FastMb f(&ref.pic, &ref.pic, &ref.pic, 1, 1);
    ASSERT_EQ(f.Setup(4, 2), Status::kOk);
    f.Candidate(kMbB, 22, 3);
    FastMotionSearchContext& c = *f.c;
    for (uint32_t q = 0; q < 4; ++q) {
        c.subMbType[q] = q == 2 ? 0 : 1;
        f.ps->parts[q].predCode = q == 2 ? kPredDirect : kPredL0;
        c.bestMv[8 + q] = PackMv(4, 4);
        c.bestCost[8 + q] = 50;
        c.predictor[8 + q] = PackMv(4, 4);
        c.directMv[q][0] = PackMv(6, -2);
        c.directMv[q][1] = PackMv(-6, 2);
        c.directPredCode[q] = kPredBi;
        c.directCost[q] = 30;
    }
    MotionSearchPartition(&c);
    EXPECT_EQ(c.typeCost[3], 3 * (50 + 12) + 30 + 4 + 9 * 4);
    EXPECT_EQ(f.ps->parts[2].predCode, kPredBi);
    EXPECT_EQ(f.ps->parts[2].mvL0[0] | f.ps->parts[2].mvL0[1] | f.ps->parts[2].mvL1[0] |
                  f.ps->parts[2].mvL1[1],
              0);
    EXPECT_EQ(f.Mv(2, 0), PackMv(6, -2));
    EXPECT_EQ(f.Mv(2, 1), PackMv(-6, 2));
    EXPECT_EQ(SetupCandidatePartitions(&c), 0u);
    EXPECT_EQ(f.info.subMbType[2], 0u);
    EXPECT_EQ(f.ps->partCount, 4);
    EXPECT_EQ(f.ps->parts[2].predCode, kPredBi);
    EXPECT_EQ(f.ps->parts[1].predCode, kPredL0);
}

TEST(FastCommit, BTwoPartitionTypeCostFollowsEachPartitionsOwnList) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture ref(64, 48, Bowl);
    FastMb f(&ref.pic, &ref.pic, &ref.pic, 1, 1);
    ASSERT_EQ(f.Setup(4, 0), Status::kOk);
    // B_L1_L0_16x8 (10) and B_Bi_L0_8x16 (17): no refinement, costs from the slots.
    struct Case {
        uint8_t mbType;
        uint32_t first, want;
    };
    for (const Case& k : {Case{10, 4, 70 + 40 + 4 * 7}, Case{17, 6, 25 + 40 + 4 * 9}}) {
        SCOPED_TRACE(static_cast<int>(k.mbType));
        f.Candidate(kMbB, k.mbType);
        FastMotionSearchContext& c = *f.c;
        c.bestCost[k.first] = 100, c.bestCost[k.first + 12] = 70, c.biCost[k.first] = 25;
        c.bestCost[k.first + 1] = 40, c.bestCost[k.first + 13] = 10, c.biCost[k.first + 1] = 5;
        for (uint32_t q = 0; q < 2; ++q)
            c.bestMv[k.first + q] = c.bestMv[k.first + q + 12] = c.predictor[k.first + q] =
                c.predictor[k.first + q + 12] = 0;
        MotionSearchPartition(&c);
        EXPECT_EQ(c.typeCost[k.first == 4 ? 1 : 2], k.want);
        EXPECT_EQ(c.bMbType[k.first == 4 ? 1 : 2], k.mbType);
        EXPECT_EQ(SetupCandidatePartitions(&c), 0u);
        EXPECT_EQ(f.ps->partCount, 2);
    }
}

TEST(FastSetup, ResetsResultsLoadsTheSourceAndFailsWithoutATable) {
    test::SimdSwitch sw(1);  // the fast path runs on the SSE2 kernels only
    TestPicture cur(64, 48, Bowl);
    FastMb f(&cur.pic, &cur.pic, nullptr, 3, 2);
    f.c->bestCost[7] = 5;
    f.c->cutShort[2][1] = 1;
    ComplexityLevel level{};
    level.active = 1;
    level.flagA = 1;
    level.factorA = 0.0f;  // a zero factor has no inverse: saturated, not undefined
    level.flagB = 1;
    level.factorB = 1.5f;
    ASSERT_EQ(f.Setup(7, 2, 1, 8, &level), Status::kOk);
    EXPECT_EQ(f.c->bestCost[7], kFastCostNone);
    EXPECT_EQ(f.c->cutShort[2][1], kCutShortNone);
    EXPECT_EQ(f.c->biasFactor[0], 0u);
    EXPECT_EQ(f.c->biasFactor[1], 1536u);
    EXPECT_EQ(f.c->biasFactor[2], 0xFFFFFFFFu);
    EXPECT_EQ(f.c->biasFactor[3], 682u);
    EXPECT_EQ(f.c->predictionTarget, f.c->prediction[0]);
    const PictureBuffer& b = cur.pic.pictureBuffer;
    for (int r = 0; r < 16; ++r)
        ASSERT_EQ(std::memcmp(f.c->source + 16 * r,
                              b.lumaOrigin + static_cast<size_t>(32 + r) * b.lumaStride + 48, 16),
                  0);
    EXPECT_EQ(f.c->source8x8[64], f.c->source[8]);
    // Bias on: the window is the range itself (64 x 4), inside the picture's edges.
    EXPECT_EQ(f.c->windowMax[0][0], 4 * 8);
    FastMb g(&cur.pic, &cur.pic, nullptr, 0, 0);
    FailAllocationAfterForTest(1);
    EXPECT_EQ(g.Setup(9), Status::kNoMemory);
    FailAllocationAfterForTest(0);
    EXPECT_EQ(g.Setup(92), Status::kParam);
}

}  // namespace
}  // namespace zx
