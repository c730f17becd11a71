// Rates that hold: what each rate-control road reaches of its bit-rate target, end to end, on
// camera content (the 720p camera stream of the shared corpus, decoded by FFmpeg in the set-up)
// and on the shared sources. Each row encodes with `zxhost encode` on the compressor road
// (the default usage at --bitrate, one pass or --passes) or the library road (option words,
// one pass or every planned pass) and checks
//   - the rate against the target, within the bounds the road's models reach (measured, with
//     margins): a model that stops pursuing its target leaves them;
//   - the summary: silent when the target is met; when the road cannot reach it within the QPs
//     it gives (or the passes it has), the line that says so;
//   - the rate, over a second or more, within the MaxBR of the level the SPS states;
//   - FFmpeg's pictures equal the encoder's reconstruction, and our decoder's MD5s equal
//     FFmpeg's; PSNR-Y against the source at least the row's floor.
// The 720p rows run in the optimised builds only; under the sanitizers a 352x288 cut of the
// camera content takes the same roads in a few pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/profile_level.h"
#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

enum class Road { kLibrary, kCompressor };
enum class Reach {
    kMet,        // within the bounds, and the summary says nothing
    kBeyondQps,  // the target needs QPs beyond the road's: the summary says so
    kPassesRan,  // the passes the block allows end off the target: the summary says so
};

struct RateRow {
    std::string name;
    std::string
        source;  // camera720, cameraCut, mandel720, foreman or foreman scaled (foreman50x30)
    Road road;
    bool passes;
    std::string words;  // library road: option words; compressor road: flags
    uint32_t bitRate;
    uint32_t frames;
    Reach reach;
    double low, high;  // of the rate over the target
    double psnrFloor;  // PSNR-Y, dB
    bool heavy;        // optimised builds only
};

void PrintTo(const RateRow& r, std::ostream* os) { *os << r.name; }

struct SourceFile {
    std::string path;
    uint32_t width, height, fps;
};

// The row's source, made once per process in the scratch directory: the camera stream decoded
// (whole or a 352x288 cut of its middle), the shared mandel scaled to 1280x720 and looped to
// 60 pictures (the loop point is a cut), or the shared foreman as it is.
SourceFile SourceOf(const RateRow& r) {
    const std::string shared = std::string(ZX_SHARED_DIR);
    if (r.source == "foreman") return {shared + "/sources/foreman_352x288.y4m", 352, 288, 25};
    const std::string path = ::testing::TempDir() + "zx_rates_" + std::to_string(getpid()) + "_" +
                             r.source + "_" + std::to_string(r.frames) + ".y4m";
    SourceFile f{path, 1280, 720, 30};
    std::string input = " -i " + shared + "/streams/camera_720p_cabac.264", filter;
    if (r.source == "cameraCut") {
        f.width = 352;
        f.height = 288;
        filter = " -vf crop=352:288:464:216";
    } else if (r.source.rfind("foreman", 0) == 0) {
        // foremanWxH: the shared foreman scaled.
        const std::string size = r.source.substr(7);
        f = {path, static_cast<uint32_t>(std::stoul(size)),
             static_cast<uint32_t>(std::stoul(size.substr(size.find('x') + 1))), 25};
        input = " -i " + shared + "/sources/foreman_352x288.y4m";
        filter = " -vf scale=" + std::to_string(f.width) + ":" + std::to_string(f.height);
    } else if (r.source == "mandel720") {
        f.fps = 25;
        input = " -i " + shared + "/sources/mandel_352x288.y4m";
        filter = " -vf loop=loop=1:size=30:start=0,scale=1280:720";
    }
    if (!std::filesystem::exists(path)) {
        int status = 0;
        (void)Shell("ffmpeg -nostdin -v error -y" + input + filter + " -frames:v " +
                        std::to_string(r.frames) + " -pix_fmt yuv420p -f yuv4mpegpipe -strict -1 " +
                        path,
                    &status);
        if (status != 0) return {};
    }
    return f;
}

