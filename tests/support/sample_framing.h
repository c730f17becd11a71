// NAL units framed into a sample, as a demuxer hands them to the decoder.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/nal.h"

namespace zx::test {

using Bytes = std::vector<uint8_t>;

// Escaped units behind framing 0 with 3- or 4-byte start codes, 2 boxed, 3..5 length
// prefixes of 1, 2, 4 bytes.
inline Bytes BuildSample(const std::vector<Bytes>& units, uint32_t framing, int startCode = 4) {
    Bytes s;
    for (const Bytes& u : units) {
        const auto n = static_cast<uint32_t>(u.size());
        switch (framing) {
            case kFramingAnnexB:
                if (startCode == 4) s.push_back(0);
                s.insert(s.end(), {0, 0, 1});
                break;
            case kFramingBoxed: {
                const uint32_t box = n + 8;
                s.insert(s.end(), {static_cast<uint8_t>(box >> 24), static_cast<uint8_t>(box >> 16),
                                   static_cast<uint8_t>(box >> 8), static_cast<uint8_t>(box), 'z',
                                   'x', 'j', 'v'});
                break;
            }
            default: {
                const int bytes = framing == kFramingLength1   ? 1
                                  : framing == kFramingLength2 ? 2
                                                               : 4;
                for (int k = bytes - 1; k >= 0; --k)
                    s.push_back(static_cast<uint8_t>(n >> (8 * k)));
            }
        }
        s.insert(s.end(), u.begin(), u.end());
    }
    return s;
}

}  // namespace zx::test
