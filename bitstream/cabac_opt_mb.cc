// OptimizedCabacDecoder: the macroblock layer of one coded macroblock (H.264 clause 7.3.5 with
// the binarisations of 9.3.2 and the context selection of 9.3.3.1.1), the I_PCM escape, and the
// entry forms that hand the result to the general slice decoders (Ctx) or to the row engine's
// macroblock records (Rec). Both forms share one body; the form is a template argument.
#include <emmintrin.h>

#include <cstring>

#include "base/coeff_layout.h"
#include "base/partition_setup.h"
#include "base/row_records.h"
#include "base/simd.h"
#include "base/syntax_records.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/cabac_opt_impl.h"
#include "bitstream/mb_parse.h"

namespace zx {

namespace {

// Ctx: levels, patterns and intra modes in the slice context. Rec: in the DecoderMbRecord.
enum class OptCabacForm { kCtx, kRec };

using optcabac::ArithState;
using optcabac::Decision;
using optcabac::LocalArith;
using optcabac::Terminate;

constexpr uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

inline bool Available(const OptCabacMbState* r) { return (r->flags & kOptMbAvailable) != 0; }

// Working state of one macroblock: its own already-decoded values, which the context selection
// of later partitions reads, and the neighbour records.
struct MbWork {
    OptCabacEngine* e;
    const OptCabacSliceInfo* si;
    const OptCabacMbState* top;
    const OptCabacMbState* left;
    bool bSlice;
    // The neighbours' edge values of absMvd ([block][list]), zeros when not available: the
    // sums read them without testing availability.
    const uint32_t* leftAbsMvd;
    const uint32_t* topAbsMvd;
    // ref_idx is coded: more than one reference in the list, or a field macroblock of an
    // MBAFF frame (two fields per reference frame).
    uint8_t refCoded[2];
    int8_t ref[2][4];        // per 8x8 block; -1 unused, not decoded or direct
    uint8_t explicitBlk[4];  // motion coded (not B_Direct_8x8)
    // Per 4x4 block in raster order (4 * row + column): |x| | |y| << 16 of its mvd.
    alignas(16) uint32_t absMvd[2][16];
};

alignas(16) constexpr uint32_t kNoAbsMvd[4][2] = {};

inline bool UsesList(uint8_t pred, int x) { return pred == kPredBi || pred == kPredL0 + x; }

// Column masks of a partition's rows in the raster grid, by left column and width / 8.
struct RowMasks {
    uint32_t m[4][3][4];
};
constexpr RowMasks MakeRowMasks() {
    RowMasks t{};
    for (int x0 = 0; x0 < 4; ++x0) {
        for (int w = 0; w < 3; ++w) {
            const int n = w == 0 ? 1 : (w == 1 ? 2 : 4);
            for (int c = 0; c < 4; ++c) t.m[x0][w][c] = c >= x0 && c < x0 + n ? ~0u : 0u;
        }
    }
    return t;
}
alignas(16) constexpr RowMasks kRowMasks = MakeRowMasks();

// Both absolute values of an mvd (each at most 32767: two sum without carry) packed.
inline uint32_t PackAbsMvd(const int16_t v[2]) {
    const auto mag = [](int c) { return static_cast<uint32_t>(c < 0 ? -c : c); };
    return mag(v[0]) | mag(v[1]) << 16;
}

// Intra 16x16 part of mb_type after its prefix: the bins of Table 9-36 from the luma bin on.
// ctx: luma, chroma, second chroma, the two prediction-mode bins. This and IntraSuffix are
// inlined: a call out of line with the address of the caller's local arithmetic state keeps
// that state in memory for the whole caller.
[[gnu::always_inline]] inline uint32_t Intra16x16Type(ArithState* e, uint8_t* c,
                                                      const uint16_t (&ctx)[5]) {
    const uint32_t luma = Decision(e, c + ctx[0]);
    uint32_t chroma = Decision(e, c + ctx[1]);
    if (chroma) chroma += Decision(e, c + ctx[2]);
    const uint32_t p1 = Decision(e, c + ctx[3]);
    const uint32_t p0 = Decision(e, c + ctx[4]);
    return 1 + 12 * luma + 4 * chroma + 2 * p1 + p0;
}

constexpr uint16_t kIntraCtxI[5] = {6, 7, 8, 9, 10};
constexpr uint16_t kIntraCtxP[5] = {18, 19, 19, 20, 20};
constexpr uint16_t kIntraCtxB[5] = {33, 34, 34, 35, 35};

uint32_t DecodeMbTypeI(OptCabacEngine* engine, const OptCabacMbState* top,
                       const OptCabacMbState* left) {
    const auto cond = [](const OptCabacMbState* r) {
        return Available(r) && !(r->flags & kOptMbINxN) ? 1u : 0u;
    };
    LocalArith g(engine);
    uint8_t* c = engine->contexts;
    if (!Decision(&g.a, c + 3 + cond(left) + cond(top))) return 0;
    if (Terminate(&g.a)) return 25;
    return Intra16x16Type(&g.a, c, kIntraCtxI);
}

// Intra suffix of P and B mb_type: I_NxN, I_PCM or an Intra 16x16 type, relative to the first
// intra mb_type.
[[gnu::always_inline]] inline uint32_t IntraSuffix(ArithState* e, uint8_t* c, uint32_t ctxFirst,
                                                   const uint16_t (&ctx)[5]) {
    if (!Decision(e, c + ctxFirst)) return 0;
    if (Terminate(e)) return 25;
    return Intra16x16Type(e, c, ctx);
}

// The intra suffix in P and B slices, rare in inter pictures: out of line, on the engine's
// own state (the caller's local copy is written back before).
[[gnu::noinline, gnu::cold]] uint32_t IntraSuffixCold(OptCabacEngine* engine, uint32_t ctxFirst,
                                                      const uint16_t (&ctx)[5]) {
    LocalArith g(engine);
    return IntraSuffix(&g.a, engine->contexts, ctxFirst, ctx);
}

uint32_t DecodeMbTypeP(OptCabacEngine* engine) {
    uint8_t* c = engine->contexts;
    {
        LocalArith g(engine);
        ArithState* e = &g.a;
        // Three bins, one refill check.
        if (!Decision<false>(e, c + 14)) {
            const uint32_t b1 = Decision<false>(e, c + 15);
            const uint32_t b2 = Decision<false>(e, c + 16 + b1);
            optcabac::Refill(e);
            return b1 ? (b2 ? 1 : 2) : (b2 ? 3 : 0);
        }
        optcabac::Refill(e);
    }
    return 5 + IntraSuffixCold(engine, 17, kIntraCtxP);
}

// Inlined, as the coded_block_pattern: the bins of most B macroblocks are one to three.
[[gnu::always_inline]] inline uint32_t DecodeMbTypeB(OptCabacEngine* engine,
                                                     const OptCabacMbState* top,
                                                     const OptCabacMbState* left) {
    const auto cond = [](const OptCabacMbState* r) {
        return Available(r) && !(r->flags & (kOptMbSkipped | kOptMbBDirect16x16)) ? 1u : 0u;
    };
    LocalArith g(engine);
    ArithState* e = &g.a;
    uint8_t* c = engine->contexts;
    // The window is checked once per three bins at most.
    if (!Decision<false>(e, c + 27 + cond(left) + cond(top))) {
        optcabac::Refill(e);
        return 0;
    }
    if (!Decision<false>(e, c + 30)) {
        const uint32_t t = 1 + Decision<false>(e, c + 32);
        optcabac::Refill(e);
        return t;
    }
    const uint32_t b2 = Decision<false>(e, c + 31);
    optcabac::Refill(e);
    const uint32_t b3 = Decision<false>(e, c + 32);
    const uint32_t b4 = Decision<false>(e, c + 32);
    const uint32_t b5 = Decision<false>(e, c + 32);
    optcabac::Refill(e);
    const uint32_t bits = 8 * b2 + 4 * b3 + 2 * b4 + b5;
    if (bits < 8) return bits + 3;
    if (bits == 13) {
        optcabac::PutArith(g.a, engine);
        const uint32_t t = 23 + IntraSuffixCold(engine, 32, kIntraCtxB);
        g.a = optcabac::TakeArith(engine);
        return t;
    }
    if (bits == 14) return 11;
    if (bits == 15) return 22;
    return 2 * bits + Decision(e, c + 32) - 4;
}

uint32_t DecodeSubMbTypeP(ArithState* e, uint8_t* c) {
    if (Decision(e, c + 21)) return 0;
    if (!Decision(e, c + 22)) return 1;
    return Decision(e, c + 23) ? 2 : 3;
}

uint32_t DecodeSubMbTypeB(ArithState* e, uint8_t* c) {
    if (!Decision(e, c + 36)) return 0;
    if (!Decision(e, c + 37)) return 1 + Decision(e, c + 39);
    if (Decision(e, c + 38)) {
        if (Decision(e, c + 39)) return 11 + Decision(e, c + 39);
        const uint32_t b = Decision(e, c + 39);
        return 7 + 2 * b + Decision(e, c + 39);
    }
    const uint32_t b = Decision(e, c + 39);
    return 3 + 2 * b + Decision(e, c + 39);
}

// ref_idx of list x for the partition or 8x8 block whose top-left corner is 8x8 block q.
// A reference index above 0 in the records implies the rest of the context condition: intra,
// I_PCM, skipped and direct macroblocks and direct 8x8 blocks keep 0 or -1 there, as do lists
// not used. Unavailable records may hold stale values, so availability is tested (by a mask).
int DecodeRefIdx(MbWork& m, int x, int q) {
    const auto internal = [&](int qq) { return m.ref[x][qq] > 0 ? 1u : 0u; };
    const auto external = [&](const OptCabacMbState* r, int edge) {
        return (r->flags & kOptMbAvailable) & (r->refIdx[edge][x] > 0 ? 1u : 0u);
    };
    const uint32_t a = (q & 1) ? internal(q - 1) : external(m.left, q >> 1);
    const uint32_t b = q >= 2 ? internal(q - 2) : external(m.top, q);
    uint8_t* c = m.e->contexts;
    LocalArith g(m.e);
    const uint32_t b0 = Decision<false>(&g.a, c + 54 + a + 2 * b);
    const uint32_t b1 = b0 ? Decision<false>(&g.a, c + 58) : 0;
    optcabac::Refill(&g.a);
    if (!b1) return static_cast<int>(b0);
    int value = 2;
    while (value < 66 && Decision(&g.a, c + 59)) ++value;
    return value & 31;
}

// Exp-Golomb-3 suffix of an mvd of prefix 9 (bypass bins): out of line on a copy of the
// arithmetic state handed back with the value. Not cold: with fast camera motion about one
// component in five reaches it, and kept next to its caller it misses the cache less.
struct MvdSuffix {
    ArithState a;
    int value;
};
[[gnu::noinline]] MvdSuffix DecodeMvdSuffix(ArithState a) {
    // Bypass bins are the digits of a long division of the offset, extended by the next
    // bits, by the range: the quotient of the offset and the next 16 bits gives the next 16
    // bins without taking them, and its leading m digits with their remainder are the state
    // after m bins. Up to 6 unary ones the whole code (twice the ones and 4 bins) is in those 16
    // and is taken at once, without a branch per bin; longer codes bin by bin.
    const uint32_t range = optcabac::Unscaled(a.scaledRange);
    const uint32_t bins = static_cast<uint32_t>(a.window >> 39) / range;
    const int ones = __builtin_clz(~(bins << 16));
    if (ones <= 6) {
        const int m = 2 * ones + 4;
        const uint32_t taken = bins >> (16 - m);
        a.window = (a.window - (uint64_t{taken * range} << (55 - m))) << m;
        optcabac::Refill(&a);
        const int suffix = static_cast<int>(taken & ((1u << (ones + 3)) - 1));
        return {a, 8 * ((1 << ones) - 1) + suffix};
    }
    const int value = optcabac::ExpGolombBypass(&a, 3);
    return {a, value};
}

// One mvd component for the context of the neighbours' absolute sum; c: the component's first
// context. The first four prefix bins are straight code; the rest of the prefix (up to 9, one
// context) is a loop and the rare suffix is out of line.
[[gnu::always_inline]] inline int16_t DecodeMvdComponent(ArithState* e, uint8_t* c, int sum) {
    // The first three bins and the sign run without a refill check, then one (or one before
    // the fourth bin when the prefix goes on).
    // The context increment by comparisons added, not selected: the sums vary per call.
    const int inc = static_cast<int>(sum > 2) + static_cast<int>(sum > 32);
    if (!Decision<false>(e, c + inc)) {
        optcabac::Refill(e);
        return 0;
    }
    int magnitude = 1;
    if (Decision<false>(e, c + 3)) {
        magnitude = 2;
        if (Decision<false>(e, c + 4)) {
            magnitude = 3;
            optcabac::Refill(e);
            if (Decision(e, c + 5)) {
                magnitude = 4;
                // Unrolled: large vectors often run to the escape, and one loop branch
                // mispredicts at either exit.
#pragma GCC unroll 5
                for (int k = 0; k < 5; ++k) {
                    if (!Decision(e, c + 6)) break;
                    ++magnitude;
                }
                if (magnitude == 9) {
                    const MvdSuffix s = DecodeMvdSuffix(*e);
                    *e = s.a;
                    magnitude += s.value;
                }
            }
        }
    }
    if (magnitude > 32767) magnitude = 32767;
    // The sign (close to random) applied by a mask.
    const int negative = static_cast<int>(optcabac::BypassMask<false>(e));
    optcabac::Refill(e);
    return static_cast<int16_t>((magnitude ^ negative) - negative);
}

// Both mvd components of one partition for the neighbours' absolute sums (x in the low half, y
// in the high); returns their absolute values packed the same way. One copy for every shape:
// the callers place the values.
[[gnu::noinline]] uint32_t DecodeMvdPair(OptCabacEngine* engine, uint32_t sum, int16_t out[2]) {
    uint8_t* c = engine->contexts;
    LocalArith g(engine);
    out[0] = DecodeMvdComponent(&g.a, c + 40, static_cast<int>(sum & 0xFFFF));
    out[1] = DecodeMvdComponent(&g.a, c + 47, static_cast<int>(sum >> 16));
    return PackAbsMvd(out);
}

// The absolute mvd v on rows Y0 .. Y0 + Rows - 1 of a list's grid, at columns X0 .. X0 + Cols
// - 1 (whole rows or half rows): the partitions of the 16x16, 16x8 and 8x16 types.
template <int X0, int Cols, int Y0, int Rows>
inline void SetGridBlocks(uint32_t* grid, uint32_t v) {
    static_assert(Cols == 4 || (Cols == 2 && X0 % 2 == 0));
    const __m128i splat = _mm_set1_epi32(static_cast<int>(v));
    for (int r = Y0; r < Y0 + Rows; ++r) {
        if constexpr (Cols == 4) {
            simd::Store16(grid + 4 * r, splat);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(grid + 4 * r + X0), splat);
        }
    }
}

// Decodes both mvd components of list x for the sub-macroblock partition whose top-left 4x4
// block is firstBlk and records them on the 4x4 blocks the partition covers.
[[gnu::noinline]] void DecodePartitionMvd(MbWork& m, int x, int firstBlk, int width, int height,
                                          int16_t out[2]) {
    const int x0 = kBlkX[firstBlk];
    const int y0 = kBlkY[firstBlk];
    uint32_t* grid = m.absMvd[x];
    // Sums of the left and upper neighbours' absolute components, x and y in the two halves;
    // the source selected without a branch (the position varies per call).
    const uint32_t* a = x0 > 0 ? &grid[4 * y0 + x0 - 1] : &m.leftAbsMvd[2 * y0 + x];
    const uint32_t* b = y0 > 0 ? &grid[4 * (y0 - 1) + x0] : &m.topAbsMvd[2 * x0 + x];
    const uint32_t packed = DecodeMvdPair(m.e, *a + *b, out);
    // The partition's blocks, all four rows under masks: the grid starts at zero and the
    // partitions of a list do not overlap, so or-ing is enough. No loop or width branch.
    const __m128i v = _mm_and_si128(_mm_set1_epi32(static_cast<int>(packed)),
                                    simd::Load16(kRowMasks.m[x0][width >> 3]));
    // Lane r all ones for the partition's rows y0 <= r < y0 + height / 4.
    const __m128i r = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i inRows = _mm_and_si128(_mm_cmpgt_epi32(r, _mm_set1_epi32(y0 - 1)),
                                         _mm_cmpgt_epi32(_mm_set1_epi32(y0 + height / 4), r));
    const __m128i rows[4] = {_mm_shuffle_epi32(inRows, 0x00), _mm_shuffle_epi32(inRows, 0x55),
                             _mm_shuffle_epi32(inRows, 0xAA), _mm_shuffle_epi32(inRows, 0xFF)};
    for (int k = 0; k < 4; ++k) {
        uint32_t* row = grid + 4 * k;
        simd::Store16(row, _mm_or_si128(simd::Load16(row), _mm_and_si128(v, rows[k])));
    }
}

// mb_pred of a 16x16 inter macroblock, the most frequent: straight, per list.
void DecodeInter16x16(MbWork& m, ParsedMacroblock* mb, uint8_t pred) {
    for (int q = 0; q < 4; ++q) m.explicitBlk[q] = 1;
    for (int x = 0; x < 2; ++x) {
        int8_t r = -1;
        if (UsesList(pred, x)) r = m.refCoded[x] ? static_cast<int8_t>(DecodeRefIdx(m, x, 0)) : 0;
        mb->refIdx[x][0] = r;
        std::memset(m.ref[x], r, 4);
    }
    for (int x = 0; x < 2; ++x) {
        if (UsesList(pred, x)) {
            SetGridBlocks<0, 4, 0, 4>(
                m.absMvd[x], DecodeMvdPair(m.e, m.leftAbsMvd[x] + m.topAbsMvd[x], mb->mvd[x][0]));
        }
    }
}

// mb_pred of a 16x8 (Wide) or 8x16 inter macroblock: partition 0 covers 8x8 blocks 0 and 1
// (Wide) or 0 and 2, partition 1 the others.
template <bool Wide>
void DecodeTwoPartitions(MbWork& m, ParsedMacroblock* mb, const MbTypeInfo& info) {
    const uint8_t pred[2] = {info.pred0, info.pred1};
    constexpr int kSecondQ = Wide ? 2 : 1;
    constexpr int kPairedQ = Wide ? 1 : 2;  // partition 0's other 8x8 block
    // Every block's motion is coded: the ref_idx contexts of the second partition read it.
    for (int q = 0; q < 4; ++q) m.explicitBlk[q] = 1;
    for (int x = 0; x < 2; ++x) {
        int8_t r0 = -1;
        if (UsesList(pred[0], x))
            r0 = m.refCoded[x] ? static_cast<int8_t>(DecodeRefIdx(m, x, 0)) : 0;
        m.ref[x][0] = r0;
        m.ref[x][kPairedQ] = r0;
        int8_t r1 = -1;
        if (UsesList(pred[1], x)) {
            r1 = m.refCoded[x] ? static_cast<int8_t>(DecodeRefIdx(m, x, kSecondQ)) : 0;
        }
        m.ref[x][kSecondQ] = r1;
        m.ref[x][3] = r1;
        mb->refIdx[x][0] = r0;
        mb->refIdx[x][1] = r1;
    }
    // The neighbours of each partition at fixed places: the left and upper macroblocks' edge
    // values ([4x4 row or column][list]) or the list's first partition in the grid.
    const uint32_t* left = m.leftAbsMvd;
    const uint32_t* top = m.topAbsMvd;
    for (int x = 0; x < 2; ++x) {
        uint32_t* grid = m.absMvd[x];
        int16_t(*mvd)[2] = mb->mvd[x];
        if constexpr (Wide) {
            if (UsesList(pred[0], x))
                SetGridBlocks<0, 4, 0, 2>(grid, DecodeMvdPair(m.e, left[x] + top[x], mvd[0]));
            if (UsesList(pred[1], x))
                SetGridBlocks<0, 4, 2, 2>(grid, DecodeMvdPair(m.e, left[4 + x] + grid[4], mvd[1]));
        } else {
            if (UsesList(pred[0], x))
                SetGridBlocks<0, 2, 0, 4>(grid, DecodeMvdPair(m.e, left[x] + top[x], mvd[0]));
            if (UsesList(pred[1], x))
                SetGridBlocks<2, 2, 0, 4>(grid, DecodeMvdPair(m.e, grid[1] + top[4 + x], mvd[1]));
        }
    }
}

// mb_pred of a 16x16, 16x8 or 8x16 inter macroblock.
void DecodeInterPrediction(MbWork& m, ParsedMacroblock* mb, const MbTypeInfo& info) {
    if (info.count == 1) {
        DecodeInter16x16(m, mb, info.pred0);
    } else if ((info.sizeCode & 0xFF) == 16) {
        DecodeTwoPartitions<true>(m, mb, info);
    } else {
        DecodeTwoPartitions<false>(m, mb, info);
    }
}

// Offsets (in luma4x4BlkIdx) of the sub-partitions inside an 8x8 block, by width and height.
void SubPartitionBlocks(int width, int height, int out[4]) {
    if (width == 8 && height == 8) {
        out[0] = 0;
    } else if (width == 8) {
        out[0] = 0, out[1] = 2;
    } else if (height == 8) {
        out[0] = 0, out[1] = 1;
    } else {
        out[0] = 0, out[1] = 1, out[2] = 2, out[3] = 3;
    }
}

// Out of line: 8x8 macroblocks are few in camera content.
[[gnu::noinline]] void DecodeSubMbPrediction(MbWork& m, ParsedMacroblock* mb, uint32_t mbType,
                                             uint32_t direct8x8Inference) {
    bool small = false;
    {
        uint8_t* c = m.e->contexts;
        LocalArith g(m.e);
        for (int q = 0; q < 4; ++q) {
            const uint32_t t = m.bSlice ? DecodeSubMbTypeB(&g.a, c) : DecodeSubMbTypeP(&g.a, c);
            mb->subMbType[q] = static_cast<uint8_t>(t);
            if (m.bSlice ? (t >= 4 || (t == 0 && !direct8x8Inference)) : t != 0) small = true;
        }
    }
    mb->noSubMbPartSizeLessThan8x8 = small ? 0 : 1;
    SubMbTypeInfo info[4];
    for (int q = 0; q < 4; ++q) {
        info[q] = m.bSlice ? PartitionTypeTables.bSubMbType[mb->subMbType[q]]
                           : PartitionTypeTables.pSubMbType[mb->subMbType[q]];
        m.explicitBlk[q] = m.bSlice && mb->subMbType[q] == 0 ? 0 : 1;
    }
    const bool ref0 = !m.bSlice && mbType == kMbTypeP8x8Ref0;
    for (int x = 0; x < (m.bSlice ? 2 : 1); ++x) {
        for (int q = 0; q < 4; ++q) {
            int8_t r = -1;
            if (m.explicitBlk[q] && UsesList(info[q].pred, x)) {
                r = m.refCoded[x] && !ref0 ? static_cast<int8_t>(DecodeRefIdx(m, x, q)) : 0;
            }
            mb->refIdx[x][q] = r;
            m.ref[x][q] = r;
        }
    }
    if (!m.bSlice) {
        for (int q = 0; q < 4; ++q) mb->refIdx[1][q] = -1;
    }
    for (int x = 0; x < (m.bSlice ? 2 : 1); ++x) {
        for (int q = 0; q < 4; ++q) {
            if (!m.explicitBlk[q] || !UsesList(info[q].pred, x)) continue;
            int sub[4];
            SubPartitionBlocks(info[q].width, info[q].height, sub);
            for (int k = 0; k < info[q].count; ++k) {
                DecodePartitionMvd(m, x, 4 * q + sub[k], info[q].width, info[q].height,
                                   mb->mvd[x][4 * q + k]);
            }
        }
    }
}

void DecodeIntraPrediction(OptCabacEngine* engine, ParsedMacroblock* mb, const OptCabacMbState* top,
                           const OptCabacMbState* left, bool iNxN, bool transform8x8,
                           uint32_t chromaFormat) {
    uint8_t* c = engine->contexts;
    LocalArith g(engine);
    ArithState* e = &g.a;
    if (iNxN) {
        const int n = transform8x8 ? 4 : 16;
        uint16_t flags = 0;
        for (int i = 0; i < n; ++i) {
            if (Decision(e, c + 68)) {
                flags = static_cast<uint16_t>(flags | 1u << (n - 1 - i));
                continue;
            }
            uint32_t mode = Decision<false>(e, c + 69);
            mode |= Decision<false>(e, c + 69) << 1;
            optcabac::Refill(e);
            mode |= Decision(e, c + 69) << 2;
            mb->remIntraPredMode[i] = static_cast<uint8_t>(mode);
        }
        mb->prevIntraPredFlags = flags;
    }
    if (chromaFormat == 0) return;
    const auto cond = [](const OptCabacMbState* r) {
        return Available(r) && (r->flags & kOptMbChromaPredNonZero) ? 1u : 0u;
    };
    uint32_t mode = 0;
    if (Decision(e, c + 64 + cond(left) + cond(top))) {
        mode = 1;
        if (Decision(e, c + 67)) mode = 2 + Decision(e, c + 67);
    }
    mb->intraChromaPredMode = static_cast<uint8_t>(mode);
}

// The neighbour's condition terms of the CBP bins (cbpCond), none when it is not available.
inline uint32_t CbpCond(const OptCabacMbState* r) {
    return r->cbpCond & (0u - (r->flags & kOptMbAvailable));
}

// cbpCond of a coded macroblock that is not I_PCM, from its pattern (chroma part 0..2).
inline uint32_t CbpCondOf(uint32_t cbp) {
    return (~cbp & 15u) | ((0x301000u >> (8 * (cbp >> 4))) & 0x30u);
}

// Inlined: out of line its call saved and restored most registers for a few bins.
[[gnu::always_inline]] inline uint32_t DecodeCodedBlockPattern(OptCabacEngine* engine,
                                                               const OptCabacMbState* top,
                                                               const OptCabacMbState* left,
                                                               bool chromaFlag) {
    uint8_t* c = engine->contexts + 73;
    const uint32_t l = CbpCond(left);
    const uint32_t t = CbpCond(top);
    LocalArith g(engine);
    ArithState* e = &g.a;
    // Block b's left neighbour is the left macroblock's block b + 1 (b even) or the own block
    // b - 1; its upper one the top macroblock's block b + 2 (b < 2) or the own block b - 2.
    // Refill checks after the third bin and at the end.
    const uint32_t b0 = Decision<false>(e, c + ((l >> 1) & 1) + ((t >> 1) & 2));
    const uint32_t b1 = Decision<false>(e, c + (b0 ^ 1) + ((t >> 2) & 2));
    const uint32_t b2 = Decision<false>(e, c + ((l >> 3) & 1) + 2 * (b0 ^ 1));
    optcabac::Refill(e);
    const uint32_t b3 = Decision<false>(e, c + (b2 ^ 1) + 2 * (b1 ^ 1));
    const uint32_t luma = b0 | b1 << 1 | b2 << 2 | b3 << 3;
    if (!chromaFlag) {
        optcabac::Refill(e);
        return luma;
    }
    uint8_t* cc = engine->contexts;
    uint32_t chroma = 0;
    if (Decision<false>(e, cc + 77 + (l >> 4 & 1) + (t >> 3 & 2))) {
        chroma = 1 + Decision<false>(e, cc + 81 + (l >> 5 & 1) + (t >> 4 & 2));
    }
    optcabac::Refill(e);
    return luma | chroma << 4;
}

uint32_t DecodeTransformSize8x8Flag(OptCabacEngine* e, const OptCabacMbState* top,
                                    const OptCabacMbState* left) {
    const auto cond = [](const OptCabacMbState* r) {
        return Available(r) && r->transform8x8 ? 1u : 0u;
    };
    return Decision(e, e->contexts + 399 + cond(left) + cond(top));
}

// Inlined into its one caller: out of line it missed the cache on most calls.
[[gnu::always_inline]] inline int32_t DecodeMbQpDelta(OptCabacEngine* engine) {
    uint8_t* c = engine->contexts;
    const uint32_t first = engine->lastQpDelta != 0 ? 1 : 0;
    LocalArith g(engine);
    ArithState* e = &g.a;
    if (!Decision(e, c + 60 + first)) return 0;
    int k = 1;
    if (Decision(e, c + 62)) {
        // Bounded: corrupt data can give one bins indefinitely; the caller rejects values
        // outside -26..25.
        for (k = 2; k < 128 && Decision(e, c + 63); ++k) {
        }
    }
    // Odd counts positive, even negative: by a mask, the sign being close to random.
    const int magnitude = (k + 1) >> 1;
    const int negative = (k & 1) - 1;
    return (magnitude ^ negative) - negative;
}

// I_PCM escape: past the offset register's 9 bits, the alignment bits, 384 sample bytes, then
// a fresh engine start.
[[gnu::noinline, gnu::cold]] void ReadPcmSamples(OptCabacEngine* e, int16_t* levels) {
    e->window <<= 9;
    optcabac::Refill(e);
    // The samples start at the next byte of the slice data.
    const int align = optcabac::ValidBits(e) % 8;
    if (align) {
        e->window <<= align;
        optcabac::Refill(e);
    }
    for (int i = 0; i < 384; ++i)
        levels[kLumaLevels + i] = static_cast<int16_t>(optcabac::TakeBits(e, 8));
    e->scaledRange = optcabac::Scaled(510);
    e->lastQpDelta = 0;
}

// The bottom-row (top record) or right-column (left record) view of the macroblock's motion.
void StoreMotionEdges(const MbWork& m, OptCabacMbState* topRec, OptCabacMbState* leftRec) {
    // refIdx [edge block][list]: the two lists' bytes interleaved, byte pair q = 8x8 block q;
    // the bottom edge is blocks 2, 3 and the right edge blocks 1, 3.
    uint32_t r0;
    uint32_t r1;
    std::memcpy(&r0, m.ref[0], 4);
    std::memcpy(&r1, m.ref[1], 4);
    const uint64_t pairs = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpacklo_epi8(
        _mm_cvtsi32_si128(static_cast<int>(r0)), _mm_cvtsi32_si128(static_cast<int>(r1)))));
    const uint32_t bottom = static_cast<uint32_t>(pairs >> 32);
    const uint32_t right = static_cast<uint32_t>((pairs >> 16 & 0xFFFF) | (pairs >> 48) << 16);
    std::memcpy(topRec->refIdx, &bottom, 4);
    std::memcpy(leftRec->refIdx, &right, 4);
    for (int x = 0; x < 2; ++x) {
        for (int i = 0; i < 4; ++i) leftRec->absMvd[i][x] = m.absMvd[x][4 * i + 3];
    }
    // The bottom rows of the two lists interleaved ([block][list]): two stores.
    const __m128i l0 = simd::Load16(&m.absMvd[0][12]);
    const __m128i l1 = simd::Load16(&m.absMvd[1][12]);
    simd::Store16(&topRec->absMvd[0][0], _mm_unpacklo_epi32(l0, l1));
    simd::Store16(&topRec->absMvd[2][0], _mm_unpackhi_epi32(l0, l1));
    topRec->explicit8x8[0] = m.explicitBlk[2];
    topRec->explicit8x8[1] = m.explicitBlk[3];
    leftRec->explicit8x8[0] = m.explicitBlk[1];
    leftRec->explicit8x8[1] = m.explicitBlk[3];
}

