/*
 * Searches motion for the partition shapes of a macroblock together and turns a chosen macroblock
 * type into stored partitions with costs. MotionSearchMbRd sets options, loads the source and has
 * PrepareMacroblockSearch derive predictors and centres; SearchMacroblockShapes then walks a ring
 * of whole-sample points, prunes shapes, refines to fractional samples and prices bi-prediction.
 * The resulting slots in the context feed DecideBSubMbTypes for B and RefineSubMbPartitionsP for P
 * macroblocks, which must run before CommitInterModeRd handles an 8x8 type. A context holds one
 * macroblock's state at a time; its ring lists are built beforehand and reused.
 */
#include "encoder/motion/ring_search.h"

#include <cstdlib>
#include <cstring>

#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/simd.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/motion/mv_word.h"
#include "encoder/motion/point_search.h"
#include "encoder/motion/sad.h"
#include "encoder/motion/search_tables.h"

namespace zx {

namespace {

// Also what a 0xFF byte fill gives, so PrepareMacroblockSearch can mark slots as having no cost
// with memset. A sum that Sat cuts to this value reads as no cost too.
constexpr uint32_t kNone = 0xFFFFFFFFu;

using mv_word::Pack;
using mv_word::X;
using mv_word::Y;
uint32_t AddMv(uint32_t a, uint32_t b) { return Pack(X(a) + X(b), Y(a) + Y(b)); }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
uint32_t Sat(uint64_t v) { return v >= kNone ? kNone : static_cast<uint32_t>(v); }

bool IsBMb(const EncoderMbContext* mb) {
    return mb->mbInfo->mbClass == kMbB || mb->mbInfo->mbClass == kMbBSkip;
}

// Slots of each shape group and their count.
constexpr uint8_t kGroupFirst[4] = {0, 4, 6, 8};
// Group 0 is 16x16 in slot 0, group 1 the upper and lower 16x8 in 4 and 5, group 2 the left and
// right 8x16 in 6 and 7, group 3 the four 8x8 blocks in 8 to 11. Slots 1 to 3 belong to no group.
constexpr uint8_t kGroupCount[4] = {1, 2, 2, 4};
// First sub-slot of each sub-shape code 3..6 and its partition count.
constexpr uint8_t kSubFirst[7] = {0, 0, 0, 0, 4, 6, 8};
// Code 3 is the undivided 8x8 in sub-slot 0, 4 two 8x4, 5 two 4x8 and 6 four 4x4; the counts of 0
// keep loops over codes 0 to 2 empty.
constexpr uint8_t kSubCount[7] = {0, 0, 0, 1, 2, 2, 4};

// The square patterns in the order above-left, above, above-right, left, right, below-left,
// below, below-right.
constexpr int8_t kSquare[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                  {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

uint32_t MotionCost(uint32_t lambda16, uint32_t v, uint32_t p, uint32_t refBits) {
    // Differences beyond 2047 quarter samples are priced like 2047, which bounds the argument of
    // MvBitCost: 3000 costs the same as 2047.
    const int32_t dx = Clamp(X(v) - X(p), -2047, 2047);
    const int32_t dy = Clamp(Y(v) - Y(p), -2047, 2047);
    return ((MvBitCost(dx) + MvBitCost(dy) + refBits) * lambda16) >> 16;
}

Picture* Ref0(const EncoderMbContext* mb, uint32_t list) {
    Picture** l = list ? mb->refList1 : mb->refList0;
    return l ? l[0] : nullptr;
}

// The fixed point of the ComplexityLevel factors: trunc(f x 1028) in single precision.
uint32_t Factor1028(float f) {
    // 1.0 becomes 1028 and 0.75 becomes 771. Zero, negative and NaN inputs fail the k > 0 test and
    // give 0, and the upper cap keeps the float within uint32_t before the cast.
    const float k = f * 1028.0f;
    return k > 0.0f ? (k < 4.0e9f ? static_cast<uint32_t>(k) : 4000000000u) : 0u;
}

const uint8_t* PitchedSource(const MotionSearchContext* c, uint32_t x, uint32_t y) {
    const PictureBuffer& b = c->currentPicture->pictureBuffer;
    return b.lumaOrigin + 16 * ptrdiff_t{c->mbX} + x +
           (16 * ptrdiff_t{c->mbY} + y) * ptrdiff_t{b.lumaStride};
}

// The quadrant SADs of the macroblock predicted at v in ref, weighted by the sub-sample options.
void QuadrantSads(const MotionSearchContext* c, Picture* ref, uint32_t v, uint16_t q[4]) {
    HalfPelCache* cache = ref->pictureBuffer.halfPelCache[0];
    // Both branches fill q in the order upper left, upper right, lower left, lower right; the
    // planar one needs SIMD and a half-sample cache that could be created.
    if (SimdOn() && cache && EnsureHalfPelCacheCreated(cache) == Status::kOk) {
        SadQpel16x16Planar(ref, &v, static_cast<int32_t>(c->mbX), static_cast<int32_t>(c->mbY),
                           c->source, q);
    } else {
        alignas(16) uint8_t pred[256];
        PredictLumaBlockBlocked(ref, &v, static_cast<int32_t>(c->mbX), static_cast<int32_t>(c->mbY),
                                0, 0, 0x1010, pred);
        QuadrantSad16x16(c->source, pred, q);
    }
    // Only vectors with a fractional part in both components are weighted: (6, 5) is, (6, 4) is
    // not.
    if (!c->weighDiagonal || (X(v) & 3) == 0 || (Y(v) & 3) == 0) return;
    if (c->excludeDiagonal) {
        // 0xFFFF is above any real 8x8 SAD (64 x 255 = 16320), so the point can hardly win, yet a
        // slot still at kNone accepts it.
        for (int k = 0; k < 4; ++k) q[k] = 0xFFFF;
        return;
    }
    // A factor above 1 saturates instead of wrapping to a small SAD.
    const uint64_t k = Factor1028(c->diagonalFactor);
    for (int i = 0; i < 4; ++i) {
        // With factor 1.05, k is 1079 and a SAD of 1000 becomes 1079000 / 1028 = 1049.
        const uint64_t s = (q[i] * k) / 1028;
        q[i] = static_cast<uint16_t>(s > 0xFFFF ? 0xFFFF : s);
    }
}

// Every slot's best of list l against the shape costs at v.
void UpdateShapeCosts(MotionSearchContext* c, uint32_t l, uint32_t v, const uint16_t q[4]) {
    const uint32_t r = RefIdxBitCostTable[0];
    const auto offer = [&](uint32_t k, uint32_t sad) {
        const uint32_t cost = sad + MotionCost(c->lambda16, v, c->pred[l][k], r);
        // One measurement is offered to up to nine slots, each priced against its own predictor.
        // The strict comparison lets the earlier point win a tie, and the enable flags are not
        // consulted: a disabled slot goes on collecting costs.
        if (cost < c->cost[l][k]) {
            c->cost[l][k] = cost;
            c->mv[l][k] = v;
        }
    };
    offer(0, uint32_t{q[0]} + q[1] + q[2] + q[3]);
    if (c->only16x16) return;
    offer(4, uint32_t{q[0]} + q[1]);
    offer(5, uint32_t{q[2]} + q[3]);
    offer(6, uint32_t{q[0]} + q[2]);
    offer(7, uint32_t{q[1]} + q[3]);
    for (uint32_t k = 0; k < 4; ++k) offer(8 + k, q[k]);
}

void MeasureAt(MotionSearchContext* c, Picture* ref, uint32_t l, uint32_t v) {
    uint16_t q[4];
    QuadrantSads(c, ref, v, q);
    UpdateShapeCosts(c, l, v, q);
}

void ResetEnable(MotionSearchContext* c) {
    std::memset(c->enable, 0, sizeof c->enable);
    if (c->only16x16) {
        c->enable[0][0] = c->enable[1][0] = 1;
    } else {
        std::memset(c->enable, 1, sizeof c->enable);
    }
}

// The sub-partition costs of 16 4x4 SADs s at v for block k's sub-slots of shape code t (all
// shapes when t is 0), against the block's 8x8 vector.
void UpdateSubCosts(MotionSearchContext* c, uint32_t l, uint32_t k, uint32_t t, uint32_t v,
                    const uint16_t s[16]) {
    // All partitions of the block are priced against the block's own 8x8 vector instead of a
    // neighbour-based predictor, so the shape search must have filled c->mv before.
    const uint32_t m = MotionCost(c->lambda16, v, c->mv[l][8 + k], RefIdxBitCostTable[0]);
    const uint16_t* b = s + 4 * k;
    const auto offer = [&](uint32_t slot, uint32_t sad) {
        const uint32_t cost = sad + m;
        if (cost < c->subCost[k][l][slot]) {
            c->subCost[k][l][slot] = cost;
            c->subMv[k][l][slot] = v;
        }
    };
    if (t == 0 || t == 4) {
        offer(4, uint32_t{b[0]} + b[1]);
        offer(5, uint32_t{b[2]} + b[3]);
    }
    if (t == 0 || t == 5) {
        offer(6, uint32_t{b[0]} + b[2]);
        offer(7, uint32_t{b[1]} + b[3]);
    }
    if (t == 0 || t == 6)
        for (uint32_t i = 0; i < 4; ++i) offer(8 + i, b[i]);
}

void SubSads(MotionSearchContext* c, Picture* ref, uint32_t v, uint16_t s[16]) {
    alignas(16) uint8_t pred[256];
    PredictLumaBlockBlocked(ref, &v, static_cast<int32_t>(c->mbX), static_cast<int32_t>(c->mbY), 0,
                            0, 0x1010, pred);
    Sad4x4Blocks16x16(nullptr, c->source, pred, s);
}

void LoadSource(MotionSearchContext* c, EncoderMbContext* mb) {
    Pick(kLoadSourceMbPair)(mb->picture, mb->mbX, mb->mbY, c->source, nullptr);
}

bool EightByEightCandidate(const MbInfo& info) {
    const bool p = info.mbClass == kMbP || info.mbClass == kMbPSkip;
    const bool b = info.mbClass == kMbB || info.mbClass == kMbBSkip;
    return (p && (info.mbType == kMbTypeP8x8 || info.mbType == kMbTypeP8x8Ref0)) ||
           (b && info.mbType == kMbTypeB8x8);
}

// The shape group of the candidate's partitions.
uint32_t ShapeGroup(const MbInfo& info) {
    if (info.mbClass == kMbP || info.mbClass == kMbPSkip) {
        static constexpr uint8_t kP[5] = {0, 1, 2, 3, 3};
        return info.mbType < 5 ? kP[info.mbType] : 0;
    }
    if (info.mbType <= 3) return 0;
    // B types 4 to 21 alternate: even ones are 16x8 (group 1), odd ones 8x16 (group 2). Type 22
    // falls through to the 8x8 group.
    if (info.mbType <= 21) return (info.mbType & 1) ? 2 : 1;
    return 3;
}

}  // namespace

Status CreateMotionSearchContext(MotionSearchContext** out) {
    *out = static_cast<MotionSearchContext*>(MemAllocAligned(sizeof(MotionSearchContext)));
    if (!*out) return Status::kNoMemory;
    std::memset(*out, 0, sizeof(MotionSearchContext));
    return Status::kOk;
}

void FreeMotionSearchContext(MotionSearchContext* ctx) {
    if (!ctx) return;
    FreeSearchRingLists(ctx);
    MemFreeAligned(ctx);
}

Status BuildSearchRingList(SearchRingList* ring, uint32_t kind, uint32_t range, uint32_t step) {
    ring->kind = kind;
    ring->range = range;
    ring->step = step;
    ring->count = 0;
    // A previous allocation is not released here: a list that is rebuilt has to pass through
    // FreeSearchRingLists first. Until the end of the function the list stays empty, so a failed
    // allocation leaves no half-built one.
    ring->points = nullptr;
    ring->pointCountL0 = ring->pointCountL1 = 0;
    // Step 0 would never advance the outer-ring loop; ring->step still records the caller's value.
    if (step == 0) step = 1;
    // The count first, then the points: the ring construction of the point tables.
    const bool sparse = kind == 1 && range > 4;
    // Kind 1 is dense up to half the range and then has eight points per ring: range 16 with step
    // 2 fills the square to 8 and adds rings at 10, 12, 14 and 16, which is 32 more points.
    const uint32_t square = kind == 3 ? 0 : sparse ? range / 2 : range;
    uint32_t n = kind == 3 ? 1 : FillRingPoints(square, step, nullptr, nullptr);
    uint32_t outer = 0;
    if (sparse)
        for (uint64_t d = square + step; d <= range; d += step) ++outer;
    n += 8 * outer;
    // A macroblock visits at most kMaxSearchPoints points (16-bit counts), the nearest first.
    if (n > kMaxSearchPoints) n = kMaxSearchPoints;
    auto* pts = static_cast<int16_t(*)[2]>(MemAlloc(n * sizeof(int16_t[2])));
    if (!pts) return Status::kNoMemory;
    uint32_t k = 0;
    if (kind == 3) {
        pts[k][0] = pts[k][1] = 0;
        ++k;
    } else {
        const uint32_t m = FillRingPoints(square, step, nullptr, nullptr);
        auto* xs = static_cast<int16_t*>(MemAlloc(2 * m * sizeof(int16_t)));
        if (!xs) {
            MemFree(pts);
            return Status::kNoMemory;
        }
        int16_t* ys = xs + m;
        FillRingPoints(square, step, xs, ys);
        for (uint32_t i = 0; i < m && k < n; ++i, ++k) {
            pts[k][0] = static_cast<int16_t>(4 * xs[i]);
            pts[k][1] = static_cast<int16_t>(4 * ys[i]);
        }
        MemFree(xs);
        // A ring goes in whole or not at all, so with a capped n the final count k can be below
        // the allocated size.
        for (uint32_t j = 1; j <= outer && k + 8 <= n; ++j) {
            const auto d = static_cast<int32_t>(square + j * step);
            const int32_t e[8][2] = {{-d, -d}, {0, -d}, {d, -d}, {-d, 0},
                                     {d, 0},   {-d, d}, {0, d},  {d, d}};
            for (const auto& p : e) {
                pts[k][0] = static_cast<int16_t>(4 * p[0]);
                pts[k][1] = static_cast<int16_t>(4 * p[1]);
                ++k;
            }
        }
    }
    ring->points = pts;
    ring->count = k;
    const auto c16 = static_cast<uint16_t>(k < 0xFFFF ? k : 0xFFFF);
    ring->pointCountL0 = ring->pointCountL1 = c16;
    return Status::kOk;
}

Status BuildSearchRingLists(MotionSearchContext* ctx, uint32_t searchMode, uint32_t ringRange,
                            uint32_t ringStep) {
    ctx->searchMode = searchMode;
    // The radius is a u32 option; the points are 16-bit quarter samples.
    const uint32_t r = ringRange < 2047 ? ringRange : 2047;
    // Range 32 gives list A 16, B 32 and D 8; range 4 gives 4, 4 and 1. The shape search reads A
    // when isReference is 0 and B otherwise. On failure the lists already built keep their points
    // for FreeSearchRingLists.
    if (Status s = BuildSearchRingList(&ctx->ringA, 1, r > 4 ? r / 2 : r, ringStep);
        s != Status::kOk)
        return s;
    if (Status s = BuildSearchRingList(&ctx->ringB, 1, r, ringStep); s != Status::kOk) return s;
    if (Status s = BuildSearchRingList(&ctx->ringC, 3, 0, 1); s != Status::kOk) return s;
    return BuildSearchRingList(&ctx->ringD, 2, r > 4 ? r / 4 : 1, 1);
}

void FreeSearchRingLists(MotionSearchContext* ctx) {
    if (!ctx) return;
    for (SearchRingList* r : {&ctx->ringA, &ctx->ringB, &ctx->ringC, &ctx->ringD}) {
        MemFree(r->points);
        r->points = nullptr;
        r->count = 0;
        r->pointCountL0 = r->pointCountL1 = 0;
    }
}

void PrepareMacroblockSearch(MotionSearchContext* c, EncoderMbContext* mb, uint32_t verticalMvRange,
                             uint32_t isReference, int32_t usageKind) {
    c->pruneMode = usageKind;
    c->isReference = isReference != 0;
    // The 0xFF fill makes the costs kNone, so the first point measured fills every slot it is
    // offered to. The sub-partition arrays are not touched here and are set by the later stages.
    std::memset(c->mv, 0xFF, sizeof c->mv);
    std::memset(c->pred, 0xFF, sizeof c->pred);
    std::memset(c->cost, 0xFF, sizeof c->cost);
    std::memset(c->biCost, 0xFF, sizeof c->biCost);
    std::memset(c->enable, 0, sizeof c->enable);
    c->lambda16 = MotionLambda16(mb->lambda);
    c->currentPicture = mb->picture;
    c->sourceStride = mb->picture->pictureBuffer.lumaStride;
    c->mbX = mb->mbX;
    c->mbY = mb->mbY;
    c->mbIndex = mb->mbAddr;
    c->mbSource = c->source;
    int16_t v[4];
    PredictMv16x16Ref0(mb, v);
    c->pred[0][0] = Pack(v[0], v[1]);
    c->pred[1][0] = Pack(v[2], v[3]);
    if (!c->only16x16) {
        int16_t a[4], b[4];
        PredictMv16x8Ref0(mb, a, b);
        c->pred[0][4] = Pack(a[0], a[1]);
        c->pred[1][4] = Pack(a[2], a[3]);
        c->pred[0][5] = Pack(b[0], b[1]);
        c->pred[1][5] = Pack(b[2], b[3]);
        PredictMv8x16Ref0(mb, a, b);
        c->pred[0][6] = Pack(a[0], a[1]);
        c->pred[1][6] = Pack(a[2], a[3]);
        c->pred[0][7] = Pack(b[0], b[1]);
        c->pred[1][7] = Pack(b[2], b[3]);
        PredictMv8x8Ref0(mb, a);
        // One 8x8 prediction stands in for all four blocks during the search; CommitInterModeRd
        // predicts each partition anew once the ones before it are stored.
        for (uint32_t k = 8; k < 12; ++k) {
            c->pred[0][k] = Pack(a[0], a[1]);
            c->pred[1][k] = Pack(a[2], a[3]);
        }
    }
    SearchRingList& ring = c->isReference ? c->ringB : c->ringA;
    int16_t centre[4];
    uint8_t refs[2];
    uint16_t counts[2];
    // Delivers whole-sample centres and how many points of the ring each list may visit for this
    // macroblock. The counts are written into the ring itself, and SearchMacroblockShapes picks
    // the same ring through c->isReference to read them.
    FastMacroblockMotionSearch(mb, ring.count, ring.count, 1, mb->interiorMb, ring.range, ring.step,
                               verticalMvRange, centre, refs, counts);
    ring.pointCountL0 = counts[0];
    ring.pointCountL1 = counts[1];
    c->mvLimit = 4 * verticalMvRange;
    for (uint32_t l = 0; l < 2; ++l) {
        c->centre[l][0] = static_cast<int16_t>(4 * centre[2 * l]);
        c->centre[l][1] = static_cast<int16_t>(4 * centre[2 * l + 1]);
    }
    ResetEnable(c);
    c->visitedCount[0] = c->visitedCount[1] = 0;
}

void MotionSearchMbRd(MotionSearchContext* c, EncoderMbContext* mb, uint32_t verticalMvRange,
                      uint32_t isReference, int32_t usageKind, uint8_t only16x16,
                      const ComplexityLevel* options) {
    c->only16x16 = only16x16;
    c->optionsActive = c->scaleAtHalfSample = c->weighDiagonal = 0;
    c->no8x8 = c->integerOnly = c->excludeDiagonal = 0;
    if (options && options->active) {
        c->optionsActive = options->active;
        c->scaleAtHalfSample = options->flagA;
        c->halfSampleFactor = options->factorA;
        c->weighDiagonal = options->flagB;
        c->diagonalFactor = options->factorB;
        c->no8x8 = options->switches[0];
        c->integerOnly = options->switches[1];
        c->only16x16 = options->switches[2];
        c->excludeDiagonal = options->switches[3];
        // Without reference use the macroblock gets 16x16 alone and dearer diagonal points: a
        // factor of 1.0 becomes 1.05. This has to precede PrepareMacroblockSearch, which derives
        // predictors and enable flags from only16x16.
        if (!isReference) {
            c->only16x16 = 1;
            c->diagonalFactor += 0.05f;
        }
    }
    LoadSource(c, mb);
    PrepareMacroblockSearch(c, mb, verticalMvRange, isReference, usageKind);
    SearchMacroblockShapes(c, mb);
}

void SearchMacroblockShapes(MotionSearchContext* c, EncoderMbContext* mb) {
    const uint32_t lists = IsBMb(mb) ? 2 : 1;
    const SearchRingList& ring = c->isReference ? c->ringB : c->ringA;
    const auto limit = static_cast<int32_t>(c->mvLimit < 0x7FFF ? c->mvLimit : 0x7FFF);
    const uint32_t groups = c->only16x16 ? 1 : 4;
    for (uint32_t l = 0; l < lists; ++l) {
        Picture* ref = Ref0(mb, l);
        if (!ref) continue;
        const uint32_t n = l ? ring.pointCountL1 : ring.pointCountL0;
        const uint32_t centre = Pack(c->centre[l][0], c->centre[l][1]);
        for (uint32_t i = 0; i < n && i < ring.count; ++i) {
            const uint32_t v = AddMv(centre, Pack(ring.points[i][0], ring.points[i][1]));
            // Ring points and centre are both whole samples, so this stage measures no fractional
            // vector. A vector exactly on the limit is still allowed.
            if (X(v) > limit || X(v) < -limit || Y(v) > limit || Y(v) < -limit) continue;
            MeasureAt(c, ref, l, v);
        }
        PrunePartitionShapes(c, l);
    }
    if (lists == 2) {
        for (uint32_t g = 0; g < groups; ++g) {
            for (uint32_t k = kGroupFirst[g]; k < kGroupFirst[g] + kGroupCount[g]; ++k) {
                const uint64_t c0 = c->cost[0][k], c1 = c->cost[1][k];
                // When both costs exceed 1024 and one is more than twice the other, the dearer
                // list loses the slot: 3000 against 1400 disables list 0, as 2800 < 3000. 64 bits
                // keep a doubled kNone from wrapping.
                if (c0 > 1024 && c1 > 1024 && (2 * c0 < c1 || 2 * c1 < c0))
                    c->enable[c1 < c0 ? 0 : 1][k] = 0;
            }
        }
    }
    const bool stopEarly = c->integerOnly || mb->subPictureRowEdge;
    // The loop below runs while step > last. Steps are quarter samples: 4, 2, 1 in search mode 4
    // and 2, 1 otherwise; a last of 2 leaves step 4 or nothing.
    const uint32_t last = stopEarly ? 2 : 0;
    const uint32_t first = c->searchMode == 4 ? 4 : 2;
    for (uint32_t l = 0; l < lists; ++l) {
        Picture* ref = Ref0(mb, l);
        if (!ref) continue;
        bool halfStage = false;
        for (uint32_t step = first; step > last; step >>= 1) {
            if (step == 2) {
                halfStage = true;
                for (uint32_t b = 0; b < 4; ++b) {
                    // Keeps the whole-sample 8x8 results before fractional refinement and scaling
                    // change them; SearchSubPartitions centres on them and RefineSubMbPartitionsP
                    // compares split costs with them.
                    c->subMv[b][l][0] = c->mv[l][8 + b];
                    c->subCost[b][l][0] = c->cost[l][8 + b];
                    c->subShape[b] = 3;
                }
                if (c->scaleAtHalfSample) {
                    const uint64_t k = Factor1028(c->halfSampleFactor);
                    for (uint32_t s = 0; s < kRingSlots; ++s) {
                        if ((s != 0 && (c->only16x16 || s < 4)) || c->cost[l][s] == kNone) continue;
                        // Lowers the cost a fractional point has to beat when the factor is below
                        // 1: with 0.9, k is 925 and a cost of 2000 becomes 1799.
                        c->cost[l][s] = Sat((c->cost[l][s] * k) / 1028);
                    }
                }
            }
            for (uint32_t g = 0; g < groups; ++g) {
                for (uint32_t k = kGroupFirst[g]; k < kGroupFirst[g] + kGroupCount[g]; ++k) {
                    if (!c->enable[l][k] || c->cost[l][k] == kNone) continue;
                    for (;;) {
                        const uint32_t centre = c->mv[l][k];
                        const int32_t cx = X(centre), cy = Y(centre);
                        if (step == 4) {
                            // All eight neighbours must lie strictly inside the limit, so the walk
                            // stops at a centre near the border.
                            if (cx - 4 <= -limit || cx + 4 >= limit || cy - 4 <= -limit ||
                                cy + 4 >= limit)
                                break;
                        } else if (cx % static_cast<int32_t>(2 * step) != 0 ||
                                   cy % static_cast<int32_t>(2 * step) != 0) {
                            // A centre that another slot's measurement already moved to a finer
                            // position is left alone at this step: (6, 4) fails at step 2 because
                            // 6 % 4 is 2, and passes at step 1.
                            break;
                        }
                        bool seen = false;
                        // Slots can share a centre, and MeasureAt has offered its neighbours to
                        // the other slots too, so a recorded centre is not measured again at the
                        // same step. With a full table the search goes on and may repeat work.
                        for (uint32_t i = 0; i < c->visitedCount[l] && !seen; ++i)
                            seen =
                                c->visited[l][i].vector == centre && c->visited[l][i].step == step;
                        if (!seen) {
                            for (const auto& d : kSquare) {
                                const auto s = static_cast<int32_t>(step);
                                MeasureAt(c, ref, l, AddMv(centre, Pack(d[0] * s, d[1] * s)));
                            }
                            if (c->visitedCount[l] < kRingVisited)
                                c->visited[l][c->visitedCount[l]++] = {centre,
                                                                       static_cast<uint8_t>(step)};
                        }
                        // Step 4 repeats until the slot's best stays at the centre; the cost
                        // strictly falls with each move, so it ends. Steps 2 and 1 make one pass.
                        if (step != 4 || c->mv[l][k] == centre) break;
                    }
                }
            }
        }
        // A search that stops before the half-sample stage still leaves the 8x8 results for
        // the sub-partition search to start from.
        if (!halfStage) {
            for (uint32_t b = 0; b < 4; ++b) {
                c->subMv[b][l][0] = c->mv[l][8 + b];
                c->subCost[b][l][0] = c->cost[l][8 + b];
                c->subShape[b] = 3;
            }
        }
    }
    if (c->pruneMode == 6) {
        // Judges the shapes again from the refined costs, which also takes back the per-list
        // decisions made before refinement.
        ResetEnable(c);
        PrunePartitionShapes(c, 0);
        if (lists == 2) PrunePartitionShapes(c, 1);
    }
    // Comes last because it combines the final vectors of both lists.
    if (lists == 2) EvaluateBiPredictionCosts(c, mb);
}

void PrunePartitionShapes(MotionSearchContext* c, uint32_t list) {
    if (c->only16x16) return;
    const uint32_t l = list & 1;
    if (c->no8x8) {
        for (uint32_t k = 8; k < 12; ++k) c->enable[l][k] = 0;
        return;
    }
    // Sums saturate: a slot without a vector keeps its group out of the minimum.
    uint64_t sum[4];
    for (uint32_t g = 0; g < 4; ++g) {
        uint64_t s = 0;
        for (uint32_t k = kGroupFirst[g]; k < kGroupFirst[g] + kGroupCount[g]; ++k) {
            s += c->cost[l][k];
            if (c->cost[l][k] == kNone) s = uint64_t{kNone} * 4;
        }
        sum[g] = s;
    }
    uint32_t gMin = 0, gMax = 0;
    for (uint32_t g = 1; g < 4; ++g) {
        if (sum[g] < sum[gMin]) gMin = g;
        if (sum[g] > sum[gMax]) gMax = g;
    }
    const uint64_t lo = sum[gMin];
    // Drops the dearest group when it exceeds 4/3 of the cheapest: 4100 against 3000 goes (12300 >
    // 12000), 4000 stays. The group dropped may be 16x16 itself.
    if (3 * sum[gMax] > 4 * lo)
        for (uint32_t k = kGroupFirst[gMax]; k < kGroupFirst[gMax] + kGroupCount[gMax]; ++k)
            c->enable[l][k] = 0;
    if (c->pruneMode != 6) return;
    // Mode 6 also drops groups that are over the cheapest by more than 2 percent when 16x16 leads
    // and 5 percent otherwise: at 5000 with 16x16 leading, 5100 stays and 5101 goes. 16x16 is
    // never dropped by this loop.
    const uint64_t t = gMin == 0 ? 2 : 5;
    for (uint32_t g = 1; g < 4; ++g) {
        if (g == gMin || !c->enable[l][kGroupFirst[g]]) continue;
        if (sum[g] - lo > (t * lo) / 100)
            for (uint32_t k = kGroupFirst[g]; k < kGroupFirst[g] + kGroupCount[g]; ++k)
                c->enable[l][k] = 0;
    }
}

void EvaluateBiPredictionCosts(MotionSearchContext* c, EncoderMbContext* mb) {
    Picture* r0 = Ref0(mb, 0);
    Picture* r1 = Ref0(mb, 1);
    // biCost then keeps the kNone of PrepareMacroblockSearch, and CommitInterModeRd refuses
    // bi-predicted partitions.
    if (!r0 || !r1) return;
    static constexpr uint8_t kPos[kRingSlots][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 8},
                                                    {0, 0}, {8, 0}, {0, 0}, {8, 0}, {0, 8}, {8, 8}};
    static constexpr uint16_t kGroupSize[4] = {0x1010, 0x0810, 0x1008, 0x0808};
    HalfPelCache* h0 = r0->pictureBuffer.halfPelCache[0];
    HalfPelCache* h1 = r1->pictureBuffer.halfPelCache[0];
    const bool planar = SimdOn() && h0 && h1 && EnsureHalfPelCacheCreated(h0) == Status::kOk &&
                        EnsureHalfPelCacheCreated(h1) == Status::kOk;
    const uint32_t refBits = RefIdxBitCostTable[1];
    const uint32_t groups = c->only16x16 ? 1 : 4;
    const auto mbX = static_cast<int32_t>(c->mbX), mbY = static_cast<int32_t>(c->mbY);
    for (uint32_t g = 0; g < groups; ++g) {
        const uint16_t size = kGroupSize[g];
        for (uint32_t k = kGroupFirst[g]; k < kGroupFirst[g] + kGroupCount[g]; ++k) {
            const uint64_t c0 = c->cost[0][k], c1 = c->cost[1][k];
            // Averaging is tried when one cost is at most 1024 or the two are within a factor of
            // 2. Otherwise, as with 5000 against 2000, the dearer list is disabled and the cheaper
            // one is enabled again even if pruning had turned it off.
            if (!(c0 <= 1024 || c1 <= 1024 || (c0 <= 2 * c1 && c1 <= 2 * c0))) {
                c->enable[c1 < c0 ? 0 : 1][k] = 0;
                c->enable[c1 < c0 ? 1 : 0][k] = 1;
                c->biCost[k] = 0x7FFFFFFF;
                continue;
            }
            const uint32_t x = kPos[k][0], y = kPos[k][1];
            alignas(16) uint8_t a[256];
            if (planar) {
                PredictBiBlockPlanarSse2(r0, r1, &c->mv[0][k], &c->mv[1][k], mbX, mbY,
                                         static_cast<int32_t>(x), static_cast<int32_t>(y), size, a);
            } else {
                alignas(16) uint8_t b[256];
                PredictLumaBlockBlocked(r0, &c->mv[0][k], mbX, mbY, static_cast<int32_t>(x),
                                        static_cast<int32_t>(y), size, a);
                PredictLumaBlockBlocked(r1, &c->mv[1][k], mbX, mbY, static_cast<int32_t>(x),
                                        static_cast<int32_t>(y), size, b);
                AverageBlocks16(a, a, b, size);
            }
            const uint32_t sad =
                Pick(kSadMvCostPair)(PitchedSource(c, x, y), c->sourceStride, a, size);
            c->biCost[k] =
                Sat(uint64_t{sad} + MotionCost(c->lambda16, c->mv[0][k], c->pred[0][k], refBits) +
                    MotionCost(c->lambda16, c->mv[1][k], c->pred[1][k], refBits));
        }
    }
}

void DecideBSubMbTypes(MotionSearchContext* c, EncoderMbContext* mb) {
    MbInfo& info = *mb->mbInfo;
    MbPredState& ps = *mb->predState;
    if (!IsBMb(mb)) {
        std::memset(c->subType, 0, sizeof c->subType);
        return;
    }
    for (uint32_t j = 0; j < 4; ++j) {
        uint32_t d = kNone;
        // Without the 8x8 inference a direct block has four partitions, which the slots of the
        // search cannot commit: direct is not offered then.
        if (ps.direct8x8Inference) {
            info.subMbType[j] = 0;
            if (SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                     info.subPredCode, info.subCount, &ps, j, j) == Status::kOk) {
                CopyShapeToMotion(mb);
                if (mb->curRecord && mb->curRecord->motion)
                    ClearPartitionRecords(mb->curRecord->motion, j, j + 1);
                int16_t v[4];
                if (PredictDirectPartitionMv(mb, j, v) == Status::kOk) {
                    const PartitionRecord& r = ps.parts[j];
                    // The code read here is the one left by the direct prediction; it names the
                    // lists to predict from, and anything other than list 0, list 1 or both
                    // withdraws the offer.
                    const uint8_t code = r.predCode;
                    const uint32_t x = 8 * (j & 1), y = 8 * (j >> 1);
                    alignas(16) uint8_t a[256], b[256];
                    Picture* r0 =
                        code != kPredL1
                            ? (mb->refList0 && r.refIdxL0 < 34 ? mb->refList0[r.refIdxL0] : nullptr)
                            : nullptr;
                    Picture* r1 =
                        code != kPredL0
                            ? (mb->refList1 && r.refIdxL1 < 34 ? mb->refList1[r.refIdxL1] : nullptr)
                            : nullptr;
                    const uint32_t m0 = Pack(v[0], v[1]), m1 = Pack(v[2], v[3]);
                    const auto mbX = static_cast<int32_t>(c->mbX),
                               mbY = static_cast<int32_t>(c->mbY);
                    bool ok = code == kPredL0 || code == kPredL1 || code == kPredBi;
                    if (ok && code != kPredL1) {
                        ok = r0 != nullptr;
                        if (ok)
                            PredictLumaBlockBlocked(r0, &m0, mbX, mbY, static_cast<int32_t>(x),
                                                    static_cast<int32_t>(y), 0x0808, a);
                    }
                    if (ok && code != kPredL0) {
                        ok = r1 != nullptr;
                        if (ok)
                            PredictLumaBlockBlocked(r1, &m1, mbX, mbY, static_cast<int32_t>(x),
                                                    static_cast<int32_t>(y), 0x0808, b);
                    }
                    if (ok) {
                        if (code == kPredBi) AverageBlocks16(a, a, b, 0x0808);
                        // Direct is measured as a bare SAD, since it sends no vector or reference
                        // index.
                        d = Pick(kSadMvCostPair)(PitchedSource(c, x, y), c->sourceStride,
                                                 code == kPredL1 ? b : a, 0x0808);
                    }
                }
            }
        }
        const uint64_t a = c->cost[0][8 + j], b = c->cost[1][8 + j], bi = c->biCost[8 + j];
        uint32_t type;
        uint64_t best;
        if (b < a) {
            // Bi-prediction must cost less than three quarters of the better single list: against
            // 1200, 899 wins and 900 does not.
            type = 4 * bi < 3 * b ? 3 : 2;
            best = type == 3 ? bi : b;
        } else {
            type = 4 * bi < 3 * a ? 3 : 1;
            best = type == 3 ? bi : a;
        }
        if (d != kNone && d <= best) {
            type = 0;
            const uint8_t code = ps.parts[j].predCode;
            // Direct wins ties. Its SAD goes into the slot of the lists it uses, because
            // CommitInterModeRd looks up a direct partition's cost by that same code; type 0 must
            // therefore stay paired with this write.
            if (code == kPredBi) c->biCost[8 + j] = d;
            if (code == kPredL0) c->cost[0][8 + j] = d;
            if (code == kPredL1) c->cost[1][8 + j] = d;
        }
        c->subType[j] = static_cast<uint8_t>(type);
    }
}

void Sad4x4Blocks16x16(const uint32_t* quadrantMask, const uint8_t* source16,
                       const uint8_t* prediction16, uint16_t sads[16]) {
    for (uint32_t q = 0; q < 4; ++q) {
        if (quadrantMask && quadrantMask[q] == 0) continue;
        for (uint32_t i = 0; i < 4; ++i) {
            // q = 3 and i = 2 give x = 8, y = 12 and go to sads[14]. The sum is at most 16 x 255 =
            // 4080, so 16 bits hold it.
            const uint32_t x = 8 * (q & 1) + 4 * (i & 1), y = 8 * (q >> 1) + 4 * (i >> 1);
            uint32_t s = 0;
            for (uint32_t r = 0; r < 4; ++r) {
                const uint8_t* a = source16 + 16 * (y + r) + x;
                const uint8_t* b = prediction16 + 16 * (y + r) + x;
                for (uint32_t k = 0; k < 4; ++k) s += static_cast<uint32_t>(std::abs(a[k] - b[k]));
            }
            sads[4 * q + i] = static_cast<uint16_t>(s);
        }
    }
}

void SearchSubPartitions(MotionSearchContext* c, const int16_t (*offsets)[2], uint32_t count,
                         Picture* ref, uint32_t list) {
    const uint32_t l = list & 1;
    uint32_t searched[4];
    uint32_t searchedCount = 0;
    for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t centre = c->subMv[b][l][0];
        // A centre within 8 quarter samples, two whole samples, of one already searched in both
        // components is skipped, as the earlier points were offered to all four blocks: (16, 0) is
        // dropped after (8, 4).
        bool near = false;
        for (uint32_t i = 0; i < searchedCount && !near; ++i)
            near = std::abs(X(centre) - X(searched[i])) <= 8 &&
                   std::abs(Y(centre) - Y(searched[i])) <= 8;
        if (near) continue;
        searched[searchedCount++] = centre;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = AddMv(centre, Pack(offsets[i][0], offsets[i][1]));
            uint16_t s[16];
            SubSads(c, ref, v, s);
            for (uint32_t k = 0; k < 4; ++k) UpdateSubCosts(c, l, k, 0, v, s);
        }
    }
}

