// Multi-picture threading: corpus streams decoded with several pictures in flight against the
// reference MD5s, the slot ring and its hand-over, reference counts of pictures in flight,
// parameter sets changed under pictures in flight, disposal during decoding and the slice
// modes that refuse slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "base/atomics.h"
#include "base/memory.h"
#include "base/picture.h"
#include "bitstream/bit_writer.h"
#include "bitstream/nal.h"
#include "bitstream/ps_writer.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/mpt_loops.h"
#include "decoder/nal_dispatch.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "decoder/slice_decode.h"
#include "tests/support/access_units.h"
#include "tests/support/mpt_decoder.h"
#include "tests/support/slice_edit.h"
#include "tests/support/stream_features.h"
#include "tests/support/stream_files.h"

namespace zx {
namespace {

using test::AccessUnitStream;
using test::AnnexB;
using test::EditSlices;
using test::RewriteSliceStart;

constexpr int32_t kThreadingMpt = test::kThreadingMpt;
using test::MptConfig;
using test::MptDecoder;

AccessUnitStream Load(const std::string& name) {
    AccessUnitStream s;
    EXPECT_TRUE(test::LoadAccessUnitStream(name, &s)) << name;
    return s;
}

bool SlotBusy(DecoderContext* ctx, int32_t k) {
    MutexGuard guard(ctx->mptMutex);
    return ctx->slots[k].busy != 0;
}

int32_t LastSliceStatus(DecoderContext* ctx, int32_t k) {
    MutexGuard guard(ctx->mptMutex);
    return ctx->slots[k].lastSliceStatus;
}

int32_t RefCount(Picture* p) { return LoadAcquire(p->refCount); }

// ---- Creation and disposal of the slots.

TEST(MptCreate, SlotCountDumpRefusalAndFailuresThatUndoEverything) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cabac");
    const auto spsSize = static_cast<uint32_t>(s.sps.size());
    const auto ppsSize = static_cast<uint32_t>(s.pps.size());
    const auto create = [&](DecoderConfig* config, uint8_t dump, DecoderContext** ctx) {
        return JVTLibDecoCreate(ctx, s.sps.data(), &spsSize, 1, s.pps.data(), &ppsSize, 1, config,
                                0, dump);
    };
    DecoderConfig config{};
    config.threadingType = kThreadingMpt;
    config.maxNumberOfInflightPictures = 40;
    DecoderContext* ctx = nullptr;
    ASSERT_EQ(create(&config, 0, &ctx), Status::kOk);
    EXPECT_EQ(config.maxNumberOfInflightPictures, 16);
    EXPECT_EQ(ctx->slotCount, 16);
    EXPECT_EQ(ctx->lastSlot, -1);
    EXPECT_EQ(ctx->pictureDecoder, ctx->slots[0].pictureDecoder);
    EXPECT_EQ(ctx->pipelineThread, nullptr);
    for (int32_t k = 0; k < 16; ++k) EXPECT_NE(ctx->slots[k].thread, nullptr);
    JVTLibDecoDispose(ctx);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(create(&config, 1, &ctx), Status::kParam);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ERROR: dumpDecodeComplexityInfoAndFPS not supported in MPT\n");
    EXPECT_EQ(ctx, nullptr);

