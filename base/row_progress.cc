// Row progress: publish, wait, complete.
#include "base/row_progress.h"

#include <emmintrin.h>

#include "base/atomics.h"
#include "base/picture.h"
#include "base/wait_timeline.h"

namespace zx {
namespace {

// Pauses of a spinning reader before it falls back to the condition: long enough to ride out
// the few microseconds a writer needs for the next row, short enough that a descheduled writer
// does not cost a core.
constexpr int kSpinPauses = 4096;

}  // namespace

Status RowProgressCreate(RowProgress* p) {
    p->value = kRowsNone;
    p->mutex = MutexCreate();
    p->cond = CondCreate();
    if (p->mutex && p->cond) return Status::kOk;
    // Either creation can fail alone, so the one that succeeded is released and both pointers end
    // null.
    RowProgressDestroy(p);
    return Status::kNoMemory;
}

void RowProgressDestroy(RowProgress* p) {
    MutexDestroy(p->mutex);
    CondDestroy(p->cond);
    p->mutex = nullptr;
    p->cond = nullptr;
}

int32_t RowProgressValue(const RowProgress* p) { return LoadAcquire(p->value); }

void RowProgressReset(RowProgress* p, int32_t value) { StoreRelease(p->value, value); }

void RowProgressPublish(RowProgress* p, int32_t value) {
    if (p->mutex) (void)MutexLock(p->mutex);
    // Storing under the mutex keeps the broadcast from falling between a waiter's check and its
    // sleep, where it would be lost.
    StoreRelease(p->value, value);
    if (p->cond) (void)CondBroadcast(p->cond);
    if (p->mutex) (void)MutexUnlock(p->mutex);
}

void RowProgressComplete(RowProgress* p) { RowProgressPublish(p, kRowsComplete); }

void RowProgressWaitAtLeast(RowProgress* p, int32_t needed, int32_t spinRows) {
    const int32_t now = LoadAcquire(p->value);
    if (now >= needed || !p->mutex || !p->cond) return;
    // Widened because kRowsComplete minus kRowsNone does not fit in int32_t.
    if (spinRows > 0 && int64_t{needed} - now < spinRows) {
        for (int i = 0; i < kSpinPauses; ++i) {
            _mm_pause();
            if (LoadAcquire(p->value) >= needed) return;
        }
    }
    const uint64_t asleep = kWaitTimeline ? WaitTimelineNow() : 0;
    {
        // Relaxed reads suffice below, since RowProgressPublish stores under this same mutex; the
        // loop sleeps again after a wake-up for too low a row.
        MutexGuard guard(p->mutex);
        while (LoadRelaxed(p->value) < needed) (void)CondWait(p->cond, p->mutex);
    }
    if constexpr (kWaitTimeline) {
        ThreadWaits& w = CurrentThreadWaits();
        w.rowWaitNs += WaitTimelineNow() - asleep;
        ++w.rowWaits;
        // A wait for completion counts as one missing row, or the sentinel would swamp the sum.
        w.rowsMissing += needed == kRowsComplete ? 1 : static_cast<uint64_t>(int64_t{needed} - now);
    }
}

void WaitForReferenceRowProgress(Picture* ref, int32_t mbY, int32_t mvY) {
    // With mbY 2 and mvY -5 the shift floors to -2, so line is 32 - 2 + 18 = 48 and row 2 is asked
    // for.
    const int64_t line = int64_t{16} * mbY + (mvY >> 2) + 15 + 3;
    const bool below = line >= static_cast<int64_t>(ref->pictureBuffer.height + 15) / 16 * 16;
    RowProgressWaitAtLeast(&ref->rowProgress,
                           below ? kRowsComplete : RowProgressForLine(static_cast<int32_t>(line)));
}

void WaitForColocatedRowProgress(Picture* colocated, int32_t mbY) {
    RowProgressWaitAtLeast(&colocated->rowProgress, mbY);
}

}  // namespace zx
