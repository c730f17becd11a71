// NAL units framed into a sample, as a demuxer hands them to the decoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bitstream/nal.h"

namespace zx::test {

using Bytes = std::vector<uint8_t>;

// Escaped units behind framing 0 with 3- or 4-byte start codes, 2 boxed, 3..5 length
// prefixes of 1, 2, 4 bytes. The sample is sized once and written in place.
inline Bytes BuildSample(const std::vector<Bytes>& units, uint32_t framing, int startCode = 4) {
    const auto prefixBytes = [&]() -> size_t {
        switch (framing) {
            case kFramingAnnexB:
                return startCode == 4 ? 4 : 3;
            case kFramingBoxed:
                return 8;
            case kFramingLength1:
                return 1;
            case kFramingLength2:
                return 2;
            default:
                return 4;
        }
    }();
    size_t total = 0;
    for (const Bytes& u : units) total += prefixBytes + u.size();
    Bytes s(total);
    uint8_t* at = s.data();
    for (const Bytes& u : units) {
        const auto n = static_cast<uint32_t>(u.size());
        const uint32_t boxed = n + 8;
        switch (framing) {
            case kFramingAnnexB:
                if (startCode == 4) *at++ = 0;
                *at++ = 0;
                *at++ = 0;
                *at++ = 1;
                break;
            case kFramingBoxed:
                for (int k = 3; k >= 0; --k) *at++ = static_cast<uint8_t>(boxed >> (8 * k));
                for (const char c : {'z', 'x', 'j', 'v'}) *at++ = static_cast<uint8_t>(c);
                break;
            default:
                for (int k = static_cast<int>(prefixBytes) - 1; k >= 0; --k) {
                    *at++ = static_cast<uint8_t>(n >> (8 * k));
                }
        }
        if (n) std::memcpy(at, u.data(), n);
        at += n;
    }
    return s;
}

// The parts one after the other.
inline Bytes Concatenated(const std::vector<Bytes>& parts) {
    size_t total = 0;
    for (const Bytes& p : parts) total += p.size();
    Bytes s(total);
    uint8_t* at = s.data();
    for (const Bytes& p : parts) {
        if (!p.empty()) std::memcpy(at, p.data(), p.size());
        at += p.size();
    }
    return s;
}

}  // namespace zx::test