    // Every allocation of the creation failing in turn: -108, nothing left (threads joined,
    // memory freed; the leak checker sees the rest).
    config.maxNumberOfInflightPictures = 3;
    Status st = Status::kNoMemory;
    for (uint64_t n = 1; n < 4000 && st != Status::kOk; ++n) {
        (void)FailAllocationAfterForTest(n);
        st = create(&config, 0, &ctx);
        (void)FailAllocationAfterForTest(0);
        if (st != Status::kOk) {
            EXPECT_EQ(st, Status::kNoMemory) << n;
            EXPECT_EQ(ctx, nullptr);
        }
    }
    ASSERT_EQ(st, Status::kOk);
    JVTLibDecoDispose(ctx);
}

// ---- Corpus streams: every picture matches the reference decoder's.

struct StreamCase {
    const char* name;
    int32_t slots;
};

class MptStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Both slice threading modes: the general decoders in wait mode and the macroblock loops, whose
// row passes must have decoded slices (none in the general mode).
TEST_P(MptStreamTest, EveryPictureMatchesTheReference) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load(GetParam().name);
    ASSERT_FALSE(s.md5.empty());
    for (const int32_t mode : {kSliceThreadingGeneralWait, 0}) {
        SCOPED_TRACE("slice threading mode " + std::to_string(mode));
        MptDecoder d(s, {GetParam().slots, mode});
        ASSERT_EQ(d.created(), Status::kOk);
        const bool mbaff = std::strncmp(GetParam().name, "mbaff", 5) == 0;
        const bool multiSlice = test::ReadStreamFeatures(GetParam().name).multiSlice;
        const uint64_t before = MbLoopRowPassSlices();
        const std::vector<std::string> md5 = d.DecodeAll();
        // Frames of macroblock pairs take the general decoder in wait mode in either mode.
        EXPECT_EQ(MbLoopRowPassSlices() > before, mode == 0 && !mbaff);
        ASSERT_EQ(md5.size(), s.md5.size());
        for (size_t i = 0; i < md5.size(); ++i) EXPECT_EQ(md5[i], s.md5[i]) << "picture " << i;
        uint32_t pairs = 0;
        for (int32_t k = 0; k < GetParam().slots; ++k) {
            EXPECT_EQ(LastSliceStatus(d.ctx(), k), 0);
            pairs += WaitModePairCount(d.ctx()->slots[k].pictureDecoder);
            // A second slice-decoder record only where a picture of several slices needs it.
            EXPECT_LE(d.ctx()->slots[k].pictureDecoder->sliceSlotCount, multiSlice ? 2 : 1) << k;
        }
        EXPECT_EQ(pairs > 0, mbaff) << pairs;
        // Only frames of pairs start while the pictures they predict from may still be
        // decoding. Whether one of them is still decoding at that moment is a matter of timing
        // (the pairs' wait-mode count above shows the road), so only the other frames' zero is
        // certain.
        if (!mbaff) {
            EXPECT_EQ(MptEarlyPairPictureCount(d.ctx()), 0u);
        }
    }
}

// P with CAVLC and three slices, CABAC P, B with spatial and with temporal direct (implicit
// and explicit weights), CABAC with four slices, explicit weighted P, non-IDR I pictures with
// leading B pictures, 8x8 transforms, cropping, scaling matrices, constrained intra, SEI, and
// frames of macroblock pairs with CABAC and CAVLC (16 slots: more pictures in flight than the
// stream has references). The 720p stream is left to the runs without the thread checker.
std::vector<StreamCase> CorpusCases() {
    std::vector<StreamCase> cases = {
        {"p_cavlc_slices", 2},  {"p_cavlc_slices", 4},   {"p_cabac", 2},
        {"b_cabac_spatial", 4}, {"b_cabac_temporal", 2}, {"b_cabac_temporal", 4},
        {"b_cavlc", 3},         {"cabac_slices", 4},     {"weightp", 2},
        {"weightb", 4},         {"open_gop", 3},         {"high_8x8", 2},
        {"crop_odd", 4},        {"cqm_jvt", 2},          {"constrained_intra", 2},
        {"hrd_sei", 3},         {"p_cavlc_slices", 16},  {"b_cabac_temporal", 16},
        {"weightb", 16},        {"mbaff_cabac", 2},      {"mbaff_cavlc", 16}};
#if !defined(__SANITIZE_THREAD__)
    cases.push_back({"hd_720p", 4});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Corpus, MptStreamTest, ::testing::ValuesIn(CorpusCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                             return std::string(i.param.name) + "_" + std::to_string(i.param.slots);
                         });

