// The macroblock class map: one texture class per macroblock of the picture being coded, built
// by the picture rate hook after the picture's QP is fixed, so that the estimate-based intra
// decision tries only the Intra 16x16 modes that suit each macroblock.
#pragma once

#include <cstdint>

#include "base/picture_analysis.h"
#include "base/status.h"

namespace zx {

// Classes of the map. Builds at QP 34 or less give 0..3 and 15, builds at QP 35 or more 5 and
// 50; the intra decision ignores any other value.
inline constexpr uint8_t kMbClassFlat = 0;
inline constexpr uint8_t kMbClassHorizontal = 1;
inline constexpr uint8_t kMbClassVertical = 2;
inline constexpr uint8_t kMbClassTextured = 3;
inline constexpr uint8_t kMbClassActive = 15;      // an 8x8 activity above the picture's mean
inline constexpr uint8_t kMbClassHighQpCalm = 5;   // every 8x8 activity within the scaled mean
inline constexpr uint8_t kMbClassHighQpBusy = 50;  // some 8x8 activity above it

// Bytes per macroblock: the class, then room for 16 more bytes that stay zero.
inline constexpr uint32_t kMbClassEntryBytes = 17;

struct MbClassMap {
    uint8_t* classes;  // kMbClassEntryBytes per macroblock, raster order
    uint32_t mbWidth;
    uint32_t mbHeight;
};

// A map of mbWidth x mbHeight zeroed entries; kNoMemory (and *out null) when either
// allocation fails or the size does not fit 32 bits.
Status MbClassMapAlloc(uint32_t mbWidth, uint32_t mbHeight, MbClassMap** out);
// Frees the entries and the map; null is ignored.
void MbClassMapFree(MbClassMap* map);
// Rewrites every class from the luma plane (origin of the coded area), the picture's QP and
// the four 8x8 activities per macroblock in stats' blockVariance8x8. A map without
// macroblocks, or stats that cover fewer macroblocks than the map, leave the map as it is.
void MbClassMapBuild(MbClassMap* map, const uint8_t* luma, uint32_t stride, int8_t qp,
                     const MbStats* stats);
// The class of a macroblock; 50 (no restriction) without a map or past its end.
uint8_t MbClassMapClass(const MbClassMap* map, uint32_t mbAddr);

}  // namespace zx
