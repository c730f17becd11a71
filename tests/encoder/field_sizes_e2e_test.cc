// Field coding at picture sizes of an odd and of an even number of macroblock rows, heights
// that are whole macroblocks and heights that are not, on both macroblock paths, CAVLC and
// CABAC, with 0 to 3 B pictures. A field of a frame of R macroblock rows has (R + 1) / 2 rows,
// so with R odd the coded frame reaches a macroblock row below the frame's own rows: the source
// must be read that far (it once was read past its end). Each stream decodes in FFmpeg and in
// our decoder, on every road, to the encoder's reconstruction; on the default path the plain
// kernels write the same stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kFrames = 4;

struct FieldSizeCase {
    uint32_t width, height;
    bool fast;    // "-160"
    bool cabac;   // "-37 1"
    int bFrames;  // "-06"
};

std::string NameOf(const FieldSizeCase& c) {
    return "W" + std::to_string(c.width) + "H" + std::to_string(c.height) +
           (c.fast ? "Fast" : "Rd") + (c.cabac ? "Cabac" : "Cavlc") + "B" +
           std::to_string(c.bFrames);
}

void PrintTo(const FieldSizeCase& c, std::ostream* os) { *os << NameOf(c); }

class FieldSizes : public ::testing::TestWithParam<FieldSizeCase> {};

TEST_P(FieldSizes, DecodeToTheReconstructionEverywhere) {
    ZX_NEEDS_SHARED();
    const FieldSizeCase& c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    // The small sizes (odd and even rows among them) keep the sanitizers' share of CI short.
    if (kSanitizedBuild && c.width * c.height > 25344) GTEST_SKIP() << "optimised builds only";
    const std::string base =
        ::testing::TempDir() + "zx_fieldsize_" + std::to_string(getpid()) + "_" + NameOf(c);
    const std::string source = base + ".y4m", stream = base + ".264", recon = base + ".rec.yuv";
    int status = 0;
    (void)Shell("ffmpeg -nostdin -v error -y -i " + std::string(ZX_SHARED_DIR) +
                    "/sources/foreman_352x288.y4m -vf scale=" + std::to_string(c.width) + ":" +
                    std::to_string(c.height) + " -frames:v " + std::to_string(kFrames) +
                    " -strict -1 " + source,
                &status);
    ASSERT_EQ(status, 0);
    const std::string words = "-150 1 -08 30 -06 " + std::to_string(c.bFrames) +
                              (c.cabac ? " -37 1" : "") + (c.fast ? " -160" : "");
    const std::string encode =
        std::string(ZXHOST_PATH) + " encode " + source + " --params " + Quoted(words) + " 2>&1 -o ";
    const std::string log = Shell(encode + stream + " --recon " + recon, &status);
    ASSERT_EQ(status, 0) << log;
    const std::vector<uint8_t> reconYuv = ReadFile(recon);
    ASSERT_EQ(reconYuv.size(), size_t{kFrames} * c.width * c.height * 3 / 2) << log;

    ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, reconYuv, c.width, c.height);
    ExpectEveryRoadShows(ZXHOST_PATH, stream, reconYuv, c.width, c.height, true);
    const std::vector<TracedSlice> slices = TracedSlices(stream);
    EXPECT_EQ(slices.size(), size_t{2} * kFrames);
    for (const TracedSlice& s : slices) EXPECT_EQ(s.fieldPic, 1);
    if (!c.fast) {
        const std::string plain = base + ".plain.264";
        const std::string plainLog = Shell(encode + plain + " --plain-kernels", &status);
        ASSERT_EQ(status, 0) << plainLog;
        EXPECT_TRUE(ReadFile(plain) == ReadFile(stream)) << "plain kernels wrote another stream";
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

// Macroblock rows: 9, 17, 21, 23 (360 rows: 22.5) and 7 (100 rows: 6.25) odd; 8 (120 rows: 7.5)
// and 18 even. Each size on both paths, the entropy coders and B counts spread over the rows.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FieldSizes,
    ::testing::Values(
        FieldSizeCase{176, 144, false, false, 0}, FieldSizeCase{176, 144, true, true, 1},
        FieldSizeCase{352, 272, false, true, 2}, FieldSizeCase{352, 272, true, false, 3},
        FieldSizeCase{320, 336, false, false, 1}, FieldSizeCase{320, 336, true, true, 0},
        FieldSizeCase{640, 360, false, true, 3}, FieldSizeCase{640, 360, true, false, 2},
        FieldSizeCase{96, 100, false, false, 2}, FieldSizeCase{96, 100, true, true, 3},
        FieldSizeCase{200, 120, false, true, 1}, FieldSizeCase{200, 120, true, false, 0},
        FieldSizeCase{352, 288, false, false, 3}, FieldSizeCase{352, 288, true, true, 2}),
    [](const auto& i) { return NameOf(i.param); });

}  // namespace
}  // namespace zx::test
