// The reference-index map of a slice (pool numbers of its references and the inverse tables of
// direct prediction) and the slice coding flags of MbPredState: the slice set-up that the
// decoder's slice decoders and the encoder's slice workers share.
#pragma once

#include <cstdint>

namespace zx {

struct MbPredState;
struct Picture;
struct PicturePool;
struct PpsRecord;
struct SliceHeader;
struct SliceMbContext;

inline constexpr int kRefIdxMapEntries = 33;  // per list: 32 indices and the terminator
// Pool numbers 0..255: every picture of the pool (at most 255) has one, so a co-located
// picture's references always resolve, however large the pool has grown.
inline constexpr int kPoolNumberEntries = 256;

// The reference-index map of one slice: pool numbers by reference index and the inverse
// tables of direct prediction.
struct RefIndexMapTables {
    uint8_t refPoolNumbers[2 * kRefIdxMapEntries];
    uint8_t list0IndexByPoolNumber[kPoolNumberEntries];
    uint8_t list0IndexByPoolNumberWithPartners[kPoolNumberEntries];
    uint8_t list0IndexByPartnerPoolNumber[kPoolNumberEntries];
    Picture* pictureByPoolNumber[kPoolNumberEntries];
};

// Pool numbers of the slice's references (pool index + 1; 255 not in the pool) and the inverse
// tables of direct prediction, into tables; the context's map pointers are pointed at them.
void BuildRefIndexMap(SliceMbContext* ctx, const PicturePool* pool, RefIndexMapTables* tables);
// Points the context's map pointers at tables already built.
void AttachRefIndexMap(SliceMbContext* ctx, RefIndexMapTables* tables);
// Bytes 2 to 5 of an MbPredState: the active reference counts, constrained_intra_pred_flag and
// direct_spatial_mv_pred_flag.
void CopySliceCodingFlags(const PpsRecord* pps, const SliceHeader* sh, MbPredState* dst);

}  // namespace zx
