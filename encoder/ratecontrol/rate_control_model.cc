/*
 * Records what each frame of a pass cost and turns the pass's rate error into the base QP and
 * pivot of the next one. RateControlRecordFrame fills the tables, some by coding index and some by
 * display number, with displayOfCoding as the bridge between them. AddModelPoint then keeps two
 * measured points (mean QP, error), and ChooseModelQp or SolveModelPivot looks for the mean QP
 * where the error crosses zero, testing candidates by averaging the adaptive QP over the frames.
 * SolveSegmentScale and StoreSegmentScale do the same for a stretch of frames that must shrink.
 * CommitPassQps comes last, because it moves the coded QPs to the previous-pass tables and writes
 * the planned ones in their place.
 */
#include "encoder/ratecontrol/rate_control_model.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/memory.h"
#include "base/rounding.h"
#include "encoder/encoder_lib.h"

namespace zx {

namespace {

// Marks an unused model point. It lies above the top QP of 51, so no mean of real QPs can equal
// it.
constexpr double kEmptyMeanQp = 99.0;

// Nulls the pointer as well, so a repeated free or a later null test does not meet a stale
// address.
template <typename T>
void FreeTable(T*& p) {
    MemFree(p);
    p = nullptr;
}

void FreeTables(RateControlModel* m) {
    FreeTable(m->displayOfCoding);
    FreeTable(m->codedBits);
    FreeTable(m->frameTime);
    FreeTable(m->codedQp);
    FreeTable(m->previousCodedBits);
    FreeTable(m->previousCodedQp);
    FreeTable(m->complexityAdjust);
    FreeTable(m->frameQpOffset);
    FreeTable(m->codedFrameRate);
    FreeTable(m->skipPercent);
    FreeTable(m->intraPercent);
    FreeTable(m->plannedCut);
    FreeTable(m->plannedFrameType);
    FreeTable(m->frameComplexity);
    FreeTable(m->frameClass);
    FreeTable(m->frameAnalysisSettings);
    FreeTable(m->frameMotionCost);
    FreeTable(m->frameStatsMeasure);
    FreeTable(m->storedResults);
}

// Leaves the model points, bounds and QPs alone, since those must outlive a pass. A zero
// firstDurationProduct makes the next recorded frame supply the frame rate reference.
void ClearPassSums(RateControlModel* m) {
    m->sumBits = m->sumReferenceBits = 0;
    m->sumQp = 0;
    m->sumWeightedQp = m->sumCodedShare = 0;
    m->sumDuration = 0;
    m->sumSkipPercent = 0;
    m->meanQp1024 = m->weightedMeanQp1024 = 0;
    m->firstDurationProduct = 0;
    m->highQpFlag = 0;
}

// AdaptiveSum divides by the pivot, so the averaging functions and CommitPassQps test it here
// first and use the plain base QP when it fails.
bool ValidPivot(int32_t p) { return p >= 1 && p <= 65534; }

// Needs a capacity of at least 1; at 0 the subtraction would wrap to the largest index.
uint32_t Clamped(const RateControlModel* m, uint32_t f) {
    return f < m->capacity ? f : m->capacity - 1;
}

int32_t Adjust(const RateControlModel* m, uint32_t f) {
    return m->complexityAdjust ? m->complexityAdjust[Clamped(m, f)] : 0;
}

int32_t Offset(const RateControlModel* m, uint32_t f) {
    return m->frameQpOffset ? m->frameQpOffset[Clamped(m, f)] : 0;
}

// The adaptive QP of frame f at complexity c before it is clipped to the allowed range.
int32_t AdaptiveSum(const RateControlModel* m, uint32_t f, int32_t q, int32_t p, uint32_t c) {
    // A frame at the pivot keeps q; a more complex one gains at most q/4 and a simpler one loses
    // up to about 3q/4. With q = 32 and p = 1000, complexity 1500 gives 32 + 4 = 36, 2000 and
    // above gives 40, and 500 gives 32 - 11 = 21. A higher pivot therefore lowers the mean QP,
    // which the pivot search depends on.
    const auto q8 = static_cast<int8_t>(q);
    const auto q4 = static_cast<int8_t>(q8 / 4);
    const auto q34 = static_cast<int8_t>((3 * q8) / 4);
    const auto ci = static_cast<int32_t>(c & 0xFFFF);
    int32_t d;
    if (ci > p) {
        d = ((ci - p) * q4) / p;
        if (d > q4) d = q4;
    } else {
        d = -((q34 * (p - ci) - (p >> 1)) / p);
    }
    int32_t t = q8 + static_cast<int8_t>(d);
    if (m->classQpStep != 0 && m->frameClass)
        t += (m->frameClass[Clamped(m, f)] & 15) * m->classQpStep;
    return t;
}

uint32_t Complexity(const RateControlModel* m, uint32_t f, bool withAdjust) {
    const int32_t base = m->frameComplexity ? m->frameComplexity[Clamped(m, f)] : 0;
    return static_cast<uint32_t>((withAdjust ? Adjust(m, f) : 0) + base) & 0xFFFF;
}

// Checks for a null table and an empty range but not for the capacity, so the caller must keep
// last inside the table.
double MeanCodedQp(const int8_t* table, int32_t first, int32_t last) {
    if (!table || last < first) return 0.0;
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i) sum += table[i];
    return sum / static_cast<double>(last - first + 1);
}

// Bits of coding indices first..last: the 32-bit sum, 0 when the table cannot hold the range.
uint32_t RangeBits(const RateControlModel* m, const uint32_t* table, int32_t first, int32_t last) {
    if (!table || last < first || static_cast<uint32_t>(last) >= m->capacity) return 0;
    uint32_t sum = 0;
    for (int32_t i = first; i <= last; ++i) sum += table[i];
    return sum;
}

// Same range rule as RangeBits, but summed in double so that a long range cannot wrap at 32 bits.
double RangeBitsWide(const RateControlModel* m, const uint32_t* table, int32_t first,
                     int32_t last) {
    if (!table || last < first || static_cast<uint32_t>(last) >= m->capacity) return 0.0;
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i) sum += table[i];
    return sum;
}

