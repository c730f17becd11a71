/*
 * Picks the type of the newest picture on its arrival through an ordered list of rules, the first
 * match winning, over state kept in FrameTypeState. The key and intra intervals are tested first
 * and leave their result in keyState and intraState, so a due point can wait for a later call.
 * runLength is 1 right after an anchor and grows by one with each B picture; it selects between
 * starting a run, which stores the motion in motionTable, and continuing one, which compares
 * against that table. Calls therefore have to follow picture order.
 */
#include "encoder/ratecontrol/immediate_type.h"

#include <cmath>
#include <cstdlib>

#include "encoder/motion/analysis_records.h"

namespace zx {

namespace {

constexpr int32_t kIdr = 0;
constexpr int32_t kIntra = 2;
constexpr int32_t kReferenceP = 4;
constexpr int32_t kNonReferenceB = 11;

// The whole-sample components of macroblock i's list-0 vector.
struct WholeMv {
    int32_t x, y;
};
WholeMv WholeSample(MbAnalysisRecords* r, uint32_t i) {
    // The vector packs x in the low and y in the high 16 bits, both signed quarter samples. Adding
    // 2 before the shift rounds to the nearest whole sample: 5 gives 1, 6 gives 2 and -7 gives -2.
    const uint32_t mv = MbMotionRecordAt(r, i)->mvL0;
    return {(static_cast<int16_t>(mv & 0xFFFF) + 2) >> 2,
            (static_cast<int16_t>(mv >> 16) + 2) >> 2};
}
int32_t MotionValue(MbAnalysisRecords* r, uint32_t i) {
    const WholeMv v = WholeSample(r, i);
    return v.x + v.y;
}

// An interval of 0 is never reached.
bool AtInterval(uint32_t distance, uint32_t interval) {
    return interval != 0 && distance % interval == 0;
}

// First picture after an anchor: a spread of motion directions closes the run at once;
// otherwise the motion is kept as the run's reference.
int32_t FirstAfterAnchor(FrameTypeState* st, const EncoderParams* params,
                         MbAnalysisRecords* records) {
    // keyState 3 is looked at only here, with runLength 1, so a key point that falls inside a B
    // run takes effect at the earliest on the first picture after that run has closed.
    if (st->keyState == 3) return kIdr;
    const uint32_t n = records->mbCount;
    float s1 = 0.0f, s2 = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const WholeMv v = WholeSample(records, i);
        const float r = std::atan(static_cast<float>(v.y / (v.x + 0.00001)));
        s1 += r;
        s2 += r * r;
    }
    const int32_t area = int32_t{params->width} * int32_t{params->codedHeight};
    const float spread = (s2 - s1) / static_cast<float>(area - 1);
    if (st->meanMotion != 0 && spread > 0.005f) return kReferenceP;
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t v = MotionValue(records, i);
        sum += v;
        // Continuation reads the entry back as int16_t, so a negative sum survives the unsigned
        // table.
        st->motionTable[i] = static_cast<uint16_t>(v);
    }
    const int64_t m = static_cast<int64_t>(n * uint32_t{st->runLength});
    st->meanMotion = m ? sum / m : 0;
    return kNonReferenceB;
}

// Later pictures of a run: B while the motion keeps growing in proportion to the distance.
int32_t Continuation(FrameTypeState* st, MbAnalysisRecords* records, float correlation) {
    const uint32_t n = records->mbCount;
    st->meanMotion = 0;
    float dev = 0.0f;
    if (n > 0) {
        int64_t sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t v = MotionValue(records, i);
            sum += v;
            // A stored motion of 3 at distance 1 predicts 6 when runLength is 2; a measured 7 then
            // adds 1 to the deviation.
            const int32_t expected = st->runLength * static_cast<int16_t>(st->motionTable[i]);
            dev += static_cast<float>(std::abs(v - expected));
        }
        const uint32_t m = n * st->runLength;
        dev = dev / static_cast<float>(m);
        // Integer division turns a mean below one sample into 0, which the test below takes as no
        // motion and so ends the run.
        st->meanMotion = sum / static_cast<int64_t>(m);
    }
    if (correlation >= 0.999f) return kReferenceP;
    if (st->meanMotion != 0 && dev < 2.0f) return kNonReferenceB;
    return kReferenceP;
}

}  // namespace

int32_t DecideImmediatePictureType(FrameTypeState* st, const EncoderParams* params, uint32_t f,
                                   MbAnalysisRecords* records, float correlation, uint8_t cut,
                                   uint8_t keyRequest, uint32_t* layerOut, uint8_t secondField) {
    const bool mode1 = params->sceneCutKeyFrames != 0;
    int32_t code = kIdr;
    bool intraPoint = false;  // rule 5: straight to the state update
    if (f != 0) {
        if (mode1) {
            if (AtInterval(f - st->lastIdrFrame, st->keyInterval) || keyRequest) st->keyState = 3;
            if (AtInterval(f - st->lastIntraFrame, st->intraPeriod)) st->intraState = 5;
        } else {
            // With a key interval of 30 and the last IDR at 0, frame 29 has d + 1 = 30 and becomes
            // the P picture that closes the run; frame 30 is then IDR.
            const uint32_t d = f - st->lastIdrFrame;
            if (AtInterval(d, st->keyInterval))
                st->keyState = 1;
            else if (AtInterval(d + 1, st->keyInterval))
                st->keyState = 2;
            else if (keyRequest)
                st->keyState = 1;
            else if (st->keyState == 2)
                st->keyState = 1;
            if (AtInterval(f - st->lastIntraFrame, st->intraPeriod)) st->intraState = 4;
        }
        if (st->keyInterval == 1)
            code = kIdr;
        else if (st->newestReferenceRequest == 4)
            code = kReferenceP;
        else if (st->keyState == 2)
            code = kReferenceP;
        else if (st->keyState == 1)
            code = kIdr;
        else if (st->intraState == 4) {
            code = kIntra;
            intraPoint = true;
        } else if (cut)
            code = kReferenceP;
        else if (st->runLength == 5 || st->runLength > st->nonRefRun)
            // A run no longer than the non-reference run the lookahead's window holds.
            code = kReferenceP;
        else if (st->runLength == 1)
            code = FirstAfterAnchor(st, params, records);
        else if (st->runLength > 1)
            code = Continuation(st, records, correlation);
        else
            code = kIntra;
        // In mode 1 a due intra point replaces the next reference P picture, so it never breaks
        // into a B run.
        if (!intraPoint && st->intraState == 5 && code == kReferenceP) code = kIntra;
        if (secondField && code == kIdr) code = kIntra;
    }
    // The values 6 and 7 match none of the tests above and mean that nothing is pending. P and B
    // pictures leave both states alone, which lets a deferred point survive until it is used.
    if (code == 0 || code == 1) {
        st->keyState = 6;
        st->lastIdrFrame = st->lastIntraFrame = f;
        st->intraState = 7;
        st->runLength = 1;
    } else if (code == kReferenceP) {
        st->runLength = 1;
    } else if (code == kNonReferenceB) {
        st->runLength += 1;
    } else {
        st->intraState = 7;
        st->lastIntraFrame = f;
        st->runLength = 1;
    }
    *layerOut = InReferenceCodeSet(static_cast<uint32_t>(code)) ? 0 : 1;
    return code;
}

}  // namespace zx
