// Image descriptions of the stand-in host. A description is a handle: a 64-byte header in
// native byte order, then extension atoms {u32 big-endian size including its 8-byte head, u32
// big-endian type, payload}. The header's size word covers the header and every extension, so
// a copy of the description's bytes is a complete description.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace zx::host {

struct ImageDescriptionHeader {
    uint32_t size;       // bytes of the description, extensions included
    uint32_t codecType;  // 'avc1' (length-prefixed samples) or 'h264' (Annex B samples)
    uint8_t reserved8[24];
    int16_t width;
    int16_t height;
    uint8_t reserved36[8];
    uint32_t dataSize;  // bytes of the current sample
    uint8_t reserved48[16];
};
static_assert(sizeof(ImageDescriptionHeader) == 64);

constexpr uint32_t kImageDescriptionClass = FourCC("idsc");
constexpr uint32_t kColourProperty = FourCC("nclc");

// A description with no extensions; null without memory.
Handle MakeImageDescription(uint32_t codecType, int16_t width, int16_t height);
// The header, or null when the handle is too small to hold one.
ImageDescriptionHeader* ImageDescriptionHeaderOf(Handle desc);

// The index-th (from 1) extension of `type` as a new handle that the caller disposes.
// kNotFoundErr when there is none, kBadContainerErr when the extension list is malformed.
HostStatus ZXGetImageDescriptionExtension(Handle desc, Handle* extension, uint32_t type,
                                          int32_t index);
HostStatus ZXAddImageDescriptionExtension(Handle desc, Handle extension, uint32_t type);
HostStatus ZXRemoveImageDescriptionExtension(Handle desc, uint32_t type, int32_t index);

// Class 'idsc', property 'nclc': 10 bytes in host order, u32 'nclc', then u16 primaries,
// transfer function and matrix. Get: kNotFoundErr when the description carries no
// colour parameters, kParamErr for a buffer under 10 bytes; -2195 for other properties.
HostStatus ZXImageDescriptionGetProperty(Handle desc, uint32_t propClass, uint32_t id,
                                         uint32_t bufferSize, void* value, uint32_t* sizeUsed);
HostStatus ZXImageDescriptionSetProperty(Handle desc, uint32_t propClass, uint32_t id,
                                         uint32_t size, const void* value);

}  // namespace zx::host
