// The option string: word loop, values, failures, presets, usage overrides and the finishing
// checks, as one table of strings with the fields each must leave; then the range of every
// option word and the reasons of refusals.
#include "encoder/option_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/simd.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

// Feeds option strings to the encoder's option parser and compares the status, the filled
// parameter block and the refusal text with what each string must give. Most strings go through
// Parse, which splits a line into words, lays the defaults into a fresh block and calls the
// parser. Two tables hold the bulk of the strings, one with a check per row and one with values
// around each bound, and a single test walks each table. Words kept by a result live in storage
// that the next Parse call clears, so file names must be checked before parsing again. The kernel
// switch is shared by the whole process, so the tests that touch it first set it to a known value.
struct Parsed {
    Status status;
    EncoderParams p;
    std::string refusal;
};

// Parses the blank-separated words of `line` over the defaults.
Parsed Parse(const std::string& line, uint32_t withFileNames = 0, uint32_t skipFirst = 0) {
    // Being static, the strings outlive the call, so a name such as statsFileName can still be
    // read from the returned block. That holds for one result at a time: the clear below ends the
    // words of the previous one.
    static std::vector<std::string> storage;  // the block keeps pointers into the words
    storage.clear();
    std::istringstream in(line);
    for (std::string w; in >> w;) storage.push_back(w);
    // The pointers are taken in a second pass, once storage has stopped growing. A push_back may
    // move the strings, and a short string keeps its characters inside the object, so a c_str()
    // taken during the first loop could be left dangling. This array ends with the call, so the
    // block may keep the address of a word but not an address within the array.
    std::vector<const char*> words;
    for (const std::string& w : storage) words.push_back(w.c_str());
    // The empty braces give the members a determinate value before the defaults are laid over
    // them. One test compares two whole blocks byte by byte, and a member left unset here could
    // differ between two equal parses.
    Parsed r{};
    // EXPECT and not ASSERT, because the fatal macros return without a value and so do not compile
    // in a function that returns one.
    EXPECT_EQ(SetEncoderParamDefaults(&r.p), Status::kOk);
    // Starts blank, since a successful parse must end with an empty reason and the range test
    // checks for exactly that.
    OptionRefusal why{};
    r.status = ParseEncoderOptionsExplained(
        withFileNames, skipFirst, static_cast<int32_t>(words.size()), words.data(), &r.p, &why);
    r.refusal = why.text;
    return r;
}

