// Packed 4:2:2 output: one plain and one SSE2 body, each a template over the luma table and
// the dither, and the two entry points that pick a form per band.
#include "base/output_convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/picture_buffer.h"

namespace zx {

// Entry n seeds the pattern index of row pair n mod 32, so rows 0 and 1 use 1340, rows 2 and 3 use
// 1585, and rows 64 and 65 use 1340 again. Changing a value moves the dither of both the plain and
// the SSE2 form, since both read the table through the two helpers below.
const uint32_t DitherRowSeeds[kDitherSeedCount] = {
    1340, 1585, 1295, 149,  3837, 1589, 3172, 1915, 1647, 3697, 2950, 359,  3843, 1099, 1521, 2032,
    3391, 2724, 1926, 1238, 2693, 744,  2510, 3665, 2740, 2024, 3541, 2009, 329,  1794, 3103, 2388,
};

namespace {

// The body is a power of two so that an index wraps with a plain AND; kPatternMask has to stay
// kPatternBody - 1.
constexpr int kPatternBody = 4096;
constexpr uint32_t kPatternMask = 0xFFF;
// Pattern bytes used by 16 luma columns of one row pair: 16 for the upper luma row, 16 for the
// lower and 16 for the interleaved chroma.
constexpr int kBlockBytes = 48;

// clang-format off
constexpr uint8_t kFirstBlock[kBlockBytes] = {
    1, 0, 2, 1, 0, 0, 2, 0, 1, 1, 0, 2, 2, 0, 2, 1,  // upper luma row
    0, 2, 0, 1, 0, 1, 0, 0, 0, 1, 2, 1, 0, 0, 2, 0,  // lower luma row
    2, 1, 0, 1, 2, 0, 0, 1, 1, 1, 0, 0, 2, 2, 0, 0,  // chroma
};
// clang-format on
constexpr int kPatternCounts[3] = {1362, 1394, 1340};

// The first block as given, then the remaining values of each kind shuffled with a fixed
// xorshift generator, then the first block again.
constexpr std::array<uint8_t, kDitherPatternBytes> MakeDitherPattern() {
    // Runs at compile time. Any change to the fill order, the generator or the swap range gives
    // another pattern and so other output bytes.
    std::array<uint8_t, kDitherPatternBytes> p{};
    // The counts cover all 4096 body bytes, so what the first block uses is taken off before the
    // rest is filled in.
    int left[3] = {kPatternCounts[0], kPatternCounts[1], kPatternCounts[2]};
    for (int i = 0; i < kBlockBytes; ++i) {
        p[i] = kFirstBlock[i];
        --left[kFirstBlock[i]];
    }
    int pos = kBlockBytes;
    for (int v = 0; v < 3; ++v) {
        for (int k = 0; k < left[v]; ++k) p[pos++] = static_cast<uint8_t>(v);
    }
    // A xorshift state must not be zero, because it would then stay zero and every swap would pick
    // the same end of the range.
    uint32_t x = 0x2545F491u;
    // A downward Fisher-Yates shuffle. j falls in 48..i, so the first block is never moved; index
    // 48 is left out of the loop because it could only swap with itself.
    for (int i = kPatternBody - 1; i > kBlockBytes; --i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const int j =
            kBlockBytes + static_cast<int>(x % static_cast<uint32_t>(i - kBlockBytes + 1));
        const uint8_t t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
    // The repeat lets a block run past the body without wrapping inside it: one that starts at
    // 4095 ends at 4142, within the 4144 bytes.
    for (int i = 0; i < kBlockBytes; ++i) p[kPatternBody + i] = p[i];
    return p;
}

// The converters read this compile-time copy directly; the exported DitherPattern is initialised
// from it.
constexpr std::array<uint8_t, kDitherPatternBytes> kPattern = MakeDitherPattern();

// Swaps keep the counts, so this fails to compile when kPatternCounts no longer adds up to 4096: a
// total that is too small leaves extra zeros, and one that is too large pushes values out of the
// body. It does not check the order of the bytes.
constexpr bool PatternCountsHold() {
    int c[3] = {0, 0, 0};
    for (int i = 0; i < kPatternBody; ++i) ++c[kPattern[i]];
    return c[0] == kPatternCounts[0] && c[1] == kPatternCounts[1] && c[2] == kPatternCounts[2];
}
static_assert(PatternCountsHold());

// Pattern value 0 keeps v, 1 adds one and 2 subtracts one. The clamp holds 255 at 255 for d = 1
// and 0 at 0 for d = 2 instead of wrapping.
inline uint8_t Dithered(uint8_t v, uint8_t d) {
    const int r = v + (d & 1) - (d >> 1);
    return static_cast<uint8_t>(std::clamp(r, 0, 255));
}

// Start index of the first pair of a call, from the seed alone. A picture converted in several
// bands therefore restarts the walk at each band and differs from one converted in a single call.
inline uint32_t FirstIndex(uint32_t firstRow) {
    return DitherRowSeeds[(firstRow / 2) % kDitherSeedCount] & kPatternMask;
}
// Seed for the pair after the one at row, to which the sum of the current pair is added: row 0
// gives entry 1 and row 62 wraps to entry 0.
inline uint32_t RowPairSeed(uint32_t row) {
    return DitherRowSeeds[((row + 2) / 2) % kDitherSeedCount];
}

// Where a converter writes: packed rows (each chroma sample beside the two luma samples it
// serves, on both rows of a pair), or planar luma rows and separate Cb and Cr rows.
struct PackedDst {
    // Address of the first converted row, not of picture row 0: the source is indexed from
    // firstRow, the destination from pair 0.
    uint8_t* base;
    uint32_t stride;
};
struct PlanarDst {
    uint8_t* luma;
    // Cb and Cr rows advance once per row pair, the luma rows twice.
    uint8_t* cb;
    uint8_t* cr;
    uint32_t lumaStride;
    uint32_t chromaStride;
};

// The rows of one row pair p of a destination.
struct PackedPair {
    uint8_t* d0;
    uint8_t* d1;
    // Writes pixel pair i as four bytes on both rows. The chroma bytes are the same on each, which
    // is how one 4:2:0 chroma row becomes two 4:2:2 rows.
    void Put(uint32_t i, uint8_t cb, uint8_t y0u, uint8_t cr, uint8_t y1u, uint8_t y0l,
             uint8_t y1l) const {
        d0[4 * i] = cb;
        d0[4 * i + 1] = y0u;
        d0[4 * i + 2] = cr;
        d0[4 * i + 3] = y1u;
        d1[4 * i] = cb;
        d1[4 * i + 1] = y0l;
        d1[4 * i + 2] = cr;
        d1[4 * i + 3] = y1l;
    }
};
struct PlanarPair {
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* cb;
    uint8_t* cr;
    // Takes its arguments in the same order as PackedPair::Put, so the plain converter can call
    // either one. Chroma is stored once for the pair.
    void Put(uint32_t i, uint8_t b, uint8_t y0u, uint8_t r, uint8_t y1u, uint8_t y0l,
             uint8_t y1l) const {
        y0[2 * i] = y0u;
        y0[2 * i + 1] = y1u;
        y1[2 * i] = y0l;
        y1[2 * i + 1] = y1l;
        cb[i] = b;
        cr[i] = r;
    }
};
// The overloads on the destination type let one converter body serve both layouts. The row offset
// is multiplied as size_t, so a large picture does not overflow 32 bits.
inline PackedPair PairOf(const PackedDst& d, uint32_t p) {
    uint8_t* d0 = d.base + static_cast<size_t>(2 * p) * d.stride;
    return {d0, d0 + d.stride};
}
inline PlanarPair PairOf(const PlanarDst& d, uint32_t p) {
    uint8_t* y0 = d.luma + static_cast<size_t>(2 * p) * d.lumaStride;
    const size_t c = static_cast<size_t>(p) * d.chromaStride;
    return {y0, y0 + d.lumaStride, d.cb + c, d.cr + c};
}

// Each sample goes through the table, then into the sum, then through the dither. The sum has to
// see values after the table and before the dither, as in the SSE2 body, or the two forms would
// start the next pair at different indices.
template <bool kLut, bool kDither, typename Dst>
void ConvertPlainTo(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint32_t firstRow,
                    uint32_t endRow, uint32_t lumaStride, uint32_t chromaStride, const Dst& dst,
                    const uint8_t* lut) {
    // With less than one full pair the unsigned subtraction below could wrap to a huge count, so
    // this test comes first.
    if (endRow < firstRow + 2) return;
    // Halving drops an odd last row, and the width is treated the same way: 7 rows give 3 pairs.
    const uint32_t rowPairs = (endRow - firstRow) / 2;
    const uint32_t pairs = width / 2;
    uint32_t index = FirstIndex(firstRow);
    for (uint32_t p = 0; p < rowPairs; ++p) {
        const uint32_t row = firstRow + 2 * p;
        const uint8_t* up = luma + static_cast<size_t>(row) * lumaStride;
        const uint8_t* lo = up + lumaStride;
        const uint8_t* c = chroma + static_cast<size_t>(firstRow / 2 + p) * chromaStride;
        const auto out = PairOf(dst, p);
        uint32_t sum = RowPairSeed(row);
        // A walking copy; index itself stays at the start of the pair until the sum replaces it.
        uint32_t idx = index;
        for (uint32_t i = 0; i < pairs; ++i) {
            uint8_t y0u = up[2 * i], y1u = up[2 * i + 1];
            uint8_t y0l = lo[2 * i], y1l = lo[2 * i + 1];
            if constexpr (kLut) {
                y0u = lut[y0u];
                y1u = lut[y1u];
                y0l = lut[y0l];
                y1l = lut[y1l];
            }
            uint8_t cb = c[2 * i], cr = c[2 * i + 1];
            if constexpr (kDither) {
                // Equal to adding the samples as little-endian 16-bit words, which is how AddWords
                // does it with vectors. Wrapping at 32 bits does no harm because only the low 12
                // bits are used.
                sum += y0u + 256u * y1u + y0l + 256u * y1l + cb + 256u * cr;
                // Offsets 0, 16 and 32 select the upper luma, lower luma and chroma rows of the
                // block. Seven steps of 2 and one of 34 move 48 bytes per eight pairs. The mask is
                // applied only at that last step, so idx can reach 4095 + 14 and the furthest read
                // is 4142. With 10 pairs the short block of 2 comes first.
                const uint8_t* pat = kPattern.data() + idx;
                y0u = Dithered(y0u, pat[0]);
                y1u = Dithered(y1u, pat[1]);
                y0l = Dithered(y0l, pat[16]);
                y1l = Dithered(y1l, pat[17]);
                cb = Dithered(cb, pat[32]);
                cr = Dithered(cr, pat[33]);
                // Blocks of eight pairs are aligned to the end of the row.
                idx = (pairs - i) % 8 == 1 ? (idx + 34) & kPatternMask : idx + 2;
            }
            out.Put(i, cb, y0u, cr, y1u, y0l, y1l);
        }
        // The next pair starts where this pair's content and the next seed put it. For rows 0 and
        // 1 at width 16 with all luma 16 and all chroma 128, the words add up to 328960; with seed
        // 1585 that is 330545, and the mask leaves 2865.
        if constexpr (kDither) index = sum & kPatternMask;
    }
}

template <bool kLut, bool kDither>
void ConvertPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint32_t firstRow,
                  uint32_t endRow, uint32_t lumaStride, uint32_t chromaStride, uint8_t* dst,
                  uint32_t dstStride, const uint8_t* lut) {
    ConvertPlainTo<kLut, kDither>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride,
                                  PackedDst{dst, dstStride}, lut);
}

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// 16 luma samples through the table.
inline __m128i LoadLuma16(const uint8_t* src, const uint8_t* lut) {
    // SSE2 has no byte table lookup, so the samples are looked up one at a time and loaded as a
    // vector.
    alignas(16) uint8_t t[16];
    for (int i = 0; i < 16; ++i) t[i] = lut[src[i]];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

// Offset bytes of a pattern block: v + (d & 1) - (d >> 1), saturated.
inline __m128i DitherBytes(__m128i v, __m128i d) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i plus = _mm_and_si128(d, one);
    // The 16-bit shift carries a bit of each high byte into the top of the low byte; the AND
    // removes it.
    const __m128i minus = _mm_and_si128(_mm_srli_epi16(d, 1), one);
    // Saturating steps match the clamp of Dithered only because no pattern byte sets both bits. A
    // value of 3 would turn 255 into 254 here and leave it at 255 there.
    return _mm_subs_epu8(_mm_adds_epu8(v, plus), minus);
}

// Adds the eight little-endian 16-bit words of v to four 32-bit lanes.
inline __m128i AddWords(__m128i acc, __m128i v) {
    // Interleaving with zero widens the unsigned words to 32 bits, so no sign is extended and no
    // carry is lost between words.
    const __m128i z = _mm_setzero_si128();
    acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(v, z));
    return _mm_add_epi32(acc, _mm_unpackhi_epi16(v, z));
}

