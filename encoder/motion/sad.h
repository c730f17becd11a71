// Sums of absolute differences of the default path's motion searches and the rounded average of
// two predictions. A contiguous block is stored from the start of its buffer with rows 16 bytes
// apart whatever its width; a pitched block is the current macroblock (or one of its
// partitions) in the picture. Plain and SSE2 forms return the same values; all are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/simd.h"

namespace zx {

// SAD of two contiguous 16x16 blocks (0..65280). The SSE2 form needs 16-byte aligned blocks.
using Sad16x16Fn = uint32_t (*)(const uint8_t* a, const uint8_t* b);
uint32_t Sad16x16(const uint8_t* a, const uint8_t* b);
uint32_t Sad16x16Sse2(const uint8_t* a, const uint8_t* b);
inline constexpr KernelPair<Sad16x16Fn> kSad16x16Pair{"Sad16x16", Sad16x16, Sad16x16Sse2};

// dst = (a + b + 1) >> 1 over the width x height (size: width 4, 8 or 16 low byte, height high
// byte) of three contiguous blocks; dst may be a or b. Only the width's bytes of a row are written.
using AverageBlocks16Fn = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size);
void AverageBlocks16Plain(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size);
void AverageBlocks16Sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size);
inline constexpr KernelPair<AverageBlocks16Fn> kAverageBlocks16Pair{
    "AverageBlocks16", AverageBlocks16Plain, AverageBlocks16Sse2};
// The registry's pick of the pair.
inline void AverageBlocks16(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size) {
    Pick(kAverageBlocks16Pair)(dst, a, b, size);
}

// SAD of one partition (size: width 4, 8 or 16 low, height high) of a pitched block against a
// contiguous one (16-byte aligned). The SSE2 form reads whole 16-byte rows of both; a pitched
// row never crosses a 16-byte group of the picture row.
using SadMvCostFn = uint32_t (*)(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                                 uint16_t size);
uint32_t SadMvCostC(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                    uint16_t size);
uint32_t SadMvCostSse2(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                       uint16_t size);
inline constexpr KernelPair<SadMvCostFn> kSadMvCostPair{"SadMvCost", SadMvCostC, SadMvCostSse2};

// The sixteen 4x4 SADs of a pitched 16x16 block against a contiguous one, in luma4x4BlkIdx
// order. The SSE2 form needs the pitched block, its pitch and out 16-byte aligned.
using SadSubblocks16x16Fn = void (*)(const uint8_t* pitched, uint32_t pitch,
                                     const uint8_t* contiguous, int16_t out[16]);
void SadSubblocks16x16C(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                        int16_t out[16]);
void SadSubblocks16x16Sse2(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                           int16_t out[16]);
inline constexpr KernelPair<SadSubblocks16x16Fn> kSadSubblocks16x16Pair{
    "SadSubblocks16x16", SadSubblocks16x16C, SadSubblocks16x16Sse2};
// The same with the pitched block at any alignment (a whole-sample position of a reference);
// the plain form is SadSubblocks16x16C.
void SadSubblocks16x16UnalignedSse2(const uint8_t* pitched, uint32_t pitch,
                                    const uint8_t* contiguous, int16_t out[16]);
inline constexpr KernelPair<SadSubblocks16x16Fn> kSadSubblocksUnaligned16x16Pair{
    "SadSubblocksUnaligned16x16", SadSubblocks16x16C, SadSubblocks16x16UnalignedSse2};

// The SADs of every partition block of eight 16x16 blocks of one plane (each at any alignment,
// rows `pitch` apart) against one contiguous 16-byte aligned block, for the point-table searches:
// lane j of out + a x stride is block array a of block j (0 the 16x16; 1, 2 the 16x8; 3, 4 the
// 8x16; 5..8 the 8x8; 9..16 the 8x4; 17..24 the 4x8; 25..40 the 4x4 in luma4x4BlkIdx order,
// each 8x8 block's in turn). Sums are 16-bit.
using SadBlocksX8Fn = void (*)(const uint8_t* const blocks[8], uint32_t pitch,
                               const uint8_t* contiguous, uint16_t* out, size_t stride);
void SadBlocksX8Plain(const uint8_t* const blocks[8], uint32_t pitch, const uint8_t* contiguous,
                      uint16_t* out, size_t stride);
void SadBlocksX8Sse2(const uint8_t* const blocks[8], uint32_t pitch, const uint8_t* contiguous,
                     uint16_t* out, size_t stride);
