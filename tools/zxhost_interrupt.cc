#include "tools/zxhost_interrupt.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zxhost {
namespace {

std::atomic<int> gSignal{0};
int gPipe[2] = {-1, -1};
pthread_t gMainThread;
std::atomic<bool> gInstalled{false};

void OnInterrupt(int signo) {
    const int saved = errno;
    if (!pthread_equal(pthread_self(), gMainThread)) {
        // Delivered to a worker: the main thread, which may be blocked in a read or a wait,
        // takes it (and counts it) itself.
        pthread_kill(gMainThread, signo);
        errno = saved;
        return;
    }
    int none = 0;
    if (!gSignal.compare_exchange_strong(none, signo)) _exit(kExitInterrupted);
    const char byte = 1;
    if (gPipe[1] >= 0) (void)!::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
    if (gInstalled.exchange(true)) return;
    gMainThread = pthread_self();
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) gPipe[0] = gPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls go on: a write is never cut short by the first interrupt.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return gSignal.load(std::memory_order_relaxed) != 0; }

int InterruptFd() { return gPipe[0]; }

void ReportInterrupt(const char* what) {
    const int s = gSignal.load();
    if (s == 0) return;
    std::fprintf(stderr, "zxhost: interrupted (%s): %s\n", s == SIGINT ? "SIGINT" : "SIGTERM",
                 what);
}

}  // namespace zxhost
