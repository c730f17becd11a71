// The private SEI of our own encoder's streams on every decode road: for each flag value, the
// pictures of `zxhost decode --md5` are the same on the single-picture, slice, multi-picture,
// plain-kernel and out-of-process roads, and they are what the output road makes of the
// flag: the decoded picture as it is without flags; dithered at output (the dither walk over
// the whole visible picture) with the second flag; deblocked at output, its slices coded
// without the loop filter, with the first flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/output_convert.h"
#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"

namespace zx::test {
namespace {

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;
constexpr uint32_t kFrames = 5;

const std::string kZxhost = ZXHOST_PATH;
const std::vector<std::string> kRoads = {"",
                                         "--road slices --threads 4",
                                         "--road mpt:4",
                                         "--road mpt-general:3",
                                         "--plain-kernels",
                                         "--plain-kernels --road mpt:2",
                                         "--fork"};

std::string Scratch(const std::string& name) {
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/private_sei_" + name;
}

// Encodes the first pictures of the pattern source at QP 30; the reconstruction in *recon.
std::string Encode(const std::string& name, const std::string& gop, const std::string& words,
                   std::vector<uint8_t>* recon) {
    const std::string out = Scratch(name + ".264"), rec = Scratch(name + ".yuv");
    int status = 0;
    (void)Shell(Quoted(kZxhost) + " encode " +
                    Quoted(ZX_SHARED_DIR "/sources/pattern_352x288.y4m") + " -o " + Quoted(out) +
                    " --frames " + std::to_string(kFrames) + " --qp 30 " + gop + " --params " +
                    Quoted(words) + " --recon " + Quoted(rec) + " 2>&1",
                &status);
    EXPECT_EQ(status, 0) << name;
    *recon = ReadFile(rec);
    return out;
}

// The MD5 column of `zxhost decode --md5` on a road.
std::vector<std::string> Decode(const std::string& stream, const std::string& road) {
    int status = 0;
    const std::string text = Shell(
        Quoted(kZxhost) + " decode " + Quoted(stream) + " --md5 " + road + " 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << road;
    return DecoderMd5Column(text);
}

// The pictures of an I420 sequence dithered as the output road converts them: a frame in one
// dither walk, a field pair (fields) one walk per field into its own lines.
std::vector<std::string> DitheredMd5s(const std::vector<uint8_t>& yuv, bool fields = false) {
    const size_t lumaBytes = size_t{kWidth} * kHeight, frameBytes = lumaBytes * 3 / 2;
    const uint32_t step = fields ? 2 : 1;
    std::vector<std::string> out;
    std::vector<uint8_t> chroma(lumaBytes / 2), packed(lumaBytes * 2);
    for (size_t at = 0; at + frameBytes <= yuv.size(); at += frameBytes) {
        const uint8_t* y = yuv.data() + at;
        const uint8_t* u = y + lumaBytes;
        const uint8_t* v = u + lumaBytes / 4;
        for (size_t i = 0; i < lumaBytes / 4; ++i) {
            chroma[2 * i] = u[i];
            chroma[2 * i + 1] = v[i];
        }
        for (uint32_t p = 0; p < step; ++p) {
            ConvertToPacked422DitherPlain(y + p * kWidth, chroma.data() + p * kWidth, kWidth, 0,
                                          kHeight / step, step * kWidth, step * kWidth,
                                          packed.data() + p * 2 * kWidth, step * 2 * kWidth);
        }
        out.push_back(
            zxhost::PictureMd5From2vuy(packed.data(), 2 * kWidth, kWidth, kHeight, fields));
    }
    return out;
}

struct GopCase {
    const char* name;
    const char* gop;  // zxhost encode's flags
    bool intraOnly;
};

class PrivateSeiRoads : public ::testing::TestWithParam<GopCase> {};

TEST_P(PrivateSeiRoads, EveryRoadGivesWhatTheFlagAsksAtOutput) {
    ZX_NEEDS_SHARED();
    const GopCase& g = GetParam();
    const std::string base = std::string(g.name) + ".";
    // The reference of the first flag: the same pictures coded with the loop filter on.
    std::vector<uint8_t> filteredRecon;
    (void)Encode(base + "filtered", g.gop, "", &filteredRecon);
    const std::vector<std::string> filtered = I420Md5s(filteredRecon, kWidth, kHeight);
    ASSERT_EQ(filtered.size(), kFrames);

    struct Flags {
        const char* name;
        const char* words;
    };
    std::vector<std::string> flagA;
    for (const Flags& f : {Flags{"none", "-133 1"}, Flags{"B", "-134 1"}, Flags{"A", "-135 1"},
                           Flags{"AB", "-134 1 -135 1"}}) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> recon;
        const std::string stream = Encode(base + f.name, g.gop, f.words, &recon);
        const std::vector<std::string> unfiltered = I420Md5s(recon, kWidth, kHeight);
        ASSERT_EQ(unfiltered.size(), kFrames);
        const std::vector<std::string> first = Decode(stream, kRoads[0]);
        ASSERT_EQ(first.size(), kFrames);
        for (size_t r = 1; r < kRoads.size(); ++r)
            EXPECT_EQ(Decode(stream, kRoads[r]), first) << kRoads[r];
        const std::string flags = f.name;
        if (flags == "none") {
            EXPECT_EQ(first, unfiltered);
        } else if (flags == "B") {
            EXPECT_EQ(first, DitheredMd5s(recon));
        } else if (flags == "A") {
            flagA = first;
            // Intra pictures deblocked at output are those of the loop filter; pictures that
            // predict from unfiltered ones are not.
            if (g.intraOnly) {
                EXPECT_EQ(first, filtered);
            } else {
                EXPECT_EQ(first[0], filtered[0]);
            }
            for (size_t k = 0; k < kFrames; ++k) EXPECT_NE(first[k], unfiltered[k]) << k;
        } else {
            for (size_t k = 0; k < kFrames; ++k) EXPECT_NE(first[k], flagA[k]) << k;
        }
    }
    RemoveFilesOf(Scratch(g.name));
}

// Field pictures asking for dithering: each field is dithered at output on every road, also
// where the multi-picture road packed the pair's plane while it decoded.
TEST(PrivateSeiRoadsFields, DitheredFieldPairsAreTheSameOnEveryRoad) {
    ZX_NEEDS_SHARED();
    std::vector<uint8_t> recon;
    const std::string stream =
        Encode("fields.B", "--keyint 30 --bframes 1", "-134 1 -150 1", &recon);
    const std::vector<std::string> expected = DitheredMd5s(recon, true);
    ASSERT_EQ(expected.size(), kFrames);
    for (const std::string& road : kRoads) EXPECT_EQ(Decode(stream, road), expected) << road;
    RemoveFilesOf(Scratch("fields"));
}

INSTANTIATE_TEST_SUITE_P(OwnStreams, PrivateSeiRoads,
                         ::testing::Values(GopCase{"intra", "--keyint 1", true},
                                           GopCase{"ipb", "--keyint 30 --bframes 1", false}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zx::test
