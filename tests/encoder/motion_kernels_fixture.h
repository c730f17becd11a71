// Fixtures and scalar oracles of the motion-search kernel tests: reference planes whose heap
// blocks are exactly as large as the margins the kernels may read (so that AddressSanitizer
// faults any read beyond them), the H.264 luma quarter samples computed from the four planes
// (8.4.2.2.1, Table 8-12), and the SAD and Hadamard SATD measures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "encoder/motion/kernels/search_kernels.h"

namespace zx::test {

inline uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 5489u;
}

inline uint32_t PackMv(int x, int y) {
    return static_cast<uint16_t>(x) | static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16;
}

// Plane 0 is the full-sample plane (32 columns and 40 rows around the picture), planes 1, 2, 3
// the horizontal, vertical and centre half-sample planes (32 samples around it); all share the
// pitch width + 64, and sample (0, 0) of each lies on a 16-byte boundary.
class SearchPlanes {
public:
    static constexpr int kMarginX = 32;
    SearchPlanes(int width, int height) : width_(width), height_(height), stride_(width + 64) {
        for (int k = 0; k < 4; ++k) {
            const size_t bytes = static_cast<size_t>(Rows(k)) * stride_;
            block_[k] = std::make_unique<uint8_t[]>(bytes);
            origin_[k] = block_[k].get() + static_cast<size_t>(MarginY(k)) * stride_ + kMarginX;
        }
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    static int MarginY(int k) { return k == 0 ? 40 : 32; }
    int Rows(int k) const { return height_ + 2 * MarginY(k); }
    const uint8_t* Origin(int k) const { return origin_[k]; }
    uint8_t* Block(int k) { return block_[k].get(); }
    size_t Bytes(int k) const { return static_cast<size_t>(Rows(k)) * stride_; }

    bool Inside(int k, int x, int y) const {
        return x >= -kMarginX && x < width_ + kMarginX && y >= -MarginY(k) &&
               y < height_ + MarginY(k);
    }
    uint8_t& At(int k, int x, int y) {
        if (!Inside(k, x, y)) std::abort();
        return origin_[k][static_cast<ptrdiff_t>(y) * stride_ + x];
    }
    uint8_t At(int k, int x, int y) const { return const_cast<SearchPlanes*>(this)->At(k, x, y); }

    void FillRandom(std::mt19937& rng) {
        for (int k = 0; k < 4; ++k) FillRandom(k, rng);
    }
    void FillRandom(int k, std::mt19937& rng) {
        for (size_t i = 0; i < Bytes(k); ++i) block_[k][i] = static_cast<uint8_t>(rng());
    }
    void Fill(int k, uint8_t v) { std::memset(block_[k].get(), v, Bytes(k)); }

    // Changes every sample of every plane outside columns x0..x1, rows y0..y1 (inclusive).
    void PerturbOutside(int x0, int y0, int x1, int y1) {
        for (int k = 0; k < 4; ++k) {
            for (int y = -MarginY(k); y < height_ + MarginY(k); ++y) {
                for (int x = -kMarginX; x < width_ + kMarginX; ++x) {
                    if (x < x0 || x > x1 || y < y0 || y > y1) At(k, x, y) ^= 0x5A;
                }
            }
        }
    }

    SearchBlockDesc Desc(int x, int y, const uint8_t* source, const uint8_t* pairs) const {
        SearchBlockDesc d{};
        d.x = x;
        d.y = y;
        d.stride = stride_;
        d.stride2 = 2 * stride_;
        d.full = origin_[0];
        d.halfH = origin_[1];
        d.halfV = origin_[2];
        d.halfHV = origin_[3];
        d.source = source;
        d.sourcePairs = pairs;
        return d;
    }

private:
    int width_;
    int height_;
    int stride_;
    std::unique_ptr<uint8_t[]> block_[4];
    uint8_t* origin_[4];
};

// The samples that Table 8-12 names for fraction (xFrac, yFrac): one letter for whole and half
// positions, the two averaged by equations 8-250 to 8-261 for quarter positions. G, H and M are
// whole samples at (x, y), (x + 1, y), (x, y + 1); b, h and j the half samples of G; s the b of
// M and m the h of H.
struct QuarterLetters {
    char first;
    char second;  // 0 for whole and half positions
};
// clang-format off
inline constexpr QuarterLetters kTable8_12[4][4] = {
    {{'G', 0}, {'G', 'h'}, {'h', 0}, {'M', 'h'}},     // xFrac 0: G d h n
    {{'G', 'b'}, {'b', 'h'}, {'h', 'j'}, {'h', 's'}}, // xFrac 1: a e i p
    {{'b', 0}, {'b', 'j'}, {'j', 0}, {'j', 's'}},     // xFrac 2: b f j q
    {{'H', 'b'}, {'b', 'm'}, {'j', 'm'}, {'m', 's'}}, // xFrac 3: c g k r
};
// clang-format on

// Plane of a letter (0 full, 1 horizontal half, 2 vertical half, 3 centre half).
inline int LetterPlane(char l) {
    switch (l) {
        case 'b':
        case 's':
            return 1;
        case 'h':
        case 'm':
            return 2;
        case 'j':
            return 3;
        default:
            return 0;
    }
}

// The value of a letter for the whole sample (x, y); x1 and y1 are the column right of it and
// the row below it (clamped copies for the clamping kernel).
inline int LetterValue(const SearchPlanes& p, char l, int x, int y, int x1, int y1) {
    const int col = l == 'H' || l == 'm' ? x1 : x;
    const int row = l == 'M' || l == 's' ? y1 : y;
    return p.At(LetterPlane(l), col, row);
}

inline int QuarterSample(const SearchPlanes& p, int x, int y, int x1, int y1, int fx, int fy) {
    const QuarterLetters l = kTable8_12[fx][fy];
    const int a = LetterValue(p, l.first, x, y, x1, y1);
    if (!l.second) return a;
    return (a + LetterValue(p, l.second, x, y, x1, y1) + 1) >> 1;
}

// The w x h luma prediction (pitch 16) of the block at (bx, by) moved by (mvx, mvy) quarters.
inline void OraclePrediction(const SearchPlanes& p, int bx, int by, int mvx, int mvy, int w, int h,
                             uint8_t* out) {
    const int x = bx + (mvx >> 2);
    const int y = by + (mvy >> 2);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            out[16 * r + c] = static_cast<uint8_t>(
                QuarterSample(p, x + c, y + r, x + c + 1, y + r + 1, mvx & 3, mvy & 3));
        }
    }
}

