// The motion-search kernels against scalar oracles: every partition size and partition, every
// quarter-sample case and every slot, on seeded random and worst-case planes, with blocks at the
// extreme corners of the margins each kernel may read (the planes' heap blocks end there, so an
// over-read faults under AddressSanitizer) and with every plane sample outside a kernel's read
// window changed between two calls. Descriptor fields and planes a kernel must not read are
// null.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "encoder/motion/kernels/search_kernels.h"
#include "inter/half_sample_planes.h"
#include "tests/encoder/motion_kernels_fixture.h"
#include "tests/inter/half_pel_cache_model.h"
#include "tests/support/simd_switch.h"

namespace zx::test {
namespace {

// The macroblock loops further down (mb % 3 and mb / 3, mbX up to 2, mbY up to 1) have this 3 by 2
// layout written into them, so the sizes and those loops have to change together.
constexpr int kW = 48;  // three by two macroblocks
constexpr int kH = 32;

// Both ends are included, and lo must not exceed hi.
int Uniform(std::mt19937& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Whole-sample position of trial t in [x0, x1] x [y0, y1]: the four corners first.
void PickPosition(std::mt19937& rng, int t, int x0, int x1, int y0, int y1, int* x, int* y) {
    *x = t == 0 || t == 2 ? x0 : t == 1 || t == 3 ? x1 : Uniform(rng, x0, x1);
    *y = t == 0 || t == 3 ? y0 : t == 1 || t == 2 ? y1 : Uniform(rng, y0, y1);
}

// kWorst sets every plane sample to 255 and every source sample to 0, so a SAD must be exactly 255
// * w * h whatever the position or fraction. For 16x16 that is 65280, just inside 16 bits, which
// shows a sum that wraps or saturates too early.
enum class Draw { kRandom, kWorst };

// One partition of a macroblock with its descriptor; the source layout the kernel must not read
// is null (16-wide kernels read `source`, 8-wide ones `sourcePairs`).
struct Partition {
    // Partition size number: 0 is 16x16, 1 is 16x8, 2 is 8x16, 3 is 8x8. It also indexes the
    // kernel tables.
    int size;
    int index;
    int w;
    int h;
    // Mutable on purpose: tests clear pointers in it, or in a copy, to prove what a kernel leaves
    // unread.
    SearchBlockDesc d;
    const uint8_t* src;  // the partition in the pitch-16 source block, for the oracles
};

// With sourceByWidth false both source layouts stay set. The SATD tests need this because their
// kernels read the pitch-16 `source` for 8-wide partitions too.
Partition MakePartition(const SearchPlanes& p, const SourceBlock& s, int size, int index, int mbx,
                        int mby, bool sourceByWidth = true) {
    const int px = PartitionOffsetX(size, index);
    const int py = PartitionOffsetY(size, index);
    Partition part{size, index, kShapeWidth[size], kShapeHeight[size], {}, s.block + 16 * py + px};
    // In the pairs layout a quadrant takes 64 consecutive bytes, so 8 rows down is 16 * 8 = 128
    // and 8 columns right is 8 * 8 = 64. The partition at (8, 8) therefore starts at 192, the
    // first byte of quadrant 3.
    part.d =
        p.Desc(16 * mbx + px, 16 * mby + py, s.block + 16 * py + px, s.pairs + 16 * py + 8 * px);
    if (sourceByWidth) {
        if (part.w == 16) {
            part.d.sourcePairs = nullptr;
        } else {
            part.d.source = nullptr;
        }
    }
    return part;
}

// Goes by size and then by index, giving 1 + 2 + 2 + 4 = 9 partitions per macroblock. The
// descriptors point into p and s, which must outlive the returned vector.
std::vector<Partition> AllPartitions(const SearchPlanes& p, const SourceBlock& s, int mbx, int mby,
                                     bool sourceByWidth = true) {
    std::vector<Partition> v;
    for (int size = 0; size < kPartitionSizeCount; ++size) {
        for (int k = 0; k < kShapePartsPerMb[size]; ++k) {
            v.push_back(MakePartition(p, s, size, k, mbx, mby, sourceByWidth));
        }
    }
    return v;
}

// Planes of a quarter-sample case (bit k for plane k).
unsigned CasePlanes(int fx, int fy) {
    // A quarter sample is one letter, or the average of two; a zero second letter means there is
    // nothing to average and the mask has a single bit. Letters on planes 0 and 1, for example,
    // give 1 | 2 = 3.
    const QuarterLetters l = kTable8_12[fx][fy];
    return 1u << LetterPlane(l.first) | (l.second ? 1u << LetterPlane(l.second) : 0u);
}

// Bits are numbered like the planes (0 full, 1 halfH, 2 halfV, 3 halfHV), so a mask from
// CasePlanes can be passed straight in. It only clears pointers and cannot bring one back, so
// callers that reuse a descriptor for other cases work on a copy.
void KeepPlanes(SearchBlockDesc* d, unsigned mask) {
    if (!(mask & 1)) d->full = nullptr;
    if (!(mask & 2)) d->halfH = nullptr;
    if (!(mask & 4)) d->halfV = nullptr;
    if (!(mask & 8)) d->halfHV = nullptr;
}

// Refills both the planes and the source, so nothing from the previous draw carries over into the
// next one.
void FillDraw(SearchPlanes& p, SourceBlock& s, Draw draw, std::mt19937& rng) {
    if (draw == Draw::kRandom) {
        p.FillRandom(rng);
        s.FillRandom(rng);
    } else {
        for (int k = 0; k < 4; ++k) p.Fill(k, 255);
        s.Fill(0);
    }
}

// The case number is 4 * fx + fy, the same numbering as the c loop of ForEveryCase: case 12 is fx
// = 3, fy = 0.
std::string Where(const Partition& part, int fx, int fy, int x, int y) {
    return "size " + std::to_string(part.size) + " partition " + std::to_string(part.index) +
           " case " + std::to_string(4 * fx + fy) + " at (" + std::to_string(x) + ", " +
           std::to_string(y) + ")";
}

// Every source sample holds its own index, so the value found in the pairs layout tells where it
// came from: 136 = 16 * 8 + 8 is row 8, column 8.
TEST(SearchSourcePairs, QuadrantRowPairLayout) {
    SourceBlock s;
    for (int i = 0; i < 256; ++i) s.block[i] = static_cast<uint8_t>(i);
    // Finish builds `pairs` from `block`, so it has to follow any direct write to the block.
    s.Finish();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.pairs[i], i);
        EXPECT_EQ(s.pairs[8 + i], 16 + i);
    }
    EXPECT_EQ(s.pairs[64], 8);
    EXPECT_EQ(s.pairs[128], 128);
    EXPECT_EQ(s.pairs[192], 136);
    EXPECT_EQ(s.pairs[255], 255);
    for (int q = 0; q < 4; ++q) {
        for (int k = 0; k < 4; ++k) {
            for (int h = 0; h < 2; ++h) {
                for (int j = 0; j < 8; ++j) {
                    // Traced for the last byte: q = 3, k = 3, h = 1, j = 7 is pairs index 192 + 48
                    // + 8 + 7 = 255, and it maps to row 8 + 6 + 1 = 15, column 8 + 7 = 15, which
                    // is block index 255.
                    const int row = 8 * (q / 2) + 2 * k + h;
                    const int col = 8 * (q % 2) + j;
                    ASSERT_EQ(s.pairs[64 * q + 16 * k + 8 * h + j], s.block[16 * row + col])
                        << "quadrant " << q << " pair " << k << " half " << h << " column " << j;
                }
            }
        }
    }
}

// The one-position kernel takes the pointer itself; this wrapper gives it the pointer-array
// signature of SadPositionsFn so that it fits in the same table as the others.
void Sad16x16x1Entry(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    Sad16x16x1Sse2(c[0], d, r);
}

// `count` is both the number of candidate pointers the kernel may read and the number of slots it
// must write; `size` selects the partitions it is run on.
struct PositionsKernel {
    const char* name;
    SadPositionsFn fn;
    int size;
    int count;
};

TEST(SearchExplicitSad, EveryCandidateSlotAgainstPlainSad) {
    const PositionsKernel kernels[] = {
        {"Sad16x16x4Sse2", Sad16x16x4Sse2, 0, 4},
        {"Sad16x16x1Sse2", Sad16x16x1Entry, 0, 1},
        {"HexagonStepSadKernels[0]", HexagonStepSadKernels[0], 0, 3},
        {"HexagonStepSadKernels[1]", HexagonStepSadKernels[1], 1, 3},
        {"HexagonStepSadKernels[2]", HexagonStepSadKernels[2], 2, 3},
        {"HexagonStepSadKernels[3]", HexagonStepSadKernels[3], 3, 3},
    };
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed());
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (const PositionsKernel& k : kernels) {
        SCOPED_TRACE(k.name);
        for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
            FillDraw(p, s, draw, rng);
            for (int part = 0; part < kShapePartsPerMb[k.size]; ++part) {
                Partition pt = MakePartition(p, s, k.size, part, 1, 1);
                // The kernels take positions, not the block or the planes.
                pt.d.x = pt.d.y = 1 << 20;
                // With these null and the block position set far outside the planes, a correct SAD
                // can come only from the candidate pointers, the stride and the source.
                pt.d.full = pt.d.halfH = pt.d.halfV = pt.d.halfHV = nullptr;
                for (int t = 0; t < 12; ++t) {
                    // Entries from k.count on stay null, so they give a kernel that reads too many
                    // candidates nothing to measure.
                    const uint8_t* cand[8] = {};
                    int xs[4];
                    int ys[4];
                    for (int i = 0; i < k.count; ++i) {
                        // Adding i rotates the corners through the slots: in trial 0 slots 0 to 3
                        // get corners 0 to 3, in trial 1 slot 3 gets a random position. Over 12
                        // trials t + i takes all residues mod 8 for each slot, so each slot meets
                        // all four corners. The right limit kW + 32 - w puts the last column read
                        // at kW + 31, and the lower limit puts the last row at kH + 39.
                        PickPosition(rng, (t + i) % 8 < 4 ? (t + i) % 8 : 4, -32, kW + 32 - pt.w,
                                     -40, kH + 40 - pt.h, &xs[i], &ys[i]);
                        if (t == 11 && i == 1) xs[1] = xs[0], ys[1] = ys[0];  // one pointer twice
                        cand[i] = p.Origin(0) + ys[i] * p.stride() + xs[i];
                    }
                    Slots out;
                    k.fn(cand, &pt.d, out.out());
                    for (int i = 0; i < k.count; ++i) {
                        // The reference is copied out at pitch 16 because the oracle walks it with
                        // the pitch of the source block.
                        uint8_t ref[256];
                        for (int r = 0; r < pt.h; ++r) {
                            for (int c = 0; c < pt.w; ++c)
                                ref[16 * r + c] = p.At(0, xs[i] + c, ys[i] + r);
                        }
                        // The worst draw has a closed form, so its expected value does not depend
                        // on the oracle.
                        const int want = draw == Draw::kWorst ? 255 * pt.w * pt.h
                                                              : OracleSad(ref, pt.src, pt.w, pt.h);
                        ASSERT_EQ(out[i], want) << "partition " << part << " slot " << i << " at ("
                                                << xs[i] << ", " << ys[i] << ") trial " << t;
                    }
                    out.ExpectOnlyWritten(k.count);
                }
            }
        }
    }
}

