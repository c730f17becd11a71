// Plain and SSE2 forms of the deblocking kernels: identical samples, masks and strengths on
// seeded random, threshold-near and extreme inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/recon/deblock_test_util.h"

namespace zx::test {
namespace {

// Each test builds seeded random input, runs the plain and the SSE2 form of one kernel on it and
// requires equal results. The luma and chroma filters go through CompareKernels, which keeps a
// separate copy of the picture buffers for each form but shares one scene and one strength record.
// The mask and strength tests instead write both results to the same scene fields, so the plain
// result has to be copied out before the SSE2 form runs.
constexpr size_t kPitchMax = 128;

// Picture content: 0 uniform, 1 smooth blocks with small noise (filters mostly fire), 2 extremes.
void FillContent(uint8_t* buf, size_t n, std::mt19937& rng, int cls) {
    std::uniform_int_distribution<int> byte(0, 255), noise(-3, 3), jump(-24, 24), pick(0, 3);
    if (cls == 0) {
        for (size_t k = 0; k < n; ++k) buf[k] = static_cast<uint8_t>(byte(rng));
        return;
    }
    if (cls == 2) {
        for (size_t k = 0; k < n; ++k) {
            // Values 2 and 3 of the pick both give the parity pattern, so about half the bytes
            // follow a 0, 255 alternation and the rest are random extremes.
            const int p = pick(rng);
            buf[k] = p == 0 ? 0 : p == 1 ? 255 : ((k & 1) ? 255 : 0);
        }
        return;
    }
    const int base = byte(rng);
    for (size_t k = 0; k < n; k += 4) {
        // Each run of four bytes shares one level, so steps fall mainly at multiples of four. With
        // base 100, levels lie in 76 to 124 and noise moves a byte by at most 3. Near the ends the
        // sum can leave the byte range, for example 250 + 10 + 3 = 263, hence the clamp to 255.
        const int block = base + jump(rng);
        for (size_t j = k; j < k + 4 && j < n; ++j) {
            const int v = block + noise(rng);
            buf[j] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// Strength records with the properties the strength passes guarantee: bS 4 only on whole
// macroblock edges, 0x20 marks on the picture's left and top edges, direction flags.
void RandomRecord(std::mt19937& rng, MbEdgeStrength* rec, uint32_t mbX, uint32_t mbY) {
    std::uniform_int_distribution<int> pct(0, 99), bs(0, 3), any(0, 0x2F), low(0, 4);
    uint8_t* e = rec->entry;
    for (int k = 32; k < 48; ++k) e[k] = static_cast<uint8_t>(bs(rng));
    for (int dir = 0; dir < 2; ++dir) {
        for (int edge = 0; edge < 4; ++edge) {
            // Sixteen entries per direction, four per edge: direction 1, edge 2 starts at entry
            // 24.
            uint8_t* d = e + 16 * dir + 4 * edge;
            const int u = pct(rng);
            if (u < 15) {
                // Only the first entry carries the off mark. The other three get arbitrary values
                // up to 0x2F, so a form that still acts on them can show up as a difference.
                d[0] = static_cast<uint8_t>(kEdgeOff + low(rng));
                for (int s = 1; s < 4; ++s) d[s] = static_cast<uint8_t>(any(rng));
            } else if (u < 35 && edge == 0) {
                // Strength 4 is limited to edge 0 and fills all four entries. For inner edges the
                // same draws, 15 to 34, fall through to the all-zero case.
                std::memset(d, 4, 4);
            } else if (u < 42) {
                std::memset(d, 0, 4);
            } else {
                for (int s = 0; s < 4; ++s) d[s] = static_cast<uint8_t>(bs(rng));
            }
        }
        if ((dir == 0 && mbX == 0) || (dir == 1 && mbY == 0)) e[16 * dir] = kEdgeOff;
        // This comes after the border mark because that line assigns the entry outright and would
        // erase a direction flag added earlier.
        if (pct(rng) < 8) e[16 * dir] = static_cast<uint8_t>(e[16 * dir] + kDirectionOff);
    }
}

void RandomiseQps(DeblockScene& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> qp(0, 51), off(-6, 6);
    for (uint32_t i = 0; i < s.ctx.mbCount; ++i) {
        s.ctx.mbQpY[i] = static_cast<uint8_t>(qp(rng));
        s.ctx.mbQpCb[i] = static_cast<uint8_t>(qp(rng));
        s.ctx.mbQpCr[i] = static_cast<uint8_t>(qp(rng));
        // All macroblocks use slice 0, so the one SetSlice call below sets the offsets for the
        // whole scene.
        s.ctx.mbSliceIndex[i] = 0;
    }
    s.SetSlice(0, 0, 0, off(rng), off(rng));
}

// The alignment matters together with the offset in CompareKernels, a multiple of 16: the
// macroblock pointers handed to the kernels are 16-byte aligned.
struct alignas(16) PlaneBuf {
    uint8_t data[48 * kPitchMax];
};

// Returns n when the buffers match; the caller's assertion relies on that value.
size_t FirstDiff(const uint8_t* a, const uint8_t* b, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (a[k] != b[k]) return k;
    }
    return n;
}

// Runs `iterations` random macroblocks through both forms of a kernel of `lines` lines.
template <typename RunPlain, typename RunSse2>
void CompareKernels(int lines, int linesAbove, int iterations, RunPlain plain, RunSse2 sse2) {
    const uint32_t seed = TestSeed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pct(0, 99), cls(0, 2), bit(0, 1);
    DeblockScene scene(2, 2);
    auto bufA = std::make_unique<PlaneBuf>(), bufB = std::make_unique<PlaneBuf>();
    auto srcA = std::make_unique<PlaneBuf>(), srcB = std::make_unique<PlaneBuf>();
    const size_t n = sizeof(PlaneBuf::data);
    for (int it = 0; it < iterations; ++it) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iteration " << it);
        // The chroma test drops its threshold cache on the same period of 16, counting one SSE2
        // call per iteration. Change both together, or the cache would outlive the offsets it was
        // built from.
        if (it % 16 == 0) RandomiseQps(scene, rng);
        const uint32_t mbX = bit(rng), mbY = bit(rng);
        const size_t pitch = bit(rng) ? kPitchMax : kPitchMax / 2;  // frame or field pitch
        const int c = cls(rng);
        FillContent(bufA->data, n, rng, c);
        FillContent(srcA->data, n, rng, c);
        std::memcpy(bufB->data, bufA->data, n);
        std::memcpy(srcB->data, srcA->data, n);
        MbEdgeStrength rec;
        RandomRecord(rng, &rec, mbX, mbY);
        // Leaves lines above and 16 bytes to the left, since edge filtering reaches into the
        // neighbours. Luma at pitch 64 with mbX = mbY = 1 gives 1024 + 16 + 1024 + 16 = 2080. At
        // pitch 128 the lowest luma block covers rows 24 to 39 of 48.
        const size_t off = linesAbove * kPitchMax + 16 + mbY * lines * pitch + 16 * mbX;
        // Otherwise the source is a separate buffer and the destination holds unrelated content,
        // equal in both copies, so a sample that only one form carries over is likely to show.
        const bool inPlace = pct(rng) < 60;
        uint8_t* sa = inPlace ? bufA->data + off : srcA->data + off;
        uint8_t* sb = inPlace ? bufB->data + off : srcB->data + off;
        plain(&scene.ctx, sa, bufA->data + off, mbX, mbY, static_cast<uint32_t>(pitch), &rec);
        sse2(&scene.ctx, sb, bufB->data + off, mbX, mbY, static_cast<uint32_t>(pitch), &rec);
        const size_t d = FirstDiff(bufA->data, bufB->data, n);
        ASSERT_EQ(d, n) << "first difference at byte " << d << " (line " << d / kPitchMax
                        << ", column " << d % kPitchMax << "): plain "
                        << int(bufA->data[d < n ? d : 0]) << " sse2 "
                        << int(bufB->data[d < n ? d : 0]) << " record bytes 0/16 "
                        << int(rec.entry[0]) << "/" << int(rec.entry[16]);
        // The comparison covers whole buffers, so a stray write to the source by one form is
        // caught as well.
        ASSERT_EQ(std::memcmp(srcA->data, srcB->data, n), 0);
    }
}

TEST(DeblockKernel, LumaPlainEqualsSse2) {
    // Shared by all iterations, so it still holds what the previous macroblock left there.
    alignas(16) uint8_t scratch[kLumaScratchBytes];
    CompareKernels(
        16, 8, 6000,
        [](LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x, uint32_t y, uint32_t s,
           const MbEdgeStrength* rec) { FilterLumaMbC(ctx, src, dst, x, y, s, rec, 0, 0); },
        [&](LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x, uint32_t y, uint32_t s,
            const MbEdgeStrength* rec) {
            EXPECT_EQ(FilterLumaMbSse2(ctx, src, dst, x, y, s, rec, scratch), 0);
        });
}

TEST(DeblockKernel, ChromaPlainEqualsSse2) {
    ChromaThresholdCache cache;
    cache.keyCb = kChromaCacheInvalid;
    int calls = 0;
    CompareKernels(
        8, 4, 6000,
        [](LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x, uint32_t y, uint32_t s,
           const MbEdgeStrength* rec) { FilterChromaMbC(ctx, src, dst, x, y, s, rec, 0, 0); },
        [&](LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t x, uint32_t y, uint32_t s,
            const MbEdgeStrength* rec) {
            // The cache lives as long as the slice offsets stay (they change every 16 calls).
            if (calls++ % 16 == 0) cache.keyCb = kChromaCacheInvalid;
            EXPECT_EQ(FilterChromaMbSse2(ctx, src, dst, x, y, s, rec, &cache), 0);
        });
}

TEST(DeblockKernel, NonzeroMaskPlainEqualsSse2) {
    std::mt19937 rng(TestSeed());
    DeblockScene scene(1, 1);
    for (int it = 0; it < 2000; ++it) {
        alignas(16) uint8_t counts[16];
        const uint32_t pattern = static_cast<uint32_t>(rng());
        for (int b = 0; b < 16; ++b) {
            // Bit b of the pattern decides whether block b has coefficients: 0x5 gives counts of 1
            // to 16 to blocks 0 and 2 and zero to the others.
            counts[b] = (pattern >> b) & 1u ? static_cast<uint8_t>(1 + rng() % 16) : 0;
        }
        if (it == 0) std::memset(counts, 16, 16);
        BuildNonzeroMaskC(&scene.ctx, 0, 0, counts);
        // Saved now because the SSE2 form writes the same mask slot.
        const uint32_t plain = scene.ctx.nonzeroMask[0];
        BuildNonzeroMaskSse2(&scene.ctx, 0, 0, counts);
        ASSERT_EQ(plain, scene.ctx.nonzeroMask[0]) << "pattern " << std::hex << pattern;
    }
}

// Both strength forms on random pictures: the SSE2 form over random column splits of each row,
// the plain form over whole rows.
TEST(DeblockKernel, BoundaryStrengthPlainEqualsSse2) {
    const uint32_t seed = TestSeed();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pct(0, 99);
    for (int it = 0; it < 300; ++it) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " iteration " << it);
        DeblockScene scene(7, 5);
        RandomiseScene(scene, rng, true);
        scene.ctx.fieldPicture = pct(rng) < 40;
        scene.ctx.forceIntraStrength = pct(rng) < 5;
        // Drawn independently of fieldPicture, so the frame form also meets scenes with that flag
        // set.
        const bool frameForm = pct(rng) < 30;
        const uint32_t n = scene.ctx.mbCount;
        if (frameForm) {
            EXPECT_EQ(ComputeBoundaryStrengthFrameC(&scene.ctx, &scene.motion, 0, 5), 0);
        } else {
            EXPECT_EQ(ComputeBoundaryStrengthC(&scene.ctx, &scene.motion, 0, 5), 0);
        }
        std::vector<MbEdgeStrength> plain(scene.ctx.edgeStrength, scene.ctx.edgeStrength + n);
        // Overwrites the plain results, so a macroblock skipped by the SSE2 form cannot pass on
        // leftovers.
        std::memset(scene.ctx.edgeStrength, 0x5A, n * sizeof(MbEdgeStrength));
        for (uint32_t r = 0; r < 5; ++r) {
            // Ranges are half-open: split 3 covers columns 0 to 2, then 3 to 6. Splits 0 and 7
            // make one of the two calls empty, which must be harmless.
            const uint32_t split = static_cast<uint32_t>(rng() % 8);
            auto run = frameForm ? ComputeBoundaryStrengthFrameSse2 : ComputeBoundaryStrengthSse2;
            run(&scene.ctx, &scene.motion, 0, split, r, r + 1);
            run(&scene.ctx, &scene.motion, split, 7, r, r + 1);
        }
        for (uint32_t i = 0; i < n; ++i) {
            // Compares the 32 entries of the two edge directions; anything after them in the
            // record is left out.
            ASSERT_EQ(std::memcmp(plain[i].entry, scene.ctx.edgeStrength[i].entry, 32), 0)
                << "macroblock " << i;
        }
    }
}

}  // namespace
}  // namespace zx::test
