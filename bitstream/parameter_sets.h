// Sequence and picture parameter sets: the store's lookups, the parsers and the picture format
// derived from an SPS (the records are in base/syntax_records.h).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/syntax_records.h"
#include "bitstream/bit_reader.h"

namespace zx {

// With no record of the kind stored: -8969; with the id refused: the refusal's status.
// Otherwise the first record carrying the id is put in *out; without a hit *out is kept, and
// the result is 0 when it already held a record.
Status FindSps(ParameterSetStore* store, uint32_t id, SpsRecord** out);
Status FindPps(ParameterSetStore* store, uint32_t id, PpsRecord** out);

// Replace the stored record with the same id, or append it; -50 when the store is full. A
// stored record lifts a refusal of its id.
Status StoreSps(ParameterSetStore* store, const SpsRecord& sps);
Status StorePps(ParameterSetStore* store, const PpsRecord& pps);
// Copies src into dst as far as lookups see it: the counts, the stored records (and sps[0],
// which some readers take as the stream's first) and every field after the records. Records
// beyond the counts are left as they were: a copy per picture then costs the few records a
// stream has, not the whole store.
void CopyParameterSetStore(ParameterSetStore* dst, const ParameterSetStore& src);
// A parameter set of this id was refused with `status` (not 0): the id is unusable until a
// valid set of it is stored. Ids outside the store's range are ignored.
void RefuseSps(ParameterSetStore* store, uint32_t id, Status status);
void RefusePps(ParameterSetStore* store, uint32_t id, Status status);

Status ParseSps(BitReader* reader, SpsRecord* out);
Status ParseSpsExtension(BitReader* reader, ParameterSetStore* store);
Status ParsePps(BitReader* reader, ParameterSetStore* store, PpsRecord* out);

Status ParseVui(BitReader* reader, VuiParameters* vui);
void InferVuiDefaults(const SpsRecord* sps, VuiParameters* vui);

void SpsToPictureFormat(const SpsRecord* sps, PictureFormat* out, int32_t frameHeight);

// The scaling-list fields of an SPS or a PPS.
struct ScalingMatrixView {
    uint8_t* present;
    uint8_t* useDefault;
    uint8_t (*list4x4)[16];
    uint8_t (*list8x8)[64];
};

// The present flags and scaling_list()s (H.264 clause 7.3.2.1.1.1) of `lists` lists, with a
// checkpoint before each list: -8969 when the reader has run past the payload.
Status ReadScalingMatrix(BitCursor& c, BitReader* reader, int lists, ScalingMatrixView m);

// The profiles whose SPS carries chroma_format_idc, the bit depths, the transform bypass flag
// and the scaling lists (H.264 clause 7.3.2.1.1), and whose PPS may carry the 8x8 transform
// fields: the High profiles (100, 110, 122, 244, 44 and the withdrawn 144), the scalable (83,
// 86), multiview and stereo (118, 128, 134) and depth (138, 139, 135) ones.
inline bool IsHighProfile(int32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
        case 144:
            return true;
        default:
            return false;
    }
}

}  // namespace zx
