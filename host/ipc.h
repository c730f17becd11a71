// Inter-process primitives of the stand-in host for out-of-process decoding: sealed memory
// files, a private message channel with descriptor passing, counting events, the lifeline by
// which a helper learns that its client ended, and the spawning, watching and ending of a
// helper process. Nothing here is named or looked up: every object reaches the helper through
// the channel it inherits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/types.h"

namespace zx::host {

constexpr HostStatus kIpcErr = -2030;  // our own code: a system call of this layer failed

// ---- Memory files ----

struct SharedMemory {
    int fd = -1;
    uint8_t* base = nullptr;
    size_t size = 0;  // bytes mapped: a whole number of pages
};

size_t PageRoundUp(size_t bytes);

// A memory file of `bytes` rounded up to whole pages, zero-filled, sealed so that its size can
// never change, mapped read-write. With sealWrites no other mapping of it can ever be writable
// (the creator's own stays): a peer can then only read it.
HostStatus SharedMemoryCreate(size_t bytes, bool sealWrites, SharedMemory* out);
// Maps a memory file that came from a peer, after checking that it is one: a regular file of
// exactly `bytes` bytes (page-rounded) whose size is sealed. Takes the descriptor in every case.
HostStatus SharedMemoryMapReceived(int fd, size_t bytes, bool writable, SharedMemory* out);
// Unmaps and closes; accepts an empty record.
void SharedMemoryRelease(SharedMemory* m);

// Blocks allocated in memory files (the dispatcher's instance blocks): page-aligned and
// zero-filled; null without memory.
void* SharedBlockAlloc(size_t bytes);
void SharedBlockFree(void* block);
// A new descriptor of the memory file that holds [block, block + bytes), or -1 when the range
// is not the start of a shared block.
int SharedBlockDescriptor(const void* block, size_t bytes);

// ---- Channel: one message kind on a socket pair ----

struct ChannelMessage {
    uint32_t kind;
    uint32_t id;
    uint32_t seq;
    int32_t value;
};
static_assert(sizeof(ChannelMessage) == 16);

constexpr int kChannelMaxFds = 3;

enum class WaitResult {
    kReady,      // a message (or an event) was taken
    kTimedOut,   // nothing within the time allowed
    kClosed,     // the peer closed its end
    kWoken,      // the wake descriptor became readable first
    kMalformed,  // a message of another size or with more descriptors than allowed: dropped
    kFailed,     // a system call failed
};

// A connected pair, close-on-exec.
HostStatus ChannelCreatePair(int ends[2]);
// Sends one message with up to kChannelMaxFds descriptors; never raises SIGPIPE.
HostStatus ChannelSend(int channel, const ChannelMessage& m, const int* fds = nullptr,
                       int count = 0);
// Receives one message within timeoutMs (negative: no limit), or returns early when wakeFd
// (if not -1) becomes readable. At most maxFds descriptors are accepted, into fds; a message
// carrying more, or of another size, is dropped with its descriptors closed.
WaitResult ChannelReceive(int channel, ChannelMessage* m, int* fds, int maxFds, int* count,
                          int timeoutMs, int wakeFd = -1);

// ---- Events: counting semaphores on a descriptor ----

// -1 on failure.
int EventCreate(uint32_t initial);
HostStatus EventPost(int event);
// Takes one count within timeoutMs (negative: no limit), or returns kWoken when alsoFd (if
// not -1) becomes readable first.
WaitResult EventWait(int event, int timeoutMs, int alsoFd = -1);

// ---- Lifeline: a pipe whose write end the client keeps ----

// ends[0] is the helper's (read) end, ends[1] the client's; close-on-exec.
HostStatus LifelineCreate(int ends[2]);
// kClosed when every write end is gone (the client ended), kWoken when wakeFd is readable.
WaitResult LifelineWait(int readEnd, int wakeFd);

// ---- Helper processes ----

// An absolute path to a regular, executable file that neither its group nor others may write.
HostStatus CheckHelperExecutable(const char* path);

struct HelperProcess {
    int pid = -1;     // -1 when the helper is no process of its own
    int exitFd = -1;  // becomes readable once the helper has ended
    void* detail = nullptr;
};

// How helpers are started, ended and reaped. The process launcher spawns the executable; tests
// may launch helpers inside the calling process instead.
struct HelperLauncher {
    // Starts the helper with channelFd as descriptor 3 and lifelineFd as descriptor 4 (or their
    // equivalents); the caller keeps its own descriptors.
    HostStatus (*spawn)(void* arg, const char* path, const char* name, int channelFd,
                        int lifelineFd, HelperProcess* out);
    // Ends the helper at once.
    void (*kill)(void* arg, HelperProcess* helper);
    // Waits for the helper to end and frees what spawn made; the helper's exit status (128 plus
    // the signal number when a signal ended it).
    int (*reap)(void* arg, HelperProcess* helper);
    void* arg;
};

// posix_spawn of the executable with only descriptors 0 to 4 open, the default signal mask and
// dispositions and an empty environment; a process descriptor watches its exit.
const HelperLauncher& ProcessLauncher();

// True once the helper has ended, waiting at most timeoutMs.
bool HelperEnded(const HelperProcess& helper, int timeoutMs);

// Closes a descriptor that is not -1 and sets it to -1.
void CloseFd(int* fd);

// Milliseconds of CLOCK_MONOTONIC.
int64_t MonotonicMs();

// Best effort: a deadline schedule of the calling thread (period, computation and constraint
// in nanoseconds); false when the system refuses it.
bool SetThreadDeadlinePolicy(uint64_t periodNs, uint64_t computationNs, uint64_t constraintNs);
// Best effort: the calling thread's nice value raised by `amount`.
void LowerThreadPriority(int amount);

}  // namespace zx::host
