/*
 * Turns 32-bit ARGB pixels into video-range planar 4:2:0, and repacks planar 4:2:0 pictures as
 * packed 4:2:2 rows. The RGB path needs its lookup tables created first: a pixel's luma goes
 * through the 8-bit gamma table and three weight tables, while chroma is taken from the sum of a
 * 2x2 block through the 10-bit gamma table, and both end in a compile-time range table. The gamma
 * tables start as the identity and can be refilled in place. Repacking uses no tables; its scalar
 * and SSE2 forms have to write the same bytes.
 */
#include "encoder/source_convert.h"

#include <emmintrin.h>

#include <cmath>

#include "base/memory.h"

namespace zx {

namespace {

constexpr int32_t kGammaIdentity = 144179;  // 2.2 in 16.16

// Full range to video range: 16 + round(v x 219 / 255) and 16 + round(v x 224 / 255).
constexpr auto MakeRange(int scale) {
    struct Table {
        uint8_t v[256];
    } t{};
    // Adding 255 before dividing by 510 rounds to nearest in integers. With scale 219, i = 255
    // gives 111945 / 510 = 219, so 235; with scale 224, i = 128 gives 57599 / 510 = 112, so
    // neutral chroma stays at 128.
    for (int i = 0; i < 256; ++i) t.v[i] = static_cast<uint8_t>(16 + (2 * i * scale + 255) / 510);
    return t;
}
constexpr auto kLumaRange = MakeRange(219);
constexpr auto kChromaRange = MakeRange(224);

template <typename T>
T* Alloc(uint32_t n) {
    return static_cast<T*>(MemAlloc(n * sizeof(T)));
}

}  // namespace

Status RgbToYuvTablesCreate(RgbToYuvTables** out) {
    if (!out) return Status::kParam;
    *out = nullptr;
    // *out stays null through both failure returns; the caller sees the structure once its tables
    // are filled.
    auto* t = static_cast<RgbToYuvTables*>(MemCalloc(sizeof(RgbToYuvTables)));
    if (!t) return Status::kNoMemory;
    t->luma299 = Alloc<uint8_t>(256);
    t->luma587 = Alloc<uint8_t>(256);
    t->luma114 = Alloc<uint8_t>(256);
    t->chroma1687 = Alloc<int16_t>(1024);
    t->chroma3313 = Alloc<int16_t>(1024);
    t->chroma5 = Alloc<int16_t>(1024);
    t->chroma4187 = Alloc<int16_t>(1024);
    t->chroma0813 = Alloc<int16_t>(1024);
    t->gamma8 = Alloc<uint8_t>(256);
    t->gamma10 = Alloc<uint16_t>(1024);
    if (!t->luma299 || !t->luma587 || !t->luma114 || !t->chroma1687 || !t->chroma3313 ||
        !t->chroma5 || !t->chroma4187 || !t->chroma0813 || !t->gamma8 || !t->gamma10) {
        RgbToYuvTablesFree(t);
        return Status::kNoMemory;
    }
    for (int i = 0; i < 256; ++i) {
        // Each product is truncated on its own: for i = 255 the three tables hold 76, 149 and 29,
        // so a pixel's luma index can't pass 254.
        t->luma299[i] = static_cast<uint8_t>(0.299f * static_cast<float>(i));
        t->luma587[i] = static_cast<uint8_t>(0.587f * static_cast<float>(i));
        t->luma114[i] = static_cast<uint8_t>(0.114f * static_cast<float>(i));
    }
    // Indexed by the sum of four samples, at most 4 x 255 = 1020 before gamma, so the entries
    // carry two extra bits that the converter shifts out.
    for (int i = 0; i < 1024; ++i) {
        const auto f = static_cast<float>(i);
        t->chroma1687[i] = static_cast<int16_t>(0.1687f * f);
        t->chroma3313[i] = static_cast<int16_t>(0.3313f * f);
        t->chroma5[i] = static_cast<int16_t>(0.5f * f);
        t->chroma4187[i] = static_cast<int16_t>(0.4187f * f);
        t->chroma0813[i] = static_cast<int16_t>(0.0813f * f);
    }
    (void)BuildGammaTables(kGammaIdentity, t->gamma8, t->gamma10);
    *out = t;
    return Status::kOk;
}

void RgbToYuvTablesFree(RgbToYuvTables* t) {
    if (!t) return;
    MemFree(t->luma299);
    MemFree(t->luma587);
    MemFree(t->luma114);
    MemFree(t->chroma1687);
    MemFree(t->chroma3313);
    MemFree(t->chroma5);
    MemFree(t->chroma4187);
    MemFree(t->chroma0813);
    MemFree(t->gamma8);
    MemFree(t->gamma10);
    MemFree(t);
}

Status BuildGammaTables(int32_t gamma, uint8_t* gamma8, uint16_t* gamma10) {
    if (!gamma8 || !gamma10) return Status::kParam;
    if (gamma == kGammaIdentity) {
        for (int i = 0; i < 256; ++i) gamma8[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 1024; ++i) gamma10[i] = static_cast<uint16_t>(i);
        return Status::kOk;
    }
    // The exponent is relative to the identity gamma: 288358 gives 2, so gamma8[128] = 64 and
    // gamma10[512] = 256.
    const double e = gamma / 144179.0;
    // The clamp works on the double, before the cast, because converting a value outside the
    // integer type's range is undefined; a negative exponent, for one, makes pow(0, e) infinite.
    const auto clamp = [](double v, double hi) { return v < 0.0 ? 0.0 : v > hi ? hi : v; };
    for (int i = 0; i < 256; ++i)
        gamma8[i] = static_cast<uint8_t>(clamp(255.0 * std::pow(i / 255.0, e) + 0.5, 255.0));
    // 1023 at most: the entries index 1024-entry coefficient tables.
    for (int i = 0; i < 1024; ++i)
        gamma10[i] = static_cast<uint16_t>(clamp(1024.0 * std::pow(i / 1024.0, e) + 0.5, 1023.0));
    return Status::kOk;
}

// Walks the picture in 2x2 blocks, writing up to four luma samples and one Cb and one Cr sample
// for each. The area is the smaller of source and plane, so a larger plane keeps its old samples
// outside it.
void ConvertArgb32ToYuv420(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                           const uint32_t* width, const uint32_t* height, uint32_t planeWidth,
                           uint32_t planeHeight, uint32_t srcRowBytes, const RgbToYuvTables* t) {
    const uint32_t w = *width < planeWidth ? *width : planeWidth;
    const uint32_t h = *height < planeHeight ? *height : planeHeight;
    const uint32_t chromaStride = planeWidth / 2;
    const auto lumaOf = [&](const uint8_t* px) {
        const uint32_t v = t->luma299[t->gamma8[px[1]]] + t->luma587[t->gamma8[px[2]]] +
                           t->luma114[t->gamma8[px[3]]];
        return kLumaRange.v[v > 255 ? 255 : v];
    };
    const auto chromaIndex = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (uint32_t row = 0; row < h; row += 2) {
        // On a last odd row row2 equals row: the same luma is written twice, and the block sum
        // still has four terms, which keeps its scale.
        const uint32_t row2 = row + 1 < h ? row + 1 : row;
        for (uint32_t col = 0; col < w; col += 2) {
            const uint32_t col2 = col + 1 < w ? col + 1 : col;
            const uint8_t* px[4] = {
                src + row * srcRowBytes + 4 * col, src + row * srcRowBytes + 4 * col2,
                src + row2 * srcRowBytes + 4 * col, src + row2 * srcRowBytes + 4 * col2};
            y[row * planeWidth + col] = lumaOf(px[0]);
            y[row * planeWidth + col2] = lumaOf(px[1]);
            y[row2 * planeWidth + col] = lumaOf(px[2]);
            y[row2 * planeWidth + col2] = lumaOf(px[3]);
            int rs = 0, gs = 0, bs = 0;
            for (const uint8_t* p : px) {
                rs += p[1];
                gs += p[2];
                bs += p[3];
            }
            // Gamma is applied to the block's sum, not to each sample as in luma; the sum is at
            // most 1020, inside the 1024 entries.
            const int g10r = t->gamma10[rs], g10g = t->gamma10[gs], g10b = t->gamma10[bs];
            // The index is kept inside the 256-entry range table: high blue with a low gamma
            // would otherwise reach entry 256.
            const int u = (-t->chroma3313[g10g] - t->chroma1687[g10r] + (g10b >> 1) + 513) >> 2;
            // 513 includes the chroma midpoint at the sum's scale, 4 x 128. Mid-grey 128 has sums
            // of 512, so 256 - 214 - 41 + 513 = 514, and 514 >> 2 = 128.
            const int v = ((g10r >> 1) - t->chroma4187[g10g] - t->chroma0813[g10b] + 513) >> 2;
            const size_t c = (row / 2) * chromaStride + col / 2;
            cb[c] = kChromaRange.v[chromaIndex(u)];
            cr[c] = kChromaRange.v[chromaIndex(v)];
        }
    }
}

void Yuv420ToUyvy(const uint8_t* planar, uint32_t width, uint32_t height, uint8_t* dst,
                  uint32_t dstRowBytes) {
    Pick(kYuv420ToUyvyPair)(planar, width, height, dst, dstRowBytes);
}

void Yuv420ToUyvySse2(const uint8_t* planar, uint32_t width, uint32_t height, uint8_t* dst,
                      uint32_t dstRowBytes) {
    const uint32_t cw = width / 2;
    const uint8_t* cbPlane = planar + static_cast<size_t>(width) * height;
    const uint8_t* crPlane = cbPlane + static_cast<size_t>(cw) * (height / 2);
    // Pixels covered by full vectors. At width 24 that is 0 to 15, and the scalar loops take
    // pixels 16 to 23 and chroma samples 8 to 11.
    const uint32_t whole = width & ~15u;
    const __m128i lumaBytes = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
    for (uint32_t row = 0; row < height; ++row) {
        uint8_t* d = dst + static_cast<size_t>(row) * dstRowBytes;
        const uint8_t* ys = planar + static_cast<size_t>(row) * width;
        // The second test matters for an odd height: at height 5, row 4 is even but each chroma
        // plane holds two rows, so that row gets luma alone.
        const bool chroma = row % 2 == 0 && row / 2 < height / 2;
        const uint8_t* cbs = cbPlane + static_cast<size_t>(row / 2) * cw;
        const uint8_t* crs = crPlane + static_cast<size_t>(row / 2) * cw;
        for (uint32_t x = 0; x < whole; x += 16) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + x));
            auto* out = reinterpret_cast<__m128i*>(d + 2 * x);
            if (chroma) {
                // Sixteen pixels take eight samples of each chroma plane; a 16-byte load could run
                // past the end of the last plane.
                const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cbs + x / 2));
                const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(crs + x / 2));
                const __m128i c = _mm_unpacklo_epi8(cb, cr);  // Cb Cr pairs
                _mm_storeu_si128(out, _mm_unpacklo_epi8(c, y));
                _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(c, y));
            } else {
                // Only the luma bytes (the odd ones) change.
                const __m128i lo = _mm_unpacklo_epi8(_mm_setzero_si128(), y);
                const __m128i hi = _mm_unpackhi_epi8(_mm_setzero_si128(), y);
                // Here the destination is read and its chroma bytes are stored back unchanged, so
                // the row must be readable and not be updated by another thread meanwhile.
                const __m128i d0 = _mm_andnot_si128(lumaBytes, _mm_loadu_si128(out));
                const __m128i d1 = _mm_andnot_si128(lumaBytes, _mm_loadu_si128(out + 1));
                _mm_storeu_si128(out, _mm_or_si128(d0, lo));
                _mm_storeu_si128(out + 1, _mm_or_si128(d1, hi));
            }
        }
        for (uint32_t x = whole; x < width; ++x) d[2 * x + 1] = ys[x];
        if (chroma) {
            for (uint32_t i = whole / 2; i < cw; ++i) {
                d[4 * i] = cbs[i];
                d[4 * i + 2] = crs[i];
            }
        }
    }
}

