// The one body of every SSE2 inter-macroblock driver, a template on four axes:
//
//   MbSource   kCtx: SliceMbContext with residual arguments (codes, reference indices, shape
//              and the weighting records from predState->parts, vectors from the current
//              motion record); kRec: the row engine's DecoderMbRecord and MbRowWork.
//   Structure  kFrame: frame addressing; kField: field lines, pitches doubled, the bottom field
//              one line lower, chroma moved by the field parity offset.
//   Weighting  kNone: plain average; kTable: the slice's WeightedPredTable.
//   RowWait    kNone; kSliceRows: the slice decoders' wait (WaitForReferenceView with the spin
//              threshold); kLoopRows: the macroblock loops' (the same rule, always sleeping).
//
// Rows a block reads beyond the reference (in the addressing read) come from the reference's
// edge rows, copied (the vertical edge fetch), since the padding rows hold borders in the
// addressing the reference was coded in.
//
// A new driver is a policy where its axis value has none yet, plus a one-line entry point.
// A source supplies Count, ShapeCode, Part, Mv, View, Weights, WeightRecord, Current, MbX,
// MbY, FieldPicture, PairField, BottomField, LumaResidual, ChromaResidual and Spin; an addressing
// Of (the destination), LumaRow, BottomMb, FieldParity and ChromaMvOffset (-2 for a top macroblock
// reading a bottom field, +2 the other way); a wait its Wait. The partition walk, the
// clamps, the shape selection, the per-position predictions and the combine step are the same
// for all of them; a source's View() hands out the views in the addressing it reads (field
// views for field macroblocks).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/implicit_weights.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/ref_marking.h"
#include "base/ref_view.h"
#include "base/row_records.h"
#include "base/shape.h"
#include "decoder/sse2_inter/chroma_pred.h"
#include "decoder/sse2_inter/combine_impl.h"
#include "decoder/sse2_inter/luma_qpel.h"
#include "decoder/sse2_inter/ref_wait.h"

namespace zx::sse2_inter {

enum class MbSource : uint8_t { kCtx, kRec };
enum class Structure : uint8_t { kFrame, kField };
enum class Weighting : uint8_t { kNone, kTable };
enum class RowWait : uint8_t { kNone, kSliceRows, kLoopRows };

inline constexpr int32_t kBadPartition = -1;

// ---- Sources.

template <MbSource S>
struct MbView;

// The view of list entry idx: the slice's own (views, made with its lists), or one made from the
// listed picture into *scratch, a frame view or a field view; null when the entry has no
// usable picture.
inline const RefView* ListView(const RefView* views, Picture* const* refs, uint32_t idx,
                               RefView* scratch, bool field) {
    if (idx >= kRefIdxUnused) return nullptr;
    if (views) return views[idx].luma ? &views[idx] : nullptr;
    if (!refs) return nullptr;
    const bool made =
        field ? MakeFieldRefView(refs[idx], scratch) : MakeFrameRefView(refs[idx], scratch);
    return made ? scratch : nullptr;
}

// The field of list entry idx that a field macroblock of a frame/field pair reads: the frame
// of entry idx / 2, and of it the field of the macroblock's own parity for an even index, the
// other for an odd one; made into *scratch. Null when the entry has no usable picture.
inline const RefView* PairFieldView(const RefView* views, Picture* const* refs, uint32_t idx,
                                    bool bottomMb, RefView* scratch) {
    if (idx >= 2u * kRefIdxUnused) return nullptr;
    RefView frame;
    const RefView* f = ListView(views, refs, idx >> 1, &frame, false);
    const bool bottomRef = bottomMb == ((idx & 1) == 0);
    return f && FieldOfFrameView(*f, bottomRef, scratch) ? scratch : nullptr;
}

template <>
struct MbView<MbSource::kCtx> {
    const SliceMbContext* ctx;
    const int16_t* luma;
    const int16_t* chroma;
    int32_t spin;

