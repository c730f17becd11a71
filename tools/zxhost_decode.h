// zxhost decode: an Annex B file cut into access units as a host's demuxer would, decoded
// through the decoder library and written in display order as '2vuy' frames or MD5 lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zxhost {

struct DecodeOptions {
    std::string input;
    std::string output;  // empty: none; "-": standard output
    int32_t threads = 0;
    bool plainKernels = false;
    bool md5 = false;
};

// One access unit: bytes [begin, end) of the file, start codes included.
struct AccessUnit {
    size_t begin;
    size_t end;
};

// NAL units of an Annex B buffer: offset of each header byte and its length.
struct NalSpan {
    size_t start;
    size_t size;
};
std::vector<NalSpan> FindNalUnits(const std::vector<uint8_t>& bytes);
// New access unit at an AUD, at SPS, PPS or SEI after a slice, or at a slice whose
// first_mb_in_slice is 0 after a slice.
std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& bytes,
                                         const std::vector<NalSpan>& nals);

// The unit's bytes with emulation prevention removed.
std::vector<uint8_t> Unescaped(const std::vector<uint8_t>& bytes, const NalSpan& n);

// Merges each access unit of a first field with the next one when that is the field of the
// opposite parity of the same frame: one sample per frame, as a host's demuxer gives them.
std::vector<AccessUnit> PairFields(const std::vector<uint8_t>& bytes,
                                   const std::vector<NalSpan>& nals,
                                   const std::vector<AccessUnit>& units);

// A decoded picture in display order: its place in decoding order.
struct DisplayKey {
    int64_t period;  // IDR period
    int32_t poc;     // the smallest of its pictures' order counts
    size_t decodeIndex;
    bool fieldPair;  // the unit holds field pictures
};
// The display order of the access units' pictures, from their parameter sets and slice
// headers: by IDR period, then picture order count.
std::vector<DisplayKey> DisplayOrder(const std::vector<uint8_t>& bytes,
                                     const std::vector<NalSpan>& nals,
                                     const std::vector<AccessUnit>& units);

// The process exit status: 0 on success.
int RunDecode(const DecodeOptions& options);

}  // namespace zxhost
