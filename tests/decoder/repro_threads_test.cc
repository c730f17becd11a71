// The reproducers of races and a hang: slices of one picture on slice threads, and pictures
// on multi-picture threading. Run under ThreadSanitizer too; a threaded run gives the pictures of
// the one-thread run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/decoder/repro_fixture.h"
#include "tests/support/piece_feeder.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// Slices that overlap or repeat, that name the PPSs of two SPSs, or that predict from samples
// another slice is writing: the same pictures on four slice threads as on one.
TEST(ReproducerSliceThreads, FourThreadsGiveTheOneThreadPictures) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"overlapping-slices-race.264", "slices-of-two-sps-race.264",
                             "mpt-rewritten-reference-race.264"}) {
        SCOPED_TRACE(name);
        const ZxhostRun one = DecodeWithZxhost(name, 1, 0);
        const ZxhostRun four = DecodeWithZxhost(name, 4, 0);
        EXPECT_EQ(one.exitStatus, zxhost::kExitOk);
        EXPECT_FALSE(one.pictures.empty());
        EXPECT_EQ(four.exitStatus, one.exitStatus);
        EXPECT_TRUE(four.pictures == one.pictures);
    }
}

// Multi-picture threading, each picture submitted without waiting for earlier ones (as the
// decode fuzz target does): a field partner cleared by the picture store's thread, slices that
// rewrite rows already published, and a concealment source restarted for a later picture,
// which hung two slots. Every run ends within its limit.
TEST(ReproducerMultiPicture, SurvivesEverySlotCount) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* name;
        std::vector<int32_t> slots;
    };
    const Case cases[] = {{"mpt-deadlock-reused-conceal-source.264", {2, 3, 4}},
                          {"mpt-field-partner-race.264", {4}},
                          {"mpt-rewritten-reference-race.264", {4}}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReproAsFuzzInput(c.name);
        ASSERT_GT(input.size(), 1u) << c.name;
        for (const int32_t slots : c.slots) {
            const std::string what =
                std::string(c.name) + " on " + std::to_string(slots) + " slots";
            SCOPED_TRACE(what);
            FuzzInputWithin(120, input, {slots, 1}, what);
        }
    }
}

// The finishing pass of a picture read loop-filter records no one wrote for it, and memory
// the submitting thread had freed: the input of the decode fuzz target on two slots, decoded
// repeatedly by several decoders at once.
TEST(ReproducerMultiPicture, FinishingPassOfConcealedPictures) {
    ZX_NEEDS_SHARED();
    const std::vector<uint8_t> input =
        ReadFileBytes(ReproPath("mpt-finishing-pass-freed-slot.bin"));
    ASSERT_GT(input.size(), 1u);
    std::vector<std::thread> loops;
    for (int k = 0; k < 4; ++k) {
        loops.emplace_back([&input] {
            for (int r = 0; r < 5; ++r) RunDecodeFuzzInput(input.data(), input.size(), {2, 1});
        });
    }
    for (std::thread& t : loops) t.join();
    const std::vector<uint8_t> null = ReproAsFuzzInput("mpt-finishing-pass-null-motion.264");
    for (const int32_t slots : {3, 4, 8}) {
        FuzzInputWithin(120, null, {slots, 1},
                        "mpt-finishing-pass-null-motion.264 on " + std::to_string(slots));
    }
}

// The last campaign's reproducers of the multi-picture roads, on every road within a time
// limit: two deadlocks (a picture predicted from list entries past its active count, whose
// record the store had dropped and a later picture was decoding while it waited for the
// first), spatial direct with a long-term first list-1 picture (the co-located motion, which no
// wait covers, is not read) and slice failures that reached no access unit's result.
TEST(ReproducerEveryRoad, LastCampaignEndsOnEveryRoad) {
    ZX_NEEDS_SHARED();
    for (const char* name :
         {"mpt-deadlock-row-wait-cycle.264", "mpt-general-deadlock-complete-refs.264",
          "mpt-colocated-motion-race.264", "mpt-slice-failures-not-reported.264"}) {
        for (const ZxhostRoad& r : kZxhostRoads) {
            const std::string what = std::string(name) + " on " + r.name;
            SCOPED_TRACE(what);
            WithinSeconds(120, what, [&] {
                const ZxhostReport got = DecodeReporting(name, r.road, r.slots, r.threads);
                EXPECT_NE(got.exitStatus, -1);
            });
        }
    }
}

