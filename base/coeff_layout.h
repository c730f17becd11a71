// The buffers shared by the macroblock-layer parsers and the residual kernels (coefficient levels
// in, signed 16-bit residual out), the inverse scans of H.264 Tables 8-13 and 8-14 and the
// normAdjust tables of clause 8.5.9.
#pragma once

#include <cstdint>

namespace zx {

// Element offsets inside MbCoeffLevels.
constexpr int kLumaDcLevels = 0;  // Intra 16x16 DC, 16 levels in 4x4 scan order
constexpr int kLumaLevels = 16;   // 16 blocks of 16 (4x4) or 4 blocks of 64 (8x8)
constexpr int kCbAcLevels = 272;  // 4 blocks of 16
constexpr int kCrAcLevels = 336;  // 4 blocks of 16
constexpr int kCbDcLevels = 400;  // c0 c1 / c2 c3
constexpr int kCrDcLevels = 404;
constexpr int kCoeffLevelCount = 408;

// The coefficient levels of one macroblock. Element k of a block holds the level of scan position
// k; with weighted levels the parser has already multiplied each level by its scaling weight.
struct alignas(16) MbCoeffLevels {
    int16_t level[kCoeffLevelCount];
};
static_assert(sizeof(MbCoeffLevels) == 816);

// Element offsets inside MbResidual.
constexpr int kLumaResidual = 0;      // 16x16 raster, pitch 16
constexpr int kChromaResidual = 256;  // 8 rows of 16: Cb at even, Cr at odd elements
constexpr int kZeroLumaResidual = 384;
constexpr int kResidualCount = 640;

// The residual of one macroblock. Luma kernels write elements 0..255, chroma kernels 256..383;
// the last 256 stay zero and serve as the luma residual of a macroblock without coded luma.
struct alignas(16) MbResidual {
    int16_t sample[kResidualCount];
};
static_assert(sizeof(MbResidual) == 1280);

// Per 4x4 luma block (luma4x4BlkIdx order) a flag that the block may carry AC levels, then the
// coded-block pattern (luma quadrant bits, or the chroma pattern 0..2 for the chroma bodies).
struct CodedBlockFlags {
    uint8_t flags[16];
    uint32_t pattern;
};
static_assert(sizeof(CodedBlockFlags) == 20);

// Raster position (4 * row + column) of each 4x4 scan position, and (8 * row + column) of
// each 8x8 scan position: the zig-zag and field scans of H.264 Tables 8-13 and 8-14.
// clang-format off
inline constexpr uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
inline constexpr uint8_t kFieldScan4x4[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

inline constexpr uint8_t kZigzag8x8[64] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};
inline constexpr uint8_t kFieldScan8x8[64] = {
    0, 8, 16, 1, 9, 24, 32, 17, 2, 25, 40, 48, 56, 33, 10, 3,
    18, 41, 49, 57, 26, 11, 4, 19, 34, 42, 50, 58, 27, 12, 5, 20,
    35, 43, 51, 59, 28, 13, 6, 21, 36, 44, 52, 60, 29, 14, 22, 37,
    45, 53, 61, 30, 7, 15, 38, 46, 54, 62, 23, 31, 39, 47, 55, 63,
};
// clang-format on

// normAdjust4x4(m, i, j) for i = 0, 1 and j = 0..3; rows 2 and 3 of a block repeat rows 0 and 1.
extern const int16_t LevelScale4x4[6][8];
// normAdjust8x8(m, i, j) at element 8i + j.
extern const int16_t LevelScale8x8[6][64];

// Element offset of the 8x4 area of 4x4 blocks 2i and 2i+1 inside the luma residual.
extern const int16_t Block4x4PairOffset[8];
// Element offset of chroma block 0..3 (its top-left Cb/Cr pair) inside the chroma area.
extern const int16_t kChromaBlockOffset[4];

// A packed QP byte holds qp / 6 in bits 0-4 and qp % 6 in bits 5-7. The unpacking clamps
// malformed bytes to the table ranges so that no caller can index or shift out of bounds.
inline int PackedQpDiv6(uint8_t packed) {
    const int e = packed & 31;
    return e > 8 ? 8 : e;
}
inline int PackedQpMod6(uint8_t packed) {
    const int m = packed >> 5;
    return m > 5 ? 5 : m;
}

}  // namespace zx
