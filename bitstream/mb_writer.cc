// Macroblock-layer writer: mb_type, prediction syntax, coded_block_pattern,
// transform_size_8x8_flag, mb_qp_delta and the residual, in CAVLC and CABAC.
#include "bitstream/mb_writer.h"

#include <cstring>
#include <type_traits>

#include "base/coeff_layout.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/cavlc_count.h"
#include "bitstream/cavlc_tables.h"
#include "bitstream/cavlc_writer.h"
#include "bitstream/mb_writer_impl.h"

namespace zx {

namespace {

// The bits a trial count's header would take, counted instead of written: the writer's element
// forms on a bit total.
struct BitCount {
    uint32_t bits;
};
// These overloads share names and arguments with the BitWriter forms, so one template body serves
// both and a counted header takes the same path as a written one. The value of a fixed-length
// field is ignored, as only its length counts.
inline void PutBits(BitCount& c, uint32_t n, uint32_t) { c.bits += n; }
inline void PutUe(BitCount& c, uint32_t v) { c.bits += UeBits(v); }
inline void PutSe(BitCount& c, int32_t s) { c.bits += SeBits(s); }

// ref_idx as te(v): one inverted bit for a range of 1, else ue(v). A field macroblock has
// twice the reference range.
template <typename W>
inline void PutRefIdx(W& w, uint32_t numRefMinus1, uint32_t fieldMode, uint32_t value) {
    // The inverse of ReadRefIdx in the parser. With numRefMinus1 = 0 in a field macroblock the
    // range is 1, so index 0 goes out as bit 1 and index 1 as bit 0.
    const uint32_t range = fieldMode == 2 ? 2 * numRefMinus1 + 1 : numRefMinus1;
    if (range == 1) {
        PutBits(w, 1, value ? 0 : 1);
    } else {
        PutUe(w, value);
    }
}

// The walk over the partitions is in mb_writer::PutInterMbPred and PutSubMbPred, which are handed
// this sink; it only turns an index or a vector difference into CAVLC elements. It holds
// references to w and pred, so both must outlive it.
template <typename W>
struct CavlcPredSink {
    static constexpr bool kCodesRef0 = false;
    W& w;
    const MbPredState& pred;
    uint32_t fieldMode;

