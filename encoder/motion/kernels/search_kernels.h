// Block-matching kernels of the encoder's motion search: the block descriptor, the two layouts
// of the macroblock's source, the kernel tables indexed by partition size, and the SSE2 SAD and
// SATD kernels. The kernels exist in SSE2 form only, keep no state and check nothing: callers
// run them while UseSimdKernels is 1 and keep every read inside the reference planes' margins.
#pragma once

#include <cstdint>

#include "base/shape.h"

namespace zx {

struct Picture;

// Partition-size index: 0 16x16, 1 16x8, 2 8x16, 3 8x8 (the first four Shape values, so the
// kShapeWidth, kShapeHeight and kShapePartsPerMb tables serve it).
inline constexpr int kPartitionSizeCount = 4;

// Offset of partition k of size index s inside the macroblock (partitions in raster order).
constexpr int PartitionOffsetX(int s, int k) { return k * kShapeWidth[s] % 16; }
constexpr int PartitionOffsetY(int s, int k) { return k * kShapeWidth[s] / 16 * kShapeHeight[s]; }
// Slot of partition k of size index s in a per-partition array of 16 (PartitionSadTable).
constexpr int PartitionSlot(int s, int k) { return 4 * s + k; }

// One block of the current macroblock against one reference picture. Plane pointers address
// the picture's sample (0, 0); sample (X, Y) of a plane lies at plane + Y stride + X. The
// half-sample planes hold H.264's b (horizontal), h (vertical) and j (centre) at each position.
struct SearchBlockDesc {
    int32_t x;  // the block's top-left sample in the picture
    int32_t y;
    int32_t stride;   // row pitch of all four planes
    int32_t stride2;  // exactly 2 x stride
    const uint8_t* full;
    const uint8_t* halfH;
    const uint8_t* halfV;
    const uint8_t* halfHV;
    const uint8_t* source;       // macroblock source block (pitch 16) + 16 py + px
    const uint8_t* sourcePairs;  // quadrant row-pair copy + 16 py + 8 px
};

// The quadrant row-pair copy of a 16x16 source block (pitch 16): quadrants top-left, top-right,
// bottom-left, bottom-right of 64 bytes each, every 8x8 quadrant stored at pitch 8, so that each
// 16-byte unit holds two consecutive rows of one quadrant. Both buffers 16-byte aligned.
void LoadSearchSourcePairs(const uint8_t* block, uint8_t* pairs);

// Kernels measuring candidates named by pointers into the full-sample plane (the top-left
// sample of each candidate block); one 16-bit SAD per candidate.
using SadPositionsFn = void (*)(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                                uint16_t* results);
// Kernels measuring at a packed quarter-sample vector (x low, y high, signed 16 bits each)
// relative to the descriptor's block position.
using SubpelKernelFn = void (*)(uint32_t mv, const SearchBlockDesc* desc, uint16_t* results);

// Explicit positions: results[i] = SAD of candidate i. 16-wide blocks compare with `source`,
// 8-wide blocks with `sourcePairs`.
void Sad16x16x4Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                    uint16_t* results);
void Sad16x16x3Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                    uint16_t* results);
void Sad16x8x3Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                   uint16_t* results);
void Sad8x16x3Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                   uint16_t* results);
void Sad8x8x3Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc, uint16_t* results);
void Sad16x16x1Sse2(const uint8_t* candidate, const SearchBlockDesc* desc, uint16_t* result);

// Hexagon of radius two around the centre C; only entries 3, 4 and 5 of the pointer array are
// read (C + (2, -1), C + (0, -2), C + (-2, -1)). Slots 0..5 hold the points (-2, 1), (0, 2),
// (2, 1), (2, -1), (0, -2), (-2, -1). Reads rows -2 .. h + 1 and columns -2 .. w + 1 of C.
void Sad16x16x6Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                    uint16_t* results);
void Sad16x8x6Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                   uint16_t* results);
void Sad8x16x6Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                   uint16_t* results);
void Sad8x8x6Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc, uint16_t* results);
// Unit square ring around C; only entries 0, 4 and 6 are read (C + (0, -1), C + (-1, -1),
// C + (1, -1)). Slots 0..7 hold (0, -1), (0, 1), (-1, 0), (1, 0), (-1, -1), (-1, 1), (1, -1),
// (1, 1). Reads rows -1 .. h and columns -1 .. w of C.
void Sad16x16x8Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                    uint16_t* results);
void Sad16x8x8Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                   uint16_t* results);
void Sad8x16x8Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                   uint16_t* results);
void Sad8x8x8Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc, uint16_t* results);
// The same slots of the 16x16 squares of half-side S = 1, 2, 4 and 8 samples; only entry 0
// (C + (0, -S)) is read. Reads rows -S .. 15 + S and columns -S .. 15 + S of C.
void Sad16x16Square1Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                         uint16_t* results);
void Sad16x16Square2Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                         uint16_t* results);
void Sad16x16Square4Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                         uint16_t* results);
void Sad16x16Square8Sse2(const uint8_t* const* candidates, const SearchBlockDesc* desc,
                         uint16_t* results);

