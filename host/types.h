// Basic host types: four-character codes, 16-bit host statuses, memory handles and
// length-prefixed strings.
#pragma once

#include <cstdint>

namespace zx::host {

// A four-character code as a 32-bit value whose first character is the most significant byte.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

using HostStatus = int16_t;
constexpr HostStatus kNoErr = 0;
constexpr HostStatus kParamErr = -50;
constexpr HostStatus kMemFullErr = -108;
// Our own code for "no such atom, extension or key".
constexpr HostStatus kNotFoundErr = -2026;
// Our own code for a container whose bytes do not hold a well-formed atom list.
constexpr HostStatus kBadContainerErr = -2027;
// The property statuses both components answer with; each component's header names them in
// its own namespace with a using-declaration, so that a unit may include both.
inline constexpr HostStatus kStatusUnknownProperty = -2195;
inline constexpr HostStatus kStatusBufferTooSmall = -2184;

// A relocatable memory block: a pointer to the master pointer of the block.
using Handle = uint8_t**;

// 16.16 fixed point.
using Fixed = int32_t;

// An opaque reference to a host object (frame options, pixel buffers), resolved through the
// host's object table; 0 is no object.
using HostRef = uint32_t;

// A length-prefixed string: a length byte followed by that many characters (at most 255).
using PStr = const uint8_t*;

}  // namespace zx::host
