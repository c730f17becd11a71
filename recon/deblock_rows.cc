// Deblocking row drivers: rectangles of macroblocks filtered in place, and the output drivers
// that convert every finished stretch of rows to packed 4:2:2 in the same pass (explicit planes
// with an inline SSE2 conversion, converter pointers with the band mode of deferred deblocking,
// and the MBAFF pair-row driver).
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"
#include "recon/deblock_sse2_impl.h"

namespace zx {
namespace {

// Plane and KernelForm are template arguments of the drivers below, so the plane and the kernel
// form are settled once per driver call and the macroblock loops carry no branch for them.
enum class Plane { kLuma, kChroma };
enum class KernelForm { kPlain, kSse2 };

// Work areas of the SSE2 kernels for one driver call.
struct KernelWork {
    // FilterLumaMbSse2 takes this block as a parameter but leaves it unused, because it transposes
    // vertical edges in registers.
    alignas(16) uint8_t scratch[kLumaScratchBytes];
    // Lives as long as one driver call, so thresholds can be reused from macroblock to macroblock
    // while concurrent calls each have their own copy.
    ChromaThresholdCache cache;
    // The constructor sets just the key. The rest of the work area stays uninitialised, so nothing
    // may read the cache before a key has been stored.
    KernelWork() { cache.keyCb = kChromaCacheInvalid; }
};

// Tells whether a macroblock needs a kernel call, from the top two flag bits of the first entry of
// each direction. One direction flagged 0x40 still passes (0x40 + 0 = 0x40). Both flagged 0x40 add
// up to 0x80 and skip the macroblock, and so does 0x80 in either direction alone.
inline bool FilterTest(const MbEdgeStrength& rec) {
    return (rec.entry[0] & 0xC0) + (rec.entry[16] & 0xC0) < 0x80;
}

// src and dst may be the same address for filtering in place. If they differ, the kernel first
// copies the 16x16 block and then filters the copy, using one pitch for both sides.
template <KernelForm F>
void LumaMb(LoopFilterContext* ctx, KernelWork& w, uint8_t* src, uint8_t* dst, uint32_t c,
            uint32_t r, size_t pitch, const MbEdgeStrength* rec) {
    // The SSE2 luma kernel returns 0 on each of its paths, so its result can be dropped. Chroma
    // differs: see ChromaMb.
    if constexpr (F == KernelForm::kSse2) {
        (void)FilterLumaMbSse2(ctx, src, dst, c, r, static_cast<uint32_t>(pitch), rec, w.scratch);
    } else {
        // The two zeros are topMixed and leftMixed. Drivers that come through here treat each
        // macroblock as having neighbours of its own frame/field mode; mixed MBAFF edges go
        // through the pair-row functions further down.
        FilterLumaMbC(ctx, src, dst, c, r, static_cast<uint32_t>(pitch), rec, 0, 0);
    }
}

// Unlike luma, the SSE2 chroma kernel has a result that callers must check: they stop at a nonzero
// value and hand it to their own caller. The plain form reports 0.
template <KernelForm F>
int32_t ChromaMb(LoopFilterContext* ctx, KernelWork& w, const uint8_t* src, uint8_t* dst,
                 uint32_t c, uint32_t r, size_t pitch, const MbEdgeStrength* rec) {
    if constexpr (F == KernelForm::kSse2) {
        return FilterChromaMbSse2(ctx, src, dst, c, r, static_cast<uint32_t>(pitch), rec, &w.cache);
    } else {
        FilterChromaMbC(ctx, src, dst, c, r, static_cast<uint32_t>(pitch), rec, 0, 0);
        return 0;
    }
}

// Filters one plane of a rectangle in place with the given kernel form.
template <Plane P, KernelForm F>
int32_t PlaneRows(LoopFilterContext* ctx, uint32_t stride, uint32_t colFirst, uint32_t colEnd,
                  uint32_t rowFirst, uint32_t rowEnd) {
    const PictureBuffer* pic = ctx->picture;
    // A macroblock covers 16 luma lines but 8 chroma lines. It is 16 bytes wide in both planes,
    // because a chroma line holds 8 interleaved Cb/Cr pairs, so 16 * c below serves either plane.
    constexpr uint32_t mbLines = P == Plane::kLuma ? 16 : 8;
    uint8_t* base = P == Plane::kLuma ? pic->lumaOrigin : pic->chromaOrigin;
    size_t pitch = stride;
    size_t rowStep = static_cast<size_t>(mbLines) * stride;
    // Neighbouring lines of one field are two picture lines apart, so the kernels get twice the
    // stride. A picture that is not decoder owned is addressed with the stride exactly as passed.
    if (ctx->fieldPicture && pic->decoderOwned) {
        pitch = 2 * static_cast<size_t>(stride);
        if (pic->fieldView) rowStep *= 2;
        // The bottom field begins on the second line of the picture.
        if (pic->bottomField) base += stride;
    }
    KernelWork w;
    // Raster order matters. The left and top edges of a macroblock also change samples of the
    // macroblocks to its left and above, which must have had their own edges filtered first. For
    // the same reason a rectangle writes a few samples beyond its first column and first row.
    for (uint32_t r = rowFirst; r < rowEnd; ++r) {
        for (uint32_t c = colFirst; c < colEnd; ++c) {
            const MbEdgeStrength* rec = &ctx->edgeStrength[r * ctx->mbCols + c];
            if (!FilterTest(*rec)) continue;
            uint8_t* mb = base + r * rowStep + 16 * c;
            if constexpr (P == Plane::kLuma) {
                LumaMb<F>(ctx, w, mb, mb, c, r, pitch, rec);
            } else {
                // A nonzero result ends the call at once. Macroblocks filtered before it stay
                // changed, since the work is done in place.
                if (const int32_t res = ChromaMb<F>(ctx, w, mb, mb, c, r, pitch, rec)) return res;
            }
        }
    }
    return 0;
}

template <Plane P>
int32_t PlaneRowsSelected(LoopFilterContext* ctx, uint32_t stride, uint32_t colFirst,
                          uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    // The switch is read once per call, so a rectangle is never filtered partly by one form and
    // partly by the other.
    if (SimdOn())
        return PlaneRows<P, KernelForm::kSse2>(ctx, stride, colFirst, colEnd, rowFirst, rowEnd);
    return PlaneRows<P, KernelForm::kPlain>(ctx, stride, colFirst, colEnd, rowFirst, rowEnd);
}

// Output geometry of one driver call: plane starts and pitches after field addressing, the
// destination, and the last visible output row.
struct OutputFrame {
    uint8_t* luma;
    uint8_t* chroma;
    // Null when there is no target or when cropping leaves nothing visible. The converters then
    // set their stopped flag and write nothing, while the filtering goes on.
    uint8_t* dest;
    size_t lumaPitch;
    size_t chromaPitch;
    size_t destPitch;
    // Inclusive, and counted in the lines being filtered: field lines for a field view, frame
    // lines otherwise.
    uint32_t lastVisible;
    bool field;
};

// Builds the geometry shared by the output drivers. mbRows counts macroblock rows of the field or
// frame being filtered, and the strides are those of the whole picture; for a field view they are
// doubled here, so callers must pass them undoubled.
OutputFrame SetUpOutput(const LoopFilterContext* ctx, uint8_t* luma, size_t lumaStride,
                        uint8_t* chroma, size_t chromaStride, uint8_t* dest, size_t destStride,
                        uint32_t mbRows) {
    const PictureBuffer* pic = ctx->picture;
    OutputFrame o{luma, chroma, dest, lumaStride, chromaStride, destStride, 0, false};
    o.field = pic->fieldView && pic->decoderOwned;
    if (o.field) {
        if (pic->bottomField) {
            o.luma += lumaStride;
            o.chroma += chromaStride;
            // The two fields land on alternate output lines: the bottom field starts on the second
            // line and, with the doubled pitch, fills the lines that the top field leaves free.
            if (o.dest) o.dest += destStride;  // no target: nothing to pack
        }
        o.lumaPitch *= 2;
        o.chromaPitch *= 2;
        o.destPitch *= 2;
    }
    // Luma lines per unit of cropBottom: 2 for a field or a frame-only sequence, 4 for a frame
    // that may hold field macroblocks, and half of that for monochrome. With frameMbsOnly set, 68
    // macroblock rows and cropBottom 4, the crop is 8 lines and the last visible line is 1088 - 8
    // - 1 = 1079. Signed 64-bit arithmetic lets a crop larger than the picture come out negative
    // instead of wrapping.
    const int64_t unit = (o.field ? 2 : 4 - 2 * static_cast<int64_t>(ctx->frameMbsOnly != 0)) >>
                         (ctx->monochrome != 0 ? 1 : 0);
    const int64_t crop = unit * static_cast<int64_t>(ctx->cropBottom);
    const int64_t last = 16 * static_cast<int64_t>(mbRows) - crop - 1;
    // The clamp to 0 alone would still let the first pair of lines through, which is why the next
    // line also drops the destination.
    o.lastVisible = last < 0 ? 0 : static_cast<uint32_t>(last);
    if (last < 0) o.dest = nullptr;  // nothing is visible
    return o;
}

// Output rows [first, end) of macroblock row r: each row's output lags four rows behind its
// filtering, because the next row's top edge still changes the last three.
inline void ChunkRows(uint32_t r, uint32_t mbRows, uint32_t& first, uint32_t& end) {
    // Chunks of successive rows meet without gap or overlap: with mbRows 3 they are [0, 12), [12,
    // 28) and [28, 48). Both bounds are even, which the converters rely on because two luma lines
    // share one chroma line, so a lag of exactly three lines would not do.
    first = r == 0 ? 0 : 16 * r - 4;
    // The last row has no row below that could still change it, so it is converted down to its
    // final line.
    end = r + 1 >= mbRows ? 16 * r + 16 : 16 * r + 12;
}

// Inline conversion of luma rows [y0, y1) of columns [colFirst, colEnd) in pairs; sets *stopped
// and stops at the first pair beyond the last visible row.
void ConvertRowsInline(const OutputFrame& o, uint32_t colFirst, uint32_t colEnd, uint32_t y0,
                       uint32_t y1, bool* stopped) {
    // Setting the flag here makes ExplicitPlaneRows skip the conversion of its remaining rows.
    if (!o.dest) {
        *stopped = true;
        return;
    }
    // The frame in locals: the byte stores below could alias it, which would reload it per line.
    const size_t lumaPitch = o.lumaPitch, chromaPitch = o.chromaPitch, destPitch = o.destPitch;
    const uint32_t lastVisible = o.lastVisible;
    // Luma bytes per line, which is also the chroma bytes per line. The comparison keeps an empty
    // or reversed column range from wrapping to a huge unsigned width.
    const size_t end = colEnd > colFirst ? 16 * static_cast<size_t>(colEnd - colFirst) : 0;
    // OR-ing address and pitch tests both with one mask. If both are multiples of 16, each store
    // address is too, because the column offsets are multiples of 16 as well. _mm_stream_si128
    // faults on an unaligned address, so other destinations take the unaligned store.
    const bool aligned = ((reinterpret_cast<uintptr_t>(o.dest) | destPitch) & 15) == 0;
    // Both lines of a pair at once: each chroma vector is loaded once for the two.
    const auto pairRows = [&](auto store) {
        // y0 has to be even: y0 / 2 is then the chroma line that belongs to luma lines y0 and y0 +
        // 1. Output columns advance 32 bytes per macroblock, for 16 pixels of two bytes.
        const uint8_t* c = o.chroma + (y0 / 2) * chromaPitch + 16 * colFirst;
        const uint8_t* l0 = o.luma + y0 * lumaPitch + 16 * colFirst;
        uint8_t* d0 = o.dest + y0 * destPitch + 32 * colFirst;
        for (uint32_t y = y0; y < y1; y += 2) {
            // The test looks at the first line of a pair. With lastVisible 1079 the pair 1078/1079
            // is still written, and the pair at 1080 sets the flag and ends the loop.
            if (y > lastVisible) {
                *stopped = true;
                return;
            }
            const uint8_t* l1 = l0 + lumaPitch;
            uint8_t* d1 = d0 + destPitch;
            // One macroblock column: Cb Y0 Cr Y1 per pixel pair, chroma bytes interleaved with
            // luma bytes. One offset steps every pointer.
            const auto column = [&](size_t i) {
                // The same 16 chroma bytes serve both lines, so 4:2:0 becomes 4:2:2 by repeating
                // each chroma line, without vertical interpolation.
                const __m128i cv = simd::Load16(c + i);
                const __m128i y0v = simd::Load16(l0 + i);
                const __m128i y1v = simd::Load16(l1 + i);
                store(d0 + 2 * i, _mm_unpacklo_epi8(cv, y0v));
                store(d0 + 2 * i + 16, _mm_unpackhi_epi8(cv, y0v));
                store(d1 + 2 * i, _mm_unpacklo_epi8(cv, y1v));
                store(d1 + 2 * i + 16, _mm_unpackhi_epi8(cv, y1v));
            };
            size_t i = 0;
            // Two macroblock columns per step. end is a multiple of 16, so what remains is either
            // nothing or the single column handled after the loop.
            for (; i + 32 <= end; i += 32) {
                column(i);
                column(i + 16);
            }
            if (i < end) column(i);
            // One chroma line forward for two luma and two output lines.
            c += chromaPitch;
            l0 += 2 * lumaPitch;
            d0 += 2 * destPitch;
        }
    };
    if (aligned) {
        pairRows([](uint8_t* d, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(d), v); });
    } else {
        pairRows([](uint8_t* d, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); });
    }
}

