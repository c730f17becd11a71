// The out-of-process transport: memory files checked before they are mapped, messages of the
// wrong shape dropped with their descriptors, counting events, the lifeline, and the checks
// on a helper executable.
#include "host/ipc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/open_files.h"

namespace zx::host {
namespace {

using test::OpenDescriptors;

// A descriptor of a new sealed memory file of `bytes` bytes.
int SealedFile(size_t bytes) {
    SharedMemory m;
    if (SharedMemoryCreate(bytes, false, &m) != kNoErr) return -1;
    // The duplicate keeps the file alive after the release below gives up the original descriptor
    // and the mapping.
    const int fd = dup(m.fd);
    SharedMemoryRelease(&m);
    return fd;
}

TEST(SharedMemory, OnlySealedFilesOfTheAnnouncedSizeAreMapped) {
    const size_t page = PageRoundUp(1);
    const struct {
        const char* name;
        int (*make)();
        size_t bytes;
        bool writable;
        bool mapped;
    } cases[] = {
        {"sealed, right size", [] { return SealedFile(100); }, 100, true, true},
        {"sealed, announced smaller", [] { return SealedFile(3 * 4096); }, 4096, true, false},
        {"unsealed: the peer could shrink it",
         [] {
             // Without MFD_ALLOW_SEALING the kernel accepts no seals on the file, so it cannot be
             // protected against shrinking.
             const int fd = memfd_create("t", MFD_CLOEXEC);
             return ftruncate(fd, 4096) == 0 ? fd : -1;
         },
         4096, true, false},
        {"a pipe",
         [] {
             int p[2];
             if (pipe(p) != 0) return -1;
             // The write end is closed at once so that the case leaves exactly one descriptor to
             // account for.
             close(p[1]);
             return p[0];
         },
         4096, false, false},
    };
    for (const auto& c : cases) {
        const int fd = c.make();
        ASSERT_GE(fd, 0) << c.name;
        // Counted after the case made its descriptor. Whether the mapping succeeds or not, the
        // count must end one lower, or a refused file would leak.
        const size_t before = OpenDescriptors();
        SharedMemory m;
        EXPECT_EQ(SharedMemoryMapReceived(fd, c.bytes, c.writable, &m) == kNoErr, c.mapped)
            << c.name;
        // This holds for refused files too, where the size still has to be a whole number of
        // pages.
        EXPECT_EQ(m.size % page, 0u) << c.name;
        SharedMemoryRelease(&m);
        // The descriptor is taken in every case.
        EXPECT_EQ(OpenDescriptors(), before - 1) << c.name;
    }
}

TEST(SharedMemory, AWriteSealedFileIsReadOnlyForThePeer) {
    SharedMemory ring;
    ASSERT_EQ(SharedMemoryCreate(8192, true, &ring), kNoErr);
    ring.base[5] = 42;  // the creator's mapping stays writable
    SharedMemory peer;
    // The receiving call takes over the descriptor it is given, so the ring passes duplicates and
    // keeps its own. A writable mapping is refused here, and the read-only one below works.
    EXPECT_NE(SharedMemoryMapReceived(dup(ring.fd), 8192, true, &peer), kNoErr);
    ASSERT_EQ(SharedMemoryMapReceived(dup(ring.fd), 8192, false, &peer), kNoErr);
    // The peer sees the 42 written through the creator's mapping, so both views share the same
    // memory.
    EXPECT_EQ(peer.base[5], 42);
    SharedMemoryRelease(&peer);
    SharedMemoryRelease(&ring);
}

TEST(SharedBlock, DescriptorOnlyForTheStartOfABlock) {
    auto* b = static_cast<uint8_t*>(SharedBlockAlloc(12752));
    ASSERT_NE(b, nullptr);
    // The last byte is zero, so a new block is cleared up to its end.
    EXPECT_EQ(b[12751], 0);
    int fd = SharedBlockDescriptor(b, 12752);
    EXPECT_GE(fd, 0);
    CloseFd(&fd);
    // An address inside the block gives no descriptor, nor does a length beyond the block or
    // memory that did not come from the allocator.
    EXPECT_EQ(SharedBlockDescriptor(b + 64, 100), -1);
    EXPECT_EQ(SharedBlockDescriptor(b, 1 << 20), -1);
    int local = 0;
    EXPECT_EQ(SharedBlockDescriptor(&local, 4), -1);
    // The descriptor obtained above was closed separately; freeing the block is a step of its own.
    SharedBlockFree(b);
}

TEST(Channel, MessagesOfTheWrongShapeAreDroppedWithTheirDescriptors) {
    int ends[2];
    ASSERT_EQ(ChannelCreatePair(ends), kNoErr);
    // The baseline includes both channel ends, so any later surplus is a descriptor left over from
    // a dropped message.
    const size_t before = OpenDescriptors();
    ChannelMessage m{};
    int fds[3], n = 0;
    // Too short, too long, more descriptors than taken.
    ASSERT_EQ(send(ends[0], "abc", 3, 0), 3);
    EXPECT_EQ(ChannelReceive(ends[1], &m, fds, 3, &n, 1000), WaitResult::kMalformed);
    char big[40] = {};
    ASSERT_EQ(send(ends[0], big, sizeof(big), 0), 40);
    EXPECT_EQ(ChannelReceive(ends[1], &m, fds, 3, &n, 1000), WaitResult::kMalformed);
    int ev[2] = {EventCreate(0), EventCreate(0)};
    // Two descriptors are sent but the receiver takes one at most, so the message is malformed
    // although its size is right.
    ASSERT_EQ(ChannelSend(ends[0], {1, 2, 3, 4}, ev, 2), kNoErr);
    // The sender may close its copies at once, because the message in flight holds its own
    // references. What could still be open after the receive would be leaked copies.
    CloseFd(&ev[0]);
    CloseFd(&ev[1]);
    EXPECT_EQ(ChannelReceive(ends[1], &m, fds, 1, &n, 1000), WaitResult::kMalformed);
    EXPECT_EQ(OpenDescriptors(), before);
    // A good one, with its descriptor.
    int e = EventCreate(0);
    ASSERT_EQ(ChannelSend(ends[0], {7, 8, 9, -1}, &e, 1), kNoErr);
    ASSERT_EQ(ChannelReceive(ends[1], &m, fds, 1, &n, 1000), WaitResult::kReady);
    EXPECT_EQ(m.kind, 7u);
    EXPECT_EQ(m.value, -1);
    ASSERT_EQ(n, 1);
    CloseFd(&fds[0]);
    CloseFd(&e);
    // Nothing, a wake-up, then the peer's end.
    EXPECT_EQ(ChannelReceive(ends[1], &m, nullptr, 0, nullptr, 20), WaitResult::kTimedOut);
    int wake = EventCreate(1);
    // A timeout of -1 sets no limit, so with an empty channel only the wake event can end this
    // wait.
    EXPECT_EQ(ChannelReceive(ends[1], &m, nullptr, 0, nullptr, -1, wake), WaitResult::kWoken);
    CloseFd(&wake);
    CloseFd(&ends[0]);
    // The closed peer is reported at once as kClosed and not as a timeout.
    EXPECT_EQ(ChannelReceive(ends[1], &m, nullptr, 0, nullptr, 1000), WaitResult::kClosed);
    CloseFd(&ends[1]);
}

TEST(Event, CountsPostsAndWaits) {
    // The event starts at 2, so two waits succeed without waiting and the third times out. One
    // post then allows exactly one more.
    int e = EventCreate(2);
    ASSERT_GE(e, 0);
    EXPECT_EQ(EventWait(e, 0), WaitResult::kReady);
    EXPECT_EQ(EventWait(e, 0), WaitResult::kReady);
    EXPECT_EQ(EventWait(e, 10), WaitResult::kTimedOut);
    ASSERT_EQ(EventPost(e), kNoErr);
    EXPECT_EQ(EventWait(e, -1), WaitResult::kReady);
    int also = EventCreate(1);
    // The first event is at zero and there is no time limit, so the result can come only from the
    // second one.
    EXPECT_EQ(EventWait(e, -1, also), WaitResult::kWoken);
    CloseFd(&also);
    CloseFd(&e);
}

TEST(Lifeline, HangsUpWhenTheClientEndCloses) {
    int ends[2];
    ASSERT_EQ(LifelineCreate(ends), kNoErr);
    int wake = EventCreate(1);
    // The client end is still open, so only the wake event ends this wait. It is drained next, so
    // that the last wait can end by the hang-up alone.
    EXPECT_EQ(LifelineWait(ends[0], wake), WaitResult::kWoken);
    (void)EventWait(wake, 0);
    // A stray byte is no hang-up.
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    // The stray byte is still unread when the end closes. The wait has to get past it and report
    // the hang-up.
    CloseFd(&ends[1]);
    EXPECT_EQ(LifelineWait(ends[0], wake), WaitResult::kClosed);
    CloseFd(&ends[0]);
    CloseFd(&wake);
}

TEST(HelperExecutable, OnlyAbsolutePrivateExecutableFiles) {
    const char* tmp = std::getenv("TMPDIR");
    // The process ID keeps parallel runs apart, and an unset or empty TMPDIR falls back to /tmp.
    const std::string dir =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/zx_ipc_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string file = dir + "/helper";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0);
    close(fd);
    const struct {
        const char* name;
        std::string path;
        mode_t mode;
        bool usable;
    } cases[] = {
        {"private executable", file, 0700, true}, {"group may write", file, 0770, false},
        {"others may write", file, 0702, false},  {"not executable", file, 0600, false},
        {"relative", "helper", 0700, false},      {"a directory", dir, 0700, false},
        {"missing", dir + "/none", 0700, false},
    };
    for (const auto& c : cases) {
        // The mode is applied to the real file even when the case names another path. For the
        // relative, directory and missing cases the file itself is fine, so the path alone must
        // cause the refusal.
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(CheckHelperExecutable(c.path.c_str()) == kNoErr, c.usable) << c.name;
    }
    EXPECT_NE(CheckHelperExecutable(nullptr), kNoErr);
    // The file goes first, because rmdir removes only empty directories.
    unlink(file.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace zx::host