std::vector<RateRow> Rows() {
    // The library road's rows carry their words; the target is added to them.
    const auto lib = [](RateRow r) {
        r.words += " -20 " + std::to_string(r.bitRate);
        return r;
    };
    using R = Reach;
    return {
        // 1280x720 camera content, 60 pictures. The default usage's fast path tests its skips
        // as at QP 26 at most: at QP 51 it spends some 330 kbit/s on this content (the fast
        // path without that rule 210), so 300 kbit/s lies just beyond its QPs (measured 341.6
        // and 362.5 kbit/s: the passes code their B pictures again with the references they
        // predict from); at 1 Mbit/s one pass meets the rate (1012.9) and the passes end 6 %
        // short (937.1).
        {"camera720Compressor300k", "camera720", Road::kCompressor, false, "", 300000, 60,
         R::kBeyondQps, 1.08, 1.2, 28.3, true},
        {"camera720CompressorPasses300k", "camera720", Road::kCompressor, true, "", 300000, 60,
         R::kBeyondQps, 1.07, 1.25, 28.0, true},
        {"camera720Compressor1M", "camera720", Road::kCompressor, false, "", 1000000, 60, R::kMet,
         0.95, 1.06, 36.0, true},
        {"camera720CompressorPasses1M", "camera720", Road::kCompressor, true, "", 1000000, 60,
         R::kPassesRan, 0.9, 1.0, 36.2, true},
        // At 4 Mbit/s the passes meet the rate (4061.1).
        {"camera720CompressorPasses4M", "camera720", Road::kCompressor, true, "", 4000000, 60,
         R::kMet, 0.95, 1.05, 44.3, true},
        // The library road's fast path without the usage's words: model C (300.6 and 1030.2
        // kbit/s) and two planned passes without a rate model (283.3 and 919.3: the first
        // pass codes at QP 26, the second is the only one planned from a coded pass).
        lib({"camera720ModelC300k", "camera720", Road::kLibrary, false, "-160 -30 2", 300000, 60,
             R::kMet, 0.95, 1.05, 30.9, true}),
        lib({"camera720Passes300k", "camera720", Road::kLibrary, true, "-160 -10 2", 300000, 60,
             R::kPassesRan, 0.88, 1.05, 30.8, true}),
        lib({"camera720ModelC1M", "camera720", Road::kLibrary, false, "-160 -30 2", 1000000, 60,
             R::kMet, 0.95, 1.07, 37.3, true}),
        lib({"camera720Passes1M", "camera720", Road::kLibrary, true, "-160 -10 2", 1000000, 60,
             R::kPassesRan, 0.85, 1.05, 36.9, true}),
        // Model C's first pass, then the two planned passes (919.2 and 4212.9 kbit/s): each
        // planned from a coded pass at the target's QP, not from QP 26.
        lib({"camera720ModelCPasses1M", "camera720", Road::kLibrary, true, "-160 -30 2 -10 2",
             1000000, 60, R::kPassesRan, 0.88, 1.0, 37.4, true}),
        lib({"camera720ModelCPasses4M", "camera720", Road::kLibrary, true, "-160 -30 2 -10 2",
             4000000, 60, R::kPassesRan, 0.97, 1.1, 45.0, true}),
        lib({"camera720ModelA1M", "camera720", Road::kLibrary, false, "-160 -30 1", 1000000, 60,
             R::kMet, 0.95, 1.05, 37.5, true}),
        lib({"camera720ModelB1M", "camera720", Road::kLibrary, false, "-160 -30 32", 1000000, 60,
             R::kMet, 0.93, 1.05, 34.4, true}),
        // Mandel at 1280x720, 60 pictures, 500 kbit/s: the default usage's model C reaches it
        // within that model's accuracy (574.1 kbit/s), its passes stop at QP 45 above it
        // (563.8); model C alone 567.8 (its step follows the mean of its model constant over
        // every picture, which lags as the QP rises) and two passes 546.7.
        {"mandel720Compressor500k", "mandel720", Road::kCompressor, false, "", 500000, 60, R::kMet,
         1.0, 1.2, 31.7, true},
        {"mandel720CompressorPasses500k", "mandel720", Road::kCompressor, true, "", 500000, 60,
         R::kBeyondQps, 1.07, 1.19, 32.6, true},
        lib({"mandel720ModelC500k", "mandel720", Road::kLibrary, false, "-160 -30 2", 500000, 60,
             R::kMet, 1.0, 1.2, 32.8, true}),
        lib({"mandel720Passes500k", "mandel720", Road::kLibrary, true, "-160 -10 2", 500000, 60,
             R::kPassesRan, 0.95, 1.18, 32.5, true}),
        // Foreman, the default path, 60 pictures: the three models at 400 kbit/s (393.9, 392.2,
        // 436.0) and passes at 800 kbit/s: the first pass at QP 26 is 49 % short, the second
        // steps six QP per halving of the bits to 20 and ends 50 % above (1198.1); a third
        // pass brackets the rate (714.9).
        lib({"foremanModelA400k", "foreman", Road::kLibrary, false, "-30 1", 400000, 60, R::kMet,
             0.93, 1.07, 37.5, true}),
        lib({"foremanModelB400k", "foreman", Road::kLibrary, false, "-30 32", 400000, 60, R::kMet,
             0.93, 1.07, 37.4, true}),
        lib({"foremanModelC400k", "foreman", Road::kLibrary, false, "-30 2", 400000, 60, R::kMet,
             1.0, 1.15, 37.9, true}),
        lib({"foremanTwoPasses800k", "foreman", Road::kLibrary, true, "-10 2", 800000, 60,
             R::kPassesRan, 1.3, 1.65, 41.9, true}),
        lib({"foremanThreePasses800k", "foreman", Road::kLibrary, true, "-10 3", 800000, 60,
             R::kPassesRan, 0.85, 1.05, 39.7, true}),
        // The same roads on a 352x288 cut of the camera content, 12 pictures (every build):
        // 30 kbit/s lies beyond the default usage's QPs (62.0 and 47.6 kbit/s), 300 kbit/s is
        // met by model C, two passes, and model C's pass with two planned ones (280.3, 299.3,
        // 299.2).
        {"cameraCutCompressor30k", "cameraCut", Road::kCompressor, false, "", 30000, 12,
         R::kBeyondQps, 1.95, 2.2, 31.2, false},
        {"cameraCutCompressorPasses30k", "cameraCut", Road::kCompressor, true, "", 30000, 12,
         R::kBeyondQps, 1.5, 1.7, 26.7, false},
        lib({"cameraCutModelC300k", "cameraCut", Road::kLibrary, false, "-160 -30 2", 300000, 12,
             R::kMet, 0.88, 1.05, 43.9, false}),
        lib({"cameraCutPasses300k", "cameraCut", Road::kLibrary, true, "-160 -10 2", 300000, 12,
             R::kPassesRan, 0.93, 1.05, 44.5, false}),
        lib({"cameraCutModelCPasses300k", "cameraCut", Road::kLibrary, true, "-160 -30 2 -10 2",
             300000, 12, R::kMet, 0.95, 1.05, 45.1, false}),
        // Tiny pictures, every picture a sync picture, few passes: the analysis pass coded P
        // pictures where the later passes code I pictures, so the one planned pass came out
        // at 205 (50x30, asked 69 kbit/s) and 139 kbit/s (34x18, asked 54), past the MaxBR of
        // the level written for the asked rate. Measured 66.3 and 55.0 kbit/s.
        lib({"tinySyncPicturesOnePass", "foreman50x30", Road::kLibrary, true,
             "-22 7 -23 1 -160 -10 2 -30 2 -23 1 -10 1 -34 2", 68971, 35, R::kMet, 0.9, 1.05, 29.5,
             false}),
        lib({"tinierSyncPicturesTemporalDirect", "foreman34x18", Road::kLibrary, true,
             "-22 7 -59 -30 2 -23 1 -44 0 -160 -10 1", 54269, 33, R::kMet, 0.95, 1.1, 33.0, false}),
        // One pass with every other picture a sync picture: model C's intra pictures follow its
        // own mean QP and its P pictures theirs, so only its slow overspend step moved them,
        // and 29 pictures came out at 483.7 kbit/s, past level 1.2 (asked 348). The level's
        // rate holds the QPs up: 397.2.
        {"tinySyncEveryOtherPictureCompressor", "foreman200x120", Road::kCompressor, false,
         "--bframes 0 --key H264_NumPartialSyncFrames=2 --key jvtBufferingType=vbr --key "
         "jvtBufferingSizeInSec=4 --key jvtBufferingAvgBps=285417 --key "
         "'jvtExtraParamsStr=-08 46'",
         348000, 29, R::kMet, 1.0, 1.2, 36.0, false},
    };
}

