#include "base/concealment.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/atomics.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/plane_error.h"
#include "base/rounding.h"
#include "base/syntax_records.h"

namespace zx {

namespace {

// A picture's planes as its current view addresses them: a field view of a decoder's frame
// store takes every other line, from the first line of its parity.
struct PlaneView {
    uint8_t* luma;
    uint8_t* chroma;
    size_t lumaPitch;
    size_t chromaPitch;
    uint32_t width;
    uint32_t height;  // luma lines
    bool field;
};

PlaneView ViewOf(const PictureBuffer* p) {
    const bool field = p->fieldView && p->decoderOwned;
    const size_t lines = field ? 2 : 1;
    PlaneView v{p->lumaOrigin,
                p->chromaOrigin,
                lines * p->lumaStride,
                lines * p->chromaStride,
                p->alignedWidth,
                p->alignedHeight,
                field};
    if (field && p->bottomField) {
        v.luma += p->lumaStride;
        v.chroma += p->chromaStride;
    }
    return v;
}

// The field of the given parity of a decoder's frame store seen in its frame view.
PlaneView FieldOfFrame(const PictureBuffer* p, uint32_t bottom) {
    PlaneView v{p->lumaOrigin + (bottom ? p->lumaStride : 0),
                p->chromaOrigin + (bottom ? p->chromaStride : 0),
                2 * size_t{p->lumaStride},
                2 * size_t{p->chromaStride},
                p->alignedWidth,
                p->alignedHeight / 2,
                true};
    return v;
}

// Macroblock m of a view: its first luma and chroma bytes, false when outside the view.
bool MbBlocks(const PlaneView& v, int32_t m, int32_t widthMbs, uint8_t** luma, uint8_t** chroma) {
    if (m < 0 || widthMbs <= 0) return false;
    const uint32_t row = static_cast<uint32_t>(m / widthMbs);
    const uint32_t col = static_cast<uint32_t>(m % widthMbs);
    if ((col + 1) * 16 > v.width || (row + 1) * 16 > v.height) return false;
    *luma = v.luma + row * 16 * v.lumaPitch + col * 16;
    *chroma = v.chroma + row * 8 * v.chromaPitch + col * 16;
    return true;
}

void GreyMb(const PlaneView& v, uint8_t* luma, uint8_t* chroma) {
    for (int r = 0; r < 16; ++r) std::memset(luma + r * v.lumaPitch, kGrey, 16);
    for (int r = 0; r < 8; ++r) std::memset(chroma + r * v.chromaPitch, kGrey, 16);
}

// The part of the run firstMb..lastMb that can lie inside a picture of `rows` macroblock rows;
// false when nothing does. Keeps hostile ranges from looping or overflowing.
bool ClampRun(int32_t* firstMb, int32_t* lastMb, int32_t widthMbs, uint32_t alignedHeight) {
    if (widthMbs <= 0) return false;
    const int64_t last = static_cast<int64_t>(alignedHeight / 16) * widthMbs - 1;
    if (*firstMb < 0) *firstMb = 0;
    if (*lastMb > last) *lastMb = static_cast<int32_t>(last);
    return *firstMb <= *lastMb;
}

double PlanePsnr(uint64_t samples, uint64_t sse) {
    if (sse == 0) return kPsnrIdentical;
    return RoundTo1024th(
        10.0 * std::log10(65025.0 * static_cast<double>(samples) / static_cast<double>(sse)));
}

struct PlanePsnrs {
    double y, cb, cr;
};

// Squared differences summed in 64 bits, so that large, very different pictures do not wrap.
PlanePsnrs MeasurePlanes(const PictureBuffer* a, const PictureBuffer* b) {
    const uint32_t w = a->alignedWidth;
    const uint32_t h = a->alignedHeight;
    uint64_t luma[2] = {0, 0}, chroma[2] = {0, 0};
    for (uint32_t y = 0; y < h; ++y)
        SquaredErrorEvenOdd(a->lumaOrigin + y * a->lumaStride, b->lumaOrigin + y * a->lumaStride, w,
                            luma);
    // Cb at the even bytes of an interleaved row, Cr at the odd ones.
    for (uint32_t y = 0; y < h / 2; ++y)
        SquaredErrorEvenOdd(a->chromaOrigin + y * a->chromaStride,
                            b->chromaOrigin + y * a->chromaStride, w, chroma);
    const uint64_t sy = luma[0] + luma[1], scb = chroma[0], scr = chroma[1];
    const uint64_t ny = static_cast<uint64_t>(w) * h;
    const uint64_t nc = static_cast<uint64_t>(w / 2) * (h / 2);
    return {PlanePsnr(ny, sy), PlanePsnr(nc, scb), PlanePsnr(nc, scr)};
}

double Combine(const PlanePsnrs& p) { return RoundTo1024th((4.0 * p.y + p.cb + p.cr) / 6.0); }

}  // namespace

void ConcealMbRunGrey(int32_t firstMb, int32_t lastMb, int32_t widthMbs, PictureBuffer* to) {
    if (!ClampRun(&firstMb, &lastMb, widthMbs, to->alignedHeight)) return;
    const PlaneView d = ViewOf(to);
    for (int32_t m = firstMb; m <= lastMb; ++m) {
        uint8_t* luma;
        uint8_t* chroma;
        if (MbBlocks(d, m, widthMbs, &luma, &chroma)) GreyMb(d, luma, chroma);
    }
}

void ConcealMbRunCopy(int32_t firstMb, int32_t lastMb, int32_t widthMbs, const PictureBuffer* from,
                      PictureBuffer* to) {
    if (!ClampRun(&firstMb, &lastMb, widthMbs, to->alignedHeight)) return;
    const PlaneView d = ViewOf(to);
    // The source in the destination's structure: a field takes the lines of its own parity
    // from a frame; a frame takes each line of a field twice (the field's other lines may
    // belong to no decoded picture).
    PlaneView src = ViewOf(from);
    if (d.field && !src.field && from->decoderOwned) src = FieldOfFrame(from, to->bottomField);
    const uint32_t shift = !d.field && src.field ? 1 : 0;
    for (int32_t m = firstMb; m <= lastMb; ++m) {
        uint8_t* dstLuma;
        uint8_t* dstChroma;
        if (!MbBlocks(d, m, widthMbs, &dstLuma, &dstChroma)) continue;
        const auto row = static_cast<uint32_t>(m / widthMbs);
        const auto col = static_cast<uint32_t>(m % widthMbs);
        // A macroblock the source does not have is grey, never left as it was.
        if ((col + 1) * 16 > src.width || ((row * 16 + 15) >> shift) >= src.height) {
            GreyMb(d, dstLuma, dstChroma);
            continue;
        }
        for (uint32_t r = 0; r < 16; ++r) {
            const size_t line = (row * 16 + r) >> shift;
            std::memcpy(dstLuma + r * d.lumaPitch, src.luma + line * src.lumaPitch + col * 16, 16);
        }
        for (uint32_t r = 0; r < 8; ++r) {
            const size_t line = (row * 8 + r) >> shift;
            std::memcpy(dstChroma + r * d.chromaPitch,
                        src.chroma + line * src.chromaPitch + col * 16, 16);
        }
    }
}

void ConcealMbRunFrom(const Picture* source, int32_t firstMb, int32_t lastMb, int32_t widthMbs,
                      Picture* to) {
    if (lastMb >= firstMb) {
        FetchAdd(to->concealedMbs, static_cast<uint32_t>(lastMb - firstMb + 1),
                 std::memory_order_relaxed);
    }
    if (source) {
        ConcealMbRunCopy(firstMb, lastMb, widthMbs, &source->pictureBuffer, &to->pictureBuffer);
    } else {
        ConcealMbRunGrey(firstMb, lastMb, widthMbs, &to->pictureBuffer);
    }
}

void FillPictureGrey(PictureBuffer* p) {
    for (uint32_t y = 0; y < p->alignedHeight; ++y) {
        std::memset(p->lumaOrigin + y * p->lumaStride, kGrey, p->alignedWidth);
    }
    for (uint32_t y = 0; y < p->chromaAlignedHeight; ++y) {
        std::memset(p->chromaOrigin + y * p->chromaStride, kGrey, p->chromaAlignedWidth);
    }
}

double ComputePicturePsnr(const PictureBuffer* a, const PictureBuffer* b) {
    return Combine(MeasurePlanes(a, b));
}

void UpdatePsnrStatistics(uint32_t, uint32_t, uint8_t sliceType, uint32_t codedBits, uint32_t,
                          uint32_t, const PictureBuffer* a, const PictureBuffer* b,
                          uint32_t frameNumber, double* combined, double* lumaSum, double* cbSum,
                          double* crSum, uint32_t* bitTotal, uint32_t, double* pLumaSum,
                          uint32_t* pBitTotal, uint32_t, double* bLumaSum, uint32_t* bBitTotal) {
    const PlanePsnrs p = MeasurePlanes(a, b);
    *combined = Combine(p);
    if (frameNumber == 1) {
        *lumaSum = *cbSum = *crSum = *pLumaSum = *bLumaSum = 0.0;
        *bitTotal = *pBitTotal = *bBitTotal = 0;
    }
    *lumaSum = RoundTo1024th(*lumaSum + p.y);
    *cbSum = RoundTo1024th(*cbSum + p.cb);
    *crSum = RoundTo1024th(*crSum + p.cr);
    *bitTotal += codedBits;
    if (IsPSlice(sliceType)) {
        *pLumaSum = RoundTo1024th(*pLumaSum + p.y);
        *pBitTotal += codedBits;
    } else if (IsBSlice(sliceType)) {
        *bLumaSum = RoundTo1024th(*bLumaSum + p.y);
        *bBitTotal += codedBits;
    }
    std::fflush(stdout);
}

}  // namespace zx
