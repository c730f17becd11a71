// Row claiming: any thread that has finished reconstructing part of a picture claims whole
// macroblock rows (pair rows in MBAFF pictures) through the per-macroblock status bytes, first
// for boundary strengths, then, strictly from the top down, for filtering.
#include <cstring>

#include "base/memory.h"
#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"

namespace zx {
namespace {

enum class Claim { kNone, kStrength, kFilter };

bool ChromaSkipped(int32_t alphaMode, uint32_t auxPicture) {
    return auxPicture && (alphaMode == 1 || alphaMode == 3);
}

void SetUnitStatus(LoopFilterContext* ctx, uint32_t rowFirst, uint32_t rowEnd, uint8_t status) {
    if (rowEnd <= rowFirst) return;
    std::memset(ctx->mbStatus + rowFirst * ctx->mbCols, status, (rowEnd - rowFirst) * ctx->mbCols);
}

// Index of the first of statuses[0..count) that differs from `value`, or count: sixteen
// statuses compared at a time.
uint32_t FirstOtherIndex(const uint8_t* statuses, uint32_t count, uint8_t value) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i same = _mm_cmpeq_epi8(simd::Load16(statuses + i), v);
        const uint32_t other = static_cast<uint32_t>(_mm_movemask_epi8(same)) ^ 0xFFFFu;
        if (other) return i + static_cast<uint32_t>(__builtin_ctz(other));
    }
    for (; i < count; ++i) {
        if (statuses[i] != value) return i;
    }
    return count;
}

// First status of the unit that differs from `value`, or `value` when all equal it.
uint8_t FirstOther(const LoopFilterContext* ctx, uint32_t rowFirst, uint32_t rowEnd,
                   uint8_t value) {
    const uint8_t* unit = ctx->mbStatus + rowFirst * ctx->mbCols;
    const uint32_t count = (rowEnd - rowFirst) * ctx->mbCols;
    // Most units a search passes over differ at their first status.
    if (count && unit[0] != value) return unit[0];
    const uint32_t k = FirstOtherIndex(unit, count, value);
    return k < count ? unit[k] : value;
}

// Whether every status of the picture is kMbFiltered.
bool AllFiltered(const LoopFilterContext* ctx) {
    return FirstOtherIndex(ctx->mbStatus, ctx->mbCount, kMbFiltered) == ctx->mbCount;
}

// From unit *unit on, the topmost unit whose statuses all equal `ready` is set to `claimed`; a
// unit whose first other status satisfies passOver is skipped, any other ends the search.
// *unit is left at the unit claimed or at the one that ended the search.
template <typename PassOver>
bool SearchUnits(LoopFilterContext* ctx, uint32_t unitRows, uint32_t units, uint8_t ready,
                 uint8_t claimed, uint32_t* unit, PassOver passOver) {
    for (uint32_t& k = *unit; k < units; ++k) {
        const uint32_t r0 = k * unitRows;
        const uint8_t s = FirstOther(ctx, r0, r0 + unitRows, ready);
        if (s == ready) {
            SetUnitStatus(ctx, r0, r0 + unitRows, claimed);
            return true;
        }
        if (!passOver(s)) return false;
    }
    return false;
}

struct ClaimedUnit {
    Claim claim = Claim::kNone;
    uint32_t rowFirst = 0;
    uint32_t rowEnd = 0;
    bool mbaff = false;
};

// Under statusMutex: claims the topmost unit that can be filtered, or else the topmost unit that
// can get its strengths. Nothing can be claimed before macroblock 0 is reconstructed; once it
// is, its field-mode byte tells whether units are pair rows (MBAFF).
ClaimedUnit ClaimUnit(LoopFilterContext* ctx) {
    MutexGuard guard(ctx->statusMutex);
    ClaimedUnit u;
    if (!ctx->mbCount || ctx->mbStatus[0] < kMbReconstructed) return u;
    u.mbaff = ctx->mbFieldMode[0] != 0;
    const uint32_t unitRows = u.mbaff ? 2 : 1;
    const uint32_t units = ctx->mbRows / unitRows;
    // Filtering goes strictly downwards: units already filtered are passed over, the first
    // other one ends the search. Strengths may run ahead, over units past the strength stage;
    // the units the filter search passed over are all filtered, so the strength search starts
    // where it stopped.
    uint32_t unit = 0;
    if (SearchUnits(ctx, unitRows, units, kMbStrengthDone, kMbFilterClaimed, &unit,
                    [](uint8_t s) { return s == kMbFiltered; })) {
        u.claim = Claim::kFilter;
    } else if (SearchUnits(ctx, unitRows, units, kMbReconstructed, kMbStrengthClaimed, &unit,
                           [](uint8_t s) { return s >= kMbReconstructed; })) {
        u.claim = Claim::kStrength;
    }
    u.rowFirst = unit * unitRows;
    u.rowEnd = u.rowFirst + unitRows;
    return u;
}

