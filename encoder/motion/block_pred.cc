// Block prediction of the motion searches on the blocked and planar layouts, the fused planar
// SADs and the 16x16 prediction costs.
#include "encoder/motion/block_pred.h"

#include <emmintrin.h>

#include <cstring>

#include "base/half_pel_cache.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/simd.h"
#include "encoder/motion/sad.h"
#include "encoder/pred/planar_impl.h"
#include "inter/blocked_ref.h"
#include "inter/interpolate.h"
#include "inter/mc_job.h"

namespace zx {

namespace {

// The cast restores the sign: a low half of 0xFFFC is -4, one full sample to the left.
inline int16_t MvX(uint32_t mv) { return static_cast<int16_t>(mv & 0xFFFF); }
inline int16_t MvY(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }

// The clamped position of a block of macroblock (mbX, mbY) at (offX, offY) moved by mv.
void Position(const PictureBuffer& b, uint32_t mv, int32_t mbX, int32_t mbY, int32_t offX,
              int32_t offY, int32_t* x, int32_t* y) {
    *x = planar::Clamp(16 * mbX + offX + (MvX(mv) >> 2), -19,
                       static_cast<int32_t>(b.alignedWidth) + 2);
    *y = planar::Clamp(16 * mbY + offY + (MvY(mv) >> 2), -19,
                       static_cast<int32_t>(b.alignedHeight) + 2);
}

// The x fraction fills the upper two bits and the y fraction the lower two, giving 0 to 15: x = 5,
// y = -2 gives 1 << 2 | 2 = 6. Masking a negative component agrees with the arithmetic shift in
// Position, which rounds down: -1 becomes full sample -1 plus 3 quarters.
inline uint32_t PositionIndex(uint32_t mv) {
    return static_cast<uint32_t>((MvX(mv) & 3) << 2 | (MvY(mv) & 3));
}

// The two 8-wide halves' SADs of 8 rows of the planar prediction at (x, y) against the source.
__m128i SadRows(const PlanarLumaPlanes& planes, const planar::Operands& o, const uint8_t* source,
                int first) {
    // _mm_sad_epu8 leaves one sum per 64-bit half, so the left and right 8 columns stay apart in
    // acc. The aligned load requires a 16-byte aligned source with rows 16 bytes apart.
    __m128i acc = _mm_setzero_si128();
    for (int r = first; r < first + 8; ++r) {
        const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(source + 16 * r));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(planar::Row(o, planes.stride, r), s));
    }
    return acc;
}

}  // namespace

void PredictLumaBlockBlocked(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                             int32_t offX, int32_t offY, uint16_t size, uint8_t* prediction) {
    const int32_t w = size & 0xFF, h = size >> 8;
    HalfPelCache* c = ref->pictureBuffer.halfPelCache[0];
    // The picture driver creates every reference's cache before the slices run; without one
    // there is nothing to predict from.
    if (!c || EnsureHalfPelCacheCreated(c) != Status::kOk) {
        // Only the w x h area of the block is zeroed; the rest of the buffer is left alone.
        for (int32_t r = 0; r < h; ++r) std::memset(prediction + 16 * r, 0, static_cast<size_t>(w));
        return;
    }
    // The blocked layout is built on first need and must be complete before the kernels below read
    // it.
    if (BlockedLayoutPending(c)) EnsureBlockedHalfPelBuilt(c);
    int32_t x, y;
    Position(ref->pictureBuffer, *mv, mbX, mbY, offX, offY, &x, &y);
    // The far corner is inclusive: a 16-wide block at x = 32 ends at 47.
    McBlockRect rect{x, 0, y, 0, x + w - 1, 0, y + h - 1, 0};
    const uint32_t p = PositionIndex(*mv);
    const uint8_t code = kSubPelPlaneCode[p];
    // With both components even the vector points at a full or half sample, so the two low bits of
    // the code are enough to select the data. An odd component means a quarter position, and that
    // kernel gets the whole code. The two kernels take the prediction and the code in opposite
    // order.
    if ((MvX(*mv) & 1) == 0 && (MvY(*mv) & 1) == 0) {
        Pick(kInterpLumaHpelBlockedPair)(c, &rect, code & 3u, prediction, 16);
    } else {
        Pick(kInterpLumaQpelBlockedPair)(c, &rect, prediction, code, 16);
    }
}

// The unnamed size parameter keeps the signature equal to that of PredictLumaBlockBlocked, so that
// BiPredCost can choose between the two through one function pointer.
void PredictLumaBlockPlanarSse2(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                                int32_t offX, int32_t offY, uint16_t, uint8_t* prediction) {
    planar::EnsurePlanesBuilt(ref);
    const PlanarLumaPlanes planes = planar::PlanesOf(ref);
    int32_t x, y;
    Position(ref->pictureBuffer, *mv, mbX, mbY, offX, offY, &x, &y);
    PredictLumaPartitionPlanar(&planes, x, y, PositionIndex(*mv), 16, 16, prediction, 16, 16);
}

