// The helper's decode loop and output, one wake-up at a time, on a block and a ring in this
// process: decodes, pictures shown again, the limit of pictures waiting for the host, and a
// block whose queues, slots and sizes say what they should not.
#include "decoder/component/fork_helper.h"

#include <gtest/gtest.h>

#include "decoder/component/fork_shared.h"
#include "host/ipc.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

class HelperBench {
public:
    explicit HelperBench(const char* stream) : ring_(kForkRingBytes) {
        s_ = LoadHostStream(SharedStreamPath(stream), kFramingAnnexB);
        block_ = static_cast<DecompressorInstance*>(std::aligned_alloc(4096, 16384));
        std::memset(block_, 0, 16384);
        PictureFormat f{};
        const Bytes sps = Unescape(s_.sps);
        (void)SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &f);
        block_->width = f.codedWidth;
        block_->height = f.codedHeight;
        block_->dstPixelFormat = host::kPixelFormat2vuy;
        block_->dstRowBytes = static_cast<uint32_t>(2 * f.codedWidth + 63) & ~63u;
        bufferBytes_ = static_cast<size_t>(block_->dstRowBytes) * f.codedHeight;
        block_->gammaRatio = kGammaNone;
        host::Handle desc = MakeStreamDescription(host::FourCC("h264"), s_.visibleWidth,
                                                  s_.visibleHeight, MakeAvcC(s_.sps, s_.pps));
        descBytes_ = host::XDMemGetHandleSize(desc);
        std::memcpy(ring_.data(), *desc, descBytes_);
        host::XDMemDisposeHandle(desc);
        write_ = (descBytes_ + 15) & ~15u;
        a_.shared = block_;
        a_.ring = ring_.data();
        a_.ringSize = kForkRingBytes;
        a_.requestEvent = host::EventCreate(0);
        a_.completionEvent = host::EventCreate(0);
    }
    ~HelperBench() {
        HelperSessionClose(session_);
        host::CloseFd(&a_.requestEvent);
        host::CloseFd(&a_.completionEvent);
        std::free(block_);
    }

    Status Open() {
        const Status st = HelperSessionOpen(a_, &session_);
        if (st == Status::kOk) HelperLoopStart(session_);
        return st;
    }
    // Sample k (its first `keep` bytes when given) into the ring and slot k, queued in
    // `state`.
    void Queue(size_t k, uint8_t state = kSlotQueued, uint32_t frameNumber = 0, size_t keep = 0) {
        Bytes sample = s_.samples[k];
        if (keep) sample.resize(keep);
        std::memcpy(ring_.data() + write_, sample.data(), sample.size());
        FrameRecord& slot = block_->slots[k];
        slot = FrameRecord{};
        slot.frameNumber = frameNumber ? frameNumber : static_cast<uint32_t>(k + 1);
        slot.slotIndex = static_cast<uint8_t>(k);
        slot.slotInUse = 1;
        slot.decoded = state;
        slot.dataSize = static_cast<uint32_t>(sample.size());
        slot.dataOffset = write_;
        InitFrameTimeRecord(&slot.time);
        write_ += RingReservation(slot.dataSize);
        QueueIndex(static_cast<uint8_t>(k));
    }
    void QueueIndex(uint8_t index) {
        block_->requestQueue[block_->requestTail] = index;
        block_->requestTail = (block_->requestTail + 1) % kForkQueueEntries;
    }
    void Release(uint8_t index) {
        block_->outputQueue[block_->outputTail] = index;
        block_->outputTail = (block_->outputTail + 1) % kForkQueueEntries;
    }
    bool Wake() { return HelperHandleWakeUp(session_); }
    // Samples 0 to count - 1 queued and decoded one by one.
    bool DecodeEach(size_t count) {
        for (size_t k = 0; k < count; ++k) {
            Queue(k);
            if (!Wake()) return false;
        }
        return true;
    }
    // The picture of slot k, hashed as the corpus lists are; "" when none was written.
    std::string Picture(size_t k, int16_t* status = nullptr) {
        // A buffer of the stream's size, whatever the block says.
        std::vector<uint8_t> buf(bufferBytes_);
        const int16_t st =
            HelperWritePicture(session_, static_cast<uint32_t>(k), buf.data(), buf.size());
        if (status) *status = st;
        if (st != 0 || !block_->slots[k].drawn) return "";
        return Md5Of2vuy(buf.data(), block_->dstRowBytes, s_.visibleWidth, s_.visibleHeight);
    }

    const HostStream& stream() const { return s_; }
    DecompressorInstance* block() { return block_; }
    std::vector<uint8_t>& ring() { return ring_; }

