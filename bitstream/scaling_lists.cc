/*
 * Holds the four default scaling lists as constant tables and maps a list index to one of them.
 * The three 4x4 intra lists share a table, as do the three inter ones. The pointer refers to
 * static storage, so the caller neither frees it nor writes through it.
 */
#include "bitstream/scaling_lists.h"

namespace zx {
namespace {

// Default scaling lists of H.264 Tables 7-3 and 7-4, in zig-zag order.
constexpr uint8_t kDefault4x4Intra[16] = {6,  13, 13, 20, 20, 20, 28, 28,
                                          28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                          24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

}  // namespace

// The index also tells the length: 16 entries for 0 to 5, 64 otherwise. WriteSps expects 8x8 lists
// in raster order, so these need reordering before they go there.
const uint8_t* DefaultScalingList(int i) {
    switch (i) {
        case 0:
        case 1:
        case 2:
            return kDefault4x4Intra;
        case 3:
        case 4:
        case 5:
            return kDefault4x4Inter;
        case 6:
            return kDefault8x8Intra;
        default:
            return kDefault8x8Inter;
    }
}

}  // namespace zx
