// Profile and level of the stream from the requested profile, its size, rate, buffer and
// reference count (H.264 Annex A), and the coding settings bent to that profile's and level's
// limits.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "encoder/params.h"

namespace zx {

// One row of the level table (the Table A-1 values the selection uses).
struct LevelLimits {
    uint8_t levelIdc;  // 11 twice: row 1 is level 1b
    uint32_t maxMbps;
    uint32_t maxFs;
    uint32_t maxBr;      // 1000 bit/s
    uint32_t maxCpb;     // 1000 bits
    uint32_t sliceRate;  // 0: no limit
    uint32_t maxDpbMbs;
};
inline constexpr int kLevelCount = 16;
extern const LevelLimits kLevelTable[kLevelCount];

// The references a P picture may use (refFrames, "-32", clamped to 1..16, 1..32 fields, as the
// option words are). Temporal direct
// with B pictures keeps one frame more than the references, for the co-located picture's
// oldest: there the count stops at 15 frames (30 fields), so that num_ref_frames stays within
// H.264's 16.
uint32_t CodedRefFrames(const EncoderParams* p);

// num_ref_frames of the SPS that CreateEncoder writes for this block (at most 16).
uint32_t NumRefFramesForParams(const EncoderParams* p);

// What the stream asks of a level: bit rate and buffer bits, macroblocks a picture and a second.
struct LevelDemand {
    uint32_t rate = 0, cpb = 0, frameMbs = 0, mbps = 0;
    float fps = 0;
};
LevelDemand LevelDemandOf(const EncoderParams* p);
// Why no level of the table holds the stream, naming the highest level and the limit passed;
// "" when that level's limits hold it.
std::string LevelRefusal(const EncoderParams* p);

// Writes profileIdc, the constraint flags, levelIdc and cpbSize. kParam when no level of the
// table holds the stream (size, rate, buffer, macroblock rate or reference frames).
Status SelectProfileAndLevel(EncoderParams* p);
// *changed = 1 when a setting was changed. Always kOk.
Status EnforceProfileLevelLimits(EncoderParams* p, uint32_t* changed);

}  // namespace zx