// An unknown slice threading mode.
TEST(MptRefusals, SliceThreadingModesThatRefuseEverySlice) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cavlc_slices");
    MptDecoder d(s, {2, 7});
    ASSERT_EQ(d.created(), Status::kOk);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(d.Decode(0), Status::kOk);
    MptWaitIdle(d.ctx());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(LastSliceStatus(d.ctx(), 0), ToInt(Status::kGeneral));
    // One message per slice (three slices).
    std::string expected;
    for (int i = 0; i < 3; ++i) expected += "This type of threading not supported yet\n";
    EXPECT_EQ(err, expected);
}

// ---- Submission failures: the slot goes back, nothing is left waiting.

TEST(MptSubmission, RefusedSamplesReleaseTheSlot) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cabac");
    MptDecoder d(s, {2});
    ASSERT_EQ(d.created(), Status::kOk);
    std::vector<uint8_t> au = s.Unit(0);
    int32_t poc = 0, complete = 0;
    DecoderContext* ctx = d.ctx();
    // Empty, unframed code 1, unknown code, and a sample of parameter sets only.
    EXPECT_EQ(MptSubmitPicture(1, 0, au.data(), 0, ctx, 0, nullptr, &poc, &complete),
              Status::kGeneral);
    EXPECT_EQ(MptSubmitPicture(1, 1, au.data(), static_cast<uint32_t>(au.size()), ctx, 0, nullptr,
                               &poc, &complete),
              Status::kGeneral);
    EXPECT_EQ(MptSubmitPicture(1, 9, au.data(), static_cast<uint32_t>(au.size()), ctx, 0, nullptr,
                               &poc, &complete),
              Status::kGeneral);
    const uint8_t ppsOnly[] = {0, 0, 0, 1};
    std::vector<uint8_t> ps(ppsOnly, ppsOnly + 4);
    ps.insert(ps.end(), s.pps.begin(), s.pps.end());
    EXPECT_EQ(MptSubmitPicture(1, 0, ps.data(), static_cast<uint32_t>(ps.size()), ctx, 0, nullptr,
                               &poc, &complete),
              Status::kGeneral);
    EXPECT_EQ(ctx->inFlight, 0);
    EXPECT_FALSE(SlotBusy(ctx, 0));
    EXPECT_FALSE(SlotBusy(ctx, 1));
    // The decoder goes on normally.
    ASSERT_EQ(MptSubmitPicture(1, 0, au.data(), static_cast<uint32_t>(au.size()), ctx, 0, nullptr,
                               &poc, &complete),
              Status::kOk);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(d.Output(0), s.md5[0]);
}

// ---- Ordering: a gate holds a worker inside its picture.

// Holds the row-progress mutex of a picture: its worker stops at its first published row (the
// submission itself never takes it).
class RowGate {
public:
    explicit RowGate(Picture* p) : p_(p) { (void)MutexLock(p_->rowProgress.mutex); }
    ~RowGate() { Open(); }
    RowGate(const RowGate&) = delete;
    RowGate& operator=(const RowGate&) = delete;
    void Open() {
        if (p_) (void)MutexUnlock(p_->rowProgress.mutex);
        p_ = nullptr;
    }

private:
    Picture* p_;
};

bool WaitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// With one picture in the pool at creation, the first IDR picture takes it.
Picture* FirstPoolPicture(DecoderContext* ctx) { return ctx->picturePool.all[0]; }

