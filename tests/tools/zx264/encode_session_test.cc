// The public encode session: a source sent picture by picture comes out as the stream
// `zxhost encode --road library` writes for the same settings, in access units that say what
// they hold, and decodes close to the source; bad settings and pictures are refused.
#include <gtest/gtest.h>
#include <zx264.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"
#include "tools/zxhost_encode.h"

namespace {

// Enough pictures for B pictures and a second IDR picture; fewer under the sanitizers.
constexpr uint32_t kWidth = 176, kHeight = 144, kFrames = zx::test::kSanitizedBuild ? 5 : 8;

// The top-left kWidth x kHeight of the first kFrames pictures of a shared 352x288 source, as I420.
std::vector<std::vector<uint8_t>> SourceFrames() {
    // If the file has no frame marker, the search below gives npos, the loop doesn't run and the
    // result is empty, so callers that need kFrames pictures check the size.
    const std::vector<uint8_t> file =
        zx::test::ReadFile(std::string(ZX_SHARED_DIR) + "/sources/foreman_352x288.y4m");
    std::vector<std::vector<uint8_t>> frames;
    const uint32_t sw = 352, sh = 288;
    const std::string tag = "FRAME\n";
    // The first marker ends the Y4M stream header, whatever its length.
    size_t at = std::string(file.begin(), file.end()).find(tag);
    // Stops at kFrames or where a whole picture no longer fits. A 352x288 I420 picture is 352 *
    // 288 * 3 / 2 = 152064 bytes, so a truncated last picture is left out.
    while (frames.size() < kFrames && at != std::string::npos &&
           at + tag.size() + sw * sh * 3 / 2 <= file.size()) {
        const uint8_t* src = file.data() + at + tag.size();
        std::vector<uint8_t> f;
        for (int plane = 0; plane < 3; ++plane) {
            // w is the row length in the source and ow the part of it that is kept: 352 and 176
            // for luma, 176 and 88 for chroma.
            const uint32_t w = plane ? sw / 2 : sw, ow = plane ? kWidth / 2 : kWidth;
            const uint32_t oh = plane ? kHeight / 2 : kHeight;
            // The planes lie back to back: luma at 0, Cb at 101376 and Cr at 101376 + 25344 =
            // 126720.
            const uint8_t* p = src + (plane == 0 ? 0 : sw * sh + (plane - 1) * (sw / 2) * (sh / 2));
            // Stepping by the source width while copying the cropped width packs the rows without
            // gaps, so the result's stride equals its width.
            for (uint32_t y = 0; y < oh; ++y) f.insert(f.end(), p + y * w, p + y * w + ow);
        }
        frames.push_back(std::move(f));
        // Moves on by 6 + 152064 bytes to the next marker. The marker is not searched for again,
        // so this relies on frame headers that carry no parameters.
        at += tag.size() + sw * sh * 3 / 2;
    }
    return frames;
}

// Writes the cropped pictures as the input for zxhost's encoder and returns the path. The header's
// size and rate have to match what the session test puts in its settings, or the two streams can't
// be compared. The file is closed when the function returns, so the caller can read it at once.
std::string WriteY4m(const std::vector<std::vector<uint8_t>>& frames) {
    const std::string path = ::testing::TempDir() + "zx_encode_session.y4m";
    std::ofstream f(path, std::ios::binary);
    f << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F30000:1001 Ip A1:1 C420jpeg\n";
    for (const auto& frame : frames) {
        f << "FRAME\n";
        f.write(reinterpret_cast<const char*>(frame.data()),
                static_cast<std::streamsize>(frame.size()));
    }
    return path;
}

// The lowest PSNR of any plane of the stream's pictures (decoded by a decode session) against
// the source frames; 0 when the picture count differs.
double LowestPlanePsnr(const std::vector<uint8_t>& stream,
                       const std::vector<std::vector<uint8_t>>& frames) {
    zx264::DecodeSession* d = nullptr;
    if (zx264::DecodeSessionOpen(zx264::DecodeSettings{}, &d) != 0) return 0;
    // The whole stream goes in with one send, and the flush comes before the first receive, so the
    // loop below can take the pictures in a single pass.
    zx264::DecodeSessionSend(d, stream.data(), stream.size());
    zx264::DecodeSessionFlush(d);
    // The starting value lies above what the formula below can give for these picture sizes, so
    // the first plane measured replaces it.
    double lowest = 99;
    size_t n = 0;
    for (zx264::DecodedPicture p; zx264::DecodeSessionReceive(d, &p); ++n) {
        if (n >= frames.size()) break;
        const uint8_t* src = frames[n].data();
        for (int plane = 0; plane < 3; ++plane) {
            // Sizes come from the decoded picture and are used to index the source too, so both
            // must have the same dimensions.
            const int32_t w = plane ? p.width / 2 : p.width, h = plane ? p.height / 2 : p.height;
            double sse = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    // Decoded rows are stride bytes apart, while source rows are packed at exactly
                    // w bytes.
                    const double e = p.planes[plane][y * p.strides[plane] + x] - src[y * w + x];
                    sse += e * e;
                }
            src += w * h;
            // PSNR is 10 * log10(255^2 / MSE) with MSE = sse / (w * h). The floor of 1 on sse
            // avoids dividing by zero for identical planes: a 176x144 plane without error gives
            // about 92.2 dB.
            lowest = std::min(lowest, 10 * std::log10(255.0 * 255.0 * w * h / std::max(sse, 1.0)));
        }
    }
    zx264::DecodeSessionClose(d);
    return n == frames.size() ? lowest : 0;
}

