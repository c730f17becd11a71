// Fixtures of the recon layer's kernel pairs: residual reconstruction (kernels, macroblock
// forms, the switch and the row-record forms), deblocking (edge filters, masks, strengths) and
// intra prediction (blocks, edges, macroblocks).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/intra_mb.h"
#include "recon/intra_pred.h"
#include "recon/residual.h"
#include "tests/kernels/kernel_check.h"
#include "tests/recon/deblock_test_util.h"
#include "tests/recon/intra_test_util.h"
#include "tests/recon/residual_mb_fixture.h"

namespace zx::test {

// ---- Residual reconstruction ------------------------------------------------------------

// One draw for any residual kernel: a macroblock with random header and levels, loose level
// blocks (misaligned as well), scales, DC terms and chroma inputs. Levels cover the full 16-bit
// range (random), the extremes with constant and alternating blocks (worst case) and sparse
// small levels (realistic); QPs cover 0..51 with the ends favoured.
struct ResidualDraw {
    std::mt19937* rng = nullptr;
    Input input = Input::kRandom;
    std::unique_ptr<MbFixture> mb;  // its context points into it: made anew, never copied
    alignas(16) int16_t buf[48];
    int16_t* la = buf;
    int16_t* lb = buf + 16;
    alignas(16) int16_t scale[8];
    alignas(16) int16_t dc[16], cb[64], cr[64];
    CodedBlockFlags flags{};
    uint8_t qpCb = 0, qpCr = 0;
    int qp = 0;
    int16_t level0 = 0, level1 = 0;
    uint32_t weighted = 0, field = 0, blockPair = 0;
    bool randomScale = false;

    int16_t Level() {
        std::mt19937& r = *rng;
        switch (input) {
            case Input::kRandom:
                return static_cast<int16_t>(r());
            case Input::kWorstCase: {
                static const int16_t v[] = {32767, -32768, 32767, -32768, 0, 1, -1};
                return v[r() % 7];
            }
            case Input::kRealistic:
                return r() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(r() % 61) - 30);
        }
        return 0;
    }
    void Levels(int16_t* p, int n) {
        // Extreme blocks are often constant or alternating, the worst cases for the sums.
        const int pattern = input == Input::kWorstCase ? static_cast<int>((*rng)() % 3) : 0;
        const int16_t v = Level();
        for (int i = 0; i < n; ++i) {
            p[i] = pattern == 0 ? Level() : pattern == 1 ? v : static_cast<int16_t>(i % 2 ? v : ~v);
        }
        // Coded blocks of streams end in a run of zeros, often a long one, and flat blocks
        // keep their DC level alone.
        if (input == Input::kRealistic && (*rng)() % 2) {
            std::fill(p + (*rng)() % n, p + n, int16_t{0});
        }
        for (int b = 0; input == Input::kRealistic && b + 16 <= n; b += 16) {
            if ((*rng)() % 4 == 0) std::fill(p + b + 1, p + b + 16, int16_t{0});
        }
    }
    int Qp() {
        const int r = static_cast<int>((*rng)() % 60);
        return r < 52 ? r : (r % 2 ? 51 : 0);
    }
    void Fill(std::mt19937& r, Input in) {
        rng = &r;
        input = in;
        const int lumaCbp = r() % 4 ? static_cast<int>(r() % 16) : 15;
        mb = std::make_unique<MbFixture>();
        const int mbQp = Qp();
        const int chromaCbp = static_cast<int>(r() % 4);
        const bool weightedLevels = r() % 2;
        const int cbOffset = static_cast<int>(r() % 25) - 12;
        const int crOffset = static_cast<int>(r() % 25) - 12;
        mb->info.mbClass = r() % 2 ? kMbIntra : kMbP;
        mb->SetHeader(mbQp, lumaCbp, chromaCbp, weightedLevels, cbOffset, crOffset);
        // Scaling-list weights for the dequantisation: the largest (255) on the extreme levels.
        uint8_t* w = &mb->ctx.levelWeights[0].w4x4[0][0];
        for (size_t i = 0; i < sizeof(mb->ctx.levelWeights); ++i) {
            w[i] = input == Input::kWorstCase ? (r() % 4 ? 255 : 1)
                   : input == Input::kRandom  ? static_cast<uint8_t>(1 + r() % 255)
                                              : static_cast<uint8_t>(6 + r() % 40);
        }
        Levels(mb->levels.level, kCoeffLevelCount);
        std::memcpy(&mb->record.coeffLevels, &mb->levels, sizeof(mb->levels));
        la = buf + r() % 8;
        lb = la + 16 + r() % 8;
        Levels(la, 16);
        Levels(lb, 16);
        qp = Qp();
        randomScale = input == Input::kRandom && r() % 2;
        for (int i = 0; i < 8; ++i) scale[i] = static_cast<int16_t>(r());
        level0 = Level();
        level1 = Level();
        weighted = r() % 2;
        field = r() % 2;
        blockPair = r() % 8;
        Levels(dc, 16);
        Levels(cb, 64);
        Levels(cr, 64);
        flags = CodedBlockFlags{};
        flags.pattern = r() % 4;
        qpCb = PackQp(Qp());
        qpCr = PackQp(Qp());
    }
};

// The residual with guard elements on both sides.
struct alignas(16) GuardedResidual {
    int16_t pre[32];
    MbResidual res;
    int16_t post[32];
    void Reset() {
        std::fill(reinterpret_cast<int16_t*>(this), reinterpret_cast<int16_t*>(this + 1),
                  kSentinel);
    }
    int16_t* luma() { return res.sample; }
    int16_t* chroma() { return res.sample + kChromaResidual; }
};

using ResidualFn = void (*)(ResidualDraw& d, GuardedResidual& out);

