/*
 * Stores a tree as a flat run of records behind a 12-byte header, each record naming its parent by
 * byte offset. Lookups, counting and insertion go through Walk, which validates the whole
 * container before it visits anything, so their visitors can read records without bounds checks of
 * their own. Insertion appends at the end of the handle and leaves existing records where they
 * are, so atoms already handed out stay valid. Each operation costs time linear in the number of
 * records.
 */
#include "host/atoms.h"

#include <cstring>

#include "host/core.h"

namespace zx::host {
namespace {

constexpr uint32_t kMagic = FourCC("ZXat");
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kRecordHeaderSize = 20;

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A decoded view of one record. data points into the container's own block, so it must not be used
// after the handle is resized or disposed of.
struct Record {
    uint32_t offset;
    uint32_t parent;
    uint32_t type;
    int32_t id;
    uint32_t dataSize;
    const uint8_t* data;
};

// Checks every record against the container's size; false when the container is malformed.
bool Validate(AtomContainer c) {
    if (!c || !*c) return false;
    const uint32_t size = XDMemGetHandleSize(c);
    const uint8_t* bytes = *c;
    if (size < kHeaderSize || Get32(bytes) != kMagic || Get32(bytes + 4) != kVersion) return false;
    const uint32_t count = Get32(bytes + 8);
    uint32_t offset = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // offset never exceeds size here, so the subtraction cannot wrap, whereas adding an
        // untrusted record size to offset could.
        if (size - offset < kRecordHeaderSize) return false;
        const uint8_t* r = bytes + offset;
        const uint32_t recordSize = Get32(r);
        const uint32_t dataSize = Get32(r + 16);
        // The minimum size is tested first: it keeps the walk moving forward and stops the last
        // subtraction from wrapping. A record with 5 data bytes has size 28, which leaves room for
        // up to 8.
        if (recordSize < kRecordHeaderSize || recordSize % 4 != 0 || recordSize > size - offset ||
            dataSize > recordSize - kRecordHeaderSize) {
            return false;
        }
        offset += recordSize;
    }
    return true;
}

// Visits the records of a well-formed container in order until the visitor returns true.
// Returns false, visiting nothing, when the container is malformed.
template <typename Visit>
bool Walk(AtomContainer c, Visit visit) {
    if (!Validate(c)) return false;
    const uint8_t* bytes = *c;
    const uint32_t count = Get32(bytes + 8);
    uint32_t offset = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = bytes + offset;
        const Record rec{offset,        Get32(r + 4),
                         Get32(r + 8),  static_cast<int32_t>(Get32(r + 12)),
                         Get32(r + 16), r + kRecordHeaderSize};
        if (visit(rec)) return true;
        offset += Get32(r);
    }
    // True means well-formed, not found; visitors report a match through their own captured
    // variables.
    return true;
}

// The record at `atom`, when it is one.
bool FindRecord(AtomContainer c, Atom atom, Record* out) {
    bool found = false;
    Walk(c, [&](const Record& r) {
        // The atom must equal an offset the walk really reaches, so a number pointing into the
        // middle of a record is not accepted.
        if (r.offset != static_cast<uint32_t>(atom)) return false;
        *out = r;
        found = true;
        return true;
    });
    return found;
}

}  // namespace

HostStatus ZXNewAtomContainer(AtomContainer* out) {
    if (!out) return kParamErr;
    *out = XDMemNewHandleClear(kHeaderSize);
    if (!*out) return kMemFullErr;
    Put32(**out, kMagic);
    Put32(**out + 4, kVersion);
    Put32(**out + 8, 0);
    return kNoErr;
}

HostStatus ZXDisposeAtomContainer(AtomContainer container) {
    XDMemDisposeHandle(container);
    return kNoErr;
}

