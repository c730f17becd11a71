// The out-of-process road against helpers that fail it: a queue that fills (the drop policy),
// helpers that end one after another (the restart clean-up and its budget), helpers that
// break the hand-over, hang, or write nonsense into the shared block. The component never
// crashes, never reads past what it owns and never waits beyond its bounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "decoder/component/fork_shared.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/open_files.h"
#include "tests/support/stream_files.h"
#include "tests/support/thread_helper.h"

namespace zx::test {
namespace {

int64_t NowMs() { return host::MonotonicMs(); }

// The exit watcher marks an ended helper on its own thread.
bool WaitHelperState(const DecompressorInstance* inst, int32_t state) {
    const int64_t until = NowMs() + 5000;
    while (Shared(inst->helperState) != state) {
        if (NowMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Short bounds: every wait of these tests is meant to run out.
ForkRoadSettings QuickSettings(const ThreadHelperLauncher& l) {
    ForkRoadSettings s;
    s.launcher = l.launcher();
    s.timeouts.handshakeMs = 100;
    s.timeouts.handshakeTries = 2;
    s.timeouts.replyMs = 100;
    s.timeouts.lateReplyMs = 10;
    s.timeouts.progressMs = 300;
    s.timeouts.closeMs = 200;
    return s;
}

HostOptions ForkOptions(const ForkRoadSettings* s, bool frameOptions = false, int32_t usage = -1) {
    HostOptions o;
    o.fork = true;
    o.forkSettings = s;
    o.frameOptions = frameOptions;
    o.firstUsage = usage;
    return o;
}

struct DropCase {
    uint32_t fill;
    uint8_t type;
    uint8_t catchUpBefore;
    bool kept;
    uint8_t catchUpAfter;
};

TEST(ForkDropPolicy, Table) {
    const DropCase cases[] = {
        {35, 3, 0, true, 0},  {36, 3, 0, false, 0}, {36, 2, 0, true, 0}, {50, 2, 0, true, 0},
        {51, 2, 0, false, 1}, {51, 3, 0, false, 0}, {51, 1, 0, true, 0}, {99, 1, 0, true, 0},
        {10, 2, 1, false, 1}, {10, 3, 1, false, 1}, {79, 1, 1, true, 0}, {80, 1, 1, false, 1},
        {0, 1, 1, true, 0},   {35, 2, 0, true, 0},  {36, 1, 0, true, 0},
    };
    for (const DropCase& c : cases) {
        uint8_t catchUp = c.catchUpBefore;
        EXPECT_EQ(DropPolicyKeeps(c.fill, c.type, &catchUp), c.kept)
            << "fill " << c.fill << " type " << int(c.type) << " catchUp " << int(c.catchUpBefore);
        EXPECT_EQ(catchUp, c.catchUpAfter) << "fill " << c.fill << " type " << int(c.type);
    }
}

// Key frames pass the drop policy at any fill; a queue with 99 requests takes nothing more (a
// hundredth would make it look empty).
TEST(ForkDropPolicy, FullQueueTakesNothingMore) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("intra_cavlc"), kFramingAnnexB);
    ScriptedHelper script;
    ThreadHelperLauncher launcher(script.Body());
    ForkRoadSettings settings = QuickSettings(launcher);
    ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings));
    ASSERT_EQ(h.Start(), 0);
    std::vector<FrameRecord> frames(101);
    for (uint32_t n = 1; n <= 101; ++n) {
        const Bytes& sample = s.samples[(n - 1) % s.samples.size()];
        host::ImageDescriptionHeaderOf(h.description())->dataSize =
            static_cast<uint32_t>(sample.size());
        h.params().frameNumber = n;
        host::ZXDecompressRecord drp{};
        drp.data = const_cast<uint8_t*>(sample.data());
        drp.userDecompressRecord = &frames[n - 1];
        ASSERT_EQ(JVTDecoBeginBand_ForkH264(h.instance(), &h.params(), &drp), 0);
    }
    EXPECT_EQ(Shared(h.instance()->requestTail), 99u);
    EXPECT_EQ(Shared(h.instance()->requestHead), 0u);
    EXPECT_EQ(Shared(h.instance()->slots[98].skipCode), kSkipNone);
    EXPECT_EQ(Shared(h.instance()->slots[99].skipCode), kSkipDropped);
    EXPECT_EQ(Shared(h.instance()->slots[100].skipCode), kSkipDropped);
}

TEST(ForkRestartBudget, HalvedAfterThatManyDecodes) {
    DecompressorInstance b{};
    const struct {
        uint32_t budget;
        int decodes;
        uint32_t after;
    } cases[] = {{0, 5, 0}, {4, 3, 4}, {4, 4, 2}, {4, 6, 1}, {4, 7, 0}, {8, 8, 4}};
    for (const auto& c : cases) {
        b.restartBudget = c.budget;
        b.budgetCounter = 0;
        for (int i = 0; i < c.decodes; ++i) NoteSuccessfulDecode(&b);
        EXPECT_EQ(b.restartBudget, c.after) << c.budget << " after " << c.decodes;
    }
}

const std::vector<const char*> kIdrParts = {"p_cabac", "b_cabac_spatial"};

HostStream TwoIdrStream() {
    std::vector<Bytes> units;
    for (const char* name : kIdrParts) {
        const std::vector<Bytes> u = LoadNalUnits(SharedStreamPath(name));
        units.insert(units.end(), u.begin(), u.end());
    }
    return HostStreamOf(units, kFramingAnnexB);
}

// Helpers that end with frames queued: the clean-up gives up the queue (first only up to the
// key frame at its head, then the budget's count first), and the budget doubles from 0 to 4 to
// 8 unless the usage is 1 or 3.
class ForkRestartCleanupTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(ForkRestartCleanupTest, BudgetAndGivenUpFrames) {
    ZX_NEEDS_SHARED();
    const int32_t usage = GetParam();
    const bool keepsBudget = usage == 1 || usage == 3;
    const HostStream s = TwoIdrStream();
    ScriptedHelper script;
    ThreadHelperLauncher launcher(script.Body());
    ForkRoadSettings settings = QuickSettings(launcher);
    ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings, false, usage));
    ASSERT_EQ(h.Start(), 0);
    DecompressorInstance* inst = h.instance();
    // Frames 1 to 15 queued; the helper never takes one.
    for (size_t k = 0; k < 15; ++k) ASSERT_EQ(h.Begin(k, static_cast<uint32_t>(k + 1)), 0);
    ASSERT_TRUE(script.WaitAttached(2000));
    EXPECT_EQ(Shared(inst->requestTail), 15u);
    script.End();
    ASSERT_TRUE(WaitHelperState(inst, kHelperEnded));
    // The first restart: nothing dropped by count, the key frame at the head kept, the
    // restart made at once.
    ASSERT_EQ(h.Begin(15, 16), 0);
    EXPECT_EQ(ForkRoadStatsOf(inst).helpersStarted, 2u);
    EXPECT_EQ(Shared(inst->requestHead), 0u);
    EXPECT_EQ(Shared(inst->slots[0].decoded), kSlotQueued);
    EXPECT_EQ(Shared(inst->slots[0].skipCode), kSkipNone);
    for (int k = 1; k < 15; ++k) EXPECT_EQ(Shared(inst->slots[k].skipCode), kSkipNone);
    EXPECT_EQ(Shared(inst->restartBudget), keepsBudget ? 0u : 4u);
    ASSERT_TRUE(script.WaitAttached(2000));
    script.End();
    ASSERT_TRUE(WaitHelperState(inst, kHelperEnded));
    ASSERT_EQ(h.Begin(16, 17), 0);
    if (keepsBudget) {
        // No budget: the key frame at the head is kept again and the helper restarted at once.
        EXPECT_EQ(Shared(inst->requestHead), 0u);
        EXPECT_EQ(Shared(inst->slots[0].skipCode), kSkipNone);
        EXPECT_EQ(ForkRoadStatsOf(inst).helpersStarted, 3u);
        EXPECT_EQ(Shared(inst->restartBudget), 0u);
        return;
    }
    // The budget's count is given up first (the key frame with it), then everything up to a
    // key frame, of which there is none: the queue empties and the restart waits for the next
    // key frame.
    EXPECT_EQ(Shared(inst->requestHead), Shared(inst->requestTail) - 1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(Shared(inst->slots[k].skipCode), kSkipHelperEnded);
    EXPECT_EQ(Shared(inst->slots[16].skipCode), kSkipHelperEnded);
    EXPECT_EQ(Shared(inst->helperState), kHelperRestartPending);
    EXPECT_EQ(Shared(inst->restartBudget), 8u);
    for (size_t k = 17; k < 30; ++k) ASSERT_EQ(h.Begin(k, static_cast<uint32_t>(k + 1)), 0);
    EXPECT_EQ(ForkRoadStatsOf(inst).helpersStarted, 2u);
    // The IDR at frame 31 (the count was spent by the clean-up) starts the third helper.
    ASSERT_EQ(h.Begin(30, 31), 0);
    EXPECT_EQ(ForkRoadStatsOf(inst).helpersStarted, 3u);
    EXPECT_EQ(Shared(inst->helperState), kHelperRunning);
}

