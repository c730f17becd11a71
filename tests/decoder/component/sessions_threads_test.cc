// Many sessions at once in one process, as a host framework runs a codec: decode sessions over
// the decompressor's three roads (one picture at a time, several pictures in flight, and the
// out-of-process helper) beside encode sessions. Each gives what it gives alone.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/sysinfo.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/encoder/encode_pictures.h"
#include "tests/support/cpu_mask.h"
#include "tests/support/encode_e2e.h"
#include "tests/support/open_files.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kAnnexB = host::FourCC("h264");
constexpr uint32_t kAvc1 = host::FourCC("avc1");

struct DecodeSession {
    const char* name;
    uint32_t codecType;
    int32_t usage;  // 'usag' of the first frame, -1 none
    bool fork;
};

std::vector<std::string> DecodeThroughComponent(const DecodeSession& c) {
    const uint32_t framing = c.codecType == kAvc1 ? kFramingLength4 : kFramingAnnexB;
    const HostStream s = LoadHostStream(SharedStreamPath(c.name), framing);
    HostOptions o;
    o.frameOptions = true;
    o.firstUsage = c.usage;
    o.fork = c.fork;
    ComponentHost h(s, c.codecType, o);
    return h.Run();
}

TEST(ManySessions, EachDecodesAndEncodesAsAlone) {
    // Under the sanitizers the 352 x 288 streams give way to the small ones, to stay lean.
    const char* const cif[] = {"b_cabac_spatial", "weightp", "b_cabac_temporal", "weightb"};
    const auto big = [&](int k) {
        return kSanitizedBuild ? (k % 2 ? "paff_high" : "crop_odd") : cif[k];
    };
    const DecodeSession decodes[] = {
        {"crop_odd", kAnnexB, -1, false},  {big(0), kAvc1, -1, false},
        {"paff_high", kAnnexB, -1, false}, {big(1), kAnnexB, 100, false},
        {big(2), kAvc1, 100, false},       {"crop_odd", kAvc1, 100, false},
        {"crop_odd", kAnnexB, -1, true},   {big(3), kAnnexB, -1, true},
    };
    const char* encodes[] = {"-06 0 -08 26 -34 4 -32 3", "-06 1 -08 28 -37 1 -47",
                             "-06 3 -118 3 -08 30 -34 2 -153 100 -152 1",
                             "-22 1 -06 0 -08 24 -34 4"};
    constexpr size_t kDecodes = std::size(decodes), kEncodes = std::size(encodes);
    // Alone: the reference decoder's pictures, and each encode run by itself.
    std::vector<std::vector<uint8_t>> alone(kEncodes);
    for (size_t e = 0; e < kEncodes; ++e)
        alone[e] = EncodeRandomPictures(encodes[e], 96, 64, 4, true);
    std::vector<std::vector<std::string>> pictures(kDecodes);
    std::vector<std::vector<uint8_t>> streams(kEncodes);
    std::vector<std::thread> sessions;
    for (size_t d = 0; d < kDecodes; ++d)
        sessions.emplace_back([&, d] { pictures[d] = DecodeThroughComponent(decodes[d]); });
    for (size_t e = 0; e < kEncodes; ++e)
        sessions.emplace_back(
            [&, e] { streams[e] = EncodeRandomPictures(encodes[e], 96, 64, 4, true); });
    for (std::thread& t : sessions) t.join();
    for (size_t d = 0; d < kDecodes; ++d) {
        const DecodeSession& c = decodes[d];
        SCOPED_TRACE(std::string(c.name) + " usage " + std::to_string(c.usage) +
                     (c.fork ? " out of process" : ""));
        const std::vector<std::string> want = ReferenceMd5s(c.name);
        ASSERT_EQ(pictures[d].size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(pictures[d][i], want[i]) << i;
    }
    for (size_t e = 0; e < kEncodes; ++e) {
        EXPECT_GT(alone[e].size(), 100u) << encodes[e];
        EXPECT_TRUE(streams[e] == alone[e]) << encodes[e];
    }
}

// The threads a session starts follow the processors the process may use (its affinity mask,
// as nproc counts them), not the machine's: under a mask of two a session starts what it
// starts when told the process has two processors, on the one-picture and the multi-picture
// road alike.
size_t ThreadsOfASession(int32_t usage) {
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    HostOptions o;
    o.firstUsage = usage;
    ComponentHost h(s, kAnnexB, o);
    const size_t before = CountEntries("/proc/self/task");
    if (h.Start() != 0 || h.BeginAndDecode(0) != 0) return 0;
    return CountEntries("/proc/self/task") - before;
}

TEST(ManySessions, ThreadsFollowTheAffinityMask) {
    ZX_NEEDS_SHARED();
    // A first session may start threads of the process's own (a sanitizer's runtime thread,
    // say) that the counts below would take for the session's.
    (void)ThreadsOfASession(0);
    for (int32_t usage : {0, 100}) {
        size_t masked = 0;
        {
            CpuMask two(2);
            if (!two.set()) GTEST_SKIP() << "fewer than two processors";
            masked = ThreadsOfASession(usage);
        }
        host::SetSystemValueForTest("cpu.active", 2);
        const size_t told = ThreadsOfASession(usage);
        host::ClearSystemValuesForTest();
        EXPECT_GT(masked, 0u) << usage;
        EXPECT_EQ(masked, told) << usage;
    }
}

// The out-of-process road's helper sizes its decoder by the mask it inherits too: one more
// processor gives it the threads one more gives a session in process.
size_t ThreadsOfTheHelper() {
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    HostOptions o;
    o.fork = true;
    ComponentHost h(s, kAnnexB, o);
    // The first picture drawn: the helper has made its decoder.
    if (h.Start() != 0 || h.BeginAndDecode(0) != 0 || h.DrawAndEnd(0).empty()) return 0;
    const int32_t pid = h.instance()->helperPid;
    if (pid <= 0) return 0;
    return CountEntries(("/proc/" + std::to_string(pid) + "/task").c_str());
}

TEST(ManySessions, TheHelpersThreadsFollowTheAffinityMask) {
    ZX_NEEDS_SHARED();
    (void)ThreadsOfASession(0);
    size_t inProcess[2] = {}, helper[2] = {};
    for (int k = 0; k < 2; ++k) {
        CpuMask mask(2 + k);
        if (!mask.set()) GTEST_SKIP() << "fewer than three processors";
        inProcess[k] = ThreadsOfASession(0);
        helper[k] = ThreadsOfTheHelper();
    }
    EXPECT_GT(helper[0], 0u);
    EXPECT_GT(inProcess[1], inProcess[0]);
    EXPECT_EQ(helper[1] - helper[0], inProcess[1] - inProcess[0])
        << "helper " << helper[0] << ", " << helper[1] << "; in process " << inProcess[0] << ", "
        << inProcess[1];
}

}  // namespace
}  // namespace zx::test
