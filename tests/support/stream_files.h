// Access to the shared test streams: file bytes and the MANIFEST list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zx::test {

std::vector<uint8_t> ReadFileBytes(const std::string& path);

struct StreamEntry {
    std::string name;
    int width;
    int height;
    int pictures;
};

inline void PrintTo(const StreamEntry& e, std::ostream* os) { *os << e.name; }

// The streams listed in shared/streams/MANIFEST, in order.
std::vector<StreamEntry> ListSharedStreams();

// Path of shared/streams/<name>.264.
std::string SharedStreamPath(const std::string& name);

// Whether the shared corpus (streams and sources, ../shared beside the repository) is there.
bool SharedCorpusPresent();
// The one line a test that needs it skips with when it is not.
std::string NoSharedCorpusLine();

}  // namespace zx::test

// At the start of a test that reads the shared corpus: without it the test is skipped.
#define ZX_NEEDS_SHARED()                                                                         \
    do {                                                                                          \
        if (!::zx::test::SharedCorpusPresent()) GTEST_SKIP() << ::zx::test::NoSharedCorpusLine(); \
    } while (0)

namespace zx::test {}  // namespace zx::test
