// Corpus streams through the out-of-process road: the band entry points in this process, the
// decoder in a helper process, every picture's MD5 against the reference decoder's, and
// nothing of the road left behind once the instance is closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "decoder/component/fork_shared.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/open_files.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kAnnexB = host::FourCC("h264");
constexpr uint32_t kAvc1 = host::FourCC("avc1");

// The reply bound of the road is a display deadline; under the sanitizers a picture's
// conversion alone can take longer, and these tests are about the pictures.
ForkRoadSettings PatientSettings() {
    ForkRoadSettings s;
    s.timeouts.replyMs = 10000;
    return s;
}

struct ForkCase {
    const char* name;
    uint32_t codecType;
    bool options;  // frame options and the data-loading callback
};

void PrintTo(const ForkCase& c, std::ostream* os) { *os << c.name; }

class ForkStreamTest : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkStreamTest, EveryPictureMatchesAndNothingIsLeft) {
    ZX_NEEDS_SHARED();
    const ForkCase& c = GetParam();
    const uint32_t framing = c.codecType == kAvc1 ? kFramingLength4 : kFramingAnnexB;
    const HostStream s = LoadHostStream(SharedStreamPath(c.name), framing);
    ASSERT_FALSE(s.samples.empty());
    const std::vector<std::string> want = ReferenceMd5s(c.name);
    const size_t fdsBefore = CountEntries("/proc/self/fd");
    const size_t shmBefore = CountEntries("/dev/shm");
    const ForkRoadSettings settings = PatientSettings();
    {
        HostOptions o;
        o.fork = true;
        o.forkSettings = &settings;
        o.frameOptions = c.options;
        o.streamer = c.options;
        ComponentHost hostDriver(s, c.codecType, o);
        ASSERT_EQ(hostDriver.configured(), 0);
        const std::vector<std::string> got = hostDriver.Run();
        const ForkRoadStats stats = ForkRoadStatsOf(hostDriver.instance());
        EXPECT_EQ(stats.helpersStarted, 1u);
        EXPECT_GT(stats.helperPid, 0);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "picture " << i;
        // The helper ended as asked, and (under the address sanitizer) without a leak.
        EXPECT_EQ(hostDriver.CloseFork(), 0);
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(CountEntries("/dev/shm"), shmBefore);
}

// A frame whose slice is cut short decodes with a failure and leaves its picture, concealed:
// the in-process band entry points and the out-of-process road draw it as the library does.
TEST(ForkStream, ConcealedPicturesAreDrawnInProcessAndThroughTheHelper) {
    ZX_NEEDS_SHARED();
    HostStream s = LoadHostStream(SharedStreamPath("intra_cavlc"), kFramingAnnexB);
    s.samples.resize(3);
    s.displayOrder = {0, 1, 2};
    s.samples[1].resize(s.samples[1].size() / 2);
    TestDecoder library(LoadNalUnits(SharedStreamPath("intra_cavlc")));
    FrameTimeRecord time;
    InitFrameTimeRecord(&time);
    const auto decode = [&](uint32_t id, Bytes& sample) {
        return JVTLibDecoDecodeFrame(id, kFramingAnnexB, static_cast<uint32_t>(sample.size()),
                                     &time, sample.data(), library.ctx(), 0);
    };
    // Drawn in the hosts' order: the first picture before the second is decoded (the
    // concealment copies from a reference picture only while it is still held).
    ASSERT_EQ(decode(1, s.samples[0]), Status::kOk);
    ASSERT_FALSE(library.Draw(1).empty());
    ASSERT_NE(decode(2, s.samples[1]), Status::kOk);
    const Bytes drawn = library.Draw(2);
    ASSERT_FALSE(drawn.empty());
    const std::string concealed = zxhost::PictureMd5From2vuy(
        drawn.data(), 2 * static_cast<uint32_t>(s.visibleWidth), s.visibleWidth, s.visibleHeight);
    const ForkRoadSettings settings = PatientSettings();
    for (const bool fork : {false, true}) {
        HostOptions o;
        o.fork = fork;
        o.forkSettings = fork ? &settings : nullptr;
        ComponentHost h(s, kAnnexB, o);
        const std::vector<std::string> got = h.Run();
        ASSERT_EQ(got.size(), 3u) << fork;
        EXPECT_EQ(got[1], concealed) << fork;
        EXPECT_EQ(got[2], ReferenceMd5s("intra_cavlc")[2]) << fork;
    }
}

// A reference frame whose decode fails without a picture, with the frames after it already
// begun: however soon the helper is done with each frame (here before the host asks for it),
// the failed frame's end gives up nothing after it, and the road draws the pictures that the
// in-process band entry points draw.
TEST(ForkStream, FailedReferenceGivesUpNothingWhateverTheHelpersPace) {
    ZX_NEEDS_SHARED();
    HostStream s = LoadHostStream(SharedStreamPath("p_cabac"), kFramingAnnexB);
    s.samples.resize(6);
    s.displayOrder = {0, 1, 2, 3, 4, 5};
    // The second frame's slice header names a macroblock far past the picture: it fails and
    // leaves no picture.
    for (size_t i = 0; i + 4 < s.samples[1].size(); ++i) {
        if (s.samples[1][i] == 0 && s.samples[1][i + 1] == 0 && s.samples[1][i + 2] == 1 &&
            (s.samples[1][i + 3] & 31) == 1) {
            s.samples[1][i + 4] = 0;
            s.samples[1][i + 5] = 0x10;
            break;
        }
    }
    const std::vector<std::string> inProcess = ComponentHost(s, kAnnexB).Run();
    ASSERT_EQ(inProcess.size(), 6u);
    EXPECT_TRUE(inProcess[1].empty());
    const ForkRoadSettings settings = PatientSettings();
    HostOptions o;
    o.fork = true;
    o.forkSettings = &settings;
    ComponentHost h(s, kAnnexB, o);
    ASSERT_EQ(h.Start(), 0);
    for (size_t k = 0; k < s.samples.size(); ++k) {
        ASSERT_EQ(h.Begin(k, static_cast<uint32_t>(k + 1)), 0);
        const FrameRecord& fr = h.frames()[k];
        ASSERT_LT(fr.slotIndex, kForkSlots);
        const FrameRecord& slot = h.instance()->slots[fr.slotIndex];
        for (int n = 0; n < 5000 && Shared(slot.decoded) < kSlotDecoded; ++n) usleep(1000);
        host::ZXDecompressRecord drp = h.Record(k);
        (void)JVTDecoDecodeBand_ForkH264(h.instance(), &drp);
    }
    std::vector<std::string> got;
    for (size_t k = 0; k < s.samples.size(); ++k) got.push_back(h.DrawAndEnd(k));
    EXPECT_EQ(got, inProcess);
}

// A host keeps frames begun and undrawn while the road's ring of 200 slots comes round again:
// one frame until the end of the stream, and for a while more frames than there are slots. The
// frames it keeps are passed over (or parked, once it keeps every slot) and drawn when their
// turn comes; no wait on the helper ends by its bound, and the pictures are the in-process
// band entry points'.
TEST(ForkStream, FramesTheHostKeepsPastTheSlotRingAreDrawnWhenDue) {
    ZX_NEEDS_SHARED();
    const HostStream one = LoadHostStream(SharedStreamPath("intra_cavlc"), kFramingAnnexB);
    ASSERT_FALSE(one.samples.empty());
    HostStream s = one;
    s.samples.clear();
    while (s.samples.size() < 2 * static_cast<size_t>(kForkSlots) + 60)
        s.samples.insert(s.samples.end(), one.samples.begin(), one.samples.end());
    const size_t n = s.samples.size();
    const size_t held = kForkSlots + 30;
    s.displayOrder = {held};
    for (size_t k = 1; k < n; ++k) {
        if (k != held) s.displayOrder.push_back(k);
    }
    s.displayOrder.push_back(0);
    const std::vector<std::string> inProcess = ComponentHost(s, kAnnexB).Run();
    ASSERT_EQ(inProcess.size(), n);
    // The frames kept longest are gone from the decoder's store when their turn comes, in
    // process as well; the others are drawn.
    EXPECT_GT(std::count_if(inProcess.begin(), inProcess.end(),
                            [](const std::string& m) { return !m.empty(); }),
              static_cast<std::ptrdiff_t>(n / 2));
    const ForkRoadSettings settings = PatientSettings();
    HostOptions o;
    o.fork = true;
    o.forkSettings = &settings;
    const uint64_t timedOutBefore = ForkRoadTimedOutWaits();
    ComponentHost h(s, kAnnexB, o);
    EXPECT_EQ(h.Run(), inProcess);
    EXPECT_EQ(ForkRoadTimedOutWaits(), timedOutBefore);
    EXPECT_EQ(ForkRoadStatsOf(h.instance()).helpersStarted, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ForkStreamTest,
    ::testing::Values(
        ForkCase{"b_cabac_spatial", kAnnexB, false}, ForkCase{"b_cabac_temporal", kAnnexB, false},
        ForkCase{"b_cavlc", kAnnexB, false}, ForkCase{"cabac_slices", kAnnexB, false},
        ForkCase{"constrained_intra", kAnnexB, false}, ForkCase{"cqm_jvt", kAnnexB, false},
        ForkCase{"crop_odd", kAnnexB, false}, ForkCase{"hd_720p", kAnnexB, false},
        ForkCase{"high_8x8", kAnnexB, false}, ForkCase{"hrd_sei", kAnnexB, false},
        ForkCase{"intra_cavlc", kAnnexB, false}, ForkCase{"mbaff_cabac", kAnnexB, false},
        ForkCase{"mbaff_cavlc", kAnnexB, false}, ForkCase{"open_gop", kAnnexB, false},
        ForkCase{"p_cabac", kAnnexB, false}, ForkCase{"p_cavlc_slices", kAnnexB, false},
        ForkCase{"weightb", kAnnexB, false}, ForkCase{"weightp", kAnnexB, false},
        ForkCase{"p_cabac", kAvc1, true}, ForkCase{"b_cabac_spatial", kAvc1, false},
        ForkCase{"mbaff_cavlc", kAvc1, true}, ForkCase{"crop_odd", kAvc1, true},
        ForkCase{"hd_720p", kAvc1, false},
        // Field pairs, each handed over in one sample with a frame number of its own.
        ForkCase{"paff_cabac", kAnnexB, false}, ForkCase{"paff_high", kAvc1, true},
        ForkCase{"field_pairs", kAvc1, false}, ForkCase{"field_720x480", kAnnexB, true}),
    [](const auto& i) {
        return std::string(i.param.name) + (i.param.codecType == kAvc1 ? "_avc1" : "_h264") +
               (i.param.options ? "_options" : "");
    });

}  // namespace
}  // namespace zx::test