int32_t StrengthPass(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst, uint32_t rowEnd,
                     bool mbaff) {
    if (SimdOn()) {
        if (ctx->fieldPicture) {
            ComputeBoundaryStrengthSse2(ctx, motion, 0, ctx->mbCols, rowFirst, rowEnd);
        } else if (mbaff) {
            return ComputeBoundaryStrengthMbaffSse2(ctx, motion, rowFirst, rowEnd);
        } else {
            ComputeBoundaryStrengthFrameSse2(ctx, motion, 0, ctx->mbCols, rowFirst, rowEnd);
        }
        return 0;
    }
    if (ctx->fieldPicture) return ComputeBoundaryStrengthC(ctx, motion, rowFirst, rowEnd);
    if (mbaff) return ComputeBoundaryStrengthMbaffC(ctx, motion, rowFirst, rowEnd);
    return ComputeBoundaryStrengthFrameC(ctx, motion, rowFirst, rowEnd);
}

int32_t ConverterDriver(LoopFilterContext* ctx, uint32_t rowFirst, uint32_t rowEnd) {
    if (SimdOn())
        return DeblockRowsWithOutputSse2(ctx, 0, ctx->mbCols, rowFirst, rowEnd, ctx->mbRows);
    return DeblockRowsWithOutputC(ctx, 0, ctx->mbCols, rowFirst, rowEnd, ctx->mbRows);
}

int32_t FilterPass(LoopFilterContext* ctx, uint32_t rowFirst, uint32_t rowEnd, bool mbaff,
                   int32_t alphaMode, uint32_t auxPicture) {
    PictureBuffer* pic = ctx->picture;
    const uint32_t cols = ctx->mbCols;
    if (DeblocksIntoOutput(ctx)) return DeblockRowsIntoOutput(ctx, rowFirst, rowEnd);
    if (mbaff) {
        ctx->outputStride = 0;
        FilterMbaffPairRow(ctx, 0, cols, rowFirst, !ChromaSkipped(alphaMode, auxPicture));
        return 0;
    }
    if (ctx->outputStride <= 0) {
        if (const int32_t r = DeblockLumaRows(ctx, pic->lumaStride, 0, cols, rowFirst, rowEnd)) {
            return r;
        }
        if (ChromaSkipped(alphaMode, auxPicture)) return 0;
        return DeblockChromaRows(ctx, pic->chromaStride, 0, cols, rowFirst, rowEnd);
    }
    if (ctx->outputFused && ctx->outputDither) return ConverterDriver(ctx, rowFirst, rowEnd);
    return DeblockRowsSse2(ctx, pic->lumaOrigin, pic->lumaStride, pic->chromaOrigin,
                           pic->chromaStride, 0, cols, rowFirst, rowEnd, ctx->outputBase,
                           static_cast<uint32_t>(ctx->outputStride), ctx->mbRows);
}

}  // namespace

int32_t DeblockRowsIntoOutput(LoopFilterContext* ctx, uint32_t rowFirst, uint32_t rowEnd) {
    if (ctx->outputStride <= 0) return 0;
    // Only the thread filtering the first rows allocates, and filtering is serialised.
    if (rowFirst == 0 && !ctx->rowScratch) {
        ctx->rowScratch = static_cast<uint8_t*>(MemAlloc(DeblockBandBytes(ctx->picture)));
        if (!ctx->rowScratch) return ToInt(Status::kNoMemory);
    }
    return ConverterDriver(ctx, rowFirst, rowEnd);
}

