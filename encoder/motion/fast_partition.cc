// The fast search of one partition in one list: start candidates, the integer hexagon walk
// closed by a square step, half-sample refinement with a final SATD, and quarter-sample
// refinement by SATD.
#include <algorithm>
#include <cstring>

#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/fast_search.h"
#include "encoder/motion/fast_search_impl.h"

namespace zx {

namespace {

using fast::AddMv;
using fast::MvX;
using fast::MvY;

// Quarter samples, (x, y). Entry k + 6 repeats entry k, so that three consecutive entries can
// be read from any start 0 to 5.
constexpr int8_t kHexagon[8][2] = {{-8, -4}, {-8, 4}, {0, 8},   {8, 4},
                                   {8, -4},  {0, -8}, {-8, -4}, {-8, 4}};
constexpr int8_t kSquare[8][2] = {{0, -4},  {0, 4},  {-4, 0}, {4, 0},
                                  {-4, -4}, {-4, 4}, {4, -4}, {4, 4}};
// Direction d (-1 .. 6) read at d + 1: d mod 6.
constexpr uint8_t kHexagonStep[8] = {5, 0, 1, 2, 3, 4, 5, 0};

// The reference planes carry a 32-sample border. A kernel whose reads reach `lo` samples left
// of and above the block at the vector's whole-sample position, and `hi` samples right of and
// below its last column and row, may run there only when all of them fall inside the border;
// the default step settings never come near it, larger ones could walk out of the planes.
bool InsideMargins(const FastMotionSearchContext* c, uint32_t mv, int lo, int hi) {
    constexpr int kMargin = 32;
    const int w = fast::kTypeSize[c->type][0], h = fast::kTypeSize[c->type][1];
    const int x = c->block.x + (MvX(mv) >> 2), y = c->block.y + (MvY(mv) >> 2);
    // For a 16-wide partition at x = 0 and lo = 2, a vector of -30 samples just passes (-30 - 2 =
    // -32) and -31 fails.
    return x - lo >= -kMargin && y - lo >= -kMargin && x + w - 1 + hi < c->refWidth16 + kMargin &&
           y + h - 1 + hi < c->refHeight16 + kMargin;
}

bool InRange(const FastMotionSearchContext* c, uint32_t mv) {
    if (!c->biasFlags[0]) return true;
    const int64_t r = c->range4;
    const int64_t x = MvX(mv), y = MvY(mv);
    return x <= r && -x <= r && y <= r && -y <= r;
}

// Makes a vector the current best when it is in range and strictly cheaper, so on a tie the
// earlier one stays, and an unmeasured cost of kFastCostNone can never win. The search loops use
// the result to record a direction.
bool Take(FastMotionSearchContext* c, uint32_t mv, uint32_t cost) {
    if (!InRange(c, mv) || cost >= c->workCost) return false;
    c->workCost = cost;
    c->workMv = mv;
    return true;
}

uint32_t Sum(uint32_t a, uint32_t b) {
    const uint64_t s = uint64_t{a} + b;
    return s < kFastCostNone ? static_cast<uint32_t>(s) : kFastCostNone;
}

// The quarter-sample SAD or SATD at a vector; all-ones where the kernel would leave the planes.
uint32_t SubpelSad(const FastMotionSearchContext* c, uint32_t mv) {
    if (!InsideMargins(c, mv, 0, 1)) return kFastCostNone;
    uint16_t sad;
    SubpelSadKernels[c->type](mv, &c->block, &sad);
    return sad;
}
uint32_t SubpelSatd(const FastMotionSearchContext* c, uint32_t mv) {
    if (!InsideMargins(c, mv, 0, 1)) return kFastCostNone;
    uint16_t satd;
    SubpelSatdKernels[c->type](mv, &c->block, &satd);
    return satd;
}

// SAD + motion cost, all-ones when not measured.
uint32_t Priced(const FastMotionSearchContext* c, uint32_t sad, uint32_t mv) {
    return sad == kFastCostNone ? kFastCostNone : Sum(sad, FastMvCost(c, mv));
}

// The zero-vector SADs of every partition, taken at the macroblock's 16x16 position.
void FillZeroSads(FastMotionSearchContext* c, uint32_t list) {
    // Works on a copy moved back to the macroblock's origin, because c->block may be standing on a
    // later partition and has to stay there.
    FastSearchBlock b = c->block;
    b.x = static_cast<int32_t>(16 * c->mbX);
    b.y = static_cast<int32_t>(16 * c->mbY);
    b.source = c->source;
    b.sourcePairs = c->source8x8;
    SadPartitions16x16ZeroMvSse2(&b, c->zeroSad[list]);
    c->zeroSadReady[list] = 1;
}

const uint8_t* SampleAt(const FastMotionSearchContext* c, uint32_t mv) {
    const intptr_t x = c->block.x + (MvX(mv) >> 2), y = c->block.y + (MvY(mv) >> 2);
    return c->block.full + y * c->block.stride + x;
}

}  // namespace

// Points the context at one partition in one list: block position, source, predictor for the
// vector cost, and reference planes. It has to run before the search steps below, which read
// these, and it leaves workCost at kFastCostNone so that the first measured vector in range is
// accepted.
void SetupFastPartition(FastMotionSearchContext* c, uint32_t type, uint32_t partition,
                        uint32_t list) {
    const uint32_t k = 4 * type + partition;
    const uint32_t ox = fast::kOriginX[k], oy = fast::kOriginY[k];
    FastSearchBlock& b = c->block;
    b.x = static_cast<int32_t>(16 * c->mbX + ox);
    b.y = static_cast<int32_t>(16 * c->mbY + oy);
    b.source = c->source + 16 * oy + ox;
    b.sourcePairs = c->source8x8 + 16 * oy + 8 * ox;
    c->type = type;
    const uint32_t p = c->predictor[fast::kFirstSlot[type] + partition + 12 * list];
    c->costPredX = MvX(p);
    c->costPredY = MvY(p);
    const Picture* ref = list ? c->mb->refList1[0] : c->mb->refList0[0];
    const PictureBuffer& rb = ref->pictureBuffer;
    const HalfPelCache* cache = rb.halfPelCache[0];
    const auto stride = static_cast<int32_t>(rb.lumaStride);
    // The half-sample planes start at the corner of the border, so 32 lines and 32 samples lead to
    // the picture's first sample; lumaOrigin is used without such a step.
    const intptr_t halfOrigin = 32 * intptr_t{stride} + 32;
    b.stride = stride;
    b.stride2 = 2 * stride;
    b.full = cache->lumaOrigin;
    b.halfH = cache->planes[kHalfPelHorizontal] + halfOrigin;
    b.halfV = cache->planes[kHalfPelVertical] + halfOrigin;
    b.halfHV = cache->planes[kHalfPelCentre] + halfOrigin;
    c->refWidth16 = static_cast<int32_t>(rb.alignedWidth);
    c->refHeight16 = static_cast<int32_t>(rb.alignedHeight);
    if (c->patternStride != stride) SetFastPatternOffsets(c, stride);
    c->workCost = kFastCostNone;
}

void SetFastPatternOffsets(FastMotionSearchContext* c, int32_t stride) {
    c->patternStride = stride;
    for (int i = 0; i < 8; ++i) {
        // Pattern entries are quarter samples, so (8, 4) becomes one line down and two samples
        // right, stride + 2.
        c->hexagonOffsets[i] = kHexagon[i][1] / 4 * stride + kHexagon[i][0] / 4;
        c->squareOffsets[i] = kSquare[i][1] / 4 * stride + kSquare[i][0] / 4;
    }
}

// Measures the start candidates at their sub-sample positions, keeps the best one aside, then
// prepares a whole-sample start for the hexagon walk.
void EvaluateFastCandidates(FastMotionSearchContext* c, uint32_t list, uint32_t partition) {
    const uint32_t t = c->type, k = 4 * t + partition;
    // Type 0 measures the zero vector afresh for the partitions of all types at once, even if the
    // flag is set; the other types read the same table while the flag stands.
    if (t == 0 || !c->zeroSadReady[list]) FillZeroSads(c, list);
    uint32_t* const cand = c->candidates[list];
    for (int i = 0; i < 12; ++i) {
        int32_t x = MvX(cand[i]), y = MvY(cand[i]);
        // Clamping comes first, as two candidates outside the window can become the same vector,
        // which the duplicate test below then drops.
        x = std::min<int32_t>(std::max<int32_t>(x, c->windowMin[0][0]), c->windowMax[0][0]);
        y = std::min<int32_t>(std::max<int32_t>(y, c->windowMin[0][1]), c->windowMax[0][1]);
        cand[i] = fast::PackMv(x, y);
    }
    c->predictionReady[list] = 0;
    const uint32_t first = cand[0];
    const uint32_t predictor16 = c->predictor[12 * list];
    uint32_t sad;
    // The first candidate takes a shortcut to its SAD where one exists: the zero table, the 16x16
    // predictor, whose prediction is kept at the same time, or the direct vector, whose SADs for
    // the partitions of all types are taken once at type 0 and reused by the others. Otherwise the
    // sub-sample kernel runs.
    if (first == 0) {
        sad = c->zeroSad[list][k];
    } else if (!c->bSlice && t == 0 && first == predictor16 && InsideMargins(c, first, 0, 1)) {
        uint16_t s16;
        SubpelPredictSad16x16Sse2(first, &c->block, c->predictionTarget, &s16);
        sad = s16;
        c->predictionReady[list] = 1;
    } else if (c->bSlice && c->directReady && first == c->directMv[partition][list] &&
               first == predictor16 && (t == 0 || c->directSadReady[list])) {
        if (t == 0) {
            SadPartitions16x16Sse2(&c->block, c->prediction[list], c->directSad[list]);
            c->directSadReady[list] = 1;
        }
        sad = c->directSad[list][k];
    } else {
        sad = SubpelSad(c, first);
    }
    Take(c, first, Priced(c, sad, first));
    const uint32_t count = std::min<uint32_t>(c->candidateCount[list], 12);
    uint32_t kept[12] = {first};
    uint32_t keptCount = 1;
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t v = cand[i];
        if (std::find(kept, kept + keptCount, v) != kept + keptCount) continue;
        kept[keptCount++] = v;
        const uint32_t s = v == 0 ? c->zeroSad[list][k] : SubpelSad(c, v);
        Take(c, v, Priced(c, s, v));
    }
    // RefineHalfSampleFast goes back to this vector if it is still cheaper than the result of the
    // whole-sample walk.
    c->bestCandidateCost[list] = c->workCost;
    c->bestCandidateMv[list] = c->workMv;
    // The integer walk starts from whole samples: halves round up (2 -> 4, -2 -> 0).
    const uint32_t rounded = fast::PackMv((MvX(c->workMv) + 2) & ~3, (MvY(c->workMv) + 2) & ~3);
    if (rounded != c->workMv) {
        // The rounded vector may cost more than the unrounded one; without this reset it would
        // then be refused as the centre of the walk.
        c->workCost = kFastCostNone;
        Take(c, rounded, Priced(c, SubpelSad(c, rounded), rounded));
    }
    Take(c, 0, Priced(c, c->zeroSad[list][k], 0));
}