// The points a pattern search visits around a centre, in slot order. The kernel gets pointers for
// only three of them and has to reach the rest by adding rows.
struct PatternGeometry {
    const char* name;
    int reach;  // rows and columns read around the block
    int slots;
    // {dx, dy} in whole samples; rows from `slots` on are unused.
    int offsets[8][2];
    int entries[3];  // the pointer-array entries read
};
// Entries 3, 4 and 5 are the upper three points. The others lie straight below them: slot 2 (2, 1)
// is two rows under entry 3, slot 1 (0, 2) four rows under entry 4, and slot 0 (-2, 1) two rows
// under entry 5.
constexpr PatternGeometry kHexagon = {
    "hexagon", 2, 6, {{-2, 1}, {0, 2}, {2, 1}, {2, -1}, {0, -2}, {-2, -1}}, {3, 4, 5}};
// Entries 4, 0 and 6 are the top row of the square, left to right; the other five points are one
// or two rows below one of them. The centre has no slot, so a caller must already know its cost.
constexpr PatternGeometry kSquare = {
    "square",
    1,
    8,
    {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}},
    {0, 4, 6}};

// The 16x16 squares of half-side 1, 2, 4 and 8: the unit square's slots, scaled; only entry 0
// points anywhere.
TEST(SearchPatternSad, EverySlotOfEverySquareSide) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 2);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (int k = 0; k < 4; ++k) {
        const int side = 1 << k;
        SCOPED_TRACE(testing::Message() << "half-side " << side);
        for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
            FillDraw(p, s, draw, rng);
            Partition pt = MakePartition(p, s, 0, 0, 1, 0);
            pt.d.full = pt.d.halfH = pt.d.halfV = pt.d.halfHV = nullptr;
            for (int t = 0; t < 10; ++t) {
                int x;
                int y;
                // The limits keep all eight blocks inside the margins: at half-side 8, x ends at
                // 48 + 16 - 8 = 56, and the right-hand blocks then cover columns 64 to 79, the
                // last of the plane. Rows end the same way at kH + 39.
                PickPosition(rng, t, -32 + side, kW + 16 - side, -40 + side, kH + 24 - side, &x,
                             &y);
                const uint8_t* cand[8] = {};
                // Entry 0 is the upper middle point (0, -side). The kernel finds the other seven
                // from this pointer with its own half-side and the stride.
                cand[0] = p.Origin(0) + (y - side) * p.stride() + x;
                Slots out;
                Square16x16SadKernels[k](cand, &pt.d, out.out());
                for (int i = 0; i < 8; ++i) {
                    uint8_t ref[256];
                    // The unit offsets are scaled, so slot 4 at half-side 8 is the block at (-8,
                    // -8) from the centre.
                    const int ox = x + side * kSquare.offsets[i][0];
                    const int oy = y + side * kSquare.offsets[i][1];
                    for (int r = 0; r < 16; ++r) {
                        for (int c = 0; c < 16; ++c) ref[16 * r + c] = p.At(0, ox + c, oy + r);
                    }
                    ASSERT_EQ(out[i], OracleSad(ref, pt.src, 16, 16))
                        << "slot " << i << " centre (" << x << ", " << y << ")";
                }
                out.ExpectOnlyWritten(8);
                // Trial 5 is past the four corners, so its position is random. The window is the
                // bounding box of the eight blocks, and a changed result means the kernel used a
                // sample outside it. The second PerturbOutside with the same window has to undo
                // the first, because the remaining trials use the planes as FillDraw left them.
                if (t == 5) {
                    p.PerturbOutside(x - side, y - side, x + 15 + side, y + 15 + side);
                    Slots again;
                    Square16x16SadKernels[k](cand, &pt.d, again.out());
                    p.PerturbOutside(x - side, y - side, x + 15 + side, y + 15 + side);
                    for (int i = 0; i < 8; ++i) EXPECT_EQ(again[i], out[i]) << i;
                }
            }
        }
    }
}

