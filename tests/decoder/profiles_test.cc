// Streams of the profiles whose SPS carries the chroma format, the bit depths, the transform
// bypass flag and the scaling lists: what the decoder takes (8-bit 4:2:0 without transform
// bypass) decodes exactly on every road whatever the profile_idc, the rest is refused by name on
// every road and by the component.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/decoder/component/decompressor_driver.h"
#include "tests/decoder/decoder_fixture.h"
#include "tests/decoder/repro_fixture.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// A zxhost decode of the file on every road, the out-of-process one last.
std::vector<std::pair<std::string, ZxhostReport>> OnEveryRoad(const std::string& path) {
    std::vector<std::pair<std::string, ZxhostReport>> runs;
    for (const ZxhostRoad& r : kZxhostRoads)
        runs.emplace_back(r.name, DecodeReportingFile(path, r.road, r.slots, r.threads));
    runs.emplace_back("fork",
                      DecodeReportingFile(path, zxhost::Road::kPipeline, 1, 1, false, true));
    return runs;
}

// Where an SPS unit's profile_idc lies in an Annex B stream, for each SPS.
std::vector<size_t> ProfileBytes(const Bytes& stream) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] & 0x1F) == 7) {
            at.push_back(i + 4);
        }
    }
    return at;
}

// The stream with every SPS's profile_idc replaced. The values involved are all above 3, so the
// emulation prevention of the unit does not change.
Bytes WithProfile(Bytes stream, uint8_t profile) {
    for (const size_t at : ProfileBytes(stream)) stream[at] = profile;
    return stream;
}

std::string ReferenceMd5Lines(const std::string& name) {
    std::ifstream in(std::string(ZX_SHARED_DIR) + "/streams/" + name + ".md5");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string WriteTemp(const std::string& name, const Bytes& bytes) {
    const std::string path =
        ::testing::TempDir() + "zx_profiles_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

// x264 streams of three 64x64 pictures (foreman, cropped), High 4:4:4 Predictive: lossless 4:2:0
// (--qp 0 --output-csp i420) and 4:4:4 (--qp 24 --output-csp i444). Neither reaches a decoder:
// each road names the format, and the component refuses the stream before its first frame.
TEST(OtherProfiles, RefusedByNameOnEveryRoad) {
    struct Case {
        const char* file;
        const char* format;
    };
    const Case cases[] = {
        {"refused/high444_lossless_420_64x64.264",
         "High 4:4:4 Predictive profile (244), 4:2:0, 8-bit, lossless"},
        {"refused/high444_444_64x64.264", "High 4:4:4 Predictive profile (244), 4:4:4, 8-bit"}};
    for (const Case& c : cases) {
        const std::string path = DecoderDataPath(c.file);
        for (const auto& [road, got] : OnEveryRoad(path)) {
            SCOPED_TRACE(std::string(c.file) + " on " + road);
            EXPECT_EQ(got.exitStatus, zxhost::kExitNotDecoded);
            EXPECT_EQ(got.md5s, "");
            EXPECT_NE(got.errors.find("the decoder could not be made (status -8969, bad data); the "
                                      "stream is " +
                                      std::string(c.format) + ", and the decoder takes"),
                      std::string::npos)
                << got.errors;
        }
        for (const uint32_t codec : {host::FourCC("h264"), host::FourCC("avc1")}) {
            const HostStream s = LoadHostStream(
                path, codec == host::FourCC("avc1") ? kFramingLength4 : kFramingAnnexB);
            ASSERT_EQ(s.samples.size(), 3u);
            ComponentHost component(s, codec);
            EXPECT_NE(component.Start(), 0) << c.file;
        }
    }
}

// A stream that turns lossless at the same picture size gets a new decoder (the refused SPS
// describes no picture the old one could decode), which is refused and named, on every road;
// the pictures before it decode as they do alone. The first three units
// are x264's of the same pictures at --qp 24, High profile.
TEST(OtherProfiles, ATurnToLosslessCodingIsNamed) {
    const Bytes plain = ReadFileBytes(DecoderDataPath("refused/high_420_64x64.264"));
    Bytes joined = plain;
    const Bytes lossless = ReadFileBytes(DecoderDataPath("refused/high444_lossless_420_64x64.264"));
    joined.insert(joined.end(), lossless.begin(), lossless.end());
    const std::string path = WriteTemp("turn_lossless.264", joined);
    const std::string want =
        DecodeReportingFile(DecoderDataPath("refused/high_420_64x64.264"), zxhost::Road::kSlices, 1)
            .md5s;
    ASSERT_FALSE(want.empty());
    for (const auto& [road, got] : OnEveryRoad(path)) {
        SCOPED_TRACE(road);
        EXPECT_EQ(got.exitStatus, zxhost::kExitOk);
        EXPECT_EQ(got.md5s, want);
        EXPECT_NE(
            got.errors.find("3 of 6 access units failed, the first (access unit 4): not "
                            "decoded: the decoder could not be made (status -8969, bad data); "
                            "the stream is High 4:4:4 Predictive profile (244), 4:2:0, 8-bit, "
                            "lossless"),
            std::string::npos)
            << got.errors;
    }
    std::remove(path.c_str());
}

// The High profile streams of the corpus (of at most 352x576 and 30 pictures) with their SPS
// relabelled High 4:4:4 Predictive decode to the reference pictures on every road and through
// the component; the smallest also under every other profile_idc whose SPS has the same fields.
TEST(OtherProfiles, EightBitFourTwoZeroDecodesUnderEveryProfile) {
    ZX_NEEDS_SHARED();
    std::vector<std::pair<size_t, std::string>> high;
    for (const StreamEntry& e : ListSharedStreams()) {
        if (e.width * e.height > 352 * 576 || e.pictures > 30) continue;
        const Bytes stream = ReadFileBytes(SharedStreamPath(e.name));
        const std::vector<size_t> at = ProfileBytes(stream);
        if (!at.empty() && stream[at.front()] == 100) high.emplace_back(stream.size(), e.name);
    }
    ASSERT_FALSE(high.empty());
    std::sort(high.begin(), high.end());
    for (const auto& [size, name] : high) {
        const std::string path =
            WriteTemp(name + "_244.264", WithProfile(ReadFileBytes(SharedStreamPath(name)), 244));
        const std::string want = ReferenceMd5Lines(name);
        for (const auto& [road, got] : OnEveryRoad(path)) {
            SCOPED_TRACE(name + " as profile 244 on " + road);
            EXPECT_EQ(got.exitStatus, zxhost::kExitOk);
            EXPECT_EQ(got.md5s, want);
            EXPECT_EQ(FailureLines(got.errors), std::vector<std::string>{}) << got.errors;
        }
        const HostStream s = LoadHostStream(path, kFramingAnnexB);
        ComponentHost component(s, host::FourCC("h264"));
        EXPECT_EQ(component.Run(), ReferenceMd5s(name)) << name << " through the component";
        std::remove(path.c_str());
    }
    const std::string smallest = high.front().second;
    for (const uint8_t profile : {110, 122, 44, 83, 86, 118, 128, 134, 135, 138, 139, 144}) {
        SCOPED_TRACE(smallest + " as profile " + std::to_string(profile));
        const std::string path =
            WriteTemp(smallest + "_" + std::to_string(profile) + ".264",
                      WithProfile(ReadFileBytes(SharedStreamPath(smallest)), profile));
        const ZxhostReport got = DecodeReportingFile(path, zxhost::Road::kPipeline, 1);
        EXPECT_EQ(got.exitStatus, zxhost::kExitOk);
        EXPECT_EQ(got.md5s, ReferenceMd5Lines(smallest));
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace zx::test
