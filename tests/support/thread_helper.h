// Helpers of the out-of-process road run as threads of the test process: the component's side
// talks to them over the same channel, events and memory files as to a helper process, and
// both sides run under the test's sanitizer at once. A body may also misbehave on purpose.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "decoder/component/fork_helper.h"
#include "host/ipc.h"

namespace zx::test {

class ThreadHelperLauncher {
public:
    // The helper's work on its channel and lifeline; its result is the helper's exit status.
    using Body = std::function<int32_t(int channel, int lifeline)>;
    // The real helper: RunDecodeHelper.
    static Body RealHelper();
    // Called by a body that its lifeline's hang-up ended, before it releases its attachment:
    // a kill reaches the body through the kernel, which gives the race detector no order, so
    // the body takes the kill's lock, and whatever the test did with the body's descriptors
    // and block before the kill is ordered before their release.
    static void FollowKill();

    explicit ThreadHelperLauncher(Body body = RealHelper());
    const host::HelperLauncher* launcher() const { return &launcher_; }
    int spawns() const { return spawns_.load(); }

private:
    static host::HostStatus Spawn(void* arg, const char* path, const char* name, int channelFd,
                                  int lifelineFd, host::HelperProcess* out);
    static void Kill(void* arg, host::HelperProcess* helper);
    static int Reap(void* arg, host::HelperProcess* helper);

    Body body_;
    host::HelperLauncher launcher_;
    std::atomic<int> spawns_{0};
};

// A helper that does the hand-over and then nothing of its own: the test plays its part
// through the attachment (the block and the events as the helper sees them) and ends it with
// End(), or the component kills it.
class ScriptedHelper {
public:
    ScriptedHelper();
    ~ScriptedHelper();
    ThreadHelperLauncher::Body Body();
    // Waits (at most timeoutMs) for a helper of this script to be attached.
    bool WaitAttached(int timeoutMs);
    DecompressorInstance* block() {
        return attachment_.load() ? attachment_.load()->shared : nullptr;
    }
    int completionEvent() { return attachment_.load()->completionEvent; }
    int channel() { return attachment_.load()->channel; }
    // The current helper ends as if it had crashed.
    void End();

private:
    std::atomic<HelperAttachment*> attachment_{nullptr};
    std::mutex endLock_;  // held by End() over its post, taken by the body before it detaches
    int endEvent_;
};

}  // namespace zx::test
