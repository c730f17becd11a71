// A direct model of H.264 clauses 8.5.9 to 8.5.13 in 64-bit arithmetic, written from the
// standard's equations for the residual tests: it takes raw levels in raster order and the
// scaling weights, and reports whether every intermediate stays inside the 16-bit range that
// a conforming stream keeps to.
#pragma once

#include <cstdint>
#include <vector>

namespace zx::test {

// normAdjust4x4 / normAdjust8x8 from the v matrices of H.264 8-315 and 8-318.
inline int NormAdjust4x4(int m, int i, int j) {
    static const int v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    if (i % 2 == 0 && j % 2 == 0) return v[m][0];
    if (i % 2 == 1 && j % 2 == 1) return v[m][1];
    return v[m][2];
}

inline int NormAdjust8x8(int m, int i, int j) {
    static const int v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    if (i % 4 == 0 && j % 4 == 0) return v[m][0];
    if (i % 2 == 1 && j % 2 == 1) return v[m][1];
    if (i % 4 == 2 && j % 4 == 2) return v[m][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return v[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return v[m][4];
    return v[m][5];
}

struct RangeCheck {
    bool ok = true;
    int64_t operator()(int64_t v) {
        if (v < -32768 || v > 32767) ok = false;
        return v;
    }
};

// One block of n x n (4 or 8): c and w in raster order; dcOverride replaces d00 (Intra 16x16
// and chroma DC). Writes the n*n residual samples in raster order.
inline void RefBlock(int n, const int* c, const int* w, int qp, const int64_t* dcOverride,
                     int64_t* r, RangeCheck& rc) {
    const int m = qp % 6, e = qp / 6;
    const int t = n == 4 ? 4 : 6;  // the clause 8.5.12.1 / 8.5.13.1 shift threshold
    std::vector<int64_t> d(n * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int64_t ls =
                int64_t{w[n * i + j]} * (n == 4 ? NormAdjust4x4(m, i, j) : NormAdjust8x8(m, i, j));
            int64_t v;
            if (dcOverride && i == 0 && j == 0) {
                v = *dcOverride;
            } else if (e >= t) {
                v = (c[n * i + j] * ls) << (e - t);
            } else {
                v = (c[n * i + j] * ls + (int64_t{1} << (t - 1 - e))) >> (t - e);
            }
            d[n * i + j] = rc(v);
        }
    }
    auto pass = [&](int64_t* x, int step) {
        if (n == 4) {
            const int64_t e0 = rc(x[0] + x[2 * step]), e1 = rc(x[0] - x[2 * step]);
            const int64_t e2 = rc((x[step] >> 1) - x[3 * step]);
            const int64_t e3 = rc(x[step] + (x[3 * step] >> 1));
            x[0] = rc(e0 + e3);
            x[step] = rc(e1 + e2);
            x[2 * step] = rc(e1 - e2);
            x[3 * step] = rc(e0 - e3);
            return;
        }
        int64_t s[8];
        for (int k = 0; k < 8; ++k) s[k] = x[k * step];
        const int64_t a0 = rc(s[0] + s[4]), a4 = rc(s[0] - s[4]);
        const int64_t a2 = rc((s[2] >> 1) - s[6]), a6 = rc(s[2] + (s[6] >> 1));
        const int64_t b0 = rc(a0 + a6), b2 = rc(a4 + a2), b4 = rc(a4 - a2), b6 = rc(a0 - a6);
        const int64_t a1 = rc(-s[3] + s[5] - s[7] - (s[7] >> 1));
        const int64_t a3 = rc(s[1] + s[7] - s[3] - (s[3] >> 1));
        const int64_t a5 = rc(-s[1] + s[7] + s[5] + (s[5] >> 1));
        const int64_t a7 = rc(s[3] + s[5] + s[1] + (s[1] >> 1));
        const int64_t b1 = rc(a1 + (a7 >> 2)), b7 = rc(a7 - (a1 >> 2));
        const int64_t b3 = rc(a3 + (a5 >> 2)), b5 = rc((a3 >> 2) - a5);
        const int64_t o[8] = {b0 + b7, b2 + b5, b4 + b3, b6 + b1,
                              b6 - b1, b4 - b3, b2 - b5, b0 - b7};
        for (int k = 0; k < 8; ++k) x[k * step] = rc(o[k]);
    };
    for (int i = 0; i < n; ++i) pass(&d[n * i], 1);  // rows
    for (int j = 0; j < n; ++j) pass(&d[j], n);      // columns
    for (int k = 0; k < n * n; ++k) r[k] = (rc(d[k] + 32)) >> 6;
}

// Intra 16x16 DC (clause 8.5.10): c is the 4x4 DC matrix (row = block row), w00 the weight.
inline void RefLumaDc(const int c[16], int w00, int qp, int64_t dcY[16], RangeCheck& rc) {
    static const int h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int64_t t[16] = {}, f[16] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) t[4 * i + j] += h[i][k] * int64_t{c[4 * k + j]};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) f[4 * i + j] += t[4 * i + k] * h[k][j];
    const int64_t ls = int64_t{w00} * NormAdjust4x4(qp % 6, 0, 0);
    for (int k = 0; k < 16; ++k) {
        rc(f[k]);
        dcY[k] = rc(qp >= 36 ? (f[k] * ls) << (qp / 6 - 6)
                             : (f[k] * ls + (int64_t{1} << (5 - qp / 6))) >> (6 - qp / 6));
    }
}

// Chroma DC (clause 8.5.11, 4:2:0): c = c0 c1 / c2 c3; dcC[k] of chroma block k.
inline void RefChromaDc(const int c[4], int w00, int qpc, int64_t dcC[4], RangeCheck& rc) {
    const int64_t f[4] = {int64_t{c[0]} + c[1] + c[2] + c[3], int64_t{c[0]} - c[1] + c[2] - c[3],
                          int64_t{c[0]} + c[1] - c[2] - c[3], int64_t{c[0]} - c[1] - c[2] + c[3]};
    const int64_t ls = int64_t{w00} * NormAdjust4x4(qpc % 6, 0, 0);
    for (int k = 0; k < 4; ++k) dcC[k] = rc(((rc(f[k]) * ls) << (qpc / 6)) >> 5);
}

}  // namespace zx::test