HostStatus ZXInsertChild(AtomContainer c, Atom parent, AtomType type, AtomId id, int16_t index,
                         int32_t dataSize, const void* data, Atom* newAtom) {
    if (dataSize < 0 || (dataSize > 0 && !data)) return kParamErr;
    int32_t records = 0;
    int32_t siblings = 0;
    bool parentFound = parent == kRootAtom;
    // One pass validates the container, counts its records, looks for the parent and counts
    // siblings of the same type. The visitor always returns false so that no record is skipped.
    if (!Walk(c, [&](const Record& r) {
            ++records;
            if (r.offset == static_cast<uint32_t>(parent)) parentFound = true;
            if (r.parent == static_cast<uint32_t>(parent) && r.type == type) ++siblings;
            return false;
        })) {
        return kBadContainerErr;
    }
    if (!parentFound) return kParamErr;
    // With two siblings present, index 0 or 3 appends and anything else is refused.
    if (index != 0 && index != siblings + 1) return kParamErr;
    const uint32_t oldSize = XDMemGetHandleSize(c);
    // Rounds up to a multiple of 4, as Validate requires of record sizes: 5 becomes 8, and 8 stays
    // 8.
    const uint32_t padded = (static_cast<uint32_t>(dataSize) + 3u) & ~3u;
    if (padded > UINT32_MAX - oldSize - kRecordHeaderSize) return kMemFullErr;
    if (HostStatus s = XDMemSetHandleSize(c, oldSize + kRecordHeaderSize + padded); s != kNoErr) {
        return s;
    }
    // The address is taken after the resize because growing the handle may move its block.
    uint8_t* r = *c + oldSize;
    Put32(r, kRecordHeaderSize + padded);
    Put32(r + 4, static_cast<uint32_t>(parent));
    Put32(r + 8, type);
    Put32(r + 12, static_cast<uint32_t>(id));
    Put32(r + 16, static_cast<uint32_t>(dataSize));
    if (dataSize) std::memcpy(r + kRecordHeaderSize, data, dataSize);
    std::memset(r + kRecordHeaderSize + dataSize, 0, padded - dataSize);
    // The count is raised last, once the record it admits is completely written.
    Put32(*c + 8, static_cast<uint32_t>(records + 1));
    // The old size is the new record's offset. The first child of an empty container is therefore
    // atom 12, and 0 stays free to mean the root or no match.
    if (newAtom) *newAtom = static_cast<Atom>(oldSize);
    return kNoErr;
}

Atom ZXFindChildByIndex(AtomContainer c, Atom parent, AtomType type, int16_t index, AtomId* outId) {
    if (index < 1) return 0;
    int32_t seen = 0;
    Atom found = 0;
    Walk(c, [&](const Record& r) {
        // seen advances only when parent and type both match, so the order of these tests matters:
        // index counts siblings, not records.
        if (r.parent != static_cast<uint32_t>(parent) || r.type != type || ++seen != index) {
            return false;
        }
        found = static_cast<Atom>(r.offset);
        if (outId) *outId = r.id;
        return true;
    });
    return found;
}

Atom ZXFindChildByID(AtomContainer c, Atom parent, AtomType type, AtomId id, int16_t* outIndex) {
    int16_t seen = 0;
    Atom found = 0;
    Walk(c, [&](const Record& r) {
        if (r.parent != static_cast<uint32_t>(parent) || r.type != type) return false;
        // Counted before the id test, so the reported index starts at 1. If ids repeat, the first
        // match wins.
        ++seen;
        if (r.id != id) return false;
        found = static_cast<Atom>(r.offset);
        if (outIndex) *outIndex = seen;
        return true;
    });
    return found;
}

HostStatus ZXCopyAtomDataToPtr(AtomContainer c, Atom atom, bool sizeOrLessOk, int32_t maxSize,
                               void* dst, int32_t* actualSize) {
    if (maxSize < 0 || (maxSize > 0 && !dst)) return kParamErr;
    Record r{};
    // The root has no record and so no data; a malformed container also ends up here as not found.
    if (atom == kRootAtom || !FindRecord(c, atom, &r)) return kNotFoundErr;
    const uint32_t max = static_cast<uint32_t>(maxSize);
    if (!sizeOrLessOk && r.dataSize != max) return kParamErr;
    // For a 10-byte atom and maxSize 4, 4 bytes are copied and actualSize is 4, not the full
    // length.
    const uint32_t n = r.dataSize < max ? r.dataSize : max;
    if (n) std::memcpy(dst, r.data, n);
    if (actualSize) *actualSize = static_cast<int32_t>(n);
    return kNoErr;
}

int32_t ZXCountAtoms(AtomContainer c) {
    int32_t n = 0;
    if (!Walk(c, [&](const Record&) {
            ++n;
            return false;
        })) {
        return -1;
    }
    return n;
}

}  // namespace zx::host