// The mean QP at which the line through both points has zero error: 28 at +20 % and 32 at -20 %
// give 30. Equal errors have no crossing, so point A's mean is returned. With errors of one sign
// this extrapolates and may leave 0..51.
double Secant(const RateControlModel* m) {
    if (m->errorB == m->errorA) return m->meanQpA;
    return m->meanQpA + (0.0 - m->errorA) * (m->meanQpB - m->meanQpA) / (m->errorB - m->errorA);
}

double Clamp051(double v) { return v < 0.0 ? 0.0 : v > 51.0 ? 51.0 : v; }

// Zero counts as not negative, so an exact hit falls on the side of the points that spent too many
// bits.
bool Negative(double e) { return e < 0.0; }

// A negative error means too few bits, so that point's QP is an upper bound; a positive one gives
// a lower bound. When both errors have the same sign, only one bound moves, to the QP with the
// error nearer zero, and the other keeps its earlier value.
void SetBounds(RateControlModel* m) {
    if (m->errorA < 0.0) {
        if (m->errorB > 0.0) {
            m->qpHigh = m->qpA;
            m->qpLow = m->qpB;
        } else {
            m->qpHigh = m->errorB > m->errorA ? m->qpB : m->qpA;
        }
    } else if (m->errorB < 0.0) {
        m->qpLow = m->qpA;
        m->qpHigh = m->qpB;
    } else {
        m->qpLow = m->errorA > m->errorB ? m->qpB : m->qpA;
    }
}

// One measured pass. The model holds two of them, A and B, spread over separate fields; this
// gathers one so that AddModelPoint can exchange them whole.
struct Point {
    int32_t qp;
    int32_t pivot;
    double meanQp;
    double error;
};
Point PointA(const RateControlModel* m) { return {m->qpA, m->pivotA, m->meanQpA, m->errorA}; }
Point PointB(const RateControlModel* m) { return {m->qpB, m->pivotB, m->meanQpB, m->errorB}; }
void SetA(RateControlModel* m, const Point& p) {
    m->qpA = p.qp;
    m->pivotA = p.pivot;
    m->meanQpA = p.meanQp;
    m->errorA = p.error;
}
void SetB(RateControlModel* m, const Point& p) {
    m->qpB = p.qp;
    m->pivotB = p.pivot;
    m->meanQpB = p.meanQp;
    m->errorB = p.error;
}

// Pivots are stored in 16 bits. Testing the narrowed value rejects the -1 of a failed search as
// well as results that would turn negative when stored.
int32_t Signed16(int32_t v) { return static_cast<int16_t>(v); }

// The candidate pivot nearest `reference` over the base QPs c - 10 .. c + 10 (0 < Q < 51),
// starting from (r, c); the first of equal distances wins.
void NearestPivot(const RateControlModel* m, double target, int32_t reference, int32_t* r,
                  int32_t* c) {
    int32_t best = std::abs(*r - reference);
    const int32_t centre = *c;
    for (int32_t q = centre - 10; q <= centre + 10; ++q) {
        if (q <= 0 || q >= 51) continue;
        const int32_t rr = SolvePivotForQp(m, q, target);
        if (Signed16(rr) > 0 && std::abs(rr - reference) < best) {
            best = std::abs(rr - reference);
            *r = rr;
            *c = q;
        }
    }
}

}  // namespace

