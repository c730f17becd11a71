// MD5 message digest (RFC 1321).
#include "tools/zx264/picture_md5.h"

#include <cstring>
#include <vector>

namespace zxhost {
namespace {

constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Each line serves one round of sixteen steps. Every amount lies between 4 and 23, which Rotl
// depends on.
constexpr uint32_t kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Needs n from 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t Rotl(uint32_t v, uint32_t n) { return (v << n) | (v >> (32 - n)); }

// Folds one 64-byte block into the state. Md5Update calls it each time the buffer fills, so p must
// have 64 readable bytes.
void Transform(Md5* m, const uint8_t* p) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        // Words are built byte by byte, lowest first, so the digest does not depend on the host's
        // byte order.
        w[i] = uint32_t{p[4 * i]} | uint32_t{p[4 * i + 1]} << 8 | uint32_t{p[4 * i + 2]} << 16 |
               uint32_t{p[4 * i + 3]} << 24;
    }
    uint32_t a = m->state[0], b = m->state[1], c = m->state[2], d = m->state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Masking with 15 is modulo 16. The multipliers 5, 3 and 7 are odd, so each round
            // visits all sixteen words once, in its own order: this one starts 1, 6, 11.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The old d is saved first because the shift down overwrites it, and b is replaced only
        // after c has taken its old value.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSines[i] + w[g], kShifts[i]);
        a = t;
    }
    // The block's result is added to the previous state, not stored over it, which chains each
    // block to those before it.
    m->state[0] += a;
    m->state[1] += b;
    m->state[2] += c;
    m->state[3] += d;
}

}  // namespace

void Md5Init(Md5* m) {
    m->state[0] = 0x67452301;
    m->state[1] = 0xefcdab89;
    m->state[2] = 0x98badcfe;
    m->state[3] = 0x10325476;
    m->bytes = 0;
}

// Input may come in pieces of any size. After 100 bytes, one block is done and 36 bytes wait; a
// further 30 fill it with 28 and leave 2. Size 0 never touches data.
void Md5Update(Md5* m, const uint8_t* data, size_t size) {
    size_t used = m->bytes & 63;
    m->bytes += size;
    while (size > 0) {
        const size_t take = size < 64 - used ? size : 64 - used;
        std::memcpy(m->block + used, data, take);
        used += take;
        data += take;
        size -= take;
        if (used == 64) {
            Transform(m, m->block);
            used = 0;
        }
    }
}

// Pads through Md5Update, so the context is spent afterwards and needs Md5Init before another
// message.
std::string Md5Final(Md5* m) {
    // Taken before padding, because Md5Update counts the padding bytes as well.
    const uint64_t bits = m->bytes * 8;
    const uint8_t one = 0x80, zero = 0;
    Md5Update(m, &one, 1);
    while ((m->bytes & 63) != 56) Md5Update(m, &zero, 1);
    // Padding stopped at 56 mod 64, so these 8 bytes complete the last block. A 3-byte message
    // ends at 64 bytes; one of 60 has no room and runs to 128.
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Update(m, len, 8);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (uint32_t s : m->state) {
        // Lowest byte first, matching how Transform reads words; the result is 32 lowercase
        // digits.
        for (int i = 0; i < 4; ++i) {
            const auto b = static_cast<uint8_t>(s >> (8 * i));
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

void Planar420From2vuy(const uint8_t* base, uint32_t rowBytes, int32_t width, int32_t height,
                       bool fieldPair, std::vector<uint8_t>* out) {
    // A negative size counts as 0 and gives an empty result.
    const int32_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    // Chroma sizes round up, so 5x3 gives 15 luma bytes and two planes of 3x2, 27 in all. With an
    // odd width, each source row must still hold the whole last pair.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    out->resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* d = out->data();
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = base + static_cast<size_t>(r) * rowBytes;
        for (int32_t x = 0; x < w; ++x) *d++ = row[2 * x + 1];
    }
    // Cb, then Cr (packed order Cb Y0 Cr Y1).
    for (const size_t offset : {size_t{0}, size_t{2}}) {
        for (int32_t k = 0; k < ch; ++k) {
            // Each chroma row is read from one luma row, without averaging. Frames use rows 0, 2,
            // 4, 6; field pairs use 0, 1, 4, 5, where even k belongs to the top field and odd k to
            // the bottom.
            const int32_t y = fieldPair ? 4 * (k / 2) + k % 2 : 2 * k;
            const uint8_t* row = base + static_cast<size_t>(y) * rowBytes + offset;
            for (int32_t x = 0; x < cw; ++x) *d++ = row[4 * static_cast<size_t>(x)];
        }
    }
}

std::string BytesMd5(const std::vector<uint8_t>& bytes) {
    Md5 m;
    Md5Init(&m);
    Md5Update(&m, bytes.data(), bytes.size());
    return Md5Final(&m);
}

// The digest covers only the visible planar samples, so row padding in the source does not affect
// it.
std::string PictureMd5From2vuy(const uint8_t* base, uint32_t rowBytes, int32_t width,
                               int32_t height, bool fieldPair) {
    std::vector<uint8_t> planar;
    Planar420From2vuy(base, rowBytes, width, height, fieldPair, &planar);
    return BytesMd5(planar);
}

}  // namespace zxhost
