// Intra mode availability.
#include "encoder/transform/intra_availability.h"

namespace zx {

// Turns four neighbour flags into availability bytes and answers which intra modes they permit.
// The table and the 4x4 switch state one rule in two forms, so a change to either must be made in
// both.
const uint32_t Intra4x4ModeAvailIndex[9] = {1, 0, 4, 1, 5, 5, 5, 1, 0};

IntraAvailability MakeIntraAvailability(uint32_t left, uint32_t top, uint32_t topRight,
                                        uint32_t topLeft) {
    // Reducing each flag to 0 or 1 first makes the bitwise and below valid: raw flags 2 and 4 are
    // both set, yet 2 & 4 is 0.
    const uint8_t l = left ? 1 : 0, t = top ? 1 : 0, tl = topLeft ? 1 : 0;
    return {l, t, static_cast<uint8_t>(topRight ? 1 : 0), tl, 1, static_cast<uint8_t>(l & t & tl)};
}

uint32_t Intra4x4ModeAvailable(uint8_t mode, const IntraAvailability* a) {
    switch (mode) {
        case 0:
        case 3:
        case 7:
            return a->top() != 0;
        case 1:
        case 8:
            return a->left() != 0;
        case 2:
            return 1;
        case 4:
        case 5:
        case 6:
            return a->left() != 0 && a->top() != 0 && a->topLeft() != 0;
        default:
            return 0;
    }
}

uint32_t Intra16x16ModeAvailable(uint8_t mode, uint32_t topAvailable, uint32_t leftAvailable,
                                 uint32_t topLeftAvailable) {
    switch (mode) {
        case 0:
            return topAvailable;
        case 1:
            return leftAvailable;
        case 2:
            return 1;
        case 3:
            return topAvailable != 0 && leftAvailable != 0 && topLeftAvailable != 0;
        default:
            return 0;
    }
}

}  // namespace zx