// On entry the table pointers must be null: an allocation that fails stops the chain, and
// FreeTables then runs over the tables not reached. The two tables tied to extraFrameStats are
// likewise left untouched when it is not 1.
Status RateControlModelInit(RateControlModel* m, uint32_t capacity, const EncoderParams* params) {
    m->meanQpA = m->meanQpB = kEmptyMeanQp;
    m->errorA = m->errorB = 8192.0;
    m->planCount = 0;
    m->qpLow = 0;
    m->qpHigh = 51;
    // 99 is outside 0..51, which sends the first ChooseModelQp down its direct path.
    m->qpA = m->qpB = m->fallbackQp = 99;
    m->pivot = -1;
    m->pivotA = m->pivotB = -1;
    m->pivotMode = m->repairCount = m->planFlag = 0;
    m->directQp = 99;
    m->directPivot = -1;
    m->referenceBitsTarget = 0;
    m->count = 0;
    ClearPassSums(m);
    m->complexityAdjust = nullptr;
    m->frameQpOffset = nullptr;
    // Every table is sized by the frame count: refuse counts whose sizes would not fit.
    if (capacity > kMaxMultipassFrames) {
        m->capacity = 0;
        return Status::kParam;
    }
    m->capacity = capacity;
    const uint32_t n = capacity;
    bool ok = (m->displayOfCoding = static_cast<uint32_t*>(MemCalloc(n * 4))) &&
              (m->codedBits = static_cast<uint32_t*>(MemCalloc(n * 4))) &&
              (m->frameTime = static_cast<int64_t*>(MemCalloc(n * 8))) &&
              (m->codedQp = static_cast<int8_t*>(MemCalloc(n + 4))) &&
              (m->previousCodedBits = static_cast<uint32_t*>(MemCalloc(n * 4 + 16))) &&
              (m->previousCodedQp = static_cast<int8_t*>(MemCalloc(n + 4)));
    // Zero would read as a real QP, so the previous-pass table starts at a value that no coded
    // frame has.
    if (ok) std::memset(m->previousCodedQp, 99, n + 4);
    ok = ok && (m->codedFrameRate = static_cast<float*>(MemCalloc(n * 4))) &&
         (m->skipPercent = static_cast<uint8_t*>(MemCalloc(n + 1))) &&
         (m->intraPercent = static_cast<uint8_t*>(MemCalloc(n + 1))) &&
         (m->plannedCut = static_cast<uint8_t*>(MemCalloc(n + 1))) &&
         (m->plannedFrameType = static_cast<uint8_t*>(MemCalloc(n + 1))) &&
         (m->frameComplexity = static_cast<uint16_t*>(MemCalloc(n * 2 + 2)));
    m->complexityMean = -1;
    m->complexityStdDev = m->complexityP70 = 0;
    ok = ok && (m->frameClass = static_cast<uint8_t*>(MemCalloc(n + 1)));
    m->classQpStep = params->qpStepScaling;
    ok = ok &&
         (m->frameAnalysisSettings = static_cast<FrameAnalysisSettings*>(MemCalloc(n * 4 + 4)));
    ok = ok && (m->storedResults = static_cast<FrameCodingResult*>(
                    MemCalloc(n * static_cast<uint32_t>(sizeof(FrameCodingResult)) + 4)));
    if (ok && params->extraFrameStats == 1) {
        ok = (m->frameMotionCost = static_cast<uint16_t*>(MemCalloc(n * 2 + 2))) &&
             (m->frameStatsMeasure = static_cast<uint16_t*>(MemCalloc(n * 2 + 2)));
    }
    if (ok) return Status::kOk;
    FreeTables(m);
    m->capacity = 0;
    return Status::kNoMemory;
}

// Tables and model points stay; only the write position and the sums go back to zero, so the next
// pass overwrites the entries from index 0.
void RateControlModelReset(RateControlModel* m) {
    m->count = 0;
    ClearPassSums(m);
}

void RateControlModelFree(RateControlModel* m) {
    FreeTables(m);
    m->capacity = 0;
    m->count = 0;
    ClearPassSums(m);
}

