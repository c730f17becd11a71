// Decoder library: creation, dispose, accessors and the decode roads.
#include "decoder/decoder_lib.h"

#include <cstdio>
#include <cstring>

#include "base/memory.h"
#include "base/simd.h"
#include "base/worker_pool.h"
#include "bitstream/sei.h"
#include "decoder/decode_picture.h"
#include "decoder/nal_dispatch.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "decoder/picture_start.h"
#include "recon/deblock.h"

namespace zx {
namespace {

// The failure of a step, refused for `why` (kNone: for no reason of its own), whatever later
// steps noted.
Status KeepRefusal(Status st, PictureRefusal why) {
    (void)TakeRefusal();
    if (why != PictureRefusal::kNone) (void)NoteRefusal(why);
    return st;
}

Status EventCreate(OneShotEvent* e) {
    e->mutex = MutexCreate();
    e->cond = CondCreate();
    e->isSet = 0;
    return e->mutex && e->cond ? Status::kOk : Status::kNoMemory;
}

void EventDestroy(OneShotEvent* e) {
    MutexDestroy(e->mutex);
    CondDestroy(e->cond);
    e->mutex = nullptr;
    e->cond = nullptr;
}

void EventSet(OneShotEvent* e) {
    MutexGuard guard(e->mutex);
    e->isSet = 1;
    (void)CondBroadcast(e->cond);
}

void EventReset(OneShotEvent* e) {
    MutexGuard guard(e->mutex);
    e->isSet = 0;
}

void EventWait(OneShotEvent* e) {
    MutexGuard guard(e->mutex);
    while (!e->isSet) (void)CondWait(e->cond, e->mutex);
}

void ApplyConfigDefaults(DecoderConfig* c) {
    if (c->threadCount == 0) c->threadCount = GetActiveCpuCount();
    if (c->threadCount < 1) c->threadCount = 1;
    if (c->maxNumberOfInflightPictures <= 0) c->maxNumberOfInflightPictures = 2;
    if (c->maxNumberOfInflightPictures > kMaxInflightPictures) {
        c->maxNumberOfInflightPictures = kMaxInflightPictures;
    }
    if (c->numberOfFramesToInitiallyAllocate <= 0) c->numberOfFramesToInitiallyAllocate = 1;
    if (c->numberOfFramesToWaitUntilDisplay == 0) c->numberOfFramesToWaitUntilDisplay = 8;
    if (c->verbose) {
        std::fprintf(stderr, "INFO: maxNumberOfInflightPictures=%d\n",
                     c->maxNumberOfInflightPictures);
        std::fprintf(stderr, "INFO: numberOfFramesToInitiallyAllocate=%d\n",
                     c->numberOfFramesToInitiallyAllocate);
        std::fprintf(stderr, "INFO: numberOfFramesToWaitUntilDisplay=%d\n",
                     c->numberOfFramesToWaitUntilDisplay);
        std::fprintf(stderr, "INFO: throttleThreshold=%d\n", c->throttleThreshold);
    }
}

Status ParseOutOfBand(const uint8_t* data, const uint32_t* sizes, int32_t count,
                      ParameterSetStore* store, bool sps) {
    if (count > 0 && (!data || !sizes)) return Status::kParam;
    const uint8_t* p = data;
    for (int32_t i = 0; i < count; ++i) {
        const Status st = sps ? ParseSpsNal(p, sizes[i], store, nullptr)
                              : ParsePpsNal(p, sizes[i], store, nullptr);
        if (st != Status::kOk) return st;
        p += sizes[i];
    }
    return Status::kOk;
}

// Pictures up to the largest frame size of H.264 Table A-1 (level 6.2: 139264 macroblocks)
// and 8192 samples a side; larger ones are refused before anything is allocated for them.
bool GeometrySupported(const SpsRecord& sps) {
    const uint64_t w = static_cast<uint64_t>(sps.pic_width_in_mbs_minus1) + 1;
    const uint64_t h = (2 - (sps.frame_mbs_only_flag ? 1u : 0u)) *
                       (static_cast<uint64_t>(sps.pic_height_in_map_units_minus1) + 1);
    return w <= 512 && h <= 512 && w * h <= 139264;
}

Status CreateBody(DecoderContext* ctx, const uint8_t* spsData, const uint32_t* spsSizes,
                  int32_t spsCount, const uint8_t* ppsData, const uint32_t* ppsSizes,
                  int32_t ppsCount, DecoderConfig* config, uint32_t optionBits, uint8_t dump,
                  bool pipelineWanted) {
    if (BlockPoolInit(&ctx->blockPool) != Status::kOk) return Status::kNoMemory;
    ctx->blockPoolReady = 1;
    ctx->threadingType = config->threadingType;
    ctx->sliceThreadingMode = config->sliceThreadingMode;
    ctx->pipelineState = -1;
    if (Status st = ParseOutOfBand(spsData, spsSizes, spsCount, &ctx->parameterSets, true);
        st != Status::kOk) {
        return st;
    }
    if (Status st = ParseOutOfBand(ppsData, ppsSizes, ppsCount, &ctx->parameterSets, false);
        st != Status::kOk) {
        return st;
    }
    // The picture geometry comes from the first SPS: a decoder without one cannot be made.
    if (ctx->parameterSets.spsCount == 0) return Status::kBadData;
    if (!GeometrySupported(ctx->parameterSets.sps[0])) return Status::kUnsupported;
    ParameterSetStore& pre = ctx->prescanParameterSets;
    pre.spsCount = ctx->parameterSets.spsCount;
    pre.ppsCount = ctx->parameterSets.ppsCount;
    std::memcpy(pre.sps, ctx->parameterSets.sps, sizeof(pre.sps));
    std::memcpy(pre.pps, ctx->parameterSets.pps, sizeof(pre.pps));
    if (config->threadingType == kThreadingMultiPicture) {
        if (dump) {
            std::fprintf(stderr, "ERROR: dumpDecodeComplexityInfoAndFPS not supported in MPT\n");
            return Status::kParam;
        }
        if (Status st = MptCreate(ctx, config, optionBits); st != Status::kOk) return st;
    } else {
        ctx->singlePictureRoad = 1;
        if (Status st =
                PictureDecoderCreate(&ctx->pictureDecoder, &ctx->parameterSets, optionBits, config);
            st != Status::kOk) {
            return st;
        }
    }
    const SpsRecord& sps = ctx->parameterSets.sps[0];
    if (Status st = DpbInitDecoder(&sps, &ctx->dpb); st != Status::kOk) return st;
    ctx->dpbReady = 1;
    PictureDecoder* pd = ctx->pictureDecoder;
    // A motion arena for each slice-decoder slot of the single-picture road (its slices store
    // their motion in the arena of their slot).
    int32_t arenas = config->threadCount;
    if (ctx->singlePictureRoad && pd->sliceSlotCount > arenas) arenas = pd->sliceSlotCount;
    if (Status st = CreatePicturePool(
            &ctx->picturePool, static_cast<uint32_t>(config->numberOfFramesToInitiallyAllocate),
            pd->widthMbs * 16, static_cast<uint32_t>(sps.pic_height_in_map_units_minus1 + 1) * 16,
            pd->structure, static_cast<uint32_t>(arenas), 1, &ctx->blockPool);
        st != Status::kOk) {
        DestroyPicturePool(&ctx->picturePool);
        return st;
    }
    ctx->poolReady = 1;
    ctx->decodeMutex = MutexCreate();
    if (!ctx->decodeMutex) return Status::kNoMemory;
    if (EventCreate(&ctx->firstFieldStarted) != Status::kOk ||
        EventCreate(&ctx->firstFieldComplete) != Status::kOk) {
        return Status::kNoMemory;
    }
    if (ctx->singlePictureRoad &&
        (pipelineWanted || config->threadingType == kThreadingForcedPipeline)) {
        if (Status st = PictureDecoderCreate(&ctx->pipelineDecoder, &ctx->parameterSets, optionBits,
                                             config);
            st != Status::kOk) {
            return st;
        }
        ctx->pipelineStart = SemaphoreCreate(1, 0);
        ctx->pipelineDone = SemaphoreCreate(1, 0);
        if (!ctx->pipelineStart || !ctx->pipelineDone) return Status::kNoMemory;
        ctx->pipelineThread = ThreadCreate(PipelineThreadMain, ctx);
        if (!ctx->pipelineThread) return Status::kNoMemory;
    }
    pd->dumpDecodeComplexityInfoAndFPS = dump;
    if (dump) {
        CodingStatsReset(&pd->codingStats);
        ComplexityBucketInitDefault(&pd->complexityBucket);
    } else {
        ComplexityBucketInit(&pd->complexityBucket, 0);
    }
    return Status::kOk;
}

}  // namespace

void SetPicturePrivateSei(DecoderContext* ctx, const PicturePrivateSei& record) {
    if (!ctx || !record.picture) return;
    MutexGuard guard(ctx->decodeMutex);
    PicturePrivateSei* empty = nullptr;
    for (PicturePrivateSei& e : ctx->pictureSei) {
        if (e.picture == record.picture) {
            e = record;
            return;
        }
        if (!e.picture && !empty) empty = &e;
    }
    if (empty) *empty = record;
}

PicturePrivateSei GetPicturePrivateSei(DecoderContext* ctx, const Picture* p) {
    if (ctx && p) {
        MutexGuard guard(ctx->decodeMutex);
        for (const PicturePrivateSei& e : ctx->pictureSei) {
            if (e.picture == p) return e;
        }
    }
    return {p, 0, 0, 0, kPlaybackRateNormal};
}

namespace {

// One sample as a decode call hands it over.
struct SampleIn {
    uint32_t frameId;
    int32_t framing;
    uint32_t size;
    uint8_t* data;
    FrameTimeRecord* time;  // may be null
    int32_t usage;
};

// How one pass decodes it: the alpha road's mode and pass (the auxiliary pass takes back the
// unit lengths of the primary one), whether the private SEI is read, and an event the pass
// waits for between splitting and dispatch (the second field of a pipelined pair).
struct SamplePass {
    int32_t alphaMode = 0;
    int32_t auxiliaryPass = 0;
    uint32_t reuseSavedLengths = 0;
    bool lookForPrivateSei = false;
    OneShotEvent* waitBeforeDispatch = nullptr;
    // Units of the prescan's cut of this very sample (Annex B, not unescaped), or -1: the
    // pass unescapes them instead of splitting the sample again.
    int32_t prescanUnits = -1;
};

// Splitting, private SEI, dispatch and DecodePicture of one picture on decoder pd.
Status DecodeSampleOn(PictureDecoder* pd, DecoderContext* ctx, const SampleIn& in,
                      const SamplePass& pass, int32_t* pictureResult) {
    const uint32_t frameId = in.frameId, size = in.size;
    const int32_t framing = in.framing, usage = in.usage;
    uint8_t* data = in.data;
    FrameTimeRecord* time = in.time;
    const int32_t alphaMode = pass.alphaMode, auxiliaryPass = pass.auxiliaryPass;
    const uint32_t reuseSavedLengths = pass.reuseSavedLengths;
    OneShotEvent* waitBeforeDispatch = pass.waitBeforeDispatch;
    if (size == 0 || data == nullptr) return Status::kGeneral;
    SampleNalList* s = &pd->units;
    const uint32_t unescape = (auxiliaryPass && reuseSavedLengths) ? 0 : 1;
    const bool prescanCut = pass.prescanUnits >= 0 && unescape && !reuseSavedLengths &&
                            s->list.sampleData == data && s->list.sampleSize == size;
    Status st = prescanCut
                    ? UnescapeSplitUnits(s, data, size, pass.prescanUnits)
                    : SplitSampleIntoNals(s, pd, data, size, framing, unescape, reuseSavedLengths);
    if (waitBeforeDispatch) EventWait(waitBeforeDispatch);
    if (st != Status::kOk) return st;
    if (s->list.count == 0) return Status::kOk;
    // The units are unescaped: by this split, or in place by the primary pass whose lengths
    // an auxiliary pass takes back.
    if (Status g = CheckSampleGeometry(s, &ctx->parameterSets, false); g != Status::kOk) return g;
    SamplePrivateSei sei{};
    if (pass.lookForPrivateSei && !pd->ignorePrivateSei) sei = ReadSamplePrivateSei(s);
    s->mode = -1;
    const bool alpha = alphaMode == 1 || alphaMode == 3;
    st = DecodeAccessUnitNals(s, &ctx->parameterSets, alpha ? alphaMode : 0,
                              alpha ? auxiliaryPass : 0);
    if (st != Status::kOk) return st;
    const CodedPicture picture{.nalStarts = s->list.starts,
                               .nalSizes = s->list.lengths,
                               .sliceCount = s->list.count,
                               .frameId = frameId,
                               .usage = usage,
                               .alphaMode = alphaMode,
                               .sei = sei,
                               .playbackRate = ApplyFrameTime(pd, time)};
    return DecodePicture(picture, pd, ctx, pictureResult);
}

// Byte length of the framing in front of a unit.
uint32_t FramingPrefixBytes(int32_t framing) {
    switch (static_cast<uint32_t>(framing)) {
        case kFramingAnnexB:
            return 3;
        case kFramingBoxed:
            return 8;
        case kFramingLength1:
            return 1;
        case kFramingLength2:
            return 2;
        default:
            return 4;
    }
}

struct SampleParts {
    uint8_t* firstPart;
    uint8_t* secondPart;
    uint32_t firstSize;
    uint32_t secondSize;
    bool prescanned;
    bool fieldSample;
    bool intraField;
    bool biField;
    bool pipelineFit;
    int32_t splitUnits;  // units of the prescan's Annex B cut of the whole sample, else -1
    bool sliceless;      // units, none of them a slice (parameter sets or SEI only)
};

Status FieldPrescan(DecoderContext* ctx, int32_t framing, SampleParts* parts) {
    PictureDecoder* pd = ctx->pictureDecoder;
    SampleNalList* s = &pd->units;
    Status st = SplitSampleIntoNals(s, pd, parts->firstPart, parts->firstSize, framing, 0, 0);
    if (st != Status::kOk) return st;
    parts->splitUnits = static_cast<uint32_t>(framing) == kFramingAnnexB ? s->list.count : -1;
    if (s->list.count == 0) return Status::kOk;
    parts->sliceless = true;
    for (int32_t i = 0; i < s->list.count && parts->sliceless; ++i) {
        const int type = s->list.lengths[i] > 0 ? (s->list.starts[i][0] & 0x1F) : 0;
        parts->sliceless = type != 1 && type != 5;
    }
    // A sample that brings another picture size is refused before its sets reach either store,
    // and later slices naming the refused id fail with the refusal in the prescan too.
    if (Status g = CheckSampleGeometry(s, &ctx->parameterSets, true, &ctx->prescanParameterSets);
        g != Status::kOk) {
        return g;
    }
    s->mode = 0;
    s->secondFieldStart = -1;
    s->fieldPicture = 1;
    s->sliceType = 0;
    st = DecodeAccessUnitNals(s, &ctx->prescanParameterSets, 0, 0);
    if (s->secondFieldStart >= 0 && s->secondFieldStart < s->list.count + 1) {
        // The list was cut to the first field; the second field's first unit follows it.
        // Unit starts are kept by the splitter beyond count.
        uint8_t* unit = s->list.starts[s->secondFieldStart];
        const uint32_t prefix = FramingPrefixBytes(framing);
        const auto offset = static_cast<uint32_t>(unit - parts->firstPart);
        if (offset >= prefix && offset < parts->firstSize) {
            parts->secondPart = unit - prefix;
            parts->secondSize = parts->firstSize - (offset - prefix);
            parts->firstSize = offset - prefix;
        }
    }
    if (s->fieldPicture) ctx->fieldStreamSeen = 1;
    if (s->fieldPicture && parts->secondPart) ctx->pairSamplesSeen = 1;
    parts->fieldSample = s->fieldPicture != 0;
    parts->intraField = IsISlice(s->sliceType);
    parts->biField = IsBSlice(s->sliceType);
    parts->prescanned = true;
    parts->pipelineFit = parts->fieldSample && !parts->intraField && s->pairCheck != -1;
    return st;
}

}  // namespace

void InitFrameTimeRecord(FrameTimeRecord* rec) {
    rec->timeBudget = kTimeBudgetUnlimited;
    rec->fullQuality = 1;
    rec->playbackRate = kPlaybackRateNormal;
}

void SetOptionIgnorePrivateSei(uint32_t* word) { *word |= kOptionIgnorePrivateSei; }
void SetOptionKeepFmssList(uint32_t* word) { *word |= kOptionKeepFmssList; }
void SetOptionKeepFmbsList(uint32_t* word) { *word |= kOptionKeepFmbsList; }
uint32_t HasOptionIgnorePrivateSei(uint32_t word) {
    return (word & kOptionIgnorePrivateSei) ? 1 : 0;
}
uint32_t HasOptionKeepFmssList(uint32_t word) { return (word & kOptionKeepFmssList) ? 1 : 0; }
uint32_t HasOptionKeepFmbsList(uint32_t word) { return (word & kOptionKeepFmbsList) ? 1 : 0; }

SamplePrivateSei ReadSamplePrivateSei(const SampleNalList* s) {
    SamplePrivateSei sei{};
    for (int32_t i = 0; i < s->list.count; ++i) {
        const uint8_t v =
            ReadPrivateSei(s->list.starts[i], static_cast<uint32_t>(s->list.lengths[i]));
        if (v >= 1 && v <= 3) {
            sei.seen = 1;
            sei.flagA = v == 1 || v == 2;
            sei.flagB = v == 1 || v == 3;
        }
    }
    return sei;
}

int32_t ApplyFrameTime(PictureDecoder* pd, const FrameTimeRecord* time) {
    pd->deblockShortcutLevel = 0;
    pd->loopFilter->skipQpThreshold = 25;
    if (!time) return kPlaybackRateNormal;
    if (time->fullQuality) {
        pd->loopFilter->skipQpThreshold = 0;
    } else if (static_cast<uint32_t>(time->timeBudget) < 138) {
        pd->deblockShortcutLevel = (138 - time->timeBudget) >> 2;
    }
    return time->playbackRate;
}

Status JVTLibDecoCreate(DecoderContext** out, const uint8_t* spsData, const uint32_t* spsSizes,
                        int32_t spsCount, const uint8_t* ppsData, const uint32_t* ppsSizes,
                        int32_t ppsCount, DecoderConfig* config, uint32_t optionBits,
                        uint8_t dumpDecodeComplexityInfoAndFPS) {
    if (!out || !config) return Status::kParam;
    *out = nullptr;
    ConfigureAllocator();
    ApplyConfigDefaults(config);
    const bool pipelineWanted = config->pipelineSelector != 0
                                    ? config->pipelineSelector == kPipelineAlways
                                    : GetActiveCpuCount() > 2;
    auto* ctx = static_cast<DecoderContext*>(MemCalloc(sizeof(DecoderContext)));
    if (!ctx) return Status::kNoMemory;
    CodecInstanceOpened();
    const Status st =
        CreateBody(ctx, spsData, spsSizes, spsCount, ppsData, ppsSizes, ppsCount, config,
                   optionBits, dumpDecodeComplexityInfoAndFPS, pipelineWanted);
    if (st != Status::kOk) {
        JVTLibDecoDispose(ctx);
        return st;
    }
    *out = ctx;
    return Status::kOk;
}

void JVTLibDecoDispose(DecoderContext* ctx) {
    if (!ctx) return;
    CodecInstanceClosed();
    MptDispose(ctx);
    if (ctx->pipelineThread) {
        ctx->pipelineQuit = 1;
        (void)SemaphoreSignal(ctx->pipelineStart);
        (void)ThreadJoin(ctx->pipelineThread);
        ThreadFree(ctx->pipelineThread);
    }
    SemaphoreDestroy(ctx->pipelineStart);
    SemaphoreDestroy(ctx->pipelineDone);
    if (ctx->pictureDecoder) ComplexityBucketDestroy(&ctx->pictureDecoder->complexityBucket);
    (void)PictureDecoderFree(ctx->pictureDecoder);
    (void)PictureDecoderFree(ctx->pipelineDecoder);
    MutexDestroy(ctx->decodeMutex);
    EventDestroy(&ctx->firstFieldStarted);
    EventDestroy(&ctx->firstFieldComplete);
    if (ctx->dpbReady) (void)DpbDestroy(&ctx->dpb);
    if (ctx->poolReady) DestroyPicturePool(&ctx->picturePool);
    if (ctx->blockPoolReady) BlockPoolDestroy(&ctx->blockPool);
    MemFree(ctx);
}

uint32_t JVTLibDecoIsFrameReady(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx) return 0;
    // Under multi-picture threading the first field of a sample may be done while a slot
    // still decodes the second: the frame is ready once neither is in flight.
    if (ctx->threadingType == kThreadingMultiPicture && MptPictureInFlight(ctx, frameId)) return 0;
    if (DpbFindPicture(frameId, &ctx->dpb, 0, 0, 0)) return 1;
    return DpbFindPicture(frameId, &ctx->dpb, 0, 0, 1) ? 1 : 0;
}

