// Partition lists of coded and skipped macroblocks from the mb_type and sub_mb_type tables.
#include "base/partition_setup.h"

#include <cstddef>
#include <cstring>

#include "base/syntax_records.h"

namespace zx {
namespace {

// Both vectors 0, no list, shape field 0, picture ids and field code 0.
constexpr PartitionRecord MakeDirectTemplate() {
    // Value-initialising first leaves the vectors, shape, picture ids and field code at zero, so
    // only the fields whose direct value differs are set after it.
    PartitionRecord r{};
    r.refIdxL0 = r.refIdxL1 = kRefIdxUnused;
    r.predCode = kPredDirect;
    return r;
}
constexpr PartitionRecord kDirectTemplate = MakeDirectTemplate();

// Direct list without the alignment test.
void FillDirectList(MbPredState* s) {
    // With 8x8 inference one record covers each 8x8 block, so 4 are filled, otherwise 16. Records
    // past n keep their old contents, so readers must respect partCount.
    const int n = s->direct8x8Inference ? 4 : 16;
    for (int i = 0; i < n; ++i) s->parts[i] = kDirectTemplate;
    // Must follow the loop, which has just copied shape 0 into record 0. The other records keep
    // shape 0.
    s->parts[0].shapeCode = s->direct8x8Inference ? kShapeCodeAll8x8 : kShapeCodeAll4x4;
    s->partCount = static_cast<uint8_t>(n);
    s->mbPredCode = kPredDirect;
}

// The SSE2 fill uses aligned stores, which fault on other addresses. Since parts is aligned to 16
// bytes within the state, testing the state's address covers the records too.
bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// A set `plain` forces the plain fill even when SIMD is on. Both fills test the alignment, so the
// status does not depend on the choice.
Status InitPartitionListFor(MbPredState* state, bool plain) {
    return (SimdOn() && !plain ? kInitPartitionListPair.sse2 : kInitPartitionListPair.plain)(state);
}

// The partition count of a macroblock class and type, or -1 for an out-of-range type.
int PartitionCountOf(uint32_t mbClass, uint32_t mbType) {
    // -1 is kept apart from 0, which is a valid count: intra macroblocks have no motion
    // partitions. The range tests run before the table lookups, so no index leaves a table.
    const MbPartitionTables& t = PartitionTypeTables;
    switch (mbClass) {
        case kMbIntra:
            return mbType <= kMbTypeIPcm ? 0 : -1;
        case kMbSi:
            return mbType == 0 ? 0 : -1;
        case kMbP:
            return mbType < kPMbTypeCount ? t.pMbType[mbType].count : -1;
        case kMbB:
            return mbType < kBMbTypeCount ? t.bMbType[mbType].count : -1;
        case kMbPSkip:
            return 1;
        case kMbBSkip:
            return 16;
        default:
            // An unknown class counts as 0 rather than failing here. The normal form of
            // SetupByType still rejects it through MbTypeToPartitions, while the fast form accepts
            // it with prediction code kPredNone.
            return 0;
    }
}

// Shared body of SetupMbPartitionsByType and its fast form; `fast` changes only the direct
// list fill, the failure code and the handling of classes above 3.
Status SetupByType(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8, MbPredState* state,
                   bool plain, bool fast) {
    const Status fail = fast ? Status::kInternal : Status::kGeneral;
    // Direct 16x16 is taken out first because its list depends on direct8x8Inference and not on
    // the type tables. The fast form fills it without the alignment test, so it cannot fail here.
    if (mbClass == kMbB && mbType == kMbTypeBDirect16x16) {
        if (!fast) return InitPartitionListFor(state, plain);
        FillDirectList(state);
        return Status::kOk;
    }
    const int count = PartitionCountOf(mbClass, mbType);
    // Besides reporting the bad type, this keeps -1 from being stored as 255 in partCount and
    // guards the table access by mbType further down. State is still untouched at this point;
    // later failures leave partCount already overwritten.
    if (count < 0) return fail;
    state->partCount = static_cast<uint8_t>(count);
    PartitionRecord* const parts = state->parts;
    if (mbClass <= kMbB || !fast) {
        if (MbTypeToPartitions(mbClass, mbType, transformSize8x8, parts) != Status::kOk)
            return fail;
    }
    // Intra stops here with partCount 0: record 0 serves only to carry the intra prediction code,
    // and no shape is set.
    if (mbClass == kMbIntra || mbClass == kMbSi) {
        state->mbPredCode = parts[0].predCode;
        return Status::kOk;
    }
    // Four partitions mean a split into 8x8 blocks, whose codes come from the sub types. This
    // overwrites the code MbTypeToPartitions has just put in record 0; SetupSubMbPartitions later
    // fills in the real ones and raises partCount.
    if (count >= 4 || mbClass > kMbB) {
        parts[0].predCode = kPredNone;
        state->mbPredCode = kPredNone;
        return Status::kOk;
    }
    const MbTypeInfo& info =
        mbClass == kMbP ? PartitionTypeTables.pMbType[mbType] : PartitionTypeTables.bMbType[mbType];
    // The macroblock takes the code of its first partition. For a two-part type the second code
    // stands only in parts[1].
    state->mbPredCode = parts[0].predCode;
    if (info.sizeCode == SizeCode(16, 16)) {
        parts[0].shapeCode = kShapeCode16x16;
    } else if (count != 2) {
        // What is left must be a two-part type. With count 2, size 16x8 gives kShapeCode16x8 and
        // any other size kShapeCode8x16.
        return fail;
    } else {
        parts[0].shapeCode = info.sizeCode == SizeCode(16, 8) ? kShapeCode16x8 : kShapeCode8x16;
    }
    return Status::kOk;
}

// Shared by SetupSkippedMb and its fast form: the list of a skipped macroblock.
Status SetupSkippedList(SliceMbContext* ctx, bool fast) {
    MbInfo* const info = ctx->mbInfo;
    MbPredState* const state = ctx->predState;
    if (IsPOrSpSlice(ctx->sliceType)) {
        SetupPSkipPartition(info, state);
    } else if (IsBSlice(ctx->sliceType)) {
        info->mbClass = kMbBSkip;
        info->mbType = 0;
        // The fast form skips the alignment test; the normal form uses the plain fill whenever
        // fieldMode is not 0.
        if (fast) {
            FillDirectList(state);
        } else if (InitPartitionListFor(state, ctx->fieldMode != 0) != Status::kOk) {
            return Status::kGeneral;
        }
    } else {
        return Status::kGeneral;
    }
    return Status::kOk;
}

}  // namespace

// Inter types come first in the numbering of P and B slices and intra types follow, so the intra
// type is what remains after subtracting the inter count. In a P slice mb_type 7 becomes intra
// type 2, and in a B slice so does 25; in an SI slice 0 stays SI and 3 becomes intra type 2. Slice
// types 5..9 behave as 0..4. Only the slice type is checked, and on failure neither output is
// written.
Status NormaliseMbType(uint32_t sliceType, uint32_t mbType, uint8_t* mbClass, uint8_t* type) {
    uint32_t c;
    uint32_t t = mbType;
    switch (sliceType) {
        case 2:
        case 7:
            c = kMbIntra;
            break;
        case 0:
        case 3:
        case 5:
        case 8:
            c = mbType >= 5 ? kMbIntra : kMbP;
            if (mbType >= 5) t = mbType - 5;
            break;
        case 1:
        case 6:
            c = mbType >= 23 ? kMbIntra : kMbB;
            if (mbType >= 23) t = mbType - 23;
            break;
        case 4:
        case 9:
            c = mbType == 0 ? kMbSi : kMbIntra;
            if (mbType != 0) t = mbType - 1;
            break;
        default:
            return Status::kGeneral;
    }
    *mbClass = static_cast<uint8_t>(c);
    *type = static_cast<uint8_t>(t);
    return Status::kOk;
}

Status SplitCodedBlockPattern(uint32_t mbClass, uint32_t mbType, uint32_t codedBlockPattern,
                              uint8_t* chroma, uint8_t* luma, uint32_t chromaFormat,
                              uint32_t chromaAbsent) {
    uint32_t l, c;
    // Intra types 1..24 carry the pattern within mb_type, so the codedBlockPattern argument is
    // ignored for them. For the others the low four bits are luma and the rest chroma: 37 splits
    // into luma 5 and chroma 2.
    if (mbClass == kMbIntra && mbType >= 1 && mbType <= 24) {
        l = Intra16x16CbpLuma(static_cast<int>(mbType));
        c = Intra16x16CbpChroma(static_cast<int>(mbType));
    } else {
        l = codedBlockPattern & 15;
        c = codedBlockPattern >> 4;
    }
    *luma = static_cast<uint8_t>(l);
    // Luma has already been stored, so it is written even when one of these tests fails. For
    // format 3 the chroma limit applies only when chroma is present.
    if (chromaFormat != 1 && chromaFormat != 3 && c > 2) return Status::kGeneral;
    if (chromaFormat == 3 && !chromaAbsent && c > 2) return Status::kGeneral;
    // *chroma keeps the caller's value on this path although the status is kOk, so a caller that
    // reads it must have initialised it.
    if ((chromaFormat == 1 || chromaFormat == 3) && chromaAbsent) return Status::kOk;
    *chroma = static_cast<uint8_t>(c);
    return Status::kOk;
}

Status MbTypeToPartitions(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8,
                          PartitionRecord* parts) {
    // Writes prediction codes and nothing else: counts, shapes, vectors and indices are left to
    // the callers.
    if (!parts) return Status::kGeneral;
    const MbPartitionTables& t = PartitionTypeTables;
    switch (mbClass) {
        case kMbIntra:
        case kMbSi:
            if (mbType > kMbTypeIPcm) return Status::kGeneral;
            // Only intra type 0 depends on the transform flag. Every other accepted intra type,
            // I_PCM included, and every SI type gets kPredIntra16x16.
            if (mbClass == kMbIntra && mbType == 0)
                parts[0].predCode = transformSize8x8 ? kPredIntra8x8 : kPredIntra4x4;
            else
                parts[0].predCode = kPredIntra16x16;
            return Status::kOk;
        case kMbP:
        case kMbPSkip:
            // A skipped P macroblock has no type of its own and reads entry 0 of the P table,
            // hence the demand for type 0.
            if (mbType >= kPMbTypeCount || (mbClass == kMbPSkip && mbType != 0))
                return Status::kGeneral;
            parts[0].predCode = t.pMbType[mbType].pred0;
            // Written for single-partition types too, so parts[1] is overwritten even when
            // partCount is 1.
            parts[1].predCode = t.pMbType[mbType].pred1;
            if (mbType == kMbTypeP8x8 || mbType == kMbTypeP8x8Ref0)
                parts[2].predCode = parts[3].predCode = kPredNone;
            return Status::kOk;
        case kMbB:
            if (mbType >= kBMbTypeCount) return Status::kGeneral;
            parts[0].predCode = t.bMbType[mbType].pred0;
            parts[1].predCode = t.bMbType[mbType].pred1;
            return Status::kOk;
        default:
            return Status::kGeneral;
    }
}

Status SetupMbPartitionsByType(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8,
                               MbPredState* state, uint32_t plain) {
    return SetupByType(mbClass, mbType, transformSize8x8, state, plain != 0, false);
}

Status SetupMbPartitionsByTypeFast(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8,
                                   MbPredState* state) {
    // `plain` has no effect here, because the fast path calls FillDirectList directly and never
    // selects a kernel.
    return SetupByType(mbClass, mbType, transformSize8x8, state, true, true);
}

Status SetupSubMbPartitions(uint32_t direct8x8Inference, uint32_t mbClass,
                            const uint32_t subTypes[4], uint32_t subPredCodes[4],
                            uint32_t subCounts[4], MbPredState* state, uint32_t first,
                            uint32_t last) {
    // Together the two tests bound both ends, so i stays within the four-entry arrays.
    if (first > last || last > 3) return Status::kGeneral;
    const MbPartitionTables& t = PartitionTypeTables;
    // k is the index of the next record. Records are packed without gaps, so a block starts where
    // the counts of the earlier blocks end: with counts 1, 2, 4, 1 block 2 starts at record 3.
    uint32_t k = 0;
    // The counts of earlier blocks come from the caller's MbInfo: bound them before they place
    // records.
    for (uint32_t i = 0; i < first; ++i) {
        if (subCounts[i] > 4) return Status::kGeneral;
        k += subCounts[i];
    }
    PartitionRecord* const parts = state->parts;
    // The shape code holds one two-bit digit per 8x8 block in its low byte. Starting from the
    // present value keeps the digits of blocks outside first..last.
    uint32_t shape = parts[0].shapeCode & 0xFF;
    for (uint32_t i = first; i <= last; ++i) {
        const uint32_t st = subTypes[i] & 0xFF;
        const SubMbTypeInfo* info;
        if (mbClass == kMbP) {
            if (st >= kPSubMbTypeCount) return Status::kGeneral;
            info = &t.pSubMbType[st];
        } else {
            if (st >= kBSubMbTypeCount) return Status::kGeneral;
            info = &t.bSubMbType[st];
            // Under 8x8 inference a direct block takes its size and count from a separate table,
            // so it may split differently from the same sub type without inference.
            if (info->pred == kPredDirect && direct8x8Inference) info = &t.bSubMbTypeDirect8x8[st];
        }
        subPredCodes[i] = info->pred;
        subCounts[i] = info->count;
        uint32_t digit, need;
        if (info->width == 8 && info->height == 8) {
            digit = kSubSplit8x8, need = 1;
        } else if (info->width == 8 && info->height == 4) {
            digit = kSubSplit8x4, need = 2;
        } else if (info->width == 4 && info->height == 4) {
            digit = kSubSplit4x4, need = 4;
        } else {
            digit = kSubSplit4x8, need = 2;
        }
        // The table's count must agree with its block size, and the records must fit the list:
        // three blocks of 4 put k at 12, and a fourth ends exactly at 16. A failure here leaves
        // earlier blocks written and partCount unchanged.
        if (info->count != need || k + info->count > 16) return Status::kGeneral;
        // For block 2 the mask clears bits 4 and 5 and the new digit takes their place.
        shape = (shape & ~(3u << (2 * i))) | digit << (2 * i);
        parts[0].shapeCode = static_cast<uint16_t>(shape);
        for (uint32_t j = 0; j < info->count; ++j, ++k) {
            parts[k].predCode = info->pred;
            // Only an undivided direct block has its vectors zeroed here. Other records keep
            // whatever vectors they held.
            if (digit == kSubSplit8x8 && info->pred == kPredDirect) {
                std::memset(parts[k].mvL0, 0, sizeof(parts[k].mvL0));
                std::memset(parts[k].mvL1, 0, sizeof(parts[k].mvL1));
            }
        }
    }
    // The total runs from block 0 to `last`, so the 4 set by SetupByType gives way to the real
    // number: counts 1, 2, 4, 1 give 8.
    state->partCount = static_cast<uint8_t>(k);
    return Status::kOk;
}

Status SetupMbPartitions(uint32_t direct8x8Inference, uint32_t chromaFormat, MbInfo* info,
                         MbPredState* state) {
    // Stored before anything else because the direct-list fill reads the flag from the state to
    // choose 4 or 16 records.
    state->direct8x8Inference = static_cast<uint8_t>(direct8x8Inference);
    state->chromaFormat = static_cast<uint8_t>(chromaFormat);
    const uint32_t c = info->mbClass;
    const uint32_t type = info->mbType;
    if (c == kMbBSkip) {
        if (type != 0) return Status::kGeneral;
        return InitPartitionList(state);
    }
    if (c == kMbPSkip) {
        if (type != 0) return Status::kGeneral;
        SetupPSkipPartition(info, state);
        return Status::kOk;
    }
    if (Status s = SetupMbPartitionsByType(c, type, info->transformSize8x8, state, 0);
        s != Status::kOk)
        return s;
    if (c == kMbP || c == kMbB) {
        // Both indices of each record cleared by one 16-bit store, the loop unrolled (the
        // encoder sets up a candidate this way per macroblock).
        static_assert(offsetof(PartitionRecord, refIdxL1) ==
                      offsetof(PartitionRecord, refIdxL0) + 1);
        // All 16 records are cleared, not just partCount of them, because the split below can
        // spread over the whole list and does not set the indices itself.
        const uint16_t zero = 0;
#pragma GCC unroll 16
        for (uint32_t i = 0; i < 16; ++i) std::memcpy(&state->parts[i].refIdxL0, &zero, 2);
    }
    // Direct 16x16 with 8x8 inference also has four records, so it passes through here as well and
    // its subMbType entries must be valid. Without inference it has 16 and returns as it is.
    if ((c != 0 || type != 0) && state->mbPredCode != kPredIntra16x16 && state->partCount == 4) {
        return SetupSubMbPartitions(direct8x8Inference, c, info->subMbType, info->subPredCode,
                                    info->subCount, state, 0, 3);
    }
    return Status::kOk;
}

Status InitPartitionListPlain(MbPredState* state) {
    if (!Aligned16(state)) return Status::kGeneral;
    FillDirectList(state);
    return Status::kOk;
}

Status InitPartitionListSse2(MbPredState* state) {
    if (!Aligned16(state)) return Status::kGeneral;
    // The template is loaded unaligned, as its own alignment is not stated. One register holds a
    // whole 16-byte record, so each store below writes one record.
    const __m128i rec = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kDirectTemplate));
    const int n = state->direct8x8Inference ? 4 : 16;
    __m128i* const dst = reinterpret_cast<__m128i*>(state->parts);
    for (int i = 0; i < n; ++i) _mm_store_si128(dst + i, rec);
    state->parts[0].shapeCode = state->direct8x8Inference ? kShapeCodeAll8x8 : kShapeCodeAll4x4;
    state->partCount = static_cast<uint8_t>(n);
    state->mbPredCode = kPredDirect;
    return Status::kOk;
}

