// The shape-code table, generated at compile time from the rule that defines it, and the
// macroblock and sub-macroblock type tables transcribed from H.264 Tables 7-13, 7-14, 7-17, 7-18.
#include "base/mb_types.h"

namespace zx {
namespace {

// Turns each shape code into a record telling which partition covers each 4x4 block and where each
// partition starts and how large it is. MakeShapeTable runs MakeShapeRecord for every code, and
// that lays the partitions down one at a time through AddPartition. A running count, passed by
// reference, numbers them, so the order of the calls is the partition order. The constants after
// the builders only shorten the hand-written type tables below.
struct PartPlacement {
    int firstBlock, width, height;
};

// Writes partition number `count` into the record, then advances the count. The placement's first
// block must be its top-left one, since the covered rectangle extends right and down from it.
constexpr void AddPartition(PartitionShapeRecord& r, int& count, PartPlacement p) {
    const int x0 = kBlock4x4X[p.firstBlock];
    const int y0 = kBlock4x4Y[p.firstBlock];
    for (int b = 0; b < 16; ++b) {
        const int x = kBlock4x4X[b];
        const int y = kBlock4x4Y[b];
        // Block coordinates are in 4x4 units, hence the division of the sample sizes by 4. For {8,
        // 16, 8} as partition 1, the lower two block rows get index 1 and offset 16.
        if (x >= x0 && x < x0 + p.width / 4 && y >= y0 && y < y0 + p.height / 4) {
            r.partIndex[b] = static_cast<uint8_t>(count);
            // Indexed by raster position, while partIndex is indexed by block number. The largest
            // value is 16 * 15 = 240, which still fits a byte.
            r.rasterOffset[y * 4 + x] = static_cast<uint8_t>(16 * count);
        }
    }
    r.firstBlock[count] = static_cast<uint8_t>(p.firstBlock);
    r.size[count][0] = static_cast<uint8_t>(p.width);
    r.size[count][1] = static_cast<uint8_t>(p.height);
    ++count;
}

constexpr PartitionShapeRecord MakeShapeRecord(int code) {
    PartitionShapeRecord r{};
    // Block 0 is a valid first block, so unused entries need a different filler; their sizes stay
    // 0.
    for (uint8_t& f : r.firstBlock) f = 0xFF;
    int n = 0;
    // The whole-macroblock codes must be matched before the final branch, which would otherwise
    // read their bits as four quadrant splits.
    if (code == kShapeCode16x16 || code == kShapeCodeDefault) {
        AddPartition(r, n, {0, 16, 16});
    } else if (code == kShapeCode8x16) {
        AddPartition(r, n, {0, 8, 16});
        AddPartition(r, n, {4, 8, 16});
    } else if (code == kShapeCode16x8) {
        AddPartition(r, n, {0, 16, 8});
        AddPartition(r, n, {8, 16, 8});
    } else {
        // Each 8x8 quadrant takes two bits of the code, lowest first, and owns four consecutive
        // blocks. For q = 2, bits 4 and 5 choose the split of blocks 8 to 11.
        for (int q = 0; q < 4; ++q) {
            const int b = 4 * q;
            switch ((code >> (2 * q)) & 3) {
                case kSubSplit8x8:
                    AddPartition(r, n, {b, 8, 8});
                    break;
                case kSubSplit4x8:
                    // Within a quadrant, b + 1 is the block to the right and b + 2 the block
                    // below, so 4x8 halves start one apart and 8x4 halves two apart.
                    AddPartition(r, n, {b, 4, 8});
                    AddPartition(r, n, {b + 1, 4, 8});
                    break;
                case kSubSplit8x4:
                    AddPartition(r, n, {b, 8, 4});
                    AddPartition(r, n, {b + 2, 8, 4});
                    break;
                // The one two-bit value left over means four 4x4 partitions; with all quadrants
                // split this way the count reaches its maximum of 16.
                default:
                    for (int i = 0; i < 4; ++i) AddPartition(r, n, {b + i, 4, 4});
                    break;
            }
        }
    }
    return r;
}

constexpr std::array<PartitionShapeRecord, kShapeCodeCount> MakeShapeTable() {
    std::array<PartitionShapeRecord, kShapeCodeCount> t{};
    // The code itself is the index, so a lookup needs no search or translation.
    for (int c = 0; c < kShapeCodeCount; ++c) t[c] = MakeShapeRecord(c);
    return t;
}

// Packed sizes for the macroblock type rows; the sub-macroblock rows spell out width and height
// instead.
constexpr uint16_t k16x16 = SizeCode(16, 16);
constexpr uint16_t k16x8 = SizeCode(16, 8);
constexpr uint16_t k8x16 = SizeCode(8, 16);
constexpr uint16_t k8x8 = SizeCode(8, 8);
constexpr uint16_t k4x4 = SizeCode(4, 4);

constexpr Shape S16x16 = Shape::k16x16;
constexpr Shape S16x8 = Shape::k16x8;
constexpr Shape S8x16 = Shape::k8x16;
constexpr Shape S8x8 = Shape::k8x8;
constexpr Shape S4x4 = Shape::k4x4;

}  // namespace

// Being constexpr, the table needs no start-up initialisation, and an out-of-bounds write in the
// builders would fail to compile.
constexpr std::array<PartitionShapeRecord, kShapeCodeCount> PartitionShapeTable = MakeShapeTable();

// clang-format off
const MbPartitionTables PartitionTypeTables = {
    // bMbPartType: B_Direct_16x16 as 4x4 direct blocks, then 16x16 x3, 16x8/8x16 pairs, B_8x8.
    {S4x4, S16x16, S16x16, S16x16,
     S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S16x8, S8x16,
     S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S8x8},
    {S8x8, S16x16, S16x16, S16x16,
     S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S16x8, S8x16,
     S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S16x8, S8x16, S8x8},
    {S16x16, S16x8, S8x16, S8x8, S8x8},
    // Table 7-13: P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16, P_8x8, P_8x8ref0.
    {{1, kPredL0, kPredNone, k16x16},
     {2, kPredL0, kPredL0, k16x8},
     {2, kPredL0, kPredL0, k8x16},
     {4, kPredNone, kPredNone, k8x8},
     {4, kPredNone, kPredNone, k8x8}},
    // Table 7-14.
    {{16, kPredDirect, kPredNone, k4x4},  // B_Direct_16x16
     {1, kPredL0, kPredNone, k16x16},     // B_L0_16x16
     {1, kPredL1, kPredNone, k16x16},     // B_L1_16x16
     {1, kPredBi, kPredNone, k16x16},     // B_Bi_16x16
     {2, kPredL0, kPredL0, k16x8},        // B_L0_L0_16x8
     {2, kPredL0, kPredL0, k8x16},        // B_L0_L0_8x16
     {2, kPredL1, kPredL1, k16x8},        // B_L1_L1_16x8
     {2, kPredL1, kPredL1, k8x16},        // B_L1_L1_8x16
     {2, kPredL0, kPredL1, k16x8},        // B_L0_L1_16x8
     {2, kPredL0, kPredL1, k8x16},        // B_L0_L1_8x16
     {2, kPredL1, kPredL0, k16x8},        // B_L1_L0_16x8
     {2, kPredL1, kPredL0, k8x16},        // B_L1_L0_8x16
     {2, kPredL0, kPredBi, k16x8},        // B_L0_Bi_16x8
     {2, kPredL0, kPredBi, k8x16},        // B_L0_Bi_8x16
     {2, kPredL1, kPredBi, k16x8},        // B_L1_Bi_16x8
     {2, kPredL1, kPredBi, k8x16},        // B_L1_Bi_8x16
     {2, kPredBi, kPredL0, k16x8},        // B_Bi_L0_16x8
     {2, kPredBi, kPredL0, k8x16},        // B_Bi_L0_8x16
     {2, kPredBi, kPredL1, k16x8},        // B_Bi_L1_16x8
     {2, kPredBi, kPredL1, k8x16},        // B_Bi_L1_8x16
     {2, kPredBi, kPredBi, k16x8},        // B_Bi_Bi_16x8
     {2, kPredBi, kPredBi, k8x16},        // B_Bi_Bi_8x16
     {4, kPredNone, kPredNone, k8x8}},    // B_8x8
    // Table 7-17: P_L0_8x8, P_L0_8x4, P_L0_4x8, P_L0_4x4.
    {{1, kPredL0, 8, 8}, {2, kPredL0, 8, 4}, {2, kPredL0, 4, 8}, {4, kPredL0, 4, 4}},
    // Table 7-18.
    {{4, kPredDirect, 4, 4},  // B_Direct_8x8
     {1, kPredL0, 8, 8}, {1, kPredL1, 8, 8}, {1, kPredBi, 8, 8},
     {2, kPredL0, 8, 4}, {2, kPredL0, 4, 8}, {2, kPredL1, 8, 4}, {2, kPredL1, 4, 8},
     {2, kPredBi, 8, 4}, {2, kPredBi, 4, 8},
     {4, kPredL0, 4, 4}, {4, kPredL1, 4, 4}, {4, kPredBi, 4, 4}},
    {{1, kPredDirect, 8, 8},
     {1, kPredL0, 8, 8}, {1, kPredL1, 8, 8}, {1, kPredBi, 8, 8},
     {2, kPredL0, 8, 4}, {2, kPredL0, 4, 8}, {2, kPredL1, 8, 4}, {2, kPredL1, 4, 8},
     {2, kPredBi, 8, 4}, {2, kPredBi, 4, 8},
     {4, kPredL0, 4, 4}, {4, kPredL1, 4, 4}, {4, kPredBi, 4, 4}},
};
// clang-format on

}  // namespace zx
