// Element helpers of the OptimizedCabacDecoder shared by its macroblock and residual decoders.
#pragma once

#include "bitstream/cabac_opt.h"

namespace zx::optcabac {

// Longest Exp-Golomb suffix order accepted: beyond it the data are corrupt (the values no
// longer fit the 16-bit fields) and the suffix is cut short so that decoding stays bounded.
inline constexpr int kMaxSuffixOrder = 16;

// Exp-Golomb-k suffix in bypass bins (the escape of UEGk), its order capped as above.
template <class S>
inline int ExpGolombBypass(S* e, int k) {
    int value = 0;
    while (Bypass(e)) {
        value += 1 << k;
        if (++k >= kMaxSuffixOrder) break;
    }
    while (k-- > 0) value += static_cast<int>(Bypass(e)) << k;
    return value;
}

// Truncated unary prefix at one context and an Exp-Golomb-k suffix in bypass bins (the tail of
// UEGk): 0 for a first bin 0; else the count of one bins up to cutoff - 1, and at that count
// the count plus the suffix.
template <class S>
inline int UnaryExpGolomb(S* e, uint8_t* ctx, int cutoff, int k) {
    if (!Decision(e, ctx)) return 0;
    int count = 1;
    while (count < cutoff - 1 && Decision(e, ctx)) ++count;
    if (count < cutoff - 1) return count;
    return count + ExpGolombBypass(e, k);
}

}  // namespace zx::optcabac
