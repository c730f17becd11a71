/*
 * Measures the luma texture of each macroblock and of the whole picture, and the correlation
 * between two pictures. For texture, one driver template walks the macroblocks and calls a block
 * kernel, plain or SSE2, then derives the per-macroblock and picture figures itself. For
 * correlation, two loops gather the same kind of integer sums and hand them to one shared
 * floating-point step. The scene-change detectors read the resulting meanTexture.
 */
#include "encoder/ratecontrol/texture.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "base/rounding.h"

namespace zx {

namespace {

// What the block kernels measure of one macroblock.
struct MbBlockMeasures {
    uint32_t texture;  // T: sum of the sixteen 4x4 deviations
    uint32_t meanSum;  // sum of the sixteen 4x4 means
    // The four 8x8 quarters run left to right, then down. The variances are taken about these
    // rounded means, not the exact ones.
    uint8_t mean8[4];
    uint32_t variance8[4];
};

// Reference form of the kernel. Deviations are absolute differences from the rounded block mean:
// eight samples of 10 and eight of 20 sum to 240, give mean 15 and add 80 to the texture. The
// largest 4x4 deviation is 2040, so a macroblock's texture is at most 32640.
void MeasureBlocksPlain(const uint8_t* mb, uint32_t stride, MbBlockMeasures* out) {
    out->texture = 0;
    out->meanSum = 0;
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            const uint8_t* b = mb + 4 * by * stride + 4 * bx;
            uint32_t sum = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) sum += b[y * stride + x];
            const int m = static_cast<int>((sum + 8) >> 4);
            uint32_t d = 0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    d += static_cast<uint32_t>(std::abs(b[y * stride + x] - m));
            out->texture += d;
            out->meanSum += static_cast<uint32_t>(m);
        }
    }
    for (int q = 0; q < 4; ++q) {
        // Bit 0 of q picks the right half and bit 1 the lower half.
        const uint8_t* b = mb + 8 * (q >> 1) * stride + 8 * (q & 1);
        uint32_t sum = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) sum += b[y * stride + x];
        const int m = static_cast<int>((sum + 32) >> 6);
        uint32_t v = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int e = b[y * stride + x] - m;
                v += static_cast<uint32_t>(e * e);
            }
        }
        out->mean8[q] = static_cast<uint8_t>(m);
        out->variance8[q] = (v + 32) >> 6;
    }
}

// Adds the swapped halves, then the swapped neighbours, so the lowest lane ends up with the total
// of all four, modulo 2^32.
uint32_t HorizontalSum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// A byte SAD leaves one sum in each 64-bit half; both are small enough to read as 32-bit values.
uint32_t SadHalves(__m128i sad) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sad) +
                                 _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

