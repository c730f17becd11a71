// The planar macroblock prediction driver: per partition and list the reference, its clamped
// luma position, position index and chroma vector, then one routine per partition size and
// prediction kind (one template, fourteen instances): luma rows from the planes, chroma units
// from the CbCr plane, and for bi-predicted partitions both lists into temporaries and their
// rounded average.
#include <emmintrin.h>

#include <cstring>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "encoder/pred/planar_impl.h"
#include "encoder/pred/planar_pred.h"

namespace zx {

namespace {

using planar::Clamp;

// One list of one partition.
struct ListSetup {
    PlanarLumaPlanes planes;
    int32_t x;  // clamped luma position
    int32_t y;
    uint32_t p;
    const uint8_t* chroma;  // the reference's chromaOrigin
    uint32_t chromaStride;
    int32_t chromaW;  // bytes per chroma row of the picture area
    int32_t chromaH;  // chroma rows
    int32_t cx;       // byte column and row of the chroma block
    int32_t cy;
    uint32_t dx;
    uint32_t dy;
    alignas(16) int16_t weights[4][8];
};

void SetWeights(ListSetup* s) {
    const auto dx = static_cast<int16_t>(s->dx), dy = static_cast<int16_t>(s->dy);
    const int16_t w[4] = {static_cast<int16_t>((8 - dx) * (8 - dy)),
                          static_cast<int16_t>(dx * (8 - dy)), static_cast<int16_t>((8 - dx) * dy),
                          static_cast<int16_t>(dx * dy)};
    auto* out = reinterpret_cast<__m128i*>(s->weights);
    for (int k = 0; k < 4; ++k) _mm_store_si128(out + k, _mm_set1_epi16(w[k]));
}

// Eight bytes (four pairs) of n output rows from the plane at (x, y), inside the picture. kX,
// kY: the horizontal and vertical fractions are not zero; a zero one's taps weigh nothing and
// are not read (every sum stays below 2^15, so the order of the terms does not matter).
template <bool kX, bool kY>
void ChromaInlineRowsOf(uint8_t* dst, uint32_t pitch, const ListSetup& s, const uint8_t* src,
                        int rows) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(32);
    const auto* w = reinterpret_cast<const __m128i*>(s.weights);
    const auto widen = [&](const uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    __m128i a0 = widen(src), b0 = kX ? widen(src + 2) : zero;
    for (int r = 0; r < rows; ++r) {
        uint8_t* d = dst + ptrdiff_t{r} * pitch;
        const uint8_t* next = src + ptrdiff_t{r + 1} * s.chromaStride;
        if constexpr (!kX && !kY) {
            _mm_storel_epi64(
                reinterpret_cast<__m128i*>(d),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(next - s.chromaStride)));
            continue;
        }
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a0, w[0]), round);
        if constexpr (kX) sum = _mm_add_epi16(sum, _mm_mullo_epi16(b0, w[1]));
        if constexpr (kY) {
            const __m128i a1 = widen(next);
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(a1, w[2]));
            if constexpr (kX) {
                const __m128i b1 = widen(next + 2);
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(b1, w[3]));
                b0 = b1;
            }
            a0 = a1;
        } else {
            a0 = widen(next);
            b0 = widen(next + 2);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d),
                         _mm_packus_epi16(_mm_srli_epi16(sum, 6), zero));
    }
}

void ChromaInlineRows(uint8_t* dst, uint32_t pitch, const ListSetup& s, int32_t x, int32_t y,
                      int rows) {
    const uint8_t* src = s.chroma + ptrdiff_t{y} * s.chromaStride + x;
    if (s.dx) {
        if (s.dy) {
            ChromaInlineRowsOf<true, true>(dst, pitch, s, src, rows);
        } else {
            ChromaInlineRowsOf<true, false>(dst, pitch, s, src, rows);
        }
    } else if (s.dy) {
        ChromaInlineRowsOf<false, true>(dst, pitch, s, src, rows);
    } else {
        ChromaInlineRowsOf<false, false>(dst, pitch, s, src, rows);
    }
}

// An 8-byte unit of n rows through the clamping tiles.
void ChromaEdgeUnit8(uint8_t* dst, uint32_t pitch, const ListSetup& s, int32_t x, int32_t y,
                     int rows) {
    for (int r = 0; r < rows; r += 2) {
        for (int c = 0; c < 8; c += 4) {
            ChromaBilinear2x2EdgeU8(dst + ptrdiff_t{r} * pitch + c, pitch, s.chroma, s.chromaStride,
                                    s.dx, s.dy, x + c, y + r, s.chromaW, s.chromaH);
        }
    }
}

