// The public decode session: corpus streams sent in small pieces of random sizes come out as
// the reference pictures, in display order, on a one-picture road and a several-picture road;
// every picture form and the out-of-process road give them too; report lines come in order and
// a stop at the first failure ends the session.
#include <gtest/gtest.h>
#include <zx264.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/access_units.h"
#include "tests/support/encode_e2e.h"
#include "tests/support/stream_features.h"
#include "tests/support/stream_files.h"
#include "tests/support/withheld_intra_stream.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zx264/sample_cutter.h"

namespace {

// The MD5 of an I420 picture of the session, cropped (the bytes of a .yuv), gathered in *planar.
std::string I420PictureMd5(const zx264::DecodedPicture& p, std::vector<uint8_t>* planar) {
    planar->clear();
    for (int k = 0; k < 3; ++k) {
        const int32_t w = k ? (p.width + 1) / 2 : p.width;
        const int32_t h = k ? (p.height + 1) / 2 : p.height;
        for (int32_t y = 0; y < h; ++y)
            planar->insert(planar->end(), p.planes[k] + y * p.strides[k],
                           p.planes[k] + y * p.strides[k] + w);
    }
    return zxhost::BytesMd5(*planar);
}

// The MD5s of the pictures a session gives for `bytes` sent in pieces of 1 to maxPiece bytes.
std::vector<std::string> SessionMd5s(const std::vector<uint8_t>& bytes, zx264::DecodeRoad road,
                                     uint32_t seed, size_t maxPiece,
                                     zx264::DecodeSettings settings = {}) {
    settings.threads = 2;
    settings.road = road;
    zx264::DecodeSession* s = nullptr;
    EXPECT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
    if (!s) return {};
    std::vector<std::string> md5;
    std::vector<uint8_t> planar;
    const auto take = [&] {
        zx264::DecodedPicture p;
        while (zx264::DecodeSessionReceive(s, &p)) {
            EXPECT_EQ(p.number, md5.size() + 1);
            if (settings.form == zx264::PictureForm::kNone) {
                EXPECT_EQ(p.planes[0], nullptr);
                md5.emplace_back();
                continue;
            }
            if (settings.form == zx264::PictureForm::k2vuy) {
                md5.push_back(zxhost::PictureMd5From2vuy(p.planes[0],
                                                         static_cast<uint32_t>(p.strides[0]),
                                                         p.width, p.height, p.fieldPair));
                continue;
            }
            md5.push_back(I420PictureMd5(p, &planar));
        }
    };
    std::mt19937 rng(seed);
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(bytes.size() - at, size_t{1} + rng() % maxPiece);
        EXPECT_EQ(zx264::DecodeSessionSend(s, bytes.data() + at, n), 0);
        at += n;
        take();
    }
    zx264::DecodeSessionFlush(s);
    take();
    EXPECT_NE(zx264::DecodeSessionSend(s, bytes.data(), 1), 0) << "sent after the flush";
    EXPECT_EQ(zx264::DecodeSessionCounts(s).failedAccessUnits, 0u);
    zx264::DecodeSessionClose(s);
    return md5;
}

TEST(DecodeSession, CorpusStreamsInRandomPiecesGiveTheReferencePictures) {
    ZX_NEEDS_SHARED();
    // One stream whose pictures are reordered for display, one of field pairs.
    bool reordered = false, fields = false;
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        zx::test::AccessUnitStream st;
        if (!zx::test::LoadAccessUnitStream(e.name, &st) || st.md5.empty()) continue;
        const bool isFields =
            std::find(st.fieldPair.begin(), st.fieldPair.end(), true) != st.fieldPair.end();
        const bool isReordered = !std::is_sorted(st.displayOrder.begin(), st.displayOrder.end());
        if ((isFields && fields) || (!isFields && (!isReordered || reordered))) continue;
        (isFields ? fields : reordered) = true;
        for (const zx264::DecodeRoad road :
             {zx264::DecodeRoad::kPipeline, zx264::DecodeRoad::kMpt}) {
            SCOPED_TRACE(e.name + (road == zx264::DecodeRoad::kMpt ? " mpt" : " pipeline"));
            const std::vector<std::string> md5 = SessionMd5s(st.bytes, road, 61, 700);
            EXPECT_EQ(md5.size(), st.md5.size());
            for (size_t k = 0; k < std::min(md5.size(), st.md5.size()); ++k)
                ASSERT_EQ(md5[k], st.md5[k]) << "picture " << k;
        }
        if (reordered && fields) break;
    }
    EXPECT_TRUE(reordered && fields) << "the corpus holds no reordered or no field stream";
}