template <OptCabacForm F>
int32_t MacroblockLayer(OptCabacEngine* e, const OptCabacSliceInfo* si, ParsedMacroblock* mb,
                        uint8_t* codedFlags, uint16_t mbX, SliceMbContext* ctx,
                        DecoderMbRecord* rec) {
    const uint32_t sliceType = e->sliceType;
    const uint32_t firstIntra = e->firstIntraMbType[sliceType];
    const uint32_t pcmType = e->pcmMbType[sliceType];
    const uint32_t x = mbX < e->widthInMbs ? mbX : e->widthInMbs - 1;
    // Outside MBAFF frames the records are read and then rewritten in place; in them, the
    // pair's records take the macroblock's views until the pair is done.
    bool mbaff = false;
    if constexpr (F == OptCabacForm::kCtx) mbaff = ctx->mbaffFrame != 0;
    const OptCabacMbState* top = &e->mbStates[x];
    const OptCabacMbState* left = &e->left;
    OptCabacMbState* topOut = &e->mbStates[x];
    OptCabacMbState* leftOut = &e->left;
    bool fieldMb = false;
    if (mbaff) {
        const uint32_t bottom = ctx->mbAddr & 1;
        fieldMb = ctx->fieldMode == 2;
        const OptCabacNeighbours nb = MbaffNeighbours(e, x, bottom, fieldMb ? 1 : 0, true);
        top = nb.top;
        left = nb.left;
        topOut = &e->pairDoneTop[bottom];
        leftOut = &e->pairDoneLeft[bottom];
        e->fieldScan = fieldMb ? 1 : 0;
    } else {
        ctx->fieldMode = 0;
    }
    MbPredState* pred = ctx->predState;
    e->coeffOut = si->coeffOut;

    MbWork m;
    simd::ZeroObject(&m);
    m.e = e;
    m.si = si;
    m.top = top;
    m.left = left;
    m.leftAbsMvd = Available(left) ? &left->absMvd[0][0] : &kNoAbsMvd[0][0];
    m.topAbsMvd = Available(top) ? &top->absMvd[0][0] : &kNoAbsMvd[0][0];
    m.bSlice = IsBSlice(sliceType);
    m.refCoded[0] = static_cast<uint8_t>(si->numRefIdxL0ActiveMinus1 > 0 || fieldMb);
    m.refCoded[1] = static_cast<uint8_t>(si->numRefIdxL1ActiveMinus1 > 0 || fieldMb);
    std::memset(m.ref, -1, sizeof(m.ref));

    uint32_t mbType;
    if (IsISlice(sliceType)) {
        mbType = DecodeMbTypeI(e, top, left);
    } else if (IsPSlice(sliceType)) {
        mbType = DecodeMbTypeP(e);
    } else {
        mbType = DecodeMbTypeB(e, top, left);
    }
    mb->mbType = static_cast<uint8_t>(mbType);

    if (mbType == pcmType) {
        OptCabacMbState newTop{};
        mb->cbp = 0;
        ReadPcmSamples(e, e->coeffOut);
        newTop.flags = kOptMbAvailable | kOptMbIPcm;
        newTop.cbpCond = 0x30;
        newTop.lumaDcCbf = 1;
        newTop.lumaCbf = 0xFFFF;
        newTop.chromaCbf = 0x3FF;
        std::memset(codedFlags, 16, 24);
        ctx->mbInfo->transformSize8x8 = 0;
        pred->partCount = 0;
        *leftOut = newTop;
        *topOut = newTop;
        if (!mbaff && x + 1 == e->widthInMbs) e->left.flags = 0;
    } else {
        const bool iNxN = mbType == firstIntra;
        const bool intra16 = mbType > firstIntra;
        const bool intra = iNxN || intra16;
        const bool bDirect = m.bSlice && mbType == 0;
        uint32_t transform8x8 = 0;
        uint32_t chromaPredNonZero = 0;
        if (mbType == e->subMbTypes[sliceType][0] || mbType == e->subMbTypes[sliceType][1]) {
            DecodeSubMbPrediction(m, mb, mbType, pred->direct8x8Inference);
        } else {
            mb->noSubMbPartSizeLessThan8x8 = 1;
            if (ctx->transform8x8Mode && iNxN)
                transform8x8 = DecodeTransformSize8x8Flag(e, top, left);
            if (intra) {
                DecodeIntraPrediction(e, mb, top, left, iNxN, transform8x8 != 0,
                                      pred->chromaFormat);
                chromaPredNonZero = mb->intraChromaPredMode != 0;
                std::memset(m.ref, 0, sizeof(m.ref));
            } else if (bDirect) {
                std::memset(m.ref, 0, sizeof(m.ref));
            } else {
                DecodeInterPrediction(m, mb,
                                      m.bSlice
                                          ? PartitionTypeTables.bMbType[mbType < 23 ? mbType : 0]
                                          : PartitionTypeTables.pMbType[mbType < 5 ? mbType : 0]);
            }
        }
        uint32_t cbp;
        if (intra16) {
            const uint32_t t = mbType - firstIntra;
            cbp = (t > 12 ? 15u : 0u) | (((t - 1) >> 2) % 3) << 4;
        } else {
            cbp = DecodeCodedBlockPattern(e, top, left, pred->chromaFormat != 0);
            if ((cbp & 15) && ctx->transform8x8Mode && !iNxN && mb->noSubMbPartSizeLessThan8x8 &&
                !(bDirect && !pred->direct8x8Inference)) {
                transform8x8 = DecodeTransformSize8x8Flag(e, top, left);
            }
        }
        ctx->mbInfo->transformSize8x8 = static_cast<uint8_t>(transform8x8);
        mb->cbp = static_cast<uint8_t>(cbp);
        if (cbp == 0 && !intra16) {
            e->lastQpDelta = 0;
        } else {
            const int32_t delta = DecodeMbQpDelta(e);
            e->lastQpDelta = delta;
            mb->mbQpDelta = delta;
            DecodeMbResidual(e, si, top, left, intra16, iNxN, cbp, codedFlags, transform8x8, ctx);
        }
        // Both records field by field where they live (every field is written: the motion
        // edges below hold the rest). Built in a temporary and copied, the copy's wide loads
        // would wait for the narrow stores that built it.
        const auto coded = [&](OptCabacMbState * r) __attribute__((always_inline)) {
            r->flags =
                static_cast<uint8_t>(kOptMbAvailable | (intra ? kOptMbIntra : 0) |
                                     (iNxN ? kOptMbINxN : 0) | (bDirect ? kOptMbBDirect16x16 : 0) |
                                     (chromaPredNonZero ? kOptMbChromaPredNonZero : 0));
            r->cbpCond = static_cast<uint8_t>(CbpCondOf(cbp));
            r->lumaDcCbf = e->lumaDcCbf;
            r->lumaCbf = e->lumaCbf;
            r->chromaCbf = e->chromaCbf;
            r->transform8x8 = static_cast<uint8_t>(transform8x8);
        };
        if constexpr (F == OptCabacForm::kRec) {
            rec->lumaCbp = static_cast<uint8_t>(cbp & 15);
            rec->chromaCbp = static_cast<uint8_t>(cbp >> 4);
        } else {
            (void)rec;
        }
        coded(topOut);
        coded(leftOut);
        StoreMotionEdges(m, topOut, leftOut);
        // The flags above say available and not skipped; the left record is reset at the right
        // edge (MBAFF: at the pair's end).
        if (!mbaff && x + 1 == e->widthInMbs) e->left.flags = 0;
    }
    const int32_t now = OptCabacPosition(e);
    const int32_t bits = now - e->position;
    e->position = now;
    return bits;
}

