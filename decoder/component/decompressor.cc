/*
 * Drives an H.264 decoder library through the host's component calls, from reading the image
 * description to writing pixels into the host's buffer. Preflight settles size, colour and alpha
 * road; BeginBand prepares each frame's FrameRecord and makes the decoder on first use;
 * DecodeBand, DrawBand and EndBand then act on the record's decoded, drawn and skipped marks.
 * Pointers live in a DecompressorLocal found through a locked map, while the instance holds 0 or 1
 * flags for them. Decoding happens in BeginBand with multi-picture threading, otherwise in
 * DecodeBand or, failing that, in DrawBand.
 */
#include "decoder/component/decompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "base/access_keys.h"
#include "base/memory.h"
#include "base/thread.h"
#include "bitstream/nal.h"
#include "decoder/alpha.h"
#include "decoder/component/avc_config.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/component/fork_road.h"
#include "decoder/decoder_lib.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "host/core.h"
#include "host/image_description.h"

namespace zx {
namespace {

constexpr int32_t kVersion = 0x40004;
constexpr uint32_t kDecompressRecordSize = sizeof(FrameRecord);
constexpr uint32_t kAvcCType = host::FourCC("avcC");
// The two values differ in one bit, 0x00800000, which Preflight reports when the crop starts away
// from the left or top edge.
constexpr uint32_t kCapsCropped = 0x00812000;
constexpr uint32_t kCapsUncropped = 0x00012000;
constexpr uint32_t kLowAccuracy = 768;
constexpr uint32_t kPiece = 32768;
// LoadSampleData calls the host's loader once fewer bytes than this are left. A full piece copied
// out of a full window leaves 0, so each further piece is preceded by a load.
constexpr uint32_t kLowWater = 16384;
constexpr uint32_t kUsageMultiPicture = 100;

// Guards the map alone. The DecompressorLocal it leads to is used after the lock is dropped, so
// the lock gives no protection to decoder or buffers.
std::mutex localLock;

// Callers hold localLock. The function-local static is built on first use, whatever the order in
// which other static objects are initialised.
std::unordered_map<const DecompressorInstance*, DecompressorLocal*>& Locals() {
    static std::unordered_map<const DecompressorInstance*, DecompressorLocal*> locals;
    return locals;
}

int16_t ToHost(Status s) { return static_cast<int16_t>(ToInt(s)); }

FrameRecord* FrameOf(host::ZXDecompressRecord* drp) {
    return drp ? static_cast<FrameRecord*>(drp->userDecompressRecord) : nullptr;
}

// Probes once per initialised instance: element 3 doubles as the "not yet probed" mark and is
// written last. JVTDecoInitialize has to set that mark beforehand.
void ProbeMachineProfile(DecompressorInstance* inst) {
    if (inst->machineProfile[3] != kMachineProfileUnprobed) return;
    inst->machineProfile[0] = GetProfileConstant();
    inst->machineProfile[1] = ProbeSimd();
    inst->machineProfile[2] = static_cast<uint32_t>(GetActiveCpuCount());
    inst->machineProfile[3] = GetCpuMaxMHz();
}

// Besides the record, the instance remembers the number, so that a later BeginBand for the same
// frame skips it and does not decode it again.
void MarkFailed(DecompressorInstance* inst, FrameRecord* fr) {
    fr->skipped = 1;
    inst->lastFailedFrame = fr->frameNumber;
}

// The largest sample the decoder can be handed: that of a picture of 1024 bytes per
// macroblock, more than any coded macroblock takes, and at least the floor that leaves a
// small picture room for its parameter sets and SEI.
uint32_t SampleLimit(DecoderContext* d) {
    // With no decoder the limit is 0, and GatherCompressedData then refuses any sample that is not
    // empty.
    if (!d) return 0;
    // In a stream that allows field coding a map unit spans two macroblock rows, so 34 map units
    // stand for 68 rows.
    const uint32_t rows = JVTLibDecoGetHeightInMapUnits(d) * (JVTLibDecoIsFrameMbsOnly(d) ? 1 : 2);
    return FrameByteLimit(JVTLibDecoGetWidthInMbs(d), rows);
}

// The flag is refreshed on failure too, because GatherCompressedData may have freed the old buffer
// before it failed.
Status Gather(DecompressorInstance* inst, DecompressorLocal* local, host::ZXDecompressRecord* drp) {
    const Status st = GatherCompressedData(drp, &local->sampleBuffer, &inst->sampleCapacity,
                                           SampleLimit(local->decoder));
    inst->sampleBuffer = local->sampleBuffer ? 1 : 0;
    return st;
}

// A budget of zero or less leaves the value from InitFrameTimeRecord in place. BeginBand must have
// set both that record and fr->rate first.
void TakeTiming(FrameRecord* fr, const host::ZXDecompressRecord* drp) {
    if (drp->timeBudget > 0) fr->time.timeBudget = drp->timeBudget;
    fr->time.playbackRate = fr->rate;
}

bool AlphaRoad(const DecompressorInstance* inst) {
    return inst->alphaMode == 1 || inst->alphaMode == 3;
}

// Streams that may hold field pictures, and multi-picture threading, need decoding and output as
// separate steps. The remaining streams can use the calls that handle one whole frame.
bool SingleFrameRoad(const DecompressorInstance* inst, DecoderContext* d) {
    return JVTLibDecoIsFrameMbsOnly(d) && inst->inflightLimit == 0;
}

// Under multi-picture threading the frame may still be decoding on a slot's thread: it is
// waited for however long that takes, so that the picture drawn never depends on timing. A
// frame that is not there once no slot decodes it is reported missing by the output.
void WaitForFrameDecoded(DecoderContext* d, uint32_t frameNumber) {
    if (d->threadingType == kThreadingMultiPicture) MptWaitPicture(d, frameNumber);
}

// A null desc means there is no destination: EndBand uses this form for a frame that was decoded
// but not drawn. The gamma flag is then passed as 0.
Status OutputFrame(const DecompressorInstance* inst, DecoderContext* d, const FrameRecord* fr,
                   DecoderOutputDesc* desc, int32_t* written, const uint8_t* luma) {
    WaitForFrameDecoded(d, fr->frameNumber);
    return JVTLibDecoOutputFrame(d, fr->frameNumber, fr->frameNumber != 0 ? 1 : 0, desc, written,
                                 inst->usage, luma, desc ? inst->gammaFlag : 0, 1,
                                 fr->rate > 0 ? 1 : 0);
}

// Loads the sample again even though BeginBand has already done so, then picks one of three decode
// calls. BeginBand must have filled the record and made the decoder.
Status DecodeBandCore(DecompressorInstance* inst, DecompressorLocal* local,
                      host::ZXDecompressRecord* drp, FrameRecord* fr) {
    if (Status st = Gather(inst, local, drp); st != Status::kOk) return st;
    TakeTiming(fr, drp);
    DecoderContext* d = local->decoder;
    Status st;
    if (AlphaRoad(inst)) {
        // Each sample twice: the primary picture, then its auxiliary picture from the units
        // the first pass kept.
        int32_t pictureResult = 0;
        st = JVTLibDecoDecodeFrameSingle(fr->frameNumber, inst->framing, fr->dataSize, &fr->time,
                                         local->sampleBuffer, d, inst->usage, &pictureResult, 3, 0,
                                         0);
        // The second pass depends on units kept by the first, so it runs after a success and not
        // otherwise.
        if (st == Status::kOk) {
            st = JVTLibDecoDecodeFrameSingle(fr->frameNumber, inst->framing, fr->dataSize,
                                             &fr->time, local->sampleBuffer, d, inst->usage,
                                             &pictureResult, 3, 1, 1);
        }
    } else if (SingleFrameRoad(inst, d)) {
        int32_t pictureResult = 0;
        st = JVTLibDecoDecodeFrameSingle(fr->frameNumber, inst->framing, fr->dataSize, &fr->time,
                                         local->sampleBuffer, d, inst->usage, &pictureResult, 0, 0,
                                         0);
    } else {
        st = JVTLibDecoDecodeFrame(fr->frameNumber, inst->framing, fr->dataSize, &fr->time,
                                   local->sampleBuffer, d, inst->usage);
    }
    if (st != Status::kOk) {
        // A failed decode that left the frame's picture (concealed where slices were lost)
        // still has it drawn, as every other road of the decoder does.
        if (JVTLibDecoIsFrameReady(d, fr->frameNumber) == 1) {
            fr->decoded = 1;
            return Status::kOk;
        }
        MarkFailed(inst, fr);
        return st;
    }
    fr->decoded = 1;
    // The frame is already marked decoded here, yet a failure of the slice options still goes back
    // to the caller as the status of the whole step.
    return static_cast<Status>(SetFrameSliceOptions(0, fr, inst->usage, d));
}

// The first band of a stream makes the decoder from the description's parameter sets.
Status CreateDecoder(DecompressorInstance* inst, DecompressorLocal* local,
                     const host::ZXDecompressParams* params) {
    auto* cfg = static_cast<AvcConfig*>(MemCalloc(sizeof(AvcConfig)));
    if (!cfg) return Status::kNoMemory;
    // Also stores the NAL framing in the instance; every later scan and decode call reads it from
    // there.
    Status st = ReadAvcConfig(params->imageDescription, &inst->framing, cfg);
    if (st == Status::kOk) {
        int32_t usage = 0;
        // The usage hint is optional. A missing options object or a failed lookup both count as
        // usage 0.
        if (params->frameOptions && host::ZXDecompressionFrameOptionsGetProperty(
                                        params->frameOptions, host::kCodecFrameOptionsClass,
                                        host::FourCC("usag"), 4, &usage, nullptr) != host::kNoErr) {
            usage = 0;
        }
        inst->usage = usage;
        ProbeMachineProfile(inst);
        inst->decoderOptionBits =
            DecoderOptionBitsFor(usage, inst->uuidValue, inst->machineProfile[3]);
        // The alpha road decodes each sample twice, one picture at a time: never with
        // multi-picture threading.
        const int32_t road =
            AlphaRoad(inst) && usage == static_cast<int32_t>(kUsageMultiPicture) ? 0 : usage;
        ComponentDecoderConfig c =
            DecoderConfigFor(road, static_cast<int32_t>(inst->machineProfile[2]));
        st = JVTLibDecoCreate(&local->decoder, cfg->spsData, cfg->spsSizes,
                              static_cast<int32_t>(cfg->spsCount), cfg->ppsData, cfg->ppsSizes,
                              static_cast<int32_t>(cfg->ppsCount), &c.config,
                              inst->decoderOptionBits, 0);
        if (st == Status::kOk) {
            inst->decoder = 1;
            // A limit above 0 is what later makes BeginBand decode at once and keeps the stream
            // off the single-frame road. It follows road, not usage, so an alpha stream with usage
            // 100 gets 0.
            inst->inflightLimit = road == static_cast<int32_t>(kUsageMultiPicture)
                                      ? c.config.maxNumberOfInflightPictures
                                      : 0;
        }
    }
    // Reached by success and failure alike, so the parameter sets are released on each path once
    // they have been allocated.
    MemFree(cfg);
    return st;
}

// The slice options' status is dropped on purpose of this path's order: the picture has already
// been output, so it cannot turn the draw into a failure.
void NoteDecoded(const DecompressorInstance* inst, FrameRecord* fr, DecoderContext* d) {
    fr->decoded = 1;
    (void)SetFrameSliceOptions(0, fr, inst->usage, d);
}

// A failed draw: an odd frame of a field stream is refused and stays; any other failure
// skips the frame and reaches the host as success.
int16_t FailedDraw(DecompressorInstance* inst, FrameRecord* fr, Status st) {
    if (ToInt(st) == kStatusOddFieldId) return kStatusFieldFrameRefused;
    MarkFailed(inst, fr);
    return host::kNoErr;
}

// DrawBand on the alpha road: the primary picture as packed 4:2:2 and the alpha plane into
// the scratch, then both as 32-bit ARGB into the host's buffer.
int16_t DrawAlphaBand(DecompressorInstance* inst, DecompressorLocal* local,
                      host::ZXDecompressRecord* drp, FrameRecord* fr) {
    // A destination other than 32-bit ARGB, or a missing scratch, ends the call with success and
    // leaves the frame undrawn.
    if (inst->dstPixelFormat != kFormatArgb32 || !local->argbScratch) return host::kNoErr;
    if (!drp->baseAddr || drp->rowBytes < 4 * inst->width) return host::kParamErr;
    DecoderContext* d = local->decoder;
    const auto w = static_cast<uint32_t>(inst->width);
    DecoderOutputDesc desc = PackedDestination(inst, local->argbScratch, 2 * w, kPixelFormat2vuy);
    DecoderOutputDesc alphaDesc{};
    // The scratch holds 2 * w * height bytes of packed picture followed by w * height bytes of
    // alpha. At 640 by 480 the alpha starts at byte 614400 and the whole takes 921600, the three
    // bytes per pixel that BeginBand allocates.
    alphaDesc.dstBase = local->argbScratch + static_cast<size_t>(2 * w) * inst->height;
    alphaDesc.dstRowBytes = w;
    const uint8_t* luma = OutputLumaTable(inst);
    ProbeMachineProfile(inst);
    int32_t written = 0;
    Status st = Status::kOk;
    if (fr->decoded) {
        st = JVTLibDecoOutputFrameWithAlpha(d, fr->frameNumber, fr->frameNumber != 0 ? 1 : 0, &desc,
                                            &alphaDesc, w, &written, inst->usage, luma,
                                            inst->gammaFlag, inst->alphaMode);
    } else {
        TakeTiming(fr, drp);
        st = Gather(inst, local, drp);
        if (st == Status::kOk) {
            st = JVTLibDecoDecodeFrameWithAlpha(
                fr->frameNumber, inst->framing, fr->dataSize, &fr->time, local->sampleBuffer, d,
                &desc, &alphaDesc, &written, inst->usage, luma, inst->gammaFlag);
        }
        if (st == Status::kOk) NoteDecoded(inst, fr, d);
    }
    if (st != Status::kOk) return FailedDraw(inst, fr, st);
    if (written) {
        fr->drawn = 1;
        // The edge must be repaired in the packed scratch before the conversion, which reads its
        // pixels from there.
        RepeatRightEdge(inst->height, desc);
        ConvertScratchToArgb(local->argbScratch, inst->width, inst->height, drp->baseAddr,
                             static_cast<uint32_t>(drp->rowBytes), inst->sourceGamma == kGamma2_22);
    }
    return host::kNoErr;
}

// Keeps table entries within 1 to 254, so the byte values 0 and 255 do not occur. Values between
// the bounds lose their fraction; callers round beforehand.
uint8_t ClampTableValue(double v) {
    if (v <= 1) return 1;
    if (v >= 255) return 254;
    return static_cast<uint8_t>(v);
}

}  // namespace

// Copies one luma byte per row at the picture's right edge. In 2vuy the luma of pixel x is byte 2x
// + 1, so with a right edge of 10, byte 21 takes the value of byte 17: pixel 10 repeats pixel 8.
// Call it after the output call, since PackedDestination does not set the edges.
void RepeatRightEdge(int32_t height, const DecoderOutputDesc& desc) {
    const int32_t right = desc.rightEdge;
    // Below 2 the source index 2 * right - 3 would be negative. An edge on a multiple of 16
    // coincides with a macroblock boundary and is left as it is.
    if (right < 2 || right % 16 == 0) return;
    // The byte to be written must lie inside the row; otherwise it would land in the next row or
    // past the buffer.
    if (desc.dstRowBytes <= static_cast<uint32_t>(2 * right + 1)) return;
    const int32_t rows = desc.bottomEdge < height ? desc.bottomEdge : height;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = desc.dstBase + static_cast<size_t>(r) * desc.dstRowBytes;
        row[2 * right + 1] = row[2 * right - 3];
    }
}

