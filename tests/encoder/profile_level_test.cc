// Profile and level selection, its level table against Table A-1 of the standard's text, and the
// limits the profile and level impose on the coding settings.
#include "encoder/profile_level.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/stream_files.h"

namespace zx {
namespace {

// Runs SelectProfileAndLevel and EnforceProfileLevelLimits on parameter blocks that start from the
// encoder defaults, and compares kLevelTable with the text of Table A-1. Both calls write their
// results into the block they are given, so the selection tests read the level, flags and buffer
// size back from their input. The limit tests do not run the selection: they set levelIdc by hand
// and check what the limits change. The tests share no state, as each builds its own blocks.
EncoderParams Block(int16_t w, int16_t h, uint32_t bitRate, float fps, uint8_t profile = 77) {
    EncoderParams p;
    // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(SetEncoderParamDefaults(&p), Status::kOk);
    p.width = w;
    p.height = h;
    p.codedHeight = h;
    p.bitRate = bitRate;
    p.frameRate = fps;
    p.profile = profile;
    return p;
}

TEST(ProfileLevelTest, SelectionCases) {
    struct Case {
        const char* name;
        EncoderParams p;
        uint8_t level;
        uint8_t cs3;
        uint32_t cpb;
    };
    std::vector<Case> cases;
    // 22 x 18 = 396 macroblocks at 30 frames/s are 11880 per second, exactly MaxMBPS of level 1.3;
    // level 1.2 stops at 6000. The rate of 200 kbit/s would fit a lower level.
    cases.push_back({"CIF at 200 kbit/s", Block(352, 288, 200000, 30.0f), 13, 0, 2000000});
    {
        EncoderParams p = Block(352, 288, 0, 30.0f);
        p.qp = 10;  // first row 4 (1.3), three steps up
        cases.push_back({"bump without a rate", p, 22, 0, 4000000});
    }
    {
        EncoderParams p = Block(352, 576, 0, 25.0f);
        p.qp = 20;  // first row 6 (2.1), one step to 2.2 with the same MaxBR, then one more
        cases.push_back({"bump past an equal MaxBR", p, 30, 0, 10000000});
    }
    {
        EncoderParams p = Block(352, 288, 0, 30.0f);
        p.qp = 10;
        p.passCount = 2;  // passes: no bump
        cases.push_back({"no bump with passes", p, 13, 0, 2000000});
    }
    // 100 kbit/s is above the 64 of level 1 and within the 128 of 1b. In Main, 1b is written as
    // level_idc 11 with constraint_set3_flag 1, hence 11 and 1 here.
    cases.push_back({"level 1b", Block(176, 144, 100000, 15.0f), 11, 1, 350000});
    {
        EncoderParams p = Block(176, 144, 100000, 15.0f);
        // Levels 1b and 1.1 share the number 11, so the flag below tells them apart. With the flag
        // 0 the floor is 1.1, and the same stream as above loses its 1b flag and gets the larger
        // buffer.
        p.passLevelIdc = 11;
        p.passLevelFlag = 0;
        cases.push_back({"1b floor of 1.1", p, 11, 0, 500000});
    }
    {
        EncoderParams p = Block(176, 144, 100000, 15.0f);
        p.passLevelIdc = 31;
        cases.push_back({"floor above", p, 31, 0, 14000000});
    }
    {
        EncoderParams p = Block(352, 576, 3000000, 25.0f);
        // The level rises to 3 but the expected buffer stays at 4000000, the MaxCPB of levels 2.1
        // and 2.2; level 3 itself would give 10000000.
        p.fieldCoding = 1;
        cases.push_back({"field coding raises to 3", p, 30, 0, 4000000});
    }
    {
        EncoderParams p = Block(352, 288, 200000, 30.0f);
        // 1.5 s at 2.5 Mbit/s is 3750000 bits. Level 2 allows 2000000 for both rate and buffer,
        // level 2.1 allows 4000000 for both.
        p.bufferSeconds = 1.5;
        p.bufferBitRate = 2500000;  // the buffer's rate and size select
        cases.push_back({"buffer rate", p, 21, 0, 4000000});
    }
    {
        EncoderParams p = Block(176, 144, 1578000, 25.0f);
        // 2.6 s x 768000 = 1996800 bits, so the buffer's rate and size both still fit level 1.3
        // (768 kbit/s, 2000000 bits). It is the coded rate of 1578000 that needs level 2.
        p.bufferSeconds = 2.6;
        p.bufferBitRate = 768000;  // slower than the rate coded: MaxBR holds the rate coded
        cases.push_back({"buffer slower than the rate", p, 20, 0, 2000000});
    }
    {
        EncoderParams p = Block(1920, 1080, 0, 30.0f);
        // As above, a pass count keeps the missing bit rate from bumping the level, so the slice
        // count alone decides.
        p.passCount = 1;
        p.sliceCount = 100;  // level 4 allows 245760 / (60 x 30) = 136 slices
        cases.push_back({"slice rate", p, 40, 0, 25000000});
    }
    {
        EncoderParams p = Block(1920, 1080, 0, 30.0f);
        p.passCount = 1;
        // The standard's slice rate drops from 60 to 24 at level 4.1, which allows 245760 / (24 x
        // 30) = 341 slices. Level 4.2, with 491520 in this table, allows 682.
        p.sliceCount = 400;
        cases.push_back({"slice rate too high for 4", p, 42, 0, 62500000});
    }
    {
        EncoderParams p = Block(1920, 1080, 0, 30.0f);
        p.passCount = 1;
        // That is 130560 macroblocks; level 5 holds 110400 and 5.1 holds 184320.
        p.refFrames = 16;  // 16 x 8160 macroblocks need the buffer of 5.1
        cases.push_back({"reference frames raise the level", p, 51, 0, 240000000});
    }
    // A non-const reference, since the selection writes into c.p.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SelectProfileAndLevel(&c.p), Status::kOk);
        EXPECT_EQ(c.p.levelIdc, c.level);
        EXPECT_EQ(c.p.constraintSetFlags[3], c.cs3);
        EXPECT_EQ(c.p.cpbSize, c.cpb);
    }
}

TEST(ProfileLevelTest, ProfilesAndConstraintFlags) {
    struct Case {
        uint8_t profile;
        uint8_t idc;
        uint8_t cs0, cs1, cs2;
        // The defaults let rows without luma-only or field coding stop after the three flags.
        int8_t lumaOnly = 0;
        int8_t fields = 0;
    };
    // Luma-only streams (chroma_format_idc 0) exist in the High profiles only; Baseline codes
    // frames only (field pictures make a Main stream).
    for (const Case c : {Case{66, 66, 1, 1, 1},
                         {66, 77, 0, 1, 0, 0, 1},
                         {77, 77, 0, 1, 0, 0, 1},
                         {77, 77, 0, 1, 0},
                         {88, 77, 0, 1, 1},
                         {100, 100, 0, 0, 0},
                         {110, 110, 0, 0, 0},
                         {66, 100, 0, 0, 0, 1},
                         {77, 100, 0, 0, 0, 1},
                         {110, 110, 0, 0, 0, 1}}) {
        EncoderParams p = Block(352, 288, 200000, 30.0f, c.profile);
        p.lumaOnly = c.lumaOnly;
        p.fieldCoding = c.fields;
        ASSERT_EQ(SelectProfileAndLevel(&p), Status::kOk);
        // The result may differ from the profile asked for: 66 with field coding becomes 77 and
        // loses flag 0, 88 becomes 77 but keeps flag 2, and luma-only turns 66 and 77 into 100
        // with no flags, while 110 stays.
        EXPECT_EQ(p.profileIdc, c.idc);
        EXPECT_EQ(p.constraintSetFlags[0], c.cs0);
        EXPECT_EQ(p.constraintSetFlags[1], c.cs1);
        EXPECT_EQ(p.constraintSetFlags[2], c.cs2);
    }
}

TEST(ProfileLevelTest, StreamsNoLevelHoldsAreRefused) {
    // 300 Mbit/s is above the 240 of level 5.1, the last row of the table.
    EncoderParams rate = Block(352, 288, 300000000, 30.0f);
    EXPECT_EQ(SelectProfileAndLevel(&rate), Status::kParam);
    // 512 x 288 = 147456 macroblocks, four times the 36864 that level 5.1 allows in a frame.
    EncoderParams size = Block(8192, 4608, 1000000, 30.0f);
    EXPECT_EQ(SelectProfileAndLevel(&size), Status::kParam);
    // 16 frames of 36864 macroblocks exceed every level's decoded picture buffer; 4 fit 5.1.
    EncoderParams refs = Block(4096, 2304, 1000000, 10.0f);
    refs.refFrames = 16;
    EXPECT_EQ(SelectProfileAndLevel(&refs), Status::kParam);
    // 4 x 36864 = 147456 fits the 184320 of level 5.1. The block is the one just refused, so a
    // refusal must leave it usable for another try.
    refs.refFrames = 4;
    EXPECT_EQ(SelectProfileAndLevel(&refs), Status::kOk);
}

// Columns of a row of Table A-1 in the standard's text: level, MaxMBPS, MaxFS, MaxDpbMbs, MaxBR,
// MaxCPB.
std::map<std::string, std::vector<uint32_t>> ReadTableA1() {
    // A file that does not open gives no lines and an empty map, which the caller's row count
    // catches.
    std::ifstream in(ZX_SHARED_DIR "/h264/A.3_Levels.md");
    std::map<std::string, std::vector<uint32_t>> rows;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Table A-1") != std::string::npos) inTable = true;
        // Rows count from the first mention of the table on, and must start with a bold level
        // cell; rfind at position 0 tests the prefix.
        if (!inTable || line.rfind("|**", 0) != 0) continue;
        std::vector<std::string> cells;
        // Dropping the leading bar makes cell 0 the level and cells 1 to 5 the limits.
        std::stringstream ss(line.substr(1));
        for (std::string cell; std::getline(ss, cell, '|');) cells.push_back(cell);
        std::string level;
        for (char ch : cells[0])
            if (ch != '*' && ch != ' ') level += ch;
        std::vector<uint32_t> values;
        for (size_t i = 1; i <= 5; ++i) {
            // Keeping just the digits joins grouped numbers, so "245 760" reads as 245760. A cell
            // without digits makes stoul throw, which fails the test.
            std::string digits;
            for (char ch : cells[i])
                if (ch >= '0' && ch <= '9') digits += ch;
            values.push_back(static_cast<uint32_t>(std::stoul(digits)));
        }
        rows[level] = values;
        // Stops at the last level, so that bold rows of later tables cannot overwrite these.
        if (level == "6.2") break;
    }
    return rows;
}

