// Field-picture streams made by the generator in tests/support, decoded by FFmpeg (the
// independent reference) and by the library as a host drives it: one sample per coded frame,
// both fields of a pair in one sample, pictures taken out in display order by frame id. Every
// picture must match FFmpeg's exactly, with SSE2 and plain kernels, on four threads and under
// multi-picture threading, with the SSE2 field drivers' hit counters showing which ran (the
// row pipeline's for single-slice pictures on the single-picture road).
#include "tests/support/field_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/mpt.h"
#include "decoder/mpt_loops.h"
#include "decoder/sse2_inter/driver_hits.h"
#include "tests/support/simd_switch.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zxhost_decode.h"

namespace zx {
namespace {

using test::FieldStream;
using test::FieldStreamConfig;
using test::FramePlan;

using Frame = test::PlanarFrame;

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zx_field_" + name + "_" +
           std::to_string(::getpid());
}

// The MD5 lines zxhost prints for the stream on a road (it pairs the fields of a frame into one
// sample, as a host's demuxer does); *log receives what it reported.
std::vector<std::string> ZxhostMd5Lines(const FieldStream& s, const std::string& name,
                                        const char* road, std::string* log, bool plain) {
    const std::string in = TempPath(name) + "_host.264";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
        std::fclose(f);
    }
    zxhost::DecodeOptions options;
    options.input = in;
    options.md5 = true;
    options.plainKernels = plain;
    options.verbose = true;  // the roads taken, in the log
    EXPECT_TRUE(zxhost::ParseRoad(road, &options.road, &options.slots)) << road;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = zxhost::RunDecode(options);
    *log = ::testing::internal::GetCapturedStderr();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    std::remove(in.c_str());
    EXPECT_EQ(rc, 0);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(printed.substr(start, end - start));
    }
    return lines;
}

