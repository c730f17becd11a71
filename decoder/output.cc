// Output in display order.
#include "decoder/output.h"

#include <algorithm>
#include <cstring>

#include "base/dpb.h"
#include "base/dpb_util.h"
#include "base/memory.h"
#include "base/output_convert.h"
#include "base/picture.h"
#include "base/picture_import.h"
#include "base/worker_pool.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decode_picture.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/picture_decoder.h"
#include "recon/deblock.h"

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

// The loop filter of deblocking at output, made on first use; it stays with the main picture
// decoder.
LoopFilterContext* OutputLoopFilter(PictureDecoder* pd) {
    if (pd->outputLoopFilter) return pd->outputLoopFilter;
    auto* lf = static_cast<LoopFilterContext*>(MemCalloc(sizeof(LoopFilterContext)));
    if (!lf) return nullptr;
    if (LoopFilterCreate(lf, pd->widthMbs, pd->frameHeightMbs) != Status::kOk) {
        LoopFilterDestroy(lf);
        MemFree(lf);
        return nullptr;
    }
    std::memset(lf->mbFieldMode, 0, lf->mbCapacity);
    LoopFilterClearMasks(lf);
    pd->outputLoopFilter = lf;
    return lf;
}

// Deblocks the picture from the arrays it kept and writes the filtered rows as packed 4:2:2
// into the destination, on at most two threads of the main decoder's pool.
Status DeblockAtOutput(DecoderContext* ctx, Picture* pic, DecoderOutputDesc* out,
                       const uint8_t* lumaTable, uint8_t flagB) {
    PictureDecoder* pd = ctx->pictureDecoder;
    LoopFilterContext* lf = OutputLoopFilter(pd);
    if (!lf) return Status::kNoMemory;
    const LoopFilterContext* main = pd->loopFilter;
    // The concealment's slice record sits at the main table's last index.
    if (lf->sliceInfoCapacity < main->sliceInfoCapacity) {
        if (StoreSliceFilterInfo(lf, main->sliceInfoCapacity - 1, 0, 0, 0, 0) != Status::kOk) {
            return Status::kNoMemory;
        }
    }
    std::memset(lf->sliceInfo, 0, lf->sliceInfoCapacity * sizeof(SliceFilterInfo));
    lf->skipQpThreshold = main->skipQpThreshold;
    lf->outputFused = 1;
    lf->forceIntraStrength = 1;
    lf->outputDither = flagB;
    lf->outputBase = out->dstBase;
    lf->outputStride = static_cast<int32_t>(out->dstRowBytes);
    lf->outputTable = const_cast<uint8_t*>(lumaTable);
    lf->fieldPicture = pic->fieldFlag;
    lf->cropLeft = main->cropLeft;
    lf->cropRight = main->cropRight;
    lf->cropTop = main->cropTop;
    lf->cropBottom = main->cropBottom;
    lf->frameMbsOnly = main->frameMbsOnly;
    lf->monochrome = main->monochrome;
    const uint32_t threads = pd->workerPool ? WorkerPoolThreadCount(pd->workerPool) : 1;
    const uint32_t n = std::clamp(threads, 1u, 2u);
    uintptr_t args[2][4] = {};
    PoolJob jobs[2] = {};
    for (uint32_t k = 0; k < n; ++k) {
        args[k][1] = reinterpret_cast<uintptr_t>(lf);
        args[k][2] = reinterpret_cast<uintptr_t>(&pic->pictureBuffer);
        args[k][3] = reinterpret_cast<uintptr_t>(&pic->motion);
        jobs[k] = {LoopFilterThreadEntry, reinterpret_cast<uintptr_t>(args[k])};
    }
    SwapDeferredDeblockArrays(lf, pic);
    {
        MutexGuard guard(lf->statusMutex);
        std::memset(lf->mbStatus, kMbReconstructed, lf->mbCapacity);
    }
    if (pd->workerPool) {
        WorkerPoolRun(pd->workerPool, jobs, n);
    } else {
        (void)LoopFilterThreadEntry(reinterpret_cast<uintptr_t>(args[0]));
    }
    LoopFilterClearMasks(lf);
    SwapDeferredDeblockArrays(lf, pic);
    for (uint32_t k = 0; k < n; ++k) {
        const auto r = static_cast<int32_t>(static_cast<uint32_t>(args[k][0]));
        if (r != 0) return static_cast<Status>(r);
    }
    return Status::kOk;
}