// Walks from the current vector in hexagon steps until no point improves, the step limit is
// reached or the border is too near, then tries the eight whole-sample neighbours once. At the end
// the vector is held within the row limits, if there are any.
void HexagonSquareSearch(FastMotionSearchContext* c, uint32_t list) {
    const uint32_t t = c->type;
    c->direction = kDirectionNone;
    const uint8_t* centre = SampleAt(c, c->workMv);
    const uint8_t* ptrs[8] = {};
    uint16_t sads[8];
    // Pattern kernels read up to two samples around the centre block (one for the square).
    if (InsideMargins(c, c->workMv, 2, 2)) {
        const uint32_t centreMv = c->workMv;
        ptrs[3] = centre + c->hexagonOffsets[4];
        ptrs[4] = centre + c->hexagonOffsets[5];
        ptrs[5] = centre + c->hexagonOffsets[0];
        HexagonSadKernels[t](ptrs, &c->block, sads);
        // SAD i belongs to hexagon entry i + 1, so a win at i leaves direction i and the centre
        // moves by offset i + 1.
        for (int i = 0; i < 6; ++i) {
            const uint32_t mv = AddMv(centreMv, kHexagon[i + 1][0], kHexagon[i + 1][1]);
            if (Take(c, mv, Priced(c, sads[i], mv))) c->direction = i;
        }
        if (c->direction != kDirectionNone) centre += c->hexagonOffsets[c->direction + 1];
        for (uint32_t n = 1; n < c->hexagonLimit && c->direction != kDirectionNone; ++n) {
            if (!InsideMargins(c, c->workMv, 2, 2)) break;
            // Three points of the new hexagon were covered around the previous centre, so three
            // remain, those around the direction of the move. Direction 2 is entry 3, (8, 4); e
            // becomes 2 and entries 2, 3 and 4 are tried. Without the repeated entries 6 and 7, a
            // start of 5 would read past the table.
            const int e = kHexagonStep[c->direction + 1];
            const uint32_t stepMv = c->workMv;
            c->direction = kDirectionNone;
            for (int i = 0; i < 3; ++i) ptrs[i] = centre + c->hexagonOffsets[e + i];
            HexagonStepSadKernels[t](ptrs, &c->block, sads);
            for (int i = 0; i < 3; ++i) {
                const uint32_t mv = AddMv(stepMv, kHexagon[e + i][0], kHexagon[e + i][1]);
                if (Take(c, mv, Priced(c, sads[i], mv))) c->direction = e + i - 1;
            }
            if (c->direction != kDirectionNone) centre += c->hexagonOffsets[c->direction + 1];
        }
    }
    c->searchCentre = centre;
    c->direction = kDirectionNone;
    if (InsideMargins(c, c->workMv, 1, 1)) {
        const uint32_t centreMv = c->workMv;
        ptrs[0] = centre + c->squareOffsets[0];
        ptrs[4] = centre + c->squareOffsets[4];
        ptrs[6] = centre + c->squareOffsets[6];
        SquareSadKernels[t](ptrs, &c->block, sads);
        for (int i = 0; i < 8; ++i) {
            const uint32_t mv = AddMv(centreMv, kSquare[i][0], kSquare[i][1]);
            if (Take(c, mv, Priced(c, sads[i], mv))) c->direction = i;
        }
    }
    if (c->biasFlags[0]) {
        // Until here the costs were compared without bias; both are biased now because
        // RefineHalfSampleFast compares them with each other.
        c->workCost = Bias(c, c->workCost, c->workMv);
        c->bestCandidateCost[list] = Bias(c, c->bestCandidateCost[list], c->bestCandidateMv[list]);
    }
    const EncoderMbContext* mb = c->mb;
    if (mb->mvLimitOn) {
        int32_t lo = mb->minRowFrac, hi = mb->maxRowFrac;
        if (mb->subPictureRowEdge) {
            // Whole samples only in a band's edge rows, for the rest of the macroblock.
            c->halfSteps = c->quarterSteps = 0;
            // With no cost, the sub-sample candidate cannot replace the whole-sample vector in
            // RefineHalfSampleFast.
            c->bestCandidateCost[list] = kFastCostNone;
            lo = mb->minRowInt;
            hi = mb->maxRowInt;
        }
        const int32_t row16 = 16 * static_cast<int32_t>(c->mbY);
        const int32_t top = row16 + (MvY(c->workMv) >> 2);
        int32_t y = MvY(c->workMv);
        if (top + 15 > hi) {
            // Moves the block up until its last row is hi: with row16 = 32 and hi = 60 the vector
            // becomes 4 * 13 = 52, and row 32 + 13 + 15 is 60. Sixteen rows are counted for
            // smaller partitions too.
            y = 4 * (hi - row16 - 15);
        } else if (top < lo) {
            y = 4 * (lo - row16);
        }
        c->workMv = fast::PackMv(MvX(c->workMv), y);
    }
}

