// Usage codes, the option string each preset builds by size class, the words of
// "jvtExtraParamsStr" and their allow-list, the key and preference readers, and the shared
// rules of the configurators.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "tests/encoder/component/compressor_fixture.h"

namespace zx::test {
namespace {

// Checks how the usage chosen for a compressor becomes an option string and then encoder
// parameters. The table-driven tests fill a CompressorFixture's fields, run
// ConfigureEncoderSessionParams, and compare both the stored optionString and the EncoderParams
// that result. The later tests call the individual rules and key readers directly on hand-set
// values. Keys and preferences live in host stores outside the fixture, so they are added before
// the call that reads them. Several tests reuse one parameter block from step to step, which makes
// the order of their statements matter.
struct Size {
    int32_t w, h;
    uint32_t sizeClass;
    uint32_t rate;         // default column
    uint32_t velmoraRate;  // Velmora's column
};
// Neighbouring rows pin the class edges: 640x480 is class 4, while one more column makes class 5.
// The two rate columns agree only in classes 4 and 9.
constexpr Size kSizes[] = {
    {80, 60, 1, 200000, 800000},     {176, 144, 2, 200000, 800000},
    {352, 288, 3, 500000, 800000},   {640, 480, 4, 1500000, 1500000},
    {641, 480, 5, 6000000, 800000},  {1920, 1080, 6, 8000000, 800000},
    {80, 128, 7, 200000, 800000},    {160, 256, 8, 500000, 800000},
    {320, 480, 9, 1500000, 1500000},
};

TEST(UsagePresets, SizeClasses) {
    for (const Size& s : kSizes)
        EXPECT_EQ(FrameSizeClass(s.w, s.h), s.sizeClass) << s.w << "x" << s.h;
    EXPECT_EQ(FrameSizeClass(320, 240), 3u);
    EXPECT_EQ(FrameSizeClass(80, 160), 2u);  // portrait, but not one of the three shapes
}

// The words after the size; "R" stands for the default bit-rate words, "V" for Velmora's.
struct PresetCase {
    uint32_t usage;
    bool rateLimit;
    const char* words;  // for every size ("Q" marks Quindle's size-dependent words)
};
// Usage 6 appears twice because its own words apply only with a rate limit; without one it builds
// the default words. Usage 4 has a literal rate of 0, and usages 7 and 8 have no rate words, so
// size changes nothing but their first two words.
constexpr PresetCase kPresets[] = {
    {0, false, "-61 1 -133 1 -160 -30 2 -74 -101 s R"},
    {1, false, "-68 -160 -101 v V"},
    {2, false, "-68 -160 -101 b R"},
    {3, false, "-61 1 -133 1 -160 -30 2 -74 -101 s R"},
    {4, false, "-68 -160 -101 c -20 0"},
    {5, false, "-61 1 -133 1 -160 -30 2 -74 -101 s R"},
    {6, false, "-61 1 -133 1 -160 -30 2 -74 -101 s R"},
    {6, true, "Q"},
    {7, false, "-61 1 -139 -160"},
    {8, false, "-61 1 -141 -160"},
    {9, false, "-61 1 -133 1 -160 -30 2 -74 -101 s R"},
};

// Builds the expected string independently of the configurator. For usage 1 at 80x60, "-68 -160
// -101 v V" becomes "80 60 -68 -160 -101 v -20 800000".
std::string Expected(const PresetCase& p, const Size& s) {
    std::string w = p.words;
    // "Q" must be resolved before the rate marks, since its largest branch itself ends in "R".
    // 640x480 is exactly 307200 pixels and still takes "-129"; 641x480 is 307680 and takes the
    // default words.
    if (w == "Q") {
        const int64_t pixels = int64_t{s.w} * s.h;
        w = pixels <= 76800    ? "-61 1 -116"
            : pixels <= 307200 ? "-61 1 -129"
                               : "-61 1 -133 1 -160 -30 2 -74 -101 s R";
    }
    // The search is case-sensitive, so the option value "v" is not mistaken for the mark "V". Both
    // positions are found before either replacement, which works because no row holds both marks;
    // a row with both would need the second search redone.
    const size_t r = w.find(" R"), v = w.find(" V");
    if (r != std::string::npos) w.replace(r, 2, " -20 " + std::to_string(s.rate));
    if (v != std::string::npos) w.replace(v, 2, " -20 " + std::to_string(s.velmoraRate));
    return std::to_string(s.w) + " " + std::to_string(s.h) + " " + w;
}

TEST(UsagePresets, EveryUsageAndSizeClassBuildsItsOptionString) {
    for (const PresetCase& p : kPresets) {
        for (const Size& s : kSizes) {
            CompressorFixture f;
            f.c->usage = p.usage;
            f.c->width = s.w;
            f.c->height = s.h;
            f.c->rateLimitBytes = p.rateLimit ? 100000 : 0;
            f.c->rateLimitSeconds = p.rateLimit ? 1.0f : 0.0f;
            FrameInfo info;
            EncoderParams params;
            ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &params), 0);
            EXPECT_EQ(std::string(f.c->optionString), Expected(p, s))
                << "usage " << p.usage << " at " << s.w << "x" << s.h;
            EXPECT_EQ(params.width, s.w);
            EXPECT_EQ(params.height, s.h);
            // The coded height is not rounded up to whole macroblocks here: 60 stays 60, not 64.
            EXPECT_EQ(params.codedHeight, s.h);
        }
    }
}

