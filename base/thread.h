// Thread layer: handles over POSIX threads, mutexes, condition variables and the kernel's
// first-in, first-out counting semaphores, plus the processor probes.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "host/kernel.h"

namespace zx {

struct Mutex {
    pthread_mutex_t m;
};

struct Cond {
    pthread_cond_t c;
};

struct Semaphore {
    host::ksem_t sem;
    host::ktask_t task;  // the task that owns it (the creating one)
};

using ThreadRoutine = uint32_t (*)(void* arg);

struct Thread {
    pthread_t id;
    ThreadRoutine routine;
    void* arg;
};

// Create calls return null after freeing their partial work; destroy calls accept null.
Mutex* MutexCreate();
void MutexDestroy(Mutex* m);
int MutexLock(Mutex* m);
int MutexUnlock(Mutex* m);

Cond* CondCreate();
void CondDestroy(Cond* c);
int CondWait(Cond* c, Mutex* m);
int CondSignal(Cond* c);
int CondBroadcast(Cond* c);

// The capacity hint (the most waiters expected) is accepted and not used.
Semaphore* SemaphoreCreate(uint32_t capacityHint, int32_t initialCount);
void SemaphoreDestroy(Semaphore* s);
int SemaphoreSignal(Semaphore* s);
int SemaphoreWait(Semaphore* s);

// Starts a joinable thread. A thread is always joined before its handle is freed.
Thread* ThreadCreate(ThreadRoutine routine, void* arg);
uint32_t ThreadJoin(Thread* t);
void ThreadFree(Thread* t);

// Processor probes.
uint32_t ProbeSimd();
int32_t GetActiveCpuCount();
uint32_t GetCpuMaxMHz();
uint32_t GetProfileConstant();

// Replaces the undecided switch value (999) by the probe's answer; any other value stays.
void DecideSimdKernels();

// Scoped lock over a Mutex handle.
class MutexGuard {
public:
    explicit MutexGuard(Mutex* m) : m_(m) { (void)MutexLock(m_); }
    ~MutexGuard() { (void)MutexUnlock(m_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex* m_;
};

}  // namespace zx
