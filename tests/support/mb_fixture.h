// One macroblock's prediction records and a slice context around them, for tests that run
// motion compensation, inter reconstruction or mode decisions on a single macroblock.
#pragma once

#include <cstdint>
#include <memory>

#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"

namespace zx::test {

// A macroblock's prediction state, information, context record with its motion records, and
// two reference lists: what the macroblock contexts of the tests point into.
struct MbRecords {
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    MbInfo info{};
    MacroblockContextRecord rec{};
    alignas(16) PartitionRecord motion[16]{};
    Picture* list0[34]{};
    Picture* list1[34]{};
    MbRecords() { rec.motion = motion; }
    MbRecords(const MbRecords&) = delete;
    MbRecords& operator=(const MbRecords&) = delete;
};

// The slice context of one macroblock of `current` with its partition list, its motion records
// and two reference lists.
struct MbFixture : MbRecords {
    SliceMbContext ctx{};
    explicit MbFixture(Picture* current = nullptr) {
        ctx.picture = current;
        ctx.predState = ps.get();
        ctx.mbInfo = &info;
        ctx.curRecord = &rec;
        ctx.refList0 = list0;
        ctx.refList1 = list1;
    }
    // Partition i: prediction code, reference indices and the vectors of its motion record.
    void Set(uint32_t i, uint32_t predCode, uint8_t r0, uint8_t r1, int16_t mv0x, int16_t mv0y,
             int16_t mv1x = 0, int16_t mv1y = 0) {
        PartitionRecord& p = ps->parts[i];
        p.predCode = static_cast<uint8_t>(predCode);
        p.refIdxL0 = predCode == kPredL1 ? kRefIdxUnused : r0;
        p.refIdxL1 = predCode == kPredL0 ? kRefIdxUnused : r1;
        motion[i].mvL0[0] = mv0x;
        motion[i].mvL0[1] = mv0y;
        motion[i].mvL1[0] = mv1x;
        motion[i].mvL1[1] = mv1y;
    }
    void Shape(uint16_t shapeCode, uint8_t count) {
        ps->parts[0].shapeCode = shapeCode;
        motion[0].shapeCode = shapeCode;
        ps->partCount = count;
    }
};

}  // namespace zx::test
