// The slice mode-decision state: the candidate records (one trial coding of the current
// macroblock in one fixed mode each), laid out once from the options; the encoder's macroblock
// working context; and the records of the candidates' luma and chroma coding.
#pragma once

#include <cstdint>

#include "base/coding_stats.h"
#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/picture_analysis.h"
#include "base/status.h"
#include "bitstream/bit_writer.h"
#include "bitstream/cabac_encoder.h"
#include "bitstream/mb_writer.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "encoder/motion/fast_search.h"
#include "encoder/params.h"
#include "encoder/transform/chroma_search.h"

namespace zx {

struct EncoderSliceContext;
struct LoopFilterContext;
struct MotionSearchContext;
struct ReferenceSearchBuffers;

inline constexpr uint32_t kNoCandidate = 99999;

// RdCost (base/picture_analysis.h): {bits, distortion, cost, lambda}; decisions compare cost.

// The luma coding area of a candidate; ends with the levels the macroblock writer reads.
struct alignas(16) LumaCodingWorkspace {
    uint8_t blockCbp[32];
    alignas(16) uint8_t prediction[16][16];
    alignas(16) int16_t residual[16][16];
    alignas(16) int16_t reconResidual[16][16];
    MbCoeffLevels levels;
};

// One complete trial coding of the current macroblock in one fixed mode.
struct alignas(16) MbCandidate {
    uint32_t usable;  // intra entries: may be tried for the current macroblock
    MbInfo info;
    MbPredState pred;
    uint8_t intra16x16Mode;  // 0 vertical, 1 horizontal, 2 DC, 3 plane; fixed at creation
    double lambda;
    double complexityWeight;
    MacroblockContextRecord ctxRecord;  // its motion pointer points at motionBlock
    alignas(16) PartitionRecord motionBlock[16];
    void* searchAux[2];
    LumaCodingWorkspace luma;
    ChromaCandidate* chroma;
    RdCost lumaEstimate;
    alignas(16) uint8_t reconLuma[256];
    alignas(16) uint8_t reconChroma[128];
};

// The encoder's macroblock working context: the shared slice context (which the macroblock
// writer and the statistics read) with what the mode decision, the coders and the slice loop
// add.
struct EncoderMbContext : SliceMbContext {
    double lambda;
    LumaCodingWorkspace* lumaWork;
    ChromaCandidate* chroma;
    void* searchAux[2];
    uint8_t* reconLuma;
    uint8_t* reconChroma;
    uint8_t intra16x16Mode;
    CabacEncoder* cabacEncoder;  // CABAC slices
    LoopFilterContext* loopFilter;
    uint32_t interiorMb;  // all eight neighbours lie in the slice
    ReferenceSearchBuffers* searchL0;
    ReferenceSearchBuffers* searchL1;
    uint8_t* sourceLuma;  // the mode decision's source copies, null without trials
    uint8_t* sourceChroma;
    // Sub-picture limits of vertical motion.
    uint32_t mvLimitOn;
    uint32_t subPictureRowEdge;
    uint32_t subPictureIndex;
    int32_t minRowFrac;
    int32_t maxRowFrac;
    int32_t minRowInt;
    int32_t maxRowInt;
    MacroblockContextRecord* rowRecords;  // mbWidth + 1
    uint32_t skipRun;
    CodingStats codingStats;
    FastSearchLinks fastLinks;  // the fast search's tables and summaries, set per slice
    uint8_t scalingMatrixFlag;
    // The 8x8 scaling lists (intra Y, inter Y) in raster order, as the 8x8 coders take them.
    uint8_t lumaWeights8x8[2][64];
};

// The chroma of a macroblock's intra trials, coded at the first one: every intra candidate of
// a macroblock has the same chroma (one mode and QP, the same source and neighbours).
struct IntraChromaTrial {
    uint8_t ready;
    uint8_t cbp;
    alignas(16) int16_t cbAc[64];
    alignas(16) int16_t crAc[64];
    alignas(16) int16_t dc[8];
    alignas(16) uint8_t recon[128];  // 16 bytes by 8 rows, CbCr interleaved
    uint32_t ssd;                    // recon against the source
    CavlcChromaCount count;          // the chroma's CAVLC count, shared by the trials
};

// The residual codings of the current macroblock's inter trials, by their prediction (and
// QP, and transform size): candidates predicting the same samples code the same residual, luma
// and chroma apart. Emptied per macroblock.
struct InterResidualCache {
    static constexpr int kEntries = 4;
    static constexpr uint32_t kSsdUnknown = 0xFFFFFFFFu;
    struct Luma {
        alignas(16) uint8_t prediction[256];
        alignas(16) int16_t levels[256];
        alignas(16) int16_t reconResidual[256];
        uint32_t ssd;  // the reconstruction against the source, kSsdUnknown until measured
        uint8_t qp;
        uint8_t transform8x8;
        uint8_t cbp;
    };
    struct Chroma {
        alignas(16) uint8_t prediction[128];
        alignas(16) int16_t reconResidual[128];
        alignas(16) int16_t cbAc[64];
        alignas(16) int16_t crAc[64];
        alignas(16) int16_t dc[8];
        uint32_t ssd;  // as the luma's
        uint8_t chromaQp;
        uint8_t cbp;
    };
    uint8_t lumaCount, lumaNext;  // entries filled; the one replaced next once all are
    uint8_t chromaCount, chromaNext;
    // The entries holding the last coded candidate's luma and chroma (null: not cached).
    Luma* lumaUsed;
    Chroma* chromaUsed;
    Luma luma[kEntries];
    Chroma chroma[kEntries];
    // What a prediction is made from: the macroblock and its reference lists, then per 8x8
    // block (per 4x4 block when a partition is smaller; `blocks` says which) the prediction
    // code with the reference indices, and the vector of each list used (zero for a list not
    // used). Samples are predicted one by one from these alone, so trials whose partitions
    // differ but whose fields are equal predict the same samples. Only the first `blocks`
    // entries are filled and compared.
    struct MotionField {
        const void* picture;
        const void* refLists[2];
        uint32_t mbX, mbY;
        uint32_t fieldFlags;
        uint32_t blocks;
        uint32_t block[16][3];
    };
    // The predictions of the macroblock's trials by their motion field, emptied by the skip
    // and direct trial (the first of a macroblock).
    struct Prediction {
        MotionField motion;
        alignas(16) uint8_t luma[256];
        alignas(16) uint8_t chroma[128];
        uint32_t lumaSsd, chromaSsd;  // against the source, kSsdUnknown until measured
    };
    static constexpr int kPredictions = 6;
    uint8_t predictionCount, predictionNext;
    Prediction prediction[kPredictions];
    Prediction* predictionUsed;  // the entry of the last prediction made (null: not cached)
};

// The mode-decision part of a slice context, copied from the options at creation.
struct SliceModeDecision {
    uint16_t lambdaCap;
    uint16_t skipPenaltyMode;
    int32_t classMapMode;
    int32_t searchMode;
    uint8_t intra16x16Only;
    uint8_t intra8x8Only;
    uint8_t intra4x4Only;
    uint8_t p16x16Only;
    uint8_t transform8x8Only;
    uint8_t pSkipOn;
    uint8_t p8x8On;
    uint8_t b16x16Only;
    uint8_t bSkipOn;
    uint8_t bDirectOn;
    uint8_t b8x8On;
    uint8_t pNoSub8x8;
    uint8_t bNoSub8x8;
    uint8_t current8x8On;
    uint32_t excludedPredCode;
    uint8_t noIntraInP;
    uint8_t noIntraInB;
    uint8_t intraOnly;
    uint8_t intraOnlyOption;
    uint8_t skipOnly;
    uint8_t skipNxNOnFlat;
    uint8_t intraGateMode;
    uint8_t split8x8Mode;
    uint8_t earlySkipMode;
    uint8_t earlySkipFallback;
    int32_t rdShortlistSize;
    uint32_t pSkipIndex;
    uint32_t p8x8Index;
    uint32_t p8x8QuickIndex;
    uint32_t pFirstSearchedIndex;
    uint32_t bSkipIndex;
    uint32_t bDirectIndex;
    uint32_t b8x8Index;
    uint32_t b8x8QuickIndex;
    uint32_t bFirstSearchedIndex;
    uint32_t currentSkipIndex;
    uint32_t current8x8Index;
    uint32_t current8x8QuickIndex;
    uint32_t currentFirstSearchedIndex;
    int32_t intraCount;
    int32_t pCount;
    int32_t bCount;
    int32_t totalCount;
    MbCandidate* candidates;
    MbCandidate* intraCandidates;
    MbCandidate* pCandidates;
    MbCandidate* bCandidates;
    MbCandidate* chosen;
    uint8_t intraCostWeight;
    uint8_t interCostWeight;
    uint8_t prepareTrial;
    void* searchAuxA;
    void* searchAuxB;
    // The chroma intra search of the macroblock: the chosen mode's record is the chroma of
    // every intra candidate.
    ChromaCandidatePair chromaSearch;
    IntraChromaTrial intraChroma;
    CavlcLumaCount intra4x4Count;  // the chosen blocks of the last intra 4x4 decision (CAVLC)
    InterResidualCache interResidual;
    uint8_t constrainedIntraPred;
    uint32_t shortlistIndex[24];
    uint32_t shortlistCost[24];
    alignas(16) uint8_t sourceLuma[256];
    alignas(16) uint8_t sourceChroma[128];
    uint32_t ringRange;
    uint32_t ringStep;
    BitWriter* trialWriter;
    BitWriter* savedWriterRef;
    BitWriter savedWriter;
    CabacEncoder savedCabac;
    uint8_t* skipFlagNeighbours[3];
    uint32_t cabacBitsAtStart;
    MotionSearchContext* motionSearch;
    uint8_t transform8x8On;
    uint8_t fastPath;
    FastMotionSearchContext* fastMotionSearch;
    uint8_t bStop8x8;
    uint8_t pFirst8x8;
    uint8_t intra8x8OnlyInI;
    uint32_t* modeCounters;
    uint32_t intraMbCount;
};

// kNoMemory when a context or the candidate array cannot be allocated (what was made is freed),
// or the status of a search set-up. May set params->profile (the 8x8-only option).
Status InitSliceModeDecision(EncoderSliceContext* esc, uint32_t mbWidth, uint32_t mbHeight,
                             EncoderParams* params);
Status InitSliceModeDecisionFast(EncoderSliceContext* esc, uint32_t mbWidth, uint32_t mbHeight,
                                 EncoderParams* params);
// At every slice start, before the first macroblock.
void PrepareSliceModeDecision(uint8_t skipOnly, int32_t forcedIntra, const PpsRecord* pps,
                              const SliceHeader* slice, EncoderSliceContext* esc);
// A second call does nothing.
void FreeSliceModeDecision(EncoderSliceContext* esc);
// Makes c the current candidate of mb.
void SelectMbCandidate(MbCandidate* c, EncoderMbContext* mb);

}  // namespace zx
