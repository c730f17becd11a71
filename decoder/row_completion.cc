// Row completion of the macroblock loops.
#include "decoder/row_completion.h"

#include <cstddef>
#include <cstring>

#include "base/picture.h"
#include "base/thread.h"
#include "recon/deblock.h"

namespace zx {
namespace {

// Lines [first, end) of a plane get `side` bytes of their first and last `pattern` bytes on
// each side; the first line is copied into the `outside` lines above when first is 0, the last
// into the lines below when end is the height.
void FillBorderLines(uint8_t* origin, ptrdiff_t stride, uint32_t width, uint32_t height,
                     uint32_t first, uint32_t end, uint32_t side, uint32_t pattern,
                     uint32_t outside) {
    for (uint32_t r = first; r < end; ++r) {
        uint8_t* line = origin + static_cast<ptrdiff_t>(r) * stride;
        for (uint32_t i = 0; i < side; i += pattern) {
            std::memcpy(line - side + i, line, pattern);
            std::memcpy(line + width + i, line + width - pattern, pattern);
        }
    }
    if (first == 0) {
        for (uint32_t r = 1; r <= outside; ++r) {
            std::memcpy(origin - static_cast<ptrdiff_t>(r) * stride - side, origin - side,
                        width + 2 * side);
        }
    }
    if (end == height) {
        const uint8_t* last = origin + static_cast<ptrdiff_t>(height - 1) * stride - side;
        for (uint32_t r = 1; r <= outside; ++r) {
            std::memcpy(origin + static_cast<ptrdiff_t>(height - 1 + r) * stride - side, last,
                        width + 2 * side);
        }
    }
}

}  // namespace

// Border fill of the luma lines from 16 first - 4 to 16 end - 4 (to the coded height when end
// is the last row), chroma lines half of those.
void FillReferenceBorderRows(Picture* pic, uint32_t rowFirst, uint32_t rowEnd) {
    PictureBuffer& b = pic->pictureBuffer;
    if (!b.width || !b.height || !b.chromaWidth || !b.chromaHeight) return;
    // A field's own lines: pitches doubled, one frame line lower for a bottom field.
    const uint32_t field = pic->fieldFlag ? 1 : 0;
    const bool lower = field && b.bottomField;
    const auto ls = static_cast<ptrdiff_t>(b.lumaStride) << field;
    const auto cs = static_cast<ptrdiff_t>(b.chromaStride) << field;
    uint8_t* luma = b.lumaOrigin + (lower ? b.lumaStride : 0);
    uint8_t* chroma = b.chromaOrigin + (lower ? b.chromaStride : 0);
    const uint32_t y0 = rowFirst * 16 >= 4 ? rowFirst * 16 - 4 : 0;
    uint32_t y1 = rowEnd * 16;
    y1 = y1 >= b.height ? b.height : y1 - 4;
    if (y1 <= y0 && y1 != b.height) return;
    FillBorderLines(luma, ls, b.width, b.height, y0, y1, 32, 1, 20);
    const uint32_t c1 = y1 == b.height ? b.chromaHeight : y1 / 2;
    FillBorderLines(chroma, cs, b.chromaWidth, b.chromaHeight, y0 / 2, c1, 16, 2, 8);
}

Status FinishMacroblockRow(LoopFilterContext* lf, Picture* pic, uint32_t r, bool final) {
    if (r == 0) return Status::kOk;
    PictureBuffer& b = pic->pictureBuffer;
    const uint32_t mbRows = (b.height + 15) / 16;
    const uint32_t cols = lf->mbCols;
    if (r > mbRows) return Status::kParam;
    (pic->fieldFlag ? ComputeBoundaryStrengthFastSse2 : ComputeBoundaryStrengthFrameFastSse2)(
        lf, &pic->motion, 0, cols, r - 1, r);
    uint8_t* dest = lf->outputStride > 0 ? lf->outputBase : nullptr;
    const uint32_t destStride = lf->outputStride > 0 ? static_cast<uint32_t>(lf->outputStride) : 0;
    // Deblocking deferred to output leaves the planes as the stream predicts from them; a
    // dithered output goes through the dithering converter, as on the loop filter's road.
    int32_t res = 0;
    if (DeblocksIntoOutput(lf)) {
        res = DeblockRowsIntoOutput(lf, r - 1, r);
    } else if (dest && lf->outputFused && lf->outputDither) {
        res = DeblockRowsWithOutputSse2(lf, 0, cols, r - 1, r, mbRows);
    } else {
        res = DeblockRowsFastSse2(lf, b.lumaOrigin, b.lumaStride, b.chromaOrigin, b.chromaStride, 0,
                                  cols, r - 1, r, dest, destStride, mbRows);
    }
    if (res) return static_cast<Status>(res);
    if (lf->referencePicture) FillReferenceBorderRows(pic, r - 1, r);
    RowProgressPublish(&pic->rowProgress, final ? kRowsComplete : static_cast<int32_t>(r) - 2);
    return Status::kOk;
}

}  // namespace zx
