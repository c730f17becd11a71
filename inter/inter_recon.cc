/*
 * Writes one inter macroblock into the current picture in two steps: motion compensation stores
 * the prediction, then the residual is added over it in place. Both steps share one destination, a
 * pair of start pointers and pitches worked out first from the macroblock position, so frame and
 * field storage differ only in those values. The order matters, since the add reads the predicted
 * samples back. Two context layouts take this same path, differing in where the picture and
 * residuals come from.
 */
#include "inter/inter_recon.h"

#include "base/mb_context.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "inter/mc_context_b.h"
#include "inter/motion_comp.h"
#include "inter/residual_add.h"

namespace zx {

namespace {

enum class ReconForm { kField, kFrame };

// The frame form ignores `bottom`. Chroma moves 16 bytes per macroblock across, as luma does, but
// half as many rows down.
MbDestination Destination(const PictureBuffer& b, uint32_t mbX, uint32_t mbY, bool bottom,
                          ReconForm form) {
    MbDestination d;
    if (form == ReconForm::kFrame) {
        d.luma = b.lumaOrigin + 16 * mbX + size_t{16} * mbY * b.lumaStride;
        d.lumaPitch = b.lumaStride;
        d.chroma = b.chromaOrigin + 16 * mbX + size_t{8} * mbY * b.chromaStride;
        d.chromaPitch = b.chromaStride;
        return d;
    }
    // Field picture rows lie 32 frame lines apart, MBAFF field pairs start on their pair row.
    const size_t lumaRows = b.fieldView ? 32 : 16;
    const size_t line = bottom ? 1 : 0;
    d.luma = b.lumaOrigin + 16 * mbX + (lumaRows * mbY + line) * b.lumaStride;
    // Doubled pitches step over the other field's interleaved lines.
    d.lumaPitch = 2 * b.lumaStride;
    d.chroma = b.chromaOrigin + 16 * mbX + (lumaRows / 2 * mbY + line) * b.chromaStride;
    d.chromaPitch = 2 * b.chromaStride;
    return d;
}

// Luma and chroma are independent: a null pointer leaves that plane as predicted.
void AddResidual(const MbDestination& d, const int16_t* luma, const int16_t* chroma, bool simd) {
    if (luma)
        (simd ? AddResidualRows16Sse2 : AddResidualRows16Plain)(d.luma, d.lumaPitch, luma, 16);
    if (!chroma) return;
    if (simd) {
        AddResidualRows16Sse2(d.chroma, d.chromaPitch, chroma, 8);
    } else {
        AddResidualRows16(d.chroma, d.chromaPitch, chroma, 8);
    }
}

template <ReconForm Form>
Status ReconstructGeneral(SliceMbContext* ctx, const int16_t* luma, const int16_t* chroma) {
    const MbDestination d =
        Form == ReconForm::kField ? InterMbDestinationField(ctx) : InterMbDestinationFrame(ctx);
    const Status s = Form == ReconForm::kField ? MotionCompensateMbField(ctx, &d)
                                               : MotionCompensateMbFrame(ctx, &d);
    // A failed prediction returns before the add, which would otherwise change samples that were
    // never predicted.
    if (s != Status::kOk) return s;
    AddResidual(d, luma, chroma, SimdOn());
    return Status::kOk;
}

template <ReconForm Form>
Status ReconstructB(SliceMbContextB* ctx) {
    // `pictureView` is dereferenced unchecked, so it must be set before the call.
    const MbDestination d =
        Destination(*ctx->pictureView, ctx->mbX, ctx->mbY, ctx->bottomFieldMb != 0, Form);
    const Status s = Form == ReconForm::kField ? MotionCompensateMbFieldB(ctx, &d)
                                               : MotionCompensateMbFrameB(ctx, &d);
    if (s != Status::kOk) return s;
    AddResidual(d, ctx->lumaResidual, ctx->chromaResidual, SimdOn());
    return Status::kOk;
}

}  // namespace

MbDestination InterMbDestinationField(const SliceMbContext* ctx) {
    return Destination(ctx->picture->pictureBuffer, ctx->mbX, ctx->mbY, ctx->bottomField != 0,
                       ReconForm::kField);
}

MbDestination InterMbDestinationFrame(const SliceMbContext* ctx) {
    return Destination(ctx->picture->pictureBuffer, ctx->mbX, ctx->mbY, false, ReconForm::kFrame);
}

Status ReconstructInterMbFieldGeneral(SliceMbContext* ctx, const int16_t* lumaResidual,
                                      const int16_t* chromaResidual) {
    return ReconstructGeneral<ReconForm::kField>(ctx, lumaResidual, chromaResidual);
}

Status ReconstructInterMbFrameGeneral(SliceMbContext* ctx, const int16_t* lumaResidual,
                                      const int16_t* chromaResidual) {
    return ReconstructGeneral<ReconForm::kFrame>(ctx, lumaResidual, chromaResidual);
}

Status ReconstructInterMbFieldB(SliceMbContextB* ctx) {
    return ReconstructB<ReconForm::kField>(ctx);
}

Status ReconstructInterMbFrameB(SliceMbContextB* ctx) {
    return ReconstructB<ReconForm::kFrame>(ctx);
}

}  // namespace zx
