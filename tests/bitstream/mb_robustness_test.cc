// Malformed macroblock layers end with a failure status and never touch memory outside the
// payload or the macroblock's records: hand-built bad syntax for each parser, and corrupted
// slices of the shared streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/mb_parse.h"
#include "tests/bitstream/cabac_ref_encoder.h"
#include "tests/bitstream/mb_slice_driver.h"
#include "tests/support/bit_builder.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// Checks how the CAVLC and CABAC macroblock parsers behave on syntax that is out of range or only
// just in range. The hand-built tests write one macroblock with a bit builder or a reference CABAC
// encoder, link a parse context to a single record and decode at address 0. The corruption test
// instead takes real slices, damages private copies after the header and runs the whole-slice
// drivers on them. In both, the context holds plain pointers to the fixture, record and decoder,
// so these must outlive the parse.
struct CavlcFixture {
    MbParseFixture f;
    MacroblockContextRecord rec{};
    explicit CavlcFixture(uint8_t sliceType) {
        f.Link();
        f.ctx.sliceType = sliceType;
        f.ctx.widthMbs = 4;
        // Points into this same object, so a copied fixture would still parse into the original's
        // record.
        f.ctx.curRecord = &rec;
        f.pred.chromaFormat = 1;
    }
};

struct MalformedCase {
    const char* name;
    uint8_t sliceType;
    // With 2 here ref_idx may be 0 to 2, which makes the 3 in the ref_idx case the first bad
    // value.
    uint8_t numRefMinus1;
    // A plain function pointer, so the lambdas in the table cannot capture.
    void (*build)(BitBuilder&);
};

TEST(CavlcMbLayer, MalformedSyntaxFails) {
    const MalformedCase cases[] = {
        {"I mb_type 26", 2, 0, [](BitBuilder& b) { b.ue(26); }},
        {"P mb_type 31", 0, 0, [](BitBuilder& b) { b.ue(31); }},
        {"B mb_type 49", 1, 0, [](BitBuilder& b) { b.ue(49); }},
        {"P sub_mb_type 4", 0, 0, [](BitBuilder& b) { b.ue(3).ue(4).ue(0).ue(0).ue(0); }},
        {"B sub_mb_type 13", 1, 0, [](BitBuilder& b) { b.ue(22).ue(13).ue(0).ue(0).ue(0); }},
        {"coded_block_pattern 48", 2, 0,
         [](BitBuilder& b) {
             b.ue(0);
             // I_NxN reads one flag for each of 16 blocks; a 1 takes the predicted mode, so no
             // mode bits follow and chroma mode and coded_block_pattern come next.
             for (int i = 0; i < 16; ++i) b.u(1, 1);
             b.ue(0).ue(48);
         }},
        {"mb_qp_delta 26", 2, 0, [](BitBuilder& b) { b.ue(1).ue(0).se(26); }},
        {"mb_qp_delta -27", 2, 0, [](BitBuilder& b) { b.ue(1).ue(0).se(-27); }},
        {"ref_idx past its range", 0, 2, [](BitBuilder& b) { b.ue(0).ue(3); }},
        {"intra_chroma_pred_mode 4", 2, 0, [](BitBuilder& b) { b.ue(1).ue(4); }},
        {"coeff_token without a code", 2, 0,
         [](BitBuilder& b) { b.ue(1).ue(0).se(0).u(16, 0).u(8, 0); }},
    };
    for (const MalformedCase& mc : cases) {
        SCOPED_TRACE(mc.name);
        CavlcFixture fx(mc.sliceType);
        fx.f.pred.numRefIdxL0ActiveMinus1 = mc.numRefMinus1;
        BitBuilder b;
        mc.build(b);
        // Real bits behind the bad element, so that the failure comes from the syntax and not from
        // running out of payload.
        b.u(24, 0xFFFFFF);
        const std::vector<uint8_t> bytes = b.Raw();
        BitReader r = ReaderOver(bytes);
        EXPECT_NE(CavlcDecodeMacroblockCtx(&r, 1, 0, 0, &fx.f.ctx), Status::kOk);
        EXPECT_FALSE(ReaderOverrun(r));
    }
}

