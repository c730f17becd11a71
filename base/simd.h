// The process-wide kernel switch and the small set of SSE2 helpers the kernels share.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zx {

constexpr int32_t kSimdUndecided = 999;

// 999 until decoder or encoder creation probes it; written before any codec thread exists.
extern int32_t UseSimdKernels;

// The two rules by which dispatchers read the switch. Most kernels take their SSE2 form only
// for 1; the intra and residual entries of the slice context take it for every value but 0,
// so that they run SSE2 also while the switch is still undecided.
inline bool SimdOn() { return UseSimdKernels == 1; }
inline bool SimdNotOff() { return UseSimdKernels != 0; }

// Decoder and encoder instances alive in the process. The switch may only be changed while none
// is: a live instance would otherwise move onto other kernels half-way through its work.
void CodecInstanceOpened();
void CodecInstanceClosed();
uint32_t CodecInstancesLive();

// One kernel in its two forms: the plain form is the reference and the fallback.
template <typename Fn>
struct KernelPair {
    const char* name;
    Fn plain;
    Fn sse2;
};

// The form of a pair by each rule.
template <typename Fn>
Fn Pick(const KernelPair<Fn>& k) {
    return SimdOn() ? k.sse2 : k.plain;
}
template <typename Fn>
Fn PickNotOff(const KernelPair<Fn>& k) {
    return SimdNotOff() ? k.sse2 : k.plain;
}

namespace simd {

inline __m128i Load4(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store4(void* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Clears N bytes (a multiple of 16) with 16-byte stores: for the small blocks cleared per
// macroblock, where the compiler's string store costs more to start than the stores take.
template <size_t N>
inline void ZeroBytes(void* p) {
    static_assert(N % 16 == 0);
    auto* b = static_cast<uint8_t*>(p);
    const __m128i z = _mm_setzero_si128();
#pragma GCC unroll 16
    for (size_t i = 0; i < N; i += 16) Store16(b + i, z);
}

// The same for a whole object of a trivially copyable type, its tail past the last 16 bytes
// with one small store.
template <typename T>
inline void ZeroObject(T* t) {
    static_assert(std::is_trivially_copyable_v<T>);
    constexpr size_t kWhole = sizeof(T) / 16 * 16;
    ZeroBytes<kWhole>(t);
    if constexpr (sizeof(T) > kWhole) {
        std::memset(reinterpret_cast<uint8_t*>(t) + kWhole, 0, sizeof(T) - kWhole);
    }
}

// Low eight bytes widened to eight unsigned 16-bit lanes.
inline __m128i WidenLo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i WidenHi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
// Signed 16-bit lanes of a and b packed to bytes clipped to 0..255.
inline __m128i PackU8(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
// (a + b + 1) >> 1 per byte.
inline __m128i AvgU8(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }

// Transposes four rows of four 16-bit values held in the low halves of r0..r3.
inline void Transpose4x4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1);  // 00 10 01 11 02 12 03 13
    const __m128i t1 = _mm_unpacklo_epi16(r2, r3);  // 20 30 21 31 22 32 23 33
    const __m128i lo = _mm_unpacklo_epi32(t0, t1);  // 00 10 20 30 01 11 21 31
    const __m128i hi = _mm_unpackhi_epi32(t0, t1);  // 02 12 22 32 03 13 23 33
    r0 = lo;
    r1 = _mm_srli_si128(lo, 8);
    r2 = hi;
    r3 = _mm_srli_si128(hi, 8);
}

// Transposes eight rows of eight 16-bit values. kLowHalf: lanes 4-7 of every row are zero, so
// only columns 0-3 are formed (into r[0..3]) and r[4..7] are set to zero.
template <bool kLowHalf = false>
inline void Transpose8x8(__m128i r[8]) {
    __m128i lo[4], hi[4] = {};
    for (int i = 0; i < 4; ++i) {
        lo[i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        if constexpr (!kLowHalf) hi[i] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    // Four rows of the result from four interleaved row pairs.
    const auto quarter = [](const __m128i p[4], __m128i* out) {
        const __m128i b0 = _mm_unpacklo_epi32(p[0], p[1]);
        const __m128i b1 = _mm_unpackhi_epi32(p[0], p[1]);
        const __m128i b4 = _mm_unpacklo_epi32(p[2], p[3]);
        const __m128i b5 = _mm_unpackhi_epi32(p[2], p[3]);
        out[0] = _mm_unpacklo_epi64(b0, b4);
        out[1] = _mm_unpackhi_epi64(b0, b4);
        out[2] = _mm_unpacklo_epi64(b1, b5);
        out[3] = _mm_unpackhi_epi64(b1, b5);
    };
    quarter(lo, r);
    if constexpr (kLowHalf) {
        r[4] = r[5] = r[6] = r[7] = _mm_setzero_si128();
    } else {
        quarter(hi, r + 4);
    }
}

}  // namespace simd
}  // namespace zx
