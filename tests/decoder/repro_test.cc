// The reproducers of crashes on one thread and of the multi-picture output road: each is decoded
// without a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/component/fork_road.h"
#include "tests/decoder/repro_fixture.h"
#include "tests/support/piece_feeder.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// The stream decoded by zxhost on every in-process road and on the fork road, with what each
// reported.
std::vector<std::pair<std::string, ZxhostReport>> ReportsOnEveryRoadAt(const std::string& path) {
    std::vector<std::pair<std::string, ZxhostReport>> runs;
    for (const ZxhostRoad& r : kZxhostRoads)
        runs.emplace_back(r.name, DecodeReportingFile(path, r.road, r.slots, r.threads));
    runs.emplace_back("fork",
                      DecodeReportingFile(path, zxhost::Road::kPipeline, 1, 1, false, true));
    return runs;
}

std::vector<std::pair<std::string, ZxhostReport>> ReportsOnEveryRoad(const char* name) {
    return ReportsOnEveryRoadAt(ReproPath(name));
}

// A test input: a reproducer of the shared tree ("repro:" and its name) or a file of this
// tree; empty when the shared tree is not there.
std::string InputPath(const std::string& name) {
    if (name.rfind("repro:", 0) != 0) return std::string(ZX_SOURCE_DIR) + "/" + name;
    const std::string path = ReproPath(name.substr(6));
    return std::filesystem::exists(path) ? path : std::string();
}

// Slices decoded again and again until the macroblock arena ran out, one thread.
TEST(Reproducer, ArenaFullOnOneThread) {
    ZX_NEEDS_SHARED();
    const ZxhostRun r = DecodeWithZxhost("arena-full-null-motion.264", 1, 0);
    EXPECT_EQ(r.exitStatus, zxhost::kExitOk);
}

// An in-band SPS of another height under multi-picture threading, drawn into a buffer of the
// first SPS's size.
TEST(Reproducer, SpsSizeChangeUnderMultiPictureThreading) {
    ZX_NEEDS_SHARED();
    const std::vector<uint8_t> input = ReproAsFuzzInput("mpt-sps-size-change-output.264");
    for (const int32_t slots : {2, 4}) {
        FuzzInputWithin(120, input, {slots, 1},
                        "mpt-sps-size-change-output.264 on " + std::to_string(slots));
    }
}

// Slice failures of a picture in flight reach the host on the multi-picture roads as on the
// single-picture ones: the access unit's report, its count in the summary and --fail-fast's
// exit.
TEST(Reproducer, SliceFailuresAreReportedOnEveryRoad) {
    ZX_NEEDS_SHARED();
    for (const ZxhostRoad& r : kZxhostRoads) {
        SCOPED_TRACE(r.name);
        const ZxhostReport got = DecodeReporting("mpt-slice-failures-not-reported.264", r.road,
                                                 r.slots, r.threads, true);
        EXPECT_EQ(got.exitStatus, zxhost::kExitNotDecoded);
        // The generic status says where the slice stopped, the same on every road.
        const std::string failure =
            "status -1, failure: slice 1 of the picture (an IDR slice from macroblock 0) stopped "
            "making sense at macroblock 41";
        EXPECT_NE(got.errors.find("access unit 1: " + failure + "\n"), std::string::npos)
            << got.errors;
        EXPECT_NE(
            got.errors.find("1 of 1 access units failed, the first (access unit 1): " + failure),
            std::string::npos)
            << got.errors;
    }
}

