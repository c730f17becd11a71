// The owned arrays of a NAL-unit list.
#include "base/memory.h"
#include "bitstream/nal.h"

namespace zx {

void NalUnitListInit(NalUnitList* l) {
    l->capacity = 0;
    l->count = 0;
    l->lengths = nullptr;
    l->starts = nullptr;
}

Status NalUnitListReserve(NalUnitList* l, int32_t n) {
    if (n <= l->capacity) return Status::kOk;
    NalUnitListFree(l);
    l->lengths = static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>(n) * sizeof(int32_t)));
    l->starts = static_cast<uint8_t**>(MemAlloc(static_cast<uint32_t>(n) * sizeof(uint8_t*)));
    if (!l->lengths || !l->starts) {
        NalUnitListFree(l);
        return Status::kNoMemory;
    }
    l->capacity = n;
    return Status::kOk;
}

void NalUnitListFree(NalUnitList* l) {
    MemFree(l->lengths);
    MemFree(l->starts);
    l->lengths = nullptr;
    l->starts = nullptr;
    l->capacity = 0;
}

}  // namespace zx
