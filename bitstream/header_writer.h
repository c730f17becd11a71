// Slice header and buffering-period SEI writing: unescaped NAL payloads into the caller's
// BitWriter, escaped and framed afterwards with PackNalUnit.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/bit_writer.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"

namespace zx {

// The encoder's description of one buffering_period() message; only entry 0 is written.
struct BufferingPeriodRecord {
    int32_t payloadType;
    int32_t payloadSize;
    int32_t seq_parameter_set_id;
    int32_t initial_cpb_removal_delay_length_minus1;
    int32_t initial_cpb_removal_delay[kMaxCpbCount];
    int32_t initial_cpb_removal_delay_offset[kMaxCpbCount];
};

// The NAL header and slice_header(); the writer is left right after the last header bit. Sets
// the header's nal_ref_idc from nalRefFlag and, without the override flag, its reference counts
// to the PPS defaults. -666 for POC type 1 deltas, redundant_pic_cnt and SP/SI slices.
Status WriteSliceHeader(SliceHeader* header, const SpsRecord* sps, const PpsRecord* pps,
                        int32_t nalUnitType, uint32_t nalRefFlag, BitWriter* writer);

// pred_weight_table() with every weight and offset written explicitly.
void WritePredWeightTable(BitWriter* writer, const SliceHeader* header, const PpsRecord* pps);

// One SEI NAL unit with one buffering_period() message. *payloadSizeInOut: in, the size to
// write (0: estimate it); out, the real payload size in bytes.
Status WriteBufferingPeriodSei(BufferingPeriodRecord* record, BitWriter* writer,
                               uint32_t* payloadSizeInOut);

}  // namespace zx
