// Direct evaluation of the H.264 fractional sample interpolation (clause 8.4.2.2) on an
// edge-extended picture, and a filled picture buffer to run the inter kernels on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>

#include "base/picture_buffer.h"

namespace zx::test {

// The addressed luma or chroma lines of a picture, read with coordinates clamped into it.
struct SampleView {
    const uint8_t* first;
    ptrdiff_t pitch;
    int32_t w;  // samples per line (CbCr pairs for chroma)
    int32_t h;
    int32_t step = 1;  // 2 for one component of interleaved CbCr
    int32_t at(int32_t x, int32_t y) const {
        return first[std::clamp(y, 0, h - 1) * pitch + step * std::clamp(x, 0, w - 1)];
    }
};

inline int32_t Tap6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}
inline int32_t Clip1(int32_t v) { return std::clamp(v, 0, 255); }

// b1 and h1 of clause 8.4.2.2.1 at the half positions right of and below (x, y).
inline int32_t SumH(const SampleView& v, int32_t x, int32_t y) {
    return Tap6(v.at(x - 2, y), v.at(x - 1, y), v.at(x, y), v.at(x + 1, y), v.at(x + 2, y),
                v.at(x + 3, y));
}
inline int32_t SumV(const SampleView& v, int32_t x, int32_t y) {
    return Tap6(v.at(x, y - 2), v.at(x, y - 1), v.at(x, y), v.at(x, y + 1), v.at(x, y + 2),
                v.at(x, y + 3));
}
inline int32_t HalfB(const SampleView& v, int32_t x, int32_t y) {
    return Clip1((SumH(v, x, y) + 16) >> 5);
}
inline int32_t HalfH(const SampleView& v, int32_t x, int32_t y) {
    return Clip1((SumV(v, x, y) + 16) >> 5);
}
inline int32_t HalfJ(const SampleView& v, int32_t x, int32_t y) {
    const int32_t j1 = Tap6(SumV(v, x - 2, y), SumV(v, x - 1, y), SumV(v, x, y), SumV(v, x + 1, y),
                            SumV(v, x + 2, y), SumV(v, x + 3, y));
    return Clip1((j1 + 512) >> 10);
}

// Luma sample at full position (x, y) plus (fx, fy) quarters, clause 8.4.2.2.1 (Table 8-12).
inline int32_t LumaQpel(const SampleView& v, int32_t x, int32_t y, int32_t fx, int32_t fy) {
    const int32_t G = v.at(x, y), H = v.at(x + 1, y), M = v.at(x, y + 1);
    const int32_t b = HalfB(v, x, y), h = HalfH(v, x, y), j = HalfJ(v, x, y);
    const int32_t m = HalfH(v, x + 1, y), s = HalfB(v, x, y + 1);
    auto avg = [](int32_t p, int32_t q) { return (p + q + 1) >> 1; };
    switch (fx * 4 + fy) {
        case 0:
            return G;
        case 1:
            return avg(G, h);  // d
        case 2:
            return h;
        case 3:
            return avg(M, h);  // n
        case 4:
            return avg(G, b);  // a
        case 5:
            return avg(b, h);  // e
        case 6:
            return avg(h, j);  // i
        case 7:
            return avg(h, s);  // p
        case 8:
            return b;
        case 9:
            return avg(b, j);  // f
        case 10:
            return j;
        case 11:
            return avg(j, s);  // q
        case 12:
            return avg(H, b);  // c
        case 13:
            return avg(b, m);  // g
        case 14:
            return avg(j, m);  // k
        default:
            return avg(m, s);  // r
    }
}

// Chroma sample of one component, clause 8.4.2.2.2.
inline int32_t ChromaEighth(const SampleView& v, int32_t x, int32_t y, int32_t fx, int32_t fy) {
    return ((8 - fx) * (8 - fy) * v.at(x, y) + fx * (8 - fy) * v.at(x + 1, y) +
            (8 - fx) * fy * v.at(x, y + 1) + fx * fy * v.at(x + 1, y + 1) + 32) >>
           6;
}

// Fills the luma rows 0 .. lumaRows - 1 and chroma rows 0 .. chromaRows - 1 of a buffer.
inline void FillPlanes(PictureBuffer* b, uint32_t lumaRows, uint32_t chromaRows, uint32_t seed,
                       bool extremes = false) {
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < lumaRows; ++y) {
        for (uint32_t x = 0; x < b->alignedWidth; ++x) {
            b->lumaOrigin[y * b->lumaStride + x] =
                extremes ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
        }
    }
    for (uint32_t y = 0; y < chromaRows; ++y) {
        for (uint32_t x = 0; x < b->chromaAlignedWidth; ++x) {
            b->chromaOrigin[y * b->chromaStride + x] = static_cast<uint8_t>(rng());
        }
    }
}

inline SampleView FrameLuma(const PictureBuffer& b) {
    return {b.lumaOrigin, static_cast<ptrdiff_t>(b.lumaStride),
            static_cast<int32_t>(b.alignedWidth), static_cast<int32_t>(b.alignedHeight)};
}
// One field of a frame-addressed buffer (bottom: odd lines).
inline SampleView FieldLuma(const PictureBuffer& b, bool bottom, int32_t fieldRows) {
    return {b.lumaOrigin + (bottom ? b.lumaStride : 0), 2 * static_cast<ptrdiff_t>(b.lumaStride),
            static_cast<int32_t>(b.alignedWidth), fieldRows};
}
inline SampleView ChromaComponent(const PictureBuffer& b, int comp, bool field, bool bottom,
                                  int32_t rows) {
    const ptrdiff_t s = b.chromaStride;
    return {b.chromaOrigin + comp + (field && bottom ? s : 0), field ? 2 * s : s,
            static_cast<int32_t>(b.chromaAlignedWidth / 2), rows, 2};
}

}  // namespace zx::test
