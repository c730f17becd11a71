// Row progress of a picture that other threads predict from while it is being decoded: one
// value, with the mutex and condition its readers sleep on. The value v says that every
// macroblock row up to and including v is final (reconstructed, deblocked and, for a
// reference, border-filled), and so are the first kFinalLinesBeyondRow luma lines of row
// v + 1 (half as many chroma lines): luma lines up to 16 v + 27 of the record's own addressing.
// Only the last four lines of row v + 1 wait for the deblocking of row v + 2. -1 says nothing
// yet (the first row's completion also publishes -1, so readers never ask for less than 0),
// kRowsComplete the whole picture with its bottom border, which satisfies every wait. Every writer
// (the general slice decoders in wait mode, the macroblock loops, the completion of multi-picture
// threading) publishes through RowProgressPublish only after the rows' samples, borders and motion
// records are final, and every reader waits through RowProgressWaitAtLeast.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/thread.h"

namespace zx {

struct Picture;

// Row-progress value of a completely decoded picture.
inline constexpr int32_t kRowsComplete = 2147483647;
// Row-progress value of a picture with no final row yet.
inline constexpr int32_t kRowsNone = -1;
// Luma lines of row v + 1 final with row v: the writers deblock a row once the row below it is
// reconstructed, and that deblocking changes at most the last four lines of the row above.
inline constexpr int32_t kFinalLinesBeyondRow = 12;

// The least progress value that makes luma line `line` (and every line above it, and the
// chroma lines of the same rows) final, in the record's own addressing, for a line inside a
// picture: at least 0, since the border above the picture is filled with the first row.
// Inline: every inter partition of a threaded road asks it.
inline int32_t RowProgressForLine(int32_t line) {
    // The least v with line < 16 (v + 1) + kFinalLinesBeyondRow.
    const int32_t v = (line - kFinalLinesBeyondRow) >> 4;
    return v < 0 ? 0 : v;
}

struct RowProgress {
    int32_t value;  // read and written atomically (base/atomics.h)
    Mutex* mutex;
    Cond* cond;
};

// Value kRowsNone with its mutex and condition; kNoMemory leaves neither (destroy accepts it).
Status RowProgressCreate(RowProgress* p);
// Accepts a record whose creation failed or never ran.
void RowProgressDestroy(RowProgress* p);

// The value now (acquire: rows up to it may be read).
int32_t RowProgressValue(const RowProgress* p);
// Sets the value of a picture that nobody reads yet (a picture just taken from the pool).
void RowProgressReset(RowProgress* p, int32_t value);
// Stores value under the mutex (release) and wakes every waiter.
void RowProgressPublish(RowProgress* p, int32_t value);
void RowProgressComplete(RowProgress* p);
// Returns once the value is at least `needed`. While fewer than spinRows rows are missing the
// reader re-reads with a pause for a bounded time before it sleeps; spinRows below 1 always
// sleeps. A record without a condition (a placeholder picture) never waits.
void RowProgressWaitAtLeast(RowProgress* p, int32_t needed, int32_t spinRows = 0);

// Waits until the lines that a block of macroblock row mbY with vertical vector mvY (quarter
// samples) reads from frame ref are final: the block's last line moved by the vector and the
// three lines below it that the six-tap filter reads. Lines below the picture are final only
// once ref is complete.
void WaitForReferenceRowProgress(Picture* ref, int32_t mbY, int32_t mvY);
// The direct-mode wait of the loops: the co-located picture's progress reaches row mbY.
void WaitForColocatedRowProgress(Picture* colocated, int32_t mbY);

}  // namespace zx