// The filter offsets of the slice of the last macroblock, for the run of macroblocks of one
// slice: a record in use keeps its content while the picture is filtered.
struct SliceOffsets {
    // Starts at 0xFFFFFFFF rather than 0, so that a first macroblock in slice 0 does not match and
    // reads its record instead of using the zero offsets below.
    uint32_t index = 0xFFFFFFFFu;
    int offA = 0;
    int offB = 0;
};

// Both planes of macroblock i (slice sliceIndex) in place, with what they share read once:
// what FilterLumaMbSse2 and then FilterChromaMbSse2 do.
[[gnu::always_inline]] inline int32_t FilterBothPlanes(LoopFilterContext* ctx, uint8_t* luma,
                                                       size_t lumaPitch, uint8_t* chroma,
                                                       size_t chromaPitch, uint32_t c, uint32_t r,
                                                       uint32_t i, uint32_t sliceIndex,
                                                       const SliceOffsets& offsets,
                                                       const MbEdgeStrength* rec) {
    const deblock_sse2::MbEdges m = deblock_sse2::ReadMbEdges(i, rec, offsets.offA, offsets.offB);
    if (m.vertical | m.horizontal) {
        // Luma comes before the slice index test below, so a call that returns -1 has already
        // filtered the luma of this macroblock, as the two separate kernels would.
        deblock_sse2::FilterLumaEdges(ctx, m, luma, c, r, lumaPitch, rec->entry);
    }
    if (sliceIndex >= kMaxSseSliceIndex) return -1;
    // Bits 0 and 2 stand for the edges at luma samples 0 and 8, which are chroma samples 0 and 4.
    // Luma edges 1 and 3 have no counterpart in an 8x8 chroma block, so a macroblock with just
    // those edges needs no chroma work.
    if ((m.vertical | m.horizontal) & 5u) {
        deblock_sse2::FilterChromaEdges(ctx, m, chroma, c, r, static_cast<ptrdiff_t>(chromaPitch),
                                        rec->entry);
    }
    return 0;
}

