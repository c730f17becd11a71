/*
 * Runs work in parallel on threads that sleep between uses, in two forms. A pool works through a
 * list of separate jobs: the caller takes job 0 and wakes workers through their own start
 * semaphores, and they claim the rest under the lock. A team calls one function with one argument
 * from several threads, which share a single start and a single done semaphore. In both, the
 * calling thread takes part and collects a done signal for each start signal it gave.
 */
#include "base/worker_pool.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>

#include "base/atomics.h"
#include "base/memory.h"

namespace zx {
namespace {

// Claims the next job of the batch under the pool lock; null when none is left.
PoolJob* ClaimJob(WorkerPool* pool) {
    MutexGuard guard(pool->lock);
    if (pool->nextJob == static_cast<uint32_t>(pool->jobCount)) return nullptr;
    return &pool->jobs[pool->nextJob++];
}

uint32_t WorkerThreadEntry(void* worker) {
    return WorkerThreadMain(static_cast<PoolWorker*>(worker));
}

// How long the caller of a pass watches for the team threads' return before it sleeps: a pass
// ends for both members within microseconds of each other, and a sleep on done adds a
// wake-up to every pass.
constexpr auto kTeamReturnSpin = std::chrono::microseconds(50);

void AwaitTeamReturns(const WorkerTeam* team, uint32_t expected) {
    const auto end = std::chrono::steady_clock::now() + kTeamReturnSpin;
    do {
        for (int i = 0; i < 32; ++i) {
            // The signed difference still orders the counters after they wrap: with returns at 2
            // and expected at 4294967295 it is 3, so the count is reached.
            if (static_cast<int32_t>(LoadAcquire(team->returns) - expected) >= 0) return;
            _mm_pause();
        }
    } while (std::chrono::steady_clock::now() < end);
}

uint32_t TeamThreadEntry(void* team) {
    return WorkerTeamThreadMain(static_cast<WorkerTeam*>(team));
}

// Stops, joins and frees the first `count` team threads (all of which are asleep on start).
void StopTeamThreads(WorkerTeam* team, uint32_t count) {
    // A null function is the order to stop, so it must be stored before a thread is woken to read
    // it.
    team->fn = nullptr;
    for (uint32_t i = 0; i < count; ++i) (void)SemaphoreSignal(team->start);
    for (uint32_t i = 0; i < count; ++i) (void)SemaphoreWait(team->done);
    for (uint32_t i = 0; i < count; ++i) (void)ThreadJoin(team->threads[i]);
    for (uint32_t i = 0; i < count; ++i) ThreadFree(team->threads[i]);
}

void FreeTeamResources(WorkerTeam* team) {
    SemaphoreDestroy(team->start);
    SemaphoreDestroy(team->done);
    MemFree(team->threads);
    team->start = nullptr;
    team->done = nullptr;
    team->threads = nullptr;
    team->workerCount = 0;
}

}  // namespace

// The lock is held only while claiming, not while a job runs, so jobs of one batch can overlap.
void WorkerPoolDrain(WorkerPool* pool) {
    while (PoolJob* job = ClaimJob(pool)) job->fn(job->arg);
}

uint32_t WorkerThreadMain(PoolWorker* worker) {
    WorkerPool* pool = worker->pool;
    for (;;) {
        (void)SemaphoreWait(worker->start);
        int32_t count;
        {
            MutexGuard guard(pool->lock);
            count = pool->jobCount;
        }
        // Must be tested before draining: cast to unsigned, -1 would look like a huge job count to
        // ClaimJob.
        if (count == -1) return 0;
        WorkerPoolDrain(pool);
        (void)SemaphoreSignal(worker->done);
    }
}

PoolWorker* PoolWorkerCreate(WorkerPool* pool) {
    auto* w = static_cast<PoolWorker*>(MemCalloc(sizeof(PoolWorker)));
    if (!w) return nullptr;
    w->pool = pool;
    w->start = SemaphoreCreate(1, 0);
    w->done = SemaphoreCreate(1, 0);
    // The thread is started last because it uses start at once; if a step failed, the pointer is
    // still null from the zeroed allocation and no thread is running.
    if (w->start && w->done) w->thread = ThreadCreate(WorkerThreadEntry, w);
    if (!w->thread) {
        PoolWorkerFree(w);
        return nullptr;
    }
    return w;
}

// Does not stop the thread: a running one must be told to stop and joined first.
void PoolWorkerFree(PoolWorker* worker) {
    if (!worker) return;
    ThreadFree(worker->thread);
    SemaphoreDestroy(worker->start);
    SemaphoreDestroy(worker->done);
    MemFree(worker);
}

WorkerPool* WorkerPoolCreate(uint32_t threadCount) {
    // The caller counts as one thread: 4 makes three workers, while 0 and 1 make none and leave
    // each batch to the caller.
    const uint32_t threads = std::max(threadCount, 1u);
    auto* pool = static_cast<WorkerPool*>(MemCalloc(sizeof(WorkerPool)));
    if (!pool) return nullptr;
    pool->lock = MutexCreate();
    if (!pool->lock) {
        MemFree(pool);
        return nullptr;
    }
    if (threads > 1) {
        pool->workers = static_cast<PoolWorker**>(MemCalloc((threads - 1) * sizeof(PoolWorker*)));
        if (!pool->workers) {
            WorkerPoolDestroy(pool);
            return nullptr;
        }
        for (uint32_t i = 0; i < threads - 1; ++i) {
            pool->workers[i] = PoolWorkerCreate(pool);
            if (!pool->workers[i]) {
                WorkerPoolDestroy(pool);  // stops the workers made so far
                return nullptr;
            }
            // Counts only finished workers, so a failure at the third makes WorkerPoolDestroy stop
            // and join exactly two.
            pool->workerCount = i + 1;
        }
    }
    return pool;
}

void WorkerPoolRun(WorkerPool* pool, PoolJob* jobs, uint32_t jobCount) {
    if (jobCount == 0) return;
    if (pool->workerCount == 0) {
        for (uint32_t i = 0; i < jobCount; ++i) jobs[i].fn(jobs[i].arg);
        return;
    }
    // No worker is awake: the start signals publish these stores.
    pool->jobs = jobs;
    pool->jobCount = static_cast<int32_t>(jobCount);
    pool->nextJob = 1;
    // Job 0 is the caller's, so 2 jobs wake one worker out of three.
    const uint32_t woken = std::min(pool->workerCount, jobCount - 1);
    for (uint32_t i = 0; i < woken; ++i) (void)SemaphoreSignal(pool->workers[i]->start);
    jobs[0].fn(jobs[0].arg);
    // With three workers, 4 jobs leave one for each, so the caller goes straight to waiting; from
    // 5 jobs on it helps to claim the rest.
    if (jobCount > pool->workerCount + 1) WorkerPoolDrain(pool);
    // After these waits no worker touches the batch, which lets the next call store its fields
    // without the lock.
    for (uint32_t i = 0; i < woken; ++i) (void)SemaphoreWait(pool->workers[i]->done);
}

uint32_t WorkerPoolThreadCount(const WorkerPool* pool) { return pool->workerCount + 1; }

void WorkerPoolDestroy(WorkerPool* pool) {
    if (!pool) return;
    {
        MutexGuard guard(pool->lock);  // every worker is asleep; the lock orders the store
        pool->jobCount = -1;
    }
    for (uint32_t i = 0; i < pool->workerCount; ++i) {
        PoolWorker* w = pool->workers[i];
        (void)SemaphoreSignal(w->start);
        (void)ThreadJoin(w->thread);
        PoolWorkerFree(w);
    }
    MemFree(pool->workers);
    MutexDestroy(pool->lock);
    MemFree(pool);
}

Status WorkerTeamCreate(WorkerTeam* team, WorkerTeamFn fn, uintptr_t arg, uint32_t teamId,
                        uint32_t memberCount) {
    team->fn = fn;
    team->arg = arg;
    team->teamId = teamId;
    team->threads = nullptr;
    team->start = nullptr;
    team->done = nullptr;
    team->workerCount = 0;
    team->passes = 0;
    team->returns = 0;
    const uint32_t workers = std::max(memberCount, 1u) - 1;
    if (workers == 0) return Status::kOk;
    team->start = SemaphoreCreate(workers, 0);
    team->done = SemaphoreCreate(workers, 0);
    team->threads = static_cast<Thread**>(MemCalloc(workers * sizeof(Thread*)));
    if (!team->start || !team->done || !team->threads) {
        FreeTeamResources(team);
        return Status::kNoMemory;
    }
    for (uint32_t i = 0; i < workers; ++i) {
        team->threads[i] = ThreadCreate(TeamThreadEntry, team);
        if (!team->threads[i]) {
            StopTeamThreads(team, i);
            FreeTeamResources(team);
            return Status::kNoMemory;
        }
    }
    team->workerCount = workers;
    return Status::kOk;
}

void WorkerTeamRun(WorkerTeam* team) {
    // The semaphore is shared, so a quick thread may take two signals: a pass makes workerCount +
    // 1 calls of fn, not necessarily one per thread.
    for (uint32_t i = 0; i < team->workerCount; ++i) (void)SemaphoreSignal(team->start);
    team->fn(team->arg);
    // Written by the thread that runs the pass. Each team thread counts its return after
    // signalling done, so once the count is reached the waits below find the semaphore raised.
    team->passes += 1;
    // The target is cumulative because a return from an earlier pass may be counted late: three
    // threads in their third pass give 9.
    AwaitTeamReturns(team, team->passes * team->workerCount);
    for (uint32_t i = 0; i < team->workerCount; ++i) (void)SemaphoreWait(team->done);
}

void WorkerTeamDestroy(WorkerTeam* team) {
    if (team->workerCount == 0) return;
    StopTeamThreads(team, team->workerCount);
    FreeTeamResources(team);
}

uint32_t WorkerTeamThreadMain(WorkerTeam* team) {
    for (;;) {
        (void)SemaphoreWait(team->start);
        const WorkerTeamFn fn = team->fn;
        if (!fn) {
            (void)SemaphoreSignal(team->done);
            // A stop is not counted in returns, as StopTeamThreads waits on done and the join
            // alone.
            return 0;
        }
        fn(team->arg);
        (void)SemaphoreSignal(team->done);
        (void)FetchAdd(team->returns, 1u);
    }
}

}  // namespace zx