// What a session on slices:1 gives for `bytes` sent in the pieces `piece` draws: the MD5 of each
// picture and each report line, in order.
std::vector<std::string> SessionOutput(const std::vector<uint8_t>& bytes,
                                       const std::function<size_t()>& piece) {
    std::vector<std::string> out;
    zx264::DecodeSettings settings;
    settings.threads = 1;
    settings.road = zx264::DecodeRoad::kSlices;
    settings.report = [&out](zx264::DecodeReport, const std::string& line) { out.push_back(line); };
    zx264::DecodeSession* s = nullptr;
    EXPECT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
    if (!s) return out;
    const auto take = [&] {
        zx264::DecodedPicture p;
        while (zx264::DecodeSessionReceive(s, &p)) {
            std::vector<uint8_t> planar;
            out.push_back(I420PictureMd5(p, &planar));
        }
    };
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(bytes.size() - at, std::max<size_t>(piece(), 1));
        EXPECT_EQ(zx264::DecodeSessionSend(s, bytes.data() + at, n), 0);
        at += n;
        take();
    }
    zx264::DecodeSessionFlush(s);
    take();
    zx264::DecodeSessionClose(s);
    return out;
}

// Damaged streams whose pictures come more than their reorder depth after pictures they precede
// (tests/tools/zx264/sample_cutter_test.cc has the cause): the same pictures and report lines
// whether the whole stream comes in one piece, one byte at a time or in pieces of up to 100,000
// bytes.
TEST(DecodeSession, DamagedStreamsGiveTheSamePicturesInPiecesOfAnySize) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"arrival/stdin-arrival-03.264", "arrival/stdin-arrival-07.264",
                             "arrival/stdin-arrival-13.264"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes =
            zx::test::ReadFileBytes(std::string(ZX_SHARED_DIR) + "/repro/" + name);
        ASSERT_FALSE(bytes.empty());
        const std::vector<std::string> one = SessionOutput(bytes, [] { return size_t{1}; });
        ASSERT_FALSE(one.empty());
        std::mt19937 rng(3);
        EXPECT_EQ(SessionOutput(bytes, [&] { return bytes.size(); }), one);
        EXPECT_EQ(SessionOutput(bytes, [&] { return size_t{1} + rng() % 100000; }), one);
        EXPECT_EQ(SessionOutput(bytes, [&] { return size_t{1} + rng() % 7; }), one);
    }
}

// The first corpus stream with a reference MD5 list.
bool FirstStream(zx::test::AccessUnitStream* st) {
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        if (zx::test::LoadAccessUnitStream(e.name, st) && !st->md5.empty()) return true;
    }
    return false;
}

TEST(DecodeSession, EveryPictureFormAndTheHelperProcessGiveTheReferencePictures) {
    ZX_NEEDS_SHARED();
    zx::test::AccessUnitStream st;
    ASSERT_TRUE(FirstStream(&st));
    struct Case {
        const char* what;
        zx264::PictureForm form;
        bool outOfProcess;
    };
    for (const Case& c : {Case{"2vuy", zx264::PictureForm::k2vuy, false},
                          Case{"none", zx264::PictureForm::kNone, false},
                          Case{"helper", zx264::PictureForm::kI420, true}}) {
        SCOPED_TRACE(c.what);
        zx264::DecodeSettings settings;
        settings.form = c.form;
        settings.outOfProcess = c.outOfProcess;
        const std::vector<std::string> md5 =
            SessionMd5s(st.bytes, zx264::DecodeRoad::kDefault, 7, 5000, settings);
        ASSERT_EQ(md5.size(), st.md5.size());
        if (c.form != zx264::PictureForm::kNone) {
            EXPECT_EQ(md5, st.md5);
        }
    }
}

