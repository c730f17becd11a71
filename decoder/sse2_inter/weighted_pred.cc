/*
 * Blends motion-compensated prediction with the slice's weights and offsets, adds a residual when
 * there is one, and stores 8-bit samples. The public functions are thin wrappers that fix the
 * plane and block shape as template arguments and pick a partition record, either from the
 * caller's array or from the prediction state in the slice context. The vector templates resolve
 * the weight table and the record into lane constants, then hand the rows to CombineRows. The
 * plain wrappers take the same arguments as the argument form but run CombinePlain, a scalar loop.
 * The weight table in the prediction state has to be filled before a call and is only read here.
 */
#include "decoder/sse2_inter/weighted_pred.h"

#include <cstddef>

#include "base/partition_setup.h"
#include "decoder/sse2_inter/combine_impl.h"

namespace zx {

namespace {

using sse2_inter::CombineRows;
using sse2_inter::Lists;
using sse2_inter::Plane;
using sse2_inter::PredSrc;
using sse2_inter::WpLanes;

// Both forms take their weights from here, so ctx and its predState must be non-null even when the
// partition records come in as an argument.
const WeightedPredTable& Table(const SliceMbContext* ctx) { return ctx->predState->weights; }
// The mask keeps the index within 0..15, so 17 reads record 1. The argument form indexes the
// caller's array without a mask.
const PartitionRecord& StateRecord(const SliceMbContext* ctx, uint32_t index) {
    return ctx->predState->parts[index & 15];
}

// Rows of a call: the fixed count, or PerCount rows per row group.
template <int PerCount, int Fixed>
int RowsOf(int32_t count) {
    // A nonzero Fixed wins over the count, which is why the wrappers of fixed height can pass 0
    // for it.
    if constexpr (Fixed != 0) {
        return Fixed;
    } else {
        // With PerCount 4, a count of 2 gives 8 rows. A zero or negative count gives 0, and the
        // callers then return before they resolve weights or touch dst.
        return count > 0 ? PerCount * count : 0;
    }
}

// One-list prediction of a block N lanes wide. A lane is one sample: chroma holds its two
// components interleaved, so a chroma block 4 pixels wide has N = 8. pred is packed with N 16-bit
// samples to a row, hence the pitch of 2 * N, which is in bytes.
template <Plane Pl, int N, int PerCount, int Fixed>
void Uni(const uint16_t* pred, uint8_t* dst, int32_t pitch, const int16_t* residual,
         const int16_t* at, int32_t count, const SliceMbContext* ctx, const PartitionRecord& r) {
    const int rows = RowsOf<PerCount, Fixed>(count);
    if (rows <= 0) return;
    // Resolved once for the block, since a single partition record, and so a single pair of
    // reference indices, covers all its rows.
    const WpLanes w = sse2_inter::ResolveSingle(Table(ctx), Pl, r);
    // residual only tells whether there is a residual; the values are read from at, the block's
    // own position. A null residual turns the addition off even when at points somewhere.
    CombineRows<N, Lists::kOne, true>(pred, 2 * N, nullptr, 0, dst, pitch, residual ? at : nullptr,
                                      rows, &w);
}

// Two-list prediction. Both inputs are packed in the same way, N 16-bit samples to a row, and the
// record's two reference indices together choose the weights.
template <Plane Pl, int N, int PerCount, int Fixed>
void Bi(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst, int32_t pitch,
        const int16_t* residual, const int16_t* at, int32_t count, const SliceMbContext* ctx,
        const PartitionRecord& r) {
    const int rows = RowsOf<PerCount, Fixed>(count);
    if (rows <= 0) return;
    const WpLanes w = sse2_inter::ResolveBi(Table(ctx), Pl, r);
    // Differs from Uni in Lists::kTwo and the second source; the residual rule is the same, with
    // residual as the switch and at as the data.
    CombineRows<N, Lists::kTwo, true>(pred0, 2 * N, pred1, 2 * N, dst, pitch,
                                      residual ? at : nullptr, rows, &w);
}

// Whole macroblock at an integer position: always weighted with the single-list weights.
template <Plane Pl>
void Mb(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t pitch, const int16_t* residual,
        const SliceMbContext* ctx, const PartitionRecord& r) {
    // The last argument forces weighting on, where Uni leaves it at its default. MbPlain does the
    // same by setting weigh to true without asking SingleListWeighted.
    WpLanes w = sse2_inter::ResolveSingle(Table(ctx), Pl, r, true);
    // PredSrc::kRef reads 8-bit samples straight from the reference picture at its own pitch, with
    // no 16-bit intermediate. Both planes are 16 lanes wide, as 8 interleaved chroma pairs fill 16
    // bytes; only the height differs. Here residual is itself the data pointer, since the block
    // starts at the macroblock's origin.
    CombineRows<16, Lists::kOne, true, PredSrc::kRef>(ref, refPitch, nullptr, 0, dst, pitch,
                                                      residual, Pl == Plane::kLuma ? 16 : 8, &w);
}

// ---- Plain twins: the weighted sample prediction sample by sample.

inline int32_t Clip255(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// A 32-bit sum as the vector lanes form it.
inline int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Keeps the low 16 bits of a weight as a signed value: 128 stays 128, while 40000 would become
// -25536.
inline int32_t Weight16(int32_t w) { return static_cast<int16_t>(w); }

// The shape and mode of one CombinePlain call. lanes counts samples, so an interleaved chroma pair
// is two lanes. two selects the second source, and weigh chooses between the weighted formula and
// a plain copy or average.
struct PlainRows {
    Plane plane;
    int lanes;
    bool two;
    bool weigh;
};

void CombinePlain(const PlainRows& k, const uint8_t* p0, ptrdiff_t p0Pitch, bool p0Bytes,
                  const uint16_t* p1, uint8_t* dst, ptrdiff_t pitch, const int16_t* res, int rows,
                  const WeightedPredTable& t, const PartitionRecord& rec) {
    const bool luma = k.plane == Plane::kLuma;
    // The table keeps separate denominators, and also separate rounding terms, for luma and for
    // chroma; the two chroma components share theirs.
    const uint32_t logWD = luma ? t.lumaLog2WD : t.chromaLog2WD;
    // Only a record coded kPredL1 selects list 1; any other code falls to list 0. The value
    // matters just for the one-list formula, as the two-list one reads both lists.
    const uint32_t list = rec.predCode == kPredL1 ? 1 : 0;
    // Both indices are converted up front, though a one-list block uses only the one that iu
    // picks.
    const uint32_t i0 = sse2_inter::WeightIndex(rec.refIdxL0);
    const uint32_t i1 = sse2_inter::WeightIndex(rec.refIdxL1);
    const uint32_t iu = list ? i1 : i0;
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < k.lanes; ++x) {
            // Component index into the weight and offset tables: 0 for luma, then 1 for even and 2
            // for odd chroma lanes. Lanes 0, 1, 2, 3 of a chroma row thus use components 1, 2, 1,
            // 2.
            const int c = luma ? 0 : 1 + (x & 1);
            // The row offset is applied to the byte pointer before the cast, so the 16-bit case
            // also steps in bytes. With 8 lanes its pitch is 16, and row 2 starts 32 bytes in.
            const int32_t a = p0Bytes ? p0[r * p0Pitch + x]
                                      : reinterpret_cast<const uint16_t*>(p0 + r * p0Pitch)[x];
            // Zero for one list, so a null p1 is never dereferenced.
            const int32_t b = k.two ? p1[r * k.lanes + x] : 0;
            int32_t v;
            if (!k.weigh) {
                // Without weights, two lists give the average rounded up on a tie, so 100 and 103
                // give (100 + 103 + 1) >> 1 = 102. One list passes through unchanged, and the
                // final store does the clipping.
                v = k.two ? (a + b + 1) >> 1 : a;
            } else if (!k.two) {
                // The rounding term is added before the shift. The product is formed in 64 bits
                // and then cut to 32, so an oversized sum wraps without signed overflow in the
                // multiplication.
                const int32_t sum =
                    Wrap32(int64_t{a} * Weight16(t.weight[list][iu][c]) +
                           static_cast<int32_t>(luma ? t.lumaRound : t.chromaRound));
                // The offset comes after the shift, in whole sample units. For a sample of 100,
                // weight 40, rounding term 16, a shift of 5 and offset 3: 4000 + 16 = 4016,
                // shifted to 125, plus 3 is 128.
                v = Clip255(
                    Wrap32(int64_t{sum >> sse2_inter::ShiftOf(logWD)} + t.offset[list][iu][c]));
            } else {
                // The two lists' offsets are averaged, rounding halves up: 3 and 4 give 4, and -3
                // and 0 give -1. Each offset is looked up by its own list's index.
                const int32_t o = (t.offset[0][i0][c] + t.offset[1][i1][c] + 1) >> 1;
                // The pair weights are indexed by both references, so the weight of a list 0
                // sample can change with the list 1 reference it is paired with.
                const int32_t sum =
                    Wrap32(int64_t{a} * Weight16(t.pairWeightL0[i0][i1][c]) +
                           int64_t{b} * Weight16(t.pairWeightL1[i0][i1][c]) +
                           static_cast<int32_t>(luma ? t.lumaBiRound : t.chromaBiRound));
                // The shift is taken for logWD + 1, one more than for a single list, because two
                // weighted samples were summed. With samples 100 and 60, weights 40 and 24,
                // rounding term 32, a shift of 6 and an averaged offset of 4: 4000 + 1440 + 32 =
                // 5472, shifted to 85, plus 4 is 89.
                v = Clip255(Wrap32(int64_t{sum >> sse2_inter::ShiftOf(logWD + 1)} + o));
            }
            // The residual has 16 values to a row whatever the block width, so row 1 starts at
            // res[16]. A weighted v is already within 0..255 at this point: a prediction of 300 is
            // first cut to 255, and a residual of -10 then gives 245, not 255. The sum is narrowed
            // to 16 bits before the last clip.
            if (res) v = static_cast<int16_t>(v + res[16 * r + x]);
            // This clip is needed even after a weighted clip, as the residual can push the value
            // out of range again, and it is the only one the unweighted cases get. pitch is in
            // bytes, one per lane.
            dst[r * pitch + x] = static_cast<uint8_t>(Clip255(v));
        }
    }
}

// Mirrors Uni, with the same template arguments, row count and early return, so a wrapper of
// either kind can be called with identical arguments.
template <Plane Pl, int N, int PerCount, int Fixed>
void UniPlain(const uint16_t* pred, uint8_t* dst, int32_t pitch, const int16_t* residual,
              const int16_t* at, int32_t count, const SliceMbContext* ctx,
              const PartitionRecord& r) {
    const int rows = RowsOf<PerCount, Fixed>(count);
    if (rows <= 0) return;
    const WeightedPredTable& t = Table(ctx);
    // Whether to weigh is asked of the table once per call; when SingleListWeighted says no, the
    // loop copies the prediction and adds the residual. The cast to bytes goes with p0Bytes =
    // false, which makes the loop read 16-bit samples again.
    CombinePlain({Pl, N, false, sse2_inter::SingleListWeighted(t)},
                 reinterpret_cast<const uint8_t*>(pred), 2 * N, false, nullptr, dst, pitch,
                 residual ? at : nullptr, rows, t, r);
}

// Mirrors Bi. The second source needs no pitch because its rows are packed N samples apart.
template <Plane Pl, int N, int PerCount, int Fixed>
void BiPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst, int32_t pitch,
             const int16_t* residual, const int16_t* at, int32_t count, const SliceMbContext* ctx,
             const PartitionRecord& r) {
    const int rows = RowsOf<PerCount, Fixed>(count);
    if (rows <= 0) return;
    const WeightedPredTable& t = Table(ctx);
    // BiWeighted is a separate question from SingleListWeighted, so the same table may weigh one
    // kind of block and not the other. When it says no, the block is the rounded average of both
    // sources.
    CombinePlain({Pl, N, true, sse2_inter::BiWeighted(t)}, reinterpret_cast<const uint8_t*>(pred0),
                 2 * N, false, pred1, dst, pitch, residual ? at : nullptr, rows, t, r);
}

