// The exact CAVLC bit count of a luma block of 16 or 15 levels, inline for the encoder's trial
// counts (millions of blocks a picture: a call's entry and exit is a tenth of a block's count).
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstdint>

#include "base/simd.h"
#include "bitstream/cavlc_tables.h"

namespace zx {

// The levels' masks of a block of n (15 or 16) levels: bit i of the low half set when levels[i]
// is not 0, of the high half when it is +-1. Reads levels[0 .. n - 1] only.
using LevelMasksFn = uint32_t (*)(const int16_t* levels, uint32_t n);

inline uint32_t LevelMasksPlain(const int16_t* levels, uint32_t n) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < n && i < 16; ++i) {
        if (levels[i] != 0) mask |= 1u << i;
        if (levels[i] == 1 || levels[i] == -1) mask |= 1u << (16 + i);
    }
    return mask;
}

inline uint32_t LevelMasksSse2(const int16_t* levels, uint32_t n) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels));
    // A block of 15: levels 0-7 and 7-14, the halves overlapping in level 7.
    const __m128i hi =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + (n == 16 ? 8 : 7)));
    // Saturated to bytes, a level is 0 or +-1 exactly when it was.
    const __m128i b = _mm_packs_epi16(lo, hi);
    const auto nz =
        ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_setzero_si128())));
    const auto ones = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(1)), _mm_cmpeq_epi8(b, _mm_set1_epi8(-1)))));
    uint32_t m = (nz & 0xFFFFu) | ones << 16;
    if (n != 16) m = (m & 0x00FF00FFu) | (m >> 1 & 0x7F807F80u);
    return m & (n == 16 ? 0xFFFFFFFFu : 0x7FFF7FFFu);
}

inline constexpr KernelPair<LevelMasksFn> kLevelMasksPair{"LevelMasks", LevelMasksPlain,
                                                          LevelMasksSse2};

// Per suffixLength (0..6): the bits of each levelCode below kCavlcTabledLevelCodes, and the
// next suffixLength after a level of each magnitude (magnitudes from 63 on share the last entry).
inline constexpr uint32_t kCavlcTabledLevelCodes = 64;
struct CavlcLevelTables {
    uint8_t bits[7][kCavlcTabledLevelCodes];
    uint8_t next[7][64];
};
extern const CavlcLevelTables kCavlcLevelTables;
// The bits of total_zeros and of every run_before of a block of 16 levels, by its mask of
// non-zero levels (a block of 15 differs only when all its 15 levels are non-zero).
struct CavlcZeroRunTable {
    uint8_t bits[1u << 16];
};
extern const CavlcZeroRunTable kCavlcZeroRunBits;
// The bits of a level whose code lies past the tables.
uint32_t CavlcUntabledLevelBits(uint32_t levelCode, uint32_t suffixLength);

namespace cavlc_count {

inline uint32_t TopBit(uint32_t mask) { return 31 - static_cast<uint32_t>(std::countl_zero(mask)); }

// Bits set in a mask of up to 16 bits; by table, where std::popcount on a build without the
// instruction becomes a library call.
inline constexpr auto kBitCount8 = [] {
    struct T {
        uint8_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; ++i) t.v[i] = static_cast<uint8_t>((i & 1) + t.v[i >> 1]);
    return t;
}();
inline uint32_t BitCount16(uint32_t m) {
    return kBitCount8.v[m & 0xFFu] + kBitCount8.v[m >> 8 & 0xFFu];
}

}  // namespace cavlc_count

// The mask of the non-zero AC levels of a 4x4 block of 16 level slots (an Intra 16x16 AC block):
// bit i set when block[i + 1] is not 0. Reads block[0 .. 15]; slot 0 is not looked at.
using AcLevelMaskFn = uint32_t (*)(const int16_t* block);

inline uint32_t AcLevelMaskPlain(const int16_t* block) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 15; ++i) mask |= block[i + 1] != 0 ? 1u << i : 0;
    return mask;
}