TEST(MptOrdering, SlotsAreTakenInTurnAndTheThirdWaitsForSlotZero) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("intra_cavlc");
    MptDecoder d(s, {2, kSliceThreadingGeneralWait, 1});
    ASSERT_EQ(d.created(), Status::kOk);
    DecoderContext* ctx = d.ctx();
    Picture* first = FirstPoolPicture(ctx);
    RowGate gate(first);
    ASSERT_EQ(d.Decode(0), Status::kOk);  // slot 0, held at its first row
    ASSERT_EQ(d.Decode(1), Status::kOk);  // slot 1, intra: finishes on its own
    ASSERT_TRUE(WaitUntil([&] { return !SlotBusy(ctx, 1); }));
    EXPECT_TRUE(SlotBusy(ctx, 0));
    EXPECT_TRUE(MptPictureInFlight(ctx, 1));
    EXPECT_FALSE(MptPictureInFlight(ctx, 2));
    // The host's wait for the next submission's slot waits for the same slot as the submission.
    bool waited = false;
    bool returned = false;
    std::thread third([&] {
        MptWaitNextSlot(ctx);
        StoreRelease(waited, true);
        EXPECT_EQ(d.Decode(2), Status::kOk);
        StoreRelease(returned, true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(LoadAcquire(waited));  // slot 1 is free, but slot 0 is next in turn
    EXPECT_FALSE(LoadAcquire(returned));
    gate.Open();
    third.join();
    EXPECT_TRUE(LoadAcquire(waited));
    EXPECT_TRUE(LoadAcquire(returned));
    EXPECT_FALSE(MptPictureInFlight(ctx, 1));
    EXPECT_EQ(ctx->lastSlot, 0);
    EXPECT_EQ(ctx->slots[0].picture->pictureId, 3u);
    // In turn even when both are free.
    MptWaitIdle(ctx);
    ASSERT_EQ(d.Decode(3), Status::kOk);
    EXPECT_EQ(ctx->lastSlot, 1);
    MptWaitIdle(ctx);
    for (size_t u = 0; u < 4; ++u) EXPECT_EQ(d.Output(u), s.md5[u]) << u;
}

// The host's wait for a due picture gives way to the next submission once that submission's
// slot is idle, and ends at once for a picture already decoded.
TEST(MptOrdering, AWaitForAPictureEndsWhenTheNextSlotIsIdle) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("intra_cavlc");
    for (const int32_t slots : {2, 3}) {
        SCOPED_TRACE(std::to_string(slots) + " slots");
        MptDecoder d(s, {slots, kSliceThreadingGeneralWait, 1});
        ASSERT_EQ(d.created(), Status::kOk);
        DecoderContext* ctx = d.ctx();
        RowGate gate(FirstPoolPicture(ctx));
        ASSERT_EQ(d.Decode(0), Status::kOk);  // slot 0, held at its first row
        ASSERT_EQ(d.Decode(1), Status::kOk);  // slot 1, intra: finishes on its own
        ASSERT_TRUE(WaitUntil([&] { return !SlotBusy(ctx, 1); }));
        EXPECT_TRUE(MptWaitPictureOrSlot(ctx, 2));  // decoded
        if (slots == 3) {
            // Slot 2 is next and idle: the wait for the held picture gives way at once.
            EXPECT_FALSE(MptWaitPictureOrSlot(ctx, 1));
            gate.Open();
        } else {
            // Slot 0 is next: the wait lasts until the held picture is done.
            bool returned = false, done = false;
            std::thread waiter([&] {
                done = MptWaitPictureOrSlot(ctx, 1);
                StoreRelease(returned, true);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(LoadAcquire(returned));
            gate.Open();
            waiter.join();
            EXPECT_TRUE(done);
        }
        MptWaitIdle(ctx);
        for (size_t u = 0; u < 2; ++u) EXPECT_EQ(d.Output(u), s.md5[u]) << u;
    }
}

TEST(MptOrdering, AReferenceStaysCountedWhileItsReaderDecodes) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cabac");
    MptDecoder d(s, {2, kSliceThreadingGeneralWait, 1});
    ASSERT_EQ(d.created(), Status::kOk);
    DecoderContext* ctx = d.ctx();
    Picture* idr = FirstPoolPicture(ctx);
    RowGate gate(idr);
    ASSERT_EQ(d.Decode(0), Status::kOk);  // the IDR picture, held in slot 0
    ASSERT_EQ(d.Decode(1), Status::kOk);  // a P picture in slot 1, reading it
    // Held by both slots: its own and its reader's.
    EXPECT_GE(RefCount(idr), 2);
    {
        MutexGuard guard(ctx->mptMutex);
        const MptSlot& reader = ctx->slots[1];
        EXPECT_NE(std::find(reader.held, reader.held + reader.heldCount, idr),
                  reader.held + reader.heldCount);
    }
    EXPECT_TRUE(SlotBusy(ctx, 1));  // the reader waits for the gated rows
    gate.Open();
    MptWaitIdle(ctx);
    EXPECT_EQ(RefCount(idr), 0);
    EXPECT_EQ(d.Output(0), s.md5[0]);
    EXPECT_EQ(d.Output(1), s.md5[1]);
}

// A PPS that changes while a picture is in flight leaves that picture alone.
TEST(MptOrdering, PicturesInFlightKeepTheirParameterSets) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cabac");
    // Three slots: the parameter-set sample takes the third while two pictures are in flight.
    MptDecoder d(s, {3, kSliceThreadingGeneralWait, 1});
    ASSERT_EQ(d.created(), Status::kOk);
    DecoderContext* ctx = d.ctx();
    // The same PPS id with other chroma QP offsets and entropy coding.
    PpsRecord pps = ctx->parameterSets.pps[0];
    pps.chroma_qp_index_offset += 6;
    pps.second_chroma_qp_index_offset += 6;
    pps.entropy_coding_mode_flag = 0;
    pps.pic_init_qp_minus26 += 3;
    std::vector<uint8_t> rbsp(1024, 0);
    BitWriter w;
    BitWriterInit(rbsp.data(), &w);
    ASSERT_EQ(WritePps(&pps, 0, 100, &w), Status::kOk);
    FlushPending(w);
    const auto rbspSize = static_cast<uint32_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0);
    std::vector<uint8_t> sample(4 + rbspSize * 2 + 8);
    sample.resize(NalToAnnexB(rbsp.data(), rbspSize, sample.data()));
    {
        // The P picture's worker waits for the gated IDR picture before its slices start.
        RowGate gate(FirstPoolPicture(ctx));
        ASSERT_EQ(d.Decode(0), Status::kOk);
        ASSERT_EQ(d.Decode(1), Status::kOk);
        int32_t poc = 0, complete = 0;
        // Parsed into the live store; no slice.
        EXPECT_EQ(MptSubmitPicture(99, 0, sample.data(), static_cast<uint32_t>(sample.size()), ctx,
                                   0, nullptr, &poc, &complete),
                  Status::kGeneral);
        EXPECT_EQ(ctx->parameterSets.pps[0].chroma_qp_index_offset, pps.chroma_qp_index_offset);
    }
    MptWaitIdle(ctx);
    EXPECT_EQ(d.Output(0), s.md5[0]);
    EXPECT_EQ(d.Output(1), s.md5[1]);
}

