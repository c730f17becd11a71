#include "encoder/ratecontrol/flatness_map.h"

namespace zx {

namespace {

inline constexpr uint32_t kRoughChroma = 210;

// The 32 samples of a 4-column, 8-row grid in walk order: per row pair, the left two columns of
// the upper then the lower row, then the right two of each. at(column, row) reads the grid.
template <typename At>
void WalkOrder(At at, int out[32]) {
    int n = 0;
    for (int r = 0; r < 8; r += 2) {
        for (int half = 0; half < 4; half += 2) {
            out[n++] = at(half, r);
            out[n++] = at(half + 1, r);
            out[n++] = at(half, r + 1);
            out[n++] = at(half + 1, r + 1);
        }
    }
}

// Sum of the weights of the 31 steps of the walk; chroma steps are halved first (arithmetic).
uint32_t WalkSum(const FlatnessMap* map, const int walk[32], bool halve) {
    uint32_t sum = 0;
    for (int i = 0; i < 31; ++i) {
        int step = walk[i] - walk[i + 1];
        if (halve) step >>= 1;
        sum += map->weights[step + 255];
    }
    return sum;
}

}  // namespace

void ComputeFlatnessMap(FlatnessMap* map, const uint8_t* luma, uint32_t lumaStride,
                        const uint8_t* chroma, uint32_t chromaStride) {
    int walk[32];
    for (uint32_t mbY = 0; mbY < map->mbHeight; ++mbY) {
        for (uint32_t mbX = 0; mbX < map->mbWidth; ++mbX) {
            uint32_t* out = &map->values[4 * (mbY * map->mbWidth + mbX)];
            const uint8_t* c = chroma + 8 * mbY * chromaStride + 16 * mbX;
            uint32_t sumCb = 0, sumCr = 0;
            for (int half = 0; half < 2; ++half) {
                for (int comp = 0; comp < 2; ++comp) {
                    WalkOrder(
                        [&](int col, int row) {
                            return c[row * chromaStride + 8 * half + 2 * col + comp];
                        },
                        walk);
                    (comp == 0 ? sumCb : sumCr) += WalkSum(map, walk, true);
                }
            }
            if (sumCb >= 128 || sumCr >= 128) {
                out[0] = out[1] = out[2] = out[3] = kRoughChroma;
                continue;
            }
            const uint8_t* y = luma + 16 * mbY * lumaStride + 16 * mbX;
            for (int q = 0; q < 4; ++q) {
                const uint8_t* quadrant = y + 8 * (q >> 1) * lumaStride + 8 * (q & 1);
                WalkOrder([&](int col, int row) { return quadrant[row * lumaStride + 2 * col]; },
                          walk);
                out[q] = WalkSum(map, walk, false);
            }
        }
    }
}

int32_t MbFlatness(const FlatnessMap* map, uint32_t mbIndex) {
    const uint32_t* v = &map->values[4 * mbIndex];
    return static_cast<int32_t>(v[0] + v[1] + v[2] + v[3]) / 4;
}

}  // namespace zx
