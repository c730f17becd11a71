/*
 * Builds altered streams for decoder tests: MakeMutationBase records where the samples of a stream
 * lie, and MakeMutant takes the first samples of one base and applies a few random mutations. Most
 * mutations work on a list of escaped units without start codes, the others on the joined bytes,
 * and MakeMutant converts between the two forms. Each mutation appends what it did to a
 * description. The random choices of a mutant come from one generator, so the order of draws is
 * part of the result, and one draw more or less changes what follows it.
 */
#include "tests/support/stream_mutator.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "base/syntax_records.h"
#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "tests/support/slice_edit.h"
#include "tools/zx264/sample_cutter.h"

namespace zx::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<Bytes>;

// The NAL units of Annex B bytes, without start codes and trailing zero bytes.
Units SplitUnits(const Bytes& b) {
    Units units;
    size_t i = 0;
    const size_t n = b.size();
    // Checks for a 3-byte start code; a 4-byte one is found at its second byte, and its first zero
    // falls to the trimming of the unit before.
    auto startAt = [&](size_t k) {
        return k + 2 < n && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1;
    };
    while (i < n && !startAt(i)) ++i;
    // The bytes 00 00 01 67 42 00 00 00 01 68 give two units: the first runs from 3 to the start
    // code at 6 and loses the zero at 5, leaving 67 42; the second is 68.
    while (i < n) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < n && !startAt(end)) ++end;
        size_t last = end;
        while (last > begin && b[last - 1] == 0) --last;
        // Start codes with nothing but zeros between them yield no unit, so the units returned are
        // not empty.
        if (last > begin)
            units.emplace_back(b.begin() + static_cast<ptrdiff_t>(begin),
                               b.begin() + static_cast<ptrdiff_t>(last));
        i = end;
    }
    return units;
}