struct ResidualFixture {
    using Fn = ResidualFn;
    static constexpr int kIterations = 2000;
    std::unique_ptr<ResidualDraw> draw = std::make_unique<ResidualDraw>();
    std::unique_ptr<GuardedResidual> out = std::make_unique<GuardedResidual>();
    void Fill(std::mt19937& rng, Input input, int) {
        draw->Fill(rng, input);
        out->Reset();
    }
    void Run(Fn fn) { fn(*draw, *out); }
    std::vector<Region> Regions() {
        return {RegionOf("residual", reinterpret_cast<const int16_t*>(out.get()),
                         sizeof(GuardedResidual) / 2, 16, 32)};
    }
};

// Scaling-matrix words of a QP as the 4x4 pair kernels take them.
struct MatrixWords {
    uint32_t shiftUp;
    uint16_t leftShift, rightShift;
    int16_t rounding;
};
inline MatrixWords MatrixWordsOf(int qp) {
    const int e = qp / 6;
    if (e >= 4) return {1, static_cast<uint16_t>(e - 4), 0, 0};
    return {0, 0, static_cast<uint16_t>(4 - e), static_cast<int16_t>(1 << (3 - e))};
}

// The flat pair: scale rows of the QP (or random scales), a DC term, either scan, any pair.
inline void FlatPairScale(ResidualDraw& d, int16_t scale[8]) {
    for (int i = 0; i < 8; ++i) {
        scale[i] = d.randomScale ? d.scale[i]
                                 : static_cast<int16_t>(LevelScale4x4[d.qp % 6][i] << (d.qp / 6));
    }
}
inline void Pair4x4Plain(ResidualDraw& d, GuardedResidual& o) {
    alignas(16) int16_t scale[8];
    FlatPairScale(d, scale);
    const int16_t dcAdd[8] = {d.level0}, none[8] = {};
    DequantIdct4x4PairC(d.la, d.lb, dcAdd, dcAdd, none, scale,
                        o.luma() + Block4x4PairOffset[d.blockPair], d.field, 0, 0, 0, 0, 0);
}
inline void Pair4x4Sse2(ResidualDraw& d, GuardedResidual& o) {
    alignas(16) int16_t scale[8];
    FlatPairScale(d, scale);
    const int16_t dcAdd[8] = {d.level0};
    DequantIdct4x4PairSse2(d.la, d.lb, dcAdd, scale, o.luma() + Block4x4PairOffset[d.blockPair],
                           d.field);
}
inline void PairMatrixPlain(ResidualDraw& d, GuardedResidual& o) {
    const MatrixWords w = MatrixWordsOf(d.qp);
    const int16_t dcAdd[8] = {32}, none[8] = {};
    DequantIdct4x4PairMatrixFrameC(d.la, d.lb, dcAdd, dcAdd, none, LevelScale4x4[d.qp % 6],
                                   o.luma(), w.shiftUp, w.leftShift, w.rightShift, w.rounding, 1);
}
inline void PairMatrixSse2(ResidualDraw& d, GuardedResidual& o) {
    const MatrixWords w = MatrixWordsOf(d.qp);
    const int16_t dcAdd[8] = {32};
    DequantIdct4x4PairMatrixSse2(d.la, d.lb, dcAdd, LevelScale4x4[d.qp % 6], o.luma(), w.shiftUp,
                                 w.leftShift, w.rightShift, w.rounding);
}
// Intra 16x16 AC pair, field scan: the scale and shift words of the level convention.
inline void AcPairWords(const ResidualDraw& d, int16_t scale[8], MatrixWords* w) {
    *w = d.weighted ? MatrixWordsOf(d.qp) : MatrixWords{0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        scale[i] = static_cast<int16_t>(LevelScale4x4[d.qp % 6][i] << (d.weighted ? 0 : d.qp / 6));
    }
}
inline void AcPairFieldPlain(ResidualDraw& d, GuardedResidual& o) {
    alignas(16) int16_t scale[8];
    MatrixWords w;
    AcPairWords(d, scale, &w);
    const int16_t dcAdd[8] = {d.level0}, mask[8] = {-1};
    int16_t replB[8];
    std::fill(replB, replB + 8, d.level1);
    DequantIdct4x4PairMatrixFieldC(d.la, d.lb, dcAdd, replB, mask, scale, o.luma(), w.shiftUp,
                                   w.leftShift, w.rightShift, w.rounding, d.weighted);
}
inline void AcPairFieldSse2(ResidualDraw& d, GuardedResidual& o) {
    alignas(16) int16_t scale[8];
    MatrixWords w;
    AcPairWords(d, scale, &w);
    const int16_t terms[2] = {d.level0, d.level1};
    DequantIdctIntra16x16AcPairFieldSse2(d.la, d.lb, terms, scale, w.shiftUp, w.leftShift,
                                         w.rightShift, w.rounding, d.weighted, o.luma());
}
// The Intra 16x16 DC Hadamard, field scan, with the factor of the level convention.
struct LumaDcWords {
    int16_t factor[8];
    uint32_t shiftUp;
    uint16_t leftShift, rightShift;
};
inline LumaDcWords LumaDcWordsOf(const ResidualDraw& d) {
    LumaDcWords w{};
    const int e = d.qp / 6, k = LevelScale4x4[d.qp % 6][0];
    std::fill(w.factor, w.factor + 8, static_cast<int16_t>(d.weighted ? k : k << e));
    w.shiftUp = d.weighted && e >= 6;
    w.leftShift = static_cast<uint16_t>(w.shiftUp ? e - 6 : 0);
    w.rightShift = static_cast<uint16_t>(d.weighted && !w.shiftUp ? 6 - e : 0);
    return w;
}
inline void LumaDcFieldPlain(ResidualDraw& d, GuardedResidual& o) {
    const LumaDcWords w = LumaDcWordsOf(d);
    InverseHadamardDequantLumaDc(d.dc, w.factor, o.luma(), 1, w.shiftUp, d.weighted, w.leftShift,
                                 w.rightShift, 0);
}
inline void LumaDcFieldSse2(ResidualDraw& d, GuardedResidual& o) {
    const LumaDcWords w = LumaDcWordsOf(d);
    InverseHadamardDequantLumaDcFieldSse2(d.dc, o.luma(), w.factor, w.shiftUp, w.leftShift,
                                          w.rightShift, 0, d.weighted);
}
template <DequantIdctLumaFn F>
void ContextForm(ResidualDraw& d, GuardedResidual& o) {
    F(&d.mb->ctx, o.luma());
}
template <DequantIdctChromaBodyFn F>
void ChromaBody(ResidualDraw& d, GuardedResidual& o) {
    (void)F(d.dc, d.cb, d.cr, &d.flags, &d.qpCb, &d.qpCr, o.chroma(), d.weighted);
}
// A macroblock entry under the switch value kSwitch: 0 takes the plain forms, 1 the SSE2 ones.
template <auto Entry, bool kChroma, int32_t kSwitch>
void UnderSwitch(ResidualDraw& d, GuardedResidual& o) {
    const int32_t saved = UseSimdKernels;
    UseSimdKernels = kSwitch;
    Entry(&d.mb->ctx, kChroma ? o.chroma() : o.luma());
    UseSimdKernels = saved;
}
// The row-record form (SSE2 kernels only) of a macroblock.
template <auto Rec, bool kChroma>
void RecordForm(ResidualDraw& d, GuardedResidual& o) {
    MbFixture& mb = *d.mb;
    Rec(&mb.record, &mb.record, &mb.work);
    if (kChroma) {
        std::copy(mb.work.chromaResidual, mb.work.chromaResidual + 128, o.chroma());
    } else {
        std::copy(mb.work.lumaResidual, mb.work.lumaResidual + 256, o.luma());
    }
}

