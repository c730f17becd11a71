// The fast macroblock encoder: the frame of the default encoder (lambda, forced intra, refresh,
// bit budget, the final choice with ties to inter, the mode record), with every decision priced
// by SATD and only the winner coded; an activity measure of the macroblock and its neighbours
// biases the acceptance of the skip mode. Runs while UseSimdKernels is 1 (the encoder library
// clears the fast path otherwise).
#pragma once

#include <array>
#include <cstdint>

#include "base/picture.h"
#include "base/status.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

struct EncoderContext;
struct EncoderSliceContext;

namespace fast_detail {
constexpr std::array<int8_t, 512> MakeActivityBiasTable() {
    std::array<int8_t, 512> t{};
    for (int n = 0; n < 512; ++n) {
        const int v = n < 128   ? 64 - (n + 2) / 4
                      : n < 256 ? 32 - (n - 124) / 8
                                : 16 - (n - 248) / 16;
        t[static_cast<size_t>(n)] = static_cast<int8_t>(v);
    }
    return t;
}
}  // namespace fast_detail

// The skip bias by the mean zero-motion SAD n of a macroblock's neighbourhood: 64 at n = 0,
// 32 at 128, 16 at 256, 0 at 511. Constant data, so no reader sees it half built.
inline constexpr std::array<int8_t, 512> ActivityBiasTable = fast_detail::MakeActivityBiasTable();

// The activity bias of macroblock mbAddr in a picture mbWidth macroblocks wide: over the
// macroblock and its neighbours a - 2, a - 1 (same row), a - W - 1, a - W, a - W + 1 (row
// above), an absent one or an address of 0 or less replaced by a itself, the means of the
// flatness values and of the zero-motion SADs; ActivityBiasTable[sad] (0 outside 0..511) plus
// the flatness mean when it is 1..35.
int32_t FastSkipActivityBias(const Picture* pic, uint32_t mbAddr, uint32_t mbWidth);

// Whether the I_NxN candidates of an intra stage are pruned against the inter cost: never in I
// slices or with Intra 16x16 alone; otherwise when the macroblock lies more than 4 addresses
// after firstMb (the slice's first), no neighbour it holds has intra 4x4 modes, in P slices the
// co-located macroblock of the first list-0 reference was not coded intra, and at most a third
// of the slice's macroblocks so far were intra.
uint8_t FastIntraPrune(const SliceModeDecision& d, const EncoderMbContext* mb, uint32_t firstMb);

// The same contract as EncodeMacroblock; a macroblock whose fast motion search cannot be set up
// (its vector cost table cannot be built) fails with that status.
Status EncodeMacroblockFast(int8_t qp, EncoderContext* enc, EncoderSliceContext* slice,
                            EncoderSliceContext* md, EncoderMbContext* mb);

}  // namespace zx
