#include "inter/mv_recon.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/row_records.h"
#include "base/simd.h"
#include "inter/direct.h"
#include "inter/mv_pred.h"

namespace zx {

namespace {

constexpr uint32_t kRefPicIdsList1 = 33;

// The axes of the family: SSE2 predictors and record moves; MBAFF neighbour gathering; the
// P-slice loop's restriction to list 0; the row engine's inference rules and publication.
struct MvRecon {
    bool sse2;
    bool mbaff;
    bool pOnly;
    bool fast;
    bool commit;  // the row engine's commit folded into the finish
};

constexpr MvRecon kGeneralSse2{true, false, false, false, false};
constexpr MvRecon kGeneralPlain{false, true, false, false, false};
constexpr MvRecon kPSse2{true, false, true, false, false};
constexpr MvRecon kPPlain{false, false, true, false, false};
constexpr MvRecon kFast{true, false, false, true, false};
constexpr MvRecon kFastCommit{true, false, false, true, true};

bool IsPClass(uint8_t c) { return c == kMbP || c == kMbPSkip; }
bool IsBClass(uint8_t c) { return c == kMbB || c == kMbBSkip; }

// The slice's reference-index map as the macroblock reads it, taken from the context once:
// the record's byte stores may alias the context, and would make every lookup reload it.
struct PictureIds {
    const uint8_t* map;  // null: every id is 0
    uint32_t halve;      // 1 for a field macroblock of an MBAFF frame: frame index / 2

    explicit PictureIds(const SliceMbContext* ctx)
        : map(ctx->refIdxMap), halve(ctx->fieldMode == 2 ? 1 : 0) {}