void AdvanceReaderBits(BitReader* r, int32_t n) {
    const int64_t bits = int64_t{r->bitOffset} + n;
    r->cur += bits >> 3;
    r->bitOffset = static_cast<uint8_t>(bits & 7);
    r->cache = LoadBe32Bounded(r->cur, r->base + r->size) << r->bitOffset;
}

// The parsed inter values into the partition list made by the set-up.
void TranslateInter(const ParsedMacroblock& mb, MbInfo* info, MbPredState* pred) {
    PartitionRecord* parts = pred->parts;
    const auto put = [](PartitionRecord& r, int8_t refL0, int8_t refL1, const int16_t* mvdL0,
                        const int16_t* mvdL1) {
        const uint8_t code = r.predCode;
        r.refIdxL0 =
            UsesList(code, 0) ? static_cast<uint8_t>(refL0 < 0 ? 0 : refL0) : kRefIdxUnused;
        r.refIdxL1 =
            UsesList(code, 1) ? static_cast<uint8_t>(refL1 < 0 ? 0 : refL1) : kRefIdxUnused;
        if (code != kPredL1) {
            r.mvL0[0] = mvdL0[0];
            r.mvL0[1] = mvdL0[1];
        }
        if (code != kPredL0) {
            r.mvL1[0] = mvdL1[0];
            r.mvL1[1] = mvdL1[1];
        }
    };
    if (pred->partCount < 4) {
        for (int p = 0; p < pred->partCount; ++p) {
            put(parts[p], mb.refIdx[0][p], mb.refIdx[1][p], mb.mvd[0][p], mb.mvd[1][p]);
        }
        return;
    }
    (void)info;
    int k = 0;
    for (int q = 0; q < 4; ++q) {
        const uint32_t count = info->subCount[q];
        const bool direct = info->mbClass == kMbB && mb.subMbType[q] == 0;
        for (uint32_t s = 0; s < count && k < 16; ++s, ++k) {
            if (direct) {
                // No mvd: the derived direct vector is added to zero. Without the 8x8
                // inference a direct block is four 4x4 parts, which the set-up leaves as the
                // previous macroblock had them.
                PartitionRecord& r = parts[k];
                r.refIdxL0 = kRefIdxUnused;
                r.refIdxL1 = kRefIdxUnused;
                r.mvL0[0] = r.mvL0[1] = r.mvL1[0] = r.mvL1[1] = 0;
                continue;
            }
            put(parts[k], mb.refIdx[0][q], mb.refIdx[1][q], mb.mvd[0][4 * q + s],
                mb.mvd[1][4 * q + s]);
        }
    }
}

