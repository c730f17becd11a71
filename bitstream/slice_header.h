// The parsers of slice_header() (H.264 clause 7.3.3) and pred_weight_table(); the record is in
// base/syntax_records.h.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/syntax_records.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"

namespace zx {

// The reader stands at the NAL header; on success it is left at the first bit of slice_data().
// alphaMode 1 or 3 decodes auxiliary coded pictures (nal_unit_type 19) as intra slices of the
// primary picture unless keepAuxType is set. auxSeen, primaryIsIdr and entropyOut may be null.
Status ParseSliceHeader(BitReader* reader, ParameterSetStore* store, SliceHeader* header,
                        uint32_t alphaMode, uint32_t* auxSeen, uint32_t keepAuxType,
                        uint32_t* primaryIsIdr, uint8_t requireDeblockingOff, uint8_t* entropyOut);

// pred_weight_table(); weights of references whose flag is 0 get 2^denominator and offset 0.
// Chroma weights are absent for monochrome sequences (ChromaArrayType 0).
Status ParsePredWeightTable(BitReader* reader, SliceHeader* header, const PpsRecord* pps,
                            const SpsRecord* sps);

}  // namespace zx
