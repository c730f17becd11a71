// Zero-motion runs and the co-located wait.
#include "decoder/zero_motion.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/ref_marking.h"
#include "decoder/sse2_inter/ref_wait.h"

namespace zx {
namespace {

// One row span of a run: columns [x0, x1) of macroblock row `row`.
struct Span {
    uint32_t row, x0, x1;
};

// The spans of a run in raster order; false for a run that ends before it starts.
bool RunSpans(const uint32_t first[2], const uint32_t last[2], uint32_t widthMbs, Span out[2],
              int* count) {
    // Positions are inclusive and stored as (column, row), so index 1 is the row. With widthMbs
    // 10, a run from (7, 2) to (3, 4) gives row 2 columns [7, 10) and row 4 columns [0, 4); row 3
    // gets no span and is left to ForEachRunLine.
    if (last[1] < first[1]) return false;
    if (first[1] == last[1]) {
        if (last[0] < first[0]) return false;
        out[0] = {first[1], first[0], last[0] + 1};
        *count = 1;
        return true;
    }
    out[0] = {first[1], first[0], widthMbs};
    out[1] = {last[1], 0, last[0] + 1};
    *count = 2;
    return true;
}

// Calls op once for each luma line, then once for each chroma line, with the destination, its byte
// offset from the plane's origin, the byte count and a luma flag. The offset lets op find the same
// place in a reference, which works only while the strides are equal.
template <typename RowOp>
void ForEachLine(const PictureBuffer& cur, uint32_t row, uint32_t x0, uint32_t x1, RowOp op) {
    for (uint32_t y = 0; y < 16; ++y) {
        const size_t off = (16 * static_cast<size_t>(row) + y) * cur.lumaStride + 16 * x0;
        op(cur.lumaOrigin + off, off, 16 * (x1 - x0), true);
    }
    // A macroblock has half as many chroma lines as luma lines but the same 16 bytes across, so
    // the column offset and byte count match those of luma.
    for (uint32_t y = 0; y < 8; ++y) {
        const size_t off = (8 * static_cast<size_t>(row) + y) * cur.chromaStride + 16 * x0;
        op(cur.chromaOrigin + off, off, 16 * (x1 - x0), false);
    }
}

// Applies op to every line of the run: partial first and last rows, whole rows between.
template <typename RowOp>
Status ForEachRunLine(const SliceMbContext* ctx, const PictureBuffer& ref, const uint32_t first[2],
                      const uint32_t last[2], RowOp op) {
    const PictureBuffer& cur = ctx->picture->pictureBuffer;
    Span spans[2]{};
    int n = 0;
    if (!RunSpans(first, last, ctx->widthMbs, spans, &n)) return Status::kGeneral;
    // Spans are cut to the full macroblocks the reference holds across: a width of 168 gives 10
    // columns, and columns from 10 on are not written.
    const uint32_t w = ref.width / 16;
    ForEachLine(cur, spans[0].row, spans[0].x0, std::min(spans[0].x1, w), op);
    if (n == 1) return Status::kOk;
    if (last[1] > first[1] + 1 && ref.width != ref.chromaWidth) return Status::kGeneral;
    for (uint32_t r = first[1] + 1; r < last[1]; ++r) ForEachLine(cur, r, 0, w, op);
    ForEachLine(cur, spans[1].row, 0, std::min(spans[1].x1, w), op);
    return Status::kOk;
}

// A null picture is passed over without waiting, so callers need no check of their own before the
// wait.
void WaitRows(Picture* p, int32_t needed, int32_t spinThreshold) {
    if (p) RowProgressWaitAtLeast(&p->rowProgress, needed, spinThreshold);
}

// Gives null both for an absent list and for an index of 32 or more, which includes the unused
// mark, so callers test a single pointer before touching the picture.
Picture* RefOf(const SliceMbContext* ctx, uint32_t list, uint8_t refIdx) {
    Picture* const* l = list == 0 ? ctx->refList0 : ctx->refList1;
    return l && refIdx < 32 ? l[refIdx] : nullptr;
}

// Equal strides are what allow one byte offset to address the same sample in two pictures. Width
// is not compared here; ForEachRunLine limits the columns instead.
bool SameGeometry(const PictureBuffer& a, const PictureBuffer& b) {
    return a.height == b.height && a.chromaHeight == b.chromaHeight &&
           a.lumaStride == b.lumaStride && a.chromaStride == b.chromaStride;
}

}  // namespace

void AverageRowPlain(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t n) {
    // The sum is formed in int, so 255 and 255 give 511 >> 1 = 255 without wrapping; halves round
    // up, as 3 and 4 give 4.
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

void AverageRowSse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    // _mm_avg_epu8 rounds exactly as the plain form does, so both kernels give the same bytes.
    // Loads and stores are unaligned, which leaves callers free to pass any address.
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(x, y));
    }
    // The remaining 0 to 15 bytes go through the plain loop. Runs pass multiples of 16, so for
    // them nothing remains.
    AverageRowPlain(dst + i, a + i, b + i, n - i);
}

