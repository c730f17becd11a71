/*
 * Runs helper bodies on threads behind the launcher callbacks Spawn, Kill and Reap. Spawn hands
 * its ThreadHelper out through detail, Kill hangs up that helper's lifeline and channel, and Reap
 * joins the thread and deletes the object, so Reap comes last. The scripted body publishes its
 * attachment to the test, then waits for a kill or for End.
 */
#include "tests/support/thread_helper.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "decoder/component/fork_helper.h"

namespace zx::test {
namespace {

struct ThreadHelper {
    std::thread thread;
    // Held by Kill and by the thread's own closing step, so that the two do not use channel at
    // once.
    std::mutex lock;
    int channel = -1;        // the helper's end; shut down by a kill while the body runs
    int lifelineRead = -1;   // the body's lifeline
    int lifelineWrite = -1;  // closed by a kill
    int32_t result = -1;
};

// The helper whose body the calling thread runs.
thread_local ThreadHelper* tCurrent = nullptr;

}  // namespace

ThreadHelperLauncher::Body ThreadHelperLauncher::RealHelper() {
    return [](int channel, int lifeline) { return RunDecodeHelper("", channel, lifeline); };
}

ThreadHelperLauncher::ThreadHelperLauncher(Body body)
    : body_(std::move(body)), launcher_{Spawn, Kill, Reap, this} {}

host::HostStatus ThreadHelperLauncher::Spawn(void* arg, const char*, const char*, int channelFd,
                                             int, host::HelperProcess* out) {
    auto* self = static_cast<ThreadHelperLauncher*>(arg);
    auto* h = new (std::nothrow) ThreadHelper;
    if (!h) return host::kMemFullErr;
    int life[2] = {-1, -1};
    // The thread closes its channel itself, so it works on a duplicate and channelFd stays the
    // caller's.
    h->channel = ::fcntl(channelFd, F_DUPFD_CLOEXEC, 0);
    const int exitFd = host::EventCreate(0);
    if (h->channel < 0 || exitFd < 0 || host::LifelineCreate(life) != host::kNoErr) {
        host::CloseFd(&h->channel);
        ::close(exitFd);
        delete h;
        return host::kIpcErr;
    }
    h->lifelineRead = life[0];
    h->lifelineWrite = life[1];
    self->spawns_.fetch_add(1);
    h->thread = std::thread([self, h, exitFd] {
        tCurrent = h;
        const int32_t r = self->body_(h->channel, h->lifelineRead);
        {
            // Closing under the lock keeps Kill from shutting down a descriptor number that has
            // been closed and reused.
            std::lock_guard<std::mutex> guard(h->lock);
            h->result = r;
            host::CloseFd(&h->channel);
        }
        // The exit event is posted last, once the result is stored and the thread's descriptors
        // are closed.
        host::CloseFd(&h->lifelineRead);
        (void)host::EventPost(exitFd);
    });
    out->pid = -1;
    out->exitFd = exitFd;
    out->detail = h;
    return host::kNoErr;
}

void ThreadHelperLauncher::FollowKill() {
    // The lock is released as soon as it is taken: waiting out a Kill in progress is enough.
    // Outside a helper thread tCurrent is null and nothing happens.
    if (tCurrent) std::lock_guard<std::mutex> guard(tCurrent->lock);
}

void ThreadHelperLauncher::Kill(void*, host::HelperProcess* helper) {
    auto* h = static_cast<ThreadHelper*>(helper->detail);
    if (!h) return;
    std::lock_guard<std::mutex> guard(h->lock);
    host::CloseFd(&h->lifelineWrite);
    // Shutdown wakes a body blocked on the socket but leaves the descriptor for the thread to
    // close.
    if (h->channel >= 0) ::shutdown(h->channel, SHUT_RDWR);
}

int ThreadHelperLauncher::Reap(void*, host::HelperProcess* helper) {
    auto* h = static_cast<ThreadHelper*>(helper->detail);
    if (!h) return -1;
    // Blocks until the body returns; after that result can be read without the lock.
    h->thread.join();
    host::CloseFd(&h->lifelineWrite);
    host::CloseFd(&helper->exitFd);
    // A later Kill or Reap finds null and returns early.
    helper->detail = nullptr;
    const int32_t r = h->result;
    delete h;
    return r;
}

ScriptedHelper::ScriptedHelper() : endEvent_(host::EventCreate(0)) {}
ScriptedHelper::~ScriptedHelper() { host::CloseFd(&endEvent_); }

ThreadHelperLauncher::Body ScriptedHelper::Body() {
    return [this](int channel, int lifeline) {
        HelperAttachment a;
        if (HelperHandshake(channel, lifeline, 5000, &a) != Status::kOk) return 1;
        attachment_.store(&a);
        // Until the component kills it (its lifeline hangs up) or the test ends it.
        (void)host::LifelineWait(lifeline, endEvent_);
        // The test may have used the attachment until it ended or killed this helper.
        ThreadHelperLauncher::FollowKill();
        { std::lock_guard<std::mutex> guard(endLock_); }
        // The attachment lives on this thread's stack, so the pointer is withdrawn before the
        // detach and the return.
        attachment_.store(nullptr);
        HelperDetach(&a);
        return 0;
    };
}

bool ScriptedHelper::WaitAttached(int timeoutMs) {
    // With timeoutMs 0 an attached helper is still found, since the attachment is tested before
    // the deadline.
    const int64_t until = host::MonotonicMs() + timeoutMs;
    while (!attachment_.load()) {
        if (host::MonotonicMs() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ScriptedHelper::End() {
    const int64_t until = host::MonotonicMs() + 5000;
    {
        std::lock_guard<std::mutex> guard(endLock_);
        (void)host::EventPost(endEvent_);
    }
    while (attachment_.load() && host::MonotonicMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The end is taken by one helper only.
    (void)host::EventWait(endEvent_, 0);
}

}  // namespace zx::test
