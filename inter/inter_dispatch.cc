#include "inter/inter_dispatch.h"

#include <algorithm>

#include "base/coeff_layout.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/ref_view.h"
#include "base/row_progress.h"
#include "base/shape.h"
#include "base/simd.h"
#include "base/thread.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/ref_wait.h"
#include "inter/blocked_ref.h"
#include "inter/inter_recon.h"
#include "recon/residual.h"

namespace zx {

namespace {

enum class Structure { kFrame, kField };
enum class RowWait { kNo, kYes };
enum class Residual { kNone, kDequant };

constexpr InterMbForm FormOf(Structure s, RowWait w, Residual r) {
    const bool res = r == Residual::kDequant;
    if (s == Structure::kFrame) {
        if (w == RowWait::kYes)
            return res ? InterMbForm::kFrameWaitResidual : InterMbForm::kFrameWait;
        return res ? InterMbForm::kFrameNoWaitResidual : InterMbForm::kFrameNoWait;
    }
    if (w == RowWait::kYes) return res ? InterMbForm::kFieldWaitResidual : InterMbForm::kFieldWait;
    return res ? InterMbForm::kFieldNoWaitResidual : InterMbForm::kFieldNoWait;
}

bool Weighted(const SliceMbContext* ctx) {
    const WeightedPredTable& w = ctx->predState->weights;
    return w.uniFlag != 0 || w.biMode != 0;
}

bool WaitsForRows(InterDriver d) {
    return d == InterDriver::kFrameNoWpWait || d == InterDriver::kFrameWpWait ||
           d == InterDriver::kFieldNoWpWait || d == InterDriver::kFieldWpWait;
}

// Dequantises the coded luma into residual[0..255]; returns whether luma is coded.
template <Structure S>
bool DequantLuma(SliceMbContext* ctx, int16_t* luma) {
    const MbInfo& info = *ctx->mbInfo;
    if (!info.lumaCbp) return false;
    const bool simd = SimdOn();
    const bool t8 = info.transformSize8x8 != 0;
    if constexpr (S == Structure::kFrame) {
        if (t8)
            (simd ? DequantIdctLuma8x8FrameSse2 : DequantIdctLuma8x8FrameC)(ctx, luma);
        else
            (simd ? DequantIdctLuma4x4FrameSse2 : DequantIdctLuma4x4FrameC)(ctx, luma);
    } else {
        if (t8)
            (simd ? DequantIdctLuma8x8FieldSse2 : DequantIdctLuma8x8FieldC)(ctx, luma);
        else
            (simd ? DequantIdctLuma4x4FieldSse2 : DequantIdctLuma4x4FieldC)(ctx, luma);
    }
    return true;
}

// The driver chosen by the table. The SSE2 drivers wait themselves; a partition they cannot
// reconstruct fails the macroblock. The general reconstruction waits for the reference rows
// first in a Wait form.
template <Structure S>
Status RunDriver(SliceMbContext* ctx, InterDriver driver, bool waitForm, int32_t spin,
                 const int16_t* luma, const int16_t* chroma) {
    int32_t r = 0;
    switch (driver) {
        case InterDriver::kFrameNoWpNoWait:
            r = ReconInterSse2CtxFrameNoWpNoWait(ctx, luma, chroma);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFrameNoWpWait:
            r = ReconInterSse2CtxFrameNoWpWait(ctx, luma, chroma, spin);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFrameWpWait:
            r = ReconInterSse2CtxFrameWpWait(ctx, luma, chroma, spin);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFieldNoWpNoWait:
            r = ReconInterSse2CtxFieldNoWpNoWait(ctx, luma, chroma);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFieldWpNoWait:
            r = ReconInterSse2CtxFieldWpNoWait(ctx, luma, chroma);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFrameWpNoWait:
            r = ReconInterSse2CtxFrameWpNoWait(ctx, luma, chroma);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFieldNoWpWait:
            r = ReconInterSse2CtxFieldNoWpWait(ctx, luma, chroma, spin);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kFieldWpWait:
            // Never spins.
            r = ReconInterSse2CtxFieldWpWait(ctx, luma, chroma, 0);
            return r == 0 ? Status::kOk : Status::kGeneral;
        case InterDriver::kGeneral:
            break;
    }
    if (waitForm || WaitsForRows(driver)) WaitForMbReferenceRows(ctx, S == Structure::kField);
    if constexpr (S == Structure::kField)
        return ReconstructInterMbFieldGeneral(ctx, luma, chroma);
    else
        return ReconstructInterMbFrameGeneral(ctx, luma, chroma);
}

template <Structure S, RowWait W, Residual R>
int32_t Dispatch(SliceMbContext* ctx, int32_t spinThreshold) {
    const int16_t* luma = nullptr;
    const int16_t* chroma = nullptr;
    bool lumaCoded = false;
    if constexpr (R == Residual::kDequant) {
        int16_t* residual = ctx->residual;
        if (!residual) return kInterDispatchFailed;
        lumaCoded = DequantLuma<S>(ctx, residual + kLumaResidual);
        if (lumaCoded) luma = residual + kLumaResidual;
        if (ctx->mbInfo->chromaCbp) {
            int16_t* c = residual + kChromaResidual;
            (void)(S == Structure::kFrame ? DequantIdctChromaFrame(ctx, c)
                                          : DequantIdctChromaField(ctx, c));
            chroma = c;
        }
    }
    const InterDriver driver = SelectInterDriver(ctx, FormOf(S, W, R));
    const Status s = RunDriver<S>(ctx, driver, W == RowWait::kYes, spinThreshold, luma, chroma);
    if constexpr (R == Residual::kDequant) {
        if (s != Status::kOk) return kInterDispatchFailed;
        return lumaCoded ? 1 : 0;
    }
    return ToInt(s);
}

// The view of entry `entry` of list `list` as the slice reads it: the slice's own (made with its
// lists on the submitting thread, so that no link of a shared picture is followed here), or one
// made from the listed picture into *scratch; a field view in a field picture, else a frame
// view. Null when the entry has no usable picture.
const RefView* EntryView(const SliceMbContext* ctx, uint32_t list, uint32_t entry,
                         RefView* scratch) {
    if (const RefView* views = ctx->refViews[list]) {
        return views[entry].luma ? &views[entry] : nullptr;
    }
    Picture* const* refs = list ? ctx->refList1 : ctx->refList0;
    if (!refs) return nullptr;
    const bool made = ctx->fieldPic ? MakeFieldRefView(refs[entry], scratch)
                                    : MakeFrameRefView(refs[entry], scratch);
    return made ? scratch : nullptr;
}

// The row each progress record of view v must reach for line `line` of the view to be final.
int32_t ProgressRowOfLine(const RefView& v, int32_t line) {
    switch (v.unit) {
        case ProgressUnit::kFrameOfField:
            return RowProgressForLine(2 * line + v.bottomField);
        case ProgressUnit::kFieldOfFrame:
            // Frame line L lies in field line L / 2 (rounded down) of its parity.
            return RowProgressForLine(line >> 1);
        case ProgressUnit::kSame:
            break;
    }
    return RowProgressForLine(line);
}

// Waits until every progress record of view v has reached `row`.
void WaitForViewRow(const RefView& v, int32_t row) {
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k)
        RowProgressWaitAtLeast(v.progress[k], row);
}

// Waits until every line that the general inter reconstruction of partition `partition` reads
// of list entry `entry` (index refIdx, vector mv) is final: the reference's blocked rows it
// reaches are built band by band on first use, so the wait covers the last band the block's
// lines (and the line below them that the quarter positions read) lie in, with the filter taps
// of that band; the chroma rows read end above that. The block's position is taken before the
// executor's clamps, which only move it up or keep it within the picture, so the wait never
// falls short of the read.
void WaitForPartitionRead(const SliceMbContext* ctx, uint32_t list, uint32_t entry, uint32_t refIdx,
                          const int16_t* mv, uint32_t partition, bool fieldAddressed) {
    RefView scratch;
    const RefView* v = EntryView(ctx, list, entry, &scratch);
    if (!v) return;
    const PartitionShapeRecord& shape = PartitionShapeTable[std::min<uint32_t>(
        ctx->predState->parts[0].shapeCode, kShapeCodeCount - 1)];
    const uint32_t first = shape.firstBlock[partition] & 15;
    const int32_t blockEnd =
        kBlock4x4PelY[first] + (mv[1] >> 2) + static_cast<int32_t>(shape.size[partition][1]);
    if (fieldAddressed && ctx->fieldMode == 2 && !ctx->fieldPic) {
        // A field macroblock of a pair reads one field of the frame view, from its pair's row.
        const int32_t lastLine = 16 * static_cast<int32_t>(ctx->mbY / 2) + blockEnd;
        const int32_t line =
            BlockedBandsLastSourceLine(lastLine, static_cast<uint32_t>(v->height16 / 32));
        // An even index names the field of the macroblock's own parity. A frame-coded
        // reference publishes frame rows; each field of a field-coded one its own rows, and
        // the view does not say which record holds which parity: both wait.
        const bool bottomRef = (ctx->bottomField != 0) == ((refIdx & 1) == 0);
        const int32_t row = RowProgressForLine(
            v->unit == ProgressUnit::kSame ? 2 * line + (bottomRef ? 1 : 0) : line);
        WaitForViewRow(*v, row);
        return;
    }
    const int32_t lastLine = 16 * static_cast<int32_t>(ctx->mbY) + blockEnd;
    const int32_t line =
        BlockedBandsLastSourceLine(lastLine, static_cast<uint32_t>(v->height16 / 16));
    WaitForViewRow(*v, ProgressRowOfLine(*v, line));
}

}  // namespace