// Folds the upper half onto the lower, then lane 1 onto lane 0, and wraps like the plain uint32_t
// sum.
inline uint32_t LaneSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

template <bool kStream>
inline void Store32(uint8_t* d, __m128i c, __m128i y) {
    // c holds Cb, Cr, Cb, Cr and y holds Y0, Y1, Y2, Y3, so interleaving with c first gives Cb,
    // Y0, Cr, Y1.
    const __m128i a = _mm_unpacklo_epi8(c, y);
    const __m128i b = _mm_unpackhi_epi8(c, y);
    if constexpr (kStream) {
        // Streaming stores need a 16-byte aligned address and fault without one, so kStream may be
        // true only when the destination and its stride are multiples of 16.
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
    } else {
        simd::Store16(d, a);
        simd::Store16(d + 16, b);
    }
}

// Reads one byte every 128 of a source row so that it is in cache before the conversion: the
// adjacent-line prefetch brings the other 64 bytes of each pair of lines (touching every line
// costs twice the loads and is no faster on a cold picture).
inline void TouchRow(const uint8_t* row, uint32_t bytes) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < bytes; i += 128) acc += row[i];
    // The empty asm takes acc as an input, so the compiler has to keep the loads although their
    // result is not used.
    asm volatile("" : : "r"(acc));
}

