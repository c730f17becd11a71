// Both CABAC decoding engines against bins coded by a reference arithmetic encoder written from
// H.264 clause 9.3.4.2 (EncodeDecision, EncodeBypass, EncodeTerminate, EncodeFlush).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bitstream/cabac_decoder.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/cabac_tables.h"
#include "tests/bitstream/cabac_ref_encoder.h"

namespace zx {
namespace {

using test::RefEncoder;

// An arithmetic state that loads the last words out of line, as the residual decoder's does.
struct TailState : optcabac::ArithState {};

}  // namespace

template <>
inline constexpr bool optcabac::kTailOutOfLine<TailState> = true;

namespace {

enum BinKind : uint8_t { kDecision, kBypass, kTerminate, kRaw };
struct Bin {
    BinKind kind;
    uint16_t ctx;
    uint8_t value;
};

uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20261227u;
}

// A random bin string over contexts in every one of the 128 states, ending with the terminate
// bin 1 of end_of_slice_flag. Occasionally a terminate 1 followed by raw bytes (I_PCM).
struct Script {
    std::vector<Bin> bins;
    std::vector<std::vector<uint8_t>> raw;
    CabacContext initial[kCabacContextCount];
};

Script MakeScript(std::mt19937& rng, int count, bool withRaw) {
    Script s;
    for (int i = 0; i < kCabacContextCount; ++i) {
        const int state = i % 128;
        s.initial[i] =
            CabacContext{static_cast<uint8_t>(state >> 1), static_cast<uint8_t>(state & 1)};
    }
    std::vector<double> pOne(kCabacContextCount);
    for (double& p : pOne) p = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    for (int i = 0; i < count; ++i) {
        const uint32_t r = rng() % 100;
        if (r < 80) {
            const uint16_t ctx = static_cast<uint16_t>(rng() % kCabacContextCount);
            const uint8_t v = std::bernoulli_distribution(pOne[ctx])(rng) ? 1 : 0;
            s.bins.push_back({kDecision, ctx, v});
        } else if (r < 95) {
            s.bins.push_back({kBypass, 0, static_cast<uint8_t>(rng() & 1)});
        } else if (r < 99 || !withRaw) {
            s.bins.push_back({kTerminate, 0, 0});
        } else {
            s.bins.push_back({kTerminate, 0, 1});
            std::vector<uint8_t> bytes(1 + rng() % 5);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
            s.raw.push_back(bytes);
            s.bins.push_back({kRaw, static_cast<uint16_t>(s.raw.size() - 1), 0});
        }
    }
    s.bins.push_back({kTerminate, 0, 1});
    return s;
}

std::vector<uint8_t> Encode(const Script& s, size_t* bitCount) {
    RefEncoder enc;
    CabacContext ctx[kCabacContextCount];
    std::memcpy(ctx, s.initial, sizeof(ctx));
    for (const Bin& b : s.bins) {
        switch (b.kind) {
            case kDecision:
                enc.Decision(&ctx[b.ctx], b.value);
                break;
            case kBypass:
                enc.Bypass(b.value);
                break;
            case kTerminate:
                enc.Terminate(b.value);
                break;
            case kRaw:
                enc.RawBytes(s.raw[b.ctx]);
                break;
        }
    }
    *bitCount = enc.BitCount();
    return enc.Bytes();
}

TEST(CabacEngine, GeneralDecoderMatchesReferenceEncoder) {
    std::mt19937 rng(Seed());
    for (int iter = 0; iter < 40; ++iter) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed() << " iteration " << iter);
        const Script s = MakeScript(rng, 4000, true);
        size_t bits = 0;
        std::vector<uint8_t> data = Encode(s, &bits);
        BitReader r;
        BitReaderInit(data.data(), static_cast<uint32_t>(data.size()), &r);
        CabacDecoder d;
        CabacDecoderInit(&d, &r);
        std::memcpy(d.contexts, s.initial, sizeof(d.contexts));
        for (size_t i = 0; i < s.bins.size(); ++i) {
            const Bin& b = s.bins[i];
            uint32_t got = 0;
            switch (b.kind) {
                case kDecision:
                    got = CabacDecodeDecision(&d, &d.contexts[b.ctx]);
                    break;
                case kBypass:
                    got = CabacDecodeBypass(&d);
                    break;
                case kTerminate:
                    got = CabacDecodeTerminate(&d);
                    break;
                case kRaw: {
                    if (r.bitOffset) ++r.cur;
                    for (uint8_t want : s.raw[b.ctx]) ASSERT_EQ(*r.cur++, want) << "bin " << i;
                    r.bitOffset = 0;
                    CabacDecoderInit(&d, &r);
                    continue;
                }
            }
            ASSERT_EQ(got, b.value) << "bin " << i << " kind " << int(b.kind);
        }
        // The final terminate leaves the reader right after rbsp_stop_one_bit.
        EXPECT_EQ(static_cast<size_t>(r.cur - data.data()) * 8 + r.bitOffset, bits);
    }
}

