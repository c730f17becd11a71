// CAVLC macroblock-layer parsers in their general, row-record and fast forms (one body, the form a
// template argument), and the entropy dispatchers of the slice decoders.
#include "bitstream/mb_parse.h"

#include <cstring>

#include "base/coeff_layout.h"
#include "base/row_records.h"
#include "bitstream/cabac_mb.h"
#include "bitstream/cavlc_residual.h"
#include "bitstream/cavlc_tables.h"

namespace zx {

namespace {

// Which parser: the general one (any slice, ref_idx read as the slice requires), its row-record
// twin (the same syntax, with levels, intra modes and coded block patterns kept in the
// macroblock's DecoderMbRecord), or a fast one for I, P or B slices without ref_idx syntax.
enum class CavlcForm { kCtx, kRec, kI, kP, kB };

// Settled at compile time, so the fast forms contain no ref_idx code at all. It also picks how
// mb_type is split: these two forms go through NormaliseMbType, the others work on the raw code
// themselves.
constexpr bool ReadsRefIdx(CavlcForm f) { return f == CavlcForm::kCtx || f == CavlcForm::kRec; }

// Both conditions must hold: alphaMode 1 with auxFlag 0 is not luma-only. When true, no
// intra_chroma_pred_mode is read, coded_block_pattern uses the luma-only tables, and I_PCM carries
// 256 samples instead of 384.
inline bool LumaOnly(uint32_t alphaMode, uint32_t auxFlag) {
    return (alphaMode == 1 || alphaMode == 3) && auxFlag != 0;
}

// Intra modes into `dst`: the slice's MbPredState or the macroblock's DecoderMbRecord, which
// keep them alike (entries 0..15 the 4x4 blocks, 16..19 the 8x8 blocks).
template <typename IntraModes>
Status ParseIntraModes(BitCursor& c, const MbPredState* pred, bool lumaOnly, IntraModes* dst) {
    const uint32_t code = pred->mbPredCode;
    if (code == kPredIntra4x4 || code == kPredIntra8x8) {
        const int n = code == kPredIntra4x4 ? 16 : 4;
        const int base = code == kPredIntra4x4 ? 0 : 16;
        for (int i = 0; i < n; ++i) {
            const uint8_t flag = static_cast<uint8_t>(ReadFlag(c));
            dst->prevIntraPredModeFlag[base + i] = flag;
            // The 3-bit remainder follows only a zero flag. With a set flag the old
            // remIntraPredMode entry stays in place, so whoever uses it must test the flag of the
            // same index first.
            if (!flag) dst->remIntraPredMode[base + i] = static_cast<uint8_t>(ReadBits(c, 3));
        }
    }
    if (pred->chromaFormat != 0 && !lumaOnly) {
        const uint32_t mode = ReadUe(c);
        // Values above 3 index no intra chroma predictor.
        if (mode > 3) return Status::kGeneral;
        dst->intraChromaPredMode = static_cast<uint8_t>(mode);
    }
    return Status::kOk;
}

// ref_idx_lX (te(v) with the range of clause 7.4.5.1); -1 for a value past the range.
int ReadRefIdx(BitCursor& c, uint32_t numRefMinus1, bool fieldMb) {
    // A field macroblock addresses single fields, two per reference frame, so the largest index
    // grows from n to 2n + 1: numRefMinus1 = 1 gives 3. The callers skip the call where the range
    // would be 0, since no bits are coded then.
    const uint32_t range = fieldMb ? numRefMinus1 * 2 + 1 : numRefMinus1;
    // te(v) with a range of 1 is one inverted bit: 1 means index 0, 0 means index 1. As ue(v),
    // index 1 would take three bits and everything read after it would be shifted.
    if (range == 1) return ReadFlag(c) ? 0 : 1;
    const uint32_t v = ReadUe(c);
    return v > range ? -1 : static_cast<int>(v);
}

// Depends on the list 1 code directly following kPredL0, so that adding x selects the list. A
// bi-predicted partition answers true for both lists.
inline bool UsesList(uint32_t predCode, int x) {
    return predCode == kPredBi || predCode == kPredL0 + static_cast<uint32_t>(x);
}

// The partitions' ref_idx and mvd; N: the partition count when fixed (1: a 16x16 macroblock,
// the most frequent, parsed without loops), 0 for pred->partCount.
template <CavlcForm F, int N>
Status ParseInterParts(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred) {
    const int n = N ? N : pred->partCount;
    PartitionRecord* parts = pred->parts;
    if constexpr (F == CavlcForm::kP) {
        for (int i = 0; i < n; ++i) {
            if (parts[i].predCode != kPredL0) return Status::kGeneral;
        }
    }
    if constexpr (ReadsRefIdx(F)) {
        const bool fieldMb = ctx->fieldMode == 2;
        const uint32_t numRef[2] = {pred->numRefIdxL0ActiveMinus1, pred->numRefIdxL1ActiveMinus1};
        // The syntax is grouped by element: all list 0 ref_idx, all list 1 ref_idx, then all list
        // 0 mvd and all list 1 mvd. Merging these loops per partition would read the elements in
        // the wrong order.
        for (int x = 0; x < 2; ++x) {
            // With one reference in a frame macroblock the index is implied, so nothing is read
            // and the refIdx fields stay as they were. A field macroblock still has two fields to
            // choose from, hence the second test.
            if (numRef[x] == 0 && !fieldMb) continue;
            for (int i = 0; i < n; ++i) {
                uint8_t* ref = x ? &parts[i].refIdxL1 : &parts[i].refIdxL0;
                if (!UsesList(parts[i].predCode, x)) {
                    *ref = kRefIdxUnused;
                    continue;
                }
                const int v = ReadRefIdx(c, numRef[x], fieldMb);
                if (v < 0) return Status::kGeneral;
                *ref = static_cast<uint8_t>(v);
            }
        }
    }
    // mvL0 and mvL1 receive the coded differences, horizontal then vertical; no predictor is added
    // here. A partition that does not use list x keeps its old vector, unlike in ParseSubMbPred,
    // which zeroes it.
    for (int x = 0; x < 2; ++x) {
        for (int i = 0; i < n; ++i) {
            if (!UsesList(parts[i].predCode, x)) continue;
            int16_t* mv = x ? parts[i].mvL1 : parts[i].mvL0;
            mv[0] = static_cast<int16_t>(ReadSe(c));
            mv[1] = static_cast<int16_t>(ReadSe(c));
        }
    }
    return Status::kOk;
}

template <CavlcForm F>
Status ParseInterPred(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred) {
    if (pred->partCount == 1) return ParseInterParts<F, 1>(c, ctx, pred);
    return ParseInterParts<F, 0>(c, ctx, pred);
}

// rec: where the row-record form keeps the intra modes (unused by the other forms).
template <CavlcForm F>
Status ParseMbPred(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly, DecoderMbRecord* rec,
                   MbPredState* pred) {
    const uint32_t code = pred->mbPredCode;
    if (code == kPredIntra4x4 || code == kPredIntra16x16 || code == kPredIntra8x8) {
        if constexpr (F == CavlcForm::kRec) {
            return ParseIntraModes(c, pred, lumaOnly, rec);
        } else {
            (void)rec;
            return ParseIntraModes(c, pred, lumaOnly, pred);
        }
    }
    if constexpr (F == CavlcForm::kI) {
        return Status::kGeneral;
    } else {
        return ParseInterPred<F>(c, ctx, pred);
    }
}

template <CavlcForm F>
Status ParseSubMbPred(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred) {
    const MbInfo* info = ctx->mbInfo;
    const bool bClass = info->mbClass == kMbB;
    if constexpr (F == CavlcForm::kP) {
        if (info->mbClass != kMbP) return Status::kGeneral;
    }
    PartitionRecord* parts = pred->parts;
    // first[q] is the index of quarter q's first partition, a running sum of the sub-partition
    // counts: counts 1, 2, 4, 1 give 0, 1, 3, 7, 8. Quarter q owns the entries from first[q] up
    // to, but not including, first[q + 1]. A sum above 16, more than four 4x4 blocks per quarter,
    // is refused before it can index parts.
    int first[5] = {0};
    for (int q = 0; q < 4; ++q)
        first[q + 1] = first[q] + static_cast<int>(info->subCount[q] & 0xFF);
    if (first[4] > 16) return Status::kGeneral;
    // sub_mb_type 0 means direct only in a B macroblock. In a P macroblock the same value is a
    // plain 8x8 block with its own vector, which is why the class is tested too.
    const auto direct = [&](int q) { return bClass && (info->subMbType[q] & 0xFF) == 0; };
    if constexpr (ReadsRefIdx(F)) {
        const bool fieldMb = ctx->fieldMode == 2;
        // P_8x8ref0 says by its type that all four indices are 0, so none is coded even with
        // several active references.
        const bool ref0 = info->mbClass == kMbP && info->mbType == kMbTypeP8x8Ref0;
        const uint32_t numRef[2] = {pred->numRefIdxL0ActiveMinus1, pred->numRefIdxL1ActiveMinus1};
        for (int x = 0; x < 2; ++x) {
            if ((numRef[x] == 0 && !fieldMb) || ref0) continue;
            for (int q = 0; q < 4; ++q) {
                // One ref_idx is coded per quarter and copied to all its sub-partitions. Direct
                // quarters and those not using list x read nothing and are marked unused.
                uint8_t r = kRefIdxUnused;
                if (!direct(q) && UsesList(info->subPredCode[q], x)) {
                    const int v = ReadRefIdx(c, numRef[x], fieldMb);
                    if (v < 0) return Status::kGeneral;
                    r = static_cast<uint8_t>(v);
                }
                for (int k = first[q]; k < first[q + 1]; ++k)
                    (x ? parts[k].refIdxL1 : parts[k].refIdxL0) = r;
            }
        }
    }
    for (int x = 0; x < 2; ++x) {
        for (int q = 0; q < 4; ++q) {
            // Vectors, unlike indices, are coded for each sub-partition. ReadSe runs only when
            // coded is true; the other quarters get zero vectors without moving the cursor.
            const bool coded = !direct(q) && UsesList(info->subPredCode[q], x);
            for (int k = first[q]; k < first[q + 1]; ++k) {
                int16_t* mv = x ? parts[k].mvL1 : parts[k].mvL0;
                mv[0] = coded ? static_cast<int16_t>(ReadSe(c)) : 0;
                mv[1] = coded ? static_cast<int16_t>(ReadSe(c)) : 0;
            }
        }
    }
    return Status::kOk;
}

void ReadPcm(BitCursor& c, int16_t* levels, bool lumaOnly) {
    // PCM samples start at a byte boundary, so the padding after mb_type has to be skipped first.
    // The samples fill consecutive level slots, luma in the first 256 and chroma after them.
    AlignToByte(c);
    const int count = lumaOnly ? 256 : 384;
    for (int i = 0; i < count; ++i) levels[kLumaLevels + i] = static_cast<int16_t>(ReadBits(c, 8));
}

// rec: the macroblock's row record for the row-record form, null for the others.
template <CavlcForm F>
Status DecodeMacroblock(BitReader* reader, uint32_t alphaMode, uint32_t auxFlag,
                        SliceMbContext* ctx, DecoderMbRecord* rec) {
    // Parsing runs on a local cursor, and the lambda turns each early return into a value so that
    // the final SaveCursor runs on every path. After an error the reader therefore stands where
    // parsing stopped.
    BitCursor c = OpenCursor(*reader);
    const Status s = [&]() -> Status {
        MbInfo* info = ctx->mbInfo;
        MbPredState* pred = ctx->predState;
        MacroblockContextRecord* cur = ctx->curRecord;
        MbCoeffLevels* const levels = F == CavlcForm::kRec ? &rec->coeffLevels : ctx->coeffLevels;
        const bool lumaOnly = LumaOnly(alphaMode, auxFlag);
        const uint32_t sliceType = ctx->sliceType;
        if constexpr (F == CavlcForm::kP) {
            if (sliceType != 0 && sliceType != 5) return Status::kGeneral;
        } else if constexpr (F == CavlcForm::kB) {
            if (sliceType != 1 && sliceType != 6) return Status::kGeneral;
        }
        const uint32_t raw = ReadUe(c) & 0xFF;
        uint8_t mbClass = kMbIntra;
        uint8_t type = static_cast<uint8_t>(raw);
        if constexpr (ReadsRefIdx(F)) {
            if (Status st = NormaliseMbType(sliceType, raw, &mbClass, &type); st != Status::kOk) {
                return st;
            }
        } else if constexpr (F == CavlcForm::kP) {
            // P slices number five inter types first and the intra types after them: code 3 stays
            // inter type 3, code 5 becomes intra type 0. B slices do the same with 23 inter types.
            if (raw < 5) {
                mbClass = kMbP;
            } else {
                type = static_cast<uint8_t>(raw - 5);
            }
        } else if constexpr (F == CavlcForm::kB) {
            if (raw < 23) {
                mbClass = kMbB;
            } else {
                type = static_cast<uint8_t>(raw - 23);
            }
        }
        info->mbTypeRaw = static_cast<uint8_t>(raw);
        info->mbClass = mbClass;
        info->mbType = type;
        // Cleared first because many macroblocks carry no flag; without this the value from an
        // earlier macroblock would reach the residual decoder.
        info->transformSize8x8 = 0;

        if (mbClass == kMbIntra && type == kMbTypeIPcm) {
            ReadPcm(c, levels->level, lumaOnly);
            // A PCM macroblock counts as having 16 coefficients in each block, which neighbouring
            // blocks later use to choose their coeff_token table. Luma-only leaves the eight
            // chroma counts alone.
            std::memset(cur->blockCounts, 16, lumaOnly ? 16 : 24);
            pred->partCount = 0;
            return Status::kOk;
        }
        const bool iNxN = mbClass == kMbIntra && type == 0;
        // For I_NxN the flag precedes the prediction modes, because it decides between sixteen 4x4
        // modes and four 8x8 modes. The partition setup below needs it for that choice.
        if (ctx->transform8x8Mode && iNxN)
            info->transformSize8x8 = static_cast<uint8_t>(ReadFlag(c));
        if (Status st = SetupMbPartitionsByType(mbClass, type, info->transformSize8x8, pred,
                                                ctx->fieldMode);
            st != Status::kOk) {
            return st;
        }
        cur->cabac.partCount = pred->partCount;
        if constexpr (F == CavlcForm::kP) {
            if (pred->mbPredCode == kPredDirect) return Status::kGeneral;
        }

        const uint32_t predCode = pred->mbPredCode;
        if (predCode == kPredDirect) {
            // B_Direct_16x16: no prediction syntax.
        } else if (mbClass != kMbIntra && pred->partCount == 4 && predCode == kPredNone) {
            if constexpr (F == CavlcForm::kI) return Status::kGeneral;
            for (int q = 0; q < 4; ++q) info->subMbType[q] = ReadUe(c);
            if (Status st = SetupSubMbPartitions(pred->direct8x8Inference, mbClass, info->subMbType,
                                                 info->subPredCode, info->subCount, pred, 0, 3);
                st != Status::kOk) {
                return st;
            }
            if (Status st = ParseSubMbPred<F>(c, ctx, pred); st != Status::kOk) return st;
        } else if (Status st = ParseMbPred<F>(c, ctx, lumaOnly, rec, pred); st != Status::kOk) {
            return st;
        }

        uint32_t cbp = 0;
        // Intra 16x16 has its pattern inside mb_type, so cbp stays 0 here and
        // SplitCodedBlockPattern is given the type as well.
        if (predCode != kPredIntra16x16) {
            const uint32_t code = ReadUe(c);
            const bool mono = lumaOnly || pred->chromaFormat == 0;
            // Bounds the table index before the lookup: 16 luma patterns without chroma, 48 with
            // it (16 times three chroma states).
            if (code > (mono ? 15u : 47u)) return Status::kGeneral;
            cbp = mono ? (iNxN ? kCbpFromCodeIntraMono : kCbpFromCodeInterMono)[code]
                       : (iNxN ? kCbpFromCodeIntra : kCbpFromCodeInter)[code];
            // Inter macroblocks code the flag here, only if luma has coefficients and no partition
            // is smaller than 8x8. One quarter split in two already makes 5 partitions and skips
            // the read. Direct 16x16 qualifies only with direct_8x8_inference.
            if ((cbp & 15) && ctx->transform8x8Mode && !iNxN && pred->partCount <= 4 &&
                !(predCode == kPredDirect && !pred->direct8x8Inference)) {
                info->transformSize8x8 = static_cast<uint8_t>(ReadFlag(c));
            }
        }
        info->chromaCbp = 0;
        if (Status st = SplitCodedBlockPattern(mbClass, type, cbp, &info->chromaCbp, &info->lumaCbp,
                                               lumaOnly ? alphaMode : 0, lumaOnly ? auxFlag : 0);
            st != Status::kOk) {
            return st;
        }
        if constexpr (F == CavlcForm::kRec) {
            rec->lumaCbp = info->lumaCbp;
            rec->chromaCbp = info->chromaCbp;
        }
        // Without coefficients the macroblock ends here, with neither mb_qp_delta nor residual.
        // Intra 16x16 goes on even with an empty pattern, since its DC block is coded anyway.
        if (cbp == 0 && predCode != kPredIntra16x16) {
            info->mbQpDelta = 0;
            return Status::kOk;
        }
        const int32_t delta = ReadSe(c);
        if (!MbQpDeltaInRange(delta)) return Status::kGeneral;
        // The residual decoder works on the reader, not on this cursor, so the position is handed
        // over before the call and taken back after it. Without the reopen, the final SaveCursor
        // would rewind the reader to before the residual.
        SaveCursor(c, reader);
        const Status rs = CavlcDecodeMbResidual(
            reader, predCode == kPredIntra16x16, info->transformSize8x8, ctx, cur->blockCounts,
            ctx->nb.left ? ctx->nb.left->blockCounts : nullptr,
            ctx->nb.top ? ctx->nb.top->blockCounts : nullptr, info->lumaCbp, info->chromaCbp,
            levels, alphaMode, auxFlag);
        c = OpenCursor(*reader);
        if (rs != Status::kOk) return Status::kGeneral;
        info->mbQpDelta = static_cast<int8_t>(delta);
        return Status::kOk;
    }();
    SaveCursor(c, reader);
    return s;
}

}  // namespace

Status CavlcParseMbPredCtx(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                           MbPredState* pred) {
    // The null record is never dereferenced: only the kRec form uses it.
    return ParseMbPred<CavlcForm::kCtx>(c, ctx, lumaOnly, nullptr, pred);
}
Status CavlcParseMbPredRec(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                           DecoderMbRecord* rec, MbPredState* pred) {
    return ParseMbPred<CavlcForm::kRec>(c, ctx, lumaOnly, rec, pred);
}
Status CavlcParseSubMbPred(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred) {
    return ParseSubMbPred<CavlcForm::kCtx>(c, ctx, pred);
}
Status CavlcParseIntraPredI(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                            MbPredState* pred) {
    return ParseMbPred<CavlcForm::kI>(c, ctx, lumaOnly, nullptr, pred);
}
Status CavlcParseMbPredP(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                         MbPredState* pred) {
    return ParseMbPred<CavlcForm::kP>(c, ctx, lumaOnly, nullptr, pred);
}
Status CavlcParseMbPredB(BitCursor& c, const SliceMbContext* ctx, bool lumaOnly,
                         MbPredState* pred) {
    return ParseMbPred<CavlcForm::kB>(c, ctx, lumaOnly, nullptr, pred);
}
Status CavlcParseSubMbPredP(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred) {
    return ParseSubMbPred<CavlcForm::kP>(c, ctx, pred);
}
Status CavlcParseSubMbPredB(BitCursor& c, const SliceMbContext* ctx, MbPredState* pred) {
    return ParseSubMbPred<CavlcForm::kB>(c, ctx, pred);
}

Status CavlcDecodeMacroblockCtx(BitReader* reader, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx) {
    (void)passThrough;
    return DecodeMacroblock<CavlcForm::kCtx>(reader, alphaMode, auxFlag, ctx, nullptr);
}
Status CavlcDecodeMacroblockRec(BitReader* reader, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx, DecoderMbRecord* rec) {
    (void)passThrough;
    return DecodeMacroblock<CavlcForm::kRec>(reader, alphaMode, auxFlag, ctx, rec);
}
Status CavlcDecodeMacroblockI(BitReader* reader, SliceMbContext* ctx, uint32_t alphaMode,
                              uint32_t auxFlag) {
    // The fast forms take ctx before alphaMode and auxFlag, the Ctx and Rec forms after them.
    return DecodeMacroblock<CavlcForm::kI>(reader, alphaMode, auxFlag, ctx, nullptr);
}
Status CavlcDecodeMacroblockP(BitReader* reader, SliceMbContext* ctx, uint32_t alphaMode,
                              uint32_t auxFlag) {
    return DecodeMacroblock<CavlcForm::kP>(reader, alphaMode, auxFlag, ctx, nullptr);
}
Status CavlcDecodeMacroblockB(BitReader* reader, SliceMbContext* ctx, uint32_t alphaMode,
                              uint32_t auxFlag) {
    return DecodeMacroblock<CavlcForm::kB>(reader, alphaMode, auxFlag, ctx, nullptr);
}

Status DecodeMacroblockLayerCtx(void* entropyState, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx) {
    auto* reader = static_cast<BitReader*>(entropyState);
    if (ctx->entropyCodingMode)
        return CabacDecodeMacroblock(reader, passThrough, alphaMode, auxFlag, ctx);
    return CavlcDecodeMacroblockCtx(reader, passThrough, alphaMode, auxFlag, ctx);
}

// The row engine's loops keep CABAC slices on the OptimizedCabacDecoder; what reaches the CABAC
// branch here is the general engine's, which parses into the slice context (not the record).
Status DecodeMacroblockLayerRec(void* entropyState, uint32_t passThrough, uint32_t alphaMode,
                                uint32_t auxFlag, SliceMbContext* ctx, DecoderMbRecord* rec) {
    auto* reader = static_cast<BitReader*>(entropyState);
    if (ctx->entropyCodingMode)
        return CabacDecodeMacroblock(reader, passThrough, alphaMode, auxFlag, ctx);
    return CavlcDecodeMacroblockRec(reader, passThrough, alphaMode, auxFlag, ctx, rec);
}

}  // namespace zx
