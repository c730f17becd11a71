// Intra macroblock completion and the write-back of reconstructed candidates.
#include "encoder/mb/mb_coding.h"

#include <cstddef>
#include <cstring>

#include "base/half_pel_cache.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/rounding.h"
#include "base/shape.h"
#include "base/simd.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/recon_ssd.h"
#include "encoder/pred/planar_pred.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/intra_mb_pred.h"
#include "encoder/transform/intra_mode_pred.h"
#include "encoder/transform/luma4x4_coder.h"
#include "encoder/transform/luma8x8_coder.h"
#include "inter/residual_add.h"
#include "recon/intra_mb.h"

namespace zx {

// A missing neighbour (null record) is unusable whatever the flag says. Under constrained intra
// prediction a neighbour is refused only when both mode arrays start with the reset byte. Testing
// intraModes2 alone would not do: FinishIntraSyntax leaves that byte there for intra 16x16
// macroblocks too.
bool IntraNeighbourUsable(const MacroblockContextRecord* rec, uint32_t constrainedIntraPred) {
    if (rec == nullptr) return false;
    if (!constrainedIntraPred) return true;
    return !(rec->intraModes[0] == kIntraModeResetByte &&
             rec->intraModes2[0] == kIntraModeResetByte);
}

// Returns a pointer into the neighbour's record, not a copy, and passes a missing neighbour on as
// null. The choice rests on the record's own transformSize8x8, so that flag has to be set before
// the record serves as a neighbour; FinishIntraSyntax does this for intra macroblocks.
const uint8_t* NeighbourModeArray(const MacroblockContextRecord* rec) {
    if (rec == nullptr) return nullptr;
    return rec->cabac.transformSize8x8 ? rec->intraModes2 : rec->intraModes;
}

// Copies the candidate's reconstruction, rows 16 bytes apart, to the macroblock's place in the
// current picture. Chroma is interleaved, so its rows are also 16 bytes wide and its horizontal
// offset equals luma's: mbX 3, mbY 2 gives luma row 32, byte 48 and chroma row 16, byte 48.
void WriteBackReconstructedMacroblock(EncoderMbContext* ctx) {
    const PictureBuffer& b = ctx->picture->pictureBuffer;
    uint8_t* luma = b.lumaOrigin + ptrdiff_t{16} * ctx->mbY * b.lumaStride + 16 * ctx->mbX;
    uint8_t* chroma = b.chromaOrigin + ptrdiff_t{8} * ctx->mbY * b.chromaStride + 16 * ctx->mbX;
    for (int y = 0; y < 16; ++y)
        std::memcpy(luma + ptrdiff_t{y} * b.lumaStride, ctx->reconLuma + 16 * y, 16);
    for (int y = 0; y < 8; ++y)
        std::memcpy(chroma + ptrdiff_t{y} * b.chromaStride, ctx->reconChroma + 16 * y, 16);
}

namespace {

// The entry of `entries` (count filled) that `same` accepts, or null.
template <typename Entry, typename Same>
Entry* FindEntry(Entry* entries, int count, Same same) {
    for (int i = 0; i < count; ++i)
        if (same(entries[i])) return &entries[i];
    return nullptr;
}

// The entry to fill next: a free one, else the oldest.
template <int N = InterResidualCache::kEntries, typename Entry>
Entry* NextEntry(Entry* entries, uint8_t* count, uint8_t* next) {
    // Once all N entries are filled, next walks round them, so starting from 0 they are replaced
    // in the order they were filled. The returned entry counts as valid at once but still has its
    // old contents, so the caller must write the key and every stored value.
    if (*count < N) return &entries[(*count)++];
    Entry* e = &entries[*next];
    *next = static_cast<uint8_t>((*next + 1) % N);
    return e;
}

// Whether the current candidate's reference of list l, index refIdx, is one the prediction
// writes from.
bool ReferenceUsable(const EncoderMbContext* ctx, uint32_t l, uint8_t refIdx) {
    // The range test comes before the index, so an unused reference index never reaches the list.
    // A picture without a created half-pel cache is refused as well.
    Picture* const* refs = l ? ctx->refList1 : ctx->refList0;
    if (!refs || refIdx >= kRefIdxUnused || !refs[refIdx]) return false;
    const HalfPelCache* c = refs[refIdx]->pictureBuffer.halfPelCache[0];
    return c && HalfPelCacheCreated(c);
}

// The motion field of the current candidate into f; false when some block of it would not be
// predicted (no usable prediction code, partition or reference), which is never cached.
bool MotionFieldOf(const EncoderMbContext* ctx, InterResidualCache::MotionField* f) {
    // Builds the cache key in a form that byte comparison can use. Prediction codes and reference
    // indices come from the prediction state, the vectors from the current record. On false, f may
    // be partly filled and must not be used.
    const MbPredState* ps = ctx->predState;
    const uint32_t n = ps->partCount;
    const PartitionRecord* motion = ctx->curRecord ? ctx->curRecord->motion : nullptr;
    // These tests guard the array accesses below: n beyond 16 would overrun words, and an unknown
    // shape code would index past PartitionShapeTable.
    if (n == 0 || n > 16 || !motion || ps->parts[0].shapeCode >= kShapeCodeCount) return false;
    const PartitionShapeRecord& sr = PartitionShapeTable[ps->parts[0].shapeCode];
    f->picture = ctx->picture;
    f->refLists[0] = ctx->refList0;
    f->refLists[1] = ctx->refList1;
    f->mbX = ctx->mbX;
    f->mbY = ctx->mbY;
    // One flag per byte: a bottom field picture with fieldMode 0 gives 0x00000101.
    f->fieldFlags =
        uint32_t{ctx->fieldPic} | uint32_t{ctx->bottomField} << 8 | uint32_t{ctx->fieldMode} << 16;
    uint32_t words[16][3];
    bool small = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (sr.firstBlock[i] >= 16) return false;
        // One partition side below 8 samples is enough to need a separate entry for every 4x4
        // block; otherwise the motion is constant over each 8x8 block and four entries do.
        small = small || sr.size[i][0] < 8 || sr.size[i][1] < 8;
        const PartitionRecord& r = ps->parts[i];
        const PartitionRecord& m = motion[i];
        const uint32_t pc = r.predCode;
        // The range test relies on the three prediction codes being consecutive, with kPredL0
        // lowest and kPredBi highest. The two flags after it then make the bi-predicted code use
        // both lists.
        if (pc < kPredL0 || pc > kPredBi) return false;
        const bool use0 = pc != kPredL1, use1 = pc != kPredL0;
        if ((use0 && !ReferenceUsable(ctx, 0, r.refIdxL0)) ||
            (use1 && !ReferenceUsable(ctx, 1, r.refIdxL1)))
            return false;
        // memcpy takes each vector's four bytes as one word without breaking the aliasing rules.
        uint32_t v0, v1;
        std::memcpy(&v0, m.mvL0, sizeof v0);
        std::memcpy(&v1, m.mvL1, sizeof v1);
        words[i][0] =
            pc | (use0 ? uint32_t{r.refIdxL0} << 8 : 0) | (use1 ? uint32_t{r.refIdxL1} << 16 : 0);
        // A list that is not used contributes zeros, here and in the reference index above.
        // Leftover vectors in the record would otherwise make two equal predictions compare as
        // different.
        words[i][1] = use0 ? v0 : 0;
        words[i][2] = use1 ? v1 : 0;
    }
    // Blocks in luma4x4BlkIdx order: the 8x8 block q is 4x4 blocks 4q..4q+3.
    const uint32_t step = small ? 1 : 4;
    // Either 4 or 16 entries. With 4, entry k takes the partition of the first 4x4 block of 8x8
    // block k, so k = 2 reads partIndex[8].
    f->blocks = 16 / step;
    for (uint32_t k = 0; k < f->blocks; ++k) {
        const uint32_t i = sr.partIndex[k * step];
        if (i >= n) return false;
        std::memcpy(f->block[k], words[i], sizeof words[i]);
    }
    return true;
}

// Bytes of f that are filled.
size_t MotionFieldBytes(const InterResidualCache::MotionField& f) {
    // Entries past f.blocks are never written, so comparisons and copies must stop here. At 12
    // bytes an entry, a field of 4 blocks has 48 bytes after the head and one of 16 blocks has
    // 192.
    return offsetof(InterResidualCache::MotionField, block) + sizeof f.block[0] * f.blocks;
}

// The luma residual coded (or taken from the cache): levels into `levels`, the pattern
// returned, the reconstructed residual at *recon.
template <typename FormResidual>
uint8_t CodeInterLuma(EncoderMbContext* ctx, const uint8_t* pred, const int16_t* residual,
                      const FormResidual& formResidual, int16_t* reconBuffer,
                      InterResidualCache* cache, const int16_t** recon) {
    // A cached coding is found by QP, transform size and the 256 prediction bytes. The source
    // samples are not part of that key, so the entries hold only while the cache serves the same
    // source macroblock with the same scaling settings.
    const MbInfo& info = *ctx->mbInfo;
    const uint8_t qp = info.qpY, t8 = info.transformSize8x8;
    int16_t* levels = ctx->coeffLevels->level + kLumaLevels;
    using Luma = InterResidualCache::Luma;
    Luma* seen = cache ? FindEntry(cache->luma, cache->lumaCount,
                                   [&](const Luma& e) {
                                       // The two byte tests come first, so the 256-byte comparison
                                       // runs only for entries that could match.
                                       return e.qp == qp && e.transform8x8 == t8 &&
                                              std::memcmp(e.prediction, pred, 256) == 0;
                                   })
                       : nullptr;
    if (seen) {
        // On a hit the levels are copied but the reconstructed residual is only pointed to, so
        // *recon is valid until that cache entry is refilled. The residual itself is not formed.
        std::memcpy(levels, seen->levels, sizeof seen->levels);
        *recon = seen->reconResidual;
        cache->lumaUsed = seen;
        return seen->cbp;
    }
    // Fills the buffer that residual points to. It must run before either encoder reads it, and it
    // does nothing if the residual was already formed.
    formResidual();
    // Low five bits hold qp / 6, the upper three qp % 6. QP 28 gives 4 | 4 << 5 = 132, and QP 51
    // gives 8 | 3 << 5 = 104.
    const auto packed = static_cast<uint8_t>((qp / 6) | (qp % 6) << 5);
    // With a cache the reconstruction is made in the entry that will hold it.
    Luma* e = cache ? NextEntry(cache->luma, &cache->lumaCount, &cache->lumaNext) : nullptr;
    int16_t* reconOut = e ? e->reconResidual : reconBuffer;
    uint8_t cbp;
    if (t8) {
        // The weight sets are the inter ones: index 1 of the 8x8 sets here and index 3 of the 4x4
        // sets below, in the H.264 order that puts intra lists before inter lists.
        cbp = EncodeLumaResidual8x8(residual, packed, reconOut, levels, ctx->fieldPic,
                                    ctx->scalingMatrixFlag, ctx->lumaWeights8x8[1]);
    } else {
        cbp = static_cast<uint8_t>(EncodeLumaResidual4x4(residual, packed, reconOut, levels,
                                                         ctx->fieldPic, ctx->scalingMatrixFlag,
                                                         ctx->levelWeights[0].w4x4[3]));
    }
    if (e) {
        // The reconstruction is already in the entry; the key, levels and pattern complete it.
        std::memcpy(e->prediction, pred, sizeof e->prediction);
        std::memcpy(e->levels, levels, sizeof e->levels);
        e->qp = qp;
        e->transform8x8 = t8;
        e->cbp = cbp;
        // The entry may have held another coding, whose distortion must not be taken for this
        // one's.
        e->ssd = InterResidualCache::kSsdUnknown;
        cache->lumaUsed = e;
    }
    *recon = reconOut;
    return cbp;
}

// The chroma residual of rec (its residual formed) coded, or taken from the cache: levels into
// the candidate's, the pattern returned, the reconstructed residual at *recon.
template <typename FormResidual>
uint8_t CodeInterChroma(EncoderMbContext* ctx, const uint8_t* pred, ChromaCandidate* rec,
                        const FormResidual& formResidual, InterResidualCache* cache,
                        const int16_t** recon) {
    const MbInfo& info = *ctx->mbInfo;
    // The Cb offset is widened as a signed value first, so a negative offset keeps its sign
    // through the unsigned parameter.
    const auto chromaQp = static_cast<uint8_t>(
        ChromaQpPacked(info.qpY, static_cast<uint32_t>(static_cast<int32_t>(info.cbQpOffset))));
    using Chroma = InterResidualCache::Chroma;
    Chroma* seen = cache ? FindEntry(cache->chroma, cache->chromaCount,
                                     [&](const Chroma& e) {
                                         return e.chromaQp == chromaQp &&
                                                std::memcmp(e.prediction, pred, 128) == 0;
                                     })
                         : nullptr;
    // These point at the record's levels until a hit turns them to the cache entry, so the single
    // copy at the end serves both paths.
    const int16_t *cb = rec->cbAcLevels[0], *cr = rec->crAcLevels[0], *dc = rec->dcLevels;
    uint8_t cbp;
    if (seen) {
        cbp = seen->cbp;
        cb = seen->cbAc, cr = seen->crAc, dc = seen->dc;
        *recon = seen->reconResidual;
        cache->chromaUsed = seen;
    } else {
        formResidual();
        // EncodeChromaCandidate takes the slice type and QP from the record, so both are set
        // before the call.
        rec->sliceType = ctx->sliceType;
        rec->chromaQp = chromaQp;
        cbp = static_cast<uint8_t>(EncodeChromaCandidate(rec, ctx->fieldPic, ctx->scalingMatrixFlag,
                                                         ctx->levelWeights[0].w4x4[4]));
        *recon = rec->reconResidual[0];
        if (cache) {
            // Unlike luma, the coding is made in rec and then copied to the entry. On this path
            // *recon keeps pointing into rec, which must outlive its use by the caller.
            Chroma* e = NextEntry(cache->chroma, &cache->chromaCount, &cache->chromaNext);
            std::memcpy(e->prediction, pred, sizeof e->prediction);
            // Without levels the reconstruction is never read.
            if (cbp) std::memcpy(e->reconResidual, rec->reconResidual, sizeof e->reconResidual);
            std::memcpy(e->cbAc, rec->cbAcLevels, sizeof e->cbAc);
            std::memcpy(e->crAc, rec->crAcLevels, sizeof e->crAc);
            std::memcpy(e->dc, rec->dcLevels, sizeof e->dc);
            e->chromaQp = chromaQp;
            e->cbp = cbp;
            e->ssd = InterResidualCache::kSsdUnknown;
            cache->chromaUsed = e;
        }
    }
    // With an empty pattern the candidate's chroma levels keep what they held before, so readers
    // must go by the returned pattern.
    if (cbp) {
        int16_t* lv = ctx->coeffLevels->level;
        std::memcpy(lv + kCbAcLevels, cb, sizeof rec->cbAcLevels);
        std::memcpy(lv + kCrAcLevels, cr, sizeof rec->crAcLevels);
        std::memcpy(lv + kCbDcLevels, dc, sizeof rec->dcLevels);
    }
    return cbp;
}

// Rows of w bytes (16, 8 or 4), pitch 16.
void CopyRows(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t rows) {
    // The constant sizes let the compiler turn each memcpy into a plain load and store. Any width
    // other than 16 or 8 copies 4 bytes.
    for (uint32_t y = 0; y < rows; ++y, src += 16, dst += 16) {
        if (w == 16) {
            std::memcpy(dst, src, 16);
        } else if (w == 8) {
            std::memcpy(dst, src, 8);
        } else {
            std::memcpy(dst, src, 4);
        }
    }
}

// The three words of 4x4 block k (luma4x4BlkIdx order) of f.
const uint32_t* BlockWords(const InterResidualCache::MotionField& f, uint32_t k) {
    // A field of four entries is read as if it had sixteen: block 13 takes entry 3. Fields of
    // different granularity can thus be compared block by block.
    return f.block[f.blocks == 16 ? k : k >> 2];
}

// Copies into luma and chroma (pitch 16) each partition of the current candidate whose blocks
// have the motion of the same blocks of a prediction in the cache, and returns the mask of the
// partitions left (bit i: partition i). Samples depend on the motion alone, so the copy is the
// prediction.
uint32_t CopyKnownPartitions(const EncoderMbContext* ctx, const InterResidualCache& cache,
                             const InterResidualCache::MotionField& field, uint8_t* luma,
                             uint8_t* chroma) {
    // Call it only after MotionFieldOf has succeeded, which bounds the partition count and the
    // shape code used here.
    const MbPredState* ps = ctx->predState;
    const uint32_t n = ps->partCount;
    const PartitionShapeRecord& sr = PartitionShapeTable[ps->parts[0].shapeCode];
    uint32_t left = (1u << n) - 1;
    // One partition: only a whole match, which the caller has looked for.
    if (n == 1) return left;
    // The head stops before the blocks count, so an entry stored with 4 blocks can still supply
    // partitions to a field with 16, and the reverse.
    constexpr size_t kHead = offsetof(InterResidualCache::MotionField, blocks);
    for (int j = 0; j < cache.predictionCount && left; ++j) {
        const InterResidualCache::Prediction& e = cache.prediction[j];
        if (std::memcmp(&e.motion, &field, kHead) != 0) continue;
        // A partition is marked as soon as one of its 4x4 blocks differs, using the current
        // candidate's partition layout; the cached prediction may have been split differently.
        uint32_t differs = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            if (std::memcmp(BlockWords(e.motion, k), BlockWords(field, k), 12) != 0)
                differs |= 1u << sr.partIndex[k];
        }
        // With two partitions both still open (left = 3) and a difference only in the second
        // (differs = 2), found is 1: the first is copied and left becomes 2. Later entries may
        // supply the rest.
        const uint32_t found = left & ~differs;
        if (!found) continue;
        for (uint32_t i = 0; i < n; ++i) {
            if (!(found >> i & 1)) continue;
            const uint32_t first = sr.firstBlock[i];
            const uint32_t w = sr.size[i][0], h = sr.size[i][1];
            // Byte offsets in planes of pitch 16. A partition starting at x 8, y 8 lies at 136 in
            // luma and, with half the rows but the same byte column, at 72 in chroma.
            const uint32_t at = 16u * kBlock4x4PelY[first] + kBlock4x4PelX[first];
            const uint32_t chromaAt = 16u * (kBlock4x4PelY[first] / 2) + kBlock4x4PelX[first];
            CopyRows(e.luma + at, luma + at, w, h);
            // Interleaved chroma has w / 2 sample pairs per row, which is again w bytes; only the
            // height is halved.
            CopyRows(e.chroma + chromaAt, chroma + chromaAt, w, h / 2);
        }
        left &= ~found;
    }
    return left;
}

}  // namespace

