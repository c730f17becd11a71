// The 60-byte result of one coded picture. Its layout leaves the process (the host's multipass
// storage, the library's pass-data store), so every offset is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zx {

#pragma pack(push, 4)
struct FrameCodingResult {
    uint8_t forcedIntra;
    uint8_t sliceType;
    uint8_t keyFlag;
    uint8_t idrFlag;
    uint8_t recoveryPoint;
    uint8_t reference;
    uint8_t reorderedReference;
    int8_t qpFraction;
    int8_t qp;
    uint8_t unused9;
    uint16_t storedValue;
    uint16_t motionCost1;
    uint16_t motionCost2;
    uint32_t duration;
    uint32_t displayTime;
    uint32_t bits;
    int32_t poc;
    uint32_t frameNumber;
    uint32_t bufferSlack;
    float frameRate;
    uint32_t averageBitRate;
    double psnr;
    uint16_t skipPercent;
    uint16_t intraPercent;
};
#pragma pack(pop)
static_assert(sizeof(FrameCodingResult) == 60);
static_assert(offsetof(FrameCodingResult, qp) == 8);
static_assert(offsetof(FrameCodingResult, storedValue) == 10);
static_assert(offsetof(FrameCodingResult, duration) == 16);
static_assert(offsetof(FrameCodingResult, bits) == 24);
static_assert(offsetof(FrameCodingResult, poc) == 28);
static_assert(offsetof(FrameCodingResult, bufferSlack) == 36);
static_assert(offsetof(FrameCodingResult, frameRate) == 40);
static_assert(offsetof(FrameCodingResult, psnr) == 48);
static_assert(offsetof(FrameCodingResult, intraPercent) == 58);

// What a multipass encode keeps of each frame: the frame's result record.
using PassFrameRecord = FrameCodingResult;

}  // namespace zx
