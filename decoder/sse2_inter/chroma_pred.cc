/*
 * Predicts interleaved CbCr blocks by H.264 bilinear eighth-sample interpolation, as 16-bit
 * samples or as packed bytes. Selector functions turn a luma partition shape into a fixed-size
 * instantiation, and the caller runs the returned pointer with a source, a weight set from the
 * shared constant table and a fraction code. That code is 16 dx + dy while the table index is 8 dx
 * + dy, so the two must be built separately from the same fraction. The SSE2 byte forms branch on
 * the code to drop zero terms or use averages; the plain forms ignore it and evaluate the full
 * rule from the weights.
 */
#include "decoder/sse2_inter/chroma_pred.h"

#include <emmintrin.h>

#include <array>
#include <cstddef>

namespace zx {

namespace {

// Scalar reference of the rule, one byte position at a time. dstPitch counts bytes although dst
// points to 16-bit samples, hence the cast through uint8_t when stepping rows. All four terms are
// read even where a weight is 0, so row number rows and two bytes past the block's width must be
// readable for every fraction.
void BilinearPlain(uint16_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t stride,
                   int bytes, int rows, const ChromaWeights& w) {
    const int32_t a = w.w[0][0], b = w.w[1][0], c = w.w[2][0], d = w.w[3][0];
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s0 = src + r * stride;
        const uint8_t* s1 = s0 + stride;
        uint16_t* o = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + r * dstPitch);
        for (int k = 0; k < bytes; ++k) {
            // The neighbour is at k + 2 because Cb and Cr alternate; k + 1 would mix the two
            // components. The weights sum to 64, so the result stays within 0..255: at most (64 *
            // 255 + 32) >> 6 = 255.
            o[k] = static_cast<uint16_t>(
                (a * s0[k] + b * s0[k + 2] + c * s1[k] + d * s1[k + 2] + 32) >> 6);
        }
    }
}

// Eight (or four) bytes from p widened to 16 bits.
template <int N>
inline __m128i Widened(const uint8_t* p) {
    if constexpr (N == 8) {
        return simd::WidenLo(simd::Load8(p));
    } else {
        return simd::WidenLo(simd::Load4(p));
    }
}

// N 16-bit lanes (8 or 4) of v stored as they are or, when Bytes, as bytes.
template <int N, bool Bytes>
inline void StoreLanes(uint8_t* d, __m128i v) {
    if constexpr (Bytes) {
        // PackU8 gets v twice because only the low N bytes are stored. The lanes already hold
        // 0..255, so packing loses nothing.
        if constexpr (N == 8) {
            simd::Store8(d, simd::PackU8(v, v));
        } else {
            simd::Store4(d, simd::PackU8(v, v));
        }
    } else if constexpr (N == 8) {
        simd::Store16(d, v);
    } else {
        // Four 16-bit lanes are 8 bytes, so the widened four-lane form stores 8 bytes, not 4.
        simd::Store8(d, v);
    }
}

// Which terms of the bilinear rule a fraction has: all four, or two when dy is 0 (A and B) or
// dx is 0 (A and C); the missing terms' weights are 0, so the sums are the same.
enum class Taps { kFour, kAcross, kDown };

