// The decode campaign's mutants: each is made again from its seed and index alone (the report
// of a failure names only those), and every kind of mutation takes effect on the corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/stream_files.h"
#include "tests/support/stream_mutator.h"

namespace zx::test {
namespace {

// Builds the base streams both tests mutate, then checks MakeMutant through its description and
// bytes. The first test compares repeated calls with the same arguments; the second counts words
// in the descriptions of 400 mutants. Both load the bases anew and skip nothing inside their
// loops.
std::vector<MutationBase> Bases() {
    std::vector<MutationBase> bases;
    for (const char* name : {"p_cavlc_slices", "mbaff_cabac", "paff_high"}) {
        bases.push_back(MakeMutationBase(name, ReadFileBytes(SharedStreamPath(name))));
    }
    return bases;
}

TEST(DecodeCampaign, MutantsDependOnlyOnSeedAndIndex) {
    ZX_NEEDS_SHARED();
    const std::vector<MutationBase> bases = Bases();
    for (const MutationBase& b : bases) ASSERT_GT(b.samples.size(), 2u) << b.name;
    std::vector<Mutant> first;
    // These forty, made in ascending order, are the reference; state carried between calls would
    // show when they are remade in descending order.
    for (uint64_t i = 0; i < 40; ++i) first.push_back(MakeMutant(bases, 9, i, 8));
    // In another order, after other seeds' mutants.
    for (uint64_t i = 40; i-- > 0;) {
        (void)MakeMutant(bases, 10, i, 8);
        const Mutant again = MakeMutant(bases, 9, i, 8);
        EXPECT_EQ(again.description, first[i].description) << i;
        EXPECT_TRUE(again.bytes == first[i].bytes) << i;
    }
    // The loop above would also pass if the seed were ignored; this comparison would not.
    EXPECT_NE(MakeMutant(bases, 9, 0, 8).bytes, MakeMutant(bases, 11, 0, 8).bytes);
}

TEST(DecodeCampaign, EveryMutationKindTakesEffect) {
    ZX_NEEDS_SHARED();
    const std::vector<MutationBase> bases = Bases();
    // Matched as substrings of Mutant::description, so rewording a description there can break
    // this test.
    const char* kinds[] = {"drop unit",  "repeat unit",
                           "swap units", "SPS unit",
                           "SPS of",     "splice",
                           "flip",       "overwrite",
                           "truncate",   "slice unit",
                           "PPS unit",   "nal_ref_idc",
                           ": type ",    "interleave with itself",
                           "repeated"};
    std::vector<int> seen(std::size(kinds), 0);
    for (uint64_t i = 0; i < 400; ++i) {
        const Mutant m = MakeMutant(bases, 3, i, 8);
        EXPECT_FALSE(m.bytes.empty()) << m.description;
        for (size_t k = 0; k < std::size(kinds); ++k) {
            // No break here: a description naming several kinds counts once for each.
            if (m.description.find(kinds[k]) != std::string::npos) ++seen[k];
        }
    }
    // Each kind needs at least 11 of the 400 mutants.
    for (size_t k = 0; k < std::size(kinds); ++k) EXPECT_GT(seen[k], 10) << kinds[k];
}

}  // namespace
}  // namespace zx::test
