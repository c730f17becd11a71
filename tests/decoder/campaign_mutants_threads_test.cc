// Mutants of the decode campaign, cut down to the access units that still show how their roads
// once differed (tests/decoder/campaign): every road, the out-of-process one included, gives
// the pictures, exit status and failed access units (with their statuses) of four slice
// threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decoder/mpt.h"
#include "tests/decoder/repro_fixture.h"
#include "tests/support/piece_feeder.h"
#include "tools/zxhost_decode.h"

namespace zx::test {
namespace {

struct RoadReport {
    int exitStatus = -1;
    std::string md5s;
    std::set<std::string> failedUnits;  // "access unit N: status S"
    std::set<std::string> loneFields;   // "access unit N", a field shown without its other
};

std::string FixturePath(const std::string& file) {
    return std::string(ZX_SOURCE_DIR) + "/tests/decoder/campaign/" + file;
}

// A road's run of a fixture from its file or, with `pieces`, fed to standard input in them.
RoadReport DecodeFixture(const std::string& file, const ZxhostRoad& r, bool fork,
                         const std::vector<size_t>* pieces = nullptr) {
    zxhost::DecodeOptions o;
    o.input = FixturePath(file);
    o.md5 = true;
    o.road = r.road;
    o.slots = r.slots;
    o.threads = r.threads;
    o.fork = fork;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    RoadReport got;
    got.exitStatus =
        pieces ? RunDecodeFedInPieces(o, ReadFileBytes(o.input), *pieces) : zxhost::RunDecode(o);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    got.md5s = ::testing::internal::GetCapturedStdout();
    for (const std::string& line : FailureLines(errors)) {
        const size_t at = line.find(": access unit ");
        if (at == std::string::npos) continue;
        const size_t status = line.find(": status ", at);
        if (line.find(": a field without its other field", at) != std::string::npos) {
            got.loneFields.insert(line.substr(at + 2, line.find(':', at + 2) - at - 2));
        }
        if (status == std::string::npos) continue;
        const size_t end = line.find(',', status);
        got.failedUnits.insert(line.substr(at + 2, end - at - 2));
    }
    return got;
}

void ExpectSameReport(const RoadReport& got, const RoadReport& want) {
    EXPECT_EQ(got.exitStatus, want.exitStatus);
    EXPECT_EQ(got.md5s, want.md5s);
    EXPECT_EQ(got.failedUnits, want.failedUnits);
    EXPECT_EQ(got.loneFields, want.loneFields);
}

TEST(CampaignMutants, EveryRoadGivesThePicturesAndReportsOfSliceThreads) {
    // An SEI-only access unit whose SEI needs the refused sequence fails on every road (the
    // multi-picture roads took any failure of a sample without slices for nothing to decode);
    // a 16x64 picture's first sample of 4,311 bytes passes the 1024 bytes per macroblock that
    // length-prefixed samples, and so the out-of-process road, took; a B slice in an IDR
    // picture of one slice per macroblock (each road read its lists and motion its own way); a
    // P slice whose data ends after a skip run of 0 (its nal_ref_idc set to 0, so the header
    // reads one bit short), which the macroblock loops refused and the general decoders took
    // for an empty slice; a lone P field after an IDR frame of macroblock pairs, whose one
    // slice fails (the single-picture roads left it unwritten where the frame's first pair was
    // a field pair); a P field spliced in after an IDR frame of pairs and a concealed B field,
    // whose one slice fails: on two slots its decoder's last picture was the frame of pairs, so
    // the multi-picture roads alone left it unwritten (pool memory, which changed from run to
    // run); a P picture of one slice per macroblock with one slice repeated, more slices than
    // macroblocks, which its start refuses after the store took it (the roads output whatever
    // its buffer held: an older picture or zeros); an IDR top field and its bottom P field in
    // samples of their own before any PPS the cutter can read (the PPS comes before the SPS), so
    // that the host sees no picture in either and the fork road's client releases both frames,
    // then a PPS and that bottom field twice more (field_refs16_128x96's first units): the
    // first repeat replaced the released second field as a reference of its frame_num, and the
    // store dropped that field alone, done for output, while its first field was still a
    // reference; the first field, unpaired again, paired with the next repeat, and the fork
    // road alone showed that frame where the others (which never release the pair) show a
    // lone field; field_split_pairs_128x96 with units swapped so that four fields come before
    // the only PPS (seed 555002, mutant 70): the host sees no picture in their samples, and a
    // later bottom B field paired with the top B field of its frame_num where it was never
    // released (the in-process roads kept it in the store, due for output but never drawn),
    // while on the fork road the client's release had dropped it and the field was shown alone;
    // a P frame that fails and then a lone P top field (its field_pic_flag set) whose one slice
    // fails at macroblock 2 (seed 555001, mutant 2635): its skipped macroblock 1 predicts with
    // zero motion from the bottom field of the frame-coded IDR picture, and the chroma lines of
    // the other parity move it half a line up, so its first line reads the field line above
    // the field, which is the field's first: the macroblock loops' zero-motion copy read the
    // frame's border there (frame line 0, the top field's); field_frames_only_sps_128x96 with
    // its frames-only SPS's id rewritten (seed 555002, mutant 2771), so the decoder is made
    // 128x48 from it while every slice names the field SPS of 128x96, which does not fit: the
    // single-picture roads started 24-line fields of the decoder's layout and concealed one
    // macroblock row of them, the multi-picture roads left them as zeros; no road starts them
    // now, and no picture comes out. Each runs on every road (its MD5s, where given, those of
    // every road), and from standard input in seeded pieces on a single-picture road, the
    // default road and the fork road.
    struct Case {
        const char* file;
        int exitStatus;
        const char* md5s = nullptr;
    };
    const Case cases[] = {
        {"sei-only-unit-after-refused-sps.264", zxhost::kExitNotDecoded},
        {"small-picture-sample-past-1024-bytes-per-mb.264", zxhost::kExitOk},
        {"b-slice-in-idr-picture.264", zxhost::kExitOk},
        {"skip-run-zero-ends-slice-data.264", zxhost::kExitOk},
        {"lone-field-after-mbaff-frame.264", zxhost::kExitOk},
        {"failed-field-after-pairs-two-pictures-back.264", zxhost::kExitOk},
        {"more-slices-than-macroblocks.264", zxhost::kExitOk},
        {"field-pair-second-replaced-after-release.264", zxhost::kExitOk},
        {"unshown-field-released-before-its-pair.264", zxhost::kExitOk},
        {"zero-motion-field-across-parity-of-frame.264", zxhost::kExitOk,
         "0 0242c618f0dd0548b6f4e674cf2fd897\n1 b25acb3975c714641def46e8239acb46\n"
         "2 040f534b5885beeafacdfd6ba541a595\n"},
        {"slices-naming-sps-of-another-size.264", zxhost::kExitNotDecoded, ""}};
    constexpr ZxhostRoad kReference{"slices, 4 threads", zxhost::Road::kSlices, 1, 4};
    constexpr ZxhostRoad kStdinRoads[] = {
        {"slices, 1 thread", zxhost::Road::kSlices, 1, 1},
        {"default road, 4 threads", zxhost::Road::kDefault, 0, 4}};
    for (const Case& entry : cases) {
        const char* const file = entry.file;
        SCOPED_TRACE(file);
        const RoadReport want = DecodeFixture(file, kReference, false);
        EXPECT_EQ(want.exitStatus, entry.exitStatus);
        if (entry.md5s) {
            EXPECT_EQ(want.md5s, entry.md5s);
        }
        for (const ZxhostRoad& r : kZxhostRoads) {
            SCOPED_TRACE(r.name);
            ExpectSameReport(DecodeFixture(file, r, false), want);
        }
        const size_t size = ReadFileBytes(FixturePath(file)).size();
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            const std::vector<size_t> pieces = PieceSchedule(size, seed);
            const bool fork = seed == 3;
            const ZxhostRoad& r = fork ? kReference : kStdinRoads[seed - 1];
            SCOPED_TRACE("the pieces of seed " + std::to_string(seed) + ", " +
                         (fork ? "fork" : r.name));
            WithinSeconds(30, std::string(file) + " from standard input",
                          [&] { ExpectSameReport(DecodeFixture(file, r, fork, &pieces), want); });
        }
        SCOPED_TRACE("fork");
        WithinSeconds(30, std::string(file) + " on the fork road",
                      [&] { ExpectSameReport(DecodeFixture(file, kReference, true), want); });
    }
}

// The pictures of a fixture decoded on road r into a file of its own (run k), as written.
std::vector<uint8_t> PicturesOn(const std::string& file, const ZxhostRoad& r, size_t k) {
    zxhost::DecodeOptions o;
    o.input = FixturePath(file);
    o.output = ::testing::TempDir() + "zx_campaign_" + std::to_string(::getpid()) + "_" +
               std::to_string(k) + ".2vuy";
    o.road = r.road;
    o.slots = r.slots;
    o.threads = r.threads;
    (void)zxhost::RunDecode(o);
    std::vector<uint8_t> got = ReadFileBytes(o.output);
    std::remove(o.output.c_str());
    return got;
}

TEST(CampaignMutants, EightRunsAtOnceOnTwoSlotsGiveThePicturesOfSliceThreads) {
    // The failed field concealed on a slot whose last picture had pairs: once left with
    // whatever its pool memory held, which depended on the other decodes of the run.
    const char* const file = "failed-field-after-pairs-two-pictures-back.264";
    constexpr ZxhostRoad kReference{"slices, 4 threads", zxhost::Road::kSlices, 1, 4};
    const std::vector<uint8_t> want = PicturesOn(file, kReference, 0);
    ASSERT_FALSE(want.empty());
    const ZxhostRoad roads[] = {{"mpt:2", zxhost::Road::kMpt, 2, 1},
                                {"mpt-general:2", zxhost::Road::kMptGeneral, 2, 1}};
    for (const ZxhostRoad& r : roads) {
        SCOPED_TRACE(r.name);
        std::vector<std::vector<uint8_t>> got(8);
        std::vector<std::thread> runs;
        for (size_t k = 0; k < got.size(); ++k) {
            runs.emplace_back([&, k] { got[k] = PicturesOn(file, r, k); });
        }
        for (std::thread& t : runs) t.join();
        for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(got[k] == want) << "run " << k;
    }
}

// The picture the decode hook holds back (its slot sleeps before its slices), so that the
// pictures after it run ahead and wait for its rows, whichever it is.
std::atomic<uint32_t> heldPicture{0xFFFFFFFFu};

void HoldOnePicture(uint32_t pictureId) {
    if (pictureId == heldPicture.load()) usleep(30000);
}

// Decodes the fixture on road r with picture `held` late (the hook set): the report of the
// reference road, want.
void ExpectReportWithPictureLate(const char* file, const ZxhostRoad& r, uint32_t held,
                                 const RoadReport& want) {
    heldPicture.store(held);
    SCOPED_TRACE(std::string(file) + " on " + r.name + ", picture " + std::to_string(held) +
                 " late");
    WithinSeconds(30, std::string(file) + " on " + r.name,
                  [&] { ExpectSameReport(DecodeFixture(file, r, false), want); });
}

TEST(CampaignMutants, MultiPictureRoadsEndWhicheverPictureIsLate) {
    // An MBAFF picture of four slices whose second slice became an IDR unit and whose last
    // slice names another frame_num: once hung on a two-slot road under load, one slot waiting
    // for reference rows while the other sat idle. Each picture in turn is made late.
    const char* const file = "mbaff-slices-idr-unit-mid-picture.264";
    constexpr ZxhostRoad kReference{"slices, 4 threads", zxhost::Road::kSlices, 1, 4};
    const RoadReport want = DecodeFixture(file, kReference, false);
    EXPECT_EQ(want.exitStatus, zxhost::kExitOk);
    const ZxhostRoad roads[] = {{"mpt:2", zxhost::Road::kMpt, 2, 1},
                                {"mpt:3", zxhost::Road::kMpt, 3, 1},
                                {"mpt-general:2", zxhost::Road::kMptGeneral, 2, 1},
                                {"mpt-general:3", zxhost::Road::kMptGeneral, 3, 1}};
    SetMptDecodeHookForTest(HoldOnePicture);
    for (const ZxhostRoad& r : roads) {
        for (uint32_t held = 0; held < 8; ++held) ExpectReportWithPictureLate(file, r, held, want);
    }
    SetMptDecodeHookForTest(nullptr);
    heldPicture.store(0xFFFFFFFFu);
}

TEST(CampaignMutants, SharedFieldPlanesAreDrawnOnceBothFieldsAreDone) {
    // Fields of a pair share one set of planes and are packed at their draw: the draw of one
    // packed its partner's lines while the partner's slot still wrote them (read as done
    // without waiting for the slot). Two units of a stream of field pairs swapped (an IDR
    // unit now, its pair's fields in samples of different frame ids) on two slots, and a
    // stream of field pictures interleaved with itself on three slots of the general
    // decoders. Pictures are made late in turn, so that a field is drawn while its partner
    // may still decode; ThreadSanitizer runs this suite.
    const std::pair<const char*, ZxhostRoad> cases[] = {
        {"field-pair-units-swapped.264", {"mpt:2", zxhost::Road::kMpt, 2, 1}},
        {"paff-interleaved-with-itself.264", {"mpt-general:3", zxhost::Road::kMptGeneral, 3, 1}}};
    constexpr ZxhostRoad kReference{"slices, 4 threads", zxhost::Road::kSlices, 1, 4};
    SetMptDecodeHookForTest(HoldOnePicture);
    for (const auto& entry : cases) {
        const char* const file = entry.first;
        const ZxhostRoad road = entry.second;
        const RoadReport want = DecodeFixture(file, kReference, false);
        EXPECT_EQ(want.exitStatus, zxhost::kExitOk);
        // None late, then each of the first pictures (the pairs the damage splits).
        for (const uint32_t held : {0xFFFFFFFFu, 1u, 2u, 3u}) {
            ExpectReportWithPictureLate(file, road, held, want);
        }
    }
    SetMptDecodeHookForTest(nullptr);
    heldPicture.store(0xFFFFFFFFu);
}

}  // namespace
}  // namespace zx::test
