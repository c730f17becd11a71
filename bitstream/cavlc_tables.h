// The code tables of residual_block_cavlc (H.264 Tables 9-5, 9-7 to 9-10) in (length, code) form
// for the writers and in two-step lookup form for the decoder, the coded_block_pattern mapping of
// Table 9-4, and the prediction of nC from the neighbours' coefficient counts (clause 9.2.1).
#pragma once

#include <array>
#include <cstdint>

#include "base/mb_context.h"

namespace zx {

// One code: length in bits (0 marks a combination the standard does not allow) and the code
// value, right-aligned.
struct VlcCode {
    int16_t length;
    int16_t code;
};

extern const VlcCode kCoeffTokenCodes[3][4][17];      // [class 0..2][TrailingOnes][TotalCoeff]
extern const VlcCode kCoeffTokenChromaDcCodes[4][5];  // [TrailingOnes][TotalCoeff]
extern const VlcCode kTotalZerosCodes[15][16];        // [TotalCoeff - 1][total_zeros]
extern const VlcCode kTotalZerosChromaDcCodes[3][4];  // [TotalCoeff - 1][total_zeros]
extern const VlcCode kRunBeforeCodes[7][15];          // [min(zerosLeft, 7) - 1][run_before]
// coeff_token of a block without coefficients, per class 0..4.
extern const VlcCode kCoeffTokenZeroCodes[5];

// (length, code) accessors; a length of 0 marks a combination without a code.
void CavlcCoeffTokenCode(uint32_t nClass, uint32_t totalCoeff, uint32_t trailingOnes,
                         uint32_t* length, uint32_t* code);
void CavlcTotalZerosCode(uint32_t totalCoeff, uint32_t totalZeros, uint32_t* length,
                         uint32_t* code);
void CavlcTotalZerosChromaDcCode(uint32_t totalCoeff, uint32_t totalZeros, uint32_t* length,
                                 uint32_t* code);
void CavlcRunBeforeCode(uint32_t zerosLeft, uint32_t runBefore, uint32_t* length, uint32_t* code);

// Lookup form. A code is found from the number of leading zero bits z (counted with a guard bit
// so that z <= 16): level-1 entry z of the code set gives the second-level table and k; the
// 32 - k bits after the first 1 bit index it (k == 32: no further bits). Where no code has z
// leading zeros the entry names a one-word table holding 0, so a lookup needs no test of its own.
struct VlcLevel1 {
    uint16_t offset;  // first entry of the second-level table in the family's storage
    uint8_t k;
};

inline constexpr int kVlcMaxZeros = 16;
inline constexpr uint32_t kVlcGuard4x4 = 1u << 15;       // coeff_token of 4x4 blocks: 16 bits
inline constexpr uint32_t kVlcGuardChromaDc = 1u << 23;  // coeff_token of chroma DC: 8 bits
inline constexpr uint32_t kVlcGuardTables = 1u << 15;    // total_zeros and run_before

template <typename Word, int Sets, int Storage>
struct VlcLookup {
    VlcLevel1 level1[Sets][kVlcMaxZeros + 1];
    Word level2[Storage];
};

// coeff_token word: length in bits 9..15, TotalCoeff in bits 2..6, TrailingOnes in bits 0..1,
// bit 7 TrailingOnes < 3, bit 8 TotalCoeff > 10 and TrailingOnes < 3. 0: no code.
// Sets 0..3 the classes 0..3 (class 3 holds only the combinations with TrailingOnes <=
// TotalCoeff), set 4 chroma DC.
inline constexpr int kCoeffTokenSetChromaDc = 4;
extern const VlcLookup<uint16_t, 5, 292> kCoeffTokenLookup;
// The same words by the next 8 bits of a set: the word of the code of at most 8 bits they begin
// with, 0 where a longer code (or none) begins (chroma DC and class 3 have none longer).
inline constexpr int kCoeffTokenDirectBits = 8;
struct CoeffTokenDirect {
    uint16_t word[5][1 << kCoeffTokenDirectBits];
};
extern const CoeffTokenDirect kCoeffTokenDirect;
// total_zeros and run_before byte: value in bits 0..3, length in bits 4..7. 0: no code.
// total_zeros sets 0..14 of 4x4 blocks (TotalCoeff 1..15), 15..17 of chroma DC (1..3);
// run_before sets 0..6 for min(zerosLeft, 7) 1..7.
inline constexpr int kTotalZerosSetChromaDc = 15;
extern const VlcLookup<uint8_t, 18, 351> kTotalZerosLookup;
extern const VlcLookup<uint8_t, 7, 126> kRunBeforeLookup;

// Direct form of the same bytes: word[set][the next Bits bits], 0 when no code of at most Bits
// bits begins there. Every total_zeros code has at most 9 bits.
template <int Sets, int Bits>
struct VlcDirect {
    uint8_t word[Sets][1 << Bits];
};
inline constexpr int kTotalZerosDirectBits = 9;
extern const VlcDirect<18, kTotalZerosDirectBits> kTotalZerosDirect;

// run_before by zerosLeft (0..15) and the next 3 bits, as length << 4 | run_before. With no
// zeros left it reads nothing (length 0, run 0), so a block's runs need no test of the zeros
// left; kRunBeforeLonger marks the codes of more than 3 bits (zerosLeft > 6, bits 000), found
// in kRunBeforeLookup set 6. The codes of sets 1..6 name no run past the zeros left.
inline constexpr int kRunBeforeStepBits = 3;
inline constexpr uint8_t kRunBeforeLonger = 0xFF;
extern const VlcDirect<16, kRunBeforeStepBits> kRunBeforeStep;

// Table 9-4: code number to coded_block_pattern and back, ChromaArrayType 1 (48 codes) and 0
// (16 codes), Intra_4x4/Intra_8x8 column and Inter column.
extern const uint32_t kCbpFromCodeIntra[48];
extern const uint32_t kCbpFromCodeInter[48];
extern const uint32_t kCbpFromCodeIntraMono[16];
extern const uint32_t kCbpFromCodeInterMono[16];
extern const uint32_t kCodeFromCbpIntra[48];
extern const uint32_t kCodeFromCbpInter[48];
extern const uint32_t kCodeFromCbpIntraMono[16];
extern const uint32_t kCodeFromCbpInterMono[16];

// nC class 0..3 of nC 0..16.
inline constexpr uint8_t kNcClass[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Class (0..3) of luma 4x4 block blkIdx (luma4x4BlkIdx). The counts point at the 24 count bytes
// of the current, left and upper MacroblockContextRecord; null means not available. ctx may be
// null (the encoder): then the default neighbour table is used.
uint32_t CavlcNcLuma(uint32_t blkIdx, const uint8_t* cur, const uint8_t* left, const uint8_t* upper,
                     const SliceMbContext* ctx);
// Class of chroma AC block blkIdx (0..3); the counts point at the Cb (or Cr) part of the count
// bytes; otherLeft is the other macroblock of the left pair (MBAFF).
uint32_t CavlcNcChroma(uint32_t blkIdx, const uint8_t* cur, const uint8_t* left,
                       const uint8_t* upper, const uint8_t* otherLeft, const SliceMbContext* ctx);

// Where a neighbouring 4x4 block lies: in the current macroblock, the left one, the other
// macroblock of the left pair (MBAFF) or the upper one, and its index among the count bytes.
enum CavlcNbSource : uint8_t { kNbInCur, kNbInLeft, kNbInLeftOther, kNbInUpper };
struct CavlcNbBlock {
    uint8_t source;
    uint8_t index;
};

// The neighbour tables, inside a namespace of their own for their one-letter makers.
namespace cavlc_nb {
constexpr CavlcNbBlock C(uint8_t i) { return {kNbInCur, i}; }
constexpr CavlcNbBlock L(uint8_t i) { return {kNbInLeft, i}; }
constexpr CavlcNbBlock L2(uint8_t i) { return {kNbInLeftOther, i}; }
constexpr CavlcNbBlock T(uint8_t i) { return {kNbInUpper, i}; }

// Left neighbours by variant: default; frame macroblock with a field left pair, top and bottom
// macroblock; field macroblock with a frame left pair (H.264 Table 6-4).
inline constexpr CavlcNbBlock kLumaLeft[4][16] = {
    {L(5), C(0), L(7), C(2), C(1), C(4), C(3), C(6), L(13), C(8), L(15), C(10), C(9), C(12), C(11),
     C(14)},
    {L(5), C(0), L(5), C(2), C(1), C(4), C(3), C(6), L(7), C(8), L(7), C(10), C(9), C(12), C(11),
     C(14)},
    {L(13), C(0), L(13), C(2), C(1), C(4), C(3), C(6), L(15), C(8), L(15), C(10), C(9), C(12),
     C(11), C(14)},
    {L(5), C(0), L(13), C(2), C(1), C(4), C(3), C(6), L2(5), C(8), L2(13), C(10), C(9), C(12),
     C(11), C(14)},
};
inline constexpr CavlcNbBlock kLumaUpper[16] = {T(10), T(11), C(0),  C(1), T(14), T(15),
                                                C(4),  C(5),  C(2),  C(3), C(8),  C(9),
                                                C(6),  C(7),  C(12), C(13)};
inline constexpr CavlcNbBlock kChromaLeft[4][4] = {
    {L(1), C(0), L(3), C(2)},
    {L(1), C(0), L(1), C(2)},
    {L(3), C(0), L(3), C(2)},
    {L(1), C(0), L2(1), C(2)},
};
inline constexpr CavlcNbBlock kChromaUpper[4] = {T(2), T(3), C(0), C(1)};
}  // namespace cavlc_nb

// Variant (0..3, the first index of cavlc_nb::kLumaLeft) of the current macroblock.
int CavlcNeighbourVariant(const uint8_t* left, const SliceMbContext* ctx);

// Count byte that stands for a neighbour that is not available. Counts are at most 64, so the
// sum of two count bytes tells the cases apart: below it both are available, from it to twice
// it one is, twice it none.
inline constexpr uint32_t kNcUnavailable = 0xC0;
// Count bytes of a macroblock that is not available: every one kNcUnavailable.
extern const uint8_t kNcUnavailableCounts[24];
// Class (0..3) of the sum of two count bytes.
extern const std::array<uint8_t, 2 * 256> kNcClassOfSum;

// One macroblock's count bytes by CavlcNbSource (kNcUnavailableCounts: not available) and its
// left-neighbour tables: set up once, then every block's class is a few loads.
struct CavlcNcSources {
    const uint8_t* src[4];
    const CavlcNbBlock* lumaLeft;
    const CavlcNbBlock* chromaLeft;
};

// The sources of the current macroblock: its count bytes, the left and upper neighbours' (null:
// not available) and, in MBAFF frames, the other macroblock of the left pair's.
CavlcNcSources CavlcNcSourcesOf(const uint8_t* cur, const uint8_t* left, const uint8_t* upper,
                                const SliceMbContext* ctx);

// Count byte of a neighbouring block at offset o of the count bytes (kNcUnavailable when not
// available).
inline uint32_t CavlcNeighbourCount(const CavlcNcSources& s, CavlcNbBlock b, uint32_t o) {
    return s.src[b.source][o + b.index];
}

inline uint32_t CavlcNcLumaOf(const CavlcNcSources& s, uint32_t blkIdx) {
    return kNcClassOfSum[CavlcNeighbourCount(s, s.lumaLeft[blkIdx], 0) +
                         CavlcNeighbourCount(s, cavlc_nb::kLumaUpper[blkIdx], 0)];
}
// Chroma AC block blkIdx (0..3) of the component whose counts start at offset o (16: Cb, 20: Cr).
inline uint32_t CavlcNcChromaOf(const CavlcNcSources& s, uint32_t o, uint32_t blkIdx) {
    return kNcClassOfSum[CavlcNeighbourCount(s, s.chromaLeft[blkIdx], o) +
                         CavlcNeighbourCount(s, cavlc_nb::kChromaUpper[blkIdx], o)];
}

}  // namespace zx
