/*
 * Predicts one macroblock's luma and chroma from its partition records. A builder checks the
 * records, resolves each one's vector, reference picture and half-sample cache, and sorts the jobs
 * into a bi-predicted and a single-list array. Only when every record has passed does it call an
 * executor, so bad data leaves the destination untouched. The executor combines the bi jobs from
 * private buffers over the whole macroblock and then writes the single-list jobs over their own
 * rectangles, so the two passes cannot change places. Both stages are templates over the context
 * layout and the field or frame form, which the functions at the end instantiate.
 */
#include "inter/motion_comp.h"

#include <algorithm>
#include <cstring>

#include "base/dpb.h"
#include "base/half_pel_cache.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "inter/blocked_ref.h"
#include "inter/interpolate.h"
#include "inter/mc_context_b.h"

namespace zx {

namespace {

// The form alone changes nothing: the builder and the executors also test the context's field
// picture flag or MBAFF mode before they treat a macroblock as field coded.
enum class McForm { kField, kFrame };

// What the drivers and executors read of a context layout, and the kernels they run.
template <class Ctx>
struct McContext;

template <>
struct McContext<SliceMbContext> {
    // Field macroblocks of MBAFF pairs: indices halved, field caches read.
    static constexpr bool kPairFields = true;
    static const PictureBuffer& Current(const SliceMbContext* c) {
        return c->picture->pictureBuffer;
    }
    static uint32_t MbaffMode(const SliceMbContext* c) { return c->fieldMode; }
    static bool FieldPic(const SliceMbContext* c) { return c->fieldPic != 0; }
    static bool BottomMb(const SliceMbContext* c) { return c->bottomField != 0; }
    static const MbPredState& Pred(const SliceMbContext* c) { return *c->predState; }
    static const PartitionRecord* Parts(const SliceMbContext* c) { return c->predState->parts; }
    static uint32_t PartCount(const SliceMbContext* c) { return c->predState->partCount; }
    static const PartitionRecord* Motion(const SliceMbContext* c) { return c->curRecord->motion; }
    // Any nonzero l selects list 1.
    static Picture* const* RefList(const SliceMbContext* c, uint32_t l) {
        return l ? c->refList1 : c->refList0;
    }
    static constexpr auto kQpel = InterpLumaQpelBlocked;
    static constexpr auto kHpel = InterpLumaHpelBlocked;
    static constexpr auto kChroma = InterpChromaCbCr;
};

template <>
struct McContext<SliceMbContextB> {
    // False keeps the pair branches of SelectReference and the field caches of ExecuteJobs out of
    // this layout: indices are used as coded and halfPelCache[0] is read even when mbaffMode is 2.
    static constexpr bool kPairFields = false;
    static const PictureBuffer& Current(const SliceMbContextB* c) { return *c->pictureView; }
    static uint32_t MbaffMode(const SliceMbContextB* c) { return c->mbaffMode; }
    static bool FieldPic(const SliceMbContextB* c) { return c->fieldPicFlag != 0; }
    static bool BottomMb(const SliceMbContextB* c) { return c->bottomFieldMb != 0; }
    static const MbPredState& Pred(const SliceMbContextB* c) { return *c->predState; }
    static const PartitionRecord* Parts(const SliceMbContextB* c) { return c->partitions; }
    // The count byte follows the sixteen record slots.
    static uint32_t PartCount(const SliceMbContextB* c) {
        // The pointer must lead into a full sixteen-slot list, since the byte is read whatever the
        // number of used records. MotionCompensateMb rejects a count above 16 before it reads a
        // record.
        return *reinterpret_cast<const uint8_t*>(c->partitions + 16);
    }
    static const PartitionRecord* Motion(const SliceMbContextB* c) { return c->motionVectors; }
    // A null refLists gives a null array, which SelectReference reports as bad data.
    static Picture* const* RefList(const SliceMbContextB* c, uint32_t l) {
        return c->refLists ? c->refLists[l] : nullptr;
    }
    static constexpr auto kQpel = InterpLumaQpelBlockedAlt;
    static constexpr auto kHpel = InterpLumaHpelBlockedAlt;
    static constexpr auto kChroma = InterpChromaCbCrAlt;
};

// ---- Executors ----

struct Bounds {
    // Same order as the first half of McBlockRect: luma x, chroma x, luma y, chroma y. Indices 2
    // and 3 are thus the vertical limits.
    int32_t low[4];
    int32_t high[4];
};

// The reference's own extent, so that a reference of another size is never read outside its
// blocked layout.
void ClampLumaToReference(const HalfPelCache* c, int32_t* x, int32_t* y) {
    // Only the upper end is limited here; the caller has already applied the lower bounds. A cache
    // 8 macroblocks wide gives w = 128, so x stops at 130.
    const int32_t w = static_cast<int32_t>(16 * HalfPelCacheMbWidth(c));
    const int32_t h = static_cast<int32_t>(16 * HalfPelCacheMbRows(c));
    *x = std::min(*x, w + 2);
    *y = std::min(*y, h + 2);
}

// The combination of the bi-predicted private buffers: their average, or list 1's buffer
// when it already holds the weighted sum.
void CombineBiSse2(const uint8_t lumaBuf[2][256], const uint8_t chromaBuf[2][128],
                   const MbDestination* dst, bool average) {
    // Full 16-byte rows are stored, including columns that belong to single-list partitions. Those
    // are written afterwards by pass 1.
    for (int row = 0; row < 16; ++row) {
        const __m128i a = simd::Load16(lumaBuf[0] + 16 * row);
        const __m128i b = simd::Load16(lumaBuf[1] + 16 * row);
        simd::Store16(dst->luma + row * dst->lumaPitch, average ? simd::AvgU8(a, b) : b);
    }
    // Eight rows of 16 bytes: each row holds eight interleaved CbCr pairs.
    for (int row = 0; row < 8; ++row) {
        const __m128i a = simd::Load16(chromaBuf[0] + 16 * row);
        const __m128i b = simd::Load16(chromaBuf[1] + 16 * row);
        simd::Store16(dst->chroma + row * dst->chromaPitch, average ? simd::AvgU8(a, b) : b);
    }
}

// Runs the jobs already built for one macroblock. Index 0 of counts and lists holds the
// bi-predicted jobs, index 1 the single-list ones. The reference pictures and caches in the slots
// are used without a check, so they must have been selected and created beforehand, as
// MotionCompensateMb does.
template <class Ctx, McForm Form, bool Simd>
void ExecuteJobs(Ctx* ctx, const MbDestination* dst, const uint32_t counts[2],
                 McJob* const lists[2]) {
    using C = McContext<Ctx>;
    if (counts[0] == 0 && counts[1] == 0) return;
    const PictureBuffer& cur = C::Current(ctx);
    // Field macroblocks of MBAFF pairs: placed at field row 16 (mbY / 2) and clamped against
    // the field height. The second layout clamps so in both forms but halves the row only in
    // the field form; the SSE2 executors never see such macroblocks.
    const bool pair = !Simd && C::MbaffMode(ctx) == 2;
    const bool pairRow = pair && Form == McForm::kField;
    const bool pairBounds = pair && (Form == McForm::kField || !C::kPairFields);
    const bool useFieldCache =
        C::kPairFields && Form == McForm::kField && !Simd && C::MbaffMode(ctx) != 0;
    // Both macroblocks of a pair land on the same field row: mbY 6 and 7 each give 16 * 3 = 48.
    const int32_t rowOrigin = static_cast<int32_t>(16 * (pairRow ? ctx->mbY / 2 : ctx->mbY));
    const int32_t colOrigin = static_cast<int32_t>(16 * ctx->mbX);
    Bounds b;
    // The bounds are copied because the pair case below replaces two of them for this call only.
    std::memcpy(b.low, cur.refLowBounds, sizeof b.low);
    std::memcpy(b.high, cur.refHighBounds[0], sizeof b.high);
    if (pairBounds) {
        // Only the vertical limits change, as a field has fewer lines than its frame but the same
        // width.
        b.high[2] = cur.refHighBounds[1][2];
        b.high[3] = cur.refHighBounds[1][3];
    }
    const WeightedPredTable& wt = C::Pred(ctx).weights;

    alignas(16) uint8_t lumaBuf[2][256];
    alignas(16) uint8_t chromaBuf[2][128];
    // The offsets are -256 and -128, the distance from any sample of buffer 1 back to the same
    // sample of buffer 0. They fit only destinations inside buffer 1; the single-list pass hands
    // them on too, but with bi 0.
    const int32_t lumaPass0 = static_cast<int32_t>(lumaBuf[0] - lumaBuf[1]);
    const int32_t chromaPass0 = static_cast<int32_t>(chromaBuf[0] - chromaBuf[1]);

    // Predicts one job from slot s into the macroblock whose top left samples are luma and chroma;
    // the job's own offset is added here. The weighted and bi arguments follow the kernels'
    // convention, and pass goes to the chroma kernel.
    auto predict = [&](const McJob& job, uint32_t s, uint8_t* luma, uint32_t lumaPitch,
                       uint8_t* chroma, uint32_t chromaPitch, uint32_t weighted, uint32_t bi,
                       uint32_t pass) {
        const McJobSlot& slot = job.slot[s];
        PictureBuffer* refBuf = &slot.refPicture->pictureBuffer;
        HalfPelCache* cache = useFieldCache ? slot.refFieldCache : refBuf->halfPelCache[0];
        const int32_t x = job.blockX, y = job.blockY, w = job.blockWidth, h = job.blockHeight;
        McBlockRect r;
        // The shift rounds down, so it pairs with the & 3 below for negative vectors as well: -5
        // gives -2 whole samples and 3 quarters. Clamping moves only the whole-sample position;
        // the fraction still comes from the unclamped vector.
        int32_t lx = std::clamp(colOrigin + x + (slot.mvX >> 2), b.low[0], b.high[0]);
        int32_t ly = std::clamp(rowOrigin + y + (slot.mvY >> 2), b.low[2], b.high[2]);
        ClampLumaToReference(cache, &lx, &ly);
        // The reference's blocked rows are built band by band as blocks first reach them
        // (the quarter positions read one line below the block).
        if (BlockedLayoutPending(cache)) EnsureBlockedLinesBuilt(cache, ly, ly + h);
        r.lumaX0 = lx;
        r.lumaY0 = ly;
        r.lumaX1 = lx + w - 1;
        r.lumaY1 = ly + h - 1;
        // Chroma positions stay in luma sample units, hence >> 2 although the vector counts
        // eighths. A vector of 13 gives 3 here and 5 in cdx: luma unit 3 lies in chroma sample 1,
        // and 13 / 8 is 1 and 5 eighths.
        r.chromaX0 = std::clamp(colOrigin + x + (slot.chromaMvX >> 2), b.low[1], b.high[1]);
        r.chromaY0 = std::clamp(rowOrigin + y + (slot.chromaMvY >> 2), b.low[3], b.high[3]);
        r.chromaX1 = r.chromaX0 + w - 1;
        r.chromaY1 = r.chromaY0 + h - 1;
        uint8_t* ld = luma + x + y * lumaPitch;
        // A CbCr pair takes two bytes for two luma columns, so x is used unchanged while the rows
        // are halved. A partition at (8, 8) starts at byte 8 of chroma row 4.
        uint8_t* cd = chroma + x + (y / 2) * chromaPitch;
        // For mvX 5 and mvY 2 the index is 1 * 4 + 2 = 6 and the code 0x0e: plane A is 2 (h) and
        // plane B is 3 (j), which the quarter kernel averages.
        const uint8_t code = kSubPelPlaneCode[(slot.mvX & 3) * 4 + (slot.mvY & 3)];
        // An odd component means a quarter position, made from two planes. With both even, one
        // plane is enough and bits 0-1 of the code name it: a fraction of (2, 2) has index 10,
        // code 0x03, plane j.
        const bool quarter = ((slot.mvX | slot.mvY) & 1) != 0;
        const uint32_t cdx = static_cast<uint32_t>(slot.chromaMvX & 7);
        const uint32_t cdy = static_cast<uint32_t>(slot.chromaMvY & 7);
        // The SSE2 kernels accept only SliceMbContext, so this branch has to be discarded at
        // compile time for the second layout, which is instantiated with Simd false.
        if constexpr (Simd) {
            if (!weighted) {
                if (quarter) {
                    InterpLumaQpelBlockedSse2(cache, &r, ld, code, lumaPitch);
                } else {
                    InterpLumaHpelBlockedSse2(cache, &r, code & 3u, ld, lumaPitch);
                }
                InterpChromaCbCrSse2(refBuf, &r, cdx, cdy, cd, chromaPitch, ctx, &job, pass);
                return;
            }
            // Weighted: the unweighted prediction into a scratch block, then weighted into
            // place (a bi job's list-0 block lies at the same offset from its destination).
            alignas(16) uint8_t block[16 * 16];
            if (quarter) {
                InterpLumaQpelBlockedSse2(cache, &r, block, code, 16);
            } else {
                InterpLumaHpelBlockedSse2(cache, &r, code & 3u, block, 16);
            }
            WeightPredLumaRowsSse2(w, h, block, 16, ld, lumaPitch, bi, ctx, &job, lumaPass0);
            // The scratch block is used again for chroma, so the luma weighting above has to be
            // finished first.
            InterpChromaCbCrSse2(refBuf, &r, cdx, cdy, block, 16, ctx, &job, pass);
            WeightPredChromaRowsSse2(w, h / 2, block, 16, cd, chromaPitch, bi, ctx, &job,
                                     chromaPass0);
            return;
        }
        // The plain kernels weight while they interpolate and so need no scratch block.
        if (quarter) {
            C::kQpel(cache, &r, ld, code, lumaPitch, weighted, bi, ctx, &job, lumaPass0);
        } else {
            C::kHpel(cache, &r, code & 3u, ld, lumaPitch, weighted, bi, ctx, &job, lumaPass0);
        }
        C::kChroma(refBuf, &r, cdx, cdy, cd, chromaPitch, weighted, bi, ctx, &job, chromaPass0,
                   pass);
    };

    // Pass 0: bi-predicted jobs, list 0 then list 1 into the private buffers, then combined.
    if (counts[0]) {
        // The whole buffers are combined: samples no bi job covers (a job list that does not
        // tile the macroblock) combine as zeros, not as stack contents.
        std::memset(lumaBuf, 0, sizeof lumaBuf);
        std::memset(chromaBuf, 0, sizeof chromaBuf);
        // The list loop is the outer one because list 1's weighting reads the list-0 prediction
        // from buffer 0, which must be complete by then.
        for (uint32_t l = 0; l < 2; ++l) {
            // List 0 is always stored unweighted. With a nonzero biMode, list 1 is predicted with
            // weighted and bi both set, and buffer 1 then holds the final weighted sum of the two
            // lists.
            const uint32_t weighted = l ? wt.biMode : 0;
            for (uint32_t i = 0; i < counts[0]; ++i) {
                predict(lists[0][i], l, lumaBuf[l], 16, chromaBuf[l], 16, weighted, weighted, l);
            }
        }
        // With biMode 0 both buffers hold plain predictions and still have to be averaged;
        // otherwise buffer 1 is copied as it is.
        const bool average = wt.biMode == 0;
        if constexpr (Simd) {
            CombineBiSse2(lumaBuf, chromaBuf, dst, average);
        } else {
            // Same result as CombineBiSse2, sample by sample. The average rounds up at a half: 10
            // and 13 give (10 + 13 + 1) >> 1 = 12.
            for (int row = 0; row < 16; ++row) {
                uint8_t* d = dst->luma + row * dst->lumaPitch;
                for (int i = 0; i < 16; ++i) {
                    d[i] = average
                               ? static_cast<uint8_t>(
                                     (lumaBuf[0][16 * row + i] + lumaBuf[1][16 * row + i] + 1) >> 1)
                               : lumaBuf[1][16 * row + i];
                }
            }
            // The row is 16 bytes wide as for luma, with Cb and Cr averaged alike, so the
            // interleaving needs no special care.
            for (int row = 0; row < 8; ++row) {
                uint8_t* d = dst->chroma + row * dst->chromaPitch;
                for (int i = 0; i < 16; ++i) {
                    d[i] = average ? static_cast<uint8_t>((chromaBuf[0][16 * row + i] +
                                                           chromaBuf[1][16 * row + i] + 1) >>
                                                          1)
                                   : chromaBuf[1][16 * row + i];
                }
            }
        }
    }
    // Pass 1: single-list jobs straight into the destination.
    const uint32_t weighted = (wt.uniFlag != 0 || wt.biMode == 1) ? 1 : 0;
    // These jobs have to follow the combination, which has overwritten the whole macroblock if
    // there was a bi job. They are weighted if uniFlag is set or biMode is 1; any other biMode
    // affects bi jobs alone.
    for (uint32_t i = 0; i < counts[1]; ++i) {
        const McJob& job = lists[1][i];
        // A single-list job keeps its reference index in slot 0, which also chooses the
        // chroma field.
        predict(job, 0, dst->luma, dst->lumaPitch, dst->chroma, dst->chromaPitch, weighted, 0, 0);
    }
}

// ---- Drivers ----

// Creates the cache; its blocked rows are built by the executor as the blocks reach them.
Status PrepareCache(HalfPelCache* c) {
    // A failure to create the cache is passed on to the caller of the builder.
    if (!c) return Status::kBadData;
    return EnsureHalfPelCacheCreated(c);
}

// Reference picture, cache and chroma vector of one slot.
template <class Ctx, McForm Form>
Status SelectReference(const Ctx* ctx, uint32_t list, uint32_t k, McJobSlot* slot,
                       HalfPelCache** cache) {
    using C = McContext<Ctx>;
    // Expects slot->mvY to be set, since the chroma vector is derived from it. The index k comes
    // straight from the partition record, so it is checked against the list size and for an empty
    // entry before use.
    Picture* const* refs = C::RefList(ctx, list);
    if (!refs) return Status::kBadData;
    // Chroma follows the luma vector unless the current field and the reference field differ in
    // parity.
    slot->chromaMvY = slot->mvY;
    const bool pairField = C::kPairFields && Form == McForm::kField && C::MbaffMode(ctx) == 2;
    // In a field macroblock of a pair, two indices share one frame entry: 4 and 5 both name entry
    // 2, and the low bit chooses the field further down.
    const uint32_t entry = pairField ? k / 2 : k;
    if (entry >= static_cast<uint32_t>(kRefListEntries) || !refs[entry]) return Status::kBadData;
    Picture* ref = refs[entry];
    slot->refPicture = ref;
    PictureBuffer& rb = ref->pictureBuffer;
    if (!pairField) {
        if (Form == McForm::kField && C::FieldPic(ctx)) {
            // Fields of opposite parity are offset vertically, which H.264 corrects in the chroma
            // vector only: a top field macroblock with mvY 6 that refers to a bottom field gets 4,
            // and the reverse case gets 8.
            if (!C::BottomMb(ctx) && rb.bottomField) slot->chromaMvY = slot->mvY - 2;
            if (C::BottomMb(ctx) && !rb.bottomField) slot->chromaMvY = slot->mvY + 2;
        }
        *cache = rb.halfPelCache[0];
        return *cache ? Status::kOk : Status::kBadData;
    }
    // H.264 8.4.2.1: an even index names the field of the macroblock's own parity.
    const bool bottomRef = C::BottomMb(ctx) == ((k & 1) == 0);
    // Entry 1 holds the top field's cache and entry 2 the bottom field's. For a bottom macroblock,
    // index 3 is odd and so names the other parity: list entry 1, its top field, and a chroma
    // vector moved by +2.
    slot->refFieldCache = rb.halfPelCache[bottomRef ? 2 : 1];
    if (!C::BottomMb(ctx) && bottomRef) slot->chromaMvY = slot->mvY - 2;
    if (C::BottomMb(ctx) && !bottomRef) slot->chromaMvY = slot->mvY + 2;
    *cache = slot->refFieldCache;
    return *cache ? Status::kOk : Status::kBadData;
}

// Builds the jobs of one macroblock and passes them to the executor. The first bad record ends the
// work with its status before any sample is written, though caches for earlier records may already
// have been created. With no records the executor gets two zero counts, writes nothing, and the
// result is kOk.
template <class Ctx, McForm Form>
Status MotionCompensateMb(Ctx* ctx, const MbDestination* dst,
                          void (*executor)(Ctx*, const MbDestination*, const uint32_t[2],
                                           McJob* const[2])) {
    using C = McContext<Ctx>;
    const PartitionRecord* parts = C::Parts(ctx);
    const uint32_t n = C::PartCount(ctx);
    // Each record goes to just one of the arrays, and n is at most 16, so neither can overflow.
    // The jobs live on this stack frame and are valid only during the executor call.
    McJob bi[kMcJobsPerList];
    McJob single[kMcJobsPerList];
    uint32_t counts[2] = {0, 0};
    if (n > 16) return Status::kBadData;
    if (n > 0) {
        // The shape code of the first record describes the layout of the whole macroblock; those
        // of the later records are not read.
        const uint32_t shape = parts[0].shapeCode;
        if (shape >= PartitionShapeTable.size()) return Status::kBadData;
        const PartitionShapeRecord& s = PartitionShapeTable[shape];
        const PartitionRecord* motion = C::Motion(ctx);
        for (uint32_t i = 0; i < n; ++i) {
            const PartitionRecord& r = parts[i];
            // Vectors come from the motion array, but the prediction code and reference indices
            // from the partition array. Both are indexed by the same i and must have matching
            // order.
            const PartitionRecord& m = motion[i];
            const uint32_t pc = r.predCode;
            const uint32_t first = s.firstBlock[i];
            // The range check also protects pc - kPredL0 below, which has to come out as list 0 or
            // 1 for a single-list record. The first block indexes tables of 4x4 block positions,
            // so 16 and above is refused.
            if (pc < kPredL0 || pc > kPredBi || first >= 16) return Status::kBadData;
            McJob& job = pc == kPredBi ? bi[counts[0]++] : single[counts[1]++];
            const uint32_t lists = pc == kPredBi ? 2 : 1;
            HalfPelCache* caches[2] = {nullptr, nullptr};
            for (uint32_t sl = 0; sl < lists; ++sl) {
                // A bi job uses slot 0 for list 0 and slot 1 for list 1. A single-list job fills
                // slot 0 even when it predicts from list 1; predCode keeps which list it was.
                const uint32_t list = pc == kPredBi ? sl : pc - kPredL0;
                McJobSlot& slot = job.slot[sl];
                slot.mvX = list ? m.mvL1[0] : m.mvL0[0];
                slot.mvY = list ? m.mvL1[1] : m.mvL0[1];
                slot.chromaMvX = slot.mvX;
                slot.predCode = pc;
                slot.refIdx = list ? r.refIdxL1 : r.refIdxL0;
                slot.refFieldCache = nullptr;
                if (Status st =
                        SelectReference<Ctx, Form>(ctx, list, slot.refIdx, &slot, &caches[sl]);
                    st != Status::kOk) {
                    return st;
                }
            }
            // Caches are created in a second loop, so a bi record whose list-1 reference is bad
            // causes no work for its list-0 cache.
            for (uint32_t sl = 0; sl < lists; ++sl) {
                if (Status st = PrepareCache(caches[sl]); st != Status::kOk) return st;
            }
            job.blockX = kBlock4x4PelX[first];
            job.blockY = kBlock4x4PelY[first];
            job.blockWidth = s.size[i][0];
            job.blockHeight = s.size[i][1];
            // Only the H.264 partition sizes go on. They also keep a block within the executor's
            // 16x16 scratch block and make h / 2 a whole number of chroma rows.
            if (!(job.blockWidth == 4 || job.blockWidth == 8 || job.blockWidth == 16) ||
                !(job.blockHeight == 4 || job.blockHeight == 8 || job.blockHeight == 16)) {
                return Status::kBadData;
            }
        }
    }
    McJob* const lists[2] = {bi, single};
    // The order of this pair must match counts: bi jobs first, single-list jobs second.
    executor(ctx, dst, counts, lists);
    return Status::kOk;
}

}  // namespace

// Plain executor that can place field macroblocks of MBAFF pairs: halved row, field height and
// field caches.
void RunMcJobsField(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                    McJob* const lists[2]) {
    ExecuteJobs<SliceMbContext, McForm::kField, false>(ctx, dst, counts, lists);
}
// The frame form keeps full rows, frame bounds and halfPelCache[0] whatever fieldMode says.
void RunMcJobsFrame(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                    McJob* const lists[2]) {
    ExecuteJobs<SliceMbContext, McForm::kFrame, false>(ctx, dst, counts, lists);
}
// With Simd set, every pair condition in ExecuteJobs is false, so this places blocks exactly as
// RunMcJobsFrameSse2 does. Field macroblocks of pairs have to go to RunMcJobsField.
void RunMcJobsFieldSse2(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                        McJob* const lists[2]) {
    ExecuteJobs<SliceMbContext, McForm::kField, true>(ctx, dst, counts, lists);
}
void RunMcJobsFrameSse2(SliceMbContext* ctx, const MbDestination* dst, const uint32_t counts[2],
                        McJob* const lists[2]) {
    ExecuteJobs<SliceMbContext, McForm::kFrame, true>(ctx, dst, counts, lists);
}
// For mbaffMode 2 the row is halved and the field height bounds the block, but the reference is
// still read through halfPelCache[0].
void RunMcJobsAlt1(SliceMbContextB* ctx, const MbDestination* dst, const uint32_t counts[2],
                   McJob* const lists[2]) {
    ExecuteJobs<SliceMbContextB, McForm::kField, false>(ctx, dst, counts, lists);
}
// Differs from RunMcJobsAlt1 only for mbaffMode 2, where the row is not halved.
void RunMcJobsAlt2(SliceMbContextB* ctx, const MbDestination* dst, const uint32_t counts[2],
                   McJob* const lists[2]) {
    ExecuteJobs<SliceMbContextB, McForm::kFrame, false>(ctx, dst, counts, lists);
}

// The same instantiation as RunMcJobsFrame.
void RunMcJobs(SliceMbContext* ctx, const McDestination* dst, const uint32_t counts[2],
               McJob* const jobs[2]) {
    ExecuteJobs<SliceMbContext, McForm::kFrame, false>(ctx, dst, counts, jobs);
}
void RunMcJobsSse2(SliceMbContext* ctx, const McDestination* dst, const uint32_t counts[2],
                   McJob* const jobs[2]) {
    ExecuteJobs<SliceMbContext, McForm::kFrame, true>(ctx, dst, counts, jobs);
}

// The field form's job builder moves the chroma vectors of field pictures across parity (and
// reads frame caches outside macroblock pairs); the frame executors place the blocks on the
// picture's own rows.
void MotionCompensateMb(SliceMbContext* ctx, const McDestination* dst) {
    // The explicit template arguments in the call below select the builder template instead of
    // this overload. Its status is dropped, so after a bad record dst simply keeps its earlier
    // contents.
    const RunMcJobsFn run = SimdOn() ? RunMcJobsSse2 : RunMcJobs;
    (void)MotionCompensateMb<SliceMbContext, McForm::kField>(ctx, dst, run);
}

Status MotionCompensateMbField(SliceMbContext* ctx, const MbDestination* dst) {
    // The SSE2 executor knows neither halved rows nor field caches, so any nonzero fieldMode takes
    // the plain one.
    const bool simd = SimdOn() && ctx->fieldMode == 0;
    return MotionCompensateMb<SliceMbContext, McForm::kField>(
        ctx, dst, simd ? kRunMcJobsFieldPair.sse2 : kRunMcJobsFieldPair.plain);
}
// No fieldMode test is needed to choose the executor: in this layout the frame form's row, bounds
// and cache do not depend on it.
Status MotionCompensateMbFrame(SliceMbContext* ctx, const MbDestination* dst) {
    return MotionCompensateMb<SliceMbContext, McForm::kFrame>(ctx, dst, Pick(kRunMcJobsFramePair));
}
// The second layout has plain executors only. This form still moves the chroma vector across
// parity when fieldPicFlag is set.
Status MotionCompensateMbFieldB(SliceMbContextB* ctx, const MbDestination* dst) {
    return MotionCompensateMb<SliceMbContextB, McForm::kField>(ctx, dst, RunMcJobsAlt1);
}
// In this form chromaMvY always equals mvY, even if fieldPicFlag is set.
Status MotionCompensateMbFrameB(SliceMbContextB* ctx, const MbDestination* dst) {
    return MotionCompensateMb<SliceMbContextB, McForm::kFrame>(ctx, dst, RunMcJobsAlt2);
}

}  // namespace zx
