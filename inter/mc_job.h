// Motion-compensation jobs: one partition's prediction order for one or two lists, the block
// rectangle handed to the interpolation kernels, the quarter-sample plane codes and a
// macroblock's destination in a picture.
#pragma once

#include <cstdint>

#include "base/mb_types.h"

namespace zx {

struct Picture;
struct HalfPelCache;

struct McJobSlot {
    int32_t mvX;  // quarter samples
    int32_t mvY;
    int32_t chromaMvX;  // eighth chroma samples; equal to mvX
    int32_t chromaMvY;  // mvY, moved by 2 for a field reference of the other parity
    uint32_t predCode;
    uint32_t refIdx;  // as coded (never halved here)
    Picture* refPicture;
    HalfPelCache* refFieldCache;  // field macroblocks of MBAFF pairs only
};

struct McJob {
    int32_t blockX;  // luma offset of the partition inside the macroblock
    int32_t blockY;
    int32_t blockWidth;
    int32_t blockHeight;
    McJobSlot slot[2];  // slot 0 the only list or list 0; slot 1 list 1 of a bi job
};

// Positions in the reference after clamping: luma x, chroma x, luma y, chroma y (chroma in
// luma sample units), then the inclusive far corner in the same order.
struct McBlockRect {
    int32_t lumaX0;
    int32_t chromaX0;
    int32_t lumaY0;
    int32_t chromaY0;
    int32_t lumaX1;
    int32_t chromaX1;
    int32_t lumaY1;
    int32_t chromaY1;
};

// The place of a macroblock's prediction: luma pointer and pitch, interleaved CbCr pointer and
// pitch.
struct MbDestination {
    uint8_t* luma;
    uint32_t lumaPitch;
    uint8_t* chroma;
    uint32_t chromaPitch;
};
// The encoder's name for it.
using McDestination = MbDestination;

// By (mvX & 3) * 4 + (mvY & 3): bits 0-1 plane A, 2-3 plane B, bit 4 A one sample right, bit 6
// B one sample right, bit 7 B one line down. Planes: 0 G, 1 b, 2 h, 3 j (H.264 8.4.2.2.1).
inline constexpr uint8_t kSubPelPlaneCode[16] = {0x00, 0x08, 0x02, 0x82, 0x04, 0x09, 0x0e, 0x86,
                                                 0x01, 0x0d, 0x03, 0x87, 0x41, 0x49, 0x4b, 0x96};

inline constexpr uint32_t kMcJobsPerList = 16;

}  // namespace zx
