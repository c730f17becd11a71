// Decode-complexity estimate, complexity bucket and complexity levels.
#include "base/decode_complexity.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "base/syntax_records.h"

namespace zx {
namespace {

// clang-format off
constexpr uint32_t kMotionWeights[4][4] = {
    {1625, 1921, 2242, 2242},  // 16x16
    {1612, 1909, 2133, 2133},  // 16x8
    {1760, 2084, 2328, 2328},  // 8x16
    {2800, 3316, 3704, 3704},  // 8x8
};
// clang-format on

constexpr int64_t kQ23 = int64_t{1} << 23;

// The bucket's level arithmetic is 32-bit two's complement.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// (b >> 1) * (N - 1): half a budget for every frame of the window but one.
int32_t HalfWindow(int32_t budget, uint32_t n) {
    // The product is formed in unsigned arithmetic, where it wraps rather than overflowing as a
    // signed one could. A budget of 50000 with a window of 4 gives 25000 * 3 = 75000.
    return Wrap(static_cast<int64_t>(static_cast<uint32_t>(budget >> 1) * (n - 1)));
}

// What Shrink needs to cut one picture's cost. Levels at or above threshold leave the cost alone,
// and limit is the scale against which a negative level is measured.
struct ShrinkArgs {
    uint32_t cost;
    uint32_t gap;
    bool intraAfterGap;
    uint32_t headroom;
    int32_t level;
    uint32_t meanCost;
    int32_t threshold;
    int64_t limit;
};

// Returns the cost the picture may use: the fuller the bucket, the closer to the full cost. It
// changes no bucket state, so the caller can adjust headroom, threshold and limit first.
uint32_t Shrink(const ShrinkArgs& a) {
    const uint32_t e = a.cost;
    const uint32_t h = a.headroom;
    const int64_t m = a.limit;
    if (a.level >= a.threshold) return e;
    if (a.intraAfterGap) {
        // A zero limit gives no scale for the deficit; keep the cost.
        if (a.level >= 0 || m == 0) return e;
        // The deficit as a Q23 fraction of the limit: level -50000 with limit 100000 gives -0.5.
        const int64_t r = (static_cast<int64_t>(a.level) * kQ23) / m;
        double f;
        // After a gap above 30 the cut is mild at first and steep past -0.8. Both lines give -0.12
        // at -0.8, so the cut has no jump there. At -1.0 both the steep line and the short-gap
        // line cut 30 percent.
        if (a.gap > 30 && static_cast<double>(r) > -0.8 * kQ23)
            f = 0.15 * static_cast<double>(r);
        else if (a.gap > 30)
            f = 0.9 * static_cast<double>(r) + 0.6 * kQ23;
        else
            f = 0.3 * static_cast<double>(r);
        return static_cast<uint32_t>((static_cast<int64_t>(e) * (kQ23 + static_cast<int64_t>(f))) >>
                                     23);
    }
    // The headroom plus a sixteenth of the distance above minus limit. Headroom 48000, level 20000
    // and limit 100000 give 48000 + 7500 = 55500.
    const uint32_t reach = h + static_cast<uint32_t>((a.level + m) >> 4);
    uint32_t d;
    if (a.level > 0) {
        d = std::min(e, reach);
    } else if (a.level > -(m >> 1)) {
        // With the level between minus half the limit and zero, a cost above the headroom first
        // loses an eighth, then is capped by reach.
        const uint32_t e2 = e > h ? static_cast<uint32_t>((7 * uint64_t{e}) >> 3) : e;
        d = std::min(e2, reach);
    } else {
        d = h;
    }
    // When recent pictures cost more than the headroom on average, a picture that also exceeds it
    // gives up another sixteenth.
    if (h < a.meanCost && e > h) d = static_cast<uint32_t>((15 * uint64_t{d}) >> 4);
    return d;
}

// The settings of one complexity level; the row index in kLevelRows is the level.
struct LevelRow {
    float factorA, factorB;
    uint8_t flagA, flagB;
    uint8_t switches[4];
    int8_t qpAdd;          // added to baseQp, unless fromArgument
    uint8_t fromArgument;  // QP = argument + 1
};

// clang-format off
constexpr LevelRow kLevelRows[16] = {
    {1.0f, 1.0f,  0, 0, {0, 0, 1, 0}, 0, 0},
    {1.0f, 1.0f,  0, 0, {0, 0, 1, 0}, 1, 0},
    {1.0f, 1.0f,  0, 0, {0, 0, 1, 0}, 2, 0},
    {1.0f, 1.0f,  0, 0, {0, 0, 1, 0}, 3, 0},
    {1.0f, 1.0f,  0, 0, {0, 0, 1, 0}, 0, 1},
    {1.0f, 1.02f, 0, 1, {0, 0, 1, 0}, 0, 0},
    {1.0f, 1.05f, 0, 1, {0, 0, 1, 0}, 0, 0},
    {1.0f, 1.1f,  0, 1, {1, 0, 1, 0}, 0, 0},
    {0.95f, 1.15f, 1, 1, {1, 0, 1, 0}, 0, 0},
    {1.0f, 1.02f, 0, 1, {0, 0, 1, 0}, 2, 0},
    {1.0f, 1.05f, 0, 1, {0, 0, 1, 0}, 2, 0},
    {1.0f, 1.1f,  0, 1, {1, 0, 1, 0}, 3, 0},
    {0.95f, 1.15f, 1, 1, {1, 0, 1, 0}, 3, 0},
    {1.0f, 1.0f,  1, 1, {1, 1, 1, 1}, 3, 0},
    {1.0f, 1.0f,  1, 1, {1, 1, 1, 1}, 4, 0},
    {1.0f, 1.0f,  1, 1, {1, 1, 1, 1}, 0, 1},
};
// clang-format on

}  // namespace

// Weights the counted macroblock classes and bits in hundredths of the result's unit. Slice type
// selects the intra weights and the final scaling, while the inter terms are added in both cases.
uint32_t EstimateDecodeComplexity(const CodingStats* s, uint32_t sliceType) {
    const uint32_t* m = s->intra16Modes;
    const uint32_t intraLuma =
        s->intraLumaCbp[1] + s->intraLumaCbp[2] + s->intraLumaCbp[3] + s->intraLumaCbp[4];
    const bool intra = IsIntraSlice(static_cast<int32_t>(sliceType));
    uint32_t i;
    if (intra) {
        i = 1870 * (m[0] + m[1]) + 1818 * m[2] + 2025 * m[3] + 523 * intraLuma +
            50 * s->intraChromaCbp[1] + 333 * s->intraChromaCbp[2] +
            static_cast<uint32_t>(static_cast<double>(7.3f) * s->intraBits + 0.5);
    } else {
        i = 1800 * (m[0] + m[1]) + 1830 * m[2] + 2150 * m[3] + 500 * intraLuma +
            200 * s->intraChromaCbp[1] + 350 * s->intraChromaCbp[2] + 9 * s->intraBits;
    }
    uint32_t p = 0;
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 4; ++c) p += s->motionClasses[t][c] * kMotionWeights[t][c];
    p += 1300 * s->skipClasses[0] + 1500 * s->skipClasses[1] +
         1900 * (s->skipClasses[2] + s->skipClasses[3]);
    p += 700 * (s->interLumaCbp[1] + s->interLumaCbp[2] + s->interLumaCbp[3] + s->interLumaCbp[4]);
    p += 200 * s->interChromaCbp[1] + 350 * s->interChromaCbp[2] + 10 * s->interBits;
    // The sum is widened to 64 bits before the bit term and the Q23 factor are applied, since
    // their product does not fit 32 bits.
    const uint64_t sum = uint64_t{i} + p;
    if (!intra) {
        const uint64_t v = sum + 10 * uint64_t{s->bitsRead};
        // 8808038 is about 1.05 in Q23, and adding half of 2^23 rounds to nearest. A v of 100000
        // becomes 1050.
        return static_cast<uint32_t>((v * 8808038 / 100 + (uint64_t{1} << 22)) >> 23);
    }
    // 61236840 is about 7.3 in Q23, the cost of each bit read. Intra slices do not get the factor
    // of 1.05 used above.
    const double x = static_cast<double>(sum) * static_cast<double>(kQ23) +
                     static_cast<double>(s->bitsRead) * 61236840.0;
    const uint64_t xi = static_cast<uint64_t>(x);
    return static_cast<uint32_t>((xi / 100 + (uint64_t{1} << 22)) >> 23);
}

