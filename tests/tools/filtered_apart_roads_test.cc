// Slices filtered apart (disable_deblocking_filter_idc 2) in interlaced pictures, on every road
// of `zxhost decode`: MBAFF pictures of four slices, frame and field pairs, rewritten to idc 2,
// decode to FFmpeg's pictures; corpus streams of field pictures or macroblock pairs with one
// slice a picture, rewritten to idc 2, decode to their own MD5s (one slice has no slice edge,
// so idc 2 filters as 0). FFmpeg gives other pictures for the field pictures under idc 2 (it
// predicts their intra macroblocks from filtered samples), so the encoder refuses to write
// fields of several such slices and writes a field of one slice with idc 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/slice_edit.h"
#include "tests/support/stream_features.h"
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

// `zxhost decode --md5` of the stream on every road: the default, the row pipeline, the slice
// decoders, the plain kernels on both, and the two multi-picture roads.
void ExpectEveryRoadGives(const std::string& stream, const std::vector<std::string>& md5s) {
    for (const char* road : {"", "--road pipeline --threads 1", "--road slices", "--plain-kernels",
                             "--plain-kernels --road slices", "--road mpt", "--road mpt-general"}) {
        SCOPED_TRACE(std::string("zxhost decode ") + road);
        int status = 0;
        EXPECT_EQ(DecoderMd5Column(Shell(std::string(ZXHOST_PATH) + " decode " + stream +
                                             " --md5 " + road + " 2> /dev/null",
                                         &status)),
                  md5s);
        EXPECT_EQ(status, 0);
    }
}

TEST(FilteredApartRoads, OneSliceInterlacedPicturesFilterApartAsTogether) {
    ZX_NEEDS_SHARED();
    const std::string base = Scratch("one_" + std::to_string(getpid()));
    int fieldStreams = 0, pairStreams = 0;
    for (const StreamEntry& e : ListSharedStreams()) {
        const StreamFeatures f = ReadStreamFeatures(e.name);
        if (!f.parsed || f.multiSlice || !(f.fieldPictures || f.mbaff)) continue;
        SCOPED_TRACE(e.name);
        const std::string path = SharedStreamPath(e.name);
        const std::vector<std::string> md5s =
            DecoderMd5Column(ReadText(path.substr(0, path.size() - 4) + ".md5"));
        const std::vector<uint8_t> original = ReadFile(path);
        // The header writer writes the syntax the encoder uses: a stream whose headers it
        // cannot write again as they were (its idc 0 rewrite gives other pictures) is passed.
        const std::string same = base + ".idc0.264";
        Write(same, WithDeblockingIdc(original, 0));
        int status = 0;
        if (DecoderMd5Column(Shell(
                std::string(ZXHOST_PATH) + " decode " + same + " --md5 2> /dev/null", &status)) !=
            md5s)
            continue;
        const std::string apart = base + ".idc2.264";
        Write(apart, WithDeblockingIdc(original, 2));
        const std::vector<int64_t> idc = TracedValues(apart, "disable_deblocking_filter_idc");
        ASSERT_FALSE(idc.empty());
        EXPECT_TRUE(std::all_of(idc.begin(), idc.end(), [](int64_t v) { return v == 2; }));
        ExpectEveryRoadGives(apart, md5s);
        fieldStreams += f.fieldPictures;
        pairStreams += f.mbaff;
    }
    EXPECT_GT(fieldStreams, 0) << "a stream of field pictures";
    EXPECT_GT(pairStreams, 0) << "a stream of macroblock pairs";
    RemoveFilesOf(base);
}

}  // namespace
}  // namespace zx::test
