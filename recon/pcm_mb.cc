// I_PCM macroblocks stored into the picture.
#include "recon/pcm_mb.h"

#include <cstddef>
#include <cstring>

#include "base/coeff_layout.h"
#include "base/picture.h"
#include "base/row_records.h"
#include "recon/intra_mb.h"

namespace zx {

namespace {

// Where the samples go. With field addressing lines step by two pitches and a bottom
// macroblock starts one line lower; in one field of an interleaved pair (interleavedView) a
// macroblock row spans twice its lines.
struct PcmPlacement {
    // Both positions count whole macroblocks; PcmDestination turns them into lines and bytes.
    uint32_t mbX;
    uint32_t mbY;
    bool fieldAddressing;
    // PcmDestination reads this and bottom only when fieldAddressing is set, so in frame
    // addressing they have no effect.
    bool interleavedView;
    bool bottom;
};

uint8_t* PcmDestination(uint8_t* origin, uint32_t stride, uint32_t mbRows, const PcmPlacement& at,
                        size_t* pitch) {
    *pitch = static_cast<size_t>(stride) * (at.fieldAddressing ? 2 : 1);
    size_t line = static_cast<size_t>(mbRows) * at.mbY;
    if (at.fieldAddressing) {
        if (at.interleavedView) line *= 2;
        if (at.bottom) line += 1;
    }
    // One macroblock is 16 bytes wide in both planes, because a chroma row holds eight Cb/Cr
    // pairs.
    return origin + line * stride + 16 * static_cast<size_t>(at.mbX);
}

void StorePcmSamples(const int16_t* levels, const PictureBuffer& pb, const PcmPlacement& at) {
    size_t pitch = 0;
    uint8_t* luma = PcmDestination(pb.lumaOrigin, pb.lumaStride, 16, at, &pitch);
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) {
            luma[r * pitch + x] = static_cast<uint8_t>(levels[kLumaLevels + 16 * r + x]);
        }
    }
    // This call overwrites pitch with the chroma value, so the luma loop has to be finished before
    // it.
    uint8_t* chroma = PcmDestination(pb.chromaOrigin, pb.chromaStride, 8, at, &pitch);
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = chroma + r * pitch;
        for (int k = 0; k < 8; ++k) {
            row[2 * k] = static_cast<uint8_t>(levels[kCbAcLevels + 8 * r + k]);
            row[2 * k + 1] = static_cast<uint8_t>(levels[kCrAcLevels + 8 * r + k]);
        }
    }
}

}  // namespace

void StorePcmMacroblock(SliceMbContext* ctx) {
    // Without a picture or levels nothing is written and the caller gets no signal.
    if (ctx->picture == nullptr || ctx->coeffLevels == nullptr) return;
    PictureBuffer& pb = ctx->picture->pictureBuffer;
    // The same placement as the intra reconstruction: field pictures by field rows, MBAFF pairs
    // by pair position.
    MbRows kind = MbRows::kFrame;
    // The field picture test comes first, so fieldMode counts only when it fails. A field picture
    // whose buffer is not decoderOwned falls through to the fieldMode tests.
    if (ctx->fieldPic && pb.decoderOwned) {
        kind = MbRows::kFieldPicture;
    } else if (ctx->fieldMode == 1) {
        kind = MbRows::kPairFrame;
    } else if (ctx->fieldMode == 2) {
        kind = MbRows::kPairField;
    }
    const MbPosition pos{ctx->mbX,      ctx->mbY,     ctx->mbAddr,
                         ctx->widthMbs, pb.fieldView, ctx->bottomField};
    const int16_t* levels = ctx->coeffLevels->level;
    uint32_t pitch = 0;
    uint8_t* luma = MbPlaneAddress(pb.lumaOrigin, pb.lumaStride, 16, kind, pos, &pitch);
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) {
            luma[r * pitch + x] = static_cast<uint8_t>(levels[kLumaLevels + 16 * r + x]);
        }
    }
    // pitch is reused for the chroma plane from here on.
    uint8_t* chroma = MbPlaneAddress(pb.chromaOrigin, pb.chromaStride, 8, kind, pos, &pitch);
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = chroma + r * pitch;
        for (int k = 0; k < 8; ++k) {
            row[2 * k] = static_cast<uint8_t>(levels[kCbAcLevels + 8 * r + k]);
            row[2 * k + 1] = static_cast<uint8_t>(levels[kCrAcLevels + 8 * r + k]);
        }
    }
}

void StorePcmMacroblockFast(const DecoderMbRecord* rec, const MbRowWork* work) {
    const PictureBuffer* pb = work->currentPictureView;
    if (pb == nullptr) return;
    // Both flags are needed for field addressing; with either one clear the macroblock is stored
    // on consecutive frame lines, whatever bottomFieldMb says.
    const bool fieldPicture = work->fieldPicture && work->decoderPicture;
    const PcmPlacement at{rec->mbX, rec->mbY, fieldPicture, fieldPicture && pb->fieldView,
                          work->bottomFieldMb != 0};
    StorePcmSamples(rec->coeffLevels.level, *pb, at);
}

}  // namespace zx
