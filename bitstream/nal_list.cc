// The owned arrays of a NAL-unit list.
#include "base/memory.h"
#include "bitstream/nal.h"

namespace zx {

// Must run before the first NalUnitListReserve or NalUnitListFree, which read the capacity and
// free both pointers. The input fields and the owner's words are not set here.
void NalUnitListInit(NalUnitList* l) {
    l->capacity = 0;
    l->count = 0;
    l->lengths = nullptr;
    l->starts = nullptr;
}

// The list never shrinks: a request within the capacity returns at once and keeps the arrays.
// count is not touched on either path.
Status NalUnitListReserve(NalUnitList* l, int32_t n) {
    if (n <= l->capacity) return Status::kOk;
    NalUnitListFree(l);
    l->lengths = static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>(n) * sizeof(int32_t)));
    l->starts = static_cast<uint8_t**>(MemAlloc(static_cast<uint32_t>(n) * sizeof(uint8_t*)));
    // One allocation may have succeeded; freeing both keeps capacity 0 and the pointers null, so a
    // later call can try again.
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

// The extra one is for the unit that the division does not cover: 10 bytes of Annex B give 10 / 3
// + 1 = 4.
int32_t MaxNalUnitsIn(uint32_t size, int32_t framing) {
    uint32_t perUnit = 3;  // Annex B: the shortest start code
    if (framing == kFramingLength1) perUnit = 1;
    if (framing == kFramingLength2) perUnit = 2;
    if (framing == kFramingLength4) perUnit = 4;
    if (framing == kFramingBoxed) perUnit = 8;
    const uint32_t n = size / perUnit + 1;
    return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

Status SavedNalLengthsReserve(SavedNalLengths* saved, int32_t n) {
    // Cleared even when the array is large enough, so lengths from an earlier sample cannot be
    // taken for this one's.
    saved->valid = 0;
    if (n <= saved->capacity) return Status::kOk;
    SavedNalLengthsFree(saved);
    saved->lengths = static_cast<uint32_t*>(MemAlloc(static_cast<uint32_t>(n) * sizeof(uint32_t)));
    if (!saved->lengths) return Status::kNoMemory;
    saved->capacity = n;
    return Status::kOk;
}

void SavedNalLengthsFree(SavedNalLengths* saved) {
    MemFree(saved->lengths);
    saved->lengths = nullptr;
    saved->capacity = 0;
    saved->valid = 0;
}

}  // namespace zx
