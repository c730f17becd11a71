// Macroblock load, store and distortion, plain and SSE2 forms side by side.
#include "encoder/mb/mb_pixels.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "encoder/mb/rd_cost.h"
#include "encoder/mb/ssd_rows_sse2.h"

namespace zx {

namespace {

uint8_t* LumaAt(const Picture* pic, uint32_t mbX, uint32_t mbY) {
    const PictureBuffer& b = pic->pictureBuffer;
    // The row offset is formed in signed pointer width. With a stride of 64, macroblock (2, 1)
    // starts at 16 x 64 + 32 = 1056.
    return b.lumaOrigin + ptrdiff_t{16} * mbY * b.lumaStride + 16 * mbX;
}
uint8_t* ChromaAt(const Picture* pic, uint32_t mbX, uint32_t mbY) {
    const PictureBuffer& b = pic->pictureBuffer;
    // Cb and Cr are interleaved, so a macroblock is still 16 bytes wide but only 8 rows high. With
    // a stride of 64, macroblock (2, 1) starts at 8 x 64 + 32 = 544.
    return b.chromaOrigin + ptrdiff_t{8} * mbY * b.chromaStride + 16 * mbX;
}

// The aligned load requires p on a 16-byte boundary. For the rows copied here this means both the
// start address and the stride must be multiples of 16.
inline __m128i LoadA(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

template <bool kSse2>
void CopyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride,
              int rows) {
    for (int y = 0; y < rows; ++y) {
        // The form is chosen at compile time, and both copy the same 16 bytes per row. Only the
        // SSE2 one demands alignment of source and destination.
        if constexpr (kSse2) {
            StoreA(dst + y * dstStride, LoadA(src + y * srcStride));
        } else {
            for (int x = 0; x < 16; ++x) dst[y * dstStride + x] = src[y * srcStride + x];
        }
    }
}

template <bool kSse2>
void Load(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma, uint8_t* chroma) {
    const PictureBuffer& b = pic->pictureBuffer;
    CopyRows<kSse2>(LumaAt(pic, mbX, mbY), b.lumaStride, luma, 16, 16);
    // A null chroma loads luma alone. Store has no such test, so it needs both planes.
    if (chroma) CopyRows<kSse2>(ChromaAt(pic, mbX, mbY), b.chromaStride, chroma, 16, 8);
}

template <bool kSse2>
void Store(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
    const Picture* pic = ctx->picture;
    const PictureBuffer& b = pic->pictureBuffer;
    // The roles are reversed from Load: the packed buffers of pitch 16 are the source and the
    // picture is the destination.
    CopyRows<kSse2>(luma, 16, LumaAt(pic, ctx->mbX, ctx->mbY), b.lumaStride, 16);
    CopyRows<kSse2>(chroma, 16, ChromaAt(pic, ctx->mbX, ctx->mbY), b.chromaStride, 8);
}

// Squared differences of n bytes, summed in 64 bits.
uint64_t SsdPlain(const uint8_t* a, const uint8_t* b, int n) {
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // The bytes are widened to int, so the difference keeps its sign and its square is at most
        // 65025.
        const int32_t d = a[i] - b[i];
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

template <int kRows>
uint32_t SsdSse2(const uint8_t* a, const uint8_t* b) {
    // Both blocks are read as packed rows of 16 bytes, so they must have pitch 16 and be 16-byte
    // aligned.
    return SsdRowsSse2<kRows>([&](int y, __m128i* va, __m128i* vb) {
        *va = LoadA(a + 16 * y);
        *vb = LoadA(b + 16 * y);
    });
}

void Finish(double lambda, uint32_t bits, uint32_t d, RdCost* out) {
    out->bits = bits;
    out->distortion = d;
    // The cost is formed from the same distortion and bits that are stored beside it, so the four
    // fields agree.
    out->cost = RdCombine(d, bits, lambda);
    out->lambda = lambda;
}

}  // namespace

void LoadSourceMbPlain(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma,
                       uint8_t* chroma) {
    Load<false>(pic, mbX, mbY, luma, chroma);
}
void LoadSourceMbSse2(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma,
                      uint8_t* chroma) {
    Load<true>(pic, mbX, mbY, luma, chroma);
}

void StoreMbPixelsPlain(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
    Store<false>(ctx, luma, chroma);
}
void StoreMbPixelsSse2(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
    Store<true>(ctx, luma, chroma);
}

void MbSsdPlain(double lambda, uint32_t bits, const uint8_t* srcLuma, const uint8_t* srcChroma,
                const uint8_t* recLuma, const uint8_t* recChroma, RdCost* out) {
    // Each part stays far below 2^32 for 8-bit samples; the limit keeps the form total.
    const auto part = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); };
    // The largest parts are 256 x 65025 = 16646400 and 128 x 65025 = 8323200, so their 32-bit sum
    // cannot wrap.
    const uint32_t d =
        part(SsdPlain(srcLuma, recLuma, 256)) + part(SsdPlain(srcChroma, recChroma, 128));
    Finish(lambda, bits, d, out);
}