TEST(SearchPatternSad, EverySlotOfHexagonAndSquare) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 1);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (const PatternGeometry* g : {&kHexagon, &kSquare}) {
        for (int size = 0; size < kPartitionSizeCount; ++size) {
            const SadPositionsFn fn =
                g == &kHexagon ? HexagonSadKernels[size] : SquareSadKernels[size];
            SCOPED_TRACE(testing::Message() << g->name << " size " << size);
            for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
                FillDraw(p, s, draw, rng);
                for (int part = 0; part < kShapePartsPerMb[size]; ++part) {
                    Partition pt = MakePartition(p, s, size, part, 2, 0);
                    pt.d.full = pt.d.halfH = pt.d.halfV = pt.d.halfHV = nullptr;
                    const int m = g->reach;
                    for (int t = 0; t < 10; ++t) {
                        int x;
                        int y;
                        // With the pattern's reach m taken off each side, the outermost blocks end
                        // exactly at the margin. For the hexagon and a 16-wide block x goes up to
                        // 48 + 31 - 16 - 2 + 1 = 62, and 62 + 2 + 15 = 79 is the last column.
                        PickPosition(rng, t, -32 + m, kW + 31 - pt.w - m + 1, -40 + m,
                                     kH + 39 - pt.h - m + 1, &x, &y);
                        // Only the entries the kernel reads point anywhere; each is the
                        // point of the slot with its own number.
                        const uint8_t* cand[8] = {};
                        // The remaining entries stay null, so the kernel cannot lean on a pointer
                        // that the pattern does not promise it.
                        for (int e : g->entries) {
                            cand[e] = p.Origin(0) + (y + g->offsets[e][1]) * p.stride() + x +
                                      g->offsets[e][0];
                        }
                        Slots out;
                        fn(cand, &pt.d, out.out());
                        for (int i = 0; i < g->slots; ++i) {
                            uint8_t ref[256];
                            const int ox = x + g->offsets[i][0];
                            const int oy = y + g->offsets[i][1];
                            for (int r = 0; r < pt.h; ++r) {
                                for (int c = 0; c < pt.w; ++c)
                                    ref[16 * r + c] = p.At(0, ox + c, oy + r);
                            }
                            ASSERT_EQ(out[i], OracleSad(ref, pt.src, pt.w, pt.h))
                                << "partition " << part << " slot " << i << " centre (" << x << ", "
                                << y << ")";
                            if (draw == Draw::kWorst) {
                                ASSERT_EQ(out[i], 255 * pt.w * pt.h);
                            }
                        }
                        out.ExpectOnlyWritten(g->slots);
                        if (t == 5) {
                            // The window is a full rectangle, so samples between the hexagon's
                            // points may be read even where no block covers them. The planes must
                            // be restored before the next trial: in the worst draw it still
                            // expects exactly 255 * w * h.
                            p.PerturbOutside(x - m, y - m, x + pt.w - 1 + m, y + pt.h - 1 + m);
                            Slots again;
                            fn(cand, &pt.d, again.out());
                            p.PerturbOutside(x - m, y - m, x + pt.w - 1 + m, y + pt.h - 1 + m);
                            for (int i = 0; i < g->slots; ++i) EXPECT_EQ(again[i], out[i]) << i;
                        }
                    }
                }
            }
        }
    }
}