// ---- Deblocking ---------------------------------------------------------------------------

// Strength records with the properties the strength passes guarantee: bS 4 only on whole
// macroblock edges, the off marks on the picture's left and top edges, direction flags.
inline void RandomEdgeRecord(std::mt19937& rng, MbEdgeStrength* rec, uint32_t mbX, uint32_t mbY) {
    std::uniform_int_distribution<int> pct(0, 99), bs(0, 3), any(0, 0x2F), low(0, 4);
    uint8_t* e = rec->entry;
    for (int k = 32; k < 48; ++k) e[k] = static_cast<uint8_t>(bs(rng));
    for (int dir = 0; dir < 2; ++dir) {
        for (int edge = 0; edge < 4; ++edge) {
            uint8_t* d = e + 16 * dir + 4 * edge;
            const int u = pct(rng);
            if (u < 15) {
                d[0] = static_cast<uint8_t>(kEdgeOff + low(rng));
                for (int s = 1; s < 4; ++s) d[s] = static_cast<uint8_t>(any(rng));
            } else if (u < 35 && edge == 0) {
                std::memset(d, 4, 4);
            } else if (u < 42) {
                std::memset(d, 0, 4);
            } else {
                for (int s = 0; s < 4; ++s) d[s] = static_cast<uint8_t>(bs(rng));
            }
        }
        if ((dir == 0 && mbX == 0) || (dir == 1 && mbY == 0)) e[16 * dir] = kEdgeOff;
        if (pct(rng) < 8) e[16 * dir] = static_cast<uint8_t>(e[16 * dir] + kDirectionOff);
    }
}

// One macroblock of one plane through an edge filter, in place or from a separate source, at
// frame and field pitch, in a 2 x 2 picture whose QPs and filter offsets change every sixteen
// draws. Content classes: random, smooth blocks with small noise (filters mostly fire),
// extremes.
using EdgeFilterFn = int32_t (*)(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                                 uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                                 void* scratch);
template <int kLines, int kLinesAbove>
struct EdgeFilterFixture {
    using Fn = EdgeFilterFn;
    static constexpr int kIterations = 2000;
    static constexpr size_t kPitch = 128;
    static constexpr size_t kBytes = 48 * kPitch;
    DeblockScene scene{2, 2};
    std::vector<uint8_t> plane = std::vector<uint8_t>(kBytes + 16);
    std::vector<uint8_t> source = std::vector<uint8_t>(kBytes + 16);
    MbEdgeStrength rec;
    uint32_t mbX = 0, mbY = 0;
    size_t pitch = kPitch, offset = 0;
    bool inPlace = true;
    alignas(16) uint8_t scratch[kLumaScratchBytes];
    ChromaThresholdCache cache;

