// The per-block pieces shared by the I_NxN decisions of both macroblock paths: block positions,
// the mode list, the block records, the decision's shared state, the coding and estimated cost
// of a 4x4 block, the copies of decided blocks into the candidate's workspace and the write-back
// of a decided block's edges into the sample grid.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "encoder/mb/intra_nxn.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_luma_pred.h"

namespace zx::nxn {

// Position of 4x4 block b (luma 4x4 block order) in samples.
inline constexpr uint8_t kX4[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
inline constexpr uint8_t kY4[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// luma 4x4 block index of the block in column x, row y (4x4 units).
constexpr uint32_t BlockAt(uint32_t x, uint32_t y) {
    return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2;
}

inline uint8_t ClipByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The nine modes in order, set anew for every block.
struct ModeList {
    uint32_t modes[9];
    ModeList() {
        for (uint32_t m = 0; m < 9; ++m) modes[m] = m;
    }
    // Marks the modes the availability rules out; returns how many remain.
    int MarkUnavailable(const IntraAvailability& a);
};

struct alignas(16) Block4x4Record : Intra4x4BlockCoding {
    uint32_t mode;
    uint32_t coded;
    RdCost cost;
};

struct alignas(16) Block8x8Record {
    uint8_t prediction[64];
    int16_t residual[64];
    int16_t recon[64];
    int16_t levels[64];
    uint32_t mode;
    uint32_t coded;
    RdCost cost;
};

// What every block of one decision shares.
struct DecisionState {
    EncoderMbContext* ctx;
    MbCandidate* cand;
    uint32_t mask;
    uint32_t constrained;
    uint8_t packedQp;
    uint32_t lambda16;
    const uint8_t* modes[3];  // current, left, top mode arrays
};

// Makes the candidate current; `eight` sets its record's 8x8 flag and takes its 8x8 mode array.
DecisionState StartDecision(EncoderMbContext* ctx, EncoderSliceContext* esc, MbCandidate* cand,
                            bool eight);

inline uint32_t ModeBits4x4(uint32_t m, uint32_t pm) { return m == pm ? 1 : 4; }
inline uint32_t CodedFlag(uint32_t result, uint32_t bit) { return result ? bit : 0; }

// Sum of squared 16-bit differences.
uint32_t SquaredError(const int16_t* a, const int16_t* b, int n);
// distortion + ((bits x lambda16) >> 16), the product in 64 bits.
uint32_t CostLambda16(uint32_t distortion, uint32_t bits, uint32_t lambda16);

// The prediction of mode m into the record with its residual against the block's source.
void Predict4x4(const uint8_t* block, uint32_t stride, const Intra4x4NeighbourRecord& nrec,
                const IntraAvailability& a, uint32_t m, Block4x4Record* r);
// Codes the record's residual (levels, reconstructed residual, coded flag of block b).
void Code4x4(const DecisionState& s, uint32_t b, Block4x4Record* r);
// The estimate-based cost of a coded 4x4 record against the predicted mode pm.
void Cost4x4(const DecisionState& s, uint32_t pm, Block4x4Record* r);

void Copy4x4ToWorkspace(const Block4x4Record& r, uint32_t b, LumaCodingWorkspace* ws);
void Copy8x8ToWorkspace(const Block8x8Record& r, uint32_t b, LumaCodingWorkspace* ws);

// Right column and bottom row of a decided n x n block into the grid: all later blocks read of
// it.
void WriteBackEdges(const uint8_t* prediction, const int16_t* recon, uint32_t n, uint8_t* block);

}  // namespace zx::nxn