// Tries a whole cached prediction first, then single partitions, and predicts only what remains.
// Without a cache, or when the motion cannot serve as a key, everything is predicted and nothing
// stored, and predictionUsed stays null.
void PredictInterMbCached(EncoderMbContext* ctx, uint8_t* luma, uint8_t* chroma,
                          InterResidualCache* cache) {
    alignas(16) InterResidualCache::MotionField field;
    if (cache) cache->predictionUsed = nullptr;
    if (!cache || !MotionFieldOf(ctx, &field)) {
        (void)ReconstructInterMbEnc(ctx, nullptr, nullptr, luma, chroma);
        return;
    }
    using Prediction = InterResidualCache::Prediction;
    Prediction* seen =
        FindEntry(cache->prediction, cache->predictionCount, [&](const Prediction& e) {
            // The block counts are compared first because the number of bytes to compare depends
            // on them.
            return e.motion.blocks == field.blocks &&
                   std::memcmp(&e.motion, &field, MotionFieldBytes(field)) == 0;
        });
    if (seen) {
        std::memcpy(luma, seen->luma, sizeof seen->luma);
        std::memcpy(chroma, seen->chroma, sizeof seen->chroma);
        cache->predictionUsed = seen;
        return;
    }
    if (SimdOn()) {
        // Partitions whose motion an earlier prediction holds are copied from it; the planar
        // road predicts the others alone.
        const uint32_t left = CopyKnownPartitions(ctx, *cache, field, luma, chroma);
        // Zero means that several earlier predictions together covered the whole macroblock.
        if (left) {
            const MbPlaneDesc dst{luma, 16, chroma, 16};
            PredictInterMbPartsPlanarSse2(ctx, &dst, left);
        }
    } else {
        (void)ReconstructInterMbEnc(ctx, nullptr, nullptr, luma, chroma);
    }
    // The entry is claimed only now: it may be the oldest one, from which partitions were just
    // copied, and a claimed but unfilled entry would have been searched as valid.
    Prediction* e = NextEntry<InterResidualCache::kPredictions>(
        cache->prediction, &cache->predictionCount, &cache->predictionNext);
    std::memcpy(&e->motion, &field, MotionFieldBytes(field));
    std::memcpy(e->luma, luma, sizeof e->luma);
    std::memcpy(e->chroma, chroma, sizeof e->chroma);
    // Distortions measured for the entry's earlier contents no longer apply.
    e->lumaSsd = e->chromaSsd = InterResidualCache::kSsdUnknown;
    cache->predictionUsed = e;
}