// 16 samples of both luma rows and 8 chroma pairs at luma offset i of a row pair.
template <bool kStream>
inline void PutBlock(const PackedPair& o, size_t i, __m128i cc, __m128i yu, __m128i yl) {
    // Packed rows take two bytes per luma sample, so luma offset 16 lands at byte 32.
    Store32<kStream>(o.d0 + 2 * i, cc, yu);
    Store32<kStream>(o.d1 + 2 * i, cc, yl);
}
template <bool kStream>
inline void PutBlock(const PlanarPair& o, size_t i, __m128i cc, __m128i yu, __m128i yl) {
    // These stores ignore kStream, which for a planar destination would only add the fence in the
    // body.
    simd::Store16(o.y0 + i, yu);
    simd::Store16(o.y1 + i, yl);
    const __m128i low = _mm_set1_epi16(0x00FF);
    // Each 16-bit word holds Cb in its low byte and Cr in its high byte. Both parts are at most
    // 255, so the pack does not clamp; Cb ends up in the lower eight bytes and Cr in the upper
    // eight.
    const __m128i split = _mm_packus_epi16(_mm_and_si128(cc, low), _mm_srli_epi16(cc, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o.cb + i / 2), split);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o.cr + i / 2), _mm_srli_si128(split, 8));
}