int32_t LoopFilterWorker(LoopFilterContext* ctx, PictureBuffer* picture, MbArenaSet* motion,
                         int32_t alphaMode, uint32_t auxPicture) {
    // The primary picture of alpha mode 1 is not deblocked.
    const bool skipPicture = alphaMode == 1 && !auxPicture;
    LoopFilterTakePictureGeometry(ctx, picture, skipPicture);
    if (skipPicture) return 0;
    for (;;) {
        const ClaimedUnit u = ClaimUnit(ctx);
        if (u.claim == Claim::kNone) return 0;
        if (u.claim == Claim::kStrength) {
            if (const int32_t r = StrengthPass(ctx, motion, u.rowFirst, u.rowEnd, u.mbaff))
                return r;
            MutexGuard guard(ctx->statusMutex);
            SetUnitStatus(ctx, u.rowFirst, u.rowEnd, kMbStrengthDone);
        } else {
            if (const int32_t r =
                    FilterPass(ctx, u.rowFirst, u.rowEnd, u.mbaff, alphaMode, auxPicture)) {
                return r;
            }
            MutexGuard guard(ctx->statusMutex);
            SetUnitStatus(ctx, u.rowFirst, u.rowEnd, kMbFiltered);
        }
    }
}

int32_t LoopFilterFinishPicture(LoopFilterContext* ctx, PictureBuffer* picture, MbArenaSet* motion,
                                int32_t alphaMode, uint32_t auxPicture) {
    int32_t result = LoopFilterWorker(ctx, picture, motion, alphaMode, auxPicture);
    {
        MutexGuard guard(ctx->statusMutex);
        if (!AllFiltered(ctx)) result = -1;
    }
    LoopFilterClearMasks(ctx);
    return result;
}

uint32_t LoopFilterThreadEntry(uintptr_t argsAddress) {
    auto* args = reinterpret_cast<uintptr_t*>(argsAddress);
    const int32_t result = LoopFilterWorker(reinterpret_cast<LoopFilterContext*>(args[1]),
                                            reinterpret_cast<PictureBuffer*>(args[2]),
                                            reinterpret_cast<MbArenaSet*>(args[3]), 0, 0);
    args[0] = static_cast<uintptr_t>(static_cast<uint32_t>(result));
    return static_cast<uint32_t>(result);
}

// Slices of one picture are deblocked by whichever slice threads finish, through the same row
// claiming as the worker: a row is filtered only once every slice in it is reconstructed and
// every row above it is filtered. The masks are cleared and the statuses reset once, when the
// whole picture is filtered.
int32_t DeblockSliceRows(LoopFilterContext* ctx, PictureBuffer* picture, MbArenaSet* motion,
                         uint32_t firstMb, uint32_t sliceMbCount, int32_t alphaMode,
                         uint32_t auxPicture) {
    const bool skipPicture = alphaMode == 1 && !auxPicture;
    LoopFilterTakePictureGeometry(ctx, picture, skipPicture);
    if (skipPicture) return 0;
    {
        MutexGuard guard(ctx->statusMutex);
        const uint64_t end = static_cast<uint64_t>(firstMb) + sliceMbCount;
        for (uint64_t i = firstMb; i < end && i < ctx->mbCount; ++i) {
            ctx->mbStatus[i] = kMbReconstructed;
        }
    }
    const int32_t result = LoopFilterWorker(ctx, picture, motion, alphaMode, auxPicture);
    MutexGuard guard(ctx->statusMutex);
    if (!AllFiltered(ctx)) return result;
    // The picture is complete: the next one starts from clear masks and statuses 0, whichever
    // of its slices finishes first.
    LoopFilterClearMasks(ctx);
    std::memset(ctx->mbStatus, kMbNotReconstructed, ctx->mbCount);
    return result;
}

// Rows the context takes from the picture, never more than its arrays hold. Several threads
// enter the worker for one picture: the fields are set under statusMutex and written only when
// they change, so that passes running on other threads never see a write.
void LoopFilterTakePictureGeometry(LoopFilterContext* ctx, PictureBuffer* picture, bool noRows) {
    uint32_t rows = picture->alignedHeight / 16;
    const uint32_t maxRows = ctx->mbCols ? ctx->mbCapacity / ctx->mbCols : 0;
    if (rows > maxRows) rows = maxRows;
    const uint32_t count = noRows ? 0 : rows * ctx->mbCols;
    MutexGuard guard(ctx->statusMutex);
    if (ctx->picture != picture) ctx->picture = picture;
    if (ctx->mbRows != rows) ctx->mbRows = rows;
    if (ctx->mbCount != count) ctx->mbCount = count;
}

void LoopFilterResetStatus(LoopFilterContext* ctx) {
    MutexGuard guard(ctx->statusMutex);
    std::memset(ctx->mbStatus, kMbNotReconstructed, ctx->mbCapacity);
}

}  // namespace zx