int32_t JVTLibDecoHasFrame(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx) return -1;
    return DpbMarkForOutputById(&ctx->dpb, frameId) ? 0 : -1;
}

uint32_t JVTLibDecoIsFrameMbsOnly(DecoderContext* ctx) {
    if (!ctx) return 0;
    return static_cast<uint32_t>(ctx->parameterSets.sps[0].frame_mbs_only_flag);
}

uint32_t JVTLibDecoGetWidthInMbs(DecoderContext* ctx) { return ctx->pictureDecoder->widthMbs; }
uint32_t JVTLibDecoGetHeightInMapUnits(DecoderContext* ctx) {
    return ctx->pictureDecoder->heightMbs;
}
uint32_t JVTLibDecoGetFmbsCount(DecoderContext* ctx) { return ctx->pictureDecoder->fmbsCount; }
uint16_t* JVTLibDecoGetFmbsList(DecoderContext* ctx) { return ctx->pictureDecoder->fmbsList; }
uint32_t JVTLibDecoGetFmssCount(DecoderContext* ctx) { return ctx->pictureDecoder->fmssCount; }
uint16_t* JVTLibDecoGetFmssList(DecoderContext* ctx) { return ctx->pictureDecoder->fmssList; }

namespace {

void ClearOutputTarget(LoopFilterContext* lf) {
    lf->outputBase = nullptr;
    lf->outputStride = 0;
}

}  // namespace

