// An independent checker of the hypothetical reference decoder's coded picture buffer (H.264
// Annex C) for Annex B byte streams: the access units' sizes (every byte of the byte stream,
// the NAL HRD conformance point), the SPS's timing info and NAL HRD parameters and the
// buffering-period and picture-timing SEI messages, read with the decoder's parsers; arrival and
// removal times from C.1 in exact rational arithmetic; the C.3 checks (no underflow, no
// overflow of CpbSize, initial delays within CpbSize / BitRate and the C-15 / C-16 bounds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zx::test {

struct HrdAccessUnit {
    uint64_t bits = 0;  // start codes and every NAL unit of the unit
    bool bufferingPeriod = false;
    uint32_t initialDelay = 0;  // initial_cpb_removal_delay, 90 kHz
    uint32_t initialDelayOffset = 0;
    bool picTiming = false;
    uint32_t cpbRemovalDelay = 0;  // clock ticks
    uint32_t dpbOutputDelay = 0;
};

struct HrdStream {
    bool nalHrd = false;
    uint64_t bitRate = 0;  // BitRate[0], bits per second
    uint64_t cpbSize = 0;  // CpbSize[0], bits
    bool cbr = false;
    bool lowDelay = false;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    std::vector<HrdAccessUnit> units;
};

// False, with the reason, when the stream cannot be read: no SPS, SEI that do not parse.
bool ReadHrdStream(const std::vector<uint8_t>& bytes, HrdStream* out, std::string* error);

// Times of one access unit in 90 kHz ticks (exact values, as doubles).
struct HrdUnitTimes {
    double initialArrival = 0;
    double finalArrival = 0;
    double removal = 0;
    double slack() const { return removal - finalArrival; }
    // 90000 (t_r,n(n) - t_af(n - 1)) for a buffering-period unit after the first (C-14).
    double tg90 = 0;
    uint64_t fullnessBeforeRemoval = 0;  // bits, rounded up
};

struct HrdReport {
    bool conforming = false;
    std::string violation;  // the first one met, "" when conforming
    std::vector<HrdUnitTimes> units;
};

// The C.1 times of every access unit and the C.3 checks, from the stream's values (which a
// caller may change to ask what another buffer would do).
HrdReport CheckHrd(const HrdStream& stream);

}  // namespace zx::test
