// The packed pixel format the encoder imports and the decoder outputs.
#pragma once

#include <cstdint>

namespace zx {

inline constexpr uint32_t kPixelFormat2vuy = 0x32767579;  // '2vuy': Cb Y0 Cr Y1, 8 bits each

}  // namespace zx