Status CopyZeroMotionRun(SliceMbContext* ctx, const uint32_t first[2], const uint32_t last[2],
                         const uint8_t refIdx[2], uint32_t list) {
    const Picture* ref = RefOf(ctx, list, refIdx[list]);
    if (!ref || ctx->fieldPic || last[1] < first[1]) return Status::kGeneral;
    const PictureBuffer& r = ref->pictureBuffer;
    if (!SameGeometry(r, ctx->picture->pictureBuffer)) return Status::kGeneral;
    return ForEachRunLine(ctx, r, first, last,
                          [&](uint8_t* dst, size_t off, uint32_t n, bool luma) {
                              std::memcpy(dst, (luma ? r.lumaOrigin : r.chromaOrigin) + off, n);
                          });
}

Status PredictZeroMotionRunCtx(SliceMbContext* ctx, const uint32_t first[2], const uint32_t last[2],
                               const uint8_t refIdx[2]) {
    const bool use0 = refIdx[0] != kRefIdxUnused, use1 = refIdx[1] != kRefIdxUnused;
    if (!use0 && !use1) return Status::kGeneral;
    // Exactly one list in use means a plain copy from it; the averaging below is reached only with
    // both.
    if (use0 != use1) return CopyZeroMotionRun(ctx, first, last, refIdx, use0 ? 0 : 1);
    const Picture* a = RefOf(ctx, 0, refIdx[0]);
    const Picture* b = RefOf(ctx, 1, refIdx[1]);
    if (!a || !b || ctx->fieldPic || last[1] < first[1]) return Status::kGeneral;
    const PictureBuffer& pa = a->pictureBuffer;
    const PictureBuffer& pb = b->pictureBuffer;
    // Checking the first reference against the current picture and the second against the first
    // ties all three together, so the single offset below is valid in each.
    if (!SameGeometry(pa, ctx->picture->pictureBuffer) || !SameGeometry(pb, pa)) {
        return Status::kGeneral;
    }
    const AverageRowFn avg = Pick(kAverageRowPair);
    return ForEachRunLine(ctx, pa, first, last,
                          [&](uint8_t* dst, size_t off, uint32_t n, bool luma) {
                              avg(dst, (luma ? pa.lumaOrigin : pa.chromaOrigin) + off,
                                  (luma ? pb.lumaOrigin : pb.chromaOrigin) + off, n);
                          });
}

Status PredictZeroMotionRunCtxWait(SliceMbContext* ctx, const uint32_t first[2],
                                   const uint32_t last[2], const uint8_t refIdx[2],
                                   int32_t spinThreshold) {
    for (uint32_t list = 0; list < 2; ++list) {
        if (refIdx[list] == kRefIdxUnused) continue;
        // Zero motion reads no row below the run's own, so waiting for the last row is enough. The
        // wait must come before the prediction, which reads the samples without checking progress.
        WaitRows(RefOf(ctx, list, refIdx[list]), static_cast<int32_t>(last[1]), spinThreshold);
    }
    return PredictZeroMotionRunCtx(ctx, first, last, refIdx);
}

void WaitForColocatedRows(SliceMbContext* ctx, int32_t spinThreshold) {
    const uint8_t kind = ctx->mbInfo->mbClass;
    if (kind != kMbB && kind != kMbBSkip) return;
    const MbPredState* ps = ctx->predState;
    bool direct = false;
    // One direct partition is enough to need the co-located motion. The bound of 16 keeps the scan
    // within a macroblock's largest partition count.
    for (uint32_t p = 0; p < ps->partCount && p < 16; ++p) {
        if (ps->parts[p].predCode == kPredDirect) {
            direct = true;
            break;
        }
    }
    if (!direct) return;
    // In spatial direct mode, co-located motion serves only to detect a still block, and H.264
    // rules that out when the first list 1 reference is long-term, so there is nothing to wait
    // for.
    if (ps->directSpatialMvPred && RefIsLongTerm(ctx, 1, 0)) return;
    if (ctx->mbaffFrame) {
        // The co-located macroblocks of a pair lie in the pair's two rows of the co-located
        // frame, or in the pair's row of either field of a field-coded one: the bottom row of
        // the pair as the frame view counts it.
        const uint32_t pairRow = ctx->mbAddr / std::max(2 * ctx->widthMbs, 1u);
        WaitForReferenceRows(ctx->colPicture, static_cast<int32_t>(2 * pairRow + 1), 0,
                             spinThreshold);
        return;
    }
    uint32_t rows = ctx->picture ? ctx->picture->pictureBuffer.height / 16 : 1;
    uint32_t row = ctx->mbAddr / std::max(ctx->widthMbs, 1u);
    // A field reading the motion of a frame reads frame rows 2 mbY and 2 mbY + 1.
    if (ctx->colStructure == 1) {
        // Field row 3 waits for frame row 7, the lower of the two it reads; the row count doubles
        // too, so that the clamp below works in frame rows.
        row = 2 * row + 1;
        rows *= 2;
    }
    // The target never passes the last row, since a wait for a row that does not exist could not
    // be met by progress. A row count of 0 gives target 0 instead of wrapping below zero.
    const auto target = static_cast<int32_t>(std::min(row, rows ? rows - 1 : 0));
    WaitRows(ctx->colPicture, target, spinThreshold);
}

}  // namespace zx