// kPlaneByPlane filters the luma of a whole row stretch and then its chroma. kPerMacroblock takes
// both planes of a macroblock together, and it also shifts the converted columns.
enum class ExplicitOrder { kPlaneByPlane, kPerMacroblock };

// DeblockRowsSse2 and DeblockRowsFastSse2.
template <ExplicitOrder Order>
int32_t ExplicitPlaneRows(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride,
                          uint8_t* chroma, uint32_t chromaStride, uint32_t colFirst,
                          uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest,
                          uint32_t destStride, uint32_t mbRows) {
    const OutputFrame o =
        SetUpOutput(ctx, luma, lumaStride, chroma, chromaStride, dest, destStride, mbRows);
    if (rowFirst >= rowEnd) return 0;
    // The work area is used by the plane-by-plane order; the per-macroblock order keeps its state
    // in offsets.
    KernelWork w;
    SliceOffsets offsets;
    bool stopped = false;
    int32_t result = 0;
    for (uint32_t r = rowFirst; r < rowEnd && result == 0; ++r) {
        uint8_t* lumaRow = o.luma + 16 * r * o.lumaPitch;
        uint8_t* chromaRow = o.chroma + 8 * r * o.chromaPitch;
        for (uint32_t c = colFirst; c < colEnd; ++c) {
            const uint32_t i = r * ctx->mbCols + c;
            const MbEdgeStrength* rec = &ctx->edgeStrength[i];
            if (!FilterTest(*rec)) continue;
            if constexpr (Order == ExplicitOrder::kPerMacroblock) {
                // Neighbouring macroblocks mostly belong to one slice, so SliceRecord with its two
                // acquire loads runs when the index changes, not for each macroblock.
                const uint32_t sliceIndex = ctx->mbSliceIndex[i];
                if (sliceIndex != offsets.index) {
                    const SliceFilterInfo& slice = SliceRecord(ctx, sliceIndex);
                    offsets = {sliceIndex, slice.filterOffsetA, slice.filterOffsetB};
                }
                result = FilterBothPlanes(ctx, lumaRow + 16 * c, o.lumaPitch, chromaRow + 16 * c,
                                          o.chromaPitch, c, r, i, sliceIndex, offsets, rec);
                if (result) break;
            } else {
                LumaMb<KernelForm::kSse2>(ctx, w, lumaRow + 16 * c, lumaRow + 16 * c, c, r,
                                          o.lumaPitch, rec);
            }
        }
        if constexpr (Order == ExplicitOrder::kPlaneByPlane) {
            for (uint32_t c = colFirst; c < colEnd && result == 0; ++c) {
                const MbEdgeStrength* rec = &ctx->edgeStrength[r * ctx->mbCols + c];
                if (!FilterTest(*rec)) continue;
                result = ChromaMb<KernelForm::kSse2>(ctx, w, chromaRow + 16 * c, chromaRow + 16 * c,
                                                     c, r, o.chromaPitch, rec);
            }
        }
        // A failed row is not converted. The break, unlike a return, still reaches the store
        // fence, which the rows already streamed out need.
        if (result) break;
        // Once the visible area is done or there is no destination, the remaining rows are still
        // filtered in place, because the picture itself must be finished.
        if (stopped) continue;
        uint32_t y0, y1;
        ChunkRows(r, mbRows, y0, y1);
        uint32_t convFirst = colFirst, convEnd = colEnd;
        if constexpr (Order == ExplicitOrder::kPerMacroblock) {
            // The next range's left edge still changes this range's last macroblock.
            convFirst = colFirst ? colFirst - 1 : 0;
            convEnd = colEnd == ctx->mbCols ? colEnd : (colEnd ? colEnd - 1 : 0);
        }
        if (convFirst < convEnd) ConvertRowsInline(o, convFirst, convEnd, y0, y1, &stopped);
    }
    // Streaming stores are weakly ordered. The fence makes them visible before any later store,
    // such as one that tells another thread that the rows are ready.
    _mm_sfence();
    return result;
}