struct Case {
    const char* name;
    zx264::EncodeSettings settings;  // size and rate set by the test
};

// Builds the settings that differ between cases. The cases pass -1 for whichever of qp and bitrate
// they don't use. Width and height are left for the test to fill in before opening a session.
zx264::EncodeSettings With(int32_t qp, int64_t bitrate, int32_t bframes, bool cabac, int32_t slices,
                           int32_t keyint, const char* params) {
    zx264::EncodeSettings s;
    s.qp = qp;
    s.bitrate = bitrate;
    s.bframes = bframes;
    s.cabac = cabac;
    s.slices = slices;
    s.keyint = keyint;
    s.threads = 2;
    s.params = params;
    return s;
}

// Codes the same pictures twice for each case, through the session and through zxhost::RunEncode,
// and compares the bytes. The stream is then decoded to measure its quality, and the descriptions
// kept from the units are checked against the settings.
TEST(EncodeSession, GivesZxhostsLibraryStreamInUnitsThatSayWhatTheyHold) {
    ZX_NEEDS_SHARED();
    const std::vector<std::vector<uint8_t>> frames = SourceFrames();
    ASSERT_EQ(frames.size(), kFrames);
    const std::string source = WriteY4m(frames);
    // The field case is the one with non-empty params, and the unit count below relies on that to
    // expect two units a picture. A new frame-coded case with params would break that test.
    const Case cases[] = {
        {"qp, cavlc", With(28, -1, 0, false, -1, -1, "")},
        {"b pictures, cabac, slices, short gop", With(26, -1, 2, true, 3, 4, "")},
        {"bit rate over a known length", With(-1, 300000, 1, true, -1, -1, "")},
        {"field pictures", With(30, -1, 0, false, -1, -1, "-150 1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zx264::EncodeSettings settings = c.settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.fpsNum = 30000;
        settings.fpsDen = 1001;
        // The picture count is given up front here, which the case with a bit rate over a known
        // length depends on. The timestamp tests leave it unset.
        settings.frames = kFrames;
        zx264::EncodeSession* s = nullptr;
        std::string why;
        ASSERT_EQ(zx264::EncodeSessionOpen(settings, &s, &why), 0) << why;
        std::vector<uint8_t> stream;
        std::vector<zx264::EncodedUnit> units;  // their bytes are gone: only what they say
        bool startCodes = true;
        // Drains whatever units are ready, possibly none. The bytes are appended to the stream
        // inside the loop, before the next receive; the data pointers in the saved units must not
        // be read afterwards.
        const auto take = [&] {
            zx264::EncodedUnit u;
            while (zx264::EncodeSessionReceive(s, &u)) {
                // Accepts 00 00 01 or 00 00 00 01. The size test comes first so that the four
                // bytes can be indexed, and one bad unit keeps the flag false for the rest of the
                // case.
                startCodes = startCodes && u.size > 4 && u.data[0] == 0 && u.data[1] == 0 &&
                             (u.data[2] == 1 || (u.data[2] == 0 && u.data[3] == 1));
                stream.insert(stream.end(), u.data, u.data + u.size);
                units.push_back(u);
            }
        };
        for (const auto& f : frames) {
            zx264::EncodePicture p;
            p.planes[0] = f.data();
            // Planes are packed as SourceFrames left them: Cb starts at 176 * 144 = 25344 and Cr
            // 6336 bytes later, at 31680.
            p.planes[1] = f.data() + kWidth * kHeight;
            p.planes[2] = p.planes[1] + kWidth * kHeight / 4;
            p.strides[0] = kWidth;
            p.strides[1] = p.strides[2] = kWidth / 2;
            ASSERT_EQ(zx264::EncodeSessionSend(s, p), 0);
            take();
        }
        // Pictures still held back, such as those waiting for B pictures to be placed, come out
        // after the flush, so a second drain is needed to complete the stream.
        ASSERT_EQ(zx264::EncodeSessionFlush(s), 0);
        take();
        zx264::EncodePicture none;
        EXPECT_NE(zx264::EncodeSessionSend(s, none), 0) << "sent after the flush";
        zx264::EncodeSessionClose(s);

        // Carries the same coding settings over to zxhost. Size and frame rate are not set here:
        // they stand in the header of the Y4M file.
        zxhost::EncodeOptions o;
        o.input = source;
        o.output = ::testing::TempDir() + "zx_encode_session.264";
        o.road = zxhost::EncodeRoad::kLibrary;
        o.roadGiven = true;
        o.qp = settings.qp;
        o.bitrate = settings.bitrate;
        o.bframes = settings.bframes;
        o.cabac = settings.cabac;
        o.slices = settings.slices;
        o.keyint = settings.keyint;
        o.threads = settings.threads;
        o.params = settings.params;
        ASSERT_EQ(zxhost::RunEncode(o), 0);
        // Comparing inside EXPECT_TRUE makes a mismatch print the message instead of the contents
        // of two long vectors.
        EXPECT_TRUE(stream == zx::test::ReadFile(o.output)) << "not zxhost's stream";
        // Every plane of every picture (both fields' chroma too) is close to the source.
        EXPECT_GT(LowestPlanePsnr(stream, frames), 30.0);

        // One unit a picture (a field each with field coding); the first leads with the
        // parameter sets and is an IDR picture; every frame of the source is coded.
        const bool fields = settings.params[0] != '\0';
        // With 8 pictures this is 8 units for frame coding and 16 for field coding.
        ASSERT_EQ(units.size(), kFrames * (fields ? 2 : 1));
        EXPECT_TRUE(units[0].parameterSets && units[0].idr && units[0].picture);
        EXPECT_EQ(units[0].type, zx264::PictureType::kI);
        EXPECT_TRUE(startCodes);
        // Counts how often each frame number turns up. In field coding each field has a number of
        // its own, so there are 16 slots for 8 pictures.
        std::vector<int> seen(kFrames * (fields ? 2 : 1));
        bool b = false;
        for (size_t k = 0; k < units.size(); ++k) {
            // Parameter sets may come with the first unit alone, so the short-GOP case must not
            // repeat them at a later IDR picture.
            EXPECT_EQ(units[k].parameterSets, k == 0);
            EXPECT_TRUE(units[k].picture);
            // The bound keeps an out-of-range number from writing past the vector; such a unit
            // still fails the test, because some slot then stays at 0.
            if (units[k].frame < seen.size()) ++seen[units[k].frame];
            b = b || units[k].type == zx264::PictureType::kB;
        }
        // Every slot must be exactly 1. A number given twice leaves a 2 in one slot and, with the
        // unit count fixed above, a 0 in another.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
        EXPECT_EQ(b, settings.bframes > 0);
    }
}

// Spoils one thing at a time and repairs it before the next attempt, so each refusal has a single
// cause. The second half does the same with pictures on one open session, which also shows that a
// refused picture leaves the session usable.
TEST(EncodeSession, RefusesBadSettingsAndPictures) {
    zx264::EncodeSession* s = nullptr;
    zx264::EncodeSettings bad;
    bad.width = 175;
    bad.height = 144;
    std::string why;
    EXPECT_NE(zx264::EncodeSessionOpen(bad, &s, &why), 0);
    // A refused open must leave the pointer null, so there is no session to close on these paths.
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(why.find("even"), std::string::npos) << why;
    bad.width = 176;
    bad.sarWidth = 4;  // and no height
    EXPECT_NE(zx264::EncodeSessionOpen(bad, &s, &why), 0);
    EXPECT_EQ(s, nullptr);
    bad.sarWidth = 0;
    bad.params = "-08 99";
    EXPECT_NE(zx264::EncodeSessionOpen(bad, &s, &why), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(why.find("option words refused"), std::string::npos) << why;

    zx264::EncodeSettings settings;
    settings.width = 64;
    settings.height = 48;
    // The reason string is optional: this call leaves it out.
    ASSERT_EQ(zx264::EncodeSessionOpen(settings, &s), 0);
    // Flat planes for a 64x48 picture; each chroma plane is 32x24, and one buffer can serve as
    // both Cb and Cr.
    std::vector<uint8_t> y(64 * 48, 90), c(32 * 24, 128);
    zx264::EncodePicture p;
    p.planes[0] = y.data();
    p.planes[1] = c.data();
    p.strides[0] = 64;
    p.strides[1] = p.strides[2] = 32;
    EXPECT_NE(zx264::EncodeSessionSend(s, p), 0) << "no Cr plane";
    p.planes[2] = c.data();
    p.strides[0] = 63;
    EXPECT_NE(zx264::EncodeSessionSend(s, p), 0) << "a stride below the width";
    p.strides[0] = 64;
    p.timestamp = 10;
    EXPECT_EQ(zx264::EncodeSessionSend(s, p), 0);
    // With 10 as the last accepted timestamp, 10 repeats it and 9 goes back, so both are refused.
    // The two values of magnitude 2^61 are refused as well.
    for (const int64_t t : {int64_t{10}, int64_t{9}, int64_t{1} << 61, -(int64_t{1} << 61)}) {
        p.timestamp = t;
        EXPECT_NE(zx264::EncodeSessionSend(s, p), 0) << "timestamp " << t;
    }
    // The expected 11 also proves that the refused timestamps were not remembered: had 2^61 been
    // stored as the last one, this picture would not come out at 11.
    p.timestamp = zx264::kNoTimestamp;  // the last one and 1
    EXPECT_EQ(zx264::EncodeSessionSend(s, p), 0);
    EXPECT_EQ(zx264::EncodeSessionFlush(s), 0);
    std::vector<int64_t> times;
    for (zx264::EncodedUnit u; zx264::EncodeSessionReceive(s, &u);) times.push_back(u.timestamp);
    // Of all the sends above two were accepted, so exactly two units come out.
    EXPECT_EQ(times, (std::vector<int64_t>{10, 11}));
    zx264::EncodeSessionClose(s);
    ASSERT_EQ(zx264::EncodeSessionOpen(settings, &s), 0);
    // Nothing sent, then the end: no unit at all.
    EXPECT_EQ(zx264::EncodeSessionFlush(s), 0);
    zx264::EncodedUnit u;
    EXPECT_FALSE(zx264::EncodeSessionReceive(s, &u));
    zx264::EncodeSessionClose(s);
    // No expectation follows, since the call merely has to return.
    zx264::EncodeSessionClose(nullptr);
}

// The timestamps of the units of a stream coded from the source frames sent with `sent` (empty:
// none sent); their bytes in *stream, the decode timestamps in *dts.
std::vector<int64_t> CodedTimestamps(const zx264::EncodeSettings& settings,
                                     const std::vector<std::vector<uint8_t>>& frames,
                                     const std::vector<int64_t>& sent,
                                     std::vector<std::vector<uint8_t>>* stream,
                                     std::vector<int64_t>* dts) {
    zx264::EncodeSession* s = nullptr;
    std::string why;
    // ASSERT macros can't be used in a function that returns a value, so a failed open is recorded
    // here and the next line leaves with an empty result, which the callers' size checks catch.
    EXPECT_EQ(zx264::EncodeSessionOpen(settings, &s, &why), 0) << why;
    if (!s) return {};
    std::vector<int64_t> pts;
    // Appends to the three lists together, so index k means the same unit in all of them. Units
    // are in coding order, and each keeps its own byte vector so that it can later be sent to a
    // decoder alone.
    const auto take = [&] {
        for (zx264::EncodedUnit u; zx264::EncodeSessionReceive(s, &u);) {
            EXPECT_TRUE(u.picture);
            stream->emplace_back(u.data, u.data + u.size);
            pts.push_back(u.timestamp);
            dts->push_back(u.decodeTimestamp);
        }
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        zx264::EncodePicture p;
        p.planes[0] = frames[i].data();
        p.planes[1] = frames[i].data() + kWidth * kHeight;
        p.planes[2] = p.planes[1] + kWidth * kHeight / 4;
        p.strides[0] = kWidth;
        p.strides[1] = p.strides[2] = kWidth / 2;
        // Without given timestamps the field keeps its default and the session numbers the
        // pictures itself. Otherwise `sent` needs an entry for each frame.
        if (!sent.empty()) p.timestamp = sent[i];
        EXPECT_EQ(zx264::EncodeSessionSend(s, p), 0);
        take();
    }
    EXPECT_EQ(zx264::EncodeSessionFlush(s), 0);
    take();
    zx264::EncodeSessionClose(s);
    return pts;
}

// Pictures sent with timestamps come out with them through B pictures, B pyramids, IDR pictures
// and field pictures, each unit with a decode timestamp that rises strictly and is never above
// its timestamp; FFmpeg shows the units in the order of their timestamps, and a decode session
// sent each unit with its timestamp gives the pictures back in the order sent.
TEST(EncodeSession, CarriesEachPicturesTimestampWithADecodeTimestamp) {
    ZX_NEEDS_SHARED();
    const std::vector<std::vector<uint8_t>> frames = SourceFrames();
    ASSERT_EQ(frames.size(), kFrames);
    const Case cases[] = {
        {"no b pictures", With(28, -1, 0, false, -1, -1, "")},
        {"b pictures, short gop", With(26, -1, 2, true, -1, 4, "")},
        {"b pyramid", With(26, -1, -1, true, -1, -1, "-118 3")},
        {"field pictures", With(30, -1, 0, false, -1, -1, "-150 1")},
        {"field pictures, b pictures", With(30, -1, 1, true, -1, -1, "-150 1")},
        {"field pictures, b pyramid", With(30, -1, -1, true, -1, -1, "-150 1 -118 3")},
    };
    const bool ffmpeg = zx::test::HaveFfmpeg();
    if (!ffmpeg) std::puts("no ffmpeg binary: the units' order is not compared with FFmpeg's");
    for (const Case& c : cases) {
        // The first pass sends its own timestamps, the second leaves them to the session.
        for (const bool given : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (given ? "" : ", timestamps numbered"));
            zx264::EncodeSettings settings = c.settings;
            settings.width = kWidth;
            settings.height = kHeight;
            // A prefix test: "-150 1 -118 3" counts as field coding and "-118 3" does not, so
            // field cases must put this option first.
            const bool fields = settings.params.rfind("-150 1", 0) == 0;
            // Uneven steps, from a negative start.
            std::vector<int64_t> sent;
            // Given timestamps run -4000, -990, 2020, 5009, in steps of 3010, 3010 and 2989.
            // Numbered ones count units: 0, 1, 2 for frames but 0, 2, 4 for field pictures, which
            // take two units each.
            for (uint32_t i = 0; i < kFrames; ++i)
                sent.push_back(given ? -4000 + 3003 * int64_t{i} + (i % 3) * 7
                                     : int64_t{i} * (fields ? 2 : 1));
            std::vector<std::vector<uint8_t>> units;
            std::vector<int64_t> dts;
            const std::vector<int64_t> pts = CodedTimestamps(
                settings, frames, given ? sent : std::vector<int64_t>{}, &units, &dts);
            ASSERT_EQ(pts.size(), kFrames * (fields ? 2u : 1u));
            std::vector<int64_t> want;
            // Both fields of a picture carry its timestamp, so field coding expects -4000, -4000,
            // -990, -990 and so on.
            for (const int64_t t : sent) want.insert(want.end(), fields ? 2 : 1, t);
            // A sorted copy is compared because units arrive in coding order; pts itself must keep
            // that order to stay aligned with dts and units.
            std::vector<int64_t> sorted = pts;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(sorted, want) << "not the timestamps sent";
            for (size_t k = 0; k < pts.size(); ++k) {
                EXPECT_LE(dts[k], pts[k]) << "unit " << k;
                if (k) {
                    // Strict even between two fields that share a timestamp, so the first field's
                    // decode timestamp has to lie below that timestamp.
                    EXPECT_LT(dts[k - 1], dts[k]) << "unit " << k;
                }
            }
            // Without B pictures coding order is display order; equal timestamps of a field pair
            // still count as sorted. Any other bframes value here, -1 included, must really
            // reorder something, or the case would test nothing about reordering.
            EXPECT_EQ(std::is_sorted(pts.begin(), pts.end()), settings.bframes == 0);

            // Back through a decode session, each unit with its timestamp.
            zx264::DecodeSession* d = nullptr;
            ASSERT_EQ(zx264::DecodeSessionOpen(zx264::DecodeSettings{}, &d), 0);
            for (size_t k = 0; k < units.size(); ++k)
                EXPECT_EQ(
                    zx264::DecodeSessionSendTimed(d, units[k].data(), units[k].size(), pts[k]), 0);
            zx264::DecodeSessionFlush(d);
            std::vector<int64_t> shown;
            for (zx264::DecodedPicture p; zx264::DecodeSessionReceive(d, &p);)
                shown.push_back(p.timestamp);
            zx264::DecodeSessionClose(d);
            // The decoder returns one picture for two field units, so the result is compared with
            // `sent` and not with the doubled list.
            EXPECT_EQ(shown, sent);
            if (!ffmpeg || !given) continue;

            // FFmpeg's frames in display order, by the number of the packet (the unit, a field
            // each) each came from: their timestamps are those sent, in order.
            const std::string raw = ::testing::TempDir() + "zx_encode_times.264";
            const std::string mkv = ::testing::TempDir() + "zx_encode_times.mkv";
            {
                // The enclosing block closes the file, and so writes it out in full, before ffmpeg
                // opens it.
                std::ofstream f(raw, std::ios::binary);
                for (const auto& u : units)
                    f.write(reinterpret_cast<const char*>(u.data()),
                            static_cast<std::streamsize>(u.size()));
            }
            // The remux stamps packet N with the timestamp N, so the timestamp ffprobe reports for
            // a frame names the unit it came from.
            int status = 0;
            (void)zx::test::Shell("ffmpeg -nostdin -v error -y -i " + zx::test::Quoted(raw) +
                                      " -c copy -bsf:v setts=pts=N:dts=N " + zx::test::Quoted(mkv),
                                  &status);
            ASSERT_EQ(status, 0);
            std::istringstream lines(zx::test::Shell(
                "ffprobe -v error -show_entries frame=pts -of csv=p=0 " + zx::test::Quoted(mkv),
                &status));
            std::vector<int64_t> byFfmpeg;
            for (std::string line; std::getline(lines, line);) {
                const size_t unit = std::stoul(line);
                // A frame reported as 3 maps to pts[3]. For a field pair either field's number
                // gives the same timestamp. An unknown number becomes -1, which is not among the
                // timestamps sent.
                byFfmpeg.push_back(unit < pts.size() ? pts[unit] : -1);
            }
            EXPECT_EQ(byFfmpeg, sent);

            // Muxed into MPEG-TS with our timestamps (made positive, at 90 kHz), read back
            // alike: the muxer moves both by its start delay alone.
            const int64_t shift = 1000 - *std::min_element(dts.begin(), dts.end());
            // Builds a nested expression from the back that looks up a value by packet number. For
            // {5, 6, 7} and a shift of 1000 it reads if(eq(N,0),1005,if(eq(N,1),1006,1007)), with
            // the commas escaped because a bare comma would end the filter. The list must not be
            // empty.
            const auto table = [&](const std::vector<int64_t>& v) {
                std::string e = std::to_string(v.back() + shift);
                for (size_t k = v.size() - 1; k-- > 0;)
                    e = "if(eq(N\\," + std::to_string(k) + ")\\," + std::to_string(v[k] + shift) +
                        "\\," + e + ")";
                return e;
            };
            const std::string ts = ::testing::TempDir() + "zx_encode_times.ts";
            (void)zx::test::Shell("ffmpeg -nostdin -v error -y -i " + zx::test::Quoted(raw) +
                                      " -c copy -bsf:v " +
                                      zx::test::Quoted("setts=time_base=1/90000:pts=" + table(pts) +
                                                       ":dts=" + table(dts)) +
                                      " " + zx::test::Quoted(ts),
                                  &status);
            ASSERT_EQ(status, 0);
            std::istringstream packets(zx::test::Shell(
                "ffprobe -v error -show_entries packet=pts,dts -of csv=p=0 " + zx::test::Quoted(ts),
                &status));
            std::vector<int64_t> readPts, readDts;
            for (std::string line; std::getline(packets, line);) {
                const size_t comma = line.find(',');
                // Lines without a pair are skipped; if a packet's line were lost this way, the
                // size check below would fail.
                if (comma == std::string::npos) continue;
                readPts.push_back(std::stoll(line.substr(0, comma)));
                readDts.push_back(std::stoll(line.substr(comma + 1)));
            }
            ASSERT_EQ(readPts.size(), pts.size());
            // One offset, made of the shift above and the muxer's start delay, is taken from the
            // first packet and applied to both timestamps of all packets, so any change in their
            // spacing shows up.
            const int64_t delay = readDts[0] - dts[0];
            for (size_t k = 0; k < pts.size(); ++k) {
                EXPECT_EQ(readPts[k] - delay, pts[k]) << "packet " << k;
                EXPECT_EQ(readDts[k] - delay, dts[k]) << "packet " << k;
            }
        }
    }
}

// Fewer pictures than the reorder delay spans, flushed: every unit still comes out, with decode
// timestamps rising strictly and never above its timestamp.
TEST(EncodeSession, ShortStreamsGetDecodeTimestampsAtTheFlush) {
    ZX_NEEDS_SHARED();
    const std::vector<std::vector<uint8_t>> all = SourceFrames();
    for (const char* params : {"-118 3", "-150 1 -118 3", "-150 1"}) {
        for (size_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE(std::string(params) + ", " + std::to_string(n) + " pictures");
            // Automatic or not, bframes is -1 in all three cases, so the options in params are
            // what sets them apart.
            zx264::EncodeSettings settings = With(30, -1, -1, true, -1, -1, params);
            settings.width = kWidth;
            settings.height = kHeight;
            const std::vector<std::vector<uint8_t>> frames(all.begin(),
                                                           all.begin() + static_cast<ptrdiff_t>(n));
            std::vector<int64_t> sent;
            // Timestamps 1000, 1040, 1080: evenly spaced and well above zero, though the decode
            // timestamps may fall below the first.
            for (size_t i = 0; i < n; ++i) sent.push_back(1000 + 40 * static_cast<int64_t>(i));
            std::vector<std::vector<uint8_t>> units;
            std::vector<int64_t> dts;
            std::vector<int64_t> pts = CodedTimestamps(settings, frames, sent, &units, &dts);
            const size_t perFrame = std::string(params).rfind("-150 1", 0) == 0 ? 2 : 1;
            // Nothing may be lost at the flush: three field pictures have to give six units.
            ASSERT_EQ(pts.size(), n * perFrame);
            for (size_t k = 0; k < pts.size(); ++k) {
                EXPECT_LE(dts[k], pts[k]) << "unit " << k;
                if (k) {
                    EXPECT_LT(dts[k - 1], dts[k]) << "unit " << k;
                }
            }
            // Sorting in place has to wait until the loop above is done, since it breaks the
            // pairing of pts[k] with dts[k].
            std::sort(pts.begin(), pts.end());
            std::vector<int64_t> want;
            for (const int64_t t : sent) want.insert(want.end(), perFrame, t);
            EXPECT_EQ(pts, want);
        }
    }
}

}  // namespace
