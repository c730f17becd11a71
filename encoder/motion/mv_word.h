// The packed vector word of the motion searches: x in the low 16 bits, y in the high 16.
#pragma once

#include <cstdint>

namespace zx::mv_word {

inline int16_t X(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int16_t Y(uint32_t v) { return static_cast<int16_t>(v >> 16); }
inline uint32_t Pack(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) & 0xFFFF) << 16;
}

}  // namespace zx::mv_word
