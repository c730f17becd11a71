// NAL-unit lists and sample splitting.
#include "decoder/nal_units.h"

#include <cstring>

#include "base/memory.h"
#include "decoder/picture_decoder.h"

namespace zx {
namespace {

// Past the empty units at `pos`: runs of zero bytes that end at a start code (taken too) or at
// the end of the sample, as the split skips them.
uint32_t SkipEmptyUnits(const uint8_t* data, uint32_t size, uint32_t pos) {
    for (;;) {
        uint32_t j = pos;
        while (j < size && data[j] == 0) ++j;
        if (j == size) return size;
        if (data[j] != 1 || j - pos < 2) return pos;
        pos = j + 1;
    }
}

// The units of an Annex B sample that an earlier split has already unescaped in place: a
// second cut at start codes could find some inside units (an escaped 00 00 03 01 now reads
// 00 00 01), so the units are found again from their saved lengths. Each unescaped unit is
// followed only by zero bytes (its freed tail and the start code's leading zeros) up to the
// next start code or the end. kGeneral when the sample does not have that shape.
Status ReuseAnnexBUnits(NalUnitList* l, const SavedNalLengths& saved) {
    const uint8_t* data = l->sampleData;
    const uint32_t size = l->sampleSize;
    const int32_t limit = l->capacity < saved.capacity ? l->capacity : saved.capacity;
    uint32_t pos = SkipEmptyUnits(data, size, 0);
    int32_t count = 0;
    while (pos < size) {
        if (count >= limit) return Status::kGeneral;
        const uint32_t len = saved.lengths[count];
        if (len > size - pos) return Status::kGeneral;
        l->starts[count] = l->sampleData + pos;
        l->lengths[count] = static_cast<int32_t>(len);
        ++count;
        pos += len;
        uint32_t j = pos;
        while (j < size && data[j] == 0) ++j;
        if (j == size) break;
        if (data[j] != 1 || j - pos < 2) return Status::kGeneral;
        pos = SkipEmptyUnits(data, size, j + 1);
    }
    l->count = count;
    return Status::kOk;
}

}  // namespace

namespace {

Status SplitOnce(SampleNalList* s, uint32_t limit, uint8_t* data, uint32_t size, int32_t framing,
                 uint32_t unescape, uint32_t reuseSavedLengths) {
    NalUnitList* l = &s->list;
    l->sampleData = data;
    l->sampleSize = size;
    Status st = Status::kGeneral;
    switch (static_cast<uint32_t>(framing)) {
        case kFramingAnnexB:
            // The unescaping split keeps its lengths for a second pass over the same sample.
            if (!unescape && reuseSavedLengths && s->saved.valid == 1) {
                s->saved.valid = 0;
                st = ReuseAnnexBUnits(l, s->saved);
                break;
            }
            if (!reuseSavedLengths) s->saved.valid = 0;
            st = SplitAnnexBNals(l, unescape);
            if (st == Status::kOk && unescape &&
                SavedNalLengthsReserve(&s->saved, l->count) == Status::kOk) {
                for (int32_t k = 0; k < l->count; ++k) {
                    s->saved.lengths[k] = static_cast<uint32_t>(l->lengths[k]);
                }
                s->saved.valid = 1;
            }
            break;
        case kFramingBoxed:
            st = SplitBoxedNals(l);
            break;
        case kFramingLength1:
        case kFramingLength2:
        case kFramingLength4: {
            static constexpr uint32_t kPrefix[] = {1, 2, 4};
            if (!reuseSavedLengths) s->saved.valid = 0;
            if (unescape && SavedNalLengthsReserve(&s->saved, l->capacity) != Status::kOk) {
                return Status::kNoMemory;
            }
            st = SplitLengthPrefixedNals(
                l, kPrefix[static_cast<uint32_t>(framing) - kFramingLength1], limit,
                static_cast<int32_t>(unescape), reuseSavedLengths, &s->saved);
            break;
        }
        default:
            break;
    }
    return st;
}

}  // namespace

Status SplitSampleWithLimit(SampleNalList* s, uint32_t widthMbs, uint32_t heightMapUnits,
                            uint8_t* data, uint32_t size, int32_t framing, uint32_t unescape,
                            uint32_t reuseSavedLengths) {
    NalUnitList* l = &s->list;
    l->count = 0;
    if (size == 0 || data == nullptr) return Status::kGeneral;
    if (Status st = NalUnitListReserve(l, kMaxLengthPrefixedNals); st != Status::kOk) return st;
    const uint32_t limit = FrameByteLimit(widthMbs, heightMapUnits);
    // An access unit has no limit of its own on its units (a slice per macroblock is legal):
    // the list grows fourfold until the sample fits, up to what its size can hold, and keeps
    // that room for the samples after it.
    const int32_t most = MaxNalUnitsIn(size, framing);
    Status st = SplitOnce(s, limit, data, size, framing, unescape, reuseSavedLengths);
    while (st != Status::kOk && l->count == l->capacity && l->capacity < most) {
        const int64_t grown = int64_t{l->capacity} * 4;
        if (Status r = NalUnitListReserve(l, grown < most ? static_cast<int32_t>(grown) : most);
            r != Status::kOk) {
            return r;
        }
        st = SplitOnce(s, limit, data, size, framing, unescape, reuseSavedLengths);
    }
    if (st != Status::kOk) l->count = 0;
    return st;
}

Status UnescapeSplitUnits(SampleNalList* s, const uint8_t* data, uint32_t size, int32_t count) {
    NalUnitList* l = &s->list;
    if (data == nullptr || l->sampleData != data || l->sampleSize != size || count < 0 ||
        count > l->capacity) {
        l->count = 0;
        return Status::kGeneral;
    }
    s->saved.valid = 0;
    for (int32_t k = 0; k < count; ++k) {
        l->lengths[k] = static_cast<int32_t>(
            RemoveEmulationPrevention(l->starts[k], static_cast<uint32_t>(l->lengths[k])));
    }
    l->count = count;
    if (SavedNalLengthsReserve(&s->saved, count) == Status::kOk) {
        for (int32_t k = 0; k < count; ++k)
            s->saved.lengths[k] = static_cast<uint32_t>(l->lengths[k]);
        s->saved.valid = 1;
    }
    return Status::kOk;
}

Status SplitSampleIntoNals(SampleNalList* s, const PictureDecoder* pd, uint8_t* data, uint32_t size,
                           int32_t framing, uint32_t unescape, uint32_t reuseSavedLengths) {
    const Status st = SplitSampleWithLimit(s, pd->widthMbs, pd->heightMbs, data, size, framing,
                                           unescape, reuseSavedLengths);
    return st == Status::kGeneral ? NoteRefusal(PictureRefusal::kSampleUnits) : st;
}

Status ScanSampleNalTypes(uint32_t widthInMbs, uint32_t heightInMapUnits, int32_t framing,
                          int32_t size, uint8_t* data, int32_t* isIdr, int32_t* refIdc) {
    if (size <= 0) {
        *isIdr = 0;
        *refIdc = 0;
        return Status::kOk;
    }
    const uint32_t limit = FrameByteLimit(widthInMbs, heightInMapUnits);
    const auto code = static_cast<uint32_t>(framing);
    if (code >= kFramingLength1 && code <= kFramingLength4) {
        static constexpr uint32_t kPrefix[] = {1, 2, 4};
        const uint32_t n = kPrefix[code - kFramingLength1];
        if (static_cast<uint32_t>(size) < n) return Status::kGeneral;
        uint32_t first = 0;
        for (uint32_t i = 0; i < n; ++i) first = (first << 8) | data[i];
        if (first > static_cast<uint32_t>(size) || first > limit) return Status::kGeneral;
    }
    auto* s = static_cast<SampleNalList*>(MemCalloc(sizeof(SampleNalList)));
    if (!s) return Status::kNoMemory;
    NalUnitListInit(&s->list);
    Status st = SplitSampleWithLimit(s, widthInMbs, heightInMapUnits, data,
                                     static_cast<uint32_t>(size), framing, 0, 0);
    if (st == Status::kOk) {
        *isIdr = 0;
        *refIdc = 0;
        for (int32_t i = 0; i < s->list.count; ++i) {
            if (s->list.lengths[i] < 1) continue;
            const uint8_t header = s->list.starts[i][0];
            const int type = header & 0x1F;
            if (type == 1 || type == 5 || type == 19) {
                *isIdr = type == 5 ? 1 : 0;
                *refIdc = header & 0x60;
                break;
            }
        }
    }
    NalUnitListFree(&s->list);
    SavedNalLengthsFree(&s->saved);
    MemFree(s);
    return st;
}

}  // namespace zx