void PredictBiBlockPlanarSse2(Picture* ref0, Picture* ref1, const uint32_t* mv0,
                              const uint32_t* mv1, int32_t mbX, int32_t mbY, int32_t offX,
                              int32_t offY, uint16_t size, uint8_t* prediction) {
    const uint32_t w = size & 0xFFu, h = size >> 8;
    uint32_t rows;
    switch (w) {
        case 16:
            rows = h == 16 ? 16 : 8;
            break;
        case 8:
            if (h != 16 && h != 8 && h != 4) return;
            rows = h;
            break;
        case 4:
            rows = h == 8 ? 8 : 4;
            break;
        default:
            return;
    }
    // Each list is predicted into its own pitch-16 block; the alignment serves the aligned loads
    // of the averaging loop.
    alignas(16) uint8_t block[2][256];
    Picture* const refs[2] = {ref0, ref1};
    const uint32_t mvs[2] = {*mv0, *mv1};
    for (int l = 0; l < 2; ++l) {
        planar::EnsurePlanesBuilt(refs[l]);
        const PlanarLumaPlanes planes = planar::PlanesOf(refs[l]);
        int32_t x, y;
        Position(refs[l]->pictureBuffer, mvs[l], mbX, mbY, offX, offY, &x, &y);
        PredictLumaPartitionPlanar(&planes, x, y, PositionIndex(mvs[l]), w, rows, block[l], 16, 16);
    }
    // _mm_avg_epu8 rounds halves up: 10 and 13 give 12. Whole 16-byte rows are averaged even for
    // narrow blocks, where the bytes beyond w mean nothing, and the store below then writes just w
    // bytes.
    for (uint32_t r = 0; r < rows; ++r) {
        const __m128i v =
            _mm_avg_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(block[0] + 16 * r)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(block[1] + 16 * r)));
        uint8_t* d = prediction + 16 * r;
        if (w == 16) {
            _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
        } else if (w == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
        } else {
            simd::Store4(d, v);
        }
    }
}

namespace {

// The SAD of a partition's planar prediction (one list's, or the average of two) against the
// source, each prediction row taken from the planes as it is measured.
uint32_t PlanarPartitionSad(Picture* ref0, Picture* ref1, const uint32_t mv[2], int32_t mbX,
                            int32_t mbY, int32_t offX, int32_t offY, uint16_t size,
                            const uint8_t* source, uint32_t stride) {
    const uint32_t w = size & 0xFFu, h = size >> 8;
    Picture* const refs[2] = {ref0, ref1};
    planar::Operands o[2];
    uint32_t pitch[2] = {0, 0};
    // A null ref1 means a single list; o[1] then stays unset and the row loop does not touch it.
    for (uint32_t l = 0; l < (ref1 ? 2u : 1u); ++l) {
        planar::EnsurePlanesBuilt(refs[l]);
        const PlanarLumaPlanes planes = planar::PlanesOf(refs[l]);
        int32_t x, y;
        Position(refs[l]->pictureBuffer, mv[l], mbX, mbY, offX, offY, &x, &y);
        o[l] = planar::OperandsOf(planes, x, y, PositionIndex(mv[l]));
        pitch[l] = planes.stride;
    }
    // Keeps the low w bytes of a row. The mask is applied to both prediction and source, so the
    // columns outside the partition compare 0 with 0 and add nothing to the SAD.
    const __m128i mask = w == 16  ? _mm_set1_epi8(-1)
                         : w == 8 ? _mm_set_epi32(0, 0, -1, -1)
                                  : _mm_cvtsi32_si128(-1);
    __m128i acc = _mm_setzero_si128();
    for (uint32_t r = 0; r < h; ++r) {
        __m128i v = planar::Row(o[0], pitch[0], static_cast<int>(r));
        if (ref1) v = _mm_avg_epu8(v, planar::Row(o[1], pitch[1], static_cast<int>(r)));
        // A partition may start anywhere in the source, hence the unaligned load. It reads 16
        // bytes even for a 4-wide partition, so each source row must be readable that far.
        const __m128i s =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + ptrdiff_t{r} * stride));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(_mm_and_si128(v, mask), _mm_and_si128(s, mask)));
    }
    // Adds the sums of the two 8-column halves; for 16x16 the total is at most 256 x 255 = 65280.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) +
                                 _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

}  // namespace

uint32_t PartitionPredictionSad(Picture* ref0, Picture* ref1, const uint32_t mv[2], int32_t mbX,
                                int32_t mbY, int32_t offX, int32_t offY, uint16_t size,
                                const uint8_t* source, uint32_t stride) {
    const auto cacheReady = [](Picture* ref) {
        HalfPelCache* c = ref->pictureBuffer.halfPelCache[0];
        return c && EnsureHalfPelCacheCreated(c) == Status::kOk;
    };
    alignas(16) uint8_t a[256], b[256];
    // The planar path needs the caches of all references in use. If one cannot be made, both lists
    // take the blocked path, which predicts zeros for a reference without a cache.
    if (SimdOn() && cacheReady(ref0) && (!ref1 || cacheReady(ref1)))
        return PlanarPartitionSad(ref0, ref1, mv, mbX, mbY, offX, offY, size, source, stride);
    PredictLumaBlockBlocked(ref0, &mv[0], mbX, mbY, offX, offY, size, a);
    if (ref1) {
        PredictLumaBlockBlocked(ref1, &mv[1], mbX, mbY, offX, offY, size, b);
        // The average is written over the first prediction, so the SAD below reads the same buffer
        // for one list or two.
        AverageBlocks16(a, a, b, size);
    }
    return Pick(kSadMvCostPair)(source, stride, a, size);
}

