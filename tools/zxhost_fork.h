// zxhost decode --fork: samples through the decompressor's out-of-process band entry points,
// driven as a host's dispatcher drives them, with the decoder in the helper process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zxhost {

struct ForkDecoder;

// Whether the helper the component starts (DecodeHelperPath) is an executable file.
bool ForkHelperUsable();

// The component with its instance block in shared memory, its description made from the
// stream's first SPS and PPS (emulation prevention removed), initialised and preflighted;
// null with a message in *error when that fails.
ForkDecoder* ForkDecoderOpen(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                             std::string* error);
// BeginBand and DecodeBand of a sample as frame frameId: the decode's status (that of a
// frame the component gave up without one, -1).
int32_t ForkDecoderDecode(ForkDecoder* d, uint32_t frameId, const std::vector<uint8_t>& sample);
// DrawBand into the '2vuy' destination, then EndBand: the draw's status; *written tells
// whether a picture arrived, *withheld whether it has an intra mode that reads samples not
// available to it.
int16_t ForkDecoderDraw(ForkDecoder* d, uint32_t frameId, uint8_t* base, uint32_t rowBytes,
                        bool* written, bool* withheld);
// EndBand of a frame that will not be drawn (its sample shows no picture), as a host ends
// every frame it began: its slot is free again.
void ForkDecoderEnd(ForkDecoder* d, uint32_t frameId);
// The close of the instance: the helper ends, the block is freed.
void ForkDecoderClose(ForkDecoder* d);

}  // namespace zxhost