    // Without a branch on the index: whether a list is used is as good as random in B slices.
    uint8_t Of(uint32_t list, uint32_t refIdx) const {
        if (!map) return 0;
        const uint32_t shift = halve & static_cast<uint32_t>(refIdx != kRefIdxUnused);
        return map[list * kRefPicIdsList1 + std::min<uint32_t>(refIdx >> shift, kRefIdxUnused)];
    }
};

template <MvRecon T>
void AddPredictor(PartitionRecord* r, const int16_t mvp[4]) {
    if constexpr (T.sse2) {
        simd::Store8(r->mvL0, _mm_add_epi16(simd::Load8(r->mvL0), simd::Load8(mvp)));
    } else {
        for (int k = 0; k < 2; ++k) {
            r->mvL0[k] = static_cast<int16_t>(static_cast<uint16_t>(r->mvL0[k]) + mvp[k]);
            r->mvL1[k] = static_cast<int16_t>(static_cast<uint16_t>(r->mvL1[k]) + mvp[2 + k]);
        }
    }
}

template <MvRecon T>
void CopyRecords(PartitionRecord* dst, const PartitionRecord* src, uint32_t count) {
    if (dst == src) return;
    if constexpr (T.sse2) {
        for (uint32_t i = 0; i < count; ++i) simd::Store16(dst + i, simd::Load16(src + i));
    } else {
        std::memmove(dst, src, count * sizeof(PartitionRecord));
    }
}

// Predictor added, picture ids set, the unused list cleared. Inlined: a call costs about as
// much as the body.
template <MvRecon T>
[[gnu::always_inline]] inline void FinishPartition(const PictureIds& ids, PartitionRecord* r,
                                                   const int16_t mvp[4]) {
    AddPredictor<T>(r, mvp);
    if constexpr (T.pOnly) r->predCode = kPredL0;
    r->refPicIdL0 = ids.Of(0, r->refIdxL0);
    r->refPicIdL1 = ids.Of(1, r->refIdxL1);
    if (r->predCode == kPredL0) {
        r->refIdxL1 = kRefIdxUnused;
        r->refPicIdL1 = 0;
        r->mvL1[0] = r->mvL1[1] = 0;
    } else if (r->predCode == kPredL1) {
        r->refIdxL0 = kRefIdxUnused;
        r->refPicIdL0 = 0;
        r->mvL0[0] = r->mvL0[1] = 0;
    }
}

// Inlined into the one caller.
template <MvRecon T>
[[gnu::always_inline]] inline void InferRefIdx(const SliceMbContext* ctx, uint8_t mbClass,
                                               uint32_t n) {
    MbPredState* ps = ctx->predState;
    const bool field = ctx->fieldMode == 2;
    // The row engine skips the field test for single-partition B macroblocks and for the
    // one-reference rule of single-partition P macroblocks.
    const bool inferable = !field || (T.fast && n == 1);
    auto setAll = [&](bool l1) {
        for (uint32_t i = 0; i < n; ++i) (l1 ? ps->parts[i].refIdxL1 : ps->parts[i].refIdxL0) = 0;
    };
    if (IsPClass(mbClass)) {
        const bool p8x8ref0 = mbClass == kMbP && ctx->mbInfo->mbType == kMbTypeP8x8Ref0;
        if ((ps->numRefIdxL0ActiveMinus1 == 0 && inferable) || p8x8ref0) setAll(false);
        return;
    }
    if (!inferable) return;
    if (ps->numRefIdxL1ActiveMinus1 == 0) setAll(true);
    if (ps->numRefIdxL0ActiveMinus1 == 0) setAll(false);
}

// Spatial direct of a macroblock whose n partitions are all direct: the pair, the co-located
// test of each partition and the median once for the macroblock; each record takes the vectors
// of its partition's test.
template <MvRecon T>
void SpatialDirectMb(SliceMbContext* ctx, DirectMbRefs& refs, uint32_t n) {
    constexpr MvMedianFn median = T.sse2 ? PredictMvMedianSse2 : PredictMvMedian;
    MbPredState* ps = ctx->predState;
    alignas(16) int16_t mv[2][4] = {};  // by colZeroFlag
    uint32_t mask = 0;
    if (!refs.directZero) {
        if (refs.refL0 == 0 || refs.refL1 == 0) mask = SpatialColZeroMask(ctx, n);
        const uint32_t all = n >= 32 ? ~0u : (1u << n) - 1;
        const bool used[2] = {mask != all, mask != 0};
        bool need = false;
        bool keep[2][2];
        for (int c = 0; c < 2; ++c) {
            keep[c][0] = refs.refL0 < kRefIdxUnused && !(refs.refL0 == 0 && c);
            keep[c][1] = refs.refL1 < kRefIdxUnused && !(refs.refL1 == 0 && c);
            need |= used[c] && (keep[c][0] || keep[c][1]);
        }
        if (need) {
            const int16_t* mvp = SpatialDirectMvp(ctx, 0, refs, median);
            for (int c = 0; c < 2; ++c) {
                if (keep[c][0]) std::memcpy(mv[c], mvp, 4);
                if (keep[c][1]) std::memcpy(mv[c] + 2, mvp + 2, 4);
            }
        }
    }
    // One record finished the general way gives the pair's indices, picture ids and code with
    // the unused list cleared; each partition takes those and adds its vectors to its own.
    const uint8_t code = DirectPredCode(refs);
    alignas(16) PartitionRecord pattern{};
    pattern.refIdxL0 = refs.refL0;
    pattern.refIdxL1 = refs.refL1;
    pattern.predCode = code;
    alignas(16) const int16_t none[4] = {0, 0, 0, 0};
    FinishPartition<T>(PictureIds(ctx), &pattern, none);
    const bool l0 = code != kPredL1;
    const bool l1 = code != kPredL0;
    if constexpr (T.sse2) {
        // Bytes kept from the partition's record: the used lists' vectors, the shape and field
        // codes; the others come from the pattern.
        const __m128i keep =
            _mm_setr_epi8(l0 ? -1 : 0, l0 ? -1 : 0, l0 ? -1 : 0, l0 ? -1 : 0, l1 ? -1 : 0,
                          l1 ? -1 : 0, l1 ? -1 : 0, l1 ? -1 : 0, 0, 0, -1, -1, 0, 0, -1, 0);
        const __m128i fixed = _mm_andnot_si128(keep, simd::Load16(&pattern));
        const __m128i add[2] = {simd::Load8(mv[0]), simd::Load8(mv[1])};
        for (uint32_t p = 0; p < n; ++p) {
            const __m128i v = _mm_add_epi16(simd::Load16(&ps->parts[p]), add[(mask >> p) & 1]);
            simd::Store16(&ps->parts[p], _mm_or_si128(_mm_and_si128(v, keep), fixed));
        }
    } else {
        for (uint32_t p = 0; p < n; ++p) {
            PartitionRecord& r = ps->parts[p];
            const int16_t* add = mv[(mask >> p) & 1];
            for (int k = 0; k < 2; ++k) {
                r.mvL0[k] =
                    l0 ? static_cast<int16_t>(static_cast<uint16_t>(r.mvL0[k]) + add[k]) : 0;
                r.mvL1[k] =
                    l1 ? static_cast<int16_t>(static_cast<uint16_t>(r.mvL1[k]) + add[2 + k]) : 0;
            }
            r.refIdxL0 = pattern.refIdxL0;
            r.refIdxL1 = pattern.refIdxL1;
            r.refPicIdL0 = pattern.refPicIdL0;
            r.refPicIdL1 = pattern.refPicIdL1;
            r.predCode = pattern.predCode;
        }
    }
}

// B_Skip and B_Direct_16x16 whose direct partitions all carry partition 0's motion become one
// 16x16 partition.
template <MvRecon T>
void MergeUniformDirect(MbPredState* ps, uint32_t n) {
    const PartitionRecord& r0 = ps->parts[0];
    const bool l0 = r0.predCode == kPredL0 || r0.predCode == kPredBi;
    const bool l1 = r0.predCode == kPredL1 || r0.predCode == kPredBi;
    const uint32_t count = std::min<uint32_t>(n == 16 ? 16 : 4, n);
    if constexpr (T.sse2) {
        // Byte equality of the used lists' vectors (bytes 0-3, 4-7) and indices (8, 9).
        const int need = (l0 ? 0x10F : 0) | (l1 ? 0x2F0 : 0);
        const __m128i first = simd::Load16(&r0);
        for (uint32_t i = 1; i < count; ++i) {
            const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(simd::Load16(&ps->parts[i]), first));
            if ((same & need) != need) return;
        }
    } else {
        for (uint32_t i = 1; i < count; ++i) {
            const PartitionRecord& r = ps->parts[i];
            if (l0 && (std::memcmp(r.mvL0, r0.mvL0, 4) != 0 || r.refIdxL0 != r0.refIdxL0)) return;
            if (l1 && (std::memcmp(r.mvL1, r0.mvL1, 4) != 0 || r.refIdxL1 != r0.refIdxL1)) return;
        }
    }
    ps->partCount = 1;
    ps->parts[0].shapeCode = kShapeCode16x16;
}

template <MvRecon T>
// Inlined into its one-line entry points: each form has one.
[[gnu::always_inline]] inline Status DecodeMotionVectors(SliceMbContext* ctx, DecoderMbRecord* rec,
                                                         uint32_t arenaIndex = 0) {
    MbPredState* ps = ctx->predState;
    const uint8_t mbClass = ctx->mbInfo->mbClass;
    const uint32_t n = ps->partCount;
    if (!(IsPClass(mbClass) || (!T.pOnly && IsBClass(mbClass)))) return Status::kGeneral;
    if (n == 0 || n > 16) return Status::kGeneral;
    if constexpr (T.fast) rec->rowPartitionCount = static_cast<uint8_t>(n);

    const bool mbaff = T.mbaff && ctx->fieldMode != 0 && !MbaffFrameNeighbourhood(ctx);
    const auto gather = mbaff ? GatherMvNeighboursMbaff : GatherMvNeighbours;
    constexpr MvMedianFn median = T.sse2 ? PredictMvMedianSse2 : PredictMvMedian;
    constexpr auto directional = T.sse2 ? PredictMvDirectionalSse2 : PredictMvDirectional;

    const PictureIds ids(ctx);
    InferRefIdx<T>(ctx, mbClass, n);
    const PartitionShapeRecord& shape =
        PartitionShapeTable[std::min<uint32_t>(ps->parts[0].shapeCode, kShapeCodeCount - 1)];
    alignas(16) MvNeighbourSet set;
    if (n == 1) {
        alignas(16) int16_t mvp[4] = {0, 0, 0, 0};
        if (T.sse2 && !mbaff) {
            PredictMvWholeMbSse2(ctx, mbClass == kMbPSkip, mvp);
        } else {
            gather(ctx, 0, 16, &set);
            if (!(mbClass == kMbPSkip && PSkipPredictsZero(set)))
                median(ctx, 0, set.available, set, mvp, 0, 0);
        }
        FinishPartition<T>(ids, &ps->parts[0], mvp);
    } else if (n == 2) {
        for (uint32_t p = 0; p < 2; ++p) {
            alignas(16) int16_t mvp[4] = {0, 0, 0, 0};
            if (T.sse2 && !mbaff) {
                PredictMvTwoPartitionsSse2(ctx, p, mvp);
            } else {
                gather(ctx, p, shape.size[p][0], &set);
                directional(ctx, p, set.available, set, mvp);
            }
            FinishPartition<T>(ids, &ps->parts[p], mvp);
        }
    } else {
        bool direct = false;
        bool allDirect = true;
        if constexpr (!T.pOnly) {
            for (uint32_t p = 0; p < n; ++p) {
                const bool d = ps->parts[p].predCode == kPredDirect;
                direct |= d;
                allDirect &= d;
            }
            direct &= IsBClass(mbClass);
        }
        alignas(16) DirectMbRefs refs;
        if (direct) PrepareDirectMb(ctx, mbaff, &refs);
        if (direct && allDirect && ps->directSpatialMvPred) {
            SpatialDirectMb<T>(ctx, refs, n);
        } else {
            for (uint32_t p = 0; p < n; ++p) {
                alignas(16) int16_t mvp[4] = {0, 0, 0, 0};
                if (direct && ps->parts[p].predCode == kPredDirect) {
                    DeriveDirectPartition(ctx, p, refs, median, mvp);
                } else {
                    gather(ctx, p, shape.size[p][0], &set);
                    median(ctx, p, set.available, set, mvp, 0, 0);
                }
                FinishPartition<T>(ids, &ps->parts[p], mvp);
            }
        }
        if (!T.pOnly && (mbClass == kMbBSkip || ctx->mbInfo->mbTypeRaw == kMbTypeBDirect16x16))
            MergeUniformDirect<T>(ps, n);
    }

    const uint32_t count = ps->partCount;
    MacroblockContextRecord* cur = ctx->curRecord;
    if constexpr (T.fast) {
        static_assert(T.sse2, "the row engine form moves records with SSE2");
        // Both copies from one load of each record (storing a record over itself is harmless).
        PartitionRecord* list = cur && cur->motion ? cur->motion : rec->rowPartitions;
        for (uint32_t i = 0; i < count; ++i) {
            const __m128i v = simd::Load16(&ps->parts[i]);
            simd::Store16(&list[i], v);
            simd::Store16(&rec->rowPartitions[i], v);
        }
        rec->rowPartitionCount = static_cast<uint8_t>(count);
        if constexpr (T.commit) {
            // The list is in place at the arena reservation: take it and link the grids here
            // rather than in a second pass over the records.
            if (!ctx->picture ||
                !CommitReservedMbMotion(ctx, &ctx->picture->motion, arenaIndex, count)) {
                (void)CommitMbMotion(ctx, arenaIndex);
            }
        }
    } else {
        if (cur && cur->motion) CopyRecords<T>(cur->motion, ps->parts, count);
    }
    return Status::kOk;
}

}  // namespace