// The two deadlocks hung in most runs on two and three slots: 50 runs of each, each within a
// time limit, over the roads where they hung.
TEST(ReproducerMultiPicture, TheTwoDeadlocksNeverHang) {
    ZX_NEEDS_SHARED();
    constexpr ZxhostRoad kHung[] = {{"mpt:2", zxhost::Road::kMpt, 2, 1},
                                    {"mpt-general:2", zxhost::Road::kMptGeneral, 2, 1},
                                    {"mpt-general:3", zxhost::Road::kMptGeneral, 3, 1}};
    for (const char* name :
         {"mpt-deadlock-row-wait-cycle.264", "mpt-general-deadlock-complete-refs.264"}) {
        for (int run = 0; run < 50; ++run) {
            const ZxhostRoad& r = kHung[run % 3];
            const std::string what =
                std::string(name) + " on " + r.name + ", run " + std::to_string(run);
            WithinSeconds(60, what, [&] { (void)DecodeReporting(name, r.road, r.slots); });
        }
    }
}

// What a road gives for a reproducer: exit status, pictures ('2vuy', display order) and the
// access units it reported as failed.
struct RoadResult {
    int exitStatus = -1;
    std::vector<uint8_t> pictures;
    std::set<int> failedUnits;
};

std::string RoadOutputPath(const char* name, int run) {
    static std::atomic<int> serial{0};
    return ::testing::TempDir() + "zx_road_" + std::to_string(::getpid()) + "_" +
           std::to_string(serial++) + "_" + std::to_string(run) + "_" + name + ".2vuy";
}

zxhost::DecodeOptions RoadOptions(const std::string& name, const ZxhostRoad& r,
                                  const std::string& out) {
    zxhost::DecodeOptions o;
    o.input = ReproPath(name);
    o.output = out;
    o.road = r.road;
    o.slots = r.slots;
    o.threads = r.threads;
    return o;
}

// A road's run of a reproducer from its file or, with `pieces`, fed to standard input in them.
RoadResult DecodeOnRoad(const std::string& name, const ZxhostRoad& r, bool fork = false,
                        const std::vector<size_t>* pieces = nullptr) {
    const std::string out = RoadOutputPath(r.name, 0);
    ::testing::internal::CaptureStderr();
    RoadResult got;
    zxhost::DecodeOptions o = RoadOptions(name, r, out);
    o.fork = fork;
    got.exitStatus =
        pieces ? RunDecodeFedInPieces(o, ReadFileBytes(o.input), *pieces) : zxhost::RunDecode(o);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    got.pictures = ReadFileBytes(out);
    std::remove(out.c_str());
    // "...: access unit N: status S, meaning", in the order the road reported them.
    for (size_t at = errors.find("access unit "); at != std::string::npos;
         at = errors.find("access unit ", at + 1)) {
        if (at >= 2 && errors.compare(at - 2, 2, ": ") != 0) continue;
        got.failedUnits.insert(std::atoi(errors.c_str() + at + 12));
    }
    return got;
}

// Every in-process road, with the slot counts the later campaign compared.
constexpr ZxhostRoad kEveryRoad[] = {{"slices, 1 thread", zxhost::Road::kSlices, 1, 1},
                                     {"pipeline", zxhost::Road::kPipeline, 1, 1},
                                     {"mpt:2", zxhost::Road::kMpt, 2, 1},
                                     {"mpt:3", zxhost::Road::kMpt, 3, 1},
                                     {"mpt:4", zxhost::Road::kMpt, 4, 1},
                                     {"mpt:8", zxhost::Road::kMpt, 8, 1},
                                     {"mpt-general:2", zxhost::Road::kMptGeneral, 2, 1},
                                     {"mpt-general:3", zxhost::Road::kMptGeneral, 3, 1}};
constexpr ZxhostRoad kReferenceRoad{"slices, 4 threads", zxhost::Road::kSlices, 1, 4};