INSTANTIATE_TEST_SUITE_P(Usage, ForkRestartCleanupTest, ::testing::Values(0, 1, 3),
                         [](const auto& i) { return "Usage" + std::to_string(i.param); });

// Hand-overs that go wrong: BeginBand returns 0 at once without a helper, the next frame tries
// again, and nothing is left open.
struct HandshakeCase {
    const char* name;
    ThreadHelperLauncher::Body body;
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

int32_t WaitForHangUp(int channel, int lifeline) {
    host::ChannelMessage m{};
    while (host::ChannelReceive(channel, &m, nullptr, 0, nullptr, -1, lifeline) ==
           host::WaitResult::kReady) {
    }
    return 0;
}

const HandshakeCase kHandshakes[] = {
    {"ShortMessage",
     [](int ch, int life) {
         (void)::send(ch, "abc", 3, MSG_NOSIGNAL);
         return WaitForHangUp(ch, life);
     }},
    {"LongMessage",
     [](int ch, int life) {
         char big[64] = {1};
         (void)::send(ch, big, sizeof(big), MSG_NOSIGNAL);
         return WaitForHangUp(ch, life);
     }},
    {"RequestWithDescriptor",
     [](int ch, int life) {
         int fd = host::EventCreate(0);
         (void)host::ChannelSend(ch, {kMsgBlockRequest, 0, 0, 0}, &fd, 1);
         host::CloseFd(&fd);
         return WaitForHangUp(ch, life);
     }},
    {"WrongRequest",
     [](int ch, int life) {
         (void)host::ChannelSend(ch, {kMsgRingRequest, 0, 0, 0});
         return WaitForHangUp(ch, life);
     }},
    {"Silent", [](int ch, int life) { return WaitForHangUp(ch, life); }},
    {"ClosesAtOnce", [](int, int) { return 1; }},
    {"ClosesAfterTheBlock",
     [](int ch, int) {
         host::ChannelMessage m{};
         int fds[3], n = 0;
         (void)host::ChannelSend(ch, {kMsgBlockRequest, 0, 0, 0});
         if (host::ChannelReceive(ch, &m, fds, 3, &n, 2000) == host::WaitResult::kReady) {
             for (int i = 0; i < n; ++i) host::CloseFd(&fds[i]);
         }
         return 1;
     }},
};

class ForkHandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(ForkHandshakeTest, BeginReturnsAndTheNextFrameTriesAgain) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    const size_t fds = OpenDescriptors();
    {
        ThreadHelperLauncher launcher(GetParam().body);
        ForkRoadSettings settings = QuickSettings(launcher);
        ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings));
        ASSERT_EQ(h.Start(), 0);
        for (size_t k = 0; k < 2; ++k) {
            const int64_t t0 = NowMs();
            EXPECT_EQ(h.Begin(k, static_cast<uint32_t>(k + 1)), 0);
            EXPECT_LT(NowMs() - t0, 1500) << "frame " << k;
            EXPECT_EQ(h.frames()[k].slotIndex, kNoSlot);
            int16_t draw = 0;
            EXPECT_EQ(h.DrawAndEnd(k, &draw), "");
            EXPECT_EQ(draw, kStatusFieldFrameRefused);
        }
        EXPECT_EQ(launcher.spawns(), 2);
        EXPECT_EQ(ForkRoadStatsOf(h.instance()).helpersStarted, 0u);
    }
    EXPECT_EQ(OpenDescriptors(), fds);
}

