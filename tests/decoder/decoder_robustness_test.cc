// Bad input reaching the decode roads: each case gives its status, and the same decoder then
// decodes a clean IDR picture exactly.
#include <gtest/gtest.h>

#include "tests/decoder/decoder_fixture.h"
#include "tests/support/access_units.h"
#include "tests/support/bit_builder.h"
#include "tests/support/slice_edit.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

std::vector<std::vector<Bytes>> TinyPictures() {
    std::vector<Bytes> units;
    for (Bytes& u : LoadNalUnits(DecoderDataPath("tiny_intra_32x32.264"))) {
        if (NalType(u) != 6) units.push_back(std::move(u));
    }
    return GroupPictures(units);
}

TEST(DecoderRobustness, BadSamplesThenACleanIdr) {
    const auto pictures = TinyPictures();
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);
    const Bytes& slice = pictures[1].back();
    Bytes forbidden = slice;
    forbidden[0] |= 0x80;
    const Bytes reservedTypes[] = {{0x00, 0x80}, {0x18, 0x80}, {0x1F, 0x80}};
    const Bytes sliceOfOtherSize[] = {MinimalSps(0, 3, 3), pictures[1][1], slice};
    struct Case {
        const char* name;
        Bytes sample;
        uint32_t framing;
        Status expected;
    };
    const Case cases[] = {
        // Start codes with no unit after them hold nothing, as a lone start code does.
        {"only start codes", {0, 0, 1, 0, 0, 1}, kFramingAnnexB, Status::kOk},
        {"forbidden_zero_bit", BuildSample({forbidden}, kFramingAnnexB), kFramingAnnexB,
         Status::kBadData},
        {"reserved NAL types only",
         BuildSample({reservedTypes[0], reservedTypes[1], reservedTypes[2]}, kFramingLength2),
         kFramingLength2, Status::kOk},
        {"length past the sample end", Bytes{0, 0, 0x40, 0, 0x65, 0x88}, kFramingLength4,
         Status::kGeneral},
        {"box of another type", Bytes{0, 0, 0, 12, 'a', 'b', 'c', 'd', 0x65, 0x88, 0x80, 0},
         kFramingBoxed, Status::kOk},
        {"an SPS of another picture size",
         BuildSample({sliceOfOtherSize[0], sliceOfOtherSize[1], sliceOfOtherSize[2]},
                     kFramingAnnexB),
         kFramingAnnexB, Status::kUnsupported},
    };
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDecoder d(all);
        ASSERT_EQ(d.created(), Status::kOk);
        ASSERT_EQ(d.Decode(1, BuildSample(pictures[0], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
        EXPECT_EQ(d.Decode(2, c.sample, c.framing), c.expected);
        EXPECT_EQ(d.Draw(1), reference[0]);
        ASSERT_EQ(d.Decode(3, BuildSample(pictures[2], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
        EXPECT_EQ(d.Draw(3), reference[2]);
    }
}

// The unit with its idx-th ue(v) of the slice header (0: first_mb_in_slice, 1: slice_type,
// 2: pic_parameter_set_id) replaced by value.
Bytes ReplaceHeaderUe(const Bytes& escaped, int idx, uint32_t value) {
    const Bytes u = Unescape(escaped);
    std::vector<int> bits;
    for (size_t k = 1; k < u.size(); ++k)
        for (int b = 7; b >= 0; --b) bits.push_back((u[k] >> b) & 1);
    size_t pos = 0, start = 0;
    for (int i = 0; i <= idx; ++i) {
        start = pos;
        size_t zeros = 0;
        while (bits[pos] == 0) ++zeros, ++pos;
        pos += zeros + 1;
    }
    std::vector<int> code;
    const uint32_t x = value + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    for (int k = 0; k < len; ++k) code.push_back(0);
    for (int k = len; k >= 0; --k) code.push_back(static_cast<int>((x >> k) & 1));
    std::vector<int> out(bits.begin(), bits.begin() + static_cast<ptrdiff_t>(start));
    out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), bits.begin() + static_cast<ptrdiff_t>(pos), bits.end());
    while (!out.empty() && out.back() == 0) out.pop_back();  // the stop bit ends the unit
    return PackBits(out, {u[0]});
}

// Slice-level faults of picture decoding: each gives its status, the picture decoded before
// still comes out, and the same decoder then decodes a clean IDR exactly.
TEST(DecoderRobustness, BadSlicesThenACleanIdr) {
    const auto pictures = TinyPictures();
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);
    const Bytes& slice = pictures[1].back();
    const Bytes cut(slice.begin(), slice.begin() + static_cast<ptrdiff_t>(slice.size() / 2));
    const Bytes headerOnly(slice.begin(), slice.begin() + 4);
    struct Case {
        const char* name;
        Bytes unit;
        Status expected;
        bool concealed = false;  // the picture is still made, what no slice covered concealed
    };
    const Case cases[] = {
        {"slice cut inside its data", cut, Status::kGeneral, true},
        {"slice cut inside its header", headerOnly, Status::kBadData},
        {"first_mb_in_slice past the picture", ReplaceHeaderUe(slice, 0, 4), Status::kBadData},
        {"slice naming a missing PPS", ReplaceHeaderUe(slice, 2, 5), Status::kBadData},
        {"PPS id beyond 255", ReplaceHeaderUe(slice, 2, 256), Status::kBadData},
        {"SI slice", ReplaceHeaderUe(slice, 1, 9), Status::kUnsupported},
        {"slice_type beyond 9", ReplaceHeaderUe(slice, 1, 10), Status::kBadData},
    };
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDecoder d(all);
        ASSERT_EQ(d.created(), Status::kOk);
        ASSERT_EQ(d.Decode(1, BuildSample(pictures[0], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
        EXPECT_EQ(d.Decode(2, BuildSample({c.unit}, kFramingAnnexB), kFramingAnnexB), c.expected);
        EXPECT_EQ(d.Draw(1), reference[0]);
        EXPECT_EQ(d.Draw(2).size(), c.concealed ? reference[1].size() : 0u);
        ASSERT_EQ(d.Decode(3, BuildSample(pictures[2], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
        EXPECT_EQ(d.Draw(3), reference[2]);
    }
}

// An SP slice among the three slices of a P picture is refused alone (-1), as on the
// multi-picture road: the picture is concealed where it lay and handed out, and the next
// picture decodes.
TEST(DecoderRobustness, ASwitchingSliceAmongOthersFailsAlone) {
    ZX_NEEDS_SHARED();
    AccessUnitStream s;
    ASSERT_TRUE(LoadAccessUnitStream("p_cavlc_slices", &s));
    DecoderConfig config{};
    config.threadCount = 2;
    DecoderContext* ctx = nullptr;
    const auto spsSize = static_cast<uint32_t>(s.sps.size());
    const auto ppsSize = static_cast<uint32_t>(s.pps.size());
    ASSERT_EQ(
        JVTLibDecoCreate(&ctx, s.sps.data(), &spsSize, 1, s.pps.data(), &ppsSize, 1, &config, 0, 0),
        Status::kOk);
    const auto decode = [ctx](uint32_t id, Bytes sample) {
        return JVTLibDecoDecodeFrame(id, kFramingAnnexB, static_cast<uint32_t>(sample.size()),
                                     nullptr, sample.data(), ctx, 0);
    };
    EXPECT_EQ(decode(1, s.Unit(0)), Status::kOk);
    int slices = 0;
    const Bytes edited = EditSlices(
        s, 1,
        [](int k, const Bytes& unit) {
            return k == 1 ? RewriteSliceStart(unit, -1, 8) : AnnexB(unit);  // SP
        },
        &slices);
    ASSERT_EQ(slices, 3);
    EXPECT_EQ(decode(2, edited), Status::kGeneral);
    EXPECT_EQ(JVTLibDecoIsFrameReady(ctx, 2), 1u);
    EXPECT_EQ(decode(3, s.Unit(2)), Status::kOk);
    JVTLibDecoDispose(ctx);
}

// A refused parameter set makes its id unusable: the slices naming it (or a PPS on a refused
// SPS) fail with the refusal's status instead of decoding against the set stored before,
// until a valid set of the id replaces it.
TEST(DecoderRobustness, RefusedParameterSetsMakeTheirIdsUnusable) {
    const auto pictures = TinyPictures();
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);
    const Bytes& slice = pictures[1].back();
    struct Case {
        const char* name;
        Bytes refused;
        Status expected;
    };
    const Case cases[] = {
        // PPS 0 on SPS 0 with two slice groups.
        {"PPS with slice groups", BitBuilder().u(8, 0x68).ue(0).ue(0).u(2, 0).ue(1).Rbsp(),
         Status::kUnsupported},
        // SPS 0 of the High profile with 4:2:2 chroma.
        {"SPS with 4:2:2 chroma",
         BitBuilder().u(8, 0x67).u(8, 100).u(8, 0).u(8, 30).ue(0).ue(2).Rbsp(), Status::kBadData},
        // SPS 0 of another picture size.
        {"SPS of another size", MinimalSps(0, 3, 3), Status::kUnsupported},
    };
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDecoder d(all);
        ASSERT_EQ(d.created(), Status::kOk);
        ASSERT_EQ(d.Decode(1, BuildSample(pictures[0], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
        EXPECT_EQ(d.Decode(2, BuildSample({c.refused, slice}, kFramingAnnexB), kFramingAnnexB),
                  c.expected);
        EXPECT_EQ(d.Draw(2).size(), 0u);
        // The id stays unusable for later samples.
        EXPECT_EQ(d.Decode(3, BuildSample({slice}, kFramingAnnexB), kFramingAnnexB), c.expected);
        EXPECT_EQ(d.Draw(3).size(), 0u);
        // Valid sets of the ids lift the refusal.
        ASSERT_EQ(d.Decode(4, BuildSample(pictures[2], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
        EXPECT_EQ(d.Draw(4), reference[2]);
    }
}

// An SPS of the same picture size but another layout (field pairs and frames of macroblock
// pairs have slot rows and pictures of other sizes) is refused with its sample like a size
// change, also with the stream's own SPS after it, and the decoder then decodes the stream's
// first sample again exactly.
TEST(DecoderRobustness, AnSpsOfAnotherLayoutIsRefused) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"paff_high", "mbaff_cavlc"}) {
        SCOPED_TRACE(name);
        AccessUnitStream s;
        ASSERT_TRUE(LoadAccessUnitStream(name, &s));
        const std::vector<Bytes> units = LoadNalUnits(SharedStreamPath(name));
        const Bytes toggled = EditSps(units[0], [](SpsRecord& sps) {
            sps.mb_adaptive_frame_field_flag = !sps.mb_adaptive_frame_field_flag;
        });
        ASSERT_FALSE(toggled.empty());
        for (const int32_t threads : {1, 4}) {
            TestDecoder d(units, threads);
            ASSERT_EQ(d.created(), Status::kOk);
            ASSERT_EQ(d.Decode(1, s.Unit(0), kFramingAnnexB), Status::kOk);
            const Bytes first = d.Draw(1);
            ASSERT_FALSE(first.empty());
            Bytes changed = AnnexB(toggled);
            const Bytes unit0 = s.Unit(0);
            changed.insert(changed.end(), unit0.begin(), unit0.end());
            EXPECT_EQ(d.Decode(2, changed, kFramingAnnexB), Status::kUnsupported);
            EXPECT_TRUE(d.Draw(2).empty());
            ASSERT_EQ(d.Decode(3, unit0, kFramingAnnexB), Status::kOk);
            EXPECT_EQ(d.Draw(3), first);
        }
    }
}

// One picture at a time, frames of macroblock pairs are converted at output (their decoding
// writes no packed plane). A picture drawn after a sample that started none (parameter sets
// alone, or a sample refused before its picture starts) is the picture drawn at once, not the
// empty plane it was never written to.
TEST(DecoderRobustness, APairFrameDrawnAfterASampleWithoutPictureIsConverted) {
    ZX_NEEDS_SHARED();
    AccessUnitStream s;
    ASSERT_TRUE(LoadAccessUnitStream("mbaff_cavlc", &s));
    const std::vector<Bytes> units = LoadNalUnits(SharedStreamPath("mbaff_cavlc"));
    const Bytes toggled = EditSps(units[0], [](SpsRecord& sps) {
        sps.mb_adaptive_frame_field_flag = !sps.mb_adaptive_frame_field_flag;
    });
    ASSERT_FALSE(toggled.empty());
    Bytes refused = AnnexB(toggled);
    const Bytes unit0 = s.Unit(0);
    refused.insert(refused.end(), unit0.begin(), unit0.end());
    struct Case {
        const char* what;
        Bytes sample;
        Status status;
    };
    const Case cases[] = {{"parameter sets alone", AnnexB(units[0]), Status::kOk},
                          {"another layout, refused", refused, Status::kUnsupported}};
    TestDecoder at(units, 1);
    ASSERT_EQ(at.created(), Status::kOk);
    ASSERT_EQ(at.Decode(1, unit0, kFramingAnnexB), Status::kOk);
    const Bytes first = at.Draw(1);
    ASSERT_FALSE(first.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDecoder d(units, 1);
        ASSERT_EQ(d.created(), Status::kOk);
        ASSERT_EQ(d.Decode(1, unit0, kFramingAnnexB), Status::kOk);
        EXPECT_EQ(d.Decode(2, c.sample, kFramingAnnexB), c.status);
        EXPECT_EQ(d.Draw(1), first);
    }
}

TEST(DecoderRobustness, PictureSizesBeyondTheLargestLevelAreRefused) {
    for (uint32_t w : {511u, 4095u, 65535u}) {
        const Bytes sps = MinimalSps(0, w, w);
        const auto size = static_cast<uint32_t>(sps.size());
        DecoderConfig config{};
        DecoderContext* ctx = nullptr;
        EXPECT_EQ(JVTLibDecoCreate(&ctx, sps.data(), &size, 1, nullptr, nullptr, 0, &config, 0, 0),
                  Status::kUnsupported)
            << w;
        EXPECT_EQ(ctx, nullptr);
    }
}

}  // namespace
}  // namespace zx::test
