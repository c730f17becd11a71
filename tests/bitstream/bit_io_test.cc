#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"

namespace zx {
namespace {

struct MoreDataCase {
    std::vector<uint8_t> bytes;
    uint32_t skipBits;
    bool expected;
};

TEST(BitReader, MoreRbspData) {
    const MoreDataCase cases[] = {
        {{0x80}, 0, false},  // the stop bit alone
        {{0xA0}, 0, true},   // a data bit before the stop bit
        {{0x81}, 7, false},  // the last bit is the stop bit
        {{0x81}, 0, true},
        {{0x65, 0x80, 0x00, 0x00}, 8, false},  // trailing zero bytes are trimmed
        {{0x65, 0x80, 0x00, 0x00}, 0, true},
        {{0x00, 0x00, 0x00}, 0, false},  // only zero bytes
        {{0x12, 0x34}, 20, false},       // past the end
    };
    for (const MoreDataCase& t : cases) {
        BitReader r;
        BitReaderInit(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()), &r);
        BitCursor c = OpenCursor(r);
        SkipBits(c, t.skipBits);
        SaveCursor(c, &r);
        EXPECT_EQ(MoreRbspData(&r), t.expected)
            << "skip " << t.skipBits << " first 0x" << std::hex << int(t.bytes[0]);
    }
    BitReader r;
    const uint8_t zeros[3] = {0, 0, 0};
    BitReaderInit(zeros, 3, &r);
    EXPECT_EQ(r.trimmedSize, 0u);
}

TEST(BitReader, ExpGolombCodes) {
    // 1 -> 0; 0 0000 0001 0000 0000 -> 255; then se: 010 -> 1, 011 -> -1, 00101 -> -2.
    const uint8_t bytes[] = {0x80, 0x40, 0x13, 0x28};
    BitReader r;
    BitReaderInit(bytes, sizeof(bytes), &r);
    BitCursor c = OpenCursor(r);
    EXPECT_EQ(ReadUe(c), 0u);
    EXPECT_EQ(ReadUe(c), 255u);
    EXPECT_EQ(ReadSe(c), 1);
    EXPECT_EQ(ReadSe(c), -1);
    EXPECT_EQ(ReadSe(c), -2);
    EXPECT_EQ(BytePosition(c, bytes), 3u);
    EXPECT_EQ(c.bitOffset, 5u);
}

TEST(BitReader, ReadsPastTheEndGiveZeros) {
    const uint8_t bytes[] = {0xFF, 0x00};
    BitReader r;
    BitReaderInit(bytes, 1, &r);  // the second byte lies outside the payload
    BitCursor c = OpenCursor(r);
    EXPECT_EQ(ReadBits(c, 4), 0xFu);
    EXPECT_EQ(ReadBits(c, 8), 0xF0u);
    EXPECT_EQ(ReadUe(c), 0x7FFFFFFFu);  // 31 zeros, a one taken, 31 zero bits
    SaveCursor(c, &r);
    EXPECT_TRUE(ReaderOverrun(r));
}

TEST(BitWriter, Idioms) {
    uint8_t buf[16] = {};
    BitWriter w;
    BitWriterInit(buf, &w);
    WriteSe(&w, -2);  // 00101
    WriteSe(&w, 2);   // 00100
    WriteRbspTrailingBits(&w);
    EXPECT_EQ(w.cur - w.base, 2);
    EXPECT_EQ(buf[0], 0x29);  // 0010 1001
    EXPECT_EQ(buf[1], 0x20);  // 00 then the stop bit

    BitWriterInit(buf, &w);
    WriteRbspTrailingBits(&w);
    EXPECT_EQ(buf[0], 0x80);
    BitWriterInit(buf, &w);
    WriteBits(&w, 3, 5);
    WriteRbspTrailingBits(&w);
    EXPECT_EQ(buf[0], 0xB0);
    EXPECT_EQ(w.cur - w.base, 1);
}

// Every code length the standard allows, written and read back, mixed with fixed-width fields
// so that codes start at every bit offset.
TEST(BitIo, RoundTripAllLengths) {
    std::mt19937 rng(1234);
    std::vector<uint32_t> ues;
    std::vector<int32_t> ses;
    std::vector<uint32_t> fixed;
    for (uint32_t z = 0; z < 32; ++z) {
        const uint32_t lo = z == 0 ? 0 : (1u << z) - 1;
        const uint32_t span = z == 0 ? 1 : (1u << z);
        ues.push_back(lo);
        ues.push_back(lo + (span - 1));
        ues.push_back(lo + rng() % span);
    }
    // se(v) spans -(2^31 - 1)..2^31 - 1: codes of at most 31 leading zeros.
    ses = {0, 1, -1, 2, -2, 127, -128, INT32_MAX, INT32_MIN + 1};
    for (int i = 0; i < 200; ++i) ses.push_back(static_cast<int32_t>(rng() | 1u) / 2 * 2 + 1);
    std::vector<uint8_t> buf(8192 + 4);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    for (size_t i = 0; i < ues.size() + ses.size(); ++i) {
        const uint32_t n = 1 + i % 32;
        fixed.push_back(n == 32 ? rng() : rng() & ((1u << n) - 1));
        WriteBits(&w, n, fixed.back());
        if (i < ues.size()) {
            WriteUe(&w, ues[i]);
        } else {
            WriteSe(&w, ses[i - ues.size()]);
        }
    }
    WriteRbspTrailingBits(&w);
    BitReader r;
    BitReaderInit(buf.data(), static_cast<uint32_t>(w.cur - w.base), &r);
    BitCursor c = OpenCursor(r);
    for (size_t i = 0; i < ues.size() + ses.size(); ++i) {
        ASSERT_EQ(ReadBitsLong(c, 1 + i % 32), fixed[i]) << i;
        if (i < ues.size()) {
            ASSERT_EQ(ReadUe(c), ues[i]) << i;
        } else {
            ASSERT_EQ(ReadSe(c), ses[i - ues.size()]) << i;
        }
    }
    SaveCursor(c, &r);
    EXPECT_FALSE(MoreRbspData(&r));
    EXPECT_FALSE(ReaderOverrun(r));
}

}  // namespace
}  // namespace zx