// Converts output rows [y0, y1) through the converter pair, pairs beyond the last visible row
// left out.
void ConvertChunk(const LoopFilterContext* ctx, const OutputFrame& o, const uint8_t* lumaSrc,
                  const uint8_t* chromaSrc, size_t srcLumaPitch, size_t srcChromaPitch,
                  uint32_t colFirst, uint32_t colEnd, uint32_t y0, uint32_t y1, bool* stopped) {
    // As in ConvertRowsInline, this makes the caller skip conversion for its remaining rows while
    // it goes on with its other work.
    if (!o.dest) {
        *stopped = true;
        return;
    }
    uint32_t rows = 0;
    // Counts the visible lines of the chunk in pairs. With lastVisible 1079, the chunk [1068,
    // 1088) yields 12 lines and sets the flag at 1080; those 12 lines are still converted below.
    for (uint32_t y = y0; y < y1; y += 2) {
        if (y > o.lastVisible) {
            *stopped = true;
            break;
        }
        rows += 2;
    }
    if (!rows || colFirst >= colEnd) return;
    const uint32_t width = 16 * (colEnd - colFirst);
    // The source pointers already stand on line y0 and need just the column offset, since in band
    // mode they point into the band. The destination is the start of the whole output and needs
    // both offsets.
    uint8_t* dst = o.dest + y0 * o.destPitch + 32 * colFirst;
    const uint8_t* l = lumaSrc + 16 * colFirst;
    const uint8_t* c = chromaSrc + 16 * colFirst;
    const auto lp = static_cast<uint32_t>(srcLumaPitch), cp = static_cast<uint32_t>(srcChromaPitch);
    const auto dp = static_cast<uint32_t>(o.destPitch);
    // A table selects the converter variant that takes it as an extra argument.
    if (ctx->outputTable) {
        ctx->outputConverterLut(l, c, width, 0, rows, lp, cp, dst, dp, ctx->outputTable);
    } else {
        ctx->outputConverter(l, c, width, 0, rows, lp, cp, dst, dp);
    }
}

