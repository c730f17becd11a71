// The HRD checker of tests/support on the corpus stream that carries an HRD (an independent
// encoder's output, which must conform) and on byte streams built here by hand, bit by bit, to
// conform or to break one rule of Annex C each.
#include "tests/support/hrd_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/nal.h"
#include "tests/support/bit_builder.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The clock of the hand-made streams: t_c = 1/50 s, two ticks a frame at 25 frames/s.
constexpr uint32_t kFrameTicks = 3600;

struct HandUnit {
    uint32_t bytes;  // the whole access unit in the byte stream
    bool bufferingPeriod;
    uint32_t initialDelay, initialDelayOffset;
    bool picTiming;
    uint32_t cpbRemovalDelay;
};

struct HandStream {
    uint32_t bitRateValueMinus1;  // scale 0: 64 bit/s units
    uint32_t cpbSizeValueMinus1;  // scale 0: 16-bit units
    bool cbr;
    std::vector<HandUnit> units;
};

// Start code and the unit with emulation prevention.
void Put(Bytes* out, const Bytes& payload) {
    Bytes framed(4 + 2 * payload.size());
    framed.resize(
        NalToAnnexB(payload.data(), static_cast<uint32_t>(payload.size()), framed.data()));
    out->insert(out->end(), framed.begin(), framed.end());
}

Bytes Sps(const HandStream& s) {
    BitBuilder b;
    b.bytes({0x67, 66, 0, 30}).ue(0);  // Baseline, level 3, id 0
    b.ue(0).ue(2).ue(1).u(1, 0).ue(21).ue(17).u(1, 1).u(1, 1).u(1, 0);
    b.u(1, 1);                             // vui_parameters_present_flag
    b.u(1, 0).u(1, 0).u(1, 0).u(1, 0);     // aspect, overscan, video signal, chroma location
    b.u(1, 1).u(32, 1).u(32, 50).u(1, 1);  // timing: 1 / 50, fixed
    b.u(1, 1).ue(0).u(4, 0).u(4, 0).ue(s.bitRateValueMinus1).ue(s.cpbSizeValueMinus1);
    b.u(1, s.cbr ? 1 : 0).u(5, 23).u(5, 23).u(5, 23).u(5, 24);
    b.u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // VCL HRD, low delay, pic_struct, restrictions
    return b.Rbsp();
}

Bytes Sei(uint32_t type, uint32_t a, uint32_t b) {
    BitBuilder x;
    x.bytes({0x06, static_cast<uint8_t>(type)});
    if (type == 0) {
        x.u(8, 7).ue(0).u(24, a).u(24, b).u(7, 0x40);  // 49 bits, then 1 and zeros
    } else {
        x.u(8, 6).u(24, a).u(24, b);
    }
    return x.Rbsp();
}

// The units of `s` as a byte stream, each slice padded to the unit's size.
Bytes Build(const HandStream& s) {
    Bytes out;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const HandUnit& u = s.units[i];
        Bytes head;
        if (i == 0) Put(&head, Sps(s));
        if (u.bufferingPeriod) Put(&head, Sei(0, u.initialDelay, u.initialDelayOffset));
        if (u.picTiming) Put(&head, Sei(1, u.cpbRemovalDelay, 0));
        Bytes slice = {static_cast<uint8_t>(i == 0 ? 0x65 : 0x41), 0x88};  // first_mb 0
        const size_t used = head.size() + 4 + slice.size() + 1;
        EXPECT_GE(u.bytes, used) << i;
        slice.resize(u.bytes - head.size() - 4 - 1, 0xAA);
        slice.push_back(0x80);
        out.insert(out.end(), head.begin(), head.end());
        Put(&out, slice);
    }
    return out;
}

HrdReport Check(const Bytes& bytes, HrdStream* stream = nullptr) {
    HrdStream s;
    std::string error;
    EXPECT_TRUE(ReadHrdStream(bytes, &s, &error)) << error;
    if (stream) *stream = s;
    return CheckHrd(s);
}

// 64000 bit/s (64 x 1000), a buffer of 64000 bits, half a second of initial delay, frames of
// 1000, 200 and 400 bytes.
HandStream Conforming(bool cbr) {
    HandStream s{999, 3999, cbr, {}};
    s.units = {
        {1000, true, 45000, 0, true, 0}, {200, false, 0, 0, true, 2}, {400, false, 0, 0, true, 4}};
    return s;
}

TEST(HrdCheck, CorpusStreamConforms) {
    ZX_NEEDS_SHARED();
    const Bytes bytes = ReadFileBytes(SharedStreamPath("hrd_sei"));
    ASSERT_FALSE(bytes.empty());
    HrdStream s;
    const HrdReport r = Check(bytes, &s);
    // The values FFmpeg's trace_headers shows: bit_rate_value_minus1 3124 and
    // cpb_size_value_minus1 9374 at scales 2 and 2, a tick of 1 / 50 s.
    EXPECT_TRUE(s.nalHrd);
    EXPECT_EQ(s.bitRate, 3125u << 8);
    EXPECT_EQ(s.cpbSize, 9375u << 6);
    EXPECT_FALSE(s.cbr);
    EXPECT_EQ(s.numUnitsInTick, 1u);
    EXPECT_EQ(s.timeScale, 50u);
    ASSERT_EQ(s.units.size(), 30u);
    EXPECT_TRUE(s.units[0].bufferingPeriod);
    uint64_t total = 0;
    for (const HrdAccessUnit& u : s.units) {
        EXPECT_TRUE(u.picTiming);
        total += u.bits;
    }
    EXPECT_EQ(total, 8 * bytes.size());  // every byte belongs to one access unit
    EXPECT_TRUE(r.conforming) << r.violation;
    ASSERT_EQ(r.units.size(), 30u);
    for (const HrdUnitTimes& t : r.units) {
        EXPECT_GE(t.slack(), 0.0);
        EXPECT_LE(t.fullnessBeforeRemoval, s.cpbSize);
    }
}

