// The row pipeline's claim protocol, its starts and the slice job's use of it.
#include "decoder/row_pipeline.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>

#include "base/atomics.h"
#include "base/memory.h"
#include "base/picture.h"
#include "base/simd.h"
#include "base/thread.h"
#include "base/worker_pool.h"
#include "bitstream/cabac_opt.h"
#include "decoder/decoder_lib.h"
#include "decoder/picture_decoder.h"
#include "decoder/row_tasks.h"
#include "recon/deblock.h"
#include "recon/intra_mb.h"

namespace zx {
namespace {

// Team ids of the row teams, process-wide: decoders are made on any host thread.
uint32_t gNextTeamId = 1;

// What the team function runs: the row pipeline of a slice, or the slice jobs of a picture of
// several slices.
enum class TeamMode : int32_t { kPipeline, kSliceJobs };

// A picture's slice jobs on the team: each member claims the next until none is left.
struct TeamSliceJobs {
    PoolJob* jobs;
    uint32_t count;
    uint32_t next;  // claimed by fetch-add
};

// What a picture decoder with a row pipeline owns besides its own fields (the team unused, and
// never created, when the calling thread runs the pipeline alone).
struct RowPipelineBlock {
    RowPipelineState state;
    WorkerTeam team;
    // Written by the calling thread between runs; the team's start signal publishes it.
    TeamMode mode;
    TeamSliceJobs sliceJobs;
};

RowPipelineBlock* BlockOf(const PictureDecoder* pd) {
    // The state is the block's first member.
    return reinterpret_cast<RowPipelineBlock*>(pd->rowPipeline);
}

void RunClaimedSliceJobs(TeamSliceJobs* t) {
    for (uint32_t k; (k = FetchAdd(t->next, 1u)) < t->count;) t->jobs[k].fn(t->jobs[k].arg);
}

bool Claim(int32_t& word) {
    int32_t expected = 0;
    return std::atomic_ref<int32_t>(word).compare_exchange_strong(expected, 1,
                                                                  std::memory_order_acq_rel);
}

void Release(int32_t& word) { (void)FetchAdd(word, -1); }

// Column range [first, end) of row r within the slice.
void RowColumns(const RowPipelineState* s, int32_t r, int32_t* first, int32_t* end) {
    *first = r == s->firstRow ? s->firstCol : 0;
    *end = r == LoadAcquire(s->lastRow) ? LoadAcquire(s->lastCol) + 1
                                        : static_cast<int32_t>(s->widthMbs);
}

enum class Stage : uint8_t { kNone, kParse, kReconstruct, kStrength, kDeblock };

struct Task {
    Stage stage = Stage::kNone;
    int32_t row = 0;
};

// Whether row r of each stage may run now (only loads of the other stages' counters).
bool ParseReady(const RowPipelineState* s, int32_t r) {
    // In second-field mode every row is parsed before any is reconstructed.
    return r < LoadAcquire(s->rowEnd) &&
           (LoadAcquire(s->secondField) || r < LoadAcquire(s->rowsReconstructed) + 2);
}

bool ReconstructReady(const RowPipelineState* s, int32_t r) {
    return r < LoadAcquire(s->rowsParsed);
}

bool StrengthReady(const RowPipelineState* s, int32_t r) {
    return r < LoadAcquire(s->rowsReconstructed);
}

bool DeblockReady(const RowPipelineState* s, int32_t r) {
    const int32_t rec = LoadAcquire(s->rowsReconstructed);
    return r < LoadAcquire(s->rowsWithStrength) && (rec >= LoadAcquire(s->rowEnd) || rec >= r + 2);
}

// Each stage's claim word, row counter and condition, by Stage.
struct StageWords {
    int32_t RowPipelineState::*busy;
    int32_t RowPipelineState::*rows;
    bool (*ready)(const RowPipelineState*, int32_t);
};

constexpr StageWords kStages[] = {
    {nullptr, nullptr, nullptr},
    {&RowPipelineState::parseBusy, &RowPipelineState::rowsParsed, ParseReady},
    {&RowPipelineState::reconBusy, &RowPipelineState::rowsReconstructed, ReconstructReady},
    {&RowPipelineState::strengthBusy, &RowPipelineState::rowsWithStrength, StrengthReady},
    {&RowPipelineState::deblockBusy, &RowPipelineState::rowsDeblocked, DeblockReady},
};

// Whether a stage's next row may run and nobody holds its claim.
bool StageOpen(const RowPipelineState* s, Stage stage) {
    const StageWords& w = kStages[static_cast<int>(stage)];
    return LoadAcquire(s->*w.busy) == 0 && w.ready(s, LoadAcquire(s->*w.rows));
}

// Claims a stage's word; keeps it only when the stage's condition holds for its next row. The
// stage is looked at before the claim too: a claim taken and given back moves the shared
// line to this member's processor and back, and most looks find nothing to do.
bool TryStage(RowPipelineState* s, Stage stage, Task* t) {
    const StageWords& w = kStages[static_cast<int>(stage)];
    if (!StageOpen(s, stage) || !Claim(s->*w.busy)) return false;
    const int32_t r = LoadAcquire(s->*w.rows);
    if (!w.ready(s, r)) {
        Release(s->*w.busy);
        return false;
    }
    t->stage = stage;
    t->row = r;
    return true;
}

bool FirstFieldComplete(const RowPipelineState* s) {
    OneShotEvent* e = s->firstFieldComplete;
    if (!e) return true;
    MutexLock(e->mutex);
    while (!e->isSet) CondWait(e->cond, e->mutex);
    MutexUnlock(e->mutex);
    return true;
}

// A member's part of the run. The parser parses and takes the strengths first; the other
// reconstructs and takes the deblocking first, so that the parse's state and the reconstructed
// samples each stay in one processor's caches (a stage that changed member moved them across
// for the next row). Either takes the other's first stage only when it has none of its own
// (the other may sleep, or wait for a processor on a busy machine).
enum class Role : int32_t { kParser, kReconstructor };

struct RoleStages {
    Stage own[3];
    Stage other;
};

constexpr RoleStages kRoles[] = {
    {{Stage::kParse, Stage::kStrength, Stage::kDeblock}, Stage::kReconstruct},
    {{Stage::kReconstruct, Stage::kDeblock, Stage::kStrength}, Stage::kParse},
};

const RoleStages& StagesOf(Role role) { return kRoles[static_cast<int>(role)]; }

Role OtherRole(Role role) { return role == Role::kParser ? Role::kReconstructor : Role::kParser; }

// Whether a member of this role would find one of its own stages open.
bool HasOwnTask(const RowPipelineState* s, Role role) {
    for (const Stage st : StagesOf(role).own) {
        if (StageOpen(s, st)) return true;
    }
    return false;
}

Task FindTask(RowPipelineState* s, Role role) {
    Task t;
    if (LoadAcquire(s->secondField)) {
        if (LoadAcquire(s->rowsParsed) < LoadAcquire(s->rowEnd)) {
            (void)TryStage(s, Stage::kParse, &t);
            return t;
        }
        (void)FirstFieldComplete(s);
        for (const Stage st : {Stage::kStrength, Stage::kReconstruct, Stage::kDeblock}) {
            if (TryStage(s, st, &t)) return t;
        }
        return t;
    }
    const RoleStages& r = StagesOf(role);
    for (const Stage st : r.own) {
        if (TryStage(s, st, &t)) return t;
    }
    (void)TryStage(s, r.other, &t);
    return t;
}

// Runs a claimed task; the row counter is advanced before the claim is given back.
Status RunTask(RowPipelineState* s, const Task& t) {
    const RowPipelineTasks* tasks = s->tasks;
    int32_t first = 0, end = 0;
    switch (t.stage) {
        case Stage::kParse: {
            const Status st = tasks->parse(s, t.row, t.row == s->firstRow ? s->firstCol : 0);
            if (st != Status::kOk) {
                StoreRelease(s->parseStatus, ToInt(st));
                return st;
            }
            if (LoadAcquire(s->sliceEnded)) {
                StoreRelease(s->lastRow, t.row);
                StoreRelease(s->rowEnd, t.row + 1);
            }
            StoreRelease(s->rowsParsed, t.row + 1);
            Release(s->parseBusy);
            return Status::kOk;
        }
        case Stage::kReconstruct: {
            RowColumns(s, t.row, &first, &end);
            const Status st = tasks->reconstruct(s, t.row, first, end);
            if (st != Status::kOk) {
                StoreRelease(s->reconStatus, ToInt(st));
                return st;
            }
            StoreRelease(s->rowsReconstructed, t.row + 1);
            Release(s->reconBusy);
            return Status::kOk;
        }
        case Stage::kStrength:
            RowColumns(s, t.row, &first, &end);
            tasks->strength(s, t.row, first, end);
            StoreRelease(s->rowsWithStrength, t.row + 1);
            Release(s->strengthBusy);
            return Status::kOk;
        case Stage::kDeblock: {
            RowColumns(s, t.row, &first, &end);
            const Status st = tasks->deblock(s, t.row, first, end);
            if (st != Status::kOk) return st;
            StoreRelease(s->rowsDeblocked, t.row + 1);
            Release(s->deblockBusy);
            return Status::kOk;
        }
        case Stage::kNone:
            break;
    }
    return Status::kOk;
}

// Pauses a member without a task watches the other member's progress for before it counts
// itself idle (and, the first to do so, sleeps): about a microsecond, which catches a task the
// other member is about to leave. A longer watch (20 us was tried) costs more processor time
// than the wake-ups it saves whenever the machine has other work: it takes the processor from
// the member it waits for.
constexpr int kIdlePauses = 32;

// The words the other member's tasks advance, and the failed-run mark.
struct Progress {
    int32_t parsed, reconstructed, withStrength, deblocked, rowEnd, failed;
    bool operator==(const Progress&) const = default;
};

Progress ProgressOf(const RowPipelineState* s) {
    return {LoadAcquire(s->rowsParsed),       LoadAcquire(s->rowsReconstructed),
            LoadAcquire(s->rowsWithStrength), LoadAcquire(s->rowsDeblocked),
            LoadAcquire(s->rowEnd),           LoadAcquire(s->failed)};
}

// True as soon as any of them has moved since `before` (a task may be there now), false after
// kIdlePauses. Only loads: the claim words stay untouched while the other member works.
bool AwaitProgress(const RowPipelineState* s, const Progress& before) {
    for (int i = 0; i < kIdlePauses; ++i) {
        if (!(ProgressOf(s) == before)) return true;
        _mm_pause();
    }
    return !(ProgressOf(s) == before);
}

// Wakes the other member when it sleeps: idleCount goes back from -1 to 0 exactly once per
// sleep, by whichever member gets there first.
void WakeIdle(RowPipelineState* s) {
    int32_t idle = LoadAcquire(s->idleCount);
    while (idle < 0) {
        if (std::atomic_ref<int32_t>(s->idleCount)
                .compare_exchange_weak(idle, idle + 1, std::memory_order_acq_rel)) {
            (void)SemaphoreSignal(s->wake);
            return;
        }
    }
}

// After a task: wakes the other member if it sleeps and now has a task of its own. The look at
// idleCount is a read-modify-write, so that it is ordered with the other member's count as it
// goes to sleep: either this member sees the count, or the other, looking at the progress once
// more after counting itself, sees this task's.
void WakeIfOwnTask(RowPipelineState* s, Role role) {
    if (s->alone) return;
    if (FetchAdd(s->idleCount, 0) >= 0) return;
    if (LoadAcquire(s->secondField) || HasOwnTask(s, OtherRole(role))) WakeIdle(s);
}

// A member that returns also signals whether or not the other is counted asleep: the other
// may have looked at the run's end just before it came and be on its way to sleep.
void WakeOnReturn(RowPipelineState* s) {
    if (s->alone) return;
    WakeIdle(s);
    (void)SemaphoreSignal(s->wake);
}

// The idle member: sleeps until the other wakes it (after a task that leaves it one of its
// own, or at the run's end), unless progress has come since `before`. A member that finds the
// other counted asleep already takes its count back and looks again.
void Idle(RowPipelineState* s, const Progress& before) {
    if (FetchAdd(s->idleCount, -1) != 0) {
        (void)FetchAdd(s->idleCount, 1);
        _mm_pause();
        return;
    }
    if (!(ProgressOf(s) == before)) {
        int32_t counted = -1;
        if (std::atomic_ref<int32_t>(s->idleCount)
                .compare_exchange_strong(counted, 0, std::memory_order_acq_rel)) {
            return;
        }
        // The other member has taken the count back and signalled, or is about to treat this
        // one as asleep: sleep as counted.
    }
    (void)FetchAdd(s->sleeps, 1);
    (void)SemaphoreWait(s->wake);
}

}  // namespace

int32_t RunRowPipelineMember(RowPipelineState* s) {
    // A lone member takes the reconstructing part: it parses a row only when nothing else is
    // open, one row ahead of the reconstruction, which then reads the row's records while they
    // are still in the data caches (two rows ahead took 4-6 % longer on camera 720p CABAC).
    const Role role =
        s->alone || (FetchAdd(s->members, 1) & 1) != 0 ? Role::kReconstructor : Role::kParser;
    for (;;) {
        if (LoadAcquire(s->failed)) {
            WakeOnReturn(s);
            const int32_t p = LoadAcquire(s->parseStatus);
            return p != 0 ? p : LoadAcquire(s->reconStatus);
        }
        if (LoadAcquire(s->rowsDeblocked) >= LoadAcquire(s->rowEnd)) {
            WakeOnReturn(s);
            return 0;
        }
        const Progress before = ProgressOf(s);
        const Task t = FindTask(s, role);
        if (t.stage == Stage::kNone) {
            // A lone member always finds a stage open until the run ends: nothing else could
            // open one.
            if (s->alone) {
                StoreRelease(s->failed, 1);
                return ToInt(Status::kGeneral);
            }
            if (!AwaitProgress(s, before)) Idle(s, before);
            continue;
        }
        if (const Status st = RunTask(s, t); st != Status::kOk) {
            // The claim stays taken: nobody runs that stage again in this run.
            StoreRelease(s->failed, 1);
            WakeOnReturn(s);
            return ToInt(st);
        }
        WakeIfOwnTask(s, role);
    }
}

void FinishFailedRun(RowPipelineState* s, int32_t parsedTo) {
    // A reconstruction failure ended the run (reconstructedTo stands before the macroblock
    // that failed), or nothing parsed waits.
    if (LoadAcquire(s->reconStatus) != 0 || LoadAcquire(s->parseStatus) == 0) return;
    if (parsedTo <= s->reconstructedTo) return;
    const auto W = static_cast<int32_t>(s->widthMbs);
    // Both members have returned: this thread alone reconstructs the rest. In second-field mode
    // the rows still predict from the first field, which must be complete first.
    if (s->secondField) (void)FirstFieldComplete(s);
    for (int32_t r = LoadAcquire(s->rowsReconstructed); r * W <= parsedTo; ++r) {
        const int32_t first = r == s->firstRow ? s->firstCol : 0;
        const int32_t end = (r + 1) * W - 1 <= parsedTo ? W : parsedTo % W + 1;
        if (end <= first || s->tasks->reconstruct(s, r, first, end) != Status::kOk) break;
    }
}

uint32_t RowPipelineWorker(uintptr_t arg) {
    auto* pd = reinterpret_cast<PictureDecoder*>(arg);
    RowPipelineBlock* block = BlockOf(pd);
    if (block->mode == TeamMode::kSliceJobs) {
        RunClaimedSliceJobs(&block->sliceJobs);
        return 0;
    }
    return static_cast<uint32_t>(RunRowPipelineMember(pd->rowPipeline));
}

void ResetRowPipelineRun(RowPipelineState* s, uint32_t firstMbAddr, uint32_t widthMbs,
                         uint32_t rows) {
    s->widthMbs = widthMbs;
    s->firstMbAddr = firstMbAddr;
    s->firstCol = static_cast<int32_t>(firstMbAddr % widthMbs);
    s->firstRow = static_cast<int32_t>(firstMbAddr / widthMbs);
    s->lastCol = static_cast<int32_t>(widthMbs);
    s->lastRow = static_cast<int32_t>(rows);
    s->rowEnd = static_cast<int32_t>(rows);
    s->parseBusy = s->reconBusy = s->strengthBusy = s->deblockBusy = 0;
    s->idleCount = 0;
    s->members = 0;
    s->sleeps = 0;
    s->failed = 0;
    s->rowsParsed = s->rowsReconstructed = s->rowsWithStrength = s->rowsDeblocked = s->firstRow;
    s->interSeen = s->codedSeen = 0;
    s->skipRunCarry = 0;
    s->expectSkipRun = 1;
    s->moreData = 0;
    s->sliceEnded = 0;
    s->overrun = 0;
    s->qpSum = s->qpCount = 0;
    s->parseStatus = s->reconStatus = 0;
    s->reconstructedTo = static_cast<int32_t>(firstMbAddr) - 1;
}

Status RowPipelineCreate(PictureDecoder* pd, int32_t members) {
    // The block, then room for a copy of the intra-mode strip.
    const uint32_t stripBytes = (pd->widthMbs + 1) * kIntraModeBlockBytes;
    auto* block = static_cast<RowPipelineBlock*>(MemCalloc(sizeof(RowPipelineBlock) + stripBytes));
    if (!block) return Status::kNoMemory;
    block->state.stripCopy = reinterpret_cast<uint8_t*>(block + 1);
    block->state.stripBytes = stripBytes;
    block->state.alone = members < 2 ? 1 : 0;
    if (!block->state.alone) {
        const uint32_t id = FetchAdd(gNextTeamId, 1u);
        if (WorkerTeamCreate(&block->team, RowPipelineWorker, reinterpret_cast<uintptr_t>(pd), id,
                             2) != Status::kOk ||
            block->team.workerCount != 1) {
            WorkerTeamDestroy(&block->team);
            MemFree(block);
            return Status::kNoMemory;
        }
        pd->rowTeam = &block->team;
    }
    pd->rowPipeline = &block->state;
    return Status::kOk;
}

void RowPipelineDestroy(PictureDecoder* pd) {
    if (!pd->rowPipeline) return;
    if (pd->rowTeam) WorkerTeamDestroy(pd->rowTeam);
    MemFree(BlockOf(pd));
    pd->rowTeam = nullptr;
    pd->rowPipeline = nullptr;
}

uint32_t RowPipelineRunCount(const PictureDecoder* pd) { return LoadAcquire(pd->rowPipelineRuns); }

bool RowTeamTakesSliceJobs(const PictureDecoder* pd, int32_t sliceCount) {
    return sliceCount > 1 && pd->rowTeam && pd->workerPool &&
           WorkerPoolThreadCount(pd->workerPool) == 1 && pd->sliceSlotCount >= 2;
}

void RunSliceJobsOnRowTeam(PictureDecoder* pd, PoolJob* jobs, uint32_t jobCount) {
    RowPipelineBlock* block = BlockOf(pd);
    block->sliceJobs = {jobs, jobCount, 0};
    block->mode = TeamMode::kSliceJobs;
    (void)FetchAdd(pd->rowTeamSliceJobRuns, 1u);
    WorkerTeamRun(pd->rowTeam);
    block->mode = TeamMode::kPipeline;
}

uint32_t RowTeamSliceJobRunCount(const PictureDecoder* pd) {
    return LoadAcquire(pd->rowTeamSliceJobRuns);
}

namespace {

// The real tasks as a run of the picture's slice uses them: a row the slice covers only in
// part (its last, when the slice ends inside it) is left to the picture's loop filter, which
// deblocks it once the rest of the row is concealed, as the slice decoders' road does;
// filtering it here would deblock and output it beside macroblocks not yet concealed.
bool WholeRow(const RowPipelineState* s, int32_t first, int32_t end) {
    return first == 0 && end == static_cast<int32_t>(s->widthMbs);
}

template <bool Cabac>
void StrengthWholeRow(RowPipelineState* s, int32_t row, int32_t first, int32_t end) {
    if (WholeRow(s, first, end))
        (Cabac ? kRowTasksCabac : kRowTasksCavlc).strength(s, row, first, end);
}

template <bool Cabac>
Status DeblockWholeRow(RowPipelineState* s, int32_t row, int32_t first, int32_t end) {
    if (!WholeRow(s, first, end)) return Status::kOk;
    return (Cabac ? kRowTasksCabac : kRowTasksCavlc).deblock(s, row, first, end);
}

template <bool Cabac>
Status ParseTask(RowPipelineState* s, int32_t row, int32_t firstCol) {
    return (Cabac ? kRowTasksCabac : kRowTasksCavlc).parse(s, row, firstCol);
}

// Reconstruction of a row, keeping reconstructedTo. When a macroblock cannot be predicted,
// the row is done again macroblock by macroblock from the strip as it was, so that exactly the
// macroblocks before that one count as reconstructed, as the slice decoders keep them (what
// reconstruction writes depends on the records, the references and the row above only, so
// doing it again writes the same samples).
template <bool Cabac>
Status ReconstructTask(RowPipelineState* s, int32_t row, int32_t first, int32_t end) {
    const RowPipelineTasks& real = Cabac ? kRowTasksCabac : kRowTasksCavlc;
    const auto W = static_cast<int32_t>(s->widthMbs);
    const bool keep = s->stripCopy && s->stripBytes >= (s->widthMbs + 1) * kIntraModeBlockBytes;
    if (keep) std::memcpy(s->stripCopy, s->strip, (s->widthMbs + 1) * kIntraModeBlockBytes);
    const Status st = real.reconstruct(s, row, first, end);
    if (st == Status::kOk) {
        s->reconstructedTo = row * W + end - 1;
        return st;
    }
    if (keep) {
        std::memcpy(s->strip, s->stripCopy, (s->widthMbs + 1) * kIntraModeBlockBytes);
        for (int32_t c = first; c < end && real.reconstruct(s, row, c, c + 1) == Status::kOk; ++c) {
            s->reconstructedTo = row * W + c;
        }
    }
    return st;
}

template <bool Cabac>
constexpr RowPipelineTasks kSliceTasks{ParseTask<Cabac>, ReconstructTask<Cabac>,
                                       StrengthWholeRow<Cabac>, DeblockWholeRow<Cabac>};

// The last row the run deblocked, by the rule above; firstRow - 1 for none.
int32_t LastDeblockedRow(const RowPipelineState* s) {
    int32_t r = LoadAcquire(s->rowsDeblocked) - 1;
    if (r >= s->firstRow && r == LoadAcquire(s->lastRow) &&
        LoadAcquire(s->lastCol) + 1 < static_cast<int32_t>(s->widthMbs)) {
        --r;
    }
    return r;
}

template <bool Cabac>
int32_t StartRowPipeline(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                         const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                         uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                         int32_t* fmssFlagOut, uint8_t* deblockedOut) {
    RowPipelineState* s = pd->rowPipeline;
    if (!s) return 0;
    s->owner = pd;
    s->decoderContext = ctx;
    s->sps = sps;
    s->pps = pps;
    s->slot = slot;
    s->sliceIndex = sliceIndex;
    s->arena = arena;
    s->lastMbOut = lastMbOut;
    s->fmbsFlagOut = fmbsFlagOut;
    s->fmssFlagOut = fmssFlagOut;
    s->records = pd->mbRecords;
    s->strip = pd->intraModeStrip;
    // Second-field mode keeps a record for every row: the records hold the rows of a field.
    s->secondField = pd->secondFieldWait == 1 && slot->mbContext.fieldPic &&
                             2 * pd->heightMbs <= pd->frameHeightMbs
                         ? 1
                         : 0;
    s->firstFieldComplete = s->secondField ? &ctx->firstFieldComplete : nullptr;
    s->tasks = &kSliceTasks<Cabac>;
    ResetRowPipelineRun(s, static_cast<uint32_t>(slot->header.firstMbAddr), pd->widthMbs,
                        pd->heightMbs);
    if (PrepareRowRun(s) != Status::kOk) return 0;
    // A slice that starts after the picture's first macroblock leaves the macroblocks before
    // it to the concealment, after the run: its first row would be deblocked against them
    // before they are concealed, so the picture's loop filter deblocks the whole slice.
    if (s->firstMbAddr != 0) s->deblockInRun = 0;
    if constexpr (Cabac) {
        if (StartSliceBody(slot->cabacEngine, sps, pps, &slot->header, &slot->reader) !=
            Status::kOk) {
            return 0;
        }
    }
    // Without the wake semaphore the team cannot sleep: the slice is left to the concealment.
    // A lone member never sleeps.
    if (!s->alone) {
        s->wake = SemaphoreCreate(2, 0);
        if (!s->wake) return 0;
    }
    if (deblockedOut && s->deblockInRun) *deblockedOut = 1;
    (void)FetchAdd(pd->rowPipelineRuns, 1u);
    if (s->alone) {
        (void)RunRowPipelineMember(s);
    } else {
        WorkerTeamRun(pd->rowTeam);
    }
    if (LoadAcquire(s->failed)) FinishFailedRun(s, lastMbOut ? *lastMbOut : -1);
    if (fmbsFlagOut) *fmbsFlagOut = s->interSeen ? 0 : 1;
    if (fmssFlagOut) *fmssFlagOut = s->codedSeen ? 0 : 1;
    if constexpr (Cabac) (void)EndSliceBody(slot->cabacEngine, &slot->reader);
    SemaphoreDestroy(s->wake);
    s->wake = nullptr;
    return 0;
}

void SetStatusRange(LoopFilterContext* lf, int32_t first, int32_t last, uint8_t value) {
    if (first < 0 || last < first) return;
    MutexGuard guard(lf->statusMutex);
    for (int32_t a = first; a <= last && static_cast<uint32_t>(a) < lf->mbCapacity; ++a) {
        lf->mbStatus[a] = value;
    }
}

}  // namespace

int32_t StartRowPipelineCabac(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                              const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                              uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                              int32_t* fmssFlagOut, uint8_t* deblockedOut) {
    return StartRowPipeline<true>(ctx, pd, sps, pps, slot, sliceIndex, arena, lastMbOut,
                                  fmbsFlagOut, fmssFlagOut, deblockedOut);
}

int32_t StartRowPipelineCavlc(DecoderContext* ctx, PictureDecoder* pd, const SpsRecord* sps,
                              const PpsRecord* pps, SliceDecoderSlot* slot, int32_t sliceIndex,
                              uint32_t arena, int32_t* lastMbOut, int32_t* fmbsFlagOut,
                              int32_t* fmssFlagOut, uint8_t* deblockedOut) {
    return StartRowPipeline<false>(ctx, pd, sps, pps, slot, sliceIndex, arena, lastMbOut,
                                   fmbsFlagOut, fmssFlagOut, deblockedOut);
}

bool RowPipelineTakes(const PictureDecoder* pd, const SliceJob* job, const SliceDecoderSlot* slot) {
    if (!pd->rowPipeline || pd->pictureSliceCount != 1 || !SimdOn()) return false;
    if (job->auxMode == 1 || job->auxMode == 3 || job->auxParam != 0) return false;
    const SliceMbContext& c = slot->mbContext;
    if (c.mbaffFrame) return false;
    if (!c.picture || !c.predState) return false;
    // Weighted frame pictures take the weighted row-record driver; weighted field pictures
    // stay on the slice decoders.
    const WeightedPredTable& w = c.predState->weights;
    return c.fieldPic == 0 || (!w.uniFlag && !w.biMode);
}

Status DecodeSliceOnRowPipeline(SliceJob* job, PictureDecoder* pd, SliceDecoderSlot* slot,
                                uint32_t slotIndex) {
    RowPipelineState* s = pd->rowPipeline;
    uint8_t deblocked = 0;
    int32_t parsedTo = -1;
    (slot->mbContext.cabac ? StartRowPipelineCabac : StartRowPipelineCavlc)(
        job->decoderContext, pd, job->sps, job->pps, slot, job->sliceIndex, slotIndex, &parsedTo,
        &job->fmbsFlag, &job->fmssFlag, &deblocked);
    const int32_t W = static_cast<int32_t>(pd->widthMbs);
    // Covered is what the run reconstructed: after a parse failure every macroblock parsed
    // before it, as the slice decoders keep them.
    job->lastMb = parsedTo < s->reconstructedTo ? parsedTo : s->reconstructedTo;
    Status result = Status::kOk;
    if (s->parseStatus) {
        result = static_cast<Status>(s->parseStatus);
    } else if (s->reconStatus) {
        result = static_cast<Status>(s->reconStatus);
    } else if (s->failed) {
        result = Status::kGeneral;  // a deblocking failure
    } else if (s->overrun) {
        result = Status::kSliceOverrun;
    }
    // Nothing covered (also a run that could not start): the whole slice is concealed.
    if (job->lastMb < job->firstMb) {
        job->lastMb = -1;
        return result == Status::kOk ? Status::kGeneral : result;
    }
    LoopFilterContext* lf = pd->loopFilter;
    int32_t doneEnd = deblocked ? (LastDeblockedRow(s) + 1) * W - 1 : job->firstMb - 1;
    if (doneEnd > job->lastMb) doneEnd = job->lastMb;
    SetStatusRange(lf, job->firstMb, doneEnd, kMbFiltered);
    SetStatusRange(lf, doneEnd + 1, job->lastMb, kMbReconstructed);
    return result;
}

}  // namespace zx