// DeblockRowsWithOutputC and DeblockRowsWithOutputSse2.
template <KernelForm F>
int32_t ConverterRows(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd, uint32_t rowFirst,
                      uint32_t rowEnd, uint32_t mbRows) {
    PictureBuffer* pic = ctx->picture;
    const bool dither = ctx->outputDither != 0;
    // The converter pair is chosen by the call that holds the top left macroblock, or by any call
    // that finds one of the pointers unset, and then stays in ctx for the other rectangles. A
    // change of outputDither therefore takes effect with the next call that starts at (0, 0). This
    // runs before the test for an empty range, so an empty call can set the pair as well.
    if ((rowFirst == 0 && colFirst == 0) || !ctx->outputConverter || !ctx->outputConverterLut) {
        if constexpr (F == KernelForm::kSse2) {
            ctx->outputConverter = dither ? ConvertToPacked422DitherSse2 : ConvertToPacked422Sse2;
            ctx->outputConverterLut =
                dither ? ConvertToPacked422DitherLutSse2 : ConvertToPacked422LutSse2;
        } else {
            ctx->outputConverter = dither ? ConvertToPacked422DitherPlain : ConvertToPacked422Plain;
            ctx->outputConverterLut =
                dither ? ConvertToPacked422DitherLutPlain : ConvertToPacked422LutPlain;
        }
    }
    if (rowFirst >= rowEnd) return 0;
    const int32_t destStride = ctx->outputStride > 0 ? ctx->outputStride : 0;
    const OutputFrame o =
        SetUpOutput(ctx, pic->lumaOrigin, pic->lumaStride, pic->chromaOrigin, pic->chromaStride,
                    ctx->outputBase, static_cast<size_t>(destStride), mbRows);
    // In band mode the filtered samples go to a scratch band and from there to the output, and the
    // picture keeps its unfiltered samples.
    const bool band = ctx->forceIntraStrength != 0;
    // Checked before any macroblock is touched, so this failure leaves picture and output
    // unchanged.
    if (band && !ctx->rowScratch) return ToInt(Status::kNoMemory);
    // The band holds one macroblock row plus four luma and two chroma rows above it, at the
    // pitches in use.
    uint8_t* const bandLuma = band ? ctx->rowScratch + 4 * o.lumaPitch : nullptr;
    // The layout is 4 luma lines, 16 luma lines, 2 chroma lines, 8 chroma lines. Four and two are
    // the lines that a top edge reads above itself: p3 to p0 for luma, p1 and p0 for chroma. The
    // band uses the picture's pitches because a kernel takes one pitch for source and destination.
    // DeblockBandBytes must cover this layout.
    uint8_t* const bandChroma = band ? bandLuma + 16 * o.lumaPitch + 2 * o.chromaPitch : nullptr;
    KernelWork w;
    bool stopped = false;
    for (uint32_t r = rowFirst; r < rowEnd; ++r) {
        uint8_t* lumaRow = o.luma + 16 * r * o.lumaPitch;
        uint8_t* chromaRow = o.chroma + 8 * r * o.chromaPitch;
        if (band) {
            for (uint32_t c = colFirst; c < colEnd; ++c) {
                const uint32_t i = r * ctx->mbCols + c;
                const MbEdgeStrength* rec = &ctx->edgeStrength[i];
                // Band columns are numbered as in the picture, so a left edge finds the filtered
                // samples of its neighbour 16 bytes to the left.
                uint8_t* bl = bandLuma + 16 * c;
                uint8_t* bc = bandChroma + 16 * c;
                // Filters if the QP lies above the threshold and the record is not switched off as
                // a whole. The comparison is signed, so a threshold of -1 lets QP 0 through.
                // FilterTest is not used here: a macroblock without filtering edges must still
                // reach the band, and the kernels copy source to destination first.
                if (static_cast<int32_t>(ctx->mbQpY[i]) >
                        static_cast<int32_t>(ctx->skipQpThreshold) &&
                    rec->entry[0] != kMbOff) {
                    LumaMb<F>(ctx, w, lumaRow + 16 * c, bl, c, r, o.lumaPitch, rec);
                    if (const int32_t res =
                            ChromaMb<F>(ctx, w, chromaRow + 16 * c, bc, c, r, o.chromaPitch, rec)) {
                        return res;
                    }
                } else {
                    // A skipped macroblock is copied as it is. Without the copy the band would
                    // still hold the macroblock row before it, and both the output and the edges
                    // of the neighbours to the right and below would use those stale samples.
                    for (int y = 0; y < 16; ++y) {
                        std::memcpy(bl + y * o.lumaPitch, lumaRow + 16 * c + y * o.lumaPitch, 16);
                    }
                    for (int y = 0; y < 8; ++y) {
                        std::memcpy(bc + y * o.chromaPitch, chromaRow + 16 * c + y * o.chromaPitch,
                                    16);
                    }
                }
            }
        } else if (pic->decoderOwned) {
            // All luma of the row stretch, then all chroma. The planes do not depend on each
            // other, but both must be finished before the conversion below reads them.
            for (uint32_t c = colFirst; c < colEnd; ++c) {
                const MbEdgeStrength* rec = &ctx->edgeStrength[r * ctx->mbCols + c];
                if (FilterTest(*rec))
                    LumaMb<F>(ctx, w, lumaRow + 16 * c, lumaRow + 16 * c, c, r, o.lumaPitch, rec);
            }
            for (uint32_t c = colFirst; c < colEnd; ++c) {
                const MbEdgeStrength* rec = &ctx->edgeStrength[r * ctx->mbCols + c];
                if (!FilterTest(*rec)) continue;
                if (const int32_t res = ChromaMb<F>(ctx, w, chromaRow + 16 * c, chromaRow + 16 * c,
                                                    c, r, o.chromaPitch, rec)) {
                    return res;
                }
            }
        }
        if (!stopped) {
            uint32_t y0, y1;
            ChunkRows(r, mbRows, y0, y1);
            // Band mode converts from band row -4 (row 0 for the first macroblock row).
            const ptrdiff_t bandLine = static_cast<ptrdiff_t>(y0) - 16 * static_cast<ptrdiff_t>(r);
            const uint8_t* ls = band ? bandLuma + bandLine * static_cast<ptrdiff_t>(o.lumaPitch)
                                     : o.luma + y0 * o.lumaPitch;
            const uint8_t* cs =
                band ? bandChroma + (bandLine / 2) * static_cast<ptrdiff_t>(o.chromaPitch)
                     : o.chroma + (y0 / 2) * o.chromaPitch;
            ConvertChunk(ctx, o, ls, cs, o.lumaPitch, o.chromaPitch, colFirst, colEnd, y0, y1,
                         &stopped);
        }
        if (band) {
            // Carry the bottom rows that the next row's top edge filters and converts.
            for (int y = 0; y < 4; ++y) {
                std::memcpy(bandLuma - (4 - y) * o.lumaPitch + 16 * colFirst,
                            bandLuma + (12 + y) * o.lumaPitch + 16 * colFirst,
                            16 * (colEnd - colFirst));
            }
            for (int y = 0; y < 2; ++y) {
                std::memcpy(bandChroma - (2 - y) * o.chromaPitch + 16 * colFirst,
                            bandChroma + (6 + y) * o.chromaPitch + 16 * colFirst,
                            16 * (colEnd - colFirst));
            }
        }
    }
    return 0;
}

}  // namespace

