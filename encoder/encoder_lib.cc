// The encoder library's handle: creation and disposal, the accessors, the parameter-set output
// and the next-interesting-time query.
#include "encoder/encoder_lib.h"

#include <cstring>

#include "base/decode_complexity.h"
#include "base/memory.h"
#include "base/simd.h"
#include "base/thread.h"
#include "bitstream/nal.h"
#include "encoder/encoder_context.h"
#include "encoder/param_set_writers.h"
#include "encoder/profile_level.h"
#include "encoder/ratecontrol/lookahead.h"
#include "encoder/ratecontrol/rate_control.h"

namespace zx {

namespace {

inline constexpr uint32_t kParamSetBufferBytes = 1024;
inline constexpr int32_t kMaxEncoderThreads = 64;

// The workers of a handle: the block's count, else one per CPU plus one for the picture driver
// (the CPU count alone for the searches that keep every CPU busy).
}  // namespace

// A negative count is refused and leaves *threads untouched; anything above 64 is cut to 64. On 8
// CPUs a count of 0 gives 9 threads, or 8 when searchMode is 1 or classMapMode is 1 or 2; an
// explicit 100 gives 64.
Status EncoderThreadCount(const EncoderParams* p, uint32_t* threads) {
    int32_t n = p->threadCount;
    if (n < 0) return Status::kParam;
    if (n == 0) {
        n = GetActiveCpuCount();
        if (n < 1) n = 1;
        if (!(p->searchMode == 1 || p->classMapMode == 1 || p->classMapMode == 2)) ++n;
    }
    *threads = static_cast<uint32_t>(n > kMaxEncoderThreads ? kMaxEncoderThreads : n);
    return Status::kOk;
}

namespace {

// Builds the handle's parts in dependency order: the encoder comes first because the lookahead
// borrows its worker pool and rate control is wired into its context. The first failure returns at
// once and frees nothing here; what was made stays in h for JVTLibEncoDispose to release.
Status CreateSteps(uint32_t totalFrames, EncoderParams* params, EncoderHandle* h) {
    uint32_t threads = 1;
    if (Status s = EncoderThreadCount(params, &threads); s != Status::kOk) return s;
    if (Status s = CreateEncoder(params, &h->encoder, threads); s != Status::kOk) return s;
    EncoderContext* ctx = h->encoder;
    NalUnitListInit(&h->output.nals);
    // 16 bytes per pixel, so 1920x1080 takes 33177600. CreateEncoder has already refused sizes
    // that are not positive or exceed 36864 macroblocks, which bounds the product at 150994944 and
    // keeps the narrowing to 32 bits lossless.
    const uint64_t nalBytes =
        uint64_t{static_cast<uint32_t>(params->width)} * static_cast<uint32_t>(params->height) * 16;
    h->output.nals.sampleData = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(nalBytes)));
    if (!h->output.nals.sampleData) return Status::kNoMemory;
    h->output.nalCapacity = static_cast<uint32_t>(nalBytes);
    // The list's count is signed, so a larger slice count is clamped to the greatest int32_t
    // rather than turning negative.
    h->output.nals.count =
        static_cast<int32_t>(params->sliceCount > 0x7FFFFFFF ? 0x7FFFFFFF : params->sliceCount);
    const Picture* first = PictureByIndex(&ctx->picturePool, 0);
    if (Status s = CreateLookahead(threads, params, &h->lookahead, ctx->workerPool,
                                   first ? &first->pictureBuffer : nullptr);
        s != Status::kOk)
        return s;
    h->rateControl = nullptr;
    // With passes configured, the buffer model and the complexity bucket belong to the rate
    // control and the encoder only borrows them. Without passes, the handle may own a bucket of
    // its own, so rateControl and ownBucket are never both set.
    if (params->passCount > 0) {
        RateControlContext* rc = nullptr;
        if (Status s = CreateRateControl(totalFrames, params, &rc); s != Status::kOk) return s;
        h->rateControl = rc;
        ctx->activeCpb = rc->cpb;
        ctx->complexityBucket = rc->complexityBucket;
    } else if (ctx->complexityControlOn) {
        // A bucket that cannot be had leaves complexity control without one.
        auto* bucket = static_cast<ComplexityBucket*>(MemCalloc(sizeof(ComplexityBucket)));
        ctx->complexityBucket = bucket;
        h->ownBucket = bucket;
        if (bucket) {
            ComplexityBucketInit(bucket, 4);
            bucket->adjustOn = 1;
        }
    }
    // Three bytes per pixel, 6220800 for 1920x1080.
    const uint32_t frameBytes =
        static_cast<uint32_t>(params->width) * 3 * static_cast<uint32_t>(params->height);
    h->frameBufferCapacity = frameBytes;
    h->frameBufferSize = frameBytes;
    h->frameBuffer = static_cast<uint8_t*>(MemCalloc(frameBytes));
    if (!h->frameBuffer) return Status::kNoMemory;
    h->resultRecordSize = sizeof(FrameCodingResult);
    h->resultRecord = static_cast<FrameCodingResult*>(MemCalloc(sizeof(FrameCodingResult)));
    if (!h->resultRecord) return Status::kNoMemory;
    return Status::kOk;
}

