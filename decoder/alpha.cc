// The alpha road's library entries.
#include "decoder/alpha.h"

#include <algorithm>
#include <cstring>

#include "base/picture.h"
#include "decoder/decoder_lib.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "recon/deblock.h"

namespace zx {
namespace {

// Runs before the two decoding passes and on both ways out after them, so no destination address
// stays in the loop filter between calls. Does nothing when there is no picture decoder or loop
// filter.
void ClearLoopFilterTarget(DecoderContext* ctx) {
    LoopFilterContext* lf = ctx->pictureDecoder ? ctx->pictureDecoder->loopFilter : nullptr;
    if (!lf) return;
    lf->outputBase = nullptr;
    lf->outputStride = 0;
}

// The primary picture's packed plane, made during decoding, into the destination at the
// picture's own position: crop rows down and crop columns across, stepping by the
// destination's row bytes, clipped to the destination rows and the plane.
Status CopyOwnPlaneAtCrop(Picture* pic, const DecoderOutputDesc* out) {
    const PackedPlane* plane = PictureOutputPlane(pic);
    if (!plane || !plane->base) return Status::kGeneral;
    PackPendingOutputPlane(pic);
    const int64_t height = std::max(out->codedHeight, 0);
    // With codedHeight 1088, cropTop 4 and bottomEdge 1084, top is 4 and rows below is min(1080,
    // 1084) = 1080.
    const int64_t top = std::clamp<int64_t>(out->cropTop, 0, height);
    // Packed 4:2:2 takes two bytes per pixel, so crop columns are doubled into bytes.
    const int64_t left = std::clamp<int64_t>(2 * static_cast<int64_t>(out->cropLeft), 0,
                                             std::min<int64_t>(out->dstRowBytes, plane->pitch));
    int64_t rows = std::min<int64_t>(std::max(out->bottomEdge - out->cropTop, 0), height - top);
    // The narrowest of three widths: the visible pixels, what is left of the destination row, and
    // what is left of the plane's row. No memcpy can then run past the end of either row.
    const int64_t bytes =
        std::min<int64_t>({2 * static_cast<int64_t>(std::max(out->visibleWidth, 0)),
                           out->dstRowBytes - left, static_cast<int64_t>(plane->pitch) - left});
    // A crop that leaves no columns is not an error; the destination stays as it was.
    if (bytes <= 0) return Status::kOk;
    // The loop below drops rows until the last one ends inside the plane. With pitch 100, offset
    // 210, 80 bytes a row and a plane of 480 bytes, three rows would end at 490, so two are
    // copied, and the result is still kOk.
    const int64_t offset = top * plane->pitch + left;
    while (rows > 0 && offset + (rows - 1) * plane->pitch + bytes > plane->bytes) --rows;
    for (int64_t r = 0; r < rows; ++r) {
        std::memcpy(out->dstBase + (top + r) * static_cast<int64_t>(out->dstRowBytes) + left,
                    plane->base + offset + r * plane->pitch, static_cast<size_t>(bytes));
    }
    return Status::kOk;
}

// Rows [first, end) of the packed destination become black: Cb and Cr 128, luma 0.
void PaintBlackRows(const DecoderOutputDesc* out, int32_t first, int32_t end) {
    // Only the coded width is painted; row bytes beyond it are left alone.
    const size_t bytes =
        std::min<size_t>(2 * static_cast<size_t>(std::max(out->codedWidth, 0)), out->dstRowBytes);
    if (first >= end || bytes == 0) return;
    uint8_t* row0 = out->dstBase + static_cast<size_t>(first) * out->dstRowBytes;
    // '2vuy' bytes run Cb, Y, Cr, Y, so even offsets are chroma and odd ones luma. This first row
    // then serves as the source for the others.
    for (size_t i = 0; i < bytes; ++i) row0[i] = (i & 1) ? 0 : 128;
    for (int32_t r = first + 1; r < end; ++r) {
        std::memcpy(out->dstBase + static_cast<size_t>(r) * out->dstRowBytes, row0, bytes);
    }
}

}  // namespace

Status JVTLibDecoDecodeFrameWithAlpha(uint32_t frameId, int32_t framing, uint32_t size,
                                      FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                                      DecoderOutputDesc* out, DecoderOutputDesc* alphaOut,
                                      int32_t* outputResult, int32_t usage,
                                      const uint8_t* lumaTable, uint32_t gammaFlag) {
    if (!ctx || !ctx->pictureDecoder) return Status::kParam;
    ClearLoopFilterTarget(ctx);
    // The auxiliary pass follows whatever the primary pass gave.
    if (size != 0 && data)
        (void)DecodeAlphaRoadPass(ctx, frameId, framing, size, time, data, usage, 0);
    // Only this pass's status decides whether anything is output. It runs even when the primary
    // pass was skipped for an empty sample.
    const Status st = DecodeAlphaRoadPass(ctx, frameId, framing, size, time, data, usage, 1);
    if (st != Status::kOk) {
        ClearLoopFilterTarget(ctx);
        return st;
    }
    // Frame id 0 becomes byId 0, the next picture in display order; any other id asks for that
    // picture.
    const Status out2 = JVTLibDecoOutputFrameWithAlpha(
        ctx, frameId, frameId > 0 ? 1 : 0, out, alphaOut, alphaOut ? alphaOut->dstRowBytes : 0,
        outputResult, usage, lumaTable, gammaFlag, 3);
    ClearLoopFilterTarget(ctx);
    return out2;
}

Status JVTLibDecoOutputFrameWithAlpha(DecoderContext* ctx, uint32_t frameId, uint32_t byId,
                                      DecoderOutputDesc* out, DecoderOutputDesc* alphaOut,
                                      uint32_t alphaPitch, int32_t* outputResult, int32_t usage,
                                      const uint8_t* lumaTable, uint32_t gammaFlag,
                                      int32_t alphaMode) {
    if (!ctx || !ctx->pictureDecoder) return Status::kParam;
    Picture* first = nullptr;
    Picture* second = nullptr;
    OutputRequest req{frameId, byId, lumaTable, gammaFlag, 1};
    req.alphaMode = alphaMode;
    // The status is kept and not acted on yet, because the auxiliary request below has to be made
    // whether or not this one succeeds.
    const Status primary = OutputPictureInDisplayOrder(ctx, req, out, outputResult, &first);
    // Saved now because the second request reports through the same outputResult.
    const int32_t primaryWritten = outputResult ? *outputResult : 0;
    OutputRequest alphaReq = req;
    alphaReq.auxiliaryPass = 1;
    alphaReq.auxRowBytes = alphaPitch;
    Status st = OutputPictureInDisplayOrder(ctx, alphaReq, alphaOut, outputResult, &second);
    // A frame is drawn only when both of its pictures were: a primary picture that failed or
    // was missing is not covered by a written alpha plane.
    if (primary != Status::kOk) st = primary;
    // If the primary wrote nothing and the alpha plane was written, the 1 from the second request
    // goes back to 0.
    if (outputResult && !primaryWritten) *outputResult = 0;
    // In quiet usage a failure doesn't end the call here; the checks below still decide what is
    // returned.
    if (st != Status::kOk && usage != kUsageQuiet) return st;
    // Applies only to a request by id with somewhere to write; running out of pictures in display
    // order is not reported as missing.
    if (!first && byId && out && outputResult) return static_cast<Status>(kStatusPictureMissing);
    if (!outputResult || *outputResult == 0 || !out) return st;
    // Repeats the primary request into the same destination. It counts into its own variable, so
    // the caller's outputResult keeps the joint result, and the flag is cleared so that the repeat
    // happens once.
    if (out->fieldOutput) {
        int32_t again = 0;
        st = OutputPictureInDisplayOrder(ctx, {frameId, byId, lumaTable, gammaFlag, 1}, out, &again,
                                         nullptr);
        out->fieldOutput = 0;
        if (again == 0) return st;
    }
    if (!first) return st;
    // This road places the picture itself and returns, so the black rows below are not painted for
    // it.
    if (ctx->pictureDecoder->loopFilter->ownPlane) {
        if (Status c = CopyOwnPlaneAtCrop(first, out); c != Status::kOk) return c;
        return st;
    }
    if (!ctx->singlePictureRoad) return st;
    const int32_t height = out->codedHeight;
    // With codedHeight 1088, cropTop 0 and bottomEdge 1080, nothing is painted above and rows 1080
    // to 1087 turn black. The comparisons with 0 and height keep both ranges inside the
    // destination.
    if (out->cropTop > 0 && out->cropTop < height) PaintBlackRows(out, 0, out->cropTop);
    if (out->bottomEdge > 0 && out->bottomEdge < height)
        PaintBlackRows(out, out->bottomEdge, height);
    return st;
}

}  // namespace zx
