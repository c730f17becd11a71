#include "tests/support/piece_feeder.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/mutation_rng.h"
#include "tools/zxhost_decode.h"

namespace zx::test {

std::vector<size_t> PieceSchedule(size_t total, uint64_t seed) {
    static constexpr size_t kSizes[] = {1, 2, 3, 5, 7, 64, 1500, 4096};
    MutationRng rng{seed * 0x2545F4914F6CDD1Dull + 1};
    std::vector<size_t> pieces;
    for (size_t at = 0; at < total;) {
        size_t n = kSizes[rng.Below(std::size(kSizes))];
        if (rng.OneIn(4)) n = 1 + rng.Below(4096);
        n = std::min(n, total - at);
        pieces.push_back(n);
        at += n;
    }
    return pieces;
}

namespace {

// Whether the pipe's bytes have all been read; false once `stop` is set. The wait grows while
// the reader decodes, so that a slow reader costs few wake-ups.
bool WaitEmpty(int fd, const std::atomic<bool>& stop) {
    for (int64_t wait = 10;; wait = std::min<int64_t>(wait * 2, 1000)) {
        if (stop.load()) return false;
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
    }
}

void Feed(int fd, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces,
          const std::atomic<bool>& stop) {
    // A reader that stops early gives EPIPE here, not a signal to the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    size_t at = 0;
    for (const size_t n : pieces) {
        if (!WaitEmpty(fd, stop)) break;
        ssize_t put = 0;
        do {
            put = ::write(fd, bytes.data() + at, n);
        } while (put < 0 && errno == EINTR);
        if (put != static_cast<ssize_t>(n)) break;
        at += n;
    }
    // The reader sees the end once it has read the last piece.
    ::close(fd);
}

}  // namespace

int RunDecodeFedInPieces(zxhost::DecodeOptions options, const std::vector<uint8_t>& bytes,
                         const std::vector<size_t>& pieces) {
    static_assert(PIPE_BUF >= 4096, "each piece is one atomic write");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const int savedStdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    std::atomic<bool> stop{false};
    std::thread feeder([&] { Feed(fds[1], bytes, pieces, stop); });
    options.input = "-";
    const int status = zxhost::RunDecode(options);
    stop = true;  // a run that stopped early reads no more
    feeder.join();
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    return status;
}

}  // namespace zx::test
