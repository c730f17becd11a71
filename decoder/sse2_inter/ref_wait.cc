#include "decoder/sse2_inter/ref_wait.h"

#include <algorithm>

#include "base/atomics.h"
#include "base/picture.h"
#include "base/row_progress.h"
#include "base/thread.h"

namespace zx {

int32_t NeededReferenceRow(int32_t mbY, int32_t mvY, int32_t height16) {
    const int32_t x = 16 * mbY + (mvY >> 2) + 15;
    const int32_t last = (height16 >> 4) - 1;
    return std::max(std::min(x / 16, last), 0);
}

void WaitForRowProgress(RowProgress* p, int32_t needed, int32_t spinThreshold) {
    if (!p->mutex || !p->cond) return;
    if (spinThreshold > 0) {
        RowProgressWaitAtLeast(p, needed, spinThreshold);
        return;
    }
    MutexGuard guard(p->mutex);
    while (LoadRelaxed(p->value) < needed) (void)CondWait(p->cond, p->mutex);
}

void WaitForReferenceView(const RefView& v, int32_t mbY, int32_t mvY, int32_t spinThreshold) {
    const int32_t row = NeededReferenceRow(mbY, mvY, v.height16);
    const int32_t needed = ProgressRowFor(v, row);
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k) {
        WaitForRowProgress(v.progress[k], needed, spinThreshold);
    }
}

void WaitForReferenceViewLoopRows(const RefView& v, int32_t mbY, int32_t mvY) {
    const int32_t sum = 16 * mbY + (mvY >> 2) + 15;
    const int32_t needed = sum < 0 ? kRowsComplete : ProgressRowFor(v, (sum >> 4) + 1);
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k) {
        RowProgressWaitAtLeast(v.progress[k], needed);
    }
}

void WaitForReferenceRows(Picture* ref, int32_t mbY, int32_t mvY, int32_t spinThreshold) {
    RefView v;
    if (MakeFrameRefView(ref, &v)) WaitForReferenceView(v, mbY, mvY, spinThreshold);
}

}  // namespace zx
