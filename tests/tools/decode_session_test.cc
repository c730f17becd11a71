// The public decode session: corpus streams sent in small pieces of random sizes come out as
// the reference pictures, in display order, on a one-picture road and a several-picture road;
// every picture form and the out-of-process road give them too; report lines come in order and
// a stop at the first failure ends the session.
#include <gtest/gtest.h>
#include <zx264.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/access_units.h"
#include "tests/support/stream_files.h"
#include "tests/support/withheld_intra_stream.h"
#include "tools/zxhost_md5.h"

namespace {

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
            planar.clear();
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
            for (int k = 0; k < 3; ++k) {
                const int32_t w = k ? (p.width + 1) / 2 : p.width;
                const int32_t h = k ? (p.height + 1) / 2 : p.height;
                for (int32_t y = 0; y < h; ++y)
                    planar.insert(planar.end(), p.planes[k] + y * p.strides[k],
                                  p.planes[k] + y * p.strides[k] + w);
            }
            md5.push_back(zxhost::BytesMd5(planar));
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
            for (int k = 0; k < 3; ++k) {
                const int32_t w = k ? (p.width + 1) / 2 : p.width;
                const int32_t h = k ? (p.height + 1) / 2 : p.height;
                for (int32_t y = 0; y < h; ++y)
                    planar.insert(planar.end(), p.planes[k] + y * p.strides[k],
                                  p.planes[k] + y * p.strides[k] + w);
            }
            out.push_back(zxhost::BytesMd5(planar));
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
// (tests/tools/samples_test.cc has the cause): the same pictures and report lines whether the
// whole stream comes in one piece, one byte at a time or in pieces of up to 100,000 bytes.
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

}  // namespace