// Runs a vector kernel over every partition, case and trial; check(part, fx, fy, X, Y, mv).
template <typename Check>
void ForEveryCase(SearchPlanes& p, SourceBlock& s, std::mt19937& rng, int reach, bool byWidth,
                  const Check& check) {
    // The first two macroblocks run trials 0 to 3, the corners, and the other four run trials 4
    // and 5, at random positions. For each partition and case that makes 2 * 4 + 4 * 2 = 16 calls.
    for (int mb = 0; mb < 6; ++mb) {
        for (Partition& pt : AllPartitions(p, s, mb % 3, mb / 3, byWidth)) {
            for (int c = 0; c < 16; ++c) {
                const int fx = c >> 2;
                const int fy = c & 3;
                for (int t = mb < 2 ? 0 : 4; t < (mb < 2 ? 4 : 6); ++t) {
                    int x;
                    int y;
                    // The right and lower limits leave room for the one extra column and row that
                    // averaging may need: the last column read is x + w = kW + 31. Rows start at
                    // -32 and not at -40 because the half-sample planes begin there. `reach` moves
                    // the upper left limit inward for kernels that also read at x - 1 and y - 1.
                    PickPosition(rng, t, -32 + reach, kW + 31 - pt.w, -32 + reach, kH + 31 - pt.h,
                                 &x, &y);
                    // The vector is relative to the partition, in quarter samples. With d.x = 16,
                    // x = -32 and fx = 3 it is 4 * -48 + 3 = -189; an arithmetic shift by 2 gives
                    // back -48 and the low two bits give back 3.
                    const uint32_t mv = PackMv(4 * (x - pt.d.x) + fx, 4 * (y - pt.d.y) + fy);
                    check(pt, fx, fy, x, y, mv);
                }
            }
        }
    }
}

TEST(SearchSubpelSad, EveryCaseAndPartitionAgainstH264QuarterSamples) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 2);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
        FillDraw(p, s, draw, rng);
        int perturbed = 0;
        ForEveryCase(p, s, rng, 0, true,
                     [&](Partition& pt, int fx, int fy, int x, int y, uint32_t mv) {
                         // A copy, because the same partition is used for all 16 cases and the
                         // next one may need a plane that this one clears.
                         SearchBlockDesc d = pt.d;
                         KeepPlanes(&d, CasePlanes(fx, fy));
                         Slots out;
                         SubpelSadKernels[pt.size](mv, &d, out.out());
                         // PackMv keeps x in the low half and y in the high half; the int16_t
                         // casts restore the signs. The oracle takes the position of the partition
                         // plus the undivided vector.
                         const int want =
                             OracleSubpelSad(p, pt.d.x, pt.d.y, static_cast<int16_t>(mv),
                                             static_cast<int16_t>(mv >> 16), pt.w, pt.h, pt.src);
                         ASSERT_EQ(out[0], want) << Where(pt, fx, fy, x, y);
                         if (draw == Draw::kWorst) {
                             // Averaging 255 with 255 gives 255, so this holds for every fraction,
                             // not just for the whole-sample case.
                             ASSERT_EQ(out[0], 255 * pt.w * pt.h);
                         }
                         out.ExpectOnlyWritten(1);
                         // Every seventh call is repeated with the outside changed. Seven shares
                         // no factor with the 16 cases or their 4 or 2 trials, so the repeats move
                         // through all the cases instead of hitting the same ones. The worst draw
                         // skips this and does not count.
                         if (draw == Draw::kRandom && ++perturbed % 7 == 0) {
                             // One column and one row more than the block on the right and below:
                             // the second sample of an average can lie there. The same window
                             // serves all cases, also those that need less.
                             p.PerturbOutside(x, y, x + pt.w, y + pt.h);
                             Slots again;
                             SubpelSadKernels[pt.size](mv, &d, again.out());
                             p.PerturbOutside(x, y, x + pt.w, y + pt.h);
                             ASSERT_EQ(again[0], out[0])
                                 << "read outside the window, " << Where(pt, fx, fy, x, y);
                         }
                     });
    }
}

TEST(SearchSubpelSad, VectorSplitRoundsTowardMinusInfinity) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 3);
    p.FillRandom(rng);
    s.FillRandom(rng);
    // The partition sits at (16, 16), so the whole-sample part of a vector is added to 16 in both
    // directions.
    const Partition pt = MakePartition(p, s, 0, 0, 1, 1);
    // x = -1: column x - 1, fraction 3 (case 12); x = -4: column x - 1, case 0; y = -2: row
    // y - 1, case 2.
    const struct {
        // The last case needs rounding down in both directions: -5 is -2 whole samples and
        // fraction 3, -6 is -2 and fraction 2, hence (14, 14). Rounding toward zero would give -1
        // and land on 15.
        int mvx, mvy, col, row;
    } cases[] = {{-1, 0, 15, 16}, {-4, 0, 15, 16}, {0, -2, 16, 15}, {-5, -6, 14, 14}};
    for (const auto& c : cases) {
        Slots out;
        SubpelSad16x16Sse2(PackMv(c.mvx, c.mvy), &pt.d, out.out());
        // The oracle gets the position already split, with a vector of fractions only, so it
        // cannot share a mistake in splitting negative vectors with the kernel.
        EXPECT_EQ(out[0], OracleSubpelSad(p, c.col, c.row, c.mvx & 3, c.mvy & 3, 16, 16, pt.src))
            << c.mvx << ", " << c.mvy;
    }
}

