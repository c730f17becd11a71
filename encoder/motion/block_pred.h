// Quarter-sample block prediction for the motion searches (H.264 8.4.2.2.1) from a reference's
// half-sample data, the 16x16 prediction costs built on it, and the vector differences of a
// partition. Positions are clamped per reference to [-19, width16 + 2] x [-19, height16 + 2];
// the planes' borders absorb every read, so the clamp changes no sample. Vectors are packed
// words: x in the low signed 16 bits, y in the high, quarter samples.
#pragma once

#include <cstdint>

namespace zx {

struct Picture;
struct SliceMbContext;

// A partition (size: width low byte, height high byte) of macroblock (mbX, mbY) at offset
// (offX, offY) inside it, into a contiguous buffer (rows 16 bytes apart, 16-byte aligned), from
// the macroblock-blocked layout (SSE2 kernels when UseSimdKernels is 1). Creates the reference's
// cache and builds the blocked layout when needed.
void PredictLumaBlockBlocked(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                             int32_t offX, int32_t offY, uint16_t size, uint8_t* prediction);
// A 16x16 block from the planar layout (SSE2 only; the cache must exist). The size is not read.
void PredictLumaBlockPlanarSse2(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                                int32_t offX, int32_t offY, uint16_t size, uint8_t* prediction);
// The rounded average of the list-0 and list-1 predictions of one partition of any of the seven
// partition sizes (16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4) from the planar layouts of the two
// references, each vector clamped against its own reference (SSE2 only; both caches must exist,
// pending planes are completed). Only the block's width x height bytes of the pitch-16 buffer
// (16-byte aligned) are written; a size outside the seven writes nothing. Equals two
// PredictLumaBlockBlocked predictions averaged by AverageBlocks16.
void PredictBiBlockPlanarSse2(Picture* ref0, Picture* ref1, const uint32_t* mv0,
                              const uint32_t* mv1, int32_t mbX, int32_t mbY, int32_t offX,
                              int32_t offY, uint16_t size, uint8_t* prediction);
// The SAD (SadMvCost) of a partition's prediction against the source rows (`stride` apart): the
// list-0 prediction alone without ref1, else the rounded average of both lists' predictions, as
// PredictLumaBlockBlocked gives them; from the planar layouts when SIMD kernels are on and the
// caches can be made.
uint32_t PartitionPredictionSad(Picture* ref0, Picture* ref1, const uint32_t mv[2], int32_t mbX,
                                int32_t mbY, int32_t offX, int32_t offY, uint16_t size,
                                const uint8_t* source, uint32_t stride);
// The SAD of the 16x16 prediction against a contiguous source block without a prediction
// buffer (SSE2 only); the Ensure form also creates the cache.
void SadQpel16x16PlanarEnsure(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                              const uint8_t* source, uint16_t* sad);
// The same as four 8x8 quadrant SADs (top left, top right, bottom left, bottom right).
void SadQpel16x16Planar(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                        const uint8_t* source, uint16_t sad[4]);

// SAD of the 16x16 uni- and bi-prediction (the rounded average of both lists) of the macroblock
// at position (mbX low, mbY high 16 bits) against a contiguous 16-byte aligned source block. The
// SSE2 road of BiPredCost needs both references' caches to exist.
uint32_t UniPredCost(const uint8_t* source, uint32_t position, Picture* ref, uint32_t mv);
uint32_t BiPredCost(const uint8_t* source, uint32_t position, Picture* ref0, uint32_t mv0,
                    Picture* ref1, uint32_t mv1);

// The four 16-bit vector fields (list 0 x, y, list 1 x, y) of partition `partition` of the
// current candidate's prediction state become vectors - predictor, wrapped to 16 bits.
void StoreMvDifferences(uint32_t partition, const int16_t predictor[4], const int16_t vectors[4],
                        SliceMbContext* ctx);

}  // namespace zx