// Filters luma in place without output. The result is 0 in both kernel forms.
int32_t DeblockLumaRows(LoopFilterContext* ctx, uint32_t lumaStride, uint32_t colFirst,
                        uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    return PlaneRowsSelected<Plane::kLuma>(ctx, lumaStride, colFirst, colEnd, rowFirst, rowEnd);
}

// Runs the same pass as DeblockLumaRows, so the two are interchangeable.
int32_t DeblockLumaRowsFast(LoopFilterContext* ctx, uint32_t lumaStride, uint32_t colFirst,
                            uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    return PlaneRowsSelected<Plane::kLuma>(ctx, lumaStride, colFirst, colEnd, rowFirst, rowEnd);
}

// A nonzero result comes from the SSE2 chroma kernel and means that the rectangle was left partly
// filtered.
int32_t DeblockChromaRows(LoopFilterContext* ctx, uint32_t chromaStride, uint32_t colFirst,
                          uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    return PlaneRowsSelected<Plane::kChroma>(ctx, chromaStride, colFirst, colEnd, rowFirst, rowEnd);
}

// Runs the same pass as DeblockChromaRows, with the same meaning of the result.
int32_t DeblockChromaRowsFast(LoopFilterContext* ctx, uint32_t chromaStride, uint32_t colFirst,
                              uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    return PlaneRowsSelected<Plane::kChroma>(ctx, chromaStride, colFirst, colEnd, rowFirst, rowEnd);
}

// Takes planes, strides and destination from ctx and its picture, unlike the drivers below, which
// get them as arguments. Both converter drivers store their converter pair in the same ctx fields.
int32_t DeblockRowsWithOutputC(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                               uint32_t rowFirst, uint32_t rowEnd, uint32_t mbRows) {
    return ConverterRows<KernelForm::kPlain>(ctx, colFirst, colEnd, rowFirst, rowEnd, mbRows);
}

int32_t DeblockRowsWithOutputSse2(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                                  uint32_t rowFirst, uint32_t rowEnd, uint32_t mbRows) {
    return ConverterRows<KernelForm::kSse2>(ctx, colFirst, colEnd, rowFirst, rowEnd, mbRows);
}

// Uses the SSE2 kernels without asking SimdOn, and converts exactly the columns it filters.
int32_t DeblockRowsSse2(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride, uint8_t* chroma,
                        uint32_t chromaStride, uint32_t colFirst, uint32_t colEnd,
                        uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest, uint32_t destStride,
                        uint32_t mbRows) {
    return ExplicitPlaneRows<ExplicitOrder::kPlaneByPlane>(ctx, luma, lumaStride, chroma,
                                                           chromaStride, colFirst, colEnd, rowFirst,
                                                           rowEnd, dest, destStride, mbRows);
}

