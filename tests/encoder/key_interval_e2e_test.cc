// Key frames end to end: camera content coded with several IDR pictures, on the library road
// ("-22 N") and on the compressor road (`--keyint N`, usage presets), with B pictures and in
// field coding. Each stream
//   - restarts its order counts at every IDR picture (pic_order_cnt_lsb 0 there);
//   - decodes to the encoder's reconstruction in FFmpeg and in our decoder on every road;
// and the same stream with its order counts run on across the IDR pictures, as some encoders
// write them, shows the same pictures in FFmpeg and in our decoder on every road.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/syntax_records.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "tests/support/encode_e2e.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

constexpr uint32_t kWidth = 352, kHeight = 288;
// Enough pictures that an order count run on from the first IDR picture passes half of
// MaxPicOrderCntLsb (128) at a later one.
constexpr uint32_t kFrames = 44;

struct KeyCase {
    std::string name;
    std::string args;  // zxhost encode arguments
    bool fields = false;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

std::vector<KeyCase> Cases() {
    return {
        {"LibraryEvery12", "--params '-22 12'"},
        {"LibraryEvery10TwoB", "--params '-22 10 -06 2'"},
        {"LibraryEvery7NoBCabac", "--params '-22 7 -06 0 -37 1'"},
        {"LibraryEveryPicture", "--params '-22 1 -06 0'"},
        {"LibraryFieldsEvery14", "--params '-150 1 -06 0 -22 14'", true},
        {"LibraryFieldsEvery10WithB", "--params '-150 1 -06 1 -22 10'", true},
        // Every frame a key frame of fields: an IDR first field and an I second field.
        {"LibraryFieldsEveryFrame", "--params '-150 1 -22 1'", true},
        {"LibraryFieldsEveryFrameSlicesHigh", "--slices 2 --high --params '-22 1 -150 1'", true},
        {"LibraryFieldsEveryFrameImmediateTypes", "--params '-150 1 -73 1 0 -66 1 -46 6 -22 1'",
         true},
        {"CompressorEvery12", "--keyint 12"},
        {"CompressorQuindleEvery9", "--usage Quindle --keyint 9"},
        {"CompressorBroadcasterEvery16", "--usage Broadcaster --keyint 16"},
    };
}

// A slice NAL unit of the stream and where its pic_order_cnt_lsb lies.
struct SliceUnit {
    size_t begin = 0, end = 0;  // escaped bytes after the start code
    int type = 0;
    bool firstOfPicture = false;
    bool field = false;
    uint32_t lsb = 0;
    uint32_t lsbBit = 0;  // bit offset in the unescaped unit
};

struct StreamSyntax {
    std::vector<std::pair<size_t, size_t>> units;  // every NAL unit, escaped
    std::vector<SliceUnit> slices;
    uint32_t lsbBits = 0;
};

std::vector<uint8_t> Unescaped(const std::vector<uint8_t>& s, size_t begin, size_t end) {
    std::vector<uint8_t> nal(s.begin() + static_cast<ptrdiff_t>(begin),
                             s.begin() + static_cast<ptrdiff_t>(end));
    nal.resize(RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size())));
    return nal;
}

// The NAL units of an Annex B stream and the order-count fields of its slices (one SPS, order
// count type 0, as the encoder writes).
StreamSyntax ReadSyntax(const std::vector<uint8_t>& s) {
    StreamSyntax out;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        out.units.emplace_back(starts[k], end);
    }
    SpsRecord sps{};
    bool haveSps = false;
    for (const auto& [begin, end] : out.units) {
        const int type = s[begin] & 31;
        std::vector<uint8_t> nal = Unescaped(s, begin, end);
        BitReader r;
        BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
        if (type == 7) {
            haveSps = ParseSps(&r, &sps) == Status::kOk;
            continue;
        }
        if ((type != 1 && type != 5) || !haveSps) continue;
        BitCursor c = OpenCursor(r);
        SliceUnit u;
        u.begin = begin;
        u.end = end;
        u.type = type;
        (void)ReadBits(c, 8);
        u.firstOfPicture = ReadUe(c) == 0;
        (void)ReadUe(c);  // slice_type
        (void)ReadUe(c);  // pic_parameter_set_id
        (void)ReadBits(c, static_cast<uint32_t>(sps.log2_max_frame_num_minus4 + 4));
        if (!sps.frame_mbs_only_flag) {
            u.field = ReadBits(c, 1) != 0;
            if (u.field) (void)ReadBits(c, 1);
        }
        if (type == 5) (void)ReadUe(c);  // idr_pic_id
        SaveCursor(c, &r);
        u.lsbBit = static_cast<uint32_t>(r.cur - r.base) * 8 + r.bitOffset;
        out.lsbBits = static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
        BitCursor l = OpenCursor(r);
        u.lsb = ReadBits(l, out.lsbBits);
        out.slices.push_back(u);
    }
    return out;
}

