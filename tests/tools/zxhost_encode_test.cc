// zxhost encode: the y4m header, the option words the flags give, the packed source the
// importer reads, the argument parser, and a run up to the first coded picture.
#include "tools/zxhost_encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/picture.h"
#include "base/picture_import.h"
#include "encoder/option_parser.h"

namespace zxhost {
namespace {

TEST(ZxhostEncode, Y4mHeaders) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t w, h, num, den;
    };
    for (const Case& c : std::vector<Case>{
             {"YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg", true, 352, 288, 25, 1},
             {"YUV4MPEG2 W64 H48 F30000:1001", true, 64, 48, 30000, 1001},
             {"YUV4MPEG2 W64 H48 C420mpeg2 XYSCSS=420MPEG2", true, 64, 48, 25, 1},
             {"YUV4MPEG2 W64 H48 C422", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 C420p10", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 It", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W63 H48", false, 0, 0, 0, 0},
             {"YUV4MPEG2 H48", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 F25:0", false, 0, 0, 0, 0},
             {"RIFF W64 H48", false, 0, 0, 0, 0},
         }) {
        Y4mHeader h;
        std::string error;
        EXPECT_EQ(ParseY4mHeader(c.line, &h, &error), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(h.width, c.w) << c.line;
        EXPECT_EQ(h.height, c.h) << c.line;
        EXPECT_EQ(h.rateNum, c.num) << c.line;
        EXPECT_EQ(h.rateDen, c.den) << c.line;
    }
}

TEST(ZxhostEncode, FlagsBecomeOptionWordsBeforeTheParams) {
    EncodeOptions o;
    o.qp = 30;
    o.bframes = 0;
    o.refs = 3;
    o.cabac = true;
    o.keyint = 12;
    o.slices = 2;
    o.high = true;
    o.threads = 2;
    o.params = "-08 20  -92";
    Y4mHeader h;
    h.width = 176;
    h.height = 144;
    h.rateNum = 30000;
    h.rateDen = 1001;
    const std::vector<std::string> words = EncodeWords(o, h);
    const std::vector<std::string> expected = {
        "176",  "144", "-21", "29.970030", "-08", "30",  "-06", "0",    "-32",
        "3",    "-37", "1",   "-22",       "12",  "-34", "2",   "-153", "100",
        "-152", "1",   "-35", "2",         "-08", "20",  "-92"};
    EXPECT_EQ(words, expected);
    std::vector<const char*> p;
    for (const std::string& w : words) p.push_back(w.c_str());
    zx::EncoderParams params{};
    ASSERT_EQ(zx::SetEncoderParamDefaults(&params), zx::Status::kOk);
    ASSERT_EQ(zx::ParseEncoderOptions(0, 0, static_cast<int32_t>(p.size()), p.data(), &params),
              zx::Status::kOk);
    EXPECT_EQ(params.qp, 20);  // the later word wins
    EXPECT_EQ(params.cabac, 1);
    EXPECT_EQ(params.refFrames, 3);
    EXPECT_EQ(params.profile, 100);
    EXPECT_EQ(params.transform8x8, 1);
    EXPECT_EQ(params.vuiEnabled, 1u);
    EXPECT_NEAR(params.frameRate, 29.97f, 1e-3);
}

TEST(ZxhostEncode, PackedSourceImportsBackWithReplicatedEdges) {
    constexpr uint32_t w = 40, h = 20, aw = 48, ah = 32;
    std::vector<uint8_t> planar(w * h * 3 / 2);
    for (size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> packed;
    PackSource(planar.data(), w, h, &packed);
    ASSERT_EQ(packed.size(), size_t{aw} * 2 * ah);
    zx::BlockPool pool{};
    ASSERT_EQ(zx::BlockPoolInit(&pool), zx::Status::kOk);
    zx::Picture* pic = nullptr;
    ASSERT_EQ(zx::CreatePicture(&pic, w, h, zx::kStructureEncoder, 1, &pool), zx::Status::kOk);
    zx::PictureBuffer& b = pic->pictureBuffer;
    zx::ImportPictureRowPairs(&b, packed.data(), aw * 2, ah, aw);
    const uint8_t* cb = planar.data() + w * h;
    const uint8_t* cr = cb + (w / 2) * (h / 2);
    for (uint32_t y = 0; y < ah; ++y) {
        for (uint32_t x = 0; x < aw; ++x) {
            const uint32_t sy = y < h ? y : h - 1, sx = x < w ? x : w - 1;
            ASSERT_EQ(b.lumaOrigin[y * b.lumaStride + x], planar[sy * w + sx]) << x << "," << y;
        }
    }
    for (uint32_t y = 0; y < ah / 2; ++y) {
        for (uint32_t x = 0; x < aw / 2; ++x) {
            const uint32_t sy = y < h / 2 ? y : h / 2 - 1, sx = x < w / 2 ? x : w / 2 - 1;
            const uint8_t* c = b.chromaOrigin + y * b.chromaStride + 2 * x;
            ASSERT_EQ(c[0], cb[sy * (w / 2) + sx]) << x << "," << y;
            ASSERT_EQ(c[1], cr[sy * (w / 2) + sx]) << x << "," << y;
        }
    }
    zx::DestroyPicture(pic);
    zx::BlockPoolDestroy(&pool);
}

TEST(ZxhostEncode, ArgumentErrors) {
    const auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        EncodeOptions o;
        return ParseEncodeArguments(static_cast<int>(argv.size()), argv.data(), &o);
    };
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp", "30", "--cabac"}), 0);
    EXPECT_EQ(parse({"in.y4m"}), 2);
    EXPECT_EQ(parse({"-o", "out.264"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp", "52"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--threads", "-1"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--bogus"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "extra"}), 2);
}

std::string WriteY4m(const std::string& name, uint32_t w, uint32_t h, int frames,
                     const char* header = nullptr) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream f(path, std::ios::binary);
    f << (header ? header
                 : ("YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F25:1 Ip"))
      << "\n";
    std::vector<char> frame(w * h * 3 / 2, 100);
    for (int i = 0; i < frames; ++i) {
        f << "FRAME\n";
        f.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
    return path;
}

TEST(ZxhostEncode, RunsWriteParameterSetsAndReportFailuresInOneLine) {
    const std::string in = WriteY4m("zx_enc_in.y4m", 64, 48, 3);
    const std::string out = ::testing::TempDir() + "zx_enc_out.264";
    EncodeOptions o;
    o.input = in;
    o.output = out;
    o.qp = 30;
    const int rc = RunEncode(o);
    std::ifstream f(out, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    // The stream starts with the SPS and the PPS, whatever follows.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x27}));
    bool ppsSeen = false;
    for (size_t i = 5; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0x28)
            ppsSeen = true;
    EXPECT_TRUE(ppsSeen);
    EXPECT_TRUE(rc == 0 || rc == 1);

    o.params = "-24 3";  // deblocking mode 3 needs two offsets
    EXPECT_EQ(RunEncode(o), 1);
    o.params.clear();
    o.input = WriteY4m("zx_enc_422.y4m", 64, 48, 1, "YUV4MPEG2 W64 H48 C422");
    EXPECT_EQ(RunEncode(o), 1);
    o.input = WriteY4m("zx_enc_cut.y4m", 64, 48, 0, "YUV4MPEG2 W64 H48");
    {
        std::ofstream g(o.input, std::ios::binary | std::ios::app);
        g << "FRAME\nshort";
    }
    EXPECT_EQ(RunEncode(o), 1);
    o.input = ::testing::TempDir() + "zx_enc_missing.y4m";
    EXPECT_EQ(RunEncode(o), 1);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

}  // namespace
}  // namespace zxhost
