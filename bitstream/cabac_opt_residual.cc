// OptimizedCabacDecoder: residual_block_cabac (coded_block_flag, significance map, levels) of
// every block of a macroblock (H.264 clauses 7.3.5.3.3, 9.3.2.7, 9.3.3.1.1.9 and 9.3.3.1.3). One
// loop decodes the blocks of a plan built per macroblock, so that the bin decoders are inlined
// once (a 4x4 map, an 8x8 map, one level loop) rather than once per block category.
#include <cstring>

#include "base/coeff_layout.h"
#include "base/simd.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/cabac_opt_impl.h"

namespace zx {

namespace {

using optcabac::Decision;

// The arithmetic state of the residual's loops (refills load the last words out of line).
struct BlockArith : optcabac::ArithState {};

}  // namespace

template <>
inline constexpr bool optcabac::kTailOutOfLine<BlockArith> = true;

namespace {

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

// Levels of a block by category.
constexpr int kNumCoeff[6] = {16, 15, 16, 4, 15, 64};

// The coded_block_flag words hold, in 64 bits, the macroblock's own flags and its neighbour's:
// luma 4x4 blocks in bits 0-15 (neighbour 16-31), chroma AC 4 * iCbCr + block in bits 32-39 and
// chroma DC iCbCr in bits 40-41 (neighbour 48-57), luma DC in bit 42 (neighbour 58). One word
// for the left neighbour, one for the top.
constexpr int kChromaBase = 32;
constexpr int kLumaDcOwnBit = 42;
constexpr int kLumaDcNeighbourBit = 58;

// Each block of a macroblock has a slot: luma 4x4 blocks 0-15, chroma AC 16-23, chroma DC
// 24-25, luma DC 26, luma 8x8 blocks 27-30. A slot's flag bits (neighbours for the context,
// its own bit) and its coded-flag byte (kNoFlag: none).
struct SlotInfo {
    uint8_t leftBit;
    uint8_t topBit;
    uint8_t ownBit;
    uint8_t flag;
};
constexpr uint8_t kNoFlag = 0xFF;
constexpr int kSlotChromaAc = 16;
constexpr int kSlotChromaDc = 24;
constexpr int kSlotLumaDc = 26;
constexpr int kSlotLuma8x8 = 27;
constexpr int kSlotCount = 31;

// coded_block_flag neighbours by luma4x4BlkIdx for luma, by 4 * iCbCr + chroma4x4BlkIdx for
// chroma AC, as bit positions in the own | neighbour << 16 half words.
constexpr uint8_t kLumaLeftBit[16] = {21, 0, 23, 2, 1, 4, 3, 6, 29, 8, 31, 10, 9, 12, 11, 14};
constexpr uint8_t kLumaTopBit[16] = {26, 27, 0, 1, 30, 31, 4, 5, 2, 3, 8, 9, 6, 7, 12, 13};
constexpr uint8_t kChromaLeftBit[8] = {17, 0, 19, 2, 21, 4, 23, 6};
constexpr uint8_t kChromaTopBit[8] = {18, 19, 0, 1, 22, 23, 4, 5};

struct SlotTable {
    SlotInfo s[kSlotCount];
};
constexpr SlotTable MakeSlots() {
    SlotTable t{};
    for (int b = 0; b < 16; ++b) {
        t.s[b] = {kLumaLeftBit[b], kLumaTopBit[b], static_cast<uint8_t>(b),
                  static_cast<uint8_t>(b)};
    }
    for (int b = 0; b < 8; ++b) {
        t.s[kSlotChromaAc + b] = {static_cast<uint8_t>(kChromaBase + kChromaLeftBit[b]),
                                  static_cast<uint8_t>(kChromaBase + kChromaTopBit[b]),
                                  static_cast<uint8_t>(kChromaBase + b),
                                  static_cast<uint8_t>(16 + b)};
    }
    for (int c = 0; c < 2; ++c) {
        t.s[kSlotChromaDc + c] = {static_cast<uint8_t>(kChromaBase + 24 + c),
                                  static_cast<uint8_t>(kChromaBase + 24 + c),
                                  static_cast<uint8_t>(kChromaBase + 8 + c), kNoFlag};
    }
    t.s[kSlotLumaDc] = {kLumaDcNeighbourBit, kLumaDcNeighbourBit, kLumaDcOwnBit, kNoFlag};
    for (int q = 0; q < 4; ++q) {
        // No coded_block_flag: the own bits of the four 4x4 blocks are set directly.
        t.s[kSlotLuma8x8 + q] = {0, 0, 0, static_cast<uint8_t>(4 * q)};
    }
    return t;
}
constexpr SlotTable kSlots = MakeSlots();

// One block of the macroblock's residual in coding order: its category, slot and the offset of
// its first level in MbCoeffLevels (AC blocks: one past the DC position).
struct PlannedBlock {
    uint8_t cat;
    uint8_t slot;
    uint16_t out;
};
static_assert(sizeof(PlannedBlock) == 4);

constexpr PlannedBlock Planned(int cat, int slot, int out) {
    return {static_cast<uint8_t>(cat), static_cast<uint8_t>(slot), static_cast<uint16_t>(out)};
}

// The 16 luma 4x4 blocks of Intra 16x16 AC (row 0) and of the other macroblocks (row 1), the
// eight chroma AC blocks, and the two chroma DC blocks.
struct FixedPlans {
    PlannedBlock luma4x4[2][16];
    PlannedBlock chromaAc[8];
    PlannedBlock chromaDc[2];
};
constexpr FixedPlans MakePlans() {
    FixedPlans p{};
    for (int b = 0; b < 16; ++b) {
        p.luma4x4[0][b] = Planned(1, b, kLumaLevels + 16 * b + 1);
        p.luma4x4[1][b] = Planned(2, b, kLumaLevels + 16 * b);
    }
    for (int b = 0; b < 8; ++b) {
        p.chromaAc[b] =
            Planned(4, kSlotChromaAc + b, (b < 4 ? kCbAcLevels : kCrAcLevels) + 16 * (b & 3) + 1);
    }
    p.chromaDc[0] = Planned(3, kSlotChromaDc, kCbDcLevels);
    p.chromaDc[1] = Planned(3, kSlotChromaDc + 1, kCrDcLevels);
    return p;
}
constexpr FixedPlans kPlans = MakePlans();

// A neighbour's flags, or every flag set (intra) or clear (inter) when it is not available.
inline uint64_t NeighbourFlags(const OptCabacMbState* r, uint32_t bits, uint32_t intra) {
    return (r->flags & kOptMbAvailable) ? bits : (intra ? 0xFFFFu : 0u);
}

inline uint64_t NeighbourWord(const OptCabacMbState* r, uint32_t intra) {
    return NeighbourFlags(r, r->lumaCbf, intra) << 16 |
           (NeighbourFlags(r, r->chromaCbf, intra) & 0x3FF) << (kChromaBase + 16) |
           (NeighbourFlags(r, r->lumaDcCbf, intra) & 1) << kLumaDcNeighbourBit;
}

// The Exp-Golomb-0 suffix of coeff_abs_level_minus1 (rare: levels above 14), bounded as in
// UnaryExpGolomb. The state goes in and out by value: were its address taken, the callers'
// loops would keep the state in memory, storing it after every bin.
struct SuffixResult {
    BlockArith a;
    int value;
};

[[gnu::noinline]] SuffixResult LevelSuffix(BlockArith a) {
    const int value = optcabac::ExpGolombBypass(&a, 0);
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

// Significance map of a 4x4-scan block (categories 0-4: the context increment is the scan
// position) known to be coded: the positions of its levels into pos, their number returned.
[[gnu::always_inline]] inline int Map4x4(BlockArith& a, uint8_t* sig, int numCoeff, uint8_t* pos) {
    int n = 0;
    int i = 0;
    const int lastPos = numCoeff - 1;
    for (; i < lastPos; ++i) {
        // The branching decision even for the significance flags, which are close to random:
        // the loop branches on each flag anyway, and the branch-free form costs more
        // instructions and a longer dependency chain than the mispredictions it saves.
        // One refill check per position: its two bins shift the window by 14 at most.
        const uint32_t significant = Decision<false>(&a, sig + i);
        if (!significant) {
            optcabac::Refill(&a);
            continue;
        }
        pos[n++] = static_cast<uint8_t>(i);
        const uint32_t last = Decision<false>(&a, sig + 61 + i);
        optcabac::Refill(&a);
        if (last) break;
    }
    if (i == lastPos) pos[n++] = static_cast<uint8_t>(lastPos);
    return n;
}

// The same for an 8x8 block, whose context increments come from the position tables.
[[gnu::always_inline]] inline int Map8x8(BlockArith& a, uint8_t* sig, bool field, uint8_t* pos) {
    const uint8_t* sigInc = field ? kSigCoeffInc8x8Field : kSigCoeffInc8x8Frame;
    int n = 0;
    int i = 0;
    for (; i < 63; ++i) {
        const uint32_t significant = Decision<false>(&a, sig + sigInc[i]);
        if (!significant) {
            optcabac::Refill(&a);
            continue;
        }
        pos[n++] = static_cast<uint8_t>(i);
        const uint32_t last = Decision<false>(&a, sig + 15 + kLastCoeffInc8x8[i]);
        optcabac::Refill(&a);
        if (last) break;
    }
    if (i == 63) pos[n++] = 63;
    return n;
}

}  // namespace

void DecodeMbResidual(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                      const OptCabacMbState* left, uint32_t intra16x16, uint32_t iNxN, uint32_t cbp,
                      uint8_t* codedFlags, uint32_t transform8x8, const SliceMbContext* ctx) {
    int16_t* levels = e->coeffOut;
    // The coded-flag bytes count the levels, or only say coded when levels are weighted; 8x8
    // blocks always say coded.
    const uint32_t flagCap = (ctx != nullptr && ctx->weightedLevels) ? 1 : 255;
    const uint32_t intra = (intra16x16 || iNxN) ? 1 : 0;
    const bool field = e->fieldScan != 0;
    (void)si;

    // The blocks in coding order. Every candidate entry is written and the count advances only
    // over the coded ones, so the plan takes no branch on the pattern bits.
    PlannedBlock plan[1 + 16 + 2 + 8];
    uint32_t count = 0;
    plan[0] = Planned(0, kSlotLumaDc, kLumaDcLevels);
    count += intra16x16 ? 1 : 0;
    if (transform8x8) {
        for (int q = 0; q < 4; ++q) {
            plan[count] = Planned(5, kSlotLuma8x8 + q, kLumaLevels + 64 * q);
            count += cbp >> q & 1;
        }
    } else {
        const PlannedBlock* luma = kPlans.luma4x4[intra16x16 ? 0 : 1];
        for (int q = 0; q < 4; ++q) {
            std::memcpy(plan + count, luma + 4 * q, 4 * sizeof(PlannedBlock));
            count += 4 * (cbp >> q & 1);
        }
    }
    const uint32_t chroma = cbp >> 4;
    std::memcpy(plan + count, kPlans.chromaDc, sizeof(kPlans.chromaDc));
    count += chroma != 0 ? 2 : 0;
    std::memcpy(plan + count, kPlans.chromaAc, sizeof(kPlans.chromaAc));
    count += chroma >= 2 ? 8 : 0;

    BlockArith a{optcabac::TakeArith(e)};
    uint8_t* const contexts = e->contexts;
    const uint64_t own = e->lumaCbf | uint64_t{e->chromaCbf} << kChromaBase |
                         uint64_t{e->lumaDcCbf} << kLumaDcOwnBit;
    uint64_t leftWord = own | NeighbourWord(left, intra);
    uint64_t topWord = own | NeighbourWord(top, intra);

    uint8_t pos[64];
    for (uint32_t b = 0; b < count; ++b) {
        const PlannedBlock pb = plan[b];
        const SlotInfo& slot = kSlots.s[pb.slot];
        const CategoryOffsets& o = kCategory[pb.cat];
        int16_t* out = levels + pb.out;
        // Levels are stored as coded (the dequantisation applies the scaling-list weights).
        // Only the levels that reconstruction reads are cleared first: each planned block's.
        int n;
        if (pb.cat == 5) {
            simd::ZeroBytes<64 * sizeof(int16_t)>(out);
            // No coded_block_flag for 8x8 blocks of 4:2:0: the block counts as coded.
            const uint64_t bits = uint64_t{0xF} << slot.flag;
            leftWord |= bits;
            topWord |= bits;
            n = Map8x8(a, contexts + o.sig[field ? 1 : 0], field, pos);
        } else {
            if (pb.cat == 3) {
                std::memset(out, 0, 4 * sizeof(int16_t));
            } else {
                simd::ZeroBytes<16 * sizeof(int16_t)>(levels + (pb.out & ~15));
            }
            const uint32_t inc = static_cast<uint32_t>((leftWord >> slot.leftBit & 1) +
                                                       2 * (topWord >> slot.topBit & 1));
            if (!Decision(&a, contexts + 85 + 4 * pb.cat + inc)) {
                if (slot.flag != kNoFlag) codedFlags[slot.flag] = 0;
                continue;
            }
            leftWord |= uint64_t{1} << slot.ownBit;
            topWord |= uint64_t{1} << slot.ownBit;
            n = Map4x4(a, contexts + o.sig[field ? 1 : 0], kNumCoeff[pb.cat], pos);
        }

        // coeff_abs_level_minus1: the first bin's context counts the levels of 1 so far (up to
        // 3) until a level above 1 appears; the other prefix bins count those levels (up to
        // 4). One state walks kLevelStates.
        uint8_t* level = contexts + o.level;
        size_t state = 0;
        for (int k = n - 1; k >= 0; --k) {
            int magnitude = 1;
            const LevelState& ls = kLevelStates[state];
            // The first prefix bin and, for a level of 1, the sign under one refill check.
            if (Decision<false>(&a, level + ls.firstCtx)) {
                optcabac::Refill(&a);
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
            const int negative = static_cast<int>(optcabac::BypassMask<false>(&a));
            optcabac::Refill(&a);
            out[pos[k]] = static_cast<int16_t>((magnitude ^ negative) - negative);
        }
        if (slot.flag != kNoFlag) {
            const uint32_t flag = static_cast<uint32_t>(n);
            codedFlags[slot.flag] =
                static_cast<uint8_t>(pb.cat == 5 ? 1 : (flag > flagCap ? flagCap : flag));
        }
    }
    optcabac::PutArith(a, e);
    e->lumaCbf = static_cast<uint16_t>(leftWord);
    e->chromaCbf = static_cast<uint16_t>(leftWord >> kChromaBase & 0x3FF);
    e->lumaDcCbf = static_cast<uint8_t>(leftWord >> kLumaDcOwnBit & 1);
}

}  // namespace zx
