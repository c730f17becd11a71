// The out-of-process road with its helper run as a thread of this process, so that one
// sanitizer sees both sides at once: the host's thread and the exit watcher of the component,
// the decode loop, output server and parent-death watcher of the helper.
#include <gtest/gtest.h>

#include <atomic>

#include "decoder/component/fork_shared.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/open_files.h"
#include "tests/support/stream_files.h"
#include "tests/support/thread_helper.h"

namespace zx::test {
namespace {

ForkRoadSettings ThreadSettings(const ThreadHelperLauncher& l) {
    ForkRoadSettings s;
    s.launcher = l.launcher();
    s.timeouts.replyMs = 20000;
    s.timeouts.progressMs = 60000;
    return s;
}

// Both sides' descriptors and memory files are gone once the instance is closed.
TEST(ForkThreads, StreamMatchesWithBothSidesInOneProcess) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("b_cabac_spatial"), kFramingAnnexB);
    const size_t fds = OpenDescriptors();
    {
        ThreadHelperLauncher launcher;
        const ForkRoadSettings settings = ThreadSettings(launcher);
        HostOptions o;
        o.fork = true;
        o.forkSettings = &settings;
        o.frameOptions = true;
        ComponentHost h(s, host::FourCC("h264"), o);
        EXPECT_EQ(h.Run(), ReferenceMd5s("b_cabac_spatial"));
        EXPECT_EQ(ForkRoadStatsOf(h.instance()).helpersStarted, 1u);
        EXPECT_EQ(h.CloseFork(), 0);
    }
    EXPECT_EQ(OpenDescriptors(), fds);
}

// The client's end of the lifeline goes: the helper ends by itself (its watcher wakes the
// decode loop), the component sees it go and starts another at the next key frame.
TEST(ForkThreads, LifelineHangUpEndsTheHelper) {
    ZX_NEEDS_SHARED();
    std::vector<Bytes> units;
    for (const char* name : {"p_cabac", "intra_cavlc"}) {
        const std::vector<Bytes> u = LoadNalUnits(SharedStreamPath(name));
        units.insert(units.end(), u.begin(), u.end());
    }
    const HostStream s = HostStreamOf(units, kFramingAnnexB);
    int life[2] = {-1, -1};
    ASSERT_EQ(host::LifelineCreate(life), 0);
    std::atomic<int> spawned{0};
    ThreadHelperLauncher launcher([&](int channel, int lifeline) {
        // The first helper hangs on a lifeline of the test's.
        return RunDecodeHelper("", channel, spawned.fetch_add(1) == 0 ? life[0] : lifeline);
    });
    const ForkRoadSettings settings = ThreadSettings(launcher);
    HostOptions o;
    o.fork = true;
    o.forkSettings = &settings;
    ComponentHost h(s, host::FourCC("h264"), o);
    ASSERT_EQ(h.Start(), 0);
    std::vector<std::string> got;
    for (size_t k = 0; k < s.samples.size(); ++k) {
        (void)h.BeginAndDecode(k);
        if (k == 5) {
            host::CloseFd(&life[1]);
            const int64_t until = host::MonotonicMs() + 5000;
            while (Shared(h.instance()->helperState) == kHelperRunning &&
                   host::MonotonicMs() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(Shared(h.instance()->parentGone), 1);
        }
        got.push_back(h.DrawAndEnd(k));
    }
    const std::vector<std::string> a = ReferenceMd5s("p_cabac"), b = ReferenceMd5s("intra_cavlc");
    for (size_t k = 0; k < got.size(); ++k) {
        const std::string want = k < 5 ? a[k] : k < 30 ? "" : b[k - 30];
        EXPECT_EQ(got[k], want) << "picture " << k;
    }
    EXPECT_EQ(ForkRoadStatsOf(h.instance()).helpersStarted, 2u);
    // The first helper ended on its own, with status 0.
    EXPECT_EQ(ForkRoadStatsOf(h.instance()).lastExitStatus, 0);
    EXPECT_EQ(h.CloseFork(), 0);
    host::CloseFd(&life[0]);
}

}  // namespace
}  // namespace zx::test
