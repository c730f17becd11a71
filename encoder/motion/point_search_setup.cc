// The set-up of a macroblock's point-table search: its search centres, from the 16x16
// predictors or from the pre-analysis records checked by a square-pattern search, and the
// per-macroblock parameters.
#include <cmath>
#include <cstring>

#include "base/motion_storage.h"
#include "base/rounding.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/motion/point_search_impl.h"
#include "encoder/ratecontrol/coarse_search.h"

namespace zx {

using namespace point_search;

namespace {

bool IsBMb(uint8_t mbClass) { return mbClass == kMbB || mbClass == kMbBSkip; }

}  // namespace

// The result is a fixed-point weight with 16 fraction bits, used as (bits x lambda16) >> 16. For
// example, lambda 4 gives sqrt 2 and 131072, so 20 motion bits cost 40.
uint32_t MotionLambda16(double lambda) {
    const double v = RoundTo1024th(std::sqrt(lambda) * 65536.0) + 0.5;
    // Written as a negated test so that a NaN, which fails every comparison, also gives 0 instead
    // of reaching the cast.
    if (!(v > 0.0)) return 0;
    // Held at the maximum first, because converting a double outside the range of uint32_t is
    // undefined.
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Vectors stay in quarter samples in p until the centres are written. Each starts as the 16x16
// predictor, may give way to the recorded vector, and that in turn to a searched one. The point
// counts come last, since shortening them depends on which lists were searched.
void FastMacroblockMotionSearch(EncoderMbContext* mb, uint32_t countL0, uint32_t countL1,
                                uint32_t usePreAnalysis, uint32_t neighbourhoodFlag, uint32_t range,
                                uint32_t, uint32_t verticalMvRange, int16_t centre[4],
                                uint8_t preRefIdx[2], uint16_t pointCount[2]) {
    const bool bMb = IsBMb(mb->mbInfo->mbClass);
    const int lists = bMb ? 2 : 1;
    int16_t mvp[4];
    PredictMv16x16Ref0(mb, mvp);
    uint32_t p[2] = {Pack(mvp[0], mvp[1]), bMb ? Pack(mvp[2], mvp[3]) : 0u};
    preRefIdx[0] = preRefIdx[1] = kRefIdxUnused;
    bool searched[2] = {false, false};
    MbAnalysisRecords& records = mb->picture->mbAnalysis;
    MbMotionRecord* rec =
        records.motion && mb->mbAddr < records.mbCount ? &records.motion[mb->mbAddr] : nullptr;
    uint8_t c = 0;
    uint32_t r[2] = {0, 0};
    // c and r keep the record as it was on entry: the searches below overwrite rec, while the
    // neighbour comparison at the end still needs the old vectors.
    if (usePreAnalysis && rec) {
        preRefIdx[0] = rec->refIdxL0;
        preRefIdx[1] = rec->refIdxL1;
        c = rec->predCode;
        r[0] = rec->mvL0;
        r[1] = rec->mvL1;
        const uint32_t lambda16 = MotionLambda16(mb->lambda);
        const uint32_t position = mb->mbX | mb->mbY << 16;
        for (int l = 0; l < lists; ++l) {
            Picture* ref0 = RefPicture(mb, static_cast<uint32_t>(l), 0);
            if (!ref0) continue;
            const uint32_t v = p[l];
            bool search = false;
            uint32_t sad0 = 0;
            // Without a recorded reference there is no vector to trust as a centre, so the
            // predictor seeds a search of reference 0.
            if (preRefIdx[l] == kRefIdxUnused) {
                sad0 = UniPredCost(mb->sourceLuma, position, ref0, v);
                search = true;
            } else if (v != r[l] && (c == 4 + l || c == kPredBi)) {
                // The recorded vector becomes the centre. The predictor is only tried against it
                // for reference 0, and only when they lie more than 8 quarter samples (two full
                // samples) apart in a component.
                p[l] = r[l];
                if (preRefIdx[l] == 0) {
                    const int32_t dx = X(v) - X(r[l]), dy = Y(v) - Y(r[l]);
                    if (std::abs(dx) > 8 || std::abs(dy) > 8) {
                        sad0 = UniPredCost(mb->sourceLuma, position, ref0, v);
                        const uint32_t refCount = l ? mb->refCount1 : mb->refCount0;
                        const uint32_t m =
                            ((MvBitCost(dx) + MvBitCost(dy) + RefIdxBitCostTable[refCount & 127]) *
                             lambda16) >>
                            16;
                        // The recorded vector's cost, priced as if coded against the predictor:
                        // the low 16 bits of the stored cost plus the motion bits of the
                        // difference. The predictor must beat this on its SAD alone.
                        const uint32_t cost = (rec->costs[l][1] & 0xFFFF) + m;
                        search = std::abs(dx) > 4000 || std::abs(dy) > 4000 || sad0 < cost;
                    }
                }
            }
            if (search) {
                SquareSearchContext sc{};
                // The window is what verticalMvRange leaves beyond range, at most 64 full samples:
                // 64 and 16 give 48, or 192 quarter samples.
                const uint32_t window = verticalMvRange - range < 64 ? verticalMvRange - range : 64;
                sc.rangeSamples = window;
                sc.rangeQuarter = window * 4;
                LoadSearchBlock(&sc, mb->picture, mb->mbX, mb->mbY, mb->mbAddr);
                sc.lambda16 = lambda16;
                uint32_t best = 0, costs[2] = {0, 0};
                SquarePatternSearch(&sc, ref0, v, static_cast<uint16_t>(sad0), &best, costs);
                // Replaces the recorded vector possibly put here above. The record now describes
                // reference 0, but preRefIdx keeps the value read on entry.
                p[l] = best;
                (l ? rec->refIdxL1 : rec->refIdxL0) = 0;
                (l ? rec->mvL1 : rec->mvL0) = best;
                rec->costs[l][0] = costs[0];
                rec->costs[l][1] = costs[1];
                searched[l] = true;
            }
        }
    }
    for (int l = 0; l < 2; ++l) {
        // Division truncates towards zero, so -5 quarter samples become -1 full sample, not -2 as
        // a shift would give.
        centre[2 * l] = static_cast<int16_t>(X(p[l]) / 4);
        centre[2 * l + 1] = static_cast<int16_t>(Y(p[l]) / 4);
    }
    if (!bMb && mb->mvLimitOn) {
        // The limited row is derived afresh with a shift, which rounds down, so centre[1] can
        // change even when neither limit applies.
        int32_t y = Y(p[0]) >> 2;
        const int32_t row16 = 16 * static_cast<int32_t>(mb->mbY);
        const auto rg = static_cast<int32_t>(range);
        const bool edge = mb->subPictureRowEdge != 0;
        const int32_t top = edge ? mb->minRowInt : mb->minRowFrac;
        const int32_t bottom = edge ? mb->maxRowInt : mb->maxRowFrac;
        // Keeps the 16 rows of the block plus the search range above the bottom limit. With bottom
        // 200, row16 160, range 16 and y 20, the reach is 212, so y becomes 8. The top limit is
        // applied second and wins if both cannot hold.
        if (bottom < row16 + rg + 16 + y) y = bottom - row16 - rg - 16;
        if (y + row16 - rg < top) y = rg + top - row16;
        centre[1] = static_cast<int16_t>(y);
    }
    // The counts saturate: a table of more points is searched over its first (nearest) rings.
    pointCount[0] = static_cast<uint16_t>(countL0 < kMaxSearchPoints ? countL0 : kMaxSearchPoints);
    pointCount[1] = static_cast<uint16_t>(countL1 < kMaxSearchPoints ? countL1 : kMaxSearchPoints);
    if (!usePreAnalysis || !rec || mb->mvLimitOn || !neighbourhoodFlag) return;
    // A list searched here has a new centre that the neighbours' agreement with the old vector
    // says nothing about, so it keeps its full count.
    if (searched[0] && (!bMb || searched[1])) return;
    const uint32_t n = records.mbWidth * records.mbHeight;
    // The tolerance in quarter samples grows with the picture: 99 macroblocks need equal vectors,
    // 396 allow 4 and 8160 allow 16.
    const int32_t t = n > 1200 ? 16 : n >= 397 ? 8 : n >= 100 ? 4 : 0;
    const auto w = static_cast<int32_t>(records.mbWidth),
               h = static_cast<int32_t>(records.mbHeight);
    const auto x0 = static_cast<int32_t>(mb->mbX), y0 = static_cast<int32_t>(mb->mbY);
    // A list can only agree if the recorded prediction code uses it.
    bool agree[2] = {c == kPredL0 || c == kPredBi, bMb && (c == kPredL1 || c == kPredBi)};
    for (int l = 0; l < 2; ++l) agree[l] = agree[l] && !searched[l];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || x0 + dx < 0 || x0 + dx >= w || y0 + dy < 0 || y0 + dy >= h)
                continue;
            // Neighbours are read in their present state, so those already searched show their
            // updated vectors. Their reference and prediction code are not compared.
            const MbMotionRecord& nb = records.motion[(y0 + dy) * w + x0 + dx];
            for (int l = 0; l < 2; ++l) {
                const uint32_t v = l ? nb.mvL1 : nb.mvL0;
                if (v != r[l] && (std::abs(X(v) - X(r[l])) > t || std::abs(Y(v) - Y(r[l])) > t))
                    agree[l] = false;
            }
        }
    }
    // Nine points are the centre and its first ring, (2 x 1 + 1)^2.
    if (agree[0]) pointCount[0] = 9;
    if (agree[1]) pointCount[1] = 9;
    if (bMb) {
        // The list the record did not use can never agree by itself, so it is shortened along with
        // the one that did.
        if (c == kPredL0 && agree[0]) {
            pointCount[1] = 9;
        } else if (c == kPredL1 && agree[1]) {
            pointCount[0] = 9;
        }
    }
}