// Damaged streams whose pictures once depended on the road: a picture whose slices all fail,
// whose finishing pass (the concealment of what the slices left) was set up from a slice
// that could not be prepared, ran on what the slot's previous picture left in its slice
// record and came out never written on some slot counts. And streams of frames and field
// pictures of one sequence allowing macroblock pairs (arrival/mpt-*), where a first field
// paired with a second field of a later frame id was left in the frame view by the
// reference lists: the multi-picture roads, which pack pictures while decoding and so never
// restore the view at output, took it for a frame and its partner field for the frame's
// companion, counted that field as shown with it, and the store dropped it before its draw
// (one or two pictures "not output"). Each road gives the pictures, exit status and failed
// access units of four slice threads.
TEST(ReproducerEveryRoad, DamagedStreamsGiveThePicturesOfSliceThreads) {
    ZX_NEEDS_SHARED();
    constexpr ZxhostRoad kDefaultRoads[] = {
        {"default road", zxhost::Road::kDefault, 0, 1},
        {"default road, 4 threads", zxhost::Road::kDefault, 0, 4}};
    for (const char* name :
         {"mpt-slot-count-output-naldrop.264", "mpt-slot-count-output-slicetype.264",
          "mpt-slot-count-output-dfc.264", "mpt8-nondeterministic-output.264",
          "mpt-general-nondeterministic-output.264", "arrival/mpt-loses-a-picture-1.264",
          "arrival/mpt-loses-a-picture-2.264", "arrival/mpt-loses-two-pictures.264"}) {
        SCOPED_TRACE(name);
        const RoadResult want = DecodeOnRoad(name, kReferenceRoad);
        ASSERT_FALSE(want.pictures.empty());
        const auto expect = [&](const ZxhostRoad& r) {
            SCOPED_TRACE(r.name);
            const RoadResult got = DecodeOnRoad(name, r);
            EXPECT_EQ(got.exitStatus, want.exitStatus);
            EXPECT_TRUE(got.pictures == want.pictures);
            EXPECT_EQ(got.failedUnits, want.failedUnits);
        };
        for (const ZxhostRoad& r : kEveryRoad) expect(r);
        for (const ZxhostRoad& r : kDefaultRoads) expect(r);
    }
}

// A stream of 2296 access units whose damaged order counts leave about a hundred decoded
// frames never due, until the store runs full and drops the pictures not yet drawn: the
// multi-picture roads, whose draws lag, lost with them a few pictures already due, a different
// few from run to run. Each road gives the MD5s, exit status and failure lines of four slice
// threads.
TEST(ReproducerEveryRoad, PicturesNeverDueFillingTheStore) {
    ZX_NEEDS_SHARED();
    const char* name = "arrival/fork-stall-4.264";
    const ZxhostReport want =
        DecodeReporting(name, kReferenceRoad.road, kReferenceRoad.slots, kReferenceRoad.threads);
    ASSERT_FALSE(want.md5s.empty());
#if defined(__SANITIZE_THREAD__)
    // Each decode of its 300 pictures is slow under the thread checker: the multi-picture roads
    // the store filled on are enough there.
    std::vector<ZxhostRoad> roads = {{"mpt:2", zxhost::Road::kMpt, 2, 1}};
#else
    std::vector<ZxhostRoad> roads(std::begin(kEveryRoad), std::end(kEveryRoad));
#endif
    roads.push_back({"default road, 4 threads", zxhost::Road::kDefault, 0, 4});
    for (const ZxhostRoad& r : roads) {
        SCOPED_TRACE(r.name);
        const ZxhostReport got = DecodeReporting(name, r.road, r.slots, r.threads);
        EXPECT_EQ(got.exitStatus, want.exitStatus);
        EXPECT_TRUE(got.md5s == want.md5s);
        EXPECT_EQ(FailureLines(got.errors), FailureLines(want.errors));
    }
}

// Damaged slices whose pictures once depended on the road, each on every road, the
// out-of-process one included, against four slice threads: a 1080p picture of one slice per
// macroblock with one slice lost (the concealment's deblocking record was the last slice's,
// so that slice came out unfiltered where the concealment ran after the slices); slices of
// one picture sharing one slice-decoder record at one or two threads (the picture's marking
// read frame_num from the last slice's header, and the next picture got other references);
// an IDR picture whose first 264 macroblocks are lost, then a P picture (the row pipeline
// deblocked the first decoded row against macroblocks not yet concealed, and the cutter gave
// a picture whose first slice is lost no place in display order: two coded pictures came out
// as one). The rewritten stream's slices of another frame_num or IDR flag are pictures of
// their own (FFmpeg drops some of them and outputs 4 or 5).
TEST(ReproducerEveryRoad, DamagedSlicesGiveThePicturesOfSliceThreads) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* name;
        size_t pictures;  // one per coded picture the slice headers tell apart
        size_t width, height;
    };
    const Case cases[] = {{"mpt-roads-vs-single-damaged-slice.264", 1, 1920, 1080},
                          {"slices-threads1-vs-4.264", 7, 176, 144},
                          {"partial-first-idr-roads-differ.264", 2, 352, 288}};
    constexpr ZxhostRoad kMore[] = {{"slices, 2 threads", zxhost::Road::kSlices, 1, 2},
                                    {"pipeline, 4 threads", zxhost::Road::kPipeline, 1, 4},
                                    {"default road, 4 threads", zxhost::Road::kDefault, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoadResult want = DecodeOnRoad(c.name, kReferenceRoad);
        EXPECT_EQ(want.pictures.size(), c.pictures * c.width * c.height * 2);  // '2vuy'
        const auto expect = [&](const RoadResult& got) {
            EXPECT_EQ(got.exitStatus, want.exitStatus);
            EXPECT_TRUE(got.pictures == want.pictures);
            EXPECT_EQ(got.failedUnits, want.failedUnits);
        };
        for (const ZxhostRoad& r : kEveryRoad) {
            SCOPED_TRACE(r.name);
            expect(DecodeOnRoad(c.name, r));
        }
        for (const ZxhostRoad& r : kMore) {
            SCOPED_TRACE(r.name);
            expect(DecodeOnRoad(c.name, r));
        }
        SCOPED_TRACE("fork");
        expect(DecodeOnRoad(c.name, {"fork", zxhost::Road::kPipeline, 1, 1}, true));
    }
}

