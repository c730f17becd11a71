// CAVLC: the code tables, nC prediction and residual block decoding, against blocks coded by a
// small writer built in the test from H.264 clause 9.2 and the (length, code) tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cavlc_residual.h"
#include "bitstream/cavlc_tables.h"
#include "tests/support/bit_builder.h"

namespace zx {
namespace {

using test::BitBuilder;

void PutCode(BitBuilder& b, uint32_t length, uint32_t code) {
    ASSERT_GT(length, 0u);
    b.u(length, code);
}

// Codes one block of maxNumCoeff coefficients (clause 9.2 in reverse).
void WriteBlock(BitBuilder& b, uint32_t nClass, const int16_t* coeff, int maxNumCoeff) {
    int levels[16];
    int runs[16];
    int totalCoeff = 0;
    int run = 0;
    int totalZeros = 0;
    for (int i = maxNumCoeff - 1; i >= 0; --i) {
        if (coeff[i] == 0) {
            if (totalCoeff > 0) ++run;
            continue;
        }
        if (totalCoeff > 0) runs[totalCoeff - 1] = run;
        totalZeros += totalCoeff > 0 ? run : 0;
        run = 0;
        levels[totalCoeff++] = coeff[i];
    }
    if (totalCoeff > 0) {
        runs[totalCoeff - 1] = run;  // zeros below the lowest coefficient
        totalZeros += run;
    }
    int trailingOnes = 0;
    while (trailingOnes < totalCoeff && trailingOnes < 3 &&
           (levels[trailingOnes] == 1 || levels[trailingOnes] == -1)) {
        ++trailingOnes;
    }
    uint32_t len;
    uint32_t code;
    CavlcCoeffTokenCode(maxNumCoeff == 4 ? 4 : nClass, static_cast<uint32_t>(totalCoeff),
                        static_cast<uint32_t>(trailingOnes), &len, &code);
    PutCode(b, len, code);
    if (totalCoeff == 0) return;
    for (int i = 0; i < trailingOnes; ++i) b.u(1, levels[i] < 0 ? 1 : 0);
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    for (int i = trailingOnes; i < totalCoeff; ++i) {
        const int level = levels[i];
        int levelCode = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (i == trailingOnes && trailingOnes < 3) levelCode -= 2;
        int prefix;
        int suffixBits;
        int suffix;
        if (suffixLength == 0) {
            if (levelCode < 14) {
                prefix = levelCode, suffixBits = 0, suffix = 0;
            } else if (levelCode < 30) {
                prefix = 14, suffixBits = 4, suffix = levelCode - 14;
            } else {
                prefix = 15, suffixBits = 12, suffix = levelCode - 30;
            }
        } else if (levelCode < (15 << suffixLength)) {
            prefix = levelCode >> suffixLength;
            suffixBits = suffixLength;
            suffix = levelCode & ((1 << suffixLength) - 1);
        } else {
            prefix = 15, suffixBits = 12, suffix = levelCode - (15 << suffixLength);
        }
        ASSERT_LT(suffix, 1 << 12);
        for (int z = 0; z < prefix; ++z) b.u(1, 0);
        b.u(1, 1);
        if (suffixBits) b.u(static_cast<uint32_t>(suffixBits), static_cast<uint32_t>(suffix));
        const int magnitude = level < 0 ? -level : level;
        if (suffixLength == 0) suffixLength = 1;
        if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
    }
    if (totalCoeff < maxNumCoeff) {
        if (maxNumCoeff == 4) {
            CavlcTotalZerosChromaDcCode(static_cast<uint32_t>(totalCoeff),
                                        static_cast<uint32_t>(totalZeros), &len, &code);
        } else {
            CavlcTotalZerosCode(static_cast<uint32_t>(totalCoeff),
                                static_cast<uint32_t>(totalZeros), &len, &code);
        }
        PutCode(b, len, code);
    }
    int zerosLeft = totalZeros;
    for (int i = 0; i < totalCoeff - 1 && zerosLeft > 0; ++i) {
        CavlcRunBeforeCode(static_cast<uint32_t>(zerosLeft), static_cast<uint32_t>(runs[i]), &len,
                           &code);
        PutCode(b, len, code);
        zerosLeft -= runs[i];
    }
}

// Random block with exactly `count` non-zero coefficients, many of them +-1.
std::vector<int16_t> RandomBlock(std::mt19937& rng, int maxNumCoeff, int count) {
    std::vector<int16_t> c(static_cast<size_t>(maxNumCoeff), 0);
    std::vector<int> pos(static_cast<size_t>(maxNumCoeff));
    for (int i = 0; i < maxNumCoeff; ++i) pos[static_cast<size_t>(i)] = i;
    std::shuffle(pos.begin(), pos.end(), rng);
    for (int i = 0; i < count; ++i) {
        int v;
        switch (rng() % 4) {
            case 0:
                v = 1;
                break;
            case 1:
                v = 1 + static_cast<int>(rng() % 4);
                break;
            case 2:
                v = 1 + static_cast<int>(rng() % 40);
                break;
            default:
                v = 1 + static_cast<int>(rng() % 2000);
                break;
        }
        c[static_cast<size_t>(pos[static_cast<size_t>(i)])] =
            static_cast<int16_t>(rng() & 1 ? v : -v);
    }
    return c;
}

TEST(CavlcResidualBlock, RoundTripsEveryClassAndCount) {
    std::mt19937 rng(7);
    for (int maxNum : {16, 15, 4}) {
        for (uint32_t nClass = 0; nClass < 4; ++nClass) {
            if (maxNum == 4 && nClass != 0) continue;
            for (int count = 0; count <= maxNum; ++count) {
                for (int rep = 0; rep < 12; ++rep) {
                    SCOPED_TRACE(testing::Message() << "max " << maxNum << " class " << nClass
                                                    << " count " << count << " rep " << rep);
                    const std::vector<int16_t> want = RandomBlock(rng, maxNum, count);
                    BitBuilder b;
                    WriteBlock(b, nClass, want.data(), maxNum);
                    if (HasFatalFailure()) return;
                    b.u(7, 0x55);  // what follows must not be consumed
                    const std::vector<uint8_t> bytes = b.Raw();
                    BitReader r = test::ReaderOver(bytes);
                    std::vector<int16_t> got(static_cast<size_t>(maxNum), 0);
                    ASSERT_EQ(CavlcDecodeResidualBlock(&r, nClass, got.data(),
                                                       static_cast<uint32_t>(maxNum)),
                              count);
                    EXPECT_EQ(got, want);
                    BitCursor c = OpenCursor(r);
                    EXPECT_EQ(ReadBits(c, 7), 0x55u);
                }
            }
        }
    }
}

struct HandCase {
    const char* name;
    uint32_t nClass;
    uint32_t maxNum;
    std::vector<std::pair<uint32_t, uint32_t>> bits;  // (length, value) pieces
    int result;
    std::vector<int16_t> levels;  // expected out[0..maxNum-1] (empty: not checked)
    uint32_t bitsUsed;
};

TEST(CavlcResidualBlock, HandCodedBlocksAndMalformedCodes) {
    const HandCase cases[] = {
        {"class 0 TotalCoeff 0 is one bit", 0, 16, {{1, 1}}, 0, {}, 1},
        {"class 3 000011 is TotalCoeff 0", 3, 16, {{6, 3}}, 0, {}, 6},
        // 000110: TotalCoeff 2, TrailingOnes 2; signs +, -; total_zeros 0 (TC 2: 111).
        {"class 3 000110", 3, 16, {{6, 6}, {1, 0}, {1, 1}, {3, 7}}, 2, {-1, 1}, 11},
        // class 0, TrailingOnes 2, TotalCoeff 3 (0000 101); signs +, +; level prefix 0 with the
        // +2 adjustment: magnitude 2, sign +; total_zeros 0 for TC 3 (0101).
        {"first level after two trailing ones",
         0,
         16,
         {{7, 5}, {1, 0}, {1, 0}, {1, 1}, {4, 5}},
         3,
         {2, 1, 1},
         14},
        // class 0, TrailingOnes 3, TotalCoeff 4 (0000 11); three +; prefix 15, 12-bit suffix 0:
        // levelCode 30, level +16; total_zeros 0 for TC 4 (0001 1).
        {"escape after three trailing ones",
         0,
         16,
         {{6, 3}, {3, 0}, {16, 1}, {12, 0}, {5, 3}},
         4,
         {16, 1, 1, 1},
         42},
        {"coeff_token without a code", 0, 16, {{16, 1}}, kCavlcBadBlock, {}, 0},
        // TotalCoeff 1 (000101), level prefix of 25 zeros.
        {"level_prefix above 24", 0, 16, {{6, 5}, {25, 0}, {1, 1}}, kCavlcBadBlock, {}, 0},
        // TotalCoeff 1 TrailingOnes 1 (01), sign, total_zeros of nine zeros.
        {"total_zeros without a code",
         0,
         16,
         {{2, 1}, {1, 0}, {9, 0}, {1, 1}},
         kCavlcBadBlock,
         {},
         0},
        {"chroma DC needs class 0", 1, 4, {{1, 1}}, kCavlcBadBlock, {}, 0},
        // Class 3 codes naming more trailing ones than coefficients.
        {"class 3 000010: two trailing ones of one", 3, 16, {{6, 2}}, kCavlcBadBlock, {}, 0},
        {"class 3 000111: three trailing ones of two", 3, 16, {{6, 7}}, kCavlcBadBlock, {}, 0},
        // TotalCoeff 16 TrailingOnes 3 in class 3 (111111) in a 15-coefficient block.
        {"sixteen levels in an AC block", 3, 15, {{6, 63}}, kCavlcBadBlock, {}, 0},
        // TotalCoeff 2, TrailingOnes 2 (001), signs, total_zeros 14 (TC 2: 000000): one zero
        // too many for a 15-coefficient block.
        {"total_zeros past a 15-coefficient block",
         0,
         15,
         {{3, 1}, {2, 0}, {6, 0}},
         kCavlcBadBlock,
         {},
         0},
    };
    for (const HandCase& hc : cases) {
        SCOPED_TRACE(hc.name);
        BitBuilder b;
        for (auto [n, v] : hc.bits) {
            if (n > 25) {
                for (uint32_t i = 0; i < n; ++i) b.u(1, 0);
            } else {
                b.u(n, v);
            }
        }
        b.u(16, 0xFFFF);
        const std::vector<uint8_t> bytes = b.Raw();
        BitReader r = test::ReaderOver(bytes);
        std::vector<int16_t> out(16, 0);
        EXPECT_EQ(CavlcDecodeResidualBlock(&r, hc.nClass, out.data(), hc.maxNum), hc.result);
        if (hc.result != kCavlcBadBlock) {
            EXPECT_EQ(static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset, hc.bitsUsed);
            for (size_t i = 0; i < hc.levels.size(); ++i) EXPECT_EQ(out[i], hc.levels[i]) << i;
        }
    }
}

// run_before with more than six zeros left: its longest code (eleven bits), eleven zero bits
// (no code), and a run longer than the zeros left, which ends the block where the code ends.
// TotalCoeff 2 (two trailing ones) with total_zeros 8.
TEST(CavlcResidualBlock, LongRunBeforeCodes) {
    struct Case {
        const char* name;
        uint32_t run;  // the run_before code written; 99: eleven zero bits
        int result;
        std::vector<int16_t> levels;
    };
    const Case cases[] = {
        {"run 7 of 8", 7, 2, {0, -1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"run 14 past the 8 left", 14, 2, {}},
        {"no code", 99, kCavlcBadBlock, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        BitBuilder b;
        uint32_t len, code, used = 0;
        CavlcCoeffTokenCode(0, 2, 2, &len, &code);
        PutCode(b, len, code);
        used += len;
        b.u(2, 1);  // signs: +, -
        used += 2;
        CavlcTotalZerosCode(2, 8, &len, &code);
        PutCode(b, len, code);
        used += len;
        if (k.run == 99) {
            b.u(11, 0);
        } else {
            CavlcRunBeforeCode(8, k.run, &len, &code);
            PutCode(b, len, code);
            used += len;
        }
        b.u(16, 0xFFFF);
        const std::vector<uint8_t> bytes = b.Raw();
        BitReader r = test::ReaderOver(bytes);
        std::vector<int16_t> out(16, 0);
        ASSERT_EQ(CavlcDecodeResidualBlock(&r, 0, out.data(), 16), k.result);
        if (k.result == kCavlcBadBlock) continue;
        EXPECT_EQ(static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset, used);
        for (size_t i = 0; i < k.levels.size(); ++i) EXPECT_EQ(out[i], k.levels[i]) << i;
    }
}

TEST(CavlcTables, AccessorsAndCbpMapping) {
    uint32_t len;
    uint32_t code;
    CavlcCoeffTokenCode(3, 16, 3, &len, &code);
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(code, 63u);
    CavlcCoeffTokenCode(3, 0, 0, &len, &code);
    EXPECT_EQ(code, 3u);
    CavlcCoeffTokenCode(0, 13, 1, &len, &code);  // 0000 0000 0000 001
    EXPECT_EQ(len, 15u);
    EXPECT_EQ(code, 1u);
    CavlcCoeffTokenCode(4, 4, 3, &len, &code);  // 0000 000
    EXPECT_EQ(len, 7u);
    EXPECT_EQ(code, 0u);
    CavlcCoeffTokenCode(1, 1, 2, &len, &code);
    EXPECT_EQ(len, 0u);
    CavlcRunBeforeCode(9, 14, &len, &code);  // 0000 0000 001
    EXPECT_EQ(len, 11u);
    EXPECT_EQ(code, 1u);
    CavlcTotalZerosCode(15, 1, &len, &code);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(kCodeFromCbpInter[47], 12u);
    EXPECT_EQ(kCbpFromCodeIntra[0], 47u);
    for (uint32_t i = 0; i < 48; ++i) {
        EXPECT_EQ(kCodeFromCbpIntra[kCbpFromCodeIntra[i]], i);
        EXPECT_EQ(kCodeFromCbpInter[kCbpFromCodeInter[i]], i);
    }
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(kCodeFromCbpIntraMono[kCbpFromCodeIntraMono[i]], i);
        EXPECT_EQ(kCodeFromCbpInterMono[kCbpFromCodeInterMono[i]], i);
    }
}

TEST(CavlcNc, NeighbourAveragingAndMbaffVariants) {
    uint8_t cur[24] = {};
    uint8_t left[24] = {};
    uint8_t upper[24] = {};
    EXPECT_EQ(CavlcNcLuma(0, cur, nullptr, nullptr, nullptr), 0u);
    left[5] = 16;
    EXPECT_EQ(CavlcNcLuma(0, cur, left, nullptr, nullptr), 3u);
    left[5] = 3;
    upper[10] = 4;
    EXPECT_EQ(CavlcNcLuma(0, cur, left, upper, nullptr), 2u);  // (3 + 4 + 1) >> 1 = 4
    cur[0] = 1;
    cur[2] = 2;
    EXPECT_EQ(CavlcNcLuma(3, cur, left, upper, nullptr), 0u);  // (2 + 0 + 1) >> 1 = 1
    // Chroma: block 2 of Cb takes left block 3 and its own block 0.
    uint8_t cl[4] = {0, 0, 0, 9};
    uint8_t cc[4] = {7, 0, 0, 0};
    EXPECT_EQ(CavlcNcChroma(2, cc, cl, nullptr, nullptr, nullptr), 3u);  // (9 + 7 + 1) >> 1

    // Field macroblock with a frame left pair: block 8 takes block 5 of the pair's other one.
    MacroblockContextRecord leftRec{};
    MacroblockContextRecord otherRec{};
    otherRec.blockCounts[5] = 12;
    SliceMbContext ctx{};
    ctx.mbaffFrame = 1;
    ctx.fieldMode = 2;
    ctx.nb.left = &leftRec;
    ctx.nb.leftPairOther = &otherRec;
    std::memset(cur, 0, sizeof(cur));
    EXPECT_EQ(CavlcNcLuma(8, cur, leftRec.blockCounts, nullptr, &ctx), 2u);  // (12 + 0 + 1) >> 1
    EXPECT_EQ(CavlcNcLuma(8, cur, leftRec.blockCounts, nullptr, nullptr), 0u);
    // Frame bottom macroblock with a field left pair: block 0 takes block 13.
    leftRec.cabac.fieldMb = 1;
    leftRec.blockCounts[13] = 5;
    ctx.fieldMode = 1;
    ctx.mbAddr = 7;
    EXPECT_EQ(CavlcNcLuma(0, cur, leftRec.blockCounts, nullptr, &ctx), 2u);
}

TEST(CavlcMbResidual, CodedLevelsAndEightByEightInterleave) {
    // Luma pattern 1 with the 8x8 transform: blocks 0..3 of quadrant 0, class 0 each. Block 0
    // holds one level +1 at position 0, block 1 one level -1 at position 0, blocks 2, 3 none.
    BitBuilder b;
    const int16_t one[16] = {1};
    const int16_t minusOne[16] = {-1};
    const int16_t none[16] = {};
    WriteBlock(b, 0, one, 16);
    // Block 1: left neighbour block 0 has count 1 -> nC 1, class 0.
    WriteBlock(b, 0, minusOne, 16);
    WriteBlock(b, 0, none, 16);
    WriteBlock(b, 0, none, 16);
    b.u(8, 0xFF);
    const std::vector<uint8_t> bytes = b.Raw();

    SliceMbContext ctx{};
    MbInfo info{};
    info.mbClass = kMbP;
    ctx.mbInfo = &info;
    // With scaling matrices the levels are still stored as coded: the weights are applied by
    // the dequantisation, in 32 bits.
    for (bool weighted : {false, true}) {
        ctx.weightedLevels = weighted;
        std::memset(ctx.levelWeights, 200, sizeof(ctx.levelWeights));
        BitReader r = test::ReaderOver(bytes);
        alignas(16) MbCoeffLevels levels{};
        uint8_t counts[24] = {};
        ASSERT_EQ(
            CavlcDecodeMbResidual(&r, 0, 1, &ctx, counts, nullptr, nullptr, 1, 0, &levels, 0, 0),
            Status::kOk);
        EXPECT_EQ(levels.level[kLumaLevels + 0], 1);
        EXPECT_EQ(levels.level[kLumaLevels + 1], -1);
        EXPECT_EQ(counts[0], 1);
        EXPECT_EQ(counts[1], 1);
        BitCursor c = OpenCursor(r);
        EXPECT_EQ(ReadBits(c, 8), 0xFFu);
    }
}

// Whole macroblocks of random blocks (escape-coded levels among them) with random coded block
// patterns and neighbour counts: every block's class follows the counts decoded before it, the
// levels land in their blocks, and the decoder stops exactly where the residual ends. The level
// blocks start out holding a previous macroblock's values: those the patterns mark come out
// exactly as coded (zeros included), the others keep what they held.
TEST(CavlcMbResidual, RandomMacroblocksRoundTrip) {
    std::mt19937 rng(11);
    for (int rep = 0; rep < 300; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep);
        const bool intra16 = rep % 3 == 0;
        // 8x8 transform: the same blocks, their levels interleaved into the 8x8 block.
        const bool t8 = !intra16 && rep % 3 == 1;
        const uint32_t lumaCbp = intra16 ? (rng() & 1 ? 15u : 0u) : rng() % 16;
        const uint32_t chromaCbp = rng() % 3;
        uint8_t leftCounts[24], upperCounts[24];
        for (int i = 0; i < 24; ++i) {
            leftCounts[i] = static_cast<uint8_t>(rng() % 17);
            upperCounts[i] = static_cast<uint8_t>(rng() % 17);
        }
        const uint8_t* left = rng() % 4 ? leftCounts : nullptr;
        const uint8_t* upper = rng() % 4 ? upperCounts : nullptr;

        alignas(16) MbCoeffLevels want{};
        uint8_t wantCounts[24] = {};
        BitBuilder b;
        const auto put = [&](uint32_t nClass, int16_t* dst, int maxNum) {
            const int count = static_cast<int>(rng() % static_cast<uint32_t>(maxNum + 1));
            const std::vector<int16_t> block = RandomBlock(rng, maxNum, count);
            std::copy(block.begin(), block.end(), dst);
            WriteBlock(b, nClass, block.data(), maxNum);
            return static_cast<uint8_t>(count);
        };
        if (intra16) put(CavlcNcLuma(0, wantCounts, left, upper, nullptr), want.level, 16);
        for (uint32_t blk = 0; blk < 16; ++blk) {
            if (!(lumaCbp >> (blk / 4) & 1)) continue;
            int16_t* dst = want.level + kLumaLevels + 16 * blk + (intra16 ? 1 : 0);
            wantCounts[blk] =
                put(CavlcNcLuma(blk, wantCounts, left, upper, nullptr), dst, intra16 ? 15 : 16);
        }
        if (chromaCbp != 0) {
            put(0, want.level + kCbDcLevels, 4);
            put(0, want.level + kCrDcLevels, 4);
        }
        if (chromaCbp == 2) {
            for (uint32_t o = 16; o <= 20; o += 4) {
                for (uint32_t blk = 0; blk < 4; ++blk) {
                    int16_t* dst =
                        want.level + (o == 16 ? kCbAcLevels : kCrAcLevels) + 16 * blk + 1;
                    wantCounts[o + blk] =
                        put(CavlcNcChroma(blk, wantCounts + o, left ? left + o : nullptr,
                                          upper ? upper + o : nullptr, nullptr, nullptr),
                            dst, 15);
                }
            }
        }
        if (HasFatalFailure()) return;
        b.u(11, 0x5A5);
        const std::vector<uint8_t> bytes = b.Raw();

        SliceMbContext ctx{};
        BitReader r = test::ReaderOver(bytes);
        alignas(16) MbCoeffLevels got;
        for (int16_t& v : got.level) v = static_cast<int16_t>(rng());
        const MbCoeffLevels before = got;
        // Marked blocks as coded, the others as they were.
        MbCoeffLevels expected = before;
        const auto keep = [&](int first, int count) {
            std::copy(want.level + first, want.level + first + count, expected.level + first);
        };
        if (intra16) keep(kLumaDcLevels, 16);
        if (t8) {
            MbCoeffLevels interleaved = want;
            for (int q = 0; q < 4; ++q) {
                for (int i = 0; i < 64; ++i) {
                    interleaved.level[kLumaLevels + 64 * q + i] =
                        want.level[kLumaLevels + 16 * (4 * q + i % 4) + i / 4];
                }
            }
            want = interleaved;
        }
        for (int q = 0; q < 4; ++q) {
            if (lumaCbp >> q & 1) keep(kLumaLevels + 64 * q, 64);
        }
        if (chromaCbp != 0) keep(kCbDcLevels, 8);
        if (chromaCbp == 2) keep(kCbAcLevels, 128);
        uint8_t counts[24] = {};
        ASSERT_EQ(CavlcDecodeMbResidual(&r, intra16 ? 1 : 0, t8 ? 1 : 0, &ctx, counts, left, upper,
                                        lumaCbp, chromaCbp, &got, 0, 0),
                  Status::kOk);
        EXPECT_EQ(std::memcmp(got.level, expected.level, sizeof(got.level)), 0);
        EXPECT_EQ(std::memcmp(counts, wantCounts, sizeof(counts)), 0);
        BitCursor c = OpenCursor(r);
        EXPECT_EQ(ReadBits(c, 11), 0x5A5u);
    }
}

}  // namespace
}  // namespace zx