// Drives the optimised engine over the same scripts, starting at every byte alignment. Odd
// iterations take the bins in runs of three without a refill check, then one refill (the
// longest run the macroblock layer uses).
TEST(CabacEngine, OptimisedEngineMatchesReferenceEncoder) {
    std::mt19937 rng(Seed() + 1);
    for (int iter = 0; iter < 40; ++iter) {
        SCOPED_TRACE(testing::Message() << "seed " << Seed() + 1 << " iteration " << iter);
        const Script s = MakeScript(rng, 4000, true);
        size_t bits = 0;
        const std::vector<uint8_t> coded = Encode(s, &bits);
        const int shift = iter & 3;
        std::vector<uint8_t> buf(coded.size() + 8);
        std::memcpy(buf.data() + shift, coded.data(), coded.size());
        const uint8_t* start = buf.data() + shift;

        OptCabacEngine e{};
        InitEngineWindow(&e, start, buf.data() + buf.size());
        e.window = e.savedWindow;
        e.scaledRange = optcabac::Scaled(510);
        for (int i = 0; i < kCabacContextCount; ++i) {
            e.contexts[i] = static_cast<uint8_t>(s.initial[i].pStateIdx * 2 + s.initial[i].valMPS);
        }
        const bool deferred = (iter & 1) != 0;
        int pending = 0;
        const auto settle = [&] {
            optcabac::Refill(&e);
            pending = 0;
        };
        for (size_t i = 0; i < s.bins.size(); ++i) {
            const Bin& b = s.bins[i];
            uint32_t got = 0;
            switch (b.kind) {
                case kDecision:
                    if (deferred) {
                        got = optcabac::Decision<false>(&e, &e.contexts[b.ctx]);
                        if (++pending == 3) settle();
                    } else {
                        got = optcabac::Decision(&e, &e.contexts[b.ctx]);
                    }
                    break;
                case kBypass:
                    if (deferred) {
                        got = optcabac::Bypass<false>(&e);
                        if (++pending == 3) settle();
                    } else {
                        got = optcabac::Bypass(&e);
                    }
                    break;
                case kTerminate:
                    settle();
                    got = optcabac::Terminate(&e);
                    break;
                case kRaw: {
                    settle();
                    // The I_PCM escape: past the 9 offset bits, to the byte boundary, bytes.
                    e.window <<= 9;
                    optcabac::Refill(&e);
                    const int align = optcabac::ValidBits(&e) % 8;
                    if (align) {
                        e.window <<= align;
                        optcabac::Refill(&e);
                    }
                    for (uint8_t want : s.raw[b.ctx]) {
                        ASSERT_EQ(optcabac::TakeBits(&e, 8), want) << "bin " << i;
                    }
                    e.scaledRange = optcabac::Scaled(510);
                    continue;
                }
            }
            ASSERT_EQ(got, b.value) << "bin " << i << " kind " << int(b.kind);
        }
        settle();
        // The offset register's first bit stands 9 bits before the end of the coded data.
        EXPECT_EQ(static_cast<size_t>(OptCabacPosition(&e)) + 9, bits);
    }
}

