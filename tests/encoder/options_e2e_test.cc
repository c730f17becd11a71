// The coding options end to end: each case encodes a few pictures of a shared source (or of a
// source FFmpeg derives from one: scaled, cropped, stacked) with `zxhost encode`, and then
//   - FFmpeg's pictures and our decoder's MD5s equal the encoder's reconstruction;
//   - PSNR-Y against the source is at least x264's at the same QP minus 1 dB;
//   - identity: the plain kernels and one thread write the stream of the SSE2 kernels and
//     eight threads;
//   - the stream's headers carry what the option asks for (FFmpeg's header trace).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kFrames = 4;
constexpr double kPsnrMargin = 1.0;

struct Source {
    std::string name;
    uint32_t width = 352, height = 288;
    std::string path;
};

// A shared source, or one of tests/encoder/derived_sources.tsv made once per process by its
// FFmpeg filter.
Source SourceNamed(const std::string& name) {
    const std::string shared = std::string(ZX_SHARED_DIR) + "/sources/";
    if (name == "life" || name == "mandel" || name == "pattern")
        return {name, 352, 288, shared + name + "_352x288.y4m"};
    std::ifstream in(std::string(ZX_SOURCE_DIR) + "/tests/encoder/derived_sources.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string n, base, filter;
        uint32_t w = 0, h = 0;
        if (!(row >> n >> base >> w >> h >> filter) || n != name) continue;
        Source s{name, w, h,
                 ::testing::TempDir() + "zx_src_" + std::to_string(getpid()) + "_" + name + ".y4m"};
        if (!std::filesystem::exists(s.path)) {
            int status = 0;
            (void)Shell("ffmpeg -nostdin -v error -y -i " + shared + base +
                            "_352x288.y4m -frames:v " + std::to_string(kFrames) +
                            " -filter_complex " + Quoted("[0:v]" + filter) + " -strict -1 " +
                            s.path,
                        &status);
            if (status != 0) s.path.clear();
        }
        return s;
    }
    return {name, 0, 0, ""};
}

// What a case checks of the stream beyond exactness; "" or the fault.
using StreamCheck = std::function<std::string(const std::string& stream)>;