inline constexpr KernelPair<SadBlocksX8Fn> kSadBlocksX8Pair{"SadBlocksX8", SadBlocksX8Plain,
                                                            SadBlocksX8Sse2};
// The same arrays for the blocks of one row of a point table, each in place: block j at row + j
// for j below cols rounded up to 8 (lane j of out + a x stride; a last group's lanes past cols
// read the blocks to its right and are written too), and the row's least SAD of each array over
// j < cols: exact for the 16x16 and 4x4 arrays, bounded below for the others as RowMinsFrom4x4
// gives them.
using SadBlocksRowFn = void (*)(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous,
                                uint32_t cols, uint16_t* out, size_t stride, uint16_t* rowMin);
void SadBlocksRowPlain(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous, uint32_t cols,
                       uint16_t* out, size_t stride, uint16_t* rowMin);
void SadBlocksRowSse2(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous, uint32_t cols,
                      uint16_t* out, size_t stride, uint16_t* rowMin);
inline constexpr KernelPair<SadBlocksRowFn> kSadBlocksRowPair{"SadBlocksRow", SadBlocksRowPlain,
                                                              SadBlocksRowSse2};
// The same for the blocks of 8x8 and larger only: arrays 0 to 8.
using SadLargeBlocksX8Fn = void (*)(const uint8_t* const blocks[8], uint32_t pitch,
                                    const uint8_t* contiguous, uint16_t* out, size_t stride);
void SadLargeBlocksX8Plain(const uint8_t* const blocks[8], uint32_t pitch,
                           const uint8_t* contiguous, uint16_t* out, size_t stride);
void SadLargeBlocksX8Sse2(const uint8_t* const blocks[8], uint32_t pitch, const uint8_t* contiguous,
                          uint16_t* out, size_t stride);
inline constexpr KernelPair<SadLargeBlocksX8Fn> kSadLargeBlocksX8Pair{
    "SadLargeBlocksX8", SadLargeBlocksX8Plain, SadLargeBlocksX8Sse2};
// The same for the eight blocks one sample apart from row (block j at row + j).
using SadLargeBlocksRowX8Fn = void (*)(const uint8_t* row, uint32_t pitch,
                                       const uint8_t* contiguous, uint16_t* out, size_t stride);
void SadLargeBlocksRowX8Plain(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous,
                              uint16_t* out, size_t stride);
void SadLargeBlocksRowX8Sse2(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous,
                             uint16_t* out, size_t stride);
inline constexpr KernelPair<SadLargeBlocksRowX8Fn> kSadLargeBlocksRowX8Pair{
    "SadLargeBlocksRowX8", SadLargeBlocksRowX8Plain, SadLargeBlocksRowX8Sse2};
// The same for eight blocks each the rounded average (a + b + 1) >> 1 of two blocks of one
// pitch (a quarter-sample prediction from its two operands).
using SadLargeBlocksAvgX8Fn = void (*)(const uint8_t* const a[8], const uint8_t* const b[8],
                                       uint32_t pitch, const uint8_t* contiguous, uint16_t* out,
                                       size_t stride);
void SadLargeBlocksAvgX8Plain(const uint8_t* const a[8], const uint8_t* const b[8], uint32_t pitch,
                              const uint8_t* contiguous, uint16_t* out, size_t stride);
void SadLargeBlocksAvgX8Sse2(const uint8_t* const a[8], const uint8_t* const b[8], uint32_t pitch,
                             const uint8_t* contiguous, uint16_t* out, size_t stride);
inline constexpr KernelPair<SadLargeBlocksAvgX8Fn> kSadLargeBlocksAvgX8Pair{
    "SadLargeBlocksAvgX8", SadLargeBlocksAvgX8Plain, SadLargeBlocksAvgX8Sse2};

// The costs of n points and the first point of the least: costs[i] = min(65535, sads[i x stride]
// + ((bits[i] + extra) x lambda16 >> 16)) for i < n (1 <= n). Reads bits and writes costs up to
// the next multiple of 8 past n; needs every (bits[i] + extra) x lambda16 >> 16 below 65536.
using PointCostLeastFn = uint32_t (*)(const uint16_t* sads, size_t stride, uint32_t n,
                                      const uint16_t* bits, uint32_t extra, uint32_t lambda16,
                                      uint16_t* costs);