bool Inside8(const ListSetup& s, int32_t x, int32_t y, int rows) {
    return x >= 0 && x <= s.chromaW - 12 && y >= 0 && y <= s.chromaH - (rows + 1);
}
bool Inside4(const ListSetup& s, int32_t x, int32_t y) {
    return x >= 0 && x <= s.chromaW - 6 && y >= 0 && y <= s.chromaH - 3;
}

// The chroma block of a partition of width W (bytes) and R rows from each list into dst[l]
// (pitch[l]); the window decision of each unit is made jointly for the lists.
template <int W, int R, int N>
void PredictChroma(const ListSetup* const s[N], uint8_t* const dst[N], const uint32_t pitch[N]) {
    if constexpr (W >= 8) {
        for (int u = 0; u < W / 8; ++u) {
            bool inside = true;
            for (int l = 0; l < N; ++l)
                inside = inside && Inside8(*s[l], s[l]->cx + 8 * u, s[l]->cy, R);
            for (int l = 0; l < N; ++l) {
                const ListSetup& ls = *s[l];
                uint8_t* d = dst[l] + 8 * u;
                if (!inside) {
                    ChromaEdgeUnit8(d, pitch[l], ls, ls.cx + 8 * u, ls.cy, R);
                } else if (R == 2) {
                    ChromaBilinear4x2U8(
                        d, pitch[l], ls.chroma + ptrdiff_t{ls.cy} * ls.chromaStride + ls.cx + 8 * u,
                        ls.chromaStride, &ls.weights[0][0]);
                } else {
                    ChromaInlineRows(d, pitch[l], ls, ls.cx + 8 * u, ls.cy, R);
                }
            }
        }
    } else {
        for (int t = 0; t < R; t += 2) {
            bool inside = true;
            for (int l = 0; l < N; ++l) inside = inside && Inside4(*s[l], s[l]->cx, s[l]->cy + t);
            for (int l = 0; l < N; ++l) {
                const ListSetup& ls = *s[l];
                uint8_t* d = dst[l] + ptrdiff_t{t} * pitch[l];
                if (inside) {
                    ChromaBilinear2x2U8(d, pitch[l],
                                        ls.chroma + ptrdiff_t{ls.cy + t} * ls.chromaStride + ls.cx,
                                        ls.chromaStride, ls.dx, ls.dy);
                } else {
                    ChromaBilinear2x2EdgeU8(d, pitch[l], ls.chroma, ls.chromaStride, ls.dx, ls.dy,
                                            ls.cx, ls.cy + t, ls.chromaW, ls.chromaH);
                }
            }
        }
    }
}

// Rows of bytes (a + b + 1) >> 1 of two pitch-16 temporaries into the destination.
template <int W>
void AverageRows(uint8_t* dst, uint32_t pitch, const uint8_t* a, const uint8_t* b, int rows) {
    for (int r = 0; r < rows; ++r) {
        const __m128i v =
            _mm_avg_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(a + 16 * r)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(b + 16 * r)));
        uint8_t* d = dst + ptrdiff_t{r} * pitch;
        if constexpr (W == 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
        } else if constexpr (W == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        } else {
            simd::Store4(d, v);
        }
    }
}

// The chroma of one partition of W x H luma samples: single-list into the destination, or both
// lists into temporaries and their average.
template <int W, int H, bool kBi>
void PartitionChroma(const ListSetup* lists, uint8_t* chroma, uint32_t chromaPitch) {
    if constexpr (!kBi) {
        const ListSetup* const sl[1] = {&lists[0]};
        uint8_t* const d[1] = {chroma};
        const uint32_t p[1] = {chromaPitch};
        PredictChroma<W, H / 2, 1>(sl, d, p);
    } else {
        alignas(16) uint8_t chromaTemp[2][128];
        const ListSetup* const sl[2] = {&lists[0], &lists[1]};
        uint8_t* const d[2] = {chromaTemp[0], chromaTemp[1]};
        const uint32_t p[2] = {16, 16};
        PredictChroma<W, H / 2, 2>(sl, d, p);
        AverageRows<W>(chroma, chromaPitch, chromaTemp[0], chromaTemp[1], H / 2);
    }
}

// The luma of both lists of a bi-predicted W x H partition into blocks[0] and blocks[1]
// (pitch 16; rowWidth 16 writes whole rows).
template <int W, int H>
void BiLumaLists(const ListSetup* lists, uint8_t* const blocks[2], uint32_t rowWidth) {
    for (int l = 0; l < 2; ++l) {
        const ListSetup& s = lists[l];
        PredictLumaPartitionPlanar(&s.planes, s.x, s.y, s.p, W, H, blocks[l], 16, rowWidth);
    }
}