// N bytes (8 or 4) of every row, by the bilinear rule; each source row is read once.
template <int N, bool Bytes = false, Taps T = Taps::kFour>
[[gnu::always_inline]] inline void Bilinear(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                            ptrdiff_t stride, int rows, const ChromaWeights& w) {
    // The aligned loads depend on ChromaWeights being alignas(16) with 16 bytes per weight row; an
    // under-aligned weight set would fault here.
    const __m128i w00 = _mm_load_si128(reinterpret_cast<const __m128i*>(w.w[0]));
    const __m128i w10 = _mm_load_si128(reinterpret_cast<const __m128i*>(w.w[1]));
    const __m128i w01 = _mm_load_si128(reinterpret_cast<const __m128i*>(w.w[2]));
    const __m128i w11 = _mm_load_si128(reinterpret_cast<const __m128i*>(w.w[3]));
    const __m128i round = _mm_set1_epi16(32);
    // With dy 0 the row below has no weight, so this form returns without ever loading it.
    if constexpr (T == Taps::kAcross) {
        for (int r = 0; r < rows; ++r) {
            const uint8_t* row = src + r * stride;
            const __m128i s = _mm_add_epi16(_mm_mullo_epi16(Widened<N>(row), w00),
                                            _mm_mullo_epi16(Widened<N>(row + 2), w10));
            StoreLanes<N, Bytes>(dst + r * dstPitch, _mm_srli_epi16(_mm_add_epi16(s, round), 6));
        }
        return;
    }
    // a and b carry the widened upper row from one iteration to the next. In the two-term vertical
    // form b is never used and is merely set to zero.
    __m128i a = Widened<N>(src);
    __m128i b = T == Taps::kFour ? Widened<N>(src + 2) : _mm_setzero_si128();
    for (int r = 0; r < rows; ++r) {
        const uint8_t* next = src + (r + 1) * stride;
        const __m128i c = Widened<N>(next);
        __m128i s;
        if constexpr (T == Taps::kDown) {
            s = _mm_add_epi16(_mm_mullo_epi16(a, w00), _mm_mullo_epi16(c, w01));
        } else {
            const __m128i d = Widened<N>(next + 2);
            s = _mm_add_epi16(_mm_mullo_epi16(a, w00), _mm_mullo_epi16(b, w10));
            s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c, w01), _mm_mullo_epi16(d, w11)));
            b = d;
        }
        // The weighted sum plus 32 peaks at 16352, so the 16-bit lanes can't overflow and the
        // logical shift is exact.
        StoreLanes<N, Bytes>(dst + r * dstPitch, _mm_srli_epi16(_mm_add_epi16(s, round), 6));
        // The lower row becomes the upper row of the next output row; the four-term branch has
        // already moved d into b.
        a = c;
    }
}

// Bilinear bytes with the terms the fraction code 16 dx + dy has.
template <int N>
[[gnu::always_inline]] inline void BilinearBytes(uint8_t* dst, ptrdiff_t dstPitch,
                                                 const uint8_t* src, ptrdiff_t stride, int rows,
                                                 const ChromaWeights& w, int32_t code) {
    // Code 0 also lands here: w10 is then 0 and w00 is 64, which gives the source byte back. The
    // code must describe the same fraction as w, because the terms dropped are chosen from the
    // code alone.
    if ((code & 7) == 0) {
        Bilinear<N, true, Taps::kAcross>(dst, dstPitch, src, stride, rows, w);
    } else if ((code >> 4) == 0) {
        Bilinear<N, true, Taps::kDown>(dst, dstPitch, src, stride, rows, w);
    } else {
        Bilinear<N, true>(dst, dstPitch, src, stride, rows, w);
    }
}

// The 16-byte rows' exact shortcuts: a copy (fraction code 0) and the two half-sample averages
// (codes 4 and 64), as bytes or widened to 16-bit lanes. False for any other fraction.
template <bool kWiden>
bool ExactRows16(uint8_t* d, ptrdiff_t pitch, const uint8_t* src, int32_t stride, int rows,
                 int32_t code) {
    // Code 4 is dx 0, dy 4 and code 64 is dx 4, dy 0. Both have two weights of 32, and (32 a + 32
    // b + 32) >> 6 equals the rounded-up average (a + b + 1) >> 1: for 10 and 13 both give 12.
    if (code != 0 && code != 4 && code != 64) return false;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* s = src + r * stride;
        __m128i v = simd::Load16(s);
        // Only the vertical half-sample case touches the row below.
        if (code == 4) v = simd::AvgU8(v, simd::Load16(s + stride));
        if (code == 64) v = simd::AvgU8(v, simd::Load16(s + 2));
        if constexpr (kWiden) {
            simd::Store16(d + r * pitch, simd::WidenLo(v));
            simd::Store16(d + r * pitch + 16, simd::WidenHi(v));
        } else {
            simd::Store16(d + r * pitch, v);
        }
    }
    return true;
}