    uint8_t* Aligned(std::vector<uint8_t>& v) {
        return v.data() + ((16 - (reinterpret_cast<uintptr_t>(v.data()) & 15)) & 15);
    }
    void Fill(std::mt19937& rng, Input input, int i) {
        if (i % 16 == 0) {
            std::uniform_int_distribution<int> qp(0, 51), off(-6, 6);
            for (uint32_t k = 0; k < scene.ctx.mbCount; ++k) {
                scene.ctx.mbQpY[k] = static_cast<uint8_t>(qp(rng));
                scene.ctx.mbQpCb[k] = static_cast<uint8_t>(qp(rng));
                scene.ctx.mbQpCr[k] = static_cast<uint8_t>(qp(rng));
                scene.ctx.mbSliceIndex[k] = 0;
            }
            scene.SetSlice(0, 0, 0, off(rng), off(rng));
            // The SSE2 chroma form keeps thresholds while the slice's offsets stay.
            cache.keyCb = kChromaCacheInvalid;
        }
        mbX = rng() & 1;
        mbY = rng() & 1;
        pitch = rng() & 1 ? kPitch : kPitch / 2;  // frame or field pitch
        FillSamples(Aligned(plane), kBytes, rng, input);
        FillSamples(Aligned(source), kBytes, rng, input);
        RandomEdgeRecord(rng, &rec, mbX, mbY);
        offset = kLinesAbove * kPitch + 16 + mbY * kLines * pitch + 16 * mbX;
        inPlace = rng() % 100 < 60;
    }
    void Run(Fn fn) {
        uint8_t* dst = Aligned(plane) + offset;
        uint8_t* src = inPlace ? dst : Aligned(source) + offset;
        void* extra = kLines == 16 ? static_cast<void*>(scratch) : static_cast<void*>(&cache);
        (void)fn(&scene.ctx, src, dst, mbX, mbY, static_cast<uint32_t>(pitch), &rec, extra);
    }
    std::vector<Region> Regions() {
        return {RegionOf("plane", Aligned(plane), kBytes, kPitch),
                RegionOf("source", Aligned(source), kBytes, kPitch)};
    }
};
inline int32_t FilterLumaMbPlain(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x,
                                 uint32_t y, uint32_t s, const MbEdgeStrength* rec, void*) {
    FilterLumaMbC(ctx, src, dst, x, y, s, rec, 0, 0);
    return 0;
}
inline int32_t FilterLumaMbVector(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x,
                                  uint32_t y, uint32_t s, const MbEdgeStrength* rec,
                                  void* scratch) {
    return FilterLumaMbSse2(ctx, src, dst, x, y, s, rec, static_cast<uint8_t*>(scratch));
}
inline int32_t FilterChromaMbPlain(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x,
                                   uint32_t y, uint32_t s, const MbEdgeStrength* rec, void*) {
    FilterChromaMbC(ctx, src, dst, x, y, s, rec, 0, 0);
    return 0;
}
inline int32_t FilterChromaMbVector(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x,
                                    uint32_t y, uint32_t s, const MbEdgeStrength* rec,
                                    void* cache) {
    return FilterChromaMbSse2(ctx, src, dst, x, y, s, rec,
                              static_cast<ChromaThresholdCache*>(cache));
}
inline constexpr KernelPair<EdgeFilterFn> kFilterLumaMbPair{"FilterLumaMb", FilterLumaMbPlain,
                                                            FilterLumaMbVector};
inline constexpr KernelPair<EdgeFilterFn> kFilterChromaMbPair{"FilterChromaMb", FilterChromaMbPlain,
                                                              FilterChromaMbVector};

// One macroblock of one plane of an MBAFF picture of 2 x 2 pairs through an edge filter: each
// pair frame or field coded at random, the macroblock at its own rows and pitch with the mixed
// edges the pair-row driver derives; strengths as above, the second strengths of mixed edges
// (entries 32..39) 0..3 or, on left edges, all 4.
template <typename EdgeFn, int kLines>
struct MbaffEdgeFilterFixture {
    using Fn = EdgeFn;
    static constexpr int kIterations = 3000;
    static constexpr size_t kPitch = 128;
    static constexpr size_t kLinesAbove = 8;
    static constexpr size_t kBytes = (kLinesAbove + 4 * kLines + 4) * kPitch;
    DeblockScene scene{2, 4, true};
    std::vector<uint8_t> plane = std::vector<uint8_t>(kBytes + 16);
    std::vector<uint8_t> source = std::vector<uint8_t>(kBytes + 16);
    MbEdgeStrength rec;
    uint32_t mbX = 0, mbY = 0, topMixed = 0, leftMixed = 0;
    size_t pitch = kPitch, offset = 0;
    bool inPlace = true;

    uint8_t* Aligned(std::vector<uint8_t>& v) {
        return v.data() + ((16 - (reinterpret_cast<uintptr_t>(v.data()) & 15)) & 15);
    }
    void Fill(std::mt19937& rng, Input input, int i) {
        LoopFilterContext& ctx = scene.ctx;
        if (i % 16 == 0) {
            std::uniform_int_distribution<int> qp(0, 51), off(-6, 6);
            for (uint32_t k = 0; k < ctx.mbCount; ++k) {
                ctx.mbQpY[k] = static_cast<uint8_t>(qp(rng));
                ctx.mbQpCb[k] = static_cast<uint8_t>(qp(rng));
                ctx.mbQpCr[k] = static_cast<uint8_t>(qp(rng));
                ctx.mbSliceIndex[k] = 0;
            }
            scene.SetSlice(0, 0, 0, off(rng), off(rng));
        }
        for (uint32_t pair = 0; pair < 4; ++pair) {
            const uint8_t mode = static_cast<uint8_t>(1 + (rng() & 1));
            const uint32_t c = pair & 1, top = 2 * (pair >> 1);
            ctx.mbFieldMode[top * 2 + c] = ctx.mbFieldMode[(top + 1) * 2 + c] = mode;
        }
        mbX = rng() & 1;
        mbY = rng() & 3;
        const uint32_t idx = mbY * 2 + mbX;
        const uint8_t mode = ctx.mbFieldMode[idx];
        topMixed = mbY > 0 && mode == 1 && ctx.mbFieldMode[idx - 2] == 2;
        leftMixed = 0;
        if (mbX > 0) {
            const uint8_t leftMode = ctx.mbFieldMode[idx - 1];
            if (mode == 1 && leftMode == 2) leftMixed = 1;
            if (mode == 2 && leftMode == 1) leftMixed = 2;
        }
        FillSamples(Aligned(plane), kBytes, rng, input);
        FillSamples(Aligned(source), kBytes, rng, input);
        RandomEdgeRecord(rng, &rec, mbX, mbY);
        if (rng() % 4 == 0) std::memset(rec.entry + 32, 4, 4);
        const bool field = mode == 2;
        const size_t pairTop = mbY & ~1u;
        pitch = field ? 2 * kPitch : kPitch;
        offset = kLinesAbove * kPitch + 16 + 16 * mbX +
                 (field ? (kLines * pairTop + (mbY & 1)) * kPitch : kLines * mbY * kPitch);
        inPlace = rng() % 100 < 60;
    }
    void Run(Fn fn) {
        uint8_t* dst = Aligned(plane) + offset;
        uint8_t* src = inPlace ? dst : Aligned(source) + offset;
        fn(&scene.ctx, src, dst, mbX, mbY, static_cast<uint32_t>(pitch), &rec, topMixed, leftMixed);
    }
    std::vector<Region> Regions() {
        return {RegionOf("plane", Aligned(plane), kBytes, kPitch),
                RegionOf("source", Aligned(source), kBytes, kPitch)};
    }
};

