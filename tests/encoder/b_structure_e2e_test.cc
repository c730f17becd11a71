// B-picture structures end to end: temporal direct in field pictures and in hierarchies, and
// hierarchies of every level count in frames and in field pairs. Each case encodes camera
// content with `zxhost encode` (library road) and then
//   - every source picture comes out (the lookahead and the picture buffer drain);
//   - FFmpeg's pictures, and ours on every road, equal the encoder's reconstruction;
//   - the slices show the structure the words ask for: direct mode, the two fields of each
//     frame alike (after the IDR picture's pair), reference B pictures in hierarchies of 3
//     levels and more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kWidth = 352, kHeight = 288;

struct StructureCase {
    std::string name;
    std::string source;  // a shared source, 352x288
    uint32_t frames;
    std::string words;  // "-08 ..." and the structure
    bool fields = false;
    int levels = 0;         // "-118"
    bool temporal = false;  // "-44 0"
    // A field stream with a second IDR pair: the multi-picture roads lose the pictures around
    // it (a fault of theirs, whatever the B pictures), so they are left out.
    bool secondIdrPair = false;
};

void PrintTo(const StructureCase& c, std::ostream* os) { *os << c.name; }

std::vector<StructureCase> Cases() {
    std::vector<StructureCase> cases = {
        // Temporal direct where a B field's co-located block refers to the other field of its
        // own frame (the last entry of a field list, past the active references): such
        // blocks must not be coded direct. B_8x8 with direct sub-macroblocks, B_Skip, CAVLC
        // and CABAC, one and two B pictures, more references.
        {"FieldsTemporalMandelB8x8", "mandel", 24, "-150 1 -06 1 -44 0 -08 26", true, 0, true},
        {"FieldsTemporalCavlc", "foreman", 6, "-150 1 -06 1 -44 0 -08 38", true, 0, true},
        {"FieldsTemporalCabac", "foreman", 6, "-150 1 -06 1 -44 0 -08 38 -37 1", true, 0, true},
        {"FieldsTemporalTwoBFiveRefs", "foreman", 6, "-150 1 -06 2 -44 0 -32 5 -08 34", true, 0,
         true},
        // In a hierarchy a non-reference B picture's co-located reference can lie past its
        // list-0 references.
        {"FramesTemporalThreeLevels", "foreman", 6, "-118 3 -44 0 -08 30", false, 3, true},
        {"FramesTemporalFourLevelsCabac", "foreman", 10, "-118 4 -44 0 -37 1 -08 30", false, 4,
         true},
        {"FieldsTemporalThreeLevels", "foreman", 6, "-150 1 -118 3 -44 0 -08 34", true, 3, true},
    };
    // Every level count, on the fast path (the structure lies above the macroblocks): a group
    // and a part of the next, whose B pictures need the first group's anchor; field pairs also
    // with a key interval of 14 fields, which ends groups early.
    for (int levels = 1; levels <= 5; ++levels) {
        const uint32_t group = 1u << (levels - 1);
        const std::string l = std::to_string(levels);
        cases.push_back({"FramesLevels" + l, "foreman", group + 3, "-160 -118 " + l + " -08 30",
                         false, levels});
        cases.push_back({"FieldsLevels" + l, "foreman", group + 3,
                         "-160 -150 1 -118 " + l + " -08 30", true, levels});
        cases.push_back({"FieldsLevels" + l + "KeyEvery14", "foreman", 16,
                         "-160 -150 1 -118 " + l + " -22 14 -08 30", true, levels, false, true});
    }
    return cases;
}

class BStructureEndToEnd : public ::testing::TestWithParam<StructureCase> {};

TEST_P(BStructureEndToEnd, DecodesToTheReconstructionEverywhere) {
    ZX_NEEDS_SHARED();
    const StructureCase& c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    if (kSanitizedBuild && c.frames > 10) GTEST_SKIP() << "long case: optimised builds only";
    const std::string base =
        ::testing::TempDir() + "zx_bstruct_" + std::to_string(getpid()) + "_" + c.name;
    const std::string stream = base + ".264", recon = base + ".rec.yuv";
    int status = 0;
    const std::string log =
        Shell(std::string(ZXHOST_PATH) + " encode " + std::string(ZX_SHARED_DIR) + "/sources/" +
                  c.source + "_352x288.y4m -o " + stream + " --frames " + std::to_string(c.frames) +
                  " --recon " + recon + " --params " + Quoted(c.words) + " 2>&1",
              &status);
    ASSERT_EQ(status, 0) << log;
    const std::vector<uint8_t> reconYuv = ReadFile(recon);
    ASSERT_EQ(reconYuv.size(), size_t{c.frames} * kWidth * kHeight * 3 / 2) << log;

    ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, reconYuv, kWidth, kHeight);
    ExpectEveryRoadShows(ZXHOST_PATH, stream, reconYuv, kWidth, kHeight, !c.secondIdrPair);

    const std::vector<TracedSlice> slices = TracedSlices(stream);
    ASSERT_EQ(slices.size(), size_t{c.frames} * (c.fields ? 2 : 1));
    uint32_t bSlices = 0, referenceB = 0;
    for (size_t i = 0; i < slices.size(); ++i) {
        const TracedSlice& s = slices[i];
        EXPECT_EQ(s.fieldPic, c.fields ? 1 : 0) << "slice " << i;
        if (s.sliceType % 5 == 1) {
            ++bSlices;
            if (s.nalRefIdc != 0) ++referenceB;
        }
        // A field pair: a top field, then the bottom field of the same frame, coded alike
        // (an I or IDR field is followed by a P field).
        if (c.fields && i % 2 == 1) {
            const TracedSlice& first = slices[i - 1];
            EXPECT_EQ(first.bottomField, 0) << "slice " << i - 1;
            EXPECT_EQ(s.bottomField, 1) << "slice " << i;
            EXPECT_EQ(s.frameNum, first.frameNum) << "slice " << i;
            EXPECT_EQ(s.nalRefIdc != 0, first.nalRefIdc != 0) << "slice " << i;
            if (first.sliceType % 5 != 2) {
                EXPECT_EQ(s.sliceType % 5, first.sliceType % 5) << "slice " << i;
            }
        }
    }
    if (c.temporal || c.levels >= 2) {
        EXPECT_GT(bSlices, 0u);
    }
    if (c.levels >= 3) {
        EXPECT_GT(referenceB, 0u);
    }
    if (c.temporal) {
        for (const int64_t v : TracedValues(stream, "direct_spatial_mv_pred_flag")) EXPECT_EQ(v, 0);
    }
    if (!HasFailure()) RemoveFilesOf(base);
}

INSTANTIATE_TEST_SUITE_P(BStructures, BStructureEndToEnd, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zx::test
