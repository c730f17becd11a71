// Reference-row waits of the SSE2 inter drivers and the general slice decoders: a decoder
// thread blocks until a reference picture that another thread is still decoding has finished
// the macroblock rows that a motion vector of the current macroblock reaches.
//
// The writer publishes r - 1 on the picture's RowProgress once row r is deblocked and its
// borders filled, and kRowsComplete when the picture is done: a published R says that rows
// 0..R are final and that row R + 1 is final but for its bottom lines, which covers the three
// lines the interpolation filters read below a block.
#pragma once

#include <cstdint>

#include "base/ref_view.h"

namespace zx {

struct Picture;
struct RowProgress;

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

// The wait of one reference as a view: every progress record of the view reaches the rows of
// the view's own addressing that the block needs.
void WaitForReferenceView(const RefView& view, int32_t mbY, int32_t mvY, int32_t spinThreshold);

// The same for a picture read as a frame.
void WaitForReferenceRows(Picture* ref, int32_t mbY, int32_t mvY, int32_t spinThreshold);

// The macroblock loops' rule on a view: rows up to ((16 mbY + (mvY >> 2) + 15) >> 4) + 1 of the
// view's addressing, the sum shifted as unsigned, so that a block above the reference waits for
// the complete picture; an unlocked acquire read first, then the condition, never spinning.
void WaitForReferenceViewLoopRows(const RefView& view, int32_t mbY, int32_t mvY);

}  // namespace zx
