#include "base/thread.h"

#include <cstddef>
#include <mutex>

#include "base/atomics.h"
#include "base/memory.h"
#include "base/simd.h"
#include "host/sysinfo.h"

namespace zx {

Mutex* MutexCreate() {
    auto* m = static_cast<Mutex*>(MemAlloc(sizeof(Mutex)));
    if (!m) return nullptr;
    if (pthread_mutex_init(&m->m, nullptr) != 0) {
        MemFree(m);
        return nullptr;
    }
    return m;
}

void MutexDestroy(Mutex* m) {
    if (!m) return;
    pthread_mutex_destroy(&m->m);
    MemFree(m);
}

int MutexLock(Mutex* m) { return pthread_mutex_lock(&m->m); }
int MutexUnlock(Mutex* m) { return pthread_mutex_unlock(&m->m); }

Cond* CondCreate() {
    auto* c = static_cast<Cond*>(MemAlloc(sizeof(Cond)));
    if (!c) return nullptr;
    if (pthread_cond_init(&c->c, nullptr) != 0) {
        MemFree(c);
        return nullptr;
    }
    return c;
}

void CondDestroy(Cond* c) {
    if (!c) return;
    pthread_cond_destroy(&c->c);
    MemFree(c);
}

int CondWait(Cond* c, Mutex* m) { return pthread_cond_wait(&c->c, &m->m); }
int CondSignal(Cond* c) { return pthread_cond_signal(&c->c); }
int CondBroadcast(Cond* c) { return pthread_cond_broadcast(&c->c); }

Semaphore* SemaphoreCreate(uint32_t /*capacityHint*/, int32_t initialCount) {
    auto* s = static_cast<Semaphore*>(MemAlloc(sizeof(Semaphore)));
    if (!s) return nullptr;
    s->task = host::ktask_self();
    if (host::ksem_create(s->task, &s->sem, host::kSyncPolicyFifo, initialCount) !=
        host::kKernSuccess) {
        MemFree(s);
        return nullptr;
    }
    return s;
}

void SemaphoreDestroy(Semaphore* s) {
    if (!s) return;
    host::ksem_destroy(s->task, s->sem);
    MemFree(s);
}

int SemaphoreSignal(Semaphore* s) { return host::ksem_signal(s->sem); }
int SemaphoreWait(Semaphore* s) { return host::ksem_wait(s->sem); }

namespace {

void* ThreadTrampoline(void* handle) {
    auto* t = static_cast<Thread*>(handle);
    const uint32_t result = t->routine(t->arg);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

}  // namespace

Thread* ThreadCreate(ThreadRoutine routine, void* arg) {
    auto* t = static_cast<Thread*>(MemAlloc(sizeof(Thread)));
    if (!t) return nullptr;
    t->routine = routine;
    t->arg = arg;
    if (pthread_create(&t->id, nullptr, ThreadTrampoline, t) != 0) {
        MemFree(t);
        return nullptr;
    }
    return t;
}

uint32_t ThreadJoin(Thread* t) {
    void* result = nullptr;
    pthread_join(t->id, &result);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
}

void ThreadFree(Thread* t) { MemFree(t); }

uint32_t ProbeSimd() { return 1; }

int32_t GetActiveCpuCount() {
    int32_t count = 0;
    size_t size = sizeof(count);
    if (host::QuerySystemValue("cpu.active", &count, &size) != 0) return 1;
    return count;
}

uint32_t GetCpuMaxMHz() {
    uint64_t hz = 0;
    size_t size = sizeof(hz);
    if (host::QuerySystemValue("cpu.frequency_max", &hz, &size) != 0) hz = 0;
    const auto mhz = static_cast<uint64_t>(static_cast<double>(hz) / 1000000.0);
    return static_cast<uint32_t>(mhz);
}

uint32_t GetProfileConstant() { return 4; }

void DecideSimdKernels() {
    // Decoders and encoders are made on any thread: the switch is decided by the first of
    // them, and a decided switch is only read. The acquire orders the decision before the
    // plain reads of the threads this caller starts. Callers that find it undecided together
    // decide under one lock, so the switch is written once and never by a losing
    // read-modify-write (which a race detector counts as a write of its own).
    if (LoadAcquire(UseSimdKernels) != kSimdUndecided) return;
    static std::mutex decision;
    std::lock_guard<std::mutex> lock(decision);
    if (LoadAcquire(UseSimdKernels) == kSimdUndecided) {
        StoreRelease(UseSimdKernels, static_cast<int32_t>(ProbeSimd()));
    }
}

}  // namespace zx