// FFmpeg's frames, in its output order; `errors` receives what it reported.
std::vector<Frame> DecodeWithFfmpeg(const FieldStream& s, const std::string& name,
                                    std::string* errors) {
    const std::string in = TempPath(name) + ".264";
    const std::string yuv = TempPath(name) + ".yuv";
    const std::string log = TempPath(name) + ".log";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fwrite(s.bytes.data(), 1, s.bytes.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "ffmpeg -nostdin -v error -strict 1 -i " + in +
                            " -fps_mode passthrough -vf setpts=N -f rawvideo -pix_fmt yuv420p -y " +
                            yuv + " 2>" + log;
    const int rc = std::system(cmd.c_str());
    std::vector<uint8_t> raw = test::ReadFileBytes(yuv);
    std::vector<uint8_t> err = test::ReadFileBytes(log);
    errors->assign(err.begin(), err.end());
    if (rc != 0) errors->append(" (exit status " + std::to_string(rc) + ")");
    std::remove(in.c_str());
    std::remove(yuv.c_str());
    std::remove(log.c_str());
    const size_t cw = static_cast<size_t>((s.width + 1) / 2);
    const size_t ch = static_cast<size_t>((s.height + 1) / 2);
    const size_t size = static_cast<size_t>(s.width) * static_cast<size_t>(s.height) + 2 * cw * ch;
    std::vector<Frame> frames;
    for (size_t p = 0; p + size <= raw.size(); p += size) {
        frames.emplace_back(raw.begin() + static_cast<ptrdiff_t>(p),
                            raw.begin() + static_cast<ptrdiff_t>(p + size));
    }
    return frames;
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const Frame& a, const Frame& b, int width, int height) {
    if (a.size() != b.size()) {
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    const size_t luma = static_cast<size_t>(width * height);
    const size_t chroma = static_cast<size_t>(((width + 1) / 2) * ((height + 1) / 2));
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const char* plane = i < luma ? "Y" : i < luma + chroma ? "Cb" : "Cr";
        const size_t off = i < luma ? i : (i - luma) % chroma;
        const int w = i < luma ? width : (width + 1) / 2;
        return std::string(plane) + " at (" + std::to_string(off % w) + ", " +
               std::to_string(off / w) + "): " + std::to_string(a[i]) + " vs " +
               std::to_string(b[i]);
    }
    return "none";
}

// A mix of field pairs and frame pictures: I/P, P/P and B/B pairs, P and B frames, field
// pairs referenced by frames and frames referenced by fields. Decoding order; B pictures follow
// the reference frame that is their co-located picture.
std::vector<FramePlan> MixedPlan(bool bottomFirstPairs) {
    const bool bf = bottomFirstPairs;
    return {
        {'f', {'I', 'P'}, 0, true},      {'f', {'P', 'P'}, 3, true, bf},
        {'f', {'B', 'B'}, 1, false},     {'F', {'B', 'B'}, 2, false},
        {'F', {'P', 'P'}, 6, true},      {'f', {'B', 'B'}, 4, false, bf},
        {'f', {'B', 'B'}, 5, false},     {'f', {'P', 'P'}, 9, true},
        {'F', {'B', 'B'}, 7, false},     {'f', {'B', 'B'}, 8, false, bf},
        {'f', {'I', 'P'}, 10, true, bf},
    };
}

// P pictures only, displayed in decoding order (order count types 1 and 2), with one
// non-reference frame and one non-reference field pair.
std::vector<FramePlan> POnlyPlan() {
    return {
        {'f', {'I', 'P'}, 0, true},  {'f', {'P', 'P'}, 1, true},       {'F', {'P', 'P'}, 2, true},
        {'f', {'P', 'P'}, 3, false}, {'f', {'P', 'P'}, 4, true, true}, {'F', {'P', 'P'}, 5, false},
        {'f', {'P', 'P'}, 6, true},  {'F', {'I', 'I'}, 7, true},       {'f', {'P', 'P'}, 8, true},
    };
}

struct StreamCase {
    const char* name;
    FieldStreamConfig config;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

FieldStreamConfig Config(uint32_t seed, bool cabac, int directSpatial) {
    FieldStreamConfig c;
    c.seed = seed;
    c.cabac = cabac;
    c.directSpatial = directSpatial;
    c.frames = MixedPlan(false);
    return c;
}

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    {
        FieldStreamConfig c = Config(11, false, 1);
        // A long-term frame picture referenced by fields and frames. (Long-term field pairs
        // make FFmpeg 5.1 report missing references.)
        c.longTermFrame = 4;
        cases.push_back({"cavlc_main_spatial_long_term", c});
    }
    cases.push_back({"cabac_spatial_long_term_unmarked", test::UnmarkedLongTermConfig(19)});
    // The fields of a long-term frame unmarked one at a time from field pictures.
    cases.push_back(
        {"cavlc_long_term_fields_unmarked_own_parity", test::UnmarkedLongTermFieldsConfig(23, 0)});
    {
        FieldStreamConfig c = test::UnmarkedLongTermFieldsConfig(24, 1);
        c.cabac = true;
        cases.push_back({"cabac_long_term_fields_unmarked_other_parity", c});
        c = test::UnmarkedLongTermFieldsConfig(25, 2);
        c.slicesPerPicture = 2;
        cases.push_back({"cavlc_long_term_fields_unmarked_by_one_pair", c});
    }
    cases.push_back({"cabac_main_temporal", Config(12, true, 0)});
    {
        FieldStreamConfig c = Config(13, false, 0);
        c.high = true;
        c.secondChromaQpOffset = -3;
        c.widthMbs = 11;
        c.frameHeightMbs = 10;
        c.cropBottom = 4;  // 176x144
        c.cropRight = 3;
        c.numRefFrames = 2;
        c.frames = MixedPlan(true);
        cases.push_back({"cavlc_high_cropped_temporal", c});
    }
    {
        FieldStreamConfig c = Config(14, true, 1);
        c.weightedPred = true;
        c.weightedBipredIdc = 1;
        c.numRefFrames = 4;
        c.chromaQpOffset = 10;
        cases.push_back({"cabac_weighted_explicit", c});
    }
    {
        FieldStreamConfig c = Config(15, false, 0);
        c.weightedBipredIdc = 2;
        cases.push_back({"cavlc_weighted_implicit", c});
    }
    {
        FieldStreamConfig c = Config(505, true, 1);
        c.slicesPerPicture = 3;
        c.chromaQpOffset = 10;  // I_PCM edges filter with the chroma QP of QPY 0
        c.frames = MixedPlan(true);
        cases.push_back({"cabac_slices_chroma_offset", c});
    }
    for (int directSpatial = 0; directSpatial <= 1; ++directSpatial) {
        // MBAFF frames (of frame macroblock pairs) among the field pairs.
        FieldStreamConfig c =
            Config(20 + static_cast<uint32_t>(directSpatial), false, directSpatial);
        c.mbaff = true;
        c.high = directSpatial == 1;
        c.frames = MixedPlan(directSpatial == 1);
        cases.push_back({directSpatial ? "cavlc_mbaff_high_spatial" : "cavlc_mbaff_temporal", c});
    }
    {
        // MBAFF frames of several slices (whole pairs, boundaries inside a pair row), some
        // filtered apart (disable_deblocking_filter_idc 2), I, P and B, beside field pairs.
        FieldStreamConfig c = Config(26, false, 1);
        c.mbaff = true;
        c.high = true;
        c.slicesPerPicture = 5;
        c.frames = {
            {'F', {'I', 'I'}, 0, true},  {'F', {'P', 'P'}, 3, true},  {'F', {'B', 'B'}, 1, false},
            {'f', {'B', 'B'}, 2, false}, {'F', {'P', 'P'}, 6, true},  {'F', {'B', 'B'}, 4, false},
            {'F', {'B', 'B'}, 5, false}, {'f', {'P', 'P'}, 9, true},  {'F', {'B', 'B'}, 7, false},
            {'F', {'B', 'B'}, 8, false}, {'F', {'I', 'I'}, 10, true},
        };
        cases.push_back({"cavlc_mbaff_slices", c});
    }
    for (int type = 1; type <= 2; ++type) {
        FieldStreamConfig c = Config(16 + static_cast<uint32_t>(type), type == 1, 1);
        c.pocType = type;
        c.numRefFrames = 2;
        c.frames = POnlyPlan();
        cases.push_back({type == 1 ? "cabac_poc1_p_only" : "cavlc_poc2_p_only", c});
    }
    return cases;
}

class FieldStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FieldStreamTest, MatchesReferenceDecoder) {
    const StreamCase& c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const FieldStream s = test::MakeFieldStream(c.config);
    ASSERT_FALSE(s.bytes.empty()) << "the generator's writers refused the content";
    std::string errors;
    const std::vector<Frame> want = DecodeWithFfmpeg(s, c.name, &errors);
    ASSERT_TRUE(errors.empty()) << "ffmpeg: " << errors;
    ASSERT_EQ(want.size(), s.sampleStart.size());
    const std::vector<size_t> order = test::FieldStreamDisplayOrder(s);
    struct Road {
        const char* name;
        int threads;
        int32_t simd;
        bool multiPicture = false;
        bool loops = false;  // multi-picture: the macroblock loops, else the general decoders
    };
    // Unweighted inter frame pictures go through the SSE2 frame driver, field pictures never
    // do.
    const auto frames = [&](char type) {
        return std::any_of(c.config.frames.begin(), c.config.frames.end(), [&](const FramePlan& f) {
            return f.structure == 'F' && f.type[0] == type;
        });
    };
    const bool unweightedFrames =
        (frames('P') && !c.config.weightedPred) || (frames('B') && c.config.weightedBipredIdc == 0);
    const bool weightedFrames =
        (frames('P') && c.config.weightedPred) || (frames('B') && c.config.weightedBipredIdc != 0);
    // Inter field pictures with and without weighting (every plan has unweighted P fields).
    const auto fields = [&](char type) {
        return std::any_of(c.config.frames.begin(), c.config.frames.end(), [&](const FramePlan& f) {
            return f.structure == 'f' && (f.type[0] == type || f.type[1] == type);
        });
    };
    const bool weightedFields =
        (fields('P') && c.config.weightedPred) || (fields('B') && c.config.weightedBipredIdc != 0);
    const bool unweightedFields =
        (fields('P') && !c.config.weightedPred) || (fields('B') && c.config.weightedBipredIdc == 0);
    for (const Road& road : {Road{"sse2, 1 thread", 1, 1}, Road{"plain, 1 thread", 1, 0},
                             Road{"sse2, 4 threads", 4, 1}, Road{"sse2, multi-picture", 2, 1, true},
                             Road{"plain, multi-picture", 2, 0, true},
                             Road{"sse2, multi-picture loops", 2, 1, true, true},
                             Road{"plain, multi-picture loops", 2, 0, true, true}}) {
        SCOPED_TRACE(road.name);
        test::SimdSwitch simd(road.simd);
        ResetInterDriverHits();
        const uint64_t loopSlices = MbLoopRowPassSlices();
        const test::FieldStreamDecode got = test::DecodeFieldStream(
            s, road.threads, 0, road.multiPicture, road.loops ? 0 : kSliceThreadingGeneralWait);
        const bool sse2 = road.simd == 1;
        const bool mpt = road.multiPicture;
        const bool loops = road.loops;
        // Field and frame pictures alike go through the loops' row passes.
        EXPECT_EQ(MbLoopRowPassSlices() > loopSlices, loops);
        // Frame pictures: the SSE2 frame driver of the road with SSE2 kernels; the loops' row-
        // record one whatever the kernels, but for frames of macroblock pairs, which the loops
        // leave to the general decoders in wait mode.
        const bool recordFrames = loops && !c.config.mbaff;
        const uint64_t frameDriver = InterDriverHits(recordFrames ? InterDriverId::kRecFrameNoWpWait
                                                     : mpt        ? InterDriverId::kCtxFrameNoWpWait
                                                           : InterDriverId::kCtxFrameNoWpNoWait);
        // Field pictures through the field drivers: the non-waiting ones on the single-picture
        // road and the waiting ones under multi-picture threading, over the slice context with
        // the SSE2 kernels only; the loops' row-record ones whatever the kernels.
        const uint64_t field[4] = {InterDriverHits(InterDriverId::kCtxFieldNoWpNoWait),
                                   InterDriverHits(InterDriverId::kCtxFieldWpNoWait),
                                   InterDriverHits(InterDriverId::kCtxFieldNoWpWait),
                                   InterDriverHits(InterDriverId::kCtxFieldWpWait)};
        const uint64_t recField[3] = {InterDriverHits(InterDriverId::kRecFieldNoWpNoWait),
                                      InterDriverHits(InterDriverId::kRecFieldNoWpWait),
                                      InterDriverHits(InterDriverId::kRecFieldWpWait)};
        // The single-picture road with SSE2 kernels sends single-slice pictures (fields, and
        // frames without macroblock pairs) to the row pipeline, whose unweighted inter
        // macroblocks take the non-waiting row-record drivers.
        const bool pipeline = sse2 && !mpt && c.config.slicesPerPicture == 1;
        const bool pipelineFrames = pipeline && !c.config.mbaff;
        const uint64_t recFrame = InterDriverHits(InterDriverId::kRecFrameNoWpNoWait);
        // Its CABAC field rows predict zero-motion macroblocks without residual by a copy or
        // an average of the co-located blocks instead of the driver.
        const uint64_t zeroField = InterDriverHits(InterDriverId::kZeroMotionMbField);
        // Weighted frame pictures of the single-picture road: the weighted drivers' forms
        // without waits, the row-record one on the row pipeline.
        const uint64_t weightedFrame = InterDriverHits(InterDriverId::kCtxFrameWpNoWait);
        const uint64_t recWeightedFrame = InterDriverHits(InterDriverId::kRecFrameWpNoWait);
        if (InterDriverHitsCounted()) {
            EXPECT_EQ(weightedFrame > 0,
                      sse2 && !mpt && weightedFrames && !pipelineFrames && !c.config.mbaff)
                << weightedFrame;
            EXPECT_EQ(recWeightedFrame > 0, pipelineFrames && weightedFrames) << recWeightedFrame;
            EXPECT_EQ(frameDriver > 0,
                      (sse2 || recordFrames) && unweightedFrames && !pipelineFrames)
                << frameDriver;
            EXPECT_EQ(recFrame > 0, pipelineFrames && unweightedFrames) << recFrame;
            EXPECT_EQ(field[0] > 0, sse2 && !mpt && unweightedFields && !pipeline) << field[0];
            EXPECT_EQ(field[1] > 0, sse2 && !mpt && weightedFields) << field[1];
            EXPECT_EQ(field[2] > 0, sse2 && mpt && !loops && unweightedFields) << field[2];
            EXPECT_EQ(field[3] > 0, sse2 && mpt && !loops && weightedFields) << field[3];
            EXPECT_EQ(recField[0] > 0, pipeline && unweightedFields) << recField[0];
            EXPECT_EQ(zeroField > 0, pipeline && unweightedFields && c.config.cabac) << zeroField;
            EXPECT_EQ(recField[1] > 0, loops && unweightedFields) << recField[1];
            EXPECT_EQ(recField[2] > 0, loops && weightedFields) << recField[2];
        }
        for (const std::string& p : got.problems) ADD_FAILURE() << p;
        ASSERT_EQ(got.frames.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(got.frames[i] == want[i])
                << "picture " << i
                << " differs: " << FirstDifference(got.frames[i], want[i], s.width, s.height);
        }
    }
    // The command-line host, from the file: one MD5 line per frame in display order, on each
    // road (the multi-picture ones with fewer slots than pictures, so pictures are due while
    // later ones are in flight). Frames of pairs, which start on the multi-picture roads
    // without waiting for complete references, also with the plain kernels there.
    struct HostRoad {
        const char* road;
        bool plain;
    };
    std::vector<HostRoad> hostRoads = {
        {"slices", false}, {"mpt:2", false}, {"mpt:4", false}, {"mpt:16", false}};
    hostRoads.push_back({c.config.mbaff ? "mpt-general:4" : "mpt-general:3", false});
    if (c.config.mbaff) {
        for (const char* road : {"mpt:2", "mpt:4", "mpt:16", "mpt-general:4"}) {
            hostRoads.push_back({road, true});
        }
    }
    for (const HostRoad& host : hostRoads) {
        const char* road = host.road;
        SCOPED_TRACE(std::string(road) + (host.plain ? ", plain" : ""));
        test::SimdSwitch simd(UseSimdKernels);  // the host switches the kernels off for good
        std::string log;
        const std::vector<std::string> lines = ZxhostMd5Lines(s, c.name, road, &log, host.plain);
        // Frames of pairs with pictures in flight: the general decoder's wait mode.
        EXPECT_EQ(log.find("macroblock pairs decoded in wait mode") != std::string::npos,
                  c.config.mbaff && road[0] == 'm')
            << log;
        ASSERT_EQ(lines.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            zxhost::Md5 m;
            zxhost::Md5Init(&m);
            zxhost::Md5Update(&m, want[i].data(), want[i].size());
            EXPECT_EQ(lines[i], std::to_string(i) + " " + zxhost::Md5Final(&m))
                << "zxhost picture " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FieldStreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zx