InterDriver SelectInterDriver(const SliceMbContext* ctx, InterMbForm form) {
    const bool simd = SimdOn();
    const bool weighted = Weighted(ctx);
    const bool pairFree = ctx->fieldMode == 0;
    const bool framePair = ctx->fieldMode == 1;
    // The SSE2 field drivers take macroblocks of field pictures, and the field macroblocks of
    // frame/field pairs (which read their references' fields by halved indices, and weigh by
    // the halved indices or, under implicit weighting, by the order counts of the fields).
    const bool fieldPicture = pairFree && ctx->fieldPic != 0 && ctx->mbaffFrame == 0;
    const bool pairField = ctx->fieldMode == 2 && ctx->fieldPic == 0;
    switch (form) {
        case InterMbForm::kFrameWait:
        case InterMbForm::kFrameWaitResidual:
            return !weighted && simd ? InterDriver::kFrameNoWpWait : InterDriver::kFrameWpWait;
        case InterMbForm::kFieldWait:
        case InterMbForm::kFieldWaitResidual:
            if (!simd || !(fieldPicture || pairField)) return InterDriver::kGeneral;
            return weighted ? InterDriver::kFieldWpWait : InterDriver::kFieldNoWpWait;
        case InterMbForm::kFieldNoWait:
        case InterMbForm::kFieldNoWaitResidual:
            if (!simd || !(fieldPicture || pairField)) return InterDriver::kGeneral;
            return weighted ? InterDriver::kFieldWpNoWait : InterDriver::kFieldNoWpNoWait;
        case InterMbForm::kFrameNoWait:
        case InterMbForm::kFrameNoWaitResidual:
            if (!simd) return InterDriver::kGeneral;
            // Frame macroblocks of MBAFF pairs read their references as frames by whole
            // indices, as those of frames without pairs do: the same drivers. Weighted ones
            // take the weighted driver, whose references on this road are complete before the
            // picture starts.
            if (weighted) {
                return (pairFree && ctx->mbaffFrame == 0) || framePair ? InterDriver::kFrameWpNoWait
                                                                       : InterDriver::kGeneral;
            }
            return pairFree || framePair || form == InterMbForm::kFrameNoWaitResidual
                       ? InterDriver::kFrameNoWpNoWait
                       : InterDriver::kGeneral;
    }
    return InterDriver::kGeneral;
}