    void Ref(uint32_t list, uint32_t, uint8_t value, int, int) {
        PutRefIdx(w, list ? pred.numRefIdxL1ActiveMinus1 : pred.numRefIdxL0ActiveMinus1, fieldMode,
                  value);
    }
    void NoRef(uint32_t, int, int) {}
    void Mvd(uint32_t, int, uint32_t, const int16_t mv[2]) {
        PutSe(w, mv[0]);
        PutSe(w, mv[1]);
    }
};

// mb_pred (intra modes or inter references and vectors) onto w.
template <typename W>
void PutCavlcMbPred(const MbPredState& pred, uint32_t fieldMode, W& w) {
    const uint32_t code = pred.mbPredCode;
    if (code == kPredIntra4x4 || code == kPredIntra16x16 || code == kPredIntra8x8) {
        if (code != kPredIntra16x16) {
            const int n = code == kPredIntra4x4 ? 16 : 4;
            const int first = code == kPredIntra4x4 ? 0 : 16;
            for (int i = first; i < first + n; ++i) {
                // A predicted mode costs 1 bit and an explicit one 4, since the remainder is
                // written only after a zero flag.
                const uint32_t flag = pred.prevIntraPredModeFlag[i] ? 1 : 0;
                PutBits(w, 1, flag);
                if (!flag) PutBits(w, 3, pred.remIntraPredMode[i]);
            }
        }
        if (pred.chromaFormat != 0) PutUe(w, pred.intraChromaPredMode);
        return;
    }
    if (code == kPredDirect) return;
    CavlcPredSink<W> sink{w, pred, fieldMode};
    mb_writer::PutInterMbPred(pred, fieldMode, sink);
}

// The four sub_mb_type and sub_mb_pred onto w.
template <typename W>
void PutCavlcSubMbPred(const MbPredState& pred, uint32_t mbClass, uint32_t mbType,
                       const uint32_t subMbType[4], const uint32_t subPredCode[4],
                       const uint32_t subCount[4], uint32_t fieldMode, W& w) {
    // All four types go out before any sub_mb_pred element, the order in which the parser reads
    // them.
    for (int q = 0; q < 4; ++q) PutUe(w, subMbType[q]);
    CavlcPredSink<W> sink{w, pred, fieldMode};
    mb_writer::PutSubMbPred(pred, mbClass, mbType, subMbType, subPredCode, subCount, fieldMode,
                            sink);
}

// codeNum of coded_block_pattern.
uint32_t CbpCodeNumber(uint32_t mbPredCode, uint32_t codedBlockPattern, uint32_t chromaFormat) {
    const bool intra = mbPredCode == kPredIntra4x4 || mbPredCode == kPredIntra8x8;
    if (chromaFormat == 0) {
        const uint32_t cbp = codedBlockPattern & 15;
        return intra ? kCodeFromCbpIntraMono[cbp] : kCodeFromCbpInterMono[cbp];
    }
    // The pattern is 16 * chroma + luma, so chroma 1 with luma 5 is 21 and the largest is 47.
    // Greater values are clamped to 47 to stay inside the table.
    const uint32_t cbp = codedBlockPattern < 48 ? codedBlockPattern : 47;
    return intra ? kCodeFromCbpIntra[cbp] : kCodeFromCbpInter[cbp];
}

inline bool IsSplit8x8(const MbInfo& info) {
    return (info.mbClass == kMbP &&
            (info.mbType == kMbTypeP8x8 || info.mbType == kMbTypeP8x8Ref0)) ||
           (info.mbClass == kMbB && info.mbType == kMbTypeB8x8);
}

// No sub-partition below 8x8: every explicit 8x8 block is one partition, and B_Direct_8x8
// blocks are 8x8 only with direct_8x8_inference_flag.
bool NoSubPartitionBelow8x8(const MbInfo& info, const MbPredState& pred) {
    if (!IsSplit8x8(info)) return true;
    for (int q = 0; q < 4; ++q) {
        const bool direct = info.mbClass == kMbB && (info.subMbType[q] & 0xFF) == 0;
        // One failing quarter decides for the whole macroblock: an explicit quarter with a count
        // of 2 makes the result false even if the other three are whole 8x8 blocks.
        if (direct ? pred.direct8x8Inference == 0 : (info.subCount[q] & 0xFF) != 1) return false;
    }
    return true;
}

void CopyPartitionsToRecord(const MbPredState& pred, MbCabacFields* c) {
    c->partCount = pred.partCount;
    for (int i = 0; i < 16; ++i) c->partPred[i] = pred.parts[i].predCode;
}

// Window position of 8x8 scan position s of 8x8 block q in the encoder's level layout.
inline int Window8x8(int q, int s) {
    // The layout is 16 levels wide: 128 goes down eight rows to the lower blocks, 8 goes across to
    // the right ones, and each eight scan positions fill one row. Block 3, position 10 lies 128 +
    // 8 + 16 + 2 = 154 past kLumaLevels.
    return kLumaLevels + 128 * (q >> 1) + 8 * (q & 1) + 16 * (s >> 3) + (s & 7);
}

// The residual's blocks written (kWrite) or only counted, exactly below `limit` bits (see
// CavlcResidualBlockBitsBelow); returns their bits.
template <bool kWrite>
[[gnu::always_inline]] inline uint32_t CavlcResidualBlockOf(uint32_t nClass, const int16_t* levels,
                                                            uint32_t maxNumCoeff, uint32_t limit,
                                                            uint32_t* count, BitWriter* w) {
    // Writing ignores limit. Counting never uses w, which may then be null.
    if constexpr (kWrite) return CavlcWriteResidualBlock(nClass, levels, maxNumCoeff, count, w);
    // The luma blocks' count inline: most of a trial's blocks.
    if (maxNumCoeff == 16) return CavlcCountLumaBlock<16>(nClass, levels, limit, count);
    if (maxNumCoeff == 15) return CavlcCountLumaBlock<15>(nClass, levels, limit, count);
    return CavlcResidualBlockBitsBelow(nClass, levels, maxNumCoeff, limit, count);
}

// Bits written from `from` to `w`.
inline uint32_t BitsSince(const BitWriter& from, const BitWriter& w) {
    // bitOffset may be smaller at the end than at the start; the byte distance makes up for it.
    // From byte 10, offset 6 to byte 12, offset 1 is 16 + 1 - 6 = 11 bits.
    return static_cast<uint32_t>(w.cur - from.cur) * 8 + w.bitOffset - from.bitOffset;
}

// The entry of luma block b when it was counted in class nClass with these levels.
inline const CavlcLumaCount* MatchingLumaEntry(const CavlcLumaCount* luma, uint32_t b,
                                               uint32_t nClass, const int16_t* levels) {
    // A stored count is reused only if both things that determine it agree: the table class, which
    // follows from the neighbours, and all the levels. The result is the whole table, not one
    // entry, so the caller indexes it with b again.
    if (luma == nullptr || !(luma->valid >> b & 1) || luma->nClass[b] != nClass) return nullptr;
    return std::memcmp(luma->levels[b], levels, sizeof luma->levels[b]) == 0 ? luma : nullptr;
}

// A count (kWrite false) stops once its bits reach `limit`, returning them; it takes luma's
// matching entries (see CountMacroblockCavlc).
template <bool kWrite>
uint32_t CavlcWriteResidual(const SliceMbContext* ctx, bool intra16, bool transform8x8,
                            BitWriter* w, CavlcChromaCount* chroma, uint32_t limit,
                            const CavlcLumaCount* luma) {
    const MbInfo& info = *ctx->mbInfo;
    const int16_t* lv = ctx->coeffLevels->level;
    uint8_t* cur = ctx->curRecord->blockCounts;
    const uint8_t* left = ctx->nb.left ? ctx->nb.left->blockCounts : nullptr;
    const uint8_t* upper = ctx->nb.top ? ctx->nb.top->blockCounts : nullptr;
    // The neighbours' count bytes are looked up once for all the blocks.
    const CavlcNcSources nc = CavlcNcSourcesOf(cur, left, upper, nullptr);
    uint32_t bits = 0;
    uint32_t count = 0;
    if (intra16) {
        // The DC block takes nA from block 5 of the left and nB from block 10 of the upper
        // macroblock, the neighbours of block 0.
        bits += CavlcResidualBlockOf<kWrite>(CavlcNcLumaOf(nc, 0), lv + kLumaDcLevels, 16, limit,
                                             &count, w);
        if (!kWrite && bits >= limit) return bits;
        if (!kWrite && limit != UINT32_MAX && info.lumaCbp == 15) {
            // Most bounded Intra 16x16 trials lose, and by far: a floor of the AC blocks from
            // their masks alone proves most of them lost before a level is counted.
            uint32_t floor = bits;
            // Intra 16x16 codes the AC blocks of all four quarters or of none, hence the test for
            // 15 above. The floor returned here is at or above limit but is not the true count,
            // and the block counts in cur are not updated, so it serves only to reject the trial.
            for (uint32_t b = 0; b < 16; ++b) {
                floor += CavlcAcBlockFloor(lv + kLumaLevels + 16 * b);
                if (floor >= limit) return floor;
            }
        }
    }
    for (uint32_t q = 0; q < 4; ++q) {
        if (!(info.lumaCbp >> q & 1)) continue;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t b = 4 * q + k;
            int16_t split[16];
            const int16_t* block = lv + kLumaLevels + 16 * b;
            uint32_t n = 16;
            if (intra16) {
                // The DC level went out with the DC block, so the AC block starts one level later
                // and has 15.
                ++block;
                n = 15;
            } else if (transform8x8) {
                // CAVLC has no 8x8 block: the 64 coefficients are dealt out in turn to four 4x4
                // blocks. Block k takes scan positions k, k + 4, k + 8 and so on, so block 1 gets
                // 1, 5, 9 up to 61.
                for (int i = 0; i < 16; ++i) {
                    split[i] = lv[Window8x8(static_cast<int>(q), 4 * i + static_cast<int>(k))];
                }
                block = split;
            }
            const uint32_t nClass = CavlcNcLumaOf(nc, b);
            const CavlcLumaCount* known = kWrite || intra16 || transform8x8
                                              ? nullptr
                                              : MatchingLumaEntry(luma, b, nClass, block);
            if (known != nullptr) {
                bits += known->bits[b];
                count = known->counts[b];
            } else {
                // When counting, bits is below limit here, because each earlier step would have
                // returned otherwise, so the unsigned difference cannot wrap.
                bits += CavlcResidualBlockOf<kWrite>(nClass, block, n, limit - bits, &count, w);
            }
            if (!kWrite && bits >= limit) return bits;
            // Must be stored before the next block is handled: blocks to the right and below
            // derive their class from this count.
            cur[b] = static_cast<uint8_t>(count);
        }
    }
    if (info.chromaCbp == 0 || ctx->predState->chromaFormat == 0) return bits;
    // A saved chroma part is taken on its valid flag alone. Nothing here compares levels, pattern
    // or neighbours, so the caller must clear the flag when one of them changes. AC counts are put
    // back only if AC is coded, and the sum is returned even if it passes limit.
    if (!kWrite && chroma != nullptr && chroma->valid) {
        if (info.chromaCbp == 2) std::memcpy(cur + 16, chroma->counts, sizeof chroma->counts);
        return bits + chroma->bits;
    }
    // A cut count leaves the chroma part unsaved.
    uint32_t chromaBits = 0;
    // Returns true when the count has to stop. chromaBits is kept apart from bits so that the
    // chroma part can be saved on its own at the end.
    const auto chromaBlock = [&](uint32_t nClass, const int16_t* levels, uint32_t n) {
        chromaBits +=
            CavlcResidualBlockOf<kWrite>(nClass, levels, n, limit - bits - chromaBits, &count, w);
        return !kWrite && bits + chromaBits >= limit;
    };
    if (chromaBlock(kCavlcClassChromaDc, lv + kCbDcLevels, 4)) return bits + chromaBits;
    if (chromaBlock(kCavlcClassChromaDc, lv + kCrDcLevels, 4)) return bits + chromaBits;
    if (info.chromaCbp == 2) {
        for (uint32_t comp = 0; comp < 2; ++comp) {
            // The 16 luma counts are followed by four for Cb from index 16 and four for Cr from
            // 20. The DC blocks above leave no count in cur.
            const uint32_t o = 16 + 4 * comp;
            for (uint32_t b = 0; b < 4; ++b) {
                const int16_t* levels = lv + (comp ? kCrAcLevels : kCbAcLevels) + 16 * b + 1;
                if (chromaBlock(CavlcNcChromaOf(nc, o, b), levels, 15)) return bits + chromaBits;
                cur[o + b] = static_cast<uint8_t>(count);
            }
        }
    }
    if (!kWrite && chroma != nullptr) {
        std::memcpy(chroma->counts, cur + 16, sizeof chroma->counts);
        chroma->bits = chromaBits;
        chroma->valid = 1;
    }
    return bits + chromaBits;
}

// mb_type through mb_qp_delta onto w (written or counted); *coded tells whether a residual
// follows. An I_PCM macroblock is refused after its mb_type.
template <typename W>
Status PutCavlcMbHeader(SliceMbContext* ctx, uint32_t fieldMode, W& w, bool* coded) {
    MbInfo& info = *ctx->mbInfo;
    const MbPredState& pred = *ctx->predState;
    const uint32_t code = MbTypeCodeNumber(ctx);
    info.mbTypeRaw = static_cast<uint8_t>(code);
    PutUe(w, code);
    *coded = false;
    if (info.mbClass == kMbIntra && info.mbType == kMbTypeIPcm) return Status::kUnsupported;
    const uint32_t predCode = pred.mbPredCode;
    const bool iNxN = predCode == kPredIntra4x4 || predCode == kPredIntra8x8;
    const bool intra16 = predCode == kPredIntra16x16;
    if (iNxN && ctx->transform8x8Mode) PutBits(w, 1, info.transformSize8x8 ? 1 : 0);
    const bool split = !iNxN && !intra16 && IsSplit8x8(info);
    if (split) {
        PutCavlcSubMbPred(pred, info.mbClass, info.mbType, info.subMbType, info.subPredCode,
                          info.subCount, fieldMode, w);
    } else if (predCode != kPredDirect) {
        PutCavlcMbPred(pred, fieldMode, w);
    }
    if (!intra16) {
        const uint32_t cbp = 16u * info.chromaCbp + info.lumaCbp;
        PutUe(w, CbpCodeNumber(predCode, cbp, pred.chromaFormat));
        // This condition has to agree with the one in the parser: a flag written where none is
        // expected, or left out, would shift all the syntax after it.
        if (info.lumaCbp != 0 && ctx->transform8x8Mode && !iNxN &&
            NoSubPartitionBelow8x8(info, pred) &&
            !(predCode == kPredDirect && pred.direct8x8Inference == 0)) {
            PutBits(w, 1, info.transformSize8x8 ? 1 : 0);
        }
        // An empty pattern ends the macroblock, and *coded stays false so that the caller skips
        // the residual. Intra 16x16 does not pass here and always writes mb_qp_delta.
        if (cbp == 0) return Status::kOk;
    }
    PutSe(w, info.mbQpDelta);
    *coded = true;
    return Status::kOk;
}

inline uint32_t BitsSince(const BitCount& from, const BitCount& c) { return c.bits - from.bits; }

// The header onto w, then the residual: written to out (kWriteResidual) or counted, a count
// stopping once the header's and the residual's bits reach `limit` (see CountMacroblockCavlc).
// A header written goes to out too.
template <bool kWriteResidual, typename W>
Status WriteMacroblockCavlc(SliceMbContext* ctx, W& w, BitWriter* out, uint32_t fieldMode,
                            uint32_t* residualBits, CavlcChromaCount* chroma = nullptr,
                            uint32_t limit = UINT32_MAX, const CavlcLumaCount* luma = nullptr) {
    const W start = w;
    bool coded = false;
    const Status s = PutCavlcMbHeader(ctx, fieldMode, w, &coded);
    // The residual is appended to out, so out must first be moved past the header. With a BitCount
    // out may be null and is not touched. If the header was refused, out already holds the mb_type
    // bits.
    if constexpr (std::is_same_v<W, BitWriter>) *out = w;
    // residualBits is left alone on this exit, so a caller that reads it for a macroblock without
    // residual has to set it beforehand.
    if (s != Status::kOk || !coded) return s;
    const uint32_t header = BitsSince(start, w);
    // Stopping here also keeps limit - header above zero for the residual count.
    if (!kWriteResidual && header >= limit) return Status::kOk;
    const bool intra16 = ctx->predState->mbPredCode == kPredIntra16x16;
    const uint32_t bits = CavlcWriteResidual<kWriteResidual>(
        ctx, intra16, ctx->mbInfo->transformSize8x8 != 0, out, chroma,
        kWriteResidual ? UINT32_MAX : limit - header, luma);
    if (residualBits != nullptr) *residualBits = bits;
    return Status::kOk;
}

Status WriteMacroblockCabac(SliceMbContext* ctx, CabacEncoder* e, uint32_t fieldMode,
                            uint32_t frameFlag, uint32_t* residualBits) {
    MbInfo& info = *ctx->mbInfo;
    const MbPredState& pred = *ctx->predState;
    MacroblockContextRecord* cur = ctx->curRecord;
    MbCabacFields& c = cur->cabac;
    // The current record is passed beside its neighbours because contexts can depend on its own
    // fields, so those are filled in step with the writing.
    const CabacWriteNeighbours nb{ctx->nb.left ? &ctx->nb.left->cabac : nullptr,
                                  ctx->nb.top ? &ctx->nb.top->cabac : nullptr, &c};
    const uint32_t code = MbTypeCodeNumber(ctx);
    info.mbTypeRaw = static_cast<uint8_t>(code);
    c.mbClass = info.mbClass;
    c.mbType = info.mbType;
    if (Status s = CabacWriteMbType(e, nb, ctx->sliceType, static_cast<uint8_t>(code));
        s != Status::kOk) {
        return s;
    }
    if (info.mbClass == kMbIntra && info.mbType == kMbTypeIPcm) return Status::kUnsupported;
    const uint32_t predCode = pred.mbPredCode;
    const bool iNxN = predCode == kPredIntra4x4 || predCode == kPredIntra8x8;
    const bool intra16 = predCode == kPredIntra16x16;
    // The residual below is written with the record's flag, not with info's. Starting from 0 keeps
    // a macroblock that codes no flag from inheriting one left in the record.
    c.transformSize8x8 = 0;
    if (iNxN && ctx->transform8x8Mode) CabacWriteTransformSize8x8Flag(e, nb, info.transformSize8x8);
    if (!iNxN && !intra16 && IsSplit8x8(info)) {
        if (Status s = CabacWriteSubMbTypes(e, ctx->sliceType, info.subMbType); s != Status::kOk) {
            return s;
        }
        CopyPartitionsToRecord(pred, &c);
        CabacWriteSubMbPred(e, nb, info.mbClass, info.mbType, info.subMbType, info.subPredCode,
                            info.subCount, fieldMode, &pred);
    } else if (predCode != kPredDirect) {
        // Inter partitions too: ref_idx contexts inside the macroblock read partPred.
        CopyPartitionsToRecord(pred, &c);
        CabacWriteMbPred(e, nb, fieldMode, &pred);
    }
    c.lumaCbp = info.lumaCbp;
    c.chromaCbp = info.chromaCbp;
    if (!intra16) {
        const uint32_t cbp = 16u * info.chromaCbp + info.lumaCbp;
        CabacWriteCodedBlockPattern(e, nb, cbp, pred.chromaFormat);
        if (info.lumaCbp != 0 && ctx->transform8x8Mode && !iNxN &&
            NoSubPartitionBelow8x8(info, pred) &&
            !(predCode == kPredDirect && pred.direct8x8Inference == 0)) {
            CabacWriteTransformSize8x8Flag(e, nb, info.transformSize8x8);
        }
        if (cbp == 0) return Status::kOk;
    }
    // The context of mb_qp_delta depends on the preceding macroblock in coding order, which need
    // not be the left neighbour; null is passed when there is none.
    const MacroblockContextRecord* prev = ctx->nb.previous;
    CabacWriteMbQpDelta(e, prev ? &prev->cabac : nullptr, &c, info.mbQpDelta);
    // Reached only when a residual is due, and after the header has gone into the encoder, so its
    // state has already moved on when this refusal is returned.
    if (fieldMode != 0) return Status::kUnsupported;
    const uint32_t before = CabacEncoderBitCount(e);
    CabacWriteResidual(e, nb, frameFlag, 0, cur->blockCounts, ctx->coeffLevels, c.transformSize8x8);
    if (residualBits != nullptr) *residualBits = CabacEncoderBitCount(e) - before;
    return Status::kOk;
}

}  // namespace