// Units are already escaped and are written as they stand. Splitting and joining keeps the units
// but not always the bytes, as short start codes become four bytes long and zero padding goes.
Bytes JoinUnits(const Units& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// An empty unit gives -1, which matches no type asked for.
int Type(const Bytes& u) { return u.empty() ? -1 : (u[0] & 31); }

// Samples [first, first + count) of a base as units.
Units SampleUnits(const MutationBase& b, size_t first, size_t count) {
    if (b.samples.empty() || first >= b.samples.size()) return {};
    // The range is cut at the last sample. count must be at least 1, because the end is read from
    // the sample at last - 1; the callers here draw 1 or more.
    const size_t last = std::min(b.samples.size(), first + count);
    const size_t begin = b.samples[first].first;
    const size_t end = b.samples[last - 1].second;
    return SplitUnits(Bytes(b.bytes.begin() + static_cast<ptrdiff_t>(begin),
                            b.bytes.begin() + static_cast<ptrdiff_t>(end)));
}

// Index of a random unit of one of the types (any type when empty), or -1.
int PickUnit(MutationRng& rng, const Units& u, std::initializer_list<int> types) {
    // Collecting the candidates first gives each the same weight. When there is none, nothing is
    // drawn from rng. The index holds only until units are next inserted or erased.
    std::vector<int> at;
    for (size_t i = 0; i < u.size(); ++i) {
        if (types.size() == 0 || std::find(types.begin(), types.end(), Type(u[i])) != types.end()) {
            at.push_back(static_cast<int>(i));
        }
    }
    return at.empty() ? -1 : at[rng.Below(static_cast<uint32_t>(at.size()))];
}

// The mutations on units. Each returns false when the stream gives it nothing to work on.
bool DropUnits(MutationRng& rng, Units& u, std::string* d) {
    if (u.size() < 2) return false;
    const uint32_t n = 1 + rng.Below(3);
    // Each round picks anew because erasing moves the later units, so the description counts units
    // as they stand at that moment. One unit is left over in any case.
    for (uint32_t k = 0; k < n && u.size() > 1; ++k) {
        const int i = PickUnit(rng, u, {});
        *d += " drop unit " + std::to_string(i) + " (type " + std::to_string(Type(u[i])) + ")";
        u.erase(u.begin() + i);
    }
    return true;
}

bool RepeatUnit(MutationRng& rng, Units& u, std::string* d) {
    if (u.empty()) return false;
    const int i = PickUnit(rng, u, {});
    // Half the copies go right behind the unit; the others go to any position, the very end
    // included.
    const auto to =
        rng.OneIn(2) ? static_cast<size_t>(i) + 1 : rng.Below(static_cast<uint32_t>(u.size()) + 1);
    const Bytes copy = u[i];
    u.insert(u.begin() + static_cast<ptrdiff_t>(to), copy);
    *d += " repeat unit " + std::to_string(i) + " at " + std::to_string(to);
    return true;
}

bool SwapUnits(MutationRng& rng, Units& u, std::string* d) {
    if (u.size() < 2) return false;
    const auto n = static_cast<uint32_t>(u.size());
    // i stops at n - 2 so that a later partner exists. With n = 5 and i = 3 the longer draw is
    // Below(1), which leaves j = 4.
    const auto i = rng.Below(n - 1);
    const auto j = rng.OneIn(2) ? i + 1 : i + 1 + rng.Below(n - 1 - i);
    std::swap(u[i], u[j]);
    *d += " swap units " + std::to_string(i) + " and " + std::to_string(j);
    return true;
}

bool ChangeSps(MutationRng& rng, Units& u, std::string* d) {
    const int i = PickUnit(rng, u, {7});
    if (i < 0) return false;
    std::string what;
    // Both numbers are drawn before the edit, so the generator advances equally whether or not the
    // SPS parses.
    const uint32_t which = rng.Below(kSpsFieldChanges);
    const uint64_t value = rng.Next();
    const Bytes edited =
        EditSps(u[i], [&](SpsRecord& s) { what = ChangeSpsField(s, which, value); });
    // The unit is replaced only after a successful write, so a failure leaves the list as it was.
    if (edited.empty()) return false;
    u[i] = edited;
    *d += " SPS unit " + std::to_string(i) + ": " + what;
    return true;
}

// Before the first slice of a random IDR access unit (now and then of any picture), a copy of
// one of the stream's SPSs with another picture size or layout, or with any other field
// changed (and one of its PPSs again, now and then): the decoder was made for the SPS as it
// was.
bool InsertChangedSps(MutationRng& rng, Units& u, std::string* d) {
    const int sps = PickUnit(rng, u, {7});
    if (sps < 0) return false;
    const bool anyPicture = rng.OneIn(4);
    std::vector<size_t> starts;
    for (size_t i = 0; i < u.size(); ++i) {
        const int t = Type(u[i]);
        // Takes the first slice in a run of one type, since an SPS belongs ahead of the slices of
        // a picture. Pictures that follow each other without another unit or type between them
        // count as one run.
        if ((t == 5 || (anyPicture && t == 1)) && (i == 0 || Type(u[i - 1]) != t)) {
            starts.push_back(i);
        }
    }
    if (starts.empty()) return false;
    // A later one when there is one: the pictures before it decode.
    const size_t at = starts.size() > 1 && !rng.OneIn(4)
                          ? starts[1 + rng.Below(static_cast<uint32_t>(starts.size()) - 1)]
                          : starts[0];
    std::string what;
    const uint32_t kind = rng.Below(6);
    const uint64_t value = rng.Next();
    const Bytes other = EditSps(u[sps], [&](SpsRecord& s) {
        switch (kind) {
            case 0:
                s.pic_width_in_mbs_minus1 = rng.Nudge(s.pic_width_in_mbs_minus1, 0, 120);
                break;
            case 1:
                s.pic_height_in_map_units_minus1 =
                    rng.Nudge(s.pic_height_in_map_units_minus1, 0, 68);
                break;
            case 2:
            case 3:
                // The same frame size in another layout.
                if (s.frame_mbs_only_flag) {
                    s.frame_mbs_only_flag = 0;
                    // Halves the row count for map units of two rows, then goes back to the
                    // minus-1 form. A field of 17 (18 rows) becomes 9 and then 8, which is 9 map
                    // units or 18 rows; 16 (17 rows) ends at 7, which is 16 rows. A field of 0
                    // stays 0 rather than going negative.
                    s.pic_height_in_map_units_minus1 = (s.pic_height_in_map_units_minus1 + 1) / 2;
                    s.pic_height_in_map_units_minus1 -= s.pic_height_in_map_units_minus1 > 0;
                }
                s.mb_adaptive_frame_field_flag = !s.mb_adaptive_frame_field_flag;
                break;
            default:
                what = ChangeSpsField(s, rng.Below(kSpsFieldChanges), value) + ", ";
                break;
        }
        what += std::to_string(s.pic_width_in_mbs_minus1 + 1) + "x" +
                std::to_string(s.pic_height_in_map_units_minus1 + 1) +
                (s.frame_mbs_only_flag            ? ""
                 : s.mb_adaptive_frame_field_flag ? " mbaff"
                                                  : " fields");
    });
    if (other.empty()) return false;
    Units insert{other};
    // The PPS is picked before the insertion, while its index is still valid, and goes behind the
    // new SPS.
    const int pps = PickUnit(rng, u, {8});
    if (pps >= 0 && rng.OneIn(2)) insert.push_back(u[pps]);
    u.insert(u.begin() + static_cast<ptrdiff_t>(at), insert.begin(), insert.end());
    *d += " SPS of " + what + " before unit " + std::to_string(at);
    return true;
}

// The head of the stream up to a sample (or any unit) boundary, then samples of another base
// from an IDR sample (or any sample).
bool Splice(MutationRng& rng, const std::vector<MutationBase>& bases, const MutationBase& head,
            Units& u, std::string* d, uint32_t maxSamples) {
    // Other bases of the same frame size are kept apart, so that half the time the splice joins
    // streams whose pictures match in size. The comparison by address leaves out head itself,
    // though the draw over all bases can still choose it.
    std::vector<const MutationBase*> sameSize;
    for (const MutationBase& b : bases) {
        if (&b != &head && b.frameWidthMbs == head.frameWidthMbs &&
            b.frameHeightMbs == head.frameHeightMbs) {
            sameSize.push_back(&b);
        }
    }
    const MutationBase& b = !sameSize.empty() && rng.OneIn(2)
                                ? *sameSize[rng.Below(static_cast<uint32_t>(sameSize.size()))]
                                : bases[rng.Below(static_cast<uint32_t>(bases.size()))];
    if (b.samples.empty() || u.empty()) return false;
    // At least one unit of the head stays, and keep can equal the full size, in which case the
    // tail is just appended.
    const auto keep = 1 + rng.Below(static_cast<uint32_t>(u.size()));
    u.resize(keep);
    size_t from = rng.Below(static_cast<uint32_t>(b.samples.size()));
    if (rng.OneIn(3) == false) {
        // Back to the nearest sample that starts with parameter sets or an IDR.
        while (from > 0) {
            const Units s = SampleUnits(b, from, 1);
            if (!s.empty() && (Type(s[0]) == 7 || Type(s[0]) == 5)) break;
            --from;
        }
    }
    const Units tail = SampleUnits(b, from, 1 + rng.Below(maxSamples));
    u.insert(u.end(), tail.begin(), tail.end());
    *d += " splice after unit " + std::to_string(keep) + ": " + b.name + " from sample " +
          std::to_string(from);
    return true;
}

// The unescaped payload of an escaped unit, and an escaped unit again from written bits.
Bytes Unescaped(const Bytes& u) {
    Bytes nal = u;
    nal.resize(RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size())));
    return nal;
}