DecoderOutputDesc PackedDestination(const DecompressorInstance* inst, uint8_t* base,
                                    uint32_t rowBytes, uint32_t format) {
    DecoderOutputDesc desc{};
    desc.dstBase = base;
    desc.dstRowBytes = rowBytes;
    desc.pixelFormat = format;
    desc.codedWidth = inst->width;
    desc.codedHeight = inst->height;
    desc.outputHeight = inst->height;
    return desc;
}

// A null result tells the output calls that no luma mapping applies. The test matches the one in
// BeginBand that decides whether the tables are built, and the pointer refers to memory inside the
// instance.
const uint8_t* OutputLumaTable(const DecompressorInstance* inst) {
    const bool noGamma = inst->gammaRatio == kGammaNone || inst->gammaRatio == 0;
    return noGamma ? nullptr : inst->lumaTable;
}

// Lookup without creation, used by DecodeBand, DrawBand and EndBand: an instance that was not set
// up gives null there and gains no new entry.
DecompressorLocal* FindDecompressorLocal(const DecompressorInstance* inst) {
    std::lock_guard<std::mutex> guard(localLock);
    auto it = Locals().find(inst);
    return it == Locals().end() ? nullptr : it->second;
}

// Finds or creates the entry under one lock, so two threads cannot both create it. Null means
// either a null instance or no memory; callers tell them apart by testing inst.
DecompressorLocal* DecompressorLocalOf(DecompressorInstance* inst) {
    if (!inst) return nullptr;
    std::lock_guard<std::mutex> guard(localLock);
    auto it = Locals().find(inst);
    if (it != Locals().end()) return it->second;
    auto* local = new (std::nothrow) DecompressorLocal{};
    if (local) Locals().emplace(inst, local);
    return local;
}

