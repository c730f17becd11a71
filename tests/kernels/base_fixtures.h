// Fixtures of the base layer's kernel pairs: packed 4:2:2 output conversion, picture import,
// the direct partition list, the encoder's macroblock record store and the squared error of
// sample rows.
#pragma once

#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "base/motion_storage.h"
#include "base/output_convert.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/picture_import.h"
#include "base/plane_error.h"
#include "tests/kernels/kernel_check.h"

namespace zx::test {

// Converter rows of several widths (multiples of 16 run vector code, others the scalar tail),
// row ranges, strides and misalignments; a table for the lookup forms.
template <typename F>
struct ConvertFixture {
    using Fn = F;
    static constexpr bool kTable = std::is_same_v<Fn, ConvertPacked422LutFn>;
    struct Shape {
        uint32_t width, firstRow, endRow, misalign;
    };
    static constexpr Shape kShapes[] = {
        {16, 0, 2, 0},  {64, 0, 16, 0}, {176, 0, 9, 0},    {96, 6, 70, 0},
        {48, 2, 40, 3}, {32, 0, 66, 5}, {20, 0, 8, 0},     {30, 4, 12, 1},
        {2, 0, 4, 0},   {0, 0, 4, 0},   {128, 62, 130, 0}, {256, 1, 17, 0},
    };
    static constexpr int kIterations = 3 * std::size(kShapes);

    Shape s{};
    uint32_t lumaStride = 0, chromaStride = 0, dstStride = 0;
    std::vector<uint8_t> luma, chroma, dst, lut;
    size_t lumaAt = 0, chromaAt = 0, dstAt = 0;

    static size_t AlignedOffset(const std::vector<uint8_t>& v, uint32_t misalign) {
        return ((16 - (reinterpret_cast<uintptr_t>(v.data()) & 15)) & 15) + misalign;
    }
    void Fill(std::mt19937& rng, Input input, int i) {
        s = kShapes[i % std::size(kShapes)];
        lumaStride = s.width + 32 + s.misalign;
        chromaStride = s.width + 48;
        dstStride = 2 * s.width + 32 + 2 * s.misalign;
        luma.resize(16 + size_t{lumaStride} * (s.endRow + 1));
        chroma.resize(16 + size_t{chromaStride} * (s.endRow / 2 + 1));
        FillSamples(luma.data(), luma.size(), rng, input);
        FillSamples(chroma.data(), chroma.size(), rng, input);
        dst.assign(64 + size_t{dstStride} * (s.endRow + 2), 0xA5);
        lut.resize(256);
        for (uint8_t& v : lut) v = static_cast<uint8_t>(rng());
        lut[0] = 0;
        lut[255] = 255;
        lumaAt = AlignedOffset(luma, s.misalign);
        chromaAt = AlignedOffset(chroma, s.misalign);
        dstAt = AlignedOffset(dst, s.misalign);
    }
    void Run(Fn fn) {
        const uint8_t* l = luma.data() + lumaAt;
        const uint8_t* c = chroma.data() + chromaAt;
        if constexpr (kTable) {
            fn(l, c, s.width, s.firstRow, s.endRow, lumaStride, chromaStride, dst.data() + dstAt,
               dstStride, lut.data());
        } else {
            fn(l, c, s.width, s.firstRow, s.endRow, lumaStride, chromaStride, dst.data() + dstAt,
               dstStride);
        }
    }
    std::vector<Region> Regions() {
        return {RegionOf("dst", dst.data(), dst.size(), dstStride, static_cast<ptrdiff_t>(dstAt)),
                RegionOf("luma", luma.data(), luma.size()),
                RegionOf("chroma", chroma.data(), chroma.size())};
    }
};

// The dithered converter into planar rows: the packed converter's shapes, with luma, Cb and Cr
// destinations of their own.
struct PlanarDitherFixture : ConvertFixture<ConvertPacked422Fn> {
    using Fn = ConvertPlanarDitherFn;
    std::vector<uint8_t> cb, cr;
    uint32_t chromaDstStride = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        ConvertFixture<ConvertPacked422Fn>::Fill(rng, input, i);
        chromaDstStride = s.width / 2 + 8 + s.misalign;
        cb.assign(64 + size_t{chromaDstStride} * (s.endRow / 2 + 1), 0x5A);
        cr.assign(cb.size(), 0xC3);
    }
    void Run(Fn fn) {
        fn(luma.data() + lumaAt, chroma.data() + chromaAt, s.width, s.firstRow, s.endRow,
           lumaStride, chromaStride, dst.data() + dstAt, cb.data() + 3, cr.data() + 5, dstStride,
           chromaDstStride);
    }
    std::vector<Region> Regions() {
        return {
            RegionOf("luma dst", dst.data(), dst.size(), dstStride, static_cast<ptrdiff_t>(dstAt)),
            RegionOf("cb", cb.data(), cb.size()), RegionOf("cr", cr.data(), cr.size())};
    }
};

