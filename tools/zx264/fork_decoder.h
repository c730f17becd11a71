// zxhost decode --fork: samples through the decompressor's out-of-process band entry points,
// driven as a host's dispatcher drives them, with the decoder in the helper process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/picture.h"

namespace zxhost {

struct ForkDecoder;

// Whether the helper the component starts (DecodeHelperPath) is an executable file.
bool ForkHelperUsable();

// What a drawn picture met that is not a failure: an intra mode that reads samples not
// available to it, macroblocks no slice covered (concealed), one field without its other.
struct PictureNotes {
    bool withheldIntra = false;
    uint32_t concealedMbs = 0;
    bool loneField = false;
};

// The component with its instance block in shared memory, its description made from the
// stream's first SPS and PPS (emulation prevention removed), initialised and preflighted;
// null with a message in *error when that fails.
ForkDecoder* ForkDecoderOpen(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                             std::string* error);
// BeginBand and DecodeBand of a sample as frame frameId: the decode's status (that of a
// frame the component gave up without one, -1); *place, when the status is a slice's failure,
// where that slice stopped (else its status stays 0).
int32_t ForkDecoderDecode(ForkDecoder* d, uint32_t frameId, const std::vector<uint8_t>& sample,
                          zx::SliceFailurePlace* place);
// DrawBand into the '2vuy' destination, then EndBand: the draw's status; *written tells
// whether a picture arrived, *notes what it met.
int16_t ForkDecoderDraw(ForkDecoder* d, uint32_t frameId, uint8_t* base, uint32_t rowBytes,
                        bool* written, PictureNotes* notes);
// EndBand of a frame that will not be drawn (its sample shows no picture), as a host ends
// every frame it began: its slot is free again.
void ForkDecoderEnd(ForkDecoder* d, uint32_t frameId);
// The close of the instance: the helper ends, the block is freed.
void ForkDecoderClose(ForkDecoder* d);

}  // namespace zxhost
