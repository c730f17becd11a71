// Macroblock-layer parsing of coded macroblocks (H.264 clause 7.3.5) with the entropy dispatch:
// CABAC slices go to the CABAC macroblock decoder, CAVLC slices to the CAVLC parsers here,
// which read mb_type, mb_pred / sub_mb_pred, coded_block_pattern, transform_size_8x8_flag and
// mb_qp_delta, set up the partition list and hand the residual to the CAVLC residual decoder.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/status.h"
#include "bitstream/bit_reader.h"

namespace zx {

struct DecoderMbRecord;

// entropyState is the slice's BitReader (also for CABAC, whose CabacDecoder the slice context
// holds); passThrough is the frame flag handed to the CABAC form.
Status DecodeMacroblockLayerCtx(void* entropyState, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx);

Status CavlcDecodeMacroblockCtx(BitReader* reader, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx);

// Row-record forms of the macroblock loops: as the Ctx forms, but a CAVLC macroblock leaves its
// levels (or I_PCM samples), intra modes and coded block patterns in `rec`; MbInfo and the
// partition list are the slice context's as before. A CABAC slice goes to the general engine,
// which does not see the record.
Status DecodeMacroblockLayerRec(void* entropyState, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx, DecoderMbRecord* rec);
Status CavlcDecodeMacroblockRec(BitReader* reader, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx, DecoderMbRecord* rec);
// Fast forms for slices whose syntax carries no ref_idx (one reference per list, frame
// macroblocks).
Status CavlcDecodeMacroblockI(BitReader* reader, SliceMbContext* ctx, uint32_t alphaMode,
                              uint32_t auxFlag);
Status CavlcDecodeMacroblockP(BitReader* reader, SliceMbContext* ctx, uint32_t alphaMode,
                              uint32_t auxFlag);
Status CavlcDecodeMacroblockB(BitReader* reader, SliceMbContext* ctx, uint32_t alphaMode,
                              uint32_t auxFlag);

// Prediction syntax on a parser-local cursor. lumaOnly: no intra_chroma_pred_mode.
Status CavlcParseMbPredCtx(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                           MbPredState* pred);
// The same with the intra modes into the row record.
Status CavlcParseMbPredRec(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                           DecoderMbRecord* rec, MbPredState* pred);
Status CavlcParseSubMbPred(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred);
Status CavlcParseIntraPredI(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                            MbPredState* pred);
Status CavlcParseMbPredP(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly, MbPredState* pred);
Status CavlcParseMbPredB(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly, MbPredState* pred);
Status CavlcParseSubMbPredP(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred);
Status CavlcParseSubMbPredB(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred);

// Largest magnitude of mb_qp_delta (clause 7.4.5: -26 .. 25 for 8-bit video).
constexpr bool MbQpDeltaInRange(int32_t v) { return v >= -26 && v <= 25; }

// QP 0..51 moved by a delta in range: it wraps at most once, so a compare each way does
// instead of a division.
constexpr int32_t WrapQp(int32_t qp, int32_t delta) {
    int32_t v = qp + delta;
    v += v < 0 ? 52 : 0;
    v -= v >= 52 ? 52 : 0;
    return v;
}

}  // namespace zx
