// Reference-row waits against a writer thread: the wait never returns before the row it needs
// is published and loses no wake-up, a complete picture is read without the lock, and the
// waiting frame drivers (slice-context and row-record forms), reconstructing macroblocks whose
// vectors reach rows not yet published (far above and below the picture included), store what
// they store on the complete reference; the waiting field drivers likewise on frame-coded and
// field-coded reference frames.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/picture.h"
#include "base/row_progress.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/ref_wait.h"
#include "decoder/zero_motion_wait.h"
#include "tests/kernels/kernel_check.h"
#include "tests/support/inter_scenario.h"

namespace zx {
namespace {

// Rows published with lags between stores; the reader waits for random rows and checks, after
// every return, the value and the payload written before it.
TEST(ReferenceWaitThreads, NeverReturnsEarlyAndLosesNoWakeUp) {
    constexpr int kRows = 40;
    for (const int32_t spin : {0, 1, 4}) {
        for (const int lag : {0, 1, 3, 5}) {
            RowProgress p{};
            ASSERT_EQ(RowProgressCreate(&p), Status::kOk);
            std::vector<int> payload(kRows + 2, 0);
            for (int round = 0; round < 25; ++round) {
                RowProgressReset(&p, kRowsNone);
                std::fill(payload.begin(), payload.end(), 0);
                std::thread writer([&] {
                    for (int r = 0; r < kRows; ++r) {
                        payload[static_cast<size_t>(r)] = round + 1;
                        if (lag > 0 && r % lag == 0) std::this_thread::yield();
                        RowProgressPublish(&p, r);
                    }
                    RowProgressComplete(&p);
                });
                std::mt19937 rng(static_cast<uint32_t>(round * 31 + lag));
                for (int k = 0; k < 8; ++k) {
                    const int32_t needed = static_cast<int32_t>(rng() % kRows);
                    WaitForRowProgress(&p, needed, spin);
                    ASSERT_GE(RowProgressValue(&p), needed);
                    ASSERT_EQ(payload[static_cast<size_t>(needed)], round + 1);
                }
                WaitForRowProgress(&p, kRowsComplete, spin);
                writer.join();
            }
            RowProgressDestroy(&p);
        }
    }
}

// With a positive spin threshold a complete picture is read without the lock: the wait returns
// while another thread holds the picture's mutex.
TEST(ReferenceWaitThreads, CompletePictureTakesNoLock) {
    RowProgress p{};
    ASSERT_EQ(RowProgressCreate(&p), Status::kOk);
    RowProgressReset(&p, kRowsComplete);
    for (const int32_t spin : {1, 4}) {
        MutexLock(p.mutex);
        std::atomic<bool> done{false};
        std::thread reader([&] {
            WaitForRowProgress(&p, 1000, spin);
            done.store(true);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        const bool returned = done.load();
        MutexUnlock(p.mutex);
        reader.join();
        EXPECT_TRUE(returned) << spin;
    }
    RowProgressDestroy(&p);
}

// A decoding thread as the writer of a reference, as late as the decoder's writers may be: row
// r is written but for its last four luma lines and last two chroma lines (which deblocking
// the next row may still change), with the borders of the lines it writes, and then r - 1 is
// published; the whole picture, its bottom
// border and kRowsComplete come last.
class ProgressiveReference {
public:
    ProgressiveReference(Picture* ref, const std::vector<uint8_t>& finalBytes)
        : ref_(ref), final_(finalBytes) {}

    void Poison(std::mt19937& rng) {
        PictureBuffer& b = ref_->pictureBuffer;
        for (uint32_t i = 0; i < b.bufferSize; ++i) b.buffer[i] = static_cast<uint8_t>(rng());
        RowProgressReset(&ref_->rowProgress, kRowsNone);
    }

    void Run() {
        const PictureBuffer& b = ref_->pictureBuffer;
        const auto rows = static_cast<int32_t>(b.height / 16);
        for (int32_t r = 0; r < rows; ++r) {
            CopyLumaLines(r == 0 ? -20 : 16 * r - 4, 16 * r + 12);
            CopyChromaLines(r == 0 ? -8 : 8 * r - 2, 8 * r + 6);
            RowProgressPublish(&ref_->rowProgress, r - 1);
            std::this_thread::yield();
        }
        CopyLumaLines(16 * rows - 4, 16 * rows + 20);
        CopyChromaLines(8 * rows - 2, 8 * rows + 8);
        RowProgressComplete(&ref_->rowProgress);
    }

private:
    // Lines [y0, y1) with their left and right borders, from the final picture.
    void CopyLumaLines(int32_t y0, int32_t y1) {
        const PictureBuffer& b = ref_->pictureBuffer;
        CopyLines(b.lumaOrigin, b.lumaStride, b.width, 32, y0, y1);
    }
    void CopyChromaLines(int32_t y0, int32_t y1) {
        const PictureBuffer& b = ref_->pictureBuffer;
        CopyLines(b.chromaOrigin, b.chromaStride, b.chromaWidth, 16, y0, y1);
    }
    void CopyLines(uint8_t* origin, uint32_t stride, uint32_t width, uint32_t side, int32_t y0,
                   int32_t y1) {
        uint8_t* base = ref_->pictureBuffer.buffer;
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t* line = origin + static_cast<ptrdiff_t>(y) * stride - side;
            const size_t at = static_cast<size_t>(line - base);
            std::memcpy(line, final_.data() + at, width + 2 * side);
        }
    }

    Picture* ref_;
    const std::vector<uint8_t>& final_;
};

TEST(ReferenceWaitThreads, WaitingDriversMatchTheCompleteReference) {
    test::InterScenario s(64, 64, 1);
    ASSERT_TRUE(s.ok());
    std::mt19937 rng(test::KernelSeed());
    s.FillReferences(rng, test::ReferenceContent::kRandom);
    Picture* ref = s.reference(0);
    const std::vector<uint8_t> finalBytes(
        ref->pictureBuffer.buffer, ref->pictureBuffer.buffer + ref->pictureBuffer.bufferSize);
    ProgressiveReference writer(ref, finalBytes);

    // Macroblocks of every row, with vectors into rows not yet published: far above the first
    // rows, far below the last, and one or two rows down.
    struct Mb {
        uint32_t mbX, mbY;
        int16_t mvx, mvy;
        bool bi;
    };
    const Mb mbs[] = {{0, 0, -3, -4000, false}, {1, 0, 5, -130, true}, {2, 1, -7, 18, false},
                      {3, 1, 2, 4000, true},    {0, 2, 9, 37, true},   {1, 3, -1, 32767, false},
                      {2, 3, 6, -70, true},     {3, 2, -13, 66, false}};
    using Driver = int32_t (*)(test::InterScenario&, int32_t spin);
    const Driver drivers[] = {
        [](test::InterScenario& sc, int32_t spin) {
            return ReconInterSse2CtxFrameNoWpWait(sc.ctx(), sc.lumaResidual(), sc.chromaResidual(),
                                                  spin);
        },
        [](test::InterScenario& sc, int32_t spin) {
            return ReconInterSse2CtxFrameWpWait(sc.ctx(), sc.lumaResidual(), sc.chromaResidual(),
                                                spin);
        },
        [](test::InterScenario& sc, int32_t) {
            sc.RenderRecord(false);
            return ReconInterSse2RecFrameNoWpWait(sc.record(), sc.work());
        },
        [](test::InterScenario& sc, int32_t) {
            sc.RenderRecord(false);
            return ReconInterSse2RecFrameWpWait(sc.record(), sc.work(), sc.ctx());
        },
    };
    for (const Driver drive : drivers) {
        // Each macroblock on the complete reference, then while the writer runs.
        std::vector<std::vector<uint8_t>> expected;
        const auto setUp = [&](const Mb& m) {
            s.Draw(rng, test::InterCase{"Whole", m.bi ? 258 : 256, m.bi ? 6 : 4, 3, 0, 0});
            s.ctx()->mbX = m.mbX;
            s.ctx()->mbY = m.mbY;
            for (uint32_t i = 0; i < s.pred().partCount; ++i) {
                PartitionRecord& p = s.pred().parts[i];
                p.refIdxL0 = p.predCode == kPredL1 ? kRefIdxUnused : 0;
                p.refIdxL1 = p.predCode == kPredL0 ? kRefIdxUnused : 0;
                PartitionRecord& mv = s.motion()[i];
                mv.refIdxL0 = p.refIdxL0;
                mv.refIdxL1 = p.refIdxL1;
                mv.mvL0[0] = m.mvx;
                mv.mvL0[1] = m.mvy;
                mv.mvL1[0] = static_cast<int16_t>(-m.mvx);
                mv.mvL1[1] = static_cast<int16_t>(m.mvy / 2);
            }
        };
        std::mt19937 draws(7);
        rng = draws;
        for (const Mb& m : mbs) {
            setUp(m);
            ASSERT_EQ(drive(s, 0), 0);
            expected.push_back(s.CurrentBytes());
        }
        for (int round = 0; round < 12; ++round) {
            const int32_t spin = round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : 4;
            std::mt19937 poison(static_cast<uint32_t>(round));
            writer.Poison(poison);
            rng = draws;
            std::thread decoding([&] { writer.Run(); });
            for (size_t k = 0; k < std::size(mbs); ++k) {
                setUp(mbs[k]);
                ASSERT_EQ(drive(s, spin), 0);
                EXPECT_EQ(s.CurrentBytes(), expected[k]) << "round " << round << " mb " << k;
            }
            decoding.join();
        }
    }
}

// A zero-motion macroblock of row 0 reads lines up to 18 of its references (value 0): it waits
// while nothing is published, and a bi-predicted one waits for list 0 before list 1.
TEST(ReferenceWaitThreads, ZeroMotionMacroblockWaitsForItsRow) {
    test::InterScenario s(48, 48, 2);
    ASSERT_TRUE(s.ok());
    std::mt19937 rng(test::KernelSeed());
    s.FillReferences(rng);
    s.Draw(rng, test::InterCase{"Whole", 256, 6, 0, 0, 1});
    s.ctx()->mbX = 0;
    s.ctx()->mbY = 0;
    s.RenderRecord(false);
    PartitionRecord& p = s.record()->rowPartitions[0];
    std::memset(p.mvL0, 0, sizeof p.mvL0);
    std::memset(p.mvL1, 0, sizeof p.mvL1);
    p.refIdxL0 = 0;
    p.refIdxL1 = 0;
    Picture* l0 = s.ctx()->refList0[0];
    Picture* l1 = s.ctx()->refList1[0];
    ASSERT_NE(l0, l1);
    RowProgressReset(&l0->rowProgress, kRowsNone);
    RowProgressReset(&l1->rowProgress, kRowsNone);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        PredictZeroMotionMbWaitFrame(s.record(), s.work());
        done.store(true);
    });
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    settle();
    EXPECT_FALSE(done.load());
    RowProgressPublish(&l1->rowProgress, 0);  // list 1 first: the reader still waits on list 0
    settle();
    EXPECT_FALSE(done.load());
    RowProgressPublish(&l0->rowProgress, 0);
    reader.join();
    EXPECT_TRUE(done.load());
    RowProgressReset(&l0->rowProgress, kRowsComplete);
    RowProgressReset(&l1->rowProgress, kRowsComplete);
}

// The decoding thread of the reference frame of a field scenario: a frame-coded frame row by
// row in frame lines, publishing r - 1 on its frame record only (as the macroblock loops do)
// after row r but for the row's last four luma lines and last two chroma lines; a field pair one
// field after the other, each in its own lines and on its own record. Borders and the rest
// come last, then completion.
class FieldReferenceWriter {
public:
    FieldReferenceWriter(Picture* first, Picture* second, bool fieldCoded,
                         const std::vector<uint8_t>& finalBytes)
        : first_(first), second_(second), fieldCoded_(fieldCoded), final_(finalBytes) {}