// Callers must pass at least one full row pair and a width that is a multiple of 16. The row count
// is an unsigned subtraction, and the loop handles 16 samples at a time with no tail, so another
// width would read and write past the row.
template <bool kLut, bool kDither, bool kStream, typename Dst>
void ConvertSse2Body(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint32_t firstRow,
                     uint32_t endRow, uint32_t lumaStride, uint32_t chromaStride, const Dst& dst,
                     const uint8_t* lut) {
    const uint32_t rowPairs = (endRow - firstRow) / 2;
    const size_t end = width;
    uint32_t index = FirstIndex(firstRow);
    for (uint32_t p = 0; p < rowPairs; ++p) {
        const uint32_t row = firstRow + 2 * p;
        const uint8_t* up = luma + static_cast<size_t>(row) * lumaStride;
        const uint8_t* lo = up + lumaStride;
        const uint8_t* c = chroma + static_cast<size_t>(firstRow / 2 + p) * chromaStride;
        const auto out = PairOf(dst, p);
        // Only the straight copy pulls its luma rows in ahead; with a table or dither this step is
        // skipped.
        if constexpr (!kLut && !kDither) {
            TouchRow(up, width);
            TouchRow(lo, width);
        }
        // Cleared for each row pair, since the next start index depends on this pair alone.
        __m128i acc = _mm_setzero_si128();
        // 16 samples of both rows at byte offset i; one offset (64-bit, so that it scales in
        // the addressing) steps every pointer.
        const auto block = [&](size_t i) {
            __m128i yu, yl;
            if constexpr (kLut) {
                yu = LoadLuma16(up + i, lut);
                yl = LoadLuma16(lo + i, lut);
            } else {
                yu = simd::Load16(up + i);
                yl = simd::Load16(lo + i);
            }
            // The same offset serves chroma: 16 interleaved bytes are the 8 Cb Cr pairs that
            // belong to 16 luma samples.
            __m128i cc = simd::Load16(c + i);
            if constexpr (kDither) {
                // Must run before the dither changes yu, yl and cc, but after the table lookup, to
                // agree with the plain sum.
                acc = AddWords(AddWords(AddWords(acc, yu), yl), cc);
                static_assert(kBlockBytes == 3 * 16, "a block's pattern bytes per 16 samples");
                // Every 16 samples use 48 pattern bytes, hence 3 * i. From index 4080 the second
                // block is at 4128, masked to 32; the plain walk gets there too, as 4080 + 14 +
                // 34. The unmasked rest of the block is covered by the repeated bytes at the
                // pattern's end.
                const uint8_t* pat = kPattern.data() + ((index + 3 * i) & kPatternMask);
                yu = DitherBytes(yu, simd::Load16(pat));
                yl = DitherBytes(yl, simd::Load16(pat + 16));
                cc = DitherBytes(cc, simd::Load16(pat + 32));
            }
            PutBlock<kStream>(out, i, cc, yu, yl);
        };
        size_t i = 0;
        // Two blocks per turn when there is little work per block; the loop below takes the single
        // block left over at widths such as 48.
        if constexpr (!kLut && !kDither) {
            for (; i + 32 <= end; i += 32) {
                block(i);
                block(i + 16);
            }
        }
        for (; i < end; i += 16) block(i);
        // Non-temporal stores are weakly ordered; the fence makes those of this row pair visible
        // before any later store.
        if constexpr (kStream) _mm_sfence();
        if constexpr (kDither) index = (RowPairSeed(row) + LaneSum(acc)) & kPatternMask;
    }
}

