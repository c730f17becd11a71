// The default macroblock encoder's intra side: lambda, the rate-distortion records, macroblock
// load/store/distortion, block availability, the intra candidates and decisions on a small
// picture (what they leave in the picture, the writer and the candidate) and the write-back of
// the modes and mb_type. Whole streams are checked against decoders by the end-to-end table.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/mb_context.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/rounding.h"
#include "bitstream/cabac_encoder.h"
#include "bitstream/mb_writer.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/intra_candidates.h"
#include "encoder/mb/intra_nxn.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/mb/mb_encoder.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/transform/intra_availability.h"
#include "tests/encoder/encoder_fixture.h"
#include "tests/encoder/intra_bench.h"

namespace zx {
namespace {

TEST(MacroblockLambda, ByQpReferenceAndActivity) {
    struct Case {
        int32_t qp;
        bool reference;
        uint32_t activity;
        uint16_t cap;
        double want;
    };
    const Case cases[] = {
        {12, true, 0, 65535, 0.6796894073486328},   // 696/1024 + 1/524288
        {36, false, 5, 65535, 696.3203144073486},   // qp/6 just above 4: f = 4
        {20, false, 5, 65535, 8.635744094848633},   // qp/6 = 1.33: f = 2
        {24, false, 5, 65535, 21.759767532348633},  // qp/6 = 2.0000019 kept as f
        {24, true, 5, 65535, 10.879884719848633},   // reference pictures: f = 1
        {36, false, 0, 65535, 174.08008003234863},  // no activity: f = 1
        {51, true, 0, 100, 100.0},                  // the cap
        {30, true, 0, 0, 0.0},                      // cap 0: distortion alone decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacroblockLambda(c.qp, c.reference, c.activity, c.cap), c.want)
            << "qp " << c.qp << " reference " << c.reference << " activity " << c.activity;
    }
}

TEST(RdCost, ComparisonTiesAndTruncation) {
    const RdCost a{1, 2, 5, 0.5}, b{9, 9, 5, 9.0};
    EXPECT_EQ(RdCostLess(a, b), 0u);  // equal costs: neither is less, the earlier stays
    EXPECT_EQ(RdCostLess(b, a), 0u);
    EXPECT_EQ(RdCostLess({0, 0, 0x7FFFFFFFu, 0}, {0, 0, 0x80000000u, 0}), 1u);  // unsigned
    EXPECT_EQ(RdCostLess({0, 0, 0x80000000u, 0}, {0, 0, 0x7FFFFFFFu, 0}), 0u);
    EXPECT_EQ(RdCostLess({0, 0, 0xFFFFFFFEu, 0}, kWorstRdCost), 1u);
    EXPECT_EQ(RdCombine(10, 3, 0.9), 12u);          // trunc(2.7) = 2
    EXPECT_EQ(RdCombine(0xFFFFFFFFu, 2, 1.0), 1u);  // 32-bit wrap of the sum
    EXPECT_EQ(RdCostAdd({1, 2, 3, 0.5}, {10, 20, 30, 7.0}).cost, 33u);
}

TEST(RdCost, Intra16x16WithoutLevels) {
    LumaCodingWorkspace ws{};
    uint32_t energy = 0;
    for (int i = 0; i < 256; ++i) {
        ws.residual[i / 16][i % 16] = static_cast<int16_t>(i % 7 - 3);
        ws.reconResidual[i / 16][i % 16] = static_cast<int16_t>(i % 3 - 1);
        const int d = (i % 7 - 3) - (i % 3 - 1);
        energy += static_cast<uint32_t>(d * d);
    }
    const RdCost r = Intra16x16RdCost(2.5, &ws);
    EXPECT_EQ(r.bits, 17u);  // one bit per empty block: the DC block and sixteen AC blocks
    EXPECT_EQ(r.distortion, energy);
    EXPECT_EQ(r.cost, energy + 42u);  // trunc(17 x 2.5)
    EXPECT_EQ(Intra16x16RdCost(0.0, &ws).cost, energy);
}

// ---- Macroblock pixels

TEST(MbPixels, LoadStoreAndDistortion) {
    std::mt19937 rng(7);
    for (const bool sse2 : {false, true}) {
        SCOPED_TRACE(sse2 ? "sse2" : "plain");
        const LoadSourceMbFn load = sse2 ? LoadSourceMbSse2 : LoadSourceMbPlain;
        const StoreMbPixelsFn store = sse2 ? StoreMbPixelsSse2 : StoreMbPixelsPlain;
        const MbSsdFn ssd = sse2 ? MbSsdSse2 : MbSsdPlain;
        PictureHolder p;
        p.Randomise(rng);
        const std::vector<uint8_t> before = p.Bytes();
        alignas(16) uint8_t luma[256], chroma[128];
        std::memset(chroma, 0x5A, sizeof chroma);
        load(p.pic.get(), 2, 1, luma, nullptr);  // no chroma: the chroma block is not touched
        for (const uint8_t v : chroma) ASSERT_EQ(v, 0x5A);
        load(p.pic.get(), 2, 1, luma, chroma);
        const PictureBuffer& b = p.b();
        EXPECT_EQ(luma[17], b.lumaOrigin[17 * b.lumaStride + 33]);
        EXPECT_EQ(chroma[16 * 7 + 15], b.chromaOrigin[15 * b.chromaStride + 47]);
        SliceMbContext ctx{};
        ctx.picture = p.pic.get();
        ctx.mbX = 2;
        ctx.mbY = 1;
        store(&ctx, luma, chroma);  // a load stored back leaves the picture as it was
        EXPECT_TRUE(p.Bytes() == before);

        RdCost r;
        ssd(0.75, 9, luma, chroma, luma, chroma, &r);  // identical: the bits alone
        EXPECT_EQ(r.distortion, 0u);
        EXPECT_EQ(r.cost, 6u);
        EXPECT_EQ(r.bits, 9u);
        EXPECT_EQ(r.lambda, 0.75);
        alignas(16) uint8_t zeroL[256] = {}, zeroC[128] = {}, fullL[256], fullC[128];
        std::memset(fullL, 255, sizeof fullL);
        std::memset(fullC, 255, sizeof fullC);
        ssd(1.0, 0, zeroL, zeroC, fullL, fullC, &r);
        EXPECT_EQ(r.distortion, 384u * 65025u);
    }
}

// ---- Block availability

// The H.264 rule from sample positions: a neighbouring sample outside the macroblock is
// available with its macroblock; inside, when the block holding it precedes in coding order;
// to the right of the macroblock (below its first row) never.
uint32_t SampleAvailable(int x, int y, int blockSize, uint32_t current, uint32_t mask) {
    if (y < 0) {
        if (x < 0) return mask & kNeighbourTopLeft ? 1 : 0;
        if (x < 16) return mask & kNeighbourTop ? 1 : 0;
        return mask & kNeighbourTopRight ? 1 : 0;
    }
    if (x < 0) return mask & kNeighbourLeft ? 1 : 0;
    if (x >= 16) return 0;
    uint32_t index;
    if (blockSize == 8) {
        index = 2 * (y / 8) + x / 8;
    } else {
        const int bx = x / 4, by = y / 4;
        index = static_cast<uint32_t>(4 * (2 * (by / 2) + bx / 2) + 2 * (by % 2) + bx % 2);
    }
    return index < current ? 1 : 0;
}

TEST(IntraBlockAvailability, FollowsTheSamplesEachBlockReads) {
    for (uint32_t mask = 0; mask < 16; ++mask) {
        for (const int size : {4, 8}) {
            const uint32_t blocks = size == 4 ? 16 : 4;
            for (uint32_t b = 0; b < blocks; ++b) {
                int x, y;
                if (size == 4) {
                    x = 4 * static_cast<int>((b & 1) + 2 * ((b >> 2) & 1));
                    y = 4 * static_cast<int>(((b >> 1) & 1) + 2 * (b >> 3));
                } else {
                    x = 8 * static_cast<int>(b & 1);
                    y = 8 * static_cast<int>(b >> 1);
                }
                const IntraAvailability a =
                    size == 4 ? Block4x4Availability(b, mask) : Block8x8Availability(b, mask);
                SCOPED_TRACE(::testing::Message()
                             << "mask " << mask << " " << size << "x" << size << " block " << b);
                const uint32_t left = SampleAvailable(x - 1, y, size, b, mask);
                const uint32_t top = SampleAvailable(x, y - 1, size, b, mask);
                const uint32_t topLeft = SampleAvailable(x - 1, y - 1, size, b, mask);
                EXPECT_EQ(a.left(), left);
                EXPECT_EQ(a.top(), top);
                EXPECT_EQ(a.topRight(), SampleAvailable(x + size, y - 1, size, b, mask));
                EXPECT_EQ(a.topLeft(), topLeft);
                EXPECT_EQ(a.bytes[kAvailAlways], 1);
                EXPECT_EQ(a.bytes[kAvailLeftTopCorner], left & top & topLeft);
            }
        }
        // The top-right of 4x4 blocks 3, 7, 11, 13, 15 and 8x8 block 3 never is.
        for (const uint32_t b : {3u, 7u, 11u, 13u, 15u})
            EXPECT_EQ(Block4x4Availability(b, mask).topRight(), 0);
        EXPECT_EQ(Block8x8Availability(3, mask).topRight(), 0);
    }
}

TEST(IntraClassExclusions, TheClassTable) {
    constexpr uint32_t kAll = 0b11111;
    struct Case {
        uint8_t mbClass;
        uint32_t usable, want;
    };
    const Case cases[] = {
        {0, kAll, 0b11011},    {0, 0b00100, 0b11011},  // only DC and the later entries stay
        {1, kAll, 0b11101},    {1, 0b11101, 0},        // horizontal only when it is usable
        {2, kAll, 0b11110},    {2, 0b11110, 0},        // vertical only when it is usable
        {3, 0b01000, 0b00111}, {3, 0b10000, 0b00111}, {3, 0b00111, 0}, {5, kAll, 0b10000},
        {5, 0, 0b10000},  // the first I_NxN entry
        {15, kAll, 0b01111},   {15, 0b01111, 0},      {4, kAll, 0},    {50, kAll, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IntraClassExclusions(c.mbClass, c.usable), c.want)
            << "class " << int{c.mbClass} << " usable " << c.usable;
    }
}

// ---- Candidates and decisions on a picture of 3 x 3 macroblocks

TEST(PrepareIntraCandidates, UsableEntriesFollowTheNeighbours) {
    struct Case {
        const char* name;
        uint32_t mask;
        bool constrained;
        bool want[4];  // Intra 16x16 vertical, horizontal, DC, plane
    };
    const Case cases[] = {
        {"all neighbours", 15, false, {true, true, true, true}},
        {"top-left corner", 0, false, {false, false, true, false}},
        {"top row", kNeighbourLeft, false, {false, true, true, false}},
        // Constrained intra prediction: inter neighbours count as absent.
        {"inter neighbours", 15, true, {false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntraBench bench("", false, 28);
        bench.md().constrainedIntraPred = c.constrained ? 1 : 0;
        bench.Place(1, 1, c.mask);
        bench.Prepare();
        for (uint8_t mode = 0; mode < 4; ++mode)
            EXPECT_EQ(bench.Candidate(true, mode)->usable != 0, c.want[mode]) << int{mode};
        EXPECT_EQ(bench.Candidate(false)->usable, 1u);  // I_NxN always
    }
}

TEST(IntraDecisions, TheChoiceLeavesThePictureTheWriterAndTheCoder) {
    for (const bool cabac : {false, true}) {
        for (const char* words : {"", "-153 100 -152 1"}) {
            SCOPED_TRACE(::testing::Message() << (cabac ? "CABAC " : "CAVLC ") << words);
            IntraBench bench(words, cabac, 24, 11);
            // Something already written: the trials start mid-byte.
            WriteBits(&bench.esc->writer, 5, 0b10110);
            const BitWriter writer = bench.esc->writer;
            const CabacEncoder coder = bench.cabac;
            const std::vector<uint8_t> before = bench.Samples();
            bench.Prepare();
            MbCandidate* best = nullptr;
            RdCost cost = kWorstRdCost;
            ChooseIntraModeRd(bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb(), &best,
                              &cost);
            ASSERT_NE(best, nullptr);
            EXPECT_LT(cost.cost, kWorstRdCost.cost);
            EXPECT_TRUE(bench.Samples() == before);
            EXPECT_EQ(bench.esc->writer.cur, writer.cur);
            EXPECT_EQ(bench.esc->writer.cache, writer.cache);
            EXPECT_EQ(bench.esc->writer.bitOffset, writer.bitOffset);
            if (cabac) {
                EXPECT_EQ(std::memcmp(bench.cabac.contexts, coder.contexts, sizeof coder.contexts),
                          0);
                EXPECT_EQ(bench.cabac.codILow, coder.codILow);
                EXPECT_EQ(bench.cabac.codIRange, coder.codIRange);
            }
            // The trial's bits are those of writing the winner for real.
            SelectMbCandidate(best, &bench.mb());
            FinishIntraMacroblock(&bench.mb());
            const uint32_t trial = TrialWriteBits(bench.esc.get(), &bench.mb());
            BitWriter& w = bench.esc->writer;
            const uint32_t start = cabac ? CabacEncoderBitCount(&bench.cabac)
                                         : static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
            uint32_t residual = 0;
            ASSERT_EQ(WriteMacroblock(&bench.mb(), cabac ? static_cast<void*>(&bench.cabac) : &w, 0,
                                      1, &residual),
                      Status::kOk);
            const uint32_t end = cabac ? CabacEncoderBitCount(&bench.cabac)
                                       : static_cast<uint32_t>(w.cur - w.base) * 8 + w.bitOffset;
            EXPECT_EQ(trial, end - start);
            EXPECT_EQ(cost.bits, trial);
        }
    }
}

TEST(IntraDecisions, Intra4x4ByTrialWriteRestoresThePicture) {
    for (const uint32_t mask : {0u, 15u, kNeighbourTop | kNeighbourTopRight}) {
        SCOPED_TRACE(::testing::Message() << "neighbours " << mask);
        IntraBench bench("", false, 30, 5 + mask);
        bench.Place(1, 1, mask);
        const std::vector<uint8_t> before = bench.Samples();
        bench.Prepare();
        MbCandidate* c = bench.Candidate(false);
        DecideIntra4x4MbRd(&bench.mb(), bench.esc.get(), 16, c);
        EXPECT_TRUE(bench.Samples() == before);
        for (uint32_t b = 0; b < 16; ++b) {
            const IntraAvailability a = Block4x4Availability(b, mask);
            EXPECT_EQ(Intra4x4ModeAvailable(c->ctxRecord.intraModes[b], &a), 1u) << b;
        }
        if (mask == 0) {
            EXPECT_EQ(c->ctxRecord.intraModes[0], 2);  // DC alone
        }
        EXPECT_EQ(c->lumaEstimate.cost, 0u);
        EXPECT_EQ(c->lumaEstimate.lambda, bench.mb().lambda);
    }
}

// The decision's signalling of the modes is what the syntax step would derive from the chosen
// modes and the neighbours (an inter left neighbour, varied modes above), constrained or not.
TEST(IntraDecisions, Intra4x4DecisionSignalsAsTheSyntaxStepWould) {
    for (const uint8_t constrained : {uint8_t{0}, uint8_t{1}}) {
        for (const uint32_t mask : {0u, 15u, kNeighbourTop | kNeighbourTopRight}) {
            SCOPED_TRACE(::testing::Message()
                         << "constrained " << int{constrained} << " neighbours " << mask);
            IntraBench bench("", false, 30, 7 + mask);
            std::memset(bench.neighbours[0].intraModes, 0x22, 16);
            std::memset(bench.neighbours[0].intraModes2, 0x22, 16);
            for (uint32_t b = 0; b < 16; ++b) {
                bench.neighbours[1].intraModes[b] = static_cast<uint8_t>((5 * b + 1) % 9);
                bench.neighbours[1].intraModes2[b] = bench.neighbours[1].intraModes[b];
            }
            bench.md().constrainedIntraPred = constrained;
            bench.Place(1, 1, mask);
            bench.Prepare();
            MbCandidate* c = bench.Candidate(false);
            c->pred.constrainedIntraPred = constrained;
            EXPECT_EQ(c->pred.intra4x4Signalled, 0);
            DecideIntra4x4MbRd(&bench.mb(), bench.esc.get(), 16, c);
            ASSERT_EQ(c->pred.intra4x4Signalled, 1);
            uint8_t flags[16], rems[16];
            for (uint32_t b = 0; b < 16; ++b) {
                flags[b] = c->pred.prevIntraPredModeFlag[b];
                rems[b] = flags[b] ? 0 : c->pred.remIntraPredMode[b];
            }
            // Derived again by the syntax step alone.
            c->pred.intra4x4Signalled = 0;
            std::memset(c->pred.prevIntraPredModeFlag, 0xff, 16);
            SelectMbCandidate(c, &bench.mb());
            FinishIntraMacroblock(&bench.mb());
            for (uint32_t b = 0; b < 16; ++b) {
                EXPECT_EQ(c->pred.prevIntraPredModeFlag[b], flags[b]) << b;
                if (!flags[b]) {
                    EXPECT_EQ(c->pred.remIntraPredMode[b], rems[b]) << b;
                }
            }
            // The next macroblock's candidates start unsignalled.
            c->pred.intra4x4Signalled = 1;
            bench.Prepare();
            EXPECT_EQ(c->pred.intra4x4Signalled, 0);
        }
    }
}

TEST(IntraDecisions, AlternativeDecisionsStopAtTheLimit) {
    for (const bool eight : {false, true}) {
        SCOPED_TRACE(eight ? "8x8" : "4x4");
        IntraBench bench("-14 2 -153 100 -152 1", false, 26, 3);
        bench.Prepare();
        MbCandidate* c = nullptr;
        for (int32_t i = 0; i < bench.md().intraCount; ++i) {
            MbCandidate& e = bench.md().intraCandidates[i];
            if (e.info.mbType == 0 && (e.info.transformSize8x8 != 0) == eight) c = &e;
        }
        ASSERT_NE(c, nullptr);
        const auto decide = [&](const RdCost& limit) {
            if (eight) {
                DecideIntra8x8MbRdAlt(&limit, &bench.mb(), bench.esc.get(), 16, c);
            } else {
                DecideIntra4x4MbRdAlt(&limit, &bench.mb(), bench.esc.get(), 16, c);
            }
        };
        decide(kWorstRdCost);
        const RdCost whole = c->lumaEstimate;
        EXPECT_GT(whole.bits, 0u);
        EXPECT_EQ(whole.lambda, bench.mb().lambda);
        // A limit below the first block's cost: that block alone is decided.
        bench.Prepare();
        decide({0, 0, 0, 0.0});
        const RdCost first = c->lumaEstimate;
        EXPECT_GT(first.cost, 0u);
        EXPECT_LT(first.cost, whole.cost);
        const uint8_t* modes = eight ? c->ctxRecord.intraModes2 : c->ctxRecord.intraModes;
        EXPECT_NE(modes[0], kIntraModeResetByte);
        EXPECT_EQ(modes[eight ? 4 : 1], kIntraModeResetByte);  // the next block is not reached
    }
}

TEST(IntraDecisions, FlatMacroblocksSkipNxNOnlyWhenAllFourTexturesAreLow) {
    for (const uint32_t last : {3u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "textures 3 3 3 " << last);
        IntraBench bench("-14 2 -91", false, 26, 9);
        std::vector<uint32_t> textures(4 * 9, 100);
        for (int q = 0; q < 4; ++q) textures[4 * 4 + q] = q < 3 ? 3 : last;
        MbStats& st = bench.picture.pic->mbStats;
        st.blockVariance8x8 = textures.data();
        st.count = 9;
        bench.Prepare();
        MbCandidate* nxn = bench.Candidate(false);
        nxn->lumaEstimate = {1, 2, 3, 4.0};
        MbCandidate* best = nullptr;
        RdCost cost;
        ChooseIntraModeByEstimate(bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb(),
                                  &best, &cost);
        ASSERT_NE(best, nullptr);
        const bool tried = nxn->lumaEstimate.cost != 3;
        EXPECT_EQ(tried, last == 4u);
        if (!tried) {
            EXPECT_NE(best->info.mbType, 0);
        }
        st.blockVariance8x8 = nullptr;
    }
}

TEST(FinishIntraMacroblock, ModeSyntaxPatternsAndMbType) {
    IntraBench bench("", false, 10, 21);
    bench.Place(0, 0, 0);  // no neighbour: every predicted mode is DC
    bench.Prepare();
    // I_NxN: the modes against DC.
    MbCandidate* nxn = bench.Candidate(false);
    SelectMbCandidate(nxn, &bench.mb());
    std::memset(nxn->ctxRecord.intraModes, 2, 16);
    nxn->ctxRecord.intraModes[0] = 5;  // above DC: rem 4
    nxn->ctxRecord.intraModes[7] = 0;  // below: rem 0
    for (uint8_t& b : nxn->luma.blockCbp) b = 0;
    nxn->luma.blockCbp[9] = 4;
    FinishIntraMacroblock(&bench.mb());
    const MbPredState& pred = nxn->pred;
    // Block 0 has no neighbour; blocks 1 and 2 have block 0 on one side and nothing on the
    // other (DC); block 13 has block 7 above it.
    struct Signal {
        uint32_t block;
        uint8_t flag, rem;
    };
    const Signal differing[] = {{0, 0, 4}, {7, 0, 0}, {13, 0, 1}};
    for (uint32_t b = 0; b < 16; ++b) {
        Signal want{b, 1, 0};
        for (const Signal& d : differing)
            if (d.block == b) want = d;
        EXPECT_EQ(pred.prevIntraPredModeFlag[b], want.flag) << b;
        if (!want.flag) {
            EXPECT_EQ(pred.remIntraPredMode[b], want.rem) << b;
        }
    }
    EXPECT_EQ(nxn->info.lumaCbp, 4);
    EXPECT_EQ(nxn->info.mbType, 0);
    EXPECT_EQ(pred.mbPredCode, kPredIntra4x4);

    // Intra 16x16 DC: 1 + mode + 4 chroma pattern, + 12 with a luma pattern of 15.
    MbCandidate* dc = bench.Candidate(true, 2);
    for (const uint8_t luma : {uint8_t{0}, uint8_t{15}}) {
        dc->info.mbType = 1;
        dc->luma.blockCbp[0] = luma;
        SelectMbCandidate(dc, &bench.mb());
        FinishIntraMacroblock(&bench.mb());
        // Random chroma at QP 10: the chroma keeps AC levels.
        ASSERT_EQ(dc->info.chromaCbp, 2);
        EXPECT_EQ(dc->info.mbType, luma ? 23 : 11);
        EXPECT_EQ(dc->info.lumaCbp, luma);
        EXPECT_EQ(dc->ctxRecord.intraModes[5], 0x12);
        EXPECT_EQ(dc->ctxRecord.intraModes2[5], kIntraModeResetByte);
        EXPECT_EQ(dc->pred.mbPredCode, kPredIntra16x16);
    }
}

TEST(FinishIntraMacroblock, WithoutChromaTheChromaPlaneStays) {
    IntraBench bench("", false, 20, 4);
    bench.Prepare();
    MbCandidate* dc = bench.Candidate(true, 2);
    dc->pred.chromaFormat = 0;
    dc->luma.blockCbp[0] = 0;
    const PictureBuffer& b = bench.picture.b();
    const std::vector<uint8_t> chroma(b.chromaOrigin, b.chromaOrigin + 24 * b.chromaStride);
    SelectMbCandidate(dc, &bench.mb());
    FinishIntraMacroblock(&bench.mb());
    EXPECT_EQ(dc->info.chromaCbp, 0);
    EXPECT_EQ(dc->info.mbType, 3);
    EXPECT_TRUE(std::vector<uint8_t>(b.chromaOrigin, b.chromaOrigin + 24 * b.chromaStride) ==
                chroma);
}

TEST(EncodeMacroblock, IntraSlicesCodeIntraWhateverTheSkipOnlyFlag) {
    IntraBench bench("-131 0", false, 26, 8);
    bench.md().skipOnly = 1;  // a skip-only slice flag reaching an I slice is ignored
    EXPECT_EQ(EncodeMacroblock(26, bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb()),
              Status::kOk);
    ASSERT_NE(bench.md().chosen, nullptr);
    EXPECT_EQ(bench.md().chosen->info.mbClass, kMbIntra);
    EXPECT_EQ(bench.mb().mbInfo, &bench.md().chosen->info);  // the chosen candidate is current
    EXPECT_EQ(bench.md().chosen->lambda, 0.0);               // lambda cap 0
}

}  // namespace
}  // namespace zx
