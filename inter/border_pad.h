// Luma border padding of a reference picture: a 32-sample border on every side that repeats
// the nearest edge sample, so that reads up to 32 samples outside the picture return what a
// read with clamped coordinates would (H.264 8.4.2.2.1, picture size in whole macroblocks).
#pragma once

#include <cstdint>

namespace zx {

struct HalfPelCache;

// regionStart is the byte 32 lines above and 32 columns left of sample (0, 0); the picture is
// 16 mbWidth x 16 mbRows samples. Only border bytes are written.
void PadLumaPlaneBorder(uint8_t* regionStart, uint32_t pitch, uint32_t mbWidth, uint32_t mbRows);
// Frame-addressed padding of the cache's picture, whatever its parity.
void PadPictureBorders(HalfPelCache* cache);

}  // namespace zx