// The MD5 of each picture, in order, that a session with `settings` gives for the whole of
// `bytes` (damaged or not).
std::vector<std::string> SessionPictures(const std::vector<uint8_t>& bytes,
                                         const zx264::DecodeSettings& settings) {
    std::vector<std::string> out;
    zx264::DecodeSession* s = nullptr;
    EXPECT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
    if (!s) return out;
    std::vector<uint8_t> planar;
    const auto take = [&] {
        zx264::DecodedPicture p;
        while (zx264::DecodeSessionReceive(s, &p)) {
            out.push_back(settings.form == zx264::PictureForm::k2vuy
                              ? zxhost::PictureMd5From2vuy(p.planes[0],
                                                           static_cast<uint32_t>(p.strides[0]),
                                                           p.width, p.height, p.fieldPair)
                              : I420PictureMd5(p, &planar));
        }
    };
    EXPECT_EQ(zx264::DecodeSessionSend(s, bytes.data(), bytes.size()), 0);
    take();
    zx264::DecodeSessionFlush(s);
    take();
    zx264::DecodeSessionClose(s);
    return out;
}

// On the multi-picture roads (on more than one processor) the slots pack the frames of a session
// that takes '2vuy' while deblocking them, and the draws lend the packed planes: every damaged
// input of the shared reproducers (concealed macroblocks, failed starts, lost fields, changes of
// size) gives the pictures that the planar draws give.
TEST(DecodeSession, PackedPicturesOfTheSlotsAreThePlanarOnesOnDamagedStreams) {
    ZX_NEEDS_SHARED();
    std::vector<std::string> paths;
    for (const auto& f :
         std::filesystem::recursive_directory_iterator(std::string(ZX_SHARED_DIR) + "/repro")) {
        if (f.is_regular_file() && f.path().extension() == ".264") paths.push_back(f.path());
    }
    std::sort(paths.begin(), paths.end());
    ASSERT_GT(paths.size(), 10u);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = zx::test::ReadFileBytes(path);
        for (const auto& [road, slots] :
             {std::pair{zx264::DecodeRoad::kMpt, 2}, std::pair{zx264::DecodeRoad::kMpt, 5},
              std::pair{zx264::DecodeRoad::kMptGeneral, 4}}) {
            SCOPED_TRACE(std::to_string(slots) + " slots");
            zx264::DecodeSettings settings;
            settings.threads = 2;
            settings.road = road;
            settings.slots = slots;
            const std::vector<std::string> planar = SessionPictures(bytes, settings);
            settings.form = zx264::PictureForm::k2vuy;
            EXPECT_EQ(SessionPictures(bytes, settings), planar);
        }
    }
}

