// Fork-join structures on the thread layer: the WorkerPool runs a batch of independent jobs
// (job 0 always on the caller), the WorkerTeam runs one function on a fixed team per pass.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/thread.h"

namespace zx {

// Job arguments are pointer-sized so that a job can carry a pointer to its work.
using PoolJobFn = uint32_t (*)(uintptr_t arg);

struct PoolJob {
    PoolJobFn fn;
    uintptr_t arg;
};

struct WorkerPool;

struct PoolWorker {
    WorkerPool* pool;
    Semaphore* start;
    Thread* thread;
    Semaphore* done;
};

struct WorkerPool {
    Mutex* lock;       // guards jobCount and nextJob while jobs are claimed
    PoolJob* jobs;     // the current batch, owned by the caller of WorkerPoolRun
    int32_t jobCount;  // -1 tells the workers to exit
    uint32_t nextJob;
    PoolWorker** workers;
    uint32_t workerCount;  // the pool's thread count less one
};

// A thread count of 0 counts as 1; null when memory runs out.
WorkerPool* WorkerPoolCreate(uint32_t threadCount);
// Runs every job and returns when all have finished. Called by one thread at a time, never
// from inside a job of the same pool.
void WorkerPoolRun(WorkerPool* pool, PoolJob* jobs, uint32_t jobCount);
uint32_t WorkerPoolThreadCount(const WorkerPool* pool);
void WorkerPoolDestroy(WorkerPool* pool);

// Internal steps, exposed for tests.
void WorkerPoolDrain(WorkerPool* pool);
uint32_t WorkerThreadMain(PoolWorker* worker);
PoolWorker* PoolWorkerCreate(WorkerPool* pool);
void PoolWorkerFree(PoolWorker* worker);

using WorkerTeamFn = uint32_t (*)(uintptr_t arg);

// Embedded in its owner's record. A pass may start fn more than once on one thread and not at
// all on another, so fn must claim its work from shared atomic state.
struct WorkerTeam {
    uint32_t workerCount;  // team threads besides the caller
    Thread** threads;
    Semaphore* start;
    Semaphore* done;
    uint32_t teamId;  // stored for the owner; unused here
    WorkerTeamFn fn;  // null tells the team threads to exit
    uintptr_t arg;
    // Passes started by the caller, and team threads' returns from fn, counted over the team's
    // life: the caller watches the second briefly before it sleeps on done.
    uint32_t passes;
    uint32_t returns;
};

// A member count of 0 counts as 1; the caller is one member. kOk or kNoMemory (then nothing is
// left running and workerCount is 0).
Status WorkerTeamCreate(WorkerTeam* team, WorkerTeamFn fn, uintptr_t arg, uint32_t teamId,
                        uint32_t memberCount);
void WorkerTeamRun(WorkerTeam* team);
void WorkerTeamDestroy(WorkerTeam* team);
uint32_t WorkerTeamThreadMain(WorkerTeam* team);

}  // namespace zx
