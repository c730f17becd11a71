#include "encoder/ratecontrol/cpb_model.h"

#include <cmath>
#include <cstring>

#include "base/memory.h"

namespace zx {

namespace {

constexpr uint32_t kTicksPerSecond = 90000;

int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }

// Ticks to fill `bits` at bitRate, to the nearest tick (H.264 C.1 on the 90 kHz clock).
uint32_t RoundedTicks(uint32_t bits, uint32_t bitRate) {
    if (bitRate == 0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>((uint64_t{kTicksPerSecond} * bits + bitRate / 2) / bitRate);
}

// The final arrival of a transfer of `bits` that starts `fraction`/bitRate of a tick before
// tick `start`: rounded up to the tick, with how far the true time lies before it.
uint32_t FinalArrival(uint32_t start, uint32_t fraction, uint32_t bits, uint32_t bitRate,
                      uint32_t* fractionOut) {
    if (bitRate == 0) {
        *fractionOut = 0;
        return start + 0xFFFFFFFFu;
    }
    const int64_t m = static_cast<int64_t>(uint64_t{kTicksPerSecond} * bits) - fraction;
    if (m <= 0) {  // a transfer shorter than the fraction ends within the tick it started in
        *fractionOut = static_cast<uint32_t>(-m);
        return start;
    }
    const uint64_t ticks = (static_cast<uint64_t>(m) + bitRate - 1) / bitRate;
    *fractionOut = static_cast<uint32_t>(ticks * bitRate - static_cast<uint64_t>(m));
    return start + static_cast<uint32_t>(ticks);
}

void ReleaseGroups(CpbModel* m) {
    for (CpbGroup* g = m->groupHead; g;) {
        CpbGroup* next = g->next;
        MemFree(g);
        g = next;
    }
    m->groupHead = m->groupTail = nullptr;
    m->groupCount = 0;
}

}  // namespace

Status CpbModelReset(CpbModel* model, uint32_t bitRate, uint32_t cpbSize, uint8_t cbrFlag,
                     double frameRate, uint32_t historyCapacity, uint32_t passThrough,
                     uint8_t windowCount) {
    CpbModel& m = *model;
    m.bitRate = bitRate;
    m.cbrFlag = cbrFlag;
    m.cpbSize = cpbSize;
    m.bitsPerTick = static_cast<double>(bitRate) / 90000.0;
    m.initialDelay = RoundedTicks(cpbSize, bitRate);
    m.slackThreshold = 0;
    m.passThrough = passThrough;
    m.nextInitialDelay = Signed(m.initialDelay);
    m.lowWaterTicks = 0;
    const double ticks = std::trunc(90000.0 / frameRate + 0.5);
    m.ticksPerFrame =
        ticks >= -2147483648.0 && ticks < 2147483648.0 ? static_cast<int32_t>(ticks) : 0;
    m.state = CpbHistoryEntry{};
    m.arrivalFraction = 0;
    m.historyCount = 0;
    // From the delay read as signed: a degenerate model (no bit rate) starts at 0.
    m.initialRemovalDelay = static_cast<int32_t>(std::trunc(0.5 + Signed(m.initialDelay)));
    m.initialRemovalDelayOffset =
        m.initialDelay == 0xFFFFFFFFu ? Signed(m.initialDelay) - m.initialRemovalDelay : 0;
    ReleaseGroups(&m);
    m.lastDuration = 0;
    MemFree(m.history);
    m.history = nullptr;
    m.historyCapacity = 0;
    Status status = Status::kOk;
    if (historyCapacity > 0) {
        const uint64_t bytes = (uint64_t{historyCapacity} + 1) * sizeof(CpbHistoryEntry);
        m.history = bytes <= 0xFFFFFFFFu
                        ? static_cast<CpbHistoryEntry*>(MemCalloc(static_cast<uint32_t>(bytes)))
                        : nullptr;
        if (m.history)
            m.historyCapacity = historyCapacity;
        else
            status = Status::kNoMemory;
    }
    m.valid = 1;
    m.windowCount = windowCount;
    std::memset(m.windowBudget, 0, sizeof m.windowBudget);
    std::memset(m.windowTicks, 0, sizeof m.windowTicks);
    return status;
}

Status CpbModelCreate(CpbModel** out, uint32_t bitRate, uint32_t cpbSize, uint8_t cbrFlag,
                      double frameRate, uint32_t historyCapacity, uint32_t passThrough,
                      uint8_t windowCount) {
    *out = static_cast<CpbModel*>(MemCalloc(sizeof(CpbModel)));
    if (!*out) return Status::kNoMemory;
    return CpbModelReset(*out, bitRate, cpbSize, cbrFlag, frameRate, historyCapacity, passThrough,
                         windowCount);
}

uint32_t CpbModelAddFrame(CpbModel* model, uint32_t bits, uint32_t durationTicks, uint8_t newPeriod,
                          uint8_t commit, int32_t* slackOut, uint32_t* removalOut) {
    CpbModel& m = *model;
    const CpbHistoryEntry prev = m.state;
    const uint32_t n = prev.frameIndex;
    const uint32_t e = static_cast<uint32_t>(m.initialRemovalDelay) +
                       static_cast<uint32_t>(m.initialRemovalDelayOffset);
    const uint32_t removal =
        n == 0 ? static_cast<uint32_t>(m.initialRemovalDelay) : prev.removalTime + m.lastDuration;
    // The first bit arrives right behind the previous frame, or, with a variable rate, not
    // before removal - (initial delay + offset) (H.264 C.1.1).
    uint32_t start = 0, fraction = 0;
    if (Signed(n) > 0) {
        start = prev.finalArrival;
        fraction = m.arrivalFraction;
        // With a variable rate a frame that starts a period starts on the tick too: its
        // buffering period states the delay from a whole tick.
        const bool waits = !m.cbrFlag && Signed(removal - e - prev.finalArrival) >= 0;
        if (waits) start = removal - e;
        if (waits || (!m.cbrFlag && newPeriod)) fraction = 0;
    }
    uint32_t fractionAfter = 0;
    const uint32_t arrival = FinalArrival(start, fraction, bits, m.bitRate, &fractionAfter);
    m.state = {n, arrival, start, removal, bits};
    *slackOut = Signed(removal - arrival);
    *removalOut = removal;
    if (commit) {
        uint32_t nextStart = arrival;
        if (!m.cbrFlag && Signed(removal + durationTicks - e - arrival) > 0)
            nextStart = removal + durationTicks - e;
        if (Signed(n + 1) <= 0) nextStart = 0;
        m.nextInitialDelay = Signed(removal + durationTicks - nextStart);
        m.arrivalFraction = fractionAfter;
        if (m.historyCapacity > 0 && m.historyCount < m.historyCapacity)
            m.history[m.historyCount++] = m.state;
        if (newPeriod) {
            auto* g = static_cast<CpbGroup*>(MemAlloc(sizeof(CpbGroup)));
            if (g) {  // a group that cannot be had is left out; the frame still counts
                *g = {1, n, static_cast<int64_t>(Signed(bits)), durationTicks, nullptr};
                if (m.groupTail)
                    m.groupTail->next = g;
                else
                    m.groupHead = g;
                m.groupTail = g;
                ++m.groupCount;
            }
        } else if (m.groupTail) {
            ++m.groupTail->groupFrames;
            m.groupTail->groupBits += Signed(bits);
            m.groupTail->groupTicks += durationTicks;
        }
        m.state.frameIndex = n + 1;
        m.lastDuration = durationTicks;
    } else {
        m.state = prev;
    }
    return *slackOut < m.slackThreshold ? 1 : 0;
}

void CpbModelWindowBits(CpbModel* model, uint32_t* bitsOut, uint32_t* allowedOut, uint32_t entry,
                        uint32_t slot, int32_t direction) {
    const CpbModel& m = *model;
    const uint32_t w = m.windowTicks[slot];
    if (entry >= m.historyCapacity || w == 0) {
        *bitsOut = 0;
        *allowedOut = 0xFFFFFFFFu;
        return;
    }
    const CpbHistoryEntry* h = m.history;
    const uint32_t t0 = h[entry].removalTime;
    uint32_t sum = 0, last = 0, span = 0;
    if (direction == 1) {
        sum = last = h[entry].bits;
        for (uint32_t j = entry + 1; j < m.historyCount && span < w; ++j) {
            span = h[j].removalTime - t0;
            last = h[j].bits;
            sum += last;
        }
    } else {
        for (uint32_t j = entry;; --j) {
            span = t0 - h[j].removalTime;
            last = h[j].bits;
            sum += last;
            if (j == 0 || span >= w) break;
        }
    }
    if (w < span) sum -= last;  // the last frame added lies outside; one exactly w away counts
    *bitsOut = sum;
    *allowedOut = sum != 0 ? h[entry].bits + m.windowBudget[slot] - sum : 0xFFFFFFFFu;
}

void CpbModelRelease(CpbModel* model) {
    ReleaseGroups(model);
    MemFree(model->history);
    model->history = nullptr;
    model->historyCapacity = 0;
    model->historyCount = 0;
}

void CpbModelDestroy(CpbModel** p) {
    if (!*p) return;
    CpbModelRelease(*p);
    MemFree(*p);
    *p = nullptr;
}

}  // namespace zx