// written must be the buffer that w was opened on. Trailing zero bytes go, down to a single byte,
// and the start code is removed because the unit lists hold units without one.
Bytes Escaped(Bytes& written, const BitWriter& w) {
    FlushPending(w);
    auto size = static_cast<uint32_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0);
    while (size > 1 && written[size - 1] == 0) --size;
    Bytes annexB(4 + size * 2 + 8);
    annexB.resize(NalToAnnexB(written.data(), size, annexB.data()));
    annexB.erase(annexB.begin(), annexB.begin() + 4);  // the start code
    return annexB;
}

// Bits of an unescaped unit read one at a time, with their position.
struct RawBits {
    // A reference, so the unit has to outlive the reader.
    const Bytes& b;
    uint64_t pos = 0;
    bool over = false;
    uint32_t Bit() {
        // Reading past the end gives zeros and sets over, which is never cleared; callers test it
        // once after a read instead of after each bit.
        if (pos >= uint64_t{b.size()} * 8) {
            over = true;
            return 0;
        }
        const uint32_t v = (b[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return v;
    }
    uint32_t Bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k) v = v << 1 | Bit();
        return v;
    }
    uint32_t Ue() {
        uint32_t zeros = 0;
        // The bits 00110 have two leading zeros, so the value is 3 plus the next two bits, 3 + 2 =
        // 5. More than 20 zeros are treated as overrun, which bounds the shift and keeps values
        // below 2^21. The suffix can still run past the end, so over must be checked after the
        // call too.
        while (!Bit() && !over) {
            if (++zeros > 20) over = true;
        }
        return over ? 0 : (1u << zeros) - 1 + Bits(zeros);
    }
};

// A slice header field: where its bits are, how it is coded and its value.
struct HeaderField {
    const char* name;
    // Positions count from the first bit of the unit, NAL header included, and end is one past the
    // field; first_mb_in_slice therefore starts at 8.
    uint64_t start;
    uint64_t end;
    uint32_t bits;  // 0: ue(v)
    uint32_t value;
};