void WaitForMbReferenceRows(const SliceMbContext* ctx, bool fieldAddressed) {
    const MbPredState* ps = ctx->predState;
    const PartitionRecord* parts = ps->parts;
    // Vectors as the motion compensation reads them: the current record's committed list.
    const PartitionRecord* motion =
        ctx->curRecord && ctx->curRecord->motion ? ctx->curRecord->motion : parts;
    const uint32_t n = std::min<uint32_t>(ps->partCount, 16);
    for (uint32_t i = 0; i < n; ++i) {
        const PartitionRecord& p = parts[i];
        const PartitionRecord& m = motion[i];
        for (uint32_t list = 0; list < 2; ++list) {
            const bool used = p.predCode == kPredBi || p.predCode == (list ? kPredL1 : kPredL0);
            if (!used) continue;
            Picture** refs = list ? ctx->refList1 : ctx->refList0;
            uint32_t idx = list ? p.refIdxL1 : p.refIdxL0;
            if (ctx->fieldMode == 2) idx >>= 1;
            if (!refs || idx >= kRefIdxUnused) continue;
            // The first field of the current frame: complete before this field starts, and its
            // progress follows this field's rows. Only a second field reads its partner link,
            // which was set before it started (a first field's link is written when its
            // second field starts, possibly while this field decodes).
            Picture* ref = refs[idx];
            const Picture* cur = ctx->picture;
            if (cur &&
                (ref == cur || (cur->pictureBuffer.pairedSecond && ref == ctx->storagePartner))) {
                continue;
            }
            WaitForPartitionRead(ctx, list, idx, list ? p.refIdxL1 : p.refIdxL0,
                                 list ? m.mvL1 : m.mvL0, i, fieldAddressed);
        }
    }
}

