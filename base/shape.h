// Partition shapes of a macroblock in H.264 order, their sizes, and the quarter-sample cases of
// luma interpolation with the Figure 8-4 samples each case averages.
#pragma once

#include <cstdint>

namespace zx {

// The partition type of the macroblock tables: 0 16x16 ... 6 4x4.
enum class Shape : uint8_t { k16x16 = 0, k16x8, k8x16, k8x8, k8x4, k4x8, k4x4 };

inline constexpr int kShapeCount = 7;

inline constexpr uint8_t kShapeWidth[kShapeCount] = {16, 16, 8, 8, 8, 4, 4};
inline constexpr uint8_t kShapeHeight[kShapeCount] = {16, 8, 16, 8, 4, 8, 4};
// Partitions of this shape that tile one macroblock.
inline constexpr uint8_t kShapePartsPerMb[kShapeCount] = {1, 2, 2, 4, 8, 8, 16};
// Width in the low byte, height in the high byte.
inline constexpr uint16_t kShapeSizeCode[kShapeCount] = {
    16 | 16 << 8, 16 | 8 << 8, 8 | 16 << 8, 8 | 8 << 8, 8 | 4 << 8, 4 | 8 << 8, 4 | 4 << 8};

constexpr uint16_t SizeCode(int width, int height) {
    return static_cast<uint16_t>(width | height << 8);
}
constexpr int ShapeWidth(Shape s) { return kShapeWidth[static_cast<int>(s)]; }
constexpr int ShapeHeight(Shape s) { return kShapeHeight[static_cast<int>(s)]; }

// Position of 4x4 luma block luma4x4BlkIdx in 4x4-block units (H.264 6.4.3, z-order of 8x8
// blocks, z-order inside each).
inline constexpr uint8_t kBlock4x4X[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
inline constexpr uint8_t kBlock4x4Y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
// The same in samples.
inline constexpr uint8_t kBlock4x4PelX[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
inline constexpr uint8_t kBlock4x4PelY[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// luma4x4BlkIdx of the block at column x, row y (4x4 units).
constexpr int Block4x4Index(int x, int y) {
    return (y >> 1) * 8 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
}

// Quarter-sample case ((mvx & 3) << 2) | (mvy & 3), named after its H.264 Figure 8-4 position;
// kFull is the integer sample G.
enum class QpelCase : uint8_t {
    kFull = 0,
    kD,
    kH,
    kN,
    kA,
    kE,
    kI,
    kP,
    kB,
    kF,
    kJ,
    kQ,
    kC,
    kG,
    kK,
    kR,
};

constexpr QpelCase QpelCaseOf(int mvx, int mvy) {
    return static_cast<QpelCase>((mvx & 3) << 2 | (mvy & 3));
}

// Samples that a case reads (clause 8.4.2.2.1): G, H (right of G) and M (below G) are integer
// samples; b, h, j are the half samples at G's own position, s the b of the next row and m the
// h of the next column.
enum class QpelSample : uint8_t {
    kNone = 0,
    kFullG,
    kFullH,
    kFullM,
    kHalfB,
    kHalfH,
    kHalfJ,
    kHalfS,
    kHalfM
};

struct QpelCaseInfo {
    uint8_t dx, dy;     // fractional offsets in quarter samples
    QpelSample first;   // the value itself, or the first of the two averaged
    QpelSample second;  // kNone for full- and half-sample positions
};

// clang-format off
inline constexpr QpelCaseInfo kQpelCases[16] = {
    {0, 0, QpelSample::kFullG, QpelSample::kNone},   // G
    {0, 1, QpelSample::kFullG, QpelSample::kHalfH},  // d
    {0, 2, QpelSample::kHalfH, QpelSample::kNone},   // h
    {0, 3, QpelSample::kFullM, QpelSample::kHalfH},  // n
    {1, 0, QpelSample::kFullG, QpelSample::kHalfB},  // a
    {1, 1, QpelSample::kHalfB, QpelSample::kHalfH},  // e
    {1, 2, QpelSample::kHalfH, QpelSample::kHalfJ},  // i
    {1, 3, QpelSample::kHalfH, QpelSample::kHalfS},  // p
    {2, 0, QpelSample::kHalfB, QpelSample::kNone},   // b
    {2, 1, QpelSample::kHalfB, QpelSample::kHalfJ},  // f
    {2, 2, QpelSample::kHalfJ, QpelSample::kNone},   // j
    {2, 3, QpelSample::kHalfJ, QpelSample::kHalfS},  // q
    {3, 0, QpelSample::kFullH, QpelSample::kHalfB},  // c
    {3, 1, QpelSample::kHalfB, QpelSample::kHalfM},  // g
    {3, 2, QpelSample::kHalfJ, QpelSample::kHalfM},  // k
    {3, 3, QpelSample::kHalfM, QpelSample::kHalfS},  // r
};
// clang-format on

}  // namespace zx