// SAD of the H.264 luma prediction at a quarter-sample vector (8.4.2.2.1 on the four planes).
// With (X, Y) the vector's whole-sample position, reads columns X .. X + w and rows Y .. Y + h.
void SubpelSad16x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);
void SubpelSad16x8Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);
void SubpelSad8x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);
void SubpelSad8x8Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);

// The nine partition SADs of a 16x16 block in one PartitionSadTable (16 slots, slot
// PartitionSlot(s, k)); slots 1, 2, 3, 6, 7, 10 and 11 are left alone. The zero-vector form
// reads `full` at (x, y) with aligned loads; the other form a held prediction (pitch 16,
// 16-byte aligned).
void SadPartitions16x16Sse2(const SearchBlockDesc* desc, const uint8_t* prediction,
                            uint16_t* table);
void SadPartitions16x16ZeroMvSse2(const SearchBlockDesc* desc, uint16_t* table);
// SubpelSad16x16Sse2 that also stores the prediction it measures (pitch 16, 16-byte aligned).
void SubpelPredictSad16x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint8_t* prediction,
                               uint16_t* result);

// The SADs of the four vectors half a sample from the centre: results 0..3 for (0, -2),
// (0, 2), (-2, 0), (2, 0) in quarter samples. Reads rows Y - 1 .. Y + h and columns
// X - 1 .. X + w of the planes.
void SubpelNeighbourSad16x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* results);
void SubpelNeighbourSad16x8Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* results);
void SubpelNeighbourSad8x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* results);
void SubpelNeighbourSad8x8Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* results);
// The sample streams of the four neighbours: 0 when the centre's components are both even
// (each neighbour read through first), 1 otherwise (each neighbour the rounded average of
// first and second). first[1] = first[0] + stride, and so for second.
uint32_t SubpelPlanePointers(uint32_t mv, const SearchBlockDesc* desc, const uint8_t* first[4],
                             const uint8_t* second[4]);

// SATD (half the sum of the absolute 4x4 Hadamard coefficients) of the prediction at a
// quarter-sample vector against `source` (pitch 16 for every size). The 16x16 form stores 65535
// when UseSimdKernels is not 1, and saturates a larger SATD at 65535.
void SubpelSatd16x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);
void SubpelSatd16x8Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);
void SubpelSatd8x16Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);
void SubpelSatd8x8Sse2(uint32_t mv, const SearchBlockDesc* desc, uint16_t* result);

// Quadrant SATDs (slots 0 top-left .. 3 bottom-right, pitch-16 source) of the prediction at *mv
// for the macroblock at (mbX, mbY), its position clamped to [-19, width16 + 2] x
// [-19, height16 + 2]. partSize 1 (16x8), 2 (8x16), 3 (8x8) with partIndex select the
// partition's quadrants; any other size selects all four (an 8x8 index above 3 selects none).
// A selected slot gets 65535 when UseSimdKernels is not 1.
void SatdQpel16x16(const Picture* ref, const uint32_t* mv, uint32_t mbX, uint32_t mbY,
                   const uint8_t* source, uint16_t* slots, uint32_t partIndex, uint32_t partSize);

// The six kernel tables of the fast macroblock path, indexed by partition size.
inline constexpr SadPositionsFn HexagonSadKernels[kPartitionSizeCount] = {
    Sad16x16x6Sse2, Sad16x8x6Sse2, Sad8x16x6Sse2, Sad8x8x6Sse2};
inline constexpr SadPositionsFn HexagonStepSadKernels[kPartitionSizeCount] = {
    Sad16x16x3Sse2, Sad16x8x3Sse2, Sad8x16x3Sse2, Sad8x8x3Sse2};
inline constexpr SadPositionsFn SquareSadKernels[kPartitionSizeCount] = {
    Sad16x16x8Sse2, Sad16x8x8Sse2, Sad8x16x8Sse2, Sad8x8x8Sse2};
// The 16x16 square kernels by half-side 1, 2, 4 and 8 samples.
inline constexpr SadPositionsFn Square16x16SadKernels[4] = {
    Sad16x16Square1Sse2, Sad16x16Square2Sse2, Sad16x16Square4Sse2, Sad16x16Square8Sse2};
inline constexpr SubpelKernelFn SubpelSadKernels[kPartitionSizeCount] = {
    SubpelSad16x16Sse2, SubpelSad16x8Sse2, SubpelSad8x16Sse2, SubpelSad8x8Sse2};
inline constexpr SubpelKernelFn SubpelNeighbourSadKernels[kPartitionSizeCount] = {
    SubpelNeighbourSad16x16Sse2, SubpelNeighbourSad16x8Sse2, SubpelNeighbourSad8x16Sse2,
    SubpelNeighbourSad8x8Sse2};
inline constexpr SubpelKernelFn SubpelSatdKernels[kPartitionSizeCount] = {
    SubpelSatd16x16Sse2, SubpelSatd16x8Sse2, SubpelSatd8x16Sse2, SubpelSatd8x8Sse2};

}  // namespace zx
