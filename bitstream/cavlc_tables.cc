// CAVLC code tables (H.264 clause 9.2), their lookup form, the coded_block_pattern mapping and
// the nC prediction.
#include "bitstream/cavlc_tables.h"

#include <array>
#include <cstddef>

namespace zx {

// clang-format off
// H.264 Table 9-5, columns 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8: [class][TrailingOnes][TotalCoeff].
constexpr VlcCode kCoeffTokenCodes[3][4][17] = {
    {
        {{1, 1}, {6, 5}, {8, 7}, {9, 7}, {10, 7}, {11, 7}, {13, 15}, {13, 11}, {13, 8}, {14, 15}, {14, 11}, {15, 15}, {15, 11}, {16, 15}, {16, 11}, {16, 7}, {16, 4}},
        {{0, 0}, {2, 1}, {6, 4}, {8, 6}, {9, 6}, {10, 6}, {11, 6}, {13, 14}, {13, 10}, {14, 14}, {14, 10}, {15, 14}, {15, 10}, {15, 1}, {16, 14}, {16, 10}, {16, 6}},
        {{0, 0}, {0, 0}, {3, 1}, {7, 5}, {8, 5}, {9, 5}, {10, 5}, {11, 5}, {13, 13}, {13, 9}, {14, 13}, {14, 9}, {15, 13}, {15, 9}, {16, 13}, {16, 9}, {16, 5}},
        {{0, 0}, {0, 0}, {0, 0}, {5, 3}, {6, 3}, {7, 4}, {8, 4}, {9, 4}, {10, 4}, {11, 4}, {13, 12}, {14, 12}, {14, 8}, {15, 12}, {15, 8}, {16, 12}, {16, 8}},
    },
    {
        {{2, 3}, {6, 11}, {6, 7}, {7, 7}, {8, 7}, {8, 4}, {9, 7}, {11, 15}, {11, 11}, {12, 15}, {12, 11}, {12, 8}, {13, 15}, {13, 11}, {13, 7}, {14, 9}, {14, 7}},
        {{0, 0}, {2, 2}, {5, 7}, {6, 10}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {11, 14}, {11, 10}, {12, 14}, {12, 10}, {13, 14}, {13, 10}, {14, 11}, {14, 8}, {14, 6}},
        {{0, 0}, {0, 0}, {3, 3}, {6, 9}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {11, 13}, {11, 9}, {12, 13}, {12, 9}, {13, 13}, {13, 9}, {13, 6}, {14, 10}, {14, 5}},
        {{0, 0}, {0, 0}, {0, 0}, {4, 5}, {4, 4}, {5, 6}, {6, 8}, {6, 4}, {7, 4}, {9, 4}, {11, 12}, {11, 8}, {12, 12}, {13, 12}, {13, 8}, {13, 1}, {14, 4}},
    },
    {
        {{4, 15}, {6, 15}, {6, 11}, {6, 8}, {7, 15}, {7, 11}, {7, 9}, {7, 8}, {8, 15}, {8, 11}, {9, 15}, {9, 11}, {9, 8}, {10, 13}, {10, 9}, {10, 5}, {10, 1}},
        {{0, 0}, {4, 14}, {5, 15}, {5, 12}, {5, 10}, {5, 8}, {6, 14}, {6, 10}, {7, 14}, {8, 14}, {8, 10}, {9, 14}, {9, 10}, {9, 7}, {10, 12}, {10, 8}, {10, 4}},
        {{0, 0}, {0, 0}, {4, 13}, {5, 14}, {5, 11}, {5, 9}, {6, 13}, {6, 9}, {7, 13}, {7, 10}, {8, 13}, {8, 9}, {9, 13}, {9, 9}, {10, 11}, {10, 7}, {10, 3}},
        {{0, 0}, {0, 0}, {0, 0}, {4, 12}, {4, 11}, {4, 10}, {4, 9}, {4, 8}, {5, 13}, {6, 12}, {7, 12}, {8, 12}, {8, 8}, {9, 12}, {10, 10}, {10, 6}, {10, 2}},
    },
};
// Table 9-5, column nC == -1 (chroma DC, 4:2:0): [TrailingOnes][TotalCoeff].
constexpr VlcCode kCoeffTokenChromaDcCodes[4][5] = {
    {{2, 1}, {6, 7}, {6, 4}, {6, 3}, {6, 2}},
    {{0, 0}, {1, 1}, {6, 6}, {7, 3}, {8, 3}},
    {{0, 0}, {0, 0}, {3, 1}, {7, 2}, {8, 2}},
    {{0, 0}, {0, 0}, {0, 0}, {6, 5}, {7, 0}},
};
// Tables 9-7 and 9-8: [TotalCoeff - 1][total_zeros].
constexpr VlcCode kTotalZerosCodes[15][16] = {
    {{1, 1}, {3, 3}, {3, 2}, {4, 3}, {4, 2}, {5, 3}, {5, 2}, {6, 3}, {6, 2}, {7, 3}, {7, 2}, {8, 3}, {8, 2}, {9, 3}, {9, 2}, {9, 1}},
    {{3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {5, 3}, {5, 2}, {6, 3}, {6, 2}, {6, 1}, {6, 0}, {0, 0}},
    {{4, 5}, {3, 7}, {3, 6}, {3, 5}, {4, 4}, {4, 3}, {3, 4}, {3, 3}, {4, 2}, {5, 3}, {5, 2}, {6, 1}, {5, 1}, {6, 0}, {0, 0}, {0, 0}},
    {{5, 3}, {3, 7}, {4, 5}, {4, 4}, {3, 6}, {3, 5}, {3, 4}, {4, 3}, {3, 3}, {4, 2}, {5, 2}, {5, 1}, {5, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{4, 5}, {4, 4}, {4, 3}, {3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {4, 2}, {5, 1}, {4, 1}, {5, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 1}, {5, 1}, {3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {4, 1}, {3, 1}, {6, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 1}, {5, 1}, {3, 5}, {3, 4}, {3, 3}, {2, 3}, {3, 2}, {4, 1}, {3, 1}, {6, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 1}, {4, 1}, {5, 1}, {3, 3}, {2, 3}, {2, 2}, {3, 2}, {3, 1}, {6, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 1}, {6, 0}, {4, 1}, {2, 3}, {2, 2}, {3, 1}, {2, 1}, {5, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{5, 1}, {5, 0}, {3, 1}, {2, 3}, {2, 2}, {2, 1}, {4, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{4, 0}, {4, 1}, {3, 1}, {3, 2}, {1, 1}, {3, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{4, 0}, {4, 1}, {2, 1}, {1, 1}, {3, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{3, 0}, {3, 1}, {1, 1}, {2, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{2, 0}, {2, 1}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{1, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
};
// Table 9-9 (a): [TotalCoeff - 1][total_zeros].
constexpr VlcCode kTotalZerosChromaDcCodes[3][4] = {
    {{1, 1}, {2, 1}, {3, 1}, {3, 0}},
    {{1, 1}, {2, 1}, {2, 0}, {0, 0}},
    {{1, 1}, {1, 0}, {0, 0}, {0, 0}},
};
// Table 9-10: [min(zerosLeft, 7) - 1][run_before].
constexpr VlcCode kRunBeforeCodes[7][15] = {
    {{1, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{1, 1}, {2, 1}, {2, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {2, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {3, 1}, {3, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{2, 3}, {2, 2}, {3, 3}, {3, 2}, {3, 1}, {3, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{2, 3}, {3, 0}, {3, 1}, {3, 3}, {3, 2}, {3, 5}, {3, 4}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}},
};
// clang-format on

constexpr VlcCode kCoeffTokenZeroCodes[5] = {{1, 1}, {2, 3}, {4, 15}, {6, 3}, {2, 1}};

// clang-format off
// Table 9-4, ChromaArrayType 1 and 2.
constexpr uint32_t kCbpFromCodeIntra[48] = {
    47, 31, 15, 0, 23, 27, 29, 30, 7, 11, 13, 14, 39, 43, 45, 46,
    16, 3, 5, 10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1, 2, 4,
    8, 17, 18, 20, 24, 6, 9, 22, 25, 32, 33, 34, 36, 40, 38, 41};
// Indexed by code number; the value holds the luma pattern in bits 0..3 and the chroma pattern
// (0..2) times 16. Code number 1 gives 16: chroma pattern 1 with no luma. kCodeFromCbpInter is the
// inverse, so an entry changed here has to change there too.
constexpr uint32_t kCbpFromCodeInter[48] = {
    0, 16, 1, 2, 4, 8, 32, 3, 5, 10, 12, 15, 47, 7, 11, 13,
    14, 6, 9, 31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
    17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};
// Table 9-4, ChromaArrayType 0 and 3.
constexpr uint32_t kCbpFromCodeIntraMono[16] = {15, 0, 7, 11, 13, 14, 3, 5, 10, 12, 1, 2, 4, 8, 6, 9};
// Without a chroma part the values are the 16 luma patterns alone. Code number 5 gives pattern 3,
// and kCodeFromCbpInterMono[3] gives 5 back.
constexpr uint32_t kCbpFromCodeInterMono[16] = {0, 1, 2, 4, 8, 3, 5, 10, 12, 15, 7, 11, 13, 14, 6, 9};
// clang-format on

namespace {

// One code of a code set and the second-level word that decodes it.
struct VlcEntry {
    int set;
    // 0 marks a combination without a code. Every builder skips such entries before it looks at
    // code or word, because their word need not be 0.
    int length;
    uint32_t code;
    // Wide enough for the coeff_token form; the builders narrow it to the word type of their
    // table.
    uint16_t word;
};

// Position of the highest 1 bit, counted from 1: 5 (binary 101) gives 3, and 0 gives 0.
constexpr int BitWidth(uint32_t v) {
    int w = 0;
    while (v != 0) {
        ++w;
        v >>= 1;
    }
    return w;
}

// Code value 5 of length 6 is 000101, so 6 - 3 = 3 zeros. An all-zero code yields its whole length
// here, which is why the callers test for code 0 first.
constexpr int LeadingZeros(const VlcEntry& e) { return e.length - BitWidth(e.code); }

// Number of index bits of the second-level table for z leading zeros: -1 when no code has a
// 1 bit after exactly z zeros; the all-zero code of length L (if any) serves every z >= L.
template <size_t N>
constexpr int SuffixBits(const std::array<VlcEntry, N>& e, int set, int z) {
    int s = -1;
    for (const VlcEntry& x : e) {
        if (x.set != set || x.length == 0) continue;
        if (x.code == 0) {
            // An all-zero code has no 1 bit to stop the count, so the zeros counted may run on
            // into the bits that follow it. It needs one word and no index bits, hence 0, unless a
            // wider size is already known.
            if (z >= x.length) s = s < 0 ? 0 : s;
        } else if (LeadingZeros(x) == z) {
            // What remains after the zeros and the first 1: 000101 leaves 6 - 3 - 1 = 2 bits.
            const int bits = x.length - z - 1;
            // The longest code sets the table size; shorter ones with the same zeros are repeated
            // to fill it.
            s = bits > s ? bits : s;
        }
    }
    return s;
}

// Storage of a family: entry 0 is the word 0 shared by every z without a code.
template <size_t N>
constexpr int StorageSize(const std::array<VlcEntry, N>& e, int sets) {
    int total = 1;
    for (int set = 0; set < sets; ++set) {
        for (int z = 0; z <= kVlcMaxZeros; ++z) {
            const int s = SuffixBits(e, set, z);
            // A size of 0 bits still takes one word. The last run_before set, for example, needs 4
            // + 2 + 1 words for z 0..2 and one for each z from 3 to 10, 15 in total.
            if (s >= 0) total += 1 << s;
        }
    }
    return total;
}

// Lays the second-level tables one after another in the order of set, then z, with the same sizes
// StorageSize adds up. Storage must therefore be the value StorageSize gives for these entries.
// The results are constexpr, so a write past the end would stop compilation.
template <typename Word, int Sets, int Storage, size_t N>
constexpr VlcLookup<Word, Sets, Storage> BuildLookup(const std::array<VlcEntry, N>& e) {
    VlcLookup<Word, Sets, Storage> t{};
    // Word 0 stays 0 from the initialisation of t and is never handed to a table, since it is the
    // shared answer for "no code".
    int offset = 1;
    for (int set = 0; set < Sets; ++set) {
        for (int z = 0; z <= kVlcMaxZeros; ++z) {
            const int s = SuffixBits(e, set, z);
            if (s < 0) {
                // k of 32 leaves no index bits, so the lookup lands on word 0, whose length 0
                // tells the reader that no code matched.
                t.level1[set][z] = VlcLevel1{0, 32};
                continue;
            }
            t.level1[set][z] =
                VlcLevel1{static_cast<uint16_t>(offset), static_cast<uint8_t>(32 - s)};
            for (const VlcEntry& x : e) {
                if (x.set != set || x.length == 0) continue;
                if (x.code == 0) {
                    // No other code of the set can start with that many zeros, as the all-zero
                    // code would be its prefix. The table for this z is then a single word, and
                    // writing at offset fills it.
                    if (z >= x.length) t.level2[offset] = static_cast<Word>(x.word);
                    continue;
                }
                if (LeadingZeros(x) != z) continue;
                // The code's bits after its first 1, left-aligned in s bits, and every
                // continuation of them.
                const int bits = x.length - z - 1;
                // Drops the leading 1, which the zero count already accounts for.
                const uint32_t suffix = x.code & ((1u << bits) - 1);
                const int fill = s - bits;
                // In class 0 with three zeros s is 2: 000100 and 000101 fill words 0 and 1, while
                // 00011 has the one-bit suffix 1, so fill is 1 and it takes words 2 and 3.
                for (uint32_t r = 0; r < (1u << fill); ++r) {
                    t.level2[offset + ((suffix << fill) | r)] = static_cast<Word>(x.word);
                }
            }
            // The table keeps its full size even when some words were not filled; those stay 0 and
            // read as "no code". Class 3 has such gaps at 000010 and 000111.
            offset += 1 << s;
        }
    }
    return t;
}

// TotalCoeff 1 without trailing ones in class 0 (length 6) gives 6 << 9 | 1 << 2 | 1 << 7 = 3204.
// The two flags hold conditions that level decoding depends on in the standard: bit 7 that the
// first level after the trailing ones has its magnitude raised by one, bit 8 that suffixLength
// starts at 1 instead of 0.
constexpr uint16_t CoeffTokenWord(int length, int totalCoeff, int trailingOnes) {
    return static_cast<uint16_t>(length << 9 | totalCoeff << 2 | trailingOnes |
                                 (trailingOnes < 3 ? 1 << 7 : 0) |
                                 (totalCoeff > 10 && trailingOnes < 3 ? 1 << 8 : 0));
}

// Fits a byte as long as the length stays below 16 and the value too. The largest here is
// run_before 14 with 11 bits: 11 << 4 | 14 = 190.
constexpr uint16_t SmallWord(int length, int value) {
    return static_cast<uint16_t>(length << 4 | value);
}

// Flattens the coeff_token tables into one list, absent combinations included, so the array size
// is the plain sum 204 + 64 + 20. The set numbers assigned here are the first index of the lookup
// and direct tables.
constexpr auto kCoeffTokenEntries = [] {
    std::array<VlcEntry, 3 * 4 * 17 + 64 + 4 * 5> e{};
    size_t n = 0;
    for (int c = 0; c < 3; ++c) {
        for (int t1 = 0; t1 < 4; ++t1) {
            for (int tc = 0; tc <= 16; ++tc) {
                const VlcCode v = kCoeffTokenCodes[c][t1][tc];
                e[n++] = {c, v.length, static_cast<uint32_t>(v.code),
                          CoeffTokenWord(v.length, tc, t1)};
            }
        }
    }
    // Class 3: six bits, (TotalCoeff - 1) << 2 | TrailingOnes, 000011 for TotalCoeff 0.
    for (uint32_t v = 0; v < 64; ++v) {
        // By the general rule pattern 3 would mean TotalCoeff 1 with three trailing ones, which
        // cannot occur; it stands for the empty block instead.
        const int tc = v == 3 ? 0 : static_cast<int>(v >> 2) + 1;
        const int t1 = v == 3 ? 0 : static_cast<int>(v & 3);
        // More trailing ones than coefficients is impossible, so patterns 2 (TotalCoeff 1, two
        // ones) and 7 (TotalCoeff 2, three ones) get length 0 and stay out of the tables.
        e[n++] = {3, t1 > tc ? 0 : 6, v, CoeffTokenWord(6, tc, t1)};
    }
    for (int t1 = 0; t1 < 4; ++t1) {
        for (int tc = 0; tc <= 4; ++tc) {
            const VlcCode v = kCoeffTokenChromaDcCodes[t1][tc];
            // Set 4 has to agree with kCoeffTokenSetChromaDc.
            e[n++] = {4, v.length, static_cast<uint32_t>(v.code), CoeffTokenWord(v.length, tc, t1)};
        }
    }
    return e;
}();

constexpr auto kTotalZerosEntries = [] {
    std::array<VlcEntry, 15 * 16 + 3 * 4> e{};
    size_t n = 0;
    for (int t = 0; t < 15; ++t) {
        for (int z = 0; z < 16; ++z) {
            const VlcCode v = kTotalZerosCodes[t][z];
            // There is no set for TotalCoeff 16: a full block has no zeros left to count, so the
            // syntax carries no total_zeros for it.
            e[n++] = {t, v.length, static_cast<uint32_t>(v.code), SmallWord(v.length, z)};
        }
    }
    for (int t = 0; t < 3; ++t) {
        for (int z = 0; z < 4; ++z) {
            const VlcCode v = kTotalZerosChromaDcCodes[t][z];
            // Chroma DC follows the fifteen 4x4 sets, so TotalCoeff 1 lands in set 15, which must
            // equal kTotalZerosSetChromaDc.
            e[n++] = {15 + t, v.length, static_cast<uint32_t>(v.code), SmallWord(v.length, z)};
        }
    }
    return e;
}();

// Set 6 serves every zerosLeft of 7 or more, which is why it alone has runs up to 14.
constexpr auto kRunBeforeEntries = [] {
    std::array<VlcEntry, 7 * 15> e{};
    size_t n = 0;
    for (int t = 0; t < 7; ++t) {
        for (int r = 0; r < 15; ++r) {
            const VlcCode v = kRunBeforeCodes[t][r];
            e[n++] = {t, v.length, static_cast<uint32_t>(v.code), SmallWord(v.length, r)};
        }
    }
    return e;
}();

// These sizes, shared word 0 included, are repeated as the Storage arguments of the lookup tables
// and of their extern declarations in the header. An edit to a code that changes a size fails here
// first and then needs all three places updated.
static_assert(StorageSize(kCoeffTokenEntries, 5) == 292);
static_assert(StorageSize(kTotalZerosEntries, 18) == 351);
static_assert(StorageSize(kRunBeforeEntries, 7) == 126);

// Direct form: entry p of a set is the code that the Bits-bit pattern p begins with (every
// continuation of a code of length L <= Bits holds its word), 0 where none does.
template <int Sets, int Bits, size_t N>
constexpr VlcDirect<Sets, Bits> BuildDirect(const std::array<VlcEntry, N>& e) {
    VlcDirect<Sets, Bits> t{};
    for (const VlcEntry& x : e) {
        // Longer codes are left out, so their patterns stay 0 and the reader has to turn to the
        // two-step lookup for them.
        if (x.length == 0 || x.length > Bits || x.set >= Sets) continue;
        const int fill = Bits - x.length;
        // The code is moved to the top of the Bits-bit pattern and every value of the low bits
        // gets its word. The one-bit total_zeros code 1 of set 0 fills entries 256..511 with 0x10:
        // length 1, value 0. As no code is a prefix of another, no entry is written twice.
        for (uint32_t r = 0; r < (1u << fill); ++r) {
            t.word[x.set][(x.code << fill) | r] = static_cast<uint8_t>(x.word);
        }
    }
    return t;
}

// Same filling as BuildDirect, but with 16-bit words, since a coeff_token word does not fit the
// bytes of VlcDirect. In set 0 pattern 00000011 stays 0: only 9-bit codes begin with it.
constexpr CoeffTokenDirect BuildCoeffTokenDirect() {
    CoeffTokenDirect t{};
    for (const VlcEntry& x : kCoeffTokenEntries) {
        if (x.length == 0 || x.length > kCoeffTokenDirectBits) continue;
        const int fill = kCoeffTokenDirectBits - x.length;
        for (uint32_t r = 0; r < (1u << fill); ++r) t.word[x.set][(x.code << fill) | r] = x.word;
    }
    return t;
}

// Run steps: zerosLeft 0 reads nothing; zerosLeft k the run_before codes of set
// min(k, 7) - 1 of at most three bits, and the marker where a longer one begins.
constexpr VlcDirect<16, kRunBeforeStepBits> BuildRunBeforeStep() {
    VlcDirect<16, kRunBeforeStepBits> t{};
    const auto codes = BuildDirect<7, kRunBeforeStepBits>(kRunBeforeEntries);
    // Row 0 is skipped and keeps its zeros, which is what makes a step with no zeros left consume
    // nothing.
    for (int zl = 1; zl < 16; ++zl) {
        for (int p = 0; p < (1 << kRunBeforeStepBits); ++p) {
            const uint8_t w = codes.word[(zl > 7 ? 7 : zl) - 1][p];
            // A real code never has word 0, as its length is at least 1. Sets 0..5 cover all eight
            // patterns, so the marker appears only for pattern 000 with zerosLeft 7 or more. Left
            // at 0, that entry would look like the "nothing to read" step of row 0.
            t.word[zl][p] = w != 0 ? w : kRunBeforeLonger;
        }
    }
    return t;
}

void Put(const VlcCode& v, uint32_t* length, uint32_t* code) {
    *length = static_cast<uint32_t>(v.length);
    *code = static_cast<uint32_t>(v.code);
}

}  // namespace

// The tables are computed at compile time, so no initialisation order matters. A constexpr object
// at namespace scope would have internal linkage; the extern declarations in the included header
// are what make these visible to other translation units.
constexpr VlcLookup<uint16_t, 5, 292> kCoeffTokenLookup =
    BuildLookup<uint16_t, 5, 292>(kCoeffTokenEntries);
// Bytes suffice: the longest code has 9 bits and the largest value is 15, so no word exceeds 9 <<
// 4 | 15 = 159.
constexpr VlcLookup<uint8_t, 18, 351> kTotalZerosLookup =
    BuildLookup<uint8_t, 18, 351>(kTotalZerosEntries);
constexpr VlcLookup<uint8_t, 7, 126> kRunBeforeLookup =
    BuildLookup<uint8_t, 7, 126>(kRunBeforeEntries);
constexpr CoeffTokenDirect kCoeffTokenDirect = BuildCoeffTokenDirect();
// With 9 index bits no total_zeros code is left out, so a 0 here means an invalid pattern and not
// a longer code.
constexpr VlcDirect<18, kTotalZerosDirectBits> kTotalZerosDirect =
    BuildDirect<18, kTotalZerosDirectBits>(kTotalZerosEntries);
constexpr VlcDirect<16, kRunBeforeStepBits> kRunBeforeStep = BuildRunBeforeStep();

// clang-format off
constexpr uint32_t kCodeFromCbpIntra[48] = {3, 29, 30, 17, 31, 18, 37, 8, 32, 38, 19, 9, 20, 10, 11, 2, 16, 33, 34, 21, 35, 22, 39, 4, 36, 40, 23, 5, 24, 6, 7, 1, 41, 42, 43, 25, 44, 26, 46, 12, 45, 47, 27, 13, 28, 14, 15, 0};
// Indexed by coded_block_pattern, giving the code number to write: pattern 47 gives 12, and
// kCbpFromCodeInter[12] is 47.
constexpr uint32_t kCodeFromCbpInter[48] = {0, 2, 3, 7, 4, 8, 17, 13, 5, 18, 9, 14, 10, 15, 16, 11, 1, 32, 33, 36, 34, 37, 44, 40, 35, 45, 38, 41, 39, 42, 43, 19, 6, 24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12};
// Inverse of kCbpFromCodeIntraMono; only patterns 0..15 are valid indices, as the chroma part is
// absent.
constexpr uint32_t kCodeFromCbpIntraMono[16] = {1, 10, 11, 6, 12, 7, 14, 2, 13, 15, 8, 3, 9, 4, 5, 0};
constexpr uint32_t kCodeFromCbpInterMono[16] = {0, 1, 2, 5, 3, 6, 14, 10, 4, 15, 7, 11, 8, 12, 13, 9};
// clang-format on

void CavlcCoeffTokenCode(uint32_t nClass, uint32_t totalCoeff, uint32_t trailingOnes,
                         uint32_t* length, uint32_t* code) {
    // Class 3 is a fixed six-bit code computed rather than looked up, the inverse of the rule used
    // for kCoeffTokenEntries. TotalCoeff 5 with two trailing ones gives 5 * 4 - 4 + 2 = 18.
    if (nClass == 3) {
        *length = 6;
        *code = totalCoeff == 0 ? 3 : totalCoeff * 4 - 4 + trailingOnes;
        return;
    }
    // Keeps the table indices in range. Impossible pairs inside the range, such as one trailing
    // one with TotalCoeff 0, pass this test and get their length 0 from the table.
    if (trailingOnes > 3 || totalCoeff > 16 || nClass > 4 || (nClass == 4 && totalCoeff > 4)) {
        *length = 0;
        *code = 0;
        return;
    }
    Put(nClass == 4 ? kCoeffTokenChromaDcCodes[trailingOnes][totalCoeff]
                    : kCoeffTokenCodes[nClass][trailingOnes][totalCoeff],
        length, code);
}

void CavlcTotalZerosCode(uint32_t totalCoeff, uint32_t totalZeros, uint32_t* length,
                         uint32_t* code) {
    // The subtraction is unsigned, so TotalCoeff 0 wraps to a huge value and is rejected by the
    // same comparison as 16 and above.
    if (totalCoeff - 1 >= 15 || totalZeros >= 16) return Put({0, 0}, length, code);
    Put(kTotalZerosCodes[totalCoeff - 1][totalZeros], length, code);
}

void CavlcTotalZerosChromaDcCode(uint32_t totalCoeff, uint32_t totalZeros, uint32_t* length,
                                 uint32_t* code) {
    // TotalCoeff 0 is caught by the wrap here too, and 4 is refused because a full chroma DC block
    // has no zeros to code.
    if (totalCoeff - 1 >= 3 || totalZeros >= 4) return Put({0, 0}, length, code);
    Put(kTotalZerosChromaDcCodes[totalCoeff - 1][totalZeros], length, code);
}

void CavlcRunBeforeCode(uint32_t zerosLeft, uint32_t runBefore, uint32_t* length, uint32_t* code) {
    // Zero must be turned away before the table access, where it would give an index below the
    // first row.
    if (zerosLeft == 0 || runBefore >= 15) return Put({0, 0}, length, code);
    Put(kRunBeforeCodes[(zerosLeft > 7 ? 7 : zerosLeft) - 1][runBefore], length, code);
}

// Stands in for an absent neighbour's counts, with all 24 entries so that luma, Cb and Cr indices
// work alike and the class lookup needs no null test.
constexpr uint8_t kNcUnavailableCounts[24] = {
    kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable,
    kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable,
    kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable,
    kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable, kNcUnavailable};

// nC of two available counts is their rounded mean, of one the count, of none 0.
constexpr std::array<uint8_t, 2 * 256> kNcClassOfSum = [] {
    std::array<uint8_t, 2 * 256> t{};
    // Covers every sum of two bytes (at most 510), so the index needs no range check whatever the
    // counts hold.
    for (uint32_t sum = 0; sum < t.size(); ++sum) {
        uint32_t nC = 0;
        // Both neighbours are available: counts 3 and 4 give (7 + 1) >> 1 = 4, which is class 2.
        if (sum < kNcUnavailable) {
            nC = (sum + 1) >> 1;
        } else if (sum < 2 * kNcUnavailable) {
            // One neighbour is available: 192 + 5 = 197 gives 5 back. From 384 on neither is, and
            // nC stays 0.
            nC = sum - kNcUnavailable;
        }
        // kNcClass ends at 16, and every larger nC belongs to class 3 just the same.
        t[sum] = kNcClass[nC > 16 ? 16 : nC];
    }
    return t;
}();
int CavlcNeighbourVariant(const uint8_t* left, const SliceMbContext* ctx) {
    // Only an MBAFF frame with a left neighbour can mix frame and field macroblocks; everything
    // else, a null ctx included, uses the default table.
    if (ctx == nullptr || !ctx->mbaffFrame || left == nullptr || ctx->nb.left == nullptr) return 0;
    const bool leftField = ctx->nb.left->cabac.fieldMb != 0;
    // fieldMode 1 is the frame macroblock case. Its rows span only half of a field macroblock, so
    // two rows of blocks share one left block: the top macroblock (even address) uses left blocks
    // 5 and 7, the bottom one 13 and 15.
    if (leftField && ctx->fieldMode == 1) return (ctx->mbAddr & 1) ? 2 : 1;
    // A field macroblock beside a frame pair spans both left macroblocks: its upper two rows of
    // blocks look into the left one, the lower two into the other of the pair.
    if (!leftField && ctx->fieldMode == 2) return 3;
    return 0;
}

// The result only borrows the count arrays, which must outlive it. Counts of the current
// macroblock are read when a class is asked for, so those of the earlier blocks it refers to have
// to be stored by then.
CavlcNcSources CavlcNcSourcesOf(const uint8_t* cur, const uint8_t* left, const uint8_t* upper,
                                const SliceMbContext* ctx) {
    const int v = CavlcNeighbourVariant(left, ctx);
    // Filled in whenever the context has it, though only the tables of variant 3 refer to it.
    const uint8_t* otherLeft = ctx != nullptr && ctx->nb.leftPairOther != nullptr
                                   ? ctx->nb.leftPairOther->blockCounts
                                   : kNcUnavailableCounts;
    // The order must follow CavlcNbSource, whose values index src: current, left, other left,
    // upper.
    return {{cur, left != nullptr ? left : kNcUnavailableCounts, otherLeft,
             upper != nullptr ? upper : kNcUnavailableCounts},
            cavlc_nb::kLumaLeft[v],
            cavlc_nb::kChromaLeft[v]};
}

uint32_t CavlcNcLuma(uint32_t blkIdx, const uint8_t* cur, const uint8_t* left, const uint8_t* upper,
                     const SliceMbContext* ctx) {
    // Block 3 has block 2 on its left and block 1 above. With counts 3 and 6 the sum 9 rounds to
    // nC 5, class 2.
    return CavlcNcLumaOf(CavlcNcSourcesOf(cur, left, upper, ctx), blkIdx & 15);
}

uint32_t CavlcNcChroma(uint32_t blkIdx, const uint8_t* cur, const uint8_t* left,
                       const uint8_t* upper, const uint8_t* otherLeft, const SliceMbContext* ctx) {
    // This call sets the other left source to the start of a record's counts, whereas the pointers
    // passed in already stand at the Cb or Cr part. It is therefore replaced below, so that all
    // four sources use the same base.
    CavlcNcSources s = CavlcNcSourcesOf(cur, left, upper, ctx);
    // The caller's, at the component's offset.
    s.src[kNbInLeftOther] = otherLeft != nullptr ? otherLeft : kNcUnavailableCounts;
    // Offset 0, because the component's offset is already in the pointers; adding 16 or 20 again
    // would read past the counts.
    return CavlcNcChromaOf(s, 0, blkIdx & 3);
}

}  // namespace zx