TEST(UsagePresets, QualityModeAndRates) {
    struct RateCase {
        uint32_t usage;
        uint32_t averageBitRate;
        uint32_t bitRate;
        uint8_t rateModel;
    };
    const RateCase cases[] = {
        {0, 0, 0, 0},               // quality mode: the preset's rate is dropped
        {1, 0, 800000, 1},          // Velmora keeps its rate words
        {0, 3000000, 3000000, 2},   // the preset's model C stays
        {2, 3000000, 3000000, 1},   // model A
        {7, 3000000, 3000000, 32},  // the preset's model B stays
    };
    for (const RateCase& rc : cases) {
        CompressorFixture f;
        f.c->usage = rc.usage;
        f.c->width = 1280;
        f.c->height = 720;
        // Frame rate is 16.16 fixed point, so 25 << 16 must come back as 25.0.
        f.c->frameRate = 25 << 16;
        f.c->averageBitRate = rc.averageBitRate;
        FrameInfo info;
        EncoderParams p;
        ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
        EXPECT_EQ(p.bitRate, rc.bitRate) << rc.usage;
        EXPECT_EQ(info.averageBitRate, rc.bitRate) << rc.usage;
        EXPECT_EQ(p.rateModel, rc.rateModel) << rc.usage;
        EXPECT_EQ(p.frameRate, 25.0f);
        // The usage test matters: the Velmora row also has no average rate, but it keeps its
        // preset rate and so is not in quality mode.
        if (rc.averageBitRate == 0 && rc.usage == 0) {
            EXPECT_EQ(p.qp, QualityToQp(768, 7, 19, 26, 40));
            // The literal pins the mapping itself; the line above alone would still pass if
            // QualityToQp changed.
            EXPECT_EQ(p.qp, 19);
        }
    }
    // A rate limit of its own makes the default preset's rate model B.
    CompressorFixture f;
    f.c->width = 640;
    f.c->height = 480;
    f.c->frameRate = 25 << 16;
    f.c->averageBitRate = 1000000;
    // Only the byte limit is set here. It is enough to turn the rate model into 32, where the
    // 3000000 row above, with no limit, kept 2.
    f.c->rateLimitBytes = 50000;
    FrameInfo info;
    EncoderParams p;
    ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
    EXPECT_EQ(p.rateModel, 32);
    EXPECT_EQ(p.qp, 26);
}