TEST(ProfileLevelTest, LevelTableMatchesTableA1) {
    ZX_NEEDS_SHARED();
    const auto rows = ReadTableA1();
    // The text has 20 levels and kLevelTable ends at 5.1, so 5.2, 6, 6.1 and 6.2 are read but not
    // compared.
    ASSERT_EQ(rows.size(), 20u);
    // The order must be that of kLevelTable, as one index serves both.
    const char* names[kLevelCount] = {"1", "1b",  "1.1", "1.2", "1.3", "2",   "2.1", "2.2",
                                      "3", "3.1", "3.2", "4",   "4.1", "4.2", "5",   "5.1"};
    for (int i = 0; i < kLevelCount; ++i) {
        SCOPED_TRACE(names[i]);
        const std::vector<uint32_t>& a1 = rows.at(names[i]);
        const LevelLimits& l = kLevelTable[i];
        if (i != 13) {  // 4.2 keeps the MaxMBPS and MaxFS of level 4.1
            EXPECT_EQ(l.maxMbps, a1[0]);
            EXPECT_EQ(l.maxFs, a1[1]);
        } else {
            EXPECT_EQ(l.maxMbps, 491520u);
            EXPECT_EQ(l.maxFs, 8192u);
        }
        EXPECT_EQ(l.maxDpbMbs, a1[2]);
        EXPECT_EQ(l.maxBr, a1[3]);
        // Thousands of bits, where cpbSize above is in bits: 2000 here is 2000000 there.
        EXPECT_EQ(l.maxCpb, a1[4]);
    }
}

