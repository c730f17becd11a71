// The inputs that broke multi-picture threading before (shared/repro) end on every
// multi-picture road, with 2 and 4 slots, under the address and undefined-behaviour checkers.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stream_files.h"
#include "tools/zxhost_decode.h"

namespace zx {
namespace {

void Decode(const std::string& path, zxhost::Road road, int32_t slots) {
    zxhost::DecodeOptions o;
    o.input = path;
    o.md5 = true;
    o.threads = 1;
    o.road = road;
    o.slots = slots;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    (void)zxhost::RunDecode(o);
    (void)::testing::internal::GetCapturedStderr();
    (void)::testing::internal::GetCapturedStdout();
}

TEST(MptReproducers, EndOnEveryRoad) {
    ZX_NEEDS_SHARED();
    for (const char* name :
         {"mpt-finishing-pass-null-motion", "mpt-deadlock-reused-conceal-source",
          "mpt-sps-size-change-output", "mpt-rewritten-reference-race", "mpt-field-partner-race"}) {
        const std::string path = std::string(ZX_SHARED_DIR) + "/repro/" + name + ".264";
        if (test::ReadFileBytes(path).empty()) continue;
        SCOPED_TRACE(name);
        for (const int32_t slots : {2, 4}) {
            Decode(path, zxhost::Road::kMpt, slots);
            Decode(path, zxhost::Road::kMptGeneral, slots);
        }
    }
}

}  // namespace
}  // namespace zx
