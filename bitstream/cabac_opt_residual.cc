// OptimizedCabacDecoder: residual_block_cabac (coded_block_flag, significance map, levels) of
// every block of a macroblock, with plain or scaling-weighted levels (H.264 clauses 7.3.5.3.3,
// 9.3.2.7, 9.3.3.1.1.9 and 9.3.3.1.3).
#include <cstring>

#include "base/coeff_layout.h"
#include "base/simd.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/cabac_opt_impl.h"

namespace zx {

namespace {

using optcabac::Bypass;
using optcabac::Decision;
using optcabac::DecisionSelect;

struct CategoryOffsets {
    uint16_t sig[2];   // frame, field
    uint16_t last[2];  // frame, field
    uint16_t level;
};

// ctxIdxOffset plus ctxBlockCatOffset of ctxBlockCat 0..5 (Tables 9-34, 9-40). The AC
// categories 1 and 4 count levelListIdx from 0 at scan position 1.
constexpr CategoryOffsets kCategory[6] = {
    {{105, 277}, {166, 338}, 227}, {{120, 292}, {181, 353}, 237}, {{134, 306}, {195, 367}, 247},
    {{149, 321}, {210, 382}, 257}, {{152, 324}, {213, 385}, 266}, {{402, 436}, {417, 451}, 426},
};

// The last flags of each category lie at one distance from its significance flags, in frames
// and in fields alike: the map loop walks one pointer.
constexpr bool LastAtFixedDistance() {
    for (int c = 0; c < 6; ++c) {
        const int d = kCategory[c].last[0] - kCategory[c].sig[0];
        if (kCategory[c].last[1] - kCategory[c].sig[1] != d || d != (c == 5 ? 15 : 61))
            return false;
    }
    return true;
}
static_assert(LastAtFixedDistance());

// coded_block_flag neighbours as bit positions in a word holding the macroblock's own flags in
// bits 0-15 and the neighbour macroblock's in bits 16-31: by luma4x4BlkIdx for luma, by
// 4 * iCbCr + chroma4x4BlkIdx for chroma AC (the chroma words keep the DC flags in bits 8-9).
constexpr uint8_t kLumaLeftBit[16] = {21, 0, 23, 2, 1, 4, 3, 6, 29, 8, 31, 10, 9, 12, 11, 14};
constexpr uint8_t kLumaTopBit[16] = {26, 27, 0, 1, 30, 31, 4, 5, 2, 3, 8, 9, 6, 7, 12, 13};
constexpr uint8_t kChromaLeftBit[8] = {17, 0, 19, 2, 21, 4, 23, 6};
constexpr uint8_t kChromaTopBit[8] = {18, 19, 0, 1, 22, 23, 4, 5};

// The arithmetic state and the coded_block_flag words of one macroblock's residual, kept in
// locals (registers) while its blocks are decoded.
struct ResidualWork {
    optcabac::ArithState a;
    uint8_t* contexts;
    uint32_t lumaLeft;    // own luma flags | left neighbour's << 16
    uint32_t lumaTop;     // own luma flags | top neighbour's << 16
    uint32_t chromaLeft;  // the same for chroma (AC bits 0-7, DC bits 8-9)
    uint32_t chromaTop;
    uint32_t dcInc;  // luma DC: condTermFlagA + 2 condTermFlagB
    uint32_t lumaDcCbf;
    bool field;
};

// A neighbour's flags, or every flag set (intra) or clear (inter) when it is not available.
inline uint32_t NeighbourFlags(const OptCabacMbState* r, uint32_t bits, uint32_t intra) {
    return (r->flags & kOptMbAvailable) ? bits : (intra ? 0xFFFFu : 0u);
}

[[gnu::always_inline]] inline ResidualWork StartResidual(OptCabacEngine* e,
                                                         const OptCabacMbState* top,
                                                         const OptCabacMbState* left,
                                                         uint32_t intra, bool field) {
    ResidualWork w;
    w.a = optcabac::TakeArith(e);
    w.contexts = e->contexts;
    w.lumaLeft = e->lumaCbf | NeighbourFlags(left, left->lumaCbf, intra) << 16;
    w.lumaTop = e->lumaCbf | NeighbourFlags(top, top->lumaCbf, intra) << 16;
    w.chromaLeft = e->chromaCbf | NeighbourFlags(left, left->chromaCbf, intra) << 16;
    w.chromaTop = e->chromaCbf | NeighbourFlags(top, top->chromaCbf, intra) << 16;
    w.dcInc = (NeighbourFlags(left, left->lumaDcCbf, intra) & 1) +
              2 * (NeighbourFlags(top, top->lumaDcCbf, intra) & 1);
    w.lumaDcCbf = e->lumaDcCbf;
    w.field = field;
    return w;
}

void FinishResidual(const ResidualWork& w, OptCabacEngine* e) {
    optcabac::PutArith(w.a, e);
    e->lumaCbf = static_cast<uint16_t>(w.lumaLeft);
    e->chromaCbf = static_cast<uint16_t>(w.chromaLeft);
    e->lumaDcCbf = static_cast<uint8_t>(w.lumaDcCbf);
}

// condTermFlagA + 2 condTermFlagB of coded_block_flag for block blk (chroma: 4 * iCbCr + the
// block) of category kCat.
template <int kCat>
inline uint32_t CodedBlockFlagInc(const ResidualWork& w, int blk) {
    if constexpr (kCat == 0) {
        return w.dcInc;
    } else if constexpr (kCat == 3) {
        return ((w.chromaLeft >> (24 + blk)) & 1) + 2 * ((w.chromaTop >> (24 + blk)) & 1);
    } else if constexpr (kCat == 4) {
        return ((w.chromaLeft >> kChromaLeftBit[blk]) & 1) +
               2 * ((w.chromaTop >> kChromaTopBit[blk]) & 1);
    } else {
        return ((w.lumaLeft >> kLumaLeftBit[blk]) & 1) + 2 * ((w.lumaTop >> kLumaTopBit[blk]) & 1);
    }
}

template <int kCat>
inline void MarkCoded(ResidualWork& w, int blk) {
    if constexpr (kCat == 0) {
        w.lumaDcCbf = 1;
    } else if constexpr (kCat == 3) {
        w.chromaLeft |= 1u << (8 + blk);
        w.chromaTop |= 1u << (8 + blk);
    } else if constexpr (kCat == 4) {
        w.chromaLeft |= 1u << blk;
        w.chromaTop |= 1u << blk;
    } else {
        w.lumaLeft |= 1u << blk;
        w.lumaTop |= 1u << blk;
    }
}

// The Exp-Golomb-0 suffix of coeff_abs_level_minus1 (rare: levels above 14), bounded as in
// UnaryExpGolomb. The state goes in and out by value: were its address taken, the callers'
// loops would keep the state in memory, storing it after every bin.
struct SuffixResult {
    optcabac::ArithState a;
    int value;
};

[[gnu::noinline]] SuffixResult LevelSuffix(optcabac::ArithState a) {
    int k = 0;
    int value = 0;
    while (Bypass(&a)) {
        value += 1 << k;
        if (++k >= optcabac::kMaxSuffixOrder) break;
    }
    while (k-- > 0) value += static_cast<int>(Bypass(&a)) << k;
    return {a, value};
}

// Contexts of coeff_abs_level_minus1 (offsets from the category's first) by a block's level
// state: 0-3 while no level above 1 has appeared, counting the levels of 1 (up to 3); 4-7 after,
// counting the levels above 1 (1 up to 4). The first prefix bin's context is 1 + min(ones, 3)
// or 0, the others' 5 + min(levels above 1, 4); then the state after a level of 1 or above 1.
struct LevelState {
    uint8_t firstCtx;
    uint8_t restCtx;
    uint8_t afterOne;
    uint8_t afterAbove;
};
constexpr LevelState kLevelStates[8] = {
    {1, 5, 1, 4}, {2, 5, 2, 4}, {3, 5, 3, 4}, {4, 5, 3, 4},
    {0, 6, 4, 5}, {0, 7, 5, 6}, {0, 8, 6, 7}, {0, 9, 7, 7},
};

// Significance map and levels of a block of category kCat known to be coded; levels go to
// out[position] (times weights[position] when kWeighted). Returns the number of levels.
template <int kCat, bool kWeighted>
[[gnu::always_inline]] inline int DecodeCoefficients(optcabac::ArithState& a, uint8_t* contexts,
                                                     bool field, int16_t* out,
                                                     const uint8_t* weights) {
    constexpr int cat = kCat;
    constexpr int numCoeff = cat == 5 ? 64 : (cat == 3 ? 4 : (cat == 1 || cat == 4 ? 15 : 16));
    constexpr int lastDistance = cat == 5 ? 15 : 61;
    const CategoryOffsets& o = kCategory[cat];
    uint8_t* sig = contexts + o.sig[field ? 1 : 0];
    const uint8_t* sigInc8x8 = field ? kSigCoeffInc8x8Field : kSigCoeffInc8x8Frame;
    uint8_t pos[64];
    int n = 0;
    int i = 0;
    for (; i < numCoeff - 1; ++i) {
        const int sigInc = cat == 5 ? sigInc8x8[i] : (cat == 3 ? (i < 2 ? i : 2) : i);
        // The significance flags are close to random, the last flags mostly 0: the former
        // take the branch-free decision, the latter the one that branches.
        if (!DecisionSelect(&a, sig + sigInc)) continue;
        pos[n++] = static_cast<uint8_t>(i);
        const int lastInc = cat == 5 ? kLastCoeffInc8x8[i] : (cat == 3 ? (i < 2 ? i : 2) : i);
        if (Decision(&a, sig + lastDistance + lastInc)) break;
    }
    if (i == numCoeff - 1) pos[n++] = static_cast<uint8_t>(numCoeff - 1);

    // coeff_abs_level_minus1: the first bin's context counts the levels of 1 so far (up to 3)
    // until a level above 1 appears; the other prefix bins count those levels (up to 4). One
    // state walks kLevelStates.
    uint8_t* level = contexts + o.level;
    size_t state = 0;
    for (int k = n - 1; k >= 0; --k) {
        int magnitude = 1;
        const LevelState& ls = kLevelStates[state];
        if (Decision(&a, level + ls.firstCtx)) {
            uint8_t* r = level + ls.restCtx;
            state = ls.afterAbove;
            magnitude = 2;
            while (magnitude < 15 && Decision(&a, r)) ++magnitude;
            if (magnitude == 15) {
                const SuffixResult suffix = LevelSuffix(a);
                a = suffix.a;
                magnitude += suffix.value;
            }
        } else {
            state = ls.afterOne;
        }
        const int value = Bypass(&a) ? -magnitude : magnitude;
        const int p = pos[k];
        if constexpr (kWeighted) {
            out[p] = static_cast<int16_t>(static_cast<uint16_t>(value) * weights[p]);
        } else {
            (void)weights;
            out[p] = static_cast<int16_t>(value);
        }
    }
    return n;
}

// coded_block_flag, then the block when it is coded: the number of levels (0: not coded).
template <int kCat, bool kWeighted>
[[gnu::always_inline]] inline int ResidualBlock(ResidualWork& w, int blk, int16_t* out,
                                                const uint8_t* weights) {
    const uint32_t inc = CodedBlockFlagInc<kCat>(w, blk);
    if (!Decision(&w.a, w.contexts + 85 + 4 * kCat + inc)) return 0;
    MarkCoded<kCat>(w, blk);
    return DecodeCoefficients<kCat, kWeighted>(w.a, w.contexts, w.field, out, weights);
}

// One block of a category known only at run time (categories past 4 are 5), on the engine.
template <bool kWeighted>
int ResidualBlockOfCat(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                       const OptCabacMbState* left, int blk, int comp, int cat, uint32_t intra,
                       int16_t* out, const uint8_t* weights) {
    ResidualWork w = StartResidual(e, top, left, intra, si->fieldPicFlag != 0);
    int n = 0;
    switch (cat) {
        case 0:
            n = ResidualBlock<0, kWeighted>(w, 0, out, weights);
            break;
        case 1:
            n = ResidualBlock<1, kWeighted>(w, blk, out, weights);
            break;
        case 2:
            n = ResidualBlock<2, kWeighted>(w, blk, out, weights);
            break;
        case 3:
            n = ResidualBlock<3, kWeighted>(w, comp, out, weights);
            break;
        case 4:
            n = ResidualBlock<4, kWeighted>(w, 4 * comp + blk, out, weights);
            break;
        default:
            n = ResidualBlock<5, kWeighted>(w, blk, out, weights);
            break;
    }
    FinishResidual(w, e);
    return n;
}

template <int kCount>
inline void ClearLevels(int16_t* p) {
    if constexpr (kCount * sizeof(int16_t) % 16 == 0) {
        simd::ZeroBytes<kCount * sizeof(int16_t)>(p);
    } else {
        std::memset(p, 0, kCount * sizeof(int16_t));
    }
}

}  // namespace

int DecodeResidualBlock(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                        const OptCabacMbState* left, int maxNumCoeff, int blockIndex, int comp,
                        int ctxBlockCat, uint32_t intra, int16_t* out) {
    (void)maxNumCoeff;
    return ResidualBlockOfCat<false>(e, si, top, left, blockIndex, comp, ctxBlockCat, intra, out,
                                     nullptr);
}

int DecodeResidualBlockWeighted(OptCabacEngine* e, const OptCabacSliceInfo* si,
                                const OptCabacMbState* top, const OptCabacMbState* left,
                                int maxNumCoeff, int blockIndex, int comp, int ctxBlockCat,
                                uint32_t intra, int16_t* out, const uint8_t* weights) {
    (void)maxNumCoeff;
    return ResidualBlockOfCat<true>(e, si, top, left, blockIndex, comp, ctxBlockCat, intra, out,
                                    weights) != 0;
}

int DecodeLumaDcWeighted(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                         const OptCabacMbState* left, int16_t* out, uint8_t weight) {
    uint8_t flat[16];
    std::memset(flat, weight, sizeof(flat));
    return DecodeResidualBlockWeighted(e, si, top, left, 16, 0, 0, 0, 1, out, flat);
}

void DecodeMbResidual(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                      const OptCabacMbState* left, uint32_t intra16x16, uint32_t iNxN, uint32_t cbp,
                      uint8_t* codedFlags, uint32_t transform8x8, const SliceMbContext* ctx) {
    int16_t* levels = e->coeffOut;
    const bool weighted = ctx != nullptr && ctx->weightedLevels;
    const uint32_t intra = (intra16x16 || iNxN) ? 1 : 0;
    // Levels are stored as coded (the dequantisation applies the scaling-list weights). Only
    // the levels that reconstruction reads are cleared first: the DC block of Intra 16x16, the
    // 64 levels of each 8x8 block that the pattern marks, the chroma DC blocks with any chroma
    // pattern and the AC blocks with pattern 2.
    ResidualWork w = StartResidual(e, top, left, intra, si->fieldPicFlag != 0);
    if (intra16x16) {
        ClearLevels<16>(levels + kLumaDcLevels);
        ResidualBlock<0, false>(w, 0, levels + kLumaDcLevels, nullptr);
    }
    for (int q = 0; q < 4; ++q) {
        if (!(cbp >> q & 1)) continue;
        ClearLevels<64>(levels + kLumaLevels + 64 * q);
        if (transform8x8) {
            // No coded_block_flag for 8x8 blocks of 4:2:0: the block counts as coded.
            w.lumaLeft |= 0xFu << (4 * q);
            w.lumaTop |= 0xFu << (4 * q);
            DecodeCoefficients<5, false>(w.a, w.contexts, w.field, levels + kLumaLevels + 64 * q,
                                         nullptr);
            codedFlags[4 * q] = 1;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const int blk = 4 * q + k;
            int16_t* out = levels + kLumaLevels + 16 * blk;
            const int n = intra16x16 ? ResidualBlock<1, false>(w, blk, out + 1, nullptr)
                                     : ResidualBlock<2, false>(w, blk, out, nullptr);
            codedFlags[blk] = static_cast<uint8_t>(weighted ? (n != 0) : n);
        }
    }
    const uint32_t chroma = cbp >> 4;
    if (chroma != 0) {
        ClearLevels<8>(levels + kCbDcLevels);
        for (int comp = 0; comp < 2; ++comp) {
            ResidualBlock<3, false>(w, comp, levels + (comp ? kCrDcLevels : kCbDcLevels), nullptr);
        }
    }
    if (chroma >= 2) {
        ClearLevels<128>(levels + kCbAcLevels);
        for (int comp = 0; comp < 2; ++comp) {
            for (int b = 0; b < 4; ++b) {
                int16_t* out = levels + (comp ? kCrAcLevels : kCbAcLevels) + 16 * b + 1;
                const int n = ResidualBlock<4, false>(w, 4 * comp + b, out, nullptr);
                codedFlags[16 + 4 * comp + b] = static_cast<uint8_t>(weighted ? (n != 0) : n);
            }
        }
    }
    FinishResidual(w, e);
}

}  // namespace zx