// Gets the same numbers as the plain kernel in one pass over four block rows. The 8x8 sums are
// built from the 4x4 sums, and the squares are gathered along the way, so the 8x8 variances need
// no second visit to the samples.
void MeasureBlocksSse2(const uint8_t* mb, uint32_t stride, MbBlockMeasures* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    __m128i row[16];
    for (int y = 0; y < 16; ++y) row[y] = simd::Load16(mb + y * stride);
    uint32_t texture = 0, meanSum = 0;
    uint32_t quadSum[4] = {0, 0, 0, 0};
    uint32_t quadSquares[4] = {0, 0, 0, 0};
    for (int br = 0; br < 4; ++br) {
        __m128i lo = zero, hi = zero;
        for (int y = 4 * br; y < 4 * br + 4; ++y) {
            // Four rows of 8-bit samples reach at most 1020 per lane, well inside 16 bits.
            lo = _mm_add_epi16(lo, simd::WidenLo(row[y]));
            hi = _mm_add_epi16(hi, simd::WidenHi(row[y]));
            // Squares per half row, for the 8x8 variances.
            const __m128i l = simd::WidenLo(row[y]);
            const __m128i h = simd::WidenHi(row[y]);
            // Block rows 0 and 1 feed quarters 0 and 1, block rows 2 and 3 feed quarters 2 and 3;
            // the low half of a row belongs to the left quarter.
            quadSquares[2 * (br >> 1)] += HorizontalSum32(_mm_madd_epi16(l, l));
            quadSquares[2 * (br >> 1) + 1] += HorizontalSum32(_mm_madd_epi16(h, h));
        }
        // Sums of the four 4x4 blocks of the block row.
        const __m128i pl = _mm_madd_epi16(lo, ones);  // b0 b0 b1 b1
        const __m128i ph = _mm_madd_epi16(hi, ones);  // b2 b2 b3 b3
        // Adds the two partial sums of each block by lining up the even lanes against the odd
        // ones, giving b0, b1, b2, b3 in order. The float shuffle only moves bits.
        const __m128i pairs = _mm_add_epi32(
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pl), _mm_castsi128_ps(ph),
                                            _MM_SHUFFLE(2, 0, 2, 0))),
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(pl), _mm_castsi128_ps(ph),
                                            _MM_SHUFFLE(3, 1, 3, 1))));
        const __m128i means = _mm_srli_epi32(_mm_add_epi32(pairs, _mm_set1_epi32(8)), 4);
        alignas(16) uint32_t s[4];
        alignas(16) uint32_t m[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), pairs);
        _mm_store_si128(reinterpret_cast<__m128i*>(m), means);
        meanSum += m[0] + m[1] + m[2] + m[3];
        quadSum[2 * (br >> 1)] += s[0] + s[1];
        quadSum[2 * (br >> 1) + 1] += s[2] + s[3];
        // Each mean repeated over its block's four columns, then byte SADs against the rows.
        __m128i mb8 = _mm_packus_epi16(_mm_packs_epi32(means, means), zero);
        // Means are at most 255, so the saturating packs lose nothing. The bytes m0 m1 m2 m3
        // become pairs here and runs of four in the next step, matching the columns of a row.
        mb8 = _mm_unpacklo_epi8(mb8, mb8);
        mb8 = _mm_unpacklo_epi16(mb8, mb8);
        for (int y = 4 * br; y < 4 * br + 4; ++y) texture += SadHalves(_mm_sad_epu8(row[y], mb8));
    }
    out->texture = texture;
    out->meanSum = meanSum;
    for (int q = 0; q < 4; ++q) {
        // This rounded mean generally differs from the exact one, so the shorter form that
        // subtracts only the squared sum over 64 would not match the plain kernel.
        const uint32_t m = (quadSum[q] + 32) >> 6;
        // sum (s - m)^2 = sum s^2 - 2 m sum s + 64 m^2, exactly.
        const uint32_t v = quadSquares[q] - 2 * m * quadSum[q] + 64 * m * m;
        out->mean8[q] = static_cast<uint8_t>(m);
        out->variance8[q] = (v + 32) >> 6;
    }
}

