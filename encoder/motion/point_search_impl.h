// Helpers shared by the point-table search's source files (not a public header): vector
// arithmetic, the whole-sample plane of a reference, and the table stage (the SADs of the table
// points, filled once per macroblock, list and reference, and their costs).
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/mv_word.h"
#include "encoder/motion/point_search.h"
#include "encoder/pred/planar_impl.h"

namespace zx::point_search {

using mv_word::Pack;
using mv_word::X;
using mv_word::Y;
// Per-component 16-bit sum.
inline uint32_t AddMv(uint32_t a, uint32_t b) { return Pack(X(a) + X(b), Y(a) + Y(b)); }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline uint32_t ClampMv(uint32_t v) {
    return Pack(Clamp(X(v), -2048, 2047), Clamp(Y(v), -2048, 2047));
}

// Reference r of the list (none past the list).
inline Picture* RefPicture(const EncoderMbContext* mb, uint32_t list, uint32_t r) {
    Picture** l = list ? mb->refList1 : mb->refList0;
    return l && r < 34 ? l[r] : nullptr;
}

// The eight points of a square ring around its centre, (dx, dy) in steps.
inline constexpr int8_t kRingPattern[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                              {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

FullSamples FullSamplesOf(const MotionSearchParams* p);
// The same looked up once per macroblock into the entry of the reference.
const FullSamples& FullSamplesOf(const MotionSearchParams* p, ReferenceSearchEntry* e);
// The SADs of every block array of the macroblock at up to eight vectors: lane j of array a
// (at base + a x stride) for vector j, lanes past `count` repeating the last vector.
void BatchSads(const MotionSearchParams* p, const FullSamples& f, const uint32_t* vs,
               uint32_t count, uint16_t* base, size_t stride);
// The same at the eight points of kRingPattern x step around centre (quarter samples).
void BatchRingSads(const MotionSearchParams* p, const FullSamples& f, uint32_t centre,
                   uint32_t step, uint16_t* base, size_t stride);
// The table SADs of the first n points of the entry around centre (quarter samples).
void FillTableSads(const MotionSearchParams* p, ReferenceSearchEntry* e, uint32_t centre,
                   uint32_t n);
// EvaluatePointCosts over the first n table points of array a (with the tie-break). Seeded, the
// rows start from the cost of a point of the table (the same result, fewer rows priced).
void EvaluateTablePoints(const MotionSearchParams* p, const ReferenceSearchEntry* e, uint32_t a,
                         uint32_t n, uint32_t centre, uint32_t* bestMv, uint32_t* bestCost,
                         uint32_t* tie, bool seeded = true);

}  // namespace zx::point_search
