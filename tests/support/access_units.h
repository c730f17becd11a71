// A corpus stream cut into samples as zxhost cuts it (the host's demuxer), with its
// display order, first parameter sets and reference MD5 list, and the MD5 of a decoded '2vuy'
// picture as the corpus computes it (planar 4:2:0 of the display rectangle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zx::test {

struct AccessUnitStream {
    std::vector<uint8_t> bytes;
    // Bytes [begin, end) of each sample (an access unit, or both fields of a frame), start
    // codes included.
    std::vector<std::pair<size_t, size_t>> units;
    std::vector<bool> fieldPair;  // of each sample: it holds field pictures
    // Decode index of each picture in display order.
    std::vector<size_t> displayOrder;
    // The first SPS and PPS, emulation prevention removed.
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    int32_t codedWidth = 0;
    int32_t codedHeight = 0;
    std::vector<std::string> md5;  // shared/streams/<name>.md5, in display order

    std::vector<uint8_t> Unit(size_t u) const {
        return {bytes.begin() + static_cast<ptrdiff_t>(units[u].first),
                bytes.begin() + static_cast<ptrdiff_t>(units[u].second)};
    }
};

// False when the stream or its parameter sets cannot be read.
bool LoadAccessUnitStream(const std::string& name, AccessUnitStream* out);

// fieldPair: the picture is a field pair written into alternate lines.
std::string Packed422PictureMd5(const uint8_t* base, uint32_t rowBytes, int32_t width,
                                int32_t height, bool fieldPair = false);

}  // namespace zx::test
