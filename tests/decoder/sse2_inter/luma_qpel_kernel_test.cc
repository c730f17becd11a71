// The luma quarter-sample kernels of the SSE2 inter drivers against their plain twins (the
// standard's equations sample by sample), with every read confined to the kernel's area (each
// row of the area ends, or starts, at an inaccessible page) and destinations guarded by
// canaries; and against values worked out from H.264 8.4.2.2.1 by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/shape.h"
#include "decoder/sse2_inter/luma_qpel.h"
#include "tests/kernels/kernel_check.h"
#include "tests/support/guarded_plane.h"

namespace zx {
namespace {

using test::GuardedPlane;

enum class Content { kRandom, kExtremes, kFlat };

void FillPlane(GuardedPlane& p, Content c, std::mt19937& rng) {
    const uint8_t flat = static_cast<uint8_t>(rng());
    p.Fill([&](int, int) -> uint32_t {
        switch (c) {
            case Content::kRandom:
                return rng() & 255;
            case Content::kExtremes:
                return rng() & 1 ? 255 : 0;
            case Content::kFlat:
                break;
        }
        return flat;
    });
}

// A destination of `rows` rows `pitch` bytes apart inside canary bytes.
struct Dest {
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> bytes;
    explicit Dest(size_t size) : bytes(size + 2 * kGuard, 0xC5) {}
    uint16_t* at() { return reinterpret_cast<uint16_t*>(bytes.data() + kGuard); }
};

// Bytes of the destination a block of width w writes: row r at r * spacing, w samples of
// sampleBytes each.
std::string UnexpectedWrites(const Dest& d, int w, int rows, int spacing, int sampleBytes = 2) {
    for (size_t i = 0; i < d.bytes.size(); ++i) {
        const ptrdiff_t off = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(Dest::kGuard);
        const bool inside = off >= 0 && off / spacing < rows && off % spacing < sampleBytes * w;
        if (!inside && d.bytes[i] != 0xC5) return "byte " + std::to_string(off) + " written";
    }
    return "";
}

class LumaQpelKernelTest : public ::testing::TestWithParam<const LumaQpelKernel*> {};

// Both forms read only the listed area and write only their rows: with the pitch given, or
// with a wrong one that the fixed-row kernels ignore.
TEST_P(LumaQpelKernelTest, MatchesThePlainFormInsideItsArea) {
    const LumaQpelKernel& k = *GetParam();
    std::mt19937 rng(test::KernelSeed());
    for (const bool atRight : {true, false}) {
        GuardedPlane plane(k.readLeft, k.readRight, k.readTop, k.readBottom, atRight);
        ASSERT_TRUE(plane.ok());
        for (const Content c : {Content::kRandom, Content::kExtremes, Content::kFlat}) {
            for (int draw = 0; draw < 8; ++draw) {
                FillPlane(plane, c, rng);
                const int32_t pitch = k.fixedRows ? 48 : 2 * k.width + 16 * (draw & 1);
                const int spacing = k.fixedRows ? 2 * k.width : pitch;
                const auto size = static_cast<size_t>(spacing) * k.height;
                Dest sse2(size), plain(size);
                k.sse2(sse2.at(), pitch, plane.origin(), plane.pitch());
                k.plain(plain.at(), pitch, plane.origin(), plane.pitch());
                SCOPED_TRACE(testing::Message() << "right " << atRight << " content "
                                                << static_cast<int>(c) << " draw " << draw);
                EXPECT_EQ(sse2.bytes, plain.bytes);
                EXPECT_EQ(UnexpectedWrites(sse2, k.width, k.height, spacing), "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2Inter, LumaQpelKernelTest, ::testing::ValuesIn([] {
                             std::vector<const LumaQpelKernel*> v;
                             for (const LumaQpelKernel& k : kLumaQpelKernels) v.push_back(&k);
                             return v;
                         }()),
                         [](const auto& i) { return std::string(i.param->name); });

const LumaQpelKernel& Kernel(const char* name) {
    for (const LumaQpelKernel& k : kLumaQpelKernels) {
        if (std::strcmp(k.name, name) == 0) return k;
    }
    return kLumaQpelKernels[0];
}

// Sample (0, 0) of a kernel on a plane filled by f.
template <typename F>
uint16_t FirstSample(const LumaQpelKernel& k, F f) {
    GuardedPlane plane(k.readLeft, k.readRight, k.readTop, k.readBottom, true);
    plane.Fill(f);
    alignas(16) uint16_t out[16 * 32];
    k.sse2(out, 2 * k.width, plane.origin(), plane.pitch());
    return out[0];
}

// The half samples clip before anything averages them, and the centre filter's unrounded sum
// does not fit 16 bits.
TEST(LumaQpelKernels, ExtremeWindowsOfTheStandard) {
    // b over E..J = 0, 0, 255, 255, 0, 0 is (10200 + 16) >> 5 clipped to 255, and a averages
    // that 255 with G; over 255, 255, 0, 0, 255, 255 it is -64, clipped to 0.
    const auto peak = [](int x, int) { return x == 0 || x == 1 ? 255 : 0; };
    const auto dip = [](int x, int) { return x == 0 || x == 1 ? 0 : 255; };
    EXPECT_EQ(FirstSample(Kernel("LumaQpel4x4B"), peak), 255);
    EXPECT_EQ(FirstSample(Kernel("LumaQpel4x4A"), peak), 255);
    EXPECT_EQ(FirstSample(Kernel("LumaQpel4x4B"), dip), 0);
    // j over the window that is 255 where the product of the taps is positive: j1 = 475320;
    // its complement gives -214200. A 16-bit second pass would wrap on both.
    constexpr int kTap[6] = {1, -5, 20, 20, -5, 1};
    const auto positive = [&](int x, int y) {
        return x >= -2 && x <= 3 && y >= -2 && y <= 3 && kTap[x + 2] * kTap[y + 2] > 0 ? 255 : 0;
    };
    const auto negative = [&](int x, int y) { return 255 - positive(x, y); };
    for (const char* name : {"LumaQpel4x4J", "LumaQpel8x4J", "LumaQpel8x8J", "LumaQpel8x16J"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FirstSample(Kernel(name), positive), 255);
        EXPECT_EQ(FirstSample(Kernel(name), negative), 0);
    }
    // The byte forms of every shape at j, and at f, i, k and q (which average j with a sample
    // of the same extreme), with the window under each column of the block: the windows drive
    // the centre filter's 16-bit steps to saturation, which must clip as the exact sum does.
    for (int s = 0; s < kShapeCount; ++s) {
        const Shape shape = static_cast<Shape>(s);
        const int w = ShapeWidth(shape);
        for (const int position : {10, 9, 6, 14, 11}) {
            for (int column = 0; column < w; ++column) {
                for (const bool high : {true, false}) {
                    SCOPED_TRACE(::testing::Message() << "shape " << s << " position " << position
                                                      << " column " << column);
                    GuardedPlane plane(-2, 24, -2, 20, true);
                    plane.Fill([&](int x, int y) {
                        const int p = positive(x - column, y);
                        return high ? p : 255 - p;
                    });
                    alignas(16) uint8_t out[256];
                    LumaPredictBytesTable(shape)[position](out, plane.origin(), plane.pitch());
                    if (position == 10) {
                        EXPECT_EQ(out[column], high ? 255 : 0);
                    }
                    alignas(16) uint8_t plain[256];
                    LumaPredictBytesTablePlain(shape)[position](plain, plane.origin(),
                                                                plane.pitch());
                    EXPECT_EQ(out[column], plain[column]);
                }
            }
        }
    }
    // Quarter positions round up: G = 10 and b = 11 (over 10, 10, 10, 11, 11, 11) give a = 11.
    EXPECT_EQ(FirstSample(Kernel("LumaQpel4x4A"), [](int x, int) { return x <= 0 ? 10 : 11; }), 11);
}

// The diagonal kernels by rows and selectors: the plain form's positions e, g, p, r, nothing
// for rows <= 0, rows 16 or 32 bytes apart whatever the pitch; reads within columns -2..15
// (-2..16 with the column selector 3; -2..21 for 16 wide) and rows -2..rows + 2.
TEST(LumaQpelKernels, DiagonalKernelsByRowsAndSelectors) {
    std::mt19937 rng(test::KernelSeed());
    for (const auto* pair : {&kLumaQpelDiag8Pair, &kLumaQpelDiag16Pair}) {
        const int w = pair == &kLumaQpelDiag8Pair ? 8 : 16;
        for (const int rows : {-1, 0, 1, 8, 16}) {
            for (const int rowSelect : {2, 3}) {
                for (const int columnSelect : {2, 3}) {
                    const int right = w == 16 ? 21 : (columnSelect == 3 ? 16 : 15);
                    GuardedPlane plane(-2, right, -2, std::max(rows, 0) + 2, true);
                    FillPlane(plane, Content::kRandom, rng);
                    Dest sse2(2 * w * 16), plain(2 * w * 16);
                    pair->sse2(sse2.at(), 200, plane.origin(), plane.pitch(), rows, rowSelect,
                               columnSelect);
                    pair->plain(plain.at(), 200, plane.origin(), plane.pitch(), rows, rowSelect,
                                columnSelect);
                    SCOPED_TRACE(testing::Message() << pair->name << " rows " << rows << " sel "
                                                    << rowSelect << columnSelect);
                    EXPECT_EQ(sse2.bytes, plain.bytes);
                    EXPECT_EQ(UnexpectedWrites(sse2, w, std::max(rows, 0), 2 * w), "");
                }
            }
        }
    }
}

// Every selection of the drivers (seven shapes by sixteen positions, through LumaQpelBlock, and
// the byte tables) against the plain tables, reading columns -2..max(13, w + 5) and rows -2..h + 2
// at most; a size no partition has, and a phase beyond 15, compute nothing.
TEST(LumaQpelKernels, ShapeTablesMatchThePlainTables) {
    std::mt19937 rng(test::KernelSeed());
    for (int s = 0; s < kShapeCount; ++s) {
        const auto shape = static_cast<Shape>(s);
        const int w = kShapeWidth[s], h = kShapeHeight[s];
        for (const bool atRight : {true, false}) {
            GuardedPlane plane(-2, std::max(13, w + 5), -2, h + 2, atRight);
            for (int pos = 0; pos < 16; ++pos) {
                for (const Content c : {Content::kRandom, Content::kExtremes}) {
                    FillPlane(plane, c, rng);
                    Dest sse2(2 * w * h), plain(2 * w * h);
                    LumaQpelBlock(plane.origin(), plane.pitch(), pos, w, h, sse2.at());
                    LumaPredictTablePlain(shape)[pos](plain.at(), plane.origin(), plane.pitch());
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " position " << pos);
                    EXPECT_EQ(sse2.bytes, plain.bytes);
                    EXPECT_EQ(UnexpectedWrites(sse2, w, h, 2 * w), "");
                    // The byte form: the same values, rows w bytes apart.
                    Dest bytes(w * h), bytesPlain(w * h);
                    LumaPredictBytesTable(shape)[pos](bytes.bytes.data() + Dest::kGuard,
                                                      plane.origin(), plane.pitch());
                    LumaPredictBytesTablePlain(shape)[pos](bytesPlain.bytes.data() + Dest::kGuard,
                                                           plane.origin(), plane.pitch());
                    EXPECT_EQ(bytes.bytes, bytesPlain.bytes);
                    for (int k = 0; k < w * h; ++k) {
                        ASSERT_EQ(bytes.bytes[Dest::kGuard + k], plain.at()[k]) << k;
                    }
                    EXPECT_EQ(UnexpectedWrites(bytes, w, h, w, 1), "");
                }
            }
        }
    }
    GuardedPlane plane(-2, 21, -2, 18, true);
    Dest d(2 * 16 * 16);
    LumaQpelBlock(plane.origin(), plane.pitch(), 3, 16, 4, d.at());
    LumaQpelBlock(plane.origin(), plane.pitch(), 16, 16, 16, d.at());
    EXPECT_EQ(UnexpectedWrites(d, 16, 0, 32), "");
}

}  // namespace
}  // namespace zx