// The entry leaves the map under the lock and is torn down outside it, so disposing the decoder
// does not hold up other instances. A second call finds no entry and returns before touching the
// instance's fields. No call may still be using the local when this runs.
void DecompressorInstanceRelease(DecompressorInstance* inst) {
    (void)ForkRoadClose(inst);
    DecompressorLocal* local = nullptr;
    {
        std::lock_guard<std::mutex> guard(localLock);
        auto it = Locals().find(inst);
        if (it == Locals().end()) return;
        local = it->second;
        Locals().erase(it);
    }
    JVTLibDecoDispose(local->decoder);
    host::XDMemDisposeHandle(local->pixelFormatList);
    MemFree(local->argbScratch);
    MemFree(local->sampleBuffer);
    delete local;
    inst->decoder = 0;
    inst->pixelFormatList = 0;
    inst->argbScratch = 0;
    inst->sampleBuffer = 0;
    inst->sampleCapacity = 0;
    // The description handle itself is not disposed: BeginBand took it from the host's parameters
    // without making a copy.
    inst->imageDescription = 0;
}

int32_t JVTDecoVersion() { return kVersion; }

int16_t JVTDecoTarget(DecompressorInstance* inst, uint32_t target) {
    if (!inst) return host::kParamErr;
    inst->target = target;
    return host::kNoErr;
}

