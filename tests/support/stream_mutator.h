// Seeded mutants of Annex B streams for the decode campaign: bit flips, byte overwrites,
// truncation, NAL units dropped, repeated and swapped, SPS fields changed in place, an SPS of
// another size, layout or field values before an IDR (or another picture), splices of two
// streams (often of the same frame size), a slice-header field rewritten (first_mb_in_slice
// to the reference-count override), a PPS field changed, a slice's nal_ref_idc changed or its
// type swapped between 1 and 5, the stream interleaved with itself, and a unit or a whole
// picture repeated several times; one to three stacked. A
// mutant is a pure function of its seed, its index and the base streams, so that any one of them
// can be made again from its two numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/mutation_rng.h"

namespace zx::test {

// A stream the mutants are made from: its bytes and the extent of each sample (access unit, or
// both fields of a frame) as zxhost cuts it.
struct MutationBase {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> samples;
    // Frame width and height in macroblocks of its first SPS (0 when it has none): splices
    // favour streams of the same frame size, whose other layouts and fields a decoder made for
    // the first must refuse or take.
    uint32_t frameWidthMbs = 0;
    uint32_t frameHeightMbs = 0;
};
MutationBase MakeMutationBase(const std::string& name, std::vector<uint8_t> bytes);

struct Mutant {
    std::vector<uint8_t> bytes;
    std::string description;  // what was done, for the report
};

// Mutant `index` of `seed`: the head of a base stream (at most maxSamples samples) with one to
// three mutations; with headerClasses two or three of the header, parameter-set, NAL header,
// splice, self-interleave and repeat-several-times classes only.
Mutant MakeMutant(const std::vector<MutationBase>& bases, uint64_t seed, uint64_t index,
                  uint32_t maxSamples, bool headerClasses = false);

}  // namespace zx::test
