// A second SPS of the first one's id and picture size but another layout (frames of macroblock
// pairs after field pairs) before an IDR once wrote past the slots' context rows, which were
// sized for the first layout: refused with its sample on every road, in and out of process.
#include <gtest/gtest.h>

#include <string>

#include "tests/decoder/repro_fixture.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

TEST(ReproducerSequenceChange, AnotherLayoutIsRefusedOnEveryRoad) {
    ZX_NEEDS_SHARED();
    struct Case {
        const char* what;
        zxhost::Road road;
        int32_t threads;
        int32_t slots;
        bool fork;
    };
    const Case cases[] = {
        {"pipeline, 1 thread", zxhost::Road::kPipeline, 1, 0, false},
        {"pipeline, 4 threads", zxhost::Road::kPipeline, 4, 0, false},
        {"slices, 4 threads", zxhost::Road::kSlices, 4, 0, false},
        {"mpt:2", zxhost::Road::kMpt, 1, 2, false},
        {"mpt:4", zxhost::Road::kMpt, 1, 4, false},
        {"mpt-general:3", zxhost::Road::kMptGeneral, 1, 3, false},
        {"fork", zxhost::Road::kPipeline, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zxhost::DecodeOptions o;
        o.input = ReproPath("mbaff-wider-sps-slot-row-overflow.264");
        o.md5 = false;
        o.threads = c.threads;
        o.road = c.road;
        if (c.slots) o.slots = c.slots;
        o.fork = c.fork;
        int status = -1;
        WithinSeconds(120, c.what, [&] { status = zxhost::RunDecode(o); });
        // Its only sample is refused: nothing is decoded.
        EXPECT_EQ(status, zxhost::kExitNotDecoded);
    }
}

}  // namespace
}  // namespace zx::test