TEST(MptOrdering, DisposalWaitsForThePictureBeingDecoded) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("intra_cavlc");
    MptDecoder d(s, {2, kSliceThreadingGeneralWait, 1});
    ASSERT_EQ(d.created(), Status::kOk);
    Picture* first = FirstPoolPicture(d.ctx());
    bool opened = false;
    bool locked = false;
    std::thread holder([&] {
        RowGate gate(first);
        StoreRelease(locked, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        StoreRelease(opened, true);
    });
    ASSERT_TRUE(WaitUntil([&] { return LoadAcquire(locked); }));
    ASSERT_EQ(d.Decode(0), Status::kOk);
    d.Dispose();
    EXPECT_TRUE(LoadAcquire(opened));
    holder.join();
}

// ---- A switching slice among the slices of a picture.

// An SP slice with the P slice's syntax otherwise.
std::vector<uint8_t> AsSwitchingSlice(const std::vector<uint8_t>& escapedNal) {
    return RewriteSliceStart(escapedNal, -1, 8);
}

Status DecodeSample(MptDecoder& d, uint32_t id, std::vector<uint8_t> sample) {
    FrameTimeRecord time{2147483647, 1, 65536};
    return JVTLibDecoDecodeFrame(id, kFramingAnnexB, static_cast<uint32_t>(sample.size()), &time,
                                 sample.data(), d.ctx(), 0);
}