// Runs the kernel on each macroblock in raster order. The order matters: the contrast step reads
// mbMean of the left and upper neighbours, which must already hold this picture's values. All
// floating-point work is here, outside the kernels.
template <void (*Blocks)(const uint8_t*, uint32_t, MbBlockMeasures*)>
void MeasureMbTexture(MbStats* stats, const uint8_t* luma, uint32_t stride) {
    const uint32_t w = stats->mbWidth;
    const uint32_t h = stats->mbHeight;
    const uint32_t count = stats->count;
    uint32_t sumT = 0, sumM = 0, sumMin = 0, sumW = 0, sumWT = 0;
    for (uint32_t mbY = 0; mbY < h; ++mbY) {
        for (uint32_t mbX = 0; mbX < w; ++mbX) {
            const uint32_t idx = mbY * w + mbX;
            MbBlockMeasures b;
            Blocks(luma + 16 * mbY * stride + 16 * mbX, stride, &b);
            const uint32_t t = b.texture;
            const uint32_t mean = (b.meanSum + 8) >> 4;
            const auto s = static_cast<float>(RoundTo1024th(std::sqrt(static_cast<double>(t))));
            stats->mbTextureRoot[idx] = static_cast<uint16_t>(s);
            // Flat macroblocks weigh more: texture 0 gives 50, while texture 9801 has root 99 and
            // gives 0.5, cut to 0. The 1 added below keeps every weight, and so sumW, above zero.
            const auto weight =
                static_cast<uint32_t>(RoundTo1024th(50.0 / (static_cast<double>(s) + 1.0)));
            for (int q = 0; q < 4; ++q) {
                stats->blockMean8x8[4 * idx + q] = b.mean8[q];
                stats->blockVariance8x8[4 * idx + q] = b.variance8[q];
            }
            stats->mbTexture[idx] = t;
            stats->mbMean[idx] = static_cast<uint8_t>(mean);
            const int m = static_cast<int>(mean);
            // Neighbours outside the picture count as mid-grey, 128.
            const int left = mbX > 0 ? stats->mbMean[idx - 1] : 128;
            const int up = mbY > 0 ? stats->mbMean[idx - w] : 128;
            const int upLeft = mbY > 0 && mbX > 0 ? stats->mbMean[idx - w - 1] : 128;
            const int upRight = mbY > 0 && mbX + 1 < w ? stats->mbMean[idx - w + 1] : 128;
            const int avg = (left + up + upLeft + upRight + 2) >> 2;
            // Takes the closest match among four neighbours and their average, so a macroblock
            // that continues one neighbour's brightness scores low. With left 100, up 120, both
            // corners 128 and m 118, the average is 119 and minDiff is 1.
            int minDiff = std::abs(left - m);
            for (const int n : {up, upLeft, upRight, avg}) {
                const int d = std::abs(n - m);
                if (d < minDiff) minDiff = d;
            }
            sumT += t;
            sumM += mean;
            sumMin += static_cast<uint32_t>(minDiff);
            sumW += weight + 1;
            sumWT += t * (weight + 1);
        }
    }
    // Half the divisor is added before each division to round to nearest. The sums run over
    // mbWidth x mbHeight macroblocks, so count must equal that product and not be zero.
    const uint32_t half = count >> 1;
    stats->meanTexture = (sumT + half) / count;
    stats->totalTexture = sumT;
    stats->meanLuma = (sumM + half) / count;
    // The factor 256 keeps fraction bits through the integer division and becomes 16 after the
    // square root: a mean difference of 4 gives 1024, then a neighbourContrast of 32.
    const uint32_t a = (256 * sumMin + half) / count;
    // Mean texture weighted towards flat macroblocks. Textures 0 and 9801 with weights 51 and 1
    // give (9801 + 26) / 52 = 188, where the plain mean is 4901.
    const uint32_t b = (sumWT + (sumW >> 1)) / sumW;
    stats->neighbourContrast =
        static_cast<uint32_t>(RoundTo1024th(std::sqrt(static_cast<double>(a))));
    // Contrast is at most 255 and the root of b at most about 181, so the product fits 16 bits.
    stats->textureContrast = static_cast<uint16_t>(static_cast<uint32_t>(RoundTo1024th(
        static_cast<double>(stats->neighbourContrast) * std::sqrt(static_cast<double>(b)))));
    // This is the root of the rounded mean texture, not the mean of the macroblock roots.
    stats->textureRootMean = static_cast<uint16_t>(
        static_cast<uint32_t>(RoundTo1024th(std::sqrt(static_cast<double>(stats->meanTexture)))));
}

// Squares and products need 64 bits: at 255 squared a sample, a 32-bit total would overflow after
// 66051 samples.
struct CorrelationSums {
    uint32_t sa, sb;
    uint64_t saa, sbb, sab;
};

