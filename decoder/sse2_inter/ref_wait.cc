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

int32_t ReferenceProgressFor(const RefView& v, int32_t mbY, int32_t mvY) {
    // The block's bottom line moved by the vector, and the three the six-tap filter reads below
    // it; chroma's one line below lies within the same rows.
    const int64_t line = int64_t{16} * mbY + (mvY >> 2) + 15 + 3;
    if (line >= v.height16) return kRowsComplete;
    int64_t own = line;
    switch (v.unit) {
        case ProgressUnit::kFieldOfFrame:
            // Frame line y is line y >> 1 of its field; the other field's lines above it are
            // no lower.
            own = line >> 1;
            break;
        case ProgressUnit::kFrameOfField:
            // Field line y is frame line 2 y or 2 y + 1.
            own = 2 * line + 1;
            break;
        case ProgressUnit::kSame:
            break;
    }
    return RowProgressForLine(static_cast<int32_t>(std::max<int64_t>(own, -16)));
}

void WaitForReferenceView(const RefView& v, int32_t mbY, int32_t mvY, int32_t spinThreshold) {
    const int32_t needed = ReferenceProgressFor(v, mbY, mvY);
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k) {
        WaitForRowProgress(v.progress[k], needed, spinThreshold);
    }
}

void WaitForReferenceRows(Picture* ref, int32_t mbY, int32_t mvY, int32_t spinThreshold) {
    RefView v;
    if (!MakeFrameRefView(ref, &v)) return;
    const int32_t needed = ProgressRowFor(v, NeededReferenceRow(mbY, mvY, v.height16));
    for (uint32_t k = 0; k < v.progressCount && k < 2; ++k) {
        WaitForRowProgress(v.progress[k], needed, spinThreshold);
    }
}

}  // namespace zx
