// Chroma intra mode search by residual absolute sum, and by SATD plus mode cost.
#include "encoder/transform/chroma_search.h"

#include <cstddef>

#include "base/simd.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/transform/intra_mb_pred.h"

namespace zx {

namespace {

// The start cost of the empty record: above any residual sum (at most 128 x 255).
constexpr uint32_t kNoCost = 999999;

// ue(v) lengths of the mode numbers 0..3.
constexpr int32_t kModeBits[4] = {1, 3, 3, 5};

void Predict(const uint8_t* src, uint32_t stride, uint32_t top, uint32_t left, int mode,
             ChromaCandidate* rec) {
    rec->predMode = static_cast<uint8_t>(mode);
    (void)PredictChromaIntraResidual(src, stride, &rec->prediction[0][0], &rec->residual[0][0], top,
                                     left, mode);
}

// Rows of eight Cb bytes followed by the row's eight Cr bytes.
void Deinterleave(const uint8_t* in, uint32_t stride, uint8_t (&out)[8][16]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            out[y][x] = in[std::ptrdiff_t{y} * stride + 2 * x];
            out[y][8 + x] = in[std::ptrdiff_t{y} * stride + 2 * x + 1];
        }
}

// The trials that run with the given neighbours, in the fixed order, and their comparison.
// Cost(mode, record) prices the trial just formed in the record.
template <typename Cost, typename Value>
uint32_t Search(const uint8_t* src, uint32_t stride, uint32_t top, uint32_t left, uint32_t topLeft,
                ChromaCandidatePair* pair, Value bestCost, Cost cost) {
    ChromaCandidate* rec = pair->candidates;
    rec[1].predMode = 0;
    int best = 0;
    Predict(src, stride, top, left, 0, &rec[1]);
    if (const Value c = cost(0, &rec[1]); c < bestCost) {
        bestCost = c;
        best = 1;
    }
    const bool run[4] = {false, left != 0, top != 0, top != 0 && left != 0 && topLeft != 0};
    for (int mode = 1; mode < 4; ++mode) {
        if (!run[mode]) continue;
        const int slot = 1 - best;
        Predict(src, stride, top, left, mode, &rec[slot]);
        if (const Value c = cost(mode, &rec[slot]); c < bestCost) {
            bestCost = c;
            best = slot;
        }
    }
    pair->bestIndex = static_cast<uint8_t>(best);
    return rec[best].predMode;
}

}  // namespace

uint32_t SearchChromaIntraMode(const uint8_t* src, uint32_t stride, uint32_t topAvailable,
                               uint32_t leftAvailable, uint32_t topLeftAvailable,
                               ChromaCandidatePair* pair) {
    pair->candidates[0].searchCost = kNoCost;
    return Search(src, stride, topAvailable, leftAvailable, topLeftAvailable, pair, kNoCost,
                  [](int, ChromaCandidate* rec) {
                      const int16_t* r = &rec->residual[0][0];
                      rec->searchCost =
                          SimdOn() ? ResidualAbsSum128Sse2(r) : ResidualAbsSum128Plain(r);
                      return rec->searchCost;
                  });
}

uint32_t SearchChromaIntraModeSatd(const uint8_t* src, uint32_t stride, uint32_t topAvailable,
                                   uint32_t leftAvailable, uint32_t topLeftAvailable,
                                   ChromaCandidatePair* pair, int32_t lambda) {
    return Search(src, stride, topAvailable, leftAvailable, topLeftAvailable, pair,
                  int32_t{1} << 30, [&](int mode, ChromaCandidate* rec) {
                      alignas(16) uint8_t source[8][16];
                      alignas(16) uint8_t pred[8][16];
                      Deinterleave(src, stride, source);
                      Deinterleave(&rec->prediction[0][0], 16, pred);
                      const auto satd =
                          static_cast<int32_t>(Satd8x8(&source[0][0], 16, &pred[0][0], 16) +
                                               Satd8x8(&source[0][8], 16, &pred[0][8], 16));
                      return satd + lambda * kModeBits[mode];
                  });
}

}  // namespace zx
