// Pictures of several slices coded by several slice workers at once (under TSan in CI): each
// worker reads only the samples and motion of neighbours inside its own slice and the finished
// reference pictures, so the stream is the one a single worker writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/encoder/encode_pictures.h"

namespace zx {
namespace {

using test::EncodeRandomPictures;

TEST(IntraSlices, FourWorkersWriteTheStreamOfOne) {
    for (const char* words : {"-22 1 -06 0 -08 24 -34 4", "-22 1 -06 0 -08 30 -34 4 -37 1",
                              "-22 1 -06 0 -08 26 -34 3 -153 100 -152 1 -190 1 -37 1"}) {
        SCOPED_TRACE(words);
        const std::vector<uint8_t> one =
            EncodeRandomPictures(std::string(words) + " -35 1", 96, 64, 2);
        const std::vector<uint8_t> four =
            EncodeRandomPictures(std::string(words) + " -35 4", 96, 64, 2);
        EXPECT_GT(one.size(), 100u);
        EXPECT_TRUE(one == four);
    }
}

TEST(InterSlices, FourWorkersWriteTheStreamOfOne) {
    for (const char* words : {"-06 0 -08 26 -34 4 -32 3", "-06 1 -08 28 -34 4 -37 1 -47",
                              "-06 3 -118 3 -08 30 -34 4 -153 100 -152 1 -15 2"}) {
        SCOPED_TRACE(words);
        const std::vector<uint8_t> one =
            EncodeRandomPictures(std::string(words) + " -35 1", 96, 64, 4, true);
        const std::vector<uint8_t> four =
            EncodeRandomPictures(std::string(words) + " -35 4", 96, 64, 4, true);
        EXPECT_GT(one.size(), 100u);
        EXPECT_TRUE(one == four);
    }
}

}  // namespace
}  // namespace zx
