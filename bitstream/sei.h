// SEI parsing (H.264 clause 7.3.2.3 and Annex D: buffering period, picture timing and recovery
// point kept in the parameter-set store, every other payload skipped) and the private SEI NAL
// unit that marks this encoder's streams.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"

namespace zx {

constexpr uint32_t kPrivateSeiBytes = 25;
constexpr uint8_t kPrivateSeiNotFound = 255;
extern const uint8_t kPrivateSeiUuid[16];

// The reader stands at the NAL header of an SEI NAL unit.
Status ParseSeiMessages(BitReader* reader, ParameterSetStore* store);

// The reader stands at the first byte of the payload.
Status ParseBufferingPeriodSei(BitReader* reader, uint32_t payloadSize, ParameterSetStore* store);
Status ParsePicTimingSei(BitReader* reader, uint32_t payloadSize, ParameterSetStore* store);

// The private SEI behind a start code (framing 0) or a 4-byte length (framing 5): 25 bytes, or
// 0 for any other framing.
uint32_t WritePrivateSei(uint8_t* out, uint32_t framing, uint8_t firstFlag, uint8_t secondFlag);

// The flag byte of the private SEI (0 neither flag, 1 both, 2 the first, 3 the second), or 255
// when the NAL unit of `length` bytes at nal (its header byte) is not the private SEI.
uint8_t ReadPrivateSei(const uint8_t* nal, uint32_t length);

}  // namespace zx