template <bool kLut, bool kDither>
void ConvertSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint32_t firstRow,
                 uint32_t endRow, uint32_t lumaStride, uint32_t chromaStride, uint8_t* dst,
                 uint32_t dstStride, const uint8_t* lut) {
    // Has to precede the call of the vector body, which subtracts the rows without a test of its
    // own.
    if (endRow < firstRow + 2) return;
    // The plain walk of the dither places its blocks from the end of the row; only whole
    // 16-pixel blocks make the two walks agree, so other widths take the plain body.
    if (width % 16 != 0) {
        ConvertPlain<kLut, kDither>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride,
                                    dst, dstStride, lut);
        return;
    }
    const PackedDst to{dst, dstStride};
    // Both are needed: an aligned base with an odd stride would still put later rows on unaligned
    // addresses.
    if (Aligned16(dst) && dstStride % 16 == 0) {
        ConvertSse2Body<kLut, kDither, true>(luma, chroma, width, firstRow, endRow, lumaStride,
                                             chromaStride, to, lut);
    } else {
        ConvertSse2Body<kLut, kDither, false>(luma, chroma, width, firstRow, endRow, lumaStride,
                                              chromaStride, to, lut);
    }
}

// Works out the source region, adjusts it for a field, then calls one converter over rows 0 to
// rows. A null picture, descriptor, destination or plane makes it return without writing.
template <bool kDither>
void OutputPicture(const PictureBuffer* pic, const OutputDesc* desc, uint8_t* dst,
                   uint32_t dstStride, const uint8_t* lut, uint32_t fieldShift) {
    if (!pic || !desc || !dst || !pic->lumaOrigin || !pic->chromaOrigin) return;
    uint32_t lumaStride = pic->lumaStride;
    uint32_t chromaStride = pic->chromaStride;
    const uint8_t* luma =
        pic->lumaOrigin + desc->leftCrop + static_cast<size_t>(desc->topCrop) * lumaStride;
    // Whole chroma rows: a crop is even in 4:2:0, and an odd one must not start mid-row.
    const uint8_t* chroma =
        pic->chromaOrigin + desc->leftCrop + static_cast<size_t>(desc->topCrop / 2) * chromaStride;
    // The visible size is limited to the picture's aligned size.
    const uint32_t width = std::min(desc->visibleWidth, pic->alignedWidth);
    const uint32_t rows = std::min(desc->visibleHeight, pic->alignedHeight);
    if (pic->fieldView && pic->decoderOwned) {
        // The bottom field starts one row down in source and destination, so these steps must use
        // the strides before they are widened below.
        if (pic->bottomField) {
            dst += dstStride;
            luma += lumaStride;
            chroma += chromaStride;
        }
        // Masking keeps the shift count below 32, as a larger one is undefined in C++. With a
        // stride of 3840 and a shift of 1, rows are written 7680 bytes apart and the other field's
        // rows stay untouched.
        dstStride <<= (fieldShift & 31);
        lumaStride *= 2;
        chromaStride *= 2;
    }
    // Tested after the field adjustment, on the pointers and strides actually passed on. As the
    // destination is tested too, the SSE2 form picked here always takes its streaming path.
    const bool simd = SimdOn() && width % 16 == 0 && Aligned16(luma) && lumaStride % 16 == 0 &&
                      Aligned16(chroma) && chromaStride % 16 == 0 && Aligned16(dst) &&
                      dstStride % 16 == 0;
    // A null table selects the converters without a lookup, so lut is never read when it is null.
    if (lut) {
        const auto& pair = kDither ? kConvertToPacked422DitherLutPair : kConvertToPacked422LutPair;
        (simd ? pair.sse2 : pair.plain)(luma, chroma, width, 0, rows, lumaStride, chromaStride, dst,
                                        dstStride, lut);
    } else {
        const auto& pair = kDither ? kConvertToPacked422DitherPair : kConvertToPacked422Pair;
        (simd ? pair.sse2 : pair.plain)(luma, chroma, width, 0, rows, lumaStride, chromaStride, dst,
                                        dstStride);
    }
}

}  // namespace

