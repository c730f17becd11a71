// Class map mode 1, which the option parser refuses, set on the parsed block and coded through
// the library road of zxhost encode: FFmpeg and our decoder both reproduce the reconstruction,
// and the map changes the stream (the intra decision reads it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/option_parser.h"
#include "encoder/params.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zxhost_encode.h"

namespace zxhost {
namespace {

constexpr uint32_t kWidth = 352, kHeight = 288, kFrames = 3;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    *status = pclose(p);
    return out;
}

std::vector<std::string> PictureMd5s(const std::vector<uint8_t>& yuv) {
    const size_t frame = size_t{kWidth} * kHeight * 3 / 2;
    std::vector<std::string> md5s;
    for (size_t off = 0; off + frame <= yuv.size(); off += frame) {
        Md5 m;
        Md5Init(&m);
        Md5Update(&m, yuv.data() + off, frame);
        md5s.push_back(Md5Final(&m));
    }
    return md5s;
}

// 0 with the stream and reconstruction written, else RunEncodeLibrary's status.
int EncodeWithClassMap(const std::string& words, int8_t classMapMode, const std::string& out,
                       const std::string& recon) {
    EncodeOptions o;
    o.input = std::string(ZX_SHARED_DIR) + "/sources/mandel_352x288.y4m";
    o.output = out;
    o.recon = recon;
    o.params = words;
    o.frames = kFrames;
    o.adjustParams = [classMapMode](zx::EncoderParams* p) { p->classMapMode = classMapMode; };
    testing::internal::CaptureStdout();
    const int rc = RunEncodeLibrary(o);
    (void)testing::internal::GetCapturedStdout();
    return rc;
}

TEST(ClassMapEncode, ParserRefusesModeOne) {
    zx::EncoderParams p{};
    ASSERT_EQ(zx::SetEncoderParamDefaults(&p), zx::Status::kOk);
    const char* words[] = {"352", "288", "-14", "1"};
    EXPECT_EQ(zx::ParseEncoderOptions(0, 0, 4, words, &p), zx::Status::kParam);
}

// Intra pictures below and above QP 35 (the texture classes and the two high-QP classes), P
// pictures, and CABAC with the 8x8 transform.
TEST(ClassMapEncode, StreamsEqualTheReconstruction) {
    ZX_NEEDS_SHARED();
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg binary";
    const char* const cases[] = {
        "-22 1 -06 0 -08 26",
        "-23 1 -08 40",
        "-06 0 -08 30",
        "-06 0 -08 32 -37 1 -153 100 -152 1",
    };
    const std::string base = ::testing::TempDir() + "zx_classmap_" + std::to_string(getpid());
    const std::string stream = base + ".264", recon = base + ".rec.yuv", dec = base + ".dec.yuv",
                      other = base + ".mode2.264", otherRecon = base + ".mode2.yuv";
    for (const char* words : cases) {
        SCOPED_TRACE(words);
        ASSERT_EQ(EncodeWithClassMap(words, 1, stream, recon), 0);
        const std::vector<uint8_t> reconYuv = FileBytes(recon);
        ASSERT_EQ(reconYuv.size(), size_t{kFrames} * kWidth * kHeight * 3 / 2);
        int status = 0;
        (void)Shell("ffmpeg -nostdin -v error -xerror -err_detect explode -i " + stream +
                        " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + dec + " 2>&1",
                    &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(FileBytes(dec) == reconYuv) << "FFmpeg's pictures differ from the recon";
        std::vector<std::string> ours;
        std::istringstream md5s(
            Shell(std::string(ZXHOST_PATH) + " decode " + stream + " --md5 2> /dev/null", &status));
        EXPECT_EQ(status, 0);
        for (std::string index, md5; md5s >> index >> md5;) ours.push_back(md5);
        EXPECT_EQ(ours, PictureMd5s(reconYuv));
        // The estimate-based decision without the map codes another stream.
        ASSERT_EQ(EncodeWithClassMap(words, 2, other, otherRecon), 0);
        EXPECT_FALSE(FileBytes(other) == FileBytes(stream)) << "the class map changed nothing";
    }
    for (const std::string& p : {stream, recon, dec, other, otherRecon}) std::remove(p.c_str());
}

}  // namespace
}  // namespace zxhost