// The out-of-process road gives the pictures and the report of the in-process roads: a stream
// whose damaged order counts keep more pictures waiting for display than the helper lets wait
// (a frame stream, and a field stream with an SPS of another order-count type), and one whose
// refused SP units show no picture and were never ended, so that their slots stayed taken;
// a PPS that a failed sample brings, which the in-process roads keep out of the store; and
// streams whose damaged order counts keep a picture (or two hundred) waiting for display while
// the component's ring of slots comes round to it again; and a first field whose sample the
// host never draws (its PPS comes after it), released by the host while its second field, in
// the next sample, still waits for display. No wait on the helper may end by its bound: that
// is a stall, which the road ends by killing the helper.
TEST(Reproducer, ForkRoadGivesTheInProcessPictures) {
    ZX_NEEDS_SHARED();
    for (const char* name :
         {"fork-drops-pictures.264", "fork-nothing-decoded.264",
          "fork-stall-after-refused-sp-slices.264", "fork-differs-rpc-pps.264",
          "arrival/fork-stall-1.264", "arrival/fork-stall-2.264", "arrival/fork-stall-3.264",
          "arrival/fork-stall-4.264", "arrival/fork-loses-a-picture.264"}) {
        SCOPED_TRACE(name);
        const ZxhostReport want = DecodeReporting(name, zxhost::Road::kSlices, 1, 4);
        ZxhostReport got;
        const uint64_t timedOutBefore = ForkRoadTimedOutWaits();
        WithinSeconds(60, std::string(name) + " on the fork road", [&] {
            got = DecodeReporting(name, zxhost::Road::kPipeline, 1, 1, false, true);
        });
        EXPECT_EQ(ForkRoadTimedOutWaits(), timedOutBefore);
        EXPECT_FALSE(want.md5s.empty());
        EXPECT_EQ(got.md5s, want.md5s);
        EXPECT_EQ(got.exitStatus, want.exitStatus);
        EXPECT_EQ(FailureLines(got.errors), FailureLines(want.errors)) << got.errors;
    }
}

// Damaged streams of this tree that only the fork road decoded otherwise: an SPS run into the
// units after it (a flipped bit lost their start codes), 741 bytes where a description takes
// 500, and no PPS. The in-process roads make their decoder from its fields and fail the unit;
// the fork road's description carries the same fields, not a refused unit.
TEST(Reproducer, ForkRoadTakesWhatTheInProcessRoadsTake) {
    for (const char* name : {"long_sps_no_pps_1280x720.264"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(ZX_SOURCE_DIR) + "/tests/decoder/data/" + name;
        const ZxhostReport want = DecodeReportingFile(path, zxhost::Road::kSlices, 1, 4);
        const ZxhostReport got =
            DecodeReportingFile(path, zxhost::Road::kPipeline, 1, 1, false, true);
        EXPECT_EQ(got.md5s, want.md5s);
        EXPECT_EQ(got.exitStatus, want.exitStatus);
        EXPECT_FALSE(FailureLines(want.errors).empty());
        EXPECT_EQ(FailureLines(got.errors), FailureLines(want.errors)) << got.errors;
    }
}

// What damage the decoder's statuses do not tell is reported once per access unit, the same on
// every road: a reference picture missing before a picture (frame_num jumps, gaps not allowed),
// SP slices refused by name, and the pictures that may predict from a refused one.
TEST(Reproducer, DamageIsReportedOnEveryRoad) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"lost-reference-picture-unreported.264",
         {"access unit 4: a reference picture is missing before it (frame_num 4 after 2, gaps "
          "not allowed)\n"}},
        {"fork-stall-after-refused-sp-slices.264",
         {"access unit 11: status -666, not supported: SP slices\n",
          "access unit 12: may predict from the refused picture of access unit 11\n",
          "access unit 22: may predict from the refused picture of access unit 21\n",
          "(access unit 11): status -666, not supported: SP slices\n"}}};
    for (const Case& c : cases) {
        for (const auto& [road, got] : ReportsOnEveryRoad(c.name)) {
            SCOPED_TRACE(std::string(c.name) + " on " + road);
            EXPECT_EQ(got.exitStatus, zxhost::kExitOk);
            for (const std::string& line : c.lines) {
                const size_t at = got.errors.find(line);
                EXPECT_NE(at, std::string::npos) << line << got.errors;
                EXPECT_EQ(got.errors.find(line, at + 1), std::string::npos) << line;
            }
        }
    }
}