bool DrawDitheredPlanar(const Picture* pic, DecoderOutputDesc* out, const uint8_t* lumaTable);

bool HasDeferredArrays(const Picture* pic) {
    for (void* b : pic->sideBuffers) {
        if (!b) return false;
    }
    return true;
}

// Converts the picture into the destination: deblocked at output when the private SEI's flag
// A is in force, dithered for flag B, plainly otherwise.
Status Convert(DecoderContext* ctx, Picture* pic, DecoderOutputDesc* out, const uint8_t* lumaTable,
               uint32_t gammaFlag, uint32_t wholeFrame) {
    OutputDesc region{};
    region.visibleWidth = static_cast<uint32_t>(std::max(out->visibleWidth, 0));
    region.visibleHeight = static_cast<uint32_t>(std::max(out->visibleHeight, 0));
    region.leftCrop = static_cast<uint32_t>(std::max(out->cropLeft, 0));
    region.topCrop = static_cast<uint32_t>(std::max(out->cropTop, 0));
    out->ditherMarker = 0;
    const PicturePrivateSei sei = GetPicturePrivateSei(ctx, pic);
    const bool present = sei.seen != 0;
    const bool normalSpeed = sei.playbackRate <= kPlaybackRateNormal;
    auto* convert = OutputPicturePacked422;
    if (present && sei.flagA == 1 && normalSpeed && HasDeferredArrays(pic)) {
        return DeblockAtOutput(ctx, pic, out, lumaTable, sei.flagB == 1 ? 1 : 0);
    }
    if (present && sei.flagB == 1 && normalSpeed) {
        convert = OutputPicturePacked422Dither;
        if (DrawDitheredPlanar(pic, out, lumaTable)) return Status::kOk;
    }
    convert(&pic->pictureBuffer, &region, out->dstBase, out->dstRowBytes,
            static_cast<uint32_t>(out->codedWidth), static_cast<uint32_t>(out->codedHeight),
            lumaTable, gammaFlag, wholeFrame);
    return Status::kOk;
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

// The packed form of every picture was written by the deblocking into its own plane (or an
// external target) while it was decoded.
bool MadeDuringDecoding(const DecoderContext* ctx) {
    const LoopFilterContext* lf = ctx->pictureDecoder->loopFilter;
    return lf->outputStride > 0 || lf->ownPlane;
}

// A frame or field whose private SEI asks for dithering alone (at normal speed) is dithered
// from its planes at output on every road, also where its packed form was made during
// decoding: the dither walk then covers the visible picture (each field of a pair its own
// lines) in one pass, as the output road's converter takes it.
bool DitheredAtOutput(DecoderContext* ctx, const Picture* pic) {
    const PicturePrivateSei sei = GetPicturePrivateSei(ctx, pic);
    return sei.seen && sei.flagA != 1 && sei.flagB == 1 && sei.playbackRate <= kPlaybackRateNormal;
}

// A reference field pair may have been left in its frame view (or a frame in a field view) by
// the reference lists; the output works on the layout the picture was decoded in.
Status RestoreStorageView(Picture* pic) {
    const PictureBuffer& b = pic->pictureBuffer;
    if (b.fieldView == b.fieldBaseHeights) return Status::kOk;
    return b.fieldBaseHeights ? DpbSplitFields(pic) : DpbCombineFields(pic);
}

// A frame record's planes as the frame they were decoded as. The reference lists may have left
// the record in a field view (which only changes the heights); its origins stay at line 0.
PictureBuffer FrameView(const PictureBuffer& b) {
    PictureBuffer v{};
    v.decoderOwned = b.decoderOwned;
    v.lumaOrigin = b.lumaOrigin;
    v.chromaOrigin = b.chromaOrigin;
    v.width = b.width;
    v.alignedWidth = b.alignedWidth;
    v.chromaWidth = b.chromaWidth;
    v.chromaAlignedWidth = b.chromaAlignedWidth;
    v.lumaStride = b.lumaStride;
    v.chromaStride = b.chromaStride;
    v.height = v.baseHeight = b.baseHeight;
    v.alignedHeight = v.baseAlignedHeight = b.baseAlignedHeight;
    v.chromaHeight = v.baseChromaHeight = b.baseChromaHeight;
    v.chromaAlignedHeight = v.baseChromaAlignedHeight = b.baseChromaAlignedHeight;
    return v;
}

// The frame a field pair's planes hold, both fields in their lines: the view of either field's
// record (whose origins are line 0 of the frame) with twice a field's rows.
PictureBuffer PairFrameView(const PictureBuffer& field) {
    PictureBuffer v = FrameView(field);
    v.height = v.baseHeight = 2 * field.baseHeight;
    v.alignedHeight = v.baseAlignedHeight = 2 * field.baseAlignedHeight;
    v.chromaHeight = v.baseChromaHeight = 2 * field.baseChromaHeight;
    v.chromaAlignedHeight = v.baseChromaAlignedHeight = 2 * field.baseChromaAlignedHeight;
    return v;
}

// The visible region of the caller's geometry within the frame view b, or false when it is not
// one that the packing by pairs of rows and columns gives byte for byte (offsets and sizes even,
// the top a multiple of topUnit) or the packed rows would not fit the destination.
bool VisibleRegion(const PictureBuffer& b, const DecoderOutputDesc* out, int64_t topUnit,
                   OutputDesc* region) {
    const int64_t top = out->cropTop, left = out->cropLeft, width = out->visibleWidth;
    const int64_t rows = std::min(std::max(out->bottomEdge - out->cropTop, 0), out->codedHeight);
    if (top < 0 || left < 0 || width <= 0 || rows <= 0 || ((left | width | rows) & 1) ||
        top % topUnit != 0 || left + width > b.alignedWidth || top + rows > b.alignedHeight ||
        2 * width > out->dstRowBytes) {
        return false;
    }
    region->visibleWidth = static_cast<uint32_t>(width);
    region->visibleHeight = static_cast<uint32_t>(rows);
    region->leftCrop = static_cast<uint32_t>(left);
    region->topCrop = static_cast<uint32_t>(top);
    return true;
}

// Writes the region into the caller's planar destination when it asks for a picture of this
// kind (a field pair or a frame) and holds exactly the visible rows its geometry names.
bool DrawPlanar(const PictureBuffer& b, const OutputDesc& region, bool fieldPair,
                DecoderOutputDesc* out,
                void (*write)(const PictureBuffer*, const OutputDesc*,
                              uint8_t*) = OutputPicturePlanar420) {
    const uint64_t width = region.visibleWidth, rows = region.visibleHeight;
    if (!out->planarBase || (out->planarFieldPair != 0) != fieldPair ||
        static_cast<int64_t>(rows) != out->bottomEdge - out->cropTop ||
        width * rows * 3 / 2 > out->planarBytes) {
        return false;
    }
    write(&b, &region, out->planarBase);
    out->planarWritten = 1;
    return true;
}

// A frame dithered at output without a table goes into the caller's planar destination,
// dithered as its packed form would be, when the caller asks for a frame and it fits.
bool DrawDitheredPlanar(const Picture* pic, DecoderOutputDesc* out, const uint8_t* lumaTable) {
    const PictureBuffer& b = pic->pictureBuffer;
    if (!out->planarBase || lumaTable || out->fieldOutput || b.fieldView || b.fieldBaseHeights) {
        return false;
    }
    OutputDesc region{};
    return VisibleRegion(b, out, 2, &region) &&
           DrawPlanar(b, region, false, out, OutputPicturePlanar420Dither);
}

// Draws a picture whose packing waits for its draw straight from its planes, where the copy of
// its packed plane would put it: visible rows and columns from the crop on. False (nothing
// written) when the geometry is one the packing by pairs of rows and columns would not give
// byte for byte; the plane is packed and copied then. Into the planar destination when the
// caller gave one that fits.
bool DrawFromPlanes(const Picture* pic, DecoderOutputDesc* out) {
    const PictureBuffer& own = pic->pictureBuffer;
    if (!own.outputPending || own.fieldBaseHeights || !out->dstBase) return false;
    const PictureBuffer b = FrameView(own);
    OutputDesc region{};
    if (!VisibleRegion(b, out, 2, &region)) return false;
    if (DrawPlanar(b, region, false, out)) return true;
    OutputPicturePacked422(&b, &region, out->dstBase, out->dstRowBytes, 0, 0, nullptr, 0, 1);
    return true;
}

// The partner field that shares a field's planes (and its packed plane), or null.
Picture* PartnerSharingPlanes(Picture* pic) {
    Picture* partner = pic->fieldPartner;
    if (!pic->pictureBuffer.fieldBaseHeights || !partner ||
        !partner->pictureBuffer.fieldBaseHeights || dpb::IsCompanion(partner) ||
        PictureOutputPlane(partner) != PictureOutputPlane(pic)) {
        return nullptr;
    }
    return partner;
}

// Waits until no slot writes into a field's shared planes any longer: the slot of its partner
// field may still be decoding when the field is drawn (a damaged stream may put the two in
// samples of different frame ids). The field's own slot is done: its draw waited for it.
void WaitForPlaneWriters(DecoderContext* ctx, Picture* pic) {
    const Picture* partner = PartnerSharingPlanes(pic);
    if (partner && ctx->threadingType == kThreadingMultiPicture) {
        MptWaitPicture(ctx, partner->pictureId);
    }
}

// Packs the partner field's lines of a shared plane that a copy of every row of the plane
// takes, once no slot writes into the planes; a partner never decoded keeps its lines as
// they are.
void PackSharingPartner(DecoderContext* ctx, Picture* pic) {
    Picture* partner = PartnerSharingPlanes(pic);
    if (!partner) return;
    WaitForPlaneWriters(ctx, pic);
    if (dpb::IsFinished(partner->decoded)) PackPendingOutputPlane(partner);
}

// The planar draw of a field stream's picture whose packed form is the whole of one packed
// plane: a frame, or a field pair whose second field shares the first one's planes (the copy
// of the second field's rows then rereads the same plane). The planes hold every sample that
// plane would: nothing is packed. False (nothing written) for any other picture.
bool DrawFieldStreamPlanar(DecoderContext* ctx, Picture* first, Picture* second,
                           DecoderOutputDesc* out) {
    if (!out->planarBase || !out->dstBase) return false;
    // A private SEI packs (dithers or deblocks) into the plane what the planes do not hold.
    for (const Picture* p : {first, second}) {
        if (p && GetPicturePrivateSei(ctx, p).seen) return false;
    }
    const PictureBuffer& own = first->pictureBuffer;
    if (!own.fieldBaseHeights) {
        if (second) return false;
        const PictureBuffer b = FrameView(own);
        OutputDesc region{};
        return VisibleRegion(b, out, 2, &region) && DrawPlanar(b, region, false, out);
    }
    if (!second || first->fieldPartner != second || second->fieldPartner != first ||
        !second->pictureBuffer.fieldBaseHeights ||
        own.ownParity == second->pictureBuffer.ownParity ||
        PictureOutputPlane(first) != PictureOutputPlane(second) || !PictureOutputPlane(first)) {
        return false;
    }
    WaitForPlaneWriters(ctx, first);
    WaitForPlaneWriters(ctx, second);
    const PictureBuffer b = PairFrameView(own);
    OutputDesc region{};
    // A field's chroma row serves two of its lines: the frame's chroma rows are the pair's
    // from a top on a multiple of four.
    return VisibleRegion(b, out, 4, &region) && DrawPlanar(b, region, true, out);
}

// Copies the picture's packed plane into the destination, cropped: every row, or with
// rowStep 2 every other row starting at firstRow.
Status CopyOwnPlane(Picture* pic, const DecoderOutputDesc* out, int32_t firstRow, int32_t rowStep) {
    const PackedPlane* plane = PictureOutputPlane(pic);
    if (!plane || !plane->base) return Status::kGeneral;
    PackPendingOutputPlane(pic);
    int64_t rows = std::min(std::max(out->bottomEdge - out->cropTop, 0), out->codedHeight);
    const int64_t bytes = std::min<int64_t>(
        2 * static_cast<int64_t>(std::max(out->visibleWidth, 0)), out->dstRowBytes);
    const int64_t offset =
        static_cast<int64_t>(std::max(out->cropTop, 0) + firstRow) * plane->pitch +
        2 * static_cast<int64_t>(std::max(out->cropLeft, 0));
    if (rowStep == 2) rows /= 2;
    // Never past the plane, whatever the geometry says.
    const int64_t step = static_cast<int64_t>(rowStep) * plane->pitch;
    while (rows > 0 && offset + (rows - 1) * step + bytes > plane->bytes) --rows;
    for (int64_t r = 0; r < rows; ++r) {
        std::memcpy(
            out->dstBase + (firstRow + r * rowStep) * static_cast<int64_t>(out->dstRowBytes),
            plane->base + offset + r * step, static_cast<size_t>(bytes));
    }
    return Status::kOk;
}

// Lends a frame's plane, packed while it was decoded, in place of CopyOwnPlane's copy: false
// (nothing lent) when the frame is not packed yet or the plane does not hold every visible row.
bool LendOwnPlane(Picture* pic, DecoderOutputDesc* out) {
    const PictureBuffer& own = pic->pictureBuffer;
    const PackedPlane* plane = PictureOutputPlane(pic);
    if (!out->lendPacked || own.outputPending || own.fieldBaseHeights || !plane || !plane->base) {
        return false;
    }
    const int64_t rows = std::min(std::max(out->bottomEdge - out->cropTop, 0), out->codedHeight);
    const int64_t bytes = 2 * static_cast<int64_t>(std::max(out->visibleWidth, 0));
    const int64_t offset = static_cast<int64_t>(std::max(out->cropTop, 0)) * plane->pitch +
                           2 * static_cast<int64_t>(std::max(out->cropLeft, 0));
    if (rows <= 0 || bytes <= 0 || bytes > out->dstRowBytes ||
        offset + (rows - 1) * static_cast<int64_t>(plane->pitch) + bytes >
            static_cast<int64_t>(plane->bytes)) {
        return false;
    }
    out->lentPacked = plane->base + offset;
    out->lentPitch = plane->pitch;
    return true;
}

// Bytes from the destination's start to the visible picture's first sample at its coded
// position: crop rows down, crop columns across, clipped to the destination.
size_t AlphaRoadPlacement(const DecoderOutputDesc* out) {
    const int64_t top = std::clamp<int64_t>(out->cropTop, 0, std::max(out->codedHeight, 0));
    const int64_t left =
        std::clamp<int64_t>(2 * static_cast<int64_t>(out->cropLeft), 0, out->dstRowBytes);
    return static_cast<size_t>(top * out->dstRowBytes + left);
}

// The luma plane row by row at the caller's row step, which must hold a row.
Status ExportAlphaPlane(Picture* pic, DecoderOutputDesc* out, uint32_t rowBytes) {
    const PictureBuffer& b = pic->pictureBuffer;
    if (!out->dstBase || !b.lumaHome || rowBytes < b.alignedWidth) return Status::kParam;
    ExportLumaPlane(&b, &out->dstBase, rowBytes, 0);
    return Status::kOk;
}

// A frame that the output converts plainly (no table, no private SEI in force) is written into
// the caller's planar destination instead, when it asks for a frame and fits; false otherwise.
bool DrawConvertedPlanar(DecoderContext* ctx, const Picture* pic, DecoderOutputDesc* out,
                         const uint8_t* lumaTable) {
    const PictureBuffer& b = pic->pictureBuffer;
    if (!out->planarBase || lumaTable || out->fieldOutput || b.fieldView || b.fieldBaseHeights) {
        return false;
    }
    if (GetPicturePrivateSei(ctx, pic).seen) return false;
    OutputDesc region{};
    return VisibleRegion(b, out, 2, &region) && DrawPlanar(b, region, false, out);
}

}  // namespace