TEST(ProfileLevelTest, BaselineLimitsAndSecondRunReportsNoChange) {
    for (const uint8_t directSpatial : {0, 1}) {
        EncoderParams p = Block(352, 288, 200000, 30.0f, 66);
        p.directSpatial = directSpatial;
        // Baseline has neither CABAC nor B pictures, so these settings must come back as 0.
        p.cabac = 1;
        p.bFrames = 2;
        p.bFieldPictures = 2;
        p.profileIdc = 66;
        p.constraintSetFlags[0] = p.constraintSetFlags[1] = p.constraintSetFlags[2] = 1;
        p.levelIdc = 30;
        uint32_t changed = 0;
        ASSERT_EQ(EnforceProfileLevelLimits(&p, &changed), Status::kOk);
        EXPECT_EQ(changed, 1u);
        EXPECT_EQ(p.cabac, 0);
        EXPECT_EQ(p.bFrames, 0);
        EXPECT_EQ(p.bFieldPictures, 0);
        EXPECT_EQ(p.direct8x8Inference, 1);
        EXPECT_EQ(p.bNoSub8x8, 1);
        EXPECT_EQ(p.mvRangeLimit2, 576u);
        EXPECT_EQ(p.pNoSub8x8, directSpatial ? 0 : 1);
        EXPECT_EQ(p.mvRangeLimit, 255u);
        // The corrected block must pass untouched. As changed still holds 1 from the first call,
        // reading 0 also shows that the call writes it afresh instead of only setting it.
        ASSERT_EQ(EnforceProfileLevelLimits(&p, &changed), Status::kOk);
        EXPECT_EQ(changed, 0u);
    }
}