// Non-zero masks from coefficient counts: random coded patterns, all blocks coded.
struct NonzeroMaskFixture {
    using Fn = BuildNonzeroMaskFn;
    static constexpr int kIterations = 700;
    DeblockScene scene{1, 1};
    alignas(16) uint8_t counts[16];
    void Fill(std::mt19937& rng, Input input, int) {
        const uint32_t pattern = input == Input::kWorstCase ? 0xFFFF : static_cast<uint32_t>(rng());
        for (int b = 0; b < 16; ++b) {
            counts[b] = (pattern >> b) & 1u ? static_cast<uint8_t>(1 + rng() % 16) : 0;
        }
        scene.ctx.nonzeroMask[0] = static_cast<uint32_t>(rng());
    }
    void Run(Fn fn) { fn(&scene.ctx, 0, 0, counts); }
    std::vector<Region> Regions() { return {RegionOf("mask", scene.ctx.nonzeroMask, 1)}; }
};

// Boundary strengths of random 7 x 5 pictures (intra and inter macroblocks of every shape,
// coded blocks, transform sizes, slices) over random column splits of each row; field
// pictures and the forced intra strength now and then.
using StrengthFn = void (*)(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                            uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd);
// The first `bytes` strength bytes of every record of the scene, gathered into *entries.
inline std::vector<Region> StrengthRegions(const DeblockScene& scene, size_t bytes,
                                           std::vector<uint8_t>* entries) {
    entries->clear();
    for (uint32_t i = 0; i < scene.ctx.mbCount; ++i) {
        const uint8_t* e = scene.ctx.edgeStrength[i].entry;
        entries->insert(entries->end(), e, e + bytes);
    }
    return {RegionOf("strengths", entries->data(), entries->size(), bytes)};
}
struct StrengthFixture {
    using Fn = StrengthFn;
    static constexpr int kIterations = 100;
    std::unique_ptr<DeblockScene> scene;
    uint32_t splits[5] = {};
    std::vector<uint8_t> entries;
    void Fill(std::mt19937& rng, Input input, int) {
        scene = std::make_unique<DeblockScene>(7, 5);
        RandomiseScene(*scene, rng, true);
        if (input == Input::kRealistic) {
            // Camera content: slices that filter, most macroblocks one 16x16 partition (about
            // half of them with coded luma) next to partitioned or intra ones.
            for (uint32_t k = 0; k < 4; ++k) {
                scene->SetSlice(k, static_cast<uint8_t>(rng() % 10), rng() % 100 < 85 ? 0 : 2);
            }
            for (uint32_t r = 0; r < 5; ++r) {
                for (uint32_t c = 0; c < 7; ++c) {
                    if (rng() % 100 >= 70) continue;
                    const uint32_t coded = rng() % 2 ? 0u : static_cast<uint32_t>(rng() & rng());
                    scene->SetCoded(r, c, coded & 0xFFFFu);
                    scene->SetInter(r, c, kShapeCode16x16, {RandomMotion(rng)});
                }
            }
        }
        scene->ctx.fieldPicture = rng() % 100 < 40;
        scene->ctx.forceIntraStrength = rng() % 100 < 5;
        for (uint32_t& s : splits) s = static_cast<uint32_t>(rng() % 8);
        std::memset(scene->ctx.edgeStrength, 0x5A, scene->ctx.mbCount * sizeof(MbEdgeStrength));
    }
    void Run(Fn fn) {
        for (uint32_t r = 0; r < 5; ++r) {
            fn(&scene->ctx, &scene->motion, 0, splits[r], r, r + 1);
            fn(&scene->ctx, &scene->motion, splits[r], 7, r, r + 1);
        }
    }
    // The 32 strength bytes of every record (the rest is the passes' scratch).
    std::vector<Region> Regions() { return StrengthRegions(*scene, 32, &entries); }
};
// MBAFF pictures over the same random scenes, each pair frame or field coded at random (mixed
// left and top edges, frame macroblocks under field pairs), in two calls of whole pair rows;
// every strength byte, the second sets of mixed edges (entries 32..39) included.
struct MbaffStrengthFixture {
    using Fn = StrengthMbaffFn;
    static constexpr int kIterations = 100;
    std::unique_ptr<DeblockScene> scene;
    std::vector<uint8_t> entries;
    void Fill(std::mt19937& rng, Input input, int) {
        scene = std::make_unique<DeblockScene>(7, 6, true);
        RandomiseScene(*scene, rng, true);
        for (uint32_t r = 0; r < 6; r += 2) {
            for (uint32_t c = 0; c < 7; ++c) {
                // Worst case: every pair's mode the opposite of its left neighbour's.
                const bool field = input == Input::kWorstCase ? ((r / 2 + c) & 1) != 0 : rng() & 1;
                scene->ctx.mbFieldMode[scene->Index(r, c)] = field ? 2 : 1;
                scene->ctx.mbFieldMode[scene->Index(r + 1, c)] = field ? 2 : 1;
            }
        }
        scene->ctx.forceIntraStrength = rng() % 100 < 5;
        std::memset(scene->ctx.edgeStrength, 0x5A, scene->ctx.mbCount * sizeof(MbEdgeStrength));
    }
    void Run(Fn fn) {
        (void)fn(&scene->ctx, &scene->motion, 0, 2);
        (void)fn(&scene->ctx, &scene->motion, 2, 6);
    }
    std::vector<Region> Regions() { return StrengthRegions(*scene, 40, &entries); }
};
// Whole MBAFF pictures of 5 x 6 macroblocks through the pair-row filter: the random scenes of
// the strength fixture with their strengths as the plain pass computes them, pairs frame or
// field coded (worst case: the mode alternating by column and pair row; realistic: frame
// pairs with a field pair now and then, so that frame pairs among frame pairs dominate), each
// pair row in two column ranges, chroma now and then left out; every sample of both planes.
struct MbaffPairRowFixture {
    using Fn = FilterMbaffPairRowFn;
    static constexpr int kIterations = 60;
    static constexpr uint32_t kCols = 5, kRows = 6;
    struct Scene {
        DeblockScene s{kCols, kRows, true};
        PictureBuffer pic{};
        Scene() {
            EXPECT_EQ(AllocPictureBuffer(16 * kCols, 16 * kRows, &pic, kStructureFrame),
                      Status::kOk);
        }
        ~Scene() { FreePictureBuffer(&pic); }
    };
    std::unique_ptr<Scene> scene;
    uint32_t splits[kRows / 2] = {};
    bool withChroma = true;
    void Fill(std::mt19937& rng, Input input, int) {
        scene = std::make_unique<Scene>();
        DeblockScene& s = scene->s;
        RandomiseScene(s, rng, true);
        for (uint32_t r = 0; r < kRows; r += 2) {
            for (uint32_t c = 0; c < kCols; ++c) {
                bool field = rng() & 1;
                if (input == Input::kWorstCase) field = ((r / 2 + c) & 1) != 0;
                if (input == Input::kRealistic) field = rng() % 100 < 15;
                s.ctx.mbFieldMode[s.Index(r, c)] = s.ctx.mbFieldMode[s.Index(r + 1, c)] =
                    field ? 2 : 1;
            }
        }
        PictureBuffer& pic = scene->pic;
        pic.decoderOwned = 1;
        s.ctx.picture = &pic;
        // The compared rows whole, the margins right of the picture included.
        std::memset(pic.lumaOrigin, 0x5A, 16 * kRows * pic.lumaStride);
        std::memset(pic.chromaOrigin, 0x5A, 8 * kRows * pic.chromaStride);
        for (uint32_t y = 0; y < 16 * kRows; ++y)
            FillSamples(pic.lumaOrigin + y * pic.lumaStride, 16 * kCols, rng, input);
        for (uint32_t y = 0; y < 8 * kRows; ++y)
            FillSamples(pic.chromaOrigin + y * pic.chromaStride, 16 * kCols, rng, input);
        for (uint32_t r = 0; r < kRows; r += 2)
            (void)ComputeBoundaryStrengthMbaffC(&s.ctx, &s.motion, r, r + 2);
        for (uint32_t& k : splits) k = static_cast<uint32_t>(rng() % (kCols + 1));
        withChroma = rng() % 100 >= 10;
    }
    void Run(Fn fn) {
        for (uint32_t k = 0; k < kRows / 2; ++k) {
            fn(&scene->s.ctx, 0, splits[k], 2 * k, withChroma);
            fn(&scene->s.ctx, splits[k], kCols, 2 * k, withChroma);
        }
    }
    std::vector<Region> Regions() {
        const PictureBuffer& pic = scene->pic;
        return {
            RegionOf("luma", pic.lumaOrigin, 16 * kRows * pic.lumaStride, pic.lumaStride),
            RegionOf("chroma", pic.chromaOrigin, 8 * kRows * pic.chromaStride, pic.chromaStride)};
    }
};
// The plain whole-row forms, run once per row: on the call that starts at column 0.
inline void StrengthRowsFieldC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t c0, uint32_t,
                               uint32_t r0, uint32_t r1) {
    if (c0 == 0) (void)ComputeBoundaryStrengthC(ctx, motion, r0, r1);
}
inline void StrengthRowsFrameC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t c0, uint32_t,
                               uint32_t r0, uint32_t r1) {
    if (c0 == 0) (void)ComputeBoundaryStrengthFrameC(ctx, motion, r0, r1);
}
// The plain column-range form over the same rectangles as the SSE2 one.
inline void StrengthRangeFieldC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t c0,
                                uint32_t c1, uint32_t r0, uint32_t r1) {
    ComputeBoundaryStrengthRangeC(ctx, motion, c0, c1, r0, r1, false);
}
inline void StrengthRangeFrameC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t c0,
                                uint32_t c1, uint32_t r0, uint32_t r1) {
    ComputeBoundaryStrengthRangeC(ctx, motion, c0, c1, r0, r1, true);
}

