/*
 * Sizes, allocates and presets the per-macroblock arrays of one encoder picture, and frees them
 * again. Two allocators take samples and round up to whole macroblocks; MbStatsAlloc and
 * FlatnessMapCreate take macroblock counts, height first. An allocation overwrites the record's
 * array pointers without freeing them, so the record must own nothing beforehand. The free
 * functions null what they release.
 */
#include "base/picture_analysis.h"

#include <cstring>

#include "base/mb_types.h"
#include "base/memory.h"

namespace zx {

namespace {

// Bytes of n records of `size`, or 0 when that does not fit the allocator's argument.
uint32_t ArrayBytes(uint64_t n, uint64_t size) {
    const uint64_t bytes = n * size;
    // Callers take 0 as a failed allocation, so an empty picture (n = 0) is refused in the same
    // way as one too large.
    return bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0;
}

// Steps from -6 to 6 weigh little, larger ones jump to 64: -2 gives 1, 5 gives 3, 7 gives 64.
uint32_t FlatnessStepWeight(int v) {
    const int a = v < 0 ? -v : v;
    if (a == 0) return 0;
    if (a <= 3) return 1;
    if (a <= 6) return 3;
    return 64;
}

}  // namespace

// Sets only the fields that mark a result as absent; sizes, positions, vectors and SADs keep their
// old values.
void ResetMotionResultRecord(MotionResultRecord* r) {
    r->cost = kNoMotionResult;
    r->partitionCount = 0;
    for (MotionResultEntry& e : r->entries) {
        e.cost = kNoMotionResult;
        e.refIdxL0 = kRefIdxUnused;
        e.refIdxL1 = kRefIdxUnused;
    }
}

Status AllocMotionResultArray(MotionResultArray* a, uint32_t width, uint32_t height) {
    // Partial macroblocks count whole: 1920x1080 gives 120 x 68, so 8160 records of 464 bytes,
    // 3786240 bytes.
    const uint32_t mbWidth = (width + 15) >> 4;
    const uint32_t mbHeight = (height + 15) >> 4;
    const uint64_t n = static_cast<uint64_t>(mbWidth) * mbHeight;
    const uint32_t bytes = ArrayBytes(n, sizeof(MotionResultRecord));
    a->records = bytes ? static_cast<MotionResultRecord*>(MemCalloc(bytes)) : nullptr;
    if (!a->records) return Status::kNoMemory;
    a->mbWidth = static_cast<int32_t>(mbWidth);
    a->mbHeight = static_cast<int32_t>(mbHeight);
    for (uint64_t i = 0; i < n; ++i) ResetMotionResultRecord(&a->records[i]);
    a->maxRefIdxL0 = 0;
    a->maxRefIdxL1 = 0;
    a->valid = 0;
    a->sadSum = 0xFFFFFFFFu;
    a->sadMean = -1;
    return Status::kOk;
}

void FreeMotionResultArray(MotionResultArray* a) {
    MemFree(a->records);
    a->records = nullptr;
}

Status AllocMbAnalysisRecords(MbAnalysisRecords* r, uint32_t width, uint32_t height) {
    r->mbWidth = (width + 15) >> 4;
    r->mbHeight = (height + 15) >> 4;
    const uint64_t n = static_cast<uint64_t>(r->mbWidth) * r->mbHeight;
    r->mbCount = static_cast<uint32_t>(n);
    const uint32_t motionBytes = ArrayBytes(n, sizeof(MbMotionRecord));
    const uint32_t modeBytes = ArrayBytes(n, sizeof(MbModeRecord));
    r->motion = motionBytes ? static_cast<MbMotionRecord*>(MemAlloc(motionBytes)) : nullptr;
    r->modes = modeBytes ? static_cast<MbModeRecord*>(MemAlloc(modeBytes)) : nullptr;
    if (!r->motion || !r->modes) {
        // Both pointers are set by now, to memory or to null, so one free function covers either
        // failure.
        FreeMbAnalysisRecords(r);
        return Status::kNoMemory;
    }
    for (uint64_t i = 0; i < n; ++i) {
        MbMotionRecord& m = r->motion[i];
        std::memset(&m, 0, sizeof m);
        m.refIdxL0 = kRefIdxUnused;
        m.refIdxL1 = kRefIdxUnused;
        m.mvL0 = kNoMotionVector;
        m.mvL1 = kNoMotionVector;
        std::memset(m.costs, 0xFF, sizeof m.costs);
    }
    ResetMbAnalysisSummary(r);
    return Status::kOk;
}

void FreeMbAnalysisRecords(MbAnalysisRecords* r) {
    MemFree(r->motion);
    MemFree(r->modes);
    r->motion = nullptr;
    r->modes = nullptr;
}

void ResetMbAnalysisSummary(MbAnalysisRecords* r) {
    r->motionSadSum = 0xFFFFFFFFu;
    r->motionSadMean = 0xFFFF;
    r->pictureMotionSad = 0xFFFF;
}

uint32_t MbStatsAlloc(MbStats* s, uint16_t mbHeight, uint16_t mbWidth, int32_t headerOnly) {
    s->mbHeight = mbHeight;
    s->mbWidth = mbWidth;
    s->count = static_cast<uint32_t>(mbHeight) * mbWidth;
    s->qpScale = 1.0f;
    s->meanTexture = 0;
    s->totalTexture = 0;
    s->meanLuma = 0;
    s->textureContrast = 0;
    s->motionLevel = 0;
    s->complexity = 0;
    // With headerOnly the array pointers are not touched: they must already be null or owned,
    // since MbStatsFree passes them to MemFree.
    if (headerOnly) return 0;
    const uint32_t n = s->count;
    s->mbTexture = static_cast<uint32_t*>(MemAlloc(4 * n));
    s->mbMean = static_cast<uint8_t*>(MemAlloc(n));
    s->mbTextureRoot = static_cast<uint16_t*>(MemAlloc(2 * n));
    // Four 32-bit values per macroblock, one for each 8x8 block, hence 16 bytes.
    s->blockVariance8x8 = static_cast<uint32_t*>(MemAlloc(16 * n));
    s->blockMean8x8 = static_cast<uint8_t*>(MemAlloc(4 * n));
    if (!s->mbTexture || !s->mbMean || !s->mbTextureRoot || !s->blockVariance8x8 ||
        !s->blockMean8x8) {
        MbStatsFree(s);
        return 1;
    }
    return 0;
}

void MbStatsFree(MbStats* s) {
    MemFree(s->mbTexture);
    MemFree(s->mbMean);
    MemFree(s->mbTextureRoot);
    MemFree(s->blockVariance8x8);
    MemFree(s->blockMean8x8);
    s->mbTexture = nullptr;
    s->mbMean = nullptr;
    s->mbTextureRoot = nullptr;
    s->blockVariance8x8 = nullptr;
    s->blockMean8x8 = nullptr;
}

uint32_t FlatnessMapCreate(FlatnessMap* map, uint16_t mbHeight, uint16_t mbWidth) {
    map->mbWidth = mbWidth;
    map->mbHeight = mbHeight;
    map->count = static_cast<uint32_t>(mbWidth) * mbHeight;
    // Differences of two 8-bit samples lie in -255..255; adding 255 maps them to indices 0..510,
    // so a step of -5 finds its weight 3 at index 250.
    for (int v = -255; v <= 255; ++v) map->weights[v + 255] = FlatnessStepWeight(v);
    map->values = static_cast<uint32_t*>(MemAlloc(16 * map->count));
    return map->values ? 0 : 1;
}

void FlatnessMapFree(FlatnessMap* map) {
    MemFree(map->values);
    map->values = nullptr;
}

}  // namespace zx