Status JVTLibDecoDecodeFrameSingle(uint32_t frameId, int32_t framing, uint32_t size,
                                   FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                                   int32_t usage, int32_t* pictureResult, int32_t alphaMode,
                                   int32_t auxiliaryPass, uint32_t reuseSavedLengths) {
    if (!ctx) return Status::kParam;
    // Under multi-picture threading the main picture decoder belongs to slot 0's worker.
    if (ctx->threadingType == kThreadingMultiPicture) return Status::kUnsupported;
    SamplePass pass;
    pass.alphaMode = alphaMode;
    pass.auxiliaryPass = auxiliaryPass;
    pass.reuseSavedLengths = reuseSavedLengths;
    pass.lookForPrivateSei = true;
    return DecodeSampleOn(ctx->pictureDecoder, ctx, {frameId, framing, size, data, time, usage},
                          pass, pictureResult);
}

Status DecodeAlphaRoadPass(DecoderContext* ctx, uint32_t frameId, int32_t framing, uint32_t size,
                           FrameTimeRecord* time, uint8_t* data, int32_t usage,
                           int32_t auxiliaryPass) {
    if (!ctx) return Status::kParam;
    if (ctx->threadingType == kThreadingMultiPicture) return Status::kUnsupported;
    SamplePass pass;
    pass.alphaMode = 3;
    pass.auxiliaryPass = auxiliaryPass ? 1 : 0;
    pass.reuseSavedLengths = auxiliaryPass ? 1 : 0;
    return DecodeSampleOn(ctx->pictureDecoder, ctx, {frameId, framing, size, data, time, usage},
                          pass, nullptr);
}