// Sixteen bytes of every row as bytes, a row read once per load. The rule is separable with
// no rounding between the passes: A s00 + B s01 + C s10 + D s11 = (8 - dy) H0 + dy H1 with
// H = (8 - dx) s0 + dx s1 (0..2040), so each row's horizontal pass serves two output rows; a
// fraction with dx or dy 0 has one pass, 8 H + 32 >> 6 = H + 4 >> 3. Every sum fits 16 bits.
template <Taps T>
[[gnu::always_inline]] inline void Bilinear16Bytes(uint8_t* dst, ptrdiff_t dstPitch,
                                                   const uint8_t* src, ptrdiff_t stride, int rows,
                                                   int32_t code) {
    // Code 53 splits into dx 3 and dy 5. The weights are rebuilt from these, so this form takes no
    // ChromaWeights.
    const int16_t dx = static_cast<int16_t>(code >> 4), dy = static_cast<int16_t>(code & 7);
    const __m128i z = _mm_setzero_si128();
    // One weighted sum of two 16-byte rows, widened into a low and a high half of eight lanes
    // each.
    const auto pass = [&](__m128i a, __m128i b, __m128i wa, __m128i wb, __m128i* lo, __m128i* hi) {
        *lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, z), wa),
                            _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), wb));
        *hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, z), wa),
                            _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), wb));
    };
    const auto store = [&](int r, __m128i lo, __m128i hi, __m128i round, int shift) {
        simd::Store16(dst + r * dstPitch,
                      _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, round), shift),
                                       _mm_srli_epi16(_mm_add_epi16(hi, round), shift)));
    };
    if constexpr (T != Taps::kFour) {
        // One pass: across a row (dy 0) or down two rows (dx 0).
        const int16_t f = T == Taps::kAcross ? dx : dy;
        // The second operand is the next CbCr pair, 2 bytes on, or the same byte one row down.
        const ptrdiff_t step = T == Taps::kAcross ? 2 : stride;
        const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(8 - f)), wb = _mm_set1_epi16(f);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* row = src + r * stride;
            __m128i lo, hi;
            pass(simd::Load16(row), simd::Load16(row + step), wa, wb, &lo, &hi);
            store(r, lo, hi, _mm_set1_epi16(4), 3);
        }
        return;
    }
    const __m128i ax = _mm_set1_epi16(static_cast<int16_t>(8 - dx)), bx = _mm_set1_epi16(dx);
    const __m128i ay = _mm_set1_epi16(static_cast<int16_t>(8 - dy)), by = _mm_set1_epi16(dy);
    __m128i h0lo, h0hi;
    // Primes the horizontal pass of row 0; the loop then computes just the row below and reuses
    // this one.
    pass(simd::Load16(src), simd::Load16(src + 2), ax, bx, &h0lo, &h0hi);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* next = src + (r + 1) * stride;
        __m128i h1lo, h1hi;
        pass(simd::Load16(next), simd::Load16(next + 2), ax, bx, &h1lo, &h1hi);
        // With dx 3, dy 5 and samples 100, 60 over 20, 200: H0 = 5 * 100 + 3 * 60 = 680, H1 = 5 *
        // 20 + 3 * 200 = 700, and 3 * 680 + 5 * 700 = 5540. Adding 32 and shifting by 6 gives 87,
        // the same as weights 15, 9, 25, 15 applied directly.
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(h0lo, ay), _mm_mullo_epi16(h1lo, by));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(h0hi, ay), _mm_mullo_epi16(h1hi, by));
        store(r, lo, hi, _mm_set1_epi16(32), 6);
        h0lo = h1lo;
        h0hi = h1hi;
    }
}

// A partition's chroma, Bytes per row and Rows rows, rows 2 Bytes apart. The 16-byte rows take
// the exact shortcuts of the copy and the two half-sample averages.
template <int Bytes, int Rows>
void Predict(uint16_t* dst, const uint8_t* src, int32_t stride, const ChromaWeights& w,
             int32_t code) {
    uint8_t* d = reinterpret_cast<uint8_t*>(dst);
    // The pitch is in bytes: each row holds Bytes samples of two bytes.
    constexpr ptrdiff_t kPitch = 2 * Bytes;
    if constexpr (Bytes == 16) {
        if (ExactRows16<true>(d, kPitch, src, stride, Rows, code)) return;
        // Sixteen widened samples don't fit one register, so the block is done as two 8-byte
        // columns. The right one starts 8 source bytes and 16 destination bytes further on.
        Bilinear<8>(d, kPitch, src, stride, Rows, w);
        Bilinear<8>(d + 16, kPitch, src + 8, stride, Rows, w);
    } else {
        // Narrower blocks use all four terms for every fraction; zero weights make the unneeded
        // ones vanish, so code is not consulted.
        Bilinear<Bytes>(d, kPitch, src, stride, Rows, w);
    }
}