// The optimised engine's comparisons at their boundaries, where the window's scaled compare
// could be off by one: an offset one below the MPS range is an MPS, one equal to it an LPS (at
// ranges where the MPS range needs one renormalisation shift and where it needs none), and a
// doubled offset equal to the range is a bypass bin of 1.
TEST(CabacEngine, OptimisedDecisionsAtTheComparisonBoundary) {
    struct Case {
        uint32_t range;
        uint8_t state;  // pStateIdx * 2 + valMPS
    };
    const Case cases[] = {{510, 0}, {510, 1}, {256, 77}, {300, 124}, {384, 2}, {256, 127}};
    for (const Case& c : cases) {
        for (uint32_t above = 0; above < 2; ++above) {
            SCOPED_TRACE(testing::Message()
                         << "range " << c.range << " state " << int(c.state) << " lps " << above);
            const uint32_t lps = kStateRangeLps[c.state][(c.range >> 6) & 3];
            const uint32_t mpsRange = c.range - lps;
            const uint32_t offset = mpsRange - 1 + above;
            OptCabacEngine e{};
            e.scaledRange = optcabac::Scaled(c.range);
            // 43 valid bits: the marker at bit 20 stays in the low half.
            e.window = uint64_t{offset} << 55 | uint64_t{1} << 20;
            e.contexts[0] = c.state;
            const uint32_t bin = optcabac::Decision(&e, &e.contexts[0]);
            const uint32_t mps = c.state & 1u;
            EXPECT_EQ(bin, above ? 1 - mps : mps);
            EXPECT_EQ(e.contexts[0], above ? kStateTransLps[c.state] : kStateTransMps[c.state]);
            const uint32_t range = above ? lps : mpsRange;
            const uint32_t rest = above ? 0 : offset;  // the offset left, before the shift
            const int n = kRenormShift[range];
            EXPECT_EQ(e.scaledRange, optcabac::Scaled(range << n));
            EXPECT_EQ(e.window, uint64_t{rest} << (55 + n) | uint64_t{1} << (20 + n));
            EXPECT_EQ(optcabac::ValidBits(&e), 43 - n);
        }
    }
    for (const uint32_t range : {256u, 300u, 510u}) {
        for (uint32_t above = 0; above < 2; ++above) {
            OptCabacEngine e{};
            e.scaledRange = optcabac::Scaled(range);
            e.window = uint64_t{range - 1 + above} << 54 | uint64_t{1} << 20;
            EXPECT_EQ(optcabac::Bypass(&e), above) << "range " << range;
            EXPECT_EQ(e.window, (above ? 0 : uint64_t{range - 1} << 55) | uint64_t{1} << 21)
                << "range " << range;
        }
    }
}

// The reader is exact after every bin, and CabacDecoderInit aligns first.
TEST(CabacEngine, GeneralDecoderInitAlignsAndTakesNineBits) {
    std::vector<uint8_t> data = {0xFF, 0xA5, 0x5A, 0x00, 0x00, 0x00};
    BitReader r;
    BitReaderInit(data.data(), static_cast<uint32_t>(data.size()), &r);
    CabacDecoder d;
    CabacDecoderInit(&d, &r);
    EXPECT_EQ(d.codIOffset, 0x1FFu);
    EXPECT_EQ(d.codIRange, 510u);
    EXPECT_EQ(r.cur, data.data() + 1);
    EXPECT_EQ(r.bitOffset, 1);
    // At bit offset 3 the 5 remaining bits of the byte are skipped.
    r.cur = data.data();
    r.bitOffset = 3;
    CabacDecoderInit(&d, &r);
    EXPECT_EQ(d.codIOffset, 0xA5u << 1);  // 1010 0101 0
    EXPECT_EQ(r.cur, data.data() + 2);
    EXPECT_EQ(r.bitOffset, 1);
}