// A stream whose sixth access unit has its slices cut to their first bytes: the failure is
// reported in order with the pictures and counted; with stopAtFailure it is the last thing the
// session does.
TEST(DecodeSession, ReportsAFailureInOrderAndStopsThereWhenAsked) {
    ZX_NEEDS_SHARED();
    zx::test::AccessUnitStream st;
    ASSERT_TRUE(FirstStream(&st));
    ASSERT_GT(st.units.size(), 8u);
    std::vector<uint8_t> bytes;
    for (size_t u = 0; u < st.units.size(); ++u) {
        const std::vector<uint8_t> unit = st.Unit(u);
        for (size_t i = 0; i < unit.size(); ++i) {
            bytes.push_back(unit[i]);
            const bool slice = i >= 3 && unit[i - 1] == 1 && unit[i - 2] == 0 && unit[i - 3] == 0 &&
                               ((unit[i] & 31) == 1 || (unit[i] & 31) == 5);
            if (u != 5 || !slice) continue;
            // The slice keeps its header byte and three more; the rest up to the next start
            // code goes.
            size_t next = i + 1;
            while (next + 2 < unit.size() &&
                   !(unit[next] == 0 && unit[next + 1] == 0 && unit[next + 2] == 1))
                ++next;
            if (next + 2 >= unit.size()) next = unit.size();
            bytes.insert(bytes.end(), unit.begin() + static_cast<ptrdiff_t>(i + 1),
                         unit.begin() + static_cast<ptrdiff_t>(std::min(i + 4, next)));
            i = next - 1;
        }
    }
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "go on");
        std::vector<std::pair<zx264::DecodeReport, std::string>> events;  // pictures as "picture"
        zx264::DecodeSettings settings;
        settings.stopAtFailure = stop;
        settings.report = [&](zx264::DecodeReport kind, const std::string& line) {
            events.emplace_back(kind, line);
        };
        zx264::DecodeSession* s = nullptr;
        ASSERT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
        zx264::DecodedPicture p;
        EXPECT_EQ(zx264::DecodeSessionSend(s, bytes.data(), bytes.size()), 0);
        while (zx264::DecodeSessionReceive(s, &p))
            events.emplace_back(zx264::DecodeReport::kNote, "picture");
        zx264::DecodeSessionFlush(s);
        while (zx264::DecodeSessionReceive(s, &p))
            events.emplace_back(zx264::DecodeReport::kNote, "picture");
        const zx264::DecodeCounts c = zx264::DecodeSessionCounts(s);
        EXPECT_EQ(c.firstFailedAccessUnit, 6u);
        EXPECT_NE(c.firstFailure, 0);
        EXPECT_EQ(c.stopped, stop);
        const auto failed = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e.first == zx264::DecodeReport::kUnitFailed;
        });
        ASSERT_NE(failed, events.end());
        EXPECT_EQ(failed->second, "access unit 6: " + c.firstFailureText);
        const auto pictures = static_cast<uint64_t>(std::count_if(
            events.begin(), events.end(), [](const auto& e) { return e.second == "picture"; }));
        EXPECT_EQ(pictures, c.pictures);
        if (stop) {
            EXPECT_EQ(std::next(failed)->first, zx264::DecodeReport::kStopped);
            EXPECT_TRUE(std::none_of(failed, events.end(),
                                     [](const auto& e) { return e.second == "picture"; }));
            EXPECT_LT(c.pictures, st.md5.size());
            EXPECT_NE(zx264::DecodeSessionSend(s, bytes.data(), 1), 0) << "sent after the stop";
        }
        zx264::DecodeSessionClose(s);
    }
}

// A picture whose intra modes read samples that are not available is given with
// withheldIntra, on every road, and counted; it is not a failure.
TEST(DecodeSession, PicturesPredictedFromWithheldSamplesAreMarked) {
    const std::vector<uint8_t> bytes = zx::test::WithheldIntraStream();
    for (const zx264::DecodeRoad road : {zx264::DecodeRoad::kPipeline, zx264::DecodeRoad::kSlices,
                                         zx264::DecodeRoad::kMpt, zx264::DecodeRoad::kMptGeneral}) {
        SCOPED_TRACE(static_cast<int>(road));
        zx264::DecodeSettings settings;
        settings.road = road;
        zx264::DecodeSession* s = nullptr;
        ASSERT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
        ASSERT_EQ(zx264::DecodeSessionSend(s, bytes.data(), bytes.size()), 0);
        zx264::DecodeSessionFlush(s);
        std::vector<bool> marked;
        zx264::DecodedPicture p;
        while (zx264::DecodeSessionReceive(s, &p)) {
            marked.push_back(p.withheldIntra);
            EXPECT_EQ(p.status, 0);
        }
        EXPECT_EQ(marked, (std::vector<bool>{true, false, true}));
        const zx264::DecodeCounts c = zx264::DecodeSessionCounts(s);
        EXPECT_EQ(c.withheldIntraPictures, 2u);
        EXPECT_EQ(c.failedAccessUnits, 0u);
        zx264::DecodeSessionClose(s);
    }
}