// Runs before each SPS is written, so the record always follows the handle's copy of the
// parameters. chroma_format_idc 0 is monochrome and 1 is 4:2:0; frame_mbs_only_flag is the inverse
// of field coding.
void SetSpsFromParams(EncoderHandle* h) {
    SpsRecord& s = h->encoder->sps;
    const EncoderParams& p = h->params;
    s.profile_idc = p.profileIdc;
    s.level_idc = p.levelIdc;
    s.constraint_set0_flag = p.constraintSetFlags[0];
    s.constraint_set1_flag = p.constraintSetFlags[1];
    s.constraint_set2_flag = p.constraintSetFlags[2];
    s.constraint_set3_flag = p.constraintSetFlags[3];
    s.frame_mbs_only_flag = p.fieldCoding == 0 ? 1 : 0;
    s.chroma_format_idc = p.lumaOnly == 1 ? 0 : 1;
}

}  // namespace

// Adjusts the caller's block in place before copying it. Failures up to the handle's allocation
// leave *out untouched; after that *out is set even when CreateSteps fails, and the caller must
// pass the partly built handle to JVTLibEncoDispose.
Status JVTLibEncoCreate(uint32_t totalFrames, EncoderParams* params, EncoderHandle** out) {
    if (!params || !out) return Status::kParam;
    DecideSimdKernels();
    // Without SIMD kernels the fast path is turned off first, so that it does not force
    // direct8x8Inference on below.
    if (params->fastMbPath && UseSimdKernels == 0) params->fastMbPath = 0;
    // The fast path's direct blocks are whole 8x8 blocks (its candidates derive direct motion
    // with the 8x8 inference): the sequence must signal that inference.
    if (params->fastMbPath) params->direct8x8Inference = 1;
    // The references the stream can keep within H.264's 16 frames, before the block is kept.
    if (const uint32_t refs = CodedRefFrames(params); params->refFrames > refs)
        params->refFrames = static_cast<uint8_t>(refs);
    // Profile and level are chosen only after the reference count and the direct inference flag
    // have their final values here, since both are part of what the stream must conform to.
    if (Status s = SelectProfileAndLevel(params); s != Status::kOk) return s;
    uint32_t changed = 0;
    if (Status s = EnforceProfileLevelLimits(params, &changed); s != Status::kOk) return s;
    ConfigureAllocator();
    // Zero-filled, so that disposal can tell the parts that were never made by their null
    // pointers.
    auto* h = static_cast<EncoderHandle*>(MemCalloc(sizeof(EncoderHandle)));
    if (!h) return Status::kNoMemory;
    // Paired with CodecInstanceClosed at the end of JVTLibEncoDispose, which is why a failed
    // CreateSteps still needs that call.
    CodecInstanceOpened();
    *out = h;
    // The copy is taken before CreateSteps, which works on the caller's block: values
    // CreateEncoder adjusts there do not reach h->params.
    h->params = *params;
    return CreateSteps(totalFrames, params, h);
}

