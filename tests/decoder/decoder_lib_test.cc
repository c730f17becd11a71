// Decoder library: creation and its clean-up, the framings, and recovery from bad samples.
#include "decoder/decoder_lib.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/thread.h"
#include "decoder/picture_decoder.h"
#include "tests/decoder/decoder_fixture.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// The tiny stream without its SEI (too long for a 1-byte length prefix).
std::vector<Bytes> TinyUnits() {
    std::vector<Bytes> units;
    for (Bytes& u : LoadNalUnits(DecoderDataPath("tiny_intra_32x32.264"))) {
        if (NalType(u) != 6) units.push_back(std::move(u));
    }
    return units;
}

// Boxed units carry no emulation prevention: the splitter hands them over as they stand.
std::vector<std::vector<Bytes>> Unescaped(std::vector<std::vector<Bytes>> pictures) {
    for (auto& p : pictures) {
        for (Bytes& u : p) u = Unescape(u);
    }
    return pictures;
}

std::vector<std::vector<Bytes>> IntraCavlcPictures(size_t n) {
    auto pictures = GroupPictures(LoadNalUnits(SharedStreamPath("intra_cavlc")));
    if (pictures.size() > n) pictures.resize(n);
    return pictures;
}

TEST(DecoderCreate, ConfigDefaultsAreWrittenBack) {
    const std::vector<Bytes> units = TinyUnits();
    ASSERT_FALSE(units.empty());
    Bytes sps, pps;
    for (const Bytes& u : units) {
        if (NalType(u) == 7 && sps.empty()) sps = Unescape(u);
        if (NalType(u) == 8 && pps.empty()) pps = Unescape(u);
    }
    const auto spsSize = static_cast<uint32_t>(sps.size());
    const auto ppsSize = static_cast<uint32_t>(pps.size());
    struct Case {
        DecoderConfig in;
        int32_t inflight;
    };
    for (const Case& c : {Case{{}, 2}, Case{{0, 0, 0, 0, 40, 0, 0, 0, 0}, 16}}) {
        DecoderConfig config = c.in;
        DecoderContext* ctx = nullptr;
        ASSERT_EQ(
            JVTLibDecoCreate(&ctx, sps.data(), &spsSize, 1, pps.data(), &ppsSize, 1, &config, 0, 0),
            Status::kOk);
        EXPECT_EQ(config.threadCount, GetActiveCpuCount());
        EXPECT_EQ(config.maxNumberOfInflightPictures, c.inflight);
        EXPECT_EQ(config.numberOfFramesToInitiallyAllocate, 1);
        EXPECT_EQ(config.numberOfFramesToWaitUntilDisplay, 8);
        EXPECT_EQ(config.throttleThreshold, 0);
        EXPECT_EQ(JVTLibDecoIsFrameMbsOnly(ctx), 1u);
        EXPECT_EQ(JVTLibDecoGetWidthInMbs(ctx), 2u);
        JVTLibDecoDispose(ctx);  // right after creation: every thread joins
    }
    EXPECT_EQ(JVTLibDecoHasFrame(nullptr, 1), -1);
    EXPECT_EQ(JVTLibDecoIsFrameMbsOnly(nullptr), 0u);
    JVTLibDecoDispose(nullptr);
}

TEST(DecoderCreate, FailuresFreeEverythingAndClearTheHandle) {
    const std::vector<Bytes> units = TinyUnits();
    Bytes sps;
    for (const Bytes& u : units) {
        if (NalType(u) == 7 && sps.empty()) sps = Unescape(u);
    }
    ASSERT_FALSE(sps.empty());
    // A truncated SPS, an SPS whose header byte is not type 7, and no SPS at all.
    const Bytes cut(sps.begin(), sps.begin() + 4);
    Bytes wrongType = sps;
    wrongType[0] = 0x68;
    for (const Bytes& bad : {cut, wrongType}) {
        DecoderConfig config{};
        DecoderContext* ctx = reinterpret_cast<DecoderContext*>(&config);
        const auto size = static_cast<uint32_t>(bad.size());
        EXPECT_EQ(JVTLibDecoCreate(&ctx, bad.data(), &size, 1, nullptr, nullptr, 0, &config, 0, 0),
                  Status::kBadData);
        EXPECT_EQ(ctx, nullptr);
    }
    DecoderConfig config{};
    DecoderContext* ctx = nullptr;
    EXPECT_NE(JVTLibDecoCreate(&ctx, nullptr, nullptr, 0, nullptr, nullptr, 0, &config, 0, 0),
              Status::kOk);
    EXPECT_EQ(ctx, nullptr);

    // Ids run 0..31, so the store never overflows: an SPS with an id already stored replaces
    // the record. 32 distinct ids and then id 0 again leave 32 records.
    std::vector<uint8_t> many;
    std::vector<uint32_t> sizes;
    for (uint32_t n = 0; n < 33; ++n) {
        const Bytes u = MinimalSps(n % 32);
        many.insert(many.end(), u.begin(), u.end());
        sizes.push_back(static_cast<uint32_t>(u.size()));
    }
    ctx = nullptr;
    ASSERT_EQ(
        JVTLibDecoCreate(&ctx, many.data(), sizes.data(), 33, nullptr, nullptr, 0, &config, 0, 0),
        Status::kOk);
    EXPECT_EQ(ctx->parameterSets.spsCount, 32);
    JVTLibDecoDispose(ctx);
}