INSTANTIATE_TEST_SUITE_P(Peers, ForkHandshakeTest, ::testing::ValuesIn(kHandshakes),
                         [](const auto& i) { return std::string(i.param.name); });

// A helper that takes the hand-over and then does nothing: every band returns within its
// bound, the frame is given up, and the helper is ended.
TEST(ForkStuckHelper, EveryBandReturnsWithinItsBound) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    ScriptedHelper script;
    ThreadHelperLauncher launcher(script.Body());
    ForkRoadSettings settings = QuickSettings(launcher);
    ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings));
    ASSERT_EQ(h.Start(), 0);
    int64_t t0 = NowMs();
    ASSERT_EQ(h.Begin(0, 1), 0);
    EXPECT_LT(NowMs() - t0, 1000);
    ASSERT_TRUE(script.WaitAttached(2000));
    host::ZXDecompressRecord drp = h.Record(0);
    t0 = NowMs();
    EXPECT_EQ(JVTDecoDecodeBand_ForkH264(h.instance(), &drp), 0);
    const int64_t decodeMs = NowMs() - t0;
    EXPECT_GE(decodeMs, settings.timeouts.progressMs - 10);
    EXPECT_LT(decodeMs, settings.timeouts.progressMs + settings.timeouts.closeMs + 700);
    t0 = NowMs();
    int16_t draw = 0;
    EXPECT_EQ(h.DrawAndEnd(0, &draw), "");
    EXPECT_EQ(draw, kStatusFieldFrameRefused);
    EXPECT_LT(NowMs() - t0, 500);
    // The stuck helper was ended: the next frames restart at a key frame.
    EXPECT_EQ(Shared(h.instance()->helperState), kHelperEnded);
    EXPECT_EQ(launcher.spawns(), 1);
}