// The parameter sets of the units before `end`, the last of each id.
struct StreamSets {
    std::vector<SpsRecord> sps;
    std::vector<PpsRecord> pps;
    // Parsing a PPS needs its SPS in a store, while the header walk looks sets up by id in the
    // lists.
    ParameterSetStore store{};
};

// Sets at or after end are left out because they are not yet in force for the unit there. Units
// that do not parse are skipped, which happens when an earlier mutation has damaged them.
StreamSets SetsBefore(const Units& u, size_t end) {
    StreamSets sets;
    for (size_t i = 0; i < end && i < u.size(); ++i) {
        const int t = Type(u[i]);
        if (t != 7 && t != 8) continue;
        const Bytes nal = Unescaped(u[i]);
        BitReader r;
        BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
        if (t == 7) {
            SpsRecord sps{};
            if (ParseSps(&r, &sps) != Status::kOk) continue;
            (void)StoreSps(&sets.store, sps);
            // A set sent again replaces the earlier one of its id, as it does in a decoder.
            std::erase_if(sets.sps, [&](const SpsRecord& o) {
                return o.seq_parameter_set_id == sps.seq_parameter_set_id;
            });
            sets.sps.push_back(sps);
        } else {
            PpsRecord pps{};
            if (ParsePps(&r, &sets.store, &pps) != Status::kOk) continue;
            std::erase_if(sets.pps, [&](const PpsRecord& o) {
                return o.pic_parameter_set_id == pps.pic_parameter_set_id;
            });
            sets.pps.push_back(pps);
        }
    }
    return sets;
}

// The fields of a slice header from first_mb_in_slice to the reference-count override, as
// far as the parameter sets it names are known.
std::vector<HeaderField> SliceHeaderFields(const Bytes& nal, const StreamSets& sets) {
    std::vector<HeaderField> f;
    RawBits r{nal};
    r.pos = 8;
    // Records a field only when all its bits were there. After an overrun it returns -1 for this
    // and each later field, so a header that ends early gives the fields before the break.
    const auto add = [&](const char* name, uint32_t bits) {
        const uint64_t start = r.pos;
        const uint32_t v = bits ? r.Bits(bits) : r.Ue();
        if (!r.over) f.push_back({name, start, r.pos, bits, v});
        return r.over ? -1 : static_cast<int64_t>(v);
    };
    add("first_mb_in_slice", 0);
    const int64_t type = add("slice_type", 0);
    const int64_t ppsId = add("pic_parameter_set_id", 0);
    const PpsRecord* pps = nullptr;
    for (const PpsRecord& p : sets.pps) pps = p.pic_parameter_set_id == ppsId ? &p : pps;
    const SpsRecord* sps = nullptr;
    for (const SpsRecord& q : sets.sps) {
        sps = pps && q.seq_parameter_set_id == pps->seq_parameter_set_id ? &q : sps;
    }
    // Without the SPS the length of frame_num is unknown, so the walk ends with the fields it has.
    if (!sps || type < 0) return f;
    // Fields read without add are stepped over: they must be consumed to find the next one but are
    // not offered for rewriting.
    if (sps->separate_colour_plane_flag) (void)r.Bits(2);
    // The SPS holds the length less 4, so a stored 0 means a 4-bit frame_num.
    add("frame_num", static_cast<uint32_t>(sps->log2_max_frame_num_minus4) + 4);
    int64_t field = 0;
    if (!sps->frame_mbs_only_flag) {
        field = add("field_pic_flag", 1);
        if (field == 1) add("bottom_field_flag", 1);
    }
    if (Type(nal) == 5) add("idr_pic_id", 0);
    if (sps->pic_order_cnt_type == 0) {
        add("pic_order_cnt_lsb", static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb_minus4) + 4);
        // This delta is a signed code, but signed and unsigned Exp-Golomb codes have the same
        // length, so Ue steps over it correctly. Field pictures do not carry it.
        if (pps->pic_order_present_flag && field == 0) (void)r.Ue();
    } else if (sps->pic_order_cnt_type == 1) {
        return f;  // the order count deltas are not walked
    }
    if (pps->redundant_pic_cnt_present_flag) (void)r.Ue();
    const int64_t kind = type % 5;
    if (kind == 1) (void)r.Bit();  // direct_spatial_mv_pred_flag
    if (kind == 0 || kind == 1 || kind == 3) {
        if (add("num_ref_idx_active_override_flag", 1) == 1) {
            add("num_ref_idx_l0_active_minus1", 0);
            if (kind == 1) add("num_ref_idx_l1_active_minus1", 0);
        }
    }
    return f;
}

