// CABAC constant tables (H.264 Tables 9-12 to 9-33 for m and n, 9-43, 9-44, 9-45) and the
// context initialisation of clause 9.3.1.1, in pair form per slice and as the process-wide
// packed tables of all four initialisation sets at every SliceQP.
#pragma once

#include <cstdint>

namespace zx {

inline constexpr int kCabacContextCount = 460;
inline constexpr int kCabacInitSets = 4;  // 0: I and SI; 1..3: cabac_init_idc 0..2
inline constexpr int kCabacQpCount = 52;

// One context variable in pair form.
struct CabacContext {
    uint8_t pStateIdx;
    uint8_t valMPS;
};

// (m, n) of ctxIdx 0..459 per initialisation set. Set 0 has (0, 0) for ctxIdx 11..59 (never
// used in I and SI slices); ctxIdx 276 is (0, 0) in every set.
extern const int8_t kCabacInitMn[kCabacInitSets][kCabacContextCount][2];

// clang-format off
// H.264 Table 9-44: [pStateIdx][qCodIRangeIdx].
inline constexpr uint8_t kRangeTabLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158}, {90, 110, 130, 150}, {85, 104, 123, 142}, {81, 99, 117, 135},
    {77, 94, 111, 128}, {73, 89, 105, 122}, {69, 85, 100, 116}, {66, 80, 95, 110},
    {62, 76, 90, 104}, {59, 72, 86, 99}, {56, 69, 81, 94}, {53, 65, 77, 89},
    {51, 62, 73, 85}, {48, 59, 69, 80}, {46, 56, 66, 76}, {43, 53, 63, 72},
    {41, 50, 59, 69}, {39, 48, 56, 65}, {37, 45, 54, 62}, {35, 43, 51, 59},
    {33, 41, 48, 56}, {32, 39, 46, 53}, {30, 37, 43, 50}, {29, 35, 41, 48},
    {27, 33, 39, 45}, {26, 31, 37, 43}, {24, 30, 35, 41}, {23, 28, 33, 39},
    {22, 27, 32, 37}, {21, 26, 30, 35}, {20, 24, 29, 33}, {19, 23, 27, 31},
    {18, 22, 26, 30}, {17, 21, 25, 28}, {16, 20, 23, 27}, {15, 19, 22, 25},
    {14, 18, 21, 24}, {14, 17, 20, 23}, {13, 16, 19, 22}, {12, 15, 18, 21},
    {12, 14, 17, 20}, {11, 14, 16, 19}, {11, 13, 15, 18}, {10, 12, 15, 17},
    {10, 12, 14, 16}, {9, 11, 13, 15}, {9, 11, 12, 14}, {8, 10, 12, 14},
    {8, 9, 11, 13}, {7, 9, 11, 12}, {7, 9, 10, 12}, {7, 8, 10, 11},
    {6, 8, 9, 11}, {6, 7, 9, 10}, {6, 7, 8, 9}, {2, 2, 2, 2},
};
// H.264 Table 9-45.
inline constexpr uint16_t kTransIdxLps[64] = {
    0, 0, 1, 2, 2, 4, 4, 5, 6, 7, 8, 9, 9, 11, 11, 12,
    13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
    24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
    33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};
inline constexpr uint16_t kTransIdxMps[64] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
    49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63,
};
// clang-format on

// The same tables indexed by the packed state s = pStateIdx * 2 + valMPS, derived from the
// two above: the LPS range of each row pair is row pStateIdx of Table 9-44, and the
// transitions carry valMPS in bit 0 (flipped by the LPS transition from pStateIdx 0). Then the
// left shifts that bring a range r (1..511) to 256 or more; 0 for r = 0 and r >= 256.
// `transition` holds both transitions in one row: the MPS one at s, the LPS one at 128 + s.
// `lpsScaled` holds each LPS range again in the top 9 bits of 64 (range << 55), the place of
// the offset in the fast decoder's bit window.
struct CabacPackedStateTables {
    uint8_t rangeLps[128][4];
    uint8_t transition[256];
    uint8_t renormShift[512];
    uint64_t lpsScaled[128][4];
};

constexpr CabacPackedStateTables BuildCabacPackedStateTables() {
    CabacPackedStateTables t{};
    for (int s = 0; s < 128; ++s) {
        const int p = s >> 1;
        const int mps = s & 1;
        for (int q = 0; q < 4; ++q) t.rangeLps[s][q] = kRangeTabLps[p][q];
        t.transition[s] = static_cast<uint8_t>(2 * kTransIdxMps[p] + mps);
        t.transition[128 + s] =
            static_cast<uint8_t>(2 * kTransIdxLps[p] + (p == 0 ? 1 - mps : mps));
    }
    for (int r = 1; r < 256; ++r) {
        int shift = 0;
        while ((r << shift) < 256) ++shift;
        t.renormShift[r] = static_cast<uint8_t>(shift);
    }
    for (int s = 0; s < 128; ++s) {
        for (int q = 0; q < 4; ++q) t.lpsScaled[s][q] = uint64_t{t.rangeLps[s][q]} << 55;
    }
    return t;
}

inline constexpr CabacPackedStateTables kCabacPackedStates = BuildCabacPackedStateTables();
inline constexpr const auto& kStateRangeLps = kCabacPackedStates.rangeLps;
// The two halves of the transition row, each indexed by s.
inline constexpr const uint8_t* kStateTransMps = kCabacPackedStates.transition;
inline constexpr const uint8_t* kStateTransLps = kCabacPackedStates.transition + 128;
inline constexpr const auto& kRenormShift = kCabacPackedStates.renormShift;
inline constexpr const auto& kLpsScaled = kCabacPackedStates.lpsScaled;

// Table 9-43 for 8x8 blocks, levelListIdx 0..62.
extern const uint8_t kSigCoeffInc8x8Frame[63];
extern const uint8_t kSigCoeffInc8x8Field[63];
extern const uint8_t kLastCoeffInc8x8[63];

// Initial state of one context (clause 9.3.1.1), packed as pStateIdx * 2 + valMPS.
constexpr uint8_t CabacInitState(int m, int n, int sliceQp) {
    int pre = ((m * sliceQp) >> 4) + n;  // arithmetic shift: floor for negative products
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    return pre <= 63 ? static_cast<uint8_t>((63 - pre) * 2)
                     : static_cast<uint8_t>((pre - 64) * 2 + 1);
}

// The 460 states of one slice: set 0 when isIntraSet is non-zero (ctxIdx 11..59 then left
// untouched), else the set of cabacInitIdc (0..2).
void CabacInitContexts(uint32_t isIntraSet, int16_t cabacInitIdc, int16_t sliceQp,
                       CabacContext* states);

// Set of a slice: 0 for I and SI slices (slice_type 2, 4, 7, 9), else cabac_init_idc + 1.
constexpr int CabacInitSetOf(uint32_t sliceType, uint32_t cabacInitIdc) {
    const uint32_t t = sliceType % 5;
    return (t == 2 || t == 4) ? 0 : static_cast<int>(cabacInitIdc) + 1;
}

// Packed initial states [set][SliceQP][ctxIdx], built once per process by
// BuildCabacContextTables; read-only afterwards.
struct CabacContextTableSet {
    uint8_t state[kCabacInitSets][kCabacQpCount][kCabacContextCount];
};
extern CabacContextTableSet CabacContextTables;

// Builds CabacContextTables unless that has been done in this process. Concurrent callers wait
// until the build is complete.
void BuildCabacContextTables();

}  // namespace zx