// A helper that is alive and working is waited for however long its replies take (here each
// held 0.3 s, four times the old bound): every picture is drawn, exact.
void HoldReply(uint32_t slot) {
    if (slot < 3) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(ForkReplyWait, SlowRepliesOfALiveHelperAreWaitedFor) {
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    const std::vector<std::string> want = ReferenceMd5s("crop_odd");
    ThreadHelperLauncher launcher;
    ForkRoadSettings settings;  // the road's own bounds
    settings.launcher = launcher.launcher();
    SetHelperReplyHookForTest(HoldReply);
    {
        ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings));
        const std::vector<std::string> got = h.Run();
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "picture " << i;
    }
    SetHelperReplyHookForTest(nullptr);
}

// Only a helper that says nothing for the reply bound, or that ends, fails the draw, and the
// status says which.
TEST(ForkReplyWait, SilentAndEndedHelpersFailTheDrawEachWithItsStatus) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    ScriptedHelper script;
    ThreadHelperLauncher launcher(script.Body());
    ForkRoadSettings settings = QuickSettings(launcher);
    settings.timeouts.replyMs = 300;
    ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings));
    ASSERT_EQ(h.Start(), 0);
    const auto decoded = [&](size_t k) {
        ASSERT_EQ(h.Begin(k, static_cast<uint32_t>(k + 1)), 0);
        ASSERT_TRUE(script.WaitAttached(2000));
        SetShared(script.block()->slots[k].decoded, kSlotDecoded);
        SetShared(script.block()->slots[k].status, int16_t{0});
        ASSERT_EQ(host::EventPost(script.completionEvent()), 0);
    };
    decoded(0);
    int64_t t0 = NowMs();
    int16_t draw = 0;
    EXPECT_EQ(h.DrawAndEnd(0, &draw), "");
    EXPECT_EQ(draw, kStatusHelperSilent);
    EXPECT_GE(NowMs() - t0, settings.timeouts.replyMs - 10);
    // The helper takes the next output request and ends: the draw says so.
    const auto takeRequest = [&] {
        host::ChannelMessage m{};
        int fd = -1, n = 0;
        const host::WaitResult r = host::ChannelReceive(script.channel(), &m, &fd, 1, &n, 5000);
        if (n) host::CloseFd(&fd);
        return r == host::WaitResult::kReady;
    };
    ASSERT_TRUE(takeRequest());  // the unanswered one
    decoded(1);
    std::thread ender([&] {
        if (takeRequest()) script.End();
    });
    EXPECT_EQ(h.DrawAndEnd(1, &draw), "");
    ender.join();
    EXPECT_EQ(draw, kStatusHelperEnded);
}