uint32_t PipelineThreadMain(void* arg) {
    auto* ctx = static_cast<DecoderContext*>(arg);
    for (;;) {
        (void)SemaphoreWait(ctx->pipelineStart);
        if (ctx->pipelineQuit) return 0;
        const PipelineJob& j = ctx->pipelineJob;
        int32_t result = 0;
        (void)TakeRefusal();
        const Status st = DecodeSampleOn(ctx->pipelineDecoder, ctx,
                                         {j.frameId, j.framing, j.size, j.data, j.time, j.usage},
                                         SamplePass{}, &result);
        ctx->pipelineResult = ToInt(st);
        ctx->pipelineRefusal = static_cast<uint8_t>(TakeRefusal());
        EventSet(&ctx->firstFieldStarted);
        EventSet(&ctx->firstFieldComplete);
        (void)SemaphoreSignal(ctx->pipelineDone);
    }
}

namespace {

// The sample, or each of its two fields, handed to a multi-picture slot in stream order. As on
// the single-picture road, a sample without units or without slices decodes nothing (its
// parameter sets still reach the store) and is no failure, and both fields of a sample are
// decoded whatever the first gave; the first failure is returned.
Status DecodeFrameMultiPicture(uint32_t frameId, int32_t framing, uint32_t size,
                               FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                               int32_t usage) {
    SampleParts parts{data, nullptr, size, 0, false, false, false, false, false, -1, false};
    if (data && size) {
        if (Status st = FieldPrescan(ctx, framing, &parts); st != Status::kOk) return st;
        if (!parts.prescanned) return Status::kOk;
    }
    int32_t poc = 0, complete = 0;
    bool noSlices = false;
    Status first =
        MptSubmitPicture(frameId, static_cast<uint32_t>(framing), parts.firstPart, parts.firstSize,
                         ctx, static_cast<uint32_t>(usage), time, &poc, &complete, &noSlices);
    // Nothing to decode is no failure; a unit that fails to parse (an SEI against a refused
    // sequence) is one, as on the single-picture road, with slices or without.
    if (noSlices) first = Status::kOk;
    // A submission's failure is queued with it (MptTakeSliceFailure).
    ctx->lastFailureQueued = usage != kUsageQuiet ? 1 : 0;
    if (!parts.fieldSample || !parts.secondPart) return first;
    const Status second = MptSubmitPicture(frameId, static_cast<uint32_t>(framing),
                                           parts.secondPart, parts.secondSize, ctx,
                                           static_cast<uint32_t>(usage), time, &poc, &complete);
    return first != Status::kOk ? first : second;
}

}  // namespace