void MbSsdSse2(double lambda, uint32_t bits, const uint8_t* srcLuma, const uint8_t* srcChroma,
               const uint8_t* recLuma, const uint8_t* recChroma, RdCost* out) {
    // No limit is needed here: the largest total, 24969600, fits in 32 bits, so the result equals
    // the plain form's.
    const uint32_t d = SsdSse2<16>(srcLuma, recLuma) + SsdSse2<8>(srcChroma, recChroma);
    Finish(lambda, bits, d, out);
}

uint32_t RowsSsdPlain(const uint8_t* a, const uint8_t* b, uint32_t rows) {
    // Rows are 16 bytes with no gap between them, so the block is summed as one run, and any row
    // count works.
    const uint64_t d = SsdPlain(a, b, static_cast<int>(16 * rows));
    return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

uint32_t RowsSsdSse2(const uint8_t* a, const uint8_t* b, uint32_t rows) {
    // Only 16 and 8 rows are supported. Any other count is summed as 8, unlike in the plain form,
    // so callers must keep to these two.
    return rows == 16 ? SsdSse2<16>(a, b) : SsdSse2<8>(a, b);
}

void ReconLumaMbPlain(const uint8_t prediction[16][16], const int16_t residual[16][16],
                      uint8_t* luma, ptrdiff_t pitch) {
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The sum is formed in int and then clipped: 250 + 10 gives 255, and 5 - 9 gives 0.
            const int v = prediction[y][x] + residual[y][x];
            luma[y * pitch + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// The saturating add keeps every sum beyond 255 beyond it, and the pack clips.
void ReconLumaMbSse2(const uint8_t prediction[16][16], const int16_t residual[16][16],
                     uint8_t* luma, ptrdiff_t pitch) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y) {
        // These loads and the store below are unaligned, so neither the arrays nor the pitch need
        // to be multiples of 16.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction[y]));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual[y]));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual[y] + 8));
        // Unpacking with zero widens the samples to 16 bits. For 255 + 32767 the saturating add
        // stays at 32767 and packs to 255, where a wrapping add would turn negative and pack to 0.
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), r0);
        const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), r1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + y * pitch), _mm_packus_epi16(lo, hi));
    }
}

void MbSsd(double lambda, uint32_t bits, const uint8_t* srcLuma, const uint8_t* srcChroma,
           const uint8_t* recLuma, const uint8_t* recChroma, RdCost* out) {
    // Either form of the pair may run, so a change to one must be made in the other to keep the
    // results equal.
    PickNotOff(kMbSsdPair)(lambda, bits, srcLuma, srcChroma, recLuma, recChroma, out);
}

void LoadSourceMb(const Picture* pic, uint32_t mbX, uint32_t mbY, uint8_t* luma, uint8_t* chroma) {
    // As the SSE2 form may be picked, callers should meet its alignment rules even though the
    // plain form has none.
    PickNotOff(kLoadSourceMbPair)(pic, mbX, mbY, luma, chroma);
}

void StoreMbPixels(const SliceMbContext* ctx, const uint8_t* luma, const uint8_t* chroma) {
    PickNotOff(kStoreMbPixelsPair)(ctx, luma, chroma);
}

}  // namespace zx