void PackPendingOutputPlane(Picture* picture) {
    PictureBuffer& own = picture->pictureBuffer;
    if (!own.outputPending) return;
    own.outputPending = 0;
    const PackedPlane* plane = PictureOutputPlane(picture);
    if (!plane || !plane->base) return;
    // A field packs its own lines of the pair's plane, as its deblocking would have.
    PictureBuffer b = FrameView(own);
    uint32_t shift = 0;
    if (own.fieldBaseHeights) {
        b.fieldView = 1;
        b.bottomField = own.ownParity;
        shift = 1;
    }
    const OutputDesc region{b.alignedWidth, b.alignedHeight, 0, 0};
    if ((uint64_t{b.alignedHeight} << shift) * plane->pitch <= plane->bytes &&
        2 * uint64_t{b.alignedWidth} <= plane->pitch) {
        OutputPicturePacked422(&b, &region, plane->base, plane->pitch, 0, 0, nullptr, 0, shift);
    }
}

PackedPlane* PictureOutputPlane(Picture* picture) {
    if (!picture) return nullptr;
    if (!picture->pictureBuffer.pairedSecond) return &picture->pictureBuffer.outputPlane;
    Picture* partner = picture->fieldPartner;
    return partner ? &partner->pictureBuffer.outputPlane : nullptr;
}