    void Poison(std::mt19937& rng) {
        PictureBuffer& b = first_->pictureBuffer;
        for (uint32_t i = 0; i < b.bufferSize; ++i) b.buffer[i] = static_cast<uint8_t>(rng());
        RowProgressReset(&first_->rowProgress, kRowsNone);
        RowProgressReset(&second_->rowProgress, kRowsNone);
    }

    void Run() {
        const PictureBuffer& b = first_->pictureBuffer;
        const auto frameRows = static_cast<int32_t>(b.baseHeight / (fieldCoded_ ? 8 : 16));
        if (!fieldCoded_) {
            Write(0, 1, frameRows, {first_, nullptr});
            return;
        }
        Write(b.ownParity, 2, frameRows / 2, {first_, nullptr});
        Write(1 - b.ownParity, 2, frameRows / 2, {second_, nullptr});
    }

private:
    // The lines of one addressing (first line `line`, `step` frame lines apart) of `rows`
    // macroblock rows, published on the records.
    void Write(uint32_t line, uint32_t step, int32_t rows, std::array<Picture*, 2> records) {
        const PictureBuffer& b = first_->pictureBuffer;
        uint8_t* luma = b.lumaOrigin + line * b.lumaStride;
        uint8_t* chroma = b.chromaOrigin + line * b.chromaStride;
        const uint32_t lp = step * b.lumaStride, cp = step * b.chromaStride;
        const auto publish = [&](int32_t v) {
            for (Picture* p : records) {
                if (p) RowProgressPublish(&p->rowProgress, v);
            }
        };
        for (int32_t r = 0; r < rows; ++r) {
            CopyLines(luma, lp, b.width, 32, r == 0 ? -20 : 16 * r - 4, 16 * r + 12);
            CopyLines(chroma, cp, b.chromaWidth, 16, r == 0 ? -8 : 8 * r - 2, 8 * r + 6);
            publish(r - 1);
            std::this_thread::yield();
        }
        CopyLines(luma, lp, b.width, 32, 16 * rows - 4, 16 * rows + 20);
        CopyLines(chroma, cp, b.chromaWidth, 16, 8 * rows - 2, 8 * rows + 8);
        publish(kRowsComplete);
    }
    void CopyLines(uint8_t* origin, uint32_t pitch, uint32_t width, uint32_t side, int32_t y0,
                   int32_t y1) {
        uint8_t* base = first_->pictureBuffer.buffer;
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t* at = origin + static_cast<ptrdiff_t>(y) * pitch - side;
            const auto off = static_cast<size_t>(at - base);
            std::memcpy(at, final_.data() + off, width + 2 * side);
        }
    }