// Magnitude of the Pearson correlation. varA, varB and cov are each n times the usual value, and
// the factor cancels in the quotient. The sign is dropped, so a picture and its negative also give
// 1.
float CorrelationFromSums(const CorrelationSums& s, int32_t width, int32_t height) {
    const auto n = static_cast<double>(
        static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height)));
    const auto sa = static_cast<double>(static_cast<int32_t>(s.sa));
    const auto sb = static_cast<double>(static_cast<int32_t>(s.sb));
    const double varA = static_cast<double>(s.saa) - sa * sa / n;
    const double varB = static_cast<double>(s.sbb) - sb * sb / n;
    const double cov = static_cast<double>(s.sab) - sa * sb / n;
    double r;
    // A flat picture has no variance to divide by. If just one is flat, the result comes from the
    // other's sum and spread; if both are, it is 1 whatever their brightness. An empty area makes
    // the variances NaN, which fails every comparison and also ends at 1.
    if (varA > 0 && varB > 0)
        r = std::fabs(cov) / std::sqrt(varB * varA);
    else if (varB > 0)
        r = std::sqrt(sb / (varB * n));
    else if (varA > 0)
        r = std::sqrt(sa / (varA * n));
    else
        r = 1.0;
    return static_cast<float>(r);
}

}  // namespace

void MeasureMbTexturePlain(MbStats* stats, const uint8_t* luma, uint32_t stride) {
    MeasureMbTexture<MeasureBlocksPlain>(stats, luma, stride);
}

// Fills the same values as the plain form, because the kernels agree exactly in integers and the
// rest is shared.
void MeasureMbTextureSse2(MbStats* stats, const uint8_t* luma, uint32_t stride) {
    MeasureMbTexture<MeasureBlocksSse2>(stats, luma, stride);
}

float NormalisedCrossCorrelation(const uint8_t* first, const uint8_t* second, int32_t width,
                                 int32_t height, int32_t stride) {
    CorrelationSums s{};
    for (int32_t y = 0; y < height; ++y) {
        // The row offset is computed in 64 bits, so y times stride cannot overflow an int.
        const uint8_t* a = first + static_cast<int64_t>(y) * stride;
        const uint8_t* b = second + static_cast<int64_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            s.sa += a[x];
            s.sb += b[x];
            // One factor is widened first so that the product and the running total are both
            // 64-bit.
            s.saa += uint64_t{a[x]} * a[x];
            s.sbb += uint64_t{b[x]} * b[x];
            s.sab += uint64_t{a[x]} * b[x];
        }
    }
    return CorrelationFromSums(s, width, height);
}

// Works on whole groups of eight columns with no tail loop, so it covers the same columns as the
// plain form when width is a multiple of 8.
float NormalisedCrossCorrelationSse2(const uint8_t* first, const uint8_t* second, int32_t width,
                                     int32_t height, int32_t stride) {
    CorrelationSums s{};
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* a = first + static_cast<int64_t>(y) * stride;
        const uint8_t* b = second + static_cast<int64_t>(y) * stride;
        // Per row the products stay below 2^31 in each lane (32767 columns at most).
        __m128i aa = zero, bb = zero, ab = zero, sums = zero;
        for (int32_t x = 0; x < width; x += 8) {
            const __m128i va8 = simd::Load8(a + x);
            const __m128i vb8 = simd::Load8(b + x);
            const __m128i va = simd::WidenLo(va8);
            const __m128i vb = simd::WidenLo(vb8);
            aa = _mm_add_epi32(aa, _mm_madd_epi16(va, va));
            bb = _mm_add_epi32(bb, _mm_madd_epi16(vb, vb));
            ab = _mm_add_epi32(ab, _mm_madd_epi16(va, vb));
            // The SAD against zero is simply the sum of eight bytes; the first picture's total
            // goes in the low half and the second's in the high half.
            sums = _mm_add_epi64(
                sums, _mm_unpacklo_epi64(_mm_sad_epu8(va8, zero), _mm_sad_epu8(vb8, zero)));
        }
        // Lanes are emptied into the 64-bit totals after each row. Even 32768 columns of 255 give
        // 2130739200 over the four lanes together, which still fits 32 bits.
        s.saa += HorizontalSum32(aa);
        s.sbb += HorizontalSum32(bb);
        s.sab += HorizontalSum32(ab);
        s.sa += static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
        s.sb += static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    return CorrelationFromSums(s, width, height);
}

}  // namespace zx