Status OutputPictureInDisplayOrder(DecoderContext* ctx, const OutputRequest& req,
                                   DecoderOutputDesc* out, int32_t* outputResult,
                                   Picture** pictureOut) {
    const uint32_t frameId = req.frameId, byId = req.byId, wholeFrame = req.wholeFrame;
    const uint32_t gammaFlag = req.gammaFlag, parity = req.parity, auxRowBytes = req.auxRowBytes;
    const uint8_t* lumaTable = req.lumaTable;
    const int32_t alphaMode = req.alphaMode, auxiliaryPass = req.auxiliaryPass;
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
        PictureBuffer& b = pic->pictureBuffer;
        out->fieldOutput = (b.fieldBaseHeights && wholeFrame) ? 1 : 0;
        out->firstFieldParity = b.ownParity;
        out->partnerStorage = b.pairedSecond;
        out->outputHeight = out->codedHeight >> out->fieldOutput;
        out->visibleHeight = (out->bottomEdge - out->cropTop) >> out->fieldOutput;
        if (alpha && auxiliaryPass) {
            // The auxiliary picture's luma samples are the alpha values: copied unconverted,
            // also when the primary pictures were packed during decoding.
            st = RestoreStorageView(pic);
            if (st == Status::kOk) st = ExportAlphaPlane(pic, out, auxRowBytes);
        } else if (!MadeDuringDecoding(ctx) || DitheredAtOutput(ctx, pic)) {
            st = RestoreStorageView(pic);
            if (st == Status::kOk && alpha) {
                // On the alpha road the primary picture lands at its own position, where the
                // alpha plane (which is not cropped) has its samples.
                DecoderOutputDesc placed = *out;
                placed.dstBase += AlphaRoadPlacement(out);
                placed.planarBase = nullptr;  // the alpha road's pictures are packed
                st = Convert(ctx, pic, &placed, lumaTable, gammaFlag, wholeFrame);
                out->ditherMarker = placed.ditherMarker;
            } else if (st == Status::kOk && !DrawConvertedPlanar(ctx, pic, out, lumaTable)) {
                st = Convert(ctx, pic, out, lumaTable, gammaFlag, wholeFrame);
            }
        }
        *outputResult = st == Status::kOk ? 1 : 0;
        if (*outputResult) pic->drawn = 1;
    }
    if (pic) {
        pic->outputDone = 1;
        // A frame's companion goes with it. A frame is what was decoded as one, whatever its
        // view: the reference lists leave a first field in the frame view, which only a road
        // that converts at the draw restores (not the multi-picture roads, which pack while
        // decoding); its partner, a field that may carry a frame id of its own, would count as
        // shown without being drawn.
        if (pic->fieldPartner && !pic->pictureBuffer.fieldBaseHeights)
            pic->fieldPartner->outputDone = 1;
    }
    return st;
}

