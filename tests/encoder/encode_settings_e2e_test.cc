// What `zxhost encode` takes from its source and flags reaches the stream, as FFmpeg's trace of
// the headers shows it, on both roads: the y4m's sample aspect ratio and full range in the VUI,
// and on the compressor road the QP asked in every slice where a preset codes at fixed QP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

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
    ZX_NEEDS_SHARED();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    if (kSanitizedBuild) GTEST_SKIP() << "ten encodes: optimised builds only";
    struct Case {
        const char* tags;
        int64_t idc, sarWidth, sarHeight, fullRange;  // -1: no such element traced
    };
    const Case cases[] = {
        {" A16:11 XCOLORRANGE=FULL", 4, -1, -1, 1},
        {" A20:22", 3, -1, -1, -1},  // 10:11 in another form; no VUI but for it
        {" A5:3", 255, 5, 3, -1},    // Extended_SAR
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
            const std::string log = Shell(std::string(ZXHOST_PATH) + " encode " + source + " -o " +
                                              stream + " --road " + road + " 2>&1",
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

// A preset of fixed QP (no adaptive QP) codes every slice at the QP asked, down to the lowest
// the compressor road takes; a QP its adaptive QP cannot code is refused, nothing written.
TEST(EncodeSettings, CompressorRoadCodesTheQpAsked) {
    ZX_NEEDS_SHARED();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    if (kSanitizedBuild) GTEST_SKIP() << "seven encodes: optimised builds only";
    const std::string base = ::testing::TempDir() + "zx_qps_" + std::to_string(getpid());
    const std::string source = TaggedSource(base + ".y4m", "", 3), stream = base + ".264";
    for (const int qp : {7, 9, 11, 12, 40}) {
        SCOPED_TRACE(qp);
        int status = 0;
        const std::string log =
            Shell(std::string(ZXHOST_PATH) + " encode " + source + " -o " + stream +
                      " --usage Broadcaster --qp " + std::to_string(qp) + " 2>&1",
                  &status);
        ASSERT_EQ(status, 0) << log;
        EXPECT_NE(log.find("QP " + std::to_string(qp) + ", "), std::string::npos) << log;
        const std::vector<int64_t> init = TracedValues(stream, "pic_init_qp_minus26");
        const std::vector<int64_t> deltas = TracedValues(stream, "slice_qp_delta");
        ASSERT_FALSE(init.empty());
        ASSERT_FALSE(deltas.empty());
        for (const int64_t d : deltas) EXPECT_EQ(26 + init.front() + d, qp);
    }
    for (const int qp : {7, 11}) {
        SCOPED_TRACE(qp);
        (void)std::remove(stream.c_str());
        int status = 0;
        const std::string log = Shell(std::string(ZXHOST_PATH) + " encode " + source + " -o " +
                                          stream + " --qp " + std::to_string(qp) + " 2>&1",
                                      &status);
        EXPECT_EQ(status, 2) << log;
        EXPECT_NE(log.find("adaptive QP codes QP 12 to 40"), std::string::npos) << log;
        EXPECT_TRUE(ReadFile(stream).empty());
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

// A constant QP among the access key's extra words ("-08") is the QP coded, over the one the
// session's quality maps to: with the adaptive QP of the default preset, with the Capture
// preset's own quality step, and as the passes' starting QP (they move each picture's from it,
// as from the QP of --qp).
TEST(EncodeSettings, CompressorRoadCodesTheKeysQp) {
    ZX_NEEDS_SHARED();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    if (kSanitizedBuild) GTEST_SKIP() << "three encodes: optimised builds only";
    const std::string base = ::testing::TempDir() + "zx_keyqp_" + std::to_string(getpid());
    const std::string source = TaggedSource(base + ".y4m", "", 3), stream = base + ".264";
    struct Case {
        const char* args;
        int qp;
        bool everySlice;  // every slice at the QP
    };
    for (const Case& c :
         {Case{"", 51, true}, Case{"--usage Capture", 45, true}, Case{"--passes", 44, false}}) {
        SCOPED_TRACE(c.args);
        int status = 0;
        const std::string recon = base + ".rec.yuv";
        const std::string log = Shell(
            std::string(ZXHOST_PATH) + " encode " + source + " -o " + stream + " --recon " + recon +
                " " + c.args + " --key 'jvtExtraParamsStr=-08 " + std::to_string(c.qp) + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << log;
        EXPECT_NE(log.find("QP " + std::to_string(c.qp) + ", "), std::string::npos) << log;
        const std::vector<int64_t> init = TracedValues(stream, "pic_init_qp_minus26");
        const std::vector<int64_t> deltas = TracedValues(stream, "slice_qp_delta");
        ASSERT_FALSE(init.empty());
        ASSERT_FALSE(deltas.empty());
        for (const int64_t d : deltas) EXPECT_TRUE(!c.everySlice || 26 + init.front() + d == c.qp);
        if (c.qp == 51)
            ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, ReadFile(recon), 352, 288);
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

}  // namespace
}  // namespace zx::test