TEST(CavlcMbLayer, BoundaryValuesParse) {
    // mb_qp_delta 25 and -26 are accepted (Intra 16x16, no residual blocks coded).
    for (int delta : {25, -26}) {
        CavlcFixture fx(2);
        BitBuilder b;
        // The single bit 1 means no coefficients only because there are no neighbours, which makes
        // the predicted count 0.
        b.ue(1).ue(0).se(delta).u(1, 1);  // DC block: TotalCoeff 0
        const std::vector<uint8_t> bytes = b.Rbsp();
        BitReader r = ReaderOver(bytes);
        ASSERT_EQ(CavlcDecodeMacroblockCtx(&r, 1, 0, 0, &fx.f.ctx), Status::kOk);
        EXPECT_EQ(fx.f.info.mbQpDelta, delta);
        // Also proves the length: the parser stopped right before the trailing bits.
        EXPECT_FALSE(MoreRbspData(&r));
    }
    // I_PCM at a byte-aligned position skips no bits: mb_type 25 is 9 bits, 7 bits of padding.
    CavlcFixture fx(2);
    BitBuilder b;
    b.ue(25).u(7, 0);
    // 256 luma and 128 chroma samples, each holding its own index modulo 256, so a misplaced
    // sample shows.
    for (int i = 0; i < 384; ++i) b.u(8, static_cast<uint32_t>(i & 0xFF));
    const std::vector<uint8_t> bytes = b.Rbsp();
    BitReader r = ReaderOver(bytes);
    ASSERT_EQ(CavlcDecodeMacroblockCtx(&r, 1, 0, 0, &fx.f.ctx), Status::kOk);
    EXPECT_EQ(fx.f.levels.level[kLumaLevels + 255], 255);
    // The last Cr sample has index 383, and 383 & 0xFF is 127.
    EXPECT_EQ(fx.f.levels.level[kCrAcLevels + 63], (384 - 1) & 0xFF);
    // I_PCM counts as 16 coefficients per block for its neighbours' predictions; 23 is the last of
    // 16 luma and 8 chroma blocks.
    EXPECT_EQ(fx.rec.blockCounts[23], 16);
    EXPECT_FALSE(MoreRbspData(&r));
}

// An Intra 16x16 macroblock of an I slice whose mb_qp_delta is +30, coded for the decoders'
// initial states (no neighbours, SliceQP 26).
std::vector<uint8_t> CabacQpDeltaTooLarge() {
    RefEncoder enc;
    // Must match the decoders' start state, QP included, or the bins below would decode as
    // something else.
    CabacInitContexts(1, 0, 26, enc.contexts);
    enc.Decision(3, 1);                                  // mb_type: not I_NxN
    enc.Terminate(0);                                    // not I_PCM
    // Luma pattern, chroma pattern, then two prediction mode bins. Context 8 is skipped because it
    // is used only when the chroma bin is 1.
    for (int ctx : {6, 7, 9, 10}) enc.Decision(ctx, 0);  // I_16x16_0_0_0
    enc.Decision(64, 0);                                 // intra_chroma_pred_mode 0
    // mb_qp_delta +30: mapped value 59, unary.
    enc.Decision(60, 1);
    enc.Decision(62, 1);
    // Completes 59 ones (1 + 1 + 57) before the closing 0; 2 * 30 - 1 = 59, while the legal
    // extremes 25 and -26 map to 49 and 52.
    for (int i = 2; i < 59; ++i) enc.Decision(63, 1);
    enc.Decision(63, 0);
    // Filler that keeps the decoder's read-ahead inside the payload after the bad delta.
    for (int i = 0; i < 64; ++i) enc.Bypass(0);
    enc.Terminate(1);
    return enc.Bytes();
}

