// Every SSE2 packed 4:2:2 converter against its plain form: random, extreme and alternating
// planes, several widths, strides and misalignments, whole destination buffers compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/output_convert.h"

namespace zx {
namespace {

using AnyConvertFn = void (*)(const uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t, uint8_t*, uint32_t, const uint8_t*);

// Gives a converter without a table the signature of those with one by dropping the last argument.
// The converter is a template argument, so each instantiation is an ordinary function whose
// address fits in the case table.
template <ConvertPacked422Fn F>
void NoTable(const uint8_t* l, const uint8_t* c, uint32_t w, uint32_t f, uint32_t e, uint32_t ls,
             uint32_t cs, uint8_t* d, uint32_t ds, const uint8_t*) {
    F(l, c, w, f, e, ls, cs, d, ds);
}

struct ConverterCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores
    // and must be unique.
    const char* name;
    AnyConvertFn plain;
    AnyConvertFn sse2;
};

const ConverterCase kCases[] = {
    {"ConvertToPacked422", NoTable<ConvertToPacked422Plain>, NoTable<ConvertToPacked422Sse2>},
    {"ConvertToPacked422Lut", ConvertToPacked422LutPlain, ConvertToPacked422LutSse2},
    {"ConvertToPacked422Dither", NoTable<ConvertToPacked422DitherPlain>,
     NoTable<ConvertToPacked422DitherSse2>},
    {"ConvertToPacked422DitherLut", ConvertToPacked422DitherLutPlain,
     ConvertToPacked422DitherLutSse2},
};

uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    // Base 0 lets the value be decimal, hexadecimal with 0x or octal with a leading 0.
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20261227u;
}

enum class Fill { kRandom, kZero, kMax, kAlternate };

// Fills the whole vector, padding between rows included. The alternating pattern follows the index
// in the vector, not the row, so its phase at a row start depends on the stride and the alignment
// shift.
void FillPlane(std::vector<uint8_t>& v, Fill fill, std::mt19937& rng) {
    for (size_t i = 0; i < v.size(); ++i) {
        switch (fill) {
            case Fill::kRandom:
                v[i] = static_cast<uint8_t>(rng());
                break;
            case Fill::kZero:
                v[i] = 0;
                break;
            case Fill::kMax:
                v[i] = 255;
                break;
            case Fill::kAlternate:
                v[i] = (i & 1) ? 255 : 0;
                break;
        }
    }
}

class ConvertKernelTest : public ::testing::TestWithParam<ConverterCase> {};

// Runs one converter pair over every shape and fill and compares complete buffers, so writes
// outside the picture count as differences too. The generator is seeded once per test, so each
// converter meets the same sequence of random planes.
TEST_P(ConvertKernelTest, Sse2EqualsPlain) {
    const ConverterCase& k = GetParam();
    const uint32_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<uint8_t> lut(256);
    for (auto& v : lut) v = static_cast<uint8_t>(rng());
    lut[0] = 0;
    lut[255] = 255;

    struct Shape {
        uint32_t width, firstRow, endRow, misalign;
    };
    // Besides multiples of 16 there are widths 20, 30 and 2, which leave a remainder after
    // 16-pixel steps, a width of zero, and first rows other than 0, one of them odd.
    const Shape shapes[] = {
        {16, 0, 2, 0},  {64, 0, 16, 0}, {176, 0, 9, 0},    {96, 6, 70, 0},
        {48, 2, 40, 3}, {32, 0, 66, 5}, {20, 0, 8, 0},     {30, 4, 12, 1},
        {2, 0, 4, 0},   {0, 0, 4, 0},   {128, 62, 130, 0}, {256, 1, 17, 0},
    };
    const Fill fills[] = {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kAlternate};
    int iteration = 0;
    for (const Shape& s : shapes) {
        for (const Fill fill : fills) {
            for (const bool useTable : {false, true}) {
                ++iteration;
                // The misalignment is part of the stride, so alignment also changes from row to
                // row: width 48 with 3 gives a luma stride of 83 and a destination stride of 134.
                const uint32_t lumaStride = s.width + 32 + s.misalign;
                const uint32_t chromaStride = s.width + 48;
                const uint32_t dstStride = 2 * s.width + 32 + 2 * s.misalign;
                // The 16 extra bytes and the spare row leave room for moving the start to an
                // aligned address and then off it again.
                std::vector<uint8_t> luma(16 + static_cast<size_t>(lumaStride) * (s.endRow + 1));
                // Chroma has half as many rows, rounded up by the extra one: an end row of 17
                // gives 17 / 2 + 1 = 9.
                std::vector<uint8_t> chroma(16 +
                                            static_cast<size_t>(chromaStride) * (s.endRow / 2 + 1));
                FillPlane(luma, fill, rng);
                FillPlane(chroma, fill, rng);
                const size_t dstBytes = 64 + static_cast<size_t>(dstStride) * (s.endRow + 2);
                // Equal fill on both sides means bytes that neither form touches compare equal,
                // while a stray write by only one of them stands out unless it happens to write
                // 0xA5.
                std::vector<uint8_t> a(dstBytes, 0xA5), b(dstBytes, 0xA5);
                // 16-byte aligned starting points, then the case's misalignment.
                auto align = [](uint8_t* p) {
                    // The outer mask keeps an aligned pointer in place, where 16 - 0 would
                    // otherwise skip 16 bytes; an address ending in 5 moves on by 11.
                    return p + ((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15);
                };
                const uint8_t* l = align(luma.data()) + s.misalign;
                const uint8_t* c = align(chroma.data()) + s.misalign;
                // Measured on `a` and used for `b` as well, so that the same index means the same
                // pixel in both buffers.
                const size_t dstOffset = align(a.data()) - a.data() + s.misalign;
                const uint8_t* table = useTable ? lut.data() : nullptr;
                if (!useTable && (k.plain == ConvertToPacked422LutPlain ||
                                  k.plain == ConvertToPacked422DitherLutPlain)) {
                    table = lut.data();  // table forms always need one
                }
                k.plain(l, c, s.width, s.firstRow, s.endRow, lumaStride, chromaStride,
                        a.data() + dstOffset, dstStride, table);
                k.sse2(l, c, s.width, s.firstRow, s.endRow, lumaStride, chromaStride,
                       b.data() + dstOffset, dstStride, table);
                for (size_t i = 0; i < dstBytes; ++i) {
                    if (a[i] != b[i]) {
                        // Signed, so a difference ahead of the destination start gives a negative
                        // offset instead of a huge one. With stride 64, offset 130 is reported as
                        // row 2, byte 2.
                        const long off = static_cast<long>(i) - static_cast<long>(dstOffset);
                        // FAIL leaves the test at the first difference, so one bad row does not
                        // flood the log.
                        FAIL() << k.name << " iteration " << iteration << " width " << s.width
                               << ": first difference at row " << off / long(dstStride) << " byte "
                               << off % long(dstStride) << ": plain " << int(a[i]) << " sse2 "
                               << int(b[i]);
                    }
                }
            }
        }
    }
}

// Names each instance after its converter instead of a number, so a single pair can be selected
// with a test filter.
INSTANTIATE_TEST_SUITE_P(OutputConvert, ConvertKernelTest, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zx