bool MbaffFrameNeighbourhood(const SliceMbContext* ctx) {
    if (ctx->fieldMode != 1) return false;
    const SliceMbContextNeighbours& nb = ctx->nb;
    const auto frame = [](const MacroblockContextRecord* m) {
        return m == nullptr || m->cabac.fieldMb == 0;
    };
    return frame(nb.left) && frame(nb.top) && frame(nb.topRight) && frame(nb.topLeft);
}

Status DecodeMotionVectorsSse2(SliceMbContext* ctx) {
    return DecodeMotionVectors<kGeneralSse2>(ctx, nullptr);
}

Status DecodeMotionVectorsC(SliceMbContext* ctx) {
    return DecodeMotionVectors<kGeneralPlain>(ctx, nullptr);
}

Status DecodeMotionVectorsPSse2(SliceMbContext* ctx) {
    return DecodeMotionVectors<kPSse2>(ctx, nullptr);
}

Status DecodeMotionVectorsPC(SliceMbContext* ctx) {
    return DecodeMotionVectors<kPPlain>(ctx, nullptr);
}

Status DecodeMotionVectorsFast(SliceMbContext* ctx, DecoderMbRecord* rec) {
    return DecodeMotionVectors<kFast>(ctx, rec);
}

Status DecodeMotionVectorsFastCommit(SliceMbContext* ctx, DecoderMbRecord* rec,
                                     uint32_t arenaIndex) {
    return DecodeMotionVectors<kFastCommit>(ctx, rec, arenaIndex);
}

}  // namespace zx