TEST(CabacMbLayer, MbQpDeltaOutOfRangeFailsOnBothPaths) {
    const std::vector<uint8_t> data = CabacQpDeltaTooLarge();
    {
        MbParseFixture f;
        f.Link();
        MacroblockContextRecord rec{};
        ResetMbMotionFields(&rec.cabac);
        f.ctx.curRecord = &rec;
        f.ctx.sliceType = 2;
        f.pred.chromaFormat = 1;
        CabacDecoder d;
        BitReader r = ReaderOver(data);
        CabacDecoderInit(&d, &r);
        CabacDecoderInitSlice(&d, 2, 0, 26);
        f.ctx.cabacDecoder = &d;
        EXPECT_EQ(CabacDecodeMacroblock(&r, 1, 0, 0, &f.ctx), Status::kGeneral);
        // Type 4 is SI, expected to be refused for its type, so it does not matter that the
        // decoder is already part-way through the data.
        f.ctx.sliceType = 4;
        EXPECT_EQ(CabacDecodeMacroblock(&r, 1, 0, 0, &f.ctx), Status::kUnsupported);
    }
    for (const bool rowRecord : {false, true}) {
        SCOPED_TRACE(rowRecord ? "Rec form" : "Ctx form");
        MbParseFixture f;
        f.Link();
        MacroblockContextRecord rec{};
        f.ctx.curRecord = &rec;
        f.ctx.sliceType = 7;
        f.pred.chromaFormat = 1;
        auto row = std::make_unique<DecoderMbRecord>();
        uint8_t codedFlags[24] = {};
        BitReader r = ReaderOver(data);
        HandBuiltCabacISlice slice(&r);
        // Also covers a null decoder, which must not reach the calls below.
        ASSERT_TRUE(slice.started);
        EXPECT_EQ(rowRecord ? DecodeCabacMacroblockRec(slice.d, &f.ctx, 0, 0, codedFlags, 0,
                                                       row.get(), &r)
                            : DecodeCabacMacroblockCtx(slice.d, &f.ctx, 0, 0, &r, 0),
                  Status::kGeneral);
        EXPECT_FALSE(ReaderOverrun(r));
    }
}

TEST(CabacMbLayer, EndSliceBodyReportsAReaderAhead) {
    SpsRecord sps{};
    sps.pic_width_in_mbs_minus1 = 3;
    PpsRecord pps{};
    SliceHeader h{};
    h.slice_type = 7;
    std::vector<uint8_t> data(32, 0x55);
    BitReader r = ReaderOver(data);
    OptimizedCabacDecoder* d = CreateCabacDecoder();
    ASSERT_EQ(StartSliceBody(d, &sps, &pps, &h, &r), Status::kOk);
    EXPECT_EQ(EndSliceBody(d, &r), Status::kOk);  // nothing decoded: distance 0
    EXPECT_EQ(r.cur, data.data());
    // Puts the reader two bytes past the decoder's start although no bin was read.
    r.cur += 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(EndSliceBody(d, &r), Status::kGeneral);
    // The text is compared exactly, so rewording the message breaks this test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "{OptimizedCabacDecoder::EndSliceBody} bitstream parsing error!!!!!!!!!!!!!!\n");
    DestroyCabacDecoder(d);
    MemFree(d);
}

struct CorruptCase {
    const char* stream;
    // slice_type % 5; it also indexes "PBI" in the test name, so it must stay within 0 to 2.
    int sliceType;
    Parser parser;
};

class CorruptedSlice : public testing::TestWithParam<CorruptCase> {};