uint32_t PointCostLeastPlain(const uint16_t* sads, size_t stride, uint32_t n, const uint16_t* bits,
                             uint32_t extra, uint32_t lambda16, uint16_t* costs);
uint32_t PointCostLeastSse2(const uint16_t* sads, size_t stride, uint32_t n, const uint16_t* bits,
                            uint32_t extra, uint32_t lambda16, uint16_t* costs);
inline constexpr KernelPair<PointCostLeastFn> kPointCostLeastPair{
    "PointCostLeast", PointCostLeastPlain, PointCostLeastSse2};

// One row of points' lower bounds: their motion costs, motion[c] = (colBits[c] + rowBits) x
// lambda16 >> 16 for c below the next multiple of 8 past cols, the least bound cost of each group
// of eight, groupMin[g] = min over the group of min(65535, bounds[c] + motion[c]) (points past
// cols left out; cols <= 512), and in *atMost the mask of the groups whose least is at most limit
// (bit g). Returns the first group at the least of them. Reads bounds and colBits up to the next
// multiple of 8 past cols; needs every (colBits[c] + rowBits) x lambda16 >> 16 below 65536.
using PointCostRowBoundsFn = uint32_t (*)(const uint16_t* bounds, uint32_t cols,
                                          const uint16_t* colBits, uint32_t rowBits,
                                          uint32_t lambda16, uint32_t limit, uint16_t* motion,
                                          uint16_t* groupMin, uint64_t* atMost);
uint32_t PointCostRowBoundsPlain(const uint16_t* bounds, uint32_t cols, const uint16_t* colBits,
                                 uint32_t rowBits, uint32_t lambda16, uint32_t limit,
                                 uint16_t* motion, uint16_t* groupMin, uint64_t* atMost);
uint32_t PointCostRowBoundsSse2(const uint16_t* bounds, uint32_t cols, const uint16_t* colBits,
                                uint32_t rowBits, uint32_t lambda16, uint32_t limit,
                                uint16_t* motion, uint16_t* groupMin, uint64_t* atMost);
inline constexpr KernelPair<PointCostRowBoundsFn> kPointCostRowBoundsPair{
    "PointCostRowBounds", PointCostRowBoundsPlain, PointCostRowBoundsSse2};

// The least cost of a group of n points (1 <= n <= 8), min(65535, sads[c] + motion[c]) over
// c < n, and in *at the mask of the points at it (bit c). Reads eight of each.
using PointCostGroupLeastFn = uint32_t (*)(const uint16_t* sads, const uint16_t* motion, uint32_t n,
                                           uint32_t* at);
uint32_t PointCostGroupLeastPlain(const uint16_t* sads, const uint16_t* motion, uint32_t n,
                                  uint32_t* at);
uint32_t PointCostGroupLeastSse2(const uint16_t* sads, const uint16_t* motion, uint32_t n,
                                 uint32_t* at);
inline constexpr KernelPair<PointCostGroupLeastFn> kPointCostGroupLeastPair{
    "PointCostGroupLeast", PointCostGroupLeastPlain, PointCostGroupLeastSse2};

// The costs at most a limit: bit i % 64 of words[i / 64] set when costs[i] <= limit, for i < n
// (1 <= n; the (n + 63) / 64 words written whole, bits past n clear). Reads costs up to the next
// multiple of 8 past n.
using PointCostAtMostFn = void (*)(const uint16_t* costs, uint32_t n, uint32_t limit,
                                   uint64_t* words);
void PointCostAtMostPlain(const uint16_t* costs, uint32_t n, uint32_t limit, uint64_t* words);
void PointCostAtMostSse2(const uint16_t* costs, uint32_t n, uint32_t limit, uint64_t* words);
inline constexpr KernelPair<PointCostAtMostFn> kPointCostAtMostPair{
    "PointCostAtMost", PointCostAtMostPlain, PointCostAtMostSse2};

// The least value of each of `arrays` rows of cols cells (rows stride apart): rowMin[a] = min
// over c < cols of cells[a x stride + c]. Reads each row up to the next multiple of 8 past cols.
using ArrayRowMinFn = void (*)(const uint16_t* cells, size_t stride, uint32_t arrays, uint32_t cols,
                               uint16_t* rowMin);
void ArrayRowMinPlain(const uint16_t* cells, size_t stride, uint32_t arrays, uint32_t cols,
                      uint16_t* rowMin);
