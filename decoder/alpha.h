// The alpha road: every sample decoded twice, once for its primary picture and once for its
// auxiliary coded picture (NAL unit type 19), and both handed out together, the primary
// picture as packed 4:2:2 and the auxiliary picture's luma samples as a plane of alpha values.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

struct DecoderContext;
struct DecoderOutputDesc;
struct FrameTimeRecord;

// Decodes the sample's primary and auxiliary pictures (alpha mode 3) and outputs both by
// frame id (frameId 0: the next in display order). kGeneral for an empty sample or an
// unknown framing; the auxiliary pass's failures are returned, the primary pass's are not.
Status JVTLibDecoDecodeFrameWithAlpha(uint32_t frameId, int32_t framing, uint32_t size,
                                      FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                                      DecoderOutputDesc* out, DecoderOutputDesc* alphaOut,
                                      int32_t* outputResult, int32_t usage,
                                      const uint8_t* lumaTable, uint32_t gammaFlag);

// The primary picture of the frame id into out ('2vuy'), the auxiliary picture's luma into
// alphaOut's base with row step alphaPitch. *outputResult becomes 1 only when both were
// written. Without out, alphaOut and outputResult both pictures are released unwritten. Rows
// of out outside the picture's vertical crop are painted black.
Status JVTLibDecoOutputFrameWithAlpha(DecoderContext* ctx, uint32_t frameId, uint32_t byId,
                                      DecoderOutputDesc* out, DecoderOutputDesc* alphaOut,
                                      uint32_t alphaPitch, int32_t* outputResult, int32_t usage,
                                      const uint8_t* lumaTable, uint32_t gammaFlag,
                                      int32_t alphaMode);

}  // namespace zx
