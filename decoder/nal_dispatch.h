// The access-unit NAL dispatcher (decode pass and field prescan) and the per-NAL parse
// wrappers over the parameter-set, SEI and slice-header parsers.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"

namespace zx {

struct SampleNalList;

// Each wrapper reads one NAL unit from its header byte, emulation prevention removed. A NULL
// unit or size 0 parses nothing; *done (when given) becomes 1.
Status ParseSeiNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done);
// The record replaces the stored one with the same id or is appended; kParam when full.
Status ParseSpsNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done);
Status ParsePpsNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store, uint32_t* done);
// kGeneral for a NULL unit, size 0 or any parser failure.
Status ParseSpsExtensionNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store);
Status ParseSliceHeaderNal(const uint8_t* nal, uint32_t size, ParameterSetStore* store,
                           SliceHeader* out, int32_t alphaMode, uint8_t flag);

// Picture format of an out-of-band SPS (frame geometry).
Status SpsNalToPictureFormat(const uint8_t* sps, uint32_t size, PictureFormat* out);
// The same, then an SPS extension following in the same unit: *alphaMode 3 when it parsed.
Status SpsNalToPictureFormatWithAlpha(const uint8_t* sps, uint32_t size, PictureFormat* out,
                                      uint8_t* alphaMode);

// Decode pass (s->mode == -1): parameter sets and SEI into the store, only slice units kept.
// Prescan (any other mode): field structure of the sample and the pair's pipeline fitness, from
// units that still carry emulation prevention; it parses unescaped copies and leaves the sample
// as it stands for the decode pass.
// The result is the status of the last parser called, or a failing SEI's at once.
Status DecodeAccessUnitNals(SampleNalList* s, ParameterSetStore* store, int32_t alphaMode,
                            int32_t auxiliaryPass);

}  // namespace zx
