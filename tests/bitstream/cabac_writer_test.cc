// CABAC element writers: bins and contexts of mb_qp_delta, mvd and sub_mb_type read back bin by
// bin, and residual blocks of every category read back by the decoder's block parser with
// neighbours absent, coded, uncoded and I_PCM, in frame and field contexts.
#include "bitstream/cabac_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/cabac_decoder.h"
#include "bitstream/cabac_mb.h"

namespace zx {
namespace {

// Codes what `write` writes into a fresh P-slice coder, ends the slice and hands a decoder
// over the result, initialised alike, to `read`.
struct Coded {
    // Code gives the writer only a pointer and no length, so whatever the callback codes has to
    // fit in these bytes.
    std::vector<uint8_t> buf = std::vector<uint8_t>(8192, 0);
    BitReader reader{};
    CabacDecoder dec{};
};

// Encoder and decoder get the same slice arguments (0, 0, 30), because adaptive contexts that
// start in different states would make the decoder read other bins than were written. The
// terminate bin of 1 comes before the flush, and tests read it back last to prove that no bin was
// left over or missing.
void Code(const std::function<void(CabacEncoder*)>& write, Coded* out) {
    BitWriter w;
    BitWriterInit(out->buf.data(), &w);
    CabacEncoder e{};
    CabacEncoderInit(&e, &w);
    CabacEncoderInitSlice(&e, 0, 0, 30);
    write(&e);
    CabacEncodeTerminate(&e, 1);
    CabacEncoderFlush(&e);
    WriteRbspTrailingBits(&w);
    // The reader's length is the count of bytes written, not the size of buf, so the zero fill
    // behind the data is outside the stream.
    BitReaderInit(out->buf.data(), static_cast<uint32_t>(w.cur - w.base), &out->reader);
    CabacDecoderInit(&out->dec, &out->reader);
    CabacDecoderInitSlice(&out->dec, 0, 0, 30);
}

// Each call adapts the context in c.dec, so bins must be asked for in the order they were written,
// each on the context that coded it.
uint32_t Dec(Coded& c, int ctx) { return CabacDecodeDecision(&c.dec, &c.dec.contexts[ctx]); }

MbCabacFields ResetFields() {
    MacroblockContextRecord r{};
    ResetMbContextRecord(1, &r);
    return r.cabac;
}

TEST(CabacWriter, MbQpDeltaBins) {
    struct Case {
        int32_t value;
        std::vector<std::pair<int, uint32_t>> bins;  // ctxIdx, bin
    };
    // H.264 maps a delta v to 2|v| - 1 when positive and to 2|v| otherwise, then codes that many
    // ones and a closing zero. So 1 gives one 1, -1 gives two and 2 gives three. The first bin
    // uses 60 (no previous macroblock), the second 62, all later ones 63.
    const Case cases[] = {
        {0, {{60, 0}}},
        {1, {{60, 1}, {62, 0}}},
        {-1, {{60, 1}, {62, 1}, {63, 0}}},
        {2, {{60, 1}, {62, 1}, {63, 1}, {63, 0}}},
        {-26, {{60, 1}, {62, 1}}},
    };
    for (const Case& k : cases) {
        MbCabacFields c = ResetFields();
        Coded coded;
        Code([&](CabacEncoder* e) { CabacWriteMbQpDelta(e, nullptr, &c, k.value); }, &coded);
        EXPECT_EQ(c.mbQpDelta, k.value);
        for (const auto& [ctx, bin] : k.bins) EXPECT_EQ(Dec(coded, ctx), bin) << k.value;
        if (k.value == -26) {
            // -26 maps to 52 ones: two are in the table, these are the other 50, and the zero
            // follows.
            for (int i = 0; i < 50; ++i) ASSERT_EQ(Dec(coded, 63), 1u);
            EXPECT_EQ(Dec(coded, 63), 0u);
        }
        EXPECT_EQ(CabacDecodeTerminate(&coded.dec), 1u) << k.value;
    }
    // The previous macroblock's non-zero delta selects ctxIdx 61.
    MbCabacFields prev = ResetFields();
    prev.mbClass = kMbP;
    prev.mbType = 0;
    // A non-zero delta counts only if the previous macroblock had residual. With both patterns 0,
    // a P macroblock would select ctxIdx 60 whatever its mbQpDelta.
    prev.lumaCbp = 1;
    prev.chromaCbp = 0;
    prev.mbQpDelta = 3;
    MbCabacFields c = ResetFields();
    Coded coded;
    Code([&](CabacEncoder* e) { CabacWriteMbQpDelta(e, &prev, &c, 0); }, &coded);
    EXPECT_EQ(Dec(coded, 61), 0u);
    EXPECT_EQ(CabacDecodeTerminate(&coded.dec), 1u);
}

TEST(CabacWriter, MvdPrefixSuffixAndSign) {
    // 9 is the smallest magnitude with a suffix, 100 needs a long one, -3 ends inside the prefix,
    // and 0 has neither suffix nor sign.
    for (int16_t v : {int16_t{9}, int16_t{-3}, int16_t{0}, int16_t{100}}) {
        MbCabacFields c = ResetFields();
        c.mbClass = kMbP;
        const CabacWriteNeighbours nb{nullptr, nullptr, &c};
        Coded coded;
        Code([&](CabacEncoder* e) { CabacWriteMvd(e, nb, 0, kShapeCode16x16, 1, 0, v); }, &coded);
        EXPECT_EQ(static_cast<int16_t>(c.mvd[0][0] >> 16), v);
        const int a = v < 0 ? -v : v;
        EXPECT_EQ(Dec(coded, 47), a != 0 ? 1u : 0u);
        static constexpr int kCtx[8] = {50, 51, 52, 53, 53, 53, 53, 53};
        // The prefix is unary, cut off at nine ones. Magnitude 3 reads ones at 47, 50 and 51 and
        // its zero at 52; from 9 on there is no closing zero and the suffix follows at once.
        for (int k = 1; k < (a < 9 ? a : 9); ++k) EXPECT_EQ(Dec(coded, kCtx[k - 1]), 1u) << v;
        if (a > 0 && a < 9) {
            EXPECT_EQ(Dec(coded, kCtx[a - 1]), 0u) << v;
        }
        if (a >= 9) {
            // Third-order Exp-Golomb of a - 9.
            int k = 3;
            int rest = 0;
            // For 100 the suffix codes 91: ones add 8, 16 and 32 (56) and raise k to 6, a zero
            // ends the run, and six more bits add 35.
            while (CabacDecodeBypass(&coded.dec)) {
                rest += 1 << k;
                ++k;
            }
            while (k-- > 0) rest += static_cast<int>(CabacDecodeBypass(&coded.dec)) << k;
            EXPECT_EQ(9 + rest, a);
        }
        if (a > 0) {
            EXPECT_EQ(CabacDecodeBypass(&coded.dec), v < 0 ? 1u : 0u);
        }
        EXPECT_EQ(CabacDecodeTerminate(&coded.dec), 1u) << v;
    }
}

TEST(CabacWriter, SubMbTypeOutOfRangeStopsAfterTheEarlierTypes) {
    Coded coded;
    Code(
        [&](CabacEncoder* e) {
            // B sub_mb_type ends at 12, so 13 is the first value out of range, and the valid 0
            // after it must not be written either.
            const uint32_t types[4] = {1, 2, 13, 0};
            EXPECT_EQ(CabacWriteSubMbTypes(e, 1, types), Status::kInconsistent);
        },
        &coded);
    // B sub_mb_type 1: 1 0 0 at ctxIdx 36, 37, 39; type 2: 1 0 1.
    for (uint32_t t = 1; t <= 2; ++t) {
        EXPECT_EQ(Dec(coded, 36), 1u);
        EXPECT_EQ(Dec(coded, 37), 0u);
        EXPECT_EQ(Dec(coded, 39), t - 1);
    }
    // Reading the terminate bin here shows that the third and fourth types left no bins behind.
    EXPECT_EQ(CabacDecodeTerminate(&coded.dec), 1u);
}

// A neighbour record in one of four states: absent (null), uncoded, I_PCM, random flags.
struct Neighbour {
    MacroblockContextRecord rec{};
    // When false, the test passes null for this neighbour although rec is still filled in.
    bool present = true;
};

// The reset has to come first, since it would wipe the fields set below. Kind 1 keeps the reset's
// cbfMask and serves as the uncoded case.
void RandomNeighbour(std::mt19937& rng, Neighbour* n) {
    ResetMbContextRecord(1, &n->rec);
    const uint32_t kind = rng() % 4;
    n->present = kind != 0;
    n->rec.cabac.mbClass = kMbP;
    n->rec.cabac.mbType = 0;
    if (kind == 2) {
        n->rec.cabac.mbClass = kMbIntra;
        n->rec.cabac.mbType = kMbTypeIPcm;
    }
    if (kind == 3)
        n->rec.cabac.cbfMask = (uint64_t{rng()} << 32 | rng()) & ((uint64_t{1} << 27) - 1);
}

// Never returns 0, so the caller alone decides which positions are empty. Of 32 draws, 23 give
// magnitude 1, eight give 2 to 17 and one gives up to 20000. Magnitude 15 is the first to need a
// suffix after the prefix.
int16_t RandomLevel(std::mt19937& rng) {
    const uint32_t r = rng() % 32;
    int m = 1;
    if (r < 8) m = 2 + static_cast<int>(rng() % 16);  // around the 14-bin prefix limit
    if (r == 8) m = 1 + static_cast<int>(rng() % 20000);
    return static_cast<int16_t>(rng() & 1 ? -m : m);
}

TEST(CabacWriter, ResidualBlocksOfEveryCategoryDecodeBack) {
    std::mt19937 rng(2119);
    struct Cat {
        int category;
        int numCoeff;
        int first;  // first coded scan position
        int w, h;   // block grid of the category
    };
    const Cat cats[] = {{kCatLumaDc, 16, 0, 1, 1},
                        {kCatLumaAc, 15, 1, 4, 4},
                        {kCatLuma4x4, 16, 0, 4, 4},
                        {kCatChromaDc, 4, 0, 1, 1},
                        {kCatChromaAc, 15, 1, 2, 2}};
    for (int iter = 0; iter < 4000; ++iter) {
        const Cat& cat = cats[iter % 5];
        Neighbour left, upper;
        RandomNeighbour(rng, &left);
        RandomNeighbour(rng, &upper);
        MacroblockContextRecord cur{};
        ResetMbContextRecord(1, &cur);
        cur.cabac.mbClass = rng() & 1 ? kMbIntra : kMbP;
        // Blocks away from the left or top edge have neighbours inside this macroblock, so its own
        // flags are random too.
        cur.cabac.cbfMask = (uint64_t{rng()} << 32 | rng()) & ((uint64_t{1} << 27) - 1);
        const uint32_t isIntra = cur.cabac.mbClass == kMbIntra;
        const int x = static_cast<int>(rng() % static_cast<uint32_t>(cat.w));
        const int y = static_cast<int>(rng() % static_cast<uint32_t>(cat.h));
        const int iCbCr = static_cast<int>(rng() & 1);
        const uint32_t frameFlag = rng() & 1;
        int16_t levels[16] = {};
        // Density 0 leaves the block empty and 16 fills every coded position, so both extremes
        // occur.
        const uint32_t density = rng() % 17;
        for (int i = cat.first; i < cat.first + cat.numCoeff; ++i) {
            if (rng() % 16 < density) levels[i] = RandomLevel(rng);
        }
        // Copied before coding, so that writer and decoder each update their own flags from the
        // same start and the masks can be compared afterwards.
        MacroblockContextRecord writerCur = cur;
        const CabacWriteNeighbours wnb{left.present ? &left.rec.cabac : nullptr,
                                       upper.present ? &upper.rec.cabac : nullptr,
                                       &writerCur.cabac};
        int written = -1;
        Coded coded;
        Code(
            [&](CabacEncoder* e) {
                // The writer gets the levels from the first coded position on, while the decoder
                // gets the whole 16-entry array. For AC categories the comparison therefore also
                // checks that position 0 stays zero.
                written = CabacWriteResidualBlock(e, wnb, cat.category, iCbCr, isIntra, x, y,
                                                  frameFlag, 0, levels + cat.first, cat.numCoeff);
            },
            &coded);
        SliceMbContext ctx{};
        const CabacNeighbours dnb{left.present ? &left.rec : nullptr,
                                  upper.present ? &upper.rec : nullptr, &cur, nullptr, nullptr};
        int16_t decoded[16] = {};
        const int n = CabacDecodeResidualBlock(&coded.dec, dnb, cat.category, iCbCr, isIntra, x, y,
                                               frameFlag, 0, decoded, 0, &ctx);
        SCOPED_TRACE("iter " + std::to_string(iter) + " category " + std::to_string(cat.category));
        ASSERT_EQ(n, written);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(decoded[i], levels[i]) << "position " << i;
        EXPECT_EQ(writerCur.cabac.cbfMask, cur.cabac.cbfMask);
        ASSERT_EQ(CabacDecodeTerminate(&coded.dec), 1u);
    }
}

}  // namespace
}  // namespace zx
