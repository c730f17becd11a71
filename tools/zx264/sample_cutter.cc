// zxhost's demuxer: samples cut from an Annex B stream as it arrives.
#include "tools/zx264/sample_cutter.h"

#include <algorithm>
#include <cstring>

#include "base/dpb.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "decoder/nal_dispatch.h"
#include "tools/zx264/status_text.h"

namespace zxhost {

SampleCutter::SampleCutter()
    : store(std::make_unique<zx::ParameterSetStore>()),
      header(std::make_unique<zx::SliceHeader>()),
      poc(std::make_unique<zx::DpbState>()) {
    std::memset(store.get(), 0, sizeof(zx::ParameterSetStore));
    std::memset(poc.get(), 0, sizeof(zx::DpbState));
}

SampleCutter::~SampleCutter() = default;

namespace {

// Bytes [pos, pos + n) of the stream; the caller keeps them in the buffer.
const uint8_t* At(const SampleCutter& c, uint64_t pos) {
    return c.buffer.data() + static_cast<size_t>(pos - c.bufferBase);
}

uint64_t BufferEnd(const SampleCutter& c) { return c.bufferBase + c.buffer.size(); }

// Where the start code in front of a unit begins (a leading zero byte included).
uint64_t PrefixStart(const SampleCutter& c, uint64_t header) {
    uint64_t p = header >= 3 ? header - 3 : 0;
    if (p > c.bufferBase && *At(c, p - 1) == 0) --p;
    return p;
}

bool IsSlice(int type) { return type == 1 || type == 5; }

constexpr int kFillerNal = 12;

// What a new image description would change: the coded and cropped picture size, the chroma
// format and the bit depths of an SPS.
std::vector<int32_t> CodingFormat(const uint8_t* sps, uint32_t size) {
    zx::PictureFormat f{};
    (void)zx::SpsNalToPictureFormat(sps, size, &f);
    SpsFormat coding;
    (void)ReadSpsFormat(sps, size, &coding);
    return {f.codedWidth,
            f.codedHeight,
            f.cropLeft,
            f.cropRightEdge,
            f.cropTop,
            f.cropBottomEdge,
            static_cast<int32_t>(coding.chromaFormat),
            static_cast<int32_t>(coding.lumaDepth),
            static_cast<int32_t>(coding.chromaDepth)};
}

uint32_t ReorderDepth(const zx::SpsRecord* sps) {
    int32_t depth = sps->vui.num_reorder_frames;
    if (!sps->vui.bitstream_restriction_flag) {
        zx::VuiParameters inferred;
        zx::InferVuiDefaults(sps, &inferred);
        depth = inferred.num_reorder_frames;
    }
    return static_cast<uint32_t>(std::clamp(depth, 0, 16));
}

bool HasMmco5(const zx::SliceHeader& h) {
    if (h.nal_ref_idc == 0 || !h.adaptive_ref_pic_marking_mode_flag) return false;
    for (int i = 0; i < zx::kMaxMmcoOps && h.memory_management_control_operation[i] != 0; ++i) {
        if (h.memory_management_control_operation[i] == 5) return true;
    }
    return false;
}

// memory_management_control_operation 5 ends the output period like an IDR picture: every
// earlier picture is output before this one. Its order counts become relative to itself
// (tempPicOrderCnt subtracted), and the pictures after it count from it as from an IDR
// picture whose frame_num is 0 (H.264 8.2.1). In a second field it takes its frame, the first
// field waiting for it, into the new period.
void RestartPeriod(SampleCutter* c, const zx::SliceHeader& h, const zx::SpsRecord* sps) {
    zx::DpbState* st = c->poc.get();
    ++c->period;
    if (c->holding && h.field_pic_flag) {
        SamplePicture& first = c->held.picture;
        if (first.field && first.bottom != (h.bottom_field_flag != 0) &&
            first.frameNum == h.frame_num && first.period + 1 == c->period) {
            first.period = c->period;
            first.poc = 0;
        }
    }
    const bool bottom = h.field_pic_flag && h.bottom_field_flag;
    int64_t temp = st->poc;
    if (!h.field_pic_flag) temp = std::min<int64_t>(st->topPoc, st->bottomPoc);
    const int64_t top = h.field_pic_flag ? 0 : int64_t{st->topPoc} - temp;
    st->poc = 0;
    st->prevRefFrameNum = 0;
    if (sps->pic_order_cnt_type == 0) {
        st->prevPocMsb = 0;
        st->prevPocLsb = bottom ? 0 : static_cast<int32_t>(top);
    } else {
        st->prevFrameNumOffset = 0;
        st->prevFrameNum = 0;
    }
}

// The start of a slice header: slice type, PPS id and, when the PPS and its SPS are known,
// frame_num, whether gaps in it are allowed and the picture's identity.
struct SliceStart {
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;
    uint32_t ppsId = 0;
    int32_t frameNum = -1;
    uint32_t maxFrameNum = 0;
    bool gapsAllowed = false;
    SliceIdentity id;
};

// The identity fields after frame_num, read while `cur` holds; false when it runs out.
bool ReadIdentity(zx::BitCursor& cur, const zx::SpsRecord& sps, const zx::PpsRecord& pps,
                  SliceIdentity* id) {
    if (!sps.frame_mbs_only_flag) {
        id->field = zx::ReadBits(cur, 1) != 0;
        if (id->field) id->bottom = zx::ReadBits(cur, 1) != 0;
    }
    if (id->idr) id->idrPicId = zx::ReadUe(cur);
    id->pocType = sps.pic_order_cnt_type;
    const bool frameOrderPair = pps.pic_order_present_flag && !id->field;
    if (sps.pic_order_cnt_type == 0) {
        if (sps.log2_max_pic_order_cnt_lsb_minus4 < 0 ||
            sps.log2_max_pic_order_cnt_lsb_minus4 > 12) {
            return false;
        }
        id->pocLsb =
            zx::ReadBits(cur, static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
        if (frameOrderPair) id->deltaBottom = zx::ReadSe(cur);
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        id->delta0 = zx::ReadSe(cur);
        if (frameOrderPair) id->delta1 = zx::ReadSe(cur);
    }
    if (pps.redundant_pic_cnt_present_flag) id->redundant = zx::ReadUe(cur) != 0;
    return !zx::CursorOverrun(cur);
}

SliceStart ReadSliceStart(const zx::ParameterSetStore* store, const uint8_t* v, uint32_t n) {
    SliceStart out;
    out.id.reference = (v[0] & 0x60) != 0;
    out.id.idr = (v[0] & 31) == 5;
    zx::BitReader r;
    zx::BitReaderInit(v, n, &r);
    zx::BitCursor cur = zx::OpenCursor(r);
    (void)zx::ReadBits(cur, 8);
    out.firstMb = zx::ReadUe(cur);
    out.sliceType = zx::ReadUe(cur);
    out.ppsId = zx::ReadUe(cur);
    if (zx::CursorOverrun(cur)) return out;
    out.id.ppsRead = true;
    out.id.ppsId = out.ppsId;
    zx::PpsRecord* pps = nullptr;
    zx::SpsRecord* sps = nullptr;
    auto* st = const_cast<zx::ParameterSetStore*>(store);
    if (zx::FindPps(st, out.ppsId, &pps) != zx::Status::kOk || !pps ||
        zx::FindSps(st, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) !=
            zx::Status::kOk ||
        !sps || sps->log2_max_frame_num_minus4 < 0 || sps->log2_max_frame_num_minus4 > 12) {
        return out;
    }
    if (sps->separate_colour_plane_flag) (void)zx::ReadBits(cur, 2);
    const auto bits = static_cast<uint32_t>(sps->log2_max_frame_num_minus4 + 4);
    const auto frameNum = static_cast<int32_t>(zx::ReadBits(cur, bits));
    if (zx::CursorOverrun(cur)) return out;
    out.frameNum = frameNum;
    out.maxFrameNum = 1u << bits;
    out.gapsAllowed = sps->gaps_in_frame_num_value_allowed_flag != 0;
    out.id.frameNum = static_cast<uint32_t>(frameNum);
    out.id.read = ReadIdentity(cur, *sps, *pps, &out.id);
    return out;
}

// The same from a slice unit's first bytes, emulation prevention removed.
SliceStart ReadSliceStartOfNal(const zx::ParameterSetStore* store, const uint8_t* nal,
                               size_t size) {
    uint8_t head[64];
    const size_t n = std::min(size, sizeof head);
    std::memcpy(head, nal, n);
    const uint32_t unescaped = zx::RemoveEmulationPrevention(head, static_cast<uint32_t>(n));
    return ReadSliceStart(store, head, unescaped);
}

// A primary slice `b` after slice `a` begins another picture: the first-slice conditions of a
// new primary picture, on the fields both slices let be read.
bool StartsAnotherPicture(const SliceIdentity& a, const SliceIdentity& b) {
    if (b.redundant) return false;
    if (a.reference != b.reference || a.idr != b.idr) return true;
    if (!a.ppsRead || !b.ppsRead) return false;
    if (a.ppsId != b.ppsId) return true;
    if (!a.read || !b.read) return false;
    if (a.frameNum != b.frameNum || a.field != b.field) return true;
    if (a.field && a.bottom != b.bottom) return true;
    if (a.idr && a.idrPicId != b.idrPicId) return true;
    if (a.pocType != b.pocType) return false;
    if (a.pocType == 0) return a.pocLsb != b.pocLsb || a.deltaBottom != b.deltaBottom;
    if (a.pocType == 1) return a.delta0 != b.delta0 || a.delta1 != b.delta1;
    return false;
}

void SetLastReference(SampleCutter* c, int32_t frameNum) {
    c->lastRefFrameNum = frameNum;
    c->gapReported = false;
}

// What the first slice of a picture says for the report: a refused feature, prediction, and
// a frame_num that skips a reference picture (gaps not allowed).
void NoteSlices(SampleCutter* c, const uint8_t* v, uint32_t n) {
    const SliceStart ss = ReadSliceStart(c->store.get(), v, n);
    SampleSlices& u = c->unitSlices;
    const int type = v[0] & 31;
    const uint32_t t = ss.sliceType % 5;
    if (!u.refusedAs && t == 3) u.refusedAs = "SP slices";
    if (!u.refusedAs && t == 4) u.refusedAs = "SI slices";
    if (!u.refusedAs && ss.ppsId < c->sliceGroupPps.size() && c->sliceGroupPps[ss.ppsId])
        u.refusedAs = "slice groups";
    const bool reference = (v[0] & 0x60) != 0;
    u.reference = u.reference || reference;
    u.predicted = u.predicted || t == 0 || t == 1 || t == 3;
    u.idr = u.idr || type == 5;
    if (ss.frameNum < 0) return;
    if (type == 5) {
        SetLastReference(c, -1);
    } else if (c->lastRefFrameNum >= 0 && !ss.gapsAllowed && !c->gapReported &&
               ss.frameNum != c->lastRefFrameNum &&
               static_cast<uint32_t>(ss.frameNum) !=
                   (static_cast<uint32_t>(c->lastRefFrameNum) + 1) % ss.maxFrameNum) {
        // Once for the first picture after the gap: the non-reference pictures after it
        // miss the same picture.
        u.missingAfter = c->lastRefFrameNum;
        u.missingAt = ss.frameNum;
        c->gapReported = true;
    }
    // The header of a refused picture is not read on (an operation that resets frame_num
    // may follow): frame_num is followed again from the next picture.
    if (reference) SetLastReference(c, u.refusedAs ? -1 : ss.frameNum);
}

// Parameter sets and the first slice of each picture, in stream order, so that the order-count
// state follows every field.
void Analyse(SampleCutter* c, const uint8_t* nal, size_t size) {
    const int type = nal[0] & 31;
    const bool slice = IsSlice(type);
    if (type != 7 && type != 8 && !slice) return;
    // A picture's first slice says what it is, also when the slices before it were lost.
    if (slice && !c->firstSliceOfUnit) return;
    c->scratch.assign(nal, nal + size);
    c->scratch.resize(
        zx::RemoveEmulationPrevention(c->scratch.data(), static_cast<uint32_t>(c->scratch.size())));
    const uint8_t* v = c->scratch.data();
    const auto n = static_cast<uint32_t>(c->scratch.size());
    if (type == 7) {
        if (c->firstSps.empty()) c->firstSps = c->scratch;
        std::vector<int32_t> format = CodingFormat(v, n);
        if (!c->format.empty() && format != c->format) {
            c->unitFormatSps = c->scratch;
            c->unitFormatPps.clear();
        }
        c->format = std::move(format);
        (void)zx::ParseSpsNal(v, n, c->store.get(), nullptr);
        return;
    }
    if (type == 8) {
        if (c->firstPps.empty()) c->firstPps = c->scratch;
        if (!c->unitFormatSps.empty() && c->unitFormatPps.empty()) c->unitFormatPps = c->scratch;
        const zx::Status st = zx::ParsePpsNal(v, n, c->store.get(), nullptr);
        zx::BitReader r;
        zx::BitReaderInit(v, n, &r);
        zx::BitCursor cur = zx::OpenCursor(r);
        (void)zx::ReadBits(cur, 8);
        const uint32_t id = zx::ReadUe(cur);
        (void)zx::ReadUe(cur);
        (void)zx::ReadBits(cur, 2);
        const bool groups = zx::ReadUe(cur) != 0;
        if (!zx::CursorOverrun(cur) && id < c->sliceGroupPps.size())
            c->sliceGroupPps[id] = groups && st == zx::Status::kUnsupported;
        return;
    }
    NoteSlices(c, v, n);
    zx::SliceHeader* h = c->header.get();
    if (zx::ParseSliceHeaderNal(v, n, c->store.get(), h, 0, 0) != zx::Status::kOk) return;
    zx::PpsRecord* pps = nullptr;
    zx::SpsRecord* sps = nullptr;
    if (zx::FindPps(c->store.get(), static_cast<uint32_t>(h->pic_parameter_set_id), &pps) !=
            zx::Status::kOk ||
        !pps ||
        zx::FindSps(c->store.get(), static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) !=
            zx::Status::kOk ||
        !sps) {
        return;
    }
    SamplePicture& p = c->unitPicture;
    // A second field of an IDR picture starts no new period, nor does an IDR field that
    // completes the IDR first field held for its partner (its own idr_pic_id made it an access
    // unit of its own): the decoder pairs them.
    const bool completesIdrField = c->holding && c->held.slices.idr && c->held.picture.field &&
                                   h->field_pic_flag &&
                                   c->held.picture.bottom != (h->bottom_field_flag != 0) &&
                                   c->held.picture.frameNum == static_cast<int32_t>(h->frame_num) &&
                                   c->held.picture.period == c->period;
    if (type == 5 && !(p.found && p.field) && !completesIdrField) {
        ++c->period;
        std::memset(c->poc.get(), 0, sizeof(zx::DpbState));
    }
    if (zx::DpbComputePoc(sps, h, c->poc.get()) != zx::Status::kOk) return;
    if (h->nal_ref_idc) c->poc->prevRefFrameNum = static_cast<uint32_t>(h->frame_num);
    if (HasMmco5(*h)) {
        RestartPeriod(c, *h, sps);
        if (h->nal_ref_idc) SetLastReference(c, 0);
    }
    if (!p.found) {
        p.found = true;
        p.period = c->period;
        p.poc = c->poc->poc;
        p.field = h->field_pic_flag != 0;
        p.bottom = h->bottom_field_flag != 0;
        p.frameNum = static_cast<int32_t>(h->frame_num);
        p.reorderDepth = ReorderDepth(sps);
    } else {
        p.poc = std::min(p.poc, c->poc->poc);
    }
}

bool PairsWith(const Sample& first, const Sample& s) {
    const SamplePicture& a = first.picture;
    const SamplePicture& b = s.picture;
    return !s.refused && b.found && b.field && b.bottom != a.bottom && b.frameNum == a.frameNum &&
           b.period == a.period;
}

bool IsFirstField(const Sample& s) { return !s.refused && s.picture.found && s.picture.field; }

// A host's demuxer hands both fields of a field-coded frame over in one sample.
void Pair(SampleCutter* c, Sample s) {
    if (c->holding) {
        c->holding = false;
        if (PairsWith(c->held, s)) {
            Sample& a = c->held;
            const size_t shift = a.bytes.size();
            a.bytes.insert(a.bytes.end(), s.bytes.begin(), s.bytes.end());
            for (const NalSpan& n : s.nals) a.nals.push_back({n.start + shift, n.size});
            a.size += s.size;
            a.picture.poc = std::min(a.picture.poc, s.picture.poc);
            if (a.firstSps.empty()) a.firstSps = std::move(s.firstSps);
            if (a.firstPps.empty()) a.firstPps = std::move(s.firstPps);
            SampleSlices& u = a.slices;
            if (!u.refusedAs) u.refusedAs = s.slices.refusedAs;
            u.reference = u.reference || s.slices.reference;
            u.predicted = u.predicted || s.slices.predicted;
            if (u.missingAt < 0) {
                u.missingAfter = s.slices.missingAfter;
                u.missingAt = s.slices.missingAt;
            }
            c->ready.push_back(std::move(a));
            return;
        }
        c->ready.push_back(std::move(c->held));
    }
    if (IsFirstField(s)) {
        c->held = std::move(s);
        c->holding = true;
    } else {
        c->ready.push_back(std::move(s));
    }
}

// Moves the open unit's bytes up to stream position `to` from the buffer into its own.
void CopyUnitBytes(SampleCutter* c, uint64_t to) {
    if (!c->unitOpen || c->unitRefused || to <= c->unitCopied) return;
    c->unitBytes.insert(c->unitBytes.end(), At(*c, c->unitCopied), At(*c, to));
    c->unitCopied = to;
}

void CloseUnit(SampleCutter* c, uint64_t end) {
    CopyUnitBytes(c, end);
    Sample s;
    s.offset = c->unitBegin;
    s.firstNal = c->unitFirstNal;
    s.size = end - c->unitBegin;
    s.refused = c->unitRefused;
    s.picture = c->unitPicture;
    s.slices = c->unitSlices;
    s.fieldPair = s.picture.found && s.picture.field;
    s.newFormatSps = std::move(c->unitFormatSps);
    s.newFormatPps = std::move(c->unitFormatPps);
    // The sets read up to here, not those of the unit whose first NAL unit closes this one.
    if (!c->firstSpsCarried && !c->firstSps.empty()) {
        s.firstSps = c->firstSps;
        c->firstSpsCarried = true;
    }
    if (!c->firstPpsCarried && !c->firstPps.empty()) {
        s.firstPps = c->firstPps;
        c->firstPpsCarried = true;
    }
    if (!s.refused) {
        s.bytes = std::move(c->unitBytes);
        s.nals = std::move(c->unitNals);
    }
    c->unitOpen = false;
    c->unitBytes = {};
    c->unitNals.clear();
    c->unitFormatSps.clear();
    c->unitFormatPps.clear();
    Pair(c, std::move(s));
}

// A unit past the limit: its bytes go, the boundaries of its later units are still followed.
void RefuseUnit(SampleCutter* c) {
    c->unitRefused = true;
    c->unitNals.clear();
    c->unitBytes = {};
}

// The unit a NAL unit starting at `start` belongs to, from its first `headSize` bytes.
void PlaceNal(SampleCutter* c, uint64_t start, size_t headSize) {
    const uint8_t* nal = At(*c, start);
    const int type = nal[0] & 31;
    const bool slice = IsSlice(type);
    bool boundary = false;
    SliceStart ss;
    if (slice) ss = ReadSliceStartOfNal(c->store.get(), nal, headSize);
    if (type == 9) {
        boundary = true;
    } else if ((type == 6 || type == 7 || type == 8) && c->sliceSeen) {
        boundary = true;
    } else if (slice && c->sliceSeen &&
               (ss.firstMb == 0 || StartsAnotherPicture(c->lastSlice, ss.id))) {
        boundary = true;
    }
    const uint64_t prefix = PrefixStart(*c, start);
    if (boundary && c->unitOpen) CloseUnit(c, prefix);
    if (!c->unitOpen) {
        c->unitOpen = true;
        c->unitBegin = c->unitCopied = prefix;
        c->unitFirstNal = start;
        c->unitBytes.clear();
        c->unitFormatSps.clear();
        c->unitFormatPps.clear();
        c->unitRefused = false;
        c->sliceSeen = false;
        c->unitPicture = SamplePicture{};
        c->unitSlices = SampleSlices{};
    }
    c->firstSliceOfUnit = slice && !c->sliceSeen;
    // A redundant slice stands for the unit's primary one only when it comes first.
    if (slice && (!ss.id.redundant || c->firstSliceOfUnit)) c->lastSlice = ss.id;
    if (slice) c->sliceSeen = true;
}

// Once its header byte has arrived, a filler unit being received is known as such: the unit
// it stands in keeps its bytes up to the filler's start code, and the filler's own go.
void NoteFiller(SampleCutter* c) {
    if (!c->nalOpen || c->nalFiller || c->nalDropped || BufferEnd(*c) <= c->nalStart) return;
    if ((*At(*c, c->nalStart) & 31) != kFillerNal) return;
    CopyUnitBytes(c, PrefixStart(*c, c->nalStart));
    c->nalFiller = true;
}

// The NAL unit at [start, rawEnd) is complete.
void CompleteNal(SampleCutter* c, uint64_t start, uint64_t rawEnd) {
    if (c->nalDropped || c->nalFiller) return;  // a dropped unit's unit is refused
    // Too long, however it arrived: its unit is refused unread, as when the start code
    // after it comes only once the limit has been passed.
    if (rawEnd - start > c->maxSampleBytes) {
        PlaceNal(c, start, static_cast<size_t>(rawEnd - start));
        RefuseUnit(c);
        return;
    }
    uint64_t end = rawEnd;
    while (end > start && *At(*c, end - 1) == 0) --end;
    const auto size = static_cast<size_t>(end - start);
    if (size == 0) return;
    PlaceNal(c, start, size);
    Analyse(c, At(*c, start), size);
    if (c->unitRefused) return;
    if (c->unitBytes.size() + (end - c->unitCopied) > c->maxSampleBytes) {
        RefuseUnit(c);
        return;
    }
    c->unitNals.push_back({c->unitBytes.size() + static_cast<size_t>(start - c->unitCopied), size});
}

// The NAL unit being received is longer than any sample may be: its unit is refused now, so
// that its bytes need not be kept.
void DropLongNal(SampleCutter* c) {
    PlaceNal(c, c->nalStart, static_cast<size_t>(BufferEnd(*c) - c->nalStart));
    RefuseUnit(c);
    c->nalDropped = true;
}

// The NAL unit being received ends at `at`: a start code, or the end of the stream.
void EndNal(SampleCutter* c, uint64_t at, bool startCode) {
    if (!c->nalOpen) return;
    NoteFiller(c);
    CompleteNal(c, c->nalStart, at);
    // The unit goes on after a filler unit, from the start code that ends it (a zero byte
    // before it included, as in every unit's prefix).
    if (c->nalFiller)
        c->unitCopied = startCode && at > c->bufferBase && *At(*c, at - 1) == 0 ? at - 1 : at;
    c->nalOpen = false;
}

void OnStartCode(SampleCutter* c, uint64_t at) {
    EndNal(c, at, true);
    c->nalOpen = true;
    c->nalStart = at + 3;
    c->nalDropped = false;
    c->nalFiller = false;
}

void Scan(SampleCutter* c) {
    const uint8_t* b = c->buffer.data();
    const size_t n = c->buffer.size();
    size_t i = static_cast<size_t>(c->scanned - c->bufferBase);
    // A start code at i needs bytes i, i + 1 and i + 2.
    while (i + 2 < n) {
        const void* one = std::memchr(b + i + 2, 1, n - i - 2);
        if (!one) {
            i = n - 2;
            break;
        }
        const auto pos = static_cast<size_t>(static_cast<const uint8_t*>(one) - b);
        if (b[pos - 1] == 0 && b[pos - 2] == 0) {
            OnStartCode(c, c->bufferBase + pos - 2);
            i = pos + 1;
        } else {
            i = pos - 1;
        }
    }
    c->scanned = c->bufferBase + std::max(i, static_cast<size_t>(c->scanned - c->bufferBase));
    NoteFiller(c);
    // Dropped once it is sure to be longer than the limit: a start code not yet seen can
    // begin no earlier than the last two bytes.
    if (c->nalOpen && !c->nalDropped && !c->nalFiller &&
        BufferEnd(*c) - c->nalStart > c->maxSampleBytes + 2) {
        DropLongNal(c);
    }
}

// Drops the bytes nothing refers to any more: the open unit's complete NAL units move to its
// own bytes first.
void Compact(SampleCutter* c) {
    uint64_t keep;
    if (c->finished) {
        keep = BufferEnd(*c);
    } else if (c->nalOpen && !c->nalDropped && !c->nalFiller) {
        keep = c->nalStart >= 4 ? c->nalStart - 4 : 0;  // its start code and a zero before it
        CopyUnitBytes(c, keep);
    } else {
        keep = c->scanned >= 1 ? c->scanned - 1 : 0;
        if (!c->nalFiller) CopyUnitBytes(c, keep);
    }
    keep = std::clamp(keep, c->bufferBase, BufferEnd(*c));
    const auto drop = static_cast<size_t>(keep - c->bufferBase);
    // Moving the kept bytes down only once the dropped part is large keeps the cost linear.
    if (drop == 0 || (drop < (size_t{64} << 10) && drop * 2 < c->buffer.size() && !c->finished))
        return;
    c->buffer.erase(c->buffer.begin(), c->buffer.begin() + static_cast<ptrdiff_t>(drop));
    c->bufferBase = keep;
    if (c->finished) c->buffer.shrink_to_fit();
}

}  // namespace

void CutterPush(SampleCutter* c, const uint8_t* data, size_t size) {
    if (c->finished || size == 0) return;
    c->buffer.insert(c->buffer.end(), data, data + size);
    Scan(c);
    Compact(c);
}

void CutterFinish(SampleCutter* c) {
    if (c->finished) return;
    const uint64_t end = BufferEnd(*c);
    EndNal(c, end, false);
    if (c->unitOpen) CloseUnit(c, end);
    if (c->holding) {
        c->holding = false;
        c->ready.push_back(std::move(c->held));
    }
    c->finished = true;
    Compact(c);
}

bool CutterNext(SampleCutter* c, Sample* out) {
    if (c->ready.empty()) return false;
    *out = std::move(c->ready.front());
    c->ready.pop_front();
    return true;
}

size_t CutterHeldBytes(const SampleCutter& c) {
    size_t n = c.buffer.size() + c.unitBytes.size() + (c.holding ? c.held.bytes.size() : 0);
    for (const Sample& s : c.ready) n += s.bytes.size();
    return n;
}

void DisplayQueueAdd(DisplayQueue* q, const Sample& s, uint64_t decodeIndex, uint32_t frameId) {
    if (s.refused || !s.picture.found) return;
    q->reorderDepth = s.picture.reorderDepth;
    q->entries.push_back(
        {s.picture.period, s.picture.poc, decodeIndex, frameId, s.fieldPair, false, s.timestamp});
}

void DisplayQueueDecoded(DisplayQueue* q, uint64_t decodeIndex) {
    for (DisplayEntry& e : q->entries) {
        if (e.decodeIndex == decodeIndex) e.decoded = true;
    }
}

bool DisplayQueuePop(DisplayQueue* q, bool flush, DisplayEntry* out) {
    const auto before = [](const DisplayEntry& a, const DisplayEntry& b) {
        if (a.period != b.period) return a.period < b.period;
        if (a.poc != b.poc) return a.poc < b.poc;
        return a.decodeIndex < b.decodeIndex;
    };
    auto first = q->entries.end();
    for (auto it = q->entries.begin(); it != q->entries.end(); ++it) {
        if ((it->decoded || !flush) && (first == q->entries.end() || before(*it, *first)))
            first = it;
    }
    if (first == q->entries.end() || !first->decoded) return false;
    const bool laterPeriod =
        std::any_of(q->entries.begin(), q->entries.end(),
                    [&](const DisplayEntry& e) { return e.period > first->period; });
    if (!flush && !q->complete && !laterPeriod && q->entries.size() <= q->reorderDepth)
        return false;
    *out = *first;
    q->entries.erase(first);
    return true;
}

void ScheduleAdd(DecodeSchedule* d, Sample&& s) {
    if (d->firstSps.empty()) d->firstSps = std::move(s.firstSps);
    if (d->firstPps.empty()) d->firstPps = std::move(s.firstPps);
    DisplayQueueAdd(&d->display, s, d->added, static_cast<uint32_t>(d->added + 1));
    ++d->added;
    d->aheadBytes += s.bytes.size();
    if (!s.refused && s.picture.found) ++d->aheadPictures;
    d->ahead.push_back(std::move(s));
}

bool ScheduleNext(DecodeSchedule* d, bool atEnd, Sample* out, uint64_t* index) {
    if (atEnd) d->display.complete = true;
    if (d->ahead.empty()) return false;
    const Sample& front = d->ahead.front();
    const size_t picturesAfter = d->aheadPictures - (!front.refused && front.picture.found);
    if (!atEnd && picturesAfter < d->display.reorderDepth && d->ahead.size() <= kMaxAheadSamples &&
        d->aheadBytes <= d->maxAheadBytes) {
        return false;
    }
    *out = std::move(d->ahead.front());
    d->ahead.pop_front();
    d->aheadBytes -= out->bytes.size();
    if (!out->refused && out->picture.found) --d->aheadPictures;
    *index = d->nextIndex++;
    return true;
}

bool ScheduleTake(DecodeSchedule* d, SampleCutter* c, Sample* out, uint64_t* index,
                  void (*cut)(void* context, Sample* sample), void* context) {
    for (;;) {
        if (ScheduleNext(d, c->finished && c->ready.empty(), out, index)) return true;
        Sample s;
        if (!CutterNext(c, &s)) return false;
        if (cut) cut(context, &s);
        ScheduleAdd(d, std::move(s));
    }
}

CutStream CutWholeStream(const uint8_t* bytes, size_t size) {
    CutStream out;
    SampleCutter c;
    CutterPush(&c, bytes, size);
    CutterFinish(&c);
    out.sps = c.firstSps;
    out.pps = c.firstPps;
    DecodeSchedule d;
    Sample s;
    DisplayEntry e;
    uint64_t index = 0;
    while (ScheduleTake(&d, &c, &s, &index)) {
        out.samples.emplace_back(s.offset, s.offset + s.size);
        out.fieldPair.push_back(s.fieldPair);
        DisplayQueueDecoded(&d.display, index);
        while (DisplayQueuePop(&d.display, false, &e)) out.displayOrder.push_back(e.decodeIndex);
    }
    while (DisplayQueuePop(&d.display, true, &e)) out.displayOrder.push_back(e.decodeIndex);
    return out;
}

}  // namespace zxhost