TEST(HrdCheck, HandMadeTimes) {
    for (const bool cbr : {false, true}) {
        SCOPED_TRACE(cbr ? "constant rate" : "variable rate");
        HrdStream s;
        const HrdReport r = Check(Build(Conforming(cbr)), &s);
        ASSERT_TRUE(r.conforming) << r.violation;
        EXPECT_EQ(s.bitRate, 64000u);
        EXPECT_EQ(s.cpbSize, 64000u);
        ASSERT_EQ(r.units.size(), 3u);
        // 8000 bits take 11250 ticks; removals at 45000 and one frame apart.
        EXPECT_DOUBLE_EQ(r.units[0].initialArrival, 0);
        EXPECT_DOUBLE_EQ(r.units[0].finalArrival, 11250);
        EXPECT_DOUBLE_EQ(r.units[0].removal, 45000);
        EXPECT_DOUBLE_EQ(r.units[1].removal, 45000 + kFrameTicks);
        EXPECT_DOUBLE_EQ(r.units[2].removal, 45000 + 2 * kFrameTicks);
        // Unit 1 may start 45000 ticks before its removal, which is before unit 0 has arrived
        // at either rate.
        EXPECT_DOUBLE_EQ(r.units[1].initialArrival, 11250);
        EXPECT_DOUBLE_EQ(r.units[1].finalArrival, 13500);
        EXPECT_DOUBLE_EQ(r.units[2].finalArrival, 18000);
        EXPECT_EQ(r.units[0].fullnessBeforeRemoval, 8000u + 1600 + 3200);
    }
    // With a long initial delay the variable-rate channel waits; the constant one does not.
    HandStream late = Conforming(false);
    late.units[0].initialDelay = 60000;
    late.units[2].cpbRemovalDelay = 40;  // 0.8 s after unit 0: earliest arrival 72000
    HrdReport r = Check(Build(late));
    ASSERT_TRUE(r.conforming) << r.violation;
    EXPECT_DOUBLE_EQ(r.units[2].initialArrival, 60000 + 40 * 1800 - 60000);
}

TEST(HrdCheck, EachViolation) {
    struct Case {
        const char* name;
        void (*change)(HandStream*);
        const char* violation;
    };
    const Case cases[] = {
        // 40000 bits cannot arrive in the 0.5 s before removal at 64000 bit/s.
        {"underflow", [](HandStream* s) { s->units[0].bytes = 5000; },
         "underflow at access unit 0"},
        {"late frame", [](HandStream* s) { s->units[2].bytes = 9000; },
         "underflow at access unit 2"},
        // A constant-rate channel keeps sending while removals come a second apart: before
        // the second removal 11 more frames of 8000 bits are in a buffer of 64000.
        {"overflow",
         [](HandStream* s) {
             s->cbr = true;
             s->units.clear();
             for (uint32_t i = 0; i < 12; ++i)
                 s->units.push_back({1000, i == 0, 45000, 0, true, 50 * i});
         },
         "overflow at access unit 1"},
        {"initial delay above the buffer", [](HandStream* s) { s->units[0].initialDelay = 90001; },
         "initial_cpb_removal_delay outside"},
        {"initial delay 0", [](HandStream* s) { s->units[0].initialDelay = 0; },
         "initial_cpb_removal_delay outside"},
        {"no picture timing", [](HandStream* s) { s->units[1].picTiming = false; },
         "no picture timing at access unit 1"},
        // A second period whose delay is longer than the time from the last arrival to its
        // removal (C-15): unit 1 arrives by 13500, is removed at 48600.
        {"second period delay",
         [](HandStream* s) {
             s->units[1].bufferingPeriod = true;
             s->units[1].initialDelay = 48600 - 11250 + 1;
         },
         "initial delay above C-15 at access unit 1"},
        // At a constant rate the delay must be within a tick of that time (C-16).
        {"second period delay, constant rate",
         [](HandStream* s) {
             s->cbr = true;
             s->units[1].bufferingPeriod = true;
             s->units[1].initialDelay = 48600 - 11250 - 2;
         },
         "initial delay outside C-16 at access unit 1"},
        {"no first buffering period", [](HandStream* s) { s->units[0].bufferingPeriod = false; },
         "the first access unit has no buffering period"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandStream s = Conforming(false);
        c.change(&s);
        const HrdReport r = Check(Build(s));
        EXPECT_FALSE(r.conforming);
        EXPECT_NE(r.violation.find(c.violation), std::string::npos) << r.violation;
    }
    // The same second periods with delays the arrival allows pass.
    HandStream ok = Conforming(true);
    ok.units[1].bufferingPeriod = true;
    ok.units[1].initialDelay = 48600 - 11250;
    const HrdReport r = Check(Build(ok));
    EXPECT_TRUE(r.conforming) << r.violation;
    EXPECT_DOUBLE_EQ(r.units[1].tg90, 48600 - 11250);
}

TEST(HrdCheck, StreamsThatCannotBeRead) {
    HrdStream s;
    std::string error;
    EXPECT_FALSE(ReadHrdStream(Bytes{0, 0, 1, 0x65, 0x88, 0x80}, &s, &error));
    EXPECT_EQ(error, "no SPS");
    EXPECT_FALSE(CheckHrd(HrdStream{}).conforming);
}

}  // namespace
}  // namespace zx::test
