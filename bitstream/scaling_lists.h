// The default scaling lists of H.264 Tables 7-3 and 7-4, shared by the decoder's slice set-up
// and the encoder's parameter sets.
#pragma once

#include <cstdint>

namespace zx {

// Default scaling list i (0..5 the 4x4 lists, 6 and 7 the 8x8 ones), in zig-zag order.
const uint8_t* DefaultScalingList(int i);

}  // namespace zx
