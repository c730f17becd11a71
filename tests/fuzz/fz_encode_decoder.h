// The decoder half of the fz_encode target, in its own translation unit (the decoder's and the
// encoder's library headers each name the '2vuy' format).
#pragma once

#include <cstdint>
#include <vector>

namespace zx::fuzz {

// Decodes each coded picture (Annex B, coding order) with our decoder from the raw SPS and PPS
// and compares it with the planar 4:2:0 reconstruction of the same index.
bool DecodesToRecon(const uint8_t* sps, uint32_t spsSize, const uint8_t* pps, uint32_t ppsSize,
                    std::vector<std::vector<uint8_t>>& coded,
                    const std::vector<std::vector<uint8_t>>& recon, uint32_t w, uint32_t h,
                    uint32_t threads);

}  // namespace zx::fuzz
