// NAL unit framing: the framing codes, the three splitters that cut a compressed sample into NAL
// units, emulation prevention (removed in place, inserted on output) and the output packer.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

// NAL framing code shared by decoder, encoder and both component halves.
enum NalFraming : uint32_t {
    kFramingAnnexB = 0,
    kFramingUnframed = 1,  // parameter-set writers only; packed with a start code
    kFramingBoxed = 2,     // boxes of type 'zxjv'
    kFramingLength1 = 3,
    kFramingLength2 = 4,
    kFramingLength4 = 5,
};

constexpr uint32_t kNalBoxType = 0x7A786A76;  // 'zxjv'
// The room a NAL-unit list starts with; it grows as a sample needs.
constexpr int32_t kMaxLengthPrefixedNals = 400;

struct NalUnitList {
    uint8_t* sampleData;  // input
    uint32_t sampleSize;  // input
    uint32_t owner[4];    // the owner's words; the splitters leave them alone
    int32_t count;        // output
    int32_t capacity;
    int32_t* lengths;
    uint8_t** starts;  // each points at a NAL header byte inside the sample
};

void NalUnitListInit(NalUnitList* l);
// Grows the two arrays to n entries (contents not kept); kNoMemory leaves the list empty.
Status NalUnitListReserve(NalUnitList* l, int32_t n);
void NalUnitListFree(NalUnitList* l);
// The most units a sample of `size` bytes can hold in the framing: every unit but the first
// takes a start code, a prefix or a box header of its own.
int32_t MaxNalUnitsIn(uint32_t size, int32_t framing);

// Lengths after unescaping, kept by the caller so that a second split of a sample already
// unescaped in place can take them back. The splitters save them only when all fit.
struct SavedNalLengths {
    int32_t valid;
    int32_t capacity;   // entries of lengths
    uint32_t* lengths;  // owned through SavedNalLengthsReserve and SavedNalLengthsFree
};
// Grows lengths to n entries, keeping none of them (valid is cleared); kNoMemory leaves none.
Status SavedNalLengthsReserve(SavedNalLengths* saved, int32_t n);
void SavedNalLengthsFree(SavedNalLengths* saved);

// Removes the emulation_prevention_three_byte of every 00 00 03 in place and returns the new
// length; the freed tail is zeroed.
uint32_t RemoveEmulationPrevention(uint8_t* nal, uint32_t length);
// The byte loop and the SSE2 form of it (the same result); the entry above takes the SSE2
// form unless the plain kernels are chosen.
uint32_t RemoveEmulationPreventionPlain(uint8_t* nal, uint32_t length);
uint32_t RemoveEmulationPreventionSse2(uint8_t* nal, uint32_t length);

// The splitters fill the list from its sample. A sample with more units than the list holds
// fails with kGeneral and count == capacity (capacity > 0), so that the caller can grow the
// list and split again; any other failure leaves count 0.
Status SplitAnnexBNals(NalUnitList* list, uint32_t unescape);
Status SplitLengthPrefixedNals(NalUnitList* list, uint32_t prefixBytes, uint32_t maxSampleBytes,
                               int32_t unescape, uint32_t reuseSaved, SavedNalLengths* saved);
Status SplitBoxedNals(NalUnitList* list);

// Largest length-prefixed sample the decoder accepts: 16 w x 16 h x 4 bytes, saturated, and
// never less than kMinFrameByteLimit. A sample also carries parameter sets and SEI, which
// alone may pass 1024 bytes per macroblock of a small picture (a valid 16x16 stream's sample
// of parameter sets, SEI and an intra slice at a low QP does), and an Annex B sample has no
// such bound: the floor keeps the framings alike for every picture up to 512x512.
inline constexpr uint32_t kMinFrameByteLimit = uint32_t{1} << 20;
uint32_t FrameByteLimit(uint32_t widthInMbs, uint32_t heightInMbs);

// Start code 00 00 00 01, then the NAL unit with emulation prevention inserted. length >= 1.
// out holds at least 4 + length + length / 2 bytes.
uint32_t NalToAnnexB(const uint8_t* nal, uint32_t length, uint8_t* out);
// Bytes of the unit after emulation prevention, without start code or length prefix.
uint32_t EscapedNalLength(const uint8_t* nal, uint32_t length);

// One escaped NAL unit behind its framing: a 1-, 2- or 4-byte big-endian length for framings
// 3, 4 and 5, the start code for every other code. Returns the bytes written, prefix included.
uint32_t PackNalUnit(uint8_t* out, const uint8_t* nal, uint32_t length, uint32_t framing);

}  // namespace zx
