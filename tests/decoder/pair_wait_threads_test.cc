// Reference waits of macroblock pairs: a decoding thread waits until another thread has
// published the reference rows a macroblock of a pair reads, counted the way the reference
// publishes them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "base/atomics.h"
#include "base/mb_types.h"
#include "base/row_progress.h"
#include "decoder/zero_motion.h"
#include "inter/inter_dispatch.h"
#include "tests/inter/inter_dispatch_fixture.h"

namespace zx {
namespace {

// Runs wait on a second thread, lets it block for a while, then publishes `value` on p: the
// wait must not have returned before.
void ExpectHeldUntilPublished(const std::function<void()>& wait, RowProgress* p, int32_t value) {
    bool released = false;
    bool sawRelease = false;
    std::thread decoder([&] {
        wait();
        sawRelease = LoadAcquire(released);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    StoreRelease(released, true);
    RowProgressPublish(p, value);
    decoder.join();
    EXPECT_TRUE(sawRelease);
}

// A field macroblock of a pair reads both fields of a field-coded reference frame, each of
// which publishes its own field rows: the wait holds until the second field's record reaches
// the rows too, although the first field is complete.
TEST(PairWaits, FieldMacroblockWaitsForBothFieldsOfAFieldCodedReference) {
    test::DispatchFixture f;
    Picture second{};
    ASSERT_EQ(RowProgressCreate(&f.ref.pic.rowProgress), Status::kOk);
    ASSERT_EQ(RowProgressCreate(&second.rowProgress), Status::kOk);
    PictureBuffer& b = f.ref.pic.pictureBuffer;
    b.fieldBaseHeights = 1;
    b.baseAlignedHeight = b.alignedHeight / 2;
    f.ref.pic.fieldPartner = &second;
    second.fieldPartner = &f.ref.pic;
    RowProgressReset(&f.ref.pic.rowProgress, kRowsComplete);
    RowProgressReset(&second.rowProgress, 0);
    // The top field macroblock of pair (1, 0): its 16 field lines and the filter's reach below
    // end in frame row 2, field row 1 of each field.
    f.ctx.mbaffFrame = 1;
    f.ctx.fieldMode = 2;
    f.ctx.mbY = 0;
    f.ctx.mbAddr = 2;
    ExpectHeldUntilPublished([&] { WaitForMbReferenceRows(&f.ctx, true); }, &second.rowProgress, 1);
    RowProgressDestroy(&second.rowProgress);
}

// The co-located macroblocks of a pair lie in both rows of the pair: a direct macroblock of the
// top pair row waits for frame row 1 of the co-located frame, whichever macroblock of the pair
// it is.
TEST(PairWaits, DirectMacroblockOfAPairWaitsForBothRowsOfThePair) {
    for (const uint32_t mbAddr : {0u, 1u, 5u}) {
        SCOPED_TRACE(mbAddr);
        test::DispatchFixture f;
        ASSERT_EQ(RowProgressCreate(&f.ref.pic.rowProgress), Status::kOk);
        RowProgressReset(&f.ref.pic.rowProgress, 0);
        f.info.mbClass = kMbB;
        f.ps->parts[0].predCode = kPredDirect;
        f.ctx.colPicture = &f.ref.pic;
        f.ctx.mbaffFrame = 1;
        f.ctx.mbAddr = mbAddr;
        ExpectHeldUntilPublished([&] { WaitForColocatedRows(&f.ctx, 0); }, &f.ref.pic.rowProgress,
                                 1);
    }
}

}  // namespace
}  // namespace zx