// An access unit's status is the same on every road: the first failing slice's (its place
// named) before the picture's reference marking, which the multi-picture roads carry out at
// submission, before the slices run; and a field's failure before a later field's, whichever
// slot ends first. So is every note of a unit.
TEST(Reproducer, UnitStatusesAgreeOnEveryRoad) {
    struct Case {
        const char* name;
        const char* line;  // a line every road reports (null: none in particular)
    };
    const Case cases[] = {
        {"tests/decoder/data/marking_and_slice_fail_352x288.264",
         "access unit 2: status -1, failure: slice 1 of the picture (a non-IDR slice from "
         "macroblock 0) stopped making sense at macroblock 69"},
        {"repro:arrival/fork-stall-3.264",
         "access unit 52: status -1, failure: slice 1 of the picture (a non-IDR slice from "
         "macroblock 0) stopped making sense at macroblock 50"},
        {"repro:arrival/fork-stall-3.264",
         "access unit 136: status -1, failure: slice 1 of the bottom field (a non-IDR slice from "
         "macroblock 0) stopped making sense at macroblock 16"},
        {"repro:arrival/stdin-arrival-08.264", nullptr},
        {"repro:mpt8-nondeterministic-output.264", nullptr}};
    // The units' statuses and the pictures not output (what a picture met that is not a
    // failure is another matter).
    const auto statusLines = [](const std::string& errors) {
        std::vector<std::string> lines = FailureLines(errors);
        std::erase_if(lines, [](const std::string& l) {
            return l.find(": status ") == std::string::npos &&
                   l.find("not output") == std::string::npos;
        });
        return lines;
    };
    for (const Case& c : cases) {
        const std::string path = InputPath(c.name);
        if (path.empty()) continue;
        const std::vector<std::string> want =
            statusLines(DecodeReportingFile(path, zxhost::Road::kSlices, 1, 1).errors);
        if (c.line) {
            EXPECT_NE(std::find_if(want.begin(), want.end(),
                                   [&](const std::string& l) {
                                       return l.find(c.line) != std::string::npos;
                                   }),
                      want.end())
                << c.line;
        }
        // And every note: a road whose slice decoders reconstructed the macroblock a CABAC
        // slice ran out in (arrival-08's unit 242) reported what its intra prediction read,
        // which the roads that parse before reconstructing never met.
        const std::vector<std::string> notes =
            FailureLines(DecodeReportingFile(path, zxhost::Road::kSlices, 1, 1).errors);
        for (const auto& [road, got] : ReportsOnEveryRoadAt(path)) {
            SCOPED_TRACE(std::string(c.name) + " on " + road);
            EXPECT_EQ(statusLines(got.errors), want);
            EXPECT_EQ(FailureLines(got.errors), notes);
        }
    }
}