// Imports of packed 4:2:2 row pairs or planar 4:2:0 images into a picture buffer of several
// widths (vector and scalar paths) and heights (an odd last row); the whole allocation is
// compared.
template <bool kPacked>
struct ImportFixture {
    using Fn = ImportPictureFn;
    static constexpr uint32_t kWidths[] = {16, 48, 64, 100, 176, 30};
    static constexpr uint32_t kRows[] = {2, 16, 15};
    static constexpr int kIterations = std::size(kWidths) * std::size(kRows);

    PictureBuffer b{};
    std::vector<uint8_t> src;
    uint32_t width = 0, rows = 0, rowBytes = 0;

    ImportFixture() = default;
    ImportFixture(const ImportFixture&) = delete;
    ImportFixture& operator=(const ImportFixture&) = delete;
    ~ImportFixture() { FreePictureBuffer(&b); }
    void Fill(std::mt19937& rng, Input input, int i) {
        width = kWidths[i % std::size(kWidths)];
        rows = kRows[(i / std::size(kWidths)) % std::size(kRows)];
        FreePictureBuffer(&b);
        b = PictureBuffer{};
        if (AllocPictureBuffer(width, rows, &b, kStructureEncoder) != Status::kOk) return;
        for (uint32_t k = 0; k < b.bufferSize; ++k) b.buffer[k] = static_cast<uint8_t>(rng());
        // Packed rows hold exactly 2 x width bytes, so the last group must not read beyond.
        rowBytes = kPacked ? 2 * width : width;
        src.resize(kPacked ? size_t{rowBytes} * rows : size_t{width} * rows * 3 / 2);
        FillSamples(src.data(), src.size(), rng, input);
    }
    void Run(Fn fn) {
        if (b.buffer) fn(&b, src.data(), rowBytes, rows, width);
    }
    std::vector<Region> Regions() {
        if (!b.buffer) return {};
        return {RegionOf("picture", b.buffer, b.bufferSize, b.lumaStride)};
    }
};

// The direct list over states holding random or all-ones garbage, both 8x8 inference modes.
struct InitPartitionListFixture {
    using Fn = InitPartitionListFn;
    static constexpr int kIterations = 70;
    alignas(16) MbPredState state;
    Status result = Status::kOk;
    void Fill(std::mt19937& rng, Input input, int i) {
        auto* bytes = reinterpret_cast<uint8_t*>(&state);
        if (input == Input::kWorstCase) {
            std::memset(&state, i % 2 ? 0xFF : 0x00, sizeof state);
        } else {
            for (size_t k = 0; k < sizeof state; ++k) bytes[k] = static_cast<uint8_t>(rng());
        }
        state.direct8x8Inference = static_cast<uint8_t>(i & 1);
    }
    void Run(Fn fn) { result = fn(&state); }
    std::vector<Region> Regions() {
        return {RegionOf("state", reinterpret_cast<const uint8_t*>(&state), sizeof state),
                RegionOf("status", &result, 1)};
    }
};

// The reference-index gather of the skipped-macroblock set-up: records of random bytes, or
// all 0x00 / 0xFF with the indices 255 and 0 (a saturating pack would show).
struct GatherPartitionRefIdxFixture {
    using Fn = GatherPartitionRefIdxFn;
    static constexpr int kIterations = 40;
    alignas(16) PartitionRecord parts[16];
    uint8_t refIdx[2][16];
    void Fill(std::mt19937& rng, Input input, int i) {
        auto* bytes = reinterpret_cast<uint8_t*>(parts);
        for (size_t k = 0; k < sizeof parts; ++k) {
            bytes[k] =
                input == Input::kWorstCase ? (i % 2 ? 0xFF : 0x00) : static_cast<uint8_t>(rng());
        }
        if (input == Input::kWorstCase) {
            for (auto& r : parts) {
                r.refIdxL0 = i % 2 ? 0 : 255;
                r.refIdxL1 = i % 2 ? 255 : 0;
            }
        }
        std::memset(refIdx, 0xA5, sizeof refIdx);
    }
    void Run(Fn fn) { fn(parts, refIdx); }
    std::vector<Region> Regions() { return {RegionOf("refIdx", &refIdx[0][0], sizeof refIdx)}; }
};

// The encoder's record store over a 5 x 3 macroblock slice kept from one draw to the next:
// random records and lists (the worst case of sixteen partitions often), positions one past
// the end, both entropy modes, every field mode and an invalid arena. The row records are
// compared with their list pointers replaced by the lists they point at.
struct SaveMbContextFixture {
    using Fn = SaveMbContextRecordFn;
    static constexpr int kIterations = 140;
    static constexpr uint32_t kW = 5, kH = 3;

    BlockPool pool{};
    Picture* picture = nullptr;
    std::vector<PartitionRecord*> mbRecords = std::vector<PartitionRecord*>(kW * kH, nullptr);
    std::vector<uint8_t> blockOffsets = std::vector<uint8_t>(16 * kW * kH, 0);
    BlockMotionGrid grid{mbRecords.data(), blockOffsets.data()};
    std::vector<MacroblockContextRecord> row = std::vector<MacroblockContextRecord>(kW + 1);
    MbPredState state{};
    MacroblockContextRecord cur{};
    SliceMbContext ctx{};
    uint32_t rowCount[kW + 1] = {};  // records in the list each row record points at
    uint32_t count = 0, arena = 0;
    bool top = false;
    PartitionRecord* result = nullptr;
    std::vector<uint8_t> described;