// ---- Intra prediction ---------------------------------------------------------------------

// Intra 16x16 in every mode and availability over neighbours of every pattern, several strides
// and misaligned planes; residual classes zero, small, full range and extremes.
struct Intra16x16Fixture {
    using Fn = ReconIntra16x16Fn;
    static constexpr int kIterations = 400;
    std::mt19937 planeRng{1};
    intra_test::Plane plane{16, 16, 32, planeRng};
    alignas(16) int16_t residual[256];
    int mbX = 0, misalign = 0;
    uint8_t mode = 0;
    uint32_t avail = 0;
    Status result = Status::kOk;
    void Fill(std::mt19937& rng, Input input, int i) {
        const uint32_t width = 16 * (1 + i % 3) + 16 * (i % 2);
        plane = intra_test::Plane(width, 16, 32, rng);
        intra_test::FillPattern(plane, input == Input::kWorstCase ? 1 + i % 3 : 0, rng);
        intra_test::FillResidual(residual, 256, input == Input::kWorstCase ? 3 : i % 3, rng);
        mbX = static_cast<int>(rng() % (width / 16));
        misalign = i % 3;                        // the SSE2 form must not rely on aligned planes
        mode = static_cast<uint8_t>(rng() % 6);  // 4 and 5 are refused
        avail = rng() % 4;
    }
    void Run(Fn fn) {
        result = fn(plane.At(16 * mbX + misalign, 0), plane.stride, residual, avail & 1, avail >> 1,
                    mode);
    }
    std::vector<Region> Regions() {
        return {RegionOf("plane", plane.bytes.data(), plane.bytes.size(), plane.stride),
                RegionOf("status", &result, 1)};
    }
};

