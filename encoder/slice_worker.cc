// One slice of a picture on a worker: slot claim, slice header, the macroblock loop with skip
// runs or skip flags and the end of slice, and the slice's own deblocking when asked.
#include <cstring>

#include "base/coeff_layout.h"
#include "base/motion_storage.h"
#include "base/rounding.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/mb_writer.h"
#include "encoder/drivers.h"
#include "encoder/mb/fast_mb.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/mb/mb_encoder.h"
#include "encoder/motion/fast_search.h"
#include "recon/deblock.h"
#include "recon/pcm_mb.h"

namespace zx {

namespace {

// H.264 slice types 5 to 9 repeat 0 to 4, so B is 1 or 6.
bool IsBSliceType(uint32_t t) { return t == 1 || t == 6; }
// Covers I (2, 7) and SI (4, 9); neither carries skip flags or skip runs.
bool IsISliceType(uint32_t t) { return t == 2 || t == 4 || t == 7 || t == 9; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Counts whole bytes only; bits of a byte still being filled show up in bitOffset.
uint32_t WriterBytes(const BitWriter& w) { return static_cast<uint32_t>(w.cur - w.base); }

// Looks at no more than the first eight entries, whatever count says.
bool Listed(const MbAddressList& l, uint32_t address) {
    for (uint32_t i = 0; i < l.count && i < 8; ++i)
        if (l.addresses[i] == address) return true;
    return false;
}

// Settles which modes the slice may use, before its first macroblock. The slice header must be
// filled already, because the mode decision is prepared from it.
void SetSliceSwitches(EncoderContext* ctx, EncoderSliceContext* sc, const Picture* pic,
                      uint32_t firstMb) {
    uint8_t intraOnly = pic->enc.forcedIntra;
    uint8_t skipOnly = pic->enc.skipOnly;
    if (!IsISliceType(pic->sliceType)) {
        const MbAddressList& fmbs = ctx->fmbsList;
        if (fmbs.enabled && fmbs.count) {
            // The list replaces the picture's forcedIntra: with sub-pictures the flag of the
            // slice's own sub-picture decides, otherwise the slice is intra only when the list's
            // count differs from the number of slices.
            intraOnly = ctx->subPictureMode && ctx->subPictureMbs
                            ? ctx->subPictureFlags[(firstMb / ctx->subPictureMbs) & 3]
                            : fmbs.count != ctx->sliceCount;
        }
        const MbAddressList& fmss = ctx->fmssList;
        if (fmss.enabled && fmss.count && Listed(fmss, firstMb)) skipOnly = 1;
    }
    const MbAddressList& fmds = ctx->fmdsList;
    if (fmds.enabled && fmds.count) {
        for (uint32_t i = 0; i < fmds.count && i < 8; ++i)
            if (fmds.addresses[i] == firstMb) ctx->fmdsHit[i] = 1;
    }
    PrepareSliceModeDecision(skipOnly, intraOnly, &ctx->pps, &sc->header, sc);
}

// Sets the rows that motion may reach inside the macroblock's sub-picture. With a height of 256,
// sub-picture 1 gets whole-sample rows 256..511 and fractional rows 260..506; the narrower range
// leaves room for H.264's six-tap interpolation, which reads two rows before and three after a
// position. When the mode is off, the limits keep their old values and only mvLimitOn is
// meaningful.
void SetSubPictureLimits(EncoderContext* ctx, EncoderMbContext& mb, uint32_t firstMb) {
    mb.mvLimitOn = ctx->subPictureMode;
    if (!mb.mvLimitOn) return;
    const uint32_t s = firstMb / ctx->subPictureMbs;
    const auto h = static_cast<int32_t>(ctx->subPictureHeight);
    mb.subPictureIndex = s;
    mb.minRowFrac = static_cast<int32_t>(s) * h + 4;
    mb.maxRowFrac = static_cast<int32_t>(s) * h + h - 6;
    mb.minRowInt = static_cast<int32_t>(s) * h;
    mb.maxRowInt = static_cast<int32_t>(s) * h + h - 1;
}

// True in the first and the last macroblock row of a sub-picture. With sub-pictures of 64x64
// samples (16 macroblocks, 4 per row), address 13 is tested against 0..3 and 12..15 and matches.
bool InSubPictureEdgeRow(const EncoderContext* ctx, uint32_t a) {
    if (!ctx->subPictureMode) return false;
    const uint32_t s = a / ctx->subPictureMbs;
    const uint32_t w16 = ctx->subPictureWidth / 16;
    const uint32_t first = s * ctx->subPictureMbs;
    const uint32_t last = first + w16 * (ctx->subPictureHeight / 16 - 1);
    return (a >= first && a < first + w16) || (a >= last && a < last + w16);
}

// The macroblock loop of one slice (the run is always the whole slice).
Status EncodeSliceSetup(EncoderContext* ctx, EncoderSliceContext* sc, SliceJobRecord* rec,
                        uint32_t slot, int8_t sliceQp) {
    Picture* pic = ctx->currentPicture;
    EncoderMbContext& mb = sc->mbContext;
    const SliceHeader& hdr = sc->header;
    const uint32_t w = ctx->mbWidth;
    const uint32_t sliceType = static_cast<uint32_t>(hdr.slice_type);
    mb.sliceType = static_cast<uint8_t>(sliceType);
    mb.fieldPic = static_cast<uint8_t>(hdr.field_pic_flag);
    mb.bottomField = static_cast<uint8_t>(hdr.bottom_field_flag);
    if (ctx->sps.mb_adaptive_frame_field_flag && !hdr.field_pic_flag) return Status::kUnsupported;
    // The slice context is reused from slice to slice, so the row records are reset before the
    // first neighbour lookup.
    ResetMbContextRecords(w + 1, mb.rowRecords);
    mb.transform8x8Mode = ctx->pps.transform_8x8_mode_flag;
    mb.scalingMatrixFlag = ctx->sps.seq_scaling_matrix_present_flag;
    if (mb.scalingMatrixFlag) {
        LevelWeightSet& weights = mb.levelWeights[0];
        std::memcpy(weights.w4x4, ctx->sps.ScalingList4x4, sizeof weights.w4x4);
        // The 8x8 lists are kept twice: here reordered through the zigzag table, and in
        // lumaWeights8x8 below in their stored order.
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < 64; ++k)
                weights.w8x8[l][k] = ctx->sps.ScalingList8x8[l][kZigzag8x8[k]];
        std::memcpy(mb.lumaWeights8x8, ctx->sps.ScalingList8x8, sizeof mb.lumaWeights8x8);
    }
    // Cb and Cr share this one offset, which is why a single ChromaQp result per macroblock serves
    // both planes further down.
    const auto offset = static_cast<int8_t>(ctx->pps.chroma_qp_index_offset);
    sc->mbInfoBytes.cbQpOffset = offset;
    sc->mbInfoBytes.crQpOffset = offset;
    SetSliceSwitches(ctx, sc, pic, rec->firstMb);
    // A null pointer selects CAVLC; the rest of the loop tests this pointer, not the flag.
    CabacEncoder* cabac = mb.cabac ? mb.cabacEncoder : nullptr;
    if (cabac) {
        // The arithmetic coder continues in the same writer, so the slice header must have been
        // written before this point.
        CabacEncoderInit(cabac, &sc->writer);
        CabacEncoderInitSlice(cabac, sliceType, static_cast<uint32_t>(hdr.cabac_init_idc), sliceQp);
    }
    mb.skipRun = 0;
    if (ctx->complexityControlOn) CodingStatsReset(&mb.codingStats);
    SetSubPictureLimits(ctx, mb, rec->firstMb);
    if (ctx->fastMbPath) LinkFastMotionSearch(ctx, &mb);
    LoopFilterContext* lf = ctx->loopFilter;
    BitWriter& writer = sc->writer;
    // Taken after the header, so header bits are not charged to the first macroblock.
    uint32_t savedBytes = WriterBytes(writer), savedBits = writer.bitOffset;
    const uint32_t first = rec->firstMb;
    const uint32_t end = rec->firstMb + rec->mbCount;
    for (uint32_t a = first; a < end; a = NextMbAddress(a)) {
        // The slice buffer is bounded: a slice that would outgrow it fails.
        if (WriterBytes(writer) + kMaxMacroblockBytes > kSliceNalCapacity)
            return Status::kSliceOverrun;
        mb.mbAddr = a;
        mb.mbY = a / w;
        mb.mbX = a - mb.mbY * w;
        // The slice's first address goes in because H.264 does not allow prediction from
        // macroblocks of another slice.
        SetEncoderMbNeighbours(first, mb.rowRecords, &mb);
        mb.subPictureRowEdge = InSubPictureEdgeRow(ctx, a) ? 1 : 0;
        // A slice may run across a sub-picture boundary: each macroblock keeps its motion
        // inside its own sub-picture.
        if (mb.mvLimitOn && a / ctx->subPictureMbs != mb.subPictureIndex)
            SetSubPictureLimits(ctx, mb, a);
        // Set when both the upper-left neighbour (a - w - 1) and the lower-right one (a + w + 1)
        // have addresses within the slice. With w = 10 and a slice of 0..99, address 10 fails and
        // 11 passes. The sums are 64-bit so that they cannot wrap; columns are not compared.
        mb.interiorMb = uint64_t{first} + w < a && uint64_t{a} + w + 1 < uint64_t{end} ? 1 : 0;
        // Without adaptive QP the macroblock is offered the running predictor, which starts as the
        // slice QP.
        const int8_t q = ctx->adaptiveQp ? AdaptiveMbQp(pic, ctx->pictureQp, a) : sc->qpPred;
        const Status coded = ctx->fastMbPath ? EncodeMacroblockFast(q, ctx, sc, sc, &mb)
                                             : EncodeMacroblock(q, ctx, sc, sc, &mb);
        if (coded != Status::kOk) return coded;
        const MbInfo& info = *mb.mbInfo;
        const uint32_t c = info.mbClass;
        // qMb becomes the QP a decoder holds after this macroblock. H.264 sends mb_qp_delta only
        // with coded coefficients or for Intra 16x16, so in the other cases the decoder stays at
        // the predictor. If the predictor is 28 and a macroblock coded at 31 ends up skipped, 28
        // must go to the loop filter and to the next prediction, or encoder and decoder drift
        // apart.
        auto qMb = static_cast<int8_t>(info.qpY);
        const bool skipped = c == kMbPSkip || c == kMbBSkip;
        if (c == kMbIntra || c == kMbSi) {
            FinishIntraMacroblock(&mb);
            // Type 0 is the intra type without a 16x16 prediction; with no coded coefficients it
            // sends no QP delta.
            if (c == kMbIntra && info.mbType == 0 && info.lumaCbp == 0 && info.chromaCbp == 0)
                qMb = sc->qpPred;
        } else {
            WriteBackReconstructedMacroblock(&mb);
            if (skipped) {
                qMb = sc->qpPred;
                ++mb.skipRun;
            } else if (info.lumaCbp == 0 && info.chromaCbp == 0) {
                qMb = sc->qpPred;
            }
        }
        // Read before the skip flag is written, so the flag counts towards this macroblock.
        const uint32_t bitsBefore = cabac ? CabacEncoderBitCount(cabac) : 0;
        if (!IsISliceType(sliceType)) {
            if (cabac) {
                CabacWriteNeighbours nb{mb.nb.left ? &mb.nb.left->cabac : nullptr,
                                        mb.nb.top ? &mb.nb.top->cabac : nullptr,
                                        &mb.curRecord->cabac};
                CabacWriteMbSkipFlag(cabac, nb, sliceType, skipped ? 1 : 0);
            } else if (!skipped) {
                // CAVLC puts the run of skipped macroblocks before each coded one, even when it is
                // zero: skip, skip, coded, coded writes 2 and then 0.
                WriteUe(&writer, mb.skipRun);
                mb.skipRun = 0;
            }
        }
        if (!skipped) {
            uint32_t scratch = 0;
            void* target = cabac ? static_cast<void*>(cabac) : static_cast<void*>(&writer);
            if (Status s = WriteMacroblock(&mb, target, 0, hdr.field_pic_flag == 0, &scratch);
                s != Status::kOk)
                return s;
            const uint8_t* counts = mb.curRecord->blockCounts;
            // The SSE2 kernel is chosen only for counts on a 16-byte boundary; otherwise the plain
            // form does the work.
            if (UseSimdKernels == 1 && (reinterpret_cast<uintptr_t>(counts) & 15) == 0)
                BuildNonzeroMaskSse2(lf, mb.mbX, mb.mbY, counts);
            else
                BuildNonzeroMaskC(lf, mb.mbX, mb.mbY, counts);
        }
        (void)SaveMbContextRecord(&mb, mb.rowRecords, slot);
        uint32_t bits;
        if (cabac) {
            bits = CabacEncoderBitCount(cabac) - bitsBefore;
        } else if (skipped) {
            // A skipped CAVLC macroblock has written nothing yet. The saved position stays where
            // it is, so the bits of the run are charged to the next coded macroblock.
            bits = 0;
        } else {
            // Going from byte 10, bit 6 to byte 12, bit 1 gives 2 * 8 + 1 - 6 = 11 bits.
            bits = (WriterBytes(writer) - savedBytes) * 8 + writer.bitOffset - savedBits;
            savedBytes = WriterBytes(writer);
            savedBits = writer.bitOffset;
        }
        if (ctx->complexityControlOn) CodingStatsAddMb(&mb.codingStats, &mb, bits);
        // The loop filter's maps cover the whole picture; a slice writes only the entries of its
        // own macroblocks.
        const uint32_t idx = mb.mbY * lf->mbCols + mb.mbX;
        lf->mbSliceIndex[idx] = static_cast<uint16_t>(rec->sliceIndex);
        lf->mbQpY[idx] = static_cast<uint8_t>(qMb);
        const auto qc = static_cast<uint8_t>(ChromaQp(qMb, offset));
        lf->mbQpCb[idx] = qc;
        lf->mbQpCr[idx] = qc;
        // An inter macroblock without coded luma sends no transform flag: a decoder takes 4x4.
        lf->mbTransform8x8[idx] =
            info.transformSize8x8 && (c == kMbIntra || info.lumaCbp != 0) ? 1 : 0;
        lf->mbFieldMode[idx] = 0;
        // Has to follow all uses of the old predictor above; the next macroblock's QP delta is
        // relative to this value.
        sc->qpPred = qMb;
        sc->sliceBitsUsed += bits;
        // CABAC carries an end-of-slice flag after every macroblock. The last one is left out here
        // because it gets the value 1 after the loop.
        if (NextMbAddress(a) < end && cabac) CabacWriteEndOfSlice(cabac, 0);
    }
    if (cabac) {
        CabacWriteEndOfSlice(cabac, 1);
        CabacEncoderFlush(cabac);
    } else if (mb.skipRun > 0) {
        WriteUe(&writer, mb.skipRun);
        mb.skipRun = 0;
    }
    WriteRbspTrailingBits(&writer);
    // The check in the loop runs before each macroblock, so the last macroblock and the closing
    // bits are checked here.
    if (WriterBytes(writer) > kSliceNalCapacity) return Status::kSliceOverrun;
    return Status::kOk;
}

// Runs one slice from an empty writer to a finished NAL payload in rec. The order matters: the
// deblocking choice and the reference lists feed the header, the header precedes the macroblocks
// in the writer, and the reference index map is needed by the macroblock loop. An early return
// leaves byteCount and bitsUsed unset by this call, so they count only when the status is kOk.
Status SliceWorker(EncoderContext* ctx, EncoderSliceContext* sc, uint32_t slot,
                   SliceJobRecord* rec) {
    Picture* pic = ctx->currentPicture;
    EncoderMbContext& mb = sc->mbContext;
    // H.264 NAL unit types: 19 for an auxiliary slice, 5 for an IDR slice, 1 for any other.
    // Auxiliary takes precedence over IDR.
    const uint32_t nalUnitType = rec->auxiliary ? 19 : pic->isIdr ? 5 : 1;
    const uint32_t sliceType = pic->sliceType;
    if (ctx->complexityControlOn) CodingStatsReset(&mb.codingStats);
    BitWriterInit(rec->nal, &sc->writer);
    ResetSliceMbContext(0, ctx->mbWidth, &mb);
    mb.loopFilter = ctx->loopFilter;
    mb.cabac = ctx->pps.entropy_coding_mode_flag == 1;
    mb.entropyCodingMode = mb.cabac;
    SetMbContextPointers(&sc->mbInfoBytes, &sc->sliceBytes, &sc->currentRecord, &sc->coeffLevels,
                         &mb);
    // With adaptive QP the slice starts at the QP of its first macroblock, so that macroblock is
    // asked for exactly the predicted value.
    const int8_t sliceQp =
        ctx->adaptiveQp ? AdaptiveMbQp(pic, ctx->pictureQp, rec->firstMb) : ctx->pictureQp;
    sc->qpPred = sliceQp;
    // The slice's share of the picture's bit budget.
    const uint64_t total = uint64_t{ctx->mbWidth} * ctx->mbHeight;
    // Shared out by macroblock count: a budget of 80000 with 30 of 120 macroblocks gives 20000.
    // The product is 64-bit to avoid overflow, and -1 means that there is no budget.
    sc->sliceBitBudget =
        ctx->frameBitBudget < 0 || total == 0
            ? -1
            : static_cast<int32_t>(uint64_t(ctx->frameBitBudget) * rec->mbCount / total);
    sc->sliceBitsUsed = 0;
    if (IsBSliceType(sliceType)) {
        // -1 in the picture leaves the choice of direct mode to the encoder's default.
        const auto direct = static_cast<int8_t>(pic->coding2);
        sc->directSpatial = direct == -1 ? ctx->directSpatialDefault : direct;
    }
    sc->deblock[0] = SliceDeblockMode(ctx, rec->firstMb);
    // A field coded as one slice has no slice edge: disable_deblocking_filter_idc 2 filters it as
    // 0 does, but FFmpeg filters such fields otherwise than 0 (its pictures left the
    // reconstruction); they are written with 0 (3 keeps the offsets).
    if (pic->fieldFlag && rec->firstMb == 0 && rec->mbCount == total) {
        if (sc->deblock[0] == 2) sc->deblock[0] = 0;
        if (sc->deblock[0] == 4) sc->deblock[0] = 3;
    }
    sc->deblock[1] = ctx->deblockAlphaDiv2;
    sc->deblock[2] = ctx->deblockBetaDiv2;
    if (Status s = DpbCopyRefLists(0, &ctx->dpb, &sc->refLists); s != Status::kOk) return s;
    if (ctx->searchMode == 1) {
        RefListBlock& l = sc->refLists;
        // Trims the lists to the references that the motion results use: an initial size of 4 and
        // a highest index of 1 give a size of 2. This must precede the header, which codes these
        // sizes.
        const int32_t m0 = pic->motionResults.maxRefIdxL0 + 1;
        const int32_t m1 = pic->motionResults.maxRefIdxL1 + 1;
        l.size0 = l.initialSize0 < m0 ? l.initialSize0 : m0;
        l.size1 = l.initialSize1 < m1 ? l.initialSize1 : m1;
    }
    if (Status s = FillSliceHeader(sc, &ctx->sps, &ctx->pps, sliceType, pic->frameNum, pic->poc,
                                   nalUnitType, rec->firstMb, EncoderDisplayNumber(pic),
                                   pic->fieldFlag, pic->pictureBuffer.bottomField, sliceQp);
        s != Status::kOk)
        return s;
    if (Status s =
            WriteSliceHeader(&sc->header, &ctx->sps, &ctx->pps, static_cast<int32_t>(nalUnitType),
                             pic->usedForReference, &sc->writer);
        s != Status::kOk)
        return s;
    sc->recordCounters = rec->decisionCounters;
    std::memset(rec->decisionCounters, 0, sizeof rec->decisionCounters);
    sc->md.modeCounters = rec->decisionCounters;
    sc->md.intraMbCount = 0;
    // The macroblocks' references and the slice's reference-index map, which the motion
    // records and the deblocking of the slice take their picture ids from.
    mb.picture = pic;
    mb.deblockGrid = &ctx->loopFilter->blockMotion;
    mb.refList0 = sc->refLists.list0;
    mb.refList1 = sc->refLists.list1;
    // A negative size becomes 0 first; converted directly it would turn into a huge unsigned
    // count.
    mb.refCount0 = static_cast<uint32_t>(sc->refLists.size0 > 0 ? sc->refLists.size0 : 0);
    mb.refCount1 = static_cast<uint32_t>(sc->refLists.size1 > 0 ? sc->refLists.size1 : 0);
    mb.currentPoc = pic->poc;
    // Reads the lists and counts assigned just above, so it must come after them.
    BuildRefIndexMap(&mb, &ctx->picturePool, &sc->refIndexMap);
    // The loop filter's picture fields are set by the picture driver before the slices run.
    LoopFilterContext* lf = ctx->loopFilter;
    const SliceHeader& h = sc->header;
    // Stored under the same slice index that the macroblock loop writes into mbSliceIndex.
    if (Status s = StoreSliceFilterInfo(lf, rec->sliceIndex, static_cast<uint8_t>(h.slice_type),
                                        static_cast<uint8_t>(h.disable_deblocking_filter_idc),
                                        h.slice_alpha_c0_offset_div2, h.slice_beta_offset_div2);
        s != Status::kOk)
        return s;
    if (Status s = EncodeSliceSetup(ctx, sc, rec, slot, sliceQp); s != Status::kOk) return s;
    if (ctx->sliceDeblocking == 1) {
        // DeblockSliceRows marks the slice reconstructed itself, once: a second mark would set
        // back rows another thread has filtered since, and they would be filtered again.
        (void)DeblockSliceRows(lf, &pic->pictureBuffer, &pic->motion, rec->firstMb, rec->mbCount, 0,
                               0);
    }
    rec->byteCount = WriterBytes(sc->writer);
    rec->bitsUsed = sc->sliceBitsUsed;
    if (ctx->complexityControlOn) rec->codingStats = mb.codingStats;
    return Status::kOk;
}

}  // namespace

// Picks the slice's deblocking mode: 0 on, 1 off, 2 on but not across slice edges, 3 and 4 the
// same as 0 and 2 with offsets. FillSliceHeader turns it into header fields.
uint8_t SliceDeblockMode(const EncoderContext* ctx, uint32_t firstMb) {
    // Slices under the private SEI's first flag are always coded without the loop filter.
    if (ctx->privateSeiFlagA) return 1;
    uint8_t mode = ctx->deblockMode;
    // With a threshold of 20, a picture at QP 18 switches modes 2 and up to off; at QP 20 they
    // stay.
    if (mode >= 2 && ctx->deblockQpThreshold > ctx->pictureQp) mode = 1;
    if (ctx->subPictureMode && ctx->subPictureMbs) {
        const uint32_t s = firstMb / ctx->subPictureMbs;
        // A slice starting in the first macroblock row of a sub-picture must not filter across its
        // upper edge. This overrides the mode chosen above, including off.
        if (firstMb < s * ctx->subPictureMbs + ctx->subPictureWidth / 16)
            mode = ctx->deblockMode == 3 ? 4 : 2;
    }
    return mode;
}

// Raises the QP of macroblocks busier than the picture's average and lowers it for flatter ones.
// At picture QP 28, average 10 and scale 1, a texture of 15 gives (60 - 40) / 10 = 2 and QP 30; a
// texture of 40 gives 12, limited to 7, and QP 35. Without statistics, or with an average of 0,
// which could not be divided by, the picture QP is used.
int8_t AdaptiveMbQp(const Picture* pic, int8_t pictureQp, uint32_t mbAddr) {
    int32_t b = pictureQp;
    const MbStats& st = pic->mbStats;
    const uint32_t n = st.textureRootMean;
    if (n != 0 && st.mbTextureRoot && mbAddr < st.count) {
        const uint32_t v = st.mbTextureRoot[mbAddr];
        const float f = st.qpScale;
        // The change is at most a quarter of the QP, and a scale below 1 shrinks it further: 28 at
        // scale 0.5 allows 3.
        const int32_t limit = f >= 1.0f ? b / 4 : static_cast<int32_t>(b * 0.25f * f);
        const float dv = (4.0f * static_cast<float>(v) - 4.0f * static_cast<float>(n)) * f /
                         static_cast<float>(n);
        // Bounded while still a float, because converting a value outside the int range is
        // undefined.
        int32_t d = dv > 1e6f ? 1000000 : dv < -1e6f ? -1000000 : static_cast<int32_t>(dv);
        d = Clamp(d, -limit, limit);
        b = Clamp(static_cast<int8_t>(b + d), 0, 51);
    }
    // The lower bound applies to the plain picture QP as well.
    return static_cast<int8_t>(Clamp(b, kAdaptiveQpMin, 51));
}

// Rebuilds the header from zero, so a field not set here stays 0. The caller must have set the
// reference list sizes, the deblocking values and, for B slices, directSpatial. On kUnsupported
// the header is only partly filled.
Status FillSliceHeader(EncoderSliceContext* sc, const SpsRecord* sps, const PpsRecord* pps,
                       uint32_t sliceType, uint32_t frameNum, int32_t poc, uint32_t nalUnitType,
                       uint32_t firstMb, uint32_t frameIndex, uint32_t fieldFlag,
                       uint32_t bottomField, int8_t sliceQp) {
    SliceHeader& h = sc->header;
    h = SliceHeader{};
    h.pic_parameter_set_id = 0;
    h.frame_num = static_cast<int32_t>(frameNum);
    h.first_mb_in_slice = static_cast<int32_t>(firstMb);
    h.firstMbAddr = static_cast<int32_t>(firstMb);
    h.slice_type = static_cast<int32_t>(sliceType);
    h.nal_unit_type = static_cast<int32_t>(nalUnitType);
    // A stream limited to frame macroblocks has no field flags in its slice headers, so both stay
    // 0.
    if (sps->frame_mbs_only_flag == 0) {
        h.field_pic_flag = static_cast<int32_t>(fieldFlag ? 1 : 0);
        if (h.field_pic_flag) h.bottom_field_flag = static_cast<int32_t>(bottomField ? 1 : 0);
    }
    if (nalUnitType == 5) h.idr_pic_id = static_cast<int32_t>(frameIndex & 3);
    if (sps->pic_order_cnt_type != 0) return Status::kUnsupported;
    // The mask works as a modulo because the maximum is a power of two; with 16, an order count of
    // 18 gives 2 and -2 gives 14.
    h.pic_order_cnt_lsb = poc & (sps->MaxPicOrderCntLsb - 1);
    if (pps->pic_order_present_flag && !h.field_pic_flag) h.delta_pic_order_cnt_bottom = 0;
    if (pps->redundant_pic_cnt_present_flag) return Status::kUnsupported;
    h.redundant_pic_cnt = 0;
    if (IsBSliceType(sliceType)) h.direct_spatial_mv_pred_flag = sc->directSpatial;
    // An unused list has size 0, and the resulting -1 is raised to 0.
    const int32_t l0 = sc->refLists.size0 - 1;
    const int32_t l1 = sc->refLists.size1 - 1;
    h.num_ref_idx_l0_active_minus1 = l0 > 0 ? l0 : 0;
    h.num_ref_idx_l1_active_minus1 = l1 > 0 ? l1 : 0;
    // The counts are sent only when they differ from the PPS defaults; list 1 matters for B slices
    // alone.
    h.num_ref_idx_active_override_flag =
        h.num_ref_idx_l0_active_minus1 != pps->num_ref_idx_l0_default_active_minus1 ||
        (IsBSliceType(sliceType) &&
         h.num_ref_idx_l1_active_minus1 != pps->num_ref_idx_l1_default_active_minus1);
    h.cabac_init_idc = 0;
    // Relative to the PPS's initial QP: slice QP 30 with pic_init_qp_minus26 = 2 gives 30 - 28 =
    // 2.
    h.slice_qp_delta = sliceQp - (pps->pic_init_qp_minus26 + 26);
    // SP (3, 8) and SI (4, 9) slices are refused.
    if (sliceType == 3 || sliceType == 4 || sliceType == 8 || sliceType == 9)
        return Status::kUnsupported;
    switch (sc->deblock[0]) {
        case 1:
            h.disable_deblocking_filter_idc = 1;
            break;
        case 2:
            h.disable_deblocking_filter_idc = 2;
            break;
        case 3:
        case 4:
            h.disable_deblocking_filter_idc = sc->deblock[0] == 3 ? 0 : 2;
            h.slice_alpha_c0_offset_div2 = sc->deblock[1];
            h.slice_beta_offset_div2 = sc->deblock[2];
            break;
        default:
            break;
    }
    // Slice group map types 3 to 5 change over time and need an extra header field that is not
    // filled here.
    if (pps->num_slice_groups_minus1 > 0 && pps->mb_slice_group_map_type >= 3 &&
        pps->mb_slice_group_map_type <= 5)
        return Status::kUnsupported;
    return Status::kOk;
}

// Entry point of a worker job, with the record's address as its argument. The return value is
// always 0; the outcome is in rec.status. The slot lock is held only to claim and release a
// context, so slices are coded in parallel.
uint32_t EncodeSliceJob(uintptr_t record) {
    SliceJobRecord& rec = *reinterpret_cast<SliceJobRecord*>(record);
    EncoderContext* ctx = rec.encoder;
    int32_t slot = -1;
    {
        MutexGuard guard(ctx->sliceSlotLock);
        int32_t i = 0;
        while (ctx->sliceSlotBusy[i] != 0) ++i;  // the extra last byte stays 0
        // Reaching the count means that the scan stopped at the extra byte, so every context is
        // busy.
        if (i < ctx->sliceContextCount) {
            ctx->sliceSlotBusy[i] = 1;
            slot = i;
        }
    }
    // No free context: the record keeps its failure status and the picture fails.
    if (slot < 0) return 0;
    rec.status = SliceWorker(ctx, &ctx->sliceContexts[slot], static_cast<uint32_t>(slot), &rec);
    // Released after failures as well, since SliceWorker reports them by status; otherwise the
    // context would be lost to later slices.
    MutexGuard guard(ctx->sliceSlotLock);
    ctx->sliceSlotBusy[slot] = 0;
    return 0;
}

}  // namespace zx
