// The co-located wait of direct prediction with pictures in flight: a B macroblock with a
// direct partition returns only once the co-located picture's rows holding its co-located
// motion are published; a field reading a frame's motion needs frame row 2 mbY + 1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/row_progress.h"
#include "decoder/zero_motion.h"
#include "tests/support/inter_scenario.h"

namespace zx {
namespace {

constexpr uint32_t kW = 32, kH = 64;  // 2 x 4 macroblocks

struct Case {
    const char* name;
    uint8_t colStructure;  // 1: a field reading a frame's motion
    uint32_t mbY;
    uint8_t predCode;
    int32_t needed;  // kRowsNone: the macroblock does not wait
};

TEST(ColocatedWait, ReturnsOnceTheColocatedRowsArePublished) {
    const Case cases[] = {
        {"frame row 1", 0, 1, kPredDirect, 1},
        {"frame, last row", 0, 3, kPredDirect, 3},
        {"field reading a frame, row 1", 1, 1, kPredDirect, 3},
        {"field reading a frame, last row", 1, 3, kPredDirect, 7},
        {"no direct partition", 0, 3, kPredBi, kRowsNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture* cur = test::NewScenarioPicture(kW, kH);
        Picture* col = test::NewScenarioPicture(kW, 2 * kH);
        ASSERT_TRUE(cur && col);
        RowProgressReset(&col->rowProgress, kRowsNone);
        MbInfo info{};
        info.mbClass = kMbB;
        MbPredState ps{};
        ps.partCount = 1;
        ps.parts[0].predCode = c.predCode;
        SliceMbContext ctx{};
        ctx.mbInfo = &info;
        ctx.predState = &ps;
        ctx.picture = cur;
        ctx.colPicture = col;
        ctx.colStructure = c.colStructure;
        ctx.widthMbs = kW / 16;
        ctx.mbAddr = c.mbY * ctx.widthMbs + 1;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            WaitForColocatedRows(&ctx, 0);
            done.store(true);
        });
        for (int32_t v = kRowsNone; v < c.needed; ++v) {
            RowProgressPublish(&col->rowProgress, v);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_FALSE(done.load()) << "returned at row " << v;
        }
        RowProgressPublish(&col->rowProgress, c.needed);
        reader.join();
        EXPECT_TRUE(done.load());
        test::DeleteScenarioPicture(cur);
        test::DeleteScenarioPicture(col);
    }
}

}  // namespace
}  // namespace zx