// Chroma blocks in every mode (4 and 5 are refused) and availability; the SSE2 form takes one
// left flag for all eight lines.
using ChromaBlockFn = Status (*)(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                                 uint32_t topAvail, uint32_t leftAvail, uint8_t mode);
inline Status ReconChromaBlockOneLeft(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                                      uint32_t top, uint32_t left, uint8_t mode) {
    return ReconChromaBlockPlain(dst, pitch, residual, top, left, left, mode);
}
inline constexpr KernelPair<ChromaBlockFn> kReconChromaBlockPair{
    "ReconChromaBlock", ReconChromaBlockOneLeft, ReconChromaBlockSse2};
struct ChromaBlockFixture {
    using Fn = ChromaBlockFn;
    static constexpr int kIterations = 400;
    std::mt19937 planeRng{2};
    intra_test::Plane plane{16, 8, 32, planeRng};
    alignas(16) int16_t residual[128];
    uint8_t mode = 0;
    uint32_t avail = 0;
    Status result = Status::kOk;
    void Fill(std::mt19937& rng, Input input, int i) {
        plane = intra_test::Plane(16 * (1 + i % 3), 8, 32, rng);
        intra_test::FillPattern(plane, input == Input::kWorstCase ? 1 + i % 3 : 0, rng);
        intra_test::FillResidual(residual, 128, input == Input::kWorstCase ? 3 : i % 3, rng);
        mode = static_cast<uint8_t>(rng() % 6);
        avail = rng() % 4;
    }
    void Run(Fn fn) {
        result = fn(plane.At(0, 0), plane.stride, residual, avail & 1, avail >> 1, mode);
    }
    std::vector<Region> Regions() {
        return {RegionOf("plane", plane.bytes.data(), plane.bytes.size(), plane.stride),
                RegionOf("status", &result, 1)};
    }
};

// NxN blocks from random or extreme edges in every mode and availability, with and without a
// residual, residual pitches N and 16.
template <int kEdge>
struct PredictAddFixture {
    using Fn = PredictAddNxNFn;
    static constexpr int kIterations = 1200;
    std::mt19937 planeRng{3};
    intra_test::Plane plane{16, 16, 16, planeRng};
    alignas(16) int16_t residual[16 * 16];
    uint8_t edge[32];
    uint8_t av[4] = {};
    uint32_t mode = 0, residualPitch = 16;
    bool withResidual = true;
    void Fill(std::mt19937& rng, Input input, int i) {
        const int kind = input == Input::kWorstCase ? 1 + i % 3 : 0;
        for (int k = 0; k < kEdge; ++k) {
            edge[k] = kind == 0   ? static_cast<uint8_t>(rng())
                      : kind == 1 ? 0
                      : kind == 2 ? 255
                                  : ((k & 1) ? 255 : 0);
        }
        intra_test::FillResidual(residual, 256, input == Input::kWorstCase ? 3 : i % 3, rng);
        plane = intra_test::Plane(16, 16, 16, rng);
        mode = rng() % 9;
        const uint32_t a = rng() % 16;
        for (int k = 0; k < 4; ++k) av[k] = static_cast<uint8_t>((a >> k) & 1);
        withResidual = rng() & 1;
        residualPitch = rng() & 1 ? 16 : (kEdge == kEdge4x4 ? 4 : 8);
    }
    void Run(Fn fn) {
        fn(plane.At(4, 4), plane.stride, edge, av, withResidual ? residual : nullptr, residualPitch,
           mode);
    }
    std::vector<Region> Regions() {
        return {RegionOf("plane", plane.bytes.data(), plane.bytes.size(), plane.stride)};
    }
};

// The filtered 8x8 edge over neighbours of every pattern and availability.
struct FilteredEdgeFixture {
    using Fn = GatherFilteredEdge8x8Fn;
    static constexpr int kIterations = 600;
    std::mt19937 planeRng{4};
    intra_test::Plane plane{32, 16, 16, planeRng};
    uint8_t av[4] = {};
    uint8_t edge[kEdge8x8];
    void Fill(std::mt19937& rng, Input input, int i) {
        plane = intra_test::Plane(32, 16, 16, rng);
        intra_test::FillPattern(plane, input == Input::kWorstCase ? 1 + i % 3 : 0, rng);
        const uint32_t a = rng() % 16;
        for (int k = 0; k < 4; ++k) av[k] = static_cast<uint8_t>((a >> k) & 1);
        std::memset(edge, 0x5A, sizeof edge);
    }
    void Run(Fn fn) { fn(plane.At(8, 8), plane.stride, av, edge); }
    std::vector<Region> Regions() { return {RegionOf("edge", edge, sizeof edge)}; }
};

