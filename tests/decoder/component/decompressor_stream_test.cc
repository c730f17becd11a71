// Corpus streams decoded through the decompressor's entry points, as a host drives them, with
// every picture's MD5 against the reference decoder's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

struct StreamCase {
    const char* name;
    uint32_t codecType;
    HostOptions options;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class DecompressorStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecompressorStreamTest, EveryPictureMatches) {
    ZX_NEEDS_SHARED();
    const StreamCase& c = GetParam();
    const uint32_t framing = c.codecType == host::FourCC("avc1") ? kFramingLength4 : kFramingAnnexB;
    const HostStream s = LoadHostStream(SharedStreamPath(c.name), framing);
    ASSERT_FALSE(s.samples.empty());
    const std::vector<std::string> want = ReferenceMd5s(c.name);
    ComponentHost hostDriver(s, c.codecType, c.options);
    const std::vector<std::string> got = hostDriver.Run();
    for (size_t k = 0; k < hostDriver.beginStatuses().size(); ++k)
        EXPECT_EQ(hostDriver.beginStatuses()[k], 0) << "BeginBand of frame " << k + 1;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "picture " << i;
}

constexpr uint32_t kAnnexB = host::FourCC("h264");
constexpr uint32_t kAvc1 = host::FourCC("avc1");

INSTANTIATE_TEST_SUITE_P(
    Corpus, DecompressorStreamTest,
    ::testing::Values(StreamCase{"intra_cavlc", kAnnexB, {}}, StreamCase{"p_cabac", kAvc1, {}},
                      StreamCase{"p_cavlc_slices", kAnnexB, {false, true, 1}},
                      StreamCase{"b_cabac_spatial", kAvc1, {}},
                      StreamCase{"b_cavlc", kAvc1, {true, false, -1}},
                      StreamCase{"mbaff_cabac", kAnnexB, {}},
                      StreamCase{"mbaff_cavlc", kAvc1, {true, true, -1}},
                      StreamCase{"crop_odd", kAnnexB, {}}, StreamCase{"crop_odd", kAvc1, {}},
                      StreamCase{"weightb", kAnnexB, {}}, StreamCase{"paff_high", kAnnexB, {}},
                      StreamCase{"field_720x480", kAvc1, {true, true, -1}},
                      // 'usag' 100: several pictures in flight through the macroblock loops.
                      StreamCase{"b_cabac_temporal", kAvc1, {false, true, 100}},
                      StreamCase{"p_cavlc_slices", kAnnexB, {false, true, 100}},
                      StreamCase{"weightp", kAnnexB, {false, true, 100}}),
    [](const auto& i) {
        return std::string(i.param.name) + (i.param.codecType == kAvc1 ? "_avc1" : "_h264") +
               (i.param.options.firstUsage == 100 ? "_usage100" : "");
    });

// A slice header holding an emulation prevention byte, on the component's roads: one picture
// at a time, several in flight ('usag' 100) and out of process. FFmpeg's MD5.
TEST(DecompressorStreamTest, EscapedByteInASliceHeader) {
    ZX_NEEDS_SHARED();
    const HostStream s =
        LoadHostStream(std::string(ZX_SHARED_DIR) + "/repro/wild/escaped-byte-in-slice-header.264",
                       kFramingAnnexB);
    ASSERT_EQ(s.samples.size(), 1u);
    for (const HostOptions& o :
         {HostOptions{}, HostOptions{false, true, 100}, HostOptions{false, false, -1, true}}) {
        ComponentHost hostDriver(s, kAnnexB, o);
        EXPECT_EQ(hostDriver.Run(), std::vector<std::string>{"d2a763ab6eb2c24117f15fb133c2c019"})
            << "usage " << o.firstUsage << (o.fork ? ", out of process" : "");
    }
}

// A picture whose decoding takes longer than any poll would wait (here 0.7 s, held by the
// slot's worker) is still drawn exactly on the multi-picture road: the draw waits for it.
void HoldSomePictures(uint32_t pictureId) {
    if (pictureId == 2 || pictureId == 5) usleep(700000);
}

TEST(DecompressorStreamTest, SlowPicturesAreWaitedForOnTheMultiPictureRoad) {
    ZX_NEEDS_SHARED();
    const StreamCase cases[] = {{"p_cavlc_slices", kAnnexB, {false, true, 100}},
                                {"field_720x480", kAvc1, {false, true, 100}}};
    SetMptDecodeHookForTest(HoldSomePictures);
    for (const StreamCase& c : cases) {
        const uint32_t framing =
            c.codecType == host::FourCC("avc1") ? kFramingLength4 : kFramingAnnexB;
        const HostStream s = LoadHostStream(SharedStreamPath(c.name), framing);
        ASSERT_FALSE(s.samples.empty());
        const std::vector<std::string> want = ReferenceMd5s(c.name);
        ComponentHost hostDriver(s, c.codecType, c.options);
        const std::vector<std::string> got = hostDriver.Run();
        ASSERT_EQ(got.size(), want.size()) << c.name;
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << c.name << " " << i;
    }
    SetMptDecodeHookForTest(nullptr);
}

}  // namespace
}  // namespace zx::test
