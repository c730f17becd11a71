// Access to the shared test streams: file bytes and the MANIFEST list.
#pragma once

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

}  // namespace zx::test