// One row of the table: the string, the status it must give and an optional look at the block. The
// check also runs on refused strings, to pin down what was stored before the failure: "-69 2 4 6"
// lacks its fourth value and is refused, yet cropEnabled is already 1.
struct Case {
    const char* words;
    Status status;
    // May be null for rows where the status says enough; the test asks for it before calling,
    // since calling an empty std::function throws.
    std::function<void(const EncoderParams&)> check;
};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// Each row is parsed from fresh defaults, so rows do not influence one another and may be added in
// any order.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        // Positional size and plain values.
        {"352 288", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.width, 352);
             EXPECT_EQ(p.height, 288);
             // With frame coding the coded height is the picture height; the field-coded rows
             // below expect half of it, 144 for 288.
             EXPECT_EQ(p.codedHeight, 288);
             EXPECT_EQ(p.bFieldPictures, 1);
             EXPECT_EQ(p.qpI, 26);
         }},
        {"352 288 -20 500000", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.bitRate, 500000u); }},
        {"352 288 -20 12abc", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.bitRate, 12u); }},
        {"352 288 -20 x", Status::kOk, [](const EncoderParams& p) { EXPECT_EQ(p.bitRate, 0u); }},
        {"352 288 -101", Status::kOk, [](const EncoderParams& p) { EXPECT_EQ(p.usageKind, 0); }},
        {"352 288 -101 zebra", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.usageKind, 0); }},
        {"352 288 -101 bee", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.usageKind, 2); }},
        {"352 288 -131 70000 -38 5", Status::kOk,
         [](const EncoderParams& p) {
             // Out-of-range values of these two words are mapped rather than refused: 70000 comes
             // down to 65535, and any nonzero meaning of 5 becomes the flag value 1.
             EXPECT_EQ(p.lambdaCap, 65535);
             EXPECT_EQ(p.rateModelSwitchD, 1);
         }},
        {"352 288 -131 -1 -38 -3", Status::kOk,
         [](const EncoderParams& p) {
             // The two words treat a negative value differently. A cap of -1 ends at the top of
             // its range, 65535, while -3 for the flag ends at 0.
             EXPECT_EQ(p.lambdaCap, 65535);
             EXPECT_EQ(p.rateModelSwitchD, 0);
         }},
        // "-180": at most 8 pairs read, the words after them parsed as options.
        {"352 288 -180 9 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 -20 500", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.rateLimitCount, 8);
             // Index 7 is the eighth pair, the words 15 and 16, with the bits first and the
             // milliseconds second. If the count of 9 were taken literally, "-20 500" would be
             // swallowed as a ninth pair and the bit rate below would not become 500.
             EXPECT_EQ(p.rateLimitBits[7], 15u);
             EXPECT_EQ(p.rateLimitMillis[7], 16u);
             EXPECT_EQ(p.bitRate, 500u);
         }},
        {"352 288 -180 264 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.rateLimitCount, 8); }},
        {"352 288 -180 0 -20 7", Status::kOk,
         [](const EncoderParams& p) {
             // A count of 0 takes no pairs, so the very next word is read as an option again.
             EXPECT_EQ(p.rateLimitCount, 0);
             EXPECT_EQ(p.bitRate, 7u);
         }},
        {"352 288 -180 2 1 2 3", Status::kParam, nullptr},
        {"352 288 -72 1.5 100000 0 0 1", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.bufferSeconds, 1.5);
             EXPECT_EQ(p.bufferFlag, 1u);
         }},
        // The fifth value must be "0" or "1"; the values before it are already stored.
        {"352 288 -72 1.5 100000 0 0 2", Status::kParam,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.bufferSeconds, 1.5);
             EXPECT_EQ(p.bufferBitRate, 100000u);
         }},
        {"352 288 -24 3 -1 2", Status::kOk,
         [](const EncoderParams& p) {
             // Mode 3 is the one that takes two more words, the alpha and beta offsets; the rows
             // below with one or none of them are refused.
             EXPECT_EQ(p.deblockingMode, 3);
             EXPECT_EQ(p.deblockAlphaOffset, -1);
             EXPECT_EQ(p.deblockBetaOffset, 2);
         }},
        {"352 288 -24 2 -20 9", Status::kOk,
         [](const EncoderParams& p) {
             // Mode 2 takes no offsets. Were they expected here, "-20" and "9" would be consumed
             // as the pair and the bit rate would not be set.
             EXPECT_EQ(p.deblockingMode, 2);
             EXPECT_EQ(p.bitRate, 9u);
         }},
        {"352 288 -24 3 -1", Status::kParam, nullptr},
        {"352 288 -24 3", Status::kParam, nullptr},
        {"352 288 -186 255 4 3", Status::kOk,
         [](const EncoderParams& p) {
             // The value 255 calls for an explicit width and height after it, which is why "255 4"
             // is refused for a missing word. The values 0 to 16 stand alone.
             EXPECT_EQ(p.aspectRatioIdc, 255u);
             EXPECT_EQ(p.sarWidth, 4u);
             EXPECT_EQ(p.sarHeight, 3u);
         }},
        {"352 288 -186 255 4", Status::kParam, nullptr},
        {"352 288 -69 2 4 6 8", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.cropEnabled, 1);
             EXPECT_EQ(p.cropBottom, 8);
         }},
        {"352 288 -69 2 4 6", Status::kParam,
         [](const EncoderParams& p) { EXPECT_EQ(p.cropEnabled, 1); }},
        {"352 288 -09 stats.txt", Status::kOk,
         [](const EncoderParams& p) { EXPECT_STREQ(p.statsFileName, "stats.txt"); }},
        {"352 288 -36 1 -01 2 -170 3 -171 4 -114 word -39", Status::kOk, nullptr},
        // Failures of the word loop.
        {"352 288 -20", Status::kParam, nullptr},
        {"352 288 176 144", Status::kParam, nullptr},
        {"352 288 -999", Status::kParam, nullptr},
        {"352 288 -00", Status::kParam, nullptr},
        {"352", Status::kParam, nullptr},
        {"-20 100", Status::kParam, nullptr},
        {"352 288 -190 2", Status::kParam, nullptr},
        {"352 288 -190 1", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.sliceDeblocking, 1u); }},
        // Thread counts: never negative, at most 64.
        {"352 288 -35 -1", Status::kParam, nullptr},
        {"352 288 -35 100", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.threadCount, 64); }},
        // Real values a single-precision field cannot hold are refused.
        {"352 288 -21 nan", Status::kParam, nullptr},
        {"352 288 -21 1e300", Status::kParam, nullptr},
        {"352 288 -72 inf 1 0 0 0", Status::kParam, nullptr},
        {"352 288 -21 25", Status::kOk,
         [](const EncoderParams& p) {
             // One word sets both rates, so a string that gives only the frame rate also moves the
             // maximum.
             EXPECT_EQ(p.frameRate, 25.0f);
             EXPECT_EQ(p.maxFrameRate, 25.0f);
         }},
        // Finishing checks.
        {"351 288", Status::kParam, nullptr},
        {"352 287", Status::kParam, nullptr},
        {"352 286 -150 1", Status::kParam, nullptr},
        {"352 288 -150 1 -22 30", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.keyFrameInterval, 30);
             // Field coding works on single fields: 288 rows become 144 coded rows, and the
             // default single B frame becomes two B field pictures.
             EXPECT_EQ(p.codedHeight, 144);
             EXPECT_EQ(p.refFrames, 4);
             EXPECT_EQ(p.bFieldPictures, 2);
         }},
        {"352 288 -150 1 -22 32 -23 50", Status::kOk,
         [](const EncoderParams& p) {
             // With field coding the key interval is adjusted rather than refused. The results in
             // these rows, 30 from 30, 30 from 32, 62 when none is given and 6 from 3, are each
             // two more than a multiple of 4. A change to the rounding has to keep all four. The
             // other interval, given as 50, ends as kNoKeyInterval.
             EXPECT_EQ(p.keyFrameInterval, 30);
             EXPECT_EQ(p.syncFrameInterval, kNoKeyInterval);
         }},
        {"352 288 -150 1", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.keyFrameInterval, 62); }},
        {"352 288 -150 1 -22 3", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.keyFrameInterval, 6); }},
        {"352 288 -118 3", Status::kOk, [](const EncoderParams& p) { EXPECT_EQ(p.bFrames, 3); }},
        {"352 288 -118 5", Status::kOk,
         [](const EncoderParams& p) {
             // The word gives a number of hierarchy levels and not of pictures: level n makes
             // 2^(n-1) - 1 B frames, so 3 gives 3 and 5 gives 15. Level 6 would make 31, a group
             // of 32 with its anchor, and is refused.
             EXPECT_EQ(p.bFrames, 15);
             EXPECT_EQ(p.bFieldPictures, 15);
         }},
        // Field coding codes each B frame of the hierarchy as two B fields.
        {"352 288 -150 1 -118 3", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.bFrames, 3);
             EXPECT_EQ(p.bFieldPictures, 6);
         }},
        // The layered frame-type decision has no B layer for the middle of a group of 32.
        {"352 288 -118 6", Status::kParam, nullptr},
        {"352 288 -118 20", Status::kParam, nullptr},
        {"352 288 -33", Status::kParam, nullptr},
        {"352 288 -33 -14 2 -15 3 -16 2 -17 4", Status::kOk, nullptr},
        {"352 288 -15 1", Status::kParam, nullptr},
        {"352 288 -08 30 -28 32", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.qpI, 30);
             EXPECT_EQ(p.qpP, 32);
             EXPECT_EQ(p.qpB, 30);
         }},
        {"352 288 -110 500 -08 20", Status::kParam, nullptr},
        {"352 288 -30 1 -20 0", Status::kParam, nullptr},
        {"352 288 -30 1 -20 100000 -21 0", Status::kParam, nullptr},
        {"352 288 -73 1 0", Status::kParam, nullptr},
        {"352 288 -66 1 -46 0 -73 1 0", Status::kParam, nullptr},
        {"352 288 -71 1", Status::kParam, nullptr},
        {"352 288 -73 0 -1", Status::kParam, nullptr},
        {"352 288 -66 1 -46 1 -73 1 0", Status::kOk,
         [](const EncoderParams& p) {
             // The string asks for a depth of 1 and the finishing step raises it to 2 for these
             // options. A depth of 0, in a row above, is refused instead of raised.
             EXPECT_EQ(p.lookaheadDepth, 2);
             EXPECT_EQ(p.adaptiveFrameTypes, 1);
         }},
        {"352 288 -70 2", Status::kOk,
         [](const EncoderParams& p) {
             // B pictures are turned off by "-70 2" although the default is one and no word here
             // asks for none.
             EXPECT_EQ(p.bFrames, 0);
             EXPECT_EQ(p.bFieldPictures, 0);
         }},
        {"352 288 -76 0.04 -21 25", Status::kOk,
         [](const EncoderParams& p) { EXPECT_EQ(p.bFrames, 0); }},
        {"352 288 -30 2 -20 100000 -72 1 0 0 0 0", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.reencodeTrigger, 1);
             EXPECT_EQ(p.motionAnalysis, 1);
             EXPECT_EQ(p.lookaheadDepth, 1);
         }},
        {"352 288 -88 0.5 -21 24 -65 10 -06 2", Status::kOk,
         [](const EncoderParams& p) {
             // Half a second at 24 frames a second is 12 frames. The seconds stand before the
             // frame rate in the string, so the conversion has to wait until all words have been
             // read.
             EXPECT_EQ(p.lookaheadDepth, 12);
             EXPECT_EQ(p.lookaheadExtraFrames, 8);
         }},
        {"352 288 -56 -54", Status::kOk,
         [](const EncoderParams& p) {
             // It takes both words to clear b8x8On: the next row gives "-56" alone and expects the
             // flag to stay 1.
             EXPECT_EQ(p.b8x8On, 0);
             EXPECT_EQ(p.direct8x8Inference, 1);
         }},
        {"352 288 -56", Status::kOk, [](const EncoderParams& p) { EXPECT_EQ(p.b8x8On, 1); }},
        {"352 288 -101 v -06 1", Status::kParam, nullptr},  // usage kind 1 refuses B pictures
        {"352 288 -101 v -110 500", Status::kParam, nullptr},
        {"352 288 -101 v -06 0", Status::kOk,
         [](const EncoderParams& p) {
             // The string must ask for no B pictures explicitly, because this usage kind refuses
             // them, as the row with "-06 1" shows, rather than quietly dropping them.
             EXPECT_EQ(p.usageKind, 1);
             EXPECT_EQ(p.lookaheadVariant, 1);
             EXPECT_EQ(p.sliceCount, 5u);  // exactly CIF
             EXPECT_EQ(p.frameBitsFactor, 2u);
         }},
        // Presets and usage kinds.
        {"320 240 -61 1 -116", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.usageKind, 6);
             EXPECT_EQ(p.rateModel, 32);
             EXPECT_EQ(p.bitRate, 700000u);
             EXPECT_EQ(p.frameRate, 24.0f);
             EXPECT_EQ(p.sliceCount, 2u);
             EXPECT_EQ(p.searchMode, 5);
             EXPECT_EQ(p.keyFrameInterval, 150);
             EXPECT_EQ(p.lookaheadDepth, 6);
             EXPECT_EQ(p.psnrEnabled, 1);
             EXPECT_EQ(p.intervalsFromSeconds, 1u);
             // The exact comparison also guards the precision of the field: 2.6 has no exact
             // binary form, so a value that had passed through single precision would no longer
             // equal this literal.
             EXPECT_EQ(p.bufferSeconds, 2.6);
             EXPECT_EQ(p.bFrames, 0);
         }},
        {"640 480 -68 -160 -101 c", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.usageKind, 3);
             EXPECT_EQ(p.bitRate, 0u);
             // With no bit rate and no rate model the quantizer is fixed, so the base value and
             // the three per-type values must all agree on 19.
             EXPECT_EQ(p.rateModel, 0);
             EXPECT_EQ(p.qp, 19);
             EXPECT_EQ(p.qpI, 19);
             EXPECT_EQ(p.qpP, 19);
             EXPECT_EQ(p.qpB, 19);
             EXPECT_EQ(p.sliceCount, 8u);
             EXPECT_EQ(p.intraRefreshMode, 0);
             EXPECT_EQ(p.deblockBetaOffset, 6);
             EXPECT_EQ(p.fastMbPath, 1);
         }},
        {"1280 720 -139", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.profile, 100);
             EXPECT_EQ(p.transform8x8, 1);
             EXPECT_EQ(p.scalingMatrices, 1);
             EXPECT_EQ(p.bitRate, 6000000u);
             EXPECT_EQ(p.bufferSeconds, 0.1);
             // The buffer rate is twice the bit rate. At 0.1 seconds the buffer holds 12000000 x
             // 0.1 = 1200000 bits, which is 0.2 seconds of the stream at 6000000.
             EXPECT_EQ(p.bufferBitRate, 12000000u);
             EXPECT_EQ(p.rateModel, 32);
             EXPECT_EQ(p.usageKind, 4);
             EXPECT_EQ(p.lookaheadDepth, 12);
             EXPECT_EQ(p.sliceCount, 8u);  // the "-74" step for a large picture
             EXPECT_EQ(p.searchMode, 4);
         }},
        {"1280 720 -141", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.profile, 66);
             EXPECT_EQ(p.usageKind, 4);
             EXPECT_EQ(p.mvRangeLimit, 255u);
         }},
        {"1280 720 -140", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.rateModel, 2);
             EXPECT_EQ(p.usageKind, 5);
             // The preset writes into the same arrays as "-180"; with a count of 1, entry 0 is the
             // one in use.
             EXPECT_EQ(p.rateLimitCount, 1);
             EXPECT_EQ(p.rateLimitBits[0], 14000000u);
             EXPECT_EQ(p.extraFrameStats, 1);
             EXPECT_EQ(p.passCount, 10);
         }},
        {"352 288 -128", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.profile, 66);
             EXPECT_EQ(p.usageKind, 5);
             EXPECT_EQ(p.bitRate, 1500000u);
             EXPECT_EQ(p.bufferBitRate, 4000000u);
             EXPECT_EQ(p.rateModel, 1);
         }},
        // A rate asked above the low-delay preset's buffer rate: the buffer takes the rate and
        // keeps its size (768000 x 2.6 bits); a buffer given with the words is kept as given.
        {"176 144 -20 1578000 -117", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.bitRate, 1578000u);
             EXPECT_EQ(p.bufferBitRate, 1578000u);
             // The size to keep is 768000 x 2.6 = 1996800 bits, so at 1578000 bits a second the
             // buffer shortens to about 1.265 seconds. The seconds come from a division, hence a
             // tolerance of one bit in place of an exact match.
             EXPECT_NEAR(p.bufferSeconds * p.bufferBitRate, 768000 * 2.6, 1.0);
         }},
        {"176 144 -20 1578000 -72 2.6 768000 0 0 0 -117", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.bufferBitRate, 768000u);
             EXPECT_EQ(p.bufferSeconds, 2.6);
         }},
        {"176 144 -20 500000 -117", Status::kOk,
         [](const EncoderParams& p) {
             // A rate of 500000 is below the preset's 768000, so there is nothing to raise and the
             // preset's buffer stays whole.
             EXPECT_EQ(p.bufferBitRate, 768000u);
             EXPECT_EQ(p.bufferSeconds, 2.6);
         }},
        {"352 288 -67", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.sliceCount, 3u);
             EXPECT_EQ(p.sliceLayoutFlag, 1u);
         }},
        {"352 288 -67 -34 4", Status::kOk,
         [](const EncoderParams& p) {
             // An explicit slice count beats the one from "-67" and also clears the layout flag
             // that came with it; the count and the flag must change together.
             EXPECT_EQ(p.sliceCount, 4u);
             EXPECT_EQ(p.sliceLayoutFlag, 0u);
         }},
        {"352 288 -101 m -20 800000", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.rateModel, 1);
             EXPECT_EQ(p.keyFrameInterval, 150);
             EXPECT_EQ(p.passCount, 10);
             EXPECT_EQ(p.rateWindowFrames, 2147483647);
         }},
        {"352 288 -101 s", Status::kOk,
         [](const EncoderParams& p) {
             // Neither a bit rate nor a rate model given: quality mode with the anchor 7.
             EXPECT_EQ(p.bitRate, 0u);
             EXPECT_EQ(p.qp, 19);
         }},
        {"176 144 -101 b -20 90000", Status::kOk,
         [](const EncoderParams& p) {
             EXPECT_EQ(p.chromaQpOffset, -8);
             EXPECT_EQ(p.rateModelSwitchA, 1);
             EXPECT_EQ(p.sliceCount, 1u);
             EXPECT_EQ(p.intraRefreshMode, 1);
         }},
    };
    return cases;
}

