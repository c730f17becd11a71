// The chroma intra mode search of the rate-distortion macroblock path: the four chroma modes in
// the fixed order DC, horizontal, vertical, plane (each only when its neighbours exist), priced
// by the absolute sum of the residual on the rate-distortion path and by SATD on the fast path;
// the cheapest stays in one of two reused records.
#pragma once

#include <cstdint>

#include "encoder/transform/chroma_coder.h"

namespace zx {

// Each slice worker's pair of chroma trials (its mode-decision state holds one): a trial is
// always written into the record that does not hold the best so far.
struct ChromaCandidatePair {
    uint8_t bestIndex;
    ChromaCandidate candidates[2];
};

// src: the macroblock's first Cb byte in the picture's interleaved chroma plane (rows 16-byte
// aligned); flags 0 or 1, already reduced for picture and slice edges and constrained intra
// prediction. Returns the chosen mode (0 DC, 1 horizontal, 2 vertical, 3 plane) and sets the
// pair's best index; on equal costs the earlier mode stays.
uint32_t SearchChromaIntraMode(const uint8_t* src, uint32_t stride, uint32_t topAvailable,
                               uint32_t leftAvailable, uint32_t topLeftAvailable,
                               ChromaCandidatePair* pair);
// The same trials, order, records and tie-break, priced by the SATD of each component against
// its prediction plus lambda (the mode-cost weight, 1..91) times the mode's ue(v) length
// (1, 3, 3, 5). The records' search costs are not written.
uint32_t SearchChromaIntraModeSatd(const uint8_t* src, uint32_t stride, uint32_t topAvailable,
                                   uint32_t leftAvailable, uint32_t topLeftAvailable,
                                   ChromaCandidatePair* pair, int32_t lambda);

}  // namespace zx
