// The SSE2 picture imports against their plain forms on random sources of several widths,
// with the whole picture allocation compared.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/picture_buffer.h"
#include "base/picture_import.h"

namespace zx {
namespace {

using ImportFn = void (*)(PictureBuffer*, const uint8_t*, uint32_t, uint32_t, uint32_t);

struct ImportCase {
    const char* name;
    ImportFn plain;
    ImportFn sse2;
    // Selects the source layout: two bytes per pixel when set, otherwise a luma plane followed by
    // two quarter-size chroma planes. For 16 x 2 pixels that is 64 or 48 bytes.
    bool packed;
};

class ImportKernelTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportKernelTest, Sse2EqualsPlain) {
    const ImportCase& k = GetParam();
    std::mt19937 rng(1234);
    // Widths 100 and 30 are not multiples of 16, so they leave a tail of 4 and 14 pixels after the
    // last full group of 16. The 15 rows leave an upper row without a partner.
    for (const uint32_t width : {16u, 48u, 64u, 100u, 176u, 30u}) {
        for (const uint32_t rows : {2u, 16u, 15u}) {
            PictureBuffer a{}, b{};
            ASSERT_EQ(AllocPictureBuffer(width, rows, &a, kStructureEncoder), Status::kOk);
            ASSERT_EQ(AllocPictureBuffer(width, rows, &b, kStructureEncoder), Status::kOk);
            // Both pictures start from the same random bytes, so a write outside the imported
            // area, margins included, shows up in the comparison. The fixed seed makes a failure
            // repeatable.
            for (uint32_t i = 0; i < a.bufferSize; ++i) a.buffer[i] = static_cast<uint8_t>(rng());
            std::memcpy(b.buffer, a.buffer, a.bufferSize);
            // Packed rows have exactly 2 x width bytes, so the last group must not overread.
            const uint32_t rowBytes = k.packed ? 2 * width : width;
            std::vector<uint8_t> src(k.packed ? rowBytes * rows : width * rows * 3 / 2);
            for (auto& v : src) v = static_cast<uint8_t>(rng());
            k.plain(&a, src.data(), rowBytes, rows, width);
            k.sse2(&b, src.data(), rowBytes, rows, width);
            EXPECT_EQ(std::memcmp(a.buffer, b.buffer, a.bufferSize), 0)
                << k.name << " width " << width << " rows " << rows;
            FreePictureBuffer(&a);
            FreePictureBuffer(&b);
        }
    }
}

const ImportCase kImports[] = {
    {"ImportPictureRowPairs", ImportPictureRowPairsPlain, ImportPictureRowPairsSse2, true},
    {"ImportPictureRows", ImportPictureRowsPlain, ImportPictureRowsSse2, false},
};

// The kernel's name becomes the test's suffix, so names in the table must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(PictureImport, ImportKernelTest, ::testing::ValuesIn(kImports),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zx
