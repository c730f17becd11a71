// CAVLC residual block writer and bit estimator.
#include "bitstream/cavlc_writer.h"

#include <emmintrin.h>

#include <array>
#include <bit>

#include "bitstream/cavlc_count.h"
#include "bitstream/cavlc_tables.h"

namespace zx {

namespace {

// The non-zero levels of a block by position, highest frequency first.
struct BlockScan {
    // ScanBlock fills just the first totalCoeff entries and leaves the rest uninitialised, so
    // readers must stop there.
    uint8_t pos[16];
    uint32_t totalCoeff;
    // Zero levels below the highest non-zero one; the zeros above it are not counted, as no code
    // element describes them.
    uint32_t totalZeros;
    uint32_t trailingOnes;
};

// Clears the mask from its top bit down, which puts the positions in coding order. Levels {3, 0,
// -1, 1} give mask 1101b, pos {3, 2, 0}, totalCoeff 3 and totalZeros 3 + 1 - 3 = 1.
void ScanBlock(const int16_t* levels, uint32_t maxNumCoeff, BlockScan* s) {
    uint32_t mask = Pick(kNonZeroLevelMaskPair)(levels, maxNumCoeff);
    uint32_t n = 0;
    // countl_zero of 0 is 32 and would wrap the subtraction, hence the separate case for an empty
    // block.
    const uint32_t last = mask ? 31 - static_cast<uint32_t>(std::countl_zero(mask)) : 0;
    while (mask) {
        const uint32_t p = 31 - static_cast<uint32_t>(std::countl_zero(mask));
        s->pos[n++] = static_cast<uint8_t>(p);
        mask ^= 1u << p;
    }
    s->totalCoeff = n;
    s->totalZeros = n ? last + 1 - n : 0;
    // The run of ±1 levels ends at the first other magnitude or after three. A fourth ±1 is coded
    // as an ordinary level.
    uint32_t t1 = 0;
    while (t1 < n && t1 < 3 && (levels[s->pos[t1]] == 1 || levels[s->pos[t1]] == -1)) ++t1;
    s->trailingOnes = t1;
}

// Zeros between the i-th and the (i + 1)-th level from the highest frequency.
inline uint32_t RunBefore(const BlockScan& s, uint32_t i) {
    // Valid only while i + 1 < totalCoeff. Positions fall strictly, so the difference is at least
    // 1 and the run never negative.
    return static_cast<uint32_t>(s.pos[i] - s.pos[i + 1] - 1);
}

// Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3. A level of 0 must not come here, and the
// scan never yields one.
inline uint32_t LevelCode(int level) {
    return level > 0 ? static_cast<uint32_t>(2 * level - 2) : static_cast<uint32_t>(-2 * level - 1);
}

// The writer of a block, or (kWrite false) only its bit count.
template <bool kWrite>
constexpr void Put(BitWriter& w, uint32_t n, uint32_t x) {
    if constexpr (kWrite) PutBits(w, n, x);
}

// level_prefix zeros, then the 1 bit.
template <bool kWrite>
constexpr void PutPrefix(BitWriter& w, uint32_t prefix) {
    if constexpr (!kWrite) return;
    // Long prefixes go out in pieces of 24 zeros, so the last write, which also carries the 1 bit,
    // has at most 24 bits.
    while (prefix >= 24) {
        PutBits(w, 24, 0);
        prefix -= 24;
    }
    PutBits(w, prefix + 1, 1);
}

// One level (clause 9.2.2.1 inverted); returns its bits.
template <bool kWrite>
constexpr uint32_t PutLevel(BitWriter& w, uint32_t levelCode, uint32_t suffixLength) {
    // With no suffix the prefix alone is the code: levelCode 5 is five zeros and a 1, 6 bits.
    if (suffixLength == 0 && levelCode < 14) {
        PutPrefix<kWrite>(w, levelCode);
        return levelCode + 1;
    }
    // Codes 14 to 29 share prefix 14 and carry the remainder 0 to 15 in 4 bits, so 15 + 4 = 19
    // bits whatever the value.
    if (suffixLength == 0 && levelCode < 30) {
        PutPrefix<kWrite>(w, 14);
        Put<kWrite>(w, 4, levelCode - 14);
        return 19;
    }
    // The high part goes into the prefix and the low suffixLength bits follow. levelCode 9 at
    // suffixLength 2 is prefix 2 and suffix 01b, 2 + 1 + 2 = 5 bits. The code is passed to Put
    // unmasked, as its upper bits are already in the prefix.
    if (suffixLength > 0 && (levelCode >> suffixLength) < 15) {
        PutPrefix<kWrite>(w, levelCode >> suffixLength);
        Put<kWrite>(w, suffixLength, levelCode);
        return (levelCode >> suffixLength) + 1 + suffixLength;
    }
    // Remainder above what the shorter forms reach: 15 << suffixLength, or 30 at suffixLength 0,
    // where the 19-bit escape covers 15 further codes past the first 15. All earlier returns must
    // have been ruled out, or this would wrap below zero.
    const uint32_t r = levelCode - (15u << suffixLength) - (suffixLength == 0 ? 15 : 0);
    if (r < 4096) {
        PutPrefix<kWrite>(w, 15);
        Put<kWrite>(w, 12, r);
        return 28;
    }
    // Each prefix p from 16 on carries p - 3 suffix bits and begins where the previous one ended,
    // at (1 << (p - 3)) - 4096. For r = 5000, p stays 16, the suffix is 5000 - 4096 = 904 in 13
    // bits, and the total is 17 + 13 = 30 = 2 * 16 - 2.
    uint32_t p = 16;
    while (r - ((1u << (p - 3)) - 4096) >= (1u << (p - 3))) ++p;
    PutPrefix<kWrite>(w, p);
    if constexpr (kWrite) PutBitsLong(w, p - 3, r - ((1u << (p - 3)) - 4096));
    return 2 * p - 2;
}

// Takes the level itself, not the levelCode that may have been lowered by 2. From 0 the length
// jumps straight to 2 for magnitudes above 3; later it grows by one past 3, 6, 12, 24 and 48, up
// to 6.
constexpr uint32_t NextSuffixLength(uint32_t suffixLength, int level) {
    const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
    if (suffixLength == 0) return magnitude > 3 ? 2 : 1;
    if (suffixLength < 6 && magnitude > (3u << (suffixLength - 1))) return suffixLength + 1;
    return suffixLength;
}

// Squared magnitudes above which the estimator's suffixLength grows.
constexpr uint32_t kSuffixThreshold[6] = {0, 9, 36, 144, 576, 2304};

// The estimator's bits of one level: a prefix of one bit per step and the suffix, 19 bits for
// the escape of suffixLength 0, 28 for any level beyond.
constexpr uint32_t EstimatedLevelBits(uint32_t levelCode, uint32_t suffixLength) {
    if (suffixLength == 0) return levelCode < 14 ? levelCode + 1 : (levelCode < 30 ? 19 : 28);
    const uint32_t prefix = levelCode >> suffixLength;
    return prefix < 15 ? prefix + 1 + suffixLength : 28;
}
// Comparing squares with the table gives the writer's limits 3, 6, 12, 24 and 48 for lengths 1 to
// 5. The difference lies at length 0, where any non-zero level leads to 1 and never directly to 2.
constexpr uint32_t EstimatedNextSuffixLength(uint32_t suffixLength, uint32_t magnitude) {
    return suffixLength < 6 && magnitude * magnitude > kSuffixThreshold[suffixLength]
               ? suffixLength + 1
               : suffixLength;
}

inline constexpr uint32_t kTabledCodes = kCavlcTabledLevelCodes;
using LevelTables = CavlcLevelTables;

// kEstimate false: the writer's code lengths; true: the estimator's rules.
template <bool kEstimate>
constexpr LevelTables MakeLevelTables() {
    LevelTables t{};
    for (uint32_t sl = 0; sl < 7; ++sl) {
        for (uint32_t c = 0; c < kTabledCodes; ++c) {
            BitWriter none{};
            t.bits[sl][c] = static_cast<uint8_t>(kEstimate ? EstimatedLevelBits(c, sl)
                                                           : PutLevel<false>(none, c, sl));
        }
        // Index 63 stands for all larger magnitudes too. That works because the last growth limit
        // is 48, so nothing changes above it.
        for (uint32_t m = 0; m < 64; ++m)
            t.next[sl][m] =
                static_cast<uint8_t>(kEstimate ? EstimatedNextSuffixLength(sl, m)
                                               : NextSuffixLength(sl, static_cast<int>(m)));
    }
    return t;
}
inline constexpr LevelTables kEstimatedLevelTables = MakeLevelTables<true>();

}  // namespace

namespace {

template <bool kWrite>
uint32_t ResidualBlock(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                       uint32_t* totalCoeff, BitWriter* writer) {
    BlockScan s;
    ScanBlock(levels, maxNumCoeff, &s);
    BitWriter w{};
    // Bits go to a local copy, so each return path of the writing variant has to store it back in
    // *writer.
    if constexpr (kWrite) w = *writer;
    uint32_t bits = 0;
    uint32_t len = 0;
    uint32_t code = 0;
    if (s.totalCoeff == 0) {
        const VlcCode& z = kCoeffTokenZeroCodes[nClass > 4 ? 4 : nClass];
        Put<kWrite>(w, static_cast<uint32_t>(z.length), static_cast<uint32_t>(z.code));
        if constexpr (kWrite) *writer = w;
        *totalCoeff = 0;
        return static_cast<uint32_t>(z.length);
    }
    const uint32_t n = s.totalCoeff;
    const uint32_t t1 = s.trailingOnes;
    CavlcCoeffTokenCode(nClass, n, t1, &len, &code);
    Put<kWrite>(w, len, code);
    bits += len;
    // A trailing one needs just its sign bit, 1 for negative, since the coeff_token already tells
    // how many there are.
    for (uint32_t i = 0; i < t1; ++i) Put<kWrite>(w, 1, levels[s.pos[i]] < 0 ? 1 : 0);
    bits += t1;

    // Blocks with many coefficients and fewer than three trailing ones start with a one-bit
    // suffix. The choice has to match CountBlock's, or the counted bits would differ from the
    // written ones.
    uint32_t suffixLength = (n > 10 && t1 < 3) ? 1 : 0;
    for (uint32_t i = t1; i < n; ++i) {
        const int level = levels[s.pos[i]];
        uint32_t levelCode = LevelCode(level);
        // With fewer than three trailing ones the next level cannot be ±1, or the scan would have
        // counted it. Its levelCode is therefore at least 2 and the subtraction cannot wrap: a
        // level of 2 becomes code 0, a single bit.
        if (i == t1 && t1 < 3) levelCode -= 2;
        bits += PutLevel<kWrite>(w, levelCode, suffixLength);
        suffixLength = NextSuffixLength(suffixLength, level);
    }

    // A block with every position coded has no zeros to announce, so total_zeros is left out.
    if (n < maxNumCoeff) {
        if (maxNumCoeff == 4) {
            CavlcTotalZerosChromaDcCode(n, s.totalZeros, &len, &code);
        } else {
            CavlcTotalZerosCode(n, s.totalZeros, &len, &code);
        }
        Put<kWrite>(w, len, code);
        bits += len;
    }
    uint32_t zerosLeft = s.totalZeros;
    // The lowest level gets no run: whatever remains in zerosLeft lies below it. Once zerosLeft is
    // 0 all further runs are known to be 0 and nothing more is sent.
    for (uint32_t i = 0; i + 1 < n && zerosLeft > 0; ++i) {
        const uint32_t run = RunBefore(s, i);
        CavlcRunBeforeCode(zerosLeft, run, &len, &code);
        Put<kWrite>(w, len, code);
        bits += len;
        zerosLeft -= run;
    }
    if constexpr (kWrite) *writer = w;
    *totalCoeff = n;
    return bits;
}

// The bits of a block in one pass over its non-zero levels, highest frequency first: the
// coeff_token and the trailing ones' signs, then each level with the run before the level
// above it. Count is the writer's code lengths; Estimate the estimator's rules.
struct ExactBits {
    static uint32_t Zero(uint32_t nClass) {
        return static_cast<uint32_t>(kCoeffTokenZeroCodes[nClass > 4 ? 4 : nClass].length);
    }
    static uint32_t Token(uint32_t nClass, uint32_t n, uint32_t t1) {
        // n is 1..16 and t1 0..3 here: the three table classes read directly.
        if (nClass < 3) return static_cast<uint32_t>(kCoeffTokenCodes[nClass][t1][n].length);
        uint32_t len = 0, code = 0;
        CavlcCoeffTokenCode(nClass, n, t1, &len, &code);
        return len;
    }
    // From the tables, the writer's rule beyond them.
    static uint32_t Level(uint32_t levelCode, int level, uint32_t* suffixLength) {
        // The length of this level depends on the suffixLength before the update, so the old value
        // is kept before the next one is stored.
        const uint32_t sl = *suffixLength;
        const auto magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
        *suffixLength = kCavlcLevelTables.next[sl][magnitude < 63 ? magnitude : 63];
        if (levelCode < kTabledCodes) return kCavlcLevelTables.bits[sl][levelCode];
        BitWriter none{};
        return PutLevel<false>(none, levelCode, sl);
    }
    static uint32_t TotalZeros(uint32_t maxNumCoeff, uint32_t n, uint32_t zeros) {
        if (maxNumCoeff == 4) {
            // The unsigned n - 1 turns n = 0 into a huge value, so this one test rejects both an
            // empty and a full block.
            if (n - 1 >= 3 || zeros >= 4) return 0;
            return static_cast<uint32_t>(kTotalZerosChromaDcCodes[n - 1][zeros].length);
        }
        if (n - 1 >= 15 || zeros >= 16) return 0;
        return static_cast<uint32_t>(kTotalZerosCodes[n - 1][zeros].length);
    }
    static uint32_t RunBefore(uint32_t zerosLeft, uint32_t run) {
        // More than 6 zeros left share one row, the seventh, hence the clamp before the index
        // below.
        if (zerosLeft == 0 || run >= 15) return 0;
        return static_cast<uint32_t>(
            kRunBeforeCodes[(zerosLeft > 7 ? 7 : zerosLeft) - 1][run].length);
    }
};

// Same interface as ExactBits, so CountBlock can take either. TotalZeros and RunBefore have no
// range checks here: CountBlock calls them only with 1 <= n < maxNumCoeff and with zerosLeft above
// 0.
struct EstimatedBits {
    static uint32_t Zero(uint32_t) { return 1; }
    // The class of 0 <= nC < 2 for every block.
    static uint32_t Token(uint32_t, uint32_t n, uint32_t t1) {
        return static_cast<uint32_t>(kCoeffTokenCodes[0][t1][n].length);
    }
    // From the tables, the rules beyond them (every magnitude from 63 on grows suffixLength
    // below 6, as entry 63 does).
    static uint32_t Level(uint32_t levelCode, int level, uint32_t* suffixLength) {
        const uint32_t sl = *suffixLength;
        const auto magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
        *suffixLength = kEstimatedLevelTables.next[sl][magnitude < 63 ? magnitude : 63];
        if (levelCode < kTabledCodes) return kEstimatedLevelTables.bits[sl][levelCode];
        return EstimatedLevelBits(levelCode, sl);
    }
    static uint32_t TotalZeros(uint32_t maxNumCoeff, uint32_t n, uint32_t zeros) {
        return static_cast<uint32_t>(maxNumCoeff == 4
                                         ? kTotalZerosChromaDcCodes[n - 1][zeros].length
                                         : kTotalZerosCodes[n - 1][zeros].length);
    }
    static uint32_t RunBefore(uint32_t zerosLeft, uint32_t run) {
        return static_cast<uint32_t>(
            kRunBeforeCodes[(zerosLeft < 7 ? zerosLeft : 7) - 1][run].length);
    }
};

using cavlc_count::BitCount16;
using cavlc_count::TopBit;

// The dispatcher's choice called directly, so that it may be inlined with the count.
inline uint32_t NonZeroLevelMaskOf(const int16_t* levels, uint32_t n) {
    return SimdOn() ? NonZeroLevelMaskSse2(levels, n) : NonZeroLevelMaskPlain(levels, n);
}

// limit: see CavlcResidualBlockBitsBelow (UINT32_MAX counts every block out).
template <typename Rules>
uint32_t CountBlock(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                    uint32_t* totalCoeff, uint32_t limit = UINT32_MAX) {
    // The mask alone yields the counts, positions and runs; the levels are read again only for
    // their values.
    uint32_t mask = NonZeroLevelMaskOf(levels, maxNumCoeff);
    if (mask == 0) {
        *totalCoeff = 0;
        return Rules::Zero(nClass);
    }
    const uint32_t n = BitCount16(mask);
    const uint32_t top = TopBit(mask);
    const uint32_t totalZeros = top + 1 - n;
    uint32_t t1 = 0;
    for (uint32_t m = mask; t1 < 3 && m != 0; ++t1) {
        const uint32_t p = TopBit(m);
        if (levels[p] != 1 && levels[p] != -1) break;
        m ^= 1u << p;
    }
    // The added t1 is the trailing ones' sign bits, which is why the level lambda skips those
    // indices.
    uint32_t bits = Rules::Token(nClass, n, t1) + t1;
    if (n < maxNumCoeff) bits += Rules::TotalZeros(maxNumCoeff, n, totalZeros);
    // Every level takes at least one bit and every run none or more: the floor of the block.
    if (bits + (n - t1) >= limit) return bits + (n - t1);
    uint32_t suffixLength = (n > 10 && t1 < 3) ? 1 : 0;
    // Must be called in falling frequency order, because each call moves suffixLength on for the
    // next one.
    const auto level = [&](uint32_t i, uint32_t p) {
        if (i < t1) return;
        const int v = levels[p];
        uint32_t levelCode = LevelCode(v);
        if (i == t1 && t1 < 3) levelCode -= 2;
        bits += Rules::Level(levelCode, v, &suffixLength);
    };
    level(0, top);
    // Follows the gaps while walking down. For mask 1101b, top is 3 and zerosLeft 1: position 2
    // has run 0, then position 0 has run 2 - 0 - 1 = 1, which uses up the zeros.
    uint32_t zerosLeft = totalZeros, above = top;
    mask ^= 1u << top;
    for (uint32_t i = 1; mask != 0; ++i) {
        const uint32_t p = TopBit(mask);
        mask ^= 1u << p;
        if (zerosLeft > 0) {
            const uint32_t run = above - p - 1;
            bits += Rules::RunBefore(zerosLeft, run);
            zerosLeft -= run;
        }
        level(i, p);
        above = p;
    }
    *totalCoeff = n;
    return bits;
}

// Positions alone settle these bits, so one entry per 16-bit mask replaces the walk over the runs.
// Entry 0 stays 0, and so does that of the full mask, which has neither total_zeros nor runs.
CavlcZeroRunTable MakeZeroRunBits() {
    CavlcZeroRunTable t{};
    for (uint32_t mask = 1; mask < (1u << 16); ++mask) {
        const uint32_t n = BitCount16(mask);
        uint32_t top = TopBit(mask);
        uint32_t zerosLeft = top + 1 - n;
        uint32_t bits = ExactBits::TotalZeros(16, n, zerosLeft);
        for (uint32_t m = mask ^ 1u << top; m != 0 && zerosLeft > 0; m ^= 1u << TopBit(m)) {
            const uint32_t p = TopBit(m);
            const uint32_t run = top - p - 1;
            bits += ExactBits::RunBefore(zerosLeft, run);
            zerosLeft -= run;
            top = p;
        }
        t.bits[mask] = static_cast<uint8_t>(bits);
    }
    return t;
}

// A lower bound for a 15-level block in classes 0 to 3, whatever its level values: the shortest
// coeff_token for the count, one bit per non-zero level, and the exact zero-run bits of the mask.
CavlcAcFloorTable MakeAcFloorBits(const CavlcZeroRunTable& zeroRuns) {
    uint32_t perCount[16];
    for (uint32_t n = 0; n < 16; ++n) {
        uint32_t token = 6;  // class 3: a fixed-length code
        for (uint32_t c = 0; c < 3; ++c) {
            // Only possible pairs are tried, as trailing ones cannot outnumber the coefficients.
            for (uint32_t t1 = 0; t1 <= (n < 3 ? n : 3); ++t1) {
                const auto length = static_cast<uint32_t>(
                    n == 0 ? kCoeffTokenZeroCodes[c].length : kCoeffTokenCodes[c][t1][n].length);
                if (length < token) token = length;
            }
        }
        perCount[n] = token + n;
    }
    CavlcAcFloorTable t{};
    for (uint32_t mask = 0; mask < (1u << 15); ++mask) {
        const uint32_t n = BitCount16(mask);
        // A full block of 15 codes no total_zeros: the zero-run table's entry is that code alone.
        t.bits[mask] = static_cast<uint8_t>(perCount[n] + (n == 15 ? 0 : zeroRuns.bits[mask]));
    }
    return t;
}
}  // namespace

constexpr CavlcLevelTables kCavlcLevelTables = MakeLevelTables<false>();
const CavlcZeroRunTable kCavlcZeroRunBits = MakeZeroRunBits();
// Built from the table above it. Objects of one source file are initialised in order of
// definition, so the two must not be swapped.
const CavlcAcFloorTable kCavlcAcFloorBits = MakeAcFloorBits(kCavlcZeroRunBits);

uint32_t CavlcUntabledLevelBits(uint32_t levelCode, uint32_t suffixLength) {
    BitWriter none{};
    return PutLevel<false>(none, levelCode, suffixLength);
}

uint32_t NonZeroLevelMaskPlain(const int16_t* levels, uint32_t n) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < n && i < 16; ++i)
        if (levels[i] != 0) mask |= 1u << i;
    return mask;
}