// The same as bytes, rows Bytes apart.
template <int Bytes, int Rows>
void PredictBytes(uint8_t* dst, const uint8_t* src, int32_t stride, const ChromaWeights& w,
                  int32_t code) {
    if constexpr (Bytes == 16) {
        // The shortcuts must come first: they take code 0 and both half-sample codes, and the
        // branches below handle the remaining fractions. At this width w goes unused.
        if (ExactRows16<false>(dst, Bytes, src, stride, Rows, code)) return;
        if ((code & 7) == 0) {
            Bilinear16Bytes<Taps::kAcross>(dst, Bytes, src, stride, Rows, code);
        } else if ((code >> 4) == 0) {
            Bilinear16Bytes<Taps::kDown>(dst, Bytes, src, stride, Rows, code);
        } else {
            Bilinear16Bytes<Taps::kFour>(dst, Bytes, src, stride, Rows, code);
        }
    } else {
        BilinearBytes<Bytes>(dst, Bytes, src, stride, Rows, w, code);
    }
}

template <int Bytes, int Rows>
void PredictBytesPlain(uint8_t* dst, const uint8_t* src, int32_t stride, const ChromaWeights& w,
                       int32_t) {
    // Computes 16-bit samples into a gapless temporary, then narrows them. The cast keeps the
    // value since each sample is at most 255.
    uint16_t wide[Bytes * Rows];
    BilinearPlain(wide, 2 * Bytes, src, stride, Bytes, Rows, w);
    for (int k = 0; k < Bytes * Rows; ++k) dst[k] = static_cast<uint8_t>(wide[k]);
}

// The form F<Bytes, Rows> of a luma shape's chroma.
template <class Fn, template <int, int> class F>
Fn ShapeForm(Shape shape) {
    // A luma shape W x H becomes W bytes by H / 2 rows: W / 2 CbCr pairs across, half the lines
    // down. So k8x16 maps to <8, 8>.
    switch (shape) {
        case Shape::k16x16:
            return F<16, 8>::kFn;
        case Shape::k16x8:
            return F<16, 4>::kFn;
        case Shape::k8x16:
            return F<8, 8>::kFn;
        case Shape::k8x8:
            return F<8, 4>::kFn;
        case Shape::k8x4:
            return F<8, 2>::kFn;
        case Shape::k4x8:
            return F<4, 4>::kFn;
        case Shape::k4x4:
            break;
    }
    // Serves k4x4, and any value outside the enumerators also ends up with this smallest form.
    return F<4, 2>::kFn;
}
// Wraps the function pointer in a class template, because a function template can't be passed as
// ShapeForm's template template argument.
template <int Bytes, int Rows>
struct BytesForm {
    static constexpr ChromaBytesFn kFn = PredictBytes<Bytes, Rows>;
};
template <int Bytes, int Rows>
struct BytesPlainForm {
    static constexpr ChromaBytesFn kFn = PredictBytesPlain<Bytes, Rows>;
};

// The weights of every fraction pair, by 8 dx + dy.
constexpr std::array<ChromaWeights, 64> MakeWeightTable() {
    std::array<ChromaWeights, 64> t{};
    for (int dx = 0; dx < 8; ++dx) {
        for (int dy = 0; dy < 8; ++dy) {
            // For dx 3, dy 5 the entry at index 29 holds 15, 9, 25, 15. The four always add up to
            // 64, which the final shift by 6 divides out.
            const int16_t v[4] = {
                static_cast<int16_t>((8 - dx) * (8 - dy)), static_cast<int16_t>(dx * (8 - dy)),
                static_cast<int16_t>((8 - dx) * dy), static_cast<int16_t>(dx * dy)};
            for (int k = 0; k < 4; ++k) {
                // Each weight fills all eight lanes so that the kernels can load it directly as a
                // vector.
                for (int i = 0; i < 8; ++i) t[8 * dx + dy].w[k][i] = v[k];
            }
        }
    }
    return t;
}

template <int Bytes, int Rows>
void PredictPlain(uint16_t* dst, const uint8_t* src, int32_t stride, const ChromaWeights& w,
                  int32_t) {
    BilinearPlain(dst, 2 * Bytes, src, stride, Bytes, Rows, w);
}

}  // namespace