TEST(OptionParserTest, TableOfStrings) {
    for (const Case& c : Cases()) {
        // Adds the string to any failure message from this pass, including those raised inside the
        // row's check, which cannot name the row itself.
        SCOPED_TRACE(c.words);
        const Parsed r = Parse(c.words);
        EXPECT_EQ(r.status, c.status);
        // Runs whatever the status was, so refused rows can inspect the partly filled block.
        if (c.check) c.check(r.p);
    }
}

TEST(OptionParserTest, BFrameWordsAreOneOption) {
    const Parsed a = Parse("352 288 -06 2");
    const Parsed b = Parse("352 288 -111 2");
    ASSERT_EQ(a.status, Status::kOk);
    ASSERT_EQ(b.status, Status::kOk);
    // Comparing raw bytes also covers fields that no row of the table names. It suits these
    // strings because they hold no file name: such a field is an address in Parse's storage, and
    // its bytes say nothing reliable about the text.
    EXPECT_EQ(std::memcmp(&a.p, &b.p, sizeof a.p), 0);
    // One given flag: "-68" then leaves either choice alone.
    EXPECT_EQ(Parse("352 288 -111 0 -68").p.bFrames, 0);
}

TEST(OptionParserTest, FileNameForm) {
    // In this form the first two words are the file names, then come width and height, then an
    // optional frame count without an option word of its own.
    Parsed r = Parse("in.yuv out.264 176 144 300", 1);
    ASSERT_EQ(r.status, Status::kOk);
    EXPECT_STREQ(r.p.inputFileName, "in.yuv");
    EXPECT_STREQ(r.p.outputFileName, "out.264");
    EXPECT_EQ(r.p.width, 176);
    EXPECT_EQ(r.p.frameCount, 300);
    r = Parse("in.yuv out.264 176 144 -20 100", 1);
    ASSERT_EQ(r.status, Status::kOk);
    // The word after the size is an option and not a number, so it is not taken as the frame
    // count, which stays 0, and it is still parsed as an option.
    EXPECT_EQ(r.p.frameCount, 0);
    EXPECT_EQ(r.p.bitRate, 100u);
    r = Parse("prog in.yuv out.264 176 144", 1, 1);
    ASSERT_EQ(r.status, Status::kOk);
    // Has to come before the next Parse call, which clears the words this pointer leads to.
    EXPECT_STREQ(r.p.inputFileName, "in.yuv");
    EXPECT_EQ(Parse("in.yuv out.264 176", 1).status, Status::kParam);
    // skipFirstWord means nothing without the file-name form.
    r = Parse("352 288", 0, 1);
    // Had the skip been applied, "352" would have been dropped and the single number left would be
    // refused for lacking a height.
    ASSERT_EQ(r.status, Status::kOk);
    EXPECT_EQ(r.p.inputFileName, nullptr);
}

