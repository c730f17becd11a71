// One input of the decode fuzz target, shared by the target and the tests that replay its
// regression inputs: a sample stream cut into packets, the first SPS and PPS of the first
// packet handed over out of band, every packet decoded and drawn by frame id, the rest drained
// in display order, and the decoder disposed.
//
// Input: packets separated by the 8-byte tag "ZXPACKET"; the last byte (when the input is
// longer than 1) is the control byte: value % 5 picks the framing (Annex B, boxed, length 1,
// 2, 4), bits 3-4 the slice thread count (1 to 4), bits 5-6 the road (0: one picture at a
// time; 1, 2, 3: multi-picture threading with 2, 3 or 4 slots), bit 7 the slice road under
// multi-picture threading (0: the general slice decoders, 1: the macroblock loops). At most
// 256 packets; pictures up to 4096x4096.
//
// Before the control byte the input may end with a configuration: the 8-byte tag "ZXCONFIG"
// and up to four bytes (a missing byte is 0), which reach every road and sequence changes:
//   byte 0, the road: value % 8: 0 the control byte's; 1 one picture at a time with every
//     slice on the slice decoders (no row team); 2 one picture at a time without the pipeline
//     thread (which the default has on machines of more than two processors: the two fields
//     of a sample on two threads); 3 the forced pipeline; 4 and 5
//     multi-picture threading through the macroblock loops and through the general slice
//     decoders; 6 one picture at a time through the single-picture call (streams of frames,
//     as the component calls it; others take road 0); 7 as 0. Bits 3-6 + 1: the slice thread
//     count (1 to 16), or on roads 4 and 5 the slots (1 to 16).
//   byte 1, an edit of the SPS handed over out of band, so that the stream's own SPS differs
//     from the one the decoder was made for: 0 none, else ChangeSpsField (tests/support/
//     slice_edit.h) of field byte 1 - 1 with the value of byte 3.
//   byte 2, which SPS goes out of band: the (byte 2)-th SPS unit of the whole input, counted
//     modulo their number (0: the first, as without a configuration).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zx::test {

// What the control byte chose, unless overridden.
struct DecodeFuzzRoad {
    int32_t slots = -1;    // -1: from the control byte; 0: one picture at a time; else MPT slots
    int32_t threads = -1;  // -1: from the control byte; else the slice thread count
};

// pictures (when given) receives a hash of each picture drawn, in the order drawn.
void RunDecodeFuzzInput(const uint8_t* data, size_t size, DecodeFuzzRoad road = {},
                        std::vector<uint64_t>* pictures = nullptr);

// Samples in the input layout, with the control byte last.
std::vector<uint8_t> MakeDecodeFuzzInput(const std::vector<std::vector<uint8_t>>& samples,
                                         uint8_t control);

}  // namespace zx::test
