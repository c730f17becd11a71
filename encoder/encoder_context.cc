// Creation and destruction of the encoder context, and the fast path's motion buffers.
#include "encoder/encoder_context.h"

#include <cmath>
#include <cstring>

#include "base/coeff_layout.h"
#include "base/memory.h"
#include "bitstream/scaling_lists.h"
#include "encoder/motion/fast_search.h"
#include "encoder/profile_level.h"
#include "recon/deblock.h"

namespace zx {

namespace {

// Builds an encoder context from caller parameters and takes it down again. CreateEncoder checks
// the picture size, makes a zero-filled context and runs CreateSteps, whose order matters:
// sequence parameters feed the picture parameters, both feed the slice contexts and rate control,
// and the chosen buffer model feeds the HRD signalling. Several steps also write derived values
// back into the caller's EncoderParams, where later steps read them. A failing step simply returns
// its status and leaves what it made in the context; DestroyEncoder then releases it, relying on
// the zero fill to tell what exists.
inline constexpr uint32_t kMaxFrameMbs = 36864;  // level 5.1

// The stacked sub-picture sizes of usage kind 1: aligned width, the aligned heights of 2, 3
// and 4 sub-pictures, and the sub-picture.
struct SubPictureRow {
    uint32_t width;
    uint32_t heights[3];
    uint32_t subWidth;
    uint32_t subHeight;
};
// In each row subWidth equals width and the heights are 2, 3 and 4 times subHeight, so the
// sub-pictures stack vertically. For 160x128 the stacks are 256, 384 and 512 high.
// SetUpSubPictures derives its count from this by dividing areas, so a new row must keep the
// relation.
constexpr SubPictureRow kSubPictures[] = {
    {80, {128, 192, 256}, 80, 64},     {160, {256, 384, 512}, 160, 128},
    {176, {288, 432, 576}, 176, 144},  {320, {480, 720, 960}, 320, 240},
    {352, {576, 864, 1152}, 352, 288}, {640, {960, 1440, 1920}, 640, 480},
};

// Converts a time to a count of frames, or of fields when m is 2, cutting off the fraction: 0.5 s
// at 29.97 gives 14 frames or 29 fields. The negated test sends NaN to 0 along with zero and
// negative products, and the upper cap keeps the callers' cast to int32_t from turning negative.
uint32_t FramesFromSeconds(float seconds, float rate, uint32_t m) {
    const double v = static_cast<double>(m) * seconds * rate;
    if (!(v > 0.0)) return 0;
    return v >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(v);
}

// Fills the sequence parameter set from p and the picture size aw x ah, already rounded up to
// whole macroblocks. profile_idc, num_ref_frames and frame_mbs_only_flag first get defaults that
// are replaced further down. The crop fields and refFrames in p are rewritten too, so code that
// runs later sees the adjusted values.
void SetUpSps(EncoderContext* ctx, EncoderParams* p, uint32_t aw, uint32_t ah) {
    SpsRecord& s = ctx->sps;
    s.profile_idc = 77;
    s.level_idc = 32;
    s.constraint_set1_flag = 1;
    s.chroma_format_idc = 1;
    s.log2_max_frame_num_minus4 = 1;
    s.pic_order_cnt_type = 0;
    s.log2_max_pic_order_cnt_lsb_minus4 = 3;
    s.num_ref_frames = 2;
    // Sizes are stored in macroblocks less one: 1920x1088 gives 119 and 67.
    s.pic_width_in_mbs_minus1 = static_cast<int32_t>(aw / 16) - 1;
    s.pic_height_in_map_units_minus1 = static_cast<int32_t>(ah / 16) - 1;
    s.frame_mbs_only_flag = 1;
    // These two limits restate the log2 fields above and must change with them: 2^(1+4) = 32 frame
    // numbers and 2^(3+4) = 128 picture order count values.
    s.MaxFrameNum = 32;
    s.MaxPicOrderCntLsb = 128;
    s.MaxMBAddress = static_cast<int32_t>((aw / 16) * (ah / 16)) - 1;
    // Cropping: the padding to whole macroblocks, plus the block's own crop when enabled.
    if (!p->cropEnabled) p->cropLeft = p->cropRight = p->cropTop = p->cropBottom = 0;
    const auto w = static_cast<uint32_t>(p->width);
    const auto h = static_cast<uint32_t>(p->codedHeight);
    // The offsets count crop units: two samples each way in 4:2:0 frames; a monochrome stream
    // has no chroma grid, its units are one column and one row, and the block's own crop (given
    // in 4:2:0 units) is doubled to keep its size.
    if (p->cropEnabled || w % 16 != 0 || h % 16 != 0) {
        const int32_t mono = p->lumaOnly == 1 ? 1 : 0;
        s.frame_cropping_flag = 1;
        s.frame_crop_left_offset = p->cropLeft << mono;
        // With width 1912 and aw 1920 the padding is 8 columns, written as 4 units in 4:2:0 and as
        // 8 in monochrome. A cropRight of 3 then adds 3 units or 6, which is six columns either
        // way.
        s.frame_crop_right_offset =
            static_cast<int32_t>((aw - w) >> (1 - mono)) + (p->cropRight << mono);
        s.frame_crop_top_offset = p->cropTop << mono;
        s.frame_crop_bottom_offset =
            static_cast<int32_t>((ah - h) >> (1 - mono)) + (p->cropBottom << mono);
    }
    // Reference frames (the same rule the level selection uses).
    p->refFrames = static_cast<uint8_t>(CodedRefFrames(p));
    // Replaces the default of 2. It comes after refFrames has been updated in p, since it is
    // computed from the same parameters; SetUpPps, the DPB and the picture pool size all depend on
    // the result.
    s.num_ref_frames = static_cast<int32_t>(NumRefFramesForParams(p));
    s.direct_8x8_inference_flag = p->direct8x8Inference;
    s.frame_mbs_only_flag = p->fieldCoding ? 0 : 1;
    if (p->vuiEnabled) {
        s.vui_parameters_present_flag = 1;
        VuiParameters& v = s.vui;
        v.aspect_ratio_info_present_flag = 1;
        v.aspect_ratio_idc = static_cast<int32_t>(p->aspectRatioIdc);
        v.sar_width = static_cast<int32_t>(p->sarWidth);
        v.sar_height = static_cast<int32_t>(p->sarHeight);
        v.video_signal_type_present_flag = 1;
        v.video_format = static_cast<int32_t>(p->videoFormat);
        v.video_full_range_flag = static_cast<int32_t>(p->videoFullRange);
        v.colour_description_present_flag = 1;
        v.colour_primaries = static_cast<int32_t>(p->colourPrimaries);
        v.transfer_characteristics = static_cast<int32_t>(p->transferCharacteristics);
        v.matrix_coefficients = static_cast<int32_t>(p->matrixCoefficients);
        v.chroma_loc_info_present_flag = 1;
        v.chroma_sample_loc_type_top_field = 2;
        v.chroma_sample_loc_type_bottom_field = 2;
        // A NAL HRD, with timing info, only once a buffer model gives it true values (after
        // the rate control is set up): never the block's placeholder values.
        v.nal_hrd_parameters_present_flag = 0;
        // The lengths are stored less one, so 23 means 24-bit fields. time_offset_length has no
        // such offset and is written as 24.
        v.initial_cpb_removal_delay_length_minus1 = 23;
        v.cpb_removal_delay_length_minus1 = 23;
        v.dpb_output_delay_length_minus1 = 23;
        v.time_offset_length = 24;
        // The delays in a buffering period SEI are as wide as the sequence parameter set declares,
        // so this copy of the length has to match the one in the VUI or a decoder would misread
        // the message.
        ctx->bufferingPeriod.initial_cpb_removal_delay_length_minus1 = 23;
        ctx->bufferingPeriod.seq_parameter_set_id = s.seq_parameter_set_id;
    }
    s.profile_idc = p->profileIdc;
    s.seq_scaling_matrix_present_flag = p->scalingMatrices ? 1 : 0;
    if (s.seq_scaling_matrix_present_flag) {
        for (uint8_t& f : s.seq_scaling_list_present_flag) f = 1;
        // A weight of 16 is the neutral one in H.264, so the 4x4 lists are sent but leave 4x4
        // quantisation flat. The 8x8 lists below are the ones that shape it.
        std::memset(s.ScalingList4x4, 16, sizeof s.ScalingList4x4);
        for (int l = 0; l < 2; ++l) {
            const uint8_t* zigzag = DefaultScalingList(6 + l);
            // The default list comes in scan order; kZigzag8x8[k] gives the matrix position of its
            // entry k, so ScalingList8x8 ends up indexed by position and not by scan order.
            for (int k = 0; k < 64; ++k) s.ScalingList8x8[l][kZigzag8x8[k]] = zigzag[k];
        }
    }
}

// Fills the picture parameter set. It reads num_ref_frames and the set id from ctx->sps, and
// deblockMode and intraRefreshMode from the context, so all of these must be set before it runs.
void SetUpPps(EncoderContext* ctx, const EncoderParams* p) {
    PpsRecord& q = ctx->pps;
    q.seq_parameter_set_id = ctx->sps.seq_parameter_set_id;
    q.entropy_coding_mode_flag = p->cabac ? 1 : 0;
    q.pic_order_present_flag = 1;
    // Slice QPs are coded as differences from 26 plus this value, here 28.
    q.pic_init_qp_minus26 = 2;
    const int32_t c = p->chromaQpOffset;
    // H.264 allows chroma offsets from -12 to 12; anything outside is pulled to the nearer end.
    q.chroma_qp_index_offset = c < -12 ? -12 : c > 12 ? 12 : c;
    // Every mode but 0 writes a disable_deblocking_filter_idc or offsets other than the
    // defaults, which a decoder only reads when the flag is set.
    q.deblocking_filter_control_present_flag = ctx->deblockMode != 0;
    q.constrained_intra_pred_flag = ctx->intraRefreshMode ? 1 : 0;
    // The smaller of the stream's reference count and refFrames, less one as the syntax wants: 4
    // and 2 give 1. With refFrames at 0 the result is 0 and not -1. Both lists share the default.
    const int32_t refs =
        p->refFrames > 0
            ? (ctx->sps.num_ref_frames < p->refFrames ? ctx->sps.num_ref_frames : p->refFrames) - 1
            : 0;
    q.num_ref_idx_l0_default_active_minus1 = refs;
    q.num_ref_idx_l1_default_active_minus1 = refs;
    q.transform_8x8_mode_flag = p->transform8x8 ? 1 : 0;
    // The second chroma plane follows the first, and copying the clamped value keeps it within the
    // same range.
    q.second_chroma_qp_index_offset = static_cast<int8_t>(q.chroma_qp_index_offset);
}

// 51 is the highest QP of 8-bit H.264. The input is unsigned, so there is no lower end to check.
int8_t ClampQp(uint8_t q) { return static_cast<int8_t>(q > 51 ? 51 : q); }

// Makes the worker pool and one slice context per thread. The entropy mode, search mode, search
// point tables, fastMbPath and macroblock dimensions must already be in ctx. A failure returns at
// once without freeing, because each pointer is stored in ctx as soon as it is made and
// DestroyEncoder finds it there.
Status SetUpSliceContexts(EncoderContext* ctx, EncoderParams* p, uint32_t threads) {
    ctx->workerPool = WorkerPoolCreate(threads);
    if (!ctx->workerPool) return Status::kNoMemory;
    // Stored before the array exists. DestroyEncoder therefore tests the array pointer before it
    // trusts this count.
    ctx->sliceContextCount = static_cast<int32_t>(threads);
    ctx->sliceSlotLock = MutexCreate();
    ctx->sliceSlotBusy = static_cast<uint8_t*>(MemCalloc(threads + 1));
    // Zero-filled: a failed creation releases every context as DestroyEncoder does.
    ctx->sliceContexts =
        static_cast<EncoderSliceContext*>(MemCalloc(threads * sizeof(EncoderSliceContext)));
    if (!ctx->sliceSlotLock || !ctx->sliceSlotBusy || !ctx->sliceContexts) return Status::kNoMemory;
    const bool cabac = ctx->pps.entropy_coding_mode_flag == 1;
    for (uint32_t i = 0; i < threads; ++i) {
        EncoderSliceContext& sc = ctx->sliceContexts[i];
        EncoderMbContext& mb = sc.mbContext;
        mb.rowRecords = static_cast<MacroblockContextRecord*>(
            MemCalloc((ctx->mbWidth + 1) * sizeof(MacroblockContextRecord)));
        if (!mb.rowRecords) return Status::kNoMemory;
        // DestroyEncoder repeats this mode test to decide whether to free the search buffers, so a
        // mode added here has to be added there as well.
        if (ctx->searchMode == 0 || ctx->searchMode == 2 || ctx->searchMode == 3) {
            if (Status s = AllocReferenceSearchBuffers(&mb.searchL0, &mb.searchL1, ctx->searchMode,
                                                       &ctx->searchPoints);
                s != Status::kOk)
                return s;
        }
        if (cabac) {
            mb.cabacEncoder = static_cast<CabacEncoder*>(MemCalloc(sizeof(CabacEncoder)));
            if (!mb.cabacEncoder) return Status::kNoMemory;
        }
        sc.md.fastPath = ctx->fastMbPath;
        const Status s = ctx->fastMbPath
                             ? InitSliceModeDecisionFast(&sc, ctx->mbWidth, ctx->mbHeight, p)
                             : InitSliceModeDecision(&sc, ctx->mbWidth, ctx->mbHeight, p);
        if (s != Status::kOk) return s;
        // These borrow the source buffers held by sc.md, so they can be set only after the mode
        // decision has been initialised. DestroyEncoder does not free them through mb.
        mb.sourceLuma = sc.md.prepareTrial ? sc.md.sourceLuma : nullptr;
        mb.sourceChroma = sc.md.prepareTrial ? sc.md.sourceChroma : nullptr;
    }
    return Status::kOk;
}

// The buffer model of models B and C. A rate the stream is to state is rounded down
// to what the HRD syntax can say, so that model and stream agree.
Status SetUpBufferModel(CpbModel* model, EncoderContext* ctx, const EncoderParams* p) {
    // No buffer length, including NaN or a negative one, is a success and not an error: activeCpb
    // stays null and the encoder runs without an active buffer model.
    if (!(p->bufferSeconds > 0.0)) return Status::kOk;
    uint32_t rate = p->bufferBitRate ? p->bufferBitRate : p->bitRate;
    // A representable rate of 0 leaves the asked rate as it is. Without VUI, or with field coding,
    // the rate is not rounded either.
    if (p->vuiEnabled && p->fieldCoding == 0 && HrdRepresentableRate(rate) > 0)
        rate = HrdRepresentableRate(rate);
    // The buffer size is time times rate, rounded to the nearest unit: 1.5 s at 1000000 bit/s
    // gives 1500000. It uses the possibly lowered rate, and saturates so that the cast to 32 bits
    // stays defined.
    const double size = std::trunc(p->bufferSeconds * rate + 0.5);
    const uint32_t cpbSize = size >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    if (Status s = CpbModelReset(model, rate, cpbSize, p->cbr == 1, p->frameRate, 0,
                                 p->bufferModelOption, p->rateLimitCount);
        s != Status::kOk)
        return s;
    const double d = model->initialRemovalDelay;
    // Splits the model's initial delay into a delay and an offset that still add up to it. With d
    // = 45000 and bufferStartFull set, the delay is 27000 and the offset 18000; without it they
    // are 45000 and 0. bufferLowWater puts lowWaterTicks at 27000 for the same d, otherwise at 0.
    double f = p->bufferStartFull ? 0.6 : 1.0;
    f = f < 0.05 ? 0.05 : f > 1.0 ? 1.0 : f;
    double g = p->bufferLowWater ? 0.6 : 0.0;
    g = g > 0.95 ? 0.95 : g;
    const auto delay = static_cast<int32_t>(std::trunc(0.5 + f * d));
    model->initialRemovalDelayOffset = static_cast<int32_t>(d) - delay;
    model->initialRemovalDelay = delay;
    model->lowWaterTicks = static_cast<int32_t>(std::trunc(g * d));
    // Set last, so that after a failed reset no half-prepared model is taken for the active one.
    ctx->activeCpb = model;
    return Status::kOk;
}

// Sets up the rate model that rateModel selects. Without a model bit, a bit rate or a usable frame
// rate (NaN fails the test too) it returns success and leaves the rate fields at their zero fill.
// It needs finished sequence and picture parameter sets, and may change the window and the key and
// sync intervals in p.
Status SetUpRateControl(EncoderContext* ctx, EncoderParams* p, uint32_t aw, uint32_t ah) {
    if (!(p->rateModel & (kRateModelA | kRateModelB | kRateModelC)) || p->bitRate == 0 ||
        !(p->frameRate > 1e-7))
        return Status::kOk;
    // Between MaxBR at 1000 bit/s (the asked rate's level holds the rate at that factor) and
    // the byte stream's 1200: a model that overshoots its target by a tenth is left alone.
    for (int r = 0; r < kLevelCount; ++r)
        if (kLevelTable[r].levelIdc == p->levelIdc && (r == 1) == (p->constraintSetFlags[3] != 0))
            ctx->levelGuardRate = kLevelTable[r].maxBr * 1100.0;
    // A block that no usage configuration derived has no window: the general derivation
    // gives it one (a window of 0 pictures would leave the models counting -1 pictures).
    if (p->rateWindowFrames < 1) {
        DeriveRateWindowWithSync(p);
        // The last resort when the derivation still leaves no window of at least one picture.
        if (p->rateWindowFrames < 1) p->rateWindowFrames = 31;
    }
    if (p->rateModelSwitchA == 0 && p->intervalsFromSeconds != 0) {
        const uint32_t m = p->fieldCoding ? 2 : 1;
        // Both 0 and kNoKeyInterval count as not given, and then the interval in seconds is
        // converted. An interval already given in pictures wins over the seconds.
        if (p->keyFrameInterval == 0 || p->keyFrameInterval == kNoKeyInterval)
            p->keyFrameInterval = static_cast<int32_t>(
                FramesFromSeconds(p->keyFrameIntervalSeconds, p->frameRate, m));
        if (p->syncFrameInterval == 0 || p->syncFrameInterval == kNoKeyInterval)
            p->syncFrameInterval = static_cast<int32_t>(
                FramesFromSeconds(p->syncFrameIntervalSeconds, p->frameRate, m));
        int32_t shorter = p->keyFrameInterval;
        // A sync interval of 0 means there is none and must not win as the shorter one. With key
        // interval 250, sync interval 50 and a window of 100, the window shrinks to 50, so that it
        // does not span more than one such interval.
        if (p->syncFrameInterval != 0 && p->syncFrameInterval < shorter)
            shorter = p->syncFrameInterval;
        if (shorter < p->rateWindowFrames) p->rateWindowFrames = shorter;
    }
    // Models B and C are matched by equality, not by bit. A value that combines bits falls through
    // to the last branch, which stores the whole mask in rateModelA.
    if (p->rateModel == kRateModelB) {
        ctx->rateModelB = kRateModelB;
        RateModelBRecords& b = ctx->rateModelBState;
        RateModelBClearTotals(&b.totals);
        // The configuration step gets the parameter sets and must precede RateModelBInit, which
        // takes the same config and info records. Model A below follows the same order.
        RateModelBConfigure(&ctx->sps, &ctx->pps, aw, ah, p, &b.config, &b.info);
        RateModelBInit(&b.config, &b.info, &b.state, static_cast<int32_t>(p->rateModelWindowFrames),
                       p->rateModelFactor);
        RateModelBResetRateRecord(&b.rateRecord);
        if (Status s = SetUpBufferModel(&ctx->cpbModelB, ctx, p); s != Status::kOk) return s;
        if (!(p->bufferSeconds > 0.0)) {
            // Model B steers by the buffer's room: without one it would read an empty buffer
            // on the edge of underflow and no channel share, and code every picture at QP 51.
            if (Status s = CpbModelReset(&ctx->cpbModelB, p->bitRate, p->bitRate, 0, p->frameRate,
                                         0, p->bufferModelOption, 0);
                s != Status::kOk)
                return s;
            // This substitute holds one second at the target rate. It is kept apart from
            // activeCpb, which stays null here, so SetUpHrdSignalling is not handed a buffer that
            // the caller did not ask for.
            ctx->rateShadowCpb = &ctx->cpbModelB;
        }
    } else if (p->rateModel == kRateModelC) {
        ctx->rateModelC = kRateModelC;
        ctx->rateModelCState.mode = 2;
        RateModelCInit(&ctx->rateModelCState, aw, ah, p);
        if (Status s = SetUpBufferModel(&ctx->cpbModelC, ctx, p); s != Status::kOk) return s;
    } else {
        ctx->rateModelA = p->rateModel;
        if (p->rateModel & kRateModelA) {
            RateModelARecords& a = ctx->rateModelAState;
            RateModelAClearTotals(&a.totals);
            RateModelAConfigure(&ctx->sps, &ctx->pps, aw, ah, p, &a.config, &a.info);
            RateModelAInit(&a.config, &a.info, &a.state,
                           static_cast<int32_t>(p->rateModelWindowFrames), p->rateModelFactor);
            RateModelAResetRateRecord(&a.rateRecord);
        }
    }
    ctx->rateQpCap = p->rateQpClampMode;
    return Status::kOk;
}

// Decides whether the picture is a stack of sub-pictures: usage kind 1 and an aligned size found
// in kSubPictures. Otherwise the whole picture counts as one.
void SetUpSubPictures(EncoderContext* ctx, uint32_t aw, uint32_t ah) {
    ctx->subPictureMode = 0;
    if (ctx->usageKind == 1) {
        for (const SubPictureRow& r : kSubPictures) {
            if (r.width != aw) continue;
            for (const uint32_t h : r.heights) {
                if (h != ah) continue;
                ctx->subPictureMode = 1;
                ctx->subPictureWidth = r.subWidth;
                ctx->subPictureHeight = r.subHeight;
                // A macroblock covers 256 samples, so 320x240 gives 300.
                ctx->subPictureMbs = r.subWidth * r.subHeight / 256;
            }
        }
    }
    // SetUpPps leaves the flag clear in deblocking mode 0, so stacked pictures turn it on here;
    // slices can then carry their own deblocking settings.
    if (ctx->subPictureMode) ctx->pps.deblocking_filter_control_present_flag = 1;
    // A 320x960 picture over 320x240 sub-pictures gives 4. The division is reached only in
    // sub-picture mode, where both sizes are known to be nonzero.
    ctx->subPictureCount =
        ctx->subPictureMode ? aw * ah / (ctx->subPictureWidth * ctx->subPictureHeight) : 1;
    std::memset(ctx->subPictureBytes, 0, sizeof ctx->subPictureBytes);
}

// Runs the creation steps on a zero-filled context. It returns at the first failure without
// undoing anything, so the caller must pass the context to DestroyEncoder. New steps should store
// what they allocate in ctx straight away.
Status CreateSteps(EncoderContext* ctx, EncoderParams* p, uint32_t threads) {
    const auto w = static_cast<uint32_t>(p->width);
    const auto h = static_cast<uint32_t>(p->codedHeight);
    // Rounds up to a multiple of 16: 1080 becomes 1088, while 1088 stays.
    const uint32_t aw = (w + 15) & ~15u;
    const uint32_t ah = (h + 15) & ~15u;
    if (Status s = BlockPoolInit(&ctx->blockPool); s != Status::kOk) return s;
    // 3.
    ctx->cpbReencode = p->reencodeTrigger;
    // An explicit reencodeOn value is kept; otherwise any trigger turns it on as 1. Model C and
    // complexity control can still force it to 1 later.
    ctx->reencodeOn = p->reencodeOn ? p->reencodeOn : p->reencodeTrigger ? 1 : 0;
    // Model C codes the first picture at QP 23 whatever the rate and keeps it within ten
    // pictures' share only by coding it again: without the re-code a first picture can spend
    // seconds of the channel.
    if (p->rateModel == kRateModelC && p->bitRate != 0 && p->frameRate > 1e-7) ctx->reencodeOn = 1;
    ctx->activeCpb = nullptr;
    ctx->rateShadowCpb = nullptr;
    ctx->usageKind = static_cast<int8_t>(p->usageKind);
    ctx->pendingFrameFlags = 0;
    ctx->intraRefreshMode = p->intraRefreshMode;
    ctx->intraRefreshPos = 0;
    // A picture has at most one slice per macroblock.
    const uint32_t mbs = (aw / 16) * (ah / 16);
    // At least one entry even for a slice count of 0, so the allocation below has a nonzero size.
    ctx->intraRefreshSlicePosCap = p->sliceCount == 0    ? 1
                                   : p->sliceCount < mbs ? p->sliceCount
                                                         : mbs;
    ctx->intraRefreshSlicePos =
        static_cast<uint32_t*>(MemCalloc(ctx->intraRefreshSlicePosCap * sizeof(uint32_t)));
    if (!ctx->intraRefreshSlicePos) return Status::kNoMemory;
    ctx->skipNonRefDeblock = p->skipNonRefDeblocking;
    ctx->directSpatialDefault = p->directSpatial;
    ctx->deblockQpThreshold = static_cast<int8_t>(p->deblockQpThreshold);
    // The private SEI's first flag tells decoders that the slices are coded without the loop
    // filter and are to be deblocked at output: with it, every slice says deblocking off.
    ctx->deblockMode = p->privateSeiFlagA ? 1 : p->deblockingMode;
    ctx->deblockAlphaDiv2 = p->deblockAlphaOffset;
    ctx->deblockBetaDiv2 = p->deblockBetaOffset;
    ctx->weightedSliceLayout = static_cast<uint8_t>(p->sliceLayoutFlag);
    ctx->frameCount = static_cast<uint32_t>(p->frameCount);
    // 4-9.
    SetUpSps(ctx, p, aw, ah);
    SetUpPps(ctx, p);
    // 10.
    ctx->adaptiveQp = p->adaptiveQp;
    ctx->qpI = ClampQp(p->qpI);
    ctx->qpP = ClampQp(p->qpP);
    ctx->qpB = ClampQp(p->qpB);
    ctx->fastMbPath = p->fastMbPath;
    ctx->sliceDeblocking = p->sliceDeblocking;
    ctx->qpPivot = p->rateLimitLevel;
    ctx->mbWidth = aw / 16;
    ctx->mbHeight = ah / 16;
    ctx->mbClassMapMode = p->classMapMode == 1 ? 1 : 0;
    // Going through uint8_t keeps the mode within 0 to 255, so a negative value such as -1 becomes
    // 255 and not a huge 32-bit number.
    ctx->searchMode = static_cast<uint32_t>(static_cast<uint8_t>(p->searchMode));
    ctx->mvRangeLimit2 = p->mvRangeLimit2;
    ctx->searchRange = p->searchRange < 2047 ? p->searchRange : 2047;
    ctx->mvRangeLimit = p->mvRangeLimit;
    // The second range applies to modes 0 and 2 to 5; with any other mode it is 0.
    ctx->searchRangeB = ctx->searchMode == 0 || (ctx->searchMode >= 2 && ctx->searchMode <= 5)
                            ? p->searchRange2
                            : 0;
    // Must precede SetUpSliceContexts, which passes these tables on when it allocates the
    // reference search buffers.
    if (Status s = BuildSearchPointTables(ctx->searchMode, ctx->searchRange, ctx->searchRangeB,
                                          &ctx->searchPoints);
        s != Status::kOk)
        return s;
    // 11-12.
    if (Status s = SetUpSliceContexts(ctx, p, threads); s != Status::kOk) return s;
    ctx->jobs = EncodeJobTable{};
    // 13.
    if (Status s = DpbInitForEncoder(&ctx->sps, p->bFrames, &ctx->dpb); s != Status::kOk) return s;
    // Set only once the DPB is initialised; DestroyEncoder uses it to avoid destroying one that
    // never was.
    ctx->dpbReady = 1;
    // 14. The pool grows on demand up to its maximum; more is never made at once.
    uint32_t count = 2u * p->bFrames + p->lookaheadDepth + p->lookaheadExtraFrames +
                     static_cast<uint32_t>(ctx->sps.num_ref_frames) + 1 +
                     (p->lookaheadPictures ? p->lookaheadPictures - 1u : threads - 1);
    // With 2 B-frames, no lookahead, 2 reference frames and 4 threads the sum is 4 + 2 + 1 + 3 =
    // 10 pictures. A nonzero lookaheadPictures takes the place of the thread count in the last
    // term.
    if (count > kPicturePoolMax) count = kPicturePoolMax;
    if (Status s = CreatePicturePool(&ctx->picturePool, count, w, h, kStructureEncoder, threads, 0,
                                     &ctx->blockPool);
        s != Status::kOk)
        return s;
    // 15.
    ctx->pictureCounter = 0;
    ctx->psnrTotals = PsnrTotals{};
    ctx->psnrOn = p->psnrEnabled;
    // complexityControl is tested by itself because it switches reencodeOn on only further down.
    // Unlike the pool, which gets the true size, the copy is made at the aligned size.
    if (ctx->psnrOn || ctx->reencodeOn || p->complexityControl) {
        if (Status s = CreatePicture(&ctx->sourceCopy, aw, ah, kStructureEncoder, threads,
                                     &ctx->blockPool);
            s != Status::kOk)
            return s;
        // The copy lives outside the picture pool, and DestroyEncoder releases it by itself.
        ctx->sourceCopy->pictureBuffer.decoderOwned = 0;
        ctx->sourceCopy->poolOwner = 0;
    }
    // 16.
    ctx->loopFilter = static_cast<LoopFilterContext*>(MemCalloc(sizeof(LoopFilterContext)));
    // Once allocated, the filter is passed to LoopFilterDestroy even if LoopFilterCreate fails
    // halfway, which is why it starts zero-filled.
    if (!ctx->loopFilter) return Status::kNoMemory;
    if (Status s = LoopFilterCreate(ctx->loopFilter, ctx->mbWidth, ctx->mbHeight); s != Status::kOk)
        return s;
    // 17.
    if (Status s = SetUpRateControl(ctx, p, aw, ah); s != Status::kOk) return s;
    // 18. The class map is read only in class map mode 1.
    ctx->lastQpB = ctx->lastQpP = 99;
    if (ctx->mbClassMapMode == 1) {
        if (Status s = MbClassMapAlloc(ctx->mbWidth, ctx->mbHeight, &ctx->mbClassMap);
            s != Status::kOk)
            return s;
    }
    // 19-20.
    SetUpSubPictures(ctx, aw, ah);
    ctx->frameBitBudget = -1;
    ctx->frameBitsUsed = 0;
    ctx->frameBitsFactor = p->frameBitsFactor;
    ctx->budgetBitRate = p->bitRate;
    ctx->sliceCount = p->sliceCount;
    ctx->fmbsList = {p->fmbsListEnabled, 0, {}};
    ctx->fmssList = {p->fmssListEnabled, 0, {}};
    ctx->fmdsList = {p->fmdsListEnabled, 0, {}};
    // 21-22.
    if (ctx->fastMbPath) {
        if (Status s = AllocCoreFrameBuffers(ctx); s != Status::kOk) return s;
    }
    ctx->complexityControlOn = p->complexityControl;
    ctx->privateSeiFlagB = p->privateSeiFlagB;
    ctx->privateSeiFlagA = p->privateSeiFlagA;
    ctx->complexityTarget = p->complexityTarget;
    ctx->complexityBucket = nullptr;
    if (ctx->complexityControlOn) ctx->reencodeOn = 1;
    ctx->qpStepScaling = p->qpStepScaling;
    // The stream states the buffer model when the VUI is on and the model's values fit.
    if (p->vuiEnabled) SetUpHrdSignalling(&ctx->hrd, &ctx->sps.vui, ctx->activeCpb, p);
    ctx->hrd.seiBits =
        kHrdSeiBits +
        (p->privateSeiAlways || ctx->privateSeiFlagA || ctx->privateSeiFlagB ? kPrivateSeiBits : 0);
    return Status::kOk;
}

}  // namespace

// Looks a size up in the table without regard to usage kind. Both arguments must already be
// rounded to 16. 320x720 is found, but 320x240 is not, since a single sub-picture is no stack.
bool IsSubPictureSize(uint32_t alignedWidth, uint32_t alignedHeight) {
    for (const SubPictureRow& r : kSubPictures) {
        if (r.width != alignedWidth) continue;
        for (const uint32_t h : r.heights)
            if (h == alignedHeight) return true;
    }
    return false;
}

// Allocates the fast path's three motion fields and the lock for the cost table cache, and resets
// the picture order state. All pointers are filled in before any is checked, so one call to
// FreeCoreFrameBuffers can undo every partial result.
Status AllocCoreFrameBuffers(EncoderContext* ctx) {
    const uint64_t bytes = uint64_t{ctx->mbWidth} * ctx->mbHeight * sizeof(FastMotionRecord);
    for (int i = 0; i < 3; ++i) {
        // The size is computed in 64 bits because the allocator is given 32. A product too large
        // for that becomes a null pointer and is reported as kNoMemory instead of being cut short.
        ctx->motionFieldStore[i] =
            bytes <= 0xFFFFFFFFu ? static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(bytes)))
                                 : nullptr;
        // A second pointer to the same block. Memory is freed through motionFieldStore, so this
        // one must not be freed as well.
        ctx->motionFieldBuffers[i] = ctx->motionFieldStore[i];
    }
    ctx->prevMotionValid = ctx->lastPMotionReady = 0;
    ctx->pocDistance = ctx->currentPoc = ctx->previousRefPoc = 0;
    // The slots must be null before a failure can occur, as the release code walks all of them.
    std::memset(ctx->mvCostTableCache, 0, sizeof ctx->mvCostTableCache);
    ctx->mvCostTableLock = MutexCreate();
    if (!ctx->motionFieldStore[0] || !ctx->motionFieldStore[1] || !ctx->motionFieldStore[2] ||
        !ctx->mvCostTableLock) {
        FreeCoreFrameBuffers(ctx);
        return Status::kNoMemory;
    }
    return Status::kOk;
}