private:
    HostStream s_;
    std::vector<uint8_t> ring_;
    DecompressorInstance* block_ = nullptr;
    uint32_t descBytes_ = 0;
    size_t bufferBytes_ = 0;
    uint32_t write_ = 0;
    HelperAttachment a_;
    HelperSession* session_ = nullptr;
};

TEST(ForkHelper, DecodesQueuedFramesAndWritesTheirPictures) {
    ZX_NEEDS_SHARED();
    HelperBench b("intra_cavlc");
    ASSERT_EQ(b.Open(), Status::kOk);
    EXPECT_EQ(b.block()->decoder, 1u);
    EXPECT_EQ(b.block()->framing, static_cast<int32_t>(kFramingAnnexB));
    EXPECT_EQ(b.block()->helperWidthMbs, 22u);
    const std::vector<std::string> want = ReferenceMd5s("intra_cavlc");
    for (size_t k = 0; k < 3; ++k) {
        b.Queue(k);
        ASSERT_TRUE(b.Wake());
        EXPECT_EQ(b.block()->slots[k].decoded, kSlotDecoded);
        EXPECT_EQ(b.block()->slots[k].status, 0);
        EXPECT_GE(b.block()->slots[k].decodeMs, 1u);
    }
    EXPECT_EQ(b.block()->pendingOutputs, 3);
    EXPECT_EQ(b.block()->lastDecodedFrame, 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(b.Picture(k), want[k]) << "picture " << k;
    EXPECT_EQ(b.block()->pendingOutputs, 0);
    // A stop request ends the loop at its next wake-up.
    b.block()->stopRequest = 1;
    EXPECT_FALSE(b.Wake());
}

TEST(ForkHelper, ShowsAgainWhatItStillHolds) {
    ZX_NEEDS_SHARED();
    HelperBench b("intra_cavlc");
    ASSERT_EQ(b.Open(), Status::kOk);
    b.Queue(0);
    ASSERT_TRUE(b.Wake());
    // The same frame number again: shown from the decoded pictures, not decoded again.
    b.Queue(1, kSlotQueued, 1);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[1].decoded, kSlotDecoded);
    EXPECT_EQ(b.block()->slots[1].skipCode, kSkipNone);
    EXPECT_EQ(b.block()->pendingOutputs, 2);
    // A picture it never had: skipped with code 4.
    b.Queue(2, kSlotShowAgain, 77);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[2].decoded, kSlotIdle);
    EXPECT_EQ(b.block()->slots[2].skipCode, kSkipDependency);
}

TEST(ForkHelper, DecodesNothingWhileTwentyPicturesWait) {
    ZX_NEEDS_SHARED();
    HelperBench b("intra_cavlc");
    ASSERT_EQ(b.Open(), Status::kOk);
    ASSERT_TRUE(b.DecodeEach(20));
    ASSERT_EQ(b.block()->pendingOutputs, 20);
    b.Queue(20);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[20].decoded, kSlotQueued);
    EXPECT_EQ(b.block()->deferredRequests, 1);
    // A release makes room and gives the put-off wake-up back.
    b.Release(0);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[0].slotInUse, 0);
    EXPECT_EQ(b.block()->pendingOutputs, 19);
    EXPECT_EQ(b.block()->deferredRequests, 0);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[20].decoded, kSlotDecoded);
}

// A host that draws on the thread that decodes waits in DecodeBand for the frame put off: it
// is decoded, whether the wait began before the helper looked or after (the client then posts
// the put-off wake-up back).
TEST(ForkHelper, DecodesTheFrameTheHostWaitsForWhileTwentyPicturesWait) {
    ZX_NEEDS_SHARED();
    HelperBench b("intra_cavlc");
    ASSERT_EQ(b.Open(), Status::kOk);
    ASSERT_TRUE(b.DecodeEach(20));
    b.block()->lastDecodeBandFrame = 21;
    b.Queue(20);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[20].decoded, kSlotDecoded);
    EXPECT_EQ(b.block()->deferredRequests, 0);
    b.Queue(21);
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[21].decoded, kSlotQueued);
    EXPECT_EQ(b.block()->deferredRequests, 1);
    b.block()->lastDecodeBandFrame = 22;
    EXPECT_TRUE(TakeDeferredRequest(b.block()));
    EXPECT_FALSE(TakeDeferredRequest(b.block()));
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(b.block()->slots[21].decoded, kSlotDecoded);
    EXPECT_EQ(b.block()->pendingOutputs, 22);
}

