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

extern const uint8_t kRangeTabLps[64][4];
extern const uint16_t kTransIdxLps[64];
extern const uint16_t kTransIdxMps[64];

// The same tables indexed by the packed state s = pStateIdx * 2 + valMPS: the LPS range of
// each row pair equals row pStateIdx of Table 9-44, and the transitions carry valMPS in bit 0
// (flipped by the LPS transition from pStateIdx 0).
extern const uint8_t kStateRangeLps[128][4];
extern const uint8_t kStateTransLps[128];
extern const uint8_t kStateTransMps[128];
// Left shifts that bring a range r (1..511) to 256 or more; 0 for r = 0 and r >= 256.
extern const uint8_t kRenormShift[512];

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
