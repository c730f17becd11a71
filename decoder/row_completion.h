// Row completion of a picture decoded row by row while other threads predict from it: the
// border fill of finished reference lines, the completion step of the macroblock loops
// (strengths, deblocking with output into the picture's packed plane, border fill, row
// progress). The loops' readers wait by the rules of base/row_progress.h.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

struct LoopFilterContext;
struct Picture;

// Fills the borders next to the luma lines 16 rowFirst - 4 to 16 rowEnd - 4 (to the coded height
// when rowEnd reaches it; from line 0 when rowFirst is 0), the chroma lines half of those, and
// the 20 luma / 8 chroma lines above or below the picture when the range touches its first or
// last line. A field picture fills its own lines only.
void FillReferenceBorderRows(Picture* pic, uint32_t rowFirst, uint32_t rowEnd);

// Completes macroblock row r - 1 (r at least 1) of the loop filter's current picture after row
// r has been reconstructed: boundary strengths, deblocking (the finished lines go into the loop
// filter's output plane when it has one), border fill of a reference picture, and progress
// r - 2. With final set, r is the picture's row count: the last row is completed and the
// picture published as complete. A deblocking failure is returned before the fill and the
// progress.
Status FinishMacroblockRow(LoopFilterContext* lf, Picture* pic, uint32_t r, bool final);

}  // namespace zx