    Picture* first_;
    Picture* second_;
    bool fieldCoded_;
    const std::vector<uint8_t>& final_;
};

// The waiting field drivers, both sources and both wait rules, on a reference frame that
// another thread is still decoding, coded as a frame (the reader converts field rows into
// frame rows) and as a field pair: macroblocks of both current parities reading both
// reference fields, with vectors into rows not yet published, must store what they store on
// the complete reference.
TEST(ReferenceWaitThreads, WaitingFieldDriversMatchTheCompleteReference) {
    struct Mb {
        uint32_t mbX, mbY;
        int16_t mvx, mvy;
        bool bi;
        bool bottom;
        uint8_t refIdx;  // 0 and 1: the two fields of the frame
    };
    const Mb mbs[] = {{0, 0, -3, -4000, false, false, 1}, {1, 0, 5, -130, true, true, 0},
                      {2, 1, -7, 18, false, true, 1},     {3, 1, 2, 4000, true, false, 0},
                      {0, 2, 9, 37, true, false, 1},      {1, 3, -1, 32767, false, true, 0},
                      {2, 3, 6, -70, true, true, 1},      {3, 2, -13, 66, false, false, 0}};
    using FieldDriver = int32_t (*)(test::InterScenario&, int32_t spin);
    const FieldDriver drivers[] = {
        [](test::InterScenario& s, int32_t spin) {
            return ReconInterSse2CtxFieldNoWpWait(s.ctx(), s.lumaResidual(), s.chromaResidual(),
                                                  spin);
        },
        [](test::InterScenario& s, int32_t) {
            return ReconInterSse2CtxFieldWpWait(s.ctx(), s.lumaResidual(), s.chromaResidual(), 0);
        },
        [](test::InterScenario& s, int32_t) {
            return ReconInterSse2RecFieldNoWpWait(s.record(), s.work());
        },
        [](test::InterScenario& s, int32_t) {
            return ReconInterSse2RecFieldWpWait(s.record(), s.work(), s.ctx());
        },
    };
    for (const bool fieldCoded : {false, true}) {
        SCOPED_TRACE(fieldCoded ? "field pair" : "frame");
        test::InterScenario s(64, 128, 1);
        ASSERT_TRUE(s.ok());
        s.UseFields(fieldCoded ? 1 : 0);
        std::mt19937 rng(test::KernelSeed());
        s.FillReferences(rng, test::ReferenceContent::kRandom);
        Picture* first = s.reference(0);
        Picture* second = first->fieldPartner;
        const std::vector<uint8_t> finalBytes(
            first->pictureBuffer.buffer,
            first->pictureBuffer.buffer + first->pictureBuffer.bufferSize);
        FieldReferenceWriter writer(first, second, fieldCoded, finalBytes);
        const auto setUp = [&](const Mb& m) {
            s.SetCurrentField(m.bottom);
            s.Draw(rng, test::InterCase{"Whole", m.bi ? 258 : 256, m.bi ? 6 : 4, 3, 0, 0});
            s.ctx()->mbX = m.mbX;
            s.ctx()->mbY = m.mbY;
            for (uint32_t i = 0; i < s.pred().partCount; ++i) {
                PartitionRecord& p = s.pred().parts[i];
                p.refIdxL0 = p.predCode == kPredL1 ? kRefIdxUnused : m.refIdx;
                p.refIdxL1 = p.predCode == kPredL0 ? kRefIdxUnused : 1 - m.refIdx;
                PartitionRecord& mv = s.motion()[i];
                mv.refIdxL0 = p.refIdxL0;
                mv.refIdxL1 = p.refIdxL1;
                mv.mvL0[0] = m.mvx;
                mv.mvL0[1] = m.mvy;
                mv.mvL1[0] = static_cast<int16_t>(-m.mvx);
                mv.mvL1[1] = static_cast<int16_t>(m.mvy / 2);
            }
            s.RenderRecord(false);
        };
        for (const FieldDriver drive : drivers) {
            std::vector<std::vector<uint8_t>> expected;
            std::mt19937 draws(7);
            rng = draws;
            for (const Mb& m : mbs) {
                setUp(m);
                ASSERT_EQ(drive(s, 0), 0);
                expected.push_back(s.CurrentBytes());
            }
            for (int round = 0; round < 8; ++round) {
                const int32_t spin = round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : 4;
                std::mt19937 poison(static_cast<uint32_t>(round));
                writer.Poison(poison);
                rng = draws;
                std::thread decoding([&] { writer.Run(); });
                for (size_t k = 0; k < std::size(mbs); ++k) {
                    setUp(mbs[k]);
                    ASSERT_EQ(drive(s, spin), 0);
                    EXPECT_EQ(s.CurrentBytes(), expected[k]) << "round " << round << " mb " << k;
                }
                decoding.join();
            }
        }
    }
}

}  // namespace
}  // namespace zx
