// The coded-picture-buffer model: the hypothetical reference decoder's buffer (H.264 Annex C)
// on a 90 kHz clock, frame by frame in coding order, with trials that leave the model as it was,
// commits that keep a history and groups of frames, and sliding-window bit counts.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

// One frame: times in 90 kHz ticks from the first arrival of the pass.
struct CpbHistoryEntry {
    uint32_t frameIndex;
    uint32_t finalArrival;    // t_af
    uint32_t initialArrival;  // t_ai
    uint32_t removalTime;     // t_r
    uint32_t bits;
};

// The frames from one committed with the new-period flag up to the next one.
struct CpbGroup {
    uint32_t groupFrames;
    uint32_t firstFrame;
    int64_t groupBits;
    uint32_t groupTicks;
    CpbGroup* next;
};

struct CpbModel {
    uint8_t valid;
    uint32_t bitRate;
    double bitsPerTick;
    uint32_t cpbSize;
    uint32_t initialDelay;  // ticks to fill the whole buffer; all ones without a bit rate
    uint8_t cbrFlag;
    int32_t slackThreshold;
    uint32_t passThrough;
    int32_t initialRemovalDelay;
    int32_t initialRemovalDelayOffset;
    int32_t lowWaterTicks;
    int32_t nextInitialDelay;
    int32_t ticksPerFrame;
    uint32_t lastDuration;
    CpbHistoryEntry state;  // the last committed frame
    // How far, in 1/bitRate of a tick, the true final arrival of the last committed frame lies
    // before state.finalArrival (which is rounded up to the tick): a frame that arrives right
    // behind it starts that much earlier, so arrival times never drift from the exact ones.
    uint32_t arrivalFraction;
    CpbHistoryEntry* history;  // historyCapacity + 1 entries, or null
    uint32_t historyCount;
    uint32_t historyCapacity;
    uint32_t windowCount;
    uint32_t windowBudget[8];
    uint32_t windowTicks[8];
    CpbGroup* groupHead;
    CpbGroup* groupTail;
    uint32_t groupCount;
};

// kNoMemory with *out null when the model cannot be allocated, or with the model in *out (for
// the caller to destroy) when only its history cannot.
Status CpbModelCreate(CpbModel** out, uint32_t bitRate, uint32_t cpbSize, uint8_t cbrFlag,
                      double frameRate, uint32_t historyCapacity, uint32_t passThrough,
                      uint8_t windowCount);
// Initialises a model (zeroed, or made before) as create does; its old groups and history go.
Status CpbModelReset(CpbModel* model, uint32_t bitRate, uint32_t cpbSize, uint8_t cbrFlag,
                     double frameRate, uint32_t historyCapacity, uint32_t passThrough,
                     uint8_t windowCount);
// One frame of `bits` lasting durationTicks: 1 when its slack (removal minus final arrival) is
// below slackThreshold, else 0. commit 0 leaves the model exactly as it was.
uint32_t CpbModelAddFrame(CpbModel* model, uint32_t bits, uint32_t durationTicks, uint8_t newPeriod,
                          uint8_t commit, int32_t* slackOut, uint32_t* removalOut);
// The bits of the window `slot` (0..7) around history entry `entry`, forward for direction 1,
// else backward, and the bits the entry may take within the window's budget (all ones: no
// limit).
void CpbModelWindowBits(CpbModel* model, uint32_t* bitsOut, uint32_t* allowedOut, uint32_t entry,
                        uint32_t slot, int32_t direction);
// Releases the history and the groups of a model the caller owns (an embedded one).
void CpbModelRelease(CpbModel* model);
// Releases everything and the model; *p becomes null. Null is accepted.
void CpbModelDestroy(CpbModel** p);

}  // namespace zx
