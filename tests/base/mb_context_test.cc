#include "base/mb_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/picture.h"

namespace zx {
namespace {

// Two row buffers and a slice context; neighbours are named "a<i>" (row above), "c<i>"
// (current row), "s<i>" (encoder row / scratch) or "-" (null).
struct Rows {
    std::vector<MacroblockContextRecord> above, cur;
    MacroblockContextRecord current{};
    SliceMbContext ctx{};

    explicit Rows(uint32_t n) : above(n), cur(n) { ctx.curRecord = &current; }

    std::string Name(const MacroblockContextRecord* r) const {
        if (!r) return "-";
        if (r >= above.data() && r < above.data() + above.size())
            return "a" + std::to_string(r - above.data());
        if (r >= cur.data() && r < cur.data() + cur.size())
            return "c" + std::to_string(r - cur.data());
        return "?";
    }
    // left top topRight topLeft previous leftPairOther
    std::string Links() const {
        const SliceMbContextNeighbours& n = ctx.nb;
        return Name(n.left) + " " + Name(n.top) + " " + Name(n.topRight) + " " + Name(n.topLeft) +
               " " + Name(n.previous) + " " + Name(n.leftPairOther);
    }
};

TEST(SetMbNeighbours, PictureAndSliceEdges) {
    struct Case {
        uint32_t sliceFirst, mbAddr;
        const char* links;
    };
    // Width 4: mbAddr 5 is column 1 of row 1.
    const Case cases[] = {
        {0, 5, "c0 a1 a2 a0 c0 -"},
        {5, 5, "- - - - - -"},  // first macroblock of a slice starting mid-row
        {1, 5, "c0 a1 a2 - c0 -"},
        {2, 5, "c0 - a2 - c0 -"},  // slice starts above right: only topRight above
        {0, 4, "- a0 a1 - a3 -"},  // first column: previous is the end of the row above
        {4, 4, "- - - - - -"},
        {3, 4, "- - - - a3 -"},
        {0, 7, "c2 a3 - a2 c2 -"},  // right edge: no topRight
        {0, 2, "c1 - - - c1 -"},    // first row
        {0, 0, "- - - - - -"},
    };
    for (const Case& c : cases) {
        Rows rows(4);
        rows.ctx.widthMbs = 4;
        rows.ctx.mbAddr = c.mbAddr;
        rows.ctx.mbX = c.mbAddr % 4;
        rows.ctx.nb.leftPairOther = &rows.cur[0];  // cleared by the derivation
        SetMbNeighbours(c.sliceFirst, rows.above.data(), rows.cur.data(), &rows.ctx);
        EXPECT_EQ(rows.Links(), c.links) << "sliceFirst " << c.sliceFirst << " mb " << c.mbAddr;
    }
}

TEST(SetMbNeighbours, ResetsCurrentRecord) {
    for (const int noReset : {0, 1}) {
        Rows rows(2);
        rows.ctx.widthMbs = 2;
        rows.ctx.cabac = 1;
        rows.ctx.cabacNoReset = static_cast<uint8_t>(noReset);
        std::memset(&rows.current, 0x5A, sizeof(rows.current));
        SetMbNeighbours(0, rows.above.data(), rows.cur.data(), &rows.ctx);
        const MacroblockContextRecord& r = rows.current;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(r.intraModes[i] & r.intraModes2[i], 0x22);
        for (const uint8_t b : r.blockCounts) EXPECT_EQ(b, 0);
        if (noReset) {
            EXPECT_EQ(r.cabac.mbClass, 0x5A);
        } else {
            EXPECT_EQ(r.cabac.mbClass, 255);
            EXPECT_EQ(r.cabac.chromaCbp, 255);
            EXPECT_EQ(r.cabac.refIdx[1][15], kRefIdxUnused);
            EXPECT_EQ(r.cabac.mvd[0][3], 0u);
            EXPECT_EQ(r.cabac.cabacMotion, nullptr);
            EXPECT_EQ(r.cabac.cbfMask, 0u);
        }
    }
}

struct MbaffCase {
    uint32_t sliceFirst, mbAddr;
    uint8_t fieldMode;                           // 0: not yet decoded
    uint8_t left, above, aboveRight, aboveLeft;  // neighbour pairs' mb_field_decoding_flag
    const char* links;
    uint8_t bottomField, inferred;
};

// Width 3 pairs (6 records per row); pair column 1 of pair row 1 has addresses 8 and 9.
TEST(SetMbNeighboursMbaff, PairCombinations) {
    const MbaffCase cases[] = {
        // Top macroblock, frame pair: the pairs above give their bottom macroblocks.
        {0, 8, 1, 0, 0, 0, 0, "c0 a3 a5 a1 c1 c1", 0, 0},
        {0, 8, 1, 1, 1, 1, 1, "c0 a3 a5 a1 c1 c1", 0, 0},
        // Top macroblock, field pair: top of a field pair above, bottom of a frame pair.
        {0, 8, 2, 0, 1, 0, 1, "c0 a2 a5 a0 c1 c1", 0, 0},
        {0, 8, 2, 1, 0, 1, 0, "c0 a3 a4 a1 c1 c1", 0, 0},
        // Bottom macroblock, frame pair.
        {0, 9, 1, 0, 0, 0, 0, "c1 c2 - c0 c2 -", 0, 0},
        {0, 9, 1, 1, 0, 0, 0, "c0 c2 - c1 c2 c1", 0, 0},
        // Bottom macroblock, field pair.
        {0, 9, 2, 1, 0, 0, 0, "c1 a3 a5 a1 c2 -", 1, 0},
        {0, 9, 2, 0, 1, 1, 1, "c0 a3 a5 a1 c2 c1", 1, 0},
        // Slice edges: a slice starting at pair 2 (address 4) leaves the pair above out but
        // keeps the pair above right and the left pair.
        {4, 8, 1, 0, 0, 0, 0, "c0 - a5 - c1 c1", 0, 0},
        {4, 9, 2, 0, 0, 0, 0, "c0 - a5 - c2 c1", 1, 0},
        {8, 8, 1, 0, 0, 0, 0, "- - - - - -", 0, 0},
        {8, 9, 1, 0, 0, 0, 0, "- c2 - - c2 -", 0, 0},
        // Not yet decoded: inferred from the left pair, else the pair above, else frame.
        {0, 8, 0, 1, 0, 0, 0, "c0 a3 a5 a1 c1 c1", 0, 2},
        {0, 8, 0, 1, 1, 1, 1, "c0 a2 a4 a0 c1 c1", 0, 2},
        {0, 8, 0, 0, 1, 0, 0, "c0 a3 a5 a1 c1 c1", 0, 1},
        {6, 8, 0, 1, 1, 1, 1, "c0 - - - c1 c1", 0, 2},
        {8, 8, 0, 1, 1, 1, 1, "- - - - - -", 0, 1},
    };
    for (const MbaffCase& c : cases) {
        Rows rows(6);
        rows.ctx.widthMbs = 3;
        rows.ctx.mbAddr = c.mbAddr;
        rows.ctx.mbX = 1;
        rows.ctx.fieldMode = c.fieldMode;
        rows.ctx.inferredFieldMode = 7;
        for (int b = 0; b < 2; ++b) {
            rows.cur[0 + b].cabac.fieldMb = c.left;
            rows.above[2 + b].cabac.fieldMb = c.above;
            rows.above[4 + b].cabac.fieldMb = c.aboveRight;
            rows.above[0 + b].cabac.fieldMb = c.aboveLeft;
        }
        SetMbNeighboursMbaff(c.sliceFirst, rows.above.data(), rows.cur.data(), &rows.ctx,
                             2 + (c.mbAddr & 1));
        SCOPED_TRACE(testing::Message()
                     << "sliceFirst " << c.sliceFirst << " mb " << c.mbAddr << " mode "
                     << int(c.fieldMode) << " L" << int(c.left) << " A" << int(c.above) << " C"
                     << int(c.aboveRight) << " D" << int(c.aboveLeft));
        EXPECT_EQ(rows.Links(), c.links);
        EXPECT_EQ(rows.ctx.bottomField, c.bottomField);
        if (c.fieldMode == 0 && (c.mbAddr & 1) == 0) {
            EXPECT_EQ(rows.ctx.inferredFieldMode, c.inferred);
        }
        if (c.fieldMode != 0) {
            EXPECT_EQ(rows.ctx.inferredFieldMode, 0);
        }
    }
}

TEST(SetMbNeighboursMbaff, PictureEdges) {
    // Bottom of a frame pair in the first pair row: its top is the pair's own top macroblock.
    Rows rows(6);
    rows.ctx.widthMbs = 3;
    rows.ctx.fieldMode = 1;
    rows.ctx.mbAddr = 3;
    SetMbNeighboursMbaff(0, rows.above.data(), rows.cur.data(), &rows.ctx, 3);
    EXPECT_EQ(rows.Links(), "c1 c2 - c0 c2 -");
    // First pair column: no left pair; previous is the last record of the row above.
    rows.ctx.mbAddr = 6;
    SetMbNeighboursMbaff(0, rows.above.data(), rows.cur.data(), &rows.ctx, 0);
    EXPECT_EQ(rows.Links(), "- a1 a3 - a5 -");
    // Last pair column: no pair above right.
    rows.ctx.mbAddr = 10;
    SetMbNeighboursMbaff(0, rows.above.data(), rows.cur.data(), &rows.ctx, 4);
    EXPECT_EQ(rows.Links(), "c2 a5 - a3 c3 c3");
    // The bottom field macroblock inherits the mode inferred at its top macroblock.
    rows.ctx.fieldMode = 0;
    rows.ctx.inferredFieldMode = 2;
    rows.ctx.mbAddr = 11;
    SetMbNeighboursMbaff(0, rows.above.data(), rows.cur.data(), &rows.ctx, 5);
    EXPECT_EQ(rows.ctx.bottomField, 1);
    EXPECT_EQ(rows.Links(), "c2 a5 - a3 c4 c3");
    // Inside the picture, a bottom macroblock of a pair inferred frame by its top macroblock.
    rows.ctx.inferredFieldMode = 1;
    rows.ctx.mbAddr = 9;
    SetMbNeighboursMbaff(0, rows.above.data(), rows.cur.data(), &rows.ctx, 3);
    EXPECT_EQ(rows.ctx.bottomField, 0);
    EXPECT_EQ(rows.Links(), "c1 c2 - c0 c2 -");
}

TEST(SetEncoderMbNeighbours, SingleRowBuffer) {
    struct Case {
        uint32_t sliceFirst, mbAddr;
        const char* links;
    };
    const Case cases[] = {
        {0, 5, "c0 c1 c2 c4 c0"}, {2, 5, "c0 - c2 - c0"},
        {5, 5, "- - - - -"},      {0, 4, "- c0 c1 - c3"},  // topLeft is null with left
        {0, 7, "c2 c3 - c4 c2"},
    };
    for (const Case& c : cases) {
        Rows rows(5);  // widthMbs + 1 records; the buffer is `cur`
        rows.ctx.widthMbs = 4;
        rows.ctx.mbAddr = c.mbAddr;
        rows.ctx.mbX = c.mbAddr % 4;
        rows.ctx.cabac = 1;
        PartitionRecord list[1];
        rows.current.motion = list;
        rows.ctx.nb.leftPairOther = &rows.cur[1];
        SetEncoderMbNeighbours(c.sliceFirst, rows.cur.data(), &rows.ctx);
        const SliceMbContextNeighbours& n = rows.ctx.nb;
        EXPECT_EQ(rows.Name(n.left) + " " + rows.Name(n.top) + " " + rows.Name(n.topRight) + " " +
                      rows.Name(n.topLeft) + " " + rows.Name(n.previous),
                  c.links)
            << c.sliceFirst << " " << c.mbAddr;
        EXPECT_EQ(n.leftPairOther, &rows.cur[1]);  // untouched
        EXPECT_EQ(rows.current.cabac.cabacMotion, list);
    }
}

TEST(LinkNeighbourContexts, MotionFromGrid) {
    PartitionRecord recs[12];
    PartitionRecord* grid[12];
    for (int i = 0; i < 12; ++i) grid[i] = &recs[i];
    MacroblockContextRecord scratch[4]{};
    Picture pic{};
    pic.motion.motionGrid = grid;
    SliceMbContext ctx{};
    ctx.widthMbs = 4;
    ctx.picture = &pic;

    ctx.mbAddr = 5;
    ctx.mbX = 1;
    LinkNeighbourContexts(0, scratch, &ctx);
    EXPECT_EQ(ctx.nb.left, &scratch[0]);
    EXPECT_EQ(scratch[0].motion, &recs[4]);
    EXPECT_EQ(ctx.nb.top->motion, &recs[1]);
    EXPECT_EQ(ctx.nb.topRight->motion, &recs[2]);
    EXPECT_EQ(ctx.nb.topLeft->motion, &recs[0]);

    // First column of the next row: nothing to the left, even after a linked left before.
    ctx.mbAddr = 8;
    ctx.mbX = 0;
    LinkNeighbourContexts(0, scratch, &ctx);
    EXPECT_EQ(ctx.nb.left, nullptr);
    EXPECT_EQ(ctx.nb.topLeft, nullptr);
    EXPECT_EQ(ctx.nb.top->motion, &recs[4]);

    // Slice starting at 7: only the left neighbour is in the slice.
    ctx.mbAddr = 10;
    ctx.mbX = 2;
    LinkNeighbourContexts(7, scratch, &ctx);
    EXPECT_EQ(ctx.nb.left->motion, &recs[9]);
    EXPECT_EQ(ctx.nb.top, nullptr);
    EXPECT_EQ(ctx.nb.topLeft, nullptr);
    EXPECT_EQ(ctx.nb.topRight->motion, &recs[7]);
}

TEST(LinkUpperMbMotionInfo, OnlyPairsAbove) {
    MacroblockContextRecord recs[4]{};
    SliceMbContext ctx{};
    ctx.widthMbs = 3;
    ctx.mbAddr = 8;
    MbCabacFields* out[2] = {nullptr, nullptr};
    LinkUpperMbMotionInfo(2, recs, &ctx, 3, out);
    EXPECT_EQ(out[1], &recs[3].cabac);
    LinkUpperMbMotionInfo(3, recs, &ctx, 3, out);
    EXPECT_EQ(out[1], nullptr);
}

TEST(ResetMbContextRecords, EncoderSliceStart) {
    MacroblockContextRecord recs[3];
    std::memset(recs, 0x11, sizeof(recs));
    ResetMbContextRecords(3, recs);
    for (const MacroblockContextRecord& r : recs) {
        EXPECT_EQ(r.motion, nullptr);
        EXPECT_EQ(r.cabac.cabacMotion, nullptr);
        EXPECT_EQ(r.cabac.lumaCbp, 255);
        EXPECT_EQ(r.cabac.skipped, 0);
        EXPECT_EQ(r.cabac.refIdx[0][0], kRefIdxUnused);
        EXPECT_EQ(r.intraModes[15], 0x22);
    }
    PartitionRecord list[1];
    recs[0].motion = list;
    ResetMbMotionToIntra(&recs[0]);
    EXPECT_EQ(recs[0].cabac.cabacMotion, list);
    recs[1].motion = list;
    recs[1].cabac.mbClass = 3;
    ResetMbContextRecord(0, &recs[1]);
    EXPECT_EQ(recs[1].cabac.mbClass, 3);
    EXPECT_EQ(recs[1].cabac.cabacMotion, nullptr);
}

}  // namespace
}  // namespace zx
