// Output in display order.
#include "decoder/output.h"

#include <algorithm>
#include <cstring>

#include "base/dpb.h"
#include "base/output_convert.h"
#include "base/picture.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_lib.h"

namespace zx {
namespace {

void FillGeometry(DecoderContext* ctx, DecoderOutputDesc* out, uint32_t wholeFrame) {
    PictureFormat f{};
    SpsToPictureFormat(&ctx->parameterSets.sps[0], &f, static_cast<int32_t>(wholeFrame));
    out->codedWidth = f.codedWidth;
    out->codedHeight = f.codedHeight;
    out->cropLeft = f.cropLeft;
    out->rightEdge = f.cropRightEdge;
    out->cropTop = f.cropTop;
    out->bottomEdge = f.cropBottomEdge;
    out->visibleWidth = f.cropRightEdge - f.cropLeft;
}

void Convert(Picture* pic, DecoderOutputDesc* out, const uint8_t* lumaTable, uint32_t gammaFlag,
             uint32_t wholeFrame) {
    OutputDesc region{};
    region.visibleWidth = static_cast<uint32_t>(std::max(out->visibleWidth, 0));
    region.visibleHeight = static_cast<uint32_t>(std::max(out->visibleHeight, 0));
    region.leftCrop = static_cast<uint32_t>(std::max(out->cropLeft, 0));
    region.topCrop = static_cast<uint32_t>(std::max(out->cropTop, 0));
    out->ditherMarker = 0;
    OutputPicturePacked422(&pic->pictureBuffer, &region, out->dstBase, out->dstRowBytes,
                           static_cast<uint32_t>(out->codedWidth),
                           static_cast<uint32_t>(out->codedHeight), lumaTable, gammaFlag,
                           wholeFrame);
}

// Copies the written field's lines over the other field's lines.
void DoubleLines(DecoderOutputDesc* out, uint32_t writtenParity) {
    const int32_t rows = std::min(out->codedHeight, out->visibleHeight * 2);
    for (int32_t r = 0; r + 1 < rows; r += 2) {
        uint8_t* even = out->dstBase + static_cast<size_t>(r) * out->dstRowBytes;
        uint8_t* odd = even + out->dstRowBytes;
        if (writtenParity == 0) {
            std::memcpy(odd, even, out->dstRowBytes);
        } else {
            std::memcpy(even, odd, out->dstRowBytes);
        }
    }
}

}  // namespace

Status OutputPictureInDisplayOrder(DecoderContext* ctx, uint32_t frameId, uint32_t byId,
                                   DecoderOutputDesc* out, uint32_t /*auxRowBytes*/,
                                   int32_t* outputResult, int32_t /*usage*/,
                                   const uint8_t* lumaTable, uint32_t gammaFlag, int32_t alphaMode,
                                   int32_t auxiliaryPass, Picture** pictureOut, uint32_t parity,
                                   uint32_t wholeFrame) {
    if (pictureOut) *pictureOut = nullptr;
    if (out) FillGeometry(ctx, out, wholeFrame);
    const bool alpha = alphaMode == 1 || alphaMode == 3;
    Picture* pic = DpbNextOutputPicture(&ctx->dpb, frameId, byId != 0 ? 1 : 0,
                                        alpha ? static_cast<uint32_t>(alphaMode) : 0,
                                        alpha ? static_cast<uint32_t>(auxiliaryPass) : 0, parity);
    if (pictureOut) *pictureOut = pic;
    Status st = Status::kOk;
    if (!out || !outputResult) {
        if (out && !outputResult) st = Status::kGeneral;
        if (pic && pic->fieldPartner && !out) pic->fieldPartner->outputDone = 1;
    } else if (!pic) {
        *outputResult = 0;
    } else if (pic->outputSuppressed) {
        *outputResult = 0;
        st = static_cast<Status>(kStatusPictureSuppressed);
    } else {
        out->fieldOutput = (pic->fieldFlag && wholeFrame) ? 1 : 0;
        out->firstFieldParity = pic->pictureBuffer.bottomField;
        out->partnerStorage = pic->pictureBuffer.pairedSecond;
        out->outputHeight = out->codedHeight >> out->fieldOutput;
        out->visibleHeight = (out->bottomEdge - out->cropTop) >> out->fieldOutput;
        Convert(pic, out, lumaTable, gammaFlag, wholeFrame);
        *outputResult = 1;
    }
    if (pic) {
        pic->outputDone = 1;
        if (pic->fieldPartner && !pic->fieldFlag) pic->fieldPartner->outputDone = 1;
    }
    return st;
}

Status JVTLibDecoOutputFrame(DecoderContext* ctx, uint32_t frameId, uint32_t byId,
                             DecoderOutputDesc* out, int32_t* outputResult, int32_t usage,
                             const uint8_t* lumaTable, uint32_t gammaFlag, uint32_t wholeFrame,
                             uint32_t refuseOddFieldIds) {
    if (!ctx) return Status::kParam;
    if (ctx->fieldStreamSeen && (frameId & 1) && refuseOddFieldIds) {
        return static_cast<Status>(kStatusOddFieldId);
    }
    Picture* first = nullptr;
    Status st = OutputPictureInDisplayOrder(ctx, frameId, byId, out, 0, outputResult, usage,
                                            lumaTable, gammaFlag, 0, 0, &first, 0, wholeFrame);
    if (!first && ctx->fieldStreamSeen) {
        st = OutputPictureInDisplayOrder(ctx, frameId, byId, out, 0, outputResult, usage, lumaTable,
                                         gammaFlag, 0, 0, &first, 1, wholeFrame);
    }
    if (st != Status::kOk && usage != 1) return st;
    if (!out || !outputResult || !*outputResult || !first || !out->fieldOutput || !wholeFrame) {
        return st;
    }
    // A field written into alternate lines: its partner fills the other lines, or the lines
    // are doubled when the partner is missing.
    const uint32_t p1 = static_cast<uint32_t>(out->firstFieldParity);
    Picture* partner = first->fieldPartner;
    if (partner && partner->decoded && !partner->outputSuppressed) {
        DecoderOutputDesc second = *out;
        second.visibleHeight = (out->bottomEdge - out->cropTop) >> 1;
        Convert(partner, &second, lumaTable, gammaFlag, wholeFrame);
        partner->outputDone = 1;
        if (static_cast<uint32_t>(partner->pictureBuffer.bottomField) == p1) DoubleLines(out, p1);
    } else if (!ctx->fieldStreamSeen) {
        first->outputDone = 0;
        *outputResult = 0;
        return static_cast<Status>(kStatusPictureSuppressed);
    } else {
        DoubleLines(out, p1);
    }
    out->fieldOutput = 0;
    return st;
}

}  // namespace zx