// What a damaged stream's pictures met that is not a failure: macroblocks no slice covered
// (slices lost) and a field shown without its other field. Each is given with its picture,
// reported with its access unit and counted, alike on every road, the out-of-process one too.
TEST(DecodeSession, ConcealedMacroblocksAndLoneFieldsAreSaid) {
    struct Case {
        const char* fixture;
        std::vector<uint32_t> concealed;  // per picture in display order
        std::vector<bool> lone;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"concealed_lost_slices_128x96",
         {0, 16, 0, 24},
         {false, false, false, false},
         {"access unit 2: 16 macroblocks that no slice covered (concealed)",
          "access unit 4: 24 macroblocks that no slice covered (concealed)"}},
        {"field_lone_reference_128x96",
         std::vector<uint32_t>(11, 0),
         {false, false, false, false, true, false, false, false, false, false, false},
         {"access unit 4: a field without its other field (shown alone, its lines doubled)"}},
    };
    for (const Case& t : cases) {
        const std::vector<uint8_t> bytes = zx::test::ReadFileBytes(
            std::string(ZX_SOURCE_DIR) + "/tests/decoder/data/" + t.fixture + ".264");
        ASSERT_FALSE(bytes.empty()) << t.fixture;
        for (const zx264::DecodeRoad road :
             {zx264::DecodeRoad::kPipeline, zx264::DecodeRoad::kSlices, zx264::DecodeRoad::kMpt,
              zx264::DecodeRoad::kMptGeneral, zx264::DecodeRoad::kDefault}) {
            for (const bool fork : {false, true}) {
                if (fork && road != zx264::DecodeRoad::kDefault) continue;
                SCOPED_TRACE(std::string(t.fixture) + " road " +
                             std::to_string(static_cast<int>(road)) + (fork ? " fork" : ""));
                zx264::DecodeSettings settings;
                settings.road = road;
                settings.outOfProcess = fork;
                settings.form = zx264::PictureForm::kNone;
                std::vector<std::string> notes;
                settings.report = [&](zx264::DecodeReport kind, const std::string& line) {
                    EXPECT_EQ(kind, zx264::DecodeReport::kNote) << line;
                    if (line.find("reference picture is missing") == std::string::npos)
                        notes.push_back(line);
                };
                zx264::DecodeSession* s = nullptr;
                ASSERT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
                ASSERT_EQ(zx264::DecodeSessionSend(s, bytes.data(), bytes.size()), 0);
                zx264::DecodeSessionFlush(s);
                std::vector<uint32_t> concealed;
                std::vector<bool> lone;
                zx264::DecodedPicture p;
                while (zx264::DecodeSessionReceive(s, &p)) {
                    concealed.push_back(p.concealedMacroblocks);
                    lone.push_back(p.loneField);
                    EXPECT_EQ(p.status, 0);
                }
                EXPECT_EQ(concealed, t.concealed);
                EXPECT_EQ(lone, t.lone);
                EXPECT_EQ(notes, t.notes);
                const zx264::DecodeCounts c = zx264::DecodeSessionCounts(s);
                EXPECT_EQ(c.concealedPictures, static_cast<uint64_t>(std::count_if(
                                                   t.concealed.begin(), t.concealed.end(),
                                                   [](uint32_t n) { return n != 0; })));
                EXPECT_EQ(c.loneFields,
                          static_cast<uint64_t>(std::count(t.lone.begin(), t.lone.end(), true)));
                EXPECT_EQ(c.failedAccessUnits, 0u);
                zx264::DecodeSessionClose(s);
            }
        }
    }
}