inline uint32_t AcLevelMaskSse2(const int16_t* block) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8));
    // Saturated to bytes, a level is 0 exactly when it was.
    const auto zeros = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(lo, hi), _mm_setzero_si128())));
    return (~zeros & 0xFFFEu) >> 1;
}

inline constexpr KernelPair<AcLevelMaskFn> kAcLevelMaskPair{"AcLevelMask", AcLevelMaskPlain,
                                                            AcLevelMaskSse2};

// By mask of non-zero levels of a block of 15: a floor of its bits in any coeff_token class, the
// fewest coeff_token bits of its TotalCoeff with any trailing ones, one bit per level, and its
// total_zeros and run_befores (built at start-up).
struct CavlcAcFloorTable {
    uint8_t bits[1u << 15];
};
extern const CavlcAcFloorTable kCavlcAcFloorBits;

// That floor of an Intra 16x16 AC block (16 slots, slot 0 unread as a level): no level past its
// mask and no neighbour is read.
[[gnu::always_inline]] inline uint32_t CavlcAcBlockFloor(const int16_t* block) {
    return kCavlcAcFloorBits.bits[SimdOn() ? AcLevelMaskSse2(block) : AcLevelMaskPlain(block)];
}

// The exact bits of a luma block of kMax (16 or 15) levels in coeff_token class nClass (0..3)
// when below `limit`; otherwise some value of at least `limit` (*totalCoeff then unset). The
// positions' bits come by table; only the levels past the trailing ones are visited.
template <uint32_t kMax>
[[gnu::always_inline]] inline uint32_t CavlcCountLumaBlock(uint32_t nClass, const int16_t* levels,
                                                           uint32_t limit, uint32_t* totalCoeff) {
    using cavlc_count::BitCount16;
    using cavlc_count::TopBit;
    const uint32_t masks = SimdOn() ? LevelMasksSse2(levels, kMax) : LevelMasksPlain(levels, kMax);
    const uint32_t all = masks & 0xFFFFu;
    if (all == 0) {
        *totalCoeff = 0;
        return static_cast<uint32_t>(kCoeffTokenZeroCodes[nClass].length);
    }
    const uint32_t n = BitCount16(all);
    // The trailing ones: the +-1 levels above the highest other one, at most three.
    const uint32_t big = all & ~(masks >> 16);
    uint32_t mask = big ? all & ((2u << TopBit(big)) - 1) : 0;  // the levels not yet counted
    uint32_t ones = all ^ mask;
    uint32_t t1 = BitCount16(ones);
    if (t1 > 3) {
        t1 = 3;
        for (int i = 0; i < 3; ++i) ones ^= 1u << TopBit(ones);
        mask |= ones;
    }
    const uint32_t token =
        nClass < 3 ? static_cast<uint32_t>(kCoeffTokenCodes[nClass][t1][n].length) : 6;
    uint32_t bits = token + t1 + kCavlcZeroRunBits.bits[all];
    if (kMax == 15 && n == 15) bits -= static_cast<uint32_t>(kTotalZerosCodes[14][0].length);
    // Every level takes at least one bit: the floor of the block.
    if (bits + (n - t1) >= limit) return bits + (n - t1);
    *totalCoeff = n;
    if (mask == 0) return bits;
    uint32_t suffixLength = (n > 10 && t1 < 3) ? 1 : 0;
    // The first level after fewer than three trailing ones cannot be +-1: its code is offset.
    uint32_t offset = t1 < 3 ? 2 : 0;
    do {
        const uint32_t p = TopBit(mask);
        mask ^= 1u << p;
        const int v = levels[p];
        const uint32_t levelCode =
            (v > 0 ? static_cast<uint32_t>(2 * v - 2) : static_cast<uint32_t>(-2 * v - 1)) - offset;
        const auto magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
        bits += levelCode < kCavlcTabledLevelCodes
                    ? kCavlcLevelTables.bits[suffixLength][levelCode]
                    : CavlcUntabledLevelBits(levelCode, suffixLength);
        suffixLength = kCavlcLevelTables.next[suffixLength][magnitude < 63 ? magnitude : 63];
        offset = 0;
    } while (mask != 0);
    return bits;
}

}  // namespace zx