void ComplexityBucketInit(ComplexityBucket* b, uint32_t windowFrames) {
    // Clearing also leaves adjustOn, rampMode and trackMin at zero, so costs pass through
    // ComplexityBucketAdjustBudget unchanged until adjustOn is set.
    std::memset(b, 0, sizeof(*b));
    b->windowFrames = windowFrames;
    b->underflowLimit = 100000;
    b->perFrameOverhead = 2000;
}

void ComplexityBucketInitDefault(ComplexityBucket* b) { ComplexityBucketInit(b, 4); }

Status ComplexityBucketInitHistory(ComplexityBucket* b, uint32_t windowFrames,
                                   uint64_t frameCount) {
    ComplexityBucketInit(b, windowFrames);
    if (frameCount == 0) return Status::kOk;
    // The byte count has to fit the allocator's 32-bit argument. With entries of 16 bytes, at most
    // 268435455 frames pass.
    if (frameCount > UINT32_MAX / sizeof(ComplexityHistoryEntry)) return Status::kNoMemory;
    b->history = static_cast<ComplexityHistoryEntry*>(
        MemCalloc(static_cast<uint32_t>(frameCount * sizeof(ComplexityHistoryEntry))));
    if (!b->history) return Status::kNoMemory;
    b->historyOn = 1;
    b->historyLimit = frameCount;
    return Status::kOk;
}

