/*
 * Computes, for each packed QP and both roundings, the largest deviation sum that keeps a 4x4
 * block's AC levels at zero, and serves it from a table built on the first call.
 */
#include "encoder/transform/ac_zero_bound.h"

#include <algorithm>
#include <array>

#include "encoder/transform/quant.h"

namespace zx {

namespace {

int32_t BoundOf(uint8_t packedQp, uint32_t rounding) {
    static constexpr int64_t kGain[4] = {1, 2, 1, 2};
    const QuantParams4x4 p = MakeQuantParams4x4(packedQp, rounding);
    // Largest |coefficient| x multiplier that still shifts down to 0 once the rounding is added.
    // Divided by gain x multiplier, rounding down, it limits the sum for one position; the
    // smallest limit wins.
    const int64_t room = (int64_t{1} << p.shift[0]) - int64_t{p.rounding[0]} - 1;
    if (room < 0) return -1;
    int64_t bound = room;
    // Row and column parities pick the multiplier; (0, 0) is the DC, which the bound leaves out.
    for (int u = 0; u < 2; ++u) {
        for (int v = 0; v < 4; ++v) {
            if (u == 0 && v == 0) continue;
            bound =
                std::min<int64_t>(bound, room / (kGain[u] * kGain[v] * p.multipliers[4 * u + v]));
        }
    }
    return static_cast<int32_t>(bound);
}

}  // namespace

int32_t AcZeroLevelSumBound(uint8_t packedQp, bool intraRounding) {
    static const std::array<int32_t, 108> kTable = [] {
        std::array<int32_t, 108> t{};
        for (int intra = 0; intra < 2; ++intra) {
            for (int d = 0; d < 9; ++d) {
                for (int m = 0; m < 6; ++m) {
                    // QP / 6 sits in the low five bits, QP % 6 above: QP 26 packs to 4 | 2 << 5 =
                    // 68 and lands at index 26.
                    const auto qp = static_cast<uint8_t>(d | m << 5);
                    const int qbits = QuantShift(qp);
                    t[54 * intra + 6 * d + m] =
                        BoundOf(qp, intra ? IntraRounding(qbits) : InterRounding(qbits));
                }
            }
        }
        return t;
    }();
    return kTable[54 * (intraRounding ? 1 : 0) + 6 * PackedQpDiv6(packedQp) +
                  PackedQpMod6(packedQp)];
}

}  // namespace zx
