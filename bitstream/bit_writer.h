// Bit writer over an output buffer. Writers copy the record into a local, write elements with
// the inline helpers below and store it back when they return. Every element is stored as a
// whole big-endian 32-bit word, so the buffer needs four bytes beyond what is written; the
// writer checks no bound.
#pragma once

#include <cstdint>

namespace zx {

struct BitWriter {
    uint8_t* base;
    uint32_t size;         // unused by the writer
    uint32_t trimmedSize;  // unused by the writer
    uint8_t* cur;          // byte that receives the next bit
    uint32_t cache;        // pending bits from cur on, first bit in bit 31
    uint8_t bitOffset;     // bits of *cur already written, 0..7
};

void BitWriterInit(uint8_t* buffer, BitWriter* writer);

// rbsp_trailing_bits(): the stop bit, then zero bits to the byte boundary.
void WriteRbspTrailingBits(BitWriter* writer);

inline void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Puts the pending bits in memory; writers call it once after taking their local copy.
inline void FlushPending(const BitWriter& w) { StoreBe32(w.cur, w.cache); }

// u(n) of x for 1 <= n <= 25; bits of x above n are ignored.
inline void PutBits(BitWriter& w, uint32_t n, uint32_t x) {
    x &= (1u << n) - 1;
    w.cache |= x << (32 - w.bitOffset - n);
    StoreBe32(w.cur, w.cache);
    const uint32_t bits = w.bitOffset + n;
    const uint32_t bytes = bits >> 3;
    w.cur += bytes;
    w.cache = bytes >= 4 ? 0 : w.cache << (8 * bytes);
    w.bitOffset = static_cast<uint8_t>(bits & 7);
}

inline void PutFlag(BitWriter& w, uint32_t flag) { PutBits(w, 1, flag ? 1 : 0); }

// u(n) for 0 <= n <= 32.
inline void PutBitsLong(BitWriter& w, uint32_t n, uint32_t x) {
    if (n == 0) return;
    if (n <= 25) {
        PutBits(w, n, x);
        return;
    }
    PutBits(w, n - 16, x >> 16);
    PutBits(w, 16, x & 0xFFFF);
}

// Exp-Golomb code of codeNum (up to 2^32, which se(v) of -2^31 needs).
inline void PutExpGolomb(BitWriter& w, uint64_t codeNum) {
    const uint64_t m = codeNum + 1;
    const uint32_t len = 63 - static_cast<uint32_t>(__builtin_clzll(m));  // leading zeros
    if (2 * len + 1 <= 25) {
        PutBits(w, 2 * len + 1, static_cast<uint32_t>(m));
        return;
    }
    for (uint32_t z = len; z > 0;) {
        const uint32_t n = z < 24 ? z : 24;
        PutBits(w, n, 0);
        z -= n;
    }
    if (len == 32) PutBits(w, 1, 1);
    PutBitsLong(w, len == 32 ? 32 : len + 1, static_cast<uint32_t>(m));
}

inline void PutUe(BitWriter& w, uint32_t v) { PutExpGolomb(w, v); }

inline void PutSe(BitWriter& w, int32_t s) {
    const int64_t v = s;
    PutExpGolomb(w, v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
}

// Lengths of ue(v) and se(v): 2 x floor(log2(codeNum + 1)) + 1 bits.
inline uint32_t ExpGolombBits(uint64_t codeNum) {
    return 2 * (63 - static_cast<uint32_t>(__builtin_clzll(codeNum + 1))) + 1;
}
inline uint32_t UeBits(uint32_t v) { return ExpGolombBits(v); }
inline uint32_t SeBits(int32_t s) {
    const int64_t v = s;
    return ExpGolombBits(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
}

inline bool WriterAligned(const BitWriter& w) { return w.bitOffset == 0; }

// Single-element forms on the record, for callers that write a few elements.
inline void WriteBits(BitWriter* writer, uint32_t n, uint32_t x) {
    BitWriter w = *writer;
    PutBitsLong(w, n, x);
    *writer = w;
}
inline void WriteUe(BitWriter* writer, uint32_t v) {
    BitWriter w = *writer;
    PutUe(w, v);
    *writer = w;
}
inline void WriteSe(BitWriter* writer, int32_t v) {
    BitWriter w = *writer;
    PutSe(w, v);
    *writer = w;
}

}  // namespace zx
