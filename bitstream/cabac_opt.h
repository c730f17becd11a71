// The decoder's fast CABAC parser: a private arithmetic decoding engine on a 64-bit bit window
// refilled with 32-bit words (a marker bit below the valid bits counts them), packed context states
// copied per slice from CabacContextTables, and compact per-macroblock neighbour records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/mb_context.h"
#include "base/status.h"
#include "bitstream/bit_reader.h"
#include "bitstream/cabac_tables.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"

namespace zx {

struct DecoderMbRecord;

// Values of the current slice.
struct OptCabacSliceInfo {
    int32_t firstMbAddr;
    uint8_t sliceType;
    int32_t picWidthInMbsMinus1;
    int32_t mbAdaptiveFrameFieldFlag;
    int32_t direct8x8InferenceFlag;
    int32_t picInitQpMinus26;
    int16_t* coeffOut;  // the current macroblock's MbCoeffLevels, set by the entry forms
    uint8_t fieldPicFlag;
    uint8_t bottomFieldFlag;
    uint8_t numRefIdxL0ActiveMinus1;
    uint8_t numRefIdxL1ActiveMinus1;
    uint16_t cabacInitIdc;
    int32_t sliceQpDelta;
};

// Neighbour record of one macroblock. The column record of column x is the top neighbour of
// the macroblock below (edge: the bottom row); `left` is the left neighbour (edge: the right
// column).
enum OptCabacMbFlags : uint8_t {
    kOptMbAvailable = 1 << 0,
    kOptMbSkipped = 1 << 1,
    kOptMbIntra = 1 << 2,  // intra other than I_PCM
    kOptMbINxN = 1 << 3,
    kOptMbBDirect16x16 = 1 << 4,
    kOptMbIPcm = 1 << 5,
    kOptMbChromaPredNonZero = 1 << 6,
    kOptMbFieldPair = 1 << 7,  // MBAFF: the macroblock's pair is field coded
};

struct OptCabacMbState {
    uint8_t flags;
    // The condition terms of the next macroblocks' coded_block_pattern bins, kept ready: bit b
    // (0-3) for 8x8 block b not coded and the macroblock not I_PCM, bit 4 for a chroma pattern
    // of 1 or more or I_PCM, bit 5 for 2 or I_PCM (skipped: 0x0F).
    uint8_t cbpCond;
    uint8_t explicit8x8[2];  // the two edge 8x8 blocks: motion coded (not skipped or direct)
    uint8_t lumaDcCbf;
    uint8_t transform8x8;
    uint16_t lumaCbf;     // bit blkIdx
    uint16_t chromaCbf;   // bits 0-3 Cb AC, 4-7 Cr AC, 8 Cb DC, 9 Cr DC
    int8_t refIdx[2][2];  // [edge 8x8 block][list]; -1 list not used
    // [edge 4x4 block][list]: the mvd's absolute values |x| | |y| << 16, which the contexts of
    // the next macroblock's mvds sum in both halves at once.
    uint32_t absMvd[4][2];
};

struct OptCabacEngine {
    // codIRange in the top 9 bits (range << 55), where the window holds the offset: the
    // comparisons and the LPS subtraction need no shift.
    uint64_t scaledRange;
    int32_t lastQpDelta;
    uint8_t lumaDcCbf;
    uint16_t lumaCbf;
    uint16_t chromaCbf;
    // Top 9 bits: codIOffset; below: the next bits of the slice data, then a marker bit of 1
    // and zeros. 32 or more valid bits (the marker in the low half) before every bin.
    uint64_t window;
    uint64_t savedWindow;
    const uint8_t* nextWord;
    const uint8_t* start;
    int32_t position;  // bit position of the offset register when the last macroblock ended
    uint32_t skipCtxOffset;
    uint32_t sliceType;  // slice_type % 10, set at the slice start
    uint32_t widthInMbs;
    OptCabacMbState* mbStateBlock;  // widthInMbs + 2 records
    OptCabacMbState* mbStates;      // record 0; records -1 .. widthInMbs exist
    OptCabacMbState left;
    // Significance contexts of the field scan: field pictures and MBAFF field macroblocks.
    uint32_t fieldScan;
    // MBAFF frames. pairAbove: the pair row above, [2x] the top and [2x + 1] the bottom
    // macroblock's bottom-row view of pair column x (edge: the current pair row's pairs once
    // done). pairLeft: the right-column views of the left pair. pairDone: the views of the
    // current pair's macroblocks once decoded ([0] top, [1] bottom; bottom-row, right-column).
    // mappedTop, mappedLeft: the neighbours as the current macroblock sees them where the
    // neighbour pair's frame/field mode differs from its own.
    OptCabacMbState* pairAbove;
    OptCabacMbState pairLeft[2];
    OptCabacMbState pairDoneTop[2];
    OptCabacMbState pairDoneLeft[2];
    OptCabacMbState mappedTop;
    OptCabacMbState mappedLeft;
    uint8_t contexts[kCabacContextCount];
    uint8_t firstIntraMbType[10];
    uint8_t pcmMbType[10];
    uint8_t subMbTypes[10][2];
    int16_t* coeffOut;
    const uint8_t* end;  // end of the NAL payload: words at and past it load as zero
};

struct OptCabacState {
    OptCabacEngine* engine;
    OptCabacSliceInfo* sliceInfo;
};

struct OptimizedCabacDecoder {
    OptCabacState* state;
    const uint8_t* sliceDataStart;
};

// One parsed macroblock as the body leaves it for the entry forms. Inter values are kept per
// partition in partition order (16x16: 0; two partitions: 0, 1; 8x8 blocks: block q's
// sub-partitions at 4q .. 4q + 3, its reference index at q).
struct ParsedMacroblock {
    uint8_t mbType;  // in the slice type's own numbering
    uint8_t cbp;     // luma bits 0-3, chroma pattern in bits 4-5
    int32_t mbQpDelta;
    uint16_t prevIntraPredFlags;  // block i in bit (n - 1 - i), n = 16 or 4
    uint8_t remIntraPredMode[16];
    uint8_t intraChromaPredMode;
    uint8_t subMbType[4];
    uint8_t noSubMbPartSizeLessThan8x8;
    int8_t refIdx[2][4];  // -1: list not used; 0 when used and not coded
    int16_t mvd[2][16][2];
};

// Null when memory runs out. Builds the process-wide context tables on first use.
OptimizedCabacDecoder* CreateCabacDecoder();
// Frees the inner block; the decoder object itself is freed by its owner with MemFree.
void DestroyCabacDecoder(OptimizedCabacDecoder* d);

// After the slice header: byte-aligns the reader and starts the engine there.
Status StartSliceBody(OptimizedCabacDecoder* d, const SpsRecord* sps, const PpsRecord* pps,
                      const SliceHeader* header, BitReader* reader);
inline uint8_t DecodeMbSkipFlag(OptimizedCabacDecoder* d, uint32_t mbX);
inline uint8_t DecodeEndOfSliceFlag(OptimizedCabacDecoder* d);
// MBAFF frames, pair column pairX: mb_skip_flag of the top (bottom 0) or bottom macroblock with
// the neighbours of the pair's (decoded or inferred) mode, field 0 or 1; a skipped macroblock's
// records are set.
uint8_t DecodeMbSkipFlagMbaff(OptimizedCabacDecoder* d, uint32_t pairX, uint32_t bottom,
                              uint32_t field);
// mb_field_decoding_flag of the pair at column pairX, and its inference where the pair does
// not code it (or not yet): the left pair's, else the upper pair's, else 0.
uint8_t DecodeMbFieldFlagMbaff(OptimizedCabacDecoder* d, uint32_t pairX);
uint8_t InferMbFieldFlagMbaff(const OptimizedCabacDecoder* d, uint32_t pairX);
// Once both macroblocks of the pair at pairX are decoded (field 1: a field pair): its views
// become the neighbours of the pair on the right and of the pair below.
void FinishMbaffPair(OptimizedCabacDecoder* d, uint32_t pairX, uint32_t field);
void SaveCabacPosition(OptimizedCabacDecoder* d);
void RestoreCabacPosition(OptimizedCabacDecoder* d);
// Moves the reader to the engine's position; -1 (with the message) when the reader already
// stands beyond it.
Status EndSliceBody(OptimizedCabacDecoder* d, BitReader* reader);

// Engine start on the first byte p of the slice data (clause 9.3.1.2); `end` bounds the loads.
void InitEngineWindow(OptCabacEngine* e, const uint8_t* p, const uint8_t* end);
// Contexts, records and counters of a slice start.
void InitEngineSlice(OptCabacEngine* e, uint32_t sliceType, uint32_t widthInMbs,
                     uint32_t cabacInitIdc, int32_t sliceQp);

// The neighbours of a macroblock of an MBAFF pair (bottom, field: 0 or 1) at column pairX, as
// the context selection reads them: pointers to the records, or to the mapped ones the engine
// builds where the neighbour pair's frame/field mode differs (rows regrouped, vertical mvd
// and reference-index conditions scaled).
struct OptCabacNeighbours {
    const OptCabacMbState* top;
    const OptCabacMbState* left;
};
OptCabacNeighbours MbaffNeighbours(OptCabacEngine* e, uint32_t pairX, uint32_t bottom,
                                   uint32_t field, bool perBlock);

// Neighbour records after a skipped macroblock of column mbX.
void UpdateSkippedMbState(OptCabacEngine* e, uint32_t mbX);

// Bit position (from the slice data start) of the first bit of the offset register.
inline int32_t OptCabacPosition(const OptCabacEngine* e) {
    const int32_t valid = 63 - __builtin_ctzll(e->window);
    return static_cast<int32_t>((e->nextWord - e->start) * 8) - valid;
}

// The engine has read past the end of the slice data: a whole slice's last bit read is its
// rbsp_stop_one_bit, so only a slice whose data ends early (cut off, or damaged so that it
// never terminates) reads the zeros past it.
inline bool CabacSliceDataOverrun(const OptimizedCabacDecoder* d) {
    const OptCabacEngine* e = d->state->engine;
    return int64_t{OptCabacPosition(e)} + 9 > static_cast<int64_t>(e->end - e->start) * 8;
}

// Residual of one macroblock (clause 7.3.5.3 with residual_block_cabac) into the engine's
// coeffOut; it clears the levels of the blocks that the pattern marks (Intra 16x16: the DC block
// too) and the two chroma DC blocks, and leaves the others as they were. codedFlags are the 24
// coded-flag bytes of the macroblock.
void DecodeMbResidual(OptCabacEngine* e, const OptCabacSliceInfo* si, const OptCabacMbState* top,
                      const OptCabacMbState* left, uint32_t intra16x16, uint32_t iNxN, uint32_t cbp,
                      uint8_t* codedFlags, uint32_t transform8x8, const SliceMbContext* ctx);
// The macroblock layer of one macroblock that is not skipped; returns the bits it took.
int32_t OptCabacMacroblockLayerCtx(OptCabacEngine* e, const OptCabacSliceInfo* si,
                                   ParsedMacroblock* mb, uint8_t* codedFlags, uint16_t mbX,
                                   SliceMbContext* ctx);
// The same body for the row engine: also writes the pattern bytes of `rec`.
int32_t OptCabacMacroblockLayerRec(OptCabacEngine* e, const OptCabacSliceInfo* si,
                                   ParsedMacroblock* mb, uint8_t* codedFlags, uint16_t mbX,
                                   SliceMbContext* ctx, DecoderMbRecord* rec);
// The entry form of the general slice decoders: parses into the slice context's MbInfo,
// MbPredState and MbCoeffLevels and advances the reader by the macroblock's bits.
Status DecodeCabacMacroblockCtx(OptimizedCabacDecoder* d, SliceMbContext* ctx, uint32_t alphaMode,
                                uint32_t auxFlag, BitReader* reader, uint32_t unused);
// The entry form of the row pipeline and the multi-picture loops: MbInfo and the partition list
// as the Ctx form; the levels (only those of the blocks the coded block patterns mark are
// written), the coded block patterns and the intra modes go into `rec`,
// the per-block coded flags into codedFlags (24 bytes).
Status DecodeCabacMacroblockRec(OptimizedCabacDecoder* d, SliceMbContext* ctx, uint32_t alphaMode,
                                uint32_t auxFlag, uint8_t* codedFlags, uint32_t unused,
                                DecoderMbRecord* rec, BitReader* reader);

namespace optcabac {

// The engine's arithmetic state on its own: a local copy that the decoding loops of one block
// keep in registers (stores to the uint8_t contexts may alias any field of the engine, which
// makes the compiler reload the engine's fields after every bin).
struct ArithState {
    uint64_t scaledRange;
    uint64_t window;
    const uint8_t* nextWord;
    const uint8_t* end;
};
inline ArithState TakeArith(const OptCabacEngine* e) {
    return {e->scaledRange, e->window, e->nextWord, e->end};
}
inline void PutArith(const ArithState& a, OptCabacEngine* e) {
    e->scaledRange = a.scaledRange;
    e->window = a.window;
    e->nextWord = a.nextWord;
}

// A local copy of the engine's arithmetic state for the bins of one syntax element, written
// back when the element is done (on every return path).
struct LocalArith {
    OptCabacEngine* e;
    ArithState a;
    explicit LocalArith(OptCabacEngine* engine) : e(engine), a(TakeArith(engine)) {}
    ~LocalArith() { PutArith(a, e); }
    LocalArith(const LocalArith&) = delete;
    LocalArith& operator=(const LocalArith&) = delete;
};

// The bin decoders below take the engine itself or an ArithState (the same field names).

// Loads the next 32-bit word below the valid bits once the marker has moved into the upper
// half (31 or fewer valid bits left): the word takes the marker's place, a new marker below it.
// The word at p when fewer than four bytes are left before end (the slice's last bits).
[[gnu::cold, gnu::noinline]] uint32_t LoadTailWord(const uint8_t* p, const uint8_t* end);

// States for which that word is loaded out of line: the residual's, whose loops inline many
// refills (the call costs the macroblock layer's bin decoders spills).
template <class S>
inline constexpr bool kTailOutOfLine = false;

template <class S>
inline void RefillWord(S* e) {
    const int marker = __builtin_ctzll(e->window);
    uint32_t word;
    if constexpr (kTailOutOfLine<S>) {
        const intptr_t avail =
            reinterpret_cast<intptr_t>(e->end) - reinterpret_cast<intptr_t>(e->nextWord);
        if (__builtin_expect(avail >= 4, 1)) {
            std::memcpy(&word, e->nextWord, sizeof(word));
            word = __builtin_bswap32(word);
        } else {
            word = LoadTailWord(e->nextWord, e->end);
        }
    } else {
        word = LoadBe32Bounded(e->nextWord, e->end);
    }
    const uint64_t w = word;
    e->nextWord += 4;
    e->window = (e->window - (uint64_t{1} << marker)) | ((w << 1 | 1) << (marker - 32));
}

// After the window was shifted by up to 32 bits: one test of the low half, no bit count.
template <class S>
inline void Refill(S* e) {
    if (static_cast<uint32_t>(e->window) == 0) RefillWord(e);
}

// Valid bits of the window (32..63 after a refill).
template <class S>
inline int ValidBits(const S* e) {
    return 63 - __builtin_ctzll(e->window);
}

// Where the range lies in the scaled range (its top 9 bits).
inline constexpr int kRangeShift = 55;
inline constexpr uint64_t Scaled(uint32_t range) { return uint64_t{range} << kRangeShift; }
inline uint32_t Unscaled(uint64_t scaledRange) {
    return static_cast<uint32_t>(scaledRange >> kRangeShift);
}

// The scaled LPS range of row s at column (range >> 6) - 4 for a range of 256..511, as one
// flat offset.
inline uint64_t LpsScaled(size_t s, uint64_t scaledRange) {
    return (&kLpsScaled[0][0])[4 * s + size_t{scaledRange >> (kRangeShift + 6)} - 4];
}

// Every LPS range leaves 128 or more of the smallest range of its column.
constexpr bool MpsRenormIsOneShift() {
    for (int s = 0; s < 128; ++s) {
        for (int q = 0; q < 4; ++q) {
            if (kStateRangeLps[s][q] > 128 + 64 * q) return false;
        }
    }
    return true;
}
static_assert(MpsRenormIsOneShift());

// Each scaled LPS range holds the table's range, and the shift of its leading zeros brings it
// to 256..511: the renormalisation of an LPS bin.
constexpr bool LpsTablesNormalised() {
    for (int s = 0; s < 128; ++s) {
        for (int q = 0; q < 4; ++q) {
            const uint64_t l = kLpsScaled[s][q];
            const uint32_t r = kStateRangeLps[s][q];
            if (l != Scaled(r) || (r << kRenormShift[r]) < 256 || (r << kRenormShift[r]) > 511 ||
                __builtin_clzll(l) != kRenormShift[r])
                return false;
        }
    }
    return true;
}
static_assert(LpsTablesNormalised());

// The largest renormalisation a decision takes (an LPS of the smallest range, 2), and the
// shifts that 32 valid bits allow while the offset keeps its 9.
inline constexpr int kMaxDecisionShift = 7;
inline constexpr int kUncheckedShiftBudget = 32 - 9;
constexpr bool LpsShiftsBounded() {
    for (int s = 0; s < 128; ++s) {
        for (int q = 0; q < 4; ++q) {
            if (kRenormShift[kStateRangeLps[s][q]] > kMaxDecisionShift) return false;
        }
    }
    return true;
}
static_assert(LpsShiftsBounded());
static_assert(3 * kMaxDecisionShift + 1 <= kUncheckedShiftBudget);

// The shift of a scaled MPS range (range 128..510): 1 below 256, else 0.
inline uint32_t MpsShift(uint64_t scaledMps) { return static_cast<uint32_t>(scaledMps >> 63) ^ 1; }

// The comparisons run on the whole 64-bit window against the scaled range: the offset
// register lies in the top 9 bits, so `window >= range << 55` is `offset >= range`, and the
// LPS ranges are tabled scaled alike (no shift per bin). An MPS leaves at least 128 of a range
// of 256 or more (no LPS range exceeds half its range class), so its renormalisation is one
// shift at most, taken without a branch; an LPS shifts by the leading zeros of its range.
//
// With RefillAfter false the window is not topped up: from 32 valid bits, a run of bins whose
// largest shifts total kUncheckedShiftBudget or less (three decisions and two bypass bins)
// may go unchecked before one Refill.
template <bool RefillAfter = true, class S>
[[gnu::always_inline]] inline uint32_t Decision(S* e, uint8_t* ctx) {
    const size_t s = *ctx;  // pointer-sized: indexes the tables without a widening move
    const uint64_t lps = LpsScaled(s, e->scaledRange);
    const uint64_t range = e->scaledRange - lps;
    if (__builtin_expect(e->window < range, 1)) {
        *ctx = kStateTransMps[s];
        const uint32_t n = MpsShift(range);
        e->scaledRange = range << n;
        e->window <<= n;
        if constexpr (RefillAfter) Refill(e);
        return static_cast<uint32_t>(s & 1);
    }
    *ctx = kStateTransLps[s];
    const int n = __builtin_clzll(lps);
    e->scaledRange = lps << n;
    e->window = (e->window - range) << n;
    if constexpr (RefillAfter) Refill(e);
    return static_cast<uint32_t>(s & 1) ^ 1;
}

// The offset doubled with the next bit sits in the window's top 10 bits: against the range
// at one place lower (range << 54). The bin as a mask (all ones for 1), without a branch:
// bypass bins (signs above all) are close to random; a sign applies as (v ^ mask) - mask.
template <bool RefillAfter = true, class S>
inline uint32_t BypassMask(S* e) {
    const uint64_t window = e->window;
    const uint64_t half = e->scaledRange >> 1;
    const uint64_t one = 0 - static_cast<uint64_t>(window >= half);
    e->window = (window - (half & one)) << 1;
    if constexpr (RefillAfter) Refill(e);
    return static_cast<uint32_t>(one);
}

template <bool RefillAfter = true, class S>
inline uint32_t Bypass(S* e) {
    return BypassMask<RefillAfter>(e) & 1;
}

// A bin of 0 leaves 254 or more: its renormalisation is one shift at most, taken without a
// branch (the range falls below 256 on few calls, in no pattern the predictors learn).
template <class S>
inline uint32_t Terminate(S* e) {
    const uint64_t range = e->scaledRange - Scaled(2);
    e->scaledRange = range;
    if (e->window >= range) return 1;
    const uint32_t n = MpsShift(range);
    e->scaledRange = range << n;
    e->window <<= n;
    Refill(e);
    return 0;
}

// Reads n (1..25) bits from the top of the window, as raw data.
inline uint32_t TakeBits(OptCabacEngine* e, int n) {
    const uint32_t v = static_cast<uint32_t>(e->window >> (64 - n));
    e->window <<= n;
    Refill(e);
    return v;
}

}  // namespace optcabac

// Inline: one bin per macroblock each, where a call cost about as much as the bin.
inline uint8_t DecodeMbSkipFlag(OptimizedCabacDecoder* d, uint32_t mbX) {
    OptCabacEngine* e = d->state->engine;
    if (mbX >= e->widthInMbs) mbX = e->widthInMbs - 1;
    const auto condTerm = [](const OptCabacMbState& s) {
        return (s.flags & (kOptMbAvailable | kOptMbSkipped)) == kOptMbAvailable ? 1u : 0u;
    };
    const uint32_t inc = condTerm(e->left) + condTerm(e->mbStates[mbX]);
    const uint32_t bin = optcabac::Decision(e, &e->contexts[e->skipCtxOffset + inc]);
    if (bin) UpdateSkippedMbState(e, mbX);
    return static_cast<uint8_t>(bin);
}

inline uint8_t DecodeEndOfSliceFlag(OptimizedCabacDecoder* d) {
    return static_cast<uint8_t>(optcabac::Terminate(d->state->engine));
}

}  // namespace zx
