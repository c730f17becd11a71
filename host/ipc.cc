// Inter-process primitives on Linux: memfd, SOCK_SEQPACKET socket pairs with SCM_RIGHTS,
// eventfd, pipes, posix_spawn with a pidfd.
#include "host/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

namespace zx::host {
namespace {

// A fixed size is what makes a shared mapping dependable: touching pages beyond the end of a file
// that was cut short raises SIGBUS. SharedMemoryMapReceived refuses a descriptor that lacks either
// seal.
constexpr int kSealSize = F_SEAL_SHRINK | F_SEAL_GROW;

std::mutex blocksLock;
// Keyed by mapping address and used under blocksLock. An entry owns its mapping and descriptor
// until SharedBlockFree takes it out.
std::map<const void*, SharedMemory>& Blocks() {
    static std::map<const void*, SharedMemory> blocks;
    return blocks;
}

// Milliseconds left until deadline (negative deadline: no limit, -1).
int Remaining(int64_t deadline) {
    if (deadline < 0) return -1;
    const int64_t left = deadline - MonotonicMs();
    // The cast fits because deadlines are made from int time-outs.
    return left <= 0 ? 0 : static_cast<int>(left);
}

// A fixed end time lets a wait be restarted without growing: 50 ms asked for at 1000 gives 1050,
// and after an interruption at 1030 Remaining gives 20.
int64_t DeadlineAfter(int timeoutMs) { return timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs; }

// Waits until fd is readable (or hung up) or wakeFd is readable: 1 fd, 2 wakeFd, 0 time-out,
// -1 failure.
int PollTwo(int fd, int wakeFd, int64_t deadline) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(p, wakeFd >= 0 ? 2 : 1, Remaining(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        // wakeFd is looked at first, so it wins when both descriptors are ready.
        if (wakeFd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) return 2;
        // Hang-up and error on fd count as ready, and the caller's next read tells them apart; a
        // descriptor that is not open is a failure at once.
        if (p[0].revents & POLLNVAL) return -1;
        return 1;
    }
}

void CloseAll(const int* fds, int count) {
    for (int i = 0; i < count; ++i) ::close(fds[i]);
}

// Process descriptors through their system calls (the C library's declarations of them are
// not usable from C++ here).
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The process launcher's record of one helper.
HostStatus SpawnProcess(void*, const char* path, const char* name, int channelFd, int lifelineFd,
                        HelperProcess* out) {
    if (!out || CheckHelperExecutable(path) != kNoErr) return kParamErr;
    // Copies above the descriptors the child gets, so that dup2 never meets its own target.
    const int channel = ::fcntl(channelFd, F_DUPFD_CLOEXEC, 10);
    // With original descriptors 4 and 3, the first dup2 in the child would replace the lifeline
    // before the second could copy it.
    const int lifeline = ::fcntl(lifelineFd, F_DUPFD_CLOEXEC, 10);
    HostStatus result = kIpcErr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    // These tell the clean-up at done which objects were initialised, since destroying one that
    // was not is undefined.
    bool actionsMade = false, attrMade = false;
    pid_t pid = -1;
    if (channel < 0 || lifeline < 0) goto done;
    if (posix_spawn_file_actions_init(&actions) != 0) goto done;
    actionsMade = true;
    if (posix_spawnattr_init(&attr) != 0) goto done;
    attrMade = true;
    {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // The actions run in the order added. The child gets /dev/null as 0, keeps 1 and 2, and
        // has the channel as 3 and the lifeline as 4. Closing from 5 up has to come last, because
        // it also closes the copies that dup2 reads from. The attributes clear the signal mask and
        // restore default handling, which would otherwise carry over blocked and ignored signals.
        if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
            posix_spawn_file_actions_adddup2(&actions, channel, 3) != 0 ||
            posix_spawn_file_actions_adddup2(&actions, lifeline, 4) != 0 ||
            posix_spawn_file_actions_addclosefrom_np(&actions, 5) != 0 ||
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0 ||
            posix_spawnattr_setsigmask(&attr, &none) != 0 ||
            posix_spawnattr_setsigdefault(&attr, &all) != 0) {
            goto done;
        }
        // The helper gets its name as the sole argument and an empty environment, so nothing from
        // the host's environment reaches it.
        char* const argv[] = {const_cast<char*>(name), nullptr};
        char* const envp[] = {nullptr};
        if (posix_spawn(&pid, path, &actions, &attr, argv, envp) != 0) goto done;
    }
    out->pid = pid;
    // An ended child keeps its process id until it is reaped, unless SIGCHLD is ignored, so this
    // opens the right process even if the helper has already exited.
    out->exitFd = PidfdOpen(pid);
    out->detail = nullptr;
    // KillProcess and ReapProcess work through the process descriptor; without one the helper has
    // to be ended and reaped here.
    if (out->exitFd < 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        out->pid = -1;
        goto done;
    }
    ::fcntl(out->exitFd, F_SETFD, FD_CLOEXEC);
    result = kNoErr;
done:
    // Success passes through here too: the temporary copies are closed, while channelFd and
    // lifelineFd remain the caller's to close.
    if (attrMade) posix_spawnattr_destroy(&attr);
    if (actionsMade) posix_spawn_file_actions_destroy(&actions);
    if (channel >= 0) ::close(channel);
    if (lifeline >= 0) ::close(lifeline);
    return result;
}

void KillProcess(void*, HelperProcess* helper) {
    // Through the process descriptor: never a reused process id.
    if (helper && helper->exitFd >= 0) (void)PidfdSendSignal(helper->exitFd, SIGKILL);
}

// Blocks until the helper has ended, so kill it or see it end first if the caller must not wait.
// The descriptor is closed afterwards, and a second call returns -1.
int ReapProcess(void*, HelperProcess* helper) {
    if (!helper || helper->exitFd < 0) return -1;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PIDFD, static_cast<id_t>(helper->exitFd), &info, WEXITED);
    } while (rc < 0 && errno == EINTR);
    CloseFd(&helper->exitFd);
    helper->pid = -1;
    if (rc < 0) return -1;
    // An exit with code 3 gives 3; death by SIGKILL (9) gives 137.
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

}  // namespace