void SadQpel16x16PlanarEnsure(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                              const uint8_t* source, uint16_t* sad) {
    HalfPelCache* c = ref->pictureBuffer.halfPelCache[0];
    // The 0xFFFF stored on failure lies above the largest real 16x16 SAD, 65280, so a reference
    // without a cache cannot look better than a measured one.
    if (!c || EnsureHalfPelCacheCreated(c) != Status::kOk) {
        *sad = 0xFFFF;
        return;
    }
    uint16_t q[4];
    // Each quadrant is at most 64 x 255 = 16320, so the four add up within 16 bits.
    SadQpel16x16Planar(ref, mv, mbX, mbY, source, q);
    *sad = static_cast<uint16_t>(q[0] + q[1] + q[2] + q[3]);
}

void SadQpel16x16Planar(Picture* ref, const uint32_t* mv, int32_t mbX, int32_t mbY,
                        const uint8_t* source, uint16_t sad[4]) {
    planar::EnsurePlanesBuilt(ref);
    const PlanarLumaPlanes planes = planar::PlanesOf(ref);
    int32_t x, y;
    Position(ref->pictureBuffer, *mv, mbX, mbY, 0, 0, &x, &y);
    const planar::Operands o = planar::OperandsOf(planes, x, y, PositionIndex(*mv));
    // Each pass covers 8 rows and yields two quadrants: the low lane is the left one, stored at 2
    // * half, and the high lane the right one next to it.
    for (int half = 0; half < 2; ++half) {
        const __m128i acc = SadRows(planes, o, source, 8 * half);
        sad[2 * half] = static_cast<uint16_t>(_mm_cvtsi128_si32(acc));
        sad[2 * half + 1] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    }
}

uint32_t UniPredCost(const uint8_t* source, uint32_t position, Picture* ref, uint32_t mv) {
    // Both halves of the position are read as signed 16-bit macroblock coordinates.
    const int32_t mbX = static_cast<int16_t>(position & 0xFFFF);
    const int32_t mbY = static_cast<int16_t>(position >> 16);
    // The SIMD path measures rows straight from the planes; the plain path needs a prediction
    // buffer first.
    if (SimdOn()) {
        uint16_t sad = 0;
        SadQpel16x16PlanarEnsure(ref, &mv, mbX, mbY, source, &sad);
        return sad;
    }
    alignas(16) uint8_t pred[256];
    // 0x1010 is the packed size: 16 high in the upper byte, 16 wide in the lower.
    PredictLumaBlockBlocked(ref, &mv, mbX, mbY, 0, 0, 0x1010, pred);
    return Sad16x16(source, pred) & 0xFFFF;
}

uint32_t BiPredCost(const uint8_t* source, uint32_t position, Picture* ref0, uint32_t mv0,
                    Picture* ref1, uint32_t mv1) {
    const int32_t mbX = static_cast<int16_t>(position & 0xFFFF);
    const int32_t mbY = static_cast<int16_t>(position >> 16);
    alignas(16) uint8_t p0[256];
    alignas(16) uint8_t p1[256];
    alignas(16) uint8_t avg[256];
    const bool simd = SimdOn();
    // The two choices differ in their demands: the blocked predictor creates a missing cache
    // itself, while the planar one relies on the caller for it.
    const auto predict = simd ? PredictLumaBlockPlanarSse2 : PredictLumaBlockBlocked;
    predict(ref0, &mv0, mbX, mbY, 0, 0, 0x1010, p0);
    predict(ref1, &mv1, mbX, mbY, 0, 0, 0x1010, p1);
    AverageBlocks16(avg, p0, p1, 0x1010);
    return (simd ? Sad16x16Sse2(source, avg) : Sad16x16(source, avg)) & 0xFFFF;
}

void StoreMvDifferences(uint32_t partition, const int16_t predictor[4], const int16_t vectors[4],
                        SliceMbContext* ctx) {
    // The mask keeps the index within 0 to 15.
    PartitionRecord& r = ctx->predState->parts[partition & 15];
    // The pointers follow the order of predictor and vectors, so one index k serves all three.
    // Differences wrap to 16 bits: 30000 - (-30000) = 60000 is stored as -5536.
    int16_t* const fields[4] = {&r.mvL0[0], &r.mvL0[1], &r.mvL1[0], &r.mvL1[1]};
    for (int k = 0; k < 4; ++k)
        *fields[k] = static_cast<int16_t>(static_cast<uint16_t>(vectors[k]) -
                                          static_cast<uint16_t>(predictor[k]));
}

}  // namespace zx