// Mirrors Mb. There is no row count to check, as a macroblock is always 16 luma or 8 chroma rows.
template <Plane Pl>
void MbPlain(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t pitch,
             const int16_t* residual, const SliceMbContext* ctx, const PartitionRecord& r) {
    // The two true values differ in meaning: the first, in the braces, turns weighting on
    // regardless of the table's flags, and the second marks ref as 8-bit samples with refPitch
    // between rows.
    CombinePlain({Pl, 16, false, true}, ref, refPitch, true, nullptr, dst, pitch, residual,
                 Pl == Plane::kLuma ? 16 : 8, Table(ctx), r);
}

}  // namespace

// ---- Argument form.

void WeightedPredUniChroma2x2(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                              const int16_t* at, const SliceMbContext* ctx,
                              const PartitionRecord* parts, uint32_t i) {
    // Two pixels of interleaved chroma are 4 lanes, and the height is fixed at 2 rows, so no count
    // is taken.
    Uni<Plane::kChroma, 4, 0, 2>(p0, d, dp, res, at, 0, ctx, parts[i]);
}
// count is in groups of 4 rows, so 1 gives a 4x4 block and 2 a 4x8 one.
void WeightedPredUniLuma4xN(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                            const int16_t* at, int32_t count, const SliceMbContext* ctx,
                            const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kLuma, 4, 4, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// The count parameter is left unnamed and ignored: the block is 4 rows high whatever the caller
// passes, even for 0.
void WeightedPredUniChroma2xN(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                              const int16_t* at, int32_t, const SliceMbContext* ctx,
                              const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kChroma, 4, 0, 4>(p0, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredUniChroma4x2(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                              const int16_t* at, const SliceMbContext* ctx,
                              const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kChroma, 8, 0, 2>(p0, d, dp, res, at, 0, ctx, parts[i]);
}
// Groups of 4 rows again: a count of 2 covers 8x8 and 4 covers 8x16.
void WeightedPredUniLuma8xN(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                            const int16_t* at, int32_t count, const SliceMbContext* ctx,
                            const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kLuma, 8, 4, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// count is in groups of 4 chroma rows, not luma rows. An 8x8 luma block with a count of 2 has a
// 4x4 chroma block, for which the count is 1.
void WeightedPredUniChroma4xN(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                              const int16_t* at, int32_t count, const SliceMbContext* ctx,
                              const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kChroma, 8, 4, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// At this width a group is 2 rows rather than 4, so a 16x16 block needs a count of 8 and a 16x8
// block a count of 4.
void WeightedPredUniLuma16xN(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                             const int16_t* at, int32_t count, const SliceMbContext* ctx,
                             const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kLuma, 16, 2, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// Groups of 2 rows: 8 chroma rows take a count of 4, half of what the 16 luma rows above them
// take.
void WeightedPredUniChroma8xN(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                              const int16_t* at, int32_t count, const SliceMbContext* ctx,
                              const PartitionRecord* parts, uint32_t i) {
    Uni<Plane::kChroma, 16, 2, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// From here the two-list wrappers follow, with the same shapes and row rules as their one-list
// namesakes and a second packed source p1.
void WeightedPredBiChroma2x2(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                             const int16_t* res, const int16_t* at, const SliceMbContext* ctx,
                             const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kChroma, 4, 0, 2>(p0, p1, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredBiLuma4xN(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                           const int16_t* res, const int16_t* at, int32_t count,
                           const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kLuma, 4, 4, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
// Fixed at 4 rows as in the one-list case; the unnamed count has no effect.
void WeightedPredBiChroma2xN(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                             const int16_t* res, const int16_t* at, int32_t,
                             const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kChroma, 4, 0, 4>(p0, p1, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredBiChroma4x2(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                             const int16_t* res, const int16_t* at, const SliceMbContext* ctx,
                             const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kChroma, 8, 0, 2>(p0, p1, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredBiLuma8xN(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                           const int16_t* res, const int16_t* at, int32_t count,
                           const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kLuma, 8, 4, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredBiChroma4xN(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                             const int16_t* res, const int16_t* at, int32_t count,
                             const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kChroma, 8, 4, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
// p0 and p1 each hold 16 samples to a row, 32 bytes, and count is in groups of 2 rows.
void WeightedPredBiLuma16xN(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                            const int16_t* res, const int16_t* at, int32_t count,
                            const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kLuma, 16, 2, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredBiChroma8xN(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                             const int16_t* res, const int16_t* at, int32_t count,
                             const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Bi<Plane::kChroma, 16, 2, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
// Takes one residual pointer instead of the residual and at pair, since the block is the whole
// macroblock.
void WeightedPredMbLumaResidual(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                                const int16_t* res, const SliceMbContext* ctx,
                                const PartitionRecord* parts, uint32_t i) {
    Mb<Plane::kLuma>(ref, rp, d, dp, res, ctx, parts[i]);
}
// Without a residual the null pointer makes the stored samples the weighted reference alone.
void WeightedPredMbLuma(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                        const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Mb<Plane::kLuma>(ref, rp, d, dp, nullptr, ctx, parts[i]);
}
// ref and d point at interleaved chroma, so a row is 16 bytes and there are 8 rows.
void WeightedPredMbChromaResidual(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                                  const int16_t* res, const SliceMbContext* ctx,
                                  const PartitionRecord* parts, uint32_t i) {
    Mb<Plane::kChroma>(ref, rp, d, dp, res, ctx, parts[i]);
}
void WeightedPredMbChroma(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                          const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    Mb<Plane::kChroma>(ref, rp, d, dp, nullptr, ctx, parts[i]);
}

// ---- State form.

void WeightedPredUniChroma2x2Rec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, const SliceMbContext* ctx, uint32_t i) {
    // The state form does the same work as the argument form, but its record comes from
    // ctx->predState, so that state must already describe the current macroblock's partitions.
    Uni<Plane::kChroma, 4, 0, 2>(p0, d, dp, res, at, 0, ctx, StateRecord(ctx, i));
}
void WeightedPredUniLuma4xNRec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                               const int16_t* at, int32_t count, const SliceMbContext* ctx,
                               uint32_t i) {
    Uni<Plane::kLuma, 4, 4, 0>(p0, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
// As in the argument form, the count is ignored and 4 rows are written.
void WeightedPredUniChroma2xNRec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, int32_t, const SliceMbContext* ctx,
                                 uint32_t i) {
    Uni<Plane::kChroma, 4, 0, 4>(p0, d, dp, res, at, 0, ctx, StateRecord(ctx, i));
}
void WeightedPredUniChroma4x2Rec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, const SliceMbContext* ctx, uint32_t i) {
    Uni<Plane::kChroma, 8, 0, 2>(p0, d, dp, res, at, 0, ctx, StateRecord(ctx, i));
}
void WeightedPredUniLuma8xNRec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                               const int16_t* at, int32_t count, const SliceMbContext* ctx,
                               uint32_t i) {
    Uni<Plane::kLuma, 8, 4, 0>(p0, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
void WeightedPredUniChroma4xNRec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                 uint32_t i) {
    Uni<Plane::kChroma, 8, 4, 0>(p0, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
// i names the partition record, not a pixel position; the caller has already moved d and at to the
// block.
void WeightedPredUniLuma16xNRec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                uint32_t i) {
    Uni<Plane::kLuma, 16, 2, 0>(p0, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
void WeightedPredUniChroma8xNRec(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                 uint32_t i) {
    Uni<Plane::kChroma, 16, 2, 0>(p0, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
// One record serves both sources, so its refIdxL0 must belong to p0 and its refIdxL1 to p1.
void WeightedPredBiChroma2x2Rec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, const SliceMbContext* ctx,
                                uint32_t i) {
    Bi<Plane::kChroma, 4, 0, 2>(p0, p1, d, dp, res, at, 0, ctx, StateRecord(ctx, i));
}
void WeightedPredBiLuma4xNRec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                              const int16_t* res, const int16_t* at, int32_t count,
                              const SliceMbContext* ctx, uint32_t i) {
    Bi<Plane::kLuma, 4, 4, 0>(p0, p1, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
void WeightedPredBiChroma2xNRec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, int32_t,
                                const SliceMbContext* ctx, uint32_t i) {
    Bi<Plane::kChroma, 4, 0, 4>(p0, p1, d, dp, res, at, 0, ctx, StateRecord(ctx, i));
}
void WeightedPredBiChroma4x2Rec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, const SliceMbContext* ctx,
                                uint32_t i) {
    Bi<Plane::kChroma, 8, 0, 2>(p0, p1, d, dp, res, at, 0, ctx, StateRecord(ctx, i));
}
void WeightedPredBiLuma8xNRec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                              const int16_t* res, const int16_t* at, int32_t count,
                              const SliceMbContext* ctx, uint32_t i) {
    Bi<Plane::kLuma, 8, 4, 0>(p0, p1, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
void WeightedPredBiChroma4xNRec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, int32_t count,
                                const SliceMbContext* ctx, uint32_t i) {
    Bi<Plane::kChroma, 8, 4, 0>(p0, p1, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
// Groups of 2 rows as elsewhere at 16 lanes, so a count of 0 leaves d unwritten.
void WeightedPredBiLuma16xNRec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                               const int16_t* res, const int16_t* at, int32_t count,
                               const SliceMbContext* ctx, uint32_t i) {
    Bi<Plane::kLuma, 16, 2, 0>(p0, p1, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
void WeightedPredBiChroma8xNRec(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, int32_t count,
                                const SliceMbContext* ctx, uint32_t i) {
    Bi<Plane::kChroma, 16, 2, 0>(p0, p1, d, dp, res, at, count, ctx, StateRecord(ctx, i));
}
// The record index is masked here too, and the weights apply without asking whether the table
// enables them.
void WeightedPredMbLumaResidualRec(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                                   const int16_t* res, const SliceMbContext* ctx, uint32_t i) {
    Mb<Plane::kLuma>(ref, rp, d, dp, res, ctx, StateRecord(ctx, i));
}
void WeightedPredMbLumaRec(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                           const SliceMbContext* ctx, uint32_t i) {
    Mb<Plane::kLuma>(ref, rp, d, dp, nullptr, ctx, StateRecord(ctx, i));
}
void WeightedPredMbChromaResidualRec(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                                     const int16_t* res, const SliceMbContext* ctx, uint32_t i) {
    Mb<Plane::kChroma>(ref, rp, d, dp, res, ctx, StateRecord(ctx, i));
}
void WeightedPredMbChromaRec(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                             const SliceMbContext* ctx, uint32_t i) {
    Mb<Plane::kChroma>(ref, rp, d, dp, nullptr, ctx, StateRecord(ctx, i));
}

// ---- Plain twins.

void WeightedPredUniChroma2x2Plain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                   const int16_t* at, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t i) {
    // The plain twins exist in the argument form only and index parts without a mask.
    UniPlain<Plane::kChroma, 4, 0, 2>(p0, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredUniLuma4xNPlain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                 const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kLuma, 4, 4, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// The twin ignores its count as well, so both versions write the same 4 rows.
void WeightedPredUniChroma2xNPlain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                   const int16_t* at, int32_t, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kChroma, 4, 0, 4>(p0, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredUniChroma4x2Plain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                   const int16_t* at, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kChroma, 8, 0, 2>(p0, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredUniLuma8xNPlain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                 const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                 const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kLuma, 8, 4, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredUniChroma4xNPlain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                   const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kChroma, 8, 4, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// Row groups match the vector version: 2 rows to a count, 16 lanes to a row.
void WeightedPredUniLuma16xNPlain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                  const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                  const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kLuma, 16, 2, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredUniChroma8xNPlain(const uint16_t* p0, uint8_t* d, int32_t dp, const int16_t* res,
                                   const int16_t* at, int32_t count, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t i) {
    UniPlain<Plane::kChroma, 16, 2, 0>(p0, d, dp, res, at, count, ctx, parts[i]);
}
// The loop pairs p0[x] with p1[x] in each row, so both blocks must have the same 4-lane packing.
void WeightedPredBiChroma2x2Plain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                  const int16_t* res, const int16_t* at, const SliceMbContext* ctx,
                                  const PartitionRecord* parts, uint32_t i) {
    BiPlain<Plane::kChroma, 4, 0, 2>(p0, p1, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredBiLuma4xNPlain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, int32_t count,
                                const SliceMbContext* ctx, const PartitionRecord* parts,
                                uint32_t i) {
    BiPlain<Plane::kLuma, 4, 4, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredBiChroma2xNPlain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                  const int16_t* res, const int16_t* at, int32_t,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t i) {
    BiPlain<Plane::kChroma, 4, 0, 4>(p0, p1, d, dp, res, at, 0, ctx, parts[i]);
}
// 8 lanes by 2 rows; even lanes use the weights of component 1 and odd lanes those of component 2.
void WeightedPredBiChroma4x2Plain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                  const int16_t* res, const int16_t* at, const SliceMbContext* ctx,
                                  const PartitionRecord* parts, uint32_t i) {
    BiPlain<Plane::kChroma, 8, 0, 2>(p0, p1, d, dp, res, at, 0, ctx, parts[i]);
}
void WeightedPredBiLuma8xNPlain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                const int16_t* res, const int16_t* at, int32_t count,
                                const SliceMbContext* ctx, const PartitionRecord* parts,
                                uint32_t i) {
    BiPlain<Plane::kLuma, 8, 4, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredBiChroma4xNPlain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                  const int16_t* res, const int16_t* at, int32_t count,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t i) {
    BiPlain<Plane::kChroma, 8, 4, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
void WeightedPredBiLuma16xNPlain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                 const int16_t* res, const int16_t* at, int32_t count,
                                 const SliceMbContext* ctx, const PartitionRecord* parts,
                                 uint32_t i) {
    BiPlain<Plane::kLuma, 16, 2, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
// With a count of 4 this covers the 8 chroma rows of a macroblock, reading 16 samples to a row
// from each source.
void WeightedPredBiChroma8xNPlain(const uint16_t* p0, const uint16_t* p1, uint8_t* d, int32_t dp,
                                  const int16_t* res, const int16_t* at, int32_t count,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t i) {
    BiPlain<Plane::kChroma, 16, 2, 0>(p0, p1, d, dp, res, at, count, ctx, parts[i]);
}
// res has 16 values to a row, which for 16 lanes leaves no gap between rows.
void WeightedPredMbLumaResidualPlain(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                                     const int16_t* res, const SliceMbContext* ctx,
                                     const PartitionRecord* parts, uint32_t i) {
    MbPlain<Plane::kLuma>(ref, rp, d, dp, res, ctx, parts[i]);
}
void WeightedPredMbLumaPlain(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                             const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t i) {
    MbPlain<Plane::kLuma>(ref, rp, d, dp, nullptr, ctx, parts[i]);
}
void WeightedPredMbChromaResidualPlain(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                                       const int16_t* res, const SliceMbContext* ctx,
                                       const PartitionRecord* parts, uint32_t i) {
    MbPlain<Plane::kChroma>(ref, rp, d, dp, res, ctx, parts[i]);
}
// The list is still taken from the record's predCode, so a kPredL1 record uses the list 1 weights
// for ref.
void WeightedPredMbChromaPlain(const uint8_t* ref, int32_t rp, uint8_t* d, int32_t dp,
                               const SliceMbContext* ctx, const PartitionRecord* parts,
                               uint32_t i) {
    MbPlain<Plane::kChroma>(ref, rp, d, dp, nullptr, ctx, parts[i]);
}

}  // namespace zx