TEST(OptionParserTest, NullWordEndsTheString) {
    EncoderParams p;
    ASSERT_EQ(SetEncoderParamDefaults(&p), Status::kOk);
    // The count passed is 4, so it is the null that stops the parser. If "-999" were reached, the
    // parse would be refused as it is in the table.
    const char* words[] = {"352", "288", nullptr, "-999"};
    EXPECT_EQ(ParseEncoderOptions(0, 0, 4, words, &p), Status::kOk);
    // A value that would be the null word is missing.
    const char* missing[] = {"352", "288", "-20", nullptr};
    EXPECT_EQ(ParseEncoderOptions(0, 0, 4, missing, &p), Status::kParam);
    // Without a block to fill, the call must report a parameter error rather than write through
    // the null pointer.
    EXPECT_EQ(ParseEncoderOptions(0, 0, 2, words, nullptr), Status::kParam);
}

TEST(OptionParserTest, PlainKernelWordWaitsForNoLiveInstance) {
    test::SimdSwitch keep(1);
    CodecInstanceOpened();
    // EXPECT is used up to the close below because a failing ASSERT would leave the test at once.
    // The opened instance would then never be closed, and a later test that parses "-130"
    // successfully would be refused.
    EXPECT_EQ(Parse("352 288 -130").status, Status::kParam);
    EXPECT_EQ(UseSimdKernels, 1);
    CodecInstanceClosed();
    EXPECT_EQ(Parse("352 288 -130").status, Status::kOk);
    // The same string that was refused with an instance open now succeeds and switches to the
    // plain kernels, so the refusal depends on the live instance and not on the word.
    EXPECT_EQ(UseSimdKernels, 0);
}

