// A helper that dies mid-stream: the frames up to the next key frame are given up, a new
// helper decodes from that key frame on, every picture from there matches, and the host hears
// of the crash once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "decoder/component/fork_shared.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// Three 352 x 288 corpus streams back to back: IDR pictures (with new parameter sets) at
// frames 0, 30 and 60.
const std::vector<const char*> kParts = {"p_cabac", "b_cabac_spatial", "weightb"};

HostStream MultiIdrStream() {
    std::vector<Bytes> units;
    for (const char* name : kParts) {
        const std::vector<Bytes> u = LoadNalUnits(SharedStreamPath(name));
        units.insert(units.end(), u.begin(), u.end());
    }
    return HostStreamOf(units, kFramingAnnexB);
}

std::vector<std::string> MultiIdrReference() {
    std::vector<std::string> all;
    for (const char* name : kParts) {
        const std::vector<std::string> md5 = ReferenceMd5s(name);
        all.insert(all.end(), md5.begin(), md5.end());
    }
    return all;
}

// The host's loop: each frame begun and decoded, then every frame whose display turn has come
// drawn and ended. afterDecode runs after frame k's decode.
template <typename Hook>
std::vector<std::string> Play(ComponentHost& h, const HostStream& s, std::vector<int16_t>* draws,
                              Hook afterDecode) {
    std::vector<std::string> out;
    if (h.Start() != 0) return out;
    size_t next = 0;
    const auto& order = s.displayOrder;
    const auto drawDue = [&](size_t limit) {
        for (; next < order.size() && order[next] <= limit; ++next) {
            int16_t st = 0;
            out.push_back(h.DrawAndEnd(order[next], &st));
            draws->push_back(st);
        }
    };
    for (size_t k = 0; k < s.samples.size(); ++k) {
        (void)h.BeginAndDecode(k);
        afterDecode(k);
        drawDue(k);
    }
    drawDue(s.samples.size());
    return out;
}

TEST(ForkRestart, FixtureDecodesInProcess) {
    ZX_NEEDS_SHARED();
    const HostStream s = MultiIdrStream();
    ComponentHost h(s, host::FourCC("h264"));
    EXPECT_EQ(h.Run(), MultiIdrReference());
}

class ForkKilledHelper : public ::testing::TestWithParam<bool> {};

TEST_P(ForkKilledHelper, GivesUpToTheNextKeyFrameThenMatches) {
    ZX_NEEDS_SHARED();
    const bool options = GetParam();
    const HostStream s = MultiIdrStream();
    const std::vector<std::string> want = MultiIdrReference();
    ForkRoadSettings settings;
    settings.timeouts.replyMs = 10000;
    HostOptions o;
    o.fork = true;
    o.forkSettings = &settings;
    o.frameOptions = options;
    ComponentHost h(s, host::FourCC("h264"), o);
    constexpr size_t kKillAt = 10;
    int32_t firstPid = -1;
    std::vector<int16_t> draws;
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> got = Play(h, s, &draws, [&](size_t k) {
        if (k != kKillAt) return;
        firstPid = ForkRoadStatsOf(h.instance()).helperPid;
        ASSERT_GT(firstPid, 0);
        ASSERT_EQ(kill(firstPid, SIGKILL), 0);
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(got.size(), want.size());
    // Up to the kill every picture is there; from there to the next IDR none; from it on all.
    for (size_t i = 0; i < want.size(); ++i) {
        if (i < kKillAt || i >= 30) {
            EXPECT_EQ(got[i], want[i]) << "picture " << i;
        } else {
            EXPECT_EQ(got[i], "") << "picture " << i;
            // The draw right after the kill may still find the helper alive and see it end
            // while it waits for the reply; the later frames are given up before their draws.
            const bool ended = i == kKillAt && !options && draws[i] == kStatusHelperEnded;
            if (!ended) {
                EXPECT_EQ(draws[i], options ? 0 : kStatusFieldFrameRefused) << "picture " << i;
            }
        }
    }
    const ForkRoadStats stats = ForkRoadStatsOf(h.instance());
    EXPECT_EQ(stats.helpersStarted, 2u);
    EXPECT_NE(stats.helperPid, firstPid);
    EXPECT_EQ(stats.lastExitStatus, 128 + SIGKILL);
    if (options) {
        int crashes = 0;
        for (host::HostRef ref : h.options()) {
            uint32_t hdcr = 0;
            ASSERT_EQ(
                host::ZXDecompressionFrameOptionsGetProperty(
                    ref, host::kCodecFrameOptionsClass, host::FourCC("hdcr"), 4, &hdcr, nullptr),
                0);
            crashes += hdcr == 1;
        }
        EXPECT_EQ(crashes, 1);
    }
    // The first restart dropped nothing by count and set the budget for the next one; the new
    // helper halves it as its decodes succeed.
    EXPECT_LT(Shared(h.instance()->restartBudget), 4u);
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(h.CloseFork(), 0);
}

INSTANTIATE_TEST_SUITE_P(Draws, ForkKilledHelper, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "WithFrameOptions" : "Plain"; });

}  // namespace
}  // namespace zx::test
