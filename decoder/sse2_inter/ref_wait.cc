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
    RowProgressWaitAtLeast(p, needed, spinThreshold);
}

void WaitForReferenceView(const RefView& v, int32_t mbY, int32_t mvY, int32_t spinThreshold) {
    const int32_t row = NeededReferenceRow(mbY, mvY, v.height16);
    const int32_t needed = ProgressRowFor(v, row);
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k) {
        WaitForRowProgress(v.progress[k], needed, spinThreshold);
    }
}

int32_t LoopNeededReferenceRow(int32_t mbY, int32_t mvY, int32_t height16) {
    const int64_t sum = int64_t{16} * mbY + (mvY >> 2) + 15;
    if (sum < 0) return kRowsComplete;
    const int64_t row = (sum >> 4) + 1;
    return row > (height16 >> 4) - 1 ? kRowsComplete : static_cast<int32_t>(row);
}

void WaitForLoopReferenceView(const RefView& v, int32_t mbY, int32_t mvY) {
    const int32_t row = LoopNeededReferenceRow(mbY, mvY, v.height16);
    const int32_t needed = row == kRowsComplete ? kRowsComplete : ProgressRowFor(v, row);
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k) {
        RowProgressWaitAtLeast(v.progress[k], needed);
    }
}

void WaitForReferenceRows(Picture* ref, int32_t mbY, int32_t mvY, int32_t spinThreshold) {
    RefView v;
    if (MakeFrameRefView(ref, &v)) WaitForReferenceView(v, mbY, mvY, spinThreshold);
}

}  // namespace zx
