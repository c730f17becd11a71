/*
 * Works out, in integer arithmetic, how costly a picture is likely to be from its own texture and
 * from the motion values of its neighbours in time. TemporalMotionStats first shortens the span on
 * each side at the cuts, then takes averages that weigh near pictures more, holds the resulting
 * motion level in a band around the texture level, and joins the two by geometric means. The
 * texture and motion levels and the means go through isqrt, so its rounding shows in the results.
 */
#include "encoder/ratecontrol/mb_stats.h"

namespace zx {

namespace {

// 32 sqrt(256 + v) - 512 rounded, with eleven entries one lower.
constexpr uint8_t kRootTable[256] = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,
    19,  20,  21,  22,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,
    37,  38,  39,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  50,  51,  52,  53,
    54,  55,  56,  57,  58,  59,  60,  60,  61,  62,  63,  64,  65,  66,  67,  68,  68,  69,  70,
    71,  72,  73,  74,  75,  75,  76,  77,  78,  79,  80,  81,  81,  82,  83,  84,  85,  86,  87,
    87,  88,  89,  90,  91,  92,  93,  93,  94,  95,  96,  97,  98,  98,  99,  100, 101, 102, 103,
    104, 104, 105, 106, 107, 108, 108, 109, 110, 111, 112, 113, 113, 114, 115, 116, 117, 117, 118,
    119, 120, 121, 122, 122, 123, 124, 125, 126, 126, 127, 128, 129, 130, 130, 131, 132, 133, 134,
    134, 135, 136, 137, 137, 138, 139, 140, 141, 141, 142, 143, 144, 145, 145, 146, 147, 148, 148,
    149, 150, 151, 152, 152, 153, 154, 155, 155, 156, 157, 158, 158, 159, 160, 161, 161, 162, 163,
    164, 165, 165, 166, 167, 168, 168, 169, 170, 171, 171, 172, 173, 174, 174, 175, 176, 177, 177,
    178, 179, 179, 180, 181, 182, 182, 183, 184, 185, 185, 186, 187, 188, 188, 189, 190, 191, 191,
    192, 193, 193, 194, 195, 196, 196, 197, 198, 198, 199, 200, 201, 201, 202, 203, 204, 204, 205,
    206, 206, 207, 208, 209, 209, 210, 211, 211,
};

}  // namespace

// Splits x into its exponent and the eight bits after the leading one, which index the table. For
// 144, leading is 24, v is 32 and the table gives 31; y becomes 543, then 383 after the
// odd-exponent step, and (383 + 16) >> 5 is 12.
uint32_t isqrt(uint32_t x) {
    // __builtin_clz is undefined for zero.
    if (x == 0) return 0;
    const auto leading = static_cast<uint32_t>(__builtin_clz(x));
    const auto v = static_cast<uint32_t>(((uint64_t{x} << (leading + 1)) & 0xFFFFFFFFu) >> 24);
    // y is the root in units of 1/32; adding 0x200000 puts back the 512 that the table entries
    // leave out.
    uint32_t y = ((uint32_t{kRootTable[v]} << 12) + 0x200000u) >> ((leading + 1) >> 1);
    // The product fits 32 bits for every x below 2^26, which is all the callers pass; it is
    // formed in 64 bits so that larger x still get their root.
    if ((leading & 1) == 0) y = static_cast<uint32_t>((uint64_t{y} * 11585u) >> 14);
    // Rounds the 1/32 units to the nearest whole number.
    return (y + 16) >> 5;
}

void TemporalMotionStats(MbStats* s, const uint16_t* motion, const uint8_t* cuts, uint32_t nFwd,
                         uint32_t nBack, uint8_t mode) {
    // The shift by 8 multiplies the root by 16, so a contrast of 100 gives t = 160; the motion
    // level below has the same scale, which lets the two be compared.
    const auto t = static_cast<uint16_t>(isqrt(uint32_t{s->textureContrast} << 8));
    // Without motion the texture alone decides, and motionLevel is left as it was.
    if (!motion) {
        s->complexity = static_cast<uint16_t>(t + 1);
        s->forwardMotion = 0;
        s->nextMotion = 0;
        return;
    }
    // The index is made signed before it is negated; an unsigned negation would wrap to a huge
    // offset.
    const auto older = [&](uint32_t k) { return motion[-static_cast<int64_t>(k)]; };
    // Counts the picture itself as entry 0. A cut ends the span before the entry that carries it,
    // so a picture that is itself a cut has back = 0.
    uint32_t back = nBack < 7 ? nBack : 7;
    for (uint32_t k = 0; k < back; ++k) {
        if (cuts[-static_cast<int64_t>(k)]) {
            back = k;
            break;
        }
    }
    // On the newer side the entry with the cut still belongs to the span, unlike on the older
    // side.
    uint32_t fwd = nFwd < 6 ? nFwd : 6;
    for (uint32_t k = 1; k <= fwd; ++k) {
        if (cuts[k]) {
            fwd = k;
            break;
        }
    }
    uint32_t backAvg = 0;
    if (back > 0) {
        uint32_t sum = 0, w = 0;
        // Weights fall linearly with distance: with back = 3 they are 3, 2 and 1, and w is 6.
        for (uint32_t k = 0; k < back; ++k) {
            sum += older(k) * (back - k);
            w += back - k;
        }
        backAvg = (sum + w / 2) / w;
    }
    uint32_t fwdAvg, allAvg, next;
    if (nFwd == 0) {
        fwdAvg = allAvg = backAvg;
        next = 0;
    } else {
        uint32_t sum = 0, w = 0;
        for (uint32_t k = 1; k <= fwd; ++k) {
            sum += motion[k] * (fwd - k + 1);
            w += fwd - k + 1;
        }
        fwdAvg = (sum + w / 2) / w;
        sum = w = 0;
        // This average runs over all nFwd newer entries, past cuts and past the limit of six, and
        // only feeds forwardMotion.
        for (uint32_t k = 1; k <= nFwd; ++k) {
            sum += motion[k] * (nFwd - k + 1);
            w += nFwd - k + 1;
        }
        allAvg = (sum + w / 2) / w;
        next = motion[1];
    }
    uint32_t f = fwdAvg;
    if (back > 0) {
        const uint32_t a = 9 * backAvg, b = 8 * fwdAvg;
        // Caps the forward average at 9/8 of the backward one: 80 behind and 100 ahead give
        // min(720, 800) >> 3 = 90.
        f = (a < b ? a : b) >> 3;
    }
    uint32_t m = isqrt(f << 8);
    // Keeps m between t / 16 and 2t, so t = 160 allows 10 to 320.
    if (m > 2u * t) m = 2u * t;
    if (16 * m < t) m = t >> 4;
    s->motionLevel = static_cast<uint16_t>(m);
    uint32_t c;
    const auto ts = static_cast<int32_t>(t), ms = static_cast<int32_t>(m);
    if (mode == 0) {
        // When motion is the weaker side it counts three times as much as texture in the mean: t =
        // 160 and m = 40 give about sqrt(80 * 40), or 57, where the other mode gives about 80.
        const uint32_t p = ts <= ms ? t * m : isqrt(t * m) * m;
        c = isqrt(p);
    } else {
        c = ms < ts ? isqrt(t * m) : t;
    }
    // The added one gives a flat, still picture a complexity of 1 instead of 0.
    s->complexity = static_cast<uint16_t>(c + 1);
    s->forwardMotion = allAvg;
    s->nextMotion = next;
}

}  // namespace zx
