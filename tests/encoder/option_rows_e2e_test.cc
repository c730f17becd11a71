// Option combinations that once crashed, lost frames, wrote streams decoders misread or were
// taken without a word: each row runs `zxhost encode` on the camera source scaled to a small
// size and checks the exit status, the message, the pictures coded, and that FFmpeg's pictures
// and our decoder's equal --recon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

struct Row {
    std::string name;
    uint32_t width, height, frames;
    std::string args;
    int exit;                // zxhost's exit status
    std::string message;     // a part of the last line on standard error ("" for exit 0)
    bool ourDecoder = true;  // false: the private SEI makes our decoder post-process its output
    std::string rate = "";   // the y4m's frame rate, when not 25:1
    bool everyRoad = false;  // our decoder's pictures checked on every road
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::string Lib(const std::string& words) { return "--road library --params " + Quoted(words); }

std::vector<Row> Rows() {
    const std::string usageCodes = "the usage codes are 0 DefaultSinglePass, 1 Velmora";
    return {
        // Intra 8x8 only, and 8x8-transform candidates only, bring the 8x8 transform and High
        // with them: without it the first had no candidate, the second wrote a picture parameter
        // set without the transform its macroblocks used.
        {"Intra8x8OnlyTurnsOnTheTransform", 16, 16, 1, Lib("-93"), 0, ""},
        {"Transform8x8OnlyTurnsOnTheTransform", 16, 16, 1, Lib("-95"), 0, ""},
        {"Transform8x8OnlyInter", 48, 32, 3, Lib("-95 -06 1"), 0, ""},
        {"Intra8x8OnlyFastPath", 48, 32, 3, Lib("-93 -160"), 0, ""},
        {"Intra8x8OnlyRefusedInMain", 16, 16, 1, Lib("-93 -153 77"), 2,
         "-93 refused with -153 77: the 8x8 transform needs High"},
        {"Transform8x8OnlyRefusedWithoutTheTransform", 16, 16, 1, Lib("-95 -152 0"), 2,
         "-95 refused with -152 0"},
        // Two intra-only switches leave 16x16 alone on the fast path too (it had no candidate).
        {"TwoIntraOnlySwitchesFastPath", 48, 32, 3, Lib("-42 -41 -160"), 0, ""},
        {"TwoIntraOnlySwitchesFastPathPasses", 48, 32, 3,
         "--passes " + Lib("-24 2 -129 -42 -32 4 -41 -160 -160 -10 3"), 0, "", false},
        // Analysis only codes no picture: exit 3, no stream, and the reason.
        {"AnalysisOnlyCodesNoPicture", 48, 32, 3, Lib("-45"), 3, "-45 analyses the pictures"},
        // Per-type QPs with passes: the conflict named.
        {"PerTypeQpWithPassCount", 48, 32, 3, Lib("-28 30 -10 1"), 2,
         "-27/-28/-29 refused with passes"},
        {"PerTypeQpWithPassPreset", 48, 32, 3, Lib("-28 17 -140"), 2,
         "-27/-28/-29 refused with passes"},
        // Monochrome crop units: one column and one row (frames), whatever the padding.
        {"MonochromeCropOddSize", 34, 18, 3, Lib("-151 1"), 0, ""},
        {"MonochromeCropCabacB", 50, 30, 3, Lib("-151 1 -37 1 -06 1"), 0, ""},
        // Every frame coded: multipass sessions with B pictures on the compressor road, and a
        // B hierarchy under a Baseline preset.
        {"CompressorPassesWithB", 16, 16, 3, "--bframes 2 --passes", 0, ""},
        {"CompressorPassesWithThreeB", 16, 16, 10, "--bframes 3 --passes", 0, ""},
        {"BaselinePresetWithHierarchy", 16, 16, 3, Lib("-141 -118 2"), 0, "", false},
        {"BaselinePresetWithDeepHierarchy", 16, 16, 10, Lib("-141 -118 3"), 0, "", false},
        // Per-slice deblocking filters non-reference pictures too: the reconstruction is not
        // filtered a second time when non-reference deblocking is skipped (-43, and passes).
        {"SliceDeblockingSkippedNonReference", 48, 32, 3, Lib("-190 1 -43"), 0, ""},
        {"SliceDeblockingWithPasses", 98, 66, 3, "--passes " + Lib("-190 1 -10 3"), 0, ""},
        // Per-slice deblocking on several threads: a slice was marked reconstructed twice, and
        // a row another thread had filtered in between was filtered again. A race, so one
        // macroblock per slice and many pictures give it many chances.
        {"SliceDeblockingSlicesOnThreads", 16, 256, 300, "--threads 6 --slices 16 " + Lib("-190 1"),
         0, ""},
        // The immediate picture-type decision runs four B pictures: the lookahead holds them
        // (it held one, and lost the earlier pictures of longer runs), or "-06" bounds the run.
        {"ImmediateTypesEveryFrame", 176, 144, 6, Lib("-73 1 0 -66 1 -46 6"), 0, ""},
        {"ImmediateTypesBoundedRun", 48, 32, 8, Lib("-73 1 0 -66 1 -46 6 -06 2"), 0, ""},
        {"ImmediateTypesNoB", 48, 32, 8, Lib("-73 1 0 -66 1 -46 6 -06 0"), 0, ""},
        // A buffer size without a rate is refused (the passes raised the QP to 51 for a buffer
        // of no bits, without end).
        {"BufferSizeWithoutRate", 48, 32, 3, "--qp 18 --passes --key jvtBufferingSizeInSec=0.5", 2,
         "jvtBufferingSizeInSec=0.5 refused: a buffer needs a rate"},
        {"BufferSizeWithRate", 48, 32, 3,
         "--passes --key jvtBufferingType=vbr --key jvtBufferingSizeInSec=0.5 "
         "--key jvtBufferingAvgBps=300000",
         0, ""},
        // Frame rates the encoder does not take are refused on both roads alike.
        {"RateBelowTheRangeCompressor", 16, 16, 1, "", 1,
         "frame rate 1:1001 (0.000999 frames/s) refused: the encoder takes 0.001 to 1000", true,
         "1:1001"},
        {"RateBelowTheRangeLibrary", 16, 16, 1, "--road library", 1,
         "frame rate 1:1001 (0.000999 frames/s) refused", true, "1:1001"},
        {"RateAtTheRangeLibrary", 16, 16, 2, "--road library", 0, "", true, "1:1000"},
        {"RateAtTheRangeCompressor", 16, 16, 2, "", 0, "", true, "1:1000"},
        // A deep analysis batch (-126, or the thread count) holds a picture longer before it
        // is coded: draining takes as many calls as the batch has entries.
        {"DeepAnalysisBatch", 48, 32, 3, Lib("-126 68"), 0, ""},
        {"DeepestAnalysisBatch", 16, 16, 2, Lib("-126 255 -06 3"), 0, ""},
        {"ManyThreadsWithB", 48, 32, 3, "--road library --bframes 3 --threads 64", 0, ""},
        // A sync picture every frame with a preset's hierarchy: every frame once.
        {"SyncEveryFrameWithHierarchy", 16, 16, 3, Lib("-140 -23 1"), 0, "", false},
        // The passes' plan puts no frame between anchors when there are no B pictures.
        {"SyncEveryFrameWithPasses", 16, 16, 3, "--passes " + Lib("-140 -23 1"), 0, "", false},
        {"NoBPicturesWithPasses", 16, 16, 5, "--passes " + Lib("-140 -06 0"), 0, "", false},
        // No level holds 1080p at 130 frames/s: the refusal names the level and its limit.
        {"NoLevelHoldsTheRate", 1920, 1080, 1, Lib("-21 130"), 2,
         "no level holds the stream: macroblocks a second (the frame rate, -21) 1060800, level "
         "5.1 takes 983040"},
        {"NoLevelHoldsTheRateCompressor", 1920, 1080, 1, "--key \"jvtExtraParamsStr=-21 130\"", 2,
         "no level holds the stream: macroblocks a second (the frame rate, -21) 1060800"},
        {"NoLevelHoldsTheRateCompressorPasses", 1920, 1080, 1,
         "--passes --key \"jvtExtraParamsStr=-21 130\"", 2,
         "no level holds the stream: macroblocks a second (the frame rate, -21) 1060800"},
        // Access-key values and preferences outside their range, and usage codes without a
        // preset, are refused with the key and its range.
        {"KeyNonReferenceFrames", 16, 16, 1, "--key H264_NumNonReferenceFrames=-1", 2,
         "H264_NumNonReferenceFrames=-1 refused: the value must be a whole number 0 to 5"},
        {"KeyPartialSyncFrames", 16, 16, 1, "--key H264_NumPartialSyncFrames=-5", 2,
         "H264_NumPartialSyncFrames=-5 refused"},
        {"KeyBufferSeconds", 16, 16, 1, "--key jvtBufferingSizeInSec=-1", 2,
         "jvtBufferingSizeInSec=-1 refused: the value must be a positive number of seconds"},
        {"KeyAverageRate", 16, 16, 1, "--key jvtBufferingAvgBps=-100", 2,
         "jvtBufferingAvgBps=-100 refused"},
        {"KeyBufferingType", 16, 16, 1, "--key jvtBufferingType=bogus", 2,
         "jvtBufferingType=bogus refused: the value must be vbr, VBR, SlidingWindow"},
        {"KeyUsage", 16, 16, 1, "--key H264_CompressorUsage=Bogus", 2,
         "H264_CompressorUsage=Bogus refused"},
        {"PreferenceUsage", 16, 16, 1, "--pref H264_CompressorUsage=velmora", 2,
         "--pref H264_CompressorUsage=velmora refused"},
        {"KeyInRangeTaken", 16, 16, 2,
         "--key H264_NumNonReferenceFrames=2 --key jvtBufferingType=vbr", 0, ""},
        {"UsageCode3", 16, 16, 1, "--usage 3", 2, usageCodes},
        {"UsageCode5", 16, 16, 1, "--usage 5", 2, usageCodes},
        {"UsageCode9", 16, 16, 1, "--usage 9", 2, usageCodes},
        {"UsageCode10", 16, 16, 1, "--usage 10", 2, usageCodes},
        {"UsageCode4", 16, 16, 2, "--usage 4", 0, ""},
        // A non-reference field deblocked into a copy for --recon keeps its parity: it was
        // written as a frame of the field's height, past the copy's planes.
        {"FieldReconCopySmall", 176, 144, 6, Lib("-68 -150 1 -171 1"), 0, ""},
        {"FieldReconCopyCropped", 200, 120, 4,
         "--plain-kernels --high " + Lib("-150 1 -74 -53 -192 1 -193 5"), 0, ""},
        {"FieldReconCopyPreset", 720, 480, 5, Lib("-150 1 -95 -130 -47 -141"), 0, "", false},
        // Temporal direct with B pictures holds one frame more than the references: 16
        // references made max_num_ref_frames 17, which FFmpeg refuses. It codes 15 and says so.
        {"TemporalDirectSixteenReferences", 48, 32, 10, "--refs 16 --bframes 1 " + Lib("-44 0"), 0,
         "--refs 16 (it codes 15 references: with temporal direct"},
        {"TemporalDirectThirtyTwoFieldReferences", 48, 32, 10,
         "--refs 32 --bframes 1 " + Lib("-150 1 -44 0 -37 1"), 0,
         "--refs 32 (it codes 30 references"},
        // A key frame of fields is an IDR first field and an I second field: both IDR, each
        // with its own idr_pic_id, our decoder showed a field alone and lost the rest.
        {"KeyFramesOfFieldsSlicesHigh", 640, 360, 3, "--slices 2 --high " + Lib("-22 1 -150 1"), 0,
         ""},
        {"TemporalDirectDeepHierarchy", 48, 32, 10, Lib("-118 5 -32 16 -44 0"), 0, ""},
        // The low-delay presets plan passes; the first pass typed every field of a stream
        // without B pictures as a non-reference picture waiting for a later reference, so
        // fields were held back and lost (4 pictures for 3 frames of fields, no decoder took it).
        {"LowDelayPresetFields", 176, 144, 3, Lib("-117 -150 1"), 0, ""},
        {"LowDelayPresetBySizeFields", 352, 288, 4, Lib("-128 -150 1 -37 1"), 0, "", false},
        // A rate above the low-delay preset's buffer rate (768 kbit/s): the level came from the
        // buffer (1.3) while the rate model coded past its MaxBR. The buffer takes the rate asked.
        {"LowDelayPresetRateAboveItsBuffer", 176, 144, 10, "--bitrate 1578 " + Lib("-15 3 -117"), 0,
         ""},
        // The analysis pass as the output pass (one pass, a rate model) with fields and no
        // non-reference run: the second field of the key frame was a non-reference field of
        // its own frame_num beside a reference first field, and FFmpeg decoded nothing.
        {"AnalysisPassFieldsAreReferencesAlike", 16, 16, 2,
         "--bitrate 97 --threads 1 --cabac " + Lib("-10 1 -30 2 -20 188977 -150 1 -59"), 0, ""},
        // A field of one slice is written with disable_deblocking_filter_idc 0 where 2 was asked
        // (the same filter): FFmpeg filtered fields of idc 2 otherwise than their reconstruction.
        {"OneSliceFieldsFilteredAsAsked", 200, 120, 6,
         "--bframes 1 --qp 30 " + Lib("-153 100 -152 1 -24 2 -32 3 -150 1"), 0, "", true, "", true},
        {"OneSliceFieldsOffsetMode", 176, 144, 3, "--qp 30 " + Lib("-24 4 -150 1"), 0, "", true, "",
         true},
        // Fields of several slices filtered apart (idc 2): FFmpeg predicted intra macroblocks
        // of such fields from filtered samples, far from any slice edge too, and no other
        // syntax codes the same filter. Refused, B fields and the offset mode too; frames of
        // several slices filtered apart, with B pictures, decode alike everywhere.
        {"FieldSlicesFilteredApartRefused", 176, 144, 3, "--slices 2 " + Lib("-24 2 -150 1"), 2,
         "-24 2 refused with field coding (-150 1) and 2 slices (-34)"},
        {"FieldSlicesFilteredApartBOffsetsRefused", 176, 144, 3,
         "--bframes 1 --slices 3 --cabac " + Lib("-24 4 -150 1"), 2,
         "-24 4 refused with field coding (-150 1) and 3 slices (-34)"},
        {"FieldSlicesOfAPresetFilteredApartRefused", 176, 144, 3, Lib("-74 -24 2 -150 1"), 2,
         "-24 2 refused with field coding (-150 1) and 2 slices (-34)"},
        // Usage kind 1 opens each stacked sub-picture with slices filtered apart.
        {"FieldSubPicturesRefused", 176, 576, 3, Lib("-101 v -06 0 -150 1"), 2,
         "usage kind 1 (-101 v) refused with field coding (-150 1) at 176x576"},
        {"FrameSubPicturesFilteredApart", 176, 288, 3, Lib("-101 v -06 0"), 0, "", true, "", true},
        {"FrameSlicesFilteredApartB", 176, 144, 6, "--bframes 1 --slices 3 " + Lib("-24 2"), 0, "",
         true, "", true},
        {"FrameSlicesFilteredApartBOffsets", 176, 144, 6,
         "--bframes 2 --slices 3 --cabac " + Lib("-24 4"), 0, "", true, "", true},
        // The multipass preset aims its later passes at the reference pictures' bits and kept
        // the non-reference B pictures of the pass before: their bytes predicted from the
        // references as that pass coded them, so FFmpeg's pictures differed from --recon.
        {"PassesCodeAgainWhatPredictsFromRecodedReferences", 176, 144, 20,
         "--key H264_NumPartialSyncFrames=7 --keyint 7 --refs 2 --bitrate 1600 --key "
         "'jvtExtraParamsStr=-08 11' --bframes 3 --passes",
         0, ""},
    };
}

// The camera source scaled to width x height, ten pictures or `frames` when more, made once per
// process.
std::string CameraSource(uint32_t width, uint32_t height, uint32_t frames = 10) {
    if (frames < 10) frames = 10;
    const std::string path = ::testing::TempDir() + "zx_rows_" + std::to_string(getpid()) + "_" +
                             std::to_string(width) + "x" + std::to_string(height) + "_" +
                             std::to_string(frames) + ".y4m";
    if (!std::filesystem::exists(path)) {
        int status = 0;
        // The camera source holds 60 pictures: longer sources loop it.
        const std::string loop = frames > 60 ? "-stream_loop -1 " : "";
        (void)Shell("ffmpeg -nostdin -v error -y " + loop + "-i " + std::string(ZX_SHARED_DIR) +
                        "/sources/foreman_352x288.y4m -vf scale=" + std::to_string(width) + ":" +
                        std::to_string(height) + " -frames:v " + std::to_string(frames) +
                        " -strict -1 " + path,
                    &status);
        if (status != 0) return "";
    }
    return path;
}

class OptionRows : public ::testing::TestWithParam<Row> {};

TEST_P(OptionRows, CodeEveryFrameOrRefuseWithTheReason) {
    ZX_NEEDS_SHARED();
    const Row& r = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
    std::string source = CameraSource(r.width, r.height, r.frames);
    ASSERT_FALSE(source.empty());
    const std::string base =
        ::testing::TempDir() + "zx_row_" + std::to_string(getpid()) + "_" + r.name;
    if (!r.rate.empty()) {
        int made = 0;
        (void)Shell("(head -n 1 " + source + " | sed 's/ F25:1/ F" + r.rate + "/'; tail -n +2 " +
                        source + ") > " + base + ".src.y4m",
                    &made);
        ASSERT_EQ(made, 0);
        source = base + ".src.y4m";
    }
    const std::string stream = base + ".264", recon = base + ".rec.yuv", log = base + ".log";
    int status = 0;
    (void)Shell(std::string(ZXHOST_PATH) + " encode " + source + " -o " + stream + " --recon " +
                    recon + " --frames " + std::to_string(r.frames) + " " + r.args + " 2> " + log,
                &status);
    const std::string text = ReadText(log);
    EXPECT_EQ(status, r.exit) << text;
    if (!r.message.empty()) {
        EXPECT_NE(text.find(r.message), std::string::npos) << text;
    }
    if (r.exit != 0) {
        EXPECT_FALSE(std::filesystem::exists(stream)) << "no stream is left";
    } else {
        const std::vector<uint8_t> want = ReadFile(recon);
        EXPECT_EQ(want.size(), size_t{r.width} * r.height * 3 / 2 * r.frames) << "every frame";
        if (r.ourDecoder) {
            ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, want, r.width, r.height);
            if (r.everyRoad)
                ExpectEveryRoadShows(ZXHOST_PATH, stream, want, r.width, r.height, true);
        } else {
            const std::string decoded = base + ".ffmpeg.yuv";
            EXPECT_EQ(FfmpegToI420(stream, "-xerror", decoded, base + ".ffmpeg.err"), 0);
            EXPECT_EQ(FirstI420Mismatch(ReadFile(decoded), want, r.width, r.height), "");
        }
    }
    RemoveFilesOf(base);
}

// The analysis batch follows the thread count; the stream does not.
TEST(OptionRowsThreads, TheStreamIsTheSameAtEveryThreadCount) {
    ZX_NEEDS_SHARED();
    if (!HaveFfmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
    const std::string source = CameraSource(48, 32);
    ASSERT_FALSE(source.empty());
    const std::string base = ::testing::TempDir() + "zx_row_threads_" + std::to_string(getpid());
    std::vector<std::vector<uint8_t>> streams;
    for (const char* threads : {"1", "8", "64"}) {
        const std::string out = base + "." + threads + ".264";
        int status = 0;
        (void)Shell(std::string(ZXHOST_PATH) + " encode " + source + " -o " + out +
                        " --frames 5 --road library --bframes 3 --threads " + threads +
                        " 2> /dev/null",
                    &status);
        EXPECT_EQ(status, 0) << threads << " threads";
        streams.push_back(ReadFile(out));
    }
    EXPECT_FALSE(streams[0].empty());
    EXPECT_EQ(streams[0], streams[1]);
    EXPECT_EQ(streams[0], streams[2]);
    RemoveFilesOf(base);
}

INSTANTIATE_TEST_SUITE_P(Encoder, OptionRows, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

}  // namespace
}  // namespace zx::test
