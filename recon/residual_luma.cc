// Luma residual of 4x4- and 8x8-transform macroblocks, and the 4x4 pair kernels that the
// encoder's reconstruction also calls.
#include "recon/residual.h"
#include "recon/residual_impl.h"

namespace zx {

using residual::Dq;
using residual::DqWords;
using residual::Form;
using residual::Scan;

namespace {

// Turns the flat argument list into the words and mode of the plain kernel. Replacement values and
// mask pass through untouched, so the caller decides which coefficients of the second block are
// overridden.
template <Scan S>
void PairPlainArgs(const int16_t* levelsA, const int16_t* levelsB, const int16_t* dcAdd,
                   const int16_t* replaceB, const int16_t* replaceMask, const int16_t* scale,
                   int16_t* dst, uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                   int16_t rounding, uint32_t scalingFlag) {
    DqWords w;
    int16_t scale16[16];
    // Callers supply eight factors while the kernel indexes a full 4x4 block, so the table is
    // widened first.
    residual::ExpandScale8(scale, scale16);
    // The call in the condition also fills w, which both branches then read. Moving it after the
    // branch would hand the kernel unset words.
    if (residual::PairWords(shiftUp, leftShift, rightShift, rounding, scalingFlag, &w) ==
        Dq::kShift) {
        residual::PairPlain<S, Dq::kShift>(levelsA, levelsB, dcAdd, replaceB, replaceMask, scale16,
                                           w, dst);
    } else {
        residual::PairPlain<S, Dq::kRound>(levelsA, levelsB, dcAdd, replaceB, replaceMask, scale16,
                                           w, dst);
    }
}

// Vector counterpart of PairPlainArgs without a replacement path: the DC levels stay in use and
// DcAddMask supplies only an addend.
template <Scan S>
void PairSse2Args(const int16_t* levelsA, const int16_t* levelsB, const int16_t* dcAdd,
                  const int16_t* scale, int16_t* dst, uint32_t shiftUp, uint16_t leftShift,
                  uint16_t rightShift, int16_t rounding, uint32_t scalingFlag) {
    DqWords w;
    const Dq mode = residual::PairWords(shiftUp, leftShift, rightShift, rounding, scalingFlag, &w);
    __m128i keep, vec;
    // Only dcAdd[0] is used. Values in further lanes have no effect here, whereas PairPlainArgs
    // passes the whole array on, so the two forms are interchangeable only when those lanes are
    // zero and nothing is replaced.
    residual::DcAddMask(dcAdd[0], &keep, &vec);
    // Aligned to 16 bytes for vector loads, which the plain variant does not need.
    alignas(16) int16_t scale16[16];
    residual::ExpandScale8(scale, scale16);
    // One scale and one set of words serve both blocks, so a pair cannot mix two QPs. Blocks with
    // different QPs need separate calls.
    residual::Pair4x4Sse2Mode<S, false>(
        mode, levelsA, levelsB, residual::PairScaleOf(scale16, scale16), w, w, keep, vec, dst);
}

}  // namespace

// Chooses the scan at run time; the two Matrix variants below fix it by name and otherwise run the
// same code.
void DequantIdct4x4PairC(const int16_t* levelsA, const int16_t* levelsB, const int16_t* dcAdd,
                         const int16_t* replaceB, const int16_t* replaceMask, const int16_t* scale,
                         int16_t* dst, uint32_t fieldScan, uint32_t shiftUp, uint16_t leftShift,
                         uint16_t rightShift, int16_t rounding, uint32_t scalingFlag) {
    if (fieldScan) {
        PairPlainArgs<Scan::kField>(levelsA, levelsB, dcAdd, replaceB, replaceMask, scale, dst,
                                    shiftUp, leftShift, rightShift, rounding, scalingFlag);
    } else {
        PairPlainArgs<Scan::kZigzag>(levelsA, levelsB, dcAdd, replaceB, replaceMask, scale, dst,
                                     shiftUp, leftShift, rightShift, rounding, scalingFlag);
    }
}

// Despite the name, scalingFlag still decides whether the levels count as weighted; the caller
// must pass it.
void DequantIdct4x4PairMatrixFrameC(const int16_t* levelsA, const int16_t* levelsB,
                                    const int16_t* dcAdd, const int16_t* replaceB,
                                    const int16_t* replaceMask, const int16_t* scale, int16_t* dst,
                                    uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                    int16_t rounding, uint32_t scalingFlag) {
    PairPlainArgs<Scan::kZigzag>(levelsA, levelsB, dcAdd, replaceB, replaceMask, scale, dst,
                                 shiftUp, leftShift, rightShift, rounding, scalingFlag);
}

void DequantIdct4x4PairMatrixFieldC(const int16_t* levelsA, const int16_t* levelsB,
                                    const int16_t* dcAdd, const int16_t* replaceB,
                                    const int16_t* replaceMask, const int16_t* scale, int16_t* dst,
                                    uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                    int16_t rounding, uint32_t scalingFlag) {
    PairPlainArgs<Scan::kField>(levelsA, levelsB, dcAdd, replaceB, replaceMask, scale, dst, shiftUp,
                                leftShift, rightShift, rounding, scalingFlag);
}

// Unweighted form: no shift, rounding or QP argument reaches the kernel, so scale must already
// contain the power of two for the QP. With a bare table row the result would be right only for
// QPs 0 to 5, where q / 6 is 0.
void DequantIdct4x4PairSse2(const int16_t* levelsA, const int16_t* levelsB, const int16_t* dcAdd,
                            const int16_t* scale, int16_t* dst, uint32_t fieldScan) {
    if (fieldScan) {
        PairSse2Args<Scan::kField>(levelsA, levelsB, dcAdd, scale, dst, 0, 0, 0, 0, 0);
    } else {
        PairSse2Args<Scan::kZigzag>(levelsA, levelsB, dcAdd, scale, dst, 0, 0, 0, 0, 0);
    }
}

// Weighted form with the flag fixed at 1. The shifts and the rounding have to belong to the same
// QP as scale, since nothing here derives one from the other. It reads levels in zigzag order
// only.
void DequantIdct4x4PairMatrixSse2(const int16_t* levelsA, const int16_t* levelsB,
                                  const int16_t* dcAdd, const int16_t* scale, int16_t* dst,
                                  uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                  int16_t rounding) {
    PairSse2Args<Scan::kZigzag>(levelsA, levelsB, dcAdd, scale, dst, shiftUp, leftShift, rightShift,
                                rounding, 1);
}

// ---- Luma 4x4 macroblocks.

void DequantIdctLuma4x4FrameC(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma4x4Mb<Scan::kZigzag, Form::kPlain>(residual::InputsOf(ctx), residual);
}

// Field macroblocks store their levels in another scan order. Picking the wrong variant puts
// coefficients in wrong positions without any error.
void DequantIdctLuma4x4FieldC(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma4x4Mb<Scan::kField, Form::kPlain>(residual::InputsOf(ctx), residual);
}

// Takes the same inputs as the C variant, so the two can be swapped in a dispatch table.
void DequantIdctLuma4x4FrameSse2(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma4x4Mb<Scan::kZigzag, Form::kSse2>(residual::InputsOf(ctx), residual);
}

void DequantIdctLuma4x4FieldSse2(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma4x4Mb<Scan::kField, Form::kSse2>(residual::InputsOf(ctx), residual);
}

// Reads levels, pattern and QP from the first record and the slice's level convention from work,
// then writes the residual back into work. The unnamed second record is ignored.
void DequantIdctLuma4x4MbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord*,
                                  MbRowWork* work) {
    residual::Luma4x4Mb<Scan::kZigzag, Form::kSse2>(residual::InputsOf(record, work),
                                                    work->lumaResidual);
}

