// Inline pieces of the planar luma prediction shared by the prediction drivers and the motion
// searches' planar predictions and SADs: the planes of a reference, the operands of a
// quarter-sample position and the SSE2 rows over them.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "base/shape.h"
#include "encoder/pred/planar_pred.h"
#include "inter/half_sample_planes.h"

namespace zx::planar {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The planes of a reference picture's frame cache (created; built or pending).
inline PlanarLumaPlanes PlanesOf(const Picture* ref) {
    const PictureBuffer& b = ref->pictureBuffer;
    const HalfPelCache* c = b.halfPelCache[0];
    const uint32_t s = b.lumaStride;
    const ptrdiff_t origin = ptrdiff_t{32} * s + 32;
    return {{c->lumaOrigin, c->planes[kHalfPelHorizontal] + origin,
             c->planes[kHalfPelVertical] + origin, c->planes[kHalfPelCentre] + origin},
            s,
            static_cast<int32_t>(b.alignedWidth) + 2,
            static_cast<int32_t>(b.alignedHeight) + 2};
}

// Completes the planar build of a created cache when it is still pending.
inline void EnsurePlanesBuilt(const Picture* ref) {
    HalfPelCache* c = ref->pictureBuffer.halfPelCache[0];
    if (PlanarLayoutPending(c)) EnsureHalfPelPlanesBuilt(c);
}

// The one or two operand rows of position p for the block at (x, y).
struct Operands {
    const uint8_t* a;
    const uint8_t* b;  // null: copy a
};

inline const uint8_t* SampleAt(const PlanarLumaPlanes& l, QpelSample s, int32_t x, int32_t y) {
    const int32_t x1 = x + 1 < l.xLimit ? x + 1 : l.xLimit;
    const int32_t y1 = y + 1 < l.yLimit ? y + 1 : l.yLimit;
    const auto at = [&](int plane, int32_t c, int32_t r) {
        return l.plane[plane] + ptrdiff_t{r} * l.stride + c;
    };
    switch (s) {
        case QpelSample::kFullG:
            return at(0, x, y);
        case QpelSample::kFullH:
            return at(0, x1, y);
        case QpelSample::kFullM:
            return at(0, x, y1);
        case QpelSample::kHalfB:
            return at(1, x, y);
        case QpelSample::kHalfH:
            return at(2, x, y);
        case QpelSample::kHalfJ:
            return at(3, x, y);
        case QpelSample::kHalfS:
            return at(1, x, y1);
        case QpelSample::kHalfM:
            return at(2, x1, y);
        default:
            return nullptr;
    }
}

inline Operands OperandsOf(const PlanarLumaPlanes& l, int32_t x, int32_t y, uint32_t p) {
    const QpelCaseInfo& c = kQpelCases[p & 15];
    return {SampleAt(l, c.first, x, y), SampleAt(l, c.second, x, y)};
}

// Row r of the prediction (16 bytes).
inline __m128i Row(const Operands& o, uint32_t stride, int r) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.a + ptrdiff_t{r} * stride));
    if (!o.b) return a;
    return _mm_avg_epu8(
        a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(o.b + ptrdiff_t{r} * stride)));
}

}  // namespace zx::planar
