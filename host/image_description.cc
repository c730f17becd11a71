/*
 * Builds image descriptions and edits the list of extension atoms that follows their header.
 * Reading, removing and the colour property share one bounded walk over the atoms, while adding
 * writes at the end given by the header's size word. Each edit changes the size word and the
 * handle's size together, and these two bound the next walk. Setting the colour property is a
 * removal of the old atom followed by an append.
 */
#include "host/image_description.h"

#include <cstring>

#include "host/core.h"

namespace zx::host {
namespace {

constexpr uint32_t kHeaderSize = sizeof(ImageDescriptionHeader);
constexpr uint32_t kAtomHead = 8;
// The colour parameters live in an extension of our own type.
constexpr uint32_t kColourExtension = FourCC("zxnc");
constexpr uint32_t kColourBytes = 10;
constexpr HostStatus kUnknownPropertyErr = -2195;

// Reads byte by byte, so neither host byte order nor alignment matters: after an 18-byte atom at
// offset 64 the next one starts at 82.
uint32_t ReadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void WriteBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Bytes of the description that can be read: the size word, bounded by the handle.
uint32_t DescriptionBound(Handle desc) {
    const uint32_t handleSize = XDMemGetHandleSize(desc);
    if (!desc || !*desc || handleSize < kHeaderSize) return 0;
    const uint32_t sizeWord = reinterpret_cast<const ImageDescriptionHeader*>(*desc)->size;
    // A size word below the header size is returned as it is, so callers compare the result with
    // kHeaderSize before they use it.
    return sizeWord < handleSize ? sizeWord : handleSize;
}

// Finds the index-th extension of `type`: its offset and total atom size.
HostStatus FindExtension(Handle desc, uint32_t type, int32_t index, uint32_t* offset,
                         uint32_t* atomSize) {
    const uint32_t bound = DescriptionBound(desc);
    if (bound < kHeaderSize) return kParamErr;
    if (index < 1) return kNotFoundErr;
    int32_t seen = 0;
    // With atoms of 18 and 12 bytes the walk visits offsets 64 and 82 and ends at 94. Damage
    // behind the wanted atom goes unnoticed, because the walk returns at the match.
    for (uint32_t at = kHeaderSize; at < bound;) {
        if (bound - at < kAtomHead) return kBadContainerErr;
        const uint32_t size = ReadBe32(*desc + at);
        // A size under 8 could stall the walk, as zero would never advance it. Comparing with
        // bound - at avoids a sum that could overflow.
        if (size < kAtomHead || size > bound - at) return kBadContainerErr;
        // The count rises on a type match alone, because && skips the increment for other atoms.
        if (ReadBe32(*desc + at + 4) == type && ++seen == index) {
            *offset = at;
            *atomSize = size;
            return kNoErr;
        }
        at += size;
    }
    return kNotFoundErr;
}

HostStatus AppendExtension(Handle desc, const void* payload, uint32_t size, uint32_t type) {
    // The atom goes where the size word ends the description, so spare bytes of the handle behind
    // that point are overwritten or cut off.
    const uint32_t used = DescriptionBound(desc);
    if (used < kHeaderSize || size > UINT32_MAX - used - kAtomHead) return kParamErr;
    const uint32_t atomSize = size + kAtomHead;
    if (HostStatus s = XDMemSetHandleSize(desc, used + atomSize); s != kNoErr) return s;
    // The address is taken after the resize, which may have moved the block.
    uint8_t* at = *desc + used;
    WriteBe32(at, atomSize);
    WriteBe32(at + 4, type);
    if (size) std::memcpy(at + kAtomHead, payload, size);
    // The size word is raised last, once the atom it takes in is complete.
    reinterpret_cast<ImageDescriptionHeader*>(*desc)->size = used + atomSize;
    return kNoErr;
}

}  // namespace

Handle MakeImageDescription(uint32_t codecType, int16_t width, int16_t height) {
    Handle h = XDMemNewHandleClear(kHeaderSize);
    if (!h) return nullptr;
    auto* hdr = reinterpret_cast<ImageDescriptionHeader*>(*h);
    hdr->size = kHeaderSize;
    hdr->codecType = codecType;
    hdr->width = width;
    hdr->height = height;
    return h;
}

ImageDescriptionHeader* ImageDescriptionHeaderOf(Handle desc) {
    if (!desc || !*desc || XDMemGetHandleSize(desc) < kHeaderSize) return nullptr;
    return reinterpret_cast<ImageDescriptionHeader*>(*desc);
}

HostStatus ZXGetImageDescriptionExtension(Handle desc, Handle* extension, uint32_t type,
                                          int32_t index) {
    if (!extension) return kParamErr;
    *extension = nullptr;
    uint32_t at = 0, size = 0;
    if (HostStatus s = FindExtension(desc, type, index, &at, &size); s != kNoErr) return s;
    // The new handle gets the payload without its 8-byte head.
    return XDMemPtrToHand(*desc + at + kAtomHead, extension, size - kAtomHead);
}

HostStatus ZXAddImageDescriptionExtension(Handle desc, Handle extension, uint32_t type) {
    if (!extension) return kParamErr;
    return AppendExtension(desc, *extension, XDMemGetHandleSize(extension), type);
}

HostStatus ZXRemoveImageDescriptionExtension(Handle desc, uint32_t type, int32_t index) {
    uint32_t at = 0, size = 0;
    if (HostStatus s = FindExtension(desc, type, index, &at, &size); s != kNoErr) return s;
    const uint32_t used = DescriptionBound(desc);
    // The regions overlap when the tail is longer than the removed atom, hence memmove. Removing
    // 18 bytes at 64 from a 94-byte description moves 12 bytes from 82 to 64 and leaves 76.
    std::memmove(*desc + at, *desc + at + size, used - at - size);
    // The size word is written before the handle shrinks, so it does not reach past the handle's
    // end afterwards.
    reinterpret_cast<ImageDescriptionHeader*>(*desc)->size = used - size;
    return XDMemSetHandleSize(desc, used - size);
}

HostStatus ZXImageDescriptionGetProperty(Handle desc, uint32_t propClass, uint32_t id,
                                         uint32_t bufferSize, void* value, uint32_t* sizeUsed) {
    if (propClass != kImageDescriptionClass || id != kColourProperty) return kUnknownPropertyErr;
    if (!value || bufferSize < kColourBytes) return kParamErr;
    uint32_t at = 0, size = 0;
    if (HostStatus s = FindExtension(desc, kColourExtension, 1, &at, &size); s != kNoErr) return s;
    // A colour atom of another length counts as malformed, so the copy below has exactly 10 bytes
    // to read.
    if (size - kAtomHead != kColourBytes) return kBadContainerErr;
    std::memcpy(value, *desc + at + kAtomHead, kColourBytes);
    if (sizeUsed) *sizeUsed = kColourBytes;
    return kNoErr;
}

HostStatus ZXImageDescriptionSetProperty(Handle desc, uint32_t propClass, uint32_t id,
                                         uint32_t size, const void* value) {
    if (propClass != kImageDescriptionClass || id != kColourProperty) return kUnknownPropertyErr;
    if (!value || size != kColourBytes) return kParamErr;
    if (DescriptionBound(desc) < kHeaderSize) return kParamErr;
    uint32_t at = 0, atomSize = 0;
    // The getter reads the first colour atom, so an old one left in place would hide the new
    // values.
    if (FindExtension(desc, kColourExtension, 1, &at, &atomSize) == kNoErr) {
        if (HostStatus s = ZXRemoveImageDescriptionExtension(desc, kColourExtension, 1);
            s != kNoErr)
            return s;
    }
    return AppendExtension(desc, value, kColourBytes, kColourExtension);
}

}  // namespace zx::host