uint32_t NonZeroLevelMaskSse2(const int16_t* levels, uint32_t n) {
    const __m128i zero = _mm_setzero_si128();
    // Yields all ones for each level equal to 0. Packing to bytes keeps that, movemask makes it
    // one bit per level, and the callers invert the result. The load accepts unaligned pointers.
    const auto zeros = [&](const int16_t* p) {
        return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    };
    switch (n) {
        case 16:
            return ~static_cast<uint32_t>(
                       _mm_movemask_epi8(_mm_packs_epi16(zeros(levels), zeros(levels + 8)))) &
                   0xFFFFu;
        case 15: {
            // Levels 0-7 and 7-14: the two halves overlap in level 7.
            const auto m = ~static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(zeros(levels), zeros(levels + 7))));
            // Level 7 is bit 7 of both halves, so shifting the upper half by 7 rather than 8 makes
            // the two copies coincide. Loading from levels + 7 avoids touching levels[15].
            return ((m & 0xFFu) | (m >> 8 & 0xFFu) << 7) & 0x7FFFu;
        }
        case 4: {
            // Loads 8 bytes, exactly the four levels; a full 16-byte load would read past the
            // block.
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels));
            const __m128i z = _mm_cmpeq_epi16(v, zero);
            return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(z, z))) & 0xFu;
        }
        default:
            return NonZeroLevelMaskPlain(levels, n);
    }
}

