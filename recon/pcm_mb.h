// I_PCM macroblocks written straight into the picture being decoded.
#pragma once

#include <cstdint>

#include "base/mb_context.h"

namespace zx {

struct DecoderMbRecord;
struct MbRowWork;

// Copies the samples the parser left in the slice context's MbCoeffLevels (luma at elements
// 16..271, Cb at 272..335, Cr at 336..399, low byte of each) into macroblock (mbX, mbY) of the
// current picture: luma rows of 16, chroma rows of interleaved Cb/Cr pairs. Field macroblocks
// of MBAFF frames and macroblocks of decoder field pictures take every second line, the bottom
// one starting one line lower.
void StorePcmMacroblock(SliceMbContext* ctx);

// The same for the row engine: position and samples from the record, the picture and its field
// addressing (fieldPicture with decoderPicture, bottomFieldMb) from the work area.
void StorePcmMacroblockFast(const DecoderMbRecord* rec, const MbRowWork* work);

}  // namespace zx
