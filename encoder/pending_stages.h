// Entry points of encoder stages that are not built yet, and the records through which the
// built stages reach them: the macroblock encoders, the motion searches, the class map,
// and the lookahead's smoothing and motion searches. Each entry point
// here refuses (kUnsupported) or, where a caller only asks it to fill optional data, does
// nothing, so that every option that needs a missing stage fails instead of coding something
// else. A stage that is built moves its declarations to its own header and drops its stubs
// from pending_stages.cc.
#pragma once

#include <cstdint>

#include "base/decode_complexity.h"
#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/status.h"
#include "base/worker_pool.h"
#include "bitstream/parameter_sets.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/rate_control.h"

namespace zx {

struct EncoderContext;
struct EncoderSliceContext;
struct EncoderMbContext;
struct FrameCodingResult;
struct FrameTypeState;

// ---- Class map and smoothing --------------------------------------------------------------

struct MbClassMap;
Status MbClassMapAlloc(uint32_t mbWidth, uint32_t mbHeight, MbClassMap** out);
void MbClassMapFree(MbClassMap* map);
void MbClassMapBuild(MbClassMap* map, const uint8_t* luma, uint32_t stride, uint8_t qp,
                     const MbStats* stats);
// The class of a macroblock in the map (50, no class, while the map is not built).
uint8_t MbClassMapClass(const MbClassMap* map, uint32_t mbAddr);

struct SmoothScratch {
    uint8_t* weights;  // 2 S + 32 bytes
    uint8_t* planeA;   // S + 16 bytes
    uint8_t* planeB;
};
void SmoothPicturePasses(SmoothScratch* scratch, uint8_t* luma, uint32_t width16, uint32_t height16,
                         uint32_t stride, uint8_t gradientPasses, const uint16_t* strengths);

// kOk when every lookahead stage the block asks for exists (the smoothing; the motion searches
// are built).
Status LookaheadStagesAvailable(const EncoderParams* params);

}  // namespace zx