void DequantIdctLuma4x4MbRecField(const DecoderMbRecord* record, const DecoderMbRecord*,
                                  MbRowWork* work) {
    residual::Luma4x4Mb<Scan::kField, Form::kSse2>(residual::InputsOf(record, work),
                                                   work->lumaResidual);
}

// ---- Luma 8x8 macroblocks.

void DequantIdctLuma8x8FrameC(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma8x8Mb<Scan::kZigzag, Form::kPlain>(residual::InputsOf(ctx), residual);
}

void DequantIdctLuma8x8FieldC(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma8x8Mb<Scan::kField, Form::kPlain>(residual::InputsOf(ctx), residual);
}

// The output is the same 256-entry luma array that the 4x4 family fills, so later stages need not
// know the transform size.
void DequantIdctLuma8x8FrameSse2(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma8x8Mb<Scan::kZigzag, Form::kSse2>(residual::InputsOf(ctx), residual);
}

void DequantIdctLuma8x8FieldSse2(SliceMbContext* ctx, int16_t* residual) {
    residual::Luma8x8Mb<Scan::kField, Form::kSse2>(residual::InputsOf(ctx), residual);
}

// Each call overwrites the luma residual in work, so it has to be consumed before the same thread
// reconstructs its next macroblock.
void DequantIdctLuma8x8MbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord*,
                                  MbRowWork* work) {
    residual::Luma8x8Mb<Scan::kZigzag, Form::kSse2>(residual::InputsOf(record, work),
                                                    work->lumaResidual);
}

// As in the frame variant, only the SSE2 form exists for records; the row engine has no plain
// fallback here.
void DequantIdctLuma8x8MbRecField(const DecoderMbRecord* record, const DecoderMbRecord*,
                                  MbRowWork* work) {
    residual::Luma8x8Mb<Scan::kField, Form::kSse2>(residual::InputsOf(record, work),
                                                   work->lumaResidual);
}

}  // namespace zx
