// Helpers shared by the general-path CABAC macroblock and residual decoders: 4x4 block
// geometry and the MBAFF choice of the left neighbour (H.264 clause 6.4.12.2, Table 6-4).
#pragma once

#include "base/mb_context.h"
#include "base/mb_types.h"

namespace zx::cabac_mb {

inline constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
inline constexpr uint8_t kBlkAt[4][4] = {
    {0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

// 0: same kind or no MBAFF; 1: field macroblock, frame left pair; 2 and 3: frame macroblock,
// field left pair, top and bottom macroblock.
inline int LeftVariant(const SliceMbContext* ctx, const MacroblockContextRecord* a) {
    if (!ctx->mbaffFrame || a == nullptr) return 0;
    const bool curField = ctx->fieldMode == 2;
    const bool leftField = a->cabac.fieldMb != 0;
    if (curField && !leftField) return 1;
    if (!curField && leftField) return (ctx->mbAddr & 1) ? 3 : 2;
    return 0;
}

// The left neighbour of row y (of h rows in 4x4, chroma 4x4 or 8x8 units) at the left edge:
// the macroblock (A or A') and its row.
inline const MacroblockContextRecord* LeftRow(int variant, int y, int h,
                                              const MacroblockContextRecord* a,
                                              const MacroblockContextRecord* a2, int* row) {
    switch (variant) {
        case 1:
            if (y < h / 2) {
                *row = 2 * y;
                return a;
            }
            *row = 2 * (y - h / 2);
            return a2;
        case 2:
            *row = y >> 1;
            return a;
        case 3:
            *row = h / 2 + (y >> 1);
            return a;
        default:
            *row = y;
            return a;
    }
}

inline bool IsPcm(const MbCabacFields& f) {
    return f.mbClass == kMbIntra && f.mbType == kMbTypeIPcm;
}
inline bool IsSkipped(const MbCabacFields& f) {
    return f.skipped == 1 || f.mbClass == kMbPSkip || f.mbClass == kMbBSkip;
}

}  // namespace zx::cabac_mb
