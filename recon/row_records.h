// The row engine's macroblock record and per-thread work area, as far as the residual kernels
// read and write them: the record begins with the macroblock's levels and carries its coded
// block patterns and QP; the work area holds the slice's level convention, the chroma QP index
// offsets and the residual the kernels write.
#pragma once

#include <cstdint>

#include "recon/coeff_layout.h"

namespace zx {

struct alignas(16) DecoderMbRecord {
    MbCoeffLevels coeffLevels;
    uint8_t lumaCbp;    // bits 0..3: 8x8 quadrants with coded luma
    uint8_t chromaCbp;  // 0 none, 1 DC, 2 DC and AC
    uint8_t qpY;
};

struct alignas(16) MbRowWork {
    uint8_t weightedLevels;  // levels carry their scaling-list weights
    int8_t cbQpOffset;
    int8_t crQpOffset;
    alignas(16) int16_t lumaResidual[256];
    int16_t chromaResidual[128];  // directly after the luma part, as in MbResidual
};

}  // namespace zx