    SaveMbContextFixture() {
        (void)BlockPoolInit(&pool);
        (void)CreatePicture(&picture, 16 * kW, 16 * kH, kStructureEncoder, 2, &pool);
        ctx.picture = picture;
        ctx.deblockGrid = &grid;
        ctx.predState = &state;
        ctx.curRecord = &cur;
        ctx.widthMbs = kW;
    }
    SaveMbContextFixture(const SaveMbContextFixture&) = delete;
    SaveMbContextFixture& operator=(const SaveMbContextFixture&) = delete;
    ~SaveMbContextFixture() {
        DestroyPicture(picture);
        BlockPoolDestroy(&pool);
    }
    static void RandomBytes(std::mt19937& rng, void* p, size_t n) {
        auto* b = static_cast<uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng());
    }
    void Fill(std::mt19937& rng, Input input, int i) {
        RandomBytes(rng, &cur, sizeof cur);
        cur.motion = state.parts;
        cur.cabac.cabacMotion = nullptr;  // pointers are not random input
        RandomBytes(rng, state.parts, sizeof state.parts);
        count = input == Input::kWorstCase || i % 4 == 0 ? 16 : rng() % 17;
        state.parts[0].shapeCode = static_cast<uint16_t>(rng() % 262);
        state.partCount = static_cast<uint8_t>(count);
        const uint32_t mbAddr = rng() % (kW * kH + 1);  // one past the end now and then
        top = rng() & 1;
        ctx.mbAddr = mbAddr;
        ctx.mbX = mbAddr % kW;
        ctx.mbY = mbAddr / kW;
        ctx.nb.top = top ? &row[0] : nullptr;
        ctx.cabac = rng() & 1;
        ctx.fieldMode = static_cast<uint8_t>(rng() % 3);
        arena = rng() % 3;  // 2 is not a valid arena
    }
    void Run(Fn fn) {
        result = fn(&ctx, row.data(), arena);
        if (top) rowCount[kW] = rowCount[ctx.mbAddr % kW];
        // A default record stands alone.
        rowCount[ctx.mbAddr % kW] = result && count ? count : 1;
    }
    void Append(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        described.insert(described.end(), b, b + n);
    }
    std::vector<Region> Regions() {
        described.clear();
        described.push_back(result != nullptr);
        if (result) Append(result, count * sizeof(PartitionRecord));
        for (uint32_t x = 0; x <= kW; ++x) {
            MacroblockContextRecord copy;
            std::memcpy(&copy, &row[x], sizeof copy);  // padding included
            copy.motion = nullptr;
            copy.cabac.cabacMotion = nullptr;
            Append(&copy, sizeof copy);
            for (const PartitionRecord* list : {row[x].motion, row[x].cabac.cabacMotion}) {
                if (list) Append(list, rowCount[x] * sizeof(PartitionRecord));
            }
        }
        for (uint32_t m = 0; m < kW * kH; ++m) {
            Append(picture->motion.motionGrid[m], sizeof(PartitionRecord));
        }
        for (uint32_t b = 0; b < 16 * kW * kH; ++b) {
            const PartitionRecord* first = mbRecords[b / 16];
            described.push_back(first != nullptr);
            if (first) Append(first + blockOffsets[b] / 16, sizeof *first);
        }
        return {RegionOf("records", described.data(), described.size())};
    }
};

// Squared errors over lengths around the 16-byte blocks and one past the kernel's widening
// interval, odd offsets, sums that start non-zero; the worst case: every pair 255 apart.
struct SquaredErrorEvenOddFixture {
    using Fn = SquaredErrorEvenOddFn;
    static constexpr size_t kLengths[] = {0, 1, 15, 16, 17, 33, 1283, 140001};
    static constexpr int kIterations = 3 * std::size(kLengths);
    std::vector<uint8_t> a, b;
    size_t n = 0;
    uint64_t out[2] = {};
    void Fill(std::mt19937& rng, Input input, int i) {
        n = kLengths[i % std::size(kLengths)];
        a.resize(n + 3);
        b.resize(n + 3);
        FillSamples(a.data(), a.size(), rng, input);
        FillSamples(b.data(), b.size(), rng, input);
        if (input == Input::kWorstCase) {
            for (size_t k = 0; k < a.size(); ++k) b[k] = static_cast<uint8_t>(255 - a[k]);
        }
        out[0] = rng();
        out[1] = uint64_t{rng()} << 32;
    }
    void Run(Fn fn) { fn(a.data() + 1, b.data() + 2, n, out); }
    std::vector<Region> Regions() { return {RegionOf("out", out, 2)}; }
};

}  // namespace zx::test
