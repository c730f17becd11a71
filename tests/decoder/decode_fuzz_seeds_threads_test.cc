// The decode fuzz target's committed seeds (tests/fuzz/seeds/decode_fuzzer), whose configurations
// take every road and hand over an edited or a later SPS: each runs to its end within a time
// limit, under the sanitizers of the build (ThreadSanitizer too: the roads are threaded).
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/decoder/repro_fixture.h"

namespace zx::test {
namespace {

TEST(DecodeFuzzSeeds, EveryRoadAndSequenceChangeRunsThrough) {
    const std::vector<std::filesystem::path> inputs = SourceFiles("tests/fuzz/seeds/decode_fuzzer");
    ASSERT_GE(inputs.size(), 8u);
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<uint8_t> input = ReadFileBytes(path.string());
        FuzzInputWithin(120, input, {}, path.filename().string());
    }
}

}  // namespace
}  // namespace zx::test
