// Converters between host pixel formats and the encoder's planar 4:2:0 and packed 4:2:2 ('2vuy':
// Cb, Y0, Cr, Y1 per pixel pair) layouts, with the RGB-to-YCbCr tables they need.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "base/status.h"

namespace zx {

struct RgbToYuvTables {
    uint8_t* luma299;  // [256] trunc(0.299 i), single precision
    uint8_t* luma587;
    uint8_t* luma114;
    int16_t* chroma1687;  // [1024] trunc(k i)
    int16_t* chroma3313;
    int16_t* chroma5;  // not read by the converters
    int16_t* chroma4187;
    int16_t* chroma0813;
    uint8_t* gamma8;    // [256]
    uint16_t* gamma10;  // [1024]
};

// kParam for a null address, kNoMemory when an allocation fails (nothing is left then and
// *out is null).
Status RgbToYuvTablesCreate(RgbToYuvTables** out);
void RgbToYuvTablesFree(RgbToYuvTables* t);
// gamma as 16.16 fixed point; 2.2 (144179) gives the identity.
Status BuildGammaTables(int32_t gamma, uint8_t* gamma8, uint16_t* gamma10);

// 32-bit ARGB (alpha ignored) into planar 4:2:0 of planeWidth stride (chroma planeWidth / 2);
// a last odd row or column pairs with itself. *width and *height give the source size.
void ConvertArgb32ToYuv420(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                           const uint32_t* width, const uint32_t* height, uint32_t planeWidth,
                           uint32_t planeHeight, uint32_t srcRowBytes, const RgbToYuvTables* t);

// A contiguous planar picture (Y width x height, then Cb and Cr of width/2 x height/2) into
// '2vuy' rows; chroma goes into the first row of each row pair only, which is what the row-pair
// importer reads.
void Yuv420ToUyvy(const uint8_t* planar, uint32_t width, uint32_t height, uint8_t* dst,
                  uint32_t dstRowBytes);
// Its two forms: rows of any even width, the chroma bytes of the second row of each pair left as
// they were.
using Yuv420ToUyvyFn = void (*)(const uint8_t* planar, uint32_t width, uint32_t height,
                                uint8_t* dst, uint32_t dstRowBytes);
void Yuv420ToUyvyPlain(const uint8_t* planar, uint32_t width, uint32_t height, uint8_t* dst,
                       uint32_t dstRowBytes);
void Yuv420ToUyvySse2(const uint8_t* planar, uint32_t width, uint32_t height, uint8_t* dst,
                      uint32_t dstRowBytes);
inline constexpr KernelPair<Yuv420ToUyvyFn> kYuv420ToUyvyPair{"Yuv420ToUyvy", Yuv420ToUyvyPlain,
                                                              Yuv420ToUyvySse2};

}  // namespace zx