// Damaged streams (pictures repeated, spliced or interleaved past their reorder depth) whose
// pictures on standard input once depended on what each read() returned: each road gives, from
// the file and from standard input fed in seeded uneven pieces, the pictures, exit status and
// failed access units of four slice threads.
class ReproducerArrival : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ZX_NEEDS_SHARED();
        want_ = DecodeOnRoad(GetParam(), kReferenceRoad);
        ASSERT_FALSE(want_.pictures.empty());
    }
    void Expect(const RoadResult& got) const {
        EXPECT_EQ(got.exitStatus, want_.exitStatus);
        EXPECT_TRUE(got.pictures == want_.pictures);
        EXPECT_EQ(got.failedUnits, want_.failedUnits);
    }
    RoadResult want_;
};

TEST_P(ReproducerArrival, EveryRoadGivesThePicturesOfSliceThreads) {
    for (const ZxhostRoad& r : kEveryRoad) {
        SCOPED_TRACE(r.name);
        Expect(DecodeOnRoad(GetParam(), r));
    }
    SCOPED_TRACE("fork");
    Expect(DecodeOnRoad(GetParam(), {"fork", zxhost::Road::kPipeline, 1, 1}, true));
}

TEST_P(ReproducerArrival, StandardInputInSeededPiecesGivesThePicturesOfSliceThreads) {
    const size_t size = ReadFileBytes(ReproPath(GetParam())).size();
    constexpr ZxhostRoad kStdinRoads[] = {
        {"slices, 1 thread", zxhost::Road::kSlices, 1, 1},
        {"default road, 4 threads", zxhost::Road::kDefault, 0, 4}};
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const ZxhostRoad& r = kStdinRoads[seed % 3 == 0];
        SCOPED_TRACE("the pieces of seed " + std::to_string(seed) + ", " + r.name);
        const std::vector<size_t> pieces = PieceSchedule(size, seed);
        Expect(DecodeOnRoad(GetParam(), r, false, &pieces));
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReproducerArrival, ::testing::ValuesIn(kArrivalInputs),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string n = std::filesystem::path(param.param).stem().string();
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Eight decodes at once of a stream whose output once changed from run to run on a
// multi-picture road: each gives the pictures of four slice threads. In the second, temporal
// direct took a co-located reference by a pool number whose record the output had meanwhile
// restarted for another picture, at a time that depends on the slots. The arrival/mpt-*
// streams (above) on a road each: their pictures must not change from run to run either.
TEST(ReproducerMultiPicture, EightRunsAtOnceGiveOnePicture) {
    struct Case {
        const char* name;
        ZxhostRoad road;
    };
    const Case cases[] = {
        {"mpt8-nondeterministic-output.264", {"mpt:8", zxhost::Road::kMpt, 8, 1}},
        {"mpt-general-nondeterministic-output.264",
         {"mpt-general:3", zxhost::Road::kMptGeneral, 3, 1}},
        {"arrival/mpt-loses-a-picture-1.264", {"mpt:4", zxhost::Road::kMpt, 4, 1}},
        {"arrival/mpt-loses-a-picture-2.264", {"mpt-general:2", zxhost::Road::kMptGeneral, 2, 1}},
        {"arrival/mpt-loses-two-pictures.264", {"mpt:3", zxhost::Road::kMpt, 3, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RoadResult want = DecodeOnRoad(c.name, kReferenceRoad);
        std::vector<std::vector<uint8_t>> got(8);
        std::vector<std::thread> runs;
        for (int k = 0; k < 8; ++k) {
            runs.emplace_back([&, k] {
                const std::string out = RoadOutputPath(c.road.name, k);
                (void)zxhost::RunDecode(RoadOptions(c.name, c.road, out));
                got[k] = ReadFileBytes(out);
                std::remove(out.c_str());
            });
        }
        for (std::thread& t : runs) t.join();
        for (int k = 0; k < 8; ++k) EXPECT_TRUE(got[k] == want.pictures) << "run " << k;
    }
}

}  // namespace
}  // namespace zx::test