// A start code with no NAL unit after it, trailing zero bytes and a start code followed only by
// zeros carry nothing: a stream with them (at its end, or between two units) gives the
// pictures of the stream without them, with nothing reported, on every road and on standard
// input fed in pieces. Its last unit once failed to be cut and lost its picture.
TEST(StrayStartCodes, DecodeAsTheStreamWithoutThem) {
    for (const char* name : {"field_idr_pairs_slices_128x96.264", "mbaff_slices_352x288.264"}) {
        const std::string clean = std::string(ZX_SOURCE_DIR) + "/tests/decoder/data/" + name;
        const std::vector<uint8_t> stream = ReadFileBytes(clean);
        const ZxhostReport want = DecodeReportingFile(clean, zxhost::Road::kSlices, 1, 1);
        ASSERT_FALSE(want.md5s.empty());
        ASSERT_TRUE(FailureLines(want.errors).empty()) << want.errors;
        // Between two units: before a start code past the middle, its leading zero included.
        size_t middle = stream.size() / 2;
        while (middle + 3 < stream.size() &&
               !(stream[middle] == 0 && stream[middle + 1] == 0 && stream[middle + 2] == 1)) {
            ++middle;
        }
        ASSERT_LT(middle + 3, stream.size());
        if (stream[middle - 1] == 0) --middle;
        struct Case {
            const char* what;
            std::vector<uint8_t> bytes;
            bool atEnd;
        };
        const Case cases[] = {
            {"3-byte start code at the end", {0, 0, 1}, true},
            {"4-byte start code at the end", {0, 0, 0, 1}, true},
            {"zeros at the end", {0, 0, 0, 0}, true},
            {"start code and zeros at the end", {0, 0, 0, 1, 0, 0, 0}, true},
            {"3-byte start code between units", {0, 0, 1}, false},
            {"start codes and zeros between units", {0, 0, 0, 1, 0, 0, 1, 0}, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            std::vector<uint8_t> bytes = stream;
            bytes.insert(c.atEnd ? bytes.end() : bytes.begin() + static_cast<ptrdiff_t>(middle),
                         c.bytes.begin(), c.bytes.end());
            const std::string path =
                ::testing::TempDir() + "zx_stray_" + std::to_string(::getpid()) + "_" + name;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            std::vector<std::pair<std::string, ZxhostReport>> runs = ReportsOnEveryRoadAt(path);
            runs.emplace_back("default road",
                              DecodeReportingFile(path, zxhost::Road::kDefault, 0, 4));
            std::remove(path.c_str());
            for (const ZxhostRoad& r : {kZxhostRoads[1], kZxhostRoads[3], kZxhostRoads[5]}) {
                zxhost::DecodeOptions o;
                o.md5 = true;
                o.road = r.road;
                o.slots = r.slots;
                o.threads = r.threads;
                ::testing::internal::CaptureStdout();
                ::testing::internal::CaptureStderr();
                ZxhostReport got;
                got.exitStatus = RunDecodeFedInPieces(o, bytes, PieceSchedule(bytes.size(), 7));
                got.errors = ::testing::internal::GetCapturedStderr();
                got.md5s = ::testing::internal::GetCapturedStdout();
                runs.emplace_back(std::string("standard input in pieces, ") + r.name, got);
            }
            for (const auto& [road, got] : runs) {
                SCOPED_TRACE(road);
                EXPECT_EQ(got.exitStatus, zxhost::kExitOk);
                EXPECT_EQ(got.md5s, want.md5s);
                EXPECT_TRUE(FailureLines(got.errors).empty()) << got.errors;
            }
        }
    }
}

// A failed unit's picture is reported by its failure, never also as "macroblocks that no slice
// covered", however many failures of units without a picture come before its draw: on the
// multi-picture roads that number follows the threads' pace, and once it passed the failures
// kept for pictures still to be drawn, the failure was forgotten at the draw now and then.
TEST(Reproducer, ConcealmentNotesAgreeOnEveryRoad) {
    ZX_NEEDS_SHARED();
    const std::string path = ReproPath("arrival/stdin-arrival-14.264");
    const auto noteLines = [](const std::string& errors) {
        std::vector<std::string> lines;
        std::istringstream in(errors);
        for (std::string l; std::getline(in, l);)
            if (l.find("no slice covered") != std::string::npos) lines.push_back(l);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<std::string> want =
        noteLines(DecodeReportingFile(path, zxhost::Road::kSlices, 1, 1).errors);
    ASSERT_FALSE(want.empty());
    for (int run = 0; run < 8; ++run) {
        for (const auto& [road, got] : ReportsOnEveryRoadAt(path)) {
            SCOPED_TRACE(road + ", run " + std::to_string(run));
            EXPECT_EQ(noteLines(got.errors), want);
        }
        for (const uint32_t slots : {3u, 5u}) {
            SCOPED_TRACE("mpt:" + std::to_string(slots) + ", run " + std::to_string(run));
            EXPECT_EQ(noteLines(DecodeReportingFile(path, zxhost::Road::kMpt, slots, 1).errors),
                      want);
        }
    }
}

// A picture refused with the generic status before any of its slice data is read (or, once
// its slices are done, for what they cover) says why, the same on every road: one input for
// each refusal the corpus, this tree's damaged streams and the reproducers meet.
TEST(Reproducer, PictureRefusalsSayWhyOnEveryRoad) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"tests/decoder/data/field_released_first_paired_128x96.264",
         "access unit 4: status -1, failure: a slice header's reference list modifications are "
         "out of range (read before the picture started)"},
        {"tests/decoder/data/field_splice_start_fails_128x96.264",
         "access unit 7: status -1, failure: the picture could not be started: no reference "
         "list can be built for it"},
        {"tests/decoder/campaign/sei-only-unit-after-refused-sps.264",
         "access unit 2: status -1, failure: an SEI message of the sample needs a sequence "
         "parameter set that is not stored"},
        {"repro:arrival/stdin-arrival-08.264",
         "access unit 103: status -1, failure: a slice header asks for more reference indices "
         "than a list holds (read before the picture started)"},
        {"repro:arena-full-null-motion.264",
         "access unit 11: status -1, failure: a slice header's weight table is out of range "
         "(read before the picture started)"}};
    for (const Case& c : cases) {
        const std::string path = InputPath(c.name);
        if (path.empty()) continue;
        for (const auto& [road, got] : ReportsOnEveryRoadAt(path)) {
            SCOPED_TRACE(std::string(c.name) + " on " + road);
            EXPECT_NE(got.errors.find(std::string(c.line) + "\n"), std::string::npos) << got.errors;
            // No failure with the generic status goes without where or why.
            EXPECT_EQ(got.errors.find(" failure\n"), std::string::npos) << got.errors;
        }
    }
}