bool WaitIdleBounded(DecoderContext* ctx) {
    return WaitUntil([ctx] {
        MutexGuard guard(ctx->mptMutex);
        return ctx->inFlight == 0;
    });
}

TEST(MptRefusals, ASwitchingSliceFailsAloneAndTheOthersDecode) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cavlc_slices");
    MptDecoder d(s, {2});
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.Decode(0), Status::kOk);
    int slices = 0;
    std::vector<uint8_t> sample = EditSlices(
        s, 1,
        [](int k, const std::vector<uint8_t>& unit) {
            return k == 1 ? AsSwitchingSlice(unit) : AnnexB(unit);
        },
        &slices);
    ASSERT_EQ(slices, 3);
    ASSERT_EQ(DecodeSample(d, 2, sample), Status::kOk);
    MptWaitIdle(d.ctx());
    EXPECT_EQ(LastSliceStatus(d.ctx(), 1), ToInt(Status::kGeneral));
    // The picture is finished and handed out; later pictures decode.
    EXPECT_NE(d.Output(1), "");
    ASSERT_EQ(d.Decode(2), Status::kOk);
    MptWaitIdle(d.ctx());
    EXPECT_EQ(LastSliceStatus(d.ctx(), 0), 0);
}

// An in-band SPS of another picture size is refused with its sample, as on the one-picture
// road: the buffers, the pool and the output keep the first SPS's size.
TEST(MptRefusals, AnSpsOfAnotherSizeIsRefusedWithItsSample) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cabac");
    MptDecoder d(s, {2});
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.Decode(0), Status::kOk);
    // SPS 0 of the 1280x720 stream ahead of a picture of the 352x288 one.
    const AccessUnitStream other = Load("hd_720p");
    std::vector<uint8_t> sample(2 * other.sps.size() + 8);
    sample.resize(
        NalToAnnexB(other.sps.data(), static_cast<uint32_t>(other.sps.size()), sample.data()));
    const std::vector<uint8_t> au = s.Unit(1);
    sample.insert(sample.end(), au.begin(), au.end());
    const int32_t widthBefore = d.ctx()->parameterSets.sps[0].pic_width_in_mbs_minus1;
    EXPECT_EQ(DecodeSample(d, 2, sample), Status::kUnsupported);
    MptWaitIdle(d.ctx());
    EXPECT_EQ(d.ctx()->parameterSets.sps[0].pic_width_in_mbs_minus1, widthBefore);
    EXPECT_EQ(d.Output(0), s.md5[0]);
}

// ---- Pictures of many slices.

// One slice per macroblock (3,600 a picture): each slot keeps two slice-decoder records and
// one entry of taken lists whatever the slice count (the slices share their lists) and the
// thread count, and every picture matches the reference. A record per slice made such pictures
// cost ~100 KB a slice for each picture in flight; a record per thread in every slot grew with
// the square of the thread count.
TEST(MptManySlices, SliceRecordsDoNotGrowWithTheSliceCount) {
    ZX_NEEDS_SHARED();
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "left to the runs without the thread checker";
#endif
    AccessUnitStream s = Load("camera_720p_slice_per_mb");
    ASSERT_FALSE(s.md5.empty());
    // Its first access units and the pictures they give, enough for three slots.
    constexpr size_t kUnits = 5;
    ASSERT_GE(s.units.size(), kUnits);
    s.units.resize(kUnits);
    s.fieldPair.resize(kUnits);
    std::vector<size_t> order;
    std::vector<std::string> md5s;
    for (size_t i = 0; i < s.displayOrder.size(); ++i) {
        if (s.displayOrder[i] >= kUnits) continue;
        order.push_back(s.displayOrder[i]);
        md5s.push_back(s.md5[i]);
    }
    s.displayOrder = order;
    s.md5 = md5s;
    MptConfig config{3, 0};
    config.threads = 8;
    MptDecoder d(s, config);
    ASSERT_EQ(d.created(), Status::kOk);
    const std::vector<std::string> md5 = d.DecodeAll();
    ASSERT_EQ(md5.size(), s.md5.size());
    for (size_t i = 0; i < md5.size(); ++i) EXPECT_EQ(md5[i], s.md5[i]) << "picture " << i;
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(d.ctx()->slots[k].pictureDecoder->sliceSlotCount, 2) << k;
        EXPECT_LE(d.ctx()->slots[k].sliceListCapacity, 4u) << k;
    }
}