int16_t JVTDecoQueueStarting() { return host::kNoErr; }
int16_t JVTDecoQueueStopping() { return host::kNoErr; }

int16_t JVTDecoInitialize(DecompressorInstance* inst, host::ZXDecompressCapabilities* caps) {
    if (!inst || !caps) return host::kParamErr;
    if (!DecompressorLocalOf(inst)) return host::kMemFullErr;
    // FrameOf casts userDecompressRecord to FrameRecord, so the size reported to the host has to
    // be that of the whole structure.
    caps->decompressRecordSize = kDecompressRecordSize;
    auto* bytes = reinterpret_cast<uint8_t*>(caps);
    // These flags are written by byte offset from the start of the capabilities block, so they
    // depend on its exact layout.
    for (int offset : {8, 19, 20, 21, 26}) bytes[offset] = 1;
    bytes[23] = 0;
    if (caps->recordSize > 26) bytes[27] = 1;
    inst->inflightLimit = 0;
    // A zero-filled block would otherwise read as "frame 0 failed" and "profile probed".
    inst->lastFailedFrame = kNoFailedFrame;
    inst->machineProfile[3] = kMachineProfileUnprobed;
    return host::kNoErr;
}

int16_t JVTDecoPreflight(DecompressorInstance* inst, host::ZXDecompressParams* p) {
    DecompressorLocal* local = DecompressorLocalOf(inst);
    if (!local) return inst ? host::kMemFullErr : host::kParamErr;
    if (!p || !p->capabilities) return host::kParamErr;
    // The list is built once and kept for later Preflight calls until the instance is released. It
    // holds one format, 2vuy, and a zero that ends it.
    if (!local->pixelFormatList) {
        local->pixelFormatList = host::XDMemNewHandleClear(16);
        if (!local->pixelFormatList) return host::kMemFullErr;
        const uint32_t list[2] = {host::FourCC("2vuy"), 0};
        std::memcpy(*local->pixelFormatList, list, sizeof(list));
        inst->pixelFormatList = 1;
    }
    host::Handle ext = nullptr;
    // On success ext is ours to dispose of, which happens right after parsing. Without an 'avcC'
    // extension the host's own status goes back.
    if (host::HostStatus hs =
            host::ZXGetImageDescriptionExtension(p->imageDescription, &ext, kAvcCType, 1);
        hs != host::kNoErr) {
        return hs;
    }
    // Length-prefixed strings: 0x0b is the 11 letters of decodeAlpha. The literal is split because
    // the letters d, e and c are hex digits and would otherwise be taken into the \x escape.
    static constexpr uint8_t kDecodeAlphaKey[] =
        "\x0b"
        "decodeAlpha";
    static constexpr uint8_t kYes[] =
        "\x03"
        "yes";
    uint8_t alpha = static_cast<uint8_t>(AccessKeyMatches(kDecodeAlphaKey, kYes));
    auto* cfg = static_cast<AvcConfig*>(MemCalloc(sizeof(AvcConfig)));
    PictureFormat fmt{};
    // This initial value is what gets reported when the allocation below fails; a successful one
    // replaces it with the parser's status.
    Status st = Status::kNoMemory;
    if (cfg) {
        // The block stays locked while the parser reads through *ext, since an unlocked handle's
        // block may be moved.
        host::XDMemHLock(ext);
        st = ParseAvcConfigRecordPreflight(
            *ext, host::XDMemGetHandleSize(ext), &cfg->lengthSize, cfg->spsData, cfg->spsSizes,
            &cfg->spsCount, cfg->ppsData, cfg->ppsSizes, &cfg->ppsCount, &fmt, &alpha);
        host::XDMemHUnlock(ext);
        MemFree(cfg);
    }
    host::XDMemDisposeHandle(ext);
    if (st != Status::kOk) return ToHost(st);
    // An SPS extension in the first SPS puts the stream on the alpha road (32-bit ARGB).
    inst->alphaMode = alpha == 1 || alpha == 3 ? alpha : 0;
    // The picture format and alpha mode are what Preflight keeps of the record. CreateDecoder
    // reads the parameter sets afresh from the description at the first band.
    inst->width = fmt.codedWidth;
    inst->height = fmt.codedHeight;
    inst->fullRange = fmt.video_full_range_flag;
    // The alpha road offers no list and asks for 32-bit ARGB by pixel size; the other road offers
    // the 2vuy list and a size of 0.
    p->wantedPixelFormatList = AlphaRoad(inst) ? nullptr : local->pixelFormatList;
    p->capabilities->wantedPixelSize = AlphaRoad(inst) ? static_cast<int16_t>(kFormatArgb32) : 0;

    inst->sourceGamma = kGamma2_2;
    uint8_t colour[10];
    uint32_t used = 0;
    if (host::ZXImageDescriptionGetProperty(p->imageDescription, host::kImageDescriptionClass,
                                            host::kColourProperty, sizeof(colour), colour,
                                            &used) == host::kNoErr) {
        // The matrix index is the last two bytes of the ten. Value 1 means BT.709 and is recorded
        // as kGamma2_22, which DrawAlphaBand later tests to choose the BT.709 coefficients.
        uint16_t matrix = 0;
        std::memcpy(&matrix, colour + 8, 2);
        if (matrix == 1) inst->sourceGamma = kGamma2_22;
    }
    p->dstWidth = inst->width;
    p->dstHeight = inst->height;
    host::HRSetRect(&p->bandRect, static_cast<int16_t>(fmt.cropLeft),
                    static_cast<int16_t>(fmt.cropTop), static_cast<int16_t>(fmt.cropRightEdge),
                    static_cast<int16_t>(fmt.cropBottomEdge));
    host::ZXDecompressCapabilities* caps = p->capabilities;
    // Cropping at the right or bottom alone still counts as uncropped here; that part reaches the
    // host through bandRect.
    caps->flags = fmt.cropLeft == 0 && fmt.cropTop == 0 ? kCapsUncropped : kCapsCropped;
    const host::ImageDescriptionHeader* hdr = host::ImageDescriptionHeaderOf(p->imageDescription);
    // How far the coded size exceeds the described one: 1080 described lines coded as 1088 give an
    // extendHeight of 8. Without a header the full coded size is reported.
    caps->extendWidth = static_cast<int16_t>(inst->width - (hdr ? hdr->width : 0));
    caps->extendHeight = static_cast<int16_t>(inst->height - (hdr ? hdr->height : 0));
    // Minimum and step both equal the coded height, so a band is a whole picture.
    caps->bandMin = static_cast<int16_t>(inst->height);
    caps->bandInc = static_cast<int16_t>(inst->height);
    inst->uuidValue = ReadUuidValue(p->imageDescription);
    // The coded size may have changed since the scratch was made, so it is dropped here and
    // BeginBand allocates one of the right size.
    MemFree(local->argbScratch);
    local->argbScratch = nullptr;
    inst->argbScratch = 0;
    return host::kNoErr;
}