int32_t DispatchInterMbFrameWait(SliceMbContext* ctx, int32_t spinThreshold) {
    return Dispatch<Structure::kFrame, RowWait::kYes, Residual::kNone>(ctx, spinThreshold);
}

int32_t DispatchInterMbFrameWaitResidual(SliceMbContext* ctx, int32_t spinThreshold) {
    return Dispatch<Structure::kFrame, RowWait::kYes, Residual::kDequant>(ctx, spinThreshold);
}

int32_t DispatchInterMbFieldWait(SliceMbContext* ctx, int32_t spinThreshold) {
    return Dispatch<Structure::kField, RowWait::kYes, Residual::kNone>(ctx, spinThreshold);
}

int32_t DispatchInterMbFieldWaitResidual(SliceMbContext* ctx, int32_t spinThreshold) {
    return Dispatch<Structure::kField, RowWait::kYes, Residual::kDequant>(ctx, spinThreshold);
}

int32_t DispatchInterMbFieldNoWait(SliceMbContext* ctx) {
    return Dispatch<Structure::kField, RowWait::kNo, Residual::kNone>(ctx, 0);
}

int32_t DispatchInterMbFieldNoWaitResidual(SliceMbContext* ctx) {
    return Dispatch<Structure::kField, RowWait::kNo, Residual::kDequant>(ctx, 0);
}

int32_t DispatchInterMbFrameNoWait(SliceMbContext* ctx) {
    return Dispatch<Structure::kFrame, RowWait::kNo, Residual::kNone>(ctx, 0);
}

int32_t DispatchInterMbFrameNoWaitResidual(SliceMbContext* ctx) {
    return Dispatch<Structure::kFrame, RowWait::kNo, Residual::kDequant>(ctx, 0);
}

}  // namespace zx