// Fills only what holds for the whole macroblock. The list, reference, predictors and partition
// shape are left untouched and must be set before the cost functions read them.
void SetupMotionSearch(MotionSearchParams* p, uint32_t flags, EncoderMbContext* mb,
                       uint32_t searchMode, uint32_t range, uint32_t gridStep,
                       uint32_t verticalMvRange) {
    p->flags = flags;
    p->searchMode = static_cast<uint8_t>(searchMode);
    p->lambda16 = MotionLambda16(mb->lambda);
    // The masked bit is kept as it is (4 here, 0x40 below), so these fields are to be tested for
    // nonzero, not compared with 1.
    p->noSub8x8 = flags & kSearchNoSub8x8;
    p->only16x16 = flags & kSearchOnly16x16;
    p->usePreAnalysis = searchMode >= 2 && searchMode <= 5 ? 1 : 0;
    p->mbX = static_cast<int16_t>(mb->mbX);
    p->mbY = static_cast<int16_t>(mb->mbY);
    const PictureBuffer& b = mb->picture->pictureBuffer;
    p->mbSource = b.lumaOrigin + 16 * ptrdiff_t{mb->mbX} + 16 * ptrdiff_t{mb->mbY} * b.lumaStride;
    p->sourceStride = b.lumaStride;
    p->sourceBlock = mb->sourceLuma;
    // The first entry's point count stands for the whole list; a list without buffers counts 0
    // points.
    const uint32_t c0 = mb->searchL0 ? mb->searchL0->entry[0].pointCount : 0;
    const uint32_t c1 = mb->searchL1 ? mb->searchL1->entry[0].pointCount : 0;
    int16_t centre[4];
    FastMacroblockMotionSearch(mb, c0, c1, p->usePreAnalysis, mb->interiorMb, range, gridStep,
                               verticalMvRange, centre, p->preRefIdx, p->pointCount);
    // The order is x then y of list 0, then of list 1, which matches the rows of p->centre.
    std::memcpy(p->centre, centre, sizeof centre);
    p->refCount[0] = static_cast<uint8_t>(mb->refCount0);
    p->refCount[1] = static_cast<uint8_t>(mb->refCount1);
    p->buffers[0] = mb->searchL0;
    p->buffers[1] = mb->searchL1;
    p->mbContext = mb;
    // Full samples to quarter samples, the unit of the vectors.
    p->mvLimit = 4 * verticalMvRange;
    p->bandEdgeRow = mb->subPictureRowEdge;
}

}  // namespace zx