size_t PageRoundUp(size_t bytes) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
    return (bytes + page - 1) / page * page;
}

HostStatus SharedMemoryCreate(size_t bytes, bool sealWrites, SharedMemory* out) {
    if (!out || bytes == 0) return kParamErr;
    const size_t size = PageRoundUp(bytes);
    const int fd = ::memfd_create("zx-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return kIpcErr;
    void* base = MAP_FAILED;
    // The size is set before the seals, because the grow seal would refuse the ftruncate.
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fcntl(fd, F_ADD_SEALS, kSealSize) == 0)
        base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // This seal comes after the mapping: the mapping made above stays writable, while later
    // writable mappings and writes through the descriptor fail. A receiver can then map the memory
    // for reading alone.
    if (base != MAP_FAILED && sealWrites && ::fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE) != 0) {
        ::munmap(base, size);
        base = MAP_FAILED;
    }
    if (base == MAP_FAILED) {
        ::close(fd);
        return errno == ENOMEM ? kMemFullErr : kIpcErr;
    }
    (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL);
    // From here out owns the descriptor and the mapping, to be given up with SharedMemoryRelease.
    // On failure out is left untouched.
    out->fd = fd;
    out->base = static_cast<uint8_t*>(base);
    out->size = size;
    return kNoErr;
}

// Takes over fd: a valid descriptor is closed on every failure and kept in out on success, so the
// caller must not close it either way.
HostStatus SharedMemoryMapReceived(int fd, size_t bytes, bool writable, SharedMemory* out) {
    if (fd < 0) return kParamErr;
    const size_t size = PageRoundUp(bytes);
    struct stat st {};
    // Files without seal support give -1 here. That has all bits set and would pass the mask test,
    // so the sign is tested first.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // The file must have exactly the rounded size: for 5000 bytes and 4096-byte pages, 8192. The
    // seals then keep that true after the check.
    if (!out || bytes == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != size || seals < 0 ||
        (seals & kSealSize) != kSealSize) {
        ::close(fd);
        return kParamErr;
    }
    const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    // A writable mapping is written whole (an output buffer): its pages are made at once.
    void* base = ::mmap(nullptr, size, prot, MAP_SHARED | (writable ? MAP_POPULATE : 0), fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return kIpcErr;
    }
    out->fd = fd;
    out->base = static_cast<uint8_t*>(base);
    out->size = size;
    return kNoErr;
}

void SharedMemoryRelease(SharedMemory* m) {
    if (!m) return;
    if (m->base) ::munmap(m->base, m->size);
    // The descriptor becomes -1 and the base null, so releasing the same record twice does nothing
    // the second time.
    CloseFd(&m->fd);
    m->base = nullptr;
    m->size = 0;
}

