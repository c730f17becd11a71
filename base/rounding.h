// RoundTo1024th, through which rate-control, lambda and lookahead doubles pass, and the
// chroma QP lookups of H.264 Table 8-15.
#pragma once

#include <cstdint>

namespace zx {

// Nearest multiple of 1/1024 (halves away from zero), moved a further 1/524288 away from
// zero; 0, magnitudes of 9e15 or more and NaN come back unchanged.
double RoundTo1024th(double v);

// QPc for qPi = 0..51.
extern const int8_t ChromaQpTable[52];
// Indexed by qp + offset + 12 (qp + offset in -12..63): (QPc % 6) << 5 | QPc / 6.
extern const uint8_t ChromaQpPackedTable[76];

// QPc for clip(0, 51, qp + offset).
int32_t ChromaQp(int8_t qp, int32_t chromaQpIndexOffset);
// The packed chroma QP; the caller keeps qp + offset within -12..63.
uint32_t ChromaQpPacked(uint32_t qp, uint32_t offset);

// The chroma QPs (Cb, Cr) of the last luma QP and offsets asked for: most macroblocks repeat
// their predecessor's QP. A zeroed cache holds nothing.
struct ChromaQpCache {
    uint32_t key;
    uint8_t qp[2];
};

inline const uint8_t* CachedChromaQps(ChromaQpCache* c, uint8_t qp, int8_t cbOffset,
                                      int8_t crOffset) {
    const uint32_t key = (uint32_t{qp} + 1) | static_cast<uint32_t>(cbOffset & 0xFF) << 8 |
                         static_cast<uint32_t>(crOffset & 0xFF) << 16;
    if (c->key != key) {
        c->key = key;
        c->qp[0] = static_cast<uint8_t>(ChromaQp(static_cast<int8_t>(qp), cbOffset));
        c->qp[1] = static_cast<uint8_t>(ChromaQp(static_cast<int8_t>(qp), crOffset));
    }
    return c->qp;
}

// Packed QP byte: (q % 6) << 5 | q / 6.
constexpr uint8_t PackQp(int q) { return static_cast<uint8_t>((q % 6) << 5 | q / 6); }

}  // namespace zx
