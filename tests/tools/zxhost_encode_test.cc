// zxhost encode: the y4m header, the session length a file tells, the option words the flags
// give, the packed source the importer reads, the argument parser, and a run up to the first
// coded picture.
#include "tools/zxhost_encode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/picture.h"
#include "base/picture_import.h"
#include "encoder/option_parser.h"
#include "tools/zxhost_encode_run.h"

namespace zxhost {
namespace {

// Calls the encode tool's functions directly and compares what they return, print or write with
// expected values, many of them held in tables of cases. WriteY4m makes most of the clips,
// RunEncode reads them and writes the stream, and FileBytes or a direct read brings the results
// back for comparison. Argument lists pass through ParseEncodeArguments, and the options it fills
// decide the road that UsesLibraryRoad reports. Some runs may end with 0 or with a failure, so
// those tests check what was already printed or written. Console text is examined by capturing
// stdout or stderr around a single call.
TEST(ZxhostEncode, Y4mHeaders) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t w, h, num, den;
        uint32_t sarW = 0, sarH = 0;  // the sample aspect ratio, reduced; 0:0 for none
        bool fullRange = false;
    };
    // A header without an F field gets 25:1. The aspect ratio is reduced before it is kept: 32:22
    // becomes 16:11 and 131070:2 becomes 65535:1, while 65536:3 has no common divisor and its
    // width needs more than 16 bits, so it reads as none. A malformed or zero ratio does not
    // refuse the header, and A0:0 after A16:11 leaves none.
    for (const Case& c : std::vector<Case>{
             {"YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C420jpeg", true, 352, 288, 25, 1, 1, 1},
             {"YUV4MPEG2 W64 H48 F30000:1001", true, 64, 48, 30000, 1001},
             {"YUV4MPEG2 W64 H48 C420mpeg2 XYSCSS=420MPEG2", true, 64, 48, 25, 1},
             {"YUV4MPEG2 W64 H48 C422", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 C420p10", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 It", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W63 H48", false, 0, 0, 0, 0},
             {"YUV4MPEG2 H48", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 F25:0", false, 0, 0, 0, 0},
             // The rates the encoder takes: 0.001 to 1000 frames/s, on both roads.
             {"YUV4MPEG2 W64 H48 F1:1000", true, 64, 48, 1, 1000},
             {"YUV4MPEG2 W64 H48 F1:1001", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 F1000:1", true, 64, 48, 1000, 1},
             {"YUV4MPEG2 W64 H48 F1001:1", false, 0, 0, 0, 0},
             {"RIFF W64 H48", false, 0, 0, 0, 0},
             {"YUV4MPEG2 W64 H48 A32:22 XCOLORRANGE=FULL", true, 64, 48, 25, 1, 16, 11, true},
             {"YUV4MPEG2 W64 H48 A16:11 A0:0 XCOLORRANGE=LIMITED", true, 64, 48, 25, 1},
             {"YUV4MPEG2 W64 H48 A16 X", true, 64, 48, 25, 1},
             {"YUV4MPEG2 W64 H48 A131070:2", true, 64, 48, 25, 1, 65535, 1},
             {"YUV4MPEG2 W64 H48 A65536:3", true, 64, 48, 25, 1},
         }) {
        Y4mHeader h;
        std::string error;
        EXPECT_EQ(ParseY4mHeader(c.line, &h, &error), c.ok) << c.line;
        // A refused header must leave an error text. Its fields are not compared, so the zeros in
        // those rows are only fillers.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(h.width, c.w) << c.line;
        EXPECT_EQ(h.height, c.h) << c.line;
        EXPECT_EQ(h.rateNum, c.num) << c.line;
        EXPECT_EQ(h.rateDen, c.den) << c.line;
        EXPECT_EQ(h.sarWidth, c.sarW) << c.line;
        EXPECT_EQ(h.sarHeight, c.sarH) << c.line;
        EXPECT_EQ(h.fullRange, c.fullRange) << c.line;
    }
}

TEST(ZxhostEncode, SessionFrameCountFromTheFile) {
    // Three 16x16 frames, one with parameters on its FRAME line, then a truncated fourth.
    const std::string path =
        ::testing::TempDir() + "zx_frames_" + std::to_string(getpid()) + ".y4m";
    // One 4:2:0 picture: 256 luma bytes and two chroma planes of 64, 384 bytes in all.
    const std::string frame(16 * 16 * 3 / 2, '\x80');
    {
        std::ofstream f(path, std::ios::binary);
        f << "YUV4MPEG2 W16 H16 F25:1\n";
        f << "FRAME\n" << frame << "FRAME Ixyz\n" << frame << "FRAME\n" << frame;
        f << "FRAME\n" << frame.substr(0, 100);
    }
    // A framesOption of -1 sets no limit, and any other value caps the count. With three complete
    // frames in the file, 2 gives 2, 5 still gives 3, and 0 gives 0 rather than meaning no limit.
    struct Case {
        int32_t framesOption;
        uint64_t count;
    };
    for (const Case& c : {Case{-1, 3}, Case{2, 2}, Case{5, 3}, Case{0, 0}}) {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char line[64];
        // Reading the header line leaves the position at the first FRAME line, which is where
        // SessionFrameCount must start counting. The header is 24 bytes with its newline, so it
        // fits the 64-byte buffer in one read.
        ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
        const long data = std::ftell(f);
        EXPECT_EQ(SessionFrameCount(f, frame.size(), c.framesOption), c.count) << c.framesOption;
        // The caller goes on to read frames from the same handle, so counting must put the
        // position back after looking ahead.
        EXPECT_EQ(std::ftell(f), data) << "the position is kept";
        std::fclose(f);
    }
    // A pipe's length is not known.
    FILE* pipe = popen(("tail -c +25 " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The header is 24 bytes, so tail starts at byte 25, the first FRAME line, just as in the file
    // cases. A count of 0 here stands for an unknown length, although the pipe carries the same
    // three frames.
    EXPECT_EQ(SessionFrameCount(pipe, frame.size(), -1), 0u);
    pclose(pipe);
    std::remove(path.c_str());
}

TEST(ZxhostEncode, FlagsBecomeOptionWordsBeforeTheParams) {
    // Every setting here has a value other than its unset state. bframes is 0 on purpose: an
    // explicit zero must still produce the words "-06 0" and not be taken for a flag that was left
    // out.
    EncodeOptions o;
    o.qp = 30;
    o.bframes = 0;
    o.refs = 3;
    o.cabac = true;
    o.keyint = 12;
    o.slices = 2;
    o.high = true;
    o.threads = 2;
    // The two spaces in a row check that splitting yields no empty word. The second -08 repeats
    // the option that qp already gave.
    o.params = "-08 20  -92";
    Y4mHeader h;
    h.width = 176;
    h.height = 144;
    h.rateNum = 30000;
    h.rateDen = 1001;
    const std::vector<std::string> words = EncodeWords(o, h);
    // The picture size comes first, without option names, then the rate as a decimal: 30000 / 1001
    // gives 29.970030. The words of params come last, which is what lets them override the flags.
    const std::vector<std::string> expected = {
        "176",  "144", "-21", "29.970030", "-08", "30",  "-06", "0",    "-32",
        "3",    "-37", "1",   "-22",       "12",  "-34", "2",   "-153", "100",
        "-152", "1",   "-35", "2",         "-08", "20",  "-92"};
    EXPECT_EQ(words, expected);
    // The pointers refer into the strings of words, so words must stay alive and unchanged until
    // the parser has returned.
    std::vector<const char*> p;
    for (const std::string& w : words) p.push_back(w.c_str());
    zx::EncoderParams params{};
    ASSERT_EQ(zx::SetEncoderParamDefaults(&params), zx::Status::kOk);
    ASSERT_EQ(zx::ParseEncoderOptions(0, 0, static_cast<int32_t>(p.size()), p.data(), &params),
              zx::Status::kOk);
    // The list holds "-08 30" from the flag and later "-08 20" from params.
    EXPECT_EQ(params.qp, 20);  // the later word wins
    EXPECT_EQ(params.cabac, 1);
    EXPECT_EQ(params.refFrames, 3);
    EXPECT_EQ(params.profile, 100);
    EXPECT_EQ(params.transform8x8, 1);
    EXPECT_EQ(params.vuiEnabled, 1u);
    EXPECT_NEAR(params.frameRate, 29.97f, 1e-3);
}

TEST(ZxhostEncode, PackedSourceImportsBackWithReplicatedEdges) {
    // aw and ah are w and h rounded up to whole macroblocks of 16: 40 becomes 48 and 20 becomes
    // 32. Neither size is a multiple of 16, so both the right and the bottom edge need padding.
    constexpr uint32_t w = 40, h = 20, aw = 48, ah = 32;
    std::vector<uint8_t> planar(w * h * 3 / 2);
    // The step of 7 is odd, so the bytes run through all 256 values before repeating. Neighbouring
    // samples differ, and a shift by one column or a swapped plane shows up.
    for (size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> packed;
    PackSource(planar.data(), w, h, &packed);
    // The packed form takes two bytes per pixel over the padded size: 48 * 2 * 32 = 3072 bytes,
    // against 1200 in the planar source.
    ASSERT_EQ(packed.size(), size_t{aw} * 2 * ah);
    zx::BlockPool pool{};
    ASSERT_EQ(zx::BlockPoolInit(&pool), zx::Status::kOk);
    zx::Picture* pic = nullptr;
    ASSERT_EQ(zx::CreatePicture(&pic, w, h, zx::kStructureEncoder, 1, &pool), zx::Status::kOk);
    zx::PictureBuffer& b = pic->pictureBuffer;
    // The row stride is given in bytes, hence aw * 2, while the width that follows is in pixels.
    zx::ImportPictureRowPairs(&b, packed.data(), aw * 2, ah, aw);
    const uint8_t* cb = planar.data() + w * h;
    const uint8_t* cr = cb + (w / 2) * (h / 2);
    for (uint32_t y = 0; y < ah; ++y) {
        for (uint32_t x = 0; x < aw; ++x) {
            // Coordinates past the source are clamped to its last row and column. For x = 47, y =
            // 31 the expected sample is planar[19 * 40 + 39], the last luma byte at index 799.
            const uint32_t sy = y < h ? y : h - 1, sx = x < w ? x : w - 1;
            ASSERT_EQ(b.lumaOrigin[y * b.lumaStride + x], planar[sy * w + sx]) << x << "," << y;
        }
    }
    for (uint32_t y = 0; y < ah / 2; ++y) {
        for (uint32_t x = 0; x < aw / 2; ++x) {
            const uint32_t sy = y < h / 2 ? y : h / 2 - 1, sx = x < w / 2 ? x : w / 2 - 1;
            // The picture keeps chroma as interleaved pairs, Cb first, so column x starts at byte
            // 2 * x. The planar source holds Cb and Cr as separate planes.
            const uint8_t* c = b.chromaOrigin + y * b.chromaStride + 2 * x;
            ASSERT_EQ(c[0], cb[sy * (w / 2) + sx]) << x << "," << y;
            ASSERT_EQ(c[1], cr[sy * (w / 2) + sx]) << x << "," << y;
        }
    }
    // The picture was created from the pool, so it is destroyed before the pool.
    zx::DestroyPicture(pic);
    zx::BlockPoolDestroy(&pool);
}

TEST(ZxhostEncode, BitRatesInKilobits) {
    struct Case {
        const char* text;
        int64_t bits;  // -1: refused
    };
    // A number without a suffix counts kilobits, so "500" and "500k" agree and "0.5" is 500 bits.
    // The result must lie between 1 and 2147483647: "0.0001" comes to a tenth of a bit and is
    // refused, as is 3000M. Signs, exponents, a second point and joined suffixes such as "kbps"
    // are refused too.
    for (const Case& c : std::vector<Case>{{"500", 500000},
                                           {"500k", 500000},
                                           {"2M", 2000000},
                                           {"1.5M", 1500000},
                                           {"0.5", 500},
                                           {"300000bps", 300000},
                                           {"2147483647bps", 2147483647},
                                           {"2147483648bps", -1},
                                           {"3000M", -1},
                                           {"0", -1},
                                           {"0.0001", -1},
                                           {"", -1},
                                           {"k", -1},
                                           {"-5", -1},
                                           {"1e3", -1},
                                           {"1.2.3", -1},
                                           {"500kbps", -1},
                                           {"5G", -1}}) {
        int64_t bits = -1;
        const bool ok = ParseBitRate(c.text, &bits);
        // Accepted rates are at least 1, so -1 can mark a refusal in the table without clashing
        // with a real result.
        EXPECT_EQ(ok, c.bits >= 0) << c.text;
        if (ok) {
            EXPECT_EQ(bits, c.bits) << c.text;
        }
    }
}

TEST(ZxhostEncode, ArgumentErrors) {
    // The arguments are taken by value because argv needs writable char pointers, and a.data()
    // gives them while args lives. The list has no program name; parsing starts at its first
    // element.
    const auto parse = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        EncodeOptions o;
        return ParseEncodeArguments(static_cast<int>(argv.size()), argv.data(), &o);
    };
    // The parser returns 0 for a usable command line, 2 for a bad one, and -1 when help was asked
    // for, even if the other arguments are complete.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp", "30", "--cabac"}), 0);
    EXPECT_EQ(parse({"in.y4m"}), 2);
    EXPECT_EQ(parse({"-o", "out.264"}), 2);
    // The quantiser ends at 51, so 52 is the first value above the range.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp", "52"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--threads", "-1"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--bogus"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "extra"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--help"}), -1);
    // Flags of one road refused on the other, and settings that exclude each other.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--high", "--road", "compressor"}), 2);
    // --params selects the library road by itself, while --usage belongs to the compressor road,
    // so the pair conflicts even without --road.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--params", "-08 30", "--usage", "Capture"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--road", "library", "--key",
                     "jvtExtraParamsStr=-08 30"}),
              2);
    // A fixed quantiser excludes both a bit rate and a quality, since each of them would also set
    // how coarse the coding is.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp", "30", "--bitrate", "500"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--qp", "30", "--quality", "500"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--pass-log", "p.tsv", "--road", "library"}), 2);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--road", "elsewhere"}), 2);
    // The compressor road takes its flags through an access key whose words have ranges.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--refs", "20"}), 2);
    // The same 20 passes here because the library road does not send it through the access key.
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--refs", "20", "--road", "library"}), 0);
    EXPECT_EQ(parse({"in.y4m", "-o", "out.264", "--key", "jvtExtraParamsStr=-130"}), 2);
}

// Writes a clip of flat frames, all bytes 100, and returns its path. A given header replaces the
// whole first line, while w and h still set the frame size, so the two can be made to disagree.
// With frames at 0 only the header is written. The stream closes on return, so the data is on file
// before the caller opens it.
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
    // A four-byte start code and then 0x27, whose low five bits are 7, the NAL unit type of an
    // SPS. The size check before it keeps begin() + 5 inside the vector.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x27}));
    bool ppsSeen = false;
    // The low five bits of 0x28 give 8, the type of a PPS. Searching for the three-byte start code
    // finds the four-byte form as well, since that one ends in the same three bytes.
    for (size_t i = 5; i + 4 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0x28)
            ppsSeen = true;
    EXPECT_TRUE(ppsSeen);
    EXPECT_TRUE(rc == 0 || rc == 1);

    o.params = "-24 3";  // deblocking mode 3 needs two offsets: a bad command line
    // The same options object serves all the runs below, so params is cleared afterwards;
    // otherwise the later runs would end with 2 before their own input mattered.
    EXPECT_EQ(RunEncode(o), 2);
    o.params.clear();
    o.input = WriteY4m("zx_enc_422.y4m", 64, 48, 1, "YUV4MPEG2 W64 H48 C422");
    // An input that cannot be used gives 1, the same as the missing file further down, and stays
    // apart from the 2 of a bad command line.
    EXPECT_EQ(RunEncode(o), 1);
    // A frame cut short is left out: with no complete frame before it, nothing is encoded.
    o.input = WriteY4m("zx_enc_cut.y4m", 64, 48, 0, "YUV4MPEG2 W64 H48");
    {
        std::ofstream g(o.input, std::ios::binary | std::ios::app);
        // Five bytes follow the FRAME line where a 64x48 picture needs 4608.
        g << "FRAME\nshort";
    }
    // 3 tells an input with a good header but no complete frame from one that could not be opened
    // or was refused.
    EXPECT_EQ(RunEncode(o), 3);
    o.input = ::testing::TempDir() + "zx_enc_missing.y4m";
    EXPECT_EQ(RunEncode(o), 1);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

}  // namespace
}  // namespace zxhost

