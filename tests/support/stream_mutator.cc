#include "tests/support/stream_mutator.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/syntax_records.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"
#include "tests/support/slice_edit.h"
#include "tools/zxhost_samples.h"

namespace zx::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<Bytes>;

// The NAL units of Annex B bytes, without start codes and trailing zero bytes.
Units SplitUnits(const Bytes& b) {
    Units units;
    size_t i = 0;
    const size_t n = b.size();
    auto startAt = [&](size_t k) {
        return k + 2 < n && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1;
    };
    while (i < n && !startAt(i)) ++i;
    while (i < n) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < n && !startAt(end)) ++end;
        size_t last = end;
        while (last > begin && b[last - 1] == 0) --last;
        if (last > begin)
            units.emplace_back(b.begin() + static_cast<ptrdiff_t>(begin),
                               b.begin() + static_cast<ptrdiff_t>(last));
        i = end;
    }
    return units;
}

Bytes JoinUnits(const Units& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

int Type(const Bytes& u) { return u.empty() ? -1 : (u[0] & 31); }

// Samples [first, first + count) of a base as units.
Units SampleUnits(const MutationBase& b, size_t first, size_t count) {
    if (b.samples.empty() || first >= b.samples.size()) return {};
    const size_t last = std::min(b.samples.size(), first + count);
    const size_t begin = b.samples[first].first;
    const size_t end = b.samples[last - 1].second;
    return SplitUnits(Bytes(b.bytes.begin() + static_cast<ptrdiff_t>(begin),
                            b.bytes.begin() + static_cast<ptrdiff_t>(end)));
}

// Index of a random unit of one of the types (any type when empty), or -1.
int PickUnit(MutationRng& rng, const Units& u, std::initializer_list<int> types) {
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
    const uint32_t which = rng.Below(kSpsFieldChanges);
    const uint64_t value = rng.Next();
    const Bytes edited =
        EditSps(u[i], [&](SpsRecord& s) { what = ChangeSpsField(s, which, value); });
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
    std::vector<const MutationBase*> sameSize;
    for (const MutationBase& b : bases) {
        if (&b != &head && b.frameWidthMbs == head.frameWidthMbs &&
            b.frameHeightMbs == head.frameHeightMbs) {
            sameSize.push_back(&b);
        }
    }
    const MutationBase& b =
        !sameSize.empty() && rng.OneIn(2)
            ? *sameSize[rng.Below(static_cast<uint32_t>(sameSize.size()))]
            : bases[rng.Below(static_cast<uint32_t>(bases.size()))];
    if (b.samples.empty() || u.empty()) return false;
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

// The mutations on bytes.
void FlipBits(MutationRng& rng, Bytes& b, std::string* d) {
    const uint32_t n = 1 + rng.Below(8);
    // Now and then all within a small window (a header or a few symbols), else anywhere.
    const bool local = rng.OneIn(2);
    const auto centre = rng.Below(static_cast<uint32_t>(b.size()));
    for (uint32_t k = 0; k < n; ++k) {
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
        for (uint32_t j = 0; j < len && at + j < b.size(); ++j) {
            b[at + j] = special ? kSpecial[rng.Below(6)] : static_cast<uint8_t>(rng.Next());
        }
        *d += " overwrite " + std::to_string(len) + " at " + std::to_string(at);
    }
}

void Truncate(MutationRng& rng, Bytes& b, std::string* d) {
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
    if (!cut.sps.empty() && ParseSps(&r, &sps) == Status::kOk) {
        b.frameWidthMbs = static_cast<uint32_t>(sps.pic_width_in_mbs_minus1) + 1;
        b.frameHeightMbs = (sps.frame_mbs_only_flag ? 1u : 2u) *
                           (static_cast<uint32_t>(sps.pic_height_in_map_units_minus1) + 1);
    }
    b.bytes = std::move(bytes);
    return b;
}

Mutant MakeMutant(const std::vector<MutationBase>& bases, uint64_t seed, uint64_t index,
                  uint32_t maxSamples) {
    MutationRng rng{seed * 0x100000001B3ull ^ (index + 1) * 0x9E3779B97F4A7C15ull};
    (void)rng.Next();
    Mutant m;
    if (bases.empty()) return m;
    const MutationBase& base = bases[rng.Below(static_cast<uint32_t>(bases.size()))];
    const uint32_t samples = 1 + rng.Below(std::max(maxSamples, 1u));
    Units units = SampleUnits(base, 0, samples);
    m.description = base.name + ", " + std::to_string(samples) + " samples:";
    const uint32_t count = 1 + rng.Below(3);
    bool bytesDone = false;
    Bytes bytes;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t kind = rng.Below(9);
        if (kind >= 6) {
            // Byte mutations act on the stream as it stands: the unit mutations end here.
            if (!bytesDone) bytes = JoinUnits(units);
            bytesDone = true;
            if (bytes.size() < 2) continue;
            if (kind == 6) FlipBits(rng, bytes, &m.description);
            if (kind == 7) OverwriteBytes(rng, bytes, &m.description);
            if (kind == 8) Truncate(rng, bytes, &m.description);
            continue;
        }
        if (bytesDone) units = SplitUnits(bytes);
        bytesDone = false;
        bool done = false;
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
            default:
                done = Splice(rng, bases, base, units, &m.description, maxSamples);
                break;
        }
        if (!done) m.description += " (nothing to mutate)";
    }
    m.bytes = bytesDone ? std::move(bytes) : JoinUnits(units);
    return m;
}

}  // namespace zx::test