// Resets the frame's record, makes the decoder if needed, loads the sample and classifies it. The
// later band calls rely on the number, size, rate and timing stored here.
int16_t JVTDecoBeginBand(DecompressorInstance* inst, host::ZXDecompressParams* p,
                         host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    DecompressorLocal* local = DecompressorLocalOf(inst);
    if (!p || !fr) return host::kParamErr;
    if (!local) return inst ? host::kMemFullErr : host::kParamErr;
    fr->frameNumber = p->frameNumber;
    // The frame failed before, so it is skipped and success is reported. The remaining fields of
    // the record are not reset on this path; the later calls stop at skipped or have nothing to
    // do.
    if (fr->frameNumber == inst->lastFailedFrame) {
        fr->skipped = 1;
        return host::kNoErr;
    }
    const host::ZXFrameTime* ft = p->frameTime;
    // Bit 1 of the host's flags says the frame is already decoded: flags of 2 give 1, flags of 5
    // give 0.
    fr->decoded = ft ? static_cast<uint8_t>((ft->flags >> 1) & 1) : 0;
    fr->drawn = 0;
    fr->withheldIntra = 0;
    fr->concealedMbs = 0;
    fr->loneField = 0;
    fr->displayable = ft && (ft->flags & host::kFrameTimeDoNotDisplay) ? 0 : 1;
    fr->rate = !ft ? kGammaNone : (ft->flags & host::kFrameTimeNotScheduled) ? 0 : ft->rate;
    fr->skipped = 0;
    if ((p->conditionFlags & host::kConditionBuildGammaTables) && inst->gammaRatio != kGammaNone &&
        inst->gammaRatio != 0) {
        BuildGammaTables(inst);
    }
    // Made once per instance. Later bands keep this decoder, with the usage and parameter sets
    // read at the first one.
    if (!local->decoder) {
        if (Status st = CreateDecoder(inst, local, p); st != Status::kOk) return ToHost(st);
    }
    // When the host names no format, its pixel size stands in, which is how a depth can match
    // kFormatArgb32.
    inst->dstPixelFormat =
        p->dstPixelFormat ? p->dstPixelFormat : static_cast<uint32_t>(p->pixelSize);
    local->imageDescription = p->imageDescription;
    inst->imageDescription = p->imageDescription ? 1 : 0;
    const host::ImageDescriptionHeader* hdr = host::ImageDescriptionHeaderOf(p->imageDescription);
    fr->dataSize = hdr ? hdr->dataSize : 0;
    fr->frameOptions = p->frameOptions;
    // The sample is needed here for the NAL scan. LoadSampleData rewinds the host's source at its
    // end so that the decode step can read the same sample again.
    if (Status st = Gather(inst, local, drp); st != Status::kOk) return ToHost(st);

    DecoderContext* d = local->decoder;
    int32_t isIdr = 0, refIdc = 0;
    if (Status st = ScanSampleNalTypes(JVTLibDecoGetWidthInMbs(d), JVTLibDecoGetHeightInMapUnits(d),
                                       inst->framing, static_cast<int32_t>(fr->dataSize),
                                       local->sampleBuffer, &isIdr, &refIdc);
        st != Status::kOk) {
        MarkFailed(inst, fr);
        return ToHost(st);
    }
    fr->frameType = FrameTypeOf(isIdr, refIdc);
    drp->frameType = fr->frameType;
    int16_t result = host::kNoErr;
    if (fr->decoded && fr->frameNumber >= 1 && JVTLibDecoHasFrame(d, fr->frameNumber) != 0) {
        fr->decoded = 0;
        // The error is held back until the end, so timing and scratch are still set up. Under
        // multi-picture threading a decode that succeeds returns success in its place.
        result = ToHost(Status::kBadData);
    }
    InitFrameTimeRecord(&fr->time);
    if (p->accuracy < kLowAccuracy) fr->time.fullQuality = 0;
    if (AlphaRoad(inst) && inst->dstPixelFormat == kFormatArgb32 && !local->argbScratch) {
        // Three bytes per pixel: two for packed 4:2:2 and one for alpha. A negative size counts as
        // 0, and an empty picture then ends in kStatusNoScratch.
        const size_t bytes = static_cast<size_t>(std::max(inst->width, 0)) *
                             static_cast<size_t>(std::max(inst->height, 0)) * 3;
        local->argbScratch =
            bytes ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(bytes))) : nullptr;
        if (!local->argbScratch) return kStatusNoScratch;
        inst->argbScratch = 1;
    }
    // Decoding starts this early so that several pictures can be in flight before the first is
    // drawn. DecodeBand then finds the frame marked decoded and does nothing.
    if (inst->inflightLimit > 0) {
        if (Status st = DecodeBandCore(inst, local, drp, fr); st != Status::kOk) {
            // DecodeBandCore marks failed decodes itself but not a failed load, so the mark is set
            // here for both.
            MarkFailed(inst, fr);
            return ToHost(st);
        }
        return host::kNoErr;
    }
    return result;
}

