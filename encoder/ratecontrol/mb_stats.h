// The lookahead's combination of a picture's texture with the lookahead motion of its
// neighbours in time (the four temporal values of its MbStats), and the integer square root it
// uses. The record and its storage live with the picture (base/picture_analysis.h).
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"

namespace zx {

// Close to the rounded square root: a table of 256 leading-bit roots refined by the exponent.
uint32_t isqrt(uint32_t x);

// motion and cuts point at the picture's own entry of two arrays that hold nBack - 1 older
// entries before it and nFwd newer ones after it (motion may be null). mode 0 or the
// "-121" complexity-tracking form.
void TemporalMotionStats(MbStats* s, const uint16_t* motion, const uint8_t* cuts, uint32_t nFwd,
                         uint32_t nBack, uint8_t mode);

}  // namespace zx