Status InitPartitionList(MbPredState* state) { return Pick(kInitPartitionListPair)(state); }

void GatherPartitionRefIdxPlain(const PartitionRecord* parts, uint8_t refIdx[2][16]) {
    // Reads all 16 records whatever partCount says.
    for (int i = 0; i < 16; ++i) {
        refIdx[0][i] = parts[i].refIdxL0;
        refIdx[1][i] = parts[i].refIdxL1;
    }
}

void GatherPartitionRefIdxSse2(const PartitionRecord* parts, uint8_t refIdx[2][16]) {
    static_assert(offsetof(PartitionRecord, refIdxL0) == 8 &&
                  offsetof(PartitionRecord, refIdxL1) == 9);
    // Word 4 of each record holds both indices; interleaving words, then dwords, then qwords
    // of eight records lines their words up, low byte list 0, high byte list 1.
    __m128i words[2];
    for (int half = 0; half < 2; ++half) {
        const PartitionRecord* r = parts + 8 * half;
        __m128i pairs[4];
        // The high unpack starts at word 4 of both records, so the lowest dword of each pair holds
        // the two index words side by side. The later steps keep only that dword.
        for (int k = 0; k < 4; ++k)
            pairs[k] = _mm_unpackhi_epi16(simd::Load16(r + 2 * k), simd::Load16(r + 2 * k + 1));
        const __m128i lo = _mm_unpacklo_epi32(pairs[0], pairs[1]);
        const __m128i hi = _mm_unpacklo_epi32(pairs[2], pairs[3]);
        words[half] = _mm_unpacklo_epi64(lo, hi);
    }
    // The pack saturates, so the high byte must be gone first. Indices 2 and 1 form the word
    // 0x0102: masked it packs to 2, unmasked it would give 255. The shift by 8 yields the 1 for
    // list 1.
    const __m128i low = _mm_set1_epi16(0xFF);
    simd::Store16(refIdx[0],
                  _mm_packus_epi16(_mm_and_si128(words[0], low), _mm_and_si128(words[1], low)));
    simd::Store16(refIdx[1],
                  _mm_packus_epi16(_mm_srli_epi16(words[0], 8), _mm_srli_epi16(words[1], 8)));
}