uint32_t CavlcWriteResidualBlock(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                                 uint32_t* totalCoeff, BitWriter* writer) {
    return ResidualBlock<true>(nClass, levels, maxNumCoeff, totalCoeff, writer);
}

uint32_t CavlcResidualBlockBits(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                                uint32_t* totalCoeff) {
    return CavlcResidualBlockBitsBelow(nClass, levels, maxNumCoeff, UINT32_MAX, totalCoeff);
}

uint32_t CavlcResidualBlockBitsBelow(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                                     uint32_t limit, uint32_t* totalCoeff) {
    // The luma counter is instantiated per block size; chroma DC blocks and other sizes take the
    // generic count.
    if (nClass < 4 && maxNumCoeff == 16)
        return CavlcCountLumaBlock<16>(nClass, levels, limit, totalCoeff);
    if (nClass < 4 && maxNumCoeff == 15)
        return CavlcCountLumaBlock<15>(nClass, levels, limit, totalCoeff);
    return CountBlock<ExactBits>(nClass, levels, maxNumCoeff, totalCoeff, limit);
}

uint32_t CavlcEstimateResidualBits(const int16_t* levels, uint32_t maxNumCoeff) {
    uint32_t n = 0;
    // No limit is passed, so the block is counted to the end. The class 0 is ignored by
    // EstimatedBits, and an all-zero block costs 1 bit.
    return CountBlock<EstimatedBits>(0, levels, maxNumCoeff, &n);
}

}  // namespace zx