// constinit guarantees compile-time initialisation, so other static initialisers can read it in
// any order.
constinit const std::array<uint8_t, kDitherPatternBytes> DitherPattern = kPattern;

// The exported converters are named instances of the templates, giving the kernel pairs plain
// function pointers. Those without a table pass nullptr, which is never read because kLut is
// false.
void ConvertToPacked422Plain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                             uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                             uint32_t chromaStride, uint8_t* dst, uint32_t dstStride) {
    ConvertPlain<false, false>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                               dstStride, nullptr);
}
void ConvertToPacked422Sse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                            uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                            uint32_t chromaStride, uint8_t* dst, uint32_t dstStride) {
    ConvertSse2<false, false>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                              dstStride, nullptr);
}
void ConvertToPacked422LutPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                const uint8_t* lumaTable) {
    ConvertPlain<true, false>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                              dstStride, lumaTable);
}
void ConvertToPacked422LutSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                               uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                               uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                               const uint8_t* lumaTable) {
    ConvertSse2<true, false>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                             dstStride, lumaTable);
}
void ConvertToPacked422DitherPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                   uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                   uint32_t chromaStride, uint8_t* dst, uint32_t dstStride) {
    ConvertPlain<false, true>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                              dstStride, nullptr);
}
void ConvertToPacked422DitherSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                  uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                  uint32_t chromaStride, uint8_t* dst, uint32_t dstStride) {
    ConvertSse2<false, true>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                             dstStride, nullptr);
}
void ConvertToPacked422DitherLutPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                      uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                      uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                      const uint8_t* lumaTable) {
    ConvertPlain<true, true>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                             dstStride, lumaTable);
}
void ConvertToPacked422DitherLutSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                     uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                     uint32_t chromaStride, uint8_t* dst, uint32_t dstStride,
                                     const uint8_t* lumaTable) {
    ConvertSse2<true, true>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride, dst,
                            dstStride, lumaTable);
}

