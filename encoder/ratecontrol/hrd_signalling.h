// What a stream says of the encoder's coded-picture-buffer model: the VUI's timing info and NAL
// HRD parameters (H.264 E.1.2) from the model's rate and size, the picture-timing SEI of every
// access unit, the buffering-period values of each key picture, the bits an access unit takes
// in the byte stream and the filler that keeps a constant-rate buffer from overflowing.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/cpb_model.h"

namespace zx {

// Frame duration t = frameTicks / 90000 s, signalled as num_units_in_tick = frameTicks over
// time_scale = 180000: two clock ticks per frame.
inline constexpr uint32_t kHrdTimeScale = 180000;
// Every delay field of the SEI messages is 24 bits long.
inline constexpr uint32_t kHrdDelayBits = 24;

struct HrdSignalling {
    uint8_t on;
    uint32_t frameTicks;    // the model's ticks per frame
    uint32_t reorderDelay;  // frames a picture may wait for output after its removal
    uint32_t codedCount;    // access units of the pass written so far
    uint32_t periodStart;   // coding index of the current buffering period's first unit
    uint32_t bufferSize;    // the signalled CpbSize in bits
    uint32_t framing;       // of the library call under way
    uint32_t inBandBits;    // parameter sets written for the byte stream since the last unit
    uint32_t seiBits;       // room for the SEI messages of one access unit
};

// Room for a buffering-period and a picture-timing SEI NAL unit with their start codes and
// emulation prevention, and for the private SEI.
inline constexpr uint32_t kHrdSeiBits = 8 * 40;
inline constexpr uint32_t kPrivateSeiBits = 8 * 25;

// The bit rate a buffer model may have when the stream states it: rounded down to 64 bit/s,
// the unit of bit_rate_value_minus1 at scale 0.
uint32_t HrdRepresentableRate(uint32_t bitRate);

// Turns signalling on, and fills the VUI, when the model's values fit the syntax: a bit rate
// of 64 bit/s or more that is a multiple of 64, a frame duration, and initial delays of 1 to
// 2^24 - 1 ticks. Frame pictures only. Otherwise h->on stays 0 and the VUI is left alone.
void SetUpHrdSignalling(HrdSignalling* h, VuiParameters* vui, const CpbModel* model,
                        const EncoderParams* params);

// The buffering-period values of the next access unit: the model's start for the first, else
// the delay the model derives for the frame after the last committed one, with the offset that
// keeps delay + offset at the model's initial delay plus offset.
void HrdBufferingPeriodDelays(const HrdSignalling* h, const CpbModel* model, int32_t* delay,
                              int32_t* offset);

// The picture-timing SEI NAL unit (header byte and RBSP, unescaped) of the next access unit,
// displayIndex being its picture's place in display order within the pass. buf holds at least
// 32 bytes.
uint32_t WritePicTimingNal(const HrdSignalling* h, uint32_t displayIndex, uint8_t* buf);
// After an access unit has been written.
void HrdAccessUnitDone(HrdSignalling* h, bool startedPeriod);

// Bytes of a filler-data NAL unit (header, 0xFF bytes, trailing bits) of `bytes` in all, at
// least 2; buf holds them.
void WriteFillerNal(uint8_t* buf, uint32_t bytes);
// The filler bits a constant-rate buffer needs after a frame of `bits` so that the next frame
// does not start arriving more than the buffer's delay before its removal; 0 when none.
uint32_t HrdFillerBits(const CpbModel* model, uint32_t bits, uint32_t durationTicks);

// Bits of the units of `nals` in the byte stream (start code, emulation prevention) or behind
// length prefixes of `framing`.
uint64_t FramedNalBits(const NalUnitList* nals, uint32_t framing);

}  // namespace zx