// May run on a context whose buffers were never made, or a second time after AllocCoreFrameBuffers
// has cleaned up after itself, because DestroyEncoder looks only at fastMbPath. Nulling each
// pointer after its release keeps the second run from freeing it again.
void FreeCoreFrameBuffers(EncoderContext* ctx) {
    for (int i = 0; i < 3; ++i) {
        MemFree(ctx->motionFieldStore[i]);
        ctx->motionFieldStore[i] = ctx->motionFieldBuffers[i] = nullptr;
    }
    // Each filled slot points 65536 bytes into its block.
    for (uint32_t*& slot : ctx->mvCostTableCache) {
        // The cast makes the step count bytes; on the uint32_t pointer itself it would go back
        // four times as far. The slot thus sits 16384 entries into its block and can take negative
        // indices.
        if (slot) MemFree(reinterpret_cast<uint8_t*>(slot) - 65536);
        slot = nullptr;
    }
    MutexDestroy(ctx->mvCostTableLock);
    ctx->mvCostTableLock = nullptr;
}

// On success the caller owns *out and releases it with DestroyEncoder; on failure *out is null,
// provided out itself was not. params is not just read: creation adjusts several of its fields.
Status CreateEncoder(EncoderParams* params, EncoderContext** out, uint32_t threads) {
    ConfigureAllocator();
    if (!out || !params) return Status::kParam;
    *out = nullptr;
    // Every buffer is sized from the picture: refuse sizes no level holds before making any.
    const int32_t w = params->width, h = params->codedHeight;
    // The limit counts macroblocks, with partial ones rounded up. 4096x2304 is 256 x 144 = 36864
    // and just passes. Width and height must also be even.
    if (w <= 0 || h <= 0 || params->height <= 0 || (w & 1) || (params->height & 1) ||
        static_cast<uint32_t>((w + 15) / 16) * static_cast<uint32_t>((h + 15) / 16) > kMaxFrameMbs)
        return Status::kParam;
    // The thread count sizes the per-thread arrays, and threads - 1 enters the picture pool size,
    // where 0 would wrap around.
    if (threads < 1) threads = 1;
    auto* ctx = static_cast<EncoderContext*>(MemCalloc(sizeof(EncoderContext)));
    if (!ctx) return Status::kNoMemory;
    *out = ctx;
    if (Status s = CreateSteps(ctx, params, threads); s != Status::kOk) {
        DestroyEncoder(ctx);
        *out = nullptr;
        return s;
    }
    return Status::kOk;
}

