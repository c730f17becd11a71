// CAVLC block writer against the decoder's block parser, hand-checked codes of the edge cases,
// and the bit estimator against the bits actually written.
#include "bitstream/cavlc_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/cavlc_count.h"
#include "bitstream/cavlc_residual.h"
#include "bitstream/cavlc_tables.h"

namespace zx {
namespace {

struct Written {
    std::vector<uint8_t> bytes;
    uint32_t bits;      // returned by the writer
    uint32_t position;  // writer position in bits
    uint32_t totalCoeff;
};

Written Write(uint32_t nClass, const int16_t* levels, uint32_t n) {
    Written out;
    out.bytes.assign(256, 0);
    BitWriter w;
    BitWriterInit(out.bytes.data(), &w);
    out.bits = CavlcWriteResidualBlock(nClass, levels, n, &out.totalCoeff, &w);
    out.position = static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
    return out;
}

std::string BitString(const Written& wr) {
    std::string s;
    for (uint32_t i = 0; i < wr.position; ++i)
        s += (wr.bytes[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
    return s;
}

// A block with a random number of non-zero levels; magnitudes mostly small, sometimes large
// enough for the level escapes.
void RandomBlock(std::mt19937& rng, uint32_t n, int maxMagnitude, int16_t* levels) {
    const uint32_t count = rng() % (n + 1);
    for (uint32_t i = 0; i < n; ++i) levels[i] = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t pos = rng() % n;
        int m = 1 + static_cast<int>(rng() % 3);
        const uint32_t r = rng() % 16;
        if (r == 0) m = 1 + static_cast<int>(rng() % static_cast<uint32_t>(maxMagnitude));
        if (r == 1) m = 1 + static_cast<int>(rng() % 40);
        levels[pos] = static_cast<int16_t>(rng() & 1 ? -m : m);
    }
}

// Every block also counted without writing (the trial writes' count), with and without a limit.
TEST(CavlcWriter, RandomBlocksDecodeBackInEveryClass) {
    std::mt19937 rng(8113);
    struct Case {
        uint32_t writeClass;
        uint32_t readClass;
        uint32_t n;
    };
    const Case cases[] = {{0, 0, 16}, {1, 1, 16}, {2, 2, 16}, {3, 3, 16}, {0, 0, 15},
                          {1, 1, 15}, {2, 2, 15}, {3, 3, 15}, {4, 0, 4}};
    for (const Case& c : cases) {
        for (int iter = 0; iter < 3000; ++iter) {
            int16_t levels[16];
            RandomBlock(rng, c.n, iter % 4 == 0 ? 30000 : 3000, levels);
            const Written wr = Write(c.writeClass, levels, c.n);
            SCOPED_TRACE("class " + std::to_string(c.writeClass) + " n " + std::to_string(c.n) +
                         " iter " + std::to_string(iter));
            ASSERT_EQ(wr.bits, wr.position);
            // The count without writing gives the same bits and TotalCoeff.
            uint32_t counted = 99;
            ASSERT_EQ(CavlcResidualBlockBits(c.writeClass, levels, c.n, &counted), wr.position);
            ASSERT_EQ(counted, wr.totalCoeff);
            // A count with a limit: exact below it, at least the limit otherwise.
            for (const uint32_t limit : {0u, 1u, wr.position - 1, wr.position, wr.position + 1,
                                         static_cast<uint32_t>(rng() % 64)}) {
                uint32_t n = 99;
                const uint32_t got =
                    CavlcResidualBlockBitsBelow(c.writeClass, levels, c.n, limit, &n);
                if (wr.position < limit) {
                    ASSERT_EQ(got, wr.position) << "limit " << limit;
                    ASSERT_EQ(n, wr.totalCoeff);
                } else {
                    ASSERT_GE(got, limit);
                    ASSERT_LE(got, wr.position) << "limit " << limit;
                }
            }
            BitReader r;
            BitReaderInit(wr.bytes.data(), static_cast<uint32_t>(wr.bytes.size()), &r);
            int16_t decoded[16] = {};
            const int tc = CavlcDecodeResidualBlock(&r, c.readClass, decoded, c.n);
            ASSERT_EQ(tc, static_cast<int>(wr.totalCoeff));
            EXPECT_EQ(static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset, wr.position);
            for (uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(decoded[i], levels[i]) << "position " << i;
        }
    }
}

// The floor of an Intra 16x16 AC block from its mask alone is at most its bits in every class
// (slot 0 holds no level and is ignored), and meets them where nothing is coded but the token.
TEST(CavlcWriter, AcBlockFloorIsBelowEveryClassCount) {
    std::mt19937 rng(4409);
    for (int iter = 0; iter < 4000; ++iter) {
        int16_t block[16];
        block[0] = static_cast<int16_t>(rng() % 2 ? 0 : 977);
        RandomBlock(rng, 15, iter % 4 == 0 ? 30000 : 3000, block + 1);
        if (iter % 50 == 0) {  // every level coded: no total_zeros
            for (int i = 1; i < 16; ++i) block[i] = static_cast<int16_t>(i % 3 ? 1 : -2);
        }
        const uint32_t floor = CavlcAcBlockFloor(block);
        for (uint32_t nClass = 0; nClass < 4; ++nClass) {
            uint32_t n = 0;
            ASSERT_LE(floor, CavlcResidualBlockBits(nClass, block + 1, 15, &n))
                << "iter " << iter << " class " << nClass;
        }
    }
    const int16_t empty[16] = {5};
    uint32_t n = 0;
    EXPECT_EQ(CavlcAcBlockFloor(empty), CavlcResidualBlockBits(0, empty + 1, 15, &n));
}

TEST(CavlcWriter, EdgeCaseCodes) {
    const int16_t zero[16] = {};
    EXPECT_EQ(BitString(Write(0, zero, 16)), "1");
    EXPECT_EQ(BitString(Write(3, zero, 16)), "000011");
    EXPECT_EQ(BitString(Write(4, zero, 4)), "01");

    // -1 at position 0: coeff_token (1, 1) = 01, sign 1, total_zeros 0 of TotalCoeff 1 = 1.
    int16_t minusOne[16] = {-1};
    const Written a = Write(0, minusOne, 16);
    EXPECT_EQ(BitString(a), "0111");
    EXPECT_EQ(a.totalCoeff, 1u);

    // +2064 after three trailing ones at suffixLength 0: levelCode 4126, level_prefix 16 and a
    // 13-bit suffix 0.
    int16_t big[16] = {2064, 1, 1, 1, 1};
    big[4] = 0;
    const Written b = Write(0, big, 16);
    const std::string s = BitString(b);
    uint32_t len = 0;
    uint32_t code = 0;
    CavlcCoeffTokenCode(0, 4, 3, &len, &code);
    const std::string prefix = std::string(16, '0') + "1" + std::string(13, '0');
    ASSERT_GE(s.size(), len + 3 + prefix.size());
    EXPECT_EQ(s.substr(len, 3), "000");
    EXPECT_EQ(s.substr(len + 3, prefix.size()), prefix);

    // A full 15-coefficient block writes no total_zeros: the same levels in a 16-coefficient
    // block with a zero last position cost exactly total_zeros (TotalCoeff 15, 0 zeros) more.
    int16_t full[16];
    for (int i = 0; i < 15; ++i) full[i] = static_cast<int16_t>(i % 3 == 0 ? -2 : 1 + i % 2);
    full[15] = 0;
    const Written c15 = Write(0, full, 15);
    const Written c16 = Write(0, full, 16);
    EXPECT_EQ(c15.totalCoeff, 15u);
    CavlcTotalZerosCode(15, 0, &len, &code);
    EXPECT_EQ(c16.bits, c15.bits + len);
    uint32_t counted = 0;
    EXPECT_EQ(CavlcResidualBlockBits(0, full, 15, &counted), c15.bits);
    EXPECT_EQ(CavlcResidualBlockBits(0, full, 16, &counted), c16.bits);
}

TEST(CavlcWriter, EstimateEqualsWrittenBitsForSmallLevelsInClassZero) {
    std::mt19937 rng(2113);
    const int16_t zero[16] = {};
    EXPECT_EQ(CavlcEstimateResidualBits(zero, 16), 1u);
    EXPECT_EQ(CavlcEstimateResidualBits(zero, 4), 1u);
    for (uint32_t n : {16u, 15u, 4u}) {
        for (int iter = 0; iter < 3000; ++iter) {
            int16_t levels[16];
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t r = rng() % 8;
                levels[i] = static_cast<int16_t>(
                    r < 4 ? 0 : (r < 6 ? 1 : (r < 7 ? -1 : 3 - 6 * (rng() & 1))));
            }
            const Written wr = Write(n == 4 ? 4 : 0, levels, n);
            uint32_t expected = wr.bits;
            if (n == 4 && wr.totalCoeff == 0) expected = 1;
            if (n == 4 && wr.totalCoeff > 0) {
                // Chroma DC is estimated with the coeff_token lengths of 0 <= nC < 2.
                uint32_t t1 = 0;
                for (int i = 3; i >= 0 && t1 < 3; --i) {
                    if (levels[i] == 0) continue;
                    if (levels[i] != 1 && levels[i] != -1) break;
                    ++t1;
                }
                uint32_t len4 = 0, len0 = 0, code = 0;
                CavlcCoeffTokenCode(4, wr.totalCoeff, t1, &len4, &code);
                CavlcCoeffTokenCode(0, wr.totalCoeff, t1, &len0, &code);
                expected = expected - len4 + len0;
            }
            EXPECT_EQ(CavlcEstimateResidualBits(levels, n), expected) << "iter " << iter;
        }
    }
}

// Large levels take the estimator's own rules (escapes, suffix growth by squared magnitude), where
// it departs from the writer: a weighted sum over seeded blocks with levels of every size, taken
// from the rules' first form, holds the counts of every such block.
TEST(CavlcWriter, EstimateOfLargeLevelsKeepsItsRules) {
    std::mt19937 rng(4127);
    uint64_t sum = 0;
    for (uint32_t n : {16u, 15u, 4u}) {
        for (int iter = 0; iter < 4000; ++iter) {
            int16_t levels[16] = {};
            const uint32_t span = 1u << (rng() % 15);
            for (uint32_t i = 0; i < n; ++i) {
                if (rng() % 3 == 0) continue;
                const auto m = static_cast<int16_t>(1 + rng() % span);
                levels[i] = rng() & 1 ? m : static_cast<int16_t>(-m);
            }
            sum = sum * 31 + CavlcEstimateResidualBits(levels, n);
        }
    }
    EXPECT_EQ(sum, 6930852712456618340u);
}

}  // namespace
}  // namespace zx