void RefineSubPartitionsSubSample(MotionSearchContext* c, Picture* ref, uint32_t list,
                                  uint32_t block) {
    const uint32_t l = list & 1, b = block & 3;
    const uint32_t t = c->subShape[b];
    if (t < 4 || t > 6) return;
    for (int32_t step = 2; step >= 1; --step) {
        for (uint32_t i = 0; i < kSubCount[t]; ++i) {
            // The centre is fixed before its eight neighbours are measured. A vector that moved to
            // a half-sample position at step 2 can be refined at step 1; one already at a
            // quarter-sample position is left as it is.
            const uint32_t centre = c->subMv[b][l][kSubFirst[t] + i];
            if (X(centre) % (2 * step) != 0 || Y(centre) % (2 * step) != 0) continue;
            for (const auto& d : kSquare) {
                const uint32_t v = AddMv(centre, Pack(d[0] * step, d[1] * step));
                uint16_t s[16];
                SubSads(c, ref, v, s);
                UpdateSubCosts(c, l, b, t, v, s);
            }
        }
    }
}

void RefineSubMbPartitionsP(MotionSearchContext* c, EncoderMbContext* mb) {
    if (IsBMb(mb)) return;
    Picture* ref = Ref0(mb, 0);
    if (!ref) return;
    // PrepareMacroblockSearch leaves these costs alone, so lower values from the previous
    // macroblock could otherwise keep new ones out. Slot 0 holds the 8x8 result and is kept.
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t s = 4; s < kRingSlots; ++s) c->subCost[b][0][s] = kNone;
    LoadSource(c, mb);
    // List C is the single offset 0, so without reference use a split is judged from the 8x8
    // centres alone; list D adds a small dense square around them.
    const SearchRingList& ring = c->isReference ? c->ringD : c->ringC;
    SearchSubPartitions(c, ring.points, ring.points ? ring.pointCountL0 : 0, ref, 0);
    uint32_t part = 0;
    for (uint32_t b = 0; b < 4; ++b) {
        // Split and undivided costs are both whole-sample here, so they compare like with like.
        // The sum has 64 bits, and partitions still at kNone cannot wrap to a small value.
        uint64_t best = c->subCost[b][0][0];
        uint32_t shape = 3;
        for (uint32_t t = 4; t <= 6; ++t) {
            uint64_t sum = 0;
            for (uint32_t i = 0; i < kSubCount[t]; ++i) sum += c->subCost[b][0][kSubFirst[t] + i];
            if (sum < best) {
                best = sum;
                shape = t;
            }
        }
        if (shape == 3) {
            c->subMv[b][0][0] = c->mv[0][8 + b];
            c->subCost[b][0][0] = c->cost[0][8 + b];
        } else {
            c->subShape[b] = static_cast<uint8_t>(shape);
            RefineSubPartitionsSubSample(c, ref, 0, b);
            bool equal = true;
            for (uint32_t i = 1; i < kSubCount[shape]; ++i)
                equal = equal &&
                        c->subMv[b][0][kSubFirst[shape] + i] == c->subMv[b][0][kSubFirst[shape]];
            // Partitions that ended on one vector describe the same prediction as an undivided
            // block, so the split is dropped.
            if (equal) shape = 3;
        }
        c->subShape[b] = static_cast<uint8_t>(shape);
        c->subType[b] = static_cast<uint8_t>(shape - 3);
        // Flattens the blocks into the macroblock's partition order for CommitInterModeRd: shapes
        // 3, 6, 3, 4 give eight partitions, and partition 5 is block 2, index 0.
        for (uint32_t i = 0; i < kSubCount[shape] && part < 16; ++i, ++part) {
            c->partBlock[part] = static_cast<uint8_t>(b);
            c->partIndex[part] = static_cast<uint8_t>(i);
        }
    }
}