    uint32_t Count() const { return ctx->predState->partCount; }
    uint16_t ShapeCode() const { return ctx->predState->parts[0].shapeCode; }
    const PartitionRecord& Part(uint32_t i) const { return ctx->predState->parts[i]; }
    // Vectors come from the macroblock's stored motion list.
    const int16_t* Mv(uint32_t i, uint32_t list) const {
        const PartitionRecord* m = ctx->curRecord && ctx->curRecord->motion ? ctx->curRecord->motion
                                                                            : ctx->predState->parts;
        return list ? m[i].mvL1 : m[i].mvL0;
    }
    const RefView* View(uint32_t list, uint32_t idx, RefView* scratch, bool field) const {
        Picture* const* refs = list ? ctx->refList1 : ctx->refList0;
        if (field && PairField()) {
            return PairFieldView(ctx->refViews[list], refs, idx, BottomField(), scratch);
        }
        return ListView(ctx->refViews[list], refs, idx, scratch, field);
    }
    const WeightedPredTable& Weights() const { return ctx->predState->weights; }
    const PartitionRecord& WeightRecord(uint32_t i) const { return ctx->predState->parts[i]; }
    // The implicit weights of a bi-predicted field macroblock of a pair: the order counts of
    // the macroblock's field of the current frame and of the two fields the indices name (the
    // table's weights are those of the frames). 32 and 32 for a long-term or missing one.
    void PairImplicitWeights(uint32_t r0, uint32_t r1, int32_t* w0, int32_t* w1) const {
        *w0 = *w1 = 32;
        const uint32_t e0 = r0 >> 1, e1 = r1 >> 1;
        const Picture* p0 = RefEntry(ctx, 0, e0);
        const Picture* p1 = RefEntry(ctx, 1, e1);
        if (!ctx->picture || !p0 || !p1 || RefIsLongTerm(ctx, 0, e0) || RefIsLongTerm(ctx, 1, e1)) {
            return;
        }
        const bool bottom = BottomField();
        const auto fieldPoc = [](const Picture* p, bool b) { return b ? p->bottomPoc : p->topPoc; };
        ImplicitWeightsOf(CurrentFieldPoc(ctx, bottom ? 1 : 0),
                          fieldPoc(p0, bottom != ((r0 & 1) != 0)),
                          fieldPoc(p1, bottom != ((r1 & 1) != 0)), w0, w1);
    }
    const PictureBuffer& Current() const { return ctx->picture->pictureBuffer; }
    int32_t MbX() const { return static_cast<int32_t>(ctx->mbX); }
    int32_t MbY() const { return static_cast<int32_t>(ctx->mbY); }
    // The slice is a field picture, and the current field is its bottom field.
    bool FieldPicture() const { return ctx->fieldPic != 0; }
    // A field macroblock of a frame/field pair (its mbY the pair's top row); BottomField then
    // says it is the pair's bottom macroblock.
    bool PairField() const { return ctx->fieldMode == 2 && ctx->fieldPic == 0; }
    bool BottomField() const { return ctx->bottomField != 0; }
    const int16_t* LumaResidual() const { return luma; }
    const int16_t* ChromaResidual() const { return chroma; }
    int32_t Spin() const { return spin; }
};

// The row engine's record of the macroblock and the thread's work area; weighted drivers also
// take the slice context for its weighting table. Everything of the macroblock comes from the
// record's partitions; the residual is the work area's, in use for a coded plane of a
// macroblock that is not skipped.
template <>
struct MbView<MbSource::kRec> {
    const DecoderMbRecord* rec;
    const MbRowWork* work;
    const SliceMbContext* slice;  // null for the unweighted drivers