TEST(DecodeSession, RefusesBadSettingsAndGivesNothingForNoStream) {
    zx264::DecodeSession* s = nullptr;
    zx264::DecodeSettings bad;
    bad.slots = 17;
    EXPECT_NE(zx264::DecodeSessionOpen(bad, &s), 0);
    EXPECT_EQ(s, nullptr);
    bad = {};
    bad.threads = -1;
    EXPECT_NE(zx264::DecodeSessionOpen(bad, &s), 0);
    bad = {};
    bad.outOfProcess = true;  // the helper decodes one picture at a time
    bad.road = zx264::DecodeRoad::kMpt;
    EXPECT_NE(zx264::DecodeSessionOpen(bad, &s), 0);
    // Bytes without a start code, then the end: no picture, no failure, a clean close.
    ASSERT_EQ(zx264::DecodeSessionOpen(zx264::DecodeSettings{}, &s), 0);
    const uint8_t junk[] = {1, 2, 3, 0, 0};
    EXPECT_EQ(zx264::DecodeSessionSend(s, junk, sizeof junk), 0);
    zx264::DecodeSessionFlush(s);
    zx264::DecodedPicture p;
    EXPECT_FALSE(zx264::DecodeSessionReceive(s, &p));
    EXPECT_EQ(zx264::DecodeSessionCounts(s).pictures, 0u);
    zx264::DecodeSessionClose(s);
    zx264::DecodeSessionClose(nullptr);
    EXPECT_NE(zx264::StatusText(-8969).find("bad data"), std::string::npos);
}

// The timestamps of the pictures a session on `road` gives for `pieces` of bytes sent each with
// its timestamp, each piece cut again into parts of 1 to 900 bytes.
std::vector<int64_t> SessionTimestamps(const std::vector<std::vector<uint8_t>>& pieces,
                                       const std::vector<int64_t>& times, zx264::DecodeRoad road,
                                       bool outOfProcess) {
    zx264::DecodeSettings settings;
    settings.threads = 3;
    settings.road = road;
    settings.outOfProcess = outOfProcess;
    settings.form = outOfProcess ? zx264::PictureForm::kI420 : zx264::PictureForm::kNone;
    zx264::DecodeSession* s = nullptr;
    EXPECT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
    if (!s) return {};
    std::vector<int64_t> got;
    const auto take = [&] {
        for (zx264::DecodedPicture p; zx264::DecodeSessionReceive(s, &p);)
            got.push_back(p.timestamp);
    };
    std::mt19937 rng(7);
    for (size_t k = 0; k < pieces.size(); ++k) {
        for (size_t at = 0; at < pieces[k].size();) {
            const size_t n = std::min(pieces[k].size() - at, size_t{1} + rng() % 900);
            EXPECT_EQ(zx264::DecodeSessionSendTimed(s, pieces[k].data() + at, n, times[k]), 0);
            at += n;
            take();
        }
    }
    zx264::DecodeSessionFlush(s);
    take();
    EXPECT_EQ(zx264::DecodeSessionCounts(s).failedAccessUnits, 0u);
    zx264::DecodeSessionClose(s);
    return got;
}

// A column of ffprobe's csv output as numbers; "N/A" is kNoTimestamp.
std::vector<int64_t> ProbeColumn(const std::string& args, int* status) {
    std::vector<int64_t> out;
    std::istringstream lines(zx::test::Shell("ffprobe -v error " + args, status));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        out.push_back(line.rfind("N/A", 0) == 0 ? zx264::kNoTimestamp : std::stoll(line));
    }
    return out;
}

const zx264::DecodeRoad kEveryRoad[] = {zx264::DecodeRoad::kDefault, zx264::DecodeRoad::kPipeline,
                                        zx264::DecodeRoad::kSlices, zx264::DecodeRoad::kMpt,
                                        zx264::DecodeRoad::kMptGeneral};

