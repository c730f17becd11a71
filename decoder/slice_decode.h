// The slice decoders of the single-picture road: the general frame decoder (every entropy mode
// and reference count), the field-picture decoder and the three fast CAVLC decoders of frame
// slices with one active reference per list. Each parses, predicts and reconstructs one
// macroblock at a time and stores its motion and loop-filter records; the slice job deblocks.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/parameter_sets.h"

namespace zx {

struct PictureDecoder;
struct SliceDecoderSlot;
struct SliceMbContext;

// lastMbOut receives each finished address; the report flags (when given) are written on
// success: fmbs 1 when neither a skipped nor an inter macroblock was decoded, fmss 1 when no
// macroblock was coded. waitForReferences (general and field slices, no macroblock pairs)
// awaits the references' published rows, and deblocks, border-fills and publishes this
// picture's rows in its row progress (kRowsComplete once complete).
Status DecodeSliceGeneral(PictureDecoder* pd, const SpsRecord* sps, const PpsRecord* pps,
                          SliceDecoderSlot* slot, int32_t sliceIndex, uint32_t arena,
                          int32_t* lastMbOut, int32_t* fmbsFlagOut, int32_t* fmssFlagOut,
                          int32_t alphaMode, int32_t auxiliaryPass, int32_t waitForReferences);
Status DecodeFieldSlice(PictureDecoder* pd, const SpsRecord* sps, const PpsRecord* pps,
                        SliceDecoderSlot* slot, int32_t sliceIndex, uint32_t arena,
                        int32_t* lastMbOut, int32_t* fmbsFlagOut, int32_t* fmssFlagOut,
                        int32_t alphaMode, int32_t auxiliaryPass, int32_t waitForReferences);
Status DecodeSliceFastI(PictureDecoder* pd, const SpsRecord* sps, const PpsRecord* pps,
                        SliceDecoderSlot* slot, int32_t sliceIndex, uint32_t arena,
                        int32_t* lastMbOut, int32_t* fmbsFlagOut, int32_t* fmssFlagOut,
                        int32_t alphaMode, int32_t auxiliaryPass);
Status DecodeSliceFastP(PictureDecoder* pd, const SpsRecord* sps, const PpsRecord* pps,
                        SliceDecoderSlot* slot, int32_t sliceIndex, uint32_t arena,
                        int32_t* lastMbOut, int32_t* fmbsFlagOut, int32_t* fmssFlagOut,
                        int32_t alphaMode, int32_t auxiliaryPass);
Status DecodeSliceFastB(PictureDecoder* pd, const SpsRecord* sps, const PpsRecord* pps,
                        SliceDecoderSlot* slot, int32_t sliceIndex, uint32_t arena,
                        int32_t* lastMbOut, int32_t* fmbsFlagOut, int32_t* fmssFlagOut,
                        int32_t alphaMode, int32_t auxiliaryPass);

}  // namespace zx