// Predicts, codes luma and chroma, then adds the reconstructed residual. The addition must come
// last, since both codings compare and store the bare prediction as their cache key.
void CodeInterMbResidual(EncoderMbContext* ctx, uint8_t* predLuma, uint8_t* predChroma,
                         InterResidualCache* cache) {
    const PictureBuffer& b = ctx->picture->pictureBuffer;
    MbInfo& info = *ctx->mbInfo;
    const MbPlaneDesc source{
        b.lumaOrigin + ptrdiff_t{16} * ctx->mbY * b.lumaStride + 16 * ctx->mbX, b.lumaStride,
        b.chromaOrigin + ptrdiff_t{8} * ctx->mbY * b.chromaStride + 16 * ctx->mbX, b.chromaStride};
    const MbPlaneDesc prediction{predLuma, 16, predChroma, 16};
    alignas(16) int16_t lumaResidual[256];
    alignas(16) int16_t lumaRecon[256];
    alignas(16) ChromaCandidate chroma;
    PredictInterMbCached(ctx, predLuma, predChroma, cache);
    // Cleared for every candidate, so an entry used by an earlier one is not taken for this one's;
    // without chroma, chromaUsed stays null.
    if (cache) cache->lumaUsed = nullptr, cache->chromaUsed = nullptr;
    // The residual is formed once, and only when a coding is not taken from the cache.
    bool formed = false;
    // One call forms luma and chroma together, so whichever coding first misses the cache pays for
    // both. If both hit, the residual buffers stay unwritten and are not read.
    const auto formResidual = [&] {
        if (formed) return;
        formed = true;
        Pick(kComputeResidualMbPair)(&source, &prediction, lumaResidual, &chroma.residual[0][0]);
    };
    const int16_t* lumaAdd = nullptr;
    info.lumaCbp =
        CodeInterLuma(ctx, predLuma, lumaResidual, formResidual, lumaRecon, cache, &lumaAdd);
    info.chromaCbp = 0;
    const int16_t* chromaAdd = nullptr;
    if (ctx->predState->chromaFormat)
        info.chromaCbp = CodeInterChroma(ctx, predChroma, &chroma, formResidual, cache, &chromaAdd);
    // A plane with an empty pattern is passed as null. For chroma this is required: a cache entry
    // without levels does not hold a valid reconstruction.
    const int16_t* const add[3] = {info.lumaCbp ? lumaAdd : nullptr, nullptr,
                                   info.chromaCbp ? chromaAdd : nullptr};
    // With both patterns empty, the prediction already is the reconstruction.
    if (add[0] || add[2]) AddResidualMb(ctx, add, &prediction);
}

