// The picture decoder: geometry from the first SPS, the loop-filter context, the slice-decoder
// slots in which slices are parsed and reconstructed, the worker pool of the slice jobs and the
// per-picture lists and counters the decode roads read back.
#pragma once

#include <cstdint>

#include "base/block_pool.h"
#include "base/coding_stats.h"
#include "base/coeff_layout.h"
#include "base/decode_complexity.h"
#include "base/dpb.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/ref_index_map.h"
#include "base/ref_marking.h"
#include "base/ref_view.h"
#include "base/row_records.h"
#include "base/status.h"
#include "base/thread.h"
#include "base/worker_pool.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "decoder/decoder_types.h"
#include "decoder/nal_units.h"

namespace zx {

struct LoopFilterContext;
struct OptimizedCabacDecoder;
struct CabacDecoder;
struct Picture;
struct PicturePool;
struct RowPipelineState;

// The decoder's form of a sample's NAL-unit list with the dispatcher's results.
struct SampleNalList {
    NalUnitList list;
    int32_t fieldPicture;
    int32_t referencePicture;
    int32_t sliceType;
    int32_t mode;  // -1 decode pass, else prescan
    int32_t secondFieldStart;
    int32_t pairCheck;
    SavedNalLengths saved;  // unit lengths after unescaping, for a second pass
};

// What the slot's weighted-prediction table was last filled from: a slice whose inputs are the
// same keeps the table (pictures of many slices mostly repeat their weights and lists).
struct WeightTableKey {
    uint32_t log2WD[2];
    uint32_t uniFlag;
    uint32_t biMode;
    uint32_t bipredIdc;
    uint32_t bSlice;
    int32_t activeMinus1[2];
    uint32_t hasCurrent;
    int32_t currentPoc;
    int32_t weights[2][32][3];  // the transmitted entries, zero past them
    int32_t offsets[2][32][3];
    int32_t poc[2][32];  // implicit weighting: the marking of the entries as taken
    uint8_t present[2][32];
    uint8_t longTerm[2][32];
};

// The inputs of the slot's reference views and reference-index map as last made. Pointers are
// only compared within one picture start (epoch): a pool picture may be set up anew later.
struct RefViewKey {
    uint32_t epoch;
    uint32_t field;
    Picture* lists[2][kRefListEntries];
};

struct RefMapKey {
    uint32_t epoch;
    uint32_t count0;
    uint32_t fieldPic;
    uint32_t bottomField;
    uint32_t colStructure;
    uint32_t poolTotal;
    const PicturePool* pool;
    Picture* const* poolAll;
    Picture* lists[2][32];
    Picture* partners[32];
};

struct SliceSetupMemo {
    uint8_t weightsValid;
    uint8_t viewsValid;
    uint8_t mapValid;
    WeightTableKey weights;
    RefViewKey views;
    RefMapKey map;
};

// Per-slice working record; slice i of a picture uses a slot of its own.
struct SliceDecoderSlot {
    // On the row pipeline the reconstruction (work, refViews) and the parse (the rest) run on
    // two threads: the spacers keep the one's per-macroblock words off the other's cache lines.
    MbRowWork work;
    char padWork[64];
    SliceMbContext mbContext;
    OptimizedCabacDecoder* cabacEngine;
    CabacDecoder* cabacRecord;
    BitReader reader;
    SliceHeader header;
    RefListBlock refLists;
    // The lists' entries as the SSE2 inter drivers read them, made with the slice's context.
    RefView refViews[2][kRefListEntries];
    char padRefViews[64];
    // The lists' marking as the set-up took it, which the slice's decoding reads.
    RefListMarking refMarking;
    // Scratch areas of the slice context.
    MbInfo mbInfo;
    MbPredState predState;
    MbCoeffLevels coeffLevels;
    MacroblockContextRecord scratchRecord;
    PartitionRecord scratchMotion[16];
    RefIndexMapTables refMap;
    MbResidual* residual;  // MemCallocBlocks
    // Slice-level values the slice context has no field for.
    LoopFilterContext* loopFilter;
    uint32_t pictureId;
    uint32_t heightInMapUnits;
    uint8_t scalingInUse;
    uint8_t generalDequant;
    uint32_t contextRowLength;
    MacroblockContextRecord* aboveRow;
    MacroblockContextRecord* currentRow;
    MacroblockContextRecord* contextRows[2];
    CodingStats codingStats;
    SliceSetupMemo memo;
};

struct PictureDecoder {
    uint32_t widthMbs;
    uint32_t frameHeightMbs;
    // kStructureFrame, kStructureFieldPair or kStructureMbaff (SpsStructure of the first SPS):
    // the slots' context rows and the picture pool have this layout.
    uint32_t structure;
    uint32_t frameMbCount;
    uint32_t heightMbs;
    uint32_t mbCount;
    ParameterSetStore* parameterSets;
    int32_t secondFieldWait;
    LoopFilterContext* loopFilter;
    uint32_t ignorePrivateSei;
    // Set while the private SEI's flag A is in force: slices must be coded with deblocking off,
    // which is then carried out (disable_deblocking_filter_idc 0) beside the loop or at output.
    uint8_t requireDeblockingOff;
    int32_t sliceSlotCount;
    SliceDecoderSlot** sliceSlots;
    int32_t* sliceSlotBusy;  // sliceSlotCount + 1 words; the last stays 0
    Mutex* slotMutex;
    WorkerPool* workerPool;
    Picture* currentPicture;
    Picture* currentPartner;  // the current picture's partner link when it was started
    // The first slice's frame_num and long_term_reference_flag as the picture's start read
    // them, for its marking: the slice jobs parse their own headers into whichever slot
    // record they claim, the first slice's one included.
    uint32_t startFrameNum;
    uint8_t startLongTermFlag;
    Picture* concealReference;
    uint32_t mbMark;  // wait mode: the macroblock after the last one decoded or concealed
    uint32_t fmbsEnabled, fmbsCount;
    uint16_t* fmbsList;
    uint32_t fmbsCapacity;
    uint32_t fmssEnabled, fmssCount;
    uint16_t* fmssList;
    uint32_t fmssCapacity;
    int32_t deblockShortcutLevel;
    int32_t auxiliaryState;
    CodingStats codingStats;
    ComplexityBucket complexityBucket;
    uint32_t complexityFrameCount;  // pictures accounted in complexityBucket
    uint8_t dumpDecodeComplexityInfoAndFPS;
    int32_t pictureSliceCount;
    uint32_t pictureEpoch;  // counts picture starts (the slots' set-up memo compares it)
    DecoderMbRecord* mbRecords;
    uint8_t* intraModeStrip;  // (widthMbs + 1) entries of kIntraModeBlockBytes
    int32_t alphaMode;
    int32_t auxiliaryValue;
    int32_t threadCount;
    int32_t threadingType;
    int32_t sliceThreadingMode;
    int32_t throttleThreshold;
    LoopFilterContext* outputLoopFilter;
    // The row pipeline of single-slice pictures outside multi-picture threading: with slice
    // threading mode 0 its two-member team and state; else, at one thread, the state of a lone
    // member and no team; otherwise both null. The runs so far.
    // With a worker pool of one thread the team also runs the slice jobs of pictures of several
    // slices (the pictures so run counted).
    WorkerTeam* rowTeam;
    RowPipelineState* rowPipeline;
    uint32_t rowPipelineRuns;
    uint32_t rowTeamSliceJobRuns;
    // Macroblock pairs the general slice decoder has decoded in wait mode (atomic).
    uint32_t waitPairCount;
    // The sample list of the decode roads, reserved once.
    SampleNalList units;
};

// The picture layout a sequence needs: frames, field pairs, or frames of macroblock pairs.
uint32_t SpsStructure(const SpsRecord& sps);

Status PictureDecoderCreate(PictureDecoder** out, ParameterSetStore* store, uint32_t optionBits,
                            const DecoderConfig* config);
Status PictureDecoderFree(PictureDecoder* pd);
// Makes slice-decoder records up to n (at least one), keeping those already made; records made
// before a failure stay counted.
Status SliceDecoderSlotsCreate(PictureDecoder* pd, int32_t n);
Status SliceDecoderSlotsFree(PictureDecoder* pd);

}  // namespace zx