void SetupPSkipPartition(MbInfo* info, MbPredState* state) {
    info->mbClass = kMbPSkip;
    info->mbType = 0;
    PartitionRecord& p = state->parts[0];
    // Clearing the whole record zeroes the vectors left by the previous macroblock, so it must
    // come before the fields are set. Records 1..15 are not touched.
    p = PartitionRecord{};
    p.refIdxL0 = 0;
    p.refIdxL1 = kRefIdxUnused;
    p.shapeCode = kShapeCode16x16;
    p.predCode = kPredL0;
    state->partCount = 1;
    state->mbPredCode = kPredL0;
}

Status SetupBSkipPartitions(MbInfo* info, MbPredState* state, uint32_t plain) {
    info->mbClass = kMbBSkip;
    info->mbType = 0;
    if (Status s = InitPartitionListFor(state, plain != 0); s != Status::kOk) return s;
    state->mbPredCode = state->parts[0].predCode;
    return Status::kOk;
}

Status SetupSkippedMb(SliceMbContext* ctx) {
    // The list must be built first, since the fields copied below are read from info and state. On
    // failure the CABAC record stays unwritten.
    if (Status s = SetupSkippedList(ctx, false); s != Status::kOk) return s;
    MbInfo* const info = ctx->mbInfo;
    MbPredState* const state = ctx->predState;
    MbCabacFields& rec = ctx->curRecord->cabac;
    // Written for both entropy coders; the rest of the record is filled only under CABAC.
    rec.partCount = state->partCount;
    if (ctx->cabac) {
        rec.skipped = 1;
        rec.mbClass = info->mbClass;
        rec.mbType = info->mbType;
        rec.transformSize8x8 = 0;
        // Only the general CABAC parser reads the neighbours' reference indices and mvds; a
        // slice whose parser keeps its own (cabacNoReset) leaves them unwritten.
        if (!ctx->cabacNoReset) {
            Pick(kGatherPartitionRefIdxPair)(state->parts, rec.refIdx);
            std::memset(rec.mvd, 0, sizeof(rec.mvd));
        }
    }
    info->transformSize8x8 = 0;
    state->mbPredCode = state->parts[0].predCode;
    return Status::kOk;
}

Status SetupSkippedMbFast(SliceMbContext* ctx) {
    // Unlike SetupSkippedMb this never touches ctx->curRecord, so a caller that needs the CABAC
    // fields must fill them itself.
    if (Status s = SetupSkippedList(ctx, true); s != Status::kOk) return s;
    ctx->mbInfo->transformSize8x8 = 0;
    ctx->predState->mbPredCode = ctx->predState->parts[0].predCode;
    return Status::kOk;
}

}  // namespace zx