// Codes chroma in the mode already chosen in the prediction state. Prediction reads the
// neighbouring samples from the current picture, so those macroblocks must be reconstructed there
// first.
uint8_t CodeIntraMbChroma(EncoderMbContext* ctx) {
    const MbPredState& pred = *ctx->predState;
    const MbInfo& info = *ctx->mbInfo;
    const uint32_t constrained = pred.constrainedIntraPred;
    const uint32_t top = IntraNeighbourUsable(ctx->nb.top, constrained) ? 1 : 0;
    const uint32_t left = IntraNeighbourUsable(ctx->nb.left, constrained) ? 1 : 0;
    const PictureBuffer& b = ctx->picture->pictureBuffer;
    const uint8_t* src = b.chromaOrigin + ptrdiff_t{8} * ctx->mbY * b.chromaStride + 16 * ctx->mbX;
    const uint8_t mode = pred.intraChromaPredMode;
    ChromaCandidate rec;
    rec.predMode = mode;
    (void)PredictChromaIntraResidual(src, b.chromaStride, &rec.prediction[0][0],
                                     &rec.residual[0][0], top, left, mode);
    rec.sliceType = ctx->sliceType;
    rec.chromaQp = static_cast<uint8_t>(
        ChromaQpPacked(info.qpY, static_cast<uint32_t>(static_cast<int32_t>(info.cbQpOffset))));
    // Index 1 selects the intra chroma weights, where the inter path uses 4.
    const uint32_t cbp = EncodeChromaCandidate(&rec, ctx->fieldPic, ctx->scalingMatrixFlag,
                                               ctx->levelWeights[0].w4x4[1]);
    int16_t* lv = ctx->coeffLevels->level;
    // The levels are copied even if the pattern is zero, unlike in CodeInterChroma.
    std::memcpy(lv + kCbAcLevels, rec.cbAcLevels, sizeof rec.cbAcLevels);
    std::memcpy(lv + kCrAcLevels, rec.crAcLevels, sizeof rec.crAcLevels);
    std::memcpy(lv + kCbDcLevels, rec.dcLevels, sizeof rec.dcLevels);
    (void)ReconChromaIntra(ctx, &rec.reconResidual[0][0], top, left, left, mode);
    return static_cast<uint8_t>(cbp);
}