namespace zxhost {
namespace {

EncodeOptions Parsed(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EncodeOptions o;
    // This is EXPECT and not ASSERT because a fatal assertion returns without a value, which does
    // not compile in a function that returns EncodeOptions.
    EXPECT_EQ(ParseEncodeArguments(static_cast<int>(argv.size()), argv.data(), &o), 0);
    return o;
}

TEST(ZxhostEncodeComponent, ArgumentsAndRoad) {
    EncodeOptions o = Parsed({"in.y4m", "-o", "o.264", "--usage", "Capture", "--bitrate", "800",
                              "--quality", "512", "--passes", "--key", "jvtExtraParamsStr=-08 30",
                              "--pref", "H264_CompressorUsage=Quindle", "--dump-options"});
    EXPECT_EQ(o.usage, "Capture");
    EXPECT_EQ(o.bitrate, 800000);
    EXPECT_EQ(o.quality, 512);
    EXPECT_TRUE(o.passes);
    EXPECT_TRUE(o.dumpOptions);
    ASSERT_EQ(o.keys.size(), 1u);
    // The argument is split at the equals sign, and the text after it is kept whole, including the
    // space.
    EXPECT_EQ(o.keys[0].second, "-08 30");
    ASSERT_EQ(o.prefs.size(), 1u);
    // --usage, --bitrate, --quality and --key all leave the road at the compressor, while --params
    // or --high alone moves it to the library.
    EXPECT_FALSE(UsesLibraryRoad(o));
    EXPECT_TRUE(UsesLibraryRoad(Parsed({"in.y4m", "-o", "o.264", "--params", "-08 30"})));
    EXPECT_TRUE(UsesLibraryRoad(Parsed({"in.y4m", "-o", "o.264", "--high"})));
    EXPECT_TRUE(UsesLibraryRoad(Parsed({"in.y4m", "-o", "o.264", "--road", "library"})));
    // The flags both roads know keep the road.
    for (const char* flag : {"--qp", "--threads", "--keyint", "--bframes", "--refs", "--slices"})
        EXPECT_FALSE(UsesLibraryRoad(Parsed({"in.y4m", "-o", "o.264", flag, "3"}))) << flag;
    EXPECT_FALSE(UsesLibraryRoad(Parsed({"in.y4m", "-o", "o.264", "--stats", "s.tsv"})));
    // A key without an equals sign has no value and is refused. The list is parsed by hand because
    // Parsed expects success.
    std::vector<std::string> bad = {"in.y4m", "-o", "o.264", "--key", "novalue"};
    std::vector<char*> argv;
    for (std::string& a : bad) argv.push_back(a.data());
    EncodeOptions e;
    EXPECT_EQ(ParseEncodeArguments(static_cast<int>(argv.size()), argv.data(), &e), 2);
}

// The component road prints the words each preset built; presets whose stages are still to
// come end with the library's status in one line.
TEST(ZxhostEncodeComponent, DumpOptionsShowsThePresetWords) {
    const std::string tag = "zx_comp_" + std::to_string(getpid());
    const std::string in = WriteY4m(tag + ".y4m", 64, 48, 2);
    const std::string out = ::testing::TempDir() + tag + ".264";
    struct UsageCase {
        const char* usage;
        const char* words;
    };
    // The first two words are the source's width and height. A usage can be given by name or by
    // number, as "8" shows, and two names may build the same words, as DefaultSinglePass and
    // Quindle do.
    const UsageCase cases[] = {
        {"DefaultSinglePass", "64 48 -61 1 -133 1 -160 -30 2 -74 -101 s -20 200000"},
        {"Velmora", "64 48 -68 -160 -101 v -20 800000"},
        {"Broadcaster", "64 48 -68 -160 -101 b -20 200000"},
        {"Capture", "64 48 -68 -160 -101 c -20 0"},
        {"Quindle", "64 48 -61 1 -133 1 -160 -30 2 -74 -101 s -20 200000"},
        {"TervaneTV", "64 48 -61 1 -139 -160"},
        {"8", "64 48 -61 1 -141 -160"},
    };
    for (const UsageCase& u : cases) {
        EncodeOptions o;
        o.input = in;
        o.output = out;
        o.usage = u.usage;
        o.dumpOptions = true;
        testing::internal::CaptureStdout();
        const int rc = RunEncode(o);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The prefix and the closing newline make this a match of the full word list, so an extra
        // word at the end fails the case.
        EXPECT_NE(printed.find(std::string("zxhost encode: options ") + u.words + "\n"),
                  std::string::npos)
            << u.usage << ": " << printed;
        // The words are printed before the encode's outcome is known, so a run that ends with 1
        // must have shown them as well.
        EXPECT_TRUE(rc == 0 || rc == 1);
    }
    EncodeOptions o;
    o.input = in;
    o.output = out;
    o.usage = "Nonesuch";
    // An unknown usage name counts as a bad command line.
    EXPECT_EQ(RunEncode(o), 2);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

}  // namespace
}  // namespace zxhost

namespace zxhost {
namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector and no error,
// so a caller that needs content must check the size as well.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Each usage through the component road: the stream FFmpeg decodes is the reconstruction. While
// a preset's stages are still to come the run fails with the library's status, and the case
// waits for them.
TEST(ZxhostEncodeComponent, StreamsDecodeToTheReconstruction) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg binary";
    const std::string tag = "zx_comp_src_" + std::to_string(getpid());
    const std::string in = WriteY4m(tag + ".y4m", 96, 64, 3);
    const std::string out = ::testing::TempDir() + tag + ".264";
    const std::string rec = ::testing::TempDir() + tag + ".yuv";
    const std::string dec = ::testing::TempDir() + tag + ".dec.yuv";
    int waiting = 0;
    // Output, reconstruction and decoded files share their paths across the usages, so each pass
    // replaces what the one before it wrote.
    for (const char* usage : {"0", "1", "2", "4", "6", "7", "8"}) {
        EncodeOptions o;
        o.input = in;
        o.output = out;
        o.recon = rec;
        o.usage = usage;
        testing::internal::CaptureStderr();
        const int rc = RunEncode(o);
        const std::string err = testing::internal::GetCapturedStderr();
        if (rc != 0) {
            // A failed run is tolerated only with this status in its message; a failure for
            // another reason fails the test.
            EXPECT_NE(err.find("status -666"), std::string::npos) << usage << ": " << err;
            ++waiting;
            continue;
        }
        // -xerror makes ffmpeg stop with a failure on a decoding error instead of concealing it,
        // -nostdin keeps it off the terminal, and -y lets it replace the previous usage's output.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -xerror -i " + out +
                               " -f rawvideo -pix_fmt yuv420p -y " + dec + " 2>/dev/null")
                                  .c_str()),
                  0)
            << usage;
        EXPECT_EQ(FileBytes(dec), FileBytes(rec)) << usage;
        // Equality alone would also hold for two empty files. Three 96x64 frames of 9216 bytes
        // make 27648.
        EXPECT_EQ(FileBytes(rec).size(), 96u * 64 * 3 / 2 * 3);
    }
    if (waiting) std::printf("%d usages wait for the stages they need\n", waiting);
    for (const std::string& p : {in, out, rec, dec}) std::remove(p.c_str());
}