// Frames must arrive in coding order, since count is the coding index. Bits, QP and frame rate are
// stored by that index, while time, skip and intra shares are stored by display number. A frame
// beyond the capacity on either index is dropped whole.
void RateControlRecordFrame(RateControlModel* m, const FrameCodingResult* r) {
    if (!r || m->count >= m->capacity || r->frameNumber >= m->capacity) return;
    const uint32_t f = r->frameNumber;
    const uint32_t i = m->count;
    m->displayOfCoding[i] = f;
    m->frameTime[f] = static_cast<int32_t>(r->displayTime);
    if (m->noStatistics == 0) {
        m->codedBits[i] = r->bits;
        m->sumBits += r->bits;
        if (r->reference) m->sumReferenceBits += r->bits;
        const uint32_t s = r->skipPercent;
        // Weights the QP by the share of the frame that was not skipped: QP 30 at 40 % skipped
        // adds 30 * 60 = 1800 here and 60 to the divisor sumCodedShare.
        m->sumWeightedQp += static_cast<uint32_t>(r->qp * static_cast<int32_t>(100 - s));
        m->sumCodedShare += static_cast<uint32_t>(100 - s);
        m->codedQp[i] = r->qp;
        m->sumQp += r->qp;
        m->sumSkipPercent += s;
        m->skipPercent[f] = static_cast<uint8_t>(s);
        m->intraPercent[f] = static_cast<uint8_t>(r->intraPercent);
    }
    m->codedFrameRate[i] = r->frameRate;
    // Stays open until a frame gives a nonzero product, so a first frame without duration or rate
    // is passed over. The range test also catches NaN and keeps the conversion to an unsigned
    // integer defined.
    if (m->firstDurationProduct == 0) {
        const float ref = 1024.0f * r->frameRate;
        m->frameRateRef1024 = ref > 0.0f && ref < 4294967296.0f ? static_cast<uint32_t>(ref) : 0;
        m->firstDurationProduct = r->duration * m->frameRateRef1024;
    }
    ++m->count;
    m->sumDuration += static_cast<int32_t>(r->duration);
}

// Clips before adding the offset and again after it, so a negative offset still takes its full
// size off a frame whose sum lay above the range.
int32_t AdaptiveFrameQp(const RateControlModel* m, uint32_t f, int32_t q, int32_t p) {
    const int32_t a = QpClip(AdaptiveSum(m, f, q, p, Complexity(m, f, true)));
    return QpClip(a + Offset(m, f));
}

// Without a usable pivot, tables or range, each frame is taken to be coded at q, so the mean is q
// itself.
double AverageAdaptiveQscale(const RateControlModel* m, int32_t q, int32_t p, int32_t first,
                             int32_t last) {
    if (m->capacity == 0 || !m->displayOfCoding || !ValidPivot(p) || last < first)
        return RoundTo1024th(q);
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i)
        sum += AdaptiveFrameQp(m, m->displayOfCoding[Clamped(m, i)], q, p);
    return RoundTo1024th(sum / static_cast<double>(static_cast<uint32_t>(last - first + 1)));
}

// Predicts the mean QP that StoreSegmentScale would bring about with scale s and offset k, without
// storing anything. The first term of the sum is the offset relative to q, the second the adaptive
// QP at the scaled complexity, so raising s raises the mean.
double AverageScaledAdaptiveQscale(const RateControlModel* m, int32_t q, int32_t k, double s,
                                   int32_t p, int32_t first, int32_t last) {
    if (!ValidPivot(p) || m->capacity == 0 || !m->displayOfCoding || last < first)
        return static_cast<double>(q);
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i) {
        const uint32_t f = m->displayOfCoding[Clamped(m, i)];
        const double c0 =
            static_cast<double>(Adjust(m, f) + static_cast<int32_t>(Complexity(m, f, false)));
        double scaled = std::trunc(c0 * s);
        if (scaled > 32766.0) scaled = 32766.0;
        if (scaled < -2147483648.0) scaled = -2147483648.0;
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFFFF;
        sum += (QpClip(q + k + Offset(m, f)) - q) + QpClip(AdaptiveSum(m, f, q, p, c));
    }
    return RoundTo1024th(sum / static_cast<double>(static_cast<uint32_t>(last - first + 1)));
}

double AverageCodedQp(const RateControlModel* m, int32_t first, int32_t last) {
    return RoundTo1024th(MeanCodedQp(m->codedQp, first, last));
}

int32_t SearchQpForTarget(const RateControlModel* m, int32_t q0, double target, int32_t p,
                          uint32_t first, uint32_t last) {
    const auto f = static_cast<int32_t>(first), l = static_cast<int32_t>(last);
    double prev = AverageAdaptiveQscale(m, q0, p, f, l);
    int32_t q = q0;
    if (target > prev) {
        for (int step = 0; step < 7; ++step) {
            if (q >= 51) return q;
            const double a = AverageAdaptiveQscale(m, q + 1, p, f, l);
            if (a >= target) return prev + a < 2 * target ? q + 1 : q;
            prev = a;
            ++q;
        }
        return q;
    }
    for (int step = 0; step < 7; ++step) {
        if (q <= 12) return q;
        const double a = AverageAdaptiveQscale(m, q - 1, p, f, l);
        if (a <= target) return prev + a > 2 * target ? q - 1 : q;
        prev = a;
        --q;
    }
    return q;
}