// Past the payload both engines decode as if zero bytes followed, without touching memory
// beyond it (the payload is an exact-size heap block, so ASan sees any over-read).
TEST(CabacEngine, DecodingPastTheEndReadsZeros) {
    const std::vector<uint8_t> exact = {0x12, 0x34, 0x56};
    std::vector<uint8_t> padded = exact;
    padded.resize(256, 0);
    const auto general = [](const std::vector<uint8_t>& data) {
        BitReader r;
        BitReaderInit(data.data(), static_cast<uint32_t>(data.size()), &r);
        CabacDecoder d;
        CabacDecoderInit(&d, &r);
        CabacContext c{5, 1};
        std::vector<uint32_t> bins;
        for (int i = 0; i < 300; ++i) {
            bins.push_back(i % 3 ? CabacDecodeBypass(&d) : CabacDecodeDecision(&d, &c));
        }
        return bins;
    };
    EXPECT_EQ(general(exact), general(padded));

    const auto optimised = [](const std::vector<uint8_t>& data) {
        OptCabacEngine e{};
        InitEngineWindow(&e, data.data(), data.data() + data.size());
        e.window = e.savedWindow;
        e.scaledRange = optcabac::Scaled(510);
        uint8_t c = 11;
        std::vector<uint32_t> bins;
        for (int i = 0; i < 300; ++i) {
            bins.push_back(i % 3 ? optcabac::Bypass(&e) : optcabac::Decision(&e, &c));
        }
        return bins;
    };
    EXPECT_EQ(optimised(exact), optimised(padded));

    // The residual's state loads the words of the last three bytes out of line: the same bins
    // as the engine's inline loads, for every length of the data's tail.
    const std::vector<uint8_t> pattern = {0x9A, 0x3C, 0x5F, 0x81, 0x27, 0xE4, 0x6B};
    for (size_t length = 0; length <= pattern.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const uint8_t* end = pattern.data() + length;
        OptCabacEngine e{};
        InitEngineWindow(&e, pattern.data(), end);
        e.window = e.savedWindow;
        e.scaledRange = optcabac::Scaled(510);
        TailState t{optcabac::TakeArith(&e)};
        uint8_t ce = 11;
        uint8_t ct = 11;
        for (int i = 0; i < 200; ++i) {
            const bool bypass = i % 3 != 0;
            const uint32_t inlineBin = bypass ? optcabac::Bypass(&e) : optcabac::Decision(&e, &ce);
            const uint32_t tailBin = bypass ? optcabac::Bypass(&t) : optcabac::Decision(&t, &ct);
            ASSERT_EQ(inlineBin, tailBin) << "bin " << i;
        }
        EXPECT_EQ(e.window, t.window);
    }
}

TEST(CabacEngine, LpsAtStateZeroFlipsMpsAndTerminateConsumesNothing) {
    std::vector<uint8_t> data(16, 0xFF);
    BitReader r;
    BitReaderInit(data.data(), static_cast<uint32_t>(data.size()), &r);
    CabacDecoder d;
    CabacDecoderInit(&d, &r);
    CabacContext c{0, 0};
    // Offset 511 >= rMPS: LPS, bin 1 - valMPS, valMPS flips, pStateIdx stays 0.
    EXPECT_EQ(CabacDecodeDecision(&d, &c), 1u);
    EXPECT_EQ(c.pStateIdx, 0);
    EXPECT_EQ(c.valMPS, 1);

    CabacDecoderInit(&d, &r);
    const uint8_t* cur = r.cur;
    const uint8_t off = r.bitOffset;
    const uint32_t range = d.codIRange;
    EXPECT_EQ(CabacDecodeTerminate(&d), 1u);
    EXPECT_EQ(d.codIRange, range);
    EXPECT_EQ(r.cur, cur);
    EXPECT_EQ(r.bitOffset, off);
}

TEST(CabacEngine, BypassEqualToRangeGivesOneAndZeroOffset) {
    std::vector<uint8_t> data(8, 0);
    BitReader r;
    BitReaderInit(data.data(), static_cast<uint32_t>(data.size()), &r);
    CabacDecoder d;
    CabacDecoderInit(&d, &r);
    d.codIRange = 300;
    d.codIOffset = 150;  // (150 << 1) | 0 == 300
    EXPECT_EQ(CabacDecodeBypass(&d), 1u);
    EXPECT_EQ(d.codIOffset, 0u);
}

}  // namespace
}  // namespace zx
