// Chroma intra mode search by residual absolute sum.
#include "encoder/transform/chroma_search.h"

#include "base/simd.h"
#include "encoder/transform/intra_mb_pred.h"

namespace zx {

namespace {

// The start cost of the empty record: above any residual sum (at most 128 x 255).
constexpr uint32_t kNoCost = 999999;

uint32_t Trial(const uint8_t* src, uint32_t stride, uint32_t top, uint32_t left, int mode,
               ChromaCandidate* rec) {
    rec->predMode = static_cast<uint8_t>(mode);
    (void)PredictChromaIntraResidual(src, stride, &rec->prediction[0][0], &rec->residual[0][0], top,
                                     left, mode);
    const int16_t* r = &rec->residual[0][0];
    rec->searchCost = SimdOn() ? ResidualAbsSum128Sse2(r) : ResidualAbsSum128Plain(r);
    return rec->searchCost;
}

}  // namespace

uint32_t SearchChromaIntraMode(const uint8_t* src, uint32_t stride, uint32_t topAvailable,
                               uint32_t leftAvailable, uint32_t topLeftAvailable,
                               ChromaCandidatePair* pair) {
    ChromaCandidate* rec = pair->candidates;
    rec[0].searchCost = kNoCost;
    rec[1].predMode = 0;
    int best = 0;
    if (Trial(src, stride, topAvailable, leftAvailable, 0, &rec[1]) < rec[0].searchCost) best = 1;
    const bool run[4] = {false, leftAvailable != 0, topAvailable != 0,
                         topAvailable != 0 && leftAvailable != 0 && topLeftAvailable != 0};
    for (int mode = 1; mode < 4; ++mode) {
        if (!run[mode]) continue;
        const int slot = 1 - best;
        if (Trial(src, stride, topAvailable, leftAvailable, mode, &rec[slot]) <
            rec[best].searchCost) {
            best = slot;
        }
    }
    pair->bestIndex = static_cast<uint8_t>(best);
    return rec[best].predMode;
}

}  // namespace zx