// Stores the scale as an adjustment to add to the frame's complexity, so repeated calls compound.
// Complexity 1000 scaled by 1.5 stores 500; a further scale of 2 takes 1500 to 3000 and stores
// 2000. The range is in coding order, the tables in display order.
void StoreSegmentScale(RateControlModel* m, uint32_t first, uint32_t last, double s, int32_t k,
                       int32_t q) {
    if (first > last || m->capacity == 0 || !m->displayOfCoding) return;
    for (uint32_t i = first; i <= last && i < m->capacity; ++i) {
        const uint32_t f = Clamped(m, m->displayOfCoding[i]);
        const int32_t base = m->frameComplexity ? m->frameComplexity[f] : 0;
        const int32_t adj = Adjust(m, f);
        double scaled = std::trunc(static_cast<double>(adj + base) * s);
        if (scaled > 32766.0) scaled = 32766.0;
        if (scaled < -2147483648.0) scaled = -2147483648.0;
        const int32_t newAdj = static_cast<int32_t>(scaled) - base;
        // Offsets accumulate too, and are limited so that q plus the stored offset stays within
        // 0..50. Both tables are made on first use; until both exist, CommitPassQps applies
        // neither.
        int32_t t = Offset(m, f) + k + q;
        if (t < 0) t = 0;
        if (t > 50) t = 50;
        if (!m->complexityAdjust)
            m->complexityAdjust = static_cast<int32_t*>(MemCalloc(m->capacity * 4 + 16));
        if (m->complexityAdjust) m->complexityAdjust[f] = newAdj;
        if (!m->frameQpOffset) m->frameQpOffset = static_cast<int8_t*>(MemCalloc(m->capacity + 4));
        if (m->frameQpOffset) m->frameQpOffset[f] = static_cast<int8_t>(t - q);
    }
}

void CommitPassQps(RateControlModel* m, int32_t q, int32_t p, RateFrameRecord* redo) {
    if (m->capacity == 0 || !m->codedQp) return;
    // The swap must come before the loop, which overwrites codedQp with the planned QPs; the QPs
    // of the finished pass survive as the previous ones for SolveSegmentScale. The loop covers the
    // full capacity, so displayOfCoding must be filled for the whole pass.
    std::swap(m->codedQp, m->previousCodedQp);
    std::memcpy(m->previousCodedBits, m->codedBits, size_t{m->capacity} * 4);
    const bool both = m->complexityAdjust && m->frameQpOffset;
    for (uint32_t i = 0; i < m->capacity; ++i) {
        const uint32_t f = m->displayOfCoding[i];
        int32_t qp;
        if (!ValidPivot(p))
            qp = QpClip(q);
        else if (both)
            qp = AdaptiveFrameQp(m, f, q, p);
        else
            qp = QpClip(AdaptiveSum(m, f, q, p, Complexity(m, f, false)));
        m->codedQp[i] = static_cast<int8_t>(qp);
        if (redo && redo->table && f < redo->frameCount)
            redo->table[f].qp = static_cast<int8_t>(qp);
    }
}

// Turns a rate error in per cent into a cautious QP step: 0.075 QP per per cent up to 10, then
// 0.05, so 20 % gives 1.25. When over half of the picture is skipped, errors up to 20 % are shrunk
// first: 12 % at 60 % skipped counts as 10 % and gives 0.75.
double QpDeltaFromPercent(uint32_t meanSkipPercent, double x) {
    const double sign = x < 0.0 ? -1.0 : 1.0;
    double v = std::fabs(x);
    if (x <= 20.0 && meanSkipPercent > 50)
        v = 50.0 * v / static_cast<double>(meanSkipPercent < 70 ? meanSkipPercent : 70);
    v = v < 10.0 ? 0.075 * v : 0.75 + 0.05 * (v - 10.0);
    return sign * v;
}

double DirectQpDelta(uint32_t meanSkipPercent, double x) {
    if (!(std::fabs(x) > 20.0)) return QpDeltaFromPercent(meanSkipPercent, x);
    // Coded bits halve about every six QP steps; a shortfall beyond 90 % counts as 90 %.
    const double ratio = 1.0 + (x < -90.0 ? -90.0 : x) / 100.0;
    // Twice the target bits (x = 100) gives +6, half of them (x = -50) gives -6.
    return 6.0 * std::log2(ratio);
}