// One partition of W x H luma samples: single-list into the destination, or both lists into
// temporaries and their average.
template <int W, int H, bool kBi>
void PredictPartition(const ListSetup* lists, uint8_t* luma, uint32_t lumaPitch, uint8_t* chroma,
                      uint32_t chromaPitch) {
    if constexpr (!kBi) {
        const ListSetup& s = lists[0];
        PredictLumaPartitionPlanar(&s.planes, s.x, s.y, s.p, W, H, luma, lumaPitch, W);
    } else {
        alignas(16) uint8_t lumaTemp[2][256];
        uint8_t* const blocks[2] = {lumaTemp[0], lumaTemp[1]};
        BiLumaLists<W, H>(lists, blocks, 16);
        AverageRows<W>(luma, lumaPitch, lumaTemp[0], lumaTemp[1], H);
    }
    PartitionChroma<W, H, kBi>(lists, chroma, chromaPitch);
}

using PartitionRoutine = void (*)(const ListSetup*, uint8_t*, uint32_t, uint8_t*, uint32_t);

template <bool kBi>
PartitionRoutine RoutineOf(uint32_t w, uint32_t h) {
    switch (w << 8 | h) {
        case 16 << 8 | 16:
            return PredictPartition<16, 16, kBi>;
        case 16 << 8 | 8:
            return PredictPartition<16, 8, kBi>;
        case 8 << 8 | 16:
            return PredictPartition<8, 16, kBi>;
        case 8 << 8 | 8:
            return PredictPartition<8, 8, kBi>;
        case 8 << 8 | 4:
            return PredictPartition<8, 4, kBi>;
        case 4 << 8 | 8:
            return PredictPartition<4, 8, kBi>;
        case 4 << 8 | 4:
            return PredictPartition<4, 4, kBi>;
        default:
            return nullptr;
    }
}

// The set-up of one list of partition (px, py): false when the reference is missing.
bool SetUpList(const SliceMbContext* ctx, uint32_t list, uint8_t refIdx, const int16_t mv[2],
               int32_t px, int32_t py, ListSetup* s) {
    Picture* const* refs = list ? ctx->refList1 : ctx->refList0;
    if (!refs || refIdx >= kRefIdxUnused || !refs[refIdx]) return false;
    const Picture* ref = refs[refIdx];
    const PictureBuffer& b = ref->pictureBuffer;
    if (!b.halfPelCache[0] || !HalfPelCacheCreated(b.halfPelCache[0])) return false;
    planar::EnsurePlanesBuilt(ref);
    s->planes = planar::PlanesOf(ref);
    const int32_t mvx = mv[0], mvy = mv[1];
    s->x = Clamp(static_cast<int32_t>(16 * ctx->mbX) + px + (mvx >> 2), -19, s->planes.xLimit);
    s->y = Clamp(static_cast<int32_t>(16 * ctx->mbY) + py + (mvy >> 2), -19, s->planes.yLimit);
    s->p = static_cast<uint32_t>((mvx & 3) << 2 | (mvy & 3));
    int32_t parity = 0;
    if (ctx->fieldPic) {
        if (!ctx->bottomField && b.bottomField) parity = -2;
        if (ctx->bottomField && !b.bottomField) parity = 2;
    }
    const auto cmvy = static_cast<int16_t>(mvy + parity);
    s->chroma = b.chromaOrigin;
    s->chromaStride = b.chromaStride;
    s->chromaW = static_cast<int32_t>(b.chromaAlignedWidth);
    s->chromaH = static_cast<int32_t>(b.chromaAlignedHeight);
    s->cx = static_cast<int32_t>(16 * ctx->mbX) + px + 2 * (mvx >> 3);
    s->cy = static_cast<int32_t>(8 * ctx->mbY) + py / 2 + (cmvy >> 3);
    s->dx = static_cast<uint32_t>(mvx & 7);
    s->dy = static_cast<uint32_t>(cmvy & 7);
    SetWeights(s);
    return true;
}