// Converts one column further left than it filters, except at the picture's borders, so that
// neighbouring column ranges join correctly. The slice records are read once per run of
// macroblocks.
int32_t DeblockRowsFastSse2(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride,
                            uint8_t* chroma, uint32_t chromaStride, uint32_t colFirst,
                            uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest,
                            uint32_t destStride, uint32_t mbRows) {
    return ExplicitPlaneRows<ExplicitOrder::kPerMacroblock>(
        ctx, luma, lumaStride, chroma, chromaStride, colFirst, colEnd, rowFirst, rowEnd, dest,
        destStride, mbRows);
}

// One call handles one pair row, the one that contains rowFirst; rowEnd serves just to recognise
// an empty range. The filter works on the planes of ctx->picture, while luma and chroma feed the
// conversion, so they must address those same planes for the output to show the filtering.
int32_t DeblockRowsMbaffC(LoopFilterContext* ctx, uint8_t* luma, uint32_t lumaStride,
                          uint8_t* chroma, uint32_t chromaStride, uint32_t colFirst,
                          uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd, uint8_t* dest,
                          uint32_t destStride, uint32_t mbRows) {
    const OutputFrame o =
        SetUpOutput(ctx, luma, lumaStride, chroma, chromaStride, dest, destStride, mbRows);
    if (rowFirst >= rowEnd) return 0;
    // Rounds down to the top row of the pair: rowFirst 5 gives 4.
    const uint32_t pairTop = rowFirst & ~1u;
    FilterMbaffPairRow(ctx, colFirst, colEnd, pairTop, true);
    // Field macroblocks and the two-pass top edge change six lines of the pair row above, so
    // the output of a pair row lags eight rows behind its filtering.
    const uint32_t y0 = pairTop == 0 ? 0 : 16 * pairTop - 8;
    const uint32_t y1 = pairTop + 2 >= mbRows ? 16 * mbRows : 16 * pairTop + 24;
    bool stopped = false;
    ConvertRowsInline(o, colFirst, colEnd, y0, y1, &stopped);
    _mm_sfence();
    return 0;
}

namespace {

// The modes of macroblock i (row r, column c) of an MBAFF picture and the mixed edges the
// MBAFF kernels take: the top edge of a frame macroblock under a field pair (1), the left edge
// to a pair of the other mode (1 frame macroblock, 2 field macroblock).
struct MbaffMbPlace {
    bool field;
    uint32_t topMixed;
    uint32_t leftMixed;
};

inline MbaffMbPlace PlaceMbaffMb(const LoopFilterContext* ctx, uint32_t i, uint32_t c, uint32_t r) {
    // Mode 2 is a field macroblock and mode 1 a frame macroblock. Any other value matches neither
    // test, so such a macroblock or neighbour gives no mixed edge.
    const uint8_t mode = ctx->mbFieldMode[i];
    MbaffMbPlace p{mode == 2, 0, 0};
    // For the lower frame macroblock of a pair, the one above is its own partner with the same
    // mode, so this can hold just for the upper one. A field macroblock under a frame pair is not
    // counted as mixed; NeighbourAbove finds its neighbour.
    p.topMixed = r > 0 && mode == 1 && ctx->mbFieldMode[i - ctx->mbCols] == 2;
    if (c > 0) {
        const uint8_t leftMode = ctx->mbFieldMode[i - 1];
        if (mode == 1 && leftMode == 2) p.leftMixed = 1;
        if (mode == 2 && leftMode == 1) p.leftMixed = 2;
    }
    return p;
}

// Sample addresses of macroblock (c, r) of the pair row at pairTop: a field macroblock starts on
// its parity's line of the pair and steps two lines.
inline size_t MbaffMbOffset(bool field, uint32_t c, uint32_t r, uint32_t pairTop, uint32_t lines,
                            size_t stride) {
    return 16 * static_cast<size_t>(c) +
           (field ? (lines * pairTop + (r & 1)) * stride : lines * r * stride);
}

}  // namespace

void FilterMbaffPairRowPlain(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                             uint32_t pairTop, bool withChroma) {
    const PictureBuffer* pic = ctx->picture;
    const uint32_t cols = ctx->mbCols;
    const size_t ls = pic->lumaStride, cs = pic->chromaStride;
    for (int plane = 0; plane < (withChroma ? 2 : 1); ++plane) {
        for (uint32_t c = colFirst; c < colEnd; ++c) {
            // Both macroblocks of a pair are done before the next column, which is the order of
            // macroblock addresses in MBAFF pictures and decides which samples later edges see.
            // The second bound keeps an odd last row from reading past the edge records.
            for (uint32_t r = pairTop; r < pairTop + 2 && r < ctx->mbRows; ++r) {
                const uint32_t i = r * cols + c;
                const MbEdgeStrength* rec = &ctx->edgeStrength[i];
                if (!FilterTest(*rec)) continue;
                const MbaffMbPlace p = PlaceMbaffMb(ctx, i, c, r);
                if (plane == 0) {
                    uint8_t* mb = pic->lumaOrigin + MbaffMbOffset(p.field, c, r, pairTop, 16, ls);
                    FilterLumaMbC(ctx, mb, mb, c, r, static_cast<uint32_t>(p.field ? 2 * ls : ls),
                                  rec, p.topMixed, p.leftMixed);
                } else {
                    uint8_t* mb = pic->chromaOrigin + MbaffMbOffset(p.field, c, r, pairTop, 8, cs);
                    FilterChromaMbC(ctx, mb, mb, c, r, static_cast<uint32_t>(p.field ? 2 * cs : cs),
                                    rec, p.topMixed, p.leftMixed);
                }
            }
        }
    }
}

