// Access-unit NAL dispatcher and parse wrappers.
#include "decoder/nal_dispatch.h"

#include <cstring>
#include <memory>
#include <type_traits>

#include "base/memory.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/sei.h"
#include "decoder/picture_decoder.h"

namespace zx {
namespace {

constexpr int NalType(const uint8_t* nal) { return nal[0] & 0x1F; }

// Heap scratch for records too large for worker stacks.
template <typename T>
struct HeapRecord {
    T* p = static_cast<T*>(MemAlloc(sizeof(T)));
    ~HeapRecord() { MemFree(p); }
};

// Walk state of the prescan pass.
struct PrescanState {
    int32_t lastFirstFieldUnit = -1;
    int32_t firstParity = -1;
    int32_t sameParityCount = 0;
    int32_t otherParityCount = 0;
    int32_t secondFieldFound = 0;
    uint32_t ppsSum = 0;
    uint32_t ppsSumBeforeFirstField = 0;
};

// The prescan parses units of a sample that the decode pass unescapes in place later, so it
// reads copies with emulation prevention removed: a parameter set whole, a slice only as far as
// its header reaches. A header is first read from a copy of the unit's first kHeadBytes, which
// holds all but the longest headers (long reordering, weight and marking lists); when it runs
// to the end of that copy, the whole unit is copied instead.
constexpr uint32_t kHeadBytes = 256;

struct UnescapedCopy {
    uint8_t head[kHeadBytes];
    uint8_t* whole = nullptr;
    uint32_t capacity = 0;
    ~UnescapedCopy() { MemFree(whole); }
};

// The first `bytes` bytes of a unit, unescaped, in c (head or whole); *length their length
// unescaped. Null when out of memory.
const uint8_t* Unescape(UnescapedCopy* c, const uint8_t* nal, uint32_t bytes, uint32_t* length) {
    uint8_t* to = c->head;
    if (bytes > kHeadBytes) {
        if (bytes > c->capacity) {
            MemFree(c->whole);
            c->whole = static_cast<uint8_t*>(MemAlloc(bytes));
            c->capacity = c->whole ? bytes : 0;
            if (!c->whole) return nullptr;
        }
        to = c->whole;
    }
    std::memcpy(to, nal, bytes);
    *length = RemoveEmulationPrevention(to, bytes);
    return to;
}

Status PrescanParameterSet(UnescapedCopy* c, const uint8_t* nal, uint32_t size,
                           ParameterSetStore* store, bool sps) {
    uint32_t length = 0;
    const uint8_t* v = Unescape(c, nal, size, &length);
    if (!v) return Status::kNoMemory;
    return sps ? ParseSpsNal(v, length, store, nullptr) : ParsePpsNal(v, length, store, nullptr);
}

Status PrescanSliceHeader(UnescapedCopy* c, const uint8_t* nal, uint32_t size,
                          ParameterSetStore* store, SliceHeader* h) {
    uint32_t bytes = size < kHeadBytes ? size : kHeadBytes;
    for (;;) {
        uint32_t length = 0;
        const uint8_t* v = Unescape(c, nal, bytes, &length);
        if (!v) return Status::kNoMemory;
        BitReader r;
        BitReaderInit(v, length, &r);
        const Status st = ParseSliceHeader(&r, store, h, 0, nullptr, 0, nullptr, 0, nullptr);
        // Bits past the end of a cut copy read as zero: a header that reached its last bytes
        // is read again from the whole unit.
        const auto used = static_cast<uint32_t>(r.cur - r.base) + 1;
        if (bytes == size || (st == Status::kOk && used + 4 <= length)) return st;
        bytes = size;
    }
}

bool FitsPipeline(const SliceHeader& h) {
    if (!h.entropyCodingModeFlag) return false;
    if (h.ref_pic_list_reordering_flag_l0 || h.ref_pic_list_reordering_flag_l1) return false;
    if (h.adaptive_ref_pic_marking_mode_flag) return false;
    if (h.numRefFrames < 2 || h.weightedPredInUse) return false;
    if (h.num_ref_idx_l0_active_minus1 > 1) return false;
    if (IsBSlice(h.slice_type) && (h.nal_ref_idc != 0 || h.num_ref_idx_l1_active_minus1 > 1)) {
        return false;
    }
    return true;
}

Status DecodePass(SampleNalList* s, ParameterSetStore* store, int32_t alphaMode,
                  int32_t auxiliaryPass) {
    NalUnitList& l = s->list;
    HeapRecord<SliceHeader> scratch;
    if (!scratch.p) return Status::kNoMemory;
    const bool auxSlices = (alphaMode == 1 || alphaMode == 3) && auxiliaryPass;
    Status last = Status::kOk;
    bool spsSeen = false, intraSeen = false;
    int32_t kept = 0;
    // An auxiliary slice is written with the syntax of its primary picture's IDR status
    // (H.264 clause 7.4.2.1.2), which the primary slices of the same sample tell.
    uint32_t primaryIdr = 0;
    for (int32_t i = 0; auxSlices && i < l.count; ++i) {
        if (l.lengths[i] > 0 && NalType(l.starts[i]) == 5) primaryIdr = 1;
    }
    for (int32_t i = 0; i < l.count; ++i) {
        uint8_t* nal = l.starts[i];
        const auto size = static_cast<uint32_t>(l.lengths[i]);
        if (size == 0) continue;
        const int type = NalType(nal);
        const bool slice = auxSlices ? type == 19 : (type == 1 || type == 5);
        if (!slice) {
            switch (type) {
                case 6:
                    last = ParseSeiNal(nal, size, store, nullptr);
                    if (last != Status::kOk) return last;
                    break;
                case 7:
                    last = ParseSpsNal(nal, size, store, nullptr);
                    spsSeen = true;
                    break;
                case 8:
                    last = ParsePpsNal(nal, size, store, nullptr);
                    break;
                case 13:
                    last = ParseSpsExtensionNal(nal, size, store);
                    break;
                default:
                    break;
            }
            continue;
        }
        if (auxSlices) {
            BitReader r;
            BitReaderInit(nal, size, &r);
            uint32_t idr = primaryIdr;
            last = ParseSliceHeader(&r, store, scratch.p, static_cast<uint32_t>(alphaMode), nullptr,
                                    0, &idr, 0, nullptr);
        } else {
            last = ParseSliceHeaderNal(nal, size, store, scratch.p, 0, 0);
        }
        if (last == Status::kOk && IsISlice(scratch.p->slice_type)) intraSeen = true;
        if (spsSeen || store->spsActivated || intraSeen) {
            l.starts[kept] = nal;
            l.lengths[kept] = l.lengths[i];
            ++kept;
        }
    }
    l.count = kept;
    s->mode = 0;
    return last;
}

// Reads a sample's parameter sets and slice headers ahead of its decode, to learn whether it
// holds a frame or field pictures (fieldPicture, sliceType, referencePicture) and whether a pair
// of fields may take the pipeline: pairCheck -1 when a slice does not fit it, when the PPS bytes
// change between the fields, or when the sample is not one field of each parity. A sample of two
// fields is cut to its first; secondFieldStart says where the second begins. The first pass is
// strict: a header that fails or a change of nal_ref_idc restarts it leniently, skipping failed
// headers and everything before the first I slice.
Status PrescanPass(SampleNalList* s, ParameterSetStore* store) {
    NalUnitList& l = s->list;
    HeapRecord<SliceHeader> hp;
    if (!hp.p) return Status::kNoMemory;
    SliceHeader& h = *hp.p;
    s->fieldPicture = 1;
    s->pairCheck = 0;
    bool strictPass = true, intraSeen = false;
    int32_t firstRefIdc = -1;
    Status last = Status::kOk;
    PrescanState w;
    UnescapedCopy copy;
    for (int32_t i = 0; i < l.count; ++i) {
        const uint8_t* nal = l.starts[i];
        const auto size = static_cast<uint32_t>(l.lengths[i]);
        if (size == 0) continue;
        const int type = NalType(nal);
        if (type == 7 || type == 8) {
            if (type == 8)
                for (uint32_t k = 0; k < size; ++k) w.ppsSum += nal[k];
            // What refused the sample is the last unit's failure, not an earlier one's.
            (void)TakeRefusal();
            last = PrescanParameterSet(&copy, nal, size, store, type == 7);
            if (last == Status::kNoMemory) return last;
            continue;
        }
        if (type != 1 && type != 5) continue;
        (void)TakeRefusal();
        last = PrescanSliceHeader(&copy, nal, size, store, &h);
        if (last == Status::kNoMemory) return last;
        if (strictPass) {
            if (firstRefIdc < 0 && last == Status::kOk) firstRefIdc = h.nal_ref_idc;
            if (last != Status::kOk || h.nal_ref_idc != firstRefIdc) {
                strictPass = false;
                w = PrescanState{};
                s->fieldPicture = 1;
                s->pairCheck = 0;
                i = -1;
                continue;
            }
        } else {
            if (last != Status::kOk) continue;
            if (!intraSeen) {
                if (!IsISlice(h.slice_type)) continue;
                intraSeen = true;
            }
        }
        if (!FitsPipeline(h)) s->pairCheck = -1;
        if (!h.field_pic_flag) {
            s->fieldPicture = 0;
            s->sliceType = h.slice_type;
            s->referencePicture = h.nal_ref_idc != 0;
            continue;
        }
        if (w.firstParity < 0) {
            w.firstParity = h.bottom_field_flag;
            w.ppsSumBeforeFirstField = w.ppsSum;
            w.ppsSum = 0;
        }
        if (h.bottom_field_flag == w.firstParity) {
            ++w.sameParityCount;
            w.lastFirstFieldUnit = i;
            s->sliceType = h.slice_type;
            s->referencePicture = h.nal_ref_idc != 0;
        } else {
            ++w.otherParityCount;
            w.secondFieldFound = 1;
            if (w.ppsSum != w.ppsSumBeforeFirstField) s->pairCheck = -1;
        }
    }
    if (w.secondFieldFound) {
        l.count = w.lastFirstFieldUnit + 1;
        s->secondFieldStart = w.lastFirstFieldUnit + 1;
    }
    if (w.sameParityCount != 1 || w.otherParityCount != 1) s->pairCheck = -1;
    return last;
}

Status ParseRecord(BitReader* r, ParameterSetStore*, SpsRecord* out) { return ParseSps(r, out); }
Status ParseRecord(BitReader* r, ParameterSetStore* store, PpsRecord* out) {
    return ParsePps(r, store, out);
}
Status StoreRecord(ParameterSetStore* store, const SpsRecord& r) { return StoreSps(store, r); }
Status StoreRecord(ParameterSetStore* store, const PpsRecord& r) { return StorePps(store, r); }
void RefuseRecord(ParameterSetStore* store, uint32_t id, Status st, const SpsRecord*) {
    RefuseSps(store, id, st);
}
void RefuseRecord(ParameterSetStore* store, uint32_t id, Status st, const PpsRecord*) {
    RefusePps(store, id, st);
}

// The id of a parameter set NAL unit, read ahead of its parser: after the NAL header, and for
// an SPS after profile_idc, the constraint flags and level_idc. False when it cannot be read.
bool ParameterSetId(const uint8_t* nal, uint32_t size, bool sps, uint32_t* id) {
    BitReader r;
    BitReaderInit(nal, size, &r);
    BitCursor c = OpenCursor(r);
    SkipBits(c, sps ? 32 : 8);
    *id = ReadUe(c);
    SaveCursor(c, &r);
    return !ReaderOverrun(r);
}

// One parameter set parsed into a fresh record, then stored by its id.
template <typename Record>
Status ParseAndStore(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done) {
    if (!nal || !size) {
        if (done) *done = 1;
        return Status::kOk;
    }
    HeapRecord<Record> rec;
    if (!rec.p) return Status::kNoMemory;
    BitReader r;
    BitReaderInit(nal, size, &r);
    if (Status st = ParseRecord(&r, store, rec.p); st != Status::kOk) {
        // The earlier set of the same id no longer describes the stream: slices naming it fail
        // with this status until a valid set replaces it.
        uint32_t id = 0;
        if (ParameterSetId(nal, size, std::is_same_v<Record, SpsRecord>, &id)) {
            RefuseRecord(store, id, st, rec.p);
        }
        return st;
    }
    if (Status st = StoreRecord(store, *rec.p); st != Status::kOk) return st;
    if (done) *done = 1;
    return Status::kOk;
}

}  // namespace

Status ParseSeiNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done) {
    Status st = Status::kOk;
    if (nal && size) {
        BitReader r;
        BitReaderInit(nal, size, &r);
        st = ParseSeiMessages(&r, store);
    }
    if (done) *done = 1;
    return st;
}

