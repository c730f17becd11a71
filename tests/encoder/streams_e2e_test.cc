// The encoder's streams of a table of option sets, both roads, against the MD5s of the streams
// the same options wrote before (tests/encoder/stream_md5s.tsv): work on the encoder's speed must
// leave every byte as it was. Each stream also decodes, with FFmpeg and with our decoder, to the
// encoder's reconstruction.
//
// The option sets keep to what no rate decision touches: fixed QPs, one IDR picture, a fast-path
// usage that codes at the QP its quality gives, and two passes without a rate (the QP stays).
// When a change of the stream is intended, ZX_PRINT_STREAM_MD5S=1 prints the table's new rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"

namespace zx::test {
namespace {

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;

struct StreamCase {
    std::string name;
    std::string source;  // foreman, life, mandel, pattern
    uint32_t frames;
    std::string flags;  // zxhost encode's arguments after the input and output
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<StreamCase> Cases() {
    return {
        // The library road at its defaults (the exhaustive point table of radius 16), and the
        // configuration of the speed figures.
        {"foremanDefaults", "foreman", 4, "--road library --qp 27 --threads 1"},
        {"foremanCabacB3Refs4High", "foreman", 5,
         "--road library --qp 27 --cabac --bframes 3 --refs 4 --high --threads 1"},
        {"foremanCabacB3Refs4HighThreads4", "foreman", 5,
         "--road library --qp 27 --cabac --bframes 3 --refs 4 --high --threads 4"},
        {"mandelB1Refs2Cavlc", "mandel", 4,
         "--road library --qp 30 --bframes 1 --refs 2 --threads 1"},
        {"lifeHighCavlc", "life", 3, "--road library --qp 32 --high --threads 1"},
        {"patternSlicesCabacThreads3", "pattern", 4,
         "--road library --qp 26 --slices 3 --cabac --threads 3"},
        // The point table filled on demand (8x8 and larger blocks only, with the 8x8 transform):
        // two references and B pictures, motion up to the picture's edges.
        {"patternHighB2Refs2", "pattern", 5,
         "--road library --qp 26 --high --bframes 2 --refs 2 --threads 1"},
        {"foremanPlainKernelsB1Cabac", "foreman", 4,
         "--road library --qp 29 --bframes 1 --cabac --threads 1 --plain-kernels"},
        // The other point-table searches: step 2 (mode 3), radius 8 (mode 2), and the ring
        // searches (modes 4 and 5).
        {"foremanSearchMode3", "foreman", 4, "--road library --qp 27 --threads 1 --params '-15 3'"},
        {"foremanSearchMode2Radius8B1", "foreman", 4,
         "--road library --qp 27 --bframes 1 --threads 1 --params '-15 2 -26 8'"},
        {"mandelRing5Cabac", "mandel", 4,
         "--road library --qp 27 --cabac --bframes 1 --threads 1 --params '-15 5'"},
        // The fast macroblock path, one thread and five.
        {"foremanFastCabacB2", "foreman", 5,
         "--road library --qp 27 --cabac --bframes 2 --threads 1 --params -160"},
        {"foremanFastRefs2Threads5", "foreman", 5,
         "--road library --qp 30 --refs 2 --threads 5 --params -160"},
        {"patternFastHighCavlc", "pattern", 4,
         "--road library --qp 26 --high --threads 1 --params -160"},
        // Two passes without a rate: the second codes at the first one's QP.
        {"foremanTwoPassesB1", "foreman", 4,
         "--road library --qp 27 --bframes 1 --passes --params '-10 2 -20 0 -30 0'"},
        // The compressor road: the capture usage codes at the QP of its quality (fast path).
        {"foremanComponentCapture", "foreman", 5, "--usage Capture --quality 600"},
        {"mandelComponentCapture", "mandel", 4, "--usage Capture --quality 300"},
    };
}

std::string SourcePath(const std::string& name) {
    return std::string(ZX_SHARED_DIR) + "/sources/" + name + "_352x288.y4m";
}

std::map<std::string, std::string> Fixture() {
    std::map<std::string, std::string> md5s;
    std::ifstream in(std::string(ZX_SOURCE_DIR) + "/tests/encoder/stream_md5s.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string name, md5;
        if (line.empty() || line[0] == '#' || !(row >> name >> md5)) continue;
        md5s[name] = md5;
    }
    return md5s;
}

std::string Md5Of(const std::vector<uint8_t>& bytes) {
    zxhost::Md5 m;
    zxhost::Md5Init(&m);
    zxhost::Md5Update(&m, bytes.data(), bytes.size());
    return zxhost::Md5Final(&m);
}

class EncoderStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EncoderStreams, SameBytesAsBefore) {
    ZX_NEEDS_SHARED();
    const StreamCase& c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    SCOPED_TRACE("flags: " + c.flags);
    const std::string base =
        ::testing::TempDir() + "zx_streams_" + std::to_string(getpid()) + "_" + c.name;
    const std::string stream = base + ".264", recon = base + ".rec.yuv", log = base + ".log";
    int status = 0;
    (void)Shell(std::string(ZXHOST_PATH) + " encode " + SourcePath(c.source) + " -o " + stream +
                    " --frames " + std::to_string(c.frames) + " --recon " + recon + " " + c.flags +
                    " > " + log + " 2>&1",
                &status);
    ASSERT_EQ(status, 0) << ReadText(log);
    const std::vector<uint8_t> bytes = ReadFile(stream);
    const std::string md5 = Md5Of(bytes);
    if (std::getenv("ZX_PRINT_STREAM_MD5S")) std::printf("%s\t%s\n", c.name.c_str(), md5.c_str());
    const std::map<std::string, std::string> fixture = Fixture();
    const auto it = fixture.find(c.name);
    ASSERT_NE(it, fixture.end()) << "no row for " << c.name << " in stream_md5s.tsv";
    EXPECT_EQ(md5, it->second) << "the stream changed (" << bytes.size() << " bytes)";

    const std::vector<uint8_t> reconYuv = ReadFile(recon);
    ASSERT_EQ(reconYuv.size(), size_t{c.frames} * kWidth * kHeight * 3 / 2);
    ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, reconYuv, kWidth, kHeight);
    if (!HasFailure()) RemoveFilesOf(base);
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderStreams, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zx::test
