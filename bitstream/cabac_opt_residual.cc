// OptimizedCabacDecoder: residual_block_cabac (coded_block_flag, significance map, levels) of
// every block of a macroblock, with plain or scaling-weighted levels (H.264 clauses 7.3.5.3.3,
// 9.3.2.7, 9.3.3.1.1.9 and 9.3.3.1.3).
#include <cstring>

#include "base/coeff_layout.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/cabac_opt_impl.h"

namespace zx {

namespace {

using optcabac::Bypass;
using optcabac::Decision;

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

// 4x4 block (x, y) of luma4x4BlkIdx, and the edge blocks of the neighbours.
constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
constexpr uint8_t kBlkAt[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

inline uint32_t NeighbourBit(const OptCabacMbState* r, uint32_t bits, int bit, uint32_t intra) {
    return (r->flags & kOptMbAvailable) ? (bits >> bit) & 1 : intra;
}

// condTermFlagA + 2 condTermFlagB of coded_block_flag.
uint32_t CodedBlockFlagInc(const OptCabacEngine* e, const OptCabacMbState* top,
                           const OptCabacMbState* left, int cat, int blk, int comp,
                           uint32_t intra) {
    uint32_t a;
    uint32_t b;
    switch (cat) {
        case 0:
            a = NeighbourBit(left, left->lumaDcCbf, 0, intra);
            b = NeighbourBit(top, top->lumaDcCbf, 0, intra);
            break;
        case 3:
            a = NeighbourBit(left, left->chromaCbf, 8 + comp, intra);
            b = NeighbourBit(top, top->chromaCbf, 8 + comp, intra);
            break;
        case 4: {
            const int base = 4 * comp;
            a = (blk & 1) ? (e->chromaCbf >> (base + blk - 1)) & 1
                          : NeighbourBit(left, left->chromaCbf, base + blk + 1, intra);
            b = blk >= 2 ? (e->chromaCbf >> (base + blk - 2)) & 1
                         : NeighbourBit(top, top->chromaCbf, base + blk + 2, intra);
            break;
        }
        default: {
            const int x = kBlkX[blk];
            const int y = kBlkY[blk];
            a = x > 0 ? (e->lumaCbf >> kBlkAt[y][x - 1]) & 1
                      : NeighbourBit(left, left->lumaCbf, kBlkAt[y][3], intra);
            b = y > 0 ? (e->lumaCbf >> kBlkAt[y - 1][x]) & 1
                      : NeighbourBit(top, top->lumaCbf, kBlkAt[3][x], intra);
            break;
        }
    }
    return a + 2 * b;
}

void MarkCoded(OptCabacEngine* e, int cat, int blk, int comp) {
    switch (cat) {
        case 0:
            e->lumaDcCbf = 1;
            break;
        case 3:
            e->chromaCbf = static_cast<uint16_t>(e->chromaCbf | 1u << (8 + comp));
            break;
        case 4:
            e->chromaCbf = static_cast<uint16_t>(e->chromaCbf | 1u << (4 * comp + blk));
            break;
        default:
            e->lumaCbf = static_cast<uint16_t>(e->lumaCbf | 1u << blk);
            break;
    }
}

// Significance map and levels of a block of category kCat known to be coded; levels go to
// out[position] (times weights[position] when kWeighted). Returns the number of levels.
template <int kCat, bool kWeighted>
int DecodeCoefficients(OptCabacEngine* e, int numCoeff, bool field, int16_t* out,
                       const uint8_t* weights) {
    constexpr int cat = kCat;
    const CategoryOffsets& o = kCategory[cat];
    uint8_t* sig = e->contexts + o.sig[field ? 1 : 0];
    uint8_t* last = e->contexts + o.last[field ? 1 : 0];
    const uint8_t* sigInc8x8 = field ? kSigCoeffInc8x8Field : kSigCoeffInc8x8Frame;
    optcabac::ArithState a = optcabac::TakeArith(e);
    uint8_t pos[64];
    int n = 0;
    int i = 0;
    for (; i < numCoeff - 1; ++i) {
        const int sigInc = cat == 5 ? sigInc8x8[i] : (cat == 3 ? (i < 2 ? i : 2) : i);
        if (!Decision(&a, sig + sigInc)) continue;
        pos[n++] = static_cast<uint8_t>(i);
        const int lastInc = cat == 5 ? kLastCoeffInc8x8[i] : (cat == 3 ? (i < 2 ? i : 2) : i);
        if (Decision(&a, last + lastInc)) break;
    }
    if (i == numCoeff - 1) pos[n++] = static_cast<uint8_t>(numCoeff - 1);

    uint8_t* level = e->contexts + o.level;
    int eq1 = 0;
    int gt1 = 0;
    for (int k = n - 1; k >= 0; --k) {
        int magnitude = 1;
        if (Decision(&a, level + (gt1 ? 0 : (eq1 < 3 ? eq1 : 3) + 1))) {
            magnitude = optcabac::UnaryExpGolomb(&a, level + 5 + (gt1 < 4 ? gt1 : 4), 14, 0) + 2;
            ++gt1;
        } else {
            ++eq1;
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
    optcabac::PutArith(a, e);
    return n;
}

template <int kCat, bool kWeighted>
int ResidualBlock(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                  const OptCabacMbState* left, int maxNumCoeff, int blk, int comp, uint32_t intra,
                  int16_t* out, const uint8_t* weights) {
    const uint32_t inc = CodedBlockFlagInc(e, top, left, kCat, blk, comp, intra);
    if (!Decision(e, e->contexts + 85 + 4 * kCat + inc)) return 0;
    MarkCoded(e, kCat, blk, comp);
    return DecodeCoefficients<kCat, kWeighted>(e, maxNumCoeff, si->fieldPicFlag != 0, out, weights);
}

// The same for a category known only at run time (categories past 4 are 5).
template <bool kWeighted>
int ResidualBlockOfCat(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                       const OptCabacMbState* left, int maxNumCoeff, int blk, int comp, int cat,
                       uint32_t intra, int16_t* out, const uint8_t* weights) {
    using Block = int (*)(OptCabacEngine*, const OptCabacSliceInfo*, const OptCabacMbState*,
                          const OptCabacMbState*, int, int, int, uint32_t, int16_t*,
                          const uint8_t*);
    static constexpr Block kBlocks[6] = {
        ResidualBlock<0, kWeighted>, ResidualBlock<1, kWeighted>, ResidualBlock<2, kWeighted>,
        ResidualBlock<3, kWeighted>, ResidualBlock<4, kWeighted>, ResidualBlock<5, kWeighted>};
    return kBlocks[cat >= 0 && cat < 5 ? cat : 5](e, si, top, left, maxNumCoeff, blk, comp, intra,
                                                  out, weights);
}

}  // namespace

int DecodeResidualBlock(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                        const OptCabacMbState* left, int maxNumCoeff, int blockIndex, int comp,
                        int ctxBlockCat, uint32_t intra, int16_t* out) {
    return ResidualBlockOfCat<false>(e, si, top, left, maxNumCoeff, blockIndex, comp, ctxBlockCat,
                                     intra, out, nullptr);
}

int DecodeResidualBlockWeighted(OptCabacEngine* e, const OptCabacSliceInfo* si,
                                const OptCabacMbState* top, const OptCabacMbState* left,
                                int maxNumCoeff, int blockIndex, int comp, int ctxBlockCat,
                                uint32_t intra, int16_t* out, const uint8_t* weights) {
    return ResidualBlockOfCat<true>(e, si, top, left, maxNumCoeff, blockIndex, comp, ctxBlockCat,
                                    intra, out, weights) != 0;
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
    // Levels are stored as coded: the dequantisation applies the scaling-list weights.
    if (weighted) {
        if (intra16x16) std::memset(levels, 0, 16 * sizeof(int16_t));
        std::memset(levels + kLumaLevels, 0, (kCoeffLevelCount - kLumaLevels) * sizeof(int16_t));
    } else {
        std::memset(levels, 0, kCoeffLevelCount * sizeof(int16_t));
    }

    if (intra16x16) {
        ResidualBlock<0, false>(e, si, top, left, 16, 0, 0, 1, levels + kLumaDcLevels, nullptr);
    }
    for (int q = 0; q < 4; ++q) {
        if (!(cbp >> q & 1)) continue;
        if (transform8x8) {
            // No coded_block_flag for 8x8 blocks of 4:2:0: the block counts as coded.
            e->lumaCbf = static_cast<uint16_t>(e->lumaCbf | 0xFu << (4 * q));
            DecodeCoefficients<5, false>(e, 64, si->fieldPicFlag != 0,
                                         levels + kLumaLevels + 64 * q, nullptr);
            codedFlags[4 * q] = 1;
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const int blk = 4 * q + k;
            int16_t* out = levels + kLumaLevels + 16 * blk;
            const int n =
                intra16x16
                    ? ResidualBlock<1, false>(e, si, top, left, 15, blk, 0, intra, out + 1, nullptr)
                    : ResidualBlock<2, false>(e, si, top, left, 16, blk, 0, intra, out, nullptr);
            codedFlags[blk] = static_cast<uint8_t>(weighted ? (n != 0) : n);
        }
    }
    const uint32_t chroma = cbp >> 4;
    if (chroma == 0) return;
    for (int comp = 0; comp < 2; ++comp) {
        ResidualBlock<3, false>(e, si, top, left, 4, 0, comp, intra,
                                levels + (comp ? kCrDcLevels : kCbDcLevels), nullptr);
    }
    if (chroma < 2) return;
    for (int comp = 0; comp < 2; ++comp) {
        for (int b = 0; b < 4; ++b) {
            int16_t* out = levels + (comp ? kCrAcLevels : kCbAcLevels) + 16 * b + 1;
            const int n =
                ResidualBlock<4, false>(e, si, top, left, 15, b, comp, intra, out, nullptr);
            codedFlags[16 + 4 * comp + b] = static_cast<uint8_t>(weighted ? (n != 0) : n);
        }
    }
}

}  // namespace zx
