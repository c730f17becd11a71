// Every plain/SSE2 pair of the registry on the same seeded random, worst-case and realistic
// inputs: the two forms leave identical bytes (ZX_TEST_SEED overrides the seed).
#include <gtest/gtest.h>

#include <vector>

#include "tests/kernels/kernel_check.h"

namespace zx::test {
namespace {

class KernelRegistryTest : public ::testing::TestWithParam<const KernelEntry*> {};

TEST_P(KernelRegistryTest, PlainAndSse2Agree) {
    const KernelEntry& e = *GetParam();
    EXPECT_EQ(e.check(KernelSeed()), "");
}

std::vector<const KernelEntry*> Entries() {
    std::vector<const KernelEntry*> out;
    for (const KernelEntry& e : KernelRegistry()) out.push_back(&e);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Registry, KernelRegistryTest, ::testing::ValuesIn(Entries()),
                         [](const auto& i) { return i.param->name; });

}  // namespace
}  // namespace zx::test