// The level of the stream's first SPS holds its rate (over a second or more: a shorter stream
// is held by the level's buffer), at the byte stream's factor of MaxBR (1200 bit/s, 1500 in
// High).
void ExpectLevelHoldsRate(const std::vector<uint8_t>& bytes, double rate, bool longEnough) {
    size_t i = 0;
    while (i + 6 < bytes.size() &&
           !(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 31) == 7))
        ++i;
    ASSERT_LT(i + 6, bytes.size()) << "no SPS";
    const uint8_t profile = bytes[i + 4], cs3 = (bytes[i + 5] >> 4) & 1, level = bytes[i + 6];
    const bool level1b = level == 11 && cs3 && (profile == 66 || profile == 77);
    const LevelLimits* limits = nullptr;
    for (int k = 0; k < kLevelCount; ++k)
        if (kLevelTable[k].levelIdc == level && (k == 1) == level1b) limits = &kLevelTable[k];
    ASSERT_NE(limits, nullptr) << "level_idc " << int{level};
    if (!longEnough) return;
    EXPECT_LE(rate, limits->maxBr * (profile >= 100 ? 1500.0 : 1200.0))
        << "level_idc " << int{level} << (level1b ? " (1b)" : "");
}

class RatesEndToEnd : public ::testing::TestWithParam<RateRow> {};