TEST(SearchPartitionSad, NineSlotsOfTheZeroVectorAndOfAHeldPrediction) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 4);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
        FillDraw(p, s, draw, rng);
        for (int mb = 0; mb < 6; ++mb) {
            const int x = 16 * (mb % 3);
            const int y = 16 * (mb / 3);
            // No pairs layout is supplied: these kernels must measure the 8-wide partitions from
            // the pitch-16 block as well.
            SearchBlockDesc d = p.Desc(x, y, s.block, nullptr);
            KeepPlanes(&d, 1);
            alignas(16) uint8_t pred[256];
            // In the random draw the prediction has nothing to do with the planes, so a held
            // result that matches can only have been measured from `pred`.
            for (uint8_t& v : pred) v = draw == Draw::kWorst ? 255 : static_cast<uint8_t>(rng());
            Slots zero;
            Slots held;
            SadPartitions16x16ZeroMvSse2(&d, zero.out());
            // The plane is cleared only after the zero-vector kernel has used it; the
            // held-prediction kernel must work without it.
            d.full = nullptr;
            SadPartitions16x16Sse2(&d, pred, held.out());
            for (int size = 0; size < kPartitionSizeCount; ++size) {
                for (int k = 0; k < kShapePartsPerMb[size]; ++k) {
                    const int px = PartitionOffsetX(size, k);
                    const int py = PartitionOffsetY(size, k);
                    const int w = kShapeWidth[size];
                    const int h = kShapeHeight[size];
                    uint8_t ref[256];
                    for (int r = 0; r < h; ++r) {
                        for (int c = 0; c < w; ++c)
                            ref[16 * r + c] = p.At(0, x + px + c, y + py + r);
                    }
                    const uint8_t* src = s.block + 16 * py + px;
                    // The slots in use are 0, then 4 and 5, then 8 and 9, then 12 to 15, which is
                    // four per size with the index added. The seven left over are the holes named
                    // in the ExpectOnlyWritten calls below.
                    const int slot = PartitionSlot(size, k);
                    EXPECT_EQ(zero[slot], OracleSad(ref, src, w, h)) << "zero mv slot " << slot;
                    EXPECT_EQ(held[slot], OracleSad(pred + 16 * py + px, src, w, h))
                        << "held slot " << slot;
                    if (draw == Draw::kWorst) {
                        EXPECT_EQ(zero[slot], 255 * w * h);
                    }
                }
            }
            zero.ExpectOnlyWritten(16, {1, 2, 3, 6, 7, 10, 11});
            held.ExpectOnlyWritten(16, {1, 2, 3, 6, 7, 10, 11});
        }
    }
}

TEST(SearchPartitionSad, KeptPredictionIsTheH264PredictionItMeasures) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 5);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
        FillDraw(p, s, draw, rng);
        ForEveryCase(
            p, s, rng, 0, true, [&](Partition& pt, int fx, int fy, int x, int y, uint32_t mv) {
                // The kernel under test handles only the whole macroblock. This returns from the
                // lambda, not from the test, and the sweep goes on with the next call; a failed
                // ASSERT inside these lambdas does the same.
                if (pt.size != 0) return;
                // The last 16 bytes are a guard: they must still hold the fill value after the
                // kernel has written its 256 samples.
                alignas(16) uint8_t pred[256 + 16];
                std::memset(pred, 0xA5, sizeof pred);
                Slots kept;
                Slots plain;
                Slots table;
                // This call must come first, since SadPartitions16x16Sse2 below measures the
                // prediction it leaves in `pred`. Three routes to one SAD are compared: predicting
                // and keeping, predicting only, and measuring the kept samples.
                SubpelPredictSad16x16Sse2(mv, &pt.d, pred, kept.out());
                SubpelSad16x16Sse2(mv, &pt.d, plain.out());
                SadPartitions16x16Sse2(&pt.d, pred, table.out());
                uint8_t want[256];
                OraclePrediction(p, pt.d.x, pt.d.y, static_cast<int16_t>(mv),
                                 static_cast<int16_t>(mv >> 16), 16, 16, want);
                for (int i = 0; i < 256; ++i) {
                    ASSERT_EQ(pred[i], want[i]) << "sample (" << i % 16 << ", " << i / 16 << "), "
                                                << Where(pt, fx, fy, x, y);
                }
                for (int i = 256; i < 272; ++i) ASSERT_EQ(pred[i], 0xA5) << "wrote past the buffer";
                ASSERT_EQ(kept[0], OracleSad(want, pt.src, 16, 16)) << Where(pt, fx, fy, x, y);
                ASSERT_EQ(kept[0], plain[0]);
                ASSERT_EQ(table[0], kept[0]);
                kept.ExpectOnlyWritten(1);
            });
    }
}

// {dx, dy} in quarter samples and in slot order: half a sample up, down, left and right.
constexpr int kNeighbourOffsets[4][2] = {{0, -2}, {0, 2}, {-2, 0}, {2, 0}};

