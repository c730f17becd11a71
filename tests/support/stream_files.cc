/*
 * Loads whole files into memory and reads the stream list under ZX_SHARED_DIR. A file that cannot
 * be opened gives empty bytes or an empty list and no error, so SharedCorpusPresent is what tells
 * a missing corpus apart.
 */
#include "tests/support/stream_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zx::test {

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

std::vector<StreamEntry> ListSharedStreams() {
    std::vector<StreamEntry> out;
    std::ifstream in(std::string(ZX_SHARED_DIR) + "/streams/MANIFEST");
    std::string line;
    while (std::getline(in, line)) {
        StreamEntry e{};
        char name[256];
        // The width in the format leaves room for the terminating zero. A line such as "clip
        // 352,288 30" fills all four items; one that fills fewer is skipped.
        if (std::sscanf(line.c_str(), "%255s %d,%d %d", name, &e.width, &e.height, &e.pictures) ==
            4) {
            e.name = name;
            out.push_back(e);
        }
    }
    return out;
}

std::string SharedStreamPath(const std::string& name) {
    return std::string(ZX_SHARED_DIR) + "/streams/" + name + ".264";
}

bool SharedCorpusPresent() {
    struct stat st {};
    return ::stat((std::string(ZX_SHARED_DIR) + "/streams/MANIFEST").c_str(), &st) == 0;
}

std::string NoSharedCorpusLine() {
    return "skipped: the shared corpus is not at " + std::string(ZX_SHARED_DIR) +
           " (the streams and sources beside the repository; see README, Set-up and use)";
}

}  // namespace zx::test