// Restarts the level and the frame counts for another pass. Window, limits, modes, historyEnd and
// the history array stay, so the new pass can be compared with the recorded one.
void ComplexityBucketReset(ComplexityBucket* b) {
    b->framesSeen = 0;
    b->capacity = 0;
    b->level = 0;
    b->meanCost = 0;
    b->underflow = 0;
    b->lastIntraFrame = 0;
    // The entries themselves remain, so a later step at frame k first replays entries 0 to k - 1.
    b->historyCount = 0;
}

void ComplexityBucketDestroy(ComplexityBucket* b) {
    MemFree(b->history);
    b->history = nullptr;
    b->historyOn = 0;
    b->historyLimit = 0;
}

// Computes the level from the previous one, the budget, the cost and the fixed overhead, and
// stores it with the derived statistics only when commit is set. ComplexityBucketAdjustBudget uses
// commit 0 to try a cost before it is final.
int32_t ComplexityBucketStep(ComplexityBucket* b, uint32_t cost, uint32_t budget,
                             uint32_t sliceType, uint32_t frame, int commit) {
    const uint32_t n = b->windowFrames;
    if (n <= 1) return b->capacity;
    if (b->historyOn && frame < b->historyLimit) {
        // Frames skipped since the last one counted take their recorded values.
        while (b->historyCount < frame) {
            const ComplexityHistoryEntry e = b->history[b->historyCount];
            (void)ComplexityBucketStep(b, e.cost, e.budget, e.sliceType, b->historyCount, 1);
        }
        // A frame already recorded is not counted a second time.
        if (b->historyCount > frame) return b->capacity;
    }
    const int32_t c = static_cast<int32_t>(cost);
    const int32_t bud = static_cast<int32_t>(budget);
    const int64_t over = b->perFrameOverhead;
    // Unused budget is saved only up to the capacity. Level 140000, budget 50000, cost 30000 and
    // overhead 2000 give 158000, which a capacity of 150000 cuts to 150000.
    const int32_t capped = std::min(Wrap(int64_t{bud} - c + b->level - over), b->capacity);
    int32_t level;
    // Until N - 1 frames are seen the bucket is still filling. Ramp mode 0 credits each frame with
    // twice its budget: with N = 4, budget 50000 and cost 48000 the level goes 50000, 100000,
    // 150000. Other modes start half full, uncapped on the first frame because the capacity is not
    // set yet.
    if (b->framesSeen >= n - 1)
        level = capped;
    else if (b->rampMode == 0)
        level = Wrap(2 * int64_t{bud} - c + b->level - over);
    else if (b->framesSeen > 0)
        level = capped;
    else
        level = Wrap(int64_t{HalfWindow(bud, n)} - c + bud - over);
    if (!commit) return level;

    if (IsIntraSlice(static_cast<int32_t>(sliceType))) b->lastIntraFrame = b->framesSeen;
    // Mode 0 builds the capacity one budget at a time, other modes set it at once from the first
    // budget. With equal budgets both end at budget * (N - 1).
    if (b->framesSeen < n - 1) {
        if (b->rampMode == 0) {
            b->capacity = Wrap(int64_t{b->capacity} + bud);
            if (b->meanCost == 0) b->meanCost = cost;
        } else if (b->framesSeen == 0) {
            b->meanCost = cost;
            b->capacity = Wrap(static_cast<int64_t>(static_cast<uint32_t>(bud) * (n - 1)));
        }
    }
    if (b->trackMin) {
        // Remembers the last frame at which the bucket was full and the lowest level since. Once a
        // deficit is latched these values are frozen, because the spreading of the deficit starts
        // from fullFrame.
        if (!b->deficitLatched) {
            if (level >= b->capacity) {
                b->fullFrame = b->minFrame = frame;
                b->minLevel = b->capacity;
            } else if (level < b->minLevel) {
                b->minFrame = frame;
                b->minLevel = level;
            }
        }
        // historyEnd is raised only further down, so a frame added in order for the first time
        // does not match. The test catches the last frame when it is stepped again after a reset:
        // the pass should end at least half full.
        if (frame + 1 == b->historyEnd && level < HalfWindow(bud, n)) b->underflow = 1;
    }
    b->level = level;
    ++b->framesSeen;
    // Running mean with weight 1/32 for the new cost. Seeding it with the first cost avoids a slow
    // climb from zero.
    b->meanCost = (31 * b->meanCost + cost) >> 5;
    if (level < -static_cast<int64_t>(b->underflowLimit)) b->underflow = 1;
    if (b->historyOn) {
        if (frame == b->historyEnd) ++b->historyEnd;
        if (frame == b->historyCount && frame < b->historyLimit) {
            b->history[frame] = {cost, budget, level, static_cast<uint8_t>(sliceType)};
            ++b->historyCount;
        }
    }
    return level;
}