// Finds the complexity scale and QP offset that cut the bits of coding indices first..last by the
// fraction r. It first estimates the mean QP the range needs, then searches for a scale whose
// predicted mean matches it. A result of scale 1 and offset 0 means no change.
void SolveSegmentScale(RateControlModel* m, int32_t first, int32_t last, double r, int32_t qp,
                       int32_t pivot, uint32_t planCount, double* scaleOut, int32_t* qpOffsetOut) {
    const auto D = [m](double x) { return QpDeltaFromPercent(m->meanSkipPercent, x); };
    const double pct = 100.0 * r;
    const bool inTable =
        m->capacity > 0 && first >= 0 && last >= first && static_cast<uint32_t>(last) < m->capacity;
    const double avgRange = inTable ? RoundTo1024th(MeanCodedQp(m->codedQp, first, last)) : 0.0;
    const double avgAll =
        m->capacity > 0
            ? RoundTo1024th(MeanCodedQp(m->codedQp, 0, static_cast<int32_t>(m->capacity) - 1))
            : 0.0;
    // A run coded at QP 0 (or one outside the tables) has no scale to search from.
    if (avgRange == 0.0) {
        *scaleOut = 1.0;
        *qpOffsetOut = 0;
        return;
    }
    const uint32_t S = RangeBits(m, m->codedBits, first, last);
    const double X = RoundTo1024th((1.0 - r) * S);
    double est;
    // With an earlier pass at hand, bits are taken as linear in mean QP. If the range took 1000
    // bits at QP 30 and 1200 at QP 28, a cut of 0.1 aims at 900 and gives 30 + (-100) * (-2) / 200
    // = 31. Equal QPs or equal bits are handled apart, as they give no usable slope, and a rise
    // above 30 % falls back to the percentage rule.
    if (planCount > 1) {
        const double P = RoundTo1024th(MeanCodedQp(m->previousCodedQp, first, last));
        const double Sp = RangeBitsWide(m, m->previousCodedBits, first, last);
        if (P == avgRange)
            est = avgRange + D(pct);
        else if (Sp == S)
            est = avgRange;
        else
            est = avgRange + (X - S) * (P - avgRange) / (Sp - S);
        if ((est - avgRange) / avgRange > 0.30000001192092896) est = avgRange + D(pct);
    } else {
        est = avgRange + D(pct);
    }
    // The estimate must rise above the current mean and stay at or below 46; otherwise the
    // percentage rule replaces it.
    if (est <= avgRange || est > 46.0) est = avgRange + D(pct);
    est = Clamp051(est);
    if (avgAll > 46.0 && (pct >= 5.0 || avgAll >= 49.0)) m->highQpFlag = 1;
    if (est <= avgRange) {
        *scaleOut = 1.0;
        *qpOffsetOut = 0;
        return;
    }
    const auto A = [&](double s, int32_t k) {
        return AverageScaledAdaptiveQscale(m, qp, k, s, pivot, first, last);
    };
    // Keeps the mean at low below est and the mean at high at or above it. If 14 halvings do not
    // come within 0.1 %, high is returned, so the range ends up at or above the wanted QP rather
    // than under it.
    const auto bisect = [&](double low, double high, int32_t k) {
        double rel = 100.0, mid = high;
        for (int i = 0; i < 14 && rel > 0.001; ++i) {
            mid = (low + high) * 0.5;
            const double a = A(mid, k);
            if (a < est)
                low = mid;
            else
                high = mid;
            rel = std::fabs(a - est) / est;
        }
        *scaleOut = rel <= 0.001 ? mid : high;
        *qpOffsetOut = k;
    };
    int32_t k = 0;
    // Tries one offset k after another until some scale brackets est. When every tried scale is
    // too high k goes down, when every one is too low it goes up. It may not turn back once it has
    // left 0, which ends the loop along with the 10..45 limit on qp + k.
    for (;;) {
        if (qp + k < 10 || qp + k > 45) break;
        double s = 0.800000011920929 * est / avgRange;
        double low = 0.0, high = 0.0;
        int evals = 0;
        bool below = false;
        for (; evals < 14; ++evals) {
            if (A(s, k) < est) {
                low = s;
                below = true;
                break;
            }
            high = s;
            s *= 0.8500000238418579;
        }
        if (!below) {
            if (k > 0) break;
            --k;
            continue;
        }
        // A first guess that was too high has left high at the last scale above est, so the
        // bracket is complete. When the very first guess was already below, high is unknown and
        // the loop after this searches upwards.
        if (evals > 0) {
            bisect(low, high, k);
            return;
        }
        s = 1.2000000476837158 * est / avgRange;
        bool above = false;
        for (int i = 0; i < 14; ++i) {
            if (A(s, k) >= est) {
                high = s;
                above = true;
                break;
            }
            low = s;
            s *= 1.2000000476837158;
        }
        if (above) {
            bisect(low, high, k);
            return;
        }
        if (k < 0) break;
        ++k;
    }
    *scaleOut = 1.0;
    *qpOffsetOut = 1;
}

