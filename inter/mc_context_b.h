// The second layout of the slice macroblock context: one record that carries everything the
// second-layout motion compensation, its kernels and its reconstruction entry points read.
#pragma once

#include <cstdint>

#include "base/mb_types.h"

namespace zx {

struct MbPredState;
struct Picture;
struct PictureBuffer;
struct RefListMarking;

struct SliceMbContextB {
    const PartitionRecord* motionVectors;  // per partition: mvL0, mvL1
    // The partition records; the count is the byte after the sixteen record slots (the layout
    // of MbPredState's partition list).
    const PartitionRecord* partitions;
    MbPredState* predState;
    Picture* const* const* refLists;  // the list-0 and list-1 arrays, by reference index
    PictureBuffer* pictureView;       // the current picture's frame store
    uint32_t mbX;
    uint32_t mbY;
    const int16_t* lumaResidual;    // 16x16 or null
    const int16_t* chromaResidual;  // 16x8 interleaved CbCr or null
    uint8_t fieldPicFlag;
    uint8_t bottomFieldMb;
    uint8_t reserved;
    uint8_t mbaffMode;  // 0 no MBAFF pair coding, 1 frame pair, 2 field pair
    // For the implicit weights of a field macroblock of an MBAFF frame (mbaffMode 2), which
    // weigh by the order counts of the current field and of the reference fields: the current
    // picture, and the lists' marking as the slice set-up took it (its long-term flags and the
    // current field counts; null reads the pictures). Without a current picture such a
    // macroblock keeps the default weights 32 and 32.
    const Picture* currentPicture;
    const RefListMarking* refMarking;
};

}  // namespace zx