// Accepts null and handles whose creation stopped midway. Parts that borrow from others go before
// their owners.
void JVTLibEncoDispose(EncoderHandle* h) {
    if (!h) return;
    NalUnitListFree(&h->output.nals);
    MemFree(h->output.nals.sampleData);
    h->output.nals.sampleData = nullptr;
    // The bucket is freed through whichever object owns it, and the encoder's borrowed pointer is
    // cleared so that DestroyEncoder does not meet a freed one.
    if (h->rateControl) {
        DestroyRateControl(h->rateControl);
        MemFree(h->rateControl);
        h->rateControl = nullptr;
        if (h->encoder) h->encoder->complexityBucket = nullptr;
    } else if (h->ownBucket) {
        ComplexityBucketDestroy(h->ownBucket);
        MemFree(h->ownBucket);
        h->ownBucket = nullptr;
        if (h->encoder) h->encoder->complexityBucket = nullptr;
    }
    MemFree(h->frameBuffer);
    MemFree(h->resultRecord);
    // The lookahead was given the encoder's worker pool and a picture buffer, so it must go while
    // the encoder still exists.
    DestroyLookahead(h->lookahead);
    h->lookahead = nullptr;
    DestroyEncoder(h->encoder);
    h->encoder = nullptr;
    MemFree(h);
    CodecInstanceClosed();
}

void JVTLibEncoUsageHook() {}

uint32_t JVTLibEncoGetSubPictureCount(EncoderHandle* h) { return h->encoder->subPictureCount; }

// The table has four entries; a higher index gives 0. The index is not compared with the
// sub-picture count.
uint32_t JVTLibEncoGetSubPictureBytes(EncoderHandle* h, uint32_t i) {
    return i < 4 ? h->encoder->subPictureBytes[i] : 0;
}

Status JVTLibEncoGetRateOutcome(const EncoderHandle* h, RateOutcome* out) {
    if (!h || !out) return Status::kParam;
    *out = RateOutcome{};
    out->targetBitRate = h->params.bitRate;
    out->levelIdc = h->params.levelIdc;
    out->profileIdc = h->params.profileIdc;
    // Level 1b has no level_idc of its own in Baseline (66) and Main (77): it is sent as 11 with
    // constraint_set3_flag set. The same pair under profile 100 is therefore not reported as 1b.
    out->level1b = h->params.levelIdc == 11 && h->params.constraintSetFlags[3] &&
                   (h->params.profileIdc == 66 || h->params.profileIdc == 77);
    if (const EncoderContext* ctx = h->encoder) {
        const RateRangeCount& r = ctx->rateRange;
        out->modelPictures = r.pictures;
        out->picturesAtTop = r.atTop;
        out->picturesAtBottom = r.atBottom;
        out->topQp = r.topQp;
        out->bottomQp = r.bottomQp;
    }
    // The pass error and QP limit are reported only for a plan of more than one pass; otherwise
    // they keep their defaults.
    if (const RateControlContext* rc = h->rateControl; rc && rc->model.planCount > 1) {
        out->planned = 1;
        out->passError = rc->lastPassError;
        out->qpLimit = rc->qpLimitEnd;
    }
    return Status::kOk;
}

void JVTLibEncoSetReconSink(EncoderHandle* h, ReconSinkFn sink, void* user) {
    h->reconSink = sink;
    h->reconUser = user;
    if (h->encoder) {
        h->encoder->reconSink = sink;
        h->encoder->reconUser = user;
    }
}

// Mode 0 writes an Annex B unit and mode 1 the bare NAL straight into out. Other modes give
// kGeneral with a size of 0. Only mode 0 is counted in inBandBits: a 30-byte unit adds 240 bits.
Status JVTLibEncoWriteSps(EncoderHandle* h, uint32_t mode, uint32_t* size, uint8_t* out) {
    SetSpsFromParams(h);
    *size = 0;
    if (mode == 0) {
        uint8_t buf[kParamSetBufferBytes];
        uint32_t length = 0;
        if (Status s = WriteSpsNal(h->encoder, buf, &length); s != Status::kOk) return s;
        *size = NalToAnnexB(buf, length, out);
        // In the byte stream the unit belongs to the next access unit's buffer bits.
        h->encoder->hrd.inBandBits += *size * 8;
        return Status::kOk;
    }
    if (mode == 1) return WriteSpsNal(h->encoder, out, size);
    return Status::kGeneral;
}