const std::array<ChromaWeights, 64> kChromaWeightTable = MakeWeightTable();

// Indexed by the numeric value of Shape, so the entries must stay in enumerator order and agree
// with the mapping in ShapeForm.
const std::array<ChromaBytesFn, kShapeCount> kChromaBytesByShape = {
    BytesForm<16, 8>::kFn, BytesForm<16, 4>::kFn, BytesForm<8, 8>::kFn, BytesForm<8, 4>::kFn,
    BytesForm<8, 2>::kFn,  BytesForm<4, 4>::kFn,  BytesForm<4, 2>::kFn};

const ChromaWeights& ChromaWeightsOf(int32_t dx, int32_t dy) {
    // Masking keeps the index within 0..63, so just the low three bits of each argument count: 9
    // acts as 1. The reference points into a static table and needs no release.
    return kChromaWeightTable[8 * (dx & 7) + (dy & 7)];
}

ChromaWeights MakeChromaWeights(int32_t dx, int32_t dy) { return ChromaWeightsOf(dx, dy); }

ChromaBytesFn ChromaPredictBytesFn(Shape shape) {
    return ShapeForm<ChromaBytesFn, BytesForm>(shape);
}
ChromaBytesFn ChromaPredictBytesFnPlain(Shape shape) {
    return ShapeForm<ChromaBytesFn, BytesPlainForm>(shape);
}

void ChromaBilinear4x2(uint16_t* dst, int32_t, const uint8_t* src, int32_t srcPitch,
                       const ChromaWeights* weights) {
    // The unnamed pitch argument is ignored; rows are a fixed 16 bytes apart, eight 16-bit samples
    // without a gap.
    Bilinear<8>(reinterpret_cast<uint8_t*>(dst), 16, src, srcPitch, 2, *weights);
}

void ChromaBilinear2x2(uint16_t* dst, int32_t, const uint8_t* src, int32_t srcPitch, int32_t dx,
                       int32_t dy) {
    // Two pairs are four samples, so rows lie 8 bytes apart.
    Bilinear<4>(reinterpret_cast<uint8_t*>(dst), 8, src, srcPitch, 2, ChromaWeightsOf(dx, dy));
}

void ChromaBilinear4x2Plain(uint16_t* dst, int32_t, const uint8_t* src, int32_t srcPitch,
                            const ChromaWeights* weights) {
    // The pitch, 8 bytes per row and 2 rows repeat the SSE2 kernel's geometry, so both write the
    // same layout.
    BilinearPlain(dst, 16, src, srcPitch, 8, 2, *weights);
}

void ChromaBilinear2x2Plain(uint16_t* dst, int32_t, const uint8_t* src, int32_t srcPitch,
                            int32_t dx, int32_t dy) {
    BilinearPlain(dst, 8, src, srcPitch, 4, 2, ChromaWeightsOf(dx, dy));
}

// Uses the same shape mapping as ShapeForm, written out for the 16-bit forms; a change to one
// mapping has to be made in the other and in the plain selector too.
ChromaBlockFn ChromaPredictFn(Shape shape) {
    switch (shape) {
        case Shape::k16x16:
            return Predict<16, 8>;
        case Shape::k16x8:
            return Predict<16, 4>;
        case Shape::k8x16:
            return Predict<8, 8>;
        case Shape::k8x8:
            return Predict<8, 4>;
        case Shape::k8x4:
            return Predict<8, 2>;
        case Shape::k4x8:
            return Predict<4, 4>;
        case Shape::k4x4:
            break;
    }
    return Predict<4, 2>;
}

// Must return the same dimensions per shape as ChromaPredictFn, since the two are interchangeable
// for a caller.
ChromaBlockFn ChromaPredictFnPlain(Shape shape) {
    switch (shape) {
        case Shape::k16x16:
            return PredictPlain<16, 8>;
        case Shape::k16x8:
            return PredictPlain<16, 4>;
        case Shape::k8x16:
            return PredictPlain<8, 8>;
        case Shape::k8x4:
            return PredictPlain<8, 2>;
        case Shape::k8x8:
            return PredictPlain<8, 4>;
        case Shape::k4x8:
            return PredictPlain<4, 4>;
        case Shape::k4x4:
            break;
    }
    return PredictPlain<4, 2>;
}

}  // namespace zx
