// The intra prediction equations of H.264 clause 8.3 in the standard's p[x, y] notation,
// shared by the intra tests as their reference.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace zx::intra_test {

using Sample = std::function<int(int x, int y)>;  // p[x, y] relative to the block

// Clauses 8.3.1.2.1 .. 8.3.1.2.9 (N = 4) and 8.3.2.2.2 .. 8.3.2.2.10 (N = 8, on filtered p);
// modes 0 to 2 also serve N = 16 (clause 8.3.3).
inline int RefDirectional(int n, int mode, const Sample& p, bool left, bool top, int x, int y) {
    // One call yields one sample, so the caller loops x and y over the block. p must already
    // answer for substituted positions.
    switch (mode) {
        case 0:
            return p(x, -1);
        case 1:
            return p(-1, y);
        case 2: {
            int st = 0;
            int sl = 0;
            for (int i = 0; i < n; ++i) {
                // Both edges are summed before availability is checked, so p must be callable on a
                // missing edge too; its sum is then dropped.
                st += p(i, -1);
                sl += p(-1, i);
            }
            // shift is log2(2n). One edge has half the samples, hence shift - 1 and rounding n /
            // 2: four left samples of 10 give (40 + 2) >> 2 = 10.
            const int shift = n == 4 ? 3 : (n == 8 ? 4 : 5);
            if (left && top) return (st + sl + n) >> shift;
            if (left) return (sl + n / 2) >> (shift - 1);
            if (top) return (st + n / 2) >> (shift - 1);
            return 128;
        }
        case 3:
            // The last sample would need p(2n, -1), one past the row above, so p(2n - 1, -1) is
            // counted three times instead.
            if (x == n - 1 && y == n - 1) return (p(2 * n - 2, -1) + 3 * p(2 * n - 1, -1) + 2) >> 2;
            return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
        case 4:
            // At x - y = 1 the first index is -1, the corner; the left branch meets the same
            // corner at y - x = 1.
            if (x > y) return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
            if (x < y) return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
            return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        case 5: {
            // z picks the filter and k the place above. At x = 1, y = 1 both are 1, so the corner,
            // p(0, -1) and p(1, -1) weigh 1, 2, 1.
            const int z = 2 * x - y;
            const int k = x - (y >> 1);
            if (z >= 0 && !(z & 1)) return (p(k - 1, -1) + p(k, -1) + 1) >> 1;
            if (z >= 0) return (p(k - 2, -1) + 2 * p(k - 1, -1) + p(k, -1) + 2) >> 2;
            if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
            return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >>
                   2;
        }
        case 6: {
            // Mode 5 mirrored: x and y swap roles, and so do the left column and the row above.
            const int z = 2 * y - x;
            const int k = y - (x >> 1);
            if (z >= 0 && !(z & 1)) return (p(-1, k - 1) + p(-1, k) + 1) >> 1;
            if (z >= 0) return (p(-1, k - 2) + 2 * p(-1, k - 1) + p(-1, k) + 2) >> 2;
            if (z == -1) return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
            return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >>
                   2;
        }
        case 7: {
            const int k = x + (y >> 1);
            if (!(y & 1)) return (p(k, -1) + p(k + 1, -1) + 1) >> 1;
            return (p(k, -1) + 2 * p(k + 1, -1) + p(k + 2, -1) + 2) >> 2;
        }
        default: {
            const int z = x + 2 * y;
            const int k = y + (x >> 1);
            // The left column ends at n - 1, so samples pointing past it repeat its last value.
            // For n = 4, z = 5 still blends p(-1, 2) and p(-1, 3), and z = 6 and up is flat.
            if (z > 2 * n - 3) return p(-1, n - 1);
            if (z == 2 * n - 3) return (p(-1, n - 2) + 3 * p(-1, n - 1) + 2) >> 2;
            if (!(z & 1)) return (p(-1, k) + p(-1, k + 1) + 1) >> 1;
            return (p(-1, k) + 2 * p(-1, k + 1) + p(-1, k + 2) + 2) >> 2;
        }
    }
}

struct AvailCase {
    bool left, top, topRight, topLeft;
};

// Which neighbours a mode reads (left, top, top-left); modes are tested only where the
// standard allows them.
inline bool ModeAllowed(int mode, bool left, bool top, bool topLeft) {
    switch (mode) {
        case 0:
        case 3:
        case 7:
            return top;
        case 1:
        case 8:
            return left;
        case 2:
            return true;
        default:
            // Modes 4, 5 and 6 run across the corner and so need both edges and the corner itself.
            return left && top && topLeft;
    }
}

// Clause 8.3.2.2.1 on the raw samples p (x = -1, y = -1..7 and x = 0..15, y = -1).
inline Sample RefFiltered8x8(const Sample& p, const AvailCase& c) {
    // The returned function holds the table through the shared pointer, so it outlives this call
    // and its copies share one table. Entries of missing neighbours stay 0.
    auto f =
        std::make_shared<std::vector<int>>(25 + 8, 0);  // [0..15] top, [16] corner, [17..24] left
    auto& t = *f;
    if (c.top) {
        // Without the corner, the first sample takes its weight: 10 and 20 give (30 + 20 + 2) >> 2
        // = 13. topRight is not consulted, so p must already supply x = 8..15.
        t[0] = c.topLeft ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2
                         : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
        for (int x = 1; x < 15; ++x) t[x] = (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
        t[15] = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
    }
    if (c.topLeft) {
        if (!c.top || !c.left) {
            if (c.top) {
                t[16] = (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
            } else if (c.left) {
                t[16] = (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
            } else {
                t[16] = p(-1, -1);
            }
        } else {
            t[16] = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        }
    }
    if (c.left) {
        t[17] = c.topLeft ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2
                          : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
        for (int y = 1; y < 7; ++y)
            t[17 + y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
        t[24] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
    }
    return [f](int x, int y) {
        // The corner is tested first, since the next line would index the table with -1.
        if (y == -1 && x == -1) return (*f)[16];
        if (y == -1) return (*f)[x];
        return (*f)[17 + y];
    };
}

}  // namespace zx::intra_test
