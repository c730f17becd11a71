// Bit reader over one NAL payload (emulation prevention already removed). Parsers copy the
// position into a BitCursor, read syntax elements with the inline helpers below and store the
// position back at their checkpoints. Bits at and after the end of the payload read as zero;
// no read touches memory outside [base, base + size).
#pragma once

#include <cstdint>

namespace zx {

struct BitReader {
    const uint8_t* base;  // first byte of the payload (the NAL header byte)
    uint32_t size;
    uint32_t trimmedSize;  // size less the trailing zero bytes
    const uint8_t* cur;    // byte holding the next unread bit
    uint32_t cache;        // big-endian word at cur shifted left by bitOffset
    uint8_t bitOffset;     // bits of *cur already consumed, 0..7
};

void BitReaderInit(const uint8_t* data, uint32_t size, BitReader* reader);

// more_rbsp_data() of H.264 clause 7.2.
bool MoreRbspData(const BitReader* reader);

// Big-endian 32-bit word at p; bytes at or past end read as zero. p may lie past end (a reader
// that ran over the payload), in which case the result is 0 and nothing is loaded.
inline uint32_t LoadBe32Bounded(const uint8_t* p, const uint8_t* end) {
    const intptr_t avail = reinterpret_cast<intptr_t>(end) - reinterpret_cast<intptr_t>(p);
    if (avail >= 4) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    uint32_t v = 0;
    for (intptr_t i = 0; i < 4; ++i) v = (v << 8) | (i < avail ? p[i] : 0u);
    return v;
}

// The parser-local copy of a reader's position.
struct BitCursor {
    const uint8_t* cur;
    const uint8_t* end;
    uint32_t cache;
    uint32_t bitOffset;
};

inline BitCursor OpenCursor(const BitReader& r) {
    return BitCursor{r.cur, r.base + r.size, r.cache, r.bitOffset};
}

inline void SaveCursor(const BitCursor& c, BitReader* r) {
    r->cur = c.cur;
    r->cache = c.cache;
    r->bitOffset = static_cast<uint8_t>(c.bitOffset);
}

// Checkpoint test: more bytes consumed than the payload holds.
inline bool ReaderOverrun(const BitReader& r) {
    return reinterpret_cast<uintptr_t>(r.cur) - reinterpret_cast<uintptr_t>(r.base) > r.size;
}
inline bool CursorOverrun(const BitCursor& c) {
    return reinterpret_cast<intptr_t>(c.cur) > reinterpret_cast<intptr_t>(c.end);
}

inline void SkipBits(BitCursor& c, uint32_t n) {
    const uint32_t bits = c.bitOffset + n;
    c.cur += bits >> 3;
    c.bitOffset = bits & 7;
    c.cache = LoadBe32Bounded(c.cur, c.end) << c.bitOffset;
}

// u(n) for 0 <= n <= 25 (the cache always holds at least 25 valid bits).
inline uint32_t ReadBits(BitCursor& c, uint32_t n) {
    const uint32_t v = static_cast<uint32_t>(uint64_t{c.cache} >> (32 - n));
    SkipBits(c, n);
    return v;
}

inline uint32_t ReadFlag(BitCursor& c) { return ReadBits(c, 1); }

// u(n) for 0 <= n <= 32; a wider field keeps its last 32 bits.
inline uint32_t ReadBitsLong(BitCursor& c, uint32_t n) {
    if (n == 0) return 0;
    if (n > 32) {
        SkipBits(c, n - 32);
        n = 32;
    }
    if (n <= 25) return ReadBits(c, n);
    const uint32_t hi = ReadBits(c, n - 16);
    return (hi << 16) | ReadBits(c, 16);
}

// ue(v) of a code with more than 12 leading zeros (the cache holds less than the code).
uint32_t ReadUeLong(BitCursor& c);

// ue(v), exact for every code of up to 31 leading zeros; more zeros are taken as 31.
[[gnu::always_inline]] inline uint32_t ReadUe(BitCursor& c) {
    if (c.cache >= (1u << 19)) {  // at most 12 leading zeros: the code fits the cache
        const uint32_t len = 2 * static_cast<uint32_t>(__builtin_clz(c.cache)) + 1;
        const uint32_t v = (c.cache >> (32 - len)) - 1;
        SkipBits(c, len);
        return v;
    }
    return ReadUeLong(c);
}

// se(v): codeNum 0, 1, 2, 3, 4 give 0, 1, -1, 2, -2.
[[gnu::always_inline]] inline int32_t ReadSe(BitCursor& c) {
    const uint32_t k = ReadUe(c) + 1;
    const int32_t half = static_cast<int32_t>(k >> 1);
    return (k & 1) ? -half : half;
}

inline void AlignToByte(BitCursor& c) {
    if (c.bitOffset != 0) SkipBits(c, 8 - c.bitOffset);
}

// Skips rbsp_trailing_bits: one bit past the stop bit, then up to the byte boundary.
inline void SkipTrailingBits(BitCursor& c) {
    SkipBits(c, 1);
    AlignToByte(c);
}

inline uint32_t BytePosition(const BitCursor& c, const uint8_t* base) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.cur) -
                                 reinterpret_cast<uintptr_t>(base));
}

}  // namespace zx