// Mode 5 gives the same bytes as mode 0 but leaves inBandBits alone, for a unit that is not to be
// charged to the next access unit. Mode 1 gives the bare NAL, uncounted.
Status JVTLibEncoWritePps(EncoderHandle* h, uint32_t mode, uint32_t* size, uint8_t* out) {
    h->encoder->pps.transform_8x8_mode_flag = h->params.transform8x8;
    *size = 0;
    if (mode == 0 || mode == 5) {
        uint8_t buf[kParamSetBufferBytes];
        uint32_t length = 0;
        if (Status s = WritePpsNal(h->encoder, buf, &length); s != Status::kOk) return s;
        *size = NalToAnnexB(buf, length, out);
        if (mode == 0) h->encoder->hrd.inBandBits += *size * 8;
        return Status::kOk;
    }
    if (mode == 1) return WritePpsNal(h->encoder, out, size);
    return Status::kGeneral;
}

// Borrows the encoder's own PPS record to write a second set with id 1 and explicit weighted
// prediction for B slices. Both fields go back to 0 whether or not the write succeeded, so nothing
// else may read the record during the call. Mode 5 is refused here.
Status JVTLibEncoWritePpsWithId1(EncoderHandle* h, uint32_t mode, uint32_t* size, uint8_t* out) {
    if (mode != 0 && mode != 1) {
        *size = 0;
        return Status::kGeneral;
    }
    PpsRecord& q = h->encoder->pps;
    q.pic_parameter_set_id = 1;
    q.weighted_bipred_idc = 1;
    const Status s = JVTLibEncoWritePps(h, mode, size, out);
    q.pic_parameter_set_id = 0;
    q.weighted_bipred_idc = 0;
    return s;
}

Status JVTLibEncoWriteSpsAndExtension(EncoderHandle* h, uint32_t mode, uint32_t* spsSize,
                                      uint8_t* sps, uint32_t* extSize, uint8_t* ext) {
    SetSpsFromParams(h);
    SpsRecord& s = h->encoder->sps;
    // Describes an 8-bit alpha plane with 255 opaque and 0 transparent. These values stay in the
    // encoder's SPS record after the call.
    s.seq_parameter_set_id = 0;
    s.aux_format_idc = 1;
    s.bit_depth_aux_minus8 = 0;
    s.alpha_incr_flag = 0;
    s.alpha_opaque_value = 255;
    s.alpha_transparent_value = 0;
    s.additional_extension_flag = 0;
    *spsSize = 0;
    *extSize = 0;
    if (mode == 0) {
        uint8_t buf1[kParamSetBufferBytes];
        uint8_t buf2[kParamSetBufferBytes];
        uint32_t length1 = 0, length2 = 0;
        if (Status st = WriteSpsAndExtensionNals(h->encoder, buf1, &length1, buf2, &length2);
            st != Status::kOk)
            return st;
        *spsSize = NalToAnnexB(buf1, length1, sps);
        *extSize = NalToAnnexB(buf2, length2, ext);
        return Status::kOk;
    }
    if (mode == 1) return WriteSpsAndExtensionNals(h->encoder, sps, spsSize, ext, extSize);
    return Status::kGeneral;
}

// Finds the frame stamped exactly *time and returns the time of the first frame from there on
// whose keep flag is clear. With times 0, 40, 80, 120 and keep set on frames 1 and 2, a query for
// 40 gives 120. An unknown time gives kGeneral and leaves *next alone.
Status JVTLibEncoNextInterestingTime(EncoderHandle* h, const int64_t* time, int64_t* next) {
    const RateControlContext* rc = h->rateControl;
    if (!rc || !rc->model.frameTime) return Status::kGeneral;
    const int64_t* times = rc->model.frameTime;
    // The binary search needs frameTime in ascending order. Signed bounds let hi reach -1, so zero
    // frames simply find nothing.
    int64_t lo = 0, hi = static_cast<int64_t>(rc->frameCount) - 1;
    int64_t found = -1;
    while (hi >= lo) {
        const int64_t mid = (lo + hi) / 2;
        if (times[mid] == *time) {
            found = mid;
            break;
        }
        if (times[mid] < *time)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (found < 0) return Status::kGeneral;
    auto i = static_cast<uint32_t>(found);
    const RateFrameRecord& f = rc->frames;
    // Without a table the queried time itself is returned. A frame beyond the table's own count
    // ends the scan as if its flag were clear.
    if (f.table) {
        while (i < rc->frameCount && i < f.frameCount && f.table[i].keep) ++i;
        // Every remaining frame is flagged keep: -1 says so, and the call still succeeds.
        if (i >= rc->frameCount) {
            *next = -1;
            return Status::kOk;
        }
    }
    *next = times[i];
    return Status::kOk;
}

}  // namespace zx
