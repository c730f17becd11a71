/*
 * Extends the luma samples outward by 32 in every direction. PadPictureBorders turns the picture's
 * luma origin into the start of the padded region and passes the picture size in macroblocks to
 * PadLumaPlaneBorder.
 */
#include "inter/border_pad.h"

#include <cstring>

#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"

namespace zx {

namespace {

constexpr uint32_t kBorder = 32;

}  // namespace

void PadLumaPlaneBorder(uint8_t* regionStart, uint32_t pitch, uint32_t mbWidth, uint32_t mbRows) {
    if (mbWidth == 0 || mbRows == 0) return;
    const uint32_t w = 16 * mbWidth;
    const uint32_t h = 16 * mbRows;
    uint8_t* origin = regionStart + kBorder * pitch + kBorder;
    // Sides of every picture line, then whole lines above and below (corners included).
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* line = origin + y * pitch;
        std::memset(line - kBorder, line[0], kBorder);
        std::memset(line + w, line[w - 1], kBorder);
    }
    // Must follow the loop above: top and bottom start in the left border of the first and last
    // picture line, so each copy takes its corner samples from sides that are already filled.
    const uint32_t lineBytes = w + 2 * kBorder;
    const uint8_t* top = origin - kBorder;
    const uint8_t* bottom = origin + (h - 1) * pitch - kBorder;
    for (uint32_t k = 1; k <= kBorder; ++k) {
        std::memcpy(origin - k * pitch - kBorder, top, lineBytes);
        std::memcpy(origin + (h - 1 + k) * pitch - kBorder, bottom, lineBytes);
    }
}

void PadPictureBorders(HalfPelCache* c) {
    const PictureBuffer* b = c->picture;
    PadLumaPlaneBorder(b->lumaOrigin - kBorder * b->lumaStride - kBorder, b->lumaStride,
                       b->alignedWidth / 16, b->alignedHeight / 16);
}

}  // namespace zx