// A decode that fails but leaves its picture (concealed where its slice was cut short)
// delivers it, the slot keeping the failure's status. A picture waits for the host once: a
// second release, or a release after its draw, does not count it again.
TEST(ForkHelper, ConcealedPicturesAreDeliveredAndEachWaitsOnce) {
    ZX_NEEDS_SHARED();
    HelperBench b("intra_cavlc");
    ASSERT_EQ(b.Open(), Status::kOk);
    b.Queue(0);
    ASSERT_TRUE(b.Wake());
    b.Queue(1, kSlotQueued, 0, b.stream().samples[1].size() / 2);
    ASSERT_TRUE(b.Wake());
    const FrameRecord& cut = b.block()->slots[1];
    EXPECT_NE(cut.status, 0);
    EXPECT_EQ(cut.skipCode, kSkipNone);
    EXPECT_EQ(cut.decoded, kSlotDecoded);
    EXPECT_EQ(b.block()->pendingOutputs, 2);
    EXPECT_NE(b.Picture(1), "");
    EXPECT_EQ(b.block()->pendingOutputs, 1);
    for (const uint8_t slot : {uint8_t{1}, uint8_t{0}, uint8_t{0}}) {
        b.Release(slot);
        ASSERT_TRUE(b.Wake());
    }
    EXPECT_EQ(b.block()->pendingOutputs, 0);
}

TEST(ForkHelper, BlockThatLiesIsReadWithinBounds) {
    ZX_NEEDS_SHARED();
    HelperBench b("intra_cavlc");
    ASSERT_EQ(b.Open(), Status::kOk);
    DecompressorInstance* blk = b.block();
    // A queue entry naming no slot, a tail beyond the queue, a sample beyond the ring.
    b.QueueIndex(230);
    ASSERT_TRUE(b.Wake());
    b.Queue(0);
    blk->slots[0].dataOffset = kForkRingBytes - 8;
    blk->slots[0].dataSize = 4096;
    ASSERT_TRUE(b.Wake());
    EXPECT_EQ(blk->slots[0].skipCode, kSkipDecodeFailed);
    const uint32_t tail = blk->requestTail;
    blk->requestTail = 150;
    ASSERT_TRUE(b.Wake());
    blk->requestTail = tail;
    blk->outputTail = 999;
    ASSERT_TRUE(b.Wake());
    // A picture written into a buffer its geometry does not fit: refused.
    b.Queue(1);
    blk->outputTail = blk->outputHead;
    ASSERT_TRUE(b.Wake());
    ASSERT_EQ(blk->slots[1].decoded, kSlotDecoded);
    int16_t st = 0;
    const uint32_t pitch = blk->dstRowBytes;
    blk->dstRowBytes = 64;
    EXPECT_EQ(b.Picture(1, &st), "");
    EXPECT_EQ(st, kStatusFieldFrameRefused);
    blk->dstRowBytes = pitch;
    blk->height = 100000;
    EXPECT_EQ(b.Picture(1, &st), "");
    EXPECT_EQ(st, kStatusFieldFrameRefused);
    blk->height = 288;
    EXPECT_EQ(b.Picture(1), ReferenceMd5s("intra_cavlc")[1]);
}

TEST(ForkHelper, DescriptionOutsideTheRingIsRefused) {
    ZX_NEEDS_SHARED();
    const struct {
        uint32_t offset;
        uint32_t size;  // 0: the description's own
    } cases[] = {{kForkRingBytes - 16, 0}, {0, 40}, {0, kForkRingBytes}, {0, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        HelperBench b("intra_cavlc");
        if (c.size) std::memcpy(b.ring().data(), &c.size, 4);
        b.block()->ringDescriptionOffset = c.offset;
        b.block()->decoder = 1;
        EXPECT_NE(b.Open(), Status::kOk) << c.offset << " " << c.size;
        EXPECT_EQ(b.block()->decoder, 0u);
    }
}

}  // namespace
}  // namespace zx::test
