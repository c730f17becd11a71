#include <gtest/gtest.h>

#include <thread>

#include "base/atomics.h"
#include "inter/inter_dispatch.h"
#include "inter_dispatch_fixture.h"

namespace zx {
namespace {

// A Wait form does not read a reference before its rows are decoded: the reconstruction only
// runs once the decoding thread has published the rows it reaches.
TEST(InterDispatchThreads, WaitFormsWaitForReferenceRows) {
    for (bool field : {false, true}) {
        test::DispatchFixture f;
        Picture& ref = f.ref.pic;
        ASSERT_EQ(RowProgressCreate(&ref.rowProgress), Status::kOk);
        // Macroblock (1, 1) needs value 2: the general route counts the six-tap reach of its
        // blocked bands; the SSE2 frame driver reads down to line 44 with ten lines down
        // (line 43 would be final with value 1).
        if (!field) f.motion[0].mvL0[1] = 40;
        RowProgressReset(&ref.rowProgress, 1);
        bool released = false;
        bool sawRelease = false;
        std::thread decoder([&] {
            const int32_t r =
                field ? DispatchInterMbFieldWait(&f.ctx, 0) : DispatchInterMbFrameWait(&f.ctx, 3);
            EXPECT_EQ(r, 0);
            sawRelease = LoadAcquire(released);
        });
        StoreRelease(released, true);
        RowProgressPublish(&ref.rowProgress, 2);
        decoder.join();
        EXPECT_TRUE(sawRelease);
    }
}

}  // namespace
}  // namespace zx
