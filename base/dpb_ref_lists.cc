// Reference picture lists (H.264 clause 8.2.4): initialisation for P and B slices of frames and
// fields, ref_pic_list_modification(), the co-located picture, and the switches of a stored
// picture between its frame view and one field's view.
#include <algorithm>
#include <cstring>

#include "base/dpb.h"
#include "base/dpb_util.h"
#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "base/syntax_records.h"

namespace zx {

using namespace dpb;

namespace {

constexpr int kLumaMarginRows = 20;  // per field, or above and below a frame
constexpr int kChromaMarginRows = 8;

// The buffer whose allocation holds the record's planes.
const PictureBuffer* PlaneOwner(const Picture* p) {
    // A paired second field lies in its first field's allocation, so bounds have to be checked
    // against the partner's buffer.
    return (IsPairedSecond(p) && p->fieldPartner) ? &p->fieldPartner->pictureBuffer
                                                  : &p->pictureBuffer;
}

// Replicates the first and the last of `rows` rows (pitch apart) into `margin` rows above and
// below, `bytes` wide from `left` bytes before origin; nothing when that leaves the allocation.
void ReplicateRows(uint8_t* origin, size_t pitch, uint32_t rows, int margin, size_t left,
                   size_t bytes, const PictureBuffer* owner) {
    if (rows == 0 || !origin || !owner->buffer) return;
    uint8_t* first = origin - left;
    uint8_t* last = first + (rows - 1) * pitch;
    const uint8_t* lo = owner->buffer;
    const uint8_t* hi = owner->buffer + owner->bufferSize;
    // Both margins are tested before anything is written: if either one does not fit, neither is
    // filled.
    if (first - margin * pitch < lo || last + margin * pitch + bytes > hi) return;
    for (int k = 1; k <= margin; ++k) {
        std::memcpy(first - k * pitch, first, bytes);
        std::memcpy(last + k * pitch, last, bytes);
    }
}

// Expects the heights of the new view to be set already, since alignedHeight gives the number of
// rows to span.
void ReplicateMargins(Picture* p, bool fields) {
    PictureBuffer& b = p->pictureBuffer;
    const PictureBuffer* owner = PlaneOwner(p);
    const size_t ls = b.lumaStride;
    const size_t cs = b.chromaStride;
    const size_t lumaBytes = b.alignedWidth + 2 * kPlaneMarginColumns;
    // A chroma row is as many bytes wide as a luma row but has half the margin on each side, hence
    // one kPlaneMarginColumns in total instead of two.
    const size_t chromaBytes = b.alignedWidth + kPlaneMarginColumns;
    if (!fields) {
        ReplicateRows(b.lumaOrigin, ls, b.alignedHeight, kLumaMarginRows, kPlaneMarginColumns,
                      lumaBytes, owner);
        ReplicateRows(b.chromaOrigin, cs, b.chromaAlignedHeight, kChromaMarginRows,
                      kPlaneMarginColumns / 2, chromaBytes, owner);
        return;
    }
    // The fields are interleaved: field f starts f rows down and uses twice the stride. Each field
    // repeats its own edge rows, so the rows above the picture alternate between row 0 and row 1
    // instead of all copying row 0.
    for (size_t f = 0; f < 2; ++f) {
        ReplicateRows(b.lumaOrigin + f * ls, 2 * ls, b.alignedHeight, kLumaMarginRows,
                      kPlaneMarginColumns, lumaBytes, owner);
        ReplicateRows(b.chromaOrigin + f * cs, 2 * cs, b.chromaAlignedHeight, kChromaMarginRows,
                      kPlaneMarginColumns / 2, chromaBytes, owner);
    }
}

// Bounds, caches and clamp tables of a new view.
Status RefreshView(PictureBuffer* b) {
    // Both bounds follow from alignedHeight, so callers set the heights first: 1088 rows give 1090
    // and 1087.
    b->refHighBounds[0][2] = static_cast<int32_t>(b->alignedHeight) + 2;
    b->refHighBounds[0][3] = static_cast<int32_t>(b->alignedHeight) - 1;
    // Half-pel samples built for the previous view were interpolated across other neighbouring
    // rows, so they must be built again.
    for (HalfPelCache* c : b->halfPelCache) {
        if (c) MarkHalfPelCacheUnbuilt(c);
    }
    // Checked before the tables are written. 544 chroma rows need 4 * 544 + 76 = 2252 bytes.
    if (b->chromaRowTableBytes < 4 * uint64_t{b->chromaAlignedHeight} + 76) {
        return Status::kViewTooLarge;
    }
    InitPictureClampTables(b, b->chromaStride);
    return Status::kOk;
}

// The field walks use this in place of poc, because in frame view poc is the smaller of the two
// field counts and may belong to the other field.
int32_t OwnFieldPoc(const Picture* p) {
    return p->pictureBuffer.ownParity ? p->bottomPoc : p->topPoc;
}

struct ListOut {
    Picture** list;
    uint32_t* parity;
    int n;
    void Add(Picture* p, uint32_t par) {
        // Entries beyond the capacity are dropped silently, so n stays a valid size for the
        // arrays.
        if (n >= kRefListEntries) return;
        list[n] = p;
        if (parity) parity[n] = par;
        ++n;
    }
};

// Any failure to switch views is reported as kBadData, whatever the cause.
Status ToFrame(Picture* p) {
    return DpbCombineFields(p) == Status::kOk ? Status::kOk : Status::kBadData;
}
Status ToField(Picture* p) {
    return DpbSplitFields(p) == Status::kOk ? Status::kOk : Status::kBadData;
}

// Frame lists consider one record per frame or field pair, and a frame only while both of its
// fields are references of the kind.
bool FrameShortTerm(const Picture* p) {
    // A pair is represented by its first field. Once that field has lost its marking the pair
    // drops out of frame lists, even if the second field is still a reference.
    return p && IsShortTermRef(p) && !IsPairedSecond(p) &&
           (!p->fieldPartner || IsShortTermRef(p->fieldPartner));
}
bool FrameLongTerm(const Picture* p) {
    return p && IsLongTermRef(p) && !IsPairedSecond(p) &&
           (!p->fieldPartner ||
            (IsLongTermRef(p->fieldPartner) && p->fieldPartner->longTermIdx == p->longTermIdx));
}

// Long-term frames in increasing LongTermFrameIdx, to every given list.
Status AddLongTermFrames(DpbState* s, ListOut* a, ListOut* b) {
    // Starts below index 0, so the first pass can take it. Each pass picks the smallest index
    // above the previous one; two frames with equal indexes would therefore yield one entry.
    int64_t prev = -1000;
    for (uint32_t iter = 0; iter < s->count; ++iter) {
        Picture* best = nullptr;
        for (uint32_t i = 0; i < s->count; ++i) {
            Picture* p = s->pictures[i];
            if (!FrameLongTerm(p) || p->longTermIdx <= prev) continue;
            if (!best || p->longTermIdx < best->longTermIdx) best = p;
        }
        if (!best) break;
        // Moved on before the lone-field test, so that a skipped field is not picked again by the
        // next pass.
        prev = best->longTermIdx;
        if (IsLoneField(best)) continue;
        if (Status st = ToFrame(best); st != Status::kOk) return st;
        a->Add(best, 0);
        if (b) b->Add(best, 0);
    }
    return Status::kOk;
}

Status InitPFrame(DpbState* s, const Picture* cur, ListOut* l0) {
    // Selects by falling frameNumWrap, strictly below the current picture's, which also keeps the
    // current picture out. With current 5 and references 2, -1 and 4, the order is 4, 2, -1, where
    // -1 is a frame numbered before the last wrap.
    int64_t limit = cur->frameNumWrap;
    for (uint32_t iter = 0; iter < s->count; ++iter) {
        Picture* best = nullptr;
        for (uint32_t i = 0; i < s->count; ++i) {
            Picture* p = s->pictures[i];
            if (!FrameShortTerm(p) || p->frameNumWrap >= limit) continue;
            if (!best || p->frameNumWrap > best->frameNumWrap) best = p;
        }
        if (!best) break;
        limit = best->frameNumWrap;
        if (IsLoneField(best)) continue;
        // The entry has to show its frame view while a frame slice predicts from it; an earlier
        // field slice may have left it split.
        if (Status st = ToFrame(best); st != Status::kOk) return st;
        l0->Add(best, 0);
    }
    return AddLongTermFrames(s, l0, nullptr);
}

// One parity's walk over the short-term fields. Key is frameNumWrap (P) or the field's own order
// count (B). A direction is down (largest key below the limit) or up (smallest above it); B lists
// turn to the second direction once the first has nothing left.
struct FieldCursor {
    uint32_t parity;
    bool byPoc;
    bool firstDown;
    bool twoWay;
    int64_t start;       // the current picture's key
    int64_t equalBonus;  // 1 when a field with the current key is taken on the way down
    // 0 while walking in the first direction, 1 after the turn.
    int phase;
    // Exclusive bound: the key of the field returned last, or the starting bound of the current
    // direction.
    int64_t limit;
    bool done;
    bool longTerm;  // walks the long-term fields up by LongTermFrameIdx instead
};

int64_t FieldKey(const Picture* p, const FieldCursor& c) {
    if (c.longTerm) return p->longTermIdx;
    return c.byPoc ? OwnFieldPoc(p) : p->frameNumWrap;
}

Picture* NextField(DpbState* s, FieldCursor* c) {
    while (!c->done) {
        // Phase 0 goes the way firstDown says and phase 1 the opposite way.
        const bool down = (c->phase == 0) == c->firstDown;
        Picture* best = nullptr;
        for (uint32_t i = 0; i < s->count; ++i) {
            Picture* p = s->pictures[i];
            if (!p || p->pictureBuffer.ownParity != c->parity) continue;
            if (c->longTerm ? !IsLongTermRef(p) : !IsShortTermRef(p)) continue;
            const int64_t k = FieldKey(p, *c);
            // The strict comparison leaves out the field returned last, so successive calls make
            // progress.
            if (down ? k >= c->limit : k <= c->limit) continue;
            if (!best || (down ? k > FieldKey(best, *c) : k < FieldKey(best, *c))) {
                best = p;
            }
        }
        if (best) {
            c->limit = FieldKey(best, *c);
            return best;
        }
        if (!c->twoWay || c->phase == 1) {
            c->done = true;
        } else {
            c->phase = 1;
            // The turn uses the complementary bound. If the way down took keys up to and including
            // start, the way up begins above start, so a field is returned in one direction and
            // not in both.
            c->limit = c->firstDown ? c->start : c->start + c->equalBonus;
        }
    }
    return nullptr;
}

// For start 5, a downward walk with bonus 1 has limit 6 and can return key 5; with bonus 0 its
// limit is 5 and the first possible key is 4. An upward walk begins at 6 either way.
FieldCursor MakeCursor(uint32_t parity, bool byPoc, bool firstDown, bool twoWay, int64_t start,
                       int64_t equalBonus) {
    FieldCursor c{parity, byPoc, firstDown, twoWay, start, equalBonus, 0, 0, false, false};
    c.limit = firstDown ? start + equalBonus : start;
    return c;
}

// Alternates the same-parity and the other-parity cursor (H.264 clause 8.2.4.2.5).
Status AlternateFields(DpbState* s, FieldCursor same, FieldCursor other, ListOut* out) {
    // The cursors are by-value copies, so the walk leaves the caller's untouched.
    FieldCursor* c[2] = {&same, &other};
    int turn = 0;
    for (uint32_t guard = 0; guard < 2 * s->count + 2 && !(same.done && other.done); ++guard) {
        if (Picture* p = NextField(s, c[turn])) {
            // Splitting marks at most the other parity's order count as absent. The key this
            // cursor compares by stays the same, so switching views in mid-walk is harmless to the
            // order.
            if (Status st = ToField(p); st != Status::kOk) return st;
            out->Add(p, c[turn]->parity);
        }
        // Once one parity has run out, the turn stays with the other. Same-parity fields A1, A2,
        // A3 and a single other-parity field B1 give A1, B1, A2, A3.
        if (!c[1 - turn]->done) turn = 1 - turn;
    }
    return Status::kOk;
}

// The long-term fields after the short-term ones: increasing LongTermFrameIdx, alternating
// parities from the current one (H.264 clauses 8.2.4.2.2, 8.2.4.2.4 and 8.2.4.2.5).
Status AddLongTermFields(DpbState* s, uint32_t parity, ListOut* out) {
    // The upward walk starts at -1, so that LongTermFrameIdx 0 is included.
    FieldCursor same = MakeCursor(parity, false, false, false, -1, 0);
    FieldCursor other = MakeCursor(1 - parity, false, false, false, -1, 0);
    same.longTerm = other.longTerm = true;
    return AlternateFields(s, same, other, out);
}

Status InitPField(DpbState* s, const Picture* cur, ListOut* l0) {
    const uint32_t parity = cur->pictureBuffer.ownParity;
    const int64_t f = cur->frameNumWrap;
    // The bonus of 1 lets the other-parity walk take a field with the current frameNumWrap, which
    // is the first field of the same frame when a second field is coded. The same-parity walk has
    // no bonus, so it cannot return the current field itself.
    if (Status st = AlternateFields(s, MakeCursor(parity, false, true, false, f, 0),
                                    MakeCursor(1 - parity, false, true, false, f, 1), l0);
        st != Status::kOk) {
        return st;
    }
    return AddLongTermFields(s, parity, l0);
}

Status InitBFrame(DpbState* s, const Picture* cur, ListOut* l0, ListOut* l1) {
    Picture* part0[kRefListEntries];
    Picture* part1[kRefListEntries];
    ListOut p0{part0, nullptr, 0}, p1{part1, nullptr, 0};
    // Two walks run together, down and up from the current order count. For current 4 and
    // references 0, 2, 6 and 8, part0 is 2, 0 and part1 is 6, 8; list 0 becomes 2, 0, 6, 8 and
    // list 1 becomes 6, 8, 2, 0.
    int64_t down = cur->poc, up = cur->poc;
    for (uint32_t iter = 0; iter < s->count; ++iter) {
        Picture* before = nullptr;
        Picture* after = nullptr;
        for (uint32_t i = 0; i < s->count; ++i) {
            Picture* p = s->pictures[i];
            if (!FrameShortTerm(p)) continue;
            // Both comparisons are strict, so a record with the current order count, such as the
            // current picture, enters neither part.
            if (p->poc < down && (!before || p->poc > before->poc)) before = p;
            if (p->poc > up && (!after || p->poc < after->poc)) after = p;
        }
        if (before) {
            if (!IsLoneField(before)) {
                p0.Add(before, 0);
                if (Status st = ToFrame(before); st != Status::kOk) return st;
            }
            // Read after ToFrame, which may have changed poc to the smaller of the two field
            // counts.
            down = before->poc;
        }
        if (after) {
            if (IsLoneField(after)) {
                up = after->poc;
            } else {
                p1.Add(after, 0);
                if (Status st = ToFrame(after); st != Status::kOk) return st;
                // ToFrame may have lowered poc to the earlier field's count. The bound passes the
                // later field as well, so the walk continues beyond the whole frame.
                up = std::max({after->poc, after->topPoc, after->bottomPoc});
            }
        }
    }
    for (int i = 0; i < p0.n; ++i) l0->Add(part0[i], 0);
    for (int i = 0; i < p1.n; ++i) l0->Add(part1[i], 0);
    for (int i = 0; i < p1.n; ++i) l1->Add(part1[i], 0);
    for (int i = 0; i < p0.n; ++i) l1->Add(part0[i], 0);
    if (l0->n != l1->n) return Status::kGeneral;
    return AddLongTermFrames(s, l0, l1);
}

Status InitBField(DpbState* s, const Picture* cur, ListOut* l0, ListOut* l1) {
    const uint32_t parity = cur->pictureBuffer.ownParity;
    const int64_t poc = cur->poc;
    // List 0 walks down and then up, list 1 up and then down. An other-parity field with the
    // current order count belongs to the downward group in both: for current 8, a field with count
    // 8 comes early in list 0 and after all later fields in list 1.
    if (Status st = AlternateFields(s, MakeCursor(parity, true, true, true, poc, 0),
                                    MakeCursor(1 - parity, true, true, true, poc, 1), l0);
        st != Status::kOk) {
        return st;
    }
    if (Status st = AlternateFields(s, MakeCursor(parity, true, false, true, poc, 0),
                                    MakeCursor(1 - parity, true, false, true, poc, 1), l1);
        st != Status::kOk) {
        return st;
    }
    if (Status st = AddLongTermFields(s, parity, l0); st != Status::kOk) return st;
    return AddLongTermFields(s, parity, l1);
}

// When list 1 repeats list 0 and holds more than one entry, its first two entries swap
// (H.264 clause 8.2.4.2.3).
void SwapIfEqual(RefListBlock* b, int n0, int n1, bool withParity) {
    // A single entry cannot be swapped, and a shorter list 1 cannot repeat list 0.
    if (n0 <= 1 || n1 < n0) return;
    for (int i = 0; i < n0; ++i) {
        if (b->list1[i] != b->list0[i]) return;
        if (withParity && b->parity1[i] != b->parity0[i]) return;
    }
    // Typical when nothing follows the current picture in display order: with earlier references 2
    // and 0 both lists are 2, 0, and list 1 becomes 0, 2.
    std::swap(b->list1[0], b->list1[1]);
    std::swap(b->parity1[0], b->parity1[1]);
}

int64_t EntryPicNum(const Picture* p, bool field, uint32_t bottom) {
    return PicNumOf(p, field, bottom);
}

}  // namespace

namespace dpb {

// Unused entries of both lists repeat the first entry of list 0, so an index beyond the size still
// names a picture. Needs list0[0] to be set; InitRefPicLists calls it only for a non-empty list 0.
void FillUnusedEntries(RefListBlock* b) {
    for (int i = std::max(b->size0, 0); i < kRefListEntries; ++i) {
        b->list0[i] = b->list0[0];
        b->parity0[i] = b->parity0[0];
    }
    for (int i = std::max(b->size1, 0); i < kRefListEntries; ++i) {
        b->list1[i] = b->list0[0];
        b->parity1[i] = b->parity0[0];
    }
}

}  // namespace dpb

Status DpbSplitFields(Picture* p) {
    if (!p || p->pictureBuffer.fieldView) return Status::kOk;
    PictureBuffer& b = p->pictureBuffer;
    p->fieldFlag = 1;
    b.fieldView = 1;
    // The view shows the record's own field again, also after a frame view cleared it.
    b.bottomField = b.ownParity;
    // Base heights may already be those of one field. A frame record of 1080 rows is halved to
    // 540, while a field record of 540 stays as it is.
    const uint32_t shift = b.fieldBaseHeights ? 0 : 1;
    b.height = b.baseHeight >> shift;
    b.alignedHeight = b.baseAlignedHeight >> shift;
    b.chromaHeight = b.baseChromaHeight >> shift;
    b.chromaAlignedHeight = b.baseChromaAlignedHeight >> shift;
    // A field record holds one field, so the other parity's count is dropped here;
    // DpbCombineFields fetches it again from the partner.
    if (b.fieldBaseHeights) {
        if (b.ownParity) {
            p->topPoc = kPocAbsent;
        } else {
            p->bottomPoc = kPocAbsent;
        }
    }
    p->poc = OwnFieldPoc(p);
    if (Status s = RefreshView(&b); s != Status::kOk) return s;
    // Margins made for the frame view repeat a row of one parity on both sides, which is wrong for
    // field prediction, so they are redone for each field.
    ReplicateMargins(p, true);
    return Status::kOk;
}

Status DpbCombineFields(Picture* p) {
    if (!p || !p->pictureBuffer.fieldView) return Status::kOk;
    PictureBuffer& b = p->pictureBuffer;
    // Tested before anything changes, so a field without a partner keeps its field view intact.
    if (b.fieldBaseHeights && !p->fieldPartner) return Status::kBadData;
    p->fieldFlag = 0;
    b.fieldView = 0;
    b.bottomField = 0;
    const uint32_t shift = b.fieldBaseHeights ? 1 : 0;
    b.height = b.baseHeight << shift;
    b.alignedHeight = b.baseAlignedHeight << shift;
    b.chromaHeight = b.baseChromaHeight << shift;
    b.chromaAlignedHeight = b.baseChromaAlignedHeight << shift;
    if (b.fieldBaseHeights) {
        // The missing count comes from the partner, whose own count survives a split. The
        // partner's view is left alone.
        if (b.ownParity) {
            p->topPoc = p->fieldPartner->topPoc;
        } else {
            p->bottomPoc = p->fieldPartner->bottomPoc;
        }
    }
    // A frame takes the smaller count: top 9 and bottom 8 give 8.
    p->poc = std::min(p->topPoc, p->bottomPoc);
    if (Status s = RefreshView(&b); s != Status::kOk) return s;
    ReplicateMargins(p, false);
    return Status::kOk;
}

Status InitRefPicLists(RefListBlock* defaultBlock, uint32_t sliceType, Picture* current,
                       DpbState* state, uint32_t, uint32_t, RefListBlock* callerBlock) {
    // The caller's block takes precedence; the default block is then not touched.
    RefListBlock* b = callerBlock ? callerBlock : defaultBlock;
    std::memset(b->list0, 0, sizeof(b->list0));
    std::memset(b->list1, 0, sizeof(b->list1));
    std::memset(b->parity0, 0, sizeof(b->parity0));
    std::memset(b->parity1, 0, sizeof(b->parity1));
    b->size0 = b->size1 = b->initialSize0 = b->initialSize1 = 0;
    // Without a picture or a state the lists stay empty, and that counts as success.
    if (!current || !state) return Status::kOk;
    const auto t = static_cast<int32_t>(sliceType);
    const bool field = current->fieldFlag != 0;
    ListOut l0{b->list0, b->parity0, 0}, l1{b->list1, b->parity1, 0};
    Status st = Status::kOk;
    if (IsPSlice(t) || (IsISlice(t) && !current->isIdr)) {
        st = field ? InitPField(state, current, &l0) : InitPFrame(state, current, &l0);
    } else if (IsBSlice(t)) {
        st = field ? InitBField(state, current, &l0, &l1) : InitBFrame(state, current, &l0, &l1);
        if (st == Status::kOk) SwapIfEqual(b, l0.n, l1.n, field);
    } else {
        return Status::kOk;
    }
    // The initial sizes record the length before modification; BuildRefPicLists later changes
    // size0 and size1 alone. They are stored even when building failed part of the way.
    b->size0 = b->initialSize0 = l0.n;
    b->size1 = b->initialSize1 = l1.n;
    if (st != Status::kOk) return st;
    if (callerBlock && b->size0 > 0) FillUnusedEntries(b);
    return Status::kOk;
}

Status ModifyRefPicList(Picture** list, uint32_t* parities, const SliceHeader* sh,
                        uint32_t maxFrameNum, int32_t* size, uint32_t numRefIdxActiveMinus1,
                        const int32_t* modificationIdc, const int32_t* absDiffPicNumMinus1,
                        const int32_t* longTermPicNum) {
    const bool field = sh->field_pic_flag != 0;
    const auto bottom = static_cast<uint32_t>(sh->bottom_field_flag != 0);
    // Fields are numbered at twice the frame scale, with the odd numbers for the current parity:
    // frame_num 5 gives currPicNum 11 for a field and 5 for a frame.
    const int64_t maxPicNum = field ? 2 * int64_t{maxFrameNum} : int64_t{maxFrameNum};
    const int64_t currPicNum = field ? 2 * int64_t{sh->frame_num} + 1 : int64_t{sh->frame_num};
    int64_t picNumPred = currPicNum;
    int n = std::clamp(*size, 0, kRefListEntries);
    int refIdx = 0;
    for (int c = 0; c < kMaxRefListCommands; ++c) {
        const int32_t idc = modificationIdc[c];
        if (idc == 3) break;
        if (idc < 0 || idc > 3) return Status::kBadData;
        if (refIdx >= kRefListEntries) break;  // no room for further insertions
        Picture* found = nullptr;
        int64_t picNum = 0;
        // Pictures are looked up among the first n entries of the list being modified, not in the
        // buffer.
        if (idc == 2) {
            for (int i = 0; i < n; ++i) {
                Picture* p = list[i];
                if (p && InReferenceStore(p) && p->longTerm &&
                    LongTermPicNumOf(p, field, bottom) == longTermPicNum[c]) {
                    found = p;
                    break;
                }
            }
        } else {
            // For a frame with frame_num 5 and maxFrameNum 16, idc 0 and a coded value of 6 give a
            // difference of 7: 5 - 7 = -2 wraps to 14. Since 14 is above 5, picNum is 14 - 16 =
            // -2, which matches a frame numbered 14 before the wrap.
            const int64_t diff = int64_t{absDiffPicNumMinus1[c]} + 1;
            int64_t noWrap = idc == 0 ? picNumPred - diff : picNumPred + diff;
            if (idc == 0 && noWrap < 0) noWrap += maxPicNum;
            if (idc == 1 && noWrap >= maxPicNum) noWrap -= maxPicNum;
            // The prediction keeps the value before picNum is made negative, 14 in that example,
            // because the next command counts from there.
            picNumPred = noWrap;
            picNum = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
            for (int i = 0; i < n; ++i) {
                Picture* p = list[i];
                if (p && !p->longTerm && EntryPicNum(p, field, bottom) == picNum) {
                    found = p;
                    break;
                }
            }
        }
        const uint32_t foundParity = found ? found->pictureBuffer.ownParity : 0;
        // Shift the tail one place back (the 35th entry falls off), insert, then drop the
        // later entry naming the same picture and any empty entries.
        const int grown = std::min(n + 1, kRefListEntries);
        // Runs from the tail so that no entry is overwritten before it has been moved. Naming C in
        // A, B, C gives C, A, B, C, and the pass below removes the last C.
        for (int i = grown - 1; i > refIdx; --i) {
            list[i] = list[i - 1];
            if (parities) parities[i] = parities[i - 1];
        }
        // A number that matches nothing inserts null. The entry stays at its index, and
        // BuildRefPicLists refuses the slice if that index is active.
        list[refIdx] = found;
        if (parities) parities[refIdx] = foundParity;
        ++refIdx;
        int kept = refIdx;
        // Entries before refIdx are not examined, so commands may place the same picture at
        // several indexes, for instance to give it different weights.
        for (int i = refIdx; i < grown; ++i) {
            Picture* p = list[i];
            if (!p) continue;
            const bool same =
                idc == 2 ? (p->longTerm && LongTermPicNumOf(p, field, bottom) == longTermPicNum[c])
                         : (!p->longTerm && EntryPicNum(p, field, bottom) == picNum);
            if (same) continue;
            list[kept] = p;
            if (parities) parities[kept] = parities[i];
            ++kept;
        }
        // Slots freed by the removal are cleared so that no stale entry remains beyond the new
        // length.
        for (int i = kept; i < grown; ++i) {
            list[i] = nullptr;
            if (parities) parities[i] = 0;
        }
        n = kept;
    }
    *size = std::min(static_cast<int32_t>(numRefIdxActiveMinus1) + 1, n);
    return Status::kOk;
}

Status BuildRefPicLists(const SliceHeader* sh, DecodedPictureBuffer* dpb, RefListBlock* block,
                        Picture* current) {
    // View switches rewrite the order counts that next-output selection compares.
    OptionalLock lock(dpb->mutex);
    // An IDR picture has no references, so the lists are emptied without visiting the stored
    // pictures. This path requires the caller's block.
    if (sh->nal_unit_type == 5) {
        if (!block) return Status::kGeneral;
        block->size0 = block->size1 = block->initialSize0 = block->initialSize1 = 0;
        block->list0[0] = block->list1[0] = nullptr;
        block->colocated = nullptr;
        return Status::kOk;
    }
    RefListBlock* b = block ? block : &dpb->refLists;
    if (Status s = InitRefPicLists(&dpb->refLists, static_cast<uint32_t>(sh->slice_type), current,
                                   dpb->writeState, dpb->numRefFrames, dpb->maxFrameNumMask, block);
        s != Status::kOk) {
        return s;
    }
    const bool isB = IsBSlice(sh->slice_type);
    const bool isP = IsPSlice(sh->slice_type);
    // Both B lists are made from the same pictures in different orders, so their lengths must
    // agree.
    if (isB && b->size0 != b->size1) return Status::kBadData;
    const uint32_t maxFrameNum = dpb->maxFrameNumMask + 1;
    struct ListRef {
        Picture** list;
        uint32_t* parity;
        int32_t* size;
        int32_t flag;
        int32_t activeMinus1;
    };
    // The entries point into b, so a modification changes the block's own lists and sizes.
    const ListRef lists[2] = {
        {b->list0, b->parity0, &b->size0, sh->ref_pic_list_reordering_flag_l0,
         sh->num_ref_idx_l0_active_minus1},
        {b->list1, b->parity1, &b->size1, sh->ref_pic_list_reordering_flag_l1,
         sh->num_ref_idx_l1_active_minus1},
    };
    for (int x = 0; x < 2; ++x) {
        const ListRef& l = lists[x];
        if (x == 1 && !isB) break;
        if (!isP && !isB) break;
        // Checked before the value is converted to unsigned and used as the loop bound over the
        // list entries.
        if (l.activeMinus1 < 0 || l.activeMinus1 >= kRefListEntries) return Status::kBadData;
        // An empty list has nothing to reorder. A modified list takes the active count as its
        // size, while an unmodified one keeps its initial length: with 5 entries and 3 active, the
        // size is 3 or 5.
        if (l.flag && *l.size != 0) {
            if (Status s = ModifyRefPicList(
                    l.list, l.parity, sh, maxFrameNum, l.size,
                    static_cast<uint32_t>(l.activeMinus1), sh->reordering_of_pic_nums_idc[x],
                    sh->abs_diff_pic_num_minus1[x], sh->long_term_pic_num[x]);
                s != Status::kOk) {
                return s;
            }
            *l.size = l.activeMinus1 + 1;
        }
        // Every index the slice may code must name a picture.
        for (int i = 0; i <= l.activeMinus1; ++i) {
            // Catches a list shorter than the active count as well as a null left by a command
            // without a match. In a caller's block with a non-empty list 0, the filler entries
            // already cover the shorter list.
            if (!l.list[i]) return Status::kBadData;
        }
    }
    Picture* col = b->size1 > 0 ? b->list1[0] : nullptr;
    // A frame slice whose co-located picture was stored as two fields uses the field nearer in
    // order count. For current 8 with top 12 and bottom 13, the top field wins by 4 to 5. On a tie
    // the bottom field is taken, whichever of the two is in the list.
    if (col && !sh->field_pic_flag && col->pictureBuffer.fieldBaseHeights && col->fieldPartner) {
        Picture* other = col->fieldPartner;
        const int64_t cur = current ? current->poc : 0;
        const int64_t dOwn = std::llabs(int64_t{OwnFieldPoc(col)} - cur);
        const int64_t dOther = std::llabs(int64_t{OwnFieldPoc(other)} - cur);
        if (dOther < dOwn || (dOther == dOwn && other->pictureBuffer.ownParity)) col = other;
    }
    // A companion stands for the bottom field of a frame, so its partner, the frame's main record,
    // is used instead.
    if (col && IsCompanion(col) && col->fieldPartner) col = col->fieldPartner;
    b->colocated = col;
    return Status::kOk;
}

}  // namespace zx