void ArrayRowMinSse2(const uint16_t* cells, size_t stride, uint32_t arrays, uint32_t cols,
                     uint16_t* rowMin);
inline constexpr KernelPair<ArrayRowMinFn> kArrayRowMinPair{"ArrayRowMin", ArrayRowMinPlain,
                                                            ArrayRowMinSse2};

// Sums of 4x4 blocks of a plane at every position of a window: out[y x outPitch + x] = the sum
// of the 4x4 samples at ref + y x stride + x, for x < cols and y < rows. Reads exactly the
// samples of those blocks (rows 0 .. rows + 2, columns 0 .. cols + 2); writes each out row up
// to the next multiple of 8 past cols (outPitch at least that).
using SumBlocks4x4WindowFn = void (*)(const uint8_t* ref, uint32_t stride, uint32_t cols,
                                      uint32_t rows, uint16_t* out, uint32_t outPitch);
void SumBlocks4x4WindowPlain(const uint8_t* ref, uint32_t stride, uint32_t cols, uint32_t rows,
                             uint16_t* out, uint32_t outPitch);
void SumBlocks4x4WindowSse2(const uint8_t* ref, uint32_t stride, uint32_t cols, uint32_t rows,
                            uint16_t* out, uint32_t outPitch);
inline constexpr KernelPair<SumBlocks4x4WindowFn> kSumBlocks4x4WindowPair{
    "SumBlocks4x4Window", SumBlocks4x4WindowPlain, SumBlocks4x4WindowSse2};

// The sixteen 4x4 block sums of a contiguous 16x16 block (16 samples a row), in raster order:
// out[4 ky + kx] sums rows 4 ky .. 4 ky + 3, columns 4 kx .. 4 kx + 3.
using SumSource4x4Fn = void (*)(const uint8_t* block, uint16_t out[16]);
void SumSource4x4Plain(const uint8_t* block, uint16_t out[16]);
void SumSource4x4Sse2(const uint8_t* block, uint16_t out[16]);
inline constexpr KernelPair<SumSource4x4Fn> kSumSource4x4Pair{"SumSource4x4", SumSource4x4Plain,
                                                              SumSource4x4Sse2};

// Sums of 8x8 blocks from a plane of 4x4 block sums: out[y x pitch + x] = the sums at
// sums + y x pitch + x, + 4, + 4 pitch and + 4 pitch + 4, for x < cols and y < rows (exactly
// those; reads sums rows 0 .. rows + 3, columns 0 .. cols + 3). out and sums share the pitch.
using SumBlocks8x8FromSumsFn = void (*)(const uint16_t* sums, uint32_t pitch, uint32_t cols,
                                        uint32_t rows, uint16_t* out);
void SumBlocks8x8FromSumsPlain(const uint16_t* sums, uint32_t pitch, uint32_t cols, uint32_t rows,
                               uint16_t* out);
void SumBlocks8x8FromSumsSse2(const uint16_t* sums, uint32_t pitch, uint32_t cols, uint32_t rows,
                              uint16_t* out);
inline constexpr KernelPair<SumBlocks8x8FromSumsFn> kSumBlocks8x8FromSumsPair{
    "SumBlocks8x8FromSums", SumBlocks8x8FromSumsPlain, SumBlocks8x8FromSumsSse2};

// The least-SAD bounds of the 8x4 and 4x8 arrays (9 .. 24) of a row from those of its 4x4
// arrays (25 .. 40): each such block's least is at least the sum of its two 4x4 blocks' least.
inline void BoundPairMinsFrom4x4(uint16_t* mins) {
    for (uint32_t q = 0; q < 4; ++q) {
        const uint16_t* m = mins + 25 + 4 * q;
        mins[9 + 2 * q] = static_cast<uint16_t>(m[0] + m[1]);
        mins[10 + 2 * q] = static_cast<uint16_t>(m[2] + m[3]);
        mins[17 + 2 * q] = static_cast<uint16_t>(m[0] + m[2]);
        mins[18 + 2 * q] = static_cast<uint16_t>(m[1] + m[3]);
    }
}