namespace {

// One picture at a time: the sample's picture, or both fields of it (on the pipeline thread and
// the caller when they fit the pipelined pair).
Status DecodeFrameOneAtATime(uint32_t frameId, int32_t framing, uint32_t size,
                             FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                             int32_t usage) {
    if (size == 0 || data == nullptr) return NoteRefusal(PictureRefusal::kEmptySample);
    // On this road the deblocking writes each picture's own packed plane, which the output
    // road then copies; frames of macroblock pairs leave theirs to the output conversion. The
    // flag follows the decoder's sequence (whose layout never changes), not the last picture
    // started: the output reads it for every picture it draws, also after a sample that
    // failed before its picture started.
    const SpsRecord& sps = ctx->parameterSets.sps[0];
    const uint8_t ownPlane = !sps.frame_mbs_only_flag && sps.mb_adaptive_frame_field_flag ? 0 : 1;
    for (PictureDecoder* d : {ctx->pictureDecoder, ctx->pipelineDecoder}) {
        if (!d) continue;
        ClearOutputTarget(d->loopFilter);
        d->loopFilter->ownPlane = ownPlane;
    }
    SampleParts parts{data, nullptr, size, 0, false, false, false, false, false, -1, false};
    if (Status st = FieldPrescan(ctx, framing, &parts); st != Status::kOk) return st;
    if (!parts.prescanned) return Status::kOk;
    int32_t& state = ctx->pipelineState;
    if (state == -1) {
        state = parts.fieldSample ? 0 : 1;
    } else if ((state == 0 && !parts.fieldSample) || (state == 1 && parts.fieldSample)) {
        state = 2;
    }
    PictureDecoder* pd = ctx->pictureDecoder;
    int32_t result = 0;
    if (!parts.fieldSample) {
        // The prescan's cut of the sample serves the decode pass as well.
        pd->secondFieldWait = 0;
        SamplePass pass;
        pass.lookForPrivateSei = true;
        pass.prescanUnits = parts.splitUnits;
        return DecodeSampleOn(pd, ctx,
                              {frameId, framing, parts.firstSize, parts.firstPart, time, usage},
                              pass, &result);
    }
    const bool pipelined =
        ctx->pipelineDecoder && parts.pipelineFit && state != 2 && parts.secondPart;
    if (!pipelined) {
        // Both fields, whatever the first gave (as the pipelined pair and the multi-picture
        // road decode them); the first failure is returned.
        pd->secondFieldWait = 0;
        const Status st = JVTLibDecoDecodeFrameSingle(
            frameId, framing, parts.firstSize, time, parts.firstPart, ctx, usage, &result, 0, 0, 0);
        const PictureRefusal firstWhy = TakeRefusal();
        Status second = Status::kOk;
        if (parts.secondPart) {
            second = JVTLibDecoDecodeFrameSingle(frameId, framing, parts.secondSize, time,
                                                 parts.secondPart, ctx, usage, &result, 0, 0, 0);
        }
        if (st != Status::kOk) return KeepRefusal(st, firstWhy);
        if (second != Status::kOk) return second;
        // A sample without slices (parameter sets or SEI only, or its slices lost) decodes
        // nothing and is no failure, as on the multi-picture road, whether or not a picture
        // was decoded before it.
        if (pd->currentPicture || parts.sliceless) return Status::kOk;
        return KeepRefusal(Status::kGeneral, PictureRefusal::kNoPictureStarted);
    }
    // The first field on the pipeline thread, the second on the caller once the first is
    // complete (its slices may predict from the first field).
    pd->secondFieldWait = parts.biField ? 0 : 1;
    ctx->pipelineJob = {frameId,         framing, parts.firstSize, time,
                        parts.firstPart, ctx,     usage,           &ctx->pipelineResult};
    EventReset(&ctx->firstFieldStarted);
    EventReset(&ctx->firstFieldComplete);
    (void)SemaphoreSignal(ctx->pipelineStart);
    SamplePass secondField;
    secondField.waitBeforeDispatch = &ctx->firstFieldComplete;
    const Status st =
        DecodeSampleOn(pd, ctx, {frameId, framing, parts.secondSize, parts.secondPart, time, usage},
                       secondField, &result);
    (void)SemaphoreWait(ctx->pipelineDone);
    // The first field's failure is reported as on the other roads, before the second's.
    if (ctx->pipelineResult != 0) {
        return KeepRefusal(static_cast<Status>(ctx->pipelineResult),
                           static_cast<PictureRefusal>(ctx->pipelineRefusal));
    }
    if (st != Status::kOk) return st;
    if (!pd->currentPicture || !ctx->pipelineDecoder->currentPicture) {
        return KeepRefusal(Status::kGeneral, PictureRefusal::kFieldOfPairMissing);
    }
    return Status::kOk;
}

}  // namespace