// Streams of the wild that FFmpeg decodes without a message decode to its pictures on every
// road, with nothing reported: a slice header holding an emulation prevention byte.
TEST(Reproducer, CleanStreamsDecodeOnEveryRoad) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* name;
        const char* md5s;
    };
    const Case cases[] = {
        {"wild/escaped-byte-in-slice-header.264", "0 d2a763ab6eb2c24117f15fb133c2c019\n"}};
    for (const Case& c : cases) {
        for (const auto& [road, got] : ReportsOnEveryRoad(c.name)) {
            SCOPED_TRACE(std::string(c.name) + " on " + road);
            EXPECT_EQ(got.exitStatus, zxhost::kExitOk);
            EXPECT_EQ(got.md5s, c.md5s);
            EXPECT_EQ(FailureLines(got.errors), std::vector<std::string>{}) << got.errors;
        }
    }
}

// Deblocking offsets far outside -6..6 in the decode fuzz target's layout.
TEST(Reproducer, DeblockingOffsetsOutOfRange) {
    ZX_NEEDS_SHARED();
    const std::vector<uint8_t> input = ReadFileBytes(ReproPath("deblock-offset-overflow.bin"));
    ASSERT_GT(input.size(), 1u);
    RunDecodeFuzzInput(input.data(), input.size());
}

// The decode fuzz target's regression inputs, each on the road its control byte picks (among
// them a frame of an SPS with one macroblock row per field, whose two rows of row-loop records
// once overran the records kept for one).
TEST(Reproducer, DecodeFuzzRegressionInputs) {
    const std::vector<std::filesystem::path> inputs =
        SourceFiles("tests/fuzz/regress/decode_fuzzer");
    ASSERT_FALSE(inputs.empty());
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> input = ReadFileBytes(path.string());
        RunDecodeFuzzInput(input.data(), input.size());
    }
}

}  // namespace
}  // namespace zx::test