// The intra prediction syntax of the parsed macroblock into the slice's MbPredState or the
// macroblock's record, which keep it alike.
template <typename IntraModes>
void TranslateIntra(const ParsedMacroblock& mb, uint32_t predCode, IntraModes* dst) {
    if (predCode == kPredIntra4x4 || predCode == kPredIntra8x8) {
        const int n = predCode == kPredIntra4x4 ? 16 : 4;
        const int base = n == 16 ? 0 : 16;
        for (int i = 0; i < n; ++i) {
            const uint8_t flag = (mb.prevIntraPredFlags >> (n - 1 - i)) & 1;
            dst->prevIntraPredModeFlag[base + i] = flag;
            // By a mask: the flags are close to random.
            dst->remIntraPredMode[base + i] =
                static_cast<uint8_t>(mb.remIntraPredMode[i] & (flag - 1u));
        }
    }
    dst->intraChromaPredMode = mb.intraChromaPredMode;
}

template <OptCabacForm F>
Status DecodeCabacMacroblock(OptimizedCabacDecoder* d, SliceMbContext* ctx, uint8_t* codedFlags,
                             DecoderMbRecord* rec, BitReader* reader) {
    OptCabacEngine* e = d->state->engine;
    OptCabacSliceInfo* si = d->state->sliceInfo;
    // Not cleared: the residual parse clears the blocks that the coded block patterns mark,
    // the only ones that reconstruction reads.
    if constexpr (F == OptCabacForm::kCtx) {
        si->coeffOut = ctx->coeffLevels->level;
    } else {
        si->coeffOut = rec->coeffLevels.level;
    }
    ParsedMacroblock mb;
    simd::ZeroObject(&mb);
    e->lumaDcCbf = 0;
    e->lumaCbf = 0;
    e->chromaCbf = 0;
    const int32_t bits =
        MacroblockLayer<F>(e, si, &mb, codedFlags, static_cast<uint16_t>(ctx->mbX), ctx, rec);
    if (bits < 0) return Status::kGeneral;

    MbInfo* info = ctx->mbInfo;
    MbPredState* pred = ctx->predState;
    Status status = Status::kOk;
    uint8_t mbClass = 0;
    uint8_t type = 0;
    status = NormaliseMbType(ctx->sliceType, mb.mbType, &mbClass, &type);
    const bool pcm = mbClass == kMbIntra && type == kMbTypeIPcm;
    const bool intra16 = (mbClass == kMbIntra) & (type - 1u < 24u);
    if (status == Status::kOk) {
        info->mbTypeRaw = mb.mbType;
        info->mbClass = mbClass;
        info->mbType = type;
        if (pcm) {
            info->mbQpDelta = 0;
        } else if constexpr (F == OptCabacForm::kCtx) {
            status = SetupMbPartitionsByType(mbClass, type, info->transformSize8x8, pred,
                                             ctx->fieldMode);
        } else {
            status = SetupMbPartitionsByTypeFast(mbClass, type, info->transformSize8x8, pred);
        }
    }
    if (status == Status::kOk && !pcm) {
        if (mbClass == kMbIntra) {
            if constexpr (F == OptCabacForm::kCtx) {
                TranslateIntra(mb, pred->mbPredCode, pred);
            } else {
                TranslateIntra(mb, pred->mbPredCode, rec);
            }
        } else if (pred->mbPredCode != kPredDirect) {
            if (pred->partCount == 4 && pred->mbPredCode == kPredNone) {
                for (int q = 0; q < 4; ++q) info->subMbType[q] = mb.subMbType[q];
                status = SetupSubMbPartitions(pred->direct8x8Inference, mbClass, info->subMbType,
                                              info->subPredCode, info->subCount, pred, 0, 3);
            }
            if (status == Status::kOk) TranslateInter(mb, info, pred);
        }
        if (status == Status::kOk) {
            // The body's pattern is whole for every type (Intra 16x16: from the type), with a
            // chroma part of at most 2.
            info->lumaCbp = static_cast<uint8_t>(mb.cbp & 15);
            info->chromaCbp = static_cast<uint8_t>(mb.cbp >> 4);
            const int32_t coded = (mb.cbp != 0) | intra16;
            info->mbQpDelta = static_cast<int8_t>(mb.mbQpDelta & -coded);
        }
    }
    // mb_qp_delta outside -26..25 does not fit the 8-bit field: corrupt data.
    if (status == Status::kOk && !MbQpDeltaInRange(mb.mbQpDelta)) status = Status::kGeneral;
    AdvanceReaderBits(reader, bits);
    return status;
}

}  // namespace