int32_t ComplexityBucketAddFrame(ComplexityBucket* b, uint32_t cost, uint32_t budget,
                                 uint32_t sliceType, uint32_t frame) {
    return ComplexityBucketStep(b, cost, budget, sliceType, frame, 1);
}

// Tries the picture's cost on the bucket and returns it, reduced if the level would be low. With a
// recorded earlier pass and trackMin set, it also spreads that pass's final shortfall over the
// frames left. The result is not added to the bucket; the caller does that with
// ComplexityBucketAddFrame.
uint32_t ComplexityBucketAdjustBudget(ComplexityBucket* b, uint32_t cost, uint32_t budget,
                                      uint32_t sliceType, uint32_t frame) {
    const uint32_t n = b->windowFrames;
    if (n <= 1 || !b->adjustOn || b->framesSeen < n - 1) return cost;
    const uint32_t gap = b->framesSeen - b->lastIntraFrame;
    ShrinkArgs a{cost,
                 gap,
                 IsIntraSlice(static_cast<int32_t>(sliceType)) && gap > 5,
                 budget - b->perFrameOverhead,
                 ComplexityBucketStep(b, cost, budget, sliceType, frame, 0),
                 b->meanCost,
                 static_cast<int32_t>(budget),
                 b->underflowLimit};
    // historyEnd follows the frames added in order and may pass the recorded range; entries
    // beyond historyLimit do not exist.
    if (!(b->historyOn && frame < b->historyEnd && b->trackMin) || b->historyEnd > b->historyLimit)
        return Shrink(a);

    const int32_t bud = static_cast<int32_t>(budget);
    const int32_t half = HalfWindow(bud, n);
    const int32_t lastLevel = b->history[b->historyEnd - 1].level;
    // Checked at the first frame after the ramp, while the last entry still holds the earlier
    // pass's final level.
    if (frame == n - 1 && half > lastLevel) {
        b->deficitLatched = 1;
        b->deficit = Wrap(int64_t{half} - lastLevel);
        b->deficitFrame = b->historyEnd - 1;
    }
    uint32_t result;
    if (b->deficitLatched && frame >= b->fullFrame) {
        // What is left of the deficit after the gain over the recorded level at this frame, shared
        // among this frame and those after it. Deficit 30000, gain 10000 and 10 frames left take
        // 2000 from the headroom. frame is below historyEnd here, so the divisor is not zero.
        const uint32_t num =
            static_cast<uint32_t>(Wrap(int64_t{b->deficit} - a.level + b->history[frame].level));
        const uint32_t per = num / (b->historyEnd - frame);
        if (per > 0 && a.headroom > per) a.headroom -= per;
        // Costs are now cut until the level reaches half the window, not just one budget.
        a.threshold = half;
        a.limit = int64_t{b->underflowLimit} - b->deficit;
        result = Shrink(a);
    } else {
        result = Shrink(a);
    }
    // On the last frame any remaining shortfall is taken from the cost directly, since the level
    // rises by one for each unit of cost saved. Half 75000 and level 70000 turn a result of 40000
    // into 35000.
    if (frame + 1 == b->historyEnd) {
        const int32_t level2 = ComplexityBucketStep(b, result, budget, sliceType, frame, 0);
        if (level2 < half) {
            const uint32_t lower = static_cast<uint32_t>(Wrap(int64_t{half} - level2));
            if (result > lower) result -= lower;
        }
    }
    return result;
}