// Adds the finished pass to the two points. Returns -1 when the point was not kept and its QP
// equals that of a kept one, else 0.
int32_t AddModelPoint(RateControlModel* m, double e, double meanQp, int32_t shiftOnly) {
    const Point n{m->qp, Signed16(m->pivot), meanQp, e};
    if (m->meanQpB == kEmptyMeanQp) {
        SetB(m, n);
    } else if (m->meanQpA == kEmptyMeanQp || shiftOnly != 0) {
        SetA(m, PointB(m));
        SetB(m, n);
    } else {
        const Point a = PointA(m), b = PointB(m);
        const bool sA = Negative(a.error), sB = Negative(b.error), sN = Negative(e);
        // Both old points lie on one side. If the new one does too, the oldest is dropped; if it
        // lies on the other side, it is paired with the old point of smaller error, which brackets
        // zero.
        if (sA == sB) {
            if (sN == sA) {
                SetA(m, b);
                SetB(m, n);
            } else {
                SetB(m, n);
                SetA(m, std::fabs(a.error) < std::fabs(b.error) ? a : b);
            }
        } else if (sN == sA) {
            // Zero is already bracketed, so a point may replace only the one on its own side, and
            // only if its error is no larger. With A at +20, B at -10 and a new -4, the +20 point
            // moves to B and the new one becomes A; both signs remain.
            if (std::fabs(e) <= std::fabs(a.error)) SetA(m, n);
        } else {
            SetB(m, a);
            SetA(m, std::fabs(e) <= std::fabs(b.error) ? n : b);
        }
        SetBounds(m);
    }
    m->fallbackQp = 99;
    if (m->meanQpA == meanQp || m->meanQpB == meanQp) return 0;
    if (m->qp == m->qpA || m->qp == m->qpB) return -1;
    // The new point was worse than those kept, so the QP returns to the better of the two. Setting
    // fallbackQp tells ChooseModelQp to look no further.
    m->qp = m->fallbackQp = std::fabs(m->errorB) > std::fabs(m->errorA) ? m->qpA : m->qpB;
    return 0;
}

// Finds the pivot at which base QP q averages to target over all frames, or -1 when none can be
// bracketed. The mean falls as the pivot rises, so F(x1) >= 0 >= F(x2) holds throughout. The
// search widens from 1000 by factors of 1.2 upwards, to about 31900, or 0.8 downwards, and then
// halves the bracket until the mean is within 1/30 QP or 14 steps are done.
int32_t SolvePivotForQp(const RateControlModel* m, int32_t q, double target) {
    const int32_t last = static_cast<int32_t>(m->capacity) - 1;
    const auto F = [&](int32_t a) { return AverageAdaptiveQscale(m, q, a, 0, last) - target; };
    int32_t x1 = 0, x2 = 0;
    bool bracket = false;
    if (F(1000) > 0) {
        if (F(1200) <= 0) {
            x1 = 1000;
            x2 = 1200;
            bracket = true;
        } else {
            int32_t a = 1200;
            for (int i = 1; i <= 19; ++i) {
                a = static_cast<int32_t>(a * 1.2);
                if (F(a) <= 0) {
                    if (i < 19) {
                        x1 = 1000;
                        x2 = a;
                        bracket = true;
                    }
                    break;
                }
            }
        }
    } else if (F(800) >= 0) {
        x1 = 800;
        x2 = 1000;
        bracket = true;
    } else {
        int32_t a = 800;
        for (int i = 1; i <= 29; ++i) {
            a = static_cast<int32_t>(a * 0.8);
            if (F(a) >= 0) {
                if (i < 29) {
                    x1 = a;
                    x2 = 1000;
                    bracket = true;
                }
                break;
            }
        }
    }
    if (!bracket) return -1;
    int32_t mid = x1;
    for (int i = 0; i < 14; ++i) {
        mid = (x1 + x2) / 2;
        const double f = F(mid);
        if (f > 0)
            x1 = mid;
        else
            x2 = mid;
        if (std::fabs(f) <= 0.03333333333333333) break;
    }
    return mid;
}