TEST(SearchNeighbourSad, FourHalfSampleNeighboursOfEveryCase) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 6);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    for (Draw draw : {Draw::kRandom, Draw::kWorst}) {
        FillDraw(p, s, draw, rng);
        int perturbed = 0;
        // Reach 1, because the half sample to the left of or above a whole position lies at x - 1
        // or y - 1.
        ForEveryCase(
            p, s, rng, 1, true, [&](Partition& pt, int fx, int fy, int x, int y, uint32_t mv) {
                const int mvx = static_cast<int16_t>(mv);
                const int mvy = static_cast<int16_t>(mv >> 16);
                SearchBlockDesc d = pt.d;
                unsigned planes = 0;
                for (const auto& o : kNeighbourOffsets) {
                    // The union over the four neighbours, without the centre. At a whole position
                    // the fractions are (0, 2) twice and (2, 0) twice, so only halfV and halfH
                    // remain and the full plane is null.
                    planes |= CasePlanes((mvx + o[0]) & 3, (mvy + o[1]) & 3);
                }
                KeepPlanes(&d, planes);
                Slots out;
                SubpelNeighbourSadKernels[pt.size](mv, &d, out.out());
                for (int i = 0; i < 4; ++i) {
                    const int want =
                        OracleSubpelSad(p, pt.d.x, pt.d.y, mvx + kNeighbourOffsets[i][0],
                                        mvy + kNeighbourOffsets[i][1], pt.w, pt.h, pt.src);
                    ASSERT_EQ(out[i], want) << "slot " << i << ", " << Where(pt, fx, fy, x, y);
                    if (draw == Draw::kWorst) {
                        ASSERT_EQ(out[i], 255 * pt.w * pt.h);
                    }
                }
                out.ExpectOnlyWritten(4);
                const uint8_t* first[4];
                const uint8_t* second[4];
                // Takes pt.d and not d: the centre may lie on a plane that no neighbour uses and
                // that is null in d.
                const uint32_t averaged = SubpelPlanePointers(mv, &pt.d, first, second);
                // Two planes are averaged exactly when one of the fractions is odd. With both
                // even, the sample is on a single plane and `second` is not looked at.
                ASSERT_EQ(averaged, static_cast<uint32_t>((fx | fy) & 1));
                ASSERT_EQ(first[1], first[0] + pt.d.stride);
                if (averaged) {
                    ASSERT_EQ(second[1], second[0] + pt.d.stride);
                }
                if (draw == Draw::kRandom && ++perturbed % 7 == 0) {
                    // One sample wider than the block on all four sides, as the neighbours go half
                    // a sample each way.
                    p.PerturbOutside(x - 1, y - 1, x + pt.w, y + pt.h);
                    Slots again;
                    SubpelNeighbourSadKernels[pt.size](mv, &d, again.out());
                    p.PerturbOutside(x - 1, y - 1, x + pt.w, y + pt.h);
                    for (int i = 0; i < 4; ++i) {
                        ASSERT_EQ(again[i], out[i]) << "read outside, " << Where(pt, fx, fy, x, y);
                    }
                }
            });
    }
}

// The worst 16x16 sign pattern on the full plane and its complement as source: differences of
// magnitude 255 whose SATD (130560) exceeds 16 bits.
void FillWorstSatd(SearchPlanes& p, SourceBlock& s, int bx, int by) {
    // Plane minus source is -255 where the pattern is negative and 255 elsewhere, so both buffers
    // are needed to reach the full range of differences.
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
            const bool negative = WorstSignNegative(r, c);
            p.At(0, bx + c, by + r) = negative ? 0 : 255;
            s.block[16 * r + c] = negative ? 255 : 0;
        }
    }
    s.Finish();
}

uint32_t ExpectedSubpelSatd(const SearchPlanes& p, const Partition& pt, uint32_t mv) {
    uint8_t pred[256];
    OraclePrediction(p, pt.d.x, pt.d.y, static_cast<int16_t>(mv), static_cast<int16_t>(mv >> 16),
                     pt.w, pt.h, pred);
    // The kernels store 16 bits and saturate. The cap can matter only for 16x16: an 8x8 block
    // reaches at most 32640 and two of them 65280.
    return std::min(OracleSatdOf(pred, pt.src, pt.w, pt.h), 65535u);
}

TEST(SearchSubpelSatd, EveryCaseAndPartitionAgainstHadamardOfH264Prediction) {
    // The 16x16 SATD kernel measures only while the switch is 1; with other values it stores 65535
    // and the comparisons below would fail.
    SimdSwitch on(1);
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 7);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    // Random planes; then every plane 255 against a source in the worst sign pattern (0 and
    // 255), whose 16x16 SATD exceeds 65535 in every case.
    for (int pass = 0; pass < 2; ++pass) {
        p.FillRandom(rng);
        s.FillRandom(rng);
        if (pass == 1) {
            for (int k = 0; k < 4; ++k) p.Fill(k, 255);
            // Differences are 0 or 255 here, half the worst pattern plus a constant. Each 4x4
            // block then gives 4590 or 5100, so the macroblock has at least 16 * 4590 = 73440,
            // still above 65535.
            for (int i = 0; i < 256; ++i) s.block[i] = WorstSignNegative(i / 16, i % 16) ? 255 : 0;
            s.Finish();
        }
        int perturbed = 0;
        ForEveryCase(
            p, s, rng, 0, false, [&](Partition& pt, int fx, int fy, int x, int y, uint32_t mv) {
                SearchBlockDesc d = pt.d;
                // Cleared for all sizes: the SATD kernels take the source at pitch 16 whatever the
                // width.
                d.sourcePairs = nullptr;
                KeepPlanes(&d, CasePlanes(fx, fy));
                Slots out;
                SubpelSatdKernels[pt.size](mv, &d, out.out());
                const uint32_t want = ExpectedSubpelSatd(p, pt, mv);
                ASSERT_EQ(out[0], want) << Where(pt, fx, fy, x, y);
                if (pass == 1 && pt.size == 0) {
                    ASSERT_EQ(out[0], 65535);
                }
                out.ExpectOnlyWritten(1);
                if (pass == 0 && ++perturbed % 7 == 0) {
                    p.PerturbOutside(x, y, x + pt.w, y + pt.h);
                    Slots again;
                    SubpelSatdKernels[pt.size](mv, &d, again.out());
                    p.PerturbOutside(x, y, x + pt.w, y + pt.h);
                    ASSERT_EQ(again[0], out[0]) << "read outside, " << Where(pt, fx, fy, x, y);
                }
            });
    }
}

TEST(SearchSubpelSatd, WorstSignPatternSaturatesOnlyTheWholeMacroblock) {
    SimdSwitch on(1);
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 8);
    p.FillRandom(rng);
    FillWorstSatd(p, s, 16, 16);
    // Whole-sample vector (0, 0) at macroblock (1, 1): 130560 for 16x16 would wrap to 65024.
    const uint32_t expected[4] = {65535, 65280, 65280, 32640};
    for (int size = 0; size < kPartitionSizeCount; ++size) {
        // Index 0 is enough, since the pattern is equally bad in every 4x4 block: 8160 each, so 4
        // blocks make 32640 and 8 make 65280, which still fits and must be exact.
        const Partition pt = MakePartition(p, s, size, 0, 1, 1, false);
        Slots out;
        SubpelSatdKernels[size](0, &pt.d, out.out());
        EXPECT_EQ(out[0], expected[size]) << "size " << size;
    }
}