// A helper that writes nonsense where the component reads: statuses it never gave, list
// counts beyond the lists, queue heads beyond the queues, and no output replies.
TEST(ForkHostileHelper, NonsenseInTheBlockStaysInBounds) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    ScriptedHelper script;
    ThreadHelperLauncher launcher(script.Body());
    ForkRoadSettings settings = QuickSettings(launcher);
    ComponentHost h(s, host::FourCC("h264"), ForkOptions(&settings, true));
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.Begin(0, 1), 0);
    ASSERT_TRUE(script.WaitAttached(2000));
    DecompressorInstance* peer = script.block();
    // The helper says frame 1 decoded, with lists that claim far more than their 8 entries.
    SetShared(peer->fmbsCount, uint16_t{60000});
    SetShared(peer->fmssCount, uint16_t{9});
    SetShared(peer->slots[0].decoded, kSlotDecoded);
    SetShared(peer->slots[0].status, int16_t{0});
    ASSERT_EQ(host::EventPost(script.completionEvent()), 0);
    host::ZXDecompressRecord drp = h.Record(0);
    EXPECT_EQ(JVTDecoDecodeBand_ForkH264(h.instance(), &drp), 0);
    uint16_t list[64];
    uint32_t used = 0;
    ASSERT_EQ(host::ZXDecompressionFrameOptionsGetProperty(
                  h.options()[0], host::kCodecFrameOptionsClass, host::FourCC("fmbs"), sizeof(list),
                  list, &used),
              0);
    EXPECT_EQ(used, 16u);
    // No reply comes: the draw gives up after its bound, the frame options say no crash.
    int64_t t0 = NowMs();
    int16_t draw = -1;
    EXPECT_EQ(h.DrawAndEnd(0, &draw), "");
    EXPECT_EQ(draw, 0);
    EXPECT_LT(NowMs() - t0, 1000);
    EXPECT_EQ(Shared(h.instance()->awaitingOutputPort), 1);
    // A reply for another draw first, then one with a status the helper never gives: nothing
    // reaches the host's buffer.
    ASSERT_EQ(h.Begin(1, 2), 0);
    SetShared(peer->slots[1].decoded, kSlotDecoded);
    std::thread responder([&] {
        host::ChannelMessage m{};
        int fd = -1, n = 0;
        if (host::ChannelReceive(script.channel(), &m, &fd, 1, &n, 5000) !=
            host::WaitResult::kReady)
            return;
        if (n) host::CloseFd(&fd);
        SetShared(peer->slots[1].status, int16_t{12345});
        SetShared(peer->slots[1].drawn, uint8_t{1});
        (void)host::ChannelSend(script.channel(), {kMsgOutputReply, m.id, m.seq + 7, 0});
        (void)host::ChannelSend(script.channel(), {kMsgOutputReply, m.id, m.seq, 0});
    });
    host::ZXDecompressRecord drp1 = h.Record(1);
    EXPECT_EQ(JVTDecoDrawBand_ForkH264(h.instance(), &drp1), 0);
    responder.join();
    EXPECT_EQ(h.frames()[1].drawn, 0);
    // Queue heads beyond the queues: the queue reads as empty, and EndBand's wait for room in
    // the output queue ends at its bound.
    SetShared(peer->requestHead, 250u);
    SetShared(peer->outputHead, 4000000000u);
    ASSERT_EQ(h.Begin(2, 3), 0);
    EXPECT_NE(h.frames()[2].slotIndex, kNoSlot);
    SetShared(peer->slots[2].decoded, kSlotDecoded);
    host::ZXDecompressRecord drp2 = h.Record(2);
    t0 = NowMs();
    EXPECT_EQ(JVTDecoEndBand_ForkH264(h.instance(), &drp2), 0);
    EXPECT_LT(NowMs() - t0, settings.timeouts.progressMs + settings.timeouts.closeMs + 700);
    // A slot index the host's record should never carry.
    h.frames()[2].slotIndex = 201;
    EXPECT_EQ(JVTDecoDecodeBand_ForkH264(h.instance(), &drp2), 0);
    EXPECT_EQ(JVTDecoEndBand_ForkH264(h.instance(), &drp2), 0);
}

// The client dies: its helper process follows at once.
TEST(ForkClientKilled, HelperEndsWithinASecond) {
    ZX_NEEDS_SHARED();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        const HostStream s = LoadHostStream(SharedStreamPath("p_cabac"), kFramingAnnexB);
        ComponentHost h(s, host::FourCC("h264"), ForkOptions(nullptr));
        int32_t pid = -1;
        if (h.Start() == 0) {
            for (size_t k = 0; k < 3; ++k) (void)h.BeginAndDecode(k);
            pid = ForkRoadStatsOf(h.instance()).helperPid;
        }
        (void)!write(pipeFds[1], &pid, sizeof(pid));
        for (;;) pause();
    }
    close(pipeFds[1]);
    int32_t helper = -1;
    ASSERT_EQ(read(pipeFds[0], &helper, sizeof(helper)), static_cast<ssize_t>(sizeof(helper)));
    close(pipeFds[0]);
    ASSERT_GT(helper, 0);
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, helper, 0));
    ASSERT_GE(watch, 0);
    ASSERT_EQ(kill(client, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    const int64_t t0 = NowMs();
    EXPECT_TRUE(host::HelperEnded(host::HelperProcess{helper, watch, nullptr}, 1000));
    EXPECT_LT(NowMs() - t0, 1000);
    // The orphan came to this process, which reaps it: no zombie is left.
    EXPECT_EQ(waitpid(helper, &status, 0), helper);
    close(watch);
}

}  // namespace
}  // namespace zx::test
