// The intra entry points on the slice's macroblock context: Intra 4x4 and 8x8 luma, chroma,
// and the decoder's per-macroblock reconstruction that runs residual and prediction in order.
#include <cstring>

#include "base/atomics.h"
#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/simd.h"
#include "recon/intra_mb.h"
#include "recon/intra_pred.h"
#include "recon/residual.h"

namespace zx {

namespace {

// The context's residual area, held either as a pointer or as the record itself.
[[maybe_unused]] inline int16_t* ResidualOf(int16_t* r) { return r; }
[[maybe_unused]] inline int16_t* ResidualOf(MbResidual* r) { return r->sample; }
[[maybe_unused]] inline int16_t* ResidualOf(MbResidual& r) { return r.sample; }

IntraModeSource SourceOf(const MacroblockContextRecord* r) {
    if (!r) return {nullptr, nullptr, 0};
    return {r->intraModes, r->intraModes2, r->cabac.transformSize8x8};
}

// Both first mode bytes at their reset value: the macroblock is not intra-coded.
bool NotIntra(const MacroblockContextRecord* r) {
    return r->intraModes2[0] == kIntraModesNotIntra && r->intraModes[0] == kIntraModesNotIntra;
}

MbPosition PositionOf(const SliceMbContext* ctx) {
    return {ctx->mbX,
            ctx->mbY,
            ctx->mbAddr,
            ctx->widthMbs,
            ctx->picture->pictureBuffer.fieldView,
            ctx->bottomField};
}

// Rows of the 4x4, 8x8 and chroma forms: field rows in decoder field pictures, else by the
// macroblock's place in an MBAFF pair.
MbRows BlockFormRows(const SliceMbContext* ctx) {
    if (ctx->fieldPic && ctx->picture->pictureBuffer.decoderOwned) return MbRows::kFieldPicture;
    switch (ctx->fieldMode) {
        case 0:
            return MbRows::kFrame;
        case 1:
            return MbRows::kPairFrame;
        default:
            return MbRows::kPairField;
    }
}

IntraLumaMbArgs LumaArgs(SliceMbContext* ctx, const int16_t* residual, bool eightByEight) {
    const PictureBuffer& pb = ctx->picture->pictureBuffer;
    const MbPredState* ps = ctx->predState;
    IntraLumaMbArgs a{};
    a.dst = MbPlaneAddress(pb.lumaOrigin, pb.lumaStride, 16, BlockFormRows(ctx), PositionOf(ctx),
                           &a.pitch);
    a.left = SourceOf(ctx->nb.left);
    a.top = SourceOf(ctx->nb.top);
    a.topRight = SourceOf(ctx->nb.topRight);
    a.topLeft = SourceOf(ctx->nb.topLeft);
    a.leftOther = SourceOf(ctx->nb.leftPairOther);
    a.curModes4x4 = ctx->curRecord->intraModes;
    a.curModes8x8 = ctx->curRecord->intraModes2;
    a.withheld = &ctx->picture->withheldIntra;
    // The 8x8 entries follow the sixteen 4x4 entries.
    a.prevFlags = ps->prevIntraPredModeFlag + (eightByEight ? 16 : 0);
    a.remModes = ps->remIntraPredMode + (eightByEight ? 16 : 0);
    a.residual = residual;
    a.constrainedIntraPred = ps->constrainedIntraPred;
    a.mbaffPicture = ctx->mbaffFrame;
    a.mbaffSelector = ctx->fieldMode;
    a.mbAddrOdd = static_cast<uint8_t>(ctx->mbAddr & 1);
    a.leftFieldMb = ctx->nb.left ? ctx->nb.left->cabac.fieldMb : 0;
    return a;
}

uint8_t* ChromaDst(const SliceMbContext* ctx, uint32_t* pitch) {
    const PictureBuffer& pb = ctx->picture->pictureBuffer;
    return MbPlaneAddress(pb.chromaOrigin, pb.chromaStride, 8, BlockFormRows(ctx), PositionOf(ctx),
                          pitch);
}

}  // namespace

void ReconIntra4x4C(SliceMbContext* ctx, const int16_t* residual) {
    ReconIntra4x4Mb(LumaArgs(ctx, residual, false), false);
}

void ReconIntra4x4Sse2(SliceMbContext* ctx, const int16_t* residual) {
    ReconIntra4x4Mb(LumaArgs(ctx, ctx->mbInfo->lumaCbp ? residual : nullptr, false), true);
}

void ReconIntra8x8C(SliceMbContext* ctx, const int16_t* residual) {
    ReconIntra8x8Mb(LumaArgs(ctx, residual, true), false);
}

void ReconIntra8x8Sse2(SliceMbContext* ctx, const int16_t* residual) {
    ReconIntra8x8Mb(LumaArgs(ctx, ctx->mbInfo->lumaCbp ? residual : nullptr, true), true);
}

Status ReconChromaIntraC(SliceMbContext* ctx, const int16_t* chromaResidual, uint32_t topAvail,
                         uint32_t leftAvail, uint32_t leftBottomAvail, uint8_t chromaMode) {
    if (chromaMode > 3) return Status::kGeneral;
    uint32_t pitch = 0;
    uint8_t* dst = ChromaDst(ctx, &pitch);
    return ReconChromaBlockPlain(dst, pitch, chromaResidual, topAvail, leftAvail, leftBottomAvail,
                                 chromaMode);
}

Status ReconChromaIntraSse2(SliceMbContext* ctx, const int16_t* chromaResidual, uint32_t topAvail,
                            uint32_t leftAvail, uint8_t chromaMode) {
    if (chromaMode > 3) return Status::kGeneral;
    uint32_t pitch = 0;
    uint8_t* dst = ChromaDst(ctx, &pitch);
    return ReconChromaBlockSse2(dst, pitch, chromaResidual, topAvail, leftAvail, chromaMode);
}

Status ReconChromaIntra(SliceMbContext* ctx, const int16_t* chromaResidual, uint32_t topAvail,
                        uint32_t leftAvail, uint32_t leftBottomAvail, uint8_t chromaMode) {
    // The SSE2 block takes one availability for all left samples.
    if (SimdNotOff() && leftBottomAvail == leftAvail) {
        return ReconChromaIntraSse2(ctx, chromaResidual, topAvail, leftAvail, chromaMode);
    }
    return ReconChromaIntraC(ctx, chromaResidual, topAvail, leftAvail, leftBottomAvail, chromaMode);
}

namespace {

enum class IntraMbForm { kFrame, kField, kLumaFrame };

// Luma kernels of one form: the 4x4 and 8x8 residual and prediction, the Intra 16x16
// residual, and the rows of the Intra 16x16 destination.
struct LumaRoute {
    void (*residual4x4)(SliceMbContext*, int16_t*);
    void (*predict4x4)(SliceMbContext*, const int16_t*);
    void (*residual8x8)(SliceMbContext*, int16_t*);
    void (*predict8x8)(SliceMbContext*, const int16_t*);
    void (*residual16x16)(SliceMbContext*, int16_t*);
    MbRows rows16x16;
};

// Macroblocks of MBAFF pairs take the same kernels at their own rows and pitch.
LumaRoute RouteOf(IntraMbForm form, const SliceMbContext* ctx) {
    const bool simd = SimdOn();
    const bool pair = ctx->fieldMode != 0;
    LumaRoute r{};
    r.predict4x4 = simd ? ReconIntra4x4Sse2 : ReconIntra4x4C;
    r.predict8x8 = simd ? ReconIntra8x8Sse2 : ReconIntra8x8C;
    if (form == IntraMbForm::kField) {
        r.residual4x4 = simd ? DequantIdctLuma4x4FieldSse2 : DequantIdctLuma4x4FieldC;
        r.residual8x8 = simd ? DequantIdctLuma8x8FieldSse2 : DequantIdctLuma8x8FieldC;
        r.residual16x16 = DequantIdctIntra16x16Field;
        r.rows16x16 = ctx->fieldMode == 2 ? MbRows::kPairField : MbRows::kFieldPicture;
    } else {
        r.residual4x4 = simd ? DequantIdctLuma4x4FrameSse2 : DequantIdctLuma4x4FrameC;
        r.residual8x8 = simd ? DequantIdctLuma8x8FrameSse2 : DequantIdctLuma8x8FrameC;
        r.residual16x16 = DequantIdctIntra16x16Frame;
        const bool pairRows = form == IntraMbForm::kFrame ? pair : ctx->fieldMode == 1;
        r.rows16x16 = pairRows ? MbRows::kPairFrame : MbRows::kFrame;
    }
    return r;
}

MbAvail MacroblockAvailability(const SliceMbContext* ctx) {
    const SliceMbContextNeighbours& nb = ctx->nb;
    MbAvail a{nb.left != nullptr, nb.top != nullptr, nb.topLeft != nullptr};
    if (!ctx->predState->constrainedIntraPred) return a;
    if (a.left && NotIntra(nb.left)) a.left = 0;
    if (a.top && NotIntra(nb.top)) a.top = 0;
    if (a.topLeft && NotIntra(nb.topLeft)) a.topLeft = 0;
    // A frame macroblock beside a field pair takes left samples from both of its macroblocks.
    if (ctx->mbaffFrame && nb.left && nb.left->cabac.fieldMb == 1 && ctx->fieldMode == 1 &&
        a.left && nb.leftPairOther && NotIntra(nb.leftPairOther)) {
        a.left = 0;
    }
    return a;
}

// A mode that reads withheld samples is noted on the picture, for the report.
void NoteWithheld(SliceMbContext* ctx) {
    if (ctx->picture) StoreIfChanged(ctx->picture->withheldIntra, uint8_t{1});
}

// The luma of the macroblock; for Intra 16x16 the result of its prediction, else kOk.
Status ReconstructIntraLuma(SliceMbContext* ctx, IntraMbForm form, const MbAvail& avail) {
    const MbInfo* info = ctx->mbInfo;
    MacroblockContextRecord* cur = ctx->curRecord;
    int16_t* residual = ResidualOf(ctx->residual);
    const int16_t* zero = residual + kZeroLumaResidual;
    const LumaRoute route = RouteOf(form, ctx);
    cur->cabac.transformSize8x8 = 0;
    const bool nxn = info->mbClass == kMbIntra && info->mbType == 0;
    if (nxn && info->transformSize8x8 == 0) {
        if (info->lumaCbp) route.residual4x4(ctx, residual);
        route.predict4x4(ctx, info->lumaCbp ? residual : zero);
        return Status::kOk;
    }
    if (nxn && info->transformSize8x8 == 1) {
        cur->cabac.transformSize8x8 = 1;
        if (info->lumaCbp) route.residual8x8(ctx, residual);
        route.predict8x8(ctx, info->lumaCbp ? residual : zero);
        return Status::kOk;
    }
    route.residual16x16(ctx, residual);
    const PictureBuffer& pb = ctx->picture->pictureBuffer;
    uint32_t pitch = 0;
    uint8_t* dst =
        MbPlaneAddress(pb.lumaOrigin, pb.lumaStride, 16, route.rows16x16, PositionOf(ctx), &pitch);
    const uint8_t mode = Intra16x16PredModeTable[info->mbType & 31];
    const bool withheld = mode <= 3 && ReadsWithheld(mode, false, avail);
    if (withheld) NoteWithheld(ctx);
    const Status s = withheld
                         ? PredictWithheld(dst, pitch, 16, 1, avail,
                                           [&](uint8_t* d, uint32_t dp) {
                                               return ReconIntra16x16(d, dp, residual, avail.top,
                                                                      avail.left, mode);
                                           })
                         : ReconIntra16x16(dst, pitch, residual, avail.top, avail.left, mode);
    std::memset(cur->intraModes, kIntraModes16x16, sizeof(cur->intraModes));
    return s;
}

Status ReconstructIntraChroma(SliceMbContext* ctx, IntraMbForm form, const MbAvail& avail) {
    int16_t* chroma = ResidualOf(ctx->residual) + kChromaResidual;
    const int16_t* used = ResidualOf(ctx->residual) + kZeroLumaResidual;
    if (ctx->mbInfo->chromaCbp) {
        const int32_t r = form == IntraMbForm::kField ? DequantIdctChromaField(ctx, chroma)
                                                      : DequantIdctChromaFrame(ctx, chroma);
        if (r != 0) return static_cast<Status>(r);
        used = chroma;
    }
    uint32_t leftBottom = avail.left;
    const SliceMbContextNeighbours& nb = ctx->nb;
    // A field macroblock beside a frame pair: its lower chroma lines lie beside the lower
    // macroblock of the left pair.
    if (form == IntraMbForm::kField && nb.left && ctx->fieldMode == 2 &&
        nb.left->cabac.fieldMb == 0 && ctx->predState->constrainedIntraPred) {
        leftBottom = (nb.leftPairOther && NotIntra(nb.leftPairOther)) ? 0 : 1;
    }
    const uint8_t mode = ctx->predState->intraChromaPredMode;
    if (mode <= 3 && ReadsWithheld(mode, true, avail)) {
        NoteWithheld(ctx);
        uint32_t pitch = 0;
        uint8_t* dst = ChromaDst(ctx, &pitch);
        const bool simd = SimdNotOff() && leftBottom == avail.left;
        return PredictWithheld(dst, pitch, 8, 2, avail, [&](uint8_t* d, uint32_t dp) {
            return simd ? ReconChromaBlockSse2(d, dp, used, avail.top, avail.left, mode)
                        : ReconChromaBlockPlain(d, dp, used, avail.top, avail.left, leftBottom,
                                                mode);
        });
    }
    return ReconChromaIntra(ctx, used, avail.top, avail.left, leftBottom, mode);
}

Status ReconstructIntraMb(SliceMbContext* ctx, IntraMbForm form) {
    const MbAvail avail = MacroblockAvailability(ctx);
    (void)ReconstructIntraLuma(ctx, form, avail);
    return ReconstructIntraChroma(ctx, form, avail);
}

}  // namespace

Status ReconstructIntraMbFrame(SliceMbContext* ctx) {
    return ReconstructIntraMb(ctx, IntraMbForm::kFrame);
}

Status ReconstructIntraMbField(SliceMbContext* ctx) {
    return ReconstructIntraMb(ctx, IntraMbForm::kField);
}

// A field macroblock of an MBAFF auxiliary picture is reconstructed with field rows and the
// field scan, as its primary picture is; frame rows would overwrite the other macroblock of
// its pair.
Status ReconstructIntraMbLumaFrame(SliceMbContext* ctx) {
    const IntraMbForm form = ctx->fieldMode == 2 ? IntraMbForm::kField : IntraMbForm::kLumaFrame;
    return ReconstructIntraLuma(ctx, form, MacroblockAvailability(ctx));
}

}  // namespace zx