Status JVTLibDecoDecodeFrame(uint32_t frameId, int32_t framing, uint32_t size,
                             FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                             int32_t usage) {
    if (!ctx) return Status::kParam;
    ctx->lastRefusal = 0;
    ctx->lastFailureQueued = 0;
    (void)TakeRefusal();
    const Status st = ctx->threadingType == kThreadingMultiPicture
                          ? DecodeFrameMultiPicture(frameId, framing, size, time, data, ctx, usage)
                          : DecodeFrameOneAtATime(frameId, framing, size, time, data, ctx, usage);
    // A submission's refusal is queued with it.
    const PictureRefusal why = TakeRefusal();
    if (st == Status::kGeneral && !ctx->lastFailureQueued) {
        ctx->lastRefusal = static_cast<uint8_t>(why);
        ctx->lastRefusalFrame = frameId;
    }
    return st;
}

Status JVTLibDecoDecodeAndOutput(uint32_t frameId, int32_t framing, uint32_t size,
                                 FrameTimeRecord* time, uint8_t* data, DecoderContext* ctx,
                                 DecoderOutputDesc* out, int32_t* outputResult, int32_t usage,
                                 const uint8_t* lumaTable, uint32_t gammaFlag) {
    if (!ctx || !time) return Status::kParam;
    if (ctx->threadingType == kThreadingMultiPicture) return Status::kUnsupported;
    int32_t result = 0;
    ClearOutputTarget(ctx->pictureDecoder->loopFilter);
    if (Status st = JVTLibDecoDecodeFrameSingle(frameId, framing, size, time, data, ctx, usage,
                                                &result, 0, 0, 0);
        st != Status::kOk) {
        return st;
    }
    const Status st =
        JVTLibDecoOutputFrame(ctx, frameId, frameId > 0 ? 1 : 0, out, outputResult, usage,
                              lumaTable, gammaFlag, 1, time->playbackRate > 0 ? 1 : 0);
    ClearOutputTarget(ctx->pictureDecoder->loopFilter);
    return st;
}

}  // namespace zx