uint32_t CommitInterModeRd(MotionSearchContext* c, EncoderMbContext* mb,
                           uint32_t partitionCost[16]) {
    MbInfo& info = *mb->mbInfo;
    MbPredState& ps = *mb->predState;
    const bool bClass = info.mbClass == kMbB || info.mbClass == kMbBSkip;
    if (bClass && info.mbType == kMbTypeBDirect16x16) return kNone;
    Status s;
    if (EightByEightCandidate(info)) {
        // subType must come from DecideBSubMbTypes or RefineSubMbPartitionsP for this macroblock.
        for (uint32_t b = 0; b < 4; ++b) info.subMbType[b] = c->subType[b];
        s = SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                 info.subPredCode, info.subCount, &ps, 0, 3);
    } else {
        s = SetupMbPartitions(ps.direct8x8Inference, ps.chromaFormat, &info, &ps);
    }
    if (s != Status::kOk) return kNone;
    CopyShapeToMotion(mb);
    const uint32_t n = ps.partCount < 16 ? ps.partCount : 16;
    // Only the P refinement fills the sub-partition slots.
    if (bClass && n > 4) return kNone;
    const uint32_t firstSlot = kGroupFirst[ShapeGroup(info)];
    const auto refuse = [&](uint32_t i) {
        // Costs of the failing and all later partitions read as unusable; those before it keep
        // theirs, and what was stored for them stays in the macroblock.
        for (uint32_t k = i; k < n; ++k) partitionCost[k] = kNone;
        return kNone;
    };
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        PartitionRecord& r = ps.parts[i];
        const uint8_t code = r.predCode;
        const uint32_t k = firstSlot + i;
        // Up to four partitions map straight to search slots, so the pruning flags apply; a
        // bi-predicted one needs both lists enabled. More than four come from the P sub-partition
        // results.
        if (n <= 4 && code != kPredDirect) {
            if (k >= kRingSlots) return refuse(i);
            const bool e0 = c->enable[0][k] != 0, e1 = c->enable[1][k] != 0;
            if (!bClass && !e0) return refuse(i);
            if (bClass && ((code == kPredL0 && !e0) || (code == kPredL1 && !e1) ||
                           (code == kPredBi && (!e0 || !e1))))
                return refuse(i);
        }
        uint32_t b = 0, j = 0, sub = 0;
        if (code == kPredDirect) {
            int16_t d[4];
            if (PredictDirectPartitionMv(mb, i, d) != Status::kOk) return refuse(i);
            const uint32_t v[2] = {Pack(d[0], d[1]), Pack(d[2], d[3])};
            // The vector is passed as its own predictor, so the two differ by 0.
            StorePartition(mb, i, v, v);
        } else {
            if (code != kPredL0 && code != kPredL1 && code != kPredBi) return refuse(i);
            r.refIdxL0 = code == kPredL1 ? kRefIdxUnused : 0;
            r.refIdxL1 = code == kPredL0 ? kRefIdxUnused : 0;
            int16_t mvp[4];
            // Runs inside the loop because a partition can be the neighbour that predicts the
            // next, which needs it stored already.
            PredictPartitionMv(mb, i, mvp);
            const uint32_t pr[2] = {Pack(mvp[0], mvp[1]), Pack(mvp[2], mvp[3])};
            uint32_t v[2];
            if (n <= 4) {
                v[0] = c->mv[0][k];
                v[1] = c->mv[1][k];
            } else {
                b = c->partBlock[i] & 3;
                j = c->partIndex[i];
                const uint32_t t = c->subShape[b] >= 3 && c->subShape[b] <= 6 ? c->subShape[b] : 3;
                sub = kSubFirst[t] + j;
                if (sub >= kRingSlots) return refuse(i);
                v[0] = c->subMv[b][0][sub];
                v[1] = c->subMv[b][1][sub];
            }
            // Limits the vector to -512 to 511.75 samples; the costs looked up below were priced
            // before this clamp, against the search's predictors.
            for (uint32_t& w : v) w = Pack(Clamp(X(w), -2048, 2047), Clamp(Y(w), -2048, 2047));
            StorePartition(mb, i, v, pr);
        }
        // Read again since a direct partition entered with kPredDirect and its cost sits under the
        // list code its prediction left.
        const uint8_t used = r.predCode;
        uint32_t cost = kNone;
        const uint32_t slot = n <= 4 ? k : sub;
        if (slot < kRingSlots) {
            if (used == kPredBi) {
                cost = n <= 4 ? c->biCost[k] : kNone;
            } else if (used == kPredL0 || used == kPredL1) {
                // Depends on kPredL0 and kPredL1 being 4 and 5, so the difference is the list
                // number.
                cost = n <= 4 ? c->cost[used - 4][k] : c->subCost[b][used - 4][sub];
            }
        }
        // A partition without a vector (no ring point inside the level's range) is unusable.
        if (cost == kNone) return refuse(i);
        partitionCost[i] = cost;
        total += cost;
    }
    return Sat(total);
}

}  // namespace zx