TEST_P(RatesEndToEnd, Stream) {
    ZX_NEEDS_SHARED();
    const RateRow& r = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    if (r.heavy && kSanitizedBuild) GTEST_SKIP() << "720p rows run in the optimised builds";
    const SourceFile src = SourceOf(r);
    ASSERT_FALSE(src.path.empty()) << "source " << r.source << " not made";
    const std::string base =
        ::testing::TempDir() + "zx_rates_" + std::to_string(getpid()) + "_" + r.name;
    const std::string stream = base + ".264", recon = base + ".rec.yuv", log = base + ".log";
    std::string command = std::string(ZXHOST_PATH) + " encode " + src.path + " -o " + stream +
                          " --frames " + std::to_string(r.frames);
    if (r.road == Road::kLibrary)
        command += " --params " + Quoted(r.words);
    else
        command += " --bitrate " + std::to_string(r.bitRate) + "bps " + r.words;
    if (r.passes) command += " --passes";
    command += " --recon " + recon;
    int status = 0;
    (void)Shell(command + " > " + log + " 2>&1", &status);
    const std::string printed = ReadText(log);
    ASSERT_EQ(status, 0) << printed;

    const std::vector<uint8_t> bytes = ReadFile(stream);
    const double rate = bytes.size() * 8.0 * src.fps / r.frames;
    const double ratio = rate / r.bitRate;
    std::printf("[ rate ] %s: %.1f kbit/s for %.0f (%+.1f %%)\n", r.name.c_str(), rate / 1000,
                r.bitRate / 1000.0, 100.0 * (ratio - 1.0));
    EXPECT_GE(ratio, r.low) << printed;
    EXPECT_LE(ratio, r.high) << printed;

    ExpectLevelHoldsRate(bytes, rate, r.frames >= src.fps);

    const size_t note = printed.find("not reached");
    switch (r.reach) {
        case Reach::kMet:
            EXPECT_EQ(note, std::string::npos) << printed;
            break;
        case Reach::kBeyondQps:
            ASSERT_NE(note, std::string::npos) << printed;
            EXPECT_TRUE(printed.find("the highest QP the rate control gives", note) !=
                            std::string::npos ||
                        printed.find("where the passes stop", note) != std::string::npos)
                << printed;
            break;
        case Reach::kPassesRan:
            // Within 5 % of the target the passes say nothing.
            if (note != std::string::npos)
                EXPECT_NE(printed.find("ran out", note), std::string::npos) << printed;
            else
                EXPECT_LE(std::fabs(ratio - 1.0), 0.05) << printed;
            break;
    }

    const std::vector<uint8_t> pictures = ReadFile(recon);
    ASSERT_EQ(pictures.size(), size_t{r.frames} * src.width * src.height * 3 / 2);
    ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, pictures, src.width, src.height);
    const double psnr = StreamPsnrY(stream, src.path, r.frames);
    std::printf("[ rate ] %s: PSNR-Y %.2f dB\n", r.name.c_str(), psnr);
    EXPECT_GE(psnr, r.psnrFloor);
    if (r.source != "foreman") {
        std::error_code ec;
        std::filesystem::remove(src.path, ec);
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

INSTANTIATE_TEST_SUITE_P(Rates, RatesEndToEnd, ::testing::ValuesIn(Rows()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zx::test