    uint32_t Count() const { return rec->rowPartitionCount; }
    uint16_t ShapeCode() const { return rec->rowPartitions[0].shapeCode; }
    const PartitionRecord& Part(uint32_t i) const { return rec->rowPartitions[i]; }
    const int16_t* Mv(uint32_t i, uint32_t list) const {
        return list ? rec->rowPartitions[i].mvL1 : rec->rowPartitions[i].mvL0;
    }
    const RefView* View(uint32_t list, uint32_t idx, RefView* scratch, bool field) const {
        return ListView(work->refViews[list], work->refLists[list], idx, scratch, field);
    }
    const WeightedPredTable& Weights() const {
        static const WeightedPredTable kNone{};
        return slice && slice->predState ? slice->predState->weights : kNone;
    }
    // The record's own partition: its reference indices pick the weights.
    const PartitionRecord& WeightRecord(uint32_t i) const { return rec->rowPartitions[i]; }
    void PairImplicitWeights(uint32_t, uint32_t, int32_t* w0, int32_t* w1) const {
        *w0 = *w1 = 32;  // no pairs here
    }
    const PictureBuffer& Current() const { return *work->currentPictureView; }
    int32_t MbX() const { return static_cast<int32_t>(rec->mbX); }
    int32_t MbY() const { return static_cast<int32_t>(rec->mbY); }
    bool FieldPicture() const { return work->fieldPicture != 0; }
    bool PairField() const { return false; }  // the row engine takes no frames of pairs
    bool BottomField() const { return work->bottomFieldMb != 0; }
    const int16_t* LumaResidual() const {
        return rec->lumaCbp && !rec->skipped ? work->lumaResidual : nullptr;
    }
    const int16_t* ChromaResidual() const {
        return rec->chromaCbp && !rec->skipped ? work->chromaResidual : nullptr;
    }
    int32_t Spin() const { return 0; }
};

// ---- Addressing.

struct Destination {
    uint8_t* luma;
    uint8_t* chroma;
    int32_t lumaPitch;
    int32_t chromaPitch;
};

template <Structure St>
struct Addressing;

template <>
struct Addressing<Structure::kFrame> {
    template <class View>
    static Destination Of(const View& mb) {
        const PictureBuffer& b = mb.Current();
        const auto ls = static_cast<ptrdiff_t>(b.lumaStride);
        const auto cs = static_cast<ptrdiff_t>(b.chromaStride);
        return {b.lumaOrigin + 16 * mb.MbX() + 16 * mb.MbY() * ls,
                b.chromaOrigin + 16 * mb.MbX() + 8 * mb.MbY() * cs, static_cast<int32_t>(ls),
                static_cast<int32_t>(cs)};
    }
    // Luma row of the macroblock's top line in the addressing read, whether the macroblock is
    // a bottom field one, and the chroma vector offset of a reference for it.
    template <class View>
    static int32_t LumaRow(const View& mb) {
        return 16 * mb.MbY();
    }
    template <class View>
    static bool BottomMb(const View&) {
        return false;
    }
    template <class View>
    static bool FieldParity(const View&) {
        return false;
    }
    static int32_t ChromaMvOffset(const RefView&, bool /*bottomMb*/) { return 0; }
    static constexpr bool kFieldViews = false;
};

// Field pictures: macroblock rows 32 frame lines apart, the bottom field one line down, every
// second line. Field macroblocks of frame/field pairs: the pair's lines (its mbY the pair's top
// macroblock row), the bottom macroblock one line down, every second line, at field row
// 16 mbY / 2 of the reference fields. The parity hooks apply to these two only; a frame view
// of the macroblock otherwise.
template <>
struct Addressing<Structure::kField> {
    template <class View>
    static Destination Of(const View& mb) {
        const PictureBuffer& b = mb.Current();
        const auto ls = static_cast<ptrdiff_t>(b.lumaStride);
        const auto cs = static_cast<ptrdiff_t>(b.chromaStride);
        const bool field = mb.FieldPicture();
        const ptrdiff_t line = BottomMb(mb) ? 1 : 0;
        const ptrdiff_t rows = field ? 32 : 16;
        const ptrdiff_t step = FieldParity(mb) ? 2 : 1;
        return {b.lumaOrigin + 16 * mb.MbX() + (rows * mb.MbY() + line) * ls,
                b.chromaOrigin + 16 * mb.MbX() + (rows / 2 * mb.MbY() + line) * cs,
                static_cast<int32_t>(step * ls), static_cast<int32_t>(step * cs)};
    }
    template <class View>
    static int32_t LumaRow(const View& mb) {
        return 16 * (mb.PairField() ? mb.MbY() / 2 : mb.MbY());
    }
    template <class View>
    static bool BottomMb(const View& mb) {
        return FieldParity(mb) && mb.BottomField();
    }
    // Whether the macroblock is read and written in field lines, and the parity offset of the
    // chroma vectors applies.
    template <class View>
    static bool FieldParity(const View& mb) {
        return mb.FieldPicture() || mb.PairField();
    }
    // H.264 8.4.1.4: chroma vectors between fields of opposite parity move by half a chroma
    // field line.
    static int32_t ChromaMvOffset(const RefView& ref, bool bottomMb) {
        if (!bottomMb && ref.bottomField) return -2;
        if (bottomMb && !ref.bottomField) return 2;
        return 0;
    }
    static constexpr bool kFieldViews = true;
};

// ---- Waits.

template <RowWait W>
struct ReferenceWait;

template <>
struct ReferenceWait<RowWait::kNone> {
    static void Wait(const RefView&, int32_t, int32_t, int32_t) {}
};

template <>
struct ReferenceWait<RowWait::kSliceRows> {
    static void Wait(const RefView& v, int32_t mbY, int32_t mvY, int32_t spin) {
        if (!ReferenceRowsFinal(v, mbY, mvY)) WaitForReferenceView(v, mbY, mvY, spin);
    }
};

template <>
struct ReferenceWait<RowWait::kLoopRows> {
    static void Wait(const RefView& v, int32_t mbY, int32_t mvY, int32_t) {
        if (!ReferenceRowsFinal(v, mbY, mvY)) WaitForReferenceView(v, mbY, mvY, 0);
    }
};

// ---- One partition.

// One list of a partition: its reference and vector.
struct ListRef {
    const RefView* view;
    int32_t mvx;
    int32_t mvy;
};

constexpr int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// The shape of a partition of w x h: 16 wide is 16x16 when 16 high and 16x8 otherwise, 4 wide
// 4x8 when 8 high and 4x4 otherwise, 8 wide 8x16, 8x8 or 8x4; -1 for any other size. A table
// by (min(w, 17), min(h, 17)), not a chain of tests on the two sizes.
constexpr int8_t ShapeCodeOfSize(uint32_t w, uint32_t h) {
    const auto c = [](Shape s) { return static_cast<int8_t>(s); };
    if (w == 16) return c(h == 16 ? Shape::k16x16 : Shape::k16x8);
    if (w == 4) return c(h == 8 ? Shape::k4x8 : Shape::k4x4);
    if (w != 8) return -1;
    return h == 16 ? c(Shape::k8x16) : h == 8 ? c(Shape::k8x8) : h == 4 ? c(Shape::k8x4) : -1;
}
inline constexpr auto kShapeBySize = [] {
    std::array<std::array<int8_t, 18>, 18> t{};
    for (uint32_t w = 0; w < 18; ++w) {
        for (uint32_t h = 0; h < 18; ++h) t[w][h] = ShapeCodeOfSize(w, h);
    }
    return t;
}();

// The shape of a partition by its size; false for a size no shape has.
inline bool ShapeOfSize(uint32_t w, uint32_t h, Shape* s) {
    const int8_t c = kShapeBySize[std::min(w, 17u)][std::min(h, 17u)];
    if (c < 0) return false;
    *s = static_cast<Shape>(c);
    return true;
}

// Places of one partition: its offset in the macroblock, the macroblock's luma row and
// column in the reference grid, the destination, residual and weighting.
struct PartitionPlace {
    int32_t bx;
    int32_t by;
    int32_t mbCol;     // 16 mbX
    int32_t mbRow;     // luma row of the macroblock's top line in the addressing read
    bool bottomMb;     // a bottom field macroblock (field addressing)
    bool fieldParity;  // chroma vectors take the parity offset
    const Destination* dst;
    const int16_t* lumaResidual;
    const int16_t* chromaResidual;
    const WeightedPredTable* table;
    const PartitionRecord* weightRecord;
    // A bi-predicted field macroblock of a pair under implicit weighting: its own weights.
    bool pairWeights;
    int32_t pairW0[3];
    int32_t pairW1[3];
};

// The vertical edge fetch. The padding rows around a reference hold its borders in the
// addressing it was coded in, which a field read of a frame (or a frame read of a field pair)
// does not share. A block whose rows [first, first + count) leave the view's rows 0..rows-1
// is therefore read from a copy: kEdgePitch bytes of each row from `column` on, the row
// index clamped into the view, which is the standard's clipping of sample coordinates. The
// columns stay as they are: left and right padding is per row and right in either addressing.
inline constexpr int32_t kEdgePitch = 32;
inline constexpr int32_t kEdgeRows = 16 + 5;

inline bool LeavesRows(int32_t first, int32_t count, int32_t rows) {
    return first < 0 || first + count > rows;
}

inline void FetchEdgeRows(uint8_t* dst, const uint8_t* column, int32_t pitch, int32_t first,
                          int32_t count, int32_t rows) {
    for (int32_t r = 0; r < count; ++r) {
        const int32_t row = Clamp(first + r, 0, rows - 1);
        std::memcpy(dst + r * kEdgePitch, column + static_cast<ptrdiff_t>(row) * pitch, kEdgePitch);
    }
}

// The integer position (block column and row) list l's vector moves the partition to in the
// luma, clamped to where the padding and the row clamp keep every read inside the plane.
inline void LumaBlockAt(const PartitionPlace& pp, const ListRef& l, int32_t* x, int32_t* y) {
    const RefView& v = *l.view;
    *x = Clamp(pp.mbCol + pp.bx + (l.mvx >> 2), -18, v.width16 + 1);
    *y = Clamp(pp.mbRow + pp.by + (l.mvy >> 2), -18, v.height16 + 1);
}

// Prefetch of the given bytes from `at`.
template <int... Bytes>
[[gnu::always_inline]] inline void PrefetchBytes(const char* at) {
    (_mm_prefetch(at + Bytes, _MM_HINT_T0), ...);
}

// Prefetch of Rows rows `pitch` apart from `first`, the given bytes of each, unrolled: the
// rows' fetches all start before any is read. Four rows a step from one pointer, the others
// at one, two and three pitches from it, so that the pointer moves once in four rows.
template <int Rows, int... Bytes>
[[gnu::always_inline]] inline void PrefetchRows(const uint8_t* first, int32_t pitch) {
    const char* row = reinterpret_cast<const char*>(first);
    const auto p = static_cast<ptrdiff_t>(pitch);
    const ptrdiff_t p3 = 3 * p;
#pragma GCC unroll 8
    for (int r = 0; r + 4 <= Rows; r += 4, row += 4 * p) {
        PrefetchBytes<Bytes...>(row);
        PrefetchBytes<Bytes...>(row + p);
        PrefetchBytes<Bytes...>(row + 2 * p);
        PrefetchBytes<Bytes...>(row + p3);
    }
    if constexpr (Rows % 4 > 0) PrefetchBytes<Bytes...>(row);
    if constexpr (Rows % 4 > 1) PrefetchBytes<Bytes...>(row + p);
    if constexpr (Rows % 4 > 2) PrefetchBytes<Bytes...>(row + 2 * p);
}

// The bytes of a reference row that a partition prefetches, from the first byte it reads to
// its last, Last. A row's span covers at most two cache lines: the first and the last byte
// name both. A 16-wide partition fetches only the line after its last byte's: the macroblocks
// to the right move by similar vectors as a rule and read that line within the next four
// columns, by when it has arrived (a row fetched just before its reads came too late for
// most), and this macroblock's own lines were the lines ahead of those to its left.
template <int Rows, int Width, int Last>
[[gnu::always_inline]] inline void PrefetchBlockRows(const uint8_t* first, int32_t pitch) {
    if constexpr (Width == 16) {
        PrefetchRows<Rows, Last + 64>(first, pitch);
    } else {
        PrefetchRows<Rows, 0, Last>(first, pitch);
    }
}

// Each list's prediction is kept as bytes: the reference rows themselves at an integer
// position (luma phase 0, chroma code 0), otherwise the block of the partition's shape.
// L is the partition's list count (one list, or both), so that every per-list loop is unrolled
// and nothing branches on it again.
template <Shape Sh, Weighting Wp, Structure St, Lists L>
void PredictPartition(const PartitionPlace& pp, const ListRef* lists) {
    constexpr int kW = ShapeWidth(Sh);
    constexpr int kH = ShapeHeight(Sh);
    constexpr bool kWeighted = Wp == Weighting::kTable;
    constexpr bool kTwo = L == Lists::kTwo;
    constexpr uint32_t kListCount = kTwo ? 2 : 1;
    alignas(16) uint8_t luma[kListCount][kW * kH];
    alignas(16) uint8_t chroma[kListCount][kW * kH / 2];

    WpLanes wl{}, wc{};
    if constexpr (kWeighted) {
        if constexpr (kTwo) {
            if (pp.pairWeights) {
                // Implicit weighting sends no offsets: those of any entry (0) serve.
                wl = ResolveBiWeights(*pp.table, Plane::kLuma, pp.pairW0, pp.pairW1, 0, 0);
                wc = ResolveBiWeights(*pp.table, Plane::kChroma, pp.pairW0, pp.pairW1, 0, 0);
            } else {
                wl = ResolveBi(*pp.table, Plane::kLuma, *pp.weightRecord);
                wc = ResolveBi(*pp.table, Plane::kChroma, *pp.weightRecord);
            }
        } else {
            wl = ResolveSingle(*pp.table, Plane::kLuma, *pp.weightRecord);
            wc = ResolveSingle(*pp.table, Plane::kChroma, *pp.weightRecord);
        }
    }

    // The sources of every list, luma and chroma, before any is read: the rows of a block lie a
    // picture stride apart, a cache line or two each, and their fetches are started together so
    // that each arrives while earlier work goes on (the first list's luma while the sources are
    // worked out, the rest while the first list's luma is filtered). The six-tap filter reads
    // rows -2..kH+2 and columns -2..kW+13 of the block at most (a row's first kW + 5 bytes
    // span at most two cache lines); the bilinear filter rows 0..kH/2 and bytes 0..kW+1.
    alignas(16) uint8_t lumaEdge[kListCount][kEdgeRows * kEdgePitch];
    alignas(16) uint8_t chromaEdge[kListCount][(8 + 1) * kEdgePitch];
    const uint8_t* lumaSrc[2] = {};
    int32_t lumaSrcPitch[2] = {};
    const uint8_t* chromaSrc[2] = {};
    int32_t chromaSrcPitch[2] = {};
    int32_t chromaFraction[2][2] = {};
    for (uint32_t l = 0; l < kListCount; ++l) {
        const RefView& v = *lists[l].view;
        int32_t x, y;
        LumaBlockAt(pp, lists[l], &x, &y);
        if (LeavesRows(y - 2, kH + 5, v.height16)) {
            FetchEdgeRows(lumaEdge[l], v.luma + x - 2, v.lumaPitch, y - 2, kH + 5, v.height16);
            lumaSrc[l] = lumaEdge[l] + 2 * kEdgePitch + 2;
            lumaSrcPitch[l] = kEdgePitch;
        } else {
            lumaSrc[l] = v.luma + x + static_cast<ptrdiff_t>(y) * v.lumaPitch;
            lumaSrcPitch[l] = v.lumaPitch;
            PrefetchBlockRows<kH + 5, kW, kW + 4>(
                lumaSrc[l] - 2 - 2 * static_cast<ptrdiff_t>(v.lumaPitch), v.lumaPitch);
        }
        const int32_t mvy =
            lists[l].mvy + (pp.fieldParity ? Addressing<St>::ChromaMvOffset(v, pp.bottomMb) : 0);
        const int32_t cx =
            Clamp(pp.mbCol + pp.bx + 2 * (lists[l].mvx >> 3), -16, v.chromaRowBytes - 2);
        const int32_t cy = Clamp(((pp.mbRow + pp.by) >> 1) + (mvy >> 3), -8, v.chromaHeight16 - 1);
        if (LeavesRows(cy, kH / 2 + 1, v.chromaHeight16)) {
            FetchEdgeRows(chromaEdge[l], v.chroma + cx, v.chromaPitch, cy, kH / 2 + 1,
                          v.chromaHeight16);
            chromaSrc[l] = chromaEdge[l];
            chromaSrcPitch[l] = kEdgePitch;
        } else {
            chromaSrc[l] = v.chroma + cx + static_cast<ptrdiff_t>(cy) * v.chromaPitch;
            chromaSrcPitch[l] = v.chromaPitch;
            PrefetchBlockRows<kH / 2 + 1, kW, kW + 1>(chromaSrc[l], v.chromaPitch);
        }
        chromaFraction[l][0] = lists[l].mvx & 7;
        chromaFraction[l][1] = mvy & 7;
    }

    // Luma of every list, then its combine and store.
    const uint8_t* lumaPred[2] = {};
    ptrdiff_t lumaPredPitch[2] = {};
    for (uint32_t l = 0; l < kListCount; ++l) {
        const int32_t phase = 4 * (lists[l].mvx & 3) + (lists[l].mvy & 3);
        if (phase == 0) {
            lumaPred[l] = lumaSrc[l];
            lumaPredPitch[l] = lumaSrcPitch[l];
        } else {
            kLumaBytesByShape[static_cast<int>(Sh)][phase](luma[l], lumaSrc[l], lumaSrcPitch[l]);
            lumaPred[l] = luma[l];
            lumaPredPitch[l] = kW;
        }
    }
    uint8_t* ld = pp.dst->luma + pp.bx + static_cast<ptrdiff_t>(pp.by) * pp.dst->lumaPitch;
    const int16_t* lr = pp.lumaResidual ? pp.lumaResidual + 16 * pp.by + pp.bx : nullptr;
    if constexpr (kTwo) {
        CombineRows<kW, Lists::kTwo, kWeighted, PredSrc::kRef>(lumaPred[0], lumaPredPitch[0],
                                                               lumaPred[1], lumaPredPitch[1], ld,
                                                               pp.dst->lumaPitch, lr, kH, &wl);
    } else {
        CombineRows<kW, Lists::kOne, kWeighted, PredSrc::kRef>(
            lumaPred[0], lumaPredPitch[0], nullptr, 0, ld, pp.dst->lumaPitch, lr, kH, &wl);
    }

    // Chroma of every list, each rounded to whole samples, then its combine and store.
    const uint8_t* chromaPred[2] = {};
    ptrdiff_t chromaPredPitch[2] = {};
    for (uint32_t l = 0; l < kListCount; ++l) {
        const int32_t dx = chromaFraction[l][0], dy = chromaFraction[l][1];
        if (dx == 0 && dy == 0) {
            chromaPred[l] = chromaSrc[l];
            chromaPredPitch[l] = chromaSrcPitch[l];
        } else {
            kChromaBytesByShape[static_cast<int>(Sh)](chroma[l], chromaSrc[l], chromaSrcPitch[l],
                                                      kChromaWeightTable[8 * dx + dy],
                                                      16 * dx + dy);
            chromaPred[l] = chroma[l];
            chromaPredPitch[l] = kW;
        }
    }
    uint8_t* cd = pp.dst->chroma + pp.bx + static_cast<ptrdiff_t>(pp.by / 2) * pp.dst->chromaPitch;
    const int16_t* cr = pp.chromaResidual ? pp.chromaResidual + 16 * (pp.by / 2) + pp.bx : nullptr;
    if constexpr (kTwo) {
        CombineRows<kW, Lists::kTwo, kWeighted, PredSrc::kRef>(
            chromaPred[0], chromaPredPitch[0], chromaPred[1], chromaPredPitch[1], cd,
            pp.dst->chromaPitch, cr, kH / 2, &wc);
    } else {
        CombineRows<kW, Lists::kOne, kWeighted, PredSrc::kRef>(chromaPred[0], chromaPredPitch[0],
                                                               nullptr, 0, cd, pp.dst->chromaPitch,
                                                               cr, kH / 2, &wc);
    }
}

using PartitionFn = void (*)(const PartitionPlace&, const ListRef*);

// The partition predictions of a driver by list count (one, two) and shape: a partition is
// one indirect call, its shape and list count decided by a single table load.
template <Weighting Wp, Structure St, Lists L, size_t... S>
constexpr std::array<PartitionFn, kShapeCount> PartitionFnsOf(std::index_sequence<S...>) {
    return {&PredictPartition<static_cast<Shape>(S), Wp, St, L>...};
}
template <Weighting Wp, Structure St>
inline constexpr std::array<std::array<PartitionFn, kShapeCount>, 2> kPartitionFns = {
    PartitionFnsOf<Wp, St, Lists::kOne>(std::make_index_sequence<kShapeCount>()),
    PartitionFnsOf<Wp, St, Lists::kTwo>(std::make_index_sequence<kShapeCount>())};

// ---- The macroblock.

// Whether the table marks the partition's weights as changing nothing. Selects, not branches:
// the prediction code is as random as the partitions.
inline bool WeightsUnchanged(const WeightedPredTable& t, const PartitionRecord& r) {
    const uint32_t code = static_cast<uint32_t>(r.predCode) - kPredL0;  // 0 L0, 1 L1, 2 Bi
    const uint32_t i0 = WeightIndex(r.refIdxL0), i1 = WeightIndex(r.refIdxL1);
    const uint32_t bits = code == 2 ? t.pairUnchanged[i0] : t.singleUnchanged[code & 1];
    return (bits >> (code != 0 ? i1 : i0)) & 1;
}

template <MbSource S, Structure St, Weighting Wp, RowWait W>
int32_t ReconInterMb(const MbView<S>& mb) {
    const uint32_t n = mb.Count();
    if (n == 0) return 0;
    if (n > 16 || mb.ShapeCode() >= kShapeCodeCount) return kBadPartition;
    const PartitionShapeRecord& shape = PartitionShapeTable[mb.ShapeCode()];
    const Destination dst = Addressing<St>::Of(mb);
    // The picture lines right of the macroblock's rows, which the next columns write: a write
    // to a line not in the cache waits for it, and the line is fetched four columns ahead.
    // Every macroblock asks, since a line's first macroblock need not come through here.
    PrefetchRows<16, 64>(dst.luma, dst.lumaPitch);
    PrefetchRows<8, 64>(dst.chroma, dst.chromaPitch);
    // Not cleared (a hundred bytes a macroblock): every member is set below before it is read,
    // the pair weights only where pairWeights says so.
    PartitionPlace pp;
    pp.pairWeights = false;
    pp.mbCol = 16 * mb.MbX();
    pp.mbRow = Addressing<St>::LumaRow(mb);
    pp.bottomMb = Addressing<St>::BottomMb(mb);
    pp.fieldParity = Addressing<St>::FieldParity(mb);
    pp.dst = &dst;
    pp.lumaResidual = mb.LumaResidual();
    pp.chromaResidual = mb.ChromaResidual();
    pp.table = &mb.Weights();
    const bool implicitPair = mb.PairField() && pp.table->biMode == 2;
    for (uint32_t i = 0; i < n; ++i) {
        const PartitionRecord& p = mb.Part(i);
        // 0 L0, 1 L1, 2 Bi: the first list read is code & 1, a second (list 1) for Bi.
        const uint32_t code = static_cast<uint32_t>(p.predCode) - kPredL0;
        if (code > 2) return kBadPartition;
        const bool two = code == 2;
        RefView scratch[2];
        ListRef lists[2];
        const auto listRef = [&](uint32_t k, uint32_t list) {
            const uint32_t idx = list ? p.refIdxL1 : p.refIdxL0;
            const int16_t* mv = mb.Mv(i, list);
            lists[k] = {mb.View(list, idx, &scratch[k], Addressing<St>::kFieldViews), mv[0], mv[1]};
            if (!lists[k].view) return false;
            ReferenceWait<W>::Wait(*lists[k].view, pp.mbRow >> 4, mv[1], mb.Spin());
            return true;
        };
        if (!listRef(0, code & 1)) return kBadPartition;
        if (two && !listRef(1, 1)) return kBadPartition;
        // A macroblock of one single-list partition is predicted whole, whatever its shape
        // code says; any other partition by its size, and not at all where no shape fits.
        const bool whole = n == 1 && !two;
        const uint32_t first = whole ? 0 : shape.firstBlock[i];
        Shape s;
        if (first >= 16 ||
            !ShapeOfSize(whole ? 16 : shape.size[i][0], whole ? 16 : shape.size[i][1], &s)) {
            continue;
        }
        pp.bx = kBlock4x4PelX[first];
        pp.by = kBlock4x4PelY[first];
        pp.weightRecord = &mb.WeightRecord(i);
        // A field macroblock of a pair weighs by the frame of its field reference: index / 2.
        PartitionRecord halved;
        if (Wp == Weighting::kTable && mb.PairField()) {
            halved = *pp.weightRecord;
            halved.refIdxL0 = static_cast<uint8_t>(halved.refIdxL0 >> 1);
            halved.refIdxL1 = static_cast<uint8_t>(halved.refIdxL1 >> 1);
            pp.weightRecord = &halved;
        }
        // Partitions whose weights the slice set-up found to change nothing are averaged; a
        // bi-predicted field macroblock of a pair under implicit weighting weighs by its fields.
        bool plain = false;
        if constexpr (Wp == Weighting::kTable) {
            pp.pairWeights = two && implicitPair;
            if (pp.pairWeights) {
                int32_t w0, w1;
                mb.PairImplicitWeights(p.refIdxL0, p.refIdxL1, &w0, &w1);
                for (int c = 0; c < 3; ++c) {
                    pp.pairW0[c] = w0;
                    pp.pairW1[c] = w1;
                }
                plain = w0 == 32 && w1 == 32;
            } else {
                plain = WeightsUnchanged(*pp.table, *pp.weightRecord);
            }
        }
        const auto& fns = plain ? kPartitionFns<Weighting::kNone, St> : kPartitionFns<Wp, St>;
        fns[two ? 1 : 0][static_cast<int>(s)](pp, lists);
    }
    return 0;
}

}  // namespace zx::sse2_inter
