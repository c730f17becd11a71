// The CABAC encoding engine: bit-exact against a reference encoder written from clause 9.3.4,
// decoded back by the general-path decoding engine, the first-bit and outstanding-bit rules,
// alignment, bit counting, and copies that continue exactly as their source would.
#include "bitstream/cabac_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/cabac_decoder.h"
#include "tests/bitstream/cabac_ref_encoder.h"

namespace zx {
namespace {

enum Kind : uint8_t { kDecision, kBypass, kTerminate };
// The field ctx matters only for kDecision; the other kinds carry 0 there.
struct Bin {
    Kind kind;
    uint16_t ctx;
    uint8_t value;
};

// Draws about 80% decisions, 17% bypass bins and 3% terminate bins. Terminate bins are 0 here
// because a 1 ends the slice, which EndSlice does. A count of 0 gives an empty list.
std::vector<Bin> RandomBins(std::mt19937& rng, int count) {
    std::vector<Bin> bins;
    for (int i = 0; i < count; ++i) {
        const uint32_t r = rng() % 100;
        const uint16_t ctx = static_cast<uint16_t>(rng() % 16);  // few contexts: skewed states
        if (r < 80) {
            // The chance of a 1 is (ctx % 8) / 8: contexts 0 and 8 see only zeros, while context 7
            // sees a 1 seven times in eight.
            bins.push_back({kDecision, ctx, static_cast<uint8_t>(rng() % 8 < (ctx % 8) ? 1 : 0)});
        } else if (r < 97) {
            bins.push_back({kBypass, 0, static_cast<uint8_t>(rng() & 1)});
        } else {
            bins.push_back({kTerminate, 0, 0});
        }
    }
    return bins;
}

void Encode(CabacEncoder* e, const std::vector<Bin>& bins) {
    for (const Bin& b : bins) {
        if (b.kind == kDecision) CabacEncodeDecision(e, b.value, &e->contexts[b.ctx]);
        if (b.kind == kBypass) CabacEncodeBypass(e, b.value);
        if (b.kind == kTerminate) CabacEncodeTerminate(e, b.value);
    }
}

// The order is fixed: the terminate bin 1 closes the arithmetic code, the flush writes out what
// the registers still hold, and the trailing bits add the stop bit and pad to a byte.
void EndSlice(CabacEncoder* e) {
    CabacEncodeTerminate(e, 1);
    CabacEncoderFlush(e);
    WriteRbspTrailingBits(e->writer);
}

// Two whole bytes and a bitOffset of 3 give position 19.
uint32_t BitPos(const BitWriter& w) {
    return static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
}

// Reads the most significant bit first: i = 9 is the second-highest bit of p[1].
std::string Bits(const uint8_t* p, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += (p[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
    return s;
}

TEST(CabacEncoder, MatchesReferenceAndDecodesBack) {
    std::mt19937 rng(9118);
    for (int iter = 0; iter < 200; ++iter) {
        const std::vector<Bin> bins = RandomBins(rng, 1 + static_cast<int>(rng() % 3000));
        std::vector<uint8_t> buf(16384, 0);
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        CabacEncoder e{};
        CabacEncoderInit(&e, &w);
        // The decoder below is set up with the same values, since both sides must start from equal
        // context states.
        CabacEncoderInitSlice(&e, 0, iter % 3, static_cast<int8_t>(iter % 52));
        test::RefEncoder ref;
        // Must come after the slice set-up and before Encode, which adapts e.contexts as it goes.
        std::memcpy(ref.contexts, e.contexts, sizeof(e.contexts));
        Encode(&e, bins);
        for (const Bin& b : bins) {
            if (b.kind == kDecision) ref.Decision(b.ctx, b.value);
            if (b.kind == kBypass) ref.Bypass(b.value);
            if (b.kind == kTerminate) ref.Terminate(b.value);
        }
        EndSlice(&e);
        ref.Terminate(1);
        ASSERT_EQ(BitPos(w) % 8, 0u);
        // The reference's flush ends with the stop bit; ours leaves it to the trailing bits.
        const std::vector<uint8_t> want = ref.Bytes();
        ASSERT_EQ(Bits(buf.data(), static_cast<uint32_t>(ref.BitCount())),
                  Bits(want.data(), static_cast<uint32_t>(ref.BitCount())))
            << "iter " << iter;
        // The reference count stops at the stop bit while the writer has been padded, so it is
        // rounded up: 17 bits fill 3 bytes.
        ASSERT_EQ((ref.BitCount() + 7) / 8, BitPos(w) / 8);

        BitReader r;
        BitReaderInit(buf.data(), BitPos(w) / 8, &r);
        CabacDecoder d{};
        CabacDecoderInit(&d, &r);
        CabacDecoderInitSlice(&d, 0, iter % 3, static_cast<int8_t>(iter % 52));
        for (size_t i = 0; i < bins.size(); ++i) {
            const Bin& b = bins[i];
            uint32_t v = 0;
            if (b.kind == kDecision) v = CabacDecodeDecision(&d, &d.contexts[b.ctx]);
            if (b.kind == kBypass) v = CabacDecodeBypass(&d);
            if (b.kind == kTerminate) v = CabacDecodeTerminate(&d);
            ASSERT_EQ(v, b.value) << "iter " << iter << " bin " << i;
        }
        ASSERT_EQ(CabacDecodeTerminate(&d), 1u);
        // The decoder's last bit read is the stop bit.
        const uint32_t readPos = static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset;
        EXPECT_EQ(readPos, static_cast<uint32_t>(ref.BitCount()));
    }
}

// A coder initialised at the start of a small buffer.
struct Fresh {
    std::vector<uint8_t> buf = std::vector<uint8_t>(64, 0);
    BitWriter w{};
    CabacEncoder e{};
    // The encoder keeps the address of w, so a copy of this object would go on writing through the
    // first object's writer.
    Fresh() {
        BitWriterInit(buf.data(), &w);
        CabacEncoderInit(&e, &w);
    }
};

TEST(CabacEncoder, FlushAsFirstResolvedBitIsDropped) {
    Fresh f;
    std::vector<uint8_t>& buf = f.buf;
    BitWriter& w = f.w;
    CabacEncoder& e = f.e;
    // In the standard's arithmetic the terminate bin takes the range from 510 to 508 and sets
    // codILow to 508. Bringing the range from 2 back to 256 takes seven doublings, at which
    // codILow is 508, 504, 496, 480, 448, 384 and 256. Each lies in 256..511, so each adds an
    // outstanding bit, and codILow ends at 0. The flush then resolves a 0, which is the dropped
    // first bit, and the seven outstanding bits follow as ones.
    EndSlice(&e);
    // Seven outstanding ones behind the dropped first bit, bit 8 of codILow, the stop bit.
    EXPECT_EQ(Bits(buf.data(), BitPos(w)), "1111111010000000");
    BitReader r;
    BitReaderInit(buf.data(), 2, &r);
    CabacDecoder d{};
    CabacDecoderInit(&d, &r);
    // The first nine bits, 111111101, are an offset of 509. That is not below 510 - 2 = 508, so
    // the bin is 1.
    EXPECT_EQ(CabacDecodeTerminate(&d), 1u);
}

TEST(CabacEncoder, OutstandingBitsFollowTheResolvedBit) {
    Fresh f;
    std::vector<uint8_t>& buf = f.buf;
    BitWriter& w = f.w;
    CabacEncoder& e = f.e;
    // With the flag still set, PutBit would drop the resolved bit and only the outstanding ones
    // would appear.
    e.firstBitFlag = 0;
    e.bitsOutstanding = 30;
    // Outstanding bits count before they are written. Resolving them adds just the one new bit, so
    // the total goes from 30 to 31.
    EXPECT_EQ(CabacEncoderBitCount(&e), 30u);
    cabac_enc_detail::PutBit(&e, 1);
    EXPECT_EQ(Bits(buf.data(), BitPos(w)), "1" + std::string(30, '0'));
    EXPECT_EQ(e.bitsOutstanding, 0u);
    EXPECT_EQ(CabacEncoderBitCount(&e), 31u);
}

TEST(CabacEncoder, InitAlignsWithOneBits) {
    for (uint32_t offset : {0u, 3u, 7u}) {
        std::vector<uint8_t> buf(64, 0);
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        // The prefix is all zeros so that the alignment ones stand out: offset 3 gives 11 zeros
        // and 5 ones, and offset 0 adds no padding.
        WriteBits(&w, 8 + offset, 0);
        CabacEncoder e{};
        CabacEncoderInit(&e, &w);
        EXPECT_EQ(w.bitOffset, 0);
        EXPECT_EQ(Bits(buf.data(), BitPos(w)),
                  std::string(8 + offset, '0') + std::string(offset ? 8 - offset : 0, '1'));
        EXPECT_EQ(CabacEncoderBitCount(&e), 8 * static_cast<uint32_t>(w.cur - w.base));
        EXPECT_EQ(e.codIRange, 510u);
        EXPECT_EQ(e.codILow, 0u);
        EXPECT_EQ(e.firstBitFlag, 1);
    }
}

TEST(CabacEncoder, CopyContinuesAsTheSourceAndLeavesItUntouched) {
    std::mt19937 rng(1188);
    for (int iter = 0; iter < 50; ++iter) {
        const std::vector<Bin> prefix = RandomBins(rng, static_cast<int>(rng() % 500));
        const std::vector<Bin> trial = RandomBins(rng, 1 + static_cast<int>(rng() % 300));
        std::vector<uint8_t> buf(8192, 0);
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        // Five bits leave the writer off a byte boundary, so the slice's coder starts behind
        // alignment bits as well.
        WriteBits(&w, 5, 0x15);
        CabacEncoder slice{};
        CabacEncoderInit(&slice, &w);
        CabacEncoderInitSlice(&slice, 1, 2, 30);
        Encode(&slice, prefix);

        // Snapshots are taken after the prefix, when contexts, range and possibly outstanding bits
        // are no longer in their starting state.
        const CabacEncoder sliceBefore = slice;
        const BitWriter writerBefore = w;
        const std::vector<uint8_t> bufBefore = buf;

        // Rate-distortion trial on a scratch coder with its own writer.
        std::vector<uint8_t> scratchBuf(8192, 0);
        BitWriter scratchWriter;
        BitWriterInit(scratchBuf.data(), &scratchWriter);
        CabacEncoder scratch;
        CabacEncoderCopy(&slice, &scratch, &scratchWriter);
        EXPECT_EQ(scratch.writer, &scratchWriter);
        // The two writers stand at different positions, so totals cannot be compared. Taking the
        // difference also cancels bits that were outstanding at the copy.
        const uint32_t trialStart = CabacEncoderBitCount(&scratch);
        Encode(&scratch, trial);
        const uint32_t trialBits = CabacEncoderBitCount(&scratch) - trialStart;

        // These checks must run before the slice encodes the trial itself, which changes its
        // coder, writer and buffer.
        ASSERT_EQ(std::memcmp(&slice, &sliceBefore, sizeof(slice)), 0);
        ASSERT_EQ(std::memcmp(&w, &writerBefore, sizeof(w)), 0);
        ASSERT_EQ(buf, bufBefore);

        // The same bins on the slice's own coder cost the same bits and leave the same state.
        const uint32_t start = CabacEncoderBitCount(&slice);
        Encode(&slice, trial);
        EXPECT_EQ(CabacEncoderBitCount(&slice) - start, trialBits);
        // Equal registers, outstanding count and contexts mean that later bins would also be coded
        // alike, beyond the equal cost of this trial.
        EXPECT_EQ(slice.codILow, scratch.codILow);
        EXPECT_EQ(slice.codIRange, scratch.codIRange);
        EXPECT_EQ(slice.bitsOutstanding, scratch.bitsOutstanding);
        EXPECT_EQ(std::memcmp(slice.contexts, scratch.contexts, sizeof(slice.contexts)), 0);
    }
}

}  // namespace
}  // namespace zx
