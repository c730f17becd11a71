// The encoder library's pass calls: the accessors of the rate control's pass bytes, and the
// entry points that start a pass and plan the next one. A multipass encode runs on a handle
// whose block has a pass count (option "-10"), which makes its rate control.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "encoder/encoder_lib.h"

namespace zx {

// Pass types of BeginPass and ProcessBetweenPasses.
inline constexpr uint32_t kPassSingle = 0;
inline constexpr uint32_t kPassAnalysis = 1;
inline constexpr uint32_t kPassFinalComplexity = 20;
inline constexpr uint32_t kPassNone = 127;

// The rate control's weights of its pass kinds and the counts of each kind still planned.
struct MultipassParams {
    float w[5];
    uint32_t c[4];
};

// Type 0 settles the profile and level only. Other types re-make the lookahead and the encoder
// context for the pass; they need the multipass rate control.
Status JVTLibEncoBeginPass(EncoderHandle* h, uint32_t framing, uint32_t type);
// *type receives the next pass type (127: none); with no pass count, kOk and *type untouched.
Status JVTLibEncoProcessBetweenPasses(uint32_t first, EncoderHandle* h, uint32_t* type);
// kGeneral for a null handle; the next pass becomes 127.
Status JVTLibEncoMarkFinalPass(EncoderHandle* h);
int32_t JVTLibEncoIsOpen(const EncoderHandle* h);
// kParam for a null out.
Status JVTLibEncoGetMultipassParams(EncoderHandle* h, MultipassParams* out);
// The rate control's pass flag; without a rate control Set does nothing and Get leaves *out.
Status JVTLibEncoSetPassFlag(EncoderHandle* h, uint8_t v);
Status JVTLibEncoGetPassFlag(EncoderHandle* h, uint8_t* out);
// The next-pass byte sign-extended, or 0 without a rate control.
Status JVTLibEncoGetPassByte(EncoderHandle* h, uint32_t* out);

}  // namespace zx