// Shares its loop with the packed converter and differs only in the destination type, so samples,
// sums and pattern positions are the same.
void ConvertToPlanar420DitherPlain(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                   uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                   uint32_t chromaStride, uint8_t* dstLuma, uint8_t* dstCb,
                                   uint8_t* dstCr, uint32_t dstLumaStride,
                                   uint32_t dstChromaStride) {
    ConvertPlainTo<false, true>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride,
                                PlanarDst{dstLuma, dstCb, dstCr, dstLumaStride, dstChromaStride},
                                nullptr);
}
void ConvertToPlanar420DitherSse2(const uint8_t* luma, const uint8_t* chroma, uint32_t width,
                                  uint32_t firstRow, uint32_t endRow, uint32_t lumaStride,
                                  uint32_t chromaStride, uint8_t* dstLuma, uint8_t* dstCb,
                                  uint8_t* dstCr, uint32_t dstLumaStride,
                                  uint32_t dstChromaStride) {
    const PlanarDst to{dstLuma, dstCb, dstCr, dstLumaStride, dstChromaStride};
    if (endRow < firstRow + 2) return;
    // As the packed form: only whole 16-pixel blocks walk the pattern as the plain body does.
    if (width % 16 != 0) {
        ConvertPlainTo<false, true>(luma, chroma, width, firstRow, endRow, lumaStride, chromaStride,
                                    to, nullptr);
        return;
    }
    // Runs without streaming stores, so the three destination planes need no 16-byte alignment.
    ConvertSse2Body<false, true, false>(luma, chroma, width, firstRow, endRow, lumaStride,
                                        chromaStride, to, nullptr);
}

void SplitChromaRowPlain(const uint8_t* src, uint8_t* cb, uint8_t* cr, uint32_t pairs) {
    for (uint32_t i = 0; i < pairs; ++i) {
        cb[i] = src[2 * i];
        cr[i] = src[2 * i + 1];
    }
}

void SplitChromaRowSse2(const uint8_t* src, uint8_t* cb, uint8_t* cr, uint32_t pairs) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    uint32_t i = 0;
    // Takes 16 pairs, or 32 source bytes, per turn. With 40 pairs two turns handle 32 and the
    // plain form finishes the last 8; below 16 pairs it does everything.
    for (; i + 16 <= pairs; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
        // The low byte of each word is Cb and the high byte Cr; both fit in a byte, so packing
        // keeps them unchanged.
        const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), even);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), odd);
    }
    SplitChromaRowPlain(src + 2 * i, cb + i, cr + i, pairs - i);
}