// Each access unit, as FFmpeg's demuxer cuts the stream, sent with the presentation timestamp
// of its packet in a Matroska file: on every road the pictures come out with the timestamps
// FFmpeg gives its frames, in display order (B pyramids, field pairs, frames and fields mixed,
// macroblock pairs).
TEST(DecodeSession, GivesEachPictureItsAccessUnitsTimestampAsFfmpegDoes) {
    ZX_NEEDS_SHARED();
    if (!zx::test::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    bool reordered = false, fields = false, mixed = false, mbaff = false;
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        const zx::test::StreamFeatures f = zx::test::ReadStreamFeatures(e.name);
        zx::test::AccessUnitStream st;
        if (!f.parsed || !zx::test::LoadAccessUnitStream(e.name, &st) || st.md5.empty()) continue;
        const bool isReordered = !std::is_sorted(st.displayOrder.begin(), st.displayOrder.end());
        bool* kind = f.mbaff                              ? &mbaff
                     : f.fieldPictures && f.framePictures ? &mixed
                     : f.fieldPictures                    ? &fields
                     : isReordered && !f.multiSlice       ? &reordered
                                                          : nullptr;
        if (!kind || *kind) continue;
        *kind = true;
        SCOPED_TRACE(e.name);
        const std::string path = zx::test::SharedStreamPath(e.name);
        const std::string mkv = ::testing::TempDir() + "zx_session_times.mkv";
        int status = 0;
        // A raw stream has no timestamps: each packet gets its own, in decoding order.
        (void)zx::test::Shell("ffmpeg -nostdin -v error -y -i " + zx::test::Quoted(path) +
                                  " -c copy -bsf:v setts=pts=N*1000+7:dts=N*1000+7 " +
                                  zx::test::Quoted(mkv),
                              &status);
        ASSERT_EQ(status, 0);
        const std::vector<int64_t> packetTimes =
            ProbeColumn("-show_entries packet=pts -of csv=p=0 " + zx::test::Quoted(mkv), &status);
        const std::vector<int64_t> frameTimes =
            ProbeColumn("-show_entries frame=pts -of csv=p=0 " + zx::test::Quoted(mkv), &status);
        // Where each packet's bytes lie in the raw stream.
        const std::vector<int64_t> positions =
            ProbeColumn("-show_entries packet=pos -of csv=p=0 " + zx::test::Quoted(path), &status);
        ASSERT_EQ(packetTimes.size(), positions.size());
        ASSERT_EQ(frameTimes.size(), st.md5.size());
        std::vector<std::vector<uint8_t>> pieces;
        std::vector<int64_t> times;
        for (size_t k = 0; k < positions.size(); ++k) {
            const auto begin = static_cast<size_t>(k ? positions[k] : 0);
            const size_t end =
                k + 1 < positions.size() ? static_cast<size_t>(positions[k + 1]) : st.bytes.size();
            ASSERT_LE(begin, end);
            pieces.emplace_back(st.bytes.begin() + static_cast<ptrdiff_t>(begin),
                                st.bytes.begin() + static_cast<ptrdiff_t>(end));
            times.push_back(packetTimes[k]);
        }
        for (const zx264::DecodeRoad road : kEveryRoad) {
            SCOPED_TRACE(static_cast<int>(road));
            EXPECT_EQ(SessionTimestamps(pieces, times, road, false), frameTimes);
        }
        EXPECT_EQ(SessionTimestamps(pieces, times, zx264::DecodeRoad::kDefault, true), frameTimes)
            << "out of process";
        if (reordered && fields && mixed && mbaff) break;
    }
    EXPECT_TRUE(reordered && fields && mixed && mbaff) << "the corpus lacks a kind of stream";
}

