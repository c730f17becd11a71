// Slice context set-up: the slice's macroblock working context from its header, parameter
// sets, picture and reference lists, the scaling lists, the weighted-prediction table, the
// reference-index map and the macroblock cursor of the slice decoders.
#pragma once

#include <cstdint>

#include "base/dpb.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/ref_index_map.h"
#include "base/status.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"

namespace zx {

struct PictureDecoder;
struct SliceDecoderSlot;
struct PicturePool;

// kNoMemory when a CABAC slice finds the slot without its CABAC state.
Status SetupSliceDecodeContext(SliceDecoderSlot* slot, PictureDecoder* pd, RefListBlock* lists,
                               Picture* picture, const SpsRecord* sps, const PpsRecord* pps,
                               const SliceHeader* sh, int32_t alphaMode, int32_t auxiliaryPass,
                               const RefListMarking* takenMarking = nullptr);
// The slot's views of its list entries for the SSE2 frame drivers, made with the lists (under
// the lock that builds them): frame views for a frame slice, none for a field slice, whose
// macroblocks take the general path. SetupSliceDecodeContext hands them to the context.
void MakeSliceRefViews(SliceDecoderSlot* slot, bool fieldSlice);
// MakeSliceRefViews unless the slot's views were made from the same lists in this picture.
void MakeSliceRefViewsOnce(const PictureDecoder* pd, SliceDecoderSlot* slot, bool fieldSlice);
// levelWeights[0] in zig-zag order, [1] in field-scan order (field pictures and MBAFF
// sequences only); *scalingInUse and *generalDequant as the slice uses them.
void SetupScalingMatrices(const SpsRecord* sps, const PpsRecord* pps, const SliceHeader* sh,
                          SliceMbContext* ctx, uint8_t* scalingInUse, uint8_t* generalDequant);
// Places the cursor on mbAddress: column and row, the slot's context rows by row parity, the
// current record with a fresh motion unit from arena arenaIndex of the current picture.
void SeekSliceStartMb(SliceMbContext* ctx, uint32_t mbAddress, uint32_t widthInMbs,
                      uint32_t pairRowLength, uint32_t* column, uint32_t* row,
                      SliceDecoderSlot* slot, uint32_t arenaIndex);
// The same outside MBAFF frames for a caller that knows the column and row of mbAddress.
void SeekRowMb(SliceMbContext* ctx, uint32_t mbAddress, uint32_t column, uint32_t row,
               SliceDecoderSlot* slot, uint32_t arenaIndex);
// The slice's weights at every index (past the active ones the inferred weights), with the
// masks of those that change nothing.
void FillWeightedPredTable(const PpsRecord* pps, const SliceHeader* sh, SliceMbContext* ctx);
// The table's singleUnchanged and pairUnchanged masks from its flags, weights and offsets.
void MarkUnchangedWeights(WeightedPredTable* t);
// Whether a filled table changes no prediction at any index or pair (its masks all set).
// False for flag values outside the standard's.
bool WeightedPredChangesNothing(const WeightedPredTable& t);

}  // namespace zx