void* SharedBlockAlloc(size_t bytes) {
    SharedMemory m;
    // Writes are left unsealed, so a process that receives the descriptor can map the block
    // writable.
    if (SharedMemoryCreate(bytes, false, &m) != kNoErr) return nullptr;
    std::lock_guard<std::mutex> guard(blocksLock);
    Blocks()[m.base] = m;
    return m.base;
}

void SharedBlockFree(void* block) {
    SharedMemory m;
    {
        std::lock_guard<std::mutex> guard(blocksLock);
        auto it = Blocks().find(block);
        // Null and addresses that are not the start of a block are ignored.
        if (it == Blocks().end()) return;
        m = it->second;
        // The entry is removed before the mapping: once unmapped, the address could come back for
        // another thread's block. The unmapping itself runs outside the lock.
        Blocks().erase(it);
    }
    SharedMemoryRelease(&m);
}

int SharedBlockDescriptor(const void* block, size_t bytes) {
    std::lock_guard<std::mutex> guard(blocksLock);
    auto it = Blocks().find(block);
    // Only a block's start address matches. The limit is the rounded size, so a request may exceed
    // what was asked for at allocation up to the page end.
    if (it == Blocks().end() || bytes > it->second.size) return -1;
    // The caller owns this duplicate and must close it; it keeps the memory alive even after the
    // block is freed.
    return ::fcntl(it->second.fd, F_DUPFD_CLOEXEC, 0);
}

HostStatus ChannelCreatePair(int ends[2]) {
    // Sequenced packets keep message borders, so one send arrives as one receive, and a closed
    // peer can be noticed.
    return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0 ? kNoErr : kIpcErr;
}

HostStatus ChannelSend(int channel, const ChannelMessage& m, const int* fds, int count) {
    if (count < 0 || count > kChannelMaxFds || (count > 0 && !fds)) return kParamErr;
    ChannelMessage copy = m;
    iovec iov{&copy, sizeof(copy)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kChannelMaxFds)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count > 0) {
        msg.msg_control = control;
        // The buffer length includes trailing padding and cmsg_len does not: for one descriptor on
        // 64-bit Linux they are 24 and 20.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. The receiver gets
        // duplicates, so the sender still has to close its own descriptors.
        n = ::sendmsg(channel, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof(copy)) ? kNoErr : kIpcErr;
}

WaitResult ChannelReceive(int channel, ChannelMessage* m, int* fds, int maxFds, int* count,
                          int timeoutMs, int wakeFd) {
    // Cleared before any return, so the count can be read whatever the result.
    if (count) *count = 0;
    if (!m || maxFds < 0 || maxFds > kChannelMaxFds) return WaitResult::kFailed;
    const int64_t deadline = DeadlineAfter(timeoutMs);
    const int ready = PollTwo(channel, wakeFd, deadline);
    if (ready == 0) return WaitResult::kTimedOut;
    if (ready == 2) return WaitResult::kWoken;
    if (ready < 0) return WaitResult::kFailed;
    ChannelMessage got{};
    iovec iov{&got, sizeof(got)};
    // Room for more descriptors than are accepted, so that a message with too many is seen
    // whole and every one of them closed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        // Another reader may take the message after the poll; MSG_DONTWAIT then gives EAGAIN
        // instead of blocking past the deadline. MSG_CMSG_CLOEXEC marks the descriptors as they
        // arrive, leaving no moment in which a spawn elsewhere could inherit them.
        n = ::recvmsg(channel, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno == EAGAIN       ? WaitResult::kTimedOut
               : errno == ECONNRESET ? WaitResult::kClosed
                                     : WaitResult::kFailed;
    }
    int received[16];
    int got_fds = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The length counts the header: 24 bytes with a 16-byte header means two descriptors.
        const size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < k && got_fds < 16; ++i) {
            std::memcpy(&received[got_fds++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        }
    }
    // Zero bytes without descriptors is the end of the connection. Zero bytes with descriptors
    // goes on to the next check, which closes them.
    if (n == 0 && got_fds == 0) return WaitResult::kClosed;
    // A message is taken whole or not at all. On rejection the descriptors already belong to this
    // process and would leak if not closed, and *m stays unchanged.
    if (n != static_cast<ssize_t>(sizeof(got)) || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
        got_fds > maxFds) {
        CloseAll(received, got_fds);
        return WaitResult::kMalformed;
    }
    *m = got;
    if (fds) std::memcpy(fds, received, sizeof(int) * got_fds);
    if (count) *count = got_fds;
    return WaitResult::kReady;
}

