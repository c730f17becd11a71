// CAVLC residual decoding: coeff_token, level, total_zeros and run_before decoding with the
// lookup tables, and the block order of residual_luma / residual of H.264 clause 7.3.5.3.
#include "bitstream/cavlc_residual.h"

#include <array>
#include <cstring>

#include "base/simd.h"
#include "bitstream/cavlc_tables.h"

namespace zx {

namespace {

// One code of a lookup family; 0 when the bits are no code of the set.
template <typename Word, int Sets, int Storage>
inline uint32_t LookupCode(const VlcLookup<Word, Sets, Storage>& t, int set, uint32_t cache,
                           uint32_t guard) {
    const auto z = static_cast<uint32_t>(__builtin_clz(cache | guard));
    const VlcLevel1 e = t.level1[set][z];
    // k == 32 (no index bits) shifts the 64-bit form to 0.
    const auto idx = static_cast<uint32_t>(uint64_t{cache << (z + 1)} >> e.k);
    return t.level2[e.offset + idx];
}

// Largest magnitude that keeps suffixLength unchanged, by suffixLength before the level (0 is
// raised to 1 first); 6 grows only past every magnitude a level may have.
constexpr int kSuffixThreshold[7] = {3, 3, 6, 12, 24, 48, 65535};

// Levels 0..2 after three trailing-one sign flags (first flag highest), in the 16-bit lanes of
// a little-endian word.
constexpr auto kTrailingOnes = [] {
    std::array<uint64_t, 8> t{};
    for (uint32_t f = 0; f < 8; ++f) {
        for (uint32_t i = 0; i < 3; ++i) {
            const uint64_t v = (f >> (2 - i) & 1) ? 0xFFFF : 1;  // -1 or +1 in 16 bits
            t[f] |= v << (16 * i);
        }
    }
    return t;
}();

// A 64-bit window over the cursor: the bits from its position on, left-aligned, `used` of
// them consumed since it was loaded. The load holds at least 57 bits of the payload (bits past
// its end read as zero, as the cursor's do), so the next 32 bits are all loaded ones while at
// most 25 are used: the codes are read from the window, and the cursor moves only when more
// are used.
struct Window {
    uint64_t bits;
    uint32_t used;
};

inline uint64_t LoadBe64Bounded(const uint8_t* p, const uint8_t* end) {
    const intptr_t avail = reinterpret_cast<intptr_t>(end) - reinterpret_cast<intptr_t>(p);
    if (avail >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (intptr_t i = 0; i < 8; ++i) v = (v << 8) | (i < avail ? p[i] : 0u);
    return v;
}

inline Window OpenWindow(const BitCursor& c) {
    return {LoadBe64Bounded(c.cur, c.end) << c.bitOffset, 0};
}

inline constexpr uint32_t kWindowSpan = 25;

// Moves the cursor n bits on without loading its cache: the window holds the bits meanwhile.
inline void Advance(BitCursor& c, uint32_t n) {
    const uint32_t bits = c.bitOffset + n;
    c.cur += bits >> 3;
    c.bitOffset = bits & 7;
}

// The next 32 bits, the window reloaded first when more than kWindowSpan bits are used.
inline uint32_t Peek(BitCursor& c, Window& w) {
    if (w.used > kWindowSpan) {
        Advance(c, w.used);
        w = OpenWindow(c);
    }
    return static_cast<uint32_t>((w.bits << w.used) >> 32);
}

// The cursor moved past the bits the window used; its cache loaded.
inline void CloseWindow(BitCursor& c, const Window& w) { SkipBits(c, w.used); }

// Levels, total_zeros and run_before of a block whose coeff_token (word) and trailing-one signs
// are read (level[0 .. trailingOnes - 1] hold the trailing ones). Coefficient n goes to
// out[n << shift]: a shift of 2 places the four blocks of an 8x8 transform block interleaved.
template <uint32_t MaxNumCoeff>
[[gnu::always_inline]] inline int Levels(BitCursor& c, Window& w, uint32_t word, int totalCoeff,
                                         int trailingOnes, int16_t* out, int16_t* level,
                                         uint32_t shift) {
    // The token word holds the first suffixLength (TotalCoeff > 10 and fewer than three
    // trailing ones) and whether the first level counts from 2 (it is not +-1 after fewer than
    // three trailing ones).
    int suffixLength = static_cast<int>((word >> 8) & 1);
    int bias = static_cast<int>((word >> 6) & 2);
    for (int i = trailingOnes; i < totalCoeff; ++i) {
        const uint32_t peek = Peek(c, w);
        // No 1 bit in the peeked bits counts as 31 zeros, past every code.
        const auto prefix = static_cast<uint32_t>(__builtin_clz(peek | 1));
        int levelCode;
        if (prefix < 14) [[likely]] {
            // Prefix, stop bit and suffix (at most 20 bits) lie in the peeked bits together; the
            // 64-bit shift makes a suffix of length 0 read as 0 without a branch.
            const auto suffix = static_cast<uint32_t>(uint64_t{peek << (prefix + 1)} >>
                                                      (32 - static_cast<uint32_t>(suffixLength)));
            levelCode = static_cast<int>((prefix << suffixLength) + suffix);
            w.used += prefix + 1 + static_cast<uint32_t>(suffixLength);
        } else {
            if (prefix > 24) return kCavlcBadBlock;
            SkipBits(c, w.used + prefix + 1);
            if (prefix == 14 && suffixLength > 0) {
                levelCode = static_cast<int>(prefix << suffixLength);
                levelCode += static_cast<int>(ReadBits(c, suffixLength));
            } else if (prefix == 14) {
                levelCode = 14 + static_cast<int>(ReadBits(c, 4));
            } else {
                levelCode = (15 << suffixLength) + static_cast<int>(ReadBits(c, prefix - 3));
                if (suffixLength == 0) levelCode += 15;
                if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
            }
            w = OpenWindow(c);
        }
        levelCode += bias;
        bias = 0;
        const int magnitude = (levelCode + 2) >> 1;
        const int sign = -(levelCode & 1);
        level[i] = static_cast<int16_t>((magnitude ^ sign) - sign);
        // 0 becomes 1, then one more past the threshold; arithmetic, as the growth follows the
        // data and would mispredict as a branch.
        const int grow = static_cast<int>(magnitude > kSuffixThreshold[suffixLength]);
        suffixLength += static_cast<int>(suffixLength == 0) + grow;
        if (suffixLength > 6) return kCavlcBadBlock;
    }

    int totalZeros = 0;
    if (totalCoeff < static_cast<int>(MaxNumCoeff)) {
        const int set = MaxNumCoeff == 4 ? kTotalZerosSetChromaDc + totalCoeff - 1 : totalCoeff - 1;
        const uint32_t peek = Peek(c, w);
        const uint32_t code = kTotalZerosDirect.word[set][peek >> (32 - kTotalZerosDirectBits)];
        if (code == 0) return kCavlcBadBlock;
        w.used += code >> 4;
        totalZeros = static_cast<int>(code & 15);
        // Only the shared table of 15- and 16-coefficient blocks can name one zero too many, and
        // only for a block of 15.
        if constexpr (MaxNumCoeff == 15) {
            if (totalCoeff + totalZeros > 15) return kCavlcBadBlock;
        }
    }

    // One step per level after the first: its run_before, or nothing once no zeros are left
    // (the step table's set 0), so the loop runs TotalCoeff - 1 times whatever the zeros.
    int pos = totalCoeff + totalZeros - 1;
    int zerosLeft = totalZeros;
    out[pos << shift] = level[0];
    for (int i = 1; i < totalCoeff; ++i) {
        const uint32_t peek = Peek(c, w);
        uint32_t code = kRunBeforeStep.word[zerosLeft][peek >> (32 - kRunBeforeStepBits)];
        if (code == kRunBeforeLonger) [[unlikely]] {
            // Only these codes (more than six zeros left) can name a run past the zeros left.
            code = LookupCode(kRunBeforeLookup, 6, peek, kVlcGuardTables);
            if (code == 0) return kCavlcBadBlock;
            if (static_cast<int>(code & 15) > zerosLeft) {
                w.used += code >> 4;
                return totalCoeff;
            }
        }
        w.used += code >> 4;
        const int run = static_cast<int>(code & 15);
        pos -= run + 1;
        zerosLeft -= run;
        out[pos << shift] = level[i];
    }
    return totalCoeff;
}

// One block on the window: coeff_token of class nClass (0..3; chroma DC: 0), the trailing-one
// signs and the rest. MaxNumCoeff 4 is the chroma DC block; shift as for Levels.
template <uint32_t MaxNumCoeff>
[[gnu::always_inline]] inline int DecodeBlock(BitCursor& c, Window& w, uint32_t nClass,
                                              int16_t* out, uint32_t shift = 0) {
    constexpr bool dc = MaxNumCoeff == 4;
    const uint32_t peek = Peek(c, w);
    // Every class the same way (class 3's six-bit codes are in the tables too): the codes of up
    // to 8 bits, nearly all of them, by one lookup, the longer ones by two.
    const int set = dc ? kCoeffTokenSetChromaDc : static_cast<int>(nClass);
    uint32_t word = kCoeffTokenDirect.word[set][peek >> (32 - kCoeffTokenDirectBits)];
    if (word == 0) [[unlikely]] {
        word = LookupCode(kCoeffTokenLookup, set, peek, dc ? kVlcGuardChromaDc : kVlcGuard4x4);
        if (word == 0) return kCavlcBadBlock;
    }
    const uint32_t tokenBits = word >> 9;
    const int totalCoeff = static_cast<int>((word >> 2) & 31);
    const int trailingOnes = static_cast<int>(word & 3);
    if (totalCoeff == 0) {
        w.used += tokenBits;
        return 0;
    }
    // A block cannot hold more levels than positions (a 16-level token in an AC block would
    // place a level in the next block; chroma DC tokens name at most 4).
    if constexpr (MaxNumCoeff == 15) {
        if (totalCoeff > 15) {
            w.used += tokenBits;
            return kCavlcBadBlock;
        }
    }
    // The token (at most 16 bits) and the sign flags of the trailing ones (first flag highest)
    // lie in the peeked bits together.
    // Levels are kept in 16 bits, as they are stored.
    alignas(8) int16_t level[16];
    const uint64_t ones = kTrailingOnes[(peek << tokenBits) >> 29];
    std::memcpy(level, &ones, sizeof(ones));
    w.used += tokenBits + static_cast<uint32_t>(trailingOnes);
    return Levels<MaxNumCoeff>(c, w, word, totalCoeff, trailingOnes, out, level, shift);
}

template <uint32_t MaxNumCoeff>
int DecodeBlockOnCursor(BitCursor& c, uint32_t nClass, int16_t* out) {
    Window w = OpenWindow(c);
    const int result = DecodeBlock<MaxNumCoeff>(c, w, nClass, out);
    CloseWindow(c, w);
    return result;
}

}  // namespace

int CavlcDecodeBlock(BitCursor& c, uint32_t nClass, int16_t* out, uint32_t maxNumCoeff) {
    if (nClass > 3 || (maxNumCoeff == 4 && nClass != 0)) return kCavlcBadBlock;
    switch (maxNumCoeff) {
        case 4:
            return DecodeBlockOnCursor<4>(c, nClass, out);
        case 15:
            return DecodeBlockOnCursor<15>(c, nClass, out);
        case 16:
            return DecodeBlockOnCursor<16>(c, nClass, out);
        default:
            return kCavlcBadBlock;
    }
}

int CavlcDecodeResidualBlock(BitReader* reader, uint32_t nClass, int16_t* out,
                             uint32_t maxNumCoeff) {
    BitCursor c = OpenCursor(*reader);
    const int result = CavlcDecodeBlock(c, nClass, out, maxNumCoeff);
    SaveCursor(c, reader);
    return result;
}

namespace {

// The 4x4 blocks (luma4x4BlkIdx) of the 8x8 blocks a luma pattern marks, in decoding order.
struct PatternBlocks {
    uint8_t count;
    uint8_t blk[16];
};
constexpr auto kPatternBlocks = [] {
    std::array<PatternBlocks, 16> t{};
    for (uint32_t cbp = 0; cbp < 16; ++cbp) {
        for (uint32_t blk = 0; blk < 16; ++blk) {
            if (cbp >> (blk >> 2) & 1) t[cbp].blk[t[cbp].count++] = static_cast<uint8_t>(blk);
        }
    }
    return t;
}();

// Level offset of luma4x4BlkIdx blk: the 4x4 blocks in turn; with the 8x8 transform its 8x8
// block's plus its index (its levels interleaved with the other three).
constexpr auto kLumaOut = [] {
    std::array<std::array<uint16_t, 16>, 2> t{};
    for (uint32_t blk = 0; blk < 16; ++blk) {
        t[0][blk] = static_cast<uint16_t>(kLumaLevels + 16 * blk);
        t[1][blk] = static_cast<uint16_t>(kLumaLevels + 64 * (blk >> 2) + (blk & 3));
    }
    return t;
}();

// The luma blocks of the 8x8 blocks lumaCbp marks, each 8x8 block's levels cleared first: one
// loop over the pattern's list of blocks, so the unmarked blocks cost no test each and the
// loop ends once per macroblock. MaxNumCoeff 15 is Intra 16x16 AC (levels 1..15 of each 4x4
// block); 16 the 4x4 blocks in turn, or with the 8x8 transform the four 4x4 blocks of each 8x8
// block interleaved (level i of 4x4 block k is level 4i + k of the 8x8 block): one decoding
// site for both.
template <uint32_t MaxNumCoeff>
[[gnu::always_inline]] inline bool LumaBlocks(BitCursor& c, Window& w, const CavlcNcSources& nb,
                                              uint8_t* cur, uint32_t lumaCbp, uint32_t transform8x8,
                                              int16_t* levels) {
    for (uint32_t m = lumaCbp; m != 0; m &= m - 1) {
        simd::ZeroBytes<64 * sizeof(int16_t)>(levels + kLumaLevels +
                                              64 * static_cast<uint32_t>(__builtin_ctz(m)));
    }
    const uint32_t shift = 2 * transform8x8;
    const uint16_t* outOffset = kLumaOut[transform8x8].data();
    const PatternBlocks& list = kPatternBlocks[lumaCbp];
    for (uint32_t k = 0; k < list.count; ++k) {
        const uint32_t blk = list.blk[k];
        int16_t* out = levels + (MaxNumCoeff == 15 ? kLumaLevels + 16 * blk + 1 : outOffset[blk]);
        const int n = DecodeBlock<MaxNumCoeff>(c, w, CavlcNcLumaOf(nb, blk), out, shift);
        if (n == kCavlcBadBlock) return false;
        cur[blk] = static_cast<uint8_t>(n);
    }
    return true;
}

// Inlined into its one caller, so that the window and the cursor stay in registers.
[[gnu::always_inline]] inline Status DecodeMbResidual(BitCursor& c, Window& w, uint32_t intra16x16,
                                                      uint32_t transform8x8,
                                                      const SliceMbContext* ctx, uint8_t* cur,
                                                      const uint8_t* left, const uint8_t* upper,
                                                      uint32_t lumaCbp, uint32_t chromaCbp,
                                                      int16_t* levels, bool noChroma) {
    // Levels are stored as coded: the dequantisation applies the scaling-list weights, so the
    // product of a large level and its weight is never kept in 16 bits. The blocks decode only
    // their non-zero levels: the blocks the patterns mark are cleared first, the others (which
    // reconstruction does not read) keep what they held.
    const CavlcNcSources nb = CavlcNcSourcesOf(cur, left, upper, ctx);
    if (intra16x16) {
        int16_t* dc = levels + kLumaDcLevels;
        simd::ZeroBytes<16 * sizeof(int16_t)>(dc);
        if (DecodeBlock<16>(c, w, CavlcNcLumaOf(nb, 0), dc) == kCavlcBadBlock) {
            return Status::kGeneral;
        }
        if (!LumaBlocks<15>(c, w, nb, cur, lumaCbp, 0, levels)) return Status::kGeneral;
    } else if (!LumaBlocks<16>(c, w, nb, cur, lumaCbp, transform8x8, levels)) {
        return Status::kGeneral;
    }

    if (chromaCbp == 0) return Status::kOk;
    simd::ZeroBytes<8 * sizeof(int16_t)>(levels + kCbDcLevels);
    if (noChroma) {
        if (chromaCbp == 2) simd::ZeroBytes<128 * sizeof(int16_t)>(levels + kCbAcLevels);
        return Status::kOk;
    }
    static_assert(kCrDcLevels == kCbDcLevels + 4);
    for (uint32_t comp = 0; comp < 2; ++comp) {
        if (DecodeBlock<4>(c, w, 0, levels + kCbDcLevels + 4 * comp) == kCavlcBadBlock) {
            return Status::kGeneral;
        }
    }
    if (chromaCbp == 1) return Status::kOk;

    // The Cb then the Cr AC blocks, one loop of eight (the Cr levels follow the Cb ones, and so
    // do their counts).
    static_assert(kCrAcLevels == kCbAcLevels + 64);
    simd::ZeroBytes<128 * sizeof(int16_t)>(levels + kCbAcLevels);
    for (uint32_t k = 0; k < 8; ++k) {
        int16_t* out = levels + kCbAcLevels + 16 * k + 1;
        const int n = DecodeBlock<15>(c, w, CavlcNcChromaOf(nb, 16 + (k & 4), k & 3), out);
        if (n == kCavlcBadBlock) return Status::kGeneral;
        cur[16 + k] = static_cast<uint8_t>(n);
    }
    return Status::kOk;
}

}  // namespace

Status CavlcDecodeMbResidual(BitReader* reader, uint32_t intra16x16, uint32_t transform8x8,
                             const SliceMbContext* ctx, uint8_t* cur, const uint8_t* left,
                             const uint8_t* upper, uint32_t lumaCbp, uint32_t chromaCbp,
                             MbCoeffLevels* levels, uint32_t alphaMode, uint32_t auxFlag) {
    BitCursor c = OpenCursor(*reader);
    Window w = OpenWindow(c);
    const bool noChroma = (alphaMode == 1 || alphaMode == 3) && auxFlag != 0;
    const Status s = DecodeMbResidual(c, w, intra16x16, transform8x8, ctx, cur, left, upper,
                                      lumaCbp, chromaCbp, levels->level, noChroma);
    CloseWindow(c, w);
    SaveCursor(c, reader);
    return s;
}

}  // namespace zx
