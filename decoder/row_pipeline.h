// The row pipeline: one slice of a picture decoded as four stages over its macroblock rows
// (parse, reconstruct, boundary strength, deblock) by the two members of the picture decoder's
// row team. Members claim (stage, row) tasks through atomic claim words and row counters, with
// no lock on the path: parsing runs at most one row ahead of reconstruction, and row r is
// deblocked only once row r + 1 is reconstructed. The first member to enter parses and takes
// the strengths, the other reconstructs and deblocks; each takes the other's stages when it has
// none of its own. An idle member sleeps on the wake semaphore until the other finishes a task
// that leaves it one of its own; before it counts itself idle it watches the other's progress
// for about a microsecond, which many waits do not outlast. In second-field mode every
// row is parsed first; the rows are reconstructed once the first field of the pair is
// complete. The team also runs the slice jobs of a picture of several slices when the picture
// decoder's worker pool has one thread. A decoder of one thread without a row team runs the
// same stages with one member, on the calling thread, row by row.
#pragma once

#include <cstdint>

#include "base/rounding.h"
#include "base/status.h"

namespace zx {

struct DecoderContext;
struct DecoderMbRecord;
struct OneShotEvent;
struct PictureDecoder;
struct PoolJob;
struct PpsRecord;
struct RowPipelineState;
struct Semaphore;
struct SliceDecoderSlot;
struct SliceJob;
struct SpsRecord;

// The four tasks of a run. The real ones decode the slot's slice; tests put recorders here.
struct RowPipelineTasks {
    Status (*parse)(RowPipelineState* s, int32_t row, int32_t firstCol);
    Status (*reconstruct)(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd);
    void (*strength)(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd);
    Status (*deblock)(RowPipelineState* s, int32_t row, int32_t firstCol, int32_t colEnd);
};

// The shared state of one run. Words that one member writes and the other reads are accessed
// atomically (base/atomics.h): the claim words by compare-and-swap and fetch-add, the row
// counters, rowEnd, lastRow/lastCol, sliceEnded and the failed-run mark stored with release
// after the task's writes and loaded with acquire in the stage conditions.
// Spacing that keeps words of different writers off each other's cache lines.
inline constexpr int kRowPipelineLine = 64;

struct RowPipelineState {
    PictureDecoder* owner;
    DecoderContext* decoderContext;
    const SpsRecord* sps;
    const PpsRecord* pps;
    SliceDecoderSlot* slot;
    int32_t sliceIndex;
    uint32_t arena;
    int32_t* lastMbOut;
    int32_t* fmbsFlagOut;
    int32_t* fmssFlagOut;
    DecoderMbRecord* records;  // two rows by row parity, or every row in second-field mode
    uint8_t* strip;            // intra modes of the row above, widthMbs + 1 entries
    uint32_t widthMbs;
    const RowPipelineTasks* tasks;
    // Second-field mode: parse every row, then wait for this event before reconstructing.
    int32_t secondField;
    OneShotEvent* firstFieldComplete;
    Semaphore* wake;
    // One member runs every stage on the calling thread: it never sleeps nor wakes (no wake
    // semaphore).
    int32_t alone;
    // Whether the deblock stage filters (else the rows are left to the picture's loop filter).
    int32_t deblockInRun;
    // The slice's extent.
    int32_t firstCol, firstRow;
    uint32_t firstMbAddr;
    // The parse stops with kSliceOverrun at this address (the next slice's first macroblock on
    // the macroblock loops; the picture's end on the pipeline).
    uint32_t mbEnd;
    // Room for the intra-mode strip as it stood before the row being reconstructed.
    uint8_t* stripCopy;
    uint32_t stripBytes;

    // The words below are grouped by writer, each group on cache lines of its own: the two
    // members poll the shared words while the parse writes its carried values for every
    // macroblock, and a line written by one core and read by the other moves between them.
    char padShared[kRowPipelineLine];
    int32_t parseStatus;
    int32_t reconStatus;
    int32_t failed;  // the failed-run mark: set once, then every member returns
    int32_t rowEnd;
    int32_t parseBusy, rowsParsed;
    int32_t reconBusy, rowsReconstructed;
    int32_t strengthBusy, rowsWithStrength;
    int32_t deblockBusy, rowsDeblocked;
    // Minus the members asleep on the wake semaphore, or about to be (0 or -1).
    int32_t idleCount;
    int32_t members;  // members that have entered the run: the first parses
    int32_t sleeps;   // times a member of the run slept on the wake semaphore
    int32_t sliceEnded;
    int32_t lastCol, lastRow;