namespace {

// The intra-mode syntax, the luma coded block pattern and the final mb_type of an intra
// candidate whose chroma pattern is set.
void FinishIntraSyntax(EncoderMbContext* ctx) {
    // mbType 0 on entry means I_NxN; anything else is finished as intra 16x16 and gets its final
    // type here. A later I_NxN trial on the same MbInfo must therefore have mbType set back to 0
    // first.
    MbInfo& info = *ctx->mbInfo;
    MbPredState& pred = *ctx->predState;
    MacroblockContextRecord& rec = *ctx->curRecord;
    const LumaCodingWorkspace& ws = *ctx->lumaWork;
    const bool nxn = info.mbType == 0;
    const bool eight = nxn && info.transformSize8x8;
    // NeighbourModeArray reads this flag when later macroblocks look at this record.
    rec.cabac.transformSize8x8 = eight ? 1 : 0;
    if (nxn) {
        const uint8_t* modes[3] = {eight ? rec.intraModes2 : rec.intraModes,
                                   NeighbourModeArray(ctx->nb.left),
                                   NeighbourModeArray(ctx->nb.top)};
        uint8_t cbp = 0;
        if (!eight) {
            // The decision of this macroblock signalled the modes from the same neighbours.
            const bool signalled = pred.intra4x4Signalled != 0;
            for (uint32_t b = 0; b < 16; ++b) {
                if (!signalled) {
                    const uint32_t pm = PredIntra4x4Mode(b, pred.constrainedIntraPred, modes);
                    // Only the low four bits of a stored mode byte are the mode.
                    SignalMode(rec.intraModes[b] & 15u, pm, &pred.prevIntraPredModeFlag[b],
                               &pred.remIntraPredMode[b]);
                }
                // The entries already hold their bits in pattern position, so OR gathers them;
                // blocks without levels add nothing.
                cbp |= ws.blockCbp[b];
            }
        } else {
            for (uint32_t b = 0; b < 4; ++b) {
                const uint32_t pm = PredIntra8x8Mode(b, pred.constrainedIntraPred, modes);
                // An 8x8 block's mode is read at its first 4x4 position, and its syntax goes after
                // the sixteen 4x4 slots: block 2 reads intraModes2[8] and writes slot 18.
                SignalMode(rec.intraModes2[4 * b] & 15u, pm, &pred.prevIntraPredModeFlag[16 + b],
                           &pred.remIntraPredMode[16 + b]);
                cbp |= ws.blockCbp[b];
            }
        }
        info.lumaCbp = cbp & 15;
    } else {
        // For intra 16x16 the first entry holds the pattern of the whole macroblock.
        info.lumaCbp = ws.blockCbp[0];
        // Filling both arrays also removes modes left by an I_NxN trial on the same record.
        std::memset(rec.intraModes, 0x12, sizeof rec.intraModes);
        std::memset(rec.intraModes2, kIntraModeResetByte, sizeof rec.intraModes2);
        // Mode 2 with chroma pattern 1 and luma pattern 15 gives 1 + 2 + 4 + 12 = 19. The types
        // run from 1 to 24, which is why the chroma pattern must be final before this point.
        info.mbType = static_cast<uint8_t>(1 + ctx->intra16x16Mode + 4 * info.chromaCbp +
                                           (info.lumaCbp == 15 ? 12 : 0));
    }
    (void)MbTypeToPartitions(info.mbClass, info.mbType, info.transformSize8x8, pred.parts);
    // Read after the partitions have been refilled from the final type.
    pred.mbPredCode = pred.parts[0].predCode;
}

// The chroma of the intra trials coded from the chroma search's record of the chosen mode (its
// prediction and residual are the ones the picture gives), its levels and reconstruction into
// `trial`; returns the chroma coded block pattern.
uint8_t CodeIntraTrialChroma(EncoderMbContext* ctx, ChromaCandidate* rec, IntraChromaTrial* trial) {
    // Needs no picture access: the reconstruction is built in the trial from the record's own
    // prediction, so the result can be reused by further trials of the macroblock.
    const MbInfo& info = *ctx->mbInfo;
    rec->sliceType = ctx->sliceType;
    rec->chromaQp = static_cast<uint8_t>(
        ChromaQpPacked(info.qpY, static_cast<uint32_t>(static_cast<int32_t>(info.cbQpOffset))));
    const uint32_t cbp = EncodeChromaCandidate(rec, ctx->fieldPic, ctx->scalingMatrixFlag,
                                               ctx->levelWeights[0].w4x4[1]);
    std::memcpy(trial->cbAc, rec->cbAcLevels, sizeof trial->cbAc);
    std::memcpy(trial->crAc, rec->crAcLevels, sizeof trial->crAc);
    std::memcpy(trial->dc, rec->dcLevels, sizeof trial->dc);
    // The prediction is copied first because the residual is then added to it in place, over 8
    // rows of 16 bytes.
    std::memcpy(trial->recon, rec->prediction, sizeof trial->recon);
    Pick(kAddResidualRowsPair)(trial->recon, 16, &rec->reconResidual[0][0], 8);
    return static_cast<uint8_t>(cbp);
}

// clip(prediction + reconstructed residual) of the candidate's luma, rows `pitch` apart.
void ReconLuma(const LumaCodingWorkspace& ws, uint8_t* luma, ptrdiff_t pitch) {
    Pick(kReconLumaMbPair)(ws.prediction, ws.reconResidual, luma, pitch);
}

}  // namespace