namespace {

// The frame id of the field that completes a field-stream frame with `first`, or false when
// the second field is to be skipped.
bool ChooseSecondFieldId(DecoderContext* ctx, uint32_t frameId, const Picture* first,
                         uint32_t* secondId) {
    *secondId = 0;
    if (!ctx->fieldStreamSeen) {
        *secondId = frameId;
        return true;
    }
    // Both fields of a pair decoded from one sample carry the sample's frame id: the pair is
    // the frame. (The rules below pair fields that came in samples of their own, and would show
    // the first such frame as one field with its lines doubled.)
    if (first->fieldPartner && first->fieldPartner->pictureId == frameId) {
        ctx->outputState = frameId;
        *secondId = frameId;
        return true;
    }
    // A host that hands both fields of a frame in one sample numbers frames: a field whose
    // sample lacked the other (a damaged pair) is shown alone, never with a field of another
    // frame.
    if (ctx->pairSamplesSeen) {
        ctx->outputState = frameId;
        return false;
    }
    ++ctx->crossSampleFieldOutputs;
    const DecodedPictureBuffer& dpb = ctx->dpb;
    const bool odd = (frameId & 1) != 0;
    const int64_t poc = first->poc;
    const int64_t topPoc = dpb.largestPoc;
    const int64_t otherPoc = dpb.previousPoc;
    bool skip = ctx->outputState == 0 || frameId == 1;
    if (!skip) {
        if (first->isIdr) {
            skip = frameId != dpb.largestPocId + 1;
        } else if (odd && poc > topPoc) {
            skip = poc != topPoc + 1 && poc != topPoc + 2;
        } else if (odd && poc < topPoc) {
            skip = poc != otherPoc + 1 && poc != otherPoc + 2;
        }
    }
    if (!skip) {
        if (ctx->outputState == frameId) {
            *secondId = frameId - 1;
        } else if (odd) {
            *secondId = poc < topPoc ? dpb.previousPocId : ctx->outputState;
        } else if (first->fieldPartner) {
            *secondId = first->fieldPartner->pictureId;
        } else {
            skip = true;
        }
    }
    ctx->outputState = frameId;
    return !skip;
}

// The frame id names a picture that only a draw of this id shows: a frame picture, both
// fields of a pair decoded from one sample (which carry the sample's id), a field without a
// partner, a field whose partner carries another odd id (refused as well), or a field not yet
// drawn whose partner has been drawn already (a second field that came, or came again, after
// its first field was shown). Any other field is shown by the draw of its partner's even id.
bool NamesOwnPicture(DecoderContext* ctx, uint32_t frameId) {
    dpb::OptionalLock lock(ctx->dpb.mutex);
    for (const uint32_t parity : {0u, 1u}) {
        const Picture* p = DpbFindPicture(frameId, &ctx->dpb, 0, 0, parity);
        if (!p) continue;
        const Picture* partner = p->fieldPartner;
        if (!p->pictureBuffer.fieldBaseHeights || !partner || partner->pictureId == frameId)
            return true;
        if ((partner->pictureId & 1) || (!p->drawn && partner->drawn)) return true;
    }
    return false;
}

Status ReleaseStale(DecoderContext* ctx, uint32_t frameId) {
    return DpbReleaseStalePictures(&ctx->dpb, ctx->fieldStreamSeen ? 1 : 0, frameId);
}

}  // namespace

