// General-path CABAC residual decoding: coded_block_flag with the MBAFF neighbour rules, the
// significance map and coeff_abs_level_minus1 / coeff_sign_flag (H.264 clauses 9.3.2.3,
// 9.3.3.1.1.9, 9.3.3.1.3), with the coded-flag mask and the per-block counts of the macroblock.
#include <cstring>

#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_mb_impl.h"

namespace zx {

namespace {

using namespace cabac_mb;

// Reads the transform levels of one macroblock in bitstream order: Intra 16x16 DC, luma by
// quarter, chroma DC, then chroma AC. A 4x4 or DC block starts with its coded flag, whose context
// comes from the flags to its left and above; a zero flag ends the block. Flags are kept in the
// macroblock's cbfMask, which later blocks and macroblocks consult, so the order matters and the
// mask has to start at zero. The level pass writes only the significant positions, so the others
// keep what the buffer held.
struct Category {
    int numCoeff;
    int first;
    uint16_t sig[2];   // frame, field
    uint16_t last[2];  // frame, field
    uint16_t level;
    int cbfOffset;
};

// Indexed by the system's category number; the bases of the categories starting at scan
// position 1 are one below the standard's sum, since they are indexed by the position.
constexpr Category kCategories[8] = {
    {16, 0, {105, 277}, {166, 338}, 227, 0},
    {15, 1, {119, 291}, {180, 352}, 237, 1},
    {64, 0, {402, 436}, {417, 451}, 426, -1},
    {0, 0, {0, 0}, {0, 0}, 0, -1},
    {0, 0, {0, 0}, {0, 0}, 0, -1},
    {16, 0, {134, 306}, {195, 367}, 247, 2},
    {4, 0, {149, 321}, {210, 382}, 257, 3},
    {15, 1, {151, 323}, {212, 384}, 266, 4},
};

inline uint32_t Decision(CabacDecoder* d, int ctx) {
    return CabacDecodeDecision(d, &d->contexts[ctx]);
}

// An unavailable neighbour counts as coded for an intra macroblock and as not coded for an inter
// one. I_PCM counts as coded whatever its mask holds.
inline uint32_t NeighbourFlag(const MacroblockContextRecord* n, int bit, uint32_t isIntra) {
    if (n == nullptr) return isIntra;
    if (IsPcm(n->cabac)) return 1;
    return static_cast<uint32_t>(n->cabac.cbfMask >> bit) & 1;
}

// Significance map and levels of a coded block; returns the number of levels.
int DecodeLevels(CabacDecoder* decoder, const Category& cat, bool field, int16_t* levels,
                 bool is8x8) {
    CabacLocalEngine e(decoder);
    const int sig = cat.sig[field ? 1 : 0];
    const int last = cat.last[field ? 1 : 0];
    const uint8_t* sig8x8 = field ? kSigCoeffInc8x8Field : kSigCoeffInc8x8Frame;
    uint8_t pos[64];
    int n = 0;
    const int end = cat.first + cat.numCoeff - 1;
    int i = cat.first;
    for (; i < end; ++i) {
        if (!e.Decision(sig + (is8x8 ? sig8x8[i] : i))) continue;
        pos[n++] = static_cast<uint8_t>(i);
        if (e.Decision(last + (is8x8 ? kLastCoeffInc8x8[i] : i))) break;
    }
    // Reaching end without a last flag makes the final position significant with no bin of its
    // own. A break leaves i below end, so no position is added twice, and n is at least 1 either
    // way.
    if (i == end) pos[n++] = static_cast<uint8_t>(end);

    // eq1 is one more than the number of ones so far and drops to 0 for good at the first larger
    // level. The first bin therefore uses offsets 1 to 4 before that level and 0 after it.
    int eq1 = 1;
    int gt1 = 0;
    for (int k = n - 1; k >= 0; --k) {
        int magnitude = 1;
        if (!e.Decision(cat.level + (eq1 < 4 ? eq1 : 4))) {
            if (eq1) ++eq1;
        } else {
            const int ctx = cat.level + 5 + (gt1 < 4 ? gt1 : 4);
            int ones = 1;
            while (ones < 14 && e.Decision(ctx)) ++ones;
            magnitude = ones + 1;
            // Fourteen ones fill the prefix, which then has no closing zero. Magnitude 18
            // continues with bypass bins 1, 1, 0, 0, 0: the ones add 1 + 2, the first zero stops,
            // and the last two bits add 0, giving 15 + 3.
            if (ones == 14) {
                // Zero-order Exp-Golomb suffix, bounded on corrupt data.
                int suffix = 0;
                int kk = 0;
                while (e.Bypass()) {
                    suffix += 1 << kk;
                    if (++kk >= 16) break;
                }
                while (kk-- > 0) suffix += static_cast<int>(e.Bypass()) << kk;
                magnitude = 15 + suffix;
            }
            eq1 = 0;
            ++gt1;
        }
        const int value = e.Bypass() ? -magnitude : magnitude;
        const int p = pos[k];
        // Positions count from cat.first, so an AC block fills entries 1 to 15 and leaves entry 0
        // alone.
        levels[p] = static_cast<int16_t>(value);
    }
    e.Store(decoder);
    return n;
}

}  // namespace

uint32_t CabacDecodeCodedBlockFlag(CabacDecoder* d, const CabacNeighbours& nb, int category,
                                   int iCbCr, uint32_t isIntra, int x, int y,
                                   const SliceMbContext* ctx) {
    const int k = CodedFlagMaskBit(category, iCbCr, x, y);
    const uint64_t cur = nb.c->cabac.cbfMask;
    const bool dc = category == kCatLumaDc || category == kCatChromaDc;
    const bool chroma = category == kCatChromaAc;
    uint32_t upper;
    // Inside the macroblock the flag above is one row back in the mask, 4 bits for luma and 2 for
    // chroma AC. In row 0 it is in the bottom row of the macroblock above: luma x = 1 is bit 2
    // here and bit 14 there.
    if (!dc && y > 0) {
        upper = static_cast<uint32_t>(cur >> (k - (chroma ? 2 : 4))) & 1;
    } else {
        upper = NeighbourFlag(nb.b, dc ? k : k + (chroma ? 2 : 12), isIntra);
    }
    uint32_t left;
    if (!dc && x > 0) {
        left = static_cast<uint32_t>(cur >> (k - 1)) & 1;
    } else if (dc) {
        left = NeighbourFlag(nb.a, k, isIntra);
    } else {
        int row = 0;
        // With MBAFF the left column can meet either macroblock of the left pair, at another row,
        // so LeftRow yields both. The bit is the rightmost block of that row: column 3 for luma,
        // column 1 for chroma.
        const MacroblockContextRecord* m =
            LeftRow(LeftVariant(ctx, nb.a), y, chroma ? 2 : 4, nb.a, nb.a2, &row);
        const int bit = chroma ? 19 + 4 * iCbCr + 1 + 2 * row : 1 + 3 + 4 * row;
        left = NeighbourFlag(m, bit, isIntra);
    }
    // A chroma AC block with only the upper flag set uses 85 + 16 + 2 = 103.
    const uint32_t flag =
        Decision(d, 85 + 4 * kCategories[category].cbfOffset + static_cast<int>(left + 2 * upper));
    if (flag) nb.c->cabac.cbfMask |= uint64_t{1} << k;
    return flag;
}

int CabacDecodeResidualBlock(CabacDecoder* d, const CabacNeighbours& nb, int category, int iCbCr,
                             uint32_t isIntra, int x, int y, uint32_t frameFlag, uint32_t fieldMb,
                             int16_t* levels, uint32_t bottom, const SliceMbContext* ctx) {
    (void)bottom;
    if (!CabacDecodeCodedBlockFlag(d, nb, category, iCbCr, isIntra, x, y, ctx)) return 0;
    return DecodeLevels(d, kCategories[category], frameFlag == 0 || fieldMb == 1, levels, false);
}

// No coded flag is read for this block. Its four 4x4 bits are set so that neighbouring blocks see
// it as coded; x = 2, y = 2 sets bits 11, 12, 15 and 16.
int CabacDecodeResidualBlock8x8(CabacDecoder* d, const CabacNeighbours& nb, uint32_t isIntra, int x,
                                int y, uint32_t frameFlag, uint32_t fieldMb, int16_t* levels) {
    (void)isIntra;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx)
            nb.c->cabac.cbfMask |= uint64_t{1} << (1 + x + dx + 4 * (y + dy));
    }
    return DecodeLevels(d, kCategories[kCatLuma8x8], frameFlag == 0 || fieldMb == 1, levels, true);
}

