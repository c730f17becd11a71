// Pictures of several slices filtered apart (disable_deblocking_filter_idc 2) with macroblock
// pairs: a stream of MBAFF pictures of four slices, frame and field pairs, I, P and B, rewritten
// to idc 2, decodes on every road of `zxhost decode` to FFmpeg's pictures. (Field pictures of
// several slices under idc 2 are another matter: FFmpeg predicts their intra macroblocks from
// filtered samples, so the encoder refuses to write them.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/slice_edit.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;

std::string Scratch(const std::string& name) {
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/filtered_apart_" + name;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST(FilteredApartRoads, MbaffSlicesDecodeAsFfmpegOnEveryRoad) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
    const std::string data = std::string(ZX_SOURCE_DIR) + "/tests/decoder/data/";
    const std::vector<uint8_t> original = ReadFile(data + "mbaff_slices_352x288.264");
    ASSERT_FALSE(original.empty());
    const std::string base = Scratch(std::to_string(getpid()));
    // The rewrite itself: idc 0 written again decodes to the stream's own pictures.
    const std::vector<std::string> reference =
        DecoderMd5Column(ReadText(data + "mbaff_slices_352x288.md5"));
    ASSERT_FALSE(reference.empty());
    const std::string same = base + ".idc0.264";
    Write(same, WithDeblockingIdc(original, 0));
    int status = 0;
    EXPECT_EQ(DecoderMd5Column(Shell(
                  std::string(ZXHOST_PATH) + " decode " + same + " --md5 2> /dev/null", &status)),
              reference);

    const std::string apart = base + ".idc2.264";
    Write(apart, WithDeblockingIdc(original, 2));
    // What it holds: MBAFF frames of several slices, every one filtered apart.
    const std::vector<int64_t> idc = TracedValues(apart, "disable_deblocking_filter_idc");
    const std::vector<int64_t> firstMb = TracedValues(apart, "first_mb_in_slice");
    ASSERT_FALSE(idc.empty());
    EXPECT_TRUE(std::all_of(idc.begin(), idc.end(), [](int64_t v) { return v == 2; }));
    const std::vector<int64_t> mbaff = TracedValues(apart, "mb_adaptive_frame_field_flag");
    ASSERT_FALSE(mbaff.empty());
    EXPECT_TRUE(std::all_of(mbaff.begin(), mbaff.end(), [](int64_t v) { return v == 1; }));
    EXPECT_GT(std::count_if(firstMb.begin(), firstMb.end(), [](int64_t v) { return v > 0; }), 0);

    const std::string decoded = base + ".ffmpeg.yuv";
    ASSERT_EQ(FfmpegToI420(apart, "-xerror -err_detect explode", decoded, base + ".err"), 0)
        << ReadText(base + ".err");
    const std::vector<uint8_t> want = ReadFile(decoded);
    ASSERT_EQ(want.size() % (kWidth * kHeight * 3 / 2), 0u);
    ExpectEveryRoadShows(ZXHOST_PATH, apart, want, kWidth, kHeight, true);
    // The filter stops at the slice edges: other pictures than the stream's own.
    EXPECT_NE(I420Md5s(want, kWidth, kHeight), reference);
    RemoveFilesOf(base);
}

}  // namespace
}  // namespace zx::test
