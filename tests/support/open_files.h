// What the process holds open, for the tests that check that nothing is left behind.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace zx::test {

// Entries of a directory ("." and ".." aside).
inline size_t CountEntries(const char* dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

inline size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }

}  // namespace zx::test
