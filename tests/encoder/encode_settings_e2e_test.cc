// What `zxhost encode` takes from its source and flags reaches the stream, as FFmpeg's trace of
// the headers shows it, on both roads: the y4m's sample aspect ratio and full range in the VUI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"

namespace zx::test {
namespace {

// The first `frames` frames of foreman with `tags` added to its stream header.
std::string TaggedSource(const std::string& path, const std::string& tags, uint32_t frames) {
    const std::vector<uint8_t> src =
        ReadFile(std::string(ZX_SHARED_DIR) + "/sources/foreman_352x288.y4m");
    std::string text(src.begin(), src.end());
    const size_t header = text.find('\n');
    const size_t frame = 6 + 352 * 288 * 3 / 2;
    std::ofstream(path, std::ios::binary)
        << text.substr(0, header) << tags << text.substr(header, 1 + frame * frames);
    return path;
}

TEST(EncodeSettings, SourceAspectRatioAndRangeReachTheVui) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    struct Case {
        const char* tags;
        int64_t idc, sarWidth, sarHeight, fullRange;  // -1: no such element traced
    };
    const Case cases[] = {
        {" A16:11 XCOLORRANGE=FULL", 4, -1, -1, 1},
        {" A20:22", 3, -1, -1, -1},      // 10:11 in another form; no VUI but for it
        {" A5:3", 255, 5, 3, -1},        // Extended_SAR
        {" XCOLORRANGE=FULL", 0, -1, -1, 1},
        {" A1:1 XCOLORRANGE=LIMITED", -1, -1, -1, -1},  // square samples: nothing to state
    };
    const std::string base = ::testing::TempDir() + "zx_tags_" + std::to_string(getpid());
    for (const Case& c : cases) {
        for (const char* road : {"compressor", "library"}) {
            SCOPED_TRACE(std::string(c.tags) + ", " + road + " road");
            const bool compressor = std::string(road) == "compressor";
            const std::string source = TaggedSource(base + ".y4m", c.tags, 2);
            const std::string stream = base + ".264";
            int status = 0;
            const std::string log = Shell(std::string(ZXHOST_PATH) + " encode " + source +
                                              " -o " + stream + " --road " + road + " 2>&1",
                                          &status);
            ASSERT_EQ(status, 0) << log;
            const auto first = [&](const char* element) {
                const std::vector<int64_t> v = TracedValues(stream, element);
                return v.empty() ? int64_t{-1} : v.front();
            };
            // The compressor always writes a VUI (its colour description): aspect ratio 0 and
            // limited range when the source states neither.
            EXPECT_EQ(first("aspect_ratio_idc"), c.idc == -1 && compressor ? 0 : c.idc);
            EXPECT_EQ(first("sar_width"), c.sarWidth);
            EXPECT_EQ(first("sar_height"), c.sarHeight);
            const bool vui = compressor || c.idc != -1 || c.fullRange != -1;
            EXPECT_EQ(first("video_full_range_flag"), c.fullRange == 1 ? 1 : vui ? 0 : -1);
            EXPECT_EQ(first("timing_info_present_flag"), vui ? 0 : -1);
        }
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

}  // namespace
}  // namespace zx::test