TEST(ProfileLevelTest, MotionRangesByLevel) {
    struct Case {
        uint8_t level;
        uint8_t cs3;
        uint32_t range;
    };
    for (const Case c : {Case{10, 0, 63},
                         {11, 1, 63},
                         {11, 0, 127},
                         {20, 0, 127},
                         {21, 0, 255},
                         {30, 0, 255},
                         {31, 0, 511},
                         {51, 0, 511}}) {
        EncoderParams p = Block(352, 288, 200000, 30.0f);
        p.profileIdc = 77;
        p.levelIdc = c.level;
        // Tells 1b from 1.1: both have level 11, but the range is 63 with the flag and 127
        // without.
        p.constraintSetFlags[3] = c.cs3;
        uint32_t changed = 0;
        ASSERT_EQ(EnforceProfileLevelLimits(&p, &changed), Status::kOk);
        // The cast prints a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(p.mvRangeLimit, c.range) << int{c.level};
    }
    // A given range stays; only the search range is cut to fit.
    EncoderParams p = Block(352, 288, 200000, 30.0f);
    p.levelIdc = 30;
    p.mvRangeLimit = 20;
    p.searchRange = 32;
    p.searchRange2 = 2;
    uint32_t changed = 0;
    ASSERT_EQ(EnforceProfileLevelLimits(&p, &changed), Status::kOk);
    EXPECT_EQ(p.mvRangeLimit, 20u);
    // The second range is taken off the limit: 20 - 2 = 18, below the 32 asked for.
    EXPECT_EQ(p.searchRange, 18u);
    // A range below the second one leaves no first range (it wrapped to the widest search).
    p.mvRangeLimit = 1;
    ASSERT_EQ(EnforceProfileLevelLimits(&p, &changed), Status::kOk);
    EXPECT_EQ(p.searchRange, 0u);
}

TEST(ProfileLevelTest, TransformOnlyInHigh) {
    for (const uint8_t idc : {77, 100}) {
        EncoderParams p = Block(1280, 720, 2000000, 30.0f);
        // The limits go by profileIdc, set here by hand, while the requested profile stays 77 in
        // both rounds.
        p.profileIdc = idc;
        p.constraintSetFlags[1] = idc == 77;
        p.levelIdc = 31;
        p.transform8x8 = 1;
        uint32_t changed = 0;
        ASSERT_EQ(EnforceProfileLevelLimits(&p, &changed), Status::kOk);
        EXPECT_EQ(p.transform8x8, idc == 100 ? 1 : 0);
        // These three hold in both profiles, unlike the transform; the standard itself demands
        // direct 8x8 inference from level 3 up.
        EXPECT_EQ(p.direct8x8Inference, 1);
        EXPECT_EQ(p.pNoSub8x8, 1);
        EXPECT_EQ(p.bNoSub8x8, 1);
    }
}

}  // namespace
}  // namespace zx
