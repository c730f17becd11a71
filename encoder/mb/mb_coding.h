// A decided candidate becomes a coded, reconstructed macroblock: the chroma and mode syntax of
// an intra candidate with its reconstruction in the picture, and the write-back of a candidate
// that was reconstructed into its own buffers. All act on the current candidate of the context.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

// A neighbour's record may serve intra prediction: present, and with constrained intra
// prediction an intra macroblock (not both mode arrays at their reset value).
bool IntraNeighbourUsable(const MacroblockContextRecord* rec, uint32_t constrainedIntraPred);

// prev_intra_pred_mode_flag and rem_intra_pred_mode of mode m against the predicted mode pm.
inline void SignalMode(uint32_t m, uint32_t pm, uint8_t* prevFlag, uint8_t* rem) {
    *prevFlag = m == pm ? 1 : 0;
    *rem = static_cast<uint8_t>(m == pm ? 0 : m < pm ? m : m - 1);
}

// The mode array of a neighbour that predicted modes read: its 8x8 array when it was coded with
// the 8x8 transform, else its 4x4 array; null for an absent neighbour.
const uint8_t* NeighbourModeArray(const MacroblockContextRecord* rec);

// The luma and chroma blocks of ctx->reconLuma / reconChroma into the picture.
void WriteBackReconstructedMacroblock(EncoderMbContext* ctx);

// The inter candidate predicted into predLuma (16 x 16) and predChroma (16 x 8 CbCr), both of
// pitch 16; its luma (4x4 or 8x8 transform) and chroma residual coded into the candidate's
// levels and patterns, and added to the prediction. cache (may be null): the macroblock's
// codings so far, taken for a prediction seen before and added to; its lumaUsed and chromaUsed
// name the entries holding this candidate's codings.
void CodeInterMbResidual(EncoderMbContext* ctx, uint8_t* predLuma, uint8_t* predChroma,
                         InterResidualCache* cache);

// The current inter candidate's prediction into luma (16 x 16) and chroma (16 x 8 CbCr), both
// of pitch 16 and 16-byte aligned. cache (may be null): a prediction from the same motion field
// earlier in the macroblock is copied, a new one kept; its predictionUsed names the entry.
void PredictInterMbCached(EncoderMbContext* ctx, uint8_t* luma, uint8_t* chroma,
                          InterResidualCache* cache);

// The chroma of an intra candidate coded from the picture's samples (still the source) in the
// candidate's chroma mode, its levels into the candidate's levels and its reconstruction into
// the picture. Returns the chroma coded_block_pattern.
uint8_t CodeIntraMbChroma(EncoderMbContext* ctx);

// Chroma, the intra-mode syntax, the coded block patterns and the final mb_type of an intra
// candidate whose luma the decisions have coded, and its luma reconstruction into the picture.
void FinishIntraMacroblock(EncoderMbContext* ctx);
// The same for a trial of the candidate, the picture left as it is (the source): the chroma
// taken from `chroma` (coded into it at the macroblock's first trial from `searched`, the chroma
// search's record of the chosen mode, its distortion kept with it). Returns the distortion of the
// luma and chroma reconstructions against the source (16 x 16 luma, 16 bytes by 8 rows of
// chroma; no chroma distortion in a luma-only picture); nothing reconstructed is stored.
uint32_t FinishIntraMacroblockTrial(EncoderMbContext* ctx, IntraChromaTrial* chroma,
                                    ChromaCandidate* searched, const uint8_t* sourceLuma,
                                    const uint8_t* sourceChroma);

}  // namespace zx
