// A current macroblock with its four neighbours (and the other macroblock of the left pair),
// their motion lists and the slice's picture-id map, for the motion-vector tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture.h"

namespace zx::test {

inline void ExpectMv(const int16_t mv[2], int x, int y) {
    EXPECT_EQ(mv[0], x);
    EXPECT_EQ(mv[1], y);
}

// The values index both mbs and lists. kNbCount is also the slot of the current macroblock in mbs,
// which is why mbs is one entry longer than lists.
enum Nb { kLeft = 0, kTop, kTopRight, kTopLeft, kLeftOther, kNbCount };

// Fields not set here, shapeCode among them, are zero, so whoever builds a macroblock from these
// records has to set the shape on record 0 afterwards.
inline PartitionRecord Rec(int16_t x0, int16_t y0, uint8_t ref0, int16_t x1 = 0, int16_t y1 = 0,
                           uint8_t ref1 = kRefIdxUnused, uint8_t pred = kPredL0) {
    PartitionRecord r{};
    r.mvL0[0] = x0;
    r.mvL0[1] = y0;
    r.mvL1[0] = x1;
    r.mvL1[1] = y1;
    r.refIdxL0 = ref0;
    r.refIdxL1 = ref1;
    r.predCode = pred;
    return r;
}

// ctx points into the fixture's own members, so a plain copy still refers to the source object.
// Code that copies a fixture has to repoint ctx, the current record's motion and the neighbour
// links before it runs anything on the copy.
struct MvFixture {
    MbInfo info{};
    alignas(16) MbPredState ps{};
    SliceMbContext ctx{};
    MacroblockContextRecord mbs[kNbCount + 1]{};
    alignas(16) PartitionRecord lists[kNbCount][16]{};
    alignas(16) PartitionRecord current[16]{};
    PartitionRecord intra{};
    // Two halves of 33 ids. Entries 32 and 65 stay 0, so index 32 of either list maps to id 0.
    uint8_t refIds[66]{};

    MvFixture() {
        ctx.mbInfo = &info;
        ctx.predState = &ps;
        ctx.curRecord = &mbs[kNbCount];
        mbs[kNbCount].motion = current;
        ctx.widthMbs = 8;
        ctx.refIdxMap = refIds;
        for (int i = 0; i < 32; ++i) {
            refIds[i] = static_cast<uint8_t>(1 + i);         // list 0: ids 1..32
            refIds[33 + i] = static_cast<uint8_t>(101 + i);  // list 1: ids 101..132
        }
        intra.refIdxL0 = intra.refIdxL1 = kRefIdxUnused;
        intra.shapeCode = kShapeCodeDefault;
    }

    // A filled mbs entry is out of reach until its address is in ctx.nb; a neighbour that is not
    // linked counts as missing.
    void Link(Nb n) {
        MacroblockContextRecord* r = &mbs[n];
        switch (n) {
            case kLeft:
                ctx.nb.left = r;
                break;
            case kTop:
                ctx.nb.top = r;
                break;
            case kTopRight:
                ctx.nb.topRight = r;
                break;
            case kTopLeft:
                ctx.nb.topLeft = r;
                break;
            default:
                ctx.nb.leftPairOther = r;
                break;
        }
    }

    // Sixteen 4x4 partitions; block b holds list-0 vector (base + b, -(base + b)) and `ref`.
    void Split4x4(Nb n, int16_t base, uint8_t ref = 0, uint8_t fieldMb = 0) {
        for (int b = 0; b < 16; ++b) {
            const auto v = static_cast<int16_t>(base + b);
            lists[n][b] = Rec(v, static_cast<int16_t>(-v), ref);
        }
        // Has to follow the loop, which replaces the whole record and so zeroes its shapeCode.
        lists[n][0].shapeCode = kShapeCodeAll4x4;
        mbs[n].motion = lists[n];
        mbs[n].cabac.fieldMb = fieldMb;
        Link(n);
    }
    // Only record 0 is written; records 1 to 15 keep what an earlier call left there.
    void Whole(Nb n, const PartitionRecord& r, uint8_t fieldMb = 0) {
        lists[n][0] = r;
        lists[n][0].shapeCode = kShapeCode16x16;
        mbs[n].motion = lists[n];
        mbs[n].cabac.fieldMb = fieldMb;
        Link(n);
    }
    // Intra neighbours share one record, and fieldMb keeps its earlier value.
    void Intra(Nb n) {
        mbs[n].motion = &intra;
        Link(n);
    }

    // The current macroblock: class, type, shape and its partition records.
    void Current(uint8_t mbClass, uint8_t mbType, uint16_t shape, uint32_t count,
                 const PartitionRecord& each) {
        info.mbClass = mbClass;
        info.mbType = mbType;
        info.mbTypeRaw = mbType;
        // Fills all 16 records whatever `count` is, so a test can address any partition. The shape
        // is stored afterwards because this loop overwrites record 0.
        for (uint32_t i = 0; i < 16; ++i) ps.parts[i] = each;
        ps.parts[0].shapeCode = shape;
        ps.partCount = static_cast<uint8_t>(count);
    }
};

// A picture with a motion grid of `mbCount` macroblocks, every one pointing at `fill`.
struct TestPicture {
    std::unique_ptr<Picture> pic = std::make_unique<Picture>();
    std::unique_ptr<PartitionRecord*[]> grid;
    explicit TestPicture(uint32_t mbCount = 64, const PartitionRecord* fill = nullptr)
        : grid(new PartitionRecord*[mbCount]) {
        for (uint32_t i = 0; i < mbCount; ++i) grid[i] = const_cast<PartitionRecord*>(fill);
        // The picture only borrows this pointer: grid, and the records behind `fill`, must live as
        // long as the motion is read.
        pic->motion.motionGrid = grid.get();
        pic->motion.mbCount = mbCount;
    }
    Picture* operator->() { return pic.get(); }
    Picture* get() { return pic.get(); }
};

}  // namespace zx::test