TEST(UsagePresets, ExtraParamsFollowThePresetWhenAllowed) {
    struct ExtraCase {
        const char* key;
        bool appended;
        const char* refused;
    };
    const ExtraCase cases[] = {
        {"-08 30", true, ""},
        {"  -35 4   -37 1 ", true, ""},
        {"-21 29.97", true, ""},
        {"-130 0", false, "-130"},  // the process-wide kernel switch
        {"-35 -3", false, "-35"},   // a negative thread count
        {"-35 65", false, "-35"},
        {"-191 5", false, "-191"},  // fast search steps beyond their defaults
        {"-09 stats.txt", false, "-09"},
        {"-21 nan", false, "-21"},
        {"-08", false, "-08"},  // a missing value
    };
    for (const ExtraCase& e : cases) {
        CompressorFixture f;
        host::AccessKeyStoreAdd("jvtExtraParamsStr", e.key);
        f.c->width = 352;
        f.c->height = 288;
        FrameInfo info;
        EncoderParams p;
        ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
        // 352x288 is size class 3, hence the rate of 500000.
        const std::string base = "352 288 -61 1 -133 1 -160 -30 2 -74 -101 s -20 500000";
        std::string words;
        // Accepted words are appended with single spaces whatever the key's spacing: "  -35 4
        // -37 1 " adds " -35 4 -37 1".
        std::istringstream in(e.key);
        for (std::string w; in >> w;) words += " " + w;
        EXPECT_EQ(std::string(f.c->optionString), e.appended ? base + words : base) << e.key;
        EXPECT_STREQ(f.c->refusedExtraWord, e.refused) << e.key;
        if (std::string(e.key) == "-35 -3") {
            EXPECT_GE(p.threadCount, 0);
        }
    }
    // Text that would overflow the option buffer is ignored as a whole.
    CompressorFixture f;
    // The blanks count towards the length: 4090 of them plus "-08 30" make 4096 characters,
    // although only two short words would remain after splitting.
    host::AccessKeyStoreAdd("jvtExtraParamsStr", std::string(4090, ' ') + "-08 30");
    f.c->width = 352;
    f.c->height = 288;
    FrameInfo info;
    EncoderParams p;
    ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
    EXPECT_EQ(std::string(f.c->optionString).find("-08"), std::string::npos);
}

TEST(UsagePresets, SplittingIntoWords) {
    char words[kMaxParameterWords][kMaxParameterWordLength + 1];
    // Starts at an impossible count, so a call that never writes it is noticed.
    int32_t count = -1;
    // A run longer than 64 characters is continued in the next word, not cut off: 70 become 64 and
    // 6, which makes five words out of four.
    std::string text = "  a   bb " + std::string(70, 'x') + " c";
    ASSERT_EQ(SplitParameterWords(text.c_str(), static_cast<uint32_t>(text.size()), &count, words),
              0);
    ASSERT_EQ(count, 5);
    EXPECT_STREQ(words[0], "a");
    EXPECT_STREQ(words[1], "bb");
    EXPECT_EQ(std::string(words[2]), std::string(64, 'x'));
    EXPECT_EQ(std::string(words[3]), std::string(6, 'x'));
    EXPECT_STREQ(words[4], "c");
    std::string many;
    for (int i = 0; i < 70; ++i) many += std::to_string(i) + " ";
    ASSERT_EQ(SplitParameterWords(many.c_str(), static_cast<uint32_t>(many.size()), &count, words),
              0);
    // Words past the 63rd are dropped without an error: 70 go in, the call still returns 0, and
    // "62" is the last one kept.
    EXPECT_EQ(count, 63);
    EXPECT_STREQ(words[62], "62");
}