// Chroma goes first because the 16x16 mb_type contains its pattern. Luma is then reconstructed
// straight into the current picture, where later macroblocks predict from it.
void FinishIntraMacroblock(EncoderMbContext* ctx) {
    MbInfo& info = *ctx->mbInfo;
    info.chromaCbp = ctx->predState->chromaFormat ? CodeIntraMbChroma(ctx) : 0;
    FinishIntraSyntax(ctx);
    const PictureBuffer& b = ctx->picture->pictureBuffer;
    ReconLuma(*ctx->lumaWork,
              b.lumaOrigin + ptrdiff_t{16} * ctx->mbY * b.lumaStride + 16 * ctx->mbX, b.lumaStride);
}

// Completes the syntax as FinishIntraMacroblock does, but returns the distortion of luma plus
// chroma instead of writing the luma to the picture. Chroma is coded by the first trial and reused
// by the others, so the caller must clear ready for a new macroblock, chroma mode or QP.
uint32_t FinishIntraMacroblockTrial(EncoderMbContext* ctx, IntraChromaTrial* chroma,
                                    ChromaCandidate* searched, const uint8_t* sourceLuma,
                                    const uint8_t* sourceChroma) {
    MbInfo& info = *ctx->mbInfo;
    int16_t* lv = ctx->coeffLevels->level;
    uint32_t chromaSsd = 0;
    if (ctx->predState->chromaFormat == 0) {
        info.chromaCbp = 0;
    } else if (chroma->ready) {
        // The levels are copied again on reuse, as the current candidate may have a different
        // level buffer from the trial that coded them.
        std::memcpy(lv + kCbAcLevels, chroma->cbAc, sizeof chroma->cbAc);
        std::memcpy(lv + kCrAcLevels, chroma->crAc, sizeof chroma->crAc);
        std::memcpy(lv + kCbDcLevels, chroma->dc, sizeof chroma->dc);
        info.chromaCbp = chroma->cbp;
        chromaSsd = chroma->ssd;
    } else {
        chroma->cbp = CodeIntraTrialChroma(ctx, searched, chroma);
        std::memcpy(lv + kCbAcLevels, chroma->cbAc, sizeof chroma->cbAc);
        std::memcpy(lv + kCrAcLevels, chroma->crAc, sizeof chroma->crAc);
        std::memcpy(lv + kCbDcLevels, chroma->dc, sizeof chroma->dc);
        // The chroma's part alone: the luma measured against itself adds nothing.
        RdCost c;
        // Zero lambda and zero bits leave only the distortion of interest, which is kept for the
        // later trials.
        MbSsd(0.0, 0, sourceLuma, sourceChroma, sourceLuma, chroma->recon, &c);
        chroma->ssd = c.distortion;
        chroma->ready = 1;
        info.chromaCbp = chroma->cbp;
        chromaSsd = chroma->ssd;
    }
    // Must follow all three chroma branches, each of which sets info.chromaCbp.
    FinishIntraSyntax(ctx);
    const LumaCodingWorkspace& ws = *ctx->lumaWork;
    // Luma is reconstructed only to be measured against the source; the sum is a squared error
    // without any bit cost.
    return PickNotOff(kReconLumaSsdPair)(ws.prediction, ws.reconResidual, sourceLuma) + chromaSsd;
}

}  // namespace zx
