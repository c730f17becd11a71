// Intra reconstruction on the row records of the decoder's fast macroblock loops: the same
// derivations as the slice-context forms, with neighbours given as intra-mode blocks.
#include <cstring>

#include "base/atomics.h"
#include "base/picture_buffer.h"
#include "base/row_records.h"
#include "base/simd.h"
#include "recon/intra_mb.h"
#include "recon/intra_pred.h"

namespace zx {

namespace {

// A null block becomes an empty source: both pointers null, flag 0. Otherwise the pointers alias
// the caller's block, so it has to outlive the source built from it.
IntraModeSource BlockSource(const uint8_t* block) {
    if (!block) return {nullptr, nullptr, 0};
    return {block, block + kIntraModeBlock8x8, block[kIntraModeBlockFlag]};
}

// Without constrained intra prediction, presence alone decides. With it, a neighbour is dropped
// only when the first bytes of both mode groups hold kIntraModesNotIntra; one differing byte keeps
// it usable.
bool Usable(const uint8_t* block, uint8_t constrained) {
    if (!block) return false;
    return !(constrained && block[kIntraModeBlock8x8] == kIntraModesNotIntra &&
             block[0] == kIntraModesNotIntra);
}

// A mode that reads withheld samples is noted on the picture, for the report.
void NoteWithheld(MbRowWork* work) {
    // withheldIntra may be null, and then nothing is recorded.
    if (work->withheldIntra) StoreIfChanged(*work->withheldIntra, uint8_t{1});
}

// Left and top arrive already decided by the caller; only the corner is tested here.
MbAvail AvailabilityOf(const MbRowWork* work, uint32_t left, uint32_t top) {
    return {left, top, Usable(work->topLeftIntraModes, work->constrainedIntraPred) ? 1u : 0u};
}

MbPosition RowPosition(const DecoderMbRecord* rec, const MbRowWork* work) {
    return {rec->mbX,
            rec->mbY,
            rec->mbAddr,
            work->widthInMbs,
            work->currentPictureView->fieldView,
            work->bottomFieldMb};
}

// Rows of the 4x4, 8x8 and chroma forms: field rows in decoder field pictures; a selector of 1
// marks a frame macroblock of a pair, every other value a macroblock outside pairs.
MbRows RowFormRows(const MbRowWork* work) {
    // The field picture test comes first, so the pair selector has no say there. With fieldPicture
    // set but decoderPicture clear, a selector of 1 still gives kPairFrame.
    if (work->fieldPicture && work->decoderPicture) return MbRows::kFieldPicture;
    return work->mbaffSelector == 1 ? MbRows::kPairFrame : MbRows::kFrame;
}

IntraLumaMbArgs RowLumaArgs(const DecoderMbRecord* rec, MbRowWork* work, bool eightByEight) {
    const PictureBuffer* pb = work->currentPictureView;
    IntraLumaMbArgs a{};
    a.dst = MbPlaneAddress(pb->lumaOrigin, pb->lumaStride, 16, RowFormRows(work),
                           RowPosition(rec, work), &a.pitch);
    a.left = BlockSource(work->leftIntraModes);
    a.top = BlockSource(work->topIntraModes);
    a.topRight = BlockSource(work->topRightIntraModes);
    a.topLeft = BlockSource(work->topLeftIntraModes);
    a.withheld = work->withheldIntra;
    a.leftOther = BlockSource(nullptr);
    a.curModes4x4 = work->currentIntraModes;
    a.curModes8x8 = work->currentIntraModes + kIntraModeBlock8x8;
    // The 8x8 entries follow the sixteen 4x4 entries in both arrays.
    a.prevFlags = rec->prevIntraPredModeFlag + (eightByEight ? 16 : 0);
    a.remModes = rec->remIntraPredMode + (eightByEight ? 16 : 0);
    // A null residual makes the block kernels add nothing, so lumaResidual is not read when no
    // luma is coded.
    a.residual = rec->lumaCbp ? work->lumaResidual : nullptr;
    a.constrainedIntraPred = work->constrainedIntraPred;
    return a;  // no MBAFF fields: the frame neighbour table throughout
}

// Unlike the 4x4 and 8x8 paths, this reads all 256 values of lumaResidual whatever lumaCbp says,
// so they must be valid even for a macroblock without coded luma.
Status ReconIntra16x16Rec(const DecoderMbRecord* rec, MbRowWork* work, MbRows rows) {
    const uint32_t left = Usable(work->leftIntraModes, work->constrainedIntraPred);
    const uint32_t top = Usable(work->topIntraModes, work->constrainedIntraPred);
    const PictureBuffer* pb = work->currentPictureView;
    uint32_t pitch = 0;
    uint8_t* dst =
        MbPlaneAddress(pb->lumaOrigin, pb->lumaStride, 16, rows, RowPosition(rec, work), &pitch);
    // The mask keeps the index inside the 32 entries; types outside 1..24 yield mode 0, vertical.
    const uint8_t mode = Intra16x16PredModeTable[rec->mbType & 31];
    // Destination and pitch are parameters so that the same kernel can run on the picture or on
    // PredictWithheld's scratch copy.
    auto predict = [&](uint8_t* d, uint32_t dp) {
        return SimdOn() ? ReconIntra16x16Sse2(d, dp, work->lumaResidual, top, left, mode)
                        : ReconIntra16x16C(d, dp, work->lumaResidual, top, left, mode);
    };
    // A mode reading a neighbour that is not available (another slice's, or a constrained
    // inter one) predicts from substitutes, as the slice decoders do.
    const MbAvail avail = AvailabilityOf(work, left, top);
    // DC never counts as withheld because its kernel obeys the flags. Plane with left 1, top 1 and
    // topLeft 0 does count, and then predicts with a corner of 128.
    const bool withheld = mode <= 3 && ReadsWithheld(mode, false, avail);
    if (withheld) NoteWithheld(work);
    const Status s =
        withheld ? PredictWithheld(dst, pitch, 16, 1, avail, predict) : predict(dst, pitch);
    // Written whatever the prediction returned. These 16 bytes are the 4x4 group, whose first byte
    // Usable tests when a block serves as neighbour.
    std::memset(work->currentIntraModes, kIntraModes16x16, 16);
    return s;
}

}  // namespace

// The final true selects the SSE2 kernels, without consulting SimdOn as Intra 16x16 does.
void ReconIntra4x4MbRec(const DecoderMbRecord* rec, MbRowWork* work) {
    ReconIntra4x4Mb(RowLumaArgs(rec, work, false), true);
}

void ReconIntra8x8MbRec(const DecoderMbRecord* rec, MbRowWork* work) {
    ReconIntra8x8Mb(RowLumaArgs(rec, work, true), true);
}

Status ReconIntra16x16MbRecField(const DecoderMbRecord* rec, MbRowWork* work) {
    return ReconIntra16x16Rec(rec, work, MbRows::kFieldPicture);
}

Status ReconIntra16x16MbRecFrame(const DecoderMbRecord* rec, MbRowWork* work) {
    return ReconIntra16x16Rec(rec, work,
                              work->mbaffSelector == 1 ? MbRows::kPairFrame : MbRows::kFrame);
}

Status ReconChromaIntraRecSse2(const DecoderMbRecord* rec, MbRowWork* work, uint32_t topAvail,
                               uint32_t leftAvail, const int16_t* residual, uint8_t chromaMode) {
    // Rejected before any address is formed, so the picture and the withheld note stay untouched.
    if (chromaMode > 3) return Status::kGeneral;
    const PictureBuffer* pb = work->currentPictureView;
    const MbRows rows =
        (work->fieldPicture && work->decoderPicture) ? MbRows::kFieldPicture : MbRows::kFrame;
    uint32_t pitch = 0;
    uint8_t* dst =
        MbPlaneAddress(pb->chromaOrigin, pb->chromaStride, 8, rows, RowPosition(rec, work), &pitch);
    auto predict = [&](uint8_t* d, uint32_t dp) {
        return ReconChromaBlockSse2(d, dp, residual, topAvail, leftAvail, chromaMode);
    };
    // AvailabilityOf takes left before top, the reverse of this function's parameters.
    const MbAvail avail = AvailabilityOf(work, leftAvail, topAvail);
    if (!ReadsWithheld(chromaMode, true, avail)) return predict(dst, pitch);
    NoteWithheld(work);
    // Eight lines, with a two-byte corner because one chroma sample position is an interleaved
    // Cb/Cr pair.
    return PredictWithheld(dst, pitch, 8, 2, avail, predict);
}

// One left flag covers all eight chroma lines, as the SSE2 block requires.
Status ReconChromaIntraMbRec(const DecoderMbRecord* rec, MbRowWork* work) {
    const uint32_t left = Usable(work->leftIntraModes, work->constrainedIntraPred);
    const uint32_t top = Usable(work->topIntraModes, work->constrainedIntraPred);
    return ReconChromaIntraRecSse2(rec, work, top, left, work->chromaResidual,
                                   rec->intraChromaPredMode);
}

}  // namespace zx
