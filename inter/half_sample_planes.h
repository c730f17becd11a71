// The planar layout of a half-sample cache: three planes beside the padded luma plane holding,
// for every sample position, the 6-tap half samples b (right), h (below) and j (centre) of
// H.264 8.4.2.2.1. Sample (x, y) of a plane lies at plane + (32 + y) pitch + 32 + x; a build
// computes columns -24 .. W + 23 of lines -19 .. H + 18.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/simd.h"

namespace zx {

struct HalfPelCache;

// The three half-sample planes of lines [y0, y1) over columns -24 .. w + 23 (w a multiple of
// 16), from the padded luma plane at origin (sample (0, 0)); outputs at the same offsets from
// oH, oV and oC. Reads columns -26 .. w + 26 of lines y0 - 2 .. y1 + 2.
using HalfSampleLinesFn = void (*)(const uint8_t* origin, ptrdiff_t pitch, uint8_t* oH, uint8_t* oV,
                                   uint8_t* oC, int32_t w, int32_t y0, int32_t y1);
void HalfSampleLinesPlain(const uint8_t* origin, ptrdiff_t pitch, uint8_t* oH, uint8_t* oV,
                          uint8_t* oC, int32_t w, int32_t y0, int32_t y1);
void HalfSampleLinesSse2(const uint8_t* origin, ptrdiff_t pitch, uint8_t* oH, uint8_t* oV,
                         uint8_t* oC, int32_t w, int32_t y0, int32_t y1);
inline constexpr KernelPair<HalfSampleLinesFn> kHalfSampleLinesPair{
    "HalfSampleLines", HalfSampleLinesPlain, HalfSampleLinesSse2};

// Builds both halves lazily (two-half protocol); on a created cache while planesPending is set.
// The luma border is padded once per content before either half filters.
void EnsureHalfPelPlanesBuilt(HalfPelCache* cache);
// The halves: region above plus macroblock rows [0, height16 / 32), and the rest plus the
// region below. They honour the pad-only word and rely on the border being padded. A
// field-addressed cache gets no planar data (the frame store keeps no field border for it).
void InterpolateHalfPelPlanesUpper(HalfPelCache* cache);
void InterpolateHalfPelPlanesLower(HalfPelCache* cache);
// Pads the border of the addressed lines, then (unless padOnly) computes rows
// [firstMbRow, endMbRow), the region above when firstMbRow is 0 and below when endMbRow is
// mbRows. regionStart is 32 lines above and 32 bytes left of sample (0, 0).
void InterpolateHalfPelPlanesBand(uint8_t* regionStart, uint8_t* planeH, uint8_t* planeV,
                                  uint8_t* planeCentre, uint32_t pitch, uint32_t mbWidth,
                                  uint32_t mbRows, uint32_t firstMbRow, uint32_t endMbRow,
                                  uint32_t padOnly);
void InterpolateHalfPelPlanesBandNoPad(const uint8_t* regionStart, uint8_t* planeH, uint8_t* planeV,
                                       uint8_t* planeCentre, uint32_t pitch, uint32_t mbWidth,
                                       uint32_t mbRows, uint32_t firstMbRow, uint32_t endMbRow);
// Encoder bands: frame addressing, no padding (the caller pads first and clears planesPending
// after the last band).
void InterpolateHalfPelPlanesPicture(HalfPelCache* cache, uint32_t firstMbRow, uint32_t endMbRow);
void InterpolateHalfPelPlanesWhole(HalfPelCache* cache);

}  // namespace zx
