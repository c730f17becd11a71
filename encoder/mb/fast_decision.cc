// Fast-path mode decisions.
#include "encoder/mb/fast_decision.h"

#include <cstddef>

#include "base/rounding.h"
#include "base/syntax_records.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/fast_intra.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/pred/planar_pred.h"
#include "encoder/transform/chroma_search.h"
#include "encoder/transform/intra16x16_coder.h"
#include "encoder/transform/intra_mb_pred.h"

namespace zx {

namespace {

// The bit weights of the Intra 16x16 modes vertical, horizontal, DC and plane (their ue(v)
// lengths as mb_type offsets).
constexpr uint32_t kIntra16x16ModeWeight[4] = {1, 3, 3, 5};

// Entries of the fast path's intra array: four Intra 16x16 modes, I_NxN with the 8x8 transform,
// I_NxN with the 4x4 transform.
constexpr int32_t kNxN8x8Entry = 4;
// An entry is tried only when intraCount reaches past it: a count of 5 leaves out the
// 4x4-transform entry, and a count of 4 leaves only the Intra 16x16 modes.
constexpr int32_t kNxN4x4Entry = 5;

// All four texture values of the macroblock are below 4.
bool FlatMacroblock(const EncoderMbContext* mb) {
    const MbStats& st = mb->picture->mbStats;
    // Without statistics for this address the macroblock counts as not flat, so the I_NxN entries
    // stay open.
    if (st.blockVariance8x8 == nullptr || mb->mbAddr >= st.count) return false;
    const uint32_t* t = st.blockVariance8x8 + 4 * size_t{mb->mbAddr};
    return t[0] < 4 && t[1] < 4 && t[2] < 4 && t[3] < 4;
}

uint8_t* MbLuma(const EncoderMbContext* mb, uint32_t* stride) {
    const PictureBuffer& pb = mb->picture->pictureBuffer;
    *stride = pb.lumaStride;
    // The row offset is computed in ptrdiff_t so that it stays signed and wide. With a stride of
    // 1920, macroblock column 3, row 2 starts at 32 * 1920 + 48 = 61488.
    return pb.lumaOrigin + ptrdiff_t{16} * mb->mbY * pb.lumaStride + 16 * mb->mbX;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

// The stages depend on their order: the cost of each one tightens the limit handed to the next, so
// a cheap Intra 16x16 mode lets the I_NxN decisions give up sooner. The residual of an Intra 16x16
// winner stays in its candidate's workspace, where EncodeIntra16x16Fast reads it.
void ChooseIntraModeFast(EncoderContext*, EncoderSliceContext*, EncoderSliceContext* md,
                         EncoderMbContext* mb, MbCandidate** best, RdCost* bestCost, uint8_t prune,
                         uint32_t lambdaInt, uint32_t interCost) {
    SliceModeDecision& d = md->md;
    const bool isB = IsBSlice(mb->sliceType);
    const bool only8x8 = d.intra8x8OnlyInI && d.transform8x8On && IsISlice(mb->sliceType);
    MbCandidate* winner = nullptr;
    uint32_t c16 = kIntraDecisionAbandoned, cost = 0xFFFFFFFFu;
    bool nxnAllowed = true;
    if (!d.intra8x8Only && !d.intra4x4Only && !only8x8) {
        const uint32_t constrained = d.constrainedIntraPred;
        const uint32_t left = IntraNeighbourUsable(mb->nb.left, constrained) ? 1 : 0;
        const uint32_t top = IntraNeighbourUsable(mb->nb.top, constrained) ? 1 : 0;
        uint32_t stride = 0;
        const uint8_t* src = MbLuma(mb, &stride);
        const PredictIntra16x16ResidualFn predict = PickNotOff(kPredictIntra16x16ResidualPair);
        uint32_t m = kIntraDecisionAbandoned;
        int32_t index = 0;
        for (int32_t k = 0; k < 4 && k < d.intraCount; ++k) {
            MbCandidate& c = d.intraCandidates[k];
            if (!c.usable) continue;
            // Each mode predicts into its own candidate's workspace, so trying a later mode does
            // not overwrite the residual of the best one so far.
            LumaCodingWorkspace& ws = c.luma;
            (void)predict(src, stride, &ws.prediction[0][0], &ws.residual[0][0], top, left,
                          c.intra16x16Mode);
            const uint32_t ck = Satd16x16(src, stride, &ws.prediction[0][0], 16) +
                                kIntra16x16ModeWeight[c.intra16x16Mode & 3] * lambdaInt;
            // If entry 0 is unusable, m keeps its starting value kIntraDecisionAbandoned, and a
            // later mode has to come in below that to be chosen.
            if (k == 0) {
                m = Min(ck, kIntraDecisionAbandoned);
            } else if (ck < m) {
                m = ck;
                index = k;
            }
        }
        // The B surcharge is the same for the four modes, so it is added after they are compared.
        // It only matters against I_NxN and the inter cost.
        c16 = isB ? m + 9 * lambdaInt : m;
        winner = &d.intraCandidates[index];
        cost = c16;
        // With interCost 1000, a c16 of 2000 still allows I_NxN and 2001 rules it out.
        nxnAllowed = !prune || c16 <= 2 * interCost;
    }
    if (!d.intra16x16Only) {
        if (d.skipNxNOnFlat && FlatMacroblock(mb)) nxnAllowed = false;
        // The mode cost that both I_NxN decisions are given as their start: 24 lambdaInt, or 33
        // lambdaInt in B slices.
        const uint32_t start = (24 + 9 * (isB ? 1 : 0)) * lambdaInt;
        bool stop = false;
        if (d.transform8x8On && nxnAllowed && !d.intra4x4Only && kNxN8x8Entry < d.intraCount) {
            MbCandidate* c = &d.intraCandidates[kNxN8x8Entry];
            // An entry dearer than either the Intra 16x16 result or the inter cost cannot win, so
            // the smaller of the two is the limit.
            const uint32_t c8 =
                DecideIntra8x8Mb(mb, md, 16, c, lambdaInt, start, Min(c16, interCost));
            if (c8 < cost) winner = c;
            cost = Min(cost, c8);
            // The test uses the best cost so far, whichever entry it came from. With interCost
            // 1000, a cost of 1251 stops before the 4x4 transform and 1250 does not.
            stop = prune && cost > (5 * interCost) >> 2;
        }
        if (!stop && nxnAllowed && !d.intra8x8Only && !only8x8 && kNxN4x4Entry < d.intraCount) {
            MbCandidate* c = &d.intraCandidates[kNxN4x4Entry];
            const uint32_t c4 =
                DecideIntra4x4Mb(mb, md, 16, c, lambdaInt, start, Min(cost, interCost));
            if (c4 < cost) {
                winner = c;
                cost = c4;
            }
        }
    }
    *best = winner;
    *bestCost = {0xFFFFFFFFu, 0xFFFFFFFFu, cost, 0.0};
}

int32_t InterTransform8x8Gain(EncoderMbContext* mb, MbCandidate* c) {
    SelectMbCandidate(c, mb);
    const PictureBuffer& b = mb->picture->pictureBuffer;
    // Chroma is interleaved, so a macroblock covers 8 rows of 16 bytes: the row step is 8 * mbY
    // but the column step stays 16 * mbX.
    const MbPlaneDesc source{
        b.lumaOrigin + ptrdiff_t{16} * mb->mbY * b.lumaStride + 16 * mb->mbX, b.lumaStride,
        b.chromaOrigin + ptrdiff_t{8} * mb->mbY * b.chromaStride + 16 * mb->mbX, b.chromaStride};
    const MbPlaneDesc prediction{c->reconLuma, 16, c->reconChroma, 16};
    alignas(16) int16_t luma[256];
    alignas(16) int16_t chroma[128];
    // Pitches are in bytes: 32 bytes are 16 residual samples of int16_t.
    const MbPlaneDesc residual{reinterpret_cast<uint8_t*>(luma), 32,
                               reinterpret_cast<uint8_t*>(chroma), 32};
    PredictInterMbResidualDesc(mb, &source, &prediction, &residual);
    // The quadrants start at samples 0, 8, 128 and 136 of the 16-wide residual, 128 being eight
    // rows down.
    const uint32_t eight = SatdResidual8x8(luma, 16) + SatdResidual8x8(luma + 8, 16) +
                           SatdResidual8x8(luma + 128, 16) + SatdResidual8x8(luma + 136, 16);
    // The unsigned difference wraps and the cast restores its sign: 900 against 1000 gives -100.
    // c->reconLuma must already hold the prediction here, so this follows the prediction call.
    return static_cast<int32_t>(eight - Satd16x16(source.luma, source.lumaPitch, c->reconLuma, 16));
}

int32_t PrepareIntraChromaFast(int8_t qp, EncoderSliceContext* md, EncoderMbContext* mb,
                               EncoderSliceContext*, uint32_t lambdaInt, uint8_t* mode) {
    SliceModeDecision& d = md->md;
    const uint32_t constrained = d.constrainedIntraPred;
    const uint32_t left = IntraNeighbourUsable(mb->nb.left, constrained) ? 1 : 0;
    const uint32_t top = IntraNeighbourUsable(mb->nb.top, constrained) ? 1 : 0;
    const uint32_t topLeft = IntraNeighbourUsable(mb->nb.topLeft, constrained) ? 1 : 0;
    const PictureBuffer& pb = mb->picture->pictureBuffer;
    const uint8_t* cbcr = pb.chromaOrigin + ptrdiff_t{8} * mb->mbY * pb.chromaStride + 16 * mb->mbX;
    *mode = static_cast<uint8_t>(SearchChromaIntraModeSatd(cbcr, pb.chromaStride, top, left,
                                                           topLeft, &d.chromaSearch,
                                                           static_cast<int32_t>(lambdaInt)));
    // bestIndex is valid only after the search above. The slice type and chroma QP must be in the
    // record before it is coded.
    ChromaCandidate* rec = &d.chromaSearch.candidates[d.chromaSearch.bestIndex];
    rec->sliceType = mb->sliceType;
    rec->chromaQp = static_cast<uint8_t>(
        ChromaQpPacked(static_cast<uint32_t>(qp),
                       static_cast<uint32_t>(static_cast<int32_t>(mb->mbInfo->cbQpOffset))));
    (void)EncodeChromaCandidate(rec, mb->fieldPic, mb->scalingMatrixFlag,
                                mb->levelWeights[0].w4x4[1]);
    return 0;
}

uint32_t EncodeIntra16x16Fast(EncoderMbContext* mb, MbCandidate* c) {
    LumaCodingWorkspace& ws = c->luma;
    int16_t* lv = ws.levels.level;
    // DC and AC levels go to separate areas of the same level array. The residual must be the one
    // left for this candidate's mode, so the mode choice has to run first.
    const uint32_t cbp = Pick(kEncodeIntra16x16LumaPair)(
        &ws.residual[0][0], PackQp(c->info.qpY), &ws.reconResidual[0][0], lv + kLumaDcLevels,
        lv + kLumaLevels, mb->scalingMatrixFlag, mb->levelWeights[0].w4x4[0], mb->fieldPic);
    ws.blockCbp[0] = static_cast<uint8_t>(cbp);
    return cbp;
}

}  // namespace zx