    // Slice values the parse carries from row to row (written for every macroblock).
    char padParse[kRowPipelineLine];
    int32_t qp;
    int32_t interSeen;
    int32_t codedSeen;
    uint32_t skipRunCarry;  // CAVLC: skipped macroblocks still owed
    int32_t expectSkipRun;  // CAVLC: the next syntax element is mb_skip_run
    int32_t moreData;       // CAVLC: slice data follows the pending skip run
    int32_t lastCodedBits;
    // The slice's data goes on past the picture's end (a CAVLC skip run): reported after the
    // run, as the slice decoders report it; the decoded macroblocks stay.
    int32_t overrun;
    // The QP sum and count of the row's coded macroblocks, added to the slice's filter record
    // when the row's parse ends (the deblocking reads that record for every macroblock).
    uint32_t qpSum;
    uint32_t qpCount;
    // The slice's chroma QPs (Cb, Cr) of each luma QP: a lookup where a cache of the last QP
    // missed on most QP changes.
    uint8_t chromaQpTable[52][2];

    // Written by the reconstruction.
    char padRecon[kRowPipelineLine];
    // The macroblock loops: the column the row's reconstruction is at (the failing one after a
    // failure).
    int32_t reconColumn;
    // The last macroblock address reconstructed (firstMbAddr - 1 for none), kept by the
    // reconstruct task of a slice's run.
    int32_t reconstructedTo;
    char padEnd[kRowPipelineLine];
};

// The picture decoder's pipeline state and, for two members, its row team; with one member the
// calling thread runs every stage of a run alone. Only a picture decoder with a pipeline state
// takes the pipeline. kNoMemory leaves neither (RowPipelineDestroy accepts that).
Status RowPipelineCreate(PictureDecoder* pd, int32_t members);
void RowPipelineDestroy(PictureDecoder* pd);

// The team function: runs the loop of one member on pd's state. 0 when the run completed,
// else the failing task's status.
uint32_t RowPipelineWorker(uintptr_t pd);
// One member's loop on any state (the team function's body; tests run it on two threads).
int32_t RunRowPipelineMember(RowPipelineState* s);
// After a run that failed, on the starting thread once both members have returned: when a
// parse task failed, reconstructs every macroblock parsed before the failure (up to parsedTo)
// that the run left unreconstructed, so that what the picture keeps depends on the input
// only, not on how far the reconstructing member had got; reconstructedTo follows.
void FinishFailedRun(RowPipelineState* s, int32_t parsedTo);
// The state's counters, claim words and marks as a start leaves them for a slice whose first
// macroblock is firstMbAddr, in a picture of rows x widthMbs macroblocks.
void ResetRowPipelineRun(RowPipelineState* s, uint32_t firstMbAddr, uint32_t widthMbs,
                         uint32_t rows);

// The starts: fill the state and the slot's work area, run the team once, report the two
// list flags. Always 0; a failed run leaves its status in parseStatus or reconStatus.
// deblockedOut (may be null) is set to 1 when the run deblocked what it reconstructed.
int32_t StartRowPipelineCabac(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                              const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                              uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                              int32_t* fmssFlagOut, uint8_t* deblockedOut);
int32_t StartRowPipelineCavlc(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                              const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                              uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                              int32_t* fmssFlagOut, uint8_t* deblockedOut);

// Whether the slice job sends the slot's slice to the row pipeline: a pipeline state, the picture's
// only slice, SSE2 kernels, no macroblock pairs, weighted prediction only in frame pictures,
// neither alpha decoding nor an auxiliary picture.
bool RowPipelineTakes(const PictureDecoder* pd, const SliceJob* job, const SliceDecoderSlot* slot);
// Decodes the slice on the pipeline and leaves the loop filter's statuses and job->lastMb as
// the picture's coverage and deblocking need them: rows the run deblocked done, rows it
// reconstructed but did not deblock reconstructed, lastMb the end of the last reconstructed
// row (so that what was parsed but not reconstructed is concealed). The result is the failed
// task's status, as the slice decoders report a damaged slice.
Status DecodeSliceOnRowPipeline(SliceJob* job, PictureDecoder* pd, SliceDecoderSlot* slot,
                                uint32_t slotIndex);

// Runs of the row pipeline since the picture decoder was made (each run one slice).
uint32_t RowPipelineRunCount(const PictureDecoder* pd);

// Whether a picture of sliceCount slices runs its slice jobs on the row team: several slices,
// a row team, a worker pool of one thread and a slice-decoder slot for each member.
bool RowTeamTakesSliceJobs(const PictureDecoder* pd, int32_t sliceCount);
// Runs every job on the row team, two at a time: each member claims the next job until none is
// left. Returns when all have finished.
void RunSliceJobsOnRowTeam(PictureDecoder* pd, PoolJob* jobs, uint32_t jobCount);
// Pictures whose slice jobs ran on the row team since the picture decoder was made.
uint32_t RowTeamSliceJobRunCount(const PictureDecoder* pd);

}  // namespace zx