// Reports success in every case. A failure shows in the record's skipped mark, which makes
// DrawBand return early.
int16_t JVTDecoDecodeBand(DecompressorInstance* inst, host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    DecompressorLocal* local = inst ? FindDecompressorLocal(inst) : nullptr;
    if (!fr || !local || !local->decoder || fr->decoded || fr->skipped) return host::kNoErr;
    if (DecodeBandCore(inst, local, drp, fr) != Status::kOk) MarkFailed(inst, fr);
    return host::kNoErr;
}

int16_t JVTDecoDrawBand(DecompressorInstance* inst, host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    DecompressorLocal* local = inst ? FindDecompressorLocal(inst) : nullptr;
    if (!fr) return host::kParamErr;
    if (fr->skipped) return host::kNoErr;
    if (!local || !local->decoder) return host::kParamErr;
    if (AlphaRoad(inst)) return DrawAlphaBand(inst, local, drp, fr);
    // The converters write whole rows of the coded width: a destination that cannot hold
    // them is refused before anything is decoded or written.
    if (!drp->baseAddr || drp->rowBytes < 2 * inst->width) return host::kParamErr;
    DecoderContext* d = local->decoder;
    DecoderOutputDesc desc = PackedDestination(
        inst, drp->baseAddr, static_cast<uint32_t>(drp->rowBytes), inst->dstPixelFormat);
    const uint8_t* luma = OutputLumaTable(inst);
    ProbeMachineProfile(inst);
    int32_t written = 0;
    Status st = Status::kOk;
    if (fr->decoded) {
        st = OutputFrame(inst, d, fr, &desc, &written, luma);
    } else {
        TakeTiming(fr, drp);
        st = Gather(inst, local, drp);
        // A frame-only stream without frames in flight is decoded straight into the destination by
        // a single call; the other streams decode first and output afterwards.
        if (st == Status::kOk && SingleFrameRoad(inst, d)) {
            st = JVTLibDecoDecodeAndOutput(fr->frameNumber, inst->framing, fr->dataSize, &fr->time,
                                           local->sampleBuffer, d, &desc, &written, inst->usage,
                                           luma, inst->gammaFlag);
        } else if (st == Status::kOk) {
            st = JVTLibDecoDecodeFrame(fr->frameNumber, inst->framing, fr->dataSize, &fr->time,
                                       local->sampleBuffer, d, inst->usage);
            if (st == Status::kOk) {
                // Set before the output, so a frame whose output is refused still counts as
                // decoded and a repeated draw with this record goes straight to output.
                fr->decoded = 1;
                st = OutputFrame(inst, d, fr, &desc, &written, luma);
            }
        }
        if (st == Status::kOk) NoteDecoded(inst, fr, d);
    }
    if (st != Status::kOk) return FailedDraw(inst, fr, st);
    // Success with nothing written leaves drawn at 0, and EndBand then still passes the frame to
    // the output step.
    if (written) {
        fr->drawn = 1;
        RepeatRightEdge(inst->height, desc);
    }
    return host::kNoErr;
}