// Returns the record to neutral settings; baseQp is kept.
void ComplexityLevelReset(ComplexityLevel* rec) {
    rec->active = 0;
    rec->level = 0;
    rec->marker = -1;
    rec->accumulator = 0;
    rec->flagA = rec->flagB = 0;
    rec->factorA = rec->factorB = 1.0f;
    std::memset(rec->switches, 0, sizeof(rec->switches));
}

// Loads the level's row into the record and returns its QP. baseQp must be set beforehand, except
// for levels 4 and 15, which use the qp argument.
int32_t ComplexityLevelSelect(ComplexityLevel* rec, uint32_t level, int32_t qp) {
    const uint32_t l = std::min<uint32_t>(level, kComplexityLevelMax);
    const LevelRow& row = kLevelRows[l];
    rec->factorA = row.factorA;
    rec->factorB = row.factorB;
    rec->flagA = row.flagA;
    rec->flagB = row.flagB;
    std::memcpy(rec->switches, row.switches, sizeof(rec->switches));
    rec->level = static_cast<uint8_t>(l);
    // Other levels leave the marker as it was set.
    if (l == 0) rec->marker = -1;
    rec->accumulator = 0;
    rec->active = 1;
    rec->switches[2] = 1;
    const int8_t q = row.fromArgument ? static_cast<int8_t>(qp + 1)
                                      : static_cast<int8_t>(rec->baseQp + row.qpAdd);
    // Level 14 with baseQp 30 gives 34; level 15 with qp 51 gives 52, clamped to 51.
    return std::clamp<int32_t>(q, 0, 51);
}

void ComplexityLevelSetMarker(ComplexityLevel* rec, int32_t value) { rec->marker = value; }

void ComplexityLevelSetBaseQp(ComplexityLevel* rec, int32_t qp) {
    rec->baseQp = static_cast<int8_t>(qp);
}

void ComplexityLevelChoose(uint32_t* level, int32_t* marker) {
    *level = 0;
    *marker = -1;
}

// Proposes a level without storing it; ComplexityLevelSelect applies it. When the cost fits,
// *level is left untouched. Intra slices go straight to level 4, whose QP is the argument plus
// one, so repeated attempts can keep raising the QP. Other slices climb one level at a time and
// stay at 15.
int ComplexityLevelEscalate(const ComplexityLevel* rec, uint32_t cost, uint32_t allowed,
                            uint32_t sliceType, uint32_t* level) {
    if (cost <= allowed) return 0;
    *level = IsIntraSlice(static_cast<int32_t>(sliceType))
                 ? 4
                 : std::min<uint32_t>(rec->level + 1u, 15u);
    return 1;
}

}  // namespace zx
