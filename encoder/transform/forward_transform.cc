// Forward 4x4 and 8x8 transforms (plain in 32 bits, SSE2 in 16-bit lanes), the 8x8 inverse
// transform entry points and the 8x8 tile copies.
#include "encoder/transform/forward_transform.h"

#include <emmintrin.h>

#include <cstring>

#include "encoder/transform/transform_impl.h"

namespace zx {

namespace {

// All 16 inputs are copied to 32-bit values before anything is written, so out may be x itself.
// With residuals in -255..255 the final narrowing is exact: the row and column gains are at most 6
// each, so no coefficient exceeds 6 * 6 * 255 = 9180.
void Forward4x4Plain(const int16_t* x, int16_t* out) {
    int32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = x[i];
    for (int r = 0; r < 4; ++r) enc::Fdct4(m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]);
    for (int c = 0; c < 4; ++c) enc::Fdct4(m[c], m[4 + c], m[8 + c], m[12 + c]);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<int16_t>(m[i]);
}

}  // namespace

void ForwardTransform4x4PairPlain(const int16_t blockA[16], const int16_t blockB[16],
                                  int16_t coeffOut[32]) {
    // Block A's coefficients are written before block B is read, so blockB must not overlap
    // coeffOut[0..15].
    Forward4x4Plain(blockA, coeffOut);
    Forward4x4Plain(blockB, coeffOut + 16);
}

void ForwardTransform8x8Plain(const int16_t in[64], int16_t out[64]) {
    int32_t m[64];
    for (int i = 0; i < 64; ++i) m[i] = in[i];
    int32_t t[8];
    for (int r = 0; r < 8; ++r) enc::Fdct8(m + 8 * r);
    for (int c = 0; c < 8; ++c) {
        // Fdct8 works on eight consecutive values, so each column is gathered into t and scattered
        // back.
        for (int r = 0; r < 8; ++r) t[r] = m[8 * r + c];
        enc::Fdct8(t);
        for (int r = 0; r < 8; ++r) m[8 * r + c] = t[r];
    }
    for (int i = 0; i < 64; ++i) out[i] = static_cast<int16_t>(m[i]);
}

// Each Fdct8 call transforms eight lanes at once, with register i as input i. The second pass
// already leaves row y in v[y], so no closing transpose is needed.
void ForwardTransform8x8Sse2(const int16_t in[64], int16_t out[64]) {
    __m128i r[8];
    for (int y = 0; y < 8; ++y) r[y] = simd::Load16(in + 8 * y);
    enc::V16 v[8];
    simd::Transpose8x8(r);  // registers are columns
    for (int i = 0; i < 8; ++i) v[i].v = r[i];
    enc::Fdct8(v);  // along the rows
    for (int i = 0; i < 8; ++i) r[i] = v[i].v;
    simd::Transpose8x8(r);  // registers are rows again
    for (int i = 0; i < 8; ++i) v[i].v = r[i];
    enc::Fdct8(v);  // along the columns
    for (int y = 0; y < 8; ++y) simd::Store16(out + 8 * y, v[y].v);
}

namespace {

template <residual::Form F>
void Inverse8x8(const int16_t coeff[64], int16_t out[64]) {
    alignas(16) int16_t scanned[64];
    alignas(16) int16_t rows[128];
    // The shared inverse takes its input in scan order, so the raster coefficients are first put
    // into zig-zag order.
    for (int k = 0; k < 64; ++k) scanned[k] = coeff[kZigzag8x8[k]];
    enc::Idct8x8FromScan<F>(scanned, 0, rows);
    // The inverse writes rows 16 values apart; the 8 values (16 bytes) of each are packed
    // together.
    for (int y = 0; y < 8; ++y) std::memcpy(out + 8 * y, rows + 16 * y, 16);
}

}  // namespace

void InverseTransform8x8Plain(const int16_t coeff[64], int16_t out[64]) {
    Inverse8x8<residual::Form::kPlain>(coeff, out);
}

void InverseTransform8x8Sse2(const int16_t coeff[64], int16_t out[64]) {
    Inverse8x8<residual::Form::kSse2>(coeff, out);
}

void LoadBlock8x8FromMb(const int16_t mb[256], int16_t block[64], uint8_t blockIdx) {
    // Only the low two bits of blockIdx count: 3 gives 128 + 8 = 136, which is row 8, column 8.
    const int16_t* src = mb + 128 * ((blockIdx >> 1) & 1) + 8 * (blockIdx & 1);
    int16_t tmp[64];
    for (int y = 0; y < 8; ++y) std::memcpy(tmp + 8 * y, src + 16 * y, 16);
    std::memcpy(block, tmp, sizeof(tmp));
}

void StoreBlock8x8ToMb(const int16_t block[64], int16_t mb[256], uint8_t blockIdx) {
    // The whole tile is copied before the first write, because block may overlap mb.
    int16_t tmp[64];
    std::memcpy(tmp, block, sizeof(tmp));
    int16_t* dst = mb + 128 * ((blockIdx >> 1) & 1) + 8 * (blockIdx & 1);
    for (int y = 0; y < 8; ++y) std::memcpy(dst + 16 * y, tmp + 8 * y, 16);
}

uint8_t LumaCbpFromFlags(const uint32_t flags[4]) {
    // Comparing with 0 reduces any non-zero flag to one bit: {5, 0, 0, 1} gives 1 | 8 = 9.
    return static_cast<uint8_t>((flags[0] != 0) | (flags[1] != 0) << 1 | (flags[2] != 0) << 2 |
                                (flags[3] != 0) << 3);
}

}  // namespace zx
