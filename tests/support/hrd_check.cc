/*
 * Cuts a byte stream into access units with their sizes and SEI timing, then replays them through
 * the buffer model. ReadHrdStream fills the HrdStream that CheckHrd reads. CheckHrd makes two
 * passes: the first computes arrival and removal times in order, each resting on the unit before,
 * and the second takes the finished times to measure the fullness at each removal. The first
 * violation ends the check, and report.units keeps what was computed up to then.
 */
#include "tests/support/hrd_check.h"

#include <memory>
#include <sstream>

#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/sei.h"

namespace zx::test {

namespace {

using Int = __int128;

// One NAL unit of the byte stream: where its bytes begin (zero_byte and start code included)
// and where its payload lies.
struct StreamNal {
    size_t begin = 0;
    size_t payload = 0;
    size_t end = 0;
};

// The units tile the buffer: each ends where the next begins, the first reaches back to byte 0 and
// the last runs to the end. For 00 00 00 01 67 the start code is found at i = 1, begin becomes 0
// and payload 4.
std::vector<StreamNal> SplitByteStream(const std::vector<uint8_t>& b) {
    std::vector<StreamNal> nals;
    const size_t n = b.size();
    for (size_t i = 0; i + 2 < n; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        StreamNal u;
        // The zero_byte before the start code belongs to the unit; other zeros trail the last.
        u.begin = i > 0 && b[i - 1] == 0 ? i - 1 : i;
        if (nals.empty()) u.begin = 0;  // leading_zero_8bits
        u.payload = i + 3;
        if (!nals.empty()) nals.back().end = u.begin;
        nals.push_back(u);
        // Together with the loop's own ++i this resumes the scan at the payload's first byte.
        i += 2;
    }
    if (!nals.empty()) nals.back().end = n;
    return nals;
}

// The unescaped payload of a unit, trailing zero bytes dropped.
std::vector<uint8_t> Payload(const std::vector<uint8_t>& b, const StreamNal& u) {
    std::vector<uint8_t> p(b.begin() + static_cast<ptrdiff_t>(u.payload),
                           b.begin() + static_cast<ptrdiff_t>(u.end));
    while (!p.empty() && p.back() == 0) p.pop_back();
    // Unescaping works in place and gives the shorter length, to which the vector is cut.
    if (!p.empty()) p.resize(RemoveEmulationPrevention(p.data(), static_cast<uint32_t>(p.size())));
    return p;
}

// first_mb_in_slice of a slice payload (header byte first).
uint32_t FirstMbInSlice(const std::vector<uint8_t>& p) {
    // An Exp-Golomb code: leading zeros, a one, then as many more bits as there were zeros. The
    // bits 00101 give zeros = 2 and v = 1, so the result is 3 + 1 = 4.
    uint32_t zeros = 0;
    size_t bit = 8;
    const auto read = [&]() -> uint32_t {
        // Past the end the data reads as ones, so a truncated payload ends the count of zeros.
        if (bit / 8 >= p.size()) return 1;
        const uint32_t v = (p[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return v;
    };
    while (read() == 0 && zeros < 32) ++zeros;
    uint32_t v = 0;
    for (uint32_t k = 0; k < zeros; ++k) v = v << 1 | read();
    return (1u << zeros) - 1 + v;
}

// C++ division truncates towards zero, so a negative a needs its own branch; b must be positive.
// FloorDiv(-7, 2) is -((7 + 1) / 2) = -4 and CeilDiv(-7, 2) is -3.
Int FloorDiv(Int a, Int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
Int CeilDiv(Int a, Int b) { return -FloorDiv(-a, b); }

std::string Describe(const char* what, size_t unit) {
    std::ostringstream o;
    o << what << " at access unit " << unit;
    return o.str();
}

}  // namespace

bool ReadHrdStream(const std::vector<uint8_t>& bytes, HrdStream* out, std::string* error) {
    *out = HrdStream{};
    auto store = std::make_unique<ParameterSetStore>();
    store->activeSpsId = -1;
    bool spsSeen = false;
    bool vclSeen = false;  // in the current access unit
    HrdAccessUnit unit;
    bool unitOpen = false;
    // Stores the open unit and resets the state for the next. The call after the loop is needed
    // for the last unit, which no later NAL unit closes.
    const auto close = [&]() {
        if (unitOpen) out->units.push_back(unit);
        unit = HrdAccessUnit{};
        unitOpen = false;
        vclSeen = false;
    };
    for (const StreamNal& u : SplitByteStream(bytes)) {
        std::vector<uint8_t> p = Payload(bytes, u);
        if (p.empty()) continue;
        const int type = p[0] & 0x1F;
        const bool vcl = type >= 1 && type <= 5;
        // A new access unit starts at the first of these after a VCL unit, or at the first
        // slice of a new picture (H.264 7.4.1.2.3).
        const bool opener =
            type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
        // Closing comes before the size is added, so parameter sets and SEI count towards the
        // picture they precede. In SPS, slice at macroblock 0, slice at 40, slice at 0, only the
        // last one closes a unit.
        if (vclSeen && (opener || (vcl && FirstMbInSlice(p) == 0))) close();
        unitOpen = true;
        // The size is taken from the raw stream, with start code and emulation prevention bytes,
        // not from the unescaped p.
        unit.bits += 8 * (u.end - u.begin);
        BitReader r;
        BitReaderInit(p.data(), static_cast<uint32_t>(p.size()), &r);
        if (type == 7) {
            SpsRecord sps;
            if (ParseSps(&r, &sps) != Status::kOk || StoreSps(store.get(), sps) != Status::kOk) {
                *error = "SPS does not parse";
                return false;
            }
            // Rate, buffer size and timing come from the first SPS; later ones are only stored.
            if (!spsSeen) {
                const VuiParameters& v = sps.vui;
                out->nalHrd = sps.vui_parameters_present_flag && v.nal_hrd_parameters_present_flag;
                if (out->nalHrd) {
                    // BitRate is (value + 1) * 2^(6 + scale): a value of 15624 with scale 0 gives
                    // 15625 * 64 = 1,000,000 bits per second. Widening before the + 1 keeps the
                    // largest 32-bit value from wrapping to zero.
                    out->bitRate = (uint64_t{static_cast<uint32_t>(v.bit_rate_value_minus1[0])} + 1)
                                   << (6 + v.bit_rate_scale);
                    out->cpbSize = (uint64_t{static_cast<uint32_t>(v.cpb_size_value_minus1[0])} + 1)
                                   << (4 + v.cpb_size_scale);
                    out->cbr = v.cbr_flag[0] != 0;
                    out->lowDelay = v.low_delay_hrd_flag != 0;
                }
                if (v.timing_info_present_flag) {
                    out->numUnitsInTick = v.num_units_in_tick;
                    out->timeScale = v.time_scale;
                }
            }
            spsSeen = true;
            // The lengths of the delay fields in SEI messages are given by the SPS, so it has to
            // be active before they are parsed.
            store->activeSpsId = sps.seq_parameter_set_id;
        } else if (type == 8) {
            PpsRecord pps;
            if (ParsePps(&r, store.get(), &pps) == Status::kOk) (void)StorePps(store.get(), pps);
        } else if (type == 6) {
            // -1 stands for absent. Without this reset an SEI unit lacking one of the messages
            // would seem to repeat the values of an earlier one.
            store->cpb_removal_delay = -1;
            store->bp_seq_parameter_set_id = -1;
            if (ParseSeiMessages(&r, store.get()) != Status::kOk) {
                *error = "SEI does not parse";
                return false;
            }
            if (store->bp_seq_parameter_set_id >= 0) {
                unit.bufferingPeriod = true;
                unit.initialDelay = static_cast<uint32_t>(store->initial_cpb_removal_delay[0]);
                unit.initialDelayOffset =
                    static_cast<uint32_t>(store->initial_cpb_removal_delay_offset[0]);
            }
            if (store->cpb_removal_delay >= 0) {
                unit.picTiming = true;
                unit.cpbRemovalDelay = static_cast<uint32_t>(store->cpb_removal_delay);
                unit.dpbOutputDelay = static_cast<uint32_t>(store->dpb_output_delay);
            }
        }
        if (vcl) vclSeen = true;
    }
    close();
    if (!spsSeen) {
        *error = "no SPS";
        return false;
    }
    return true;
}

HrdReport CheckHrd(const HrdStream& s) {
    HrdReport report;
    const size_t n = s.units.size();
    if (s.bitRate == 0 || s.cpbSize == 0 || s.timeScale == 0 || s.numUnitsInTick == 0) {
        report.violation = "no bit rate, CPB size or clock tick";
        return report;
    }
    if (n == 0 || !s.units[0].bufferingPeriod) {
        report.violation = "the first access unit has no buffering period";
        return report;
    }
    // Times are counted in units of 1 / (90000 x BitRate x time_scale) seconds, so that every
    // quantity of C.1 is a whole number.
    const Int rate = static_cast<Int>(s.bitRate);
    const Int scale = s.timeScale;
    const Int perTick = rate * scale;                               // one 90 kHz tick
    const Int perBit = Int{90000} * scale;                          // one bit at BitRate
    const Int perClockTick = Int{90000} * rate * s.numUnitsInTick;  // t_c
    std::vector<Int> tai(n), taf(n), trn(n), tr(n);
    Int periodRemoval = 0;  // t_r,n(n_b)
    uint32_t delay = 0, offset = 0;
    for (size_t i = 0; i < n; ++i) {
        const HrdAccessUnit& u = s.units[i];
        if (!u.picTiming) {
            report.violation = Describe("no picture timing", i);
            return report;
        }
        if (u.bufferingPeriod) {
            // The bound 90000 * cpbSize / rate is multiplied out, so no rounding enters the
            // comparison.
            if (u.initialDelay == 0 ||
                Int{u.initialDelay} * rate > Int{90000} * static_cast<Int>(s.cpbSize)) {
                report.violation =
                    Describe("initial_cpb_removal_delay outside 1 .. 90000 CpbSize / BitRate", i);
                return report;
            }
        }
        if (i == 0) {
            trn[i] = Int{u.initialDelay} * perTick;
        } else {
            // The delay counts clock ticks from the removal of the unit that opened the period. A
            // unit that opens a new period still counts from the old one, because periodRemoval
            // changes only further down.
            trn[i] = periodRemoval + Int{u.cpbRemovalDelay} * perClockTick;
        }
        if (i == 0) {
            tai[i] = 0;
        } else if (s.cbr) {
            // At constant rate the bits flow without a gap, so a unit starts to arrive the moment
            // the one before has ended.
            tai[i] = taf[i - 1];
        } else {
            // At variable rate a unit starts at most `wait` ahead of its nominal removal, and not
            // before the previous unit has fully arrived.
            const Int wait =
                u.bufferingPeriod ? Int{u.initialDelay} * perTick : Int{delay + offset} * perTick;
            const Int earliest = trn[i] - wait;
            tai[i] = taf[i - 1] > earliest ? taf[i - 1] : earliest;
        }
        taf[i] = tai[i] + static_cast<Int>(u.bits) * perBit;
        tr[i] = trn[i];
        // In low-delay mode a late unit is removed at the first whole clock tick after its nominal
        // time by which it is complete: 2.3 ticks late becomes 3.
        if (s.lowDelay && trn[i] < taf[i])
            tr[i] = trn[i] + perClockTick * ((taf[i] - trn[i] + perClockTick - 1) / perClockTick);
        HrdUnitTimes t;
        t.initialArrival = static_cast<double>(tai[i]) / static_cast<double>(perTick);
        t.finalArrival = static_cast<double>(taf[i]) / static_cast<double>(perTick);
        t.removal = static_cast<double>(tr[i]) / static_cast<double>(perTick);
        if (u.bufferingPeriod && i > 0) {
            const Int g = trn[i] - taf[i - 1];  // in units; 90000 x seconds = g / perTick
            t.tg90 = static_cast<double>(g) / static_cast<double>(perTick);
            const Int d = u.initialDelay;
            // The delay is a whole number of 90 kHz ticks while g need not be. For g of 4500.5
            // ticks the upper limit is 4501 and, at constant rate, the lower one 4500.
            const bool high = d > CeilDiv(g, perTick);
            const bool low = s.cbr && d < FloorDiv(g, perTick);
            if (high || low) {
                report.units.push_back(t);
                report.violation =
                    Describe(s.cbr ? "initial delay outside C-16" : "initial delay above C-15", i);
                return report;
            }
        }
        if (u.bufferingPeriod) {
            delay = u.initialDelay;
            offset = u.initialDelayOffset;
            periodRemoval = trn[i];
        }
        report.units.push_back(t);
        // The times are already in the report here, so a caller can read how late the unit was
        // from its negative slack().
        if (!s.lowDelay && trn[i] < taf[i]) {
            report.violation = Describe("underflow", i);
            return report;
        }
    }
    // Fullness just before each removal: what has arrived minus what was removed before.
    Int removed = 0;
    for (size_t i = 0; i < n; ++i) {
        const Int t = tr[i];
        Int arrived = 0;
        // Units that arrived by t count in full, one still arriving by the time since it began, as
        // one time unit carries one bit / perBit. Arrival is in order, so the first unit not yet
        // begun ends the sum.
        for (size_t k = 0; k < n; ++k) {
            if (taf[k] <= t)
                arrived += static_cast<Int>(s.units[k].bits) * perBit;
            else if (tai[k] < t)
                arrived += t - tai[k];
            else
                break;
        }
        // arrived and removed are in bit units x perBit.
        const Int fullness = arrived - removed;
        // Rounded up for the report; the overflow test below uses the exact value.
        report.units[i].fullnessBeforeRemoval =
            static_cast<uint64_t>((fullness + perBit - 1) / perBit);
        if (fullness > static_cast<Int>(s.cpbSize) * perBit) {
            report.violation = Describe("overflow", i);
            return report;
        }
        removed += static_cast<Int>(s.units[i].bits) * perBit;
    }
    report.conforming = true;
    return report;
}

}  // namespace zx::test