// A stream that passes the MaxBR of the level its SPS states is not left in silence: over a
// second or more, at the byte stream's factor (1200 bit/s, 1500 in High).
TEST(ZxhostEncode, LevelOutcomeWarnsOfARateTheLevelDoesNotHold) {
    // levelIdc 11 stands for both level 1b and level 1.1, and level1b tells them apart. The
    // profile picks the factor: 77 uses 1200 and 100 uses 1500, so level 1 with its MaxBR of 64
    // allows 76800 or 96000 bit/s.
    struct Case {
        uint8_t level, level1b, profile;
        double bitsPerSecond, seconds;
        bool warns;
    };
    for (const Case& c : std::vector<Case>{
             {10, 0, 77, 139100, 1.32, true},  // level 1: 76.8 kbit/s
             {10, 0, 77, 76800, 1.32, false},  // at the limit
             {10, 0, 100, 90000, 2.0, false},  // High: 96 kbit/s
             {11, 1, 77, 205300, 1.4, true},   // level 1b: 153.6 kbit/s
             {11, 0, 77, 205300, 1.4, false},  // level 1.1: 230.4 kbit/s
             {10, 0, 77, 139100, 0.5, false},  // under a second the buffer holds it
             {0, 0, 77, 139100, 2.0, false},   // no level known
         }) {
        // The outcome starts zeroed, and only the three fields that name the level and profile are
        // set; rate and duration are passed separately.
        zx::RateOutcome r{};
        r.levelIdc = c.level;
        r.level1b = c.level1b;
        r.profileIdc = c.profile;
        testing::internal::CaptureStderr();
        PrintLevelOutcome(r, c.bitsPerSecond, c.seconds);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("warning") != std::string::npos, c.warns)
            << int{c.level} << " " << c.bitsPerSecond << ": " << err;
        if (c.warns) {
            // The message must name the level. The rows that warn are level 1 and level 1b, so two
            // texts are enough.
            EXPECT_NE(err.find(c.level1b ? "level 1b" : "level 1.0"), std::string::npos) << err;
        }
    }
}

}  // namespace
}  // namespace zxhost
