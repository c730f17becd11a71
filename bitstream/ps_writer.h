// Writers of the encoder's SPS (with VUI), PPS and SPS extension: the NAL header byte and the
// RBSP, unescaped, into a BitWriter the caller initialised. Content outside the supported
// subset is refused with -666, after which the writer's position is of no use.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/bit_writer.h"
#include "bitstream/parameter_sets.h"

namespace zx {

// ScalingList8x8 of an SPS being written is in raster order; the 4x4 lists in the order sent.
Status WriteSps(const SpsRecord* sps, BitWriter* writer);
Status WriteVui(BitWriter* writer, const VuiParameters* vui);
Status WritePps(const PpsRecord* pps, uint32_t reserved, uint32_t profileIdc, BitWriter* writer);
Status WriteSpsExtension(const SpsRecord* sps, BitWriter* writer);

}  // namespace zx