int32_t OptCabacMacroblockLayerCtx(OptCabacEngine* e, const OptCabacSliceInfo* si,
                                   ParsedMacroblock* mb, uint8_t* codedFlags, uint16_t mbX,
                                   SliceMbContext* ctx) {
    return MacroblockLayer<OptCabacForm::kCtx>(e, si, mb, codedFlags, mbX, ctx, nullptr);
}

int32_t OptCabacMacroblockLayerRec(OptCabacEngine* e, const OptCabacSliceInfo* si,
                                   ParsedMacroblock* mb, uint8_t* codedFlags, uint16_t mbX,
                                   SliceMbContext* ctx, DecoderMbRecord* rec) {
    return MacroblockLayer<OptCabacForm::kRec>(e, si, mb, codedFlags, mbX, ctx, rec);
}

Status DecodeCabacMacroblockCtx(OptimizedCabacDecoder* d, SliceMbContext* ctx, uint32_t alphaMode,
                                uint32_t auxFlag, BitReader* reader, uint32_t unused) {
    (void)alphaMode;
    (void)auxFlag;
    (void)unused;
    return DecodeCabacMacroblock<OptCabacForm::kCtx>(d, ctx, ctx->curRecord->blockCounts, nullptr,
                                                     reader);
}

Status DecodeCabacMacroblockRec(OptimizedCabacDecoder* d, SliceMbContext* ctx, uint32_t alphaMode,
                                uint32_t auxFlag, uint8_t* codedFlags, uint32_t unused,
                                DecoderMbRecord* rec, BitReader* reader) {
    (void)alphaMode;
    (void)auxFlag;
    (void)unused;
    return DecodeCabacMacroblock<OptCabacForm::kRec>(d, ctx, codedFlags, rec, reader);
}

}  // namespace zx