// A frame that was decoded but not drawn goes through the output call without a destination.
// Frames already drawn or not decoded need nothing here.
int16_t JVTDecoEndBand(DecompressorInstance* inst, host::ZXDecompressRecord* drp) {
    FrameRecord* fr = FrameOf(drp);
    DecompressorLocal* local = inst ? FindDecompressorLocal(inst) : nullptr;
    if (!fr) return host::kParamErr;
    if (!fr->decoded || fr->drawn || !local || !local->decoder) return host::kNoErr;
    if (AlphaRoad(inst)) {
        return ToHost(JVTLibDecoOutputFrameWithAlpha(
            local->decoder, fr->frameNumber, fr->frameNumber != 0 ? 1 : 0, nullptr, nullptr,
            static_cast<uint32_t>(inst->width), nullptr, inst->usage, nullptr, 0, inst->alphaMode));
    }
    return ToHost(OutputFrame(inst, local->decoder, fr, nullptr, nullptr, nullptr));
}

// Keeps one growing buffer across frames. An empty sample succeeds without touching it, and a size
// above maxBytes is refused before any memory is allocated.
Status GatherCompressedData(host::ZXDecompressRecord* drp, uint8_t** buffer, uint32_t* capacity,
                            uint32_t maxBytes) {
    FrameRecord* fr = FrameOf(drp);
    if (!fr || !buffer || !capacity) return Status::kParam;
    const uint32_t size = fr->dataSize;
    if (size < 1) return Status::kOk;
    if (size > maxBytes) return Status::kParam;
    if (!*buffer || *capacity < size) {
        // The old block is freed before the new one is requested. Nothing needs copying because
        // the whole sample is loaded afresh, and the cleared pointer and capacity stay consistent
        // if the allocation fails.
        MemFree(*buffer);
        *buffer = nullptr;
        *capacity = 0;
        // Every product that wraps is refused, not only those that wrap below dataSize.
        if (size > UINT32_MAX / 5) return static_cast<Status>(kStatusSampleOverflow);
        // Allocating five times the size spares later reallocations: a sample of 20000 bytes gives
        // a capacity of 100000, which serves any later sample up to that size.
        const uint32_t bytes = 5 * size;
        *buffer = static_cast<uint8_t*>(MemAlloc(bytes));
        if (!*buffer) return Status::kNoMemory;
        *capacity = bytes;
    }
    return LoadSampleData(drp, *buffer, size);
}

// Copies a sample that the host may deliver in windows through its loading procedure. For 70000
// bytes the first 32768 are copied without a load, the second piece follows one load, the last
// 4464 bytes follow another, and the source is then moved back by 65536.
Status LoadSampleData(host::ZXDecompressRecord* drp, uint8_t* dst, uint32_t size) {
    if (!drp || !dst) return Status::kParam;
    if (size < 1) return Status::kOk;
    host::DataLoadingProc proc = drp->dataProc.proc;
    void* refcon = drp->dataProc.refcon;
    if (!drp->data) return Status::kParam;
    // Without a loading procedure the whole sample is already in memory at drp->data.
    if (!proc) {
        std::memcpy(dst, drp->data, size);
        return Status::kOk;
    }
    const auto load = [&](int32_t bytes) {
        const host::HostStatus s = proc(&drp->data, bytes, refcon);
        // Loads ask for a full piece even when less of the sample remains, so reaching the end of
        // the data is not an error.
        return s == host::kNoErr || s == host::kEndOfDataErr ? Status::kOk : static_cast<Status>(s);
    };
    // The first window counts as present already. A sample shorter than 32768 bytes is therefore
    // copied with no load and no rewind.
    uint32_t available = kPiece;
    uint32_t copied = 0;
    for (; size - copied >= kPiece; copied += kPiece) {
        if (available < kLowWater) {
            if (Status st = load(static_cast<int32_t>(kPiece)); st != Status::kOk) return st;
            available = kPiece;
        }
        std::memcpy(dst + copied, drp->data, kPiece);
        drp->data += kPiece;
        available -= kPiece;
    }
    if (copied < size) {
        if (available < size - copied || available < kLowWater) {
            if (Status st = load(static_cast<int32_t>(kPiece)); st != Status::kOk) return st;
        }
        std::memcpy(dst + copied, drp->data, size - copied);
    }
    if (copied > 0) {
        // After any full piece the source is asked to go back by the bytes advanced and to load
        // the first window again. The final partial piece did not advance drp->data, so copied,
        // not size, is the distance.
        for (int32_t bytes : {0, -static_cast<int32_t>(copied), static_cast<int32_t>(kPiece)}) {
            if (Status st = load(bytes); st != Status::kOk) return st;
        }
    }
    return Status::kOk;
}

// Gives 1 for an IDR picture, 2 for one that others may refer to and 3 for one with a zero
// reference value, which no other picture depends on.
uint8_t FrameTypeOf(int32_t isIdr, int32_t refIdc) { return isIdr ? 1 : refIdc ? 2 : 3; }