Status JVTLibDecoOutputFrame(DecoderContext* ctx, uint32_t frameId, uint32_t byId,
                             DecoderOutputDesc* out, int32_t* outputResult, int32_t usage,
                             const uint8_t* lumaTable, uint32_t gammaFlag, uint32_t wholeFrame,
                             uint32_t refuseOddFieldIds) {
    if (!ctx) return Status::kParam;
    if (out) {
        out->planarWritten = out->loneField = 0;
        out->lentPacked = nullptr;
    }
    const bool fieldStream = ctx->fieldStreamSeen != 0;
    if (fieldStream && (frameId & 1) && refuseOddFieldIds && !NamesOwnPicture(ctx, frameId)) {
        return static_cast<Status>(kStatusOddFieldId);
    }
    Picture* first = nullptr;
    Picture* second = nullptr;
    OutputRequest req{frameId, byId, lumaTable, gammaFlag, wholeFrame};
    Status st = OutputPictureInDisplayOrder(ctx, req, out, outputResult, &first);
    bool retried = false;
    if (!first && fieldStream) {
        req.parity = 1;
        st = OutputPictureInDisplayOrder(ctx, req, out, outputResult, &first);
        retried = true;
    }
    if (st != Status::kOk && usage != kUsageQuiet) return st;
    // A picture due by its id that is not there is lost, not drawn.
    if (!first && byId && out && outputResult) return static_cast<Status>(kStatusPictureMissing);
    const bool ownPlane =
        ctx->pictureDecoder->loopFilter->ownPlane != 0 && !(first && DitheredAtOutput(ctx, first));
    bool doubleLines = false;
    bool secondRequested = false;
    uint32_t secondFrameId = 0;
    uint32_t doubledParity = 0;
    // The stale pictures go once this call is done with the two it draws: in a state that an
    // IDR picture already closed (a host that draws late), the release takes those as well.
    bool releaseStale = false;
    if (out && outputResult && *outputResult && out->fieldOutput && first && wholeFrame) {
        // A field-pair picture written one field at a time into alternate lines.
        const uint32_t p1 = static_cast<uint32_t>(out->firstFieldParity);
        doubledParity = p1;
        uint32_t secondId = 0;
        const bool skip = !ChooseSecondFieldId(ctx, frameId, first, &secondId);
        int32_t secondResult = 0;
        if (!skip) {
            // The host waited for the frame id it draws, not for this one: a second field still
            // in a slot is waited for, never taken for a missing one (which would depend on the
            // slot's timing).
            if (ctx->threadingType == kThreadingMultiPicture && secondId != frameId) {
                MptWaitPicture(ctx, secondId);
            }
            OutputRequest secondReq{secondId, byId, lumaTable, gammaFlag, 1};
            secondReq.parity = retried ? 0 : 1;
            st = OutputPictureInDisplayOrder(ctx, secondReq, out, &secondResult, &second);
            if (st != Status::kOk && usage != kUsageQuiet) return st;
        }
        const bool written = secondResult != 0;
        if (written && out->fieldOutput && static_cast<uint32_t>(out->firstFieldParity) != p1 &&
            !skip) {
            releaseStale = fieldStream;
        } else {
            releaseStale = fieldStream && (frameId & 1);
            if (!written && !fieldStream) {
                first->outputDone = 0;
                *outputResult = 0;
                return static_cast<Status>(kStatusPictureSuppressed);
            }
            if (!written) {
                first->outputDone = 0;
                out->loneField = 1;
            }
            doubleLines = !written || out->fieldOutput;
            if (doubleLines && !ownPlane) DoubleLines(out, p1);
        }
        out->fieldOutput = 0;
        secondRequested = !skip;
        secondFrameId = secondId;
    }
    if (out && outputResult && *outputResult && first && ownPlane &&
        !(fieldStream && !doubleLines && DrawFieldStreamPlanar(ctx, first, second, out))) {
        if (!fieldStream && !doubleLines && LendOwnPlane(first, out)) {
            // Lent: nothing to copy.
        } else if (fieldStream || doubleLines || !DrawFromPlanes(first, out)) {
            // Every row of a pair's plane: the other field's lines too.
            PackSharingPartner(ctx, first);
            if (Status r = CopyOwnPlane(first, out, 0, 1); r != Status::kOk) return r;
        }
        if (fieldStream && second && secondRequested &&
            ((frameId & 1) || secondFrameId != frameId - 1)) {
            if (Status r = CopyOwnPlane(second, out, second->pictureBuffer.ownParity ? 1 : 0, 2);
                r != Status::kOk) {
                return r;
            }
        }
        if (fieldStream && doubleLines) DoubleLines(out, doubledParity);
    }
    if (releaseStale) {
        if (Status r = ReleaseStale(ctx, frameId); r != Status::kOk) return r;
    }
    if (fieldStream && out && outputResult) {
        // The first picture's other field can serve the next frame id.
        if (first) first->outputDone = 0;
        if (second) second->outputDone = 1;
    }
    return st;
}

}  // namespace zx
