// Every plain/SSE2 pair of the registry on the same seeded random, worst-case and realistic
// inputs: the two forms leave identical bytes (ZX_TEST_SEED overrides the seed). And every pair
// the library declares is in the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    size_t declared = 0;
    for (const char* layer : {"base", "bitstream", "recon", "inter", "decoder", "encoder"}) {
        const std::filesystem::path dir = std::filesystem::path(ZX_SOURCE_DIR) / layer;
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
            if (f.path().extension() != ".h" && f.path().extension() != ".cc") continue;
            std::ifstream in(f.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            // The name is the first string literal after "KernelPair<...> k...Pair{".
            for (size_t at = s.find("KernelPair<"); at != std::string::npos;
                 at = s.find("KernelPair<", at + 1)) {
                const size_t close = s.find('>', at);
                const size_t brace = s.find('{', at);
                if (close == std::string::npos || brace == std::string::npos) break;
                const std::string between = s.substr(close + 1, brace - close - 1);
                const size_t k = between.find_first_not_of(" \t\n");
                if (k == std::string::npos || between[k] != 'k' ||
                    between.find("Pair") == std::string::npos ||
                    between.find_first_of("(;=,") != std::string::npos) {
                    continue;
                }
                const size_t open = s.find_first_not_of(" \t\n", brace + 1);
                if (open == std::string::npos || s[open] != '"') continue;
                const std::string name = s.substr(open + 1, s.find('"', open + 1) - open - 1);
                ++declared;
                EXPECT_TRUE(registered.count(name))
                    << name << " (" << f.path().string() << ") is not in the registry";
            }
        }
    }
    EXPECT_GT(declared, 0u);
}

}  // namespace
}  // namespace zx::test