uint32_t DecoderOptionBitsFor(int32_t usage, int32_t uuidValue, uint32_t cpuMHz) {
    uint32_t bits = 0;
    if (usage == 1 || usage == 3) {
        SetOptionKeepFmssList(&bits);
        SetOptionKeepFmbsList(&bits);
    }
    // A clock of 0 counts as unknown and leaves the bit clear. With a uuid value of 1, 1249 MHz
    // sets it and 1250 does not.
    if (uuidValue == 1 && cpuMHz != 0 && cpuMHz <= 1249) SetOptionIgnorePrivateSei(&bits);
    return bits;
}

ComponentDecoderConfig DecoderConfigFor(int32_t usage, int32_t activeProcessors) {
    ComponentDecoderConfig c{};
    c.config.throttleThreshold = 1;
    c.further[0] = 2;
    c.further[1] = -1;
    if (usage == static_cast<int32_t>(kUsageMultiPicture)) {
        c.config.threadingType = kThreadingMultiPicture;
        // One picture in flight per active processor. CreateDecoder copies this number into the
        // instance's inflightLimit.
        c.config.maxNumberOfInflightPictures = activeProcessors;
        c.further[0] = 1;
    }
    return c;
}

// Fills both tables with video-range results: full-range luma 255 maps to 235 and 0 to 16 for a
// positive gamma. The gamma ratio shapes luma alone; chroma is just rescaled, and its centre 128
// stays 128 in either range.
void BuildGammaTables(DecompressorInstance* inst) {
    const double g = host::HRFix2X(inst->gammaRatio);
    const bool full = inst->fullRange != 0;
    const float o = full ? 0.0f : 16.0f, r = full ? 255.0f : 219.0f;
    const float c0 = full ? 1.0f : 16.0f, c1 = full ? 254.0f : 224.0f;
    for (int i = 0; i < 256; ++i) {
        const float s = (static_cast<float>(i) - o) / r;
        // A negative base with a fractional exponent would make pow return NaN, so values below
        // black use a mirrored curve. With video range and gamma 2, input 0 gives s = -16/219, y
        // of about -0.021 and a table entry of 11.
        const float y = s >= 0 ? static_cast<float>(std::pow(static_cast<double>(s), g))
                               : -0.25f * static_cast<float>(std::pow(-4.0 * s, g));
        const float ly = y * 219.0f + 16.0f;
        inst->lumaTable[i] = ClampTableValue(std::trunc(static_cast<double>(ly) + 0.5));
        // For video range this gives back i itself, before clamping. For full range, 1 to 255 is
        // squeezed into 16 to 240.
        const float cv = (static_cast<float>(i) - c0) / c1 * 224.0f + 16.0f;
        inst->chromaTable[i] = ClampTableValue(std::trunc(static_cast<double>(cv) + 0.5));
    }
}

// Turns the scratch, packed Cb Y Cr Y rows followed by the alpha plane, into A, R, G, B bytes,
// smoothing the chroma in both directions. The destination needs at least four bytes per pixel in
// each row.
void ConvertScratchToArgb(const uint8_t* scratch, int32_t width, int32_t height, uint8_t* dst,
                          uint32_t dstRowBytes, bool bt709) {
    // Y gain, Cb to G, Cr to G, Cb to B, Cr to R; signed 15-bit fixed point.
    static constexpr int32_t kBt601[5] = {38155, -12836, -26638, 66101, 52299};
    static constexpr int32_t kBt709[5] = {38155, -6987, -17461, 69219, 58745};
    const int32_t* k = bt709 ? kBt709 : kBt601;
    const size_t packedRow = 2 * static_cast<size_t>(width);
    const uint8_t* alpha = scratch + packedRow * height;
    // Pixels are handled in pairs that share one Cb and Cr, so with an odd width the last column
    // is not written.
    const int32_t pairs = width / 2;
    const auto clamp = [](int32_t v) {
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* src = scratch + packedRow * row;
        // Odd rows ignore their own chroma and take the mean of the rows above and below: in a
        // picture of 8 rows, row 3 uses rows 2 and 4. Row 7 has none below and keeps its own.
        const bool interpolate = (row & 1) && row + 1 < height;
        const uint8_t* above = src - packedRow;
        const uint8_t* below = src + packedRow;
        const auto chroma = [&](int32_t pair, int component) {
            const size_t at = 4 * static_cast<size_t>(pair) + component;
            return interpolate ? (above[at] + below[at]) >> 1 : static_cast<int>(src[at]);
        };
        uint8_t* out = dst + static_cast<size_t>(dstRowBytes) * row;
        const uint8_t* a = alpha + static_cast<size_t>(width) * row;
        for (int32_t x = 0; x < 2 * pairs; ++x) {
            const int32_t pair = x / 2;
            int32_t cb = chroma(pair, 0), cr = chroma(pair, 2);
            // An odd pixel lies between two chroma samples and takes their mean; in the last pair
            // there is no right neighbour, so its own sample is used.
            if ((x & 1) && pair + 1 < pairs) {
                cb = (cb + chroma(pair + 1, 0)) / 2;
                cr = (cr + chroma(pair + 1, 2)) / 2;
            }
            // The pair's luma bytes sit at offsets 1 and 3. The gain maps 16 to 0 and 235 to 255:
            // 219 * 38155 shifted right by 15 is 255.
            const int32_t yv = (src[4 * pair + 1 + 2 * (x & 1)] - 16) * k[0];
            const int32_t u = cb - 128, v = cr - 128;
            // Alpha is copied unscaled, and the colour bytes are not multiplied by it.
            out[4 * x] = a[x];
            out[4 * x + 1] = clamp((yv + v * k[4]) >> 15);
            out[4 * x + 2] = clamp((yv + u * k[1] + v * k[2]) >> 15);
            out[4 * x + 3] = clamp((yv + u * k[3]) >> 15);
        }
    }
}

}  // namespace zx
