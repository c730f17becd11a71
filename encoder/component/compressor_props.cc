// Component properties of class 'h264' and the 64-byte extended frame-options record.
#include <cstdlib>
#include <cstring>

#include "encoder/component/compressor.h"
#include "host/core.h"
#include "host/decompression.h"

namespace zx {

namespace {

using host::FourCC;

// Component properties and frame options are both addressed under this class; a request naming
// another class is answered with kStatusUnknownProperty.
constexpr uint32_t kPropertyClass = FourCC("h264");
constexpr uint32_t kInfoFlags = 8;
constexpr uint32_t kFrameOptionInfoFlags = 10;

// Returns the address of the instance word an id stands for, so the setter can use one table both
// to test the id and to write the value. 'prof' and 'usag' are left out because their values are
// checked first; an id added here becomes settable to any 32-bit value.
uint32_t* SettableField(CompressorInstance* c, uint32_t id) {
    switch (id) {
        case FourCC("levl"):
            return &c->level;
        case FourCC("cret"):
            return &c->colourTagged;
        case FourCC("lgsz"):
            return &c->longGop;
        case FourCC("refn"):
            return &c->refn;
        case FourCC("nrfn"):
            return &c->nonReferenceRun;
        case FourCC("vdfr"):
            return &c->videoFullRange;
        case FourCC("clrp"):
            return &c->colourPrimaries;
        case FourCC("trnc"):
            return &c->transferCharacteristics;
        case FourCC("mtrc"):
            return &c->matrixCoefficients;
        case FourCC("pxar"):
            return &c->aspectRatioIdc;
        case FourCC("arwd"):
            return &c->sarWidth;
        case FourCC("arht"):
            return &c->sarHeight;
        case FourCC("vfmt"):
            return &c->videoFormat;
        default:
            return nullptr;
    }
}

// The list of a frame-option id, or null; 'lfsz' is not a list.
struct ListRef {
    // Both pointers lead into the record itself, or are null when the lookup was made without a
    // record.
    uint32_t* count;
    uint16_t* values;
};
// Fills out for a list id and leaves it untouched otherwise. A null r is allowed and yields null
// pointers, so only a caller that passed a real record may follow them.
bool FrameOptionList(CompressorFrameOptions* r, uint32_t id, ListRef* out) {
    switch (id) {
        case FourCC("fmbs"):
            *out = {r ? &r->fmbsCount : nullptr, r ? r->fmbsValues : nullptr};
            return true;
        case FourCC("fmss"):
            *out = {r ? &r->fmssCount : nullptr, r ? r->fmssValues : nullptr};
            return true;
        case FourCC("fmds"):
            *out = {r ? &r->fmdsCount : nullptr, r ? r->fmdsValues : nullptr};
            return true;
        default:
            return false;
    }
}

// 16 for a list, 2 for 'lfsz', 0 for an unknown id.
uint32_t FrameOptionSize(uint32_t id) {
    ListRef l;
    // The null record makes this a pure test of the id; l is not read. 16 bytes are eight 16-bit
    // values.
    if (FrameOptionList(nullptr, id, &l)) return 16;
    return id == FourCC("lfsz") ? 2 : 0;
}

}  // namespace

// With a null value the call is a size query: sizeOut alone is written. On an error neither output
// is touched.
HostStatus JVTCompGetComponentProperty(CompressorInstance* c, uint32_t propClass, uint32_t id,
                                       uint32_t valueSize, void* value, uint32_t* sizeOut) {
    if (!c) return host::kParamErr;
    if (propClass != kPropertyClass) return kStatusUnknownProperty;
    uint32_t word = 0;
    uint32_t size = 4;
    switch (id) {
        case FourCC("prof"):
            word = c->profile;
            break;
        case FourCC("levl"):
            word = c->level;
            break;
        case FourCC("rpct"):
            // Converted to a fixed-point word so that it travels in the same four bytes as the
            // other values; the info call reports its type as 'fixd'.
            word = static_cast<uint32_t>(host::HRX2Fix(c->rpct));
            break;
        case FourCC("mpSu"):
            size = 1;
            word = c->usage == 6 ? 1 : 0;
            break;
        default:
            return kStatusUnknownProperty;
    }
    if (value) {
        // The caller's buffer must hold the value.
        if (valueSize < size) return kStatusBufferTooSmall;
        // Writing a single byte keeps a one-byte buffer from being overrun. The four-byte case is
        // copied with memcpy, so the caller's pointer needs no alignment, and bytes of a larger
        // buffer beyond the value stay as they were.
        if (size == 1) {
            *static_cast<uint8_t*>(value) = static_cast<uint8_t>(word);
        } else {
            std::memcpy(value, &word, 4);
        }
    }
    if (sizeOut) *sizeOut = size;
    return host::kNoErr;
}

// Answers from constants without consulting the instance, so a null one does no harm. Each of the
// three outputs may be null.
HostStatus JVTCompGetComponentPropertyInfo(CompressorInstance* /*c*/, uint32_t propClass,
                                           uint32_t id, uint32_t* type, uint32_t* size,
                                           uint32_t* flags) {
    if (propClass != kPropertyClass) return kStatusUnknownProperty;
    uint32_t t = 0;
    switch (id) {
        case FourCC("prof"):
            t = FourCC("magn");
            break;
        case FourCC("rpct"):
            t = FourCC("fixd");
            break;
        case FourCC("mpSu"):
            t = FourCC("bool");
            break;
        default:
            return kStatusUnknownProperty;
    }
    if (type) *type = t;
    if (size) *size = 4;
    if (flags) *flags = kInfoFlags;
    return host::kNoErr;
}

// The id is judged before the value, so an unknown id gives kStatusUnknownProperty even with a
// null value. Checks come before the store, and a refused call leaves the instance unchanged.
HostStatus JVTCompSetComponentProperty(CompressorInstance* c, uint32_t propClass, uint32_t id,
                                       uint32_t valueSize, const void* value) {
    if (!c) return host::kParamErr;
    if (propClass != kPropertyClass) return kStatusUnknownProperty;
    const bool known = id == FourCC("prof") || id == FourCC("usag") || SettableField(c, id);
    if (!known) return kStatusUnknownProperty;
    // Every value is one 32-bit word.
    if (!value || valueSize < 4) return host::kParamErr;
    uint32_t v = 0;
    // The word is taken in native byte order. A valueSize above 4 is accepted and the bytes after
    // the fourth are ignored.
    std::memcpy(&v, value, 4);
    if (id == FourCC("prof")) {
        // The low four bits must not all be zero: 0x10 is refused, 0x11 is accepted. The whole
        // word is stored, not just those bits.
        if ((v & 0xF) == 0) return host::kParamErr;
        c->profile = v;
    } else if (id == FourCC("usag")) {
        // Accepts 0 to 4 and 6 to 8.
        if (v > 8 || v == 5) return host::kParamErr;
        c->usage = v;
    } else {
        *SettableField(c, id) = v;
    }
    return host::kNoErr;
}

// The record starts zeroed, so its lists are empty and lfsz is 0. It comes from calloc and has to
// go back through JVTCompDisposeExtendedFrameOptions, which uses free.
HostStatus JVTCompNewExtendedFrameOptions(CompressorInstance* /*c*/, CompressorFrameOptions** out) {
    if (!out) return host::kParamErr;
    *out = static_cast<CompressorFrameOptions*>(std::calloc(1, sizeof(CompressorFrameOptions)));
    return *out ? host::kNoErr : host::kMemFullErr;
}

// A null record is accepted, since free ignores it.
HostStatus JVTCompDisposeExtendedFrameOptions(CompressorInstance* /*c*/,
                                              CompressorFrameOptions* r) {
    std::free(r);
    return host::kNoErr;
}

// A flat copy is enough because the lists lie inside the record. dst must already be a full record
// and must not overlap src.
HostStatus JVTCompCopyExtendedFrameOptions(CompressorInstance* /*c*/,
                                           const CompressorFrameOptions* src,
                                           CompressorFrameOptions* dst) {
    if (!src || !dst) return host::kParamErr;
    std::memcpy(dst, src, sizeof *dst);
    return host::kNoErr;
}

HostStatus JVTCompExtendedFrameOptionsGetPropertyInfo(CompressorInstance* /*c*/,
                                                      CompressorFrameOptions* /*r*/,
                                                      uint32_t propClass, uint32_t id,
                                                      uint32_t* type, uint32_t* size,
                                                      uint32_t* flags) {
    const uint32_t n = FrameOptionSize(id);
    if (propClass != kPropertyClass || n == 0) return kStatusUnknownProperty;
    if (type) *type = FourCC("ui16");
    // For a list this is the largest size, 16, however many values are set; the getter's sizeOut
    // tells the bytes in use.
    if (size) *size = n;
    if (flags) *flags = kFrameOptionInfoFlags;
    return host::kNoErr;
}

// The buffer must have room for the full size of the option, not just for what is set: a list of
// three values uses 6 bytes but still needs a buffer of 16. A null record is no error and reports
// 0 bytes used.
HostStatus JVTCompExtendedFrameOptionsGetProperty(CompressorInstance* /*c*/,
                                                  CompressorFrameOptions* r, uint32_t propClass,
                                                  uint32_t id, uint32_t bufferSize, void* value,
                                                  uint32_t* sizeOut) {
    if (!value) return host::kParamErr;
    if (propClass != kPropertyClass) return kStatusUnknownProperty;
    const uint32_t n = FrameOptionSize(id);
    if (n == 0) return kStatusUnknownProperty;
    if (bufferSize < n) return kStatusBufferTooSmall;
    uint32_t used = 0;
    if (r) {
        ListRef list;
        if (FrameOptionList(r, id, &list)) {
            // A count beyond the record's eight values is not a list.
            if (*list.count > 8) *list.count = 0;
            // Three values give 6 bytes; a reader halves the size to get the count back.
            used = *list.count * 2;
            std::memcpy(value, list.values, used);
        } else {
            std::memcpy(value, &r->lfsz, 2);
            used = 2;
        }
    }
    if (sizeOut) *sizeOut = used;
    return host::kNoErr;
}

// A value may be shorter than the option's full size but not longer, which also holds a list to
// eight values.
HostStatus JVTCompExtendedFrameOptionsSetProperty(CompressorInstance* /*c*/,
                                                  CompressorFrameOptions* r, uint32_t propClass,
                                                  uint32_t id, uint32_t valueSize,
                                                  const void* value) {
    if (!value) return host::kParamErr;
    if (propClass != kPropertyClass) return kStatusUnknownProperty;
    const uint32_t n = FrameOptionSize(id);
    if (n == 0) return kStatusUnknownProperty;
    if (valueSize > n) return kStatusBufferTooSmall;
    if (!r) return host::kParamErr;
    ListRef list;
    if (FrameOptionList(r, id, &list)) {
        // 6 bytes make three values. An odd trailing byte is dropped, so 5 bytes make two, and 0
        // or 1 byte empties the list. Values behind the new count keep their old contents but are
        // no longer reported.
        const uint32_t count = valueSize / 2;
        if (valueSize >= 2) std::memcpy(list.values, value, count * 2);
        *list.count = count;
    } else {
        if (valueSize < 2) return host::kParamErr;
        std::memcpy(&r->lfsz, value, 2);
    }
    return host::kNoErr;
}

// Adapts the typed functions above to the host's untyped pointers. The table carries c along
// without owning it, and the functions behind these four entries do not use it.
host::ZXFrameOptionsProcs CompressorFrameOptionsProcs(CompressorInstance* c) {
    host::ZXFrameOptionsProcs p{};
    p.instance = c;
    p.newOptions = [](void* i, void** record) {
        CompressorFrameOptions* r = nullptr;
        const HostStatus s =
            JVTCompNewExtendedFrameOptions(static_cast<CompressorInstance*>(i), &r);
        *record = r;
        return s;
    };
    p.disposeOptions = [](void* i, void* record) {
        return JVTCompDisposeExtendedFrameOptions(static_cast<CompressorInstance*>(i),
                                                  static_cast<CompressorFrameOptions*>(record));
    };
    p.getProperty = [](void* i, void* record, uint32_t cls, uint32_t id, uint32_t size, void* v,
                       uint32_t* used) {
        return JVTCompExtendedFrameOptionsGetProperty(static_cast<CompressorInstance*>(i),
                                                      static_cast<CompressorFrameOptions*>(record),
                                                      cls, id, size, v, used);
    };
    p.setProperty = [](void* i, void* record, uint32_t cls, uint32_t id, uint32_t size,
                       const void* v) {
        return JVTCompExtendedFrameOptionsSetProperty(static_cast<CompressorInstance*>(i),
                                                      static_cast<CompressorFrameOptions*>(record),
                                                      cls, id, size, v);
    };
    return p;
}

}  // namespace zx