uint32_t MbTypeCodeNumber(const SliceMbContext* ctx) {
    const MbInfo& info = *ctx->mbInfo;
    const uint32_t t = ctx->sliceType % 5u;
    if (info.mbClass != kMbIntra || t == 2) return info.mbType;
    return info.mbType + (t == 1 ? kBMbTypeCount : kPMbTypeCount);
}

void CavlcWriteMbPred(const MbPredState* pred, uint32_t fieldMode, uint32_t frameFlag,
                      BitWriter* writer) {
    (void)frameFlag;
    BitWriter w = *writer;
    PutCavlcMbPred(*pred, fieldMode, w);
    *writer = w;
}

void CavlcWriteSubMbPred(const MbPredState* pred, uint32_t mbClass, uint32_t mbType,
                         const uint32_t subMbType[4], const uint32_t subPredCode[4],
                         const uint32_t subCount[4], uint32_t fieldMode, uint32_t frameFlag,
                         BitWriter* writer) {
    (void)frameFlag;
    BitWriter w = *writer;
    PutCavlcSubMbPred(*pred, mbClass, mbType, subMbType, subPredCode, subCount, fieldMode, w);
    *writer = w;
}

void CavlcWriteCbp(uint32_t mbPredCode, uint32_t codedBlockPattern, BitWriter* writer,
                   uint32_t chromaFormat) {
    WriteUe(writer, CbpCodeNumber(mbPredCode, codedBlockPattern, chromaFormat));
}