// Stores single bytes and doesn't read dst, so chroma bytes of the second rows aren't touched at
// all.
void Yuv420ToUyvyPlain(const uint8_t* planar, uint32_t width, uint32_t height, uint8_t* dst,
                       uint32_t dstRowBytes) {
    const uint8_t* yPlane = planar;
    const uint32_t cw = width / 2;
    const uint8_t* cbPlane = planar + static_cast<size_t>(width) * height;
    const uint8_t* crPlane = cbPlane + static_cast<size_t>(cw) * (height / 2);
    for (uint32_t row = 0; row < height; ++row) {
        uint8_t* d = dst + static_cast<size_t>(row) * dstRowBytes;
        const uint8_t* ys = yPlane + static_cast<size_t>(row) * width;
        for (uint32_t x = 0; x < width; ++x) d[2 * x + 1] = ys[x];
        if (row % 2 == 0 && row / 2 < height / 2) {
            const uint8_t* cbs = cbPlane + static_cast<size_t>(row / 2) * cw;
            const uint8_t* crs = crPlane + static_cast<size_t>(row / 2) * cw;
            for (uint32_t i = 0; i < cw; ++i) {
                d[4 * i] = cbs[i];
                d[4 * i + 2] = crs[i];
            }
        }
    }
}

}  // namespace zx
