/*
 * Finds one coarse, whole-sample motion vector per 16x16 macroblock and reference list for a
 * picture, with a prediction choice. Each macroblock passes through three steps: its source
 * samples are loaded into a SquareSearchContext, the zero, neighbour and possibly co-located
 * vectors are compared by SAD, and the winner of each list starts a shrinking square search whose
 * result goes into the picture's MbMotionRecord. The context carries block, position, range and
 * step between the steps, so loading and neighbour lookup must come first. Plain and SSE2 forms
 * share the search loop and differ in how they measure SADs.
 */
#include "encoder/ratecontrol/coarse_search.h"

#include <cstdlib>

#include "base/simd.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/kernels/search_kernels.h"
#include "encoder/motion/mv_word.h"
#include "encoder/pred/planar_impl.h"

namespace zx {

namespace {

using mv_word::Pack;
using mv_word::X;
using mv_word::Y;
// Column in the low half, row in the high half: macroblock (3, 2) gives 0x00020003.
uint32_t Position(const SquareSearchContext* c) {
    return uint32_t{c->mbX} | uint32_t{c->mbY} << 16;
}

// (0, -1), (0, 1), (1, 0), (1, -1), (1, 1), (-1, 0), (-1, -1), (-1, 1) in half-sides.
constexpr int8_t kSquareOffsets[8][2] = {{0, -1}, {0, 1},  {1, 0},   {1, -1},
                                         {1, 1},  {-1, 0}, {-1, -1}, {-1, 1}};

// Vectors, range and half-side are all in quarter samples. With a range of 16 samples the limit is
// 64: a centre at x = 40 fails with shift 5 (40 + 32 = 72) and fits with shift 4 (40 + 16 = 56).
bool Fits(const SquareSearchContext* c, uint32_t centre, uint32_t shift) {
    const auto r = static_cast<int32_t>(c->rangeQuarter);
    const int32_t h = 1 << shift;
    return std::abs(X(centre)) + h <= r && std::abs(Y(centre)) + h <= r;
}

// Shrinks the square until it fits; false when it cannot.
bool FitSquare(SquareSearchContext* c) {
    while (!Fits(c, c->bestMv, c->stepShift) && c->stepShift > 2) --c->stepShift;
    // The loop also stops at shift 2, one whole sample, so the last size has to be tested again. A
    // false result ends the search with the best vector found so far.
    return Fits(c, c->bestMv, c->stepShift);
}

// Reference index 0 marks the list as used, and the later steps test for it. `cost` is the total
// that is compared; `word` holds the SAD in its low 16 bits and the vector cost in its high 16
// bits.
void SetList(MbMotionRecord* r, int list, uint32_t mv, uint32_t cost, uint32_t word) {
    (list ? r->refIdxL1 : r->refIdxL0) = 0;
    (list ? r->mvL1 : r->mvL0) = mv;
    r->costs[list][0] = cost;
    r->costs[list][1] = word;
}

uint8_t ListRef(const MbMotionRecord* r, int list) { return list ? r->refIdxL1 : r->refIdxL0; }
uint32_t ListMv(const MbMotionRecord* r, int list) { return list ? r->mvL1 : r->mvL0; }

// One share of a picture's macroblocks, the half-open index range first to end. The job receives
// this struct by address as an integer, so it must outlive the run.
struct CoarseSearchJob {
    uint32_t first;
    uint32_t end;
    Picture* source;
    Picture* refL0;
    Picture* refL1;
    uint32_t range;
    uint32_t lambda16;
    MbAnalysisRecords* records;
};

uint32_t CoarseMotionSearchJob(uintptr_t arg) {
    const auto* j = reinterpret_cast<const CoarseSearchJob*>(arg);
    CoarseMotionSearchFull(j->range, j->refL0, j->refL1, j->first, j->end, j->lambda16, j->source,
                           j->records);
    return 0;
}

}  // namespace

// Marks both lists unused and sets every cost to 0xFFFFFFFF, the value Refine later reads as "not
// measured". A list that is then skipped keeps these values, so it cannot win by a stale cost.
void ResetMotionRecord(MbMotionRecord* r) {
    *r = MbMotionRecord{};
    r->refIdxL0 = r->refIdxL1 = kRefIdxUnused;
    r->mvL0 = r->mvL1 = kNoMotionVector;
    r->predCode = 0;
    for (auto& pair : r->costs) pair[0] = pair[1] = 0xFFFFFFFFu;
}

void LoadSearchBlock(SquareSearchContext* ctx, Picture* source, uint32_t mbX, uint32_t mbY,
                     uint32_t mbIndex) {
    Pick(kLoadSourceMbPair)(source, mbX, mbY, ctx->block, nullptr);
    // The pointer refers to the context's own buffer. A copied context would still point into the
    // one it was copied from until a block is loaded into it again.
    ctx->blockPtr = ctx->block;
    ctx->mbIndex = mbIndex;
    ctx->mbX = static_cast<uint16_t>(mbX);
    ctx->mbY = static_cast<uint16_t>(mbY);
}

namespace {

// Slot of each kSquareOffsets entry in the square kernels' results: the order in which the
// square's SADs are measured (they are compared in kSquareOffsets order).
constexpr int kRingSlot[8] = {0, 1, 3, 6, 7, 2, 4, 5};

// Point k (kSquareOffsets order) of the square of half-side 1 << shift around (cx, cy).
uint32_t SquarePoint(int32_t cx, int32_t cy, uint32_t shift, int k) {
    // Offsets count half-sides: around (8, -4) with shift 3, entry 3, which is (1, -1), gives (16,
    // -12).
    return Pack(static_cast<int16_t>(cx + (kSquareOffsets[k][0] * (1 << shift))),
                static_cast<int16_t>(cy + (kSquareOffsets[k][1] * (1 << shift))));
}

// The square's vectors in slot order.
void SquareVectors(int32_t cx, int32_t cy, uint32_t shift, uint32_t (&mvs)[8]) {
    // Entry 2, the point to the right, goes to slot 3, for example. Readers of the SADs must go
    // through kRingSlot in the same way.
    for (int k = 0; k < 8; ++k) mvs[kRingSlot[k]] = SquarePoint(cx, cy, shift, k);
}

// The eight SADs of the square of half-side 1 << shift around centre (cx, cy), in slot order,
// one UniPredCost each.
void MeasureSquarePlain(const SquareSearchContext* ctx, Picture* ref, int32_t cx, int32_t cy,
                        uint32_t shift, uint16_t (&sads)[8]) {
    uint32_t mvs[8];
    SquareVectors(cx, cy, shift, mvs);
    for (int i = 0; i < 8; ++i)
        sads[i] = static_cast<uint16_t>(UniPredCost(ctx->blockPtr, Position(ctx), ref, mvs[i]));
}

}  // namespace

// Four positions at a time, then three, then one each; each position clamped as UniPredCost
// clamps it.
bool MeasureWholeSampleSse2(const SquareSearchContext* ctx, Picture* ref, const uint32_t* mvs,
                            uint32_t count, uint32_t* sads) {
    // False means that nothing was written to `sads`, and the caller must measure by another way.
    // This happens with SIMD off or without a created half-sample cache for the reference.
    const HalfPelCache* c = ref->pictureBuffer.halfPelCache[0];
    if (!SimdOn() || !c || !HalfPelCacheCreated(c)) return false;
    // Has to come before PlanesOf, whose plane pointers and limits are used for all positions
    // below.
    planar::EnsurePlanesBuilt(ref);
    const PlanarLumaPlanes planes = planar::PlanesOf(ref);
    SearchBlockDesc desc{};
    desc.stride = static_cast<int32_t>(planes.stride);
    desc.stride2 = 2 * desc.stride;
    desc.full = planes.plane[0];
    desc.source = ctx->blockPtr;
    const int32_t baseX = 16 * int32_t{ctx->mbX}, baseY = 16 * int32_t{ctx->mbY};
    uint32_t k = 0;
    while (k < count) {
        // Eight vectors go as 4 + 4, seven as 4 + 3, and six as 4 + 1 + 1, since a remainder of
        // two has no kernel of its own here.
        const uint32_t n = count - k >= 4 ? 4 : count - k == 3 ? 3 : 1;
        const uint8_t* pos[4];
        for (uint32_t i = 0; i < n; ++i) {
            // The shift drops the quarter-sample fraction, so the SAD belongs to the given vector
            // only if that vector is at whole samples. The clamp keeps the block's corner from
            // going more than 19 samples left of or above the picture.
            const int32_t x = planar::Clamp(baseX + (X(mvs[k + i]) >> 2), -19, planes.xLimit);
            const int32_t y = planar::Clamp(baseY + (Y(mvs[k + i]) >> 2), -19, planes.yLimit);
            pos[i] = planes.plane[0] + ptrdiff_t{y} * planes.stride + x;
        }
        uint16_t got[4];
        if (n == 4)
            Sad16x16x4Sse2(pos, &desc, got);
        else if (n == 3)
            Sad16x16x3Sse2(pos, &desc, got);
        else
            Sad16x16x1Sse2(pos[0], &desc, got);
        for (uint32_t i = 0; i < n; ++i) sads[k + i] = got[i];
        k += n;
    }
    return true;
}

namespace {

// The same SADs of the square: one square-kernel call when no point reaches the clamp, else
// the whole-sample positions four at a time.
void MeasureSquareSse2(const SquareSearchContext* ctx, Picture* ref, int32_t cx, int32_t cy,
                       uint32_t shift, uint16_t (&sads)[8]) {
    const HalfPelCache* c = ref->pictureBuffer.halfPelCache[0];
    if (!SimdOn() || !c || !HalfPelCacheCreated(c)) {
        MeasureSquarePlain(ctx, ref, cx, cy, shift, sads);
        return;
    }
    planar::EnsurePlanesBuilt(ref);
    const PlanarLumaPlanes planes = planar::PlanesOf(ref);
    const int32_t x = 16 * int32_t{ctx->mbX} + (cx >> 2), y = 16 * int32_t{ctx->mbY} + (cy >> 2);
    // Half-side in whole samples, which needs a shift of at least 2; the search never goes below
    // that.
    const int32_t h = 1 << (shift - 2);
    // The square kernel addresses all points relative to one pointer and cannot clamp them singly.
    // In macroblock column 0 with cx = -64, x is -16: a half-side of 2 reaches -18 and passes,
    // while 8 reaches -24 and takes the clamped way below.
    if (shift <= 5 && x - h >= -19 && x + h <= planes.xLimit && y - h >= -19 &&
        y + h <= planes.yLimit) {
        SearchBlockDesc desc{};
        desc.stride = static_cast<int32_t>(planes.stride);
        desc.source = ctx->blockPtr;
        // The kernels read the top row's middle point alone.
        const uint8_t* top[1] = {planes.plane[0] + ptrdiff_t{y - h} * planes.stride + x};
        // Shifts 2 to 5 select kernels 0 to 3, for half-sides of 1, 2, 4 and 8 samples.
        Square16x16SadKernels[shift - 2](top, &desc, sads);
        return;
    }
    uint32_t mvs[8], wide[8];
    SquareVectors(cx, cy, shift, mvs);
    if (!MeasureWholeSampleSse2(ctx, ref, mvs, 8, wide)) {
        MeasureSquarePlain(ctx, ref, cx, cy, shift, sads);
        return;
    }
    for (int i = 0; i < 8; ++i) sads[i] = static_cast<uint16_t>(wide[i]);
}

using MeasureSquareFn = void (*)(const SquareSearchContext*, Picture*, int32_t, int32_t, uint32_t,
                                 uint16_t (&)[8]);

// The measuring function is a template argument so that both forms run the same walk. Any
// replacement must fill the SADs in slot order, or costs will be credited to the wrong vectors.
template <MeasureSquareFn Measure>
void SquareSearch(SquareSearchContext* ctx, Picture* ref, uint32_t startMv, uint16_t startSad,
                  uint32_t* outMv, uint32_t outCosts[2]) {
    // A poor start, with a SAD above 1200, begins with a half-side of 8 samples and a better one
    // with 2.
    ctx->stepShift = startSad > 1200 ? 5 : 3;
    // The start enters with its bare SAD and no vector cost, so a point of the square must beat it
    // with its own vector cost included.
    ctx->bestWord = startSad;
    ctx->bestCost = startSad;
    ctx->bestMv = Pack(X(startMv) & ~3, Y(startMv) & ~3);
    // Vector bits are counted from the start vector as it was passed in, before rounding to whole
    // samples, and this origin stays fixed while the centre moves.
    const int32_t px = X(startMv), py = Y(startMv);
    const uint32_t refBits = RefIdxBitCostTable[1];
    bool go = FitSquare(ctx);
    while (go) {
        const int32_t cx = X(ctx->bestMv), cy = Y(ctx->bestMv);
        uint16_t sads[8];
        Measure(ctx, ref, cx, cy, ctx->stepShift, sads);
        // The square's vectors take three x and three y components: their bits made once each.
        uint32_t bitsX[3], bitsY[3];
        for (int o = 0; o < 3; ++o) {
            const int32_t step = (o - 1) * (1 << ctx->stepShift);
            bitsX[o] = MvBitCost(static_cast<int16_t>(cx + step) - px);
            bitsY[o] = MvBitCost(static_cast<int16_t>(cy + step) - py);
        }
        uint32_t best = ctx->bestCost, bestWord = 0;
        int bestK = -1;
        for (int k = 0; k < 8; ++k) {
            // lambda16 is a 16.16 fixed-point factor: with 0x40000, which is 4.0, a sum of 5 bits
            // costs 20. The offsets -1, 0 and 1 are moved up by one to index the bit arrays.
            const uint32_t mvCost =
                ((bitsX[kSquareOffsets[k][0] + 1] + bitsY[kSquareOffsets[k][1] + 1] + refBits) *
                 ctx->lambda16) >>
                16;
            const uint32_t sad = sads[kRingSlot[k]];
            const uint32_t cost = sad + mvCost;
            // The strict comparison keeps the centre on a tie, and among equal points the earlier
            // entry of kSquareOffsets. It also makes each move lower the cost, so the walk cannot
            // circle between equal points.
            if (cost < best) {
                best = cost;
                bestK = k;
                bestWord = sad | mvCost << 16;
            }
        }
        // A better point becomes the new centre at the same step. Without one the step is halved,
        // and the search ends when a half-side of one sample brings no gain.
        if (bestK >= 0) {
            ctx->bestMv = SquarePoint(cx, cy, ctx->stepShift, bestK);
            ctx->bestCost = best;
            ctx->bestWord = bestWord;
        } else if (ctx->stepShift == 2) {
            break;
        } else {
            --ctx->stepShift;
        }
        // A move can bring the centre closer to the range limit, so the square is fitted again.
        // The step is never enlarged afterwards.
        go = FitSquare(ctx);
    }
    *outMv = ctx->bestMv;
    outCosts[0] = ctx->bestCost;
    outCosts[1] = ctx->bestWord;
}

}  // namespace

// startSad is not measured again; it must be the SAD of startMv for the block and reference given
// here.
void SquarePatternSearch(SquareSearchContext* ctx, Picture* ref, uint32_t startMv,
                         uint16_t startSad, uint32_t* outMv, uint32_t outCosts[2]) {
    SquareSearch<MeasureSquarePlain>(ctx, ref, startMv, startSad, outMv, outCosts);
}

void SquarePatternSearchSse2(SquareSearchContext* ctx, Picture* ref, uint32_t startMv,
                             uint16_t startSad, uint32_t* outMv, uint32_t outCosts[2]) {
    SquareSearch<MeasureSquareSse2>(ctx, ref, startMv, startSad, outMv, outCosts);
}

// Each list's candidates are zero, the neighbours' vectors and, with both lists, the co-located
// one's halved: the first of the least SAD wins (a repeat cannot displace it, so each vector is
// measured once), four whole-sample positions at a time where the SSE2 form measures them.
void CheckNeighbourCandidates(SquareSearchContext* ctx, MbMotionRecord* candidate) {
    ResetMotionRecord(candidate);
    Picture* refs[2] = {ctx->refL0, ctx->refL1};
    const uint32_t pos = Position(ctx);
    uint32_t colMv[2] = {0, 0};
    bool col = false;
    // The co-located vector needs both references: it comes from the record at the same macroblock
    // index in the second reference's own analysis, and counts only if that record used list 0.
    if (refs[0] && refs[1]) {
        const MbAnalysisRecords& colRecords = refs[1]->mbAnalysis;
        if (colRecords.motion && ctx->mbIndex < colRecords.mbCount) {
            const MbMotionRecord& c = colRecords.motion[ctx->mbIndex];
            if (c.refIdxL0 == 0) {
                const int32_t hx = X(c.mvL0) / 2, hy = Y(c.mvL0) / 2;
                // Masking rounds towards minus infinity after the halving: a component of 28
                // becomes 14, then 12 for list 0, while -14 becomes -16 for list 1.
                colMv[0] = Pack(hx & ~3, hy & ~3);
                colMv[1] = Pack(-hx & ~3, -hy & ~3);
                col = true;
            }
        }
    }
    for (int l = 0; l < 2; ++l) {
        if (!refs[l]) continue;
        // Room for zero, the co-located vector and every neighbour, so `add` needs no bounds
        // check.
        constexpr uint32_t kMost = 2 + sizeof(ctx->neighbours) / sizeof(ctx->neighbours[0]);
        uint32_t mvs[kMost] = {0};
        uint32_t count = 1, fractions = 0;
        const auto add = [&](uint32_t v) {
            for (uint32_t i = 0; i < count; ++i)
                if (mvs[i] == v) return;
            mvs[count++] = v;
            fractions |= v;
        };
        for (const MbMotionRecord* n : ctx->neighbours)
            if (n && ListRef(n, l) == 0) add(ListMv(n, l));
        if (col) add(colMv[l]);
        uint32_t sads[kMost];
        // A fraction in either component of any candidate sends the whole list to UniPredCost,
        // because the whole-sample measurement would drop it.
        if ((fractions & 0x00030003u) != 0 ||
            !MeasureWholeSampleSse2(ctx, refs[l], mvs, count, sads))
            for (uint32_t i = 0; i < count; ++i)
                sads[i] = UniPredCost(ctx->blockPtr, pos, refs[l], mvs[i]);
        uint32_t best = 0;
        for (uint32_t i = 1; i < count; ++i)
            if (sads[i] < sads[best]) best = i;
        // No vector cost is added here, so total and word are both the plain SAD. A 16x16 block of
        // 8-bit samples gives at most 65280, which leaves the word's high half zero.
        SetList(candidate, l, mvs[best], sads[best], sads[best]);
    }
    candidate->predCode = candidate->refIdxL0 == kRefIdxUnused   ? kPredL1
                          : candidate->refIdxL1 == kRefIdxUnused ? kPredL0
                                                                 : kPredBi;
}

namespace {

using SquareSearchFn = void (*)(SquareSearchContext*, Picture*, uint32_t, uint16_t, uint32_t*,
                                uint32_t[2]);

template <SquareSearchFn Search>
void Refine(SquareSearchContext* ctx, const MbMotionRecord* candidate, MbMotionRecord* out) {
    ResetMotionRecord(out);
    Picture* refs[2] = {ctx->refL0, ctx->refL1};
    for (int l = 0; l < 2; ++l) {
        // The candidate's reference index decides whether a list is searched; its predCode is not
        // consulted.
        if (ListRef(candidate, l) != 0 || !refs[l]) continue;
        uint32_t mv = 0, costs[2] = {0, 0};
        Search(ctx, refs[l], ListMv(candidate, l),
               static_cast<uint16_t>(candidate->costs[l][1] & 0xFFFF), &mv, costs);
        SetList(out, l, mv, costs[0], costs[1]);
    }
    uint32_t biSad = 65535;
    if (refs[0] && refs[1] && out->refIdxL0 == 0 && out->refIdxL1 == 0) {
        biSad = BiPredCost(ctx->blockPtr, Position(ctx), refs[0], out->mvL0, refs[1], out->mvL1);
        // Bi-prediction pays for both vectors: vector costs of 20 and 30 with a SAD of 900 give a
        // total of 950. The two vectors are taken as found, without a joint search.
        const uint32_t m = (out->costs[0][1] >> 16) + (out->costs[1][1] >> 16);
        out->costs[2][1] = biSad | m << 16;
        out->costs[2][0] = biSad + (m & 0xFFFF);
    }
    const uint32_t c0 = out->costs[0][0], c1 = out->costs[1][0], cb = out->costs[2][0];
    const uint32_t s0 = out->costs[0][1] & 0xFFFF, s1 = out->costs[1][1] & 0xFFFF;
    // A list qualifies if it costs at most twice the other. For an unused other list, doubling
    // 0xFFFFFFFF wraps to 0xFFFFFFFE, which any measured cost passes. Costs of 500 and 1200 leave
    // list 0 alone, since 1200 exceeds 1000.
    const bool q0 = c0 != 0xFFFFFFFFu && c0 <= 2 * c1 && s0 < ctx->sadLimit;
    const bool q1 = c1 != 0xFFFFFFFFu && c1 <= 2 * c0 && s1 < ctx->sadLimit;
    const bool qb =
        q0 && q1 && cb != 0xFFFFFFFFu && cb <= 2 * c0 && cb <= 2 * c1 && biSad < ctx->sadLimit;
    // Bi-prediction comes first, but needs both lists to qualify. With costs of 500 and 900, a
    // bi-predicted cost of 800 passes both doubled limits. If it fails, list 1 is taken before
    // list 0, and 0 means that neither qualified.
    out->predCode = qb ? kPredBi : q1 ? kPredL1 : q0 ? kPredL0 : 0;
}

}  // namespace

void RefineMotionCandidates(SquareSearchContext* ctx, const MbMotionRecord* candidate,
                            MbMotionRecord* out) {
    Refine<SquarePatternSearch>(ctx, candidate, out);
}

// The SSE2 square search reads the reference's full-sample plane only while UseSimdKernels is
// 1 and measures through UniPredCost otherwise, with the same results.
void RefineMotionCandidatesSse2(SquareSearchContext* ctx, const MbMotionRecord* candidate,
                                MbMotionRecord* out) {
    Refine<SquarePatternSearchSse2>(ctx, candidate, out);
}

// Unlike CheckNeighbourCandidates, this rounds the neighbours' vectors to whole samples first and
// uses no co-located vector, so no list has to leave the whole-sample path because of a fraction.
void CheckNeighbourCandidatesSse2(SquareSearchContext* ctx, MbMotionRecord* candidate) {
    ResetMotionRecord(candidate);
    Picture* refs[2] = {ctx->refL0, ctx->refL1};
    for (int l = 0; l < 2; ++l) {
        if (!refs[l]) continue;
        // Zero, then each neighbour's vector of this list at whole samples, without repeats.
        uint32_t mvs[5] = {0, 0, 0, 0, 0};
        // Slot 0 is the zero vector, which leaves four for the neighbours; both five-entry arrays
        // must grow if the context ever holds more.
        uint32_t count = 1;
        for (const MbMotionRecord* n : ctx->neighbours) {
            if (!n || ListRef(n, l) != 0) continue;
            const uint32_t v = Pack(X(ListMv(n, l)) & ~3, Y(ListMv(n, l)) & ~3);
            bool seen = false;
            for (uint32_t i = 0; i < count; ++i) seen = seen || mvs[i] == v;
            if (!seen) mvs[count++] = v;
        }
        uint32_t sads[5];
        if (!MeasureWholeSampleSse2(ctx, refs[l], mvs, count, sads))
            for (uint32_t i = 0; i < count; ++i)
                sads[i] = UniPredCost(ctx->blockPtr, Position(ctx), refs[l], mvs[i]);
        uint32_t best = 0;
        for (uint32_t i = 1; i < count; ++i)
            if (sads[i] < sads[best]) best = i;
        SetList(candidate, l, mvs[best], sads[best], sads[best]);
    }
    candidate->predCode = candidate->refIdxL0 == kRefIdxUnused   ? kPredL1
                          : candidate->refIdxL1 == kRefIdxUnused ? kPredL0
                                                                 : kPredBi;
}

namespace {

// The square search's context over both references at the lookahead's range and lambda.
SquareSearchContext CoarseSearchContext(uint32_t searchRange, Picture* ref0, Picture* ref1,
                                        uint32_t lambda16) {
    SquareSearchContext ctx{};
    ctx.rangeSamples = searchRange;
    // Converts whole samples to the quarter samples in which Fits compares vectors.
    ctx.rangeQuarter = searchRange * 4;
    ctx.refL0 = ref0;
    ctx.refL1 = ref1;
    ctx.lambda16 = lambda16;
    return ctx;
}

}  // namespace

void CoarseMotionSearchFull(uint32_t searchRange, Picture* ref0, Picture* ref1, uint32_t first,
                            uint32_t end, uint32_t lambda16, Picture* picture,
                            MbAnalysisRecords* records) {
    // Also guards the division by mbWidth below.
    if (!records->motion || records->mbWidth == 0) return;
    if (end > records->mbCount) end = records->mbCount;
    SquareSearchContext ctx = CoarseSearchContext(searchRange, ref0, ref1, lambda16);
    for (uint32_t idx = first; idx < end; ++idx) {
        const uint32_t mbY = idx / records->mbWidth, mbX = idx % records->mbWidth;
        LoadSearchBlock(&ctx, picture, mbX, mbY, idx);
        // The highest limit: a real 16x16 SAD of at most 65280 passes, and the 65535 of an
        // unmeasured one does not.
        ctx.sadLimit = 65535;
        MbNeighbourRecords(records, idx, static_cast<int32_t>(first), static_cast<int32_t>(end),
                           mbX, mbY, ctx.neighbours);
        MbMotionRecord candidate;
        CheckNeighbourCandidates(&ctx, &candidate);
        // The square search visits whole samples only, where the SSE2 form measures the same.
        RefineMotionCandidatesSse2(&ctx, &candidate, MbMotionRecordAt(records, idx));
    }
}

void CoarseMotionSearchDecimated(uint32_t searchRange, Picture* ref0, Picture* ref1, uint32_t first,
                                 uint32_t end, uint32_t lambda16, uint8_t everyMb, Picture* picture,
                                 MbAnalysisRecords* records) {
    if (!records->motion || records->mbWidth == 0) return;
    SquareSearchContext ctx = CoarseSearchContext(searchRange, ref0, ref1, lambda16);
    // Without the SSE2 road no candidate is checked, so every visited record ends reset.
    const bool simd = UseSimdKernels == 1;
    // With a step of 2, every second column of every second row is visited: 2040 of the 8160
    // macroblocks in a picture of 120 by 68. Records in between are not written here.
    const uint32_t step = everyMb ? 1 : 2;
    for (uint32_t mbY = 0; mbY < records->mbHeight; mbY += step) {
        for (uint32_t mbX = 0; mbX < records->mbWidth; mbX += step) {
            const uint32_t idx = mbY * records->mbWidth + mbX;
            LoadSearchBlock(&ctx, picture, mbX, mbY, idx);
            ctx.sadLimit = 65535;
            MbNeighbourRecordsDecimated(records, idx, static_cast<int32_t>(first),
                                        static_cast<int32_t>(end), mbX, mbY, ctx.neighbours);
            MbMotionRecord candidate;
            if (simd)
                CheckNeighbourCandidatesSse2(&ctx, &candidate);
            else
                ResetMotionRecord(&candidate);
            RefineMotionCandidatesSse2(&ctx, &candidate, MbMotionRecordAt(records, idx));
        }
    }
}

void CoarseMotionSearchParallel(WorkerPool* pool, uint32_t searchRange, Picture* ref0,
                                Picture* ref1, uint32_t lambda16, Picture* picture,
                                MbAnalysisRecords* records) {
    // Without any reference the records stay as they were, and the mean is not recomputed.
    if (!ref0 && !ref1) return;
    const uint32_t n = records->mbCount;
    // Two adjoining halves: 99 macroblocks split into 0 to 48 and 49 to 98. Each job writes
    // records of its own range alone.
    CoarseSearchJob jobs[2] = {
        {0, n >> 1, picture, ref0, ref1, searchRange, lambda16, records},
        {n >> 1, n, picture, ref0, ref1, searchRange, lambda16, records},
    };
    PoolJob pj[2] = {{CoarseMotionSearchJob, reinterpret_cast<uintptr_t>(&jobs[0])},
                     {CoarseMotionSearchJob, reinterpret_cast<uintptr_t>(&jobs[1])}};
    if (pool) {
        // Both jobs must have finished when this returns, because they point into this stack frame
        // and the step below needs all the records.
        WorkerPoolRun(pool, pj, 2);
    } else {
        for (const PoolJob& j : pj) (void)j.fn(j.arg);
    }
    MeanMotionSadAll(records);
}

}  // namespace zx
