// The macroblock-blocked half-sample reference: per macroblock of the addressed frame or
// field, and for a border of two macroblocks on every side, one 1024-byte record of four 16x16
// blocks (G full samples, b horizontal, h vertical, j centre half samples of H.264 8.4.2.2.1
// over the edge-extended picture). Record (R, C) starts at R x rowPitch + C x 1024, picture
// macroblock (x, y) is record (y + 2, x + 2), rowPitch = (mbWidth + 4) x 1024.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

struct HalfPelCache;

inline constexpr uint32_t kBlockedRecordBytes = 1024;
inline constexpr uint32_t kBlockedBlockBytes = 256;

// What the full/horizontal kernel reads for one group of 16 columns: columns[1] == 1 the 16
// samples at offset .. offset + 15, 0 the sample at offset repeated, else offset + 15 repeated.
struct ColumnSource {
    int32_t offset;
    uint8_t columns[16];
};

// Builds every band of the blocked layout not yet built (waiting for bands other threads are
// building); on a created cache while blockedPending is set. On return the layout is complete.
void EnsureBlockedHalfPelBuilt(HalfPelCache* cache);
// Builds the bands that luma lines firstLine .. lastLine of the addressed picture lie in (lines
// outside the picture fall in the first or the last band, whose records hold the border), so
// that a reader may read those buffer rows. Bands nobody reads are never built. On a created
// cache; the picture lines the bands filter (two above to three below each band) are final.
void EnsureBlockedLinesBuilt(HalfPelCache* cache, int32_t firstLine, int32_t lastLine);
// The last line of an addressed picture of mbRows macroblock rows that building the bands of
// luma lines .. lastLine reads: the last band's sixteen lines and the three below them, within
// the picture. A reader of a picture still being decoded waits for it before the build.
int32_t BlockedBandsLastSourceLine(int32_t lastLine, uint32_t mbRows);
// Buffer rows 0 .. mbRows / 2 + 1, and mbRows / 2 + 2 .. mbRows + 3.
void BuildBlockedHalfPelUpper(HalfPelCache* cache);
void BuildBlockedHalfPelLower(HalfPelCache* cache);
// The mbWidth + 4 records of one buffer row. tapRow points at entry 0 (line -2) of a
// tapOffsets row; fieldAddressing doubles every offset. pitch is not used.
void BuildBlockedHalfPelMbRow(const uint8_t* srcLine, uint32_t pitch, const int32_t* tapRow,
                              uint32_t mbWidth, uint8_t* dstRow, uint32_t fieldAddressing);

// The SSE2 form of the build: the same bytes; 16-byte aligned lines and records.
void BuildBlockedHalfPelUpperSse2(HalfPelCache* cache);
void BuildBlockedHalfPelLowerSse2(HalfPelCache* cache);
void BuildBlockedHalfPelMbRowSse2(const uint8_t* srcLine, uint32_t pitch, const int32_t* tapRow,
                                  uint32_t mbWidth, uint8_t* dstRow, uint32_t fieldAddressing);
using BuildBlockedHalfPelFn = void (*)(HalfPelCache* cache);
inline constexpr KernelPair<BuildBlockedHalfPelFn> kBuildBlockedHalfPelUpperPair{
    "BuildBlockedHalfPelUpper", BuildBlockedHalfPelUpper, BuildBlockedHalfPelUpperSse2};
inline constexpr KernelPair<BuildBlockedHalfPelFn> kBuildBlockedHalfPelLowerPair{
    "BuildBlockedHalfPelLower", BuildBlockedHalfPelLower, BuildBlockedHalfPelLowerSse2};
using BuildBlockedHalfPelMbRowFn = void (*)(const uint8_t* srcLine, uint32_t pitch,
                                            const int32_t* tapRow, uint32_t mbWidth,
                                            uint8_t* dstRow, uint32_t fieldAddressing);
inline constexpr KernelPair<BuildBlockedHalfPelMbRowFn> kBuildBlockedHalfPelMbRowPair{
    "BuildBlockedHalfPelMbRow", BuildBlockedHalfPelMbRow, BuildBlockedHalfPelMbRowSse2};

// Row-worker kernels. taps points at the entry of line 0 (tapOffsets entry 2).
void BuildBlockedFullAndHBlocks(uint8_t* block0, uint8_t* block1, const uint8_t* srcColumn,
                                const int32_t* taps, const ColumnSource* left,
                                const ColumnSource* own, const ColumnSource* right,
                                uint32_t fieldAddressing);
void BuildBlockedVBlock(uint8_t* block2, int16_t sums[16][16], const uint8_t* srcColumn,
                        uint32_t pitch, const int32_t* taps, uint32_t fieldAddressing);
void BuildBlockedCentreBlock(uint8_t* block3, const int16_t left[16][16], const int16_t own[16][16],
                             const int16_t right[16][16]);
void BuildBlockedEdgeMb(const uint8_t* srcColumn, const int32_t* taps, const ColumnSource* left,
                        const ColumnSource* own, const ColumnSource* right, uint8_t* record,
                        const int16_t leftSums[16][16], const int16_t ownSums[16][16],
                        int16_t rightSums[16][16], uint32_t fieldAddressing);
// side -1 the record to the left, +1 the one to the right; blocks 0, 1 and 3 only.
void ReplicateBlockedColumn(const uint8_t* record, int32_t side, uint32_t column);
void ReplicateBlockedLine(const uint8_t* srcRow, uint32_t line, uint8_t* dstRow,
                          uint32_t recordCount);

}  // namespace zx
