// CABAC macroblock syntax on both decoders against bins coded by the reference encoder: the
// intra suffix of B mb_type (Intra 16x16, and I_PCM with the engine restart after the samples),
// the mvd prefix and Exp-Golomb suffix, and the mb_qp_delta binarisation.
#include "bitstream/cabac_mb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/memory.h"
#include "bitstream/cabac_opt.h"
#include "tests/bitstream/cabac_ref_encoder.h"
#include "tests/bitstream/mb_slice_driver.h"
#include "tests/support/bit_builder.h"

namespace zx::test {
namespace {

constexpr int kSliceQp = 30;

// B slice, no neighbours: mb_type prefix 1 1 1 1 0 1 (an intra macroblock), then the suffix.
void EncodeBIntraPrefix(RefEncoder& enc) {
    enc.Decision(27, 1);
    enc.Decision(30, 1);
    enc.Decision(31, 1);
    enc.Decision(32, 1);
    enc.Decision(32, 0);
    enc.Decision(32, 1);
}

struct Coded {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> samples;
};

// I_PCM (mb_type 48), its samples, then an I_NxN-free second prefix bin after the restart.
Coded PcmMacroblock() {
    RefEncoder enc;
    CabacInitContexts(0, 0, kSliceQp, enc.contexts);
    EncodeBIntraPrefix(enc);
    enc.Decision(32, 1);
    enc.Terminate(1);
    Coded c;
    for (int i = 0; i < 384; ++i) c.samples.push_back(static_cast<uint8_t>(i * 7 + 3));
    c.samples[0] = 0;
    c.samples[1] = 255;
    enc.RawBytes(c.samples);
    // After the restart: end_of_slice_flag 1.
    enc.Terminate(1);
    c.bytes = enc.Bytes();
    return c;
}

// Intra 16x16 of a B slice: suffix 1, terminate 0, luma 1, chroma 0, prediction mode 2:
// mb_type 23 + 1 + 12 + 2 = 38.
std::vector<uint8_t> Intra16x16Macroblock() {
    RefEncoder enc;
    CabacInitContexts(0, 0, kSliceQp, enc.contexts);
    EncodeBIntraPrefix(enc);
    enc.Decision(32, 1);
    enc.Terminate(0);
    enc.Decision(33, 1);
    enc.Decision(34, 0);
    enc.Decision(35, 1);
    enc.Decision(35, 0);
    for (int i = 0; i < 200; ++i) enc.Bypass(0);
    enc.Terminate(1);
    return enc.Bytes();
}

struct Fixture {
    MbParseFixture f;
    MacroblockContextRecord rec{};
    Fixture() {
        f.Link();
        f.ctx.curRecord = &rec;
        f.ctx.sliceType = 1;
        f.ctx.widthMbs = 2;
        f.pred.chromaFormat = 1;
        ResetMbMotionFields(&rec.cabac);
    }
};

TEST(CabacMacroblock, GeneralPathBIntraSuffix) {
    {
        const Coded c = PcmMacroblock();
        Fixture fx;
        CabacDecoder d;
        BitReader r = ReaderOver(c.bytes);
        CabacDecoderInit(&d, &r);
        CabacDecoderInitSlice(&d, 1, 0, kSliceQp);
        fx.f.ctx.cabacDecoder = &d;
        ASSERT_EQ(CabacDecodeMacroblock(&r, 1, 0, 0, &fx.f.ctx), Status::kOk);
        EXPECT_EQ(fx.f.info.mbTypeRaw, 48);
        EXPECT_EQ(fx.f.info.mbClass, kMbIntra);
        EXPECT_EQ(fx.f.info.mbType, kMbTypeIPcm);
        for (int i = 0; i < 384; ++i) ASSERT_EQ(fx.f.levels.level[kLumaLevels + i], c.samples[i]);
        EXPECT_EQ(fx.rec.blockCounts[0], 16);
        // The engine restarted on the 9 bits after the samples.
        EXPECT_EQ(CabacDecodeEndOfSlice(&d), 1u);
    }
    {
        const std::vector<uint8_t> bytes = Intra16x16Macroblock();
        Fixture fx;
        CabacDecoder d;
        BitReader r = ReaderOver(bytes);
        CabacDecoderInit(&d, &r);
        CabacDecoderInitSlice(&d, 1, 0, kSliceQp);
        fx.f.ctx.cabacDecoder = &d;
        (void)CabacDecodeMacroblock(&r, 1, 0, 0, &fx.f.ctx);
        EXPECT_EQ(fx.f.info.mbTypeRaw, 38);
        EXPECT_EQ(fx.f.info.mbType, 15);
    }
}

TEST(CabacMacroblock, OptimisedPathBIntraSuffix) {
    SpsRecord sps{};
    sps.pic_width_in_mbs_minus1 = 1;
    PpsRecord pps{};
    pps.pic_init_qp_minus26 = kSliceQp - 26;
    SliceHeader h{};
    h.slice_type = 1;
    {
        const Coded c = PcmMacroblock();
        Fixture fx;
        BitReader r = ReaderOver(c.bytes);
        OptimizedCabacDecoder* d = CreateCabacDecoder();
        ASSERT_EQ(StartSliceBody(d, &sps, &pps, &h, &r), Status::kOk);
        ASSERT_EQ(DecodeCabacMacroblockCtx(d, &fx.f.ctx, 0, 0, &r, 0), Status::kOk);
        EXPECT_EQ(fx.f.info.mbTypeRaw, 48);
        EXPECT_EQ(fx.f.info.mbType, kMbTypeIPcm);
        EXPECT_EQ(fx.f.info.mbQpDelta, 0);
        for (int i = 0; i < 384; ++i) ASSERT_EQ(fx.f.levels.level[kLumaLevels + i], c.samples[i]);
        EXPECT_EQ(DecodeEndOfSliceFlag(d), 1);
        DestroyCabacDecoder(d);
        MemFree(d);
    }
    {
        const std::vector<uint8_t> bytes = Intra16x16Macroblock();
        Fixture fx;
        BitReader r = ReaderOver(bytes);
        OptimizedCabacDecoder* d = CreateCabacDecoder();
        ASSERT_EQ(StartSliceBody(d, &sps, &pps, &h, &r), Status::kOk);
        (void)DecodeCabacMacroblockCtx(d, &fx.f.ctx, 0, 0, &r, 0);
        EXPECT_EQ(fx.f.info.mbTypeRaw, 38);
        EXPECT_EQ(fx.f.info.mbType, 15);
        DestroyCabacDecoder(d);
        MemFree(d);
    }
}

// P_L0_16x16 with mvd (9 + suffix, -3) and no coded blocks, one reference: the mvd prefix of
// nine ones with the third-order Exp-Golomb suffix bins `suffix` (0 000: suffix 0), and
// 1 1 1 0 with sign 1.
std::vector<uint8_t> PMacroblockWithMvd(const std::vector<int>& suffix) {
    RefEncoder enc;
    CabacInitContexts(0, 0, kSliceQp, enc.contexts);
    enc.Decision(14, 0);
    enc.Decision(15, 0);
    enc.Decision(16, 0);
    enc.Decision(40, 1);
    for (int ctx : {43, 44, 45, 46, 46, 46, 46, 46}) enc.Decision(ctx, 1);
    for (int bin : suffix) enc.Bypass(bin);
    enc.Bypass(0);  // sign +
    enc.Decision(47, 1);
    enc.Decision(50, 1);
    enc.Decision(51, 1);
    enc.Decision(52, 0);
    enc.Bypass(1);                                          // sign -
    for (int ctx : {73, 74, 75, 76}) enc.Decision(ctx, 0);  // luma pattern 0
    enc.Decision(77, 0);                                    // chroma pattern 0
    enc.Terminate(1);
    return enc.Bytes();
}

// Intra 16x16 without coded blocks whose mb_qp_delta bins are `bins`.
std::vector<uint8_t> Intra16x16WithQpBins(const std::vector<int>& bins) {
    RefEncoder enc;
    CabacInitContexts(1, 0, kSliceQp, enc.contexts);
    enc.Decision(3, 1);
    enc.Terminate(0);
    for (int ctx : {6, 7, 9, 10}) enc.Decision(ctx, 0);
    enc.Decision(64, 0);
    for (size_t i = 0; i < bins.size(); ++i)
        enc.Decision(i == 0 ? 60 : (i == 1 ? 62 : 63), bins[i]);
    enc.Decision(85 + 1 + 2, 0);  // DC coded_block_flag, both neighbours absent (intra: 1, 1)
    enc.Terminate(1);
    return enc.Bytes();
}

TEST(CabacMacroblock, MvdAndQpDeltaBinarisationsOnBothPaths) {
    SpsRecord sps{};
    sps.pic_width_in_mbs_minus1 = 1;
    PpsRecord pps{};
    pps.pic_init_qp_minus26 = kSliceQp - 26;
    const auto both = [&](const std::vector<uint8_t>& bytes, int sliceType, auto check) {
        {
            Fixture fx;
            fx.f.ctx.sliceType = static_cast<uint8_t>(sliceType);
            CabacDecoder d;
            BitReader r = ReaderOver(bytes);
            CabacDecoderInit(&d, &r);
            CabacDecoderInitSlice(&d, static_cast<uint32_t>(sliceType), 0, kSliceQp);
            fx.f.ctx.cabacDecoder = &d;
            ASSERT_EQ(CabacDecodeMacroblock(&r, 1, 0, 0, &fx.f.ctx), Status::kOk);
            check(fx);
            EXPECT_EQ(CabacDecodeEndOfSlice(&d), 1u);
        }
        {
            Fixture fx;
            fx.f.ctx.sliceType = static_cast<uint8_t>(sliceType);
            SliceHeader h{};
            h.slice_type = sliceType;
            BitReader r = ReaderOver(bytes);
            OptimizedCabacDecoder* d = CreateCabacDecoder();
            ASSERT_EQ(StartSliceBody(d, &sps, &pps, &h, &r), Status::kOk);
            ASSERT_EQ(DecodeCabacMacroblockCtx(d, &fx.f.ctx, 0, 0, &r, 0), Status::kOk);
            check(fx);
            EXPECT_EQ(DecodeEndOfSliceFlag(d), 1);
            DestroyCabacDecoder(d);
            MemFree(d);
        }
    };
    // Suffix 0; 8 + 0101 = 13; and the longest accepted unary part (13 ones, order 3 to 16)
    // with 16 zero bits: 9 + 65528 clamps to 32767.
    std::vector<int> longest(13, 1);
    longest.insert(longest.end(), 16, 0);
    // The longest code decoded in one step (6 ones, 0, 9 bits: 504 + 257) and the shortest
    // past it (7 ones, 0, 10 bits: 1016 + 3).
    const std::vector<int> six = {1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<int> seven = {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    const struct {
        std::vector<int> suffix;
        int x;
    } mvd[] = {{{0, 0, 0, 0}, 9},
               {{1, 0, 0, 1, 0, 1}, 22},
               {six, 9 + 761},
               {seven, 9 + 1019},
               {longest, 32767}};
    for (const auto& v : mvd) {
        SCOPED_TRACE(v.x);
        both(PMacroblockWithMvd(v.suffix), 0, [&](Fixture& fx) {
            EXPECT_EQ(fx.f.info.mbClass, kMbP);
            EXPECT_EQ(fx.f.pred.parts[0].mvL0[0], v.x);
            EXPECT_EQ(fx.f.pred.parts[0].mvL0[1], -3);
            EXPECT_EQ(fx.f.info.lumaCbp, 0);
            EXPECT_EQ(fx.f.info.mbQpDelta, 0);
        });
    }
    const struct {
        std::vector<int> bins;
        int delta;
    } qp[] = {{{0}, 0}, {{1, 0}, 1}, {{1, 1, 0}, -1}, {{1, 1, 1, 0}, 2}};
    for (const auto& q : qp) {
        SCOPED_TRACE(q.delta);
        both(Intra16x16WithQpBins(q.bins), 2,
             [&](Fixture& fx) { EXPECT_EQ(fx.f.info.mbQpDelta, q.delta); });
    }
}

}  // namespace
}  // namespace zx::test
