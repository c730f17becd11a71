// Implicit bi-prediction weights from order counts: the distance scale of the current picture
// (or field) between its two references.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace zx {

// Weights (w0, w1) for references of order counts poc0 and poc1 seen from order count cur;
// left as they are (the caller's 32 and 32) when the counts are equal or the scaled distance
// falls outside the range the weights may take. Differences in 64 bits: hostile counts must
// not overflow.
inline void ImplicitWeightsOf(int32_t cur, int32_t poc0, int32_t poc1, int32_t* w0, int32_t* w1) {
    if (poc0 == poc1) return;
    const auto td = static_cast<int32_t>(std::clamp<int64_t>(int64_t{poc1} - poc0, -128, 127));
    const auto tb = static_cast<int32_t>(std::clamp<int64_t>(int64_t{cur} - poc0, -128, 127));
    const int32_t tx = (16384 + std::abs(td / 2)) / td;
    const int32_t dsf = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
    if ((dsf >> 2) < -64 || (dsf >> 2) > 128) return;
    *w1 = dsf >> 2;
    *w0 = 64 - *w1;
}

}  // namespace zx