void RefineHalfSampleFast(FastMotionSearchContext* c, uint32_t list) {
    if (c->bestCandidateCost[list] < c->workCost) {
        c->workCost = c->bestCandidateCost[list];
        c->workMv = c->bestCandidateMv[list];
    }
    for (uint32_t r = 0; r < c->halfSteps; ++r) {
        const uint32_t centre = c->workMv;
        if (!InsideMargins(c, centre, 1, 1)) break;
        uint16_t sads[4];
        SubpelNeighbourSadKernels[c->type](centre, &c->block, sads);
        for (int i = 0; i < 4; ++i) {
            const uint32_t mv =
                AddMv(centre, 2 * fast::kQuarterStep[i][0], 2 * fast::kQuarterStep[i][1]);
            Take(c, mv, Bias(c, Priced(c, sads[i], mv), mv));
        }
    }
    // From here on the partition's cost is SATD based.
    const uint32_t mv = c->workMv;
    // SAD and SATD costs cannot be compared, so the vector is priced again from nothing before the
    // quarter-sample rounds.
    c->workCost = kFastCostNone;
    Take(c, mv, Bias(c, Priced(c, SubpelSatd(c, mv), mv), mv));
}

namespace fast {

// A round tries the four quarter-sample neighbours of the best vector, and one without a gain ends
// the search. The result tells whether the first round moved; c->direction tells whether the last
// one did, which RefineQuarterSampleFast takes as a refinement cut short.
bool QuarterSampleRounds(FastMotionSearchContext* c, uint32_t rounds, bool skipPrevious) {
    c->direction = kDirectionNone;
    bool firstImproved = false;
    uint32_t previous = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        if (r > 0 && c->direction == kDirectionNone) break;
        const uint32_t centre = c->workMv;
        c->direction = kDirectionNone;
        for (int i = 0; i < 4; ++i) {
            const uint32_t mv = AddMv(centre, kQuarterStep[i][0], kQuarterStep[i][1]);
            // After a move, one neighbour of the new centre is the one just left, which has
            // already lost to it.
            if (r > 0 && skipPrevious && mv == previous) continue;
            if (Take(c, mv, Bias(c, Priced(c, SubpelSatd(c, mv), mv), mv))) c->direction = i;
        }
        if (r == 0) firstImproved = c->direction != kDirectionNone;
        previous = centre;
    }
    return firstImproved;
}

}  // namespace fast

void RefineQuarterSampleFast(FastMotionSearchContext* c, uint32_t list, uint32_t partition) {
    c->direction = kDirectionNone;
    if (c->quarterSteps == 0) return;
    fast::QuarterSampleRounds(c, c->quarterSteps, true);
    // Still improving when the step limit stopped it: the commit refines again from here on.
    uint8_t& mark = c->cutShort[c->type][list];
    // The first such partition is recorded and a later one leaves the mark alone, as the commit
    // revisits the partitions from the mark on.
    if (c->direction != kDirectionNone && mark == kCutShortNone)
        mark = static_cast<uint8_t>(partition);
}

}  // namespace zx
