// The fast macroblock path's motion search: the per-worker search context, the per-lambda
// vector cost tables, the per-macroblock motion summaries, the partition search (candidates,
// hexagon and square walk, half- and quarter-sample refinement), the partition-type searches
// with the list choice of B partitions, and the commit of the chosen inter mode. SSE2 only:
// the fast path exists only while UseSimdKernels is 1.
//
// Vectors are packed words (x in the low signed 16 bits, y in the high, quarter samples).
// Result slots: slot = first slot of the type (0, 4, 6, 8 for 16x16, 16x8, 8x16, 8x8) +
// partition + 12 x list.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "encoder/motion/kernels/search_kernels.h"

namespace zx {

struct ComplexityLevel;
struct EncoderContext;
struct EncoderMbContext;
struct Mutex;
struct Picture;
struct SliceMbContext;

// One record per macroblock of a picture, written by the 16x16 search (or by the mode
// decision with direct vectors, marked not searched) and read as start candidates by later
// macroblocks of the slice and by later pictures.
struct FastMbMotionSummary {
    uint32_t mvL0;
    uint32_t mvL1;
    uint8_t refL0;     // 0 when the macroblock uses list 0, else 32
    uint8_t refL1;     // 0 when it uses list 1, else 32
    uint8_t predCode;  // 4, 5 or 6; 0 for a record not written in this picture
    uint8_t reserved;
    uint32_t costL0;  // the 16x16 cost less its vector's bits, at least 0
    uint32_t costL1;
    int32_t distance;  // P: picture-time distance to the reference
    int32_t time;      // P: the picture's time
    uint32_t notSearched;
};
static_assert(sizeof(FastMbMotionSummary) == 32);
using FastMotionRecord = FastMbMotionSummary;

// What a slice worker's macroblock context holds of the encoder for the fast search.
struct FastSearchLinks {
    uint32_t** mvCostTables;  // the encoder's 92 slots, by lambda
    Mutex* mvCostTableLock;
    FastMbMotionSummary* current;            // the picture being coded
    const FastMbMotionSummary* temporal[2];  // the list-0 and list-1 references' records
    uint8_t temporalOn[2];
    int32_t distance;
    int32_t time;
};

// The kernels' block record.
using FastSearchBlock = SearchBlockDesc;

inline constexpr uint32_t kFastCostNone = 0xFFFFFFFFu;
inline constexpr uint32_t kFastDirectCostNone = 0x7FFFFFFFu;
inline constexpr int kMvCostTableHalf = 16384;
inline constexpr uint32_t kMvCostTableSlots = 92;
inline constexpr uint8_t kCutShortNone = 0xFF;
inline constexpr int32_t kDirectionNone = -2;

struct alignas(16) FastMotionSearchContext {
    uint32_t bestMv[24];
    uint32_t predictor[24];
    uint32_t bestCost[24];
    uint32_t biCost[12];
    uint8_t subMbType[4];       // B: 0 direct, 1 list 0, 2 list 1, 3 bi; 0 in P
    const uint32_t* costTable;  // centre of the table of this macroblock's lambda
    // The predictor the two cost terms are taken against (the table centre moved by it).
    int32_t costPredX;
    int32_t costPredY;
    uint32_t lambda;
    EncoderMbContext* mb;
    uint32_t mbAddr;
    uint8_t* currentLuma;
    Picture* currentPicture;
    uint32_t currentStride;
    uint32_t mbX;
    uint32_t mbY;
    uint32_t mbWidth;
    uint32_t mbHeight;
    uint32_t sliceStart;
    uint8_t bSlice;
    alignas(16) uint8_t source[256];
    alignas(16) uint8_t source8x8[256];
    alignas(16) uint8_t prediction[2][256];
    uint8_t* predictionTarget;
    uint8_t predictionReady[2];
    alignas(16) uint16_t zeroSad[2][16];
    alignas(16) uint16_t directSad[2][16];
    // The two tables above hold this macroblock's values (they are filled by its 16x16 search).
    uint8_t zeroSadReady[2];
    uint8_t directSadReady[2];
    alignas(16) uint32_t candidates[2][12];
    uint32_t candidateCount[2];
    uint32_t bestCandidateCost[2];
    uint32_t bestCandidateMv[2];
    uint32_t workCost;
    uint32_t workMv;
    uint32_t hexagonLimit;
    uint32_t quarterSteps;
    uint32_t halfSteps;
    uint32_t range;
    uint32_t range4;
    alignas(16) int16_t windowMin[4][2];
    alignas(16) int16_t windowMax[4][2];
    FastSearchBlock block;
    uint32_t type;
    int32_t direction;
    uint32_t directMv[4][2];
    uint32_t directRef[4][2];
    uint32_t directCost[4];
    uint8_t directPredCode[4];
    uint8_t directReady;
    uint8_t bMbType[4];
    uint32_t typeCost[7];
    uint32_t listChoice[2];
    const uint8_t* searchCentre;
    uint8_t cutShort[7][2];
    int32_t patternStride;
    int32_t hexagonOffsets[8];
    int32_t squareOffsets[8];
    uint32_t biasFactor[4];  // full-sample bias, 2-D bias, full-sample unbias, 2-D unbias
    uint8_t biasFlags[4];    // bias on, full-sample on, 2-D on, 2-D positions excluded
    // The reference's luma size in samples: the block kernels' reads are kept inside its
    // 32-sample margins.
    int32_t refWidth16;
    int32_t refHeight16;
};

// ---- Context, cost tables, set-up --------------------------------------------------------

Status CreateFastMotionSearchContext(FastMotionSearchContext** out);
void FreeFastMotionSearchContext(FastMotionSearchContext* ctx);

// The slice worker's links to the encoder's tables and summary arrays (once per slice).
void LinkFastMotionSearch(const EncoderContext* enc, EncoderMbContext* mb);

// The table of a lambda (0..91) from the cache, built on first use under the lock: entry d
// (from -16384 to 16384) = se(v) length of d x lambda. Null when lambda is beyond the cache or
// the table cannot be allocated.
const uint32_t* GetMvCostTable(uint32_t** slots, Mutex* lock, uint32_t lambda);

// Once per macroblock before any fast search. kNoMemory when the cost table of lambda cannot
// be built (the macroblock cannot be searched), kParam for a lambda beyond the cache.
Status SetupFastMotionSearch(FastMotionSearchContext* ctx, SliceMbContext* mb, uint32_t range,
                             uint32_t sliceStart, uint32_t lambda, uint8_t* predictionTarget,
                             const ComplexityLevel* level, uint8_t quarterSteps, uint8_t halfSteps,
                             uint8_t hexagonLimit);
void SetFastMvWindow(FastMotionSearchContext* ctx);
uint32_t IsLowCost16x16Motion(const FastMotionSearchContext* ctx);
uint32_t MvPairCostWithin(const FastMotionSearchContext* ctx, uint32_t cost, uint32_t limit);

// The decode-complexity scaling of a cost by the vector's sub-sample class, and its inverse.
uint32_t Bias(const FastMotionSearchContext* ctx, uint32_t cost, uint32_t mv);
uint32_t Unbias(const FastMotionSearchContext* ctx, uint32_t cost, uint32_t mv);
// 0 both components whole, 1 one fractional, 2 both at odd quarters, 3 both fractional with
// a half-sample component.
uint32_t SubSampleClass(uint32_t mv);
// The motion cost of a vector against the context's current predictor (inline: every candidate
// of every search step prices its vector).
inline uint32_t FastMvCost(const FastMotionSearchContext* ctx, uint32_t mv) {
    const auto at = [&](int32_t d) {
        d = d < -kMvCostTableHalf ? -kMvCostTableHalf : d > kMvCostTableHalf ? kMvCostTableHalf : d;
        return ctx->costTable[d];
    };
    return at(static_cast<int16_t>(mv & 0xFFFFu) - ctx->costPredX) +
           at(static_cast<int16_t>(mv >> 16) - ctx->costPredY);
}

// ---- One partition -----------------------------------------------------------------------

// Points the search block, the cost predictor and the reference planes at partition q of type
// t in list l, and sets the working cost to all-ones.
void SetupFastPartition(FastMotionSearchContext* ctx, uint32_t type, uint32_t partition,
                        uint32_t list);
// The sample offsets of the hexagon and square points for a reference row pitch.
void SetFastPatternOffsets(FastMotionSearchContext* ctx, int32_t stride);
void EvaluateFastCandidates(FastMotionSearchContext* ctx, uint32_t list, uint32_t partition);
void HexagonSquareSearch(FastMotionSearchContext* ctx, uint32_t list);
void RefineHalfSampleFast(FastMotionSearchContext* ctx, uint32_t list);
void RefineQuarterSampleFast(FastMotionSearchContext* ctx, uint32_t list, uint32_t partition);

// ---- Partition types ---------------------------------------------------------------------

void MotionSearch16x16Fast(FastMotionSearchContext* ctx);
void MotionSearchSubPartitions(FastMotionSearchContext* ctx);
void RefineQuarterSample16x16(FastMotionSearchContext* ctx);
// The mode decision's name for the deferred 16x16 quarter-sample step.
void ScorePartitionListChoice(FastMotionSearchContext* ctx);
uint32_t SelectFastPartitionType(FastMotionSearchContext* ctx);
void PrepareFastPredictors(FastMotionSearchContext* ctx);
void AddFast16x16Candidates(FastMotionSearchContext* ctx);
uint32_t BiPredPartitionCostFast(FastMotionSearchContext* ctx, uint32_t partition);
void FinishFastPartition(FastMotionSearchContext* ctx, uint32_t partition);
void StoreFastMbMotionSummary(FastMotionSearchContext* ctx);

// B mb_type of the two list choices (0 list 0, 1 list 1, 2 both) of a 16x8 (type 1) or 8x16
// (type 2) macroblock.
uint8_t FastBMbType(uint32_t type, uint32_t first, uint32_t second);

// ---- Commit ------------------------------------------------------------------------------

void MotionSearchPartition(FastMotionSearchContext* ctx);
uint32_t SetupCandidatePartitions(FastMotionSearchContext* ctx);

}  // namespace zx