inline int OracleSad(const uint8_t* a, const uint8_t* b, int w, int h) {
    int sum = 0;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) sum += std::abs(a[16 * r + c] - b[16 * r + c]);
    }
    return sum;
}

inline int OracleSubpelSad(const SearchPlanes& p, int bx, int by, int mvx, int mvy, int w, int h,
                           const uint8_t* source) {
    uint8_t pred[256];
    OraclePrediction(p, bx, by, mvx, mvy, w, h, pred);
    return OracleSad(pred, source, w, h);
}

// Sum of the absolute coefficients of H4 D H4^T for one 4x4 block of differences.
inline int Hadamard4AbsSum(const int* d, int pitch) {
    static constexpr int kH4[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int sum = 0;
    for (int u = 0; u < 4; ++u) {
        for (int v = 0; v < 4; ++v) {
            int c = 0;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) c += kH4[u][i] * d[i * pitch + j] * kH4[v][j];
            }
            sum += std::abs(c);
        }
    }
    return sum;
}

// Half the summed absolute 4x4 Hadamard coefficients over a w x h difference (exact: even).
inline uint32_t OracleSatd(const int* d, int pitch, int w, int h) {
    int sum = 0;
    for (int y = 0; y < h; y += 4) {
        for (int x = 0; x < w; x += 4) sum += Hadamard4AbsSum(d + y * pitch + x, pitch);
    }
    EXPECT_EQ(sum % 2, 0);
    return static_cast<uint32_t>(sum / 2);
}

// (S + 2) >> 2 for S the summed absolute coefficients of the 8x8 Walsh-Hadamard transform.
inline uint32_t OracleSatdHadamard8(const int* d, int pitch) {
    auto h8 = [](int i, int j) { return __builtin_popcount(i & j) & 1 ? -1 : 1; };
    int sum = 0;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            int c = 0;
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) c += h8(u, i) * d[i * pitch + j] * h8(v, j);
            }
            sum += std::abs(c);
        }
    }
    return static_cast<uint32_t>((sum + 2) >> 2);
}

// The SATD of prediction minus source, both pitch 16.
inline uint32_t OracleSatdOf(const uint8_t* pred, const uint8_t* source, int w, int h) {
    int d[256];
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) d[16 * r + c] = pred[16 * r + c] - source[16 * r + c];
    }
    return OracleSatd(d, 16, w, h);
}

// Sign of the worst 4x4 pattern: negative exactly on the block's last row or last column but
// not both. With magnitude 255 every coefficient has magnitude 1020, so a 16x16 block reaches
// S / 2 = 130560.
inline bool WorstSignNegative(int r, int c) { return (r % 4 == 3) != (c % 4 == 3); }

// A 16x16 source block with its quadrant row-pair copy, both 16-byte aligned.
struct SourceBlock {
    alignas(16) uint8_t block[256];
    alignas(16) uint8_t pairs[256];
    void Finish() { LoadSearchSourcePairs(block, pairs); }
    void FillRandom(std::mt19937& rng) {
        for (uint8_t& v : block) v = static_cast<uint8_t>(rng());
        Finish();
    }
    void Fill(uint8_t v) {
        std::memset(block, v, sizeof block);
        Finish();
    }
};

// Result slots with canaries on both sides of the n slots a kernel may write.
struct Slots {
    static constexpr uint16_t kCanary = 0xA55A;
    uint16_t v[4 + 16 + 4];
    Slots() { std::fill(std::begin(v), std::end(v), kCanary); }
    uint16_t* out() { return v + 4; }
    uint16_t operator[](int i) const { return v[4 + i]; }
    // Slots outside [0, n) and those listed as unwritten keep the canary.
    void ExpectOnlyWritten(int n, std::initializer_list<int> unwritten = {}) const {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], kCanary) << "before slot 0";
        for (int i = 4 + n; i < 24; ++i) EXPECT_EQ(v[i], kCanary) << "slot " << i - 4;
        for (int i : unwritten) EXPECT_EQ(v[4 + i], kCanary) << "slot " << i;
    }
};

}  // namespace zx::test