// Bit flips and truncations after a valid slice header: every parse terminates inside the
// payload, and most corruptions are detected (a flipped sign or suffix bit can leave a valid
// slice with other values). Odd runs take the row-record forms where the road has them.
TEST_P(CorruptedSlice, FailsCleanly) {
    ZX_NEEDS_SHARED();
    const CorruptCase p = GetParam();
    int detected = 0;
    int runs = 0;
    // Without this a stream lacking such a slice would pass, as 0 detected of 0 runs meets the
    // final bound.
    ASSERT_TRUE(WithFirstSlice(
        p.stream, p.sliceType,
        [&](ParameterSetStore*, const SpsRecord* sps, const PpsRecord* pps, const SliceHeader* h,
            BitReader* r) {
            // The first byte that may be damaged: the one after the byte holding the reader's
            // position, so the header stays intact.
            const size_t header = static_cast<size_t>(r->cur - r->base) + 1;
            auto record = std::make_unique<DecoderMbRecord>();
            uint8_t codedFlags[24] = {};
            SliceParseHooks recHooks;
            recHooks.rec = record.get();
            recHooks.codedFlags = codedFlags;
            // A fixed seed gives the same damage on each run.
            std::mt19937 rng(99);
            for (int iter = 0; iter < 24; ++iter) {
                std::vector<uint8_t> copy(r->base, r->base + r->size);
                if (iter % 4 == 3) {
                    // The new size runs from header to one less than the old size: with header 20
                    // and 100 bytes, 20 to 99. At least one byte goes, and the reader's own byte
                    // stays.
                    copy.resize(header + rng() % (copy.size() - header));
                } else {
                    // One to three flips. Two may hit the same bit and cancel out, leaving the
                    // slice undamaged.
                    for (int k = 0; k < 1 + iter % 3; ++k) {
                        const size_t at = header + rng() % (copy.size() - header);
                        copy[at] = static_cast<uint8_t>(copy[at] ^ (1u << (rng() % 8)));
                    }
                }
                BitReader cr;
                BitReaderInit(copy.data(), static_cast<uint32_t>(copy.size()), &cr);
                cr.cur = copy.data() + (r->cur - r->base);
                cr.bitOffset = r->bitOffset;
                // Moving cur leaves the cache stale, so it is reloaded with the next unread bit on
                // top. The load is given the end of the copy because a truncated one may stop
                // right after cur.
                cr.cache = LoadBe32Bounded(cr.cur, copy.data() + copy.size()) << cr.bitOffset;
                SliceParseOutcome out;
                const SliceParseHooks* hooks = iter & 1 ? &recHooks : nullptr;
                switch (p.parser) {
                    case Parser::kOptCabac:
                        out = ParseCabacSlice(sps, pps, h, &cr, hooks);
                        break;
                    case Parser::kCavlc:
                        out = ParseCavlcSlice(sps, pps, h, &cr, hooks);
                        break;
                    case Parser::kMbaff:
                        out = pps->entropy_coding_mode_flag
                                  ? ParseMbaffSlice(sps, pps, h, &cr)
                                  : ParseMbaffCavlcSlice(sps, pps, h, &cr);
                        break;
                }
                ++runs;
                // A parse that succeeds still counts as detected if it ends in the wrong place.
                // The address check presumes that the undamaged slice runs to the end of the
                // picture; a stream with several slices per picture would make it count nearly
                // every run.
                if (out.status != 0 || out.endAddr != out.picSizeInMbs || !out.endsInLastByte ||
                    out.qpDeltaOutOfRange) {
                    ++detected;
                }
            }
        }));
    // At least 60 percent: of 24 runs, 15 pass (150 against 144) and 14 do not (140).
    EXPECT_GE(detected * 10, runs * 6) << detected << " of " << runs;
}

// kOptCabac and kCavlc are not checked against the stream's entropy coding, so a new entry must
// pair them correctly; kMbaff picks its parser from the PPS.
INSTANTIATE_TEST_SUITE_P(Streams, CorruptedSlice,
                         testing::Values(CorruptCase{"p_cabac", 0, Parser::kOptCabac},
                                         CorruptCase{"high_8x8", 2, Parser::kOptCabac},
                                         CorruptCase{"b_cabac_spatial", 1, Parser::kOptCabac},
                                         CorruptCase{"intra_cavlc", 2, Parser::kCavlc},
                                         CorruptCase{"b_cavlc", 1, Parser::kCavlc},
                                         CorruptCase{"mbaff_cabac", 1, Parser::kMbaff},
                                         CorruptCase{"mbaff_cavlc", 0, Parser::kMbaff}),
                         [](const testing::TestParamInfo<CorruptCase>& i) {
                             return std::string(i.param.stream) + "_" + "PBI"[i.param.sliceType];
                         });

}  // namespace
}  // namespace zx::test
