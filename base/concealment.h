// Sample-level fills of concealment and substitute references, and the PSNR measurement of
// the encoder's statistics.
#pragma once

#include <cstdint>

namespace zx {

struct Picture;
struct PictureBuffer;

// PSNR of planes that are equal.
inline constexpr double kPsnrIdentical = 999.0;

// Macroblocks firstMb..lastMb (inclusive, raster addresses) become grey. Macroblocks outside
// the aligned picture are skipped. Each picture is addressed in its current view: a field of a
// decoder's frame store on its own lines.
void ConcealMbRunGrey(int32_t firstMb, int32_t lastMb, int32_t widthMbs, PictureBuffer* to);
// Copies macroblocks firstMb..lastMb to the co-located place; each picture is addressed in its
// current view with its own origins and strides. A source of the other structure is read in the
// destination's: a field takes its own parity's lines of a frame, a frame each line of a field
// twice. Macroblocks outside the destination are skipped; those the source lacks become grey.
void ConcealMbRunCopy(int32_t firstMb, int32_t lastMb, int32_t widthMbs, const PictureBuffer* from,
                      PictureBuffer* to);
// The concealment of macroblocks firstMb..lastMb of `to`: copied from source's picture, or grey
// without a source; counted in the picture's concealedMbs.
void ConcealMbRunFrom(const Picture* source, int32_t firstMb, int32_t lastMb, int32_t widthMbs,
                      Picture* to);
// The whole aligned picture (not the margins) becomes grey.
void FillPictureGrey(PictureBuffer* picture);

// (4 PSNR_Y + PSNR_Cb + PSNR_Cr) / 6 over the aligned area of two pictures of one geometry.
double ComputePicturePsnr(const PictureBuffer* a, const PictureBuffer* b);

// ComputePicturePsnr plus the encoder's running sums. The unnamed words are accepted and not
// read. Frame number 1 restarts every sum. Slice-type codes 0 and 5 add to the P sums, 1 and
// 6 to the B sums.
void UpdatePsnrStatistics(uint32_t, uint32_t, uint8_t sliceType, uint32_t codedBits, uint32_t,
                          uint32_t, const PictureBuffer* a, const PictureBuffer* b,
                          uint32_t frameNumber, double* combined, double* lumaSum, double* cbSum,
                          double* crSum, uint32_t* bitTotal, uint32_t, double* pLumaSum,
                          uint32_t* pBitTotal, uint32_t, double* bLumaSum, uint32_t* bBitTotal);

}  // namespace zx