// Macroblock by macroblock in pair order, both planes at once. A macroblock whose left and top
// edges meet macroblocks of its own mode takes the edge code of frame and field pictures at its
// own pitch (a frame macroblock among frame pairs is filtered exactly as in a frame picture);
// the mixed ones take the MBAFF kernels.
void FilterMbaffPairRowSse2(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                            uint32_t pairTop, bool withChroma) {
    // Like the plain form, this filters the picture's own planes, whatever planes the calling
    // driver converts from.
    const PictureBuffer* pic = ctx->picture;
    const uint32_t cols = ctx->mbCols;
    const size_t ls = pic->lumaStride, cs = pic->chromaStride;
    const uint32_t rowEnd = pairTop + 2 < ctx->mbRows ? pairTop + 2 : ctx->mbRows;
    SliceOffsets offsets;
    for (uint32_t c = colFirst; c < colEnd; ++c) {
        for (uint32_t r = pairTop; r < rowEnd; ++r) {
            const uint32_t i = r * cols + c;
            const MbEdgeStrength* rec = &ctx->edgeStrength[i];
            if (!FilterTest(*rec)) continue;
            const MbaffMbPlace p = PlaceMbaffMb(ctx, i, c, r);
            uint8_t* luma = pic->lumaOrigin + MbaffMbOffset(p.field, c, r, pairTop, 16, ls);
            uint8_t* chroma = pic->chromaOrigin + MbaffMbOffset(p.field, c, r, pairTop, 8, cs);
            const size_t lumaPitch = p.field ? 2 * ls : ls, chromaPitch = p.field ? 2 * cs : cs;
            // Either kind of mixed edge sends the whole macroblock to the MBAFF kernels. They read
            // the slice record themselves, so offsets is left untouched and stays valid for the
            // next macroblock that is not mixed.
            if (p.topMixed | p.leftMixed) {
                FilterLumaMbMbaffSse2(ctx, luma, luma, c, r, static_cast<uint32_t>(lumaPitch), rec,
                                      p.topMixed, p.leftMixed);
                if (withChroma) {
                    FilterChromaMbMbaffSse2(ctx, chroma, chroma, c, r,
                                            static_cast<uint32_t>(chromaPitch), rec, p.topMixed,
                                            p.leftMixed);
                }
                continue;
            }
            const uint32_t sliceIndex = ctx->mbSliceIndex[i];
            // The luma and chroma edge code below both use the offsets through m, so one lookup
            // serves the two planes.
            if (sliceIndex != offsets.index) {
                const SliceFilterInfo& slice = SliceRecord(ctx, sliceIndex);
                offsets = {sliceIndex, slice.filterOffsetA, slice.filterOffsetB};
            }
            deblock_sse2::MbEdges m = deblock_sse2::ReadMbEdges(i, rec, offsets.offA, offsets.offB);
            // At the left and top picture borders there is no neighbour to filter against.
            // Clearing bit 0 keeps the edge code from reading and changing samples outside the
            // plane, whatever the record says.
            if (c == 0) m.vertical &= ~1u;
            if (r == 0) m.horizontal &= ~1u;
            // In column 0 left is i itself: a valid index whose value does not matter, because the
            // left edge was cleared above.
            const uint32_t left = i - (c > 0), above = NeighbourAbove(ctx, i, r);
            const uint8_t* e = rec->entry;
            if (m.vertical | m.horizontal) {
                // The thresholds of the inner edges depend on the macroblock alone, so one set
                // serves both directions.
                const deblock_sse2::LumaEdgeClass inner = deblock_sse2::InnerLumaClass(ctx, m);
                // Vertical edges come first, as H.264 requires: the horizontal edges take the
                // already filtered samples as input, and swapping the calls would change the
                // picture.
                deblock_sse2::FilterLumaVerticalEdges(ctx, m, luma, left, lumaPitch, e, inner);
                deblock_sse2::FilterLumaHorizontalEdges(ctx, m, luma, above, lumaPitch, e, inner);
            }
            // Bits 0 and 2 are again the edges that exist in chroma. The test follows the clearing
            // of the border edges, so a macroblock left with just edges 1 and 3 skips the chroma
            // work.
            if (withChroma && ((m.vertical | m.horizontal) & 5u)) {
                const auto s = static_cast<ptrdiff_t>(chromaPitch);
                const deblock_sse2::ChromaEdgeClass inner = deblock_sse2::InnerChromaClass(ctx, m);
                deblock_sse2::FilterChromaVerticalEdges(ctx, m, chroma, left, s, e, inner);
                deblock_sse2::FilterChromaHorizontalEdges(ctx, m, chroma, above, s, e, inner);
            }
        }
    }
}

void FilterMbaffPairRow(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                        uint32_t pairTop, bool withChroma) {
    Pick(kFilterMbaffPairRowPair)(ctx, colFirst, colEnd, pairTop, withChroma);
}

// Counts 20 luma lines (4 carried, 16 current) and 11 chroma lines, one more than the 2 + 8 that
// ConverterRows lays out. The factor 2 covers field views, whose band uses doubled pitches. With
// both strides 1920 this is 2 * (38400 + 21120) = 119040 bytes. A change of the band layout in
// ConverterRows must be matched here.
uint32_t DeblockBandBytes(const PictureBuffer* picture) {
    return 2 * (20 * picture->lumaStride + 11 * picture->chromaStride);
}

}  // namespace zx