struct OptionCase {
    std::string name;
    std::string source;
    std::string words;
    int32_t qp;                   // of the x264 reference; 0: no PSNR floor (rate-controlled)
    bool identity = true;         // no SSE2-only feature is on
    StreamCheck check = {};       // the headers the option must produce
    std::string without = "";     // the stream differs from the one of the words without these
    double margin = kPsnrMargin;  // below x264's PSNR-Y
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// Every value of the element equals `want` (and there is at least one).
StreamCheck AllEqual(const std::string& element, int64_t want) {
    return [=](const std::string& stream) -> std::string {
        const std::vector<int64_t> v = TracedValues(stream, element);
        if (v.empty()) return element + " not in the stream";
        for (const int64_t x : v)
            if (x != want)
                return element + " " + std::to_string(x) + ", wanted " + std::to_string(want);
        return "";
    };
}

StreamCheck Both(StreamCheck a, StreamCheck b) {
    return [=](const std::string& stream) {
        const std::string e = a(stream);
        return e.empty() ? b(stream) : e;
    };
}

// `slices` slices in each of the kFrames pictures.
StreamCheck SlicesPerPicture(uint32_t slices) {
    return [=](const std::string& stream) -> std::string {
        const size_t n = TracedValues(stream, "first_mb_in_slice").size();
        return n == size_t{slices} * kFrames
                   ? ""
                   : std::to_string(n) + " slices in " + std::to_string(kFrames) + " pictures";
    };
}

std::vector<OptionCase> Cases() {
    const std::string p26 = "-06 0 -08 26";
    return {
        // Rolling intra refresh: one position, one per slice, two positions; every mode signals
        // constrained intra prediction.
        {"mandelRefreshOne", "mandel", p26 + " -40 1", 26, true,
         AllEqual("constrained_intra_pred_flag", 1)},
        {"mandelRefreshPerSlice", "mandel", p26 + " -40 2 -34 3", 26, true,
         Both(AllEqual("constrained_intra_pred_flag", 1), SlicesPerPicture(3))},
        {"mandelRefreshTwoCabac", "mandel", "-06 0 -08 32 -37 1 -40 3", 32, true,
         AllEqual("constrained_intra_pred_flag", 1)},
        // The weighted slice layout of the preset with the broadcast usage: 8 slices.
        {"mandel480WeightedSlices", "mandel480x320", "-67 -101 b -08 26", 26, true,
         SlicesPerPicture(8)},
        // Deblocking mode 2 below the QP threshold becomes mode 1 (no filtering); above it,
        // it stays 2.
        {"mandelDeblockBelowQpThreshold", "mandel", p26 + " -24 2 -113 30", 26, true,
         AllEqual("disable_deblocking_filter_idc", 1)},
        {"mandelDeblockAboveQpThreshold", "mandel", p26 + " -24 2 -113 20", 26, true,
         AllEqual("disable_deblocking_filter_idc", 2)},
        // Adaptive QP moves each macroblock up to a quarter of the picture QP away from it,
        // by its activity: no fixed-QP floor; the stream is not the one without it.
        {"mandelAdaptiveQp", "mandel", p26 + " -64 1", 0, true, {}, "-64 1"},
        {"mandelAdaptiveQpCabacB", "mandel", "-06 1 -08 26 -37 1 -64 1", 0, true, {}, "-64 1"},
        // Luma only: chroma_format_idc 0; the recon's chroma is 128, as decoders output it.
        {"mandelLumaOnly", "mandel", p26 + " -151 1 -153 100", 26, true,
         AllEqual("chroma_format_idc", 0)},
        {"mandelLumaOnlyCabacB", "mandel", "-06 1 -08 26 -37 1 -151 1 -153 100", 26, true,
         AllEqual("chroma_format_idc", 0)},
        {"mandelLumaOnlyCabacIntra8x8", "mandel", "-22 1 -08 26 -37 1 -151 1 -153 100 -152 1", 26,
         true, AllEqual("chroma_format_idc", 0)},
        // Luma-only pictures need the High profile: a Main request becomes High.
        {"mandelLumaOnlyMainBecomesHigh", "mandel", "-06 1 -08 26 -151 1", 26, true,
         Both(AllEqual("profile_idc", 100), AllEqual("chroma_format_idc", 0))},
        // A 200x120 picture: cropped from 208x128, right 4 and bottom 4 in chroma units.
        {"pattern200x120Cropped", "pattern200x120", p26, 26, true,
         Both(AllEqual("frame_crop_right_offset", 4), AllEqual("frame_crop_bottom_offset", 4))},
        {"pattern200x120CroppedB", "pattern200x120", "-06 1 -08 26 -37 1", 26, true,
         AllEqual("frame_cropping_flag", 1)},
        // Three sub-pictures under the rate control of usage kind 1 (ring search is not built:
        // the default path's search "-15 2" stands in for it).
        {"mandelStackSubPictures", "mandelStack176x432", "-06 0 -101 v -15 2", 0, true,
         AllEqual("deblocking_filter_control_present_flag", 1)},
        // Field pictures (each frame submitted as its two fields), with B fields between
        // anchor fields. x264 codes no field pictures (its interlaced mode chooses per
        // macroblock pair, frame pairs on these progressive sources): field pictures of a
        // progressive source lose about 1.7 dB at the same QP, so their floor is 2 dB below.
        {"mandelFieldsCavlcP", "mandel", "-06 0 -08 26 -150 1", 26, true,
         AllEqual("field_pic_flag", 1), "", 2.0},
        {"mandelFieldsCavlcB", "mandel", "-06 1 -08 26 -150 1", 26, true,
         AllEqual("field_pic_flag", 1), "", 2.0},
        {"mandelFieldsCabacB", "mandel", "-06 1 -08 32 -150 1 -37 1", 32, true,
         AllEqual("field_pic_flag", 1), "", 2.0},
    };
}

std::string Encode(const Source& s, const std::string& words, const std::string& out,
                   const std::string& flags) {
    const std::string log = out + ".log";
    int status = 0;
    (void)Shell(std::string(ZXHOST_PATH) + " encode " + s.path + " -o " + out + " --frames " +
                    std::to_string(kFrames) + " --params " + Quoted(words) + " " + flags + " > " +
                    log + " 2>&1",
                &status);
    return status == 0 ? ""
                       : "zxhost encode failed (" + std::to_string(status) + "): " + ReadText(log);
}

class OptionEndToEnd : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionEndToEnd, Stream) {
    ZX_NEEDS_SHARED();
    const OptionCase& c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    SCOPED_TRACE("words: " + c.words);
    const Source s = SourceNamed(c.source);
    ASSERT_FALSE(s.path.empty()) << "source " << c.source << " not made";
    const std::string base =
        ::testing::TempDir() + "zx_opt_" + std::to_string(getpid()) + "_" + c.name;
    const std::string stream = base + ".264", recon = base + ".rec.yuv";
    ASSERT_EQ(Encode(s, c.words, stream, "--threads 8 --recon " + recon), "");
    const std::vector<uint8_t> reconYuv = ReadFile(recon);
    ASSERT_EQ(reconYuv.size(), size_t{kFrames} * s.width * s.height * 3 / 2);
    ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, reconYuv, s.width, s.height);
    if (c.check) {
        EXPECT_EQ(c.check(stream), "");
    }
    const std::vector<uint8_t> bytes = ReadFile(stream);
    if (c.qp > 0) {
        X264Reference ref;
        // Words that start with an intra interval of 1 code intra pictures only.
        const char* kind = c.words.rfind("-22 1 ", 0) == 0 ? "ionly" : "ipb";
        ASSERT_TRUE(FindX264Reference(kind, c.source, c.qp, kFrames, &ref))
            << "no x264 row for " << c.source << " QP " << c.qp << ": run tools/x264-reference.sh";
        const double psnr = StreamPsnrY(stream, s.path, kFrames);
        EXPECT_GE(psnr, ref.psnr - c.margin) << "x264 " << ref.psnr << " dB";
        std::printf("[ options ] %s: PSNR-Y %.3f dB (floor %.3f), %zu bytes = %.3f x x264\n",
                    c.name.c_str(), psnr, ref.psnr - c.margin, bytes.size(),
                    static_cast<double>(bytes.size()) / ref.bytes);
    }
    if (c.identity) {
        ASSERT_EQ(Encode(s, c.words, base + ".plain.264", "--plain-kernels"), "");
        ASSERT_EQ(Encode(s, c.words, base + ".t1.264", "--threads 1"), "");
        EXPECT_TRUE(ReadFile(base + ".plain.264") == bytes) << "the plain kernels differ";
        EXPECT_TRUE(ReadFile(base + ".t1.264") == bytes) << "one thread differs from eight";
    }
    if (!c.without.empty()) {
        std::string words = c.words;
        words.erase(words.find(c.without), c.without.size());
        ASSERT_EQ(Encode(s, words, base + ".without.264", ""), "");
        EXPECT_FALSE(ReadFile(base + ".without.264") == bytes)
            << "'" << c.without << "' did nothing";
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

INSTANTIATE_TEST_SUITE_P(Options, OptionEndToEnd, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zx::test
