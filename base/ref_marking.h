// The reference marking of a slice's list entries as the slice set-up saw it. Under
// multi-picture threading the submitting thread marks later pictures (unmarking long-term
// references, breaking frame-companion links, restarting the counts of a picture with memory
// management operation 5) while a worker still decodes this slice; the worker reads these
// copies, never the pictures' own marking fields, so that a picture decodes as it would have
// when it was submitted.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/picture.h"

namespace zx {

inline constexpr uint32_t kRefMarkingEntries = 34;

struct RefListMarking {
    uint8_t longTerm[2][kRefMarkingEntries];
    Picture* partner[2][kRefMarkingEntries];  // fieldPartner of each entry
    Picture* colPartner;                      // fieldPartner of the co-located picture
    int32_t currentFieldPoc[2];               // the current picture's top and bottom counts
    // The order counts of the entries and of the current picture (a first field's count
    // changes when its second field starts), and whether the co-located picture was coded as
    // fields.
    int32_t poc[2][kRefMarkingEntries];
    int32_t currentPoc;
    uint8_t colFieldCoded;
};

// Fills m from the lists (kRefMarkingEntries entries each, null where empty).
inline void TakeRefListMarking(Picture* const* list0, Picture* const* list1, const Picture* col,
                               const Picture* current, RefListMarking* m) {
    for (uint32_t l = 0; l < 2; ++l) {
        Picture* const* list = l ? list1 : list0;
        for (uint32_t i = 0; i < kRefMarkingEntries; ++i) {
            const Picture* p = list ? list[i] : nullptr;
            m->longTerm[l][i] = p && p->longTerm ? 1 : 0;
            m->partner[l][i] = p ? p->fieldPartner : nullptr;
            m->poc[l][i] = p ? p->poc : 0;
        }
    }
    m->colPartner = col ? col->fieldPartner : nullptr;
    m->currentFieldPoc[0] = current ? current->topPoc : 0;
    m->currentFieldPoc[1] = current ? current->bottomPoc : 0;
    m->currentPoc = current ? current->poc : 0;
    m->colFieldCoded = col && col->pictureBuffer.fieldBaseHeights != 0 ? 1 : 0;
}

// Entry i of a list as the slice decodes it; a context without the copy (the encoder, tests)
// reads the pictures.
inline Picture* RefEntry(const SliceMbContext* c, uint32_t list, uint32_t i) {
    Picture* const* l = list ? c->refList1 : c->refList0;
    return l && i < kRefMarkingEntries ? l[i] : nullptr;
}

inline bool RefIsLongTerm(const SliceMbContext* c, uint32_t list, uint32_t i) {
    if (i >= kRefMarkingEntries) return false;
    if (c->refMarking) return c->refMarking->longTerm[list & 1][i] != 0;
    const Picture* p = RefEntry(c, list, i);
    return p && p->longTerm;
}

inline Picture* RefPartner(const SliceMbContext* c, uint32_t list, uint32_t i) {
    if (i >= kRefMarkingEntries) return nullptr;
    if (c->refMarking) return c->refMarking->partner[list & 1][i];
    const Picture* p = RefEntry(c, list, i);
    return p ? p->fieldPartner : nullptr;
}

inline Picture* ColocatedPartner(const SliceMbContext* c) {
    if (c->refMarking) return c->refMarking->colPartner;
    return c->colPicture ? c->colPicture->fieldPartner : nullptr;
}

// Top (0) or bottom (1) order count of the current picture.
inline int32_t CurrentFieldPoc(const SliceMbContext* c, uint32_t bottom) {
    if (!c->picture) return c->currentPoc;
    if (c->refMarking) return c->refMarking->currentFieldPoc[bottom ? 1 : 0];
    return bottom ? c->picture->bottomPoc : c->picture->topPoc;
}

}  // namespace zx