TEST(SearchSubpelSatd, WholeMacroblockKernelStores65535UnlessSwitchIsOne) {
    SearchPlanes p(kW, kH);
    SourceBlock s;
    std::mt19937 rng(Seed() + 9);
    p.FillRandom(rng);
    s.FillRandom(rng);
    const Partition whole = MakePartition(p, s, 0, 0, 1, 0, false);
    const Partition quad = MakePartition(p, s, 3, 0, 1, 0, false);
    // Two values other than 1, so the test shows that 1 is required and not merely something
    // nonzero.
    for (int32_t value : {0, 999}) {
        SimdSwitch sw(value);
        for (int c = 0; c < 16; ++c) {
            // One sample right and one up, plus the fraction, which goes through all 16 cases; the
            // block starts in the margin at row -1.
            const uint32_t mv = PackMv(4 + (c >> 2), -4 + (c & 3));
            Slots out;
            SubpelSatd16x16Sse2(mv, &whole.d, out.out());
            EXPECT_EQ(out[0], 65535) << "switch " << value << " case " << c;
            out.ExpectOnlyWritten(1);
            Slots measured;
            // The 8x8 kernel has to give real values whatever the switch says; the fallback to
            // 65535 belongs to the whole-macroblock kernel.
            SubpelSatd8x8Sse2(mv, &quad.d, measured.out());
            EXPECT_EQ(measured[0], ExpectedSubpelSatd(p, quad, mv)) << "switch " << value;
        }
    }
}

// A reference Picture over the guarded planes: its half-sample planes' first bytes are the
// blocks themselves (sample (0, 0) 32 rows and 32 columns in).
struct PictureOverPlanes {
    Picture pic{};
    HalfPelCache cache{};
    explicit PictureOverPlanes(SearchPlanes& p) {
        pic.pictureBuffer.alignedWidth = static_cast<uint32_t>(p.width());
        pic.pictureBuffer.alignedHeight = static_cast<uint32_t>(p.height());
        pic.pictureBuffer.lumaStride = static_cast<uint32_t>(p.stride());
        // Points at a member of this same object, so it must not be copied or moved, and it has to
        // outlive the calls that use `pic`.
        pic.pictureBuffer.halfPelCache[0] = &cache;
        cache.lumaOrigin = const_cast<uint8_t*>(p.Origin(0));
        // Plane 0 is the luma plane, already given by its sample (0, 0) above; cache planes 0 to 2
        // are planes 1 to 3 here and are given by their first byte instead.
        for (int k = 0; k < 3; ++k) cache.planes[k] = p.Block(k + 1);
    }
};

// Quadrant bits a partition selects.
unsigned QuadrantsOf(uint32_t size, uint32_t index) {
    // Bits go in raster order: 0 top left, 1 top right, 2 bottom left, 3 bottom right. Size 1,
    // index 1 is the lower half, 0xC; size 2, index 1 is the right half, 0xA. An index above 3 at
    // size 3 selects nothing, while an unknown size selects all four.
    switch (size) {
        case 1:
            return index == 1 ? 0xC : 0x3;
        case 2:
            return index == 1 ? 0xA : 0x5;
        case 3:
            return index <= 3 ? 1u << index : 0;
        default:
            return 0xF;
    }
}

TEST(SearchSatdQpel, ClampedQuadrantSatdsOfEveryCaseAndPartition) {
    SearchPlanes p(kW, kH);
    std::mt19937 rng(Seed() + 10);
    SCOPED_TRACE(testing::Message() << "seed " << Seed());
    PictureOverPlanes ref(p);
    uint8_t sourceBuffer[257];
    uint8_t* source = sourceBuffer + 1;  // any alignment
    const uint32_t sizes[][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0},
                                 {3, 1}, {3, 2}, {3, 3}, {3, 4}, {9, 7}};
    for (int pass = 0; pass < 3; ++pass) {
        p.FillRandom(rng);
        for (int i = 0; i < 256; ++i) source[i] = static_cast<uint8_t>(rng());
        if (pass == 2) {  // the largest quadrant SATD
            for (int k = 0; k < 4; ++k) p.Fill(k, 255);
            for (int i = 0; i < 256; ++i) source[i] = WorstSignNegative(i / 16, i % 16) ? 255 : 0;
        }
        // Pass 1 checks the switched-off result: selected quadrants get 65535 and the others stay
        // untouched.
        SimdSwitch sw(pass == 1 ? 0 : 1);
        for (int t = 0; t < 160; ++t) {
            const uint32_t mbX = static_cast<uint32_t>(Uniform(rng, 0, 2));
            const uint32_t mbY = static_cast<uint32_t>(Uniform(rng, 0, 1));
            // Far outside the clamp range often, and the extreme words.
            int mvx = Uniform(rng, -4 * 80, 4 * 80);
            int mvy = Uniform(rng, -4 * 70, 4 * 70);
            // The four trials pair both extremes of x with both extremes of y.
            if (t < 4) mvx = t & 1 ? 32767 : -32768, mvy = t & 2 ? 32767 : -32768;
            const uint32_t mv = PackMv(mvx, mvy);
            const int lo = -19;
            // The block position is clamped as a whole, and the fraction is kept. For mbX = 2 and
            // mvx = 32767 it is 32 + 8191 = 8223, which becomes 50.
            const int x = std::clamp(16 * static_cast<int>(mbX) + (mvx >> 2), lo, kW + 2);
            const int y = std::clamp(16 * static_cast<int>(mbY) + (mvy >> 2), lo, kH + 2);
            // The second sample of an average is clamped separately: at x = 50 it stays at 50
            // instead of moving to 51, while at -19 it is -18.
            const int x1 = std::min(x + 1, kW + 2);
            const int y1 = std::min(y + 1, kH + 2);
            uint8_t pred[256];
            for (int r = 0; r < 16; ++r) {
                for (int c = 0; c < 16; ++c) {
                    pred[16 * r + c] = static_cast<uint8_t>(
                        QuarterSample(p, x + c, y + r, x1 + c, y1 + r, mvx & 3, mvy & 3));
                }
            }
            for (const auto& sz : sizes) {
                Slots out;
                // The index comes before the size in this call, the reverse of the order in
                // `sizes` and in QuadrantsOf.
                SatdQpel16x16(&ref.pic, &mv, mbX, mbY, source, out.out(), sz[1], sz[0]);
                const unsigned q = QuadrantsOf(sz[0], sz[1]);
                for (int i = 0; i < 4; ++i) {
                    if (!(q >> i & 1)) {
                        EXPECT_EQ(out[i], Slots::kCanary) << "unselected quadrant " << i;
                        continue;
                    }
                    const int off = 128 * (i >> 1) + 8 * (i & 1);
                    int d[64];
                    for (int r = 0; r < 8; ++r) {
                        for (int c = 0; c < 8; ++c) {
                            d[8 * r + c] = pred[off + 16 * r + c] - source[off + 16 * r + c];
                        }
                    }
                    const uint32_t want = pass == 1 ? 65535 : OracleSatd(d, 8, 8, 8);
                    ASSERT_EQ(out[i], want) << "quadrant " << i << " size " << sz[0] << " index "
                                            << sz[1] << " mv (" << mvx << ", " << mvy << ")";
                    if (pass == 2) {
                        ASSERT_LE(out[i], 32640);
                    }
                }
                out.ExpectOnlyWritten(4);
            }
        }
    }
}