// The stream with each picture's order count raised by the count of its IDR picture had the
// counts run on from the first one: twice the frames (or once the fields) coded before it.
std::vector<uint8_t> WithCountsRunningOn(const std::vector<uint8_t>& s, const StreamSyntax& syn) {
    std::vector<uint8_t> out;
    size_t next = 0;
    uint32_t counted = 0, offset = 0;
    const uint32_t mask = (1u << syn.lsbBits) - 1;
    for (const auto& [begin, end] : syn.units) {
        const SliceUnit* slice = nullptr;
        while (next < syn.slices.size() && syn.slices[next].begin < begin) ++next;
        if (next < syn.slices.size() && syn.slices[next].begin == begin) slice = &syn.slices[next];
        std::vector<uint8_t> nal = Unescaped(s, begin, end);
        if (slice) {
            if (slice->firstOfPicture) {
                if (slice->type == 5) offset = counted;
                counted += slice->field ? 1 : 2;
            }
            const uint32_t lsb = (slice->lsb + offset) & mask;
            for (uint32_t b = 0; b < syn.lsbBits; ++b) {
                const uint32_t at = slice->lsbBit + b;
                const auto bit = static_cast<uint8_t>(1u << (7 - at % 8));
                if ((lsb >> (syn.lsbBits - 1 - b)) & 1) {
                    nal[at / 8] |= bit;
                } else {
                    nal[at / 8] &= static_cast<uint8_t>(~bit);
                }
            }
        }
        std::vector<uint8_t> framed(4 + nal.size() * 2);
        framed.resize(NalToAnnexB(nal.data(), static_cast<uint32_t>(nal.size()), framed.data()));
        out.insert(out.end(), framed.begin(), framed.end());
    }
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// FFmpeg's pictures of the stream, as I420.
std::vector<uint8_t> FfmpegPictures(const std::string& stream, const std::string& base) {
    const std::string out = base + ".ff.yuv", errors = base + ".ff.err";
    EXPECT_EQ(FfmpegToI420(stream, "", out, errors), 0) << ReadText(errors);
    return ReadFile(out);
}

void ExpectEveryRoadShows(const std::string& stream, const std::vector<uint8_t>& want) {
    test::ExpectEveryRoadShows(ZXHOST_PATH, stream, want, kWidth, kHeight, true);
}

class KeyIntervalEndToEnd : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyIntervalEndToEnd, OrderCountsRestartAtEveryIdr) {
    ZX_NEEDS_SHARED();
    const KeyCase& c = GetParam();
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg binary";
    const std::string base =
        ::testing::TempDir() + "zx_key_" + std::to_string(getpid()) + "_" + c.name;
    const std::string stream = base + ".264", recon = base + ".rec.yuv";
    int status = 0;
    const std::string log =
        Shell(std::string(ZXHOST_PATH) + " encode " + std::string(ZX_SHARED_DIR) +
                  "/sources/foreman_352x288.y4m -o " + stream + " --frames " +
                  std::to_string(kFrames) + " --recon " + recon + " " + c.args + " 2>&1",
              &status);
    ASSERT_EQ(status, 0) << log;
    const std::vector<uint8_t> bytes = ReadFile(stream), reconYuv = ReadFile(recon);
    ASSERT_EQ(reconYuv.size(), size_t{kFrames} * kWidth * kHeight * 3 / 2);

    const StreamSyntax syn = ReadSyntax(bytes);
    uint32_t idrPictures = 0, fields = 0;
    for (const SliceUnit& u : syn.slices) {
        // The fields of a frame come in pairs: a second field is never IDR (an IDR picture is
        // a picture apart, which the first field would not be paired with).
        if (u.field && u.firstOfPicture && fields++ % 2 == 1) {
            EXPECT_NE(u.type, 5) << "an IDR second field at byte " << u.begin;
        }
        if (u.type != 5) continue;
        EXPECT_EQ(u.lsb, 0u) << "an IDR slice at byte " << u.begin;
        if (u.firstOfPicture) ++idrPictures;
    }
    EXPECT_GE(idrPictures, 3u);

    ExpectStreamEqualsRecon(ZXHOST_PATH, base, stream, reconYuv, kWidth, kHeight);
    ExpectEveryRoadShows(stream, reconYuv);

    const std::string runOn = base + ".run_on.264";
    WriteFile(runOn, WithCountsRunningOn(bytes, syn));
    const std::vector<uint8_t> shown = FfmpegPictures(runOn, base);
    EXPECT_EQ(FirstI420Mismatch(shown, reconYuv, kWidth, kHeight), "")
        << "FFmpeg shows the stream with run-on counts otherwise";
    ExpectEveryRoadShows(runOn, shown);
    if (!HasFailure()) RemoveFilesOf(base);
}

INSTANTIATE_TEST_SUITE_P(KeyFrames, KeyIntervalEndToEnd, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zx::test