// Releases a finished context or one whose creation stopped anywhere. Null is accepted. Pictures
// go before the block pool they were made from, and the context itself goes last.
void DestroyEncoder(EncoderContext* ctx) {
    if (!ctx) return;
    if (ctx->fastMbPath) FreeCoreFrameBuffers(ctx);
    DestroyPicturePool(&ctx->picturePool);
    DestroyPicture(ctx->sourceCopy);
    DestroyPicture(ctx->reconCopy);
    if (ctx->loopFilter) {
        LoopFilterDestroy(ctx->loopFilter);
        MemFree(ctx->loopFilter);
    }
    MbClassMapFree(ctx->mbClassMap);
    FreeSearchPointTables(&ctx->searchPoints);
    WorkerPoolDestroy(ctx->workerPool);
    MemFree(ctx->jobs.sliceJobs);
    // Each record owns its nal buffer, so those are freed before the array that holds the
    // pointers.
    if (ctx->jobs.sliceRecords)
        for (uint32_t i = 0; i < ctx->jobs.capacity; ++i) MemFree(ctx->jobs.sliceRecords[i].nal);
    MemFree(ctx->jobs.sliceRecords);
    MemFree(ctx->jobs.bandJobs);
    MemFree(ctx->jobs.bandRanges);
    MemFree(ctx->sliceSlotBusy);
    if (ctx->sliceContexts) {
        // Covers all contexts, including any that SetUpSliceContexts never reached; those are
        // still zero-filled.
        for (int32_t i = 0; i < ctx->sliceContextCount; ++i) {
            EncoderSliceContext& sc = ctx->sliceContexts[i];
            MemFree(sc.mbContext.rowRecords);
            MemFree(sc.mbContext.cabacEncoder);
            if (ctx->searchMode == 0 || ctx->searchMode == 2 || ctx->searchMode == 3)
                FreeReferenceSearchBuffers(&sc.mbContext.searchL0, &sc.mbContext.searchL1,
                                           ctx->searchMode);
            FreeSliceModeDecision(&sc);
        }
    }
    MemFree(ctx->sliceContexts);
    MutexDestroy(ctx->sliceSlotLock);
    MemFree(ctx->intraRefreshSlicePos);
    CpbModelRelease(&ctx->cpbModelB);
    CpbModelRelease(&ctx->cpbModelC);
    // The status is dropped because the release has to go on whatever it says.
    if (ctx->dpbReady) (void)DpbDestroy(&ctx->dpb);
    BlockPoolDestroy(&ctx->blockPool);
    MemFree(ctx);
}

}  // namespace zx