// A parse refused after "-130", by a later word or by the derivations, leaves the switch alone.
TEST(OptionParserTest, RefusedParseLeavesTheKernelSwitch) {
    for (const char* words : {"352 288 -130 -99999", "352 288 -130 -08 99", "352 288 -130 -08"}) {
        // Set anew for each string, so that a switch changed by one string cannot disturb the
        // result of the next.
        test::SimdSwitch keep(1);
        EXPECT_EQ(Parse(words).status, Status::kParam) << words;
        EXPECT_EQ(UseSimdKernels, 1) << words;
    }
}

// ---- The ranges of the option words ----------------------------------------------------------
// For every word with values, a value just inside and just outside each bound: an outside value
// fails the parse before the field is stored, and the refusal names the word, the value and the
// range; the words the parser clamps keep clamping.

// `words` with its '%' replaced by each value; the parse of "352 288 <words>" succeeds for the
// inside values and is refused for the outside ones with a reason that holds the word, the
// value and `range`.
struct RangeCase {
    // Must contain a '%': With() hands the position found straight to replace(), which throws when
    // there is none. Only the first one is replaced.
    const char* words;
    // An entry may hold more than one word, as "255 1 1" does, because it is pasted in as text.
    std::vector<std::string> inside;
    // Spelled as the refusal is expected to echo it, since the test looks for this very text in
    // the reason.
    std::vector<std::string> outside;
    // An empty string matches any reason. The slice count row uses it because the limit depends on
    // the picture size.
    const char* range;
    // Lets a word be tried at its own bounds when other options are a precondition: "-71 1" is
    // refused alone but accepted after "-46 2 -66 1".
    const char* context = "";  // words before, that the values need
};