// A new value for a field: near the old one, a small one or anything its coding holds.
uint32_t NewFieldValue(MutationRng& rng, const HeaderField& h) {
    if (h.bits == 1) return h.value ^ 1;
    // A 4-bit field holds up to 15, while ue(v) fields, which have no fixed limit, are held to 200
    // here.
    const uint32_t max = h.bits ? (h.bits >= 32 ? UINT32_MAX : (1u << h.bits) - 1) : 200;
    switch (rng.Below(4)) {
        case 0:
            // Steps wrap around: 15 in a 4-bit field goes to 0, and the case below takes 0 to the
            // maximum.
            return h.value + 1 > max ? 0 : h.value + 1;
        case 1:
            return h.value > 0 ? h.value - 1 : max;
        case 2:
            return std::min(rng.Below(8), max);
        default:
            // For fixed-length fields max is all ones and works as a mask. This draw and the small
            // one above can hit the old value, in which case the field stays the same.
            return h.bits ? static_cast<uint32_t>(rng.Next()) & max : rng.Below(max + 1);
    }
}

// One slice-header field rewritten; the bits after it are kept as they were.
bool RewriteSliceField(MutationRng& rng, Units& u, std::string* d) {
    const int i = PickUnit(rng, u, {1, 5});
    if (i < 0) return false;
    const Bytes nal = Unescaped(u[i]);
    // The header is read with the sets in force before this unit, as mutated so far.
    const std::vector<HeaderField> fields = SliceHeaderFields(nal, SetsBefore(u, i));
    if (fields.empty()) return false;
    const HeaderField& h = fields[rng.Below(static_cast<uint32_t>(fields.size()))];
    const uint32_t v = NewFieldValue(rng, h);
    // The 16 spare bytes cover the growth of the field: a new ue(v) value is at most 200, which
    // takes 15 bits, or one less than the old one.
    Bytes out(nal.size() + 16, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    RawBits r{nal};
    while (r.pos < h.start) PutBits(w, 1, r.Bit());
    if (h.bits) {
        PutBitsLong(w, h.bits, v);
    } else {
        PutUe(w, v);
    }
    // Setting pos jumps over the old code, which the loop must not copy.
    for (r.pos = h.end; r.pos < uint64_t{nal.size()} * 8;) PutBits(w, 1, r.Bit());
    u[i] = Escaped(out, w);
    *d += " slice unit " + std::to_string(i) + ": " + h.name + " " + std::to_string(h.value) +
          " to " + std::to_string(v);
    return true;
}

// One PPS field that matters to a decoder changed and the set written again.
bool ChangePps(MutationRng& rng, Units& u, std::string* d) {
    const int i = PickUnit(rng, u, {8});
    if (i < 0) return false;
    StreamSets sets = SetsBefore(u, i);
    const Bytes nal = Unescaped(u[i]);
    BitReader r;
    BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
    PpsRecord p{};
    // The parse needs the SPS that this PPS names, so a PPS whose SPS does not come earlier in the
    // list may give nothing to change.
    if (ParsePps(&r, &sets.store, &p) != Status::kOk) return false;
    std::string what;
    // The slices stay as they are. A flag that adds or removes a slice-header field, or switches
    // the entropy coding, makes a decoder read the same slice bits in another way.
    switch (rng.Below(9)) {
        case 0:
            p.num_ref_idx_l0_default_active_minus1 = static_cast<int32_t>(rng.Below(32));
            what = "num_ref_idx_l0_default_active_minus1";
            break;
        case 1:
            p.num_ref_idx_l1_default_active_minus1 = static_cast<int32_t>(rng.Below(32));
            what = "num_ref_idx_l1_default_active_minus1";
            break;
        case 2:
            p.weighted_pred_flag = !p.weighted_pred_flag;
            what = "weighted_pred_flag";
            break;
        case 3:
            p.weighted_bipred_idc = static_cast<int32_t>(rng.Below(3));
            what = "weighted_bipred_idc";
            break;
        case 4:
            // Gives -26 to 25, that is an initial QP of 0 to 51.
            p.pic_init_qp_minus26 = static_cast<int32_t>(rng.Below(52)) - 26;
            what = "pic_init_qp_minus26";
            break;
        case 5:
            p.redundant_pic_cnt_present_flag = !p.redundant_pic_cnt_present_flag;
            what = "redundant_pic_cnt_present_flag";
            break;
        case 6:
            p.pic_order_present_flag = !p.pic_order_present_flag;
            what = "bottom_field_pic_order_in_frame_present_flag";
            break;
        case 7:
            p.entropy_coding_mode_flag = !p.entropy_coding_mode_flag;
            what = "entropy_coding_mode_flag";
            break;
        default:
            p.deblocking_filter_control_present_flag = !p.deblocking_filter_control_present_flag;
            what = "deblocking_filter_control_present_flag";
            break;
    }
    Bytes out(nal.size() + 4096, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    // The profile is derived from the PPS alone: 100 when it carries the 8x8 transform or scaling
    // matrix fields, which come with the High profile, else 66.
    const bool high = p.transform_8x8_mode_flag || p.pic_scaling_matrix_present_flag;
    if (WritePps(&p, 0, high ? 100 : 66, &w) != Status::kOk) return false;
    Bytes written = Escaped(out, w);
    if (written.empty()) return false;
    // Puts the nal_ref_idc of the source unit back into bits 5 and 6.
    written[0] = static_cast<uint8_t>((written[0] & 0x9F) | (nal[0] & 0x60));
    u[i] = written;
    *d += " PPS unit " + std::to_string(i) + ": " + what;
    return true;
}

// A slice's nal_ref_idc changed, or its type swapped between 1 and 5.
bool ChangeNalHeader(MutationRng& rng, Units& u, std::string* d) {
    const int i = PickUnit(rng, u, {1, 5});
    if (i < 0) return false;
    uint8_t& h = u[i][0];
    if (rng.OneIn(2)) {
        // Adding 1 to 3 modulo 4 always gives a different value: 2 with a draw of 2 becomes 5 & 3
        // = 1.
        const auto ref = static_cast<uint8_t>((((h >> 5) & 3) + 1 + rng.Below(3)) & 3);
        h = static_cast<uint8_t>((h & 0x9F) | ref << 5);
        *d += " unit " + std::to_string(i) + ": nal_ref_idc " + std::to_string(ref);
    } else {
        // Just the type bits change. An IDR slice header has idr_pic_id and others do not, so the
        // fields after that place are read differently.
        h = static_cast<uint8_t>((h & 0xE0) | ((h & 31) == 5 ? 1 : 5));
        *d += " unit " + std::to_string(i) + ": type " + std::to_string(h & 31);
    }
    return true;
}

// The stream interleaved with itself: after each picture from some point on comes again the
// picture `shift` pictures before it (pictures start at slices of first_mb_in_slice 0, the
// units before such a slice going with it).
bool SelfInterleave(MutationRng& rng, Units& u, std::string* d) {
    // Starts with one empty group, so that back() is valid from the first unit on.
    std::vector<Units> pictures(1);
    for (const Bytes& unit : u) {
        const int t = Type(unit);
        // first_mb_in_slice 0 is coded as the single bit 1, so the top bit of the first payload
        // byte tells a picture start without parsing the header.
        const bool starts = (t == 1 || t == 5) && unit.size() > 1 && (unit[1] & 0x80);
        const bool hasSlice =
            std::any_of(pictures.back().begin(), pictures.back().end(),
                        [](const Bytes& x) { return Type(x) == 1 || Type(x) == 5; });
        if (starts && hasSlice) pictures.emplace_back();
        // A parameter set behind a slice opens the next group, so it travels with the picture
        // after it. That group has no slice yet, so the slice that follows joins it instead of
        // opening another.
        if ((t == 7 || t == 8) && hasSlice) pictures.emplace_back();
        pictures.back().push_back(unit);
    }
    if (pictures.size() < 3) return false;
    const auto shift = 1 + rng.Below(3);
    const auto from = shift + rng.Below(static_cast<uint32_t>(pictures.size()) - 1);
    Units out;
    // With pictures 0 to 4, shift 1 and from 2 the output is 0 1 2 1 3 2 4 3. The source groups
    // stay untouched, so repeats are taken from the original order and not from earlier repeats.
    for (size_t k = 0; k < pictures.size(); ++k) {
        out.insert(out.end(), pictures[k].begin(), pictures[k].end());
        if (k >= from && k >= shift) {
            out.insert(out.end(), pictures[k - shift].begin(), pictures[k - shift].end());
        }
    }
    u = std::move(out);
    *d += " interleave with itself " + std::to_string(shift) + " pictures back from picture " +
          std::to_string(from);
    return true;
}

// A unit, or a whole picture (its first slice of first_mb_in_slice 0 and the units up to the
// next one), repeated two to five times: the copies right after it, or each at a later place.
bool RepeatSeveralTimes(MutationRng& rng, Units& u, std::string* d) {
    if (u.empty()) return false;
    size_t first = 0, end = 0;
    const bool picture = rng.OneIn(2);
    if (picture) {
        std::vector<size_t> starts;
        for (size_t i = 0; i < u.size(); ++i) {
            const int t = Type(u[i]);
            if ((t == 1 || t == 5) && u[i].size() > 1 && (u[i][1] & 0x80)) starts.push_back(i);
        }
        if (starts.empty()) return false;
        const uint32_t k = rng.Below(static_cast<uint32_t>(starts.size()));
        first = starts[k];
        // The last picture runs to the end of the list. An earlier one ends at the next start, so
        // parameter sets standing before that start are repeated with it.
        end = k + 1 < starts.size() ? starts[k + 1] : u.size();
    } else {
        first = static_cast<size_t>(PickUnit(rng, u, {}));
        end = first + 1;
    }
    // A separate copy is needed because a vector cannot take a range of itself as the source of an
    // insertion.
    const Units copy(u.begin() + static_cast<ptrdiff_t>(first),
                     u.begin() + static_cast<ptrdiff_t>(end));
    const uint32_t times = 2 + rng.Below(4);
    const bool together = rng.OneIn(2);
    size_t at = end;
    for (uint32_t k = 0; k < times; ++k) {
        // The draw includes 0 and the full remaining distance, so at never passes the end. Each
        // insertion adds as much to at as to the size, which keeps the subtraction from going
        // below zero.
        if (!together) at += rng.Below(static_cast<uint32_t>(u.size() - at) + 1);
        u.insert(u.begin() + static_cast<ptrdiff_t>(at), copy.begin(), copy.end());
        at += copy.size();
    }
    *d += std::string(picture ? " picture of units " : " unit ") + std::to_string(first) +
          (picture ? " to " + std::to_string(end - 1) : "") + " repeated " + std::to_string(times) +
          " times" + (together ? "" : " further on");
    return true;
}

// The mutations on bytes.
void FlipBits(MutationRng& rng, Bytes& b, std::string* d) {
    const uint32_t n = 1 + rng.Below(8);
    // Now and then all within a small window (a header or a few symbols), else anywhere.
    const bool local = rng.OneIn(2);
    // b must not be empty; MakeMutant lets byte mutations run on two bytes or more.
    const auto centre = rng.Below(static_cast<uint32_t>(b.size()));
    for (uint32_t k = 0; k < n; ++k) {
        // Positions near the end are held to the last byte: in 100 bytes, centre 98 plus 10 gives
        // 99. The same bit can be drawn twice, which turns it back.
        const uint32_t at =
            local ? std::min<uint32_t>(centre + rng.Below(16), static_cast<uint32_t>(b.size()) - 1)
                  : rng.Below(static_cast<uint32_t>(b.size()));
        b[at] ^= static_cast<uint8_t>(1u << rng.Below(8));
    }
    *d += " flip " + std::to_string(n) + " bits" + (local ? " near " + std::to_string(centre) : "");
}

void OverwriteBytes(MutationRng& rng, Bytes& b, std::string* d) {
    static constexpr uint8_t kSpecial[] = {0x00, 0xFF, 0x01, 0x03, 0x80, 0x7F};
    const uint32_t runs = 1 + rng.Below(3);
    for (uint32_t k = 0; k < runs; ++k) {
        const auto at = rng.Below(static_cast<uint32_t>(b.size()));
        const uint32_t len = 1 + rng.Below(8);
        const bool special = rng.OneIn(2);
        // A run stops at the end of the buffer, so fewer bytes than the description names may
        // change; the size itself stays the same.
        for (uint32_t j = 0; j < len && at + j < b.size(); ++j) {
            b[at + j] = special ? kSpecial[rng.Below(6)] : static_cast<uint8_t>(rng.Next());
        }
        *d += " overwrite " + std::to_string(len) + " at " + std::to_string(at);
    }
}

void Truncate(MutationRng& rng, Bytes& b, std::string* d) {
    // Cuts at 1 to size - 1, so at least one byte stays and at least one goes. This needs two
    // bytes to begin with.
    const auto at = 1 + rng.Below(static_cast<uint32_t>(b.size()) - 1);
    b.resize(at);
    *d += " truncate at " + std::to_string(at);
}

}  // namespace

MutationBase MakeMutationBase(const std::string& name, std::vector<uint8_t> bytes) {
    MutationBase b;
    b.name = name;
    const zxhost::CutStream cut = zxhost::CutWholeStream(bytes.data(), bytes.size());
    for (const auto& [begin, end] : cut.samples) {
        b.samples.emplace_back(static_cast<size_t>(begin), static_cast<size_t>(end));
    }
    SpsRecord sps{};
    BitReader r;
    BitReaderInit(cut.sps.data(), static_cast<uint32_t>(cut.sps.size()), &r);
    // Without a readable SPS the frame size fields keep their initial values; Splice compares
    // these fields to find bases of equal size.
    if (!cut.sps.empty() && ParseSps(&r, &sps) == Status::kOk) {
        b.frameWidthMbs = static_cast<uint32_t>(sps.pic_width_in_mbs_minus1) + 1;
        // Without frame_mbs_only_flag a map unit is two rows high, so 34 units give 68 macroblock
        // rows.
        b.frameHeightMbs = (sps.frame_mbs_only_flag ? 1u : 2u) *
                           (static_cast<uint32_t>(sps.pic_height_in_map_units_minus1) + 1);
    }
    // The move comes last because the cut above reads the same bytes.
    b.bytes = std::move(bytes);
    return b;
}

Mutant MakeMutant(const std::vector<MutationBase>& bases, uint64_t seed, uint64_t index,
                  uint32_t maxSamples, bool headerClasses) {
    // The classes that rewrite what headers and parameter sets say, or how pictures follow.
    static constexpr uint32_t kHeaderKinds[] = {3, 5, 9, 10, 11, 12, 13};
    // The state comes from seed and index alone, so with the same bases and settings any mutant
    // can be made again without those before it.
    MutationRng rng{seed * 0x100000001B3ull ^ (index + 1) * 0x9E3779B97F4A7C15ull};
    (void)rng.Next();
    Mutant m;
    if (bases.empty()) return m;
    const MutationBase& base = bases[rng.Below(static_cast<uint32_t>(bases.size()))];
    // A maxSamples of 0 still gives one sample. The drawn number may exceed what the base has, as
    // SampleUnits stops at its end.
    const uint32_t samples = 1 + rng.Below(std::max(maxSamples, 1u));
    Units units = SampleUnits(base, 0, samples);
    m.description = base.name + ", " + std::to_string(samples) + " samples:";
    // Header classes stack two mutations at least.
    const uint32_t count = headerClasses ? 2 + rng.Below(2) : 1 + rng.Below(3);
    // Tells which of bytes and units holds the current stream; the other is out of date until
    // converted.
    bool bytesDone = false;
    Bytes bytes;
    for (uint32_t k = 0; k < count; ++k) {
        // Kinds 0-5 and 9-13 act on units, 6-8 on bytes.
        const uint32_t kind =
            headerClasses ? kHeaderKinds[rng.Below(std::size(kHeaderKinds))] : rng.Below(14);
        if (kind >= 6 && kind <= 8) {
            // Byte mutations act on the stream as it stands: the unit mutations end here.
            if (!bytesDone) bytes = JoinUnits(units);
            bytesDone = true;
            // The byte mutations draw positions from the size, and Truncate from the size less
            // one, so shorter streams are passed over.
            if (bytes.size() < 2) continue;
            if (kind == 6) FlipBits(rng, bytes, &m.description);
            if (kind == 7) OverwriteBytes(rng, bytes, &m.description);
            if (kind == 8) Truncate(rng, bytes, &m.description);
            continue;
        }
        // Byte changes can create or break start codes, so the list may come back with another
        // number of units than before.
        if (bytesDone) units = SplitUnits(bytes);
        bytesDone = false;
        bool done = false;
        // These numbers must agree with kHeaderKinds, with the range 6 to 8 handled above and with
        // the limit of the draw; 13 is the default.
        switch (kind) {
            case 0:
                done = DropUnits(rng, units, &m.description);
                break;
            case 1:
                done = RepeatUnit(rng, units, &m.description);
                break;
            case 2:
                done = SwapUnits(rng, units, &m.description);
                break;
            case 3:
                done = ChangeSps(rng, units, &m.description);
                break;
            case 4:
                done = InsertChangedSps(rng, units, &m.description);
                break;
            case 5:
                done = Splice(rng, bases, base, units, &m.description, maxSamples);
                break;
            case 9:
                done = RewriteSliceField(rng, units, &m.description);
                break;
            case 10:
                done = ChangePps(rng, units, &m.description);
                break;
            case 11:
                done = ChangeNalHeader(rng, units, &m.description);
                break;
            case 12:
                done = SelfInterleave(rng, units, &m.description);
                break;
            default:
                done = RepeatSeveralTimes(rng, units, &m.description);
                break;
        }
        // A mutation that returns false has left the units alone, but it still counts as one of
        // the rounds.
        if (!done) m.description += " (nothing to mutate)";
    }
    m.bytes = bytesDone ? std::move(bytes) : JoinUnits(units);
    return m;
}

}  // namespace zx::test