// Intra macroblocks on a slice context: neighbours absent, 4x4, 8x8, 16x16 or inter coded,
// random mode syntax, constrained intra prediction, frame and field pictures (interleaved or
// not, either parity); the residual is zero where the macroblock codes no luma.
struct IntraMbFixture {
    static constexpr uint32_t kWidthMbs = 4;
    static constexpr uint32_t kStride = 16 * kWidthMbs + 64;
    static constexpr uint32_t kRows = 16 * 4 + 80;
    static constexpr int kIterations = 300;
    std::vector<uint8_t> luma = std::vector<uint8_t>(kStride * kRows);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(kStride * kRows);
    Picture pic{};
    SliceMbContext ctx{};
    MbInfo info{};
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    MacroblockContextRecord cur{};
    intra_test::Neighbour n[5];
    alignas(16) int16_t lumaResidual[256];
    alignas(16) int16_t chromaResidual[128];
    uint32_t top = 0, left = 0;
    Status result = Status::kOk;

    IntraMbFixture() {
        PictureBuffer& pb = pic.pictureBuffer;
        pb.lumaOrigin = luma.data() + 40 * kStride + 32;
        pb.chromaOrigin = chroma.data() + 40 * kStride + 32;
        pb.lumaStride = pb.chromaStride = kStride;
        pb.decoderOwned = 1;
        ctx.picture = &pic;
        ctx.mbInfo = &info;
        ctx.predState = ps.get();
        ctx.curRecord = &cur;
        ctx.widthMbs = kWidthMbs;
    }
    IntraMbFixture(const IntraMbFixture&) = delete;
    IntraMbFixture& operator=(const IntraMbFixture&) = delete;
    void Fill(std::mt19937& rng, Input input, int i) {
        FillSamples(luma.data(), luma.size(), rng, input);
        FillSamples(chroma.data(), chroma.size(), rng, input);
        for (intra_test::Neighbour& x : n) x.Set(static_cast<int>(rng() % 5), rng);
        ctx.nb.left = n[0].Record();
        ctx.nb.top = n[1].Record();
        ctx.nb.topRight = n[2].Record();
        ctx.nb.topLeft = n[3].Record();
        const bool field = i & 1;
        ctx.mbX = 1 + rng() % 2;
        ctx.mbY = 1;
        ctx.mbAddr = ctx.mbY * kWidthMbs + ctx.mbX;
        ctx.fieldPic = field;
        ctx.bottomField = field && (rng() & 1);
        pic.pictureBuffer.fieldView = field && (rng() & 1);
        // Half the draws: a macroblock of an MBAFF pair in pair row 1, frame or field, top or
        // bottom, beside a left pair of either mode.
        ctx.mbaffFrame = i % 4 >= 2;
        ctx.fieldMode = 0;
        ctx.nb.leftPairOther = nullptr;
        if (ctx.mbaffFrame) {
            ctx.fieldPic = 0;
            ctx.bottomField = 0;
            pic.pictureBuffer.fieldView = 0;
            ctx.fieldMode = static_cast<uint8_t>(1 + (rng() & 1));
            ctx.mbAddr = 2 * (kWidthMbs + ctx.mbX) + (rng() & 1);
            ctx.mbY = 2 + (ctx.mbAddr & 1);
            n[4].Set(static_cast<int>(rng() % 5), rng);
            ctx.nb.leftPairOther = n[4].Record();
            if (ctx.nb.left) ctx.nb.left->cabac.fieldMb = rng() & 1;
        }
        ps->constrainedIntraPred = rng() & 1;
        for (int k = 0; k < 20; ++k) {
            ps->prevIntraPredModeFlag[k] = rng() & 1;
            ps->remIntraPredMode[k] = rng() % 8;
        }
        ps->intraChromaPredMode = static_cast<uint8_t>(rng() % 4);
        info.lumaCbp = i % 3 ? 15 : 0;
        intra_test::FillResidual(lumaResidual, 256, info.lumaCbp ? 1 + i % 3 : 0, rng);
        intra_test::FillResidual(chromaResidual, 128, 1 + i % 3, rng);
        std::memset(cur.intraModes, 0x22, 16);
        std::memset(cur.intraModes2, 0x22, 16);
        // Availability of the chroma neighbours: present, and intra-coded under constrained
        // intra prediction.
        const auto usable = [this](const intra_test::Neighbour& x) -> uint32_t {
            return x.present && !(ps->constrainedIntraPred && x.record.intraModes[0] == 0x22 &&
                                  x.record.intraModes2[0] == 0x22);
        };
        left = usable(n[0]);
        top = usable(n[1]);
    }
    std::vector<Region> Regions() {
        return {RegionOf("luma", luma.data(), luma.size(), kStride),
                RegionOf("chroma", chroma.data(), chroma.size(), kStride),
                RegionOf("4x4 modes", cur.intraModes, 16),
                RegionOf("8x8 modes", cur.intraModes2, 16), RegionOf("status", &result, 1)};
    }
};
struct IntraNxNMbFixture : IntraMbFixture {
    using Fn = ReconIntraNxNMbFn;
    void Run(Fn fn) { fn(&ctx, lumaResidual); }
};
using ChromaIntraFn = Status (*)(SliceMbContext* ctx, const int16_t* residual, uint32_t topAvail,
                                 uint32_t leftAvail, uint8_t chromaMode);
inline Status ReconChromaIntraOneLeft(SliceMbContext* ctx, const int16_t* residual, uint32_t top,
                                      uint32_t left, uint8_t mode) {
    return ReconChromaIntraC(ctx, residual, top, left, left, mode);
}
inline constexpr KernelPair<ChromaIntraFn> kReconChromaIntraPair{
    "ReconChromaIntra", ReconChromaIntraOneLeft, ReconChromaIntraSse2};
struct ChromaIntraMbFixture : IntraMbFixture {
    using Fn = ChromaIntraFn;
    void Run(Fn fn) { result = fn(&ctx, chromaResidual, top, left, ps->intraChromaPredMode); }
};

}  // namespace zx::test