// The same pictures from every framing of the same stream.
TEST(DecoderFramings, EveryFramingGivesTheSamePictures) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* name;
        uint32_t framing;
        int startCode;
    };
    const auto tiny = GroupPictures(TinyUnits());
    ASSERT_EQ(tiny.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(tiny, kFramingAnnexB, 4);
    for (const Bytes& p : reference) ASSERT_EQ(p.size(), 32u * 32u * 2u);
    for (const Case& c :
         {Case{"annexb3", kFramingAnnexB, 3}, Case{"length1", kFramingLength1, 4},
          Case{"length2", kFramingLength2, 4}, Case{"length4", kFramingLength4, 4}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeAll(tiny, c.framing, c.startCode), reference);
    }
    EXPECT_EQ(DecodeAll(Unescaped(tiny), kFramingBoxed), reference);
    // Larger units than a 1-byte length can carry.
    const auto big = IntraCavlcPictures(3);
    const std::vector<Bytes> bigReference = DecodeAll(big, kFramingAnnexB, 4);
    ASSERT_EQ(bigReference.size(), 3u);
    EXPECT_EQ(bigReference[2].size(), 352u * 288u * 2u);
    for (const Case& c : {Case{"annexb3", kFramingAnnexB, 3}, Case{"length2", kFramingLength2, 4},
                          Case{"length4", kFramingLength4, 4}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeAll(big, c.framing, c.startCode), bigReference);
    }
    EXPECT_EQ(DecodeAll(Unescaped(big), kFramingBoxed), bigReference);
}

// The slice unit of a picture group.
Bytes& SliceOf(std::vector<Bytes>& picture) {
    for (Bytes& u : picture) {
        if (NalType(u) == 1 || NalType(u) == 5) return u;
    }
    return picture.back();
}

// A slice whose pic_parameter_set_id is 5: first_mb_in_slice 0, slice_type 7 kept, the id
// rewritten, the rest of the bits unchanged.
Bytes WithPpsId5(const Bytes& slice) {
    std::vector<int> in;
    for (size_t i = 1; i < slice.size(); ++i) {
        for (int k = 7; k >= 0; --k) in.push_back((slice[i] >> k) & 1);
    }
    // 1 (first_mb 0), 0001000 (slice_type 7), 1 (pps 0) in the tiny stream.
    std::vector<int> out(in.begin(), in.begin() + 8);
    for (int b : {0, 0, 1, 1, 0}) out.push_back(b);
    out.insert(out.end(), in.begin() + 9, in.end());
    return PackBits(out, {slice[0]});
}

TEST(DecoderRecovery, BadSamplesGiveTheirStatusAndTheNextIdrDecodes) {
    const auto pictures = GroupPictures(TinyUnits());
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);

    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    TestDecoder d(all);
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.Decode(1, BuildSample(pictures[0], kFramingAnnexB), kFramingAnnexB), Status::kOk);
    EXPECT_EQ(d.Draw(1), reference[0]);

    // A sample cut in the middle of its slice.
    Bytes truncated = BuildSample(pictures[1], kFramingAnnexB);
    truncated.resize(truncated.size() -
                     SliceOf(const_cast<std::vector<Bytes>&>(pictures[1])).size() / 2);
    EXPECT_NE(d.Decode(2, truncated, kFramingAnnexB), Status::kOk);
    (void)d.Draw(2);

    // A slice naming a PPS that was never sent.
    std::vector<Bytes> badPps = pictures[2];
    // The tiny stream's slices start 1 (first_mb_in_slice 0), 0001000 (slice_type 7).
    ASSERT_EQ(Unescape(SliceOf(badPps))[1] >> 1, 0x44);
    SliceOf(badPps) = WithPpsId5(SliceOf(badPps));
    EXPECT_EQ(d.Decode(3, BuildSample(badPps, kFramingAnnexB), kFramingAnnexB), Status::kBadData);
    EXPECT_TRUE(d.Draw(3).empty());

    // Empty samples and unknown framings.
    EXPECT_EQ(d.Decode(5, {}, kFramingAnnexB), Status::kGeneral);
    EXPECT_EQ(d.Decode(5, BuildSample(pictures[3], kFramingAnnexB), kFramingUnframed),
              Status::kGeneral);
    EXPECT_EQ(d.Decode(5, BuildSample(pictures[3], kFramingAnnexB), 6), Status::kGeneral);

    // The next IDR picture decodes exactly.
    ASSERT_EQ(d.Decode(4, BuildSample(pictures[3], kFramingAnnexB), kFramingAnnexB), Status::kOk);
    EXPECT_EQ(d.Draw(4), reference[3]);
}