// Calls route(i, w, h, bi, lists, luma, chroma) for every partition of the current candidate
// in `parts` (bit i: partition i) that has a usable prediction code, size and references, with
// the destination pointers of its rectangle.
template <typename Route>
void WalkPartitions(SliceMbContext* ctx, const MbPlaneDesc* dst, Route route,
                    uint32_t parts = 0xFFFFu) {
    const MbPredState* ps = ctx->predState;
    const uint32_t n = ps->partCount;
    if (n == 0) return;
    const uint32_t shape = ps->parts[0].shapeCode;
    const PartitionRecord* motion = ctx->curRecord ? ctx->curRecord->motion : nullptr;
    if (shape >= kShapeCodeCount || !motion || n > 16) return;
    const PartitionShapeRecord& sr = PartitionShapeTable[shape];
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t first = sr.firstBlock[i];
        if (first >= 16) break;
        if (!(parts >> i & 1)) continue;
        const uint32_t w = sr.size[i][0], h = sr.size[i][1];
        const int32_t px = kBlock4x4PelX[first], py = kBlock4x4PelY[first];
        const PartitionRecord& r = ps->parts[i];
        const PartitionRecord& m = motion[i];
        const uint32_t pc = r.predCode;
        if (pc < kPredL0 || pc > kPredBi) continue;
        const bool bi = pc == kPredBi;
        if (!(bi ? RoutineOf<true>(w, h) : RoutineOf<false>(w, h))) continue;
        ListSetup lists[2];
        bool ok;
        if (bi) {
            ok = SetUpList(ctx, 0, r.refIdxL0, m.mvL0, px, py, &lists[0]) &&
                 SetUpList(ctx, 1, r.refIdxL1, m.mvL1, px, py, &lists[1]);
        } else {
            const uint32_t list = pc - kPredL0;
            ok = SetUpList(ctx, list, list ? r.refIdxL1 : r.refIdxL0, list ? m.mvL1 : m.mvL0, px,
                           py, &lists[0]);
        }
        if (!ok) continue;
        route(i, w, h, bi, px, py, lists, dst->luma + ptrdiff_t{py} * dst->lumaPitch + px,
              dst->chroma + ptrdiff_t{py / 2} * dst->chromaPitch + px);
    }
}

// Whether the candidate is four bi-predicted 8x8 partitions (the layout whose list predictions
// are gathered in the scratch blocks and averaged once).
bool AllBi8x8(const SliceMbContext* ctx) {
    const MbPredState* ps = ctx->predState;
    if (ps->partCount != 4 || ps->parts[0].shapeCode != kShapeCodeAll8x8) return false;
    for (int i = 0; i < 4; ++i)
        if (ps->parts[i].predCode != kPredBi) return false;
    return true;
}

}  // namespace

void PredictInterMbPartsPlanarSse2(SliceMbContext* ctx, const MbPlaneDesc* dst, uint32_t parts) {
    WalkPartitions(
        ctx, dst,
        [&](uint32_t, uint32_t w, uint32_t h, bool bi, int32_t, int32_t, const ListSetup* lists,
            uint8_t* luma, uint8_t* chroma) {
            const PartitionRoutine routine = bi ? RoutineOf<true>(w, h) : RoutineOf<false>(w, h);
            routine(lists, luma, dst->lumaPitch, chroma, dst->chromaPitch);
        },
        parts);
}

void PredictInterMbPlanarSse2(SliceMbContext* ctx, const MbPlaneDesc* dst) {
    PredictInterMbPartsPlanarSse2(ctx, dst, 0xFFFFu);
}

void PredictInterMbPlanarToBufferSse2(SliceMbContext* ctx, const MbPlaneDesc* dst,
                                      uint32_t lumaPresent, uint8_t* scratch) {
    const bool gather8x8 = AllBi8x8(ctx);
    uint8_t* const blocks[2] = {scratch, scratch + 256};
    WalkPartitions(ctx, dst,
                   [&](uint32_t i, uint32_t w, uint32_t h, bool bi, int32_t px, int32_t py,
                       const ListSetup* lists, uint8_t* luma, uint8_t* chroma) {
                       if (!bi && w == 16 && lumaPresent != 0) {
                           // The motion search left this block's luma in the destination.
                           if (h == 16) {
                               PartitionChroma<16, 16, false>(lists, chroma, dst->chromaPitch);
                           } else {
                               PartitionChroma<16, 8, false>(lists, chroma, dst->chromaPitch);
                           }
                       } else if (bi && w == 16 && h == 16) {
                           BiLumaLists<16, 16>(lists, blocks, 16);
                           AverageRows<16>(luma, dst->lumaPitch, blocks[0], blocks[1], 16);
                           PartitionChroma<16, 16, true>(lists, chroma, dst->chromaPitch);
                       } else if (bi && w == 8 && h == 8 && gather8x8) {
                           const ptrdiff_t at = ptrdiff_t{16} * py + px;
                           uint8_t* const rect[2] = {blocks[0] + at, blocks[1] + at};
                           BiLumaLists<8, 8>(lists, rect, 8);
                           PartitionChroma<8, 8, true>(lists, chroma, dst->chromaPitch);
                           if (i == 3)
                               AverageRows<16>(dst->luma, dst->lumaPitch, blocks[0], blocks[1], 16);
                       } else {
                           // Every other partition as the planar driver predicts it (the same
                           // samples).
                           const PartitionRoutine routine =
                               bi ? RoutineOf<true>(w, h) : RoutineOf<false>(w, h);
                           routine(lists, luma, dst->lumaPitch, chroma, dst->chromaPitch);
                       }
                   });
}

}  // namespace zx