Status WriteMacroblock(SliceMbContext* ctx, void* writer, uint32_t fieldMode, uint32_t frameFlag,
                       uint32_t* residualBits) {
    // entropyCodingMode alone tells what writer points to: a CabacEncoder when set, a BitWriter
    // otherwise. A mismatch goes undetected.
    if (ctx->entropyCodingMode) {
        return WriteMacroblockCabac(ctx, static_cast<CabacEncoder*>(writer), fieldMode, frameFlag,
                                    residualBits);
    }
    (void)frameFlag;
    auto* out = static_cast<BitWriter*>(writer);
    BitWriter w = *out;
    return WriteMacroblockCavlc<true>(ctx, w, out, fieldMode, residualBits);
}

Status CountMacroblockCavlc(SliceMbContext* ctx, BitWriter* writer, uint32_t fieldMode,
                            uint32_t frameFlag, uint32_t* residualBits, CavlcChromaCount* chroma,
                            uint32_t limit, const CavlcLumaCount* luma) {
    (void)frameFlag;
    *residualBits = 0;
    // The header is really written here, and writer ends right after it; only the residual is
    // counted. residualBits must not be null, and is zeroed above because the shared body leaves
    // it alone when there is no residual or the header reaches limit.
    BitWriter w = *writer;
    return WriteMacroblockCavlc<false>(ctx, w, writer, fieldMode, residualBits, chroma, limit,
                                       luma);
}

uint32_t CavlcMacroblockTrialBits(SliceMbContext* ctx, uint32_t fieldMode, uint32_t frameFlag,
                                  CavlcChromaCount* chroma, uint32_t limit,
                                  const CavlcLumaCount* luma) {
    (void)frameFlag;
    // Nothing is written, but ctx still changes: mbTypeRaw and the current record's block counts
    // become those of the trial. A result at or above limit may be a partial sum or a floor, so it
    // can only be used to reject.
    BitCount c{0};
    uint32_t residual = 0;
    (void)WriteMacroblockCavlc<false>(ctx, c, nullptr, fieldMode, &residual, chroma, limit, luma);
    return c.bits + residual;
}

}  // namespace zx
