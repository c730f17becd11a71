// Every plain/SSE2 pair of the registry on the same seeded random, worst-case and realistic
// inputs: the two forms leave identical bytes (ZX_TEST_SEED overrides the seed). And every pair
// the library declares is in the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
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

// A pair declared in a library header ("KernelPair<Fn> kFooPair{"Foo", ...}") but missing from
// the registry would have no plain-against-SSE2 check.
TEST(KernelRegistry, HoldsEveryPairTheLibraryDeclares) {
    std::set<std::string> registered;
    for (const KernelEntry& e : KernelRegistry()) registered.insert(e.name);
    const std::regex declaration(R"re(KernelPair<\w+>\s+k\w+Pair\s*\{\s*"(\w+)")re");
    size_t declared = 0;
    for (const char* layer : {"base", "bitstream", "recon", "inter", "decoder", "encoder"}) {
        const std::filesystem::path dir = std::filesystem::path(ZX_SOURCE_DIR) / layer;
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
            if (f.path().extension() != ".h" && f.path().extension() != ".cc") continue;
            std::ifstream in(f.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            for (std::sregex_iterator m(s.begin(), s.end(), declaration), end; m != end; ++m) {
                ++declared;
                EXPECT_TRUE(registered.count((*m)[1].str()))
                    << (*m)[1].str() << " (" << f.path().string() << ") is not in the registry";
            }
        }
    }
    EXPECT_GT(declared, 0u);
}

}  // namespace
}  // namespace zx::test
