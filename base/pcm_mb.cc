// PCM store and slice context reset.
#include "base/pcm_mb.h"

#include <cstring>

#include "base/picture.h"
#include "recon/coeff_layout.h"

namespace zx {

// Copies one PCM macroblock from the level array into the picture, narrowing each level to a byte.
// Without a picture or levels it returns silently and writes nothing.
void StorePcmMacroblock(SliceMbContext* ctx) {
    if (ctx->picture == nullptr || ctx->coeffLevels == nullptr) return;
    const PictureBuffer& pb = ctx->picture->pictureBuffer;
    const int16_t* levels = ctx->coeffLevels->level;
    const bool field = ctx->fieldMode == 2;
    const uint32_t lumaPitch = pb.lumaStride * (field ? 2 : 1);
    const uint32_t chromaPitch = pb.chromaStride * (field ? 2 : 1);
    const uint32_t lumaLine = 16 * ctx->mbY + (field && ctx->bottomField ? 1 : 0);
    const uint32_t chromaLine = 8 * ctx->mbY + (field && ctx->bottomField ? 1 : 0);
    uint8_t* luma = pb.lumaOrigin + static_cast<size_t>(lumaLine) * pb.lumaStride + 16 * ctx->mbX;
    // Chroma also advances 16 bytes per macroblock, because its 8 Cb and 8 Cr samples alternate in
    // one row.
    uint8_t* chroma =
        pb.chromaOrigin + static_cast<size_t>(chromaLine) * pb.chromaStride + 16 * ctx->mbX;
    for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) {
            luma[static_cast<size_t>(r) * lumaPitch + x] =
                static_cast<uint8_t>(levels[kLumaLevels + 16 * r + x]);
        }
    }
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = chroma + static_cast<size_t>(r) * chromaPitch;
        for (int k = 0; k < 8; ++k) {
            row[2 * k] = static_cast<uint8_t>(levels[kCbAcLevels + 8 * r + k]);
            row[2 * k + 1] = static_cast<uint8_t>(levels[kCrAcLevels + 8 * r + k]);
        }
    }
}

// Pointers are dropped without being freed, so their targets need another owner. Members not
// listed, such as coeffLevels, keep their values.
void ResetSliceMbContext(uint32_t ignored, uint32_t widthMbs, SliceMbContext* ctx) {
    (void)ignored;
    ctx->widthMbs = widthMbs;
    ctx->picture = nullptr;
    ctx->deblockGrid = nullptr;
    ctx->refIdxMap = nullptr;
    ctx->sliceType = 0;
    ctx->fieldPic = 0;
    ctx->bottomField = 0;
    ctx->fieldMode = 0;
    ctx->inferredFieldMode = 0;
    ctx->mbaffFrame = 0;
    ctx->entropyCodingMode = 0;
    ctx->cabac = 0;
    ctx->cabacNoReset = 0;
    ctx->mbInfo = nullptr;
    ctx->predState = nullptr;
    ctx->cabacDecoder = nullptr;
    std::memset(ctx->levelWeights, 16, sizeof(ctx->levelWeights));
}

}  // namespace zx