// ---- Pictures left incomplete by their slices never hold up their readers.

// Only the first of three slices: the finishing pass conceals and completes the rest.
TEST(MptIncomplete, SlicesThatStopEarlyAreCompletedByTheFinishingPass) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cavlc_slices");
    MptDecoder d(s, {2});
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.Decode(0), Status::kOk);
    int slices = 0;
    std::vector<uint8_t> sample = EditSlices(
        s, 1,
        [](int k, const std::vector<uint8_t>& unit) {
            return k == 0 ? AnnexB(unit) : std::vector<uint8_t>{};
        },
        &slices);
    ASSERT_EQ(DecodeSample(d, 2, sample), Status::kOk);
    ASSERT_TRUE(WaitIdleBounded(d.ctx()));
    EXPECT_EQ(LastSliceStatus(d.ctx(), 1), 0);
    Picture* partial = d.ctx()->slots[1].picture;
    EXPECT_EQ(RowProgressValue(&partial->rowProgress), kRowsComplete);
    // Its reader (in slot 0) decodes.
    ASSERT_EQ(d.Decode(2), Status::kOk);
    ASSERT_TRUE(WaitIdleBounded(d.ctx()));
    EXPECT_NE(d.Output(1), "");
    EXPECT_NE(d.Output(2), "");
}

// The last slice moved near the picture's end: its data runs past the last macroblock and
// the slice fails with -88; the picture is concealed, completed and published all the same.
TEST(MptIncomplete, FailingSlicesStillCompleteThePicture) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cavlc_slices");
    MptDecoder d(s, {2});
    ASSERT_EQ(d.created(), Status::kOk);
    ASSERT_EQ(d.Decode(0), Status::kOk);
    const int64_t lastMb = (s.codedWidth / 16) * (s.codedHeight / 16) - 1;
    int slices = 0;
    std::vector<uint8_t> sample = EditSlices(
        s, 1,
        [lastMb](int k, const std::vector<uint8_t>& unit) {
            return k == 2 ? RewriteSliceStart(unit, lastMb - 10, -1) : AnnexB(unit);
        },
        &slices);
    ASSERT_EQ(slices, 3);
    ASSERT_EQ(DecodeSample(d, 2, sample), Status::kOk);
    ASSERT_TRUE(WaitIdleBounded(d.ctx()));
    EXPECT_EQ(LastSliceStatus(d.ctx(), 1), ToInt(Status::kSliceOverrun));
    EXPECT_EQ(RowProgressValue(&d.ctx()->slots[1].picture->rowProgress), kRowsComplete);
    ASSERT_EQ(d.Decode(2), Status::kOk);
    ASSERT_TRUE(WaitIdleBounded(d.ctx()));
    EXPECT_NE(d.Output(2), "");
}