TEST(UsagePresets, KeyAndPreferenceChooseTheUsage) {
    struct UsageCase {
        const char* key;
        const char* pref;
        uint32_t usage;
    };
    // Names match exactly, including case: "capture" and "Quindles" are unknown and give usage 0.
    // An absent key or preference leaves the usage as it was.
    const UsageCase cases[] = {
        {"Capture", nullptr, 4},    {"capture", nullptr, 0},     {"TervaneTV", nullptr, 7},
        {"Velmora", "Sorphane", 8}, {nullptr, "Quindle", 6},     {nullptr, "Quindles", 0},
        {nullptr, nullptr, 2},      {"Broadcaster", nullptr, 2},
    };
    for (const UsageCase& u : cases) {
        CompressorFixture f;
        // Starting from 2 separates "nothing set", which keeps 2, from "unknown name", which gives
        // 0.
        f.c->usage = 2;
        if (u.key) host::AccessKeyStoreAdd("H264_CompressorUsage", u.key);
        if (u.pref)
            host::PreferenceStoreSet(host::kFrameworkPreferenceDomain, "H264_CompressorUsage",
                                     u.pref);
        // The preference is read second and replaces the key's choice: "Velmora" followed by
        // "Sorphane" ends at 8.
        ReadCompressorUsageKey(f.c);
        ReadCompressorUsagePreference(f.c);
        EXPECT_EQ(f.c->usage, u.usage) << (u.key ? u.key : "-") << " " << (u.pref ? u.pref : "-");
    }
    EXPECT_STREQ(UsageName(7), "TervaneTV");
    EXPECT_STREQ(UsageName(3), "DefaultSinglePass");
}

TEST(UsagePresets, NonReferenceAndWindowRules) {
    CompressorFixture f;
    EncoderParams p;
    (void)SetEncoderParamDefaults(&p);
    // The run is capped at 5, and the capped value is written back to the compressor as well as to
    // the parameters.
    f.c->nonReferenceRun = 9;
    ApplyNonReferenceRunRule(f.c, &p);
    EXPECT_EQ(p.bFrames, 5);
    EXPECT_EQ(p.bFieldPictures, 5);
    EXPECT_EQ(f.c->nonReferenceRun, 5u);

    // With no run requested, the hierarchy's 3 levels supply the count, replacing the 5 left in p
    // by the step above.
    f.c->nonReferenceRun = 0;
    p.hierarchyLevels = 3;
    ApplyNonReferenceRunRule(f.c, &p);
    EXPECT_EQ(p.bFrames, 3);
    EXPECT_EQ(f.c->nonReferenceRun, 3u);

    // Forbidding reordering wins over both the run of 3 and the hierarchy still set from the
    // previous step, and clears the levels too.
    f.c->allowReordering = 0;
    p.reduceRefFrames = 0;
    ApplyNonReferenceRunRule(f.c, &p);
    EXPECT_EQ(p.bFrames, 0);
    EXPECT_EQ(p.hierarchyLevels, 0);

    p.bFrames = 3;
    p.lookaheadDepth = 40;
    // Zero switches the lookahead off, 8 with 3 B frames gives a depth of 5 (8 - 3), and a
    // negative value leaves the depth alone.
    f.c->cwin = 0;
    ApplyCwinRule(f.c, &p);
    EXPECT_EQ(p.lookaheadDepth, 0);
    f.c->cwin = 8;
    ApplyCwinRule(f.c, &p);
    EXPECT_EQ(p.lookaheadDepth, 5);
    EXPECT_EQ(p.bFieldPictures, 3);
    f.c->cwin = -1;
    p.lookaheadDepth = 9;
    ApplyCwinRule(f.c, &p);
    EXPECT_EQ(p.lookaheadDepth, 9);

    // A key count of 9 through session creation becomes 5 as well.
    CompressorFixture g;
    host::AccessKeyStoreAdd("H264_NumNonReferenceFrames", "9");
    g.c->width = 352;
    g.c->height = 288;
    FrameInfo info;
    ASSERT_EQ(ConfigureEncoderSessionParams(g.c, &info, &p), 0);
    EXPECT_EQ(g.c->nonReferenceRun, 5u);
    EXPECT_EQ(p.bFrames, 5);
}