TEST(DecoderRecovery, StreamStartingWithAPSliceWaitsForTheIdr) {
    ZX_NEEDS_SHARED();
    // p_cavlc_slices: picture 0 is the IDR, picture 1 a P picture (three slices each).
    const std::vector<Bytes> units = LoadNalUnits(SharedStreamPath("p_cavlc_slices"));
    ASSERT_FALSE(units.empty());
    std::vector<Bytes> idr, p;
    int pictures = 0;
    for (const Bytes& u : units) {
        const bool slice = NalType(u) == 1 || NalType(u) == 5;
        if (slice && (Unescape(u)[1] & 0x80)) ++pictures;  // first_mb_in_slice 0
        if (pictures == 1 && NalType(u) != 7 && NalType(u) != 8) idr.push_back(u);
        if (pictures == 2 && slice) p.push_back(u);
        if (pictures > 2) break;
    }
    ASSERT_EQ(idr.size() >= 3 && p.size() == 3, true);
    TestDecoder clean(units);
    ASSERT_EQ(clean.Decode(1, BuildSample(idr, kFramingLength4), kFramingLength4), Status::kOk);
    const Bytes reference = clean.Draw(1);
    ASSERT_FALSE(reference.empty());

    TestDecoder d(units);
    EXPECT_EQ(d.Decode(1, BuildSample(p, kFramingLength4), kFramingLength4),
              Status::kNoFirstPicture);
    EXPECT_TRUE(d.Draw(1).empty());
    ASSERT_EQ(d.Decode(2, BuildSample(idr, kFramingLength4), kFramingLength4), Status::kOk);
    EXPECT_EQ(d.Draw(2), reference);
}

// first_mb_in_slice of a slice unit.
uint32_t FirstMb(const Bytes& slice) {
    const Bytes u = Unescape(slice);
    uint32_t bit = 8, zeros = 0;
    const auto get = [&](uint32_t b) { return (u[b >> 3] >> (7 - (b & 7))) & 1; };
    while (get(bit) == 0) ++zeros, ++bit;
    ++bit;
    uint32_t v = 0;
    for (uint32_t k = 0; k < zeros; ++k) v = v << 1 | get(bit++);
    return (1u << zeros) - 1 + v;
}

TEST(DecoderRecovery, MacroblocksNoSliceCoveredAreConcealedGrey) {
    ZX_NEEDS_SHARED();
    // The IDR picture of p_cavlc_slices without its second slice; no reference exists yet.
    const std::vector<Bytes> units = LoadNalUnits(SharedStreamPath("p_cavlc_slices"));
    std::vector<Bytes> slices;
    for (const Bytes& u : units) {
        if (NalType(u) == 5 && slices.size() < 3) slices.push_back(u);
    }
    ASSERT_EQ(slices.size(), 3u);
    const uint32_t first = FirstMb(slices[1]), end = FirstMb(slices[2]);
    ASSERT_GT(end, first + 22 * 2);
    TestDecoder d(units);
    ASSERT_EQ(d.Decode(1, BuildSample({slices[0], slices[2]}, kFramingAnnexB), kFramingAnnexB),
              Status::kOk);
    const Bytes pic = d.Draw(1);
    ASSERT_EQ(pic.size(), 352u * 288u * 2u);
    // A macroblock in the middle of the missing slice, away from its edges: all 128.
    const uint32_t mb = (first + end) / 2, mbX = mb % 22, mbY = mb / 22;
    for (uint32_t y = 4; y < 12; ++y) {
        for (uint32_t x = 4; x < 12; ++x) {
            const size_t at = (16 * mbY + y) * 352 * 2 + (16 * mbX + x) * 2;
            EXPECT_EQ(pic[at], 128);
            EXPECT_EQ(pic[at + 1], 128);
        }
    }
}

}  // namespace
}  // namespace zx::test