// A row's least-SAD bounds of every array but the 16x16 from those of its 4x4 arrays: the
// 8x4 and 4x8 as BoundPairMinsFrom4x4, an 8x8 block's the sum of its four 4x4 blocks' least, the
// 16x8 and 8x16 the sum of their two 8x8 blocks' bounds.
inline void RowMinsFrom4x4(uint16_t* mins) {
    BoundPairMinsFrom4x4(mins);
    for (uint32_t q = 0; q < 4; ++q) {
        const uint16_t* m = mins + 25 + 4 * q;
        mins[5 + q] = static_cast<uint16_t>(m[0] + m[1] + m[2] + m[3]);
    }
    mins[1] = static_cast<uint16_t>(mins[5] + mins[6]);
    mins[2] = static_cast<uint16_t>(mins[7] + mins[8]);
    mins[3] = static_cast<uint16_t>(mins[5] + mins[7]);
    mins[4] = static_cast<uint16_t>(mins[6] + mins[8]);
}

// Lower bounds of the SADs of the SadBlocksX8 arrays at the `cols` points of one row of a
// point table, from 4x4 block sums: the 16x16 block of point j has its 4x4 block in raster
// position (kx, ky) summed at sums[4 ky x sumPitch + 4 kx + j], that block's bound is the
// difference of that sum and src[4 ky + kx] (the source block's), and a block array's bound is
// the sum of its 4x4 blocks' (no SAD is below it). arrays is 9 (8x8 and larger) or 41. Lane j of
// out + a x stride is array a at point j, written for every j up to the next multiple of 8
// past cols. rowMin[a] bounds the row's least bound of array a from below: the least over
// j < cols for the 8x8 and larger arrays and the 4x4 ones, the sum of its two 4x4 blocks'
// least for the 8x4 and 4x8 ones. Reads sums rows up to 12 + that multiple of 8. `rows`
// neighbouring rows of points in one call: row i has its sums from sums + i x sumPitch, its
// bounds at out + i x outPitch and its minima at rowMin + i x rowMinPitch. eights, when not null,
// holds the 8x8 sums of the same plane at the same pitch (eights + y x sumPitch + x the sum of
// the four 4x4 sums at sums + y x sumPitch + x, + 4, + 4 sumPitch, + 4 sumPitch + 4), which
// the 8x8-and-larger rows then read in place of summing them.
using SadBoundRowsFn = void (*)(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                                uint32_t cols, uint32_t rows, uint32_t arrays, uint16_t* out,
                                size_t outPitch, size_t stride, uint16_t* rowMin,
                                size_t rowMinPitch, const uint16_t* eights);
void SadBoundRowsPlain(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                       uint32_t cols, uint32_t rows, uint32_t arrays, uint16_t* out,
                       size_t outPitch, size_t stride, uint16_t* rowMin, size_t rowMinPitch,
                       const uint16_t* eights);
void SadBoundRowsSse2(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                      uint32_t cols, uint32_t rows, uint32_t arrays, uint16_t* out, size_t outPitch,
                      size_t stride, uint16_t* rowMin, size_t rowMinPitch, const uint16_t* eights);
inline constexpr KernelPair<SadBoundRowsFn> kSadBoundRowsPair{"SadBoundRows", SadBoundRowsPlain,
                                                              SadBoundRowsSse2};

// One column of points' bounds of the 8x8 and larger arrays into their table (a column bounded
// apart): value a (< 9) of row r (< rows), from[a][r], goes to bounds[r x rowPitch + a x
// cellStride] and lowers rowMin[r x rowMinPitch + a] to it when below.
using MergeColumnBoundsFn = void (*)(const uint16_t* const from[9], uint32_t rows, uint16_t* bounds,
                                     size_t rowPitch, size_t cellStride, uint16_t* rowMin,
                                     size_t rowMinPitch);
void MergeColumnBoundsPlain(const uint16_t* const from[9], uint32_t rows, uint16_t* bounds,
                            size_t rowPitch, size_t cellStride, uint16_t* rowMin,
                            size_t rowMinPitch);
void MergeColumnBoundsSse2(const uint16_t* const from[9], uint32_t rows, uint16_t* bounds,
                           size_t rowPitch, size_t cellStride, uint16_t* rowMin,
                           size_t rowMinPitch);
inline constexpr KernelPair<MergeColumnBoundsFn> kMergeColumnBoundsPair{
    "MergeColumnBounds", MergeColumnBoundsPlain, MergeColumnBoundsSse2};

// The four 8x8 quadrant SADs of two contiguous 16x16 blocks: top left, top right, bottom left,
// bottom right. Plain only.
void QuadrantSad16x16(const uint8_t* a, const uint8_t* b, uint16_t out[4]);

}  // namespace zx
