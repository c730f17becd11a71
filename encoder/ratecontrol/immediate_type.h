// The immediate picture-type decision (decision mode 1): the type of the newest picture when it
// arrives, from the motion of a coarse search against the latest reference. A run of B pictures
// goes on while their motion grows in proportion to their distance from the anchor, and a P
// picture closes it when the motion breaks that pattern, the picture repeats the previous one,
// a cut or a reference request comes, or four B pictures are in the run.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/frame_type.h"

namespace zx {

// The type code (0 IDR, 2 I, 4 reference P, 11 non-reference B) of picture `frame`; records
// holds its list-0 motion against the latest reference (at least one macroblock). The second
// field of a frame (secondField) is never IDR: at a key point it is an I field.
int32_t DecideImmediatePictureType(FrameTypeState* st, const EncoderParams* params, uint32_t frame,
                                   MbAnalysisRecords* records, float correlation, uint8_t cut,
                                   uint8_t keyRequest, uint32_t* layerOut, uint8_t secondField = 0);

}  // namespace zx