// The kernels on the planes the inter core builds for a real picture give the H.264 luma
// prediction computed from its edge-extended samples: the clamp of SatdQpel16x16 changes no
// predicted sample, and a descriptor made from the cache addresses the planes as meant.
TEST(SearchSatdQpel, RealPlanesGiveTheH264PredictionAtAnyVector) {
    SimdSwitch on(1);
    PictureBuffer b{};
    ASSERT_EQ(AllocPictureBuffer(kW, kH, &b, kStructureFrame), Status::kOk);
    FillPlanes(&b, kH, kH / 2, Seed() + 11);
    HalfPelCache* cache = b.halfPelCache[0];
    // The samples are filled in before this point because the half-sample planes are computed from
    // them; later changes to the luma would leave the planes stale.
    ASSERT_EQ(EnsureHalfPelCacheCreated(cache), Status::kOk);
    EnsureHalfPelPlanesBuilt(cache);
    Picture pic{};
    pic.pictureBuffer = b;  // a view; b keeps the storage
    // The zero-vector kernel reads macroblocks of the luma plane with aligned loads.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(cache->lumaOrigin) % 16, 0u);
    ASSERT_EQ(b.lumaStride % 16, 0u);
    const SampleView view = FrameLuma(b);
    // The cache gives half-sample planes by their first byte, so this offset leads to sample (0,
    // 0); lumaOrigin needs no such step.
    const intptr_t halfOrigin = 32 * static_cast<intptr_t>(b.lumaStride) + 32;
    std::mt19937 rng(Seed() + 12);
    alignas(16) uint8_t source[256];
    for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
    for (int t = 0; t < 96; ++t) {
        const uint32_t mbX = static_cast<uint32_t>(Uniform(rng, 0, 2));
        const uint32_t mbY = static_cast<uint32_t>(Uniform(rng, 0, 1));
        // Reaches well past the clamp range on both sides, so the trials include vectors that
        // SatdQpel16x16 has to pull back.
        const int mvx = Uniform(rng, -4 * 60, 4 * 60);
        const int mvy = Uniform(rng, -4 * 50, 4 * 50);
        const uint32_t mv = PackMv(mvx, mvy);
        uint8_t pred[256];
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                pred[16 * r + c] = static_cast<uint8_t>(
                    LumaQpel(view, 16 * static_cast<int>(mbX) + (mvx >> 2) + c,
                             16 * static_cast<int>(mbY) + (mvy >> 2) + r, mvx & 3, mvy & 3));
            }
        }
        Slots out;
        SatdQpel16x16(&pic, &mv, mbX, mbY, source, out.out(), 0, 0);
        for (int i = 0; i < 4; ++i) {
            const int off = 128 * (i >> 1) + 8 * (i & 1);
            int d[64];
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 8; ++c)
                    d[8 * r + c] = pred[off + 16 * r + c] - source[off + 16 * r + c];
            }
            ASSERT_EQ(out[i], OracleSatd(d, 8, 8, 8))
                << "quadrant " << i << " mv (" << mvx << ", " << mvy << ")";
        }
        // Where the builder has computed the planes (to 19 samples around the picture), a
        // descriptor made from the cache gives the descriptor kernels the same prediction.
        const int x = 16 * static_cast<int>(mbX) + (mvx >> 2);
        const int y = 16 * static_cast<int>(mbY) + (mvy >> 2);
        // The descriptor kernels do not clamp, so vectors beyond the computed area are left to
        // SatdQpel16x16 alone.
        if (x < -19 || y < -19 || x > kW + 2 || y > kH + 2) continue;
        SearchBlockDesc d{};
        d.x = 16 * static_cast<int>(mbX);
        d.y = 16 * static_cast<int>(mbY);
        d.stride = static_cast<int32_t>(b.lumaStride);
        d.stride2 = 2 * d.stride;
        d.full = cache->lumaOrigin;
        // Only the half-sample planes get the offset; a descriptor wants sample (0, 0) of all
        // four.
        d.halfH = cache->planes[kHalfPelHorizontal] + halfOrigin;
        d.halfV = cache->planes[kHalfPelVertical] + halfOrigin;
        d.halfHV = cache->planes[kHalfPelCentre] + halfOrigin;
        d.source = source;
        alignas(16) uint8_t kept[256];
        Slots sad;
        SubpelPredictSad16x16Sse2(mv, &d, kept, sad.out());
        ASSERT_EQ(std::memcmp(kept, pred, 256), 0) << "mv (" << mvx << ", " << mvy << ")";
        Slots zero;
        SadPartitions16x16ZeroMvSse2(&d, zero.out());
        Slots atZero;
        SubpelSad16x16Sse2(0, &d, atZero.out());
        // The zero-vector kernel and the general kernel at vector 0 measure the same block by
        // different routes, so slot 0 must match.
        ASSERT_EQ(zero[0], atZero[0]);
    }
    FreePictureBuffer(&b);
}

}  // namespace
}  // namespace zx::test