// Bytes sent in pieces that do not follow the access units: each unit takes the timestamp of
// the piece holding its first NAL unit's header byte (not its start code), and one whose bytes
// came without a timestamp has none.
TEST(DecodeSession, TimestampsFollowTheFirstNalUnitOfEachAccessUnit) {
    ZX_NEEDS_SHARED();
    zx::test::AccessUnitStream st;
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        if (zx::test::LoadAccessUnitStream(e.name, &st) && !st.md5.empty() &&
            !std::is_sorted(st.displayOrder.begin(), st.displayOrder.end()))
            break;
        st = {};
    }
    ASSERT_FALSE(st.bytes.empty()) << "no reordered stream in the corpus";
    // The header byte of each unit's first NAL unit.
    std::vector<size_t> header;
    for (const auto& [begin, end] : st.units) {
        size_t at = begin;
        while (at + 2 < end &&
               !(st.bytes[at] == 0 && st.bytes[at + 1] == 0 && st.bytes[at + 2] == 1))
            ++at;
        header.push_back(at + 3);
    }
    // Pieces of 997 bytes, so that some start codes straddle them, and of a byte each; every
    // third piece is sent without a timestamp.
    for (const size_t piece : {size_t{997}, size_t{1}}) {
        SCOPED_TRACE(piece);
        std::vector<std::vector<uint8_t>> pieces;
        std::vector<int64_t> times;
        for (size_t at = 0, k = 0; at < st.bytes.size(); at += piece, ++k) {
            const size_t end = std::min(st.bytes.size(), at + piece);
            pieces.emplace_back(st.bytes.begin() + static_cast<ptrdiff_t>(at),
                                st.bytes.begin() + static_cast<ptrdiff_t>(end));
            times.push_back(k % 3 == 2 ? zx264::kNoTimestamp : -500 + static_cast<int64_t>(k) * 3);
        }
        std::vector<int64_t> want;
        for (const size_t u : st.displayOrder) want.push_back(times[header[u] / piece]);
        for (const zx264::DecodeRoad road :
             {zx264::DecodeRoad::kPipeline, zx264::DecodeRoad::kMpt}) {
            SCOPED_TRACE(static_cast<int>(road));
            EXPECT_EQ(SessionTimestamps(pieces, times, road, false), want);
        }
    }
    // DecodeSessionSend gives none.
    std::vector<std::string> md5;
    zx264::DecodeSession* s = nullptr;
    ASSERT_EQ(zx264::DecodeSessionOpen(zx264::DecodeSettings{}, &s), 0);
    ASSERT_EQ(zx264::DecodeSessionSend(s, st.bytes.data(), st.bytes.size()), 0);
    zx264::DecodeSessionFlush(s);
    size_t n = 0;
    for (zx264::DecodedPicture p; zx264::DecodeSessionReceive(s, &p); ++n)
        EXPECT_EQ(p.timestamp, zx264::kNoTimestamp);
    EXPECT_EQ(n, st.md5.size());
    zx264::DecodeSessionClose(s);
}

// Damaged streams, whose pictures come out concealed or not at all: each picture still carries
// the timestamp of its own access unit, and every road gives the same ones.
TEST(DecodeSession, DamagedStreamsKeepEachPicturesOwnTimestampOnEveryRoad) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"mpt-slot-count-output-naldrop", "lost-reference-picture-unreported",
                             "partial-first-idr-roads-differ", "fork-differs-rpc-pps"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes =
            zx::test::ReadFile(std::string(ZX_SHARED_DIR) + "/repro/" + name + ".264");
        ASSERT_FALSE(bytes.empty());
        const zxhost::CutStream cut = zxhost::CutWholeStream(bytes.data(), bytes.size());
        std::vector<std::vector<uint8_t>> pieces;
        std::vector<int64_t> times;
        for (size_t k = 0; k < cut.samples.size(); ++k) {
            const auto [begin, end] = cut.samples[k];
            pieces.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(k ? begin : 0),
                                bytes.begin() + static_cast<ptrdiff_t>(end));
            times.push_back(100 * static_cast<int64_t>(k + 1));
        }
        std::vector<int64_t> first;
        for (int road = 0; road <= 5; ++road) {
            SCOPED_TRACE(road);
            zx264::DecodeSettings settings;
            settings.threads = 3;
            settings.outOfProcess = road == 5;
            settings.road = road == 5 ? zx264::DecodeRoad::kDefault : kEveryRoad[road];
            zx264::DecodeSession* s = nullptr;
            ASSERT_EQ(zx264::DecodeSessionOpen(settings, &s), 0);
            std::vector<int64_t> got;
            const auto take = [&] {
                for (zx264::DecodedPicture p; zx264::DecodeSessionReceive(s, &p);) {
                    EXPECT_EQ(p.timestamp, 100 * static_cast<int64_t>(p.accessUnit));
                    got.push_back(p.timestamp);
                }
            };
            for (size_t k = 0; k < pieces.size(); ++k) {
                EXPECT_EQ(
                    zx264::DecodeSessionSendTimed(s, pieces[k].data(), pieces[k].size(), times[k]),
                    0);
                take();
            }
            zx264::DecodeSessionFlush(s);
            take();
            zx264::DecodeSessionClose(s);
            if (road == 0) first = got;
            EXPECT_EQ(got, first);
        }
    }
}

}  // namespace
