// Reference-row waits of the SSE2 inter drivers and the general slice decoders: a decoder
// thread blocks until a reference picture that another thread is still decoding has finished
// the macroblock rows that a motion vector of the current macroblock reaches.
//
// A published R says that rows 0..R are final and that row R + 1 is final but for its last
// four luma lines (base/row_progress.h); a reader asks for the least R that covers the last
// line it reads.
#pragma once

#include <cstdint>

#include "base/atomics.h"
#include "base/ref_view.h"
#include "base/row_progress.h"

namespace zx {

struct Picture;

// The macroblock row of the reader that holds the last luma line of a 16-line block of row mbY
// moved by the integer part of mvY (quarter samples): (16 mbY + (mvY >> 2) + 15) / 16, the
// division rounding toward zero. It is raised to 0, since a block above the picture still
// reads its first rows, and lowered to the last row of a picture of height16 lines.
int32_t NeededReferenceRow(int32_t mbY, int32_t mvY, int32_t height16);

// Returns once the value of p is at least `needed`. spinThreshold <= 0: under the mutex, waiting
// on the condition (the mutex is taken even when the value suffices). Otherwise a value that
// suffices returns at once without the lock; one fewer than spinThreshold rows short is re-read
// with acquire loads and a pause, for a bounded time, before the thread sleeps on the
// condition; a larger shortfall sleeps at once. A record without a mutex never waits.
void WaitForRowProgress(RowProgress* p, int32_t needed, int32_t spinThreshold);

// The progress value that every record of the view must reach before a block of row mbY
// with vertical vector mvY (quarter samples, in the view's addressing) reads the view: the
// record's value that makes final, in its own addressing, the block's last line moved by the
// vector and the three lines below it that the six-tap filter reads. kRowsComplete for a read
// that reaches below the picture; at least 0 for one above it.
int32_t ReferenceProgressFor(const RefView& view, int32_t mbY, int32_t mvY);

// The wait of one reference as a view: every progress record of the view reaches
// ReferenceProgressFor.
void WaitForReferenceView(const RefView& view, int32_t mbY, int32_t mvY, int32_t spinThreshold);

// Whether the rows that a block of row mbY with vertical vector mvY reads are final already,
// for a view with one progress record in its own addressing (a frame read as a frame); false
// otherwise, and whenever the caller must wait. The waits' fast path, without a call or a lock:
// on a threaded road every inter partition asks, and the rows are final for nearly all.
inline bool ReferenceRowsFinal(const RefView& v, int32_t mbY, int32_t mvY) {
    if (v.unit != ProgressUnit::kSame || v.progressCount != 1) return false;
    const int32_t value = LoadAcquire(v.progress[0]->value);
    const int64_t line = int64_t{16} * mbY + (mvY >> 2) + 15 + 3;
    if (line >= v.height16) return value == kRowsComplete;
    return value >= RowProgressForLine(static_cast<int32_t>(line < -16 ? -16 : line));
}

// The co-located and concealment waits on a picture read as a frame: whole macroblock rows,
// since they read motion records (final per row) or copy whole rows, up to the row of the
// block's last line moved by the vector.
void WaitForReferenceRows(Picture* ref, int32_t mbY, int32_t mvY, int32_t spinThreshold);

}  // namespace zx
