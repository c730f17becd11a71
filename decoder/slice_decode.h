// The slice decoders of the single-picture road: the general frame decoder (every entropy mode
// and reference count), the field-picture decoder and the three fast CAVLC decoders of frame
// slices with one active reference per list. Each parses, predicts and reconstructs one
// macroblock at a time and stores its motion and loop-filter records; the slice job deblocks.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "decoder/decoder_types.h"

namespace zx {

struct Picture;
struct PictureDecoder;
struct SliceDecoderSlot;
struct SliceMbContext;

// Whether a slice decoder waits for the rows of its references (multi-picture threading) and
// publishes the rows of its own picture as they complete.
enum class RowWait : uint8_t { kNo, kYes };

// Each decoder reads the slice from its slot and from the job its slice index, parameter sets,
// alpha mode and auxiliary value; job->lastMb receives each finished address, and on success
// fmbsFlag becomes 1 when neither a skipped nor an inter macroblock was decoded and fmssFlag 1
// when no macroblock was coded. arena is the current picture's arena for the slice's motion.
// RowWait::kYes (general and field slices) awaits the references' published rows, and
// deblocks, border-fills and publishes this picture's rows in its row progress (kRowsComplete
// once complete); a frame of macroblock pairs completes whole pair rows.
Status DecodeSliceGeneral(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena,
                          RowWait wait);
Status DecodeFieldSlice(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena,
                        RowWait wait);
Status DecodeSliceFastI(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena);
Status DecodeSliceFastP(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena);
Status DecodeSliceFastB(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, uint32_t arena);

// Waits until the concealment source's rows down to macroblock row lastRow of the current
// picture are final: row for row when both are frames or both fields, else for the whole source.
void WaitForConcealmentRows(Picture* source, const Picture* current, int32_t lastRow);

// Macroblock pairs decoded in wait mode since the picture decoder was made.
uint32_t WaitModePairCount(const PictureDecoder* pd);

}  // namespace zx