void CabacDecodeResidual(CabacDecoder* d, const CabacNeighbours& nb, uint32_t frameFlag,
                         uint32_t fieldMb, uint8_t* blockCounts, MbCoeffLevels* levels,
                         uint32_t transform8x8, const SliceMbContext* ctx) {
    const MbCabacFields& c = nb.c->cabac;
    const uint32_t isIntra = c.mbClass == kMbIntra || c.mbClass == kMbSi;
    const bool intra16 = c.mbClass == kMbIntra && c.mbType >= 1 && c.mbType <= 24;
    const uint32_t bottom = ctx->mbAddr & 1;
    // Levels are stored as coded: the dequantisation applies the scaling-list weights, so the
    // product of a large level and its weight is never kept in 16 bits.
    int16_t* lv = levels->level;

    if (intra16) {
        CabacDecodeResidualBlock(d, nb, kCatLumaDc, 0, isIntra, 0, 0, frameFlag, fieldMb,
                                 lv + kLumaDcLevels, bottom, ctx);
    }
    for (int q = 0; q < 4; ++q) {
        // A quarter without its pattern bit reads nothing, and its counts, levels and mask bits
        // stay as they were.
        if (!(c.lumaCbp >> q & 1)) continue;
        if (transform8x8) {
            blockCounts[4 * q] = 0;
            blockCounts[4 * q] = static_cast<uint8_t>(
                CabacDecodeResidualBlock8x8(d, nb, isIntra, 2 * (q & 1), 2 * (q >> 1), frameFlag,
                                            fieldMb, lv + kLumaLevels + 64 * q));
            continue;
        }
        for (int b = 4 * q; b < 4 * q + 4; ++b) {
            blockCounts[b] = static_cast<uint8_t>(CabacDecodeResidualBlock(
                d, nb, intra16 ? kCatLumaAc : kCatLuma4x4, 0, isIntra, kBlkX[b], kBlkY[b],
                frameFlag, fieldMb, lv + kLumaLevels + 16 * b, bottom, ctx));
        }
    }
    // 1 means DC only and 2 means DC and AC; other values read no chroma. Both DC blocks come
    // before either AC block.
    if (c.chromaCbp == 0 || c.chromaCbp > 2) return;
    for (int comp = 0; comp < 2; ++comp) {
        CabacDecodeResidualBlock(d, nb, kCatChromaDc, comp, isIntra, 0, 0, frameFlag, fieldMb,
                                 lv + (comp ? kCrDcLevels : kCbDcLevels), bottom, ctx);
    }
    if (c.chromaCbp != 2) return;
    for (int comp = 0; comp < 2; ++comp) {
        for (int b = 0; b < 4; ++b) {
            blockCounts[16 + 4 * comp + b] = static_cast<uint8_t>(CabacDecodeResidualBlock(
                d, nb, kCatChromaAc, comp, isIntra, b & 1, b >> 1, frameFlag, fieldMb,
                lv + (comp ? kCrAcLevels : kCbAcLevels) + 16 * b, bottom, ctx));
        }
    }
}

}  // namespace zx