Status ParseSpsNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done) {
    return ParseAndStore<SpsRecord>(nal, size, store, done);
}

Status ParsePpsNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done) {
    return ParseAndStore<PpsRecord>(nal, size, store, done);
}

Status ParseSpsExtensionNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store) {
    if (!nal || !size) return Status::kGeneral;
    BitReader r;
    BitReaderInit(nal, size, &r);
    return ParseSpsExtension(&r, store) == Status::kOk ? Status::kOk : Status::kGeneral;
}

Status ParseSliceHeaderNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store,
                           SliceHeader* out, int32_t alphaMode, uint8_t flag) {
    BitReader r;
    BitReaderInit(nal, size, &r);
    const bool alpha = alphaMode == 1 || alphaMode == 3;
    return ParseSliceHeader(&r, store, out, alpha ? static_cast<uint32_t>(alphaMode) : 0, nullptr,
                            alpha ? 1 : 0, nullptr, flag, nullptr);
}

Status SpsNalToPictureFormat(const uint8_t* sps, uint32_t size, PictureFormat* out) {
    HeapRecord<SpsRecord> rec;
    if (!rec.p) return Status::kNoMemory;
    BitReader r;
    BitReaderInit(sps, size, &r);
    if (Status st = ParseSps(&r, rec.p); st != Status::kOk) return st;
    SpsToPictureFormat(rec.p, out, 1);
    return Status::kOk;
}

Status SpsNalToPictureFormatWithAlpha(const uint8_t* sps, uint32_t size, PictureFormat* out,
                                      uint8_t* alphaMode) {
    HeapRecord<SpsRecord> rec;
    HeapRecord<ParameterSetStore> store;
    if (!rec.p || !store.p) return Status::kNoMemory;
    BitReader r;
    BitReaderInit(sps, size, &r);
    if (Status st = ParseSps(&r, rec.p); st != Status::kOk) return st;
    if (!alphaMode) return Status::kBadData;
    std::memset(store.p, 0, sizeof(ParameterSetStore));
    (void)StoreSps(store.p, *rec.p);
    *alphaMode = ParseSpsExtension(&r, store.p) == Status::kOk ? 3 : 0;
    SpsToPictureFormat(rec.p, out, 1);
    return Status::kOk;
}

Status DecodeAccessUnitNals(SampleNalList* s, ParameterSetStore* store, int32_t alphaMode,
                            int32_t auxiliaryPass) {
    if (s->mode == -1) return DecodePass(s, store, alphaMode, auxiliaryPass);
    return PrescanPass(s, store);
}

}  // namespace zx