// Slices of picture 1 of p_cavlc_slices (starts 0, 132 and 264) moved or dropped: a slice that
// runs into the next slice's first macroblock or past the picture fails with -88, a gap before
// a slice is concealed. The macroblock loops give the general decoders' statuses and the
// single-picture road's pictures, and complete the edited picture for its readers.
TEST(MptIncomplete, MovedAndLostSlicesOnTheLoopsAsOnTheGeneralDecoders) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cavlc_slices");
    const int64_t lastMb = (s.codedWidth / 16) * (s.codedHeight / 16) - 1;
    struct Case {
        const char* name;
        int slice;
        int64_t firstMb;  // -2: the slice is dropped
        int32_t status;
    };
    const Case cases[] = {
        {"slice 1 five macroblocks early: slice 0 runs into it", 1, 127,
         ToInt(Status::kSliceOverrun)},
        {"slice 1 eight macroblocks late: a gap before it, and it runs into slice 2", 1, 140,
         ToInt(Status::kSliceOverrun)},
        {"slice 1 lost", 1, -2, 0},
        {"slice 2 near the end: it runs past the picture", 2, lastMb - 10,
         ToInt(Status::kSliceOverrun)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int slices = 0;
        std::vector<uint8_t> sample = EditSlices(
            s, 1,
            [&c](int k, const std::vector<uint8_t>& unit) {
                if (k != c.slice) return AnnexB(unit);
                return c.firstMb == -2 ? std::vector<uint8_t>{}
                                       : RewriteSliceStart(unit, c.firstMb, -1);
            },
            &slices);
        ASSERT_EQ(slices, 3);
        std::vector<std::string> want;
        {
            MptDecoder d(s, {1, 1, 0, 1, 0});
            ASSERT_EQ(d.created(), Status::kOk);
            ASSERT_EQ(d.Decode(0), Status::kOk);
            EXPECT_EQ(ToInt(DecodeSample(d, 2, sample)), c.status) << "one picture at a time";
            for (size_t u = 2; u < 6; ++u) ASSERT_EQ(d.Decode(u), Status::kOk);
            for (size_t u = 0; u < 6; ++u) want.push_back(d.Output(u));
        }
        for (const int32_t mode : {kSliceThreadingGeneralWait, 0}) {
            SCOPED_TRACE("slice threading mode " + std::to_string(mode));
            MptDecoder d(s, {2, mode});
            ASSERT_EQ(d.created(), Status::kOk);
            ASSERT_EQ(d.Decode(0), Status::kOk);
            ASSERT_EQ(DecodeSample(d, 2, sample), Status::kOk);
            ASSERT_TRUE(WaitIdleBounded(d.ctx()));
            EXPECT_EQ(LastSliceStatus(d.ctx(), 1), c.status);
            EXPECT_EQ(RowProgressValue(&d.ctx()->slots[1].picture->rowProgress), kRowsComplete);
            for (size_t u = 2; u < 6; ++u) ASSERT_EQ(d.Decode(u), Status::kOk);
            ASSERT_TRUE(WaitIdleBounded(d.ctx()));
            std::vector<std::string> got;
            for (size_t u = 0; u < 6; ++u) got.push_back(d.Output(u));
            if (mode == 0) {
                EXPECT_EQ(got, want);
            }
        }
        for (const std::string& md5 : want) EXPECT_NE(md5, "");
    }
}

// The private sample copy cannot be allocated: -108, the slot goes back.
TEST(MptSubmission, ASampleCopyThatCannotBeAllocatedIsRefused) {
    ZX_NEEDS_SHARED();
    const AccessUnitStream s = Load("p_cabac");
    MptDecoder d(s, {2});
    ASSERT_EQ(d.created(), Status::kOk);
    std::vector<uint8_t> au = s.Unit(0);
    int32_t poc = 0, complete = 0;
    // The copy is the submission's first allocation.
    (void)FailAllocationAfterForTest(1);
    const Status st = MptSubmitPicture(1, 0, au.data(), static_cast<uint32_t>(au.size()), d.ctx(),
                                       0, nullptr, &poc, &complete);
    (void)FailAllocationAfterForTest(0);
    EXPECT_EQ(st, Status::kNoMemory);
    EXPECT_EQ(d.ctx()->inFlight, 0);
    ASSERT_EQ(d.Decode(0), Status::kOk);
    EXPECT_EQ(d.Output(0), s.md5[0]);
}

}  // namespace
}  // namespace zx
