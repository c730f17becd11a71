// Decode-complexity estimate of a picture from its CodingStats, the leaky bucket of complexity
// budget, and the per-picture complexity level that restricts tools and raises the quantiser.
#pragma once

#include <cstdint>

#include "base/coding_stats.h"
#include "base/status.h"

namespace zx {

struct ComplexityHistoryEntry {
    uint32_t cost;
    uint32_t budget;
    int32_t level;  // bucket level after the frame
    uint8_t sliceType;
};
static_assert(sizeof(ComplexityHistoryEntry) == 16);

struct ComplexityBucket {
    uint32_t windowFrames;  // N; 0 or 1 switches the bucket off
    uint32_t underflowLimit;
    uint32_t perFrameOverhead;
    uint32_t framesSeen;
    int32_t level;
    int32_t capacity;
    uint8_t adjustOn;
    uint32_t meanCost;
    uint32_t lastIntraFrame;
    uint8_t historyOn;
    uint64_t historyLimit;
    uint32_t historyCount;  // entries written, in frame order
    uint32_t historyEnd;    // one past the highest frame added in order
    ComplexityHistoryEntry* history;
    uint8_t underflow;
    uint32_t rampMode;
    uint32_t trackMin;
    uint32_t fullFrame;
    uint32_t deficitFrame;
    uint32_t minFrame;
    int32_t minLevel;
    uint8_t deficitLatched;
    int32_t deficit;
};

struct ComplexityLevel {
    uint8_t active;
    uint8_t level;  // 0..15
    int32_t marker;
    double accumulator;
    uint8_t flagA;
    float factorA;
    uint8_t flagB;
    float factorB;
    uint8_t switches[4];
    int8_t baseQp;
};

inline constexpr int kComplexityLevelMax = 15;

uint32_t EstimateDecodeComplexity(const CodingStats* stats, uint32_t sliceType);
constexpr uint32_t MbComplexityPenalty() { return 0; }

// Init clears every field (a history array the bucket held is not freed: see Destroy).
void ComplexityBucketInit(ComplexityBucket* bucket, uint32_t windowFrames);
void ComplexityBucketInitDefault(ComplexityBucket* bucket);
// kNoMemory when the history array cannot be allocated; the bucket is then without history.
Status ComplexityBucketInitHistory(ComplexityBucket* bucket, uint32_t windowFrames,
                                   uint64_t frameCount);
void ComplexityBucketReset(ComplexityBucket* bucket);
// Frees the history array.
void ComplexityBucketDestroy(ComplexityBucket* bucket);
// The new level after a frame of cost `cost` and budget `budget`; commit 0 changes nothing.
int32_t ComplexityBucketStep(ComplexityBucket* bucket, uint32_t cost, uint32_t budget,
                             uint32_t sliceType, uint32_t frame, int commit);
int32_t ComplexityBucketAddFrame(ComplexityBucket* bucket, uint32_t cost, uint32_t budget,
                                 uint32_t sliceType, uint32_t frame);
// The complexity the picture may use.
uint32_t ComplexityBucketAdjustBudget(ComplexityBucket* bucket, uint32_t cost, uint32_t budget,
                                      uint32_t sliceType, uint32_t frame);

void ComplexityLevelReset(ComplexityLevel* rec);
// The QP for `level` (clamped to 15), in 0..51.
int32_t ComplexityLevelSelect(ComplexityLevel* rec, uint32_t level, int32_t qp);
void ComplexityLevelSetMarker(ComplexityLevel* rec, int32_t value);
void ComplexityLevelSetBaseQp(ComplexityLevel* rec, int32_t qp);
void ComplexityLevelChoose(uint32_t* level, int32_t* marker);
// 1 with the next level when cost exceeds allowed, else 0.
int ComplexityLevelEscalate(const ComplexityLevel* rec, uint32_t cost, uint32_t allowed,
                            uint32_t sliceType, uint32_t* level);

}  // namespace zx