// Keeps the base QP and corrects the rate through the pivot alone. It returns the pivot without
// storing it, or -1 when the result is negative or repeats a pair of QP and pivot already
// measured.
int32_t SolveModelPivot(RateControlModel* m, double e, int32_t p0, double meanQp) {
    const int32_t q = m->qp;
    const auto D = [m](double x) { return QpDeltaFromPercent(m->meanSkipPercent, x); };
    // Fallback when no pivot solves the target: 10 % too many bits move a pivot of 1000 to 1000 -
    // 200 = 800, which raises the QPs.
    const auto proportional = [&] { return p0 - static_cast<int32_t>(2.0 * p0 * e / 100.0 + 0.5); };
    int32_t r;
    const int32_t pa = Signed16(m->pivotA);
    if (pa < 1 || m->pivotA == m->pivotB) {
        const double t = (m->meanQpA == kEmptyMeanQp || m->errorA == m->errorB)
                             ? D(e) + meanQp
                             : Clamp051(Secant(m));
        r = SolvePivotForQp(m, q, t);
        if (Signed16(r) < 1) r = proportional();
    } else if (m->errorA == m->errorB) {
        r = SolvePivotForQp(m, q, D(e) + meanQp);
        if (Signed16(r) < 1) r = proportional();
    } else {
        r = SolvePivotForQp(m, q, Clamp051(Secant(m)));
        if (Signed16(r) < 1)
            r = static_cast<int32_t>(
                m->pivotA + (0.0 - m->errorA) * (m->pivotB - m->pivotA) / (m->errorB - m->errorA) +
                0.5);
    }
    if ((r == m->pivotA && q == m->qpA) || (r == m->pivotB && q == m->qpB) || r < 0) r = -1;
    return r;
}

// Leaves the next base QP in m->qp, or 99 when there is no new QP worth a pass; in that case the
// pivot is put back to its value on entry.
void ChooseModelQp(RateControlModel* m, double e, double meanQp, int32_t restart) {
    const int32_t q = m->qp;
    const int32_t p0 = Signed16(m->pivot);
    int32_t pv = p0;
    int32_t c;
    // With fewer than two points, or on a restart, there is no line to follow, so the QP comes
    // straight from the error of this pass.
    if (m->qpA < 0 || m->qpA > 51 || restart != 0) {
        const double t = Clamp051(DirectQpDelta(m->meanSkipPercent, e) + meanQp);
        c = static_cast<int32_t>(t + 0.5);
        int32_t pivot = p0;
        if (p0 > 0) {
            int32_t r = SolvePivotForQp(m, c, t);
            if (Signed16(r) < 1) {
                m->qp = c;
                return;
            }
            // Several pairs of base QP and pivot reach the same mean; the one whose pivot is
            // closest to the current pivot is taken, which may change c.
            NearestPivot(m, t, p0, &r, &c);
            pivot = r;
            if (Signed16(pivot) > 0) {
                m->pivot = static_cast<int16_t>(pivot);
                pv = pivot;
            }
        }
        m->directQp = c;
        m->directPivot = pivot;
    } else {
        SetBounds(m);
        const double t = Secant(m);
        if (m->fallbackQp != 99) {
            m->qp = 99;
            return;
        }
        const int32_t span = m->qpHigh - m->qpLow;
        if (span > 2) {
            const int32_t r = SearchQpForTarget(m, static_cast<int32_t>(t + 0.5), t, p0, 0,
                                                m->capacity > 0 ? m->capacity - 1 : 0);
            int32_t delta = r - m->qpB;
            // The search landed on the QP of point B again; step one away, up if that pass spent
            // too many bits and down otherwise.
            if (delta == 0) delta = m->errorB > 0 ? 1 : -1;
            c = m->qpB + delta;
        } else if (span == 2) {
            c = m->qpHigh - 1;
        } else if (Negative(m->errorA) == Negative(m->errorB) && std::fabs(m->errorB) > 12.0 &&
                   q > 12) {
            c = m->errorA < 0 ? q - 1 : q + 1;
        } else if (span == 1) {
            m->qp = 99;
            return;
        } else {
            c = q;
        }
    }
    if (c < m->qpLow)
        c = m->qpLow;
    else if (c > m->qpHigh)
        c = m->qpHigh;
    // A QP that was already measured would teach nothing new.
    if (c == m->qpA || c == m->qpB) {
        c = 99;
    } else if (m->planCount >= 2 && restart == 0 && m->meanQpA >= 0.0 && m->meanQpA <= 51.0 &&
               pv > 0) {
        // The base QP has changed, so the pivot is solved again to make the mean meet the zero of
        // the line; c may shift with it.
        const double t2 = Clamp051(Secant(m));
        int32_t r = SolvePivotForQp(m, c, t2);
        if (Signed16(r) > 0) {
            NearestPivot(m, t2, pv, &r, &c);
            if (Signed16(r) > 0) m->pivot = static_cast<int16_t>(r);
        }
    }
    m->qp = c;
    if (c == 99) m->pivot = static_cast<int16_t>(p0);
}

}  // namespace zx