TEST(UsagePresets, BufferModelAndBufferingKeys) {
    EncoderParams p;
    (void)SetEncoderParamDefaults(&p);
    p.bufferBitRate = 1000000;
    p.bufferSeconds = 2.0;
    p.hrdCpbSizeScale = 0;
    p.cbr = 1;
    ApplyBufferModelRule(&p);
    EXPECT_EQ(p.cbr, 0);
    // H.264 scales the HRD rate by 2^(6 + scale), so scale 7 means units of 8192 bits: 1000000 >>
    // 13 = 122. The buffer is 1000000 x 2.0 = 2000000 bits in units of 16, which gives 125000.
    EXPECT_EQ(p.hrdBitRateScale, 7u);
    EXPECT_EQ(p.hrdBitRateValueMinus1, 1000000u >> 13);
    EXPECT_EQ(p.hrdCpbSizeValueMinus1, 2000000u >> 4);
    // NaN seconds must end as a size value of 0 and not reach an integer conversion unchecked.
    p.bufferSeconds = std::nan("");
    ApplyBufferModelRule(&p);
    EXPECT_EQ(p.hrdCpbSizeValueMinus1, 0u);
    p.bufferSeconds = 1e30;  // clamped to 2^32 - 1, then read as a negative value
    ApplyBufferModelRule(&p);
    EXPECT_EQ(p.hrdCpbSizeValueMinus1, 0u);

    struct KeyCase {
        const char* type;
        const char* size;
        const char* avg;
        const char* window;
        const char* max;
        double seconds;
        uint32_t rate;
    };
    // Seconds of 9.0 and a rate of 7 are the values preset below, so they mean "left untouched".
    // In the first sliding-window row, 2.0 x (1500000 - 1000000) / 1000000 = 1.0 s. With a rate of
    // 0 the rate is still stored, but the seconds stay. That row also shows the type is matched
    // without regard to case.
    const KeyCase keys[] = {
        {"vbr", "1.5", "400000", nullptr, nullptr, 1.5, 400000},
        {"VBR", "nan", nullptr, nullptr, nullptr, 9.0, 7},  // NaN seconds: no key
        {"SlidingWindow", nullptr, "1000000", "2.0", "1500000", 1.0, 1000000},
        {"slidingwindow", nullptr, "0", "2.0", "1500000", 9.0, 0},  // the formula needs a rate
        {"cbr", "1.5", "400000", nullptr, nullptr, 9.0, 7},         // no key for other types
    };
    for (const KeyCase& k : keys) {
        // Rows leave out keys on purpose; without this, the 400000 of the first row would still be
        // present for the second.
        host::AccessKeyStoreClear();
        host::AccessKeyStoreAdd("jvtBufferingType", k.type);
        if (k.size) host::AccessKeyStoreAdd("jvtBufferingSizeInSec", k.size);
        if (k.avg) host::AccessKeyStoreAdd("jvtBufferingAvgBps", k.avg);
        if (k.window) host::AccessKeyStoreAdd("jvtWindowSizeInSec", k.window);
        if (k.max) host::AccessKeyStoreAdd("jvtBufferingMaxBps", k.max);
        EncoderParams q;
        (void)SetEncoderParamDefaults(&q);
        q.cbr = 1;
        q.bufferSeconds = 9.0;
        q.bufferBitRate = 7;
        ReadBufferingKeys(&q);
        EXPECT_EQ(q.bufferSeconds, k.seconds) << k.type;
        EXPECT_EQ(q.bufferBitRate, k.rate) << k.type;
    }
    // The store outlives this test, so the last row's keys would otherwise be visible to whatever
    // runs next.
    host::AccessKeyStoreClear();
}

}  // namespace
}  // namespace zx::test