// For "-24 3 % 0" and the value 7 the result is "352 288  -24 3 7 0". An empty context leaves two
// blanks in a row, which Parse skips.
std::string With(const RangeCase& c, const std::string& v) {
    std::string s = c.words;
    s.replace(s.find('%'), 1, v);
    return std::string("352 288 ") + c.context + " " + s;
}

// Some rows stop short of the printed bound because another limit comes first. "-32" accepts up to
// 32 as a word but 16 without field coding, so its values are 16 and 33. "-88" and "-77" use 8
// seconds inside, since the frames they make are limited as well. "-35" has no outside value at
// the top because larger counts are clamped to 64.
const std::vector<RangeCase>& Ranges() {
    static const std::vector<RangeCase> cases = {
        {"-20 %", {"0", "2147483647"}, {"-1", "2147483648"}, "0..2147483647"},
        {"-21 %", {"0.001", "1000"}, {"0", "0.0009", "1000.5", "nan", "inf"}, "0.001..1000"},
        {"-34 %", {"1", "396"}, {"0", "-2", "36865"}, ""},
        {"-35 %", {"0", "64"}, {"-1"}, "0..2147483647"},
        {"-70 %", {"0", "2147483647"}, {"-1", "2147483648"}, "0..2147483647"},
        {"-11 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-119 %", {"0", "8"}, {"-1", "9"}, "0..8"},
        {"-06 %", {"0", "31"}, {"-1", "32", "300"}, "0..31"},
        {"-111 %", {"0", "31"}, {"-1", "32"}, "0..31"},
        {"-24 %", {"0", "4"}, {"-1", "5"}, "0..4"},
        {"-24 3 % 0", {"-6", "6"}, {"-7", "7"}, "-6..6"},
        {"-24 3 0 %", {"-6", "6"}, {"-7", "7"}, "-6..6"},
        {"-113 %", {"0", "52"}, {"-1", "53"}, "0..52"},
        {"-135 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-134 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-37 %", {"0", "1"}, {"-1", "2", "7"}, "0..1"},
        {"-110 %", {"0", "1023"}, {"-1", "1024"}, "0..1023"},
        {"-08 %", {"0", "51"}, {"-1", "52", "99"}, "0..51"},
        {"-27 %", {"0", "51"}, {"-1", "52"}, "0..51"},
        {"-28 %", {"0", "51"}, {"-1", "52"}, "0..51"},
        {"-29 %", {"0", "51"}, {"-1", "52"}, "0..51"},
        {"-63 %", {"-12", "12"}, {"-13", "13"}, "-12..12"},
        {"-22 %", {"0", "8388608"}, {"-1", "-5", "8388609"}, "0..8388608"},
        {"-23 %", {"0", "8388608"}, {"-1", "8388609"}, "0..8388608"},
        {"-75 %", {"-1", "0", "100000"}, {"-1.5", "-0.5", "100001"}, "-1 or 0..100000"},
        {"-76 %", {"-1", "0", "100000"}, {"-1.5", "-0.5", "100001"}, "-1 or 0..100000"},
        {"-30 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-106 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-108 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-109 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-103 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-25 %", {"0", "2147483647"}, {"-1"}, "0..2147483647"},
        {"-26 %", {"0", "2047"}, {"-1", "2048"}, "0..2047"},
        {"-105 %", {"0", "2048"}, {"-1", "2049"}, "0..2048"},
        {"-32 %", {"1", "16"}, {"0", "33"}, "1..32"},
        {"-14 %", {"0", "2"}, {"-1", "3"}, "0..2"},
        {"-16 %", {"0", "3"}, {"-1", "4"}, "0..3"},
        {"-15 %", {"0", "5"}, {"-1", "6"}, "0..5"},
        {"-17 %", {"0", "4"}, {"-1", "5"}, "0..4"},
        {"-18 %", {"0", "2"}, {"-1", "3"}, "0..2"},
        {"-19 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-60 %", {"0", "24"}, {"-1", "25"}, "0..24"},
        {"-44 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-132 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-40 %", {"0", "3"}, {"-1", "4"}, "0..3"},
        {"-102 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-46 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-65 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-88 %", {"0", "8"}, {"-0.5", "256"}, "0..255"},
        {"-77 %", {"0", "8"}, {"-0.5", "256"}, "0..255"},
        {"-123 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-66 %", {"0", "1"}, {"-1", "2"}, "0..1", "-46 2"},
        {"-71 %", {"0", "1"}, {"-1", "2"}, "0..1", "-46 2 -66 1"},
        {"-73 % 0", {"0", "1"}, {"-1", "2"}, "0..1", "-46 2 -66 1"},
        {"-73 0 %", {"0", "1"}, {"-1", "2"}, "0..1", "-46 2 -66 1"},
        {"-120 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-124 %", {"0", "4"}, {"-1", "5"}, "0..4"},
        {"-127 % 0", {"0", "65535"}, {"-1", "65536"}, "0..65535"},
        {"-127 0 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-125 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-126 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-10 %", {"0", "127"}, {"-1", "128"}, "0..127"},
        {"-72 % 0 0 0 0", {"0", "1000"}, {"-0.001", "1000.5", "nan"}, "0..1000"},
        {"-72 1 % 0 0 0", {"0", "2147483647"}, {"-1", "2147483648"}, "0..2147483647"},
        {"-72 1 0 % 0 0", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-72 1 0 0 % 0", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-90 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-137 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-181 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-180 1 % 1000", {"1", "2147483647"}, {"0", "2147483648"}, "1..2147483647"},
        {"-180 1 1000 %", {"1", "47721"}, {"0", "47722"}, "1..47721"},
        {"-186 %", {"0", "16", "255 1 1"}, {"-1", "17", "254", "256"}, "0..16 or 255"},
        {"-186 255 % 1", {"1", "65535"}, {"0", "65536"}, "1..65535"},
        {"-186 255 1 %", {"1", "65535"}, {"0", "65536"}, "1..65535"},
        {"-62 %", {"-32768", "32767"}, {"-32769", "32768"}, "-32768..32767"},
        {"-64 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-150 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-151 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-152 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-156 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-153 %", {"66", "77", "88", "100"}, {"65", "67", "101", "999"}, "66, 77, 88 or 100"},
        {"-104 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-112 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-61 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-138 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-121 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-122 %", {"0", "2147483647"}, {"-1"}, "0..2147483647"},
        {"-133 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-136 % 1", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-136 1 %", {"0", "255"}, {"-1", "256"}, "0..255"},
        {"-190 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-191 %", {"0", "2"}, {"-1", "3"}, "0..2"},
        {"-192 %", {"0", "1"}, {"-1", "2"}, "0..1"},
        {"-193 %", {"0", "8"}, {"-1", "9"}, "0..8"},
        {"-69 % 0 0 0", {"0", "87"}, {"-1"}, "0..8192"},
        {"-69 0 0 % 0", {"0", "71"}, {"-1"}, "0..8192"},
    };
    return cases;
}

TEST(OptionRanges, EveryWordInsideAndOutsideItsBounds) {
    for (const RangeCase& c : Ranges()) {
        for (const std::string& v : c.inside) {
            const Parsed r = Parse(With(c, v));
            EXPECT_EQ(r.status, Status::kOk) << With(c, v) << ": " << r.refusal;
            EXPECT_EQ(r.refusal, "");
        }
        for (const std::string& v : c.outside) {
            const std::string line = With(c, v);
            const Parsed r = Parse(line);
            EXPECT_EQ(r.status, Status::kParam) << line;
            // The option word is whatever stands before the first blank of the pattern, so each
            // pattern must begin with its word.
            const std::string word = std::string(c.words).substr(0, std::string(c.words).find(' '));
            EXPECT_NE(r.refusal.find(v), std::string::npos) << line << ": " << r.refusal;
            // rfind with position 0 can only match at the very start, so this is a prefix test.
            // The blank added after the word keeps a reason about "-111" from passing for "-11".
            EXPECT_EQ(r.refusal.rfind(word + " ", 0), 0u) << line << ": " << r.refusal;
            EXPECT_NE(r.refusal.find(c.range), std::string::npos) << line << ": " << r.refusal;
        }
    }
}

// A refused value is not stored, and the words after it are not read.
TEST(OptionRanges, ARefusedValueIsNotStored) {
    const Parsed r = Parse("352 288 -08 30 -06 300 -08 20");
    EXPECT_EQ(r.status, Status::kParam);
    EXPECT_EQ(r.p.bFrames, 1);  // the default
    // The 30 comes from before the refused word and stays in the block; 20 here would mean that
    // parsing had gone on past the refusal.
    EXPECT_EQ(r.p.qp, 30);
    EXPECT_EQ(r.refusal, "-06 300 refused: the value must be in 0..31");
}

// Limits that depend on the rest of the block: the picture's macroblocks, field coding, the
// crop against the size, the lookahead seconds at the frame rate, the B pictures a hierarchy
// makes.
TEST(OptionRanges, LimitsOfTheWholeBlock) {
    // Unlike the range table, these rows give complete strings, because each limit depends on
    // several words at once and no single value can be swapped in.
    struct BlockCase {
        const char* words;
        Status status;
        const char* refusal;  // a part of the reason
    };
    // A picture of 352x288 has 22 x 18 = 396 macroblocks, and a field half of them, 198. Crop
    // values count steps of 2 pixels: 87 + 88 takes 350 of 352 columns and passes, 88 + 88 takes
    // them all. With field coding the vertical step is 4 rows, so 35 + 35 leaves 8 of 288 and 36 +
    // 36 leaves none. For the lookahead, 10.2 s at 25 frames a second is 255 frames, and 10.25 s
    // is past that.
    for (const BlockCase& c : {
             BlockCase{"352 288 -32 16", Status::kOk, ""},
             BlockCase{"352 288 -32 17", Status::kParam,
                       "-32 17 refused: the value must be in 1..16"},
             BlockCase{"352 288 -150 1 -32 32", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -32 33", Status::kParam, "1..32"},
             BlockCase{"352 288 -150 1 -06 23", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -06 24", Status::kParam, "at most 23 with field coding"},
             BlockCase{"352 288 -34 396", Status::kOk, ""},
             BlockCase{"352 288 -34 397", Status::kParam, "the picture has 396 macroblocks"},
             BlockCase{"352 288 -150 1 -34 198", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -34 199", Status::kParam, "198 macroblocks"},
             BlockCase{"352 288 -69 87 88 0 0", Status::kOk, ""},
             BlockCase{"352 288 -69 88 88 0 0", Status::kParam, "the crop leaves no picture"},
             BlockCase{"352 288 -69 0 0 71 72", Status::kOk, ""},
             BlockCase{"352 288 -69 0 0 72 72", Status::kParam, "the crop leaves no picture"},
             BlockCase{"352 288 -150 1 -69 0 0 35 35", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -69 0 0 36 36", Status::kParam,
                       "the crop leaves no picture"},
             BlockCase{"352 288 -21 25 -88 10.2", Status::kOk, ""},
             BlockCase{"352 288 -21 25 -88 10.25", Status::kParam, "more than 255 frames"},
             BlockCase{"352 288 -21 25 -77 10.25", Status::kParam, "more than 255 frames"},
             BlockCase{"352 288 -118 5", Status::kOk, ""},
             BlockCase{"352 288 -118 6", Status::kParam,
                       "-118 6 refused: the value must be in 0..5"},
             BlockCase{"352 288 -150 1 -118 5", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -118 6", Status::kParam, "0..5"},
             // Fields of several slices filtered apart (idc 2, and with offsets), also the
             // slices of a preset; one slice (a field of one macroblock too), frames, the
             // other modes and slices coded unfiltered by the private SEI's flag pass.
             BlockCase{"352 288 -150 1 -24 2 -34 2", Status::kParam,
                       "-24 2 refused with field coding (-150 1) and 2 slices"},
             BlockCase{"352 288 -150 1 -24 4 -34 198", Status::kParam, "and 198 slices"},
             BlockCase{"352 288 -150 1 -24 2 -74", Status::kParam, "and 2 slices"},
             BlockCase{"352 288 -150 1 -24 2", Status::kOk, ""},
             BlockCase{"16 32 -150 1 -24 2 -74", Status::kOk, ""},
             BlockCase{"352 288 -24 2 -34 2", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -24 3 0 0 -34 2", Status::kOk, ""},
             BlockCase{"352 288 -150 1 -24 2 -34 2 -135 1", Status::kOk, ""},
             // Usage kind 1's stacked sub-pictures open with slices filtered apart.
             BlockCase{"176 576 -150 1 -101 v -06 0", Status::kParam,
                       "usage kind 1 (-101 v) refused with field coding (-150 1) at 176x576"},
             BlockCase{"176 560 -150 1 -101 v -06 0", Status::kParam, "at 176x560"},
             BlockCase{"176 544 -150 1 -101 v -06 0", Status::kOk, ""},
             BlockCase{"176 576 -101 v -06 0", Status::kOk, ""},
         }) {
        const Parsed r = Parse(c.words);
        EXPECT_EQ(r.status, c.status) << c.words << ": " << r.refusal;
        // Accepted rows carry an empty text, which is found in any string, so for them the status
        // is the real check.
        EXPECT_NE(r.refusal.find(c.refusal), std::string::npos) << c.words << ": " << r.refusal;
    }
}

// The words whose values the parser clamps or maps keep doing so; the two values the parser
// gives a meaning stay accepted: a bit rate of 0 (no target) and a key interval of 0 (from its
// seconds form).
TEST(OptionRanges, ClampedAndMappedWords) {
    Parsed r = Parse("352 288 -131 70000 -35 100 -38 -3 -20 0 -22 0");
    // ASSERT stops the test here if the string was refused, since the fields below would then show
    // a half-filled block and only add misleading failures.
    ASSERT_EQ(r.status, Status::kOk) << r.refusal;
    EXPECT_EQ(r.p.lambdaCap, 65535);
    EXPECT_EQ(r.p.threadCount, 64);
    EXPECT_EQ(r.p.rateModelSwitchD, 0);
    EXPECT_EQ(r.p.bitRate, 0u);
    // Nine pairs would need 18 words and only 16 follow. The count therefore has to be cut to 8
    // before the parser checks that enough words are left, or this would be refused.
    r = Parse("352 288 -180 9 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    ASSERT_EQ(r.status, Status::kOk) << r.refusal;
    EXPECT_EQ(r.p.rateLimitCount, 8);
}

// Refusals that are not ranges say what failed.
TEST(OptionRanges, OtherRefusalsSayWhy) {
    struct ReasonCase {
        const char* words;
        // A fragment to be found anywhere in the reason, so the wording around it may change
        // without touching the row.
        const char* refusal;
    };
    // The rows cover both stages: some are refused while the words are read, such as an unknown
    // word or a missing value. Others are refused by the finishing checks, such as "-08 30", whose
    // words are valid but which never gives a size.
    for (const ReasonCase& c : {
             ReasonCase{"352 288 -999", "-999 refused: not an option word"},
             ReasonCase{"352 288 -20", "-20 refused: it needs 1 value"},
             ReasonCase{"352 288 176 144", "'176' refused: the size is already given"},
             ReasonCase{"352 288 -72 1 0 0 0 2", "the fifth value must be 0 or 1"},
             ReasonCase{"351 288", "must be even"},
             ReasonCase{"352 288 -110 500 -08 30", "-110 refused together with -08"},
             ReasonCase{"352 288 -30 1 -20 0", "it needs a bit rate"},
             ReasonCase{"352 288 -15 1", "mode 1"},
             ReasonCase{"-08 30", "no width and height given"},
         }) {
        const Parsed r = Parse(c.words);
        EXPECT_EQ(r.status, Status::kParam) << c.words;
        EXPECT_NE(r.refusal.find(c.refusal), std::string::npos) << c.words << ": " << r.refusal;
    }
}

}  // namespace
}  // namespace zx