int EventCreate(uint32_t initial) {
    // In semaphore mode each read takes one from the count, so an initial 3 lets three waits
    // through. Non-blocking reads let EventWait try first and poll afterwards.
    return ::eventfd(initial, EFD_SEMAPHORE | EFD_CLOEXEC | EFD_NONBLOCK);
}

HostStatus EventPost(int event) {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(event, &one, sizeof(one));
    } while (n < 0 && errno == EINTR);
    return n == sizeof(one) ? kNoErr : kIpcErr;
}

WaitResult EventWait(int event, int timeoutMs, int alsoFd) {
    const int64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        uint64_t v = 0;
        // Reading before polling means that a pending count is taken even with a zero time-out or
        // with alsoFd ready.
        const ssize_t n = ::read(event, &v, sizeof(v));
        if (n == sizeof(v)) return WaitResult::kReady;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return WaitResult::kFailed;
        // Readiness does not promise a count, since another waiter may take it first; the loop
        // reads again under the same deadline.
        const int ready = PollTwo(event, alsoFd, deadline);
        if (ready == 0) return WaitResult::kTimedOut;
        if (ready == 2) return WaitResult::kWoken;
        if (ready < 0) return WaitResult::kFailed;
    }
}

// The read end reports the hang-up once every copy of the write end is closed, which the kernel
// also does when a process dies. O_CLOEXEC keeps a spawned program from holding a stray copy open.
HostStatus LifelineCreate(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0 ? kNoErr : kIpcErr; }

WaitResult LifelineWait(int readEnd, int wakeFd) {
    for (;;) {
        const int ready = PollTwo(readEnd, wakeFd, -1);
        if (ready == 2) return WaitResult::kWoken;
        if (ready < 0) return WaitResult::kFailed;
        // Readable means hung up: nothing is ever written. Bytes written by mistake are
        // drained and the wait goes on.
        char buf[64];
        const ssize_t n = ::read(readEnd, buf, sizeof(buf));
        if (n == 0) return WaitResult::kClosed;
        if (n < 0 && errno != EINTR && errno != EAGAIN) return WaitResult::kFailed;
    }
}

HostStatus CheckHelperExecutable(const char* path) {
    struct stat st {};
    // stat follows symbolic links, so type and mode are those of the target. The path must be
    // absolute, which makes the result independent of the working directory.
    if (!path || path[0] != '/' || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || ::access(path, X_OK) != 0) {
        return kParamErr;
    }
    return kNoErr;
}

const HelperLauncher& ProcessLauncher() {
    static const HelperLauncher launcher{SpawnProcess, KillProcess, ReapProcess, nullptr};
    return launcher;
}

bool HelperEnded(const HelperProcess& helper, int timeoutMs) {
    // A helper that was reaped, or whose start failed, has no descriptor and counts as ended.
    if (helper.exitFd < 0) return true;
    // A process descriptor turns readable when the process ends, and polling does not reap it. A
    // time-out of 0 just asks; a failed poll also counts as ended.
    return PollTwo(helper.exitFd, -1, DeadlineAfter(timeoutMs)) != 0;
}

void CloseFd(int* fd) {
    if (fd && *fd >= 0) {
        ::close(*fd);
        *fd = -1;
    }
}

int64_t MonotonicMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // 2 s and 345678901 ns give 2345. The monotonic clock ignores changes of the wall clock, so
    // deadlines do not jump.
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool SetThreadDeadlinePolicy(uint64_t periodNs, uint64_t computationNs, uint64_t constraintNs) {
    // The kernel's struct sched_attr, version 0 (48 bytes).
    struct {
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime;
        uint64_t deadline;
        uint64_t period;
    } attr{};
    // The kernel tells the structure's version by this size, so the field order and the total of
    // 48 bytes must stay.
    attr.size = sizeof(attr);
    attr.policy = 6;  // SCHED_DEADLINE
    attr.runtime = computationNs;
    attr.deadline = constraintNs;
    attr.period = periodNs;
    // Thread id 0 means the calling thread. The kernel wants runtime <= deadline <= period and
    // refuses callers without the privilege; the result is then false and the old policy stays.
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

void LowerThreadPriority(int amount) {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // -1 is also a valid nice value, so errno, cleared beforehand, is what tells a failure.
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    // A higher nice value means a lower priority: from 0, an amount of 5 gives 5. On Linux a
    // thread id here changes that one thread, not the whole process.
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, now + amount);
}

}  // namespace zx::host