// pic and desc are read without a null test and must be valid. dst needs room for width * rows * 3
// / 2 bytes after rounding down to even sizes: 1920 by 1080 takes 2073600 for luma and 518400 for
// each chroma plane.
void OutputPicturePlanar420(const PictureBuffer* pic, const OutputDesc* desc, uint8_t* dst) {
    const uint32_t width = std::min(desc->visibleWidth, pic->alignedWidth) & ~1u;
    const uint32_t rows = std::min(desc->visibleHeight, pic->alignedHeight) & ~1u;
    const uint8_t* luma =
        pic->lumaOrigin + desc->leftCrop + static_cast<size_t>(desc->topCrop) * pic->lumaStride;
    for (uint32_t r = 0; r < rows; ++r) {
        // Only the visible width is copied, so the source stride's padding does not reach the
        // output.
        std::memcpy(dst, luma + static_cast<size_t>(r) * pic->lumaStride, width);
        dst += width;
    }
    const uint8_t* chroma = pic->chromaOrigin + desc->leftCrop +
                            static_cast<size_t>(desc->topCrop / 2) * pic->chromaStride;
    const uint32_t pairs = width / 2;
    // The luma loop has moved dst to the end of the luma rows, which is where Cb starts; Cr
    // follows after rows / 2 rows of pairs bytes.
    uint8_t* cb = dst;
    uint8_t* cr = dst + static_cast<size_t>(pairs) * (rows / 2);
    const SplitChromaRowFn split = Pick(kSplitChromaRowPair);
    for (uint32_t r = 0; r < rows / 2; ++r) {
        split(chroma + static_cast<size_t>(r) * pic->chromaStride, cb, cr, pairs);
        cb += pairs;
        cr += pairs;
    }
}

void OutputPicturePlanar420Dither(const PictureBuffer* pic, const OutputDesc* desc, uint8_t* dst) {
    const uint32_t width = std::min(desc->visibleWidth, pic->alignedWidth) & ~1u;
    const uint32_t rows = std::min(desc->visibleHeight, pic->alignedHeight) & ~1u;
    const uint8_t* luma =
        pic->lumaOrigin + desc->leftCrop + static_cast<size_t>(desc->topCrop) * pic->lumaStride;
    const uint8_t* chroma = pic->chromaOrigin + desc->leftCrop +
                            static_cast<size_t>(desc->topCrop / 2) * pic->chromaStride;
    // Both chroma planes are placed before the call because the converter writes all three planes
    // in one pass, unlike the undithered form.
    uint8_t* cb = dst + static_cast<size_t>(width) * rows;
    uint8_t* cr = cb + static_cast<size_t>(width / 2) * (rows / 2);
    // The packed form's choice of converter, so that both walk the pattern alike.
    const bool simd = SimdOn() && width % 16 == 0 && Aligned16(luma) && pic->lumaStride % 16 == 0 &&
                      Aligned16(chroma) && pic->chromaStride % 16 == 0;
    (simd ? kConvertToPlanar420DitherPair.sse2 : kConvertToPlanar420DitherPair.plain)(
        luma, chroma, width, 0, rows, pic->lumaStride, pic->chromaStride, dst, cb, cr, width,
        width / 2);
}

// Differs from the dithered entry point only in the template argument; a null lumaTable means no
// lookup.
void OutputPicturePacked422(const PictureBuffer* picture, const OutputDesc* desc, uint8_t* dst,
                            uint32_t dstStride, uint32_t, uint32_t, const uint8_t* lumaTable,
                            uint32_t, uint32_t fieldShift) {
    OutputPicture<false>(picture, desc, dst, dstStride, lumaTable, fieldShift);
}

void OutputPicturePacked422Dither(const PictureBuffer* picture, const OutputDesc* desc,
                                  uint8_t* dst, uint32_t dstStride, uint32_t, uint32_t,
                                  const uint8_t* lumaTable, uint32_t, uint32_t fieldShift) {
    OutputPicture<true>(picture, desc, dst, dstStride, lumaTable, fieldShift);
}

}  // namespace zx
