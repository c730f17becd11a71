// The slices of one picture as the stream gives them, on every road: repeated, out of order,
// overlapping, or naming the parameter sets of another sequence. The pictures do not depend on
// the road or on the timing of the slice threads, and slices never decode the same
// macroblocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/nal.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt.h"
#include "decoder/output.h"
#include "tests/support/access_units.h"
#include "tests/support/sample_framing.h"
#include "tests/support/slice_edit.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

struct Road {
    const char* name;
    int32_t threads;
    int32_t slots;  // 0: one picture at a time
};
constexpr Road kRoads[] = {
    {"one slice thread", 1, 0}, {"four slice threads", 4, 0}, {"multi-picture threading", 1, 2}};

// Access unit 0, the edited sample as access unit 1, then access unit 2: the status of the
// edited sample and the MD5 of its picture ("" when none came out).
struct Outcome {
    Status status = Status::kGeneral;
    std::string md5;
};

Outcome DecodeEdited(const AccessUnitStream& s, const Road& road, std::vector<uint8_t> edited) {
    DecoderConfig config{};
    config.threadCount = road.threads;
    config.throttleThreshold = 1;
    if (road.slots) {
        config.threadingType = kThreadingMultiPicture;
        config.sliceThreadingMode = kSliceThreadingGeneralWait;
        config.maxNumberOfInflightPictures = road.slots;
    }
    const auto spsSize = static_cast<uint32_t>(s.sps.size());
    const auto ppsSize = static_cast<uint32_t>(s.pps.size());
    DecoderContext* ctx = nullptr;
    Outcome o;
    EXPECT_EQ(
        JVTLibDecoCreate(&ctx, s.sps.data(), &spsSize, 1, s.pps.data(), &ppsSize, 1, &config, 0, 0),
        Status::kOk);
    if (!ctx) return o;
    FrameTimeRecord time;
    InitFrameTimeRecord(&time);
    const auto decode = [&](uint32_t id, std::vector<uint8_t> sample) {
        return JVTLibDecoDecodeFrame(id, kFramingAnnexB, static_cast<uint32_t>(sample.size()),
                                     &time, sample.data(), ctx, 0);
    };
    EXPECT_EQ(decode(1, s.Unit(0)), Status::kOk);
    o.status = decode(2, std::move(edited));
    EXPECT_EQ(decode(3, s.Unit(2)), Status::kOk);
    if (road.slots) MptWaitIdle(ctx);
    const uint32_t rowBytes = (static_cast<uint32_t>(s.codedWidth) * 2 + 15) & ~15u;
    std::vector<uint8_t> frame(static_cast<size_t>(rowBytes) * s.codedHeight + 64);
    DecoderOutputDesc out{};
    out.dstBase = frame.data();
    out.dstRowBytes = rowBytes;
    out.pixelFormat = kPixelFormat2vuy;
    int32_t written = 0;
    if (JVTLibDecoOutputFrame(ctx, 2, 1, &out, &written, 0, nullptr, 0, 1, 0) == Status::kOk &&
        written) {
        o.md5 = Packed422PictureMd5(frame.data(), rowBytes, out.visibleWidth,
                                    out.bottomEdge - out.cropTop);
    }
    JVTLibDecoDispose(ctx);
    return o;
}

// An unescaped NAL unit whose first ue(v) fields after `headerBits` bits (whole bytes) take
// `values` (-1 keeps one), escaped behind a start code.
std::vector<uint8_t> RewriteUes(const std::vector<uint8_t>& nal, uint32_t headerBits,
                                const std::vector<int64_t>& values) {
    BitReader r;
    BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
    BitCursor c = OpenCursor(r);
    std::vector<uint8_t> raw(nal.size() + 16, 0);
    BitWriter w;
    BitWriterInit(raw.data(), &w);
    for (uint32_t b = 0; b < headerBits; b += 8) PutBits(w, 8, ReadBits(c, 8));
    for (const int64_t v : values) {
        const uint32_t old = ReadUe(c);
        PutUe(w, v < 0 ? old : static_cast<uint32_t>(v));
    }
    SaveCursor(c, &r);
    for (uint64_t bit = uint64_t(r.cur - r.base) * 8 + r.bitOffset; bit < nal.size() * 8; ++bit) {
        PutBits(w, 1, (nal[bit / 8] >> (7 - bit % 8)) & 1);
    }
    FlushPending(w);
    auto size = static_cast<uint32_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0);
    while (size > 1 && raw[size - 1] == 0) --size;
    std::vector<uint8_t> out(2 * size + 8);
    out.resize(NalToAnnexB(raw.data(), size, out.data()));
    return out;
}

// SPS 1 and PPS 1 on it: copies of the stream's first sets.
std::vector<uint8_t> SecondSequence(const AccessUnitStream& s) {
    return Concatenated({RewriteUes(s.sps, 32, {1}), RewriteUes(s.pps, 8, {1, 1})});
}

TEST(SlicePlan, PicturesDoNotDependOnTheRoad) {
    ZX_NEEDS_SHARED();
    AccessUnitStream s;
    ASSERT_TRUE(LoadAccessUnitStream("p_cavlc_slices", &s));
    const std::string clean = s.md5[1];
    const int64_t widthMbs = s.codedWidth / 16;
    struct Case {
        const char* name;
        SliceEdit edit;
        bool exact;               // the picture is the reference's
        Status singleRoadStatus;  // what the one-picture road reports
    };
    std::vector<std::vector<uint8_t>> slices;
    int count = 0;
    (void)EditSlices(
        s, 1,
        [&](int, const std::vector<uint8_t>& unit) {
            slices.push_back(unit);
            return std::vector<uint8_t>{};
        },
        &count);
    ASSERT_EQ(count, 3);
    const std::vector<uint8_t> secondSequence = SecondSequence(s);
    const Case cases[] = {
        {"a slice repeated",
         [&](int k, const std::vector<uint8_t>& u) {
             return k == 1 ? Concatenated({AnnexB(u), AnnexB(u), AnnexB(u)}) : AnnexB(u);
         },
         true, Status::kBadData},
        {"slices out of order",
         [&](int k, const std::vector<uint8_t>&) { return AnnexB(slices[(k + 2) % 3]); }, true,
         Status::kOk},
        {"a slice starting inside the one before",
         [&](int k, const std::vector<uint8_t>& u) {
             return k == 2 ? RewriteSliceStart(u, 3 * widthMbs, -1) : AnnexB(u);
         },
         false, Status::kSliceOverrun},
        {"a slice naming the PPS of another SPS",
         [&](int k, const std::vector<uint8_t>& u) {
             return k == 0   ? Concatenated({secondSequence, AnnexB(u)})
                    : k == 1 ? RewriteSliceStart(u, -1, -1, 1)
                             : AnnexB(u);
         },
         false, Status::kBadData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int n = 0;
        const std::vector<uint8_t> sample = EditSlices(s, 1, c.edit, &n);
        std::string first;
        for (const Road& road : kRoads) {
            SCOPED_TRACE(road.name);
            const Outcome o = DecodeEdited(s, road, sample);
            ASSERT_NE(o.md5, "");
            if (c.exact) {
                EXPECT_EQ(o.md5, clean);
            }
            if (&road == &kRoads[0]) first = o.md5;
            EXPECT_EQ(o.md5, first);
            // Multi-picture threading does not report its slices.
            EXPECT_EQ(o.status, road.slots ? Status::kOk : c.singleRoadStatus);
        }
    }
}

}  // namespace
}  // namespace zx::test
