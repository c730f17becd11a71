// zxhost's sample cutting: the same samples and display order whatever the sizes of the reads
// that deliver the stream (cuts inside start codes and NAL units), field pairs in one sample,
// the access-unit boundaries, refusal of samples past the limit with bounded memory, and the
// display queue.
#include "tools/zx264/sample_cutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/syntax_records.h"
#include "bitstream/bit_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/nal.h"
#include "bitstream/ps_writer.h"
#include "tests/decoder/repro_fixture.h"
#include "tests/support/bit_builder.h"
#include "tests/support/field_stream.h"
#include "tests/support/piece_feeder.h"
#include "tests/support/stream_files.h"
#include "tests/support/stream_mutator.h"

namespace zxhost {
namespace {

using Bytes = std::vector<uint8_t>;

struct Cut {
    std::vector<Sample> samples;
    std::vector<uint64_t> displayOrder;  // sample index of each picture
    size_t peakHeld = 0;                 // bytes in the cutter and the decode schedule
};

// Feeds the stream in the pieces `next` gives (from the stream position it is handed), taking
// samples as the schedule lets them go, "decoding" them and taking pictures as they fall due,
// as zxhost's decode session does.
template <typename Next>
Cut CutWithPieces(const Bytes& bytes, Next&& next, size_t limit = kMaxSampleBytes) {
    Cut out;
    SampleCutter c;
    c.maxSampleBytes = limit;
    DecodeSchedule d;
    d.maxAheadBytes = limit;
    DisplayEntry e;
    Sample s;
    const auto take = [&] {
        out.peakHeld = std::max(out.peakHeld, CutterHeldBytes(c) + d.aheadBytes);
        uint64_t index = 0;
        while (ScheduleTake(&d, &c, &s, &index)) {
            out.samples.push_back(s);
            DisplayQueueDecoded(&d.display, index);
            while (DisplayQueuePop(&d.display, false, &e))
                out.displayOrder.push_back(e.decodeIndex);
        }
        out.peakHeld = std::max(out.peakHeld, CutterHeldBytes(c) + d.aheadBytes);
    };
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::clamp<size_t>(next(at), 1, bytes.size() - at);
        CutterPush(&c, bytes.data() + at, n);
        at += n;
        take();
    }
    CutterFinish(&c);
    take();
    while (DisplayQueuePop(&d.display, true, &e)) out.displayOrder.push_back(e.decodeIndex);
    return out;
}

// Pieces of minPiece to maxPiece bytes, seeded.
Cut CutInPieces(const Bytes& bytes, size_t minPiece, size_t maxPiece, uint32_t seed = 1,
                size_t limit = kMaxSampleBytes) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> piece(minPiece, maxPiece);
    return CutWithPieces(
        bytes, [&](size_t) { return piece(rng); }, limit);
}

void ExpectSameCut(const Cut& a, const Cut& b) {
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const Sample& x = a.samples[i];
        const Sample& y = b.samples[i];
        EXPECT_EQ(x.offset, y.offset) << "sample " << i;
        EXPECT_EQ(x.size, y.size) << "sample " << i;
        EXPECT_EQ(x.refused, y.refused) << "sample " << i;
        EXPECT_EQ(x.bytes, y.bytes) << "sample " << i;
        EXPECT_EQ(x.fieldPair, y.fieldPair) << "sample " << i;
        EXPECT_EQ(x.picture.found, y.picture.found) << "sample " << i;
        EXPECT_EQ(x.picture.period, y.picture.period) << "sample " << i;
        EXPECT_EQ(x.picture.poc, y.picture.poc) << "sample " << i;
        EXPECT_EQ(x.picture.reorderDepth, y.picture.reorderDepth) << "sample " << i;
        EXPECT_EQ(x.firstSps, y.firstSps) << "sample " << i;
        EXPECT_EQ(x.firstPps, y.firstPps) << "sample " << i;
        EXPECT_EQ(x.newFormatSps, y.newFormatSps) << "sample " << i;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(a.displayOrder, b.displayOrder);
}

// The bytes of [begin, end) of a stream without its filler-data units, each from its start
// code (and a zero byte before it) to the next start code or the end.
Bytes WithoutFiller(const Bytes& b, size_t begin, size_t end) {
    Bytes out;
    size_t copied = begin;
    bool filler = false;
    for (size_t i = begin; i <= end; ++i) {
        const bool code = i + 3 <= end && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
        if (!code && i < end) continue;
        const size_t prefix = code && i > begin && b[i - 1] == 0 ? i - 1 : i;
        if (filler) {
            copied = prefix;
        } else {
            out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(copied),
                       b.begin() + static_cast<ptrdiff_t>(prefix));
            copied = prefix;
        }
        filler = code && i + 3 < end && (b[i + 3] & 31) == 12;
        if (code) i += 2;
    }
    return out;
}

// Samples follow each other without gaps up to the end of the stream and hold its bytes, less
// those of filler-data units.
void ExpectTiling(const Cut& cut, const Bytes& bytes) {
    ASSERT_FALSE(cut.samples.empty());
    for (size_t i = 0; i < cut.samples.size(); ++i) {
        const Sample& s = cut.samples[i];
        const uint64_t end = i + 1 < cut.samples.size() ? cut.samples[i + 1].offset : bytes.size();
        EXPECT_EQ(s.offset + s.size, end) << "sample " << i;
        if (!s.refused) {
            EXPECT_EQ(s.bytes, WithoutFiller(bytes, static_cast<size_t>(s.offset),
                                             static_cast<size_t>(s.offset + s.size)))
                << "sample " << i;
        }
    }
}

TEST(SampleCutter, CorpusStreamsCutTheSameInAnyReadSizes) {
    ZX_NEEDS_SHARED();
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        SCOPED_TRACE(e.name);
        const Bytes bytes = zx::test::ReadFileBytes(zx::test::SharedStreamPath(e.name));
        ASSERT_FALSE(bytes.empty());
        const Cut whole = CutInPieces(bytes, bytes.size(), bytes.size());
        ExpectTiling(whole, bytes);
        ASSERT_EQ(whole.displayOrder.size(), static_cast<size_t>(e.pictures));
        // The queue's order is that of sorting the whole stream by period and order count.
        std::vector<uint64_t> sorted(whole.samples.size());
        for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
        std::stable_sort(sorted.begin(), sorted.end(), [&](uint64_t a, uint64_t b) {
            const SamplePicture& pa = whole.samples[a].picture;
            const SamplePicture& pb = whole.samples[b].picture;
            return pa.period != pb.period ? pa.period < pb.period : pa.poc < pb.poc;
        });
        EXPECT_EQ(whole.displayOrder, sorted);
        ExpectSameCut(CutInPieces(bytes, 1, 7, 3), whole);
    }
}

// Damaged and hostile input too: the heads of corpus streams with bits flipped, bytes zeroed,
// start codes and zero runs inserted and ranges dropped, cut with a small limit so that long
// units are refused on the way. Each stream's mutants are drawn from its own name, whatever
// else the corpus holds.
Bytes Mutant(const Bytes& stream, const std::string& name, int k) {
    std::vector<uint32_t> seed(name.begin(), name.end());
    seed.push_back(static_cast<uint32_t>(k));
    std::seed_seq seq(seed.begin(), seed.end());
    std::mt19937 rng(seq);
    Bytes b = stream;
    b.resize(std::min<size_t>(b.size(), 12000));
    for (int e = 0, edits = 1 + static_cast<int>(rng() % 12); e < edits && !b.empty(); ++e) {
        const size_t at = rng() % b.size();
        switch (rng() % 6) {
            case 0:
                b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                b[at] = 0;
                break;
            case 2:
                b.insert(b.begin() + static_cast<ptrdiff_t>(at), {0, 0, 1});
                break;
            case 3:
                b.insert(b.begin() + static_cast<ptrdiff_t>(at), rng() % 9, 0);
                break;
            case 4:
                b.insert(b.begin() + static_cast<ptrdiff_t>(at), 3000, 0x5A);
                break;
            default:
                b.erase(b.begin() + static_cast<ptrdiff_t>(at),
                        b.begin() + static_cast<ptrdiff_t>(std::min(b.size(), at + rng() % 64)));
                break;
        }
    }
    return b;
}

void ExpectSameCutInSmallReads(const Bytes& b, uint32_t seed) {
    const Cut whole = CutInPieces(b, b.size() + 1, b.size() + 1, 1, 2048);
    if (!whole.samples.empty()) ExpectTiling(whole, b);
    const Cut small = CutInPieces(b, 1, 7, seed, 2048);
    ExpectSameCut(small, whole);
}

TEST(SampleCutter, MutatedStreamsCutTheSameInAnyReadSizes) {
    ZX_NEEDS_SHARED();
    const std::vector<zx::test::StreamEntry> streams = zx::test::ListSharedStreams();
    ASSERT_FALSE(streams.empty());
    for (const zx::test::StreamEntry& stream : streams) {
        const Bytes bytes = zx::test::ReadFileBytes(zx::test::SharedStreamPath(stream.name));
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(stream.name + ", mutant " + std::to_string(k));
            ExpectSameCutInSmallReads(Mutant(bytes, stream.name, k), static_cast<uint32_t>(k));
            if (HasFailure()) return;
        }
    }
}

// A unit a little longer than the limit (3,000 bytes inserted into a slice): whole, it was
// read before its unit was refused, and its order count moved the pictures after it; in small
// reads it was dropped unread. It is refused unread either way.
TEST(SampleCutter, UnitPastTheLimitIsRefusedUnreadInAnyReadSizes) {
    const Bytes b = zx::test::ReadFileBytes(std::string(ZX_SOURCE_DIR) +
                                            "/tests/tools/data/cut-long-nal-read-sizes.264");
    ASSERT_GT(b.size(), 2048u);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSameCutInSmallReads(b, seed);
    }
}

// Where each NAL unit's header byte is.
std::vector<size_t> UnitStarts(const Bytes& b) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i + 3);
    }
    return starts;
}

// A stream cut on every read schedule of the table gives the samples and display order of one
// byte at a time: the whole stream at once, 64 KiB reads as from a file, every split point of
// each unit's start code and first six bytes, a feeder's seeded uneven pieces and seeded
// pieces of up to 100,000 bytes.
void ExpectSameCutOnEveryReadSchedule(const Bytes& b) {
    struct Schedule {
        std::string name;
        std::function<size_t(size_t)> next;  // the piece from a stream position
    };
    const std::vector<size_t> starts = UnitStarts(b);
    // Pieces that each end `offset` bytes after the header byte of the next unit (before it,
    // within the start code, for a negative offset).
    const auto splitInUnits = [&](int offset) {
        return [&starts, &b, offset](size_t at) -> size_t {
            auto u = std::upper_bound(
                starts.begin(), starts.end(),
                static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(at) - offset)));
            for (; u != starts.end(); ++u) {
                const int64_t end = static_cast<int64_t>(*u) + offset;
                if (end > static_cast<int64_t>(at)) return static_cast<size_t>(end) - at;
            }
            return b.size() - at;
        };
    };
    std::vector<Schedule> schedules = {
        {"the whole stream at once", [&](size_t) { return b.size(); }},
        {"64 KiB reads", [](size_t) { return size_t{64} << 10; }},
    };
    for (int offset = -3; offset <= 6; ++offset)
        schedules.push_back(
            {"split at " + std::to_string(offset) + " of each unit", splitInUnits(offset)});
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const std::vector<size_t> pieces = zx::test::PieceSchedule(b.size(), seed);
        auto at = std::make_shared<size_t>(0);
        schedules.push_back({"the pieces of seed " + std::to_string(seed),
                             [pieces, at](size_t) { return pieces[(*at)++]; }});
    }
    auto rng = std::make_shared<std::mt19937>(5);
    schedules.push_back({"1 to 100,000 bytes", [rng](size_t) {
                             return std::uniform_int_distribution<size_t>(1, 100000)(*rng);
                         }});
    const Cut one = CutWithPieces(b, [](size_t) { return size_t{1}; });
    if (!one.samples.empty()) ExpectTiling(one, b);
    for (const Schedule& sc : schedules) {
        SCOPED_TRACE(sc.name);
        ExpectSameCut(CutWithPieces(b, sc.next), one);
        if (::testing::Test::HasFailure()) return;
    }
}

// Damaged streams whose display order once followed the reads: pictures repeated, spliced or
// interleaved so that one comes more than its sequence's reorder depth after pictures it
// precedes in display order (up to 72 pictures late). Every sample cut joined the display
// queue at once, and the next picture shown was the first of those known: a picture cut ahead
// held decoded ones back only when the reads had already brought it.
TEST(SampleCutter, DamagedStreamsCutTheSameOnEveryReadSchedule) {
    ZX_NEEDS_SHARED();
    for (const char* name : zx::test::kArrivalInputs) {
        SCOPED_TRACE(name);
        const Bytes b = zx::test::ReadFileBytes(zx::test::ReproPath(name));
        ASSERT_FALSE(b.empty());
        ExpectSameCutOnEveryReadSchedule(b);
        if (HasFailure()) return;
    }
}

// The decode campaign's mutants of the header, splice and interleave classes: whole samples
// spliced, repeated and interleaved, as the draws above (bytes edited in a stream's first
// 12,000 bytes, most samples refused) never make them.
TEST(SampleCutter, CampaignMutantsCutTheSameOnEveryReadSchedule) {
    ZX_NEEDS_SHARED();
    std::vector<zx::test::MutationBase> bases;
    for (const zx::test::StreamEntry& e : zx::test::ListSharedStreams()) {
        if (e.width * e.height > 720 * 576) continue;
        bases.push_back(zx::test::MakeMutationBase(
            e.name, zx::test::ReadFileBytes(zx::test::SharedStreamPath(e.name))));
    }
    ASSERT_FALSE(bases.empty());
    for (uint64_t index = 0; index < 24; ++index) {
        const zx::test::Mutant m = zx::test::MakeMutant(bases, 75, index, 40, true);
        SCOPED_TRACE("mutant " + std::to_string(index) + ":" + m.description);
        ExpectSameCutOnEveryReadSchedule(m.bytes);
        if (HasFailure()) return;
    }
}

TEST(SampleCutter, BothFieldsOfAFrameMakeOneSample) {
    using zx::test::FramePlan;
    zx::test::FieldStreamConfig config;
    config.seed = 7;
    config.frames = {
        {'f', {'I', 'P'}, 0, true},  {'f', {'P', 'P'}, 3, true, true},
        {'f', {'B', 'B'}, 1, false}, {'F', {'B', 'B'}, 2, false},
        {'F', {'P', 'P'}, 6, true},  {'f', {'B', 'B'}, 4, false, true},
        {'f', {'B', 'B'}, 5, false},
    };
    const zx::test::FieldStream s = zx::test::MakeFieldStream(config);
    ASSERT_FALSE(s.bytes.empty());
    const Cut cut = CutInPieces(s.bytes, 1, 5, 9);
    ExpectTiling(cut, s.bytes);
    ASSERT_EQ(cut.samples.size(), s.sampleStart.size());
    for (size_t i = 0; i < cut.samples.size(); ++i) {
        EXPECT_EQ(cut.samples[i].offset, s.sampleStart[i]) << "frame " << i;
        EXPECT_EQ(cut.samples[i].fieldPair, s.fieldPair[i]) << "frame " << i;
    }
    const std::vector<size_t> want = zx::test::FieldStreamDisplayOrder(s);
    EXPECT_EQ(cut.displayOrder, std::vector<uint64_t>(want.begin(), want.end()));
}

// Key frames of fields as two IDR fields with their own idr_pic_id (one and two slices a
// field): the second IDR field starts no new output period, and each pair is one sample.
TEST(SampleCutter, TwoIdrFieldsOfAFrameMakeOneSample) {
    for (const char* name : {"field_idr_pairs_128x96", "field_idr_pairs_slices_128x96"}) {
        SCOPED_TRACE(name);
        const Bytes b = zx::test::ReadFileBytes(std::string(ZX_SOURCE_DIR) +
                                                "/tests/decoder/data/" + name + ".264");
        ASSERT_FALSE(b.empty());
        const Cut cut = CutInPieces(b, 1, 7, 3);
        ExpectTiling(cut, b);
        ASSERT_EQ(cut.samples.size(), 4u);
        for (const Sample& sample : cut.samples) {
            EXPECT_TRUE(sample.fieldPair);
            EXPECT_EQ(sample.picture.period,
                      cut.samples[0].picture.period + (&sample - cut.samples.data()));
        }
        EXPECT_EQ(cut.displayOrder, (std::vector<uint64_t>{0, 1, 2, 3}));
    }
}

// A hand-made stream: each unit after a 4-byte start code unless `shortCode`.
struct Unit {
    Bytes nal;
    bool shortCode = false;
    size_t trailingZeros = 0;
};

Bytes Nal(uint8_t header, std::initializer_list<uint8_t> payload = {0x80}) {
    Bytes b(payload.size() + 1);
    b[0] = header;
    std::copy(payload.begin(), payload.end(), b.begin() + 1);
    return b;
}

// A slice unit of type 1 or 5 with the given first_mb_in_slice; its header does not parse.
Bytes Slice(int type, uint32_t firstMb, size_t extra = 0) {
    Bytes b{static_cast<uint8_t>(0x60 | type)};
    const Bytes body = zx::test::BitBuilder().ue(firstMb).ue(0).Rbsp();
    b.insert(b.end(), body.begin(), body.end());
    b.insert(b.end(), extra, 0xAA);
    return b;
}

const Bytes kAud = Nal(0x09, {0xF0});
const Bytes kSps = Nal(0x67, {0x42, 0x00, 0x1E});
const Bytes kPps = Nal(0x68, {0xCE});
const Bytes kSei = Nal(0x06, {0x05, 0x00, 0x80});

struct Built {
    Bytes bytes;
    std::vector<size_t> prefix;  // where each unit's start code begins
};

Built Build(const Bytes& lead, const std::vector<Unit>& units) {
    Built b{lead, {}};
    for (const Unit& u : units) {
        b.prefix.push_back(b.bytes.size());
        if (!u.shortCode) b.bytes.push_back(0);
        b.bytes.insert(b.bytes.end(), {0, 0, 1});
        b.bytes.insert(b.bytes.end(), u.nal.begin(), u.nal.end());
        b.bytes.insert(b.bytes.end(), u.trailingZeros, 0);
    }
    return b;
}

TEST(SampleCutter, AccessUnitBoundaries) {
    struct Case {
        const char* name;
        Bytes lead;
        std::vector<Unit> units;
        std::vector<size_t> firstUnits;  // the unit each sample starts with
    };
    const std::vector<Case> cases = {
        {"delimiters",
         {},
         {{kAud},
          {kSps},
          {kPps},
          {Slice(5, 0)},
          {Slice(5, 9)},
          {kAud},
          {Slice(1, 0)},
          {kAud},
          {Slice(1, 0)}},
         {0, 5, 7}},
        {"parameter sets, SEI and first slices after a slice",
         {},
         {{kSps},
          {kPps},
          {Slice(5, 0)},
          {Slice(1, 0)},
          {Slice(1, 4)},
          {kSei},
          {Slice(1, 0)},
          {kSps},
          {kPps},
          {Slice(1, 0)},
          {kPps},
          {Slice(1, 0)}},
         {0, 3, 5, 7, 10}},
        {"SEI ahead of a picture's later slice starts a unit",
         {},
         {{kSps}, {kPps}, {Slice(5, 0)}, {kSei}, {Slice(5, 6)}},
         {0, 3}},
        {"leading bytes, short start codes, trailing zeros and empty units",
         {0x12, 0x00, 0x00, 0x34},
         {{Bytes{}, true},
          {kSps, true, 3},
          {kPps},
          {Slice(5, 0), true, 1},
          {Bytes{}},
          {Slice(1, 0), false, 2},
          {Slice(1, 0), false, 1},
          {Slice(1, 0), true}},
         {1, 5, 6, 7}},
        {"leading bytes before a four-byte start code",
         {0x55},
         {{kSps}, {kPps}, {Slice(5, 0)}, {Slice(1, 0)}},
         {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = Build(c.lead, c.units);
        const Cut whole = CutInPieces(b.bytes, b.bytes.size(), b.bytes.size());
        ASSERT_EQ(whole.samples.size(), c.firstUnits.size());
        // A sample begins at its first unit's start code, taking one zero byte before a
        // three-byte code as the start of a four-byte one.
        const auto begin = [&](size_t u) -> uint64_t {
            const size_t p = b.prefix[u];
            return c.units[u].shortCode && p > 0 && b.bytes[p - 1] == 0 ? p - 1 : p;
        };
        for (size_t i = 0; i < c.firstUnits.size(); ++i) {
            const uint64_t end =
                i + 1 < c.firstUnits.size() ? begin(c.firstUnits[i + 1]) : b.bytes.size();
            EXPECT_EQ(whole.samples[i].offset, begin(c.firstUnits[i])) << "sample " << i;
            EXPECT_EQ(whole.samples[i].offset + whole.samples[i].size, end) << "sample " << i;
        }
        ExpectSameCut(CutInPieces(b.bytes, 1, 1), whole);
        ExpectSameCut(CutInPieces(b.bytes, 1, 4, 5), whole);
    }
}

TEST(SampleCutter, RefusesSamplesPastTheLimitWithoutKeepingThem) {
    constexpr size_t kLimit = 4096;
    struct Case {
        const char* name;
        std::vector<Unit> units;
        std::vector<bool> refused;  // per sample
    };
    const std::vector<Case> cases = {
        {"one long unit inside a sample",
         {{kSps}, {kPps}, {Slice(5, 0)}, {Slice(1, 0)}, {Slice(1, 4, 3 * kLimit)}, {Slice(1, 0)}},
         {false, true, false}},
        {"one long unit starting a sample",
         {{kSps}, {kPps}, {Slice(5, 0)}, {Slice(1, 0, 10 * kLimit)}, {Slice(1, 0)}},
         {false, true, false}},
        {"many units together past the limit",
         {{kSps},
          {kPps},
          {Slice(5, 0)},
          {Slice(1, 0, 1500)},
          {Slice(1, 1, 1500)},
          {Slice(1, 2, 1500)},
          {Slice(1, 3, 1500)},
          {Slice(1, 0)}},
         {false, true, false}},
        {"a long last unit", {{kSps}, {kPps}, {Slice(5, 0, 2 * kLimit)}}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = Build({}, c.units);
        const Cut cut = CutInPieces(b.bytes, 1, 1000, 2, kLimit);
        ExpectTiling(cut, b.bytes);
        ASSERT_EQ(cut.samples.size(), c.refused.size());
        for (size_t i = 0; i < c.refused.size(); ++i) {
            EXPECT_EQ(cut.samples[i].refused, c.refused[i]) << "sample " << i;
            EXPECT_EQ(cut.samples[i].bytes.empty(), c.refused[i]) << "sample " << i;
        }
        EXPECT_LE(cut.peakHeld, 4 * (kLimit + 1000));
        ExpectSameCut(CutInPieces(b.bytes, 1, 1, 1, kLimit), cut);
    }
}

// Filler-data units carry nothing: each sample holds the stream without them, they count
// towards no limit, and their bytes are dropped as they arrive.
TEST(SampleCutter, DropsFillerUnitsAsTheyArrive) {
    constexpr size_t kLimit = 4096;
    const auto filler = [](size_t n) {
        Bytes b{0x0C};
        b.insert(b.end(), n, 0xFF);
        b.push_back(0x80);
        return b;
    };
    const std::vector<Unit> plain = {
        {kSps}, {kPps}, {Slice(5, 0)}, {Slice(1, 0)}, {Slice(1, 1, 100)}, {Slice(1, 0)}};
    const std::vector<Unit> padded = {{kSps},
                                      {kPps},
                                      {Slice(5, 0)},
                                      {filler(10 * kLimit)},
                                      {Slice(1, 0)},
                                      {filler(3), true, 2},
                                      {Slice(1, 1, 100)},
                                      {filler(10 * kLimit)},
                                      {Slice(1, 0)},
                                      {filler(10 * kLimit)}};
    const Built a = Build({}, plain);
    const Built b = Build({}, padded);
    const Cut want = CutInPieces(a.bytes, 1, 1000, 2, kLimit);
    const Cut got = CutInPieces(b.bytes, 1, 1000, 2, kLimit);
    ExpectTiling(got, b.bytes);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (size_t i = 0; i < got.samples.size(); ++i) {
        EXPECT_FALSE(got.samples[i].refused) << "sample " << i;
        EXPECT_EQ(got.samples[i].bytes, want.samples[i].bytes) << "sample " << i;
        EXPECT_EQ(got.samples[i].nals.size(), want.samples[i].nals.size()) << "sample " << i;
    }
    EXPECT_EQ(got.displayOrder, want.displayOrder);
    EXPECT_LE(got.peakHeld, 4 * (kLimit + 1000));
    ExpectSameCut(CutInPieces(b.bytes, 1, 1, 1, kLimit), got);
    ExpectSameCut(CutInPieces(b.bytes, b.bytes.size(), b.bytes.size(), 1, kLimit), got);
}

// memory_management_control_operation 5 starts a new output period as an IDR picture does:
// the pictures before it are shown first, and the pictures after it count their order from
// it. Slice headers alone (no slice data) are enough for the cutter. Each picture is
// {slice type, nal_ref_idc, pic_order_cnt_lsb, operation 5}; the first is IDR.
// A NAL unit as Annex B from what `write` puts in its RBSP.
template <typename Write>
Bytes AnnexBUnit(const Write& write) {
    Bytes raw(256, 0);
    zx::BitWriter w;
    zx::BitWriterInit(raw.data(), &w);
    write(&w);
    zx::WriteRbspTrailingBits(&w);
    raw.resize(static_cast<size_t>(w.cur - raw.data()));
    Bytes out(2 * raw.size() + 8);
    out.resize(zx::NalToAnnexB(raw.data(), static_cast<uint32_t>(raw.size()), out.data()));
    return out;
}

// A Main-profile sequence of 2x2 macroblocks (order count lsb of 6 bits) and its PPS, whose
// slice headers parse.
struct SmallSequence {
    zx::SpsRecord sps{};
    zx::PpsRecord pps{};
    Bytes parameterSets;

    SmallSequence() {
        sps.profile_idc = 77;
        sps.level_idc = 30;
        sps.chroma_format_idc = 1;
        sps.log2_max_pic_order_cnt_lsb_minus4 = 2;
        sps.num_ref_frames = 2;
        sps.pic_width_in_mbs_minus1 = 1;
        sps.pic_height_in_map_units_minus1 = 1;
        sps.frame_mbs_only_flag = 1;
        sps.direct_8x8_inference_flag = 1;
        WriteParameterSets();
    }

    // The SPS and PPS as they now are.
    void WriteParameterSets() {
        parameterSets = AnnexBUnit(
            [&](zx::BitWriter* w) { EXPECT_EQ(zx::WriteSps(&sps, w), zx::Status::kOk); });
        const Bytes ppsNal = AnnexBUnit(
            [&](zx::BitWriter* w) { EXPECT_EQ(zx::WritePps(&pps, 0, 77, w), zx::Status::kOk); });
        parameterSets.insert(parameterSets.end(), ppsNal.begin(), ppsNal.end());
    }

    Bytes Slice(zx::SliceHeader h, int nalType, uint32_t ref) {
        return AnnexBUnit([&](zx::BitWriter* w) {
            EXPECT_EQ(zx::WriteSliceHeader(&h, &sps, &pps, nalType, ref, w), zx::Status::kOk);
        });
    }
};

// A picture whose first slices were lost (its first slice starts past macroblock 0) still has
// its order count read and its place in display order, as the pictures around it.
TEST(SampleCutter, PictureWhoseFirstSlicesAreLostIsShown) {
    SmallSequence q;
    Bytes stream = q.parameterSets;
    struct Slice {
        int sliceType;
        int32_t frameNum;
        int32_t lsb;
        int32_t firstMb;
    };
    // An IDR picture of one slice at macroblock 2, a P picture, then after a delimiter a B
    // picture shown between the two, whose slice at macroblock 0 is lost.
    const Slice slices[] = {{2, 0, 0, 2}, {0, 1, 16, 0}, {0, 1, 16, 3}, {1, 2, 8, 1}};
    for (size_t i = 0; i < std::size(slices); ++i) {
        if (i == 3) stream.insert(stream.end(), {0, 0, 0, 1, kAud[0], kAud[1]});
        zx::SliceHeader h{};
        h.slice_type = slices[i].sliceType;
        h.frame_num = slices[i].frameNum;
        h.pic_order_cnt_lsb = slices[i].lsb;
        h.first_mb_in_slice = slices[i].firstMb;
        h.direct_spatial_mv_pred_flag = 1;
        const Bytes nal = q.Slice(h, i == 0 ? 5 : 1, slices[i].sliceType == 1 ? 0 : 1);
        stream.insert(stream.end(), nal.begin(), nal.end());
    }
    const Cut whole = CutInPieces(stream, stream.size(), stream.size());
    ASSERT_EQ(whole.samples.size(), 3u);
    for (const Sample& s : whole.samples) EXPECT_TRUE(s.picture.found);
    EXPECT_EQ(whole.samples[2].picture.poc, 8);
    EXPECT_EQ(whole.displayOrder, (std::vector<uint64_t>{0, 2, 1}));
    ExpectSameCut(CutInPieces(stream, 1, 3, 4), whole);
}

// The fields of a slice header that tell one picture from the next.
struct SliceIdentityFields {
    int nalType = 1;
    uint32_t ref = 1;
    uint32_t pps = 0;
    uint32_t frameNum = 1;
    int field = -1;  // -1 a frame, 0 the top field, 1 the bottom field
    uint32_t idrPicId = 0;
    uint32_t lsb = 2;
    int32_t deltaBottom = 0;
    int32_t delta0 = 0;
    int32_t delta1 = 0;
    uint32_t redundant = 0;
};

// A slice unit whose header stops after redundant_pic_cnt.
Bytes IdentitySlice(const zx::SpsRecord& sps, const zx::PpsRecord& pps,
                    const SliceIdentityFields& f, uint32_t firstMb) {
    return AnnexBUnit([&](zx::BitWriter* w) {
        zx::WriteBits(w, 8, (f.ref << 5) | static_cast<uint32_t>(f.nalType));
        zx::WriteUe(w, firstMb);
        zx::WriteUe(w, f.nalType == 5 ? 7 : 5);
        zx::WriteUe(w, f.pps);
        zx::WriteBits(w, static_cast<uint32_t>(sps.log2_max_frame_num_minus4 + 4), f.frameNum);
        if (!sps.frame_mbs_only_flag) {
            zx::WriteBits(w, 1, f.field >= 0 ? 1 : 0);
            if (f.field >= 0) zx::WriteBits(w, 1, static_cast<uint32_t>(f.field));
        }
        if (f.nalType == 5) zx::WriteUe(w, f.idrPicId);
        const bool framePair = pps.pic_order_present_flag && f.field < 0;
        if (sps.pic_order_cnt_type == 0) {
            zx::WriteBits(w, static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4),
                          f.lsb);
            if (framePair) zx::WriteSe(w, f.deltaBottom);
        } else if (sps.pic_order_cnt_type == 1) {
            zx::WriteSe(w, f.delta0);
            if (framePair) zx::WriteSe(w, f.delta1);
        }
        if (pps.redundant_pic_cnt_present_flag) zx::WriteUe(w, f.redundant);
    });
}

// A picture whose first slice is lost, without a delimiter before it, is cut from the picture
// before it by the first header field that differs; slices of one picture in any order, and
// redundant slices, stay in its sample.
TEST(SampleCutter, PictureWhoseFirstSlicesAreLostStartsItsOwnSample) {
    struct Case {
        const char* name;
        int pocType;
        SliceIdentityFields a;
        SliceIdentityFields b;
        size_t samples;
    };
    const auto with = [](auto change) {
        SliceIdentityFields f;
        change(f);
        return f;
    };
    const SliceIdentityFields plain;
    const SliceIdentityFields idr = with([](auto& f) {
        f.nalType = 5;
        f.frameNum = 0;
    });
    const Case cases[] = {
        {"another frame_num", 0, plain, with([](auto& f) { f.frameNum = 2; }), 2},
        {"another PPS", 0, plain, with([](auto& f) { f.pps = 1; }), 2},
        {"a field after a frame", 0, plain, with([](auto& f) { f.field = 0; }), 2},
        {"the other field", 0, with([](auto& f) { f.field = 0; }),
         with([](auto& f) { f.field = 1; }), 2},
        {"a non-reference slice after a reference one", 0, plain, with([](auto& f) { f.ref = 0; }),
         2},
        {"a reference slice after a non-reference one", 0, with([](auto& f) { f.ref = 0; }),
         with([](auto& f) { f.ref = 2; }), 2},
        {"an IDR slice after a non-IDR one", 0, plain, with([](auto& f) {
             f.nalType = 5;
             f.frameNum = 1;
         }),
         2},
        {"another idr_pic_id", 0, idr, with([](auto& f) {
             f.nalType = 5;
             f.frameNum = 0;
             f.idrPicId = 1;
         }),
         2},
        {"another pic_order_cnt_lsb", 0, plain, with([](auto& f) { f.lsb = 4; }), 2},
        {"another delta_pic_order_cnt_bottom", 0, plain, with([](auto& f) { f.deltaBottom = -1; }),
         2},
        {"another delta_pic_order_cnt[0]", 1, plain, with([](auto& f) { f.delta0 = 1; }), 2},
        {"another delta_pic_order_cnt[1]", 1, plain, with([](auto& f) { f.delta1 = 1; }), 2},
        {"one picture, its slices out of order", 0, plain, plain, 1},
        {"one picture, another nal_ref_idc above 0", 0, plain, with([](auto& f) { f.ref = 3; }), 1},
        {"a redundant slice of the picture", 0, plain, with([](auto& f) {
             f.redundant = 1;
             f.lsb = 4;
         }),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallSequence q;
        q.sps.frame_mbs_only_flag = 0;
        q.sps.pic_order_cnt_type = c.pocType;
        q.sps.num_ref_frames_in_pic_order_cnt_cycle = 1;
        q.sps.offset_for_ref_frame[0] = 2;
        q.pps.pic_order_present_flag = 1;
        q.pps.redundant_pic_cnt_present_flag = 1;
        q.WriteParameterSets();
        zx::PpsRecord second = q.pps;
        second.pic_parameter_set_id = 1;
        Bytes stream = q.parameterSets;
        const Bytes ppsNal = AnnexBUnit(
            [&](zx::BitWriter* w) { EXPECT_EQ(zx::WritePps(&second, 0, 77, w), zx::Status::kOk); });
        stream.insert(stream.end(), ppsNal.begin(), ppsNal.end());
        // Picture a in slices at macroblocks 0 and 2, then picture b at 1 and 3.
        size_t secondPicture = 0;
        for (const uint32_t firstMb : {0u, 2u, 1u, 3u}) {
            if (firstMb == 1) secondPicture = stream.size();
            const Bytes nal =
                IdentitySlice(q.sps, q.pps, firstMb < 1 || firstMb == 2 ? c.a : c.b, firstMb);
            stream.insert(stream.end(), nal.begin(), nal.end());
        }
        const Cut whole = CutInPieces(stream, stream.size(), stream.size());
        ASSERT_EQ(whole.samples.size(), c.samples);
        if (c.samples == 2) {
            EXPECT_EQ(whole.samples[1].offset, secondPicture);
        }
        ExpectSameCut(CutInPieces(stream, 1, 3, 2), whole);
    }
}

TEST(SampleCutter, OperationFiveStartsANewOutputPeriod) {
    SmallSequence q;
    Bytes stream = q.parameterSets;
    struct Picture {
        int sliceType;
        uint32_t ref;
        int32_t lsb;
        bool mmco5;
    };
    const Picture pictures[] = {{2, 1, 0, false}, {0, 1, 16, false}, {1, 0, 8, false},
                                {0, 1, 32, true}, {0, 1, 16, false}, {1, 0, 8, false}};
    int32_t frameNum = 0;
    for (size_t i = 0; i < std::size(pictures); ++i) {
        const Picture& p = pictures[i];
        zx::SliceHeader h{};
        h.slice_type = p.sliceType;
        h.frame_num = frameNum;
        h.pic_order_cnt_lsb = p.lsb;
        h.direct_spatial_mv_pred_flag = 1;
        if (p.mmco5) {
            h.adaptive_ref_pic_marking_mode_flag = 1;
            h.memory_management_control_operation[0] = 5;
        }
        const Bytes nal = q.Slice(h, i == 0 ? 5 : 1, p.ref);
        stream.insert(stream.end(), nal.begin(), nal.end());
        // After the operation the next picture's frame_num is 1, as after an IDR picture.
        if (p.ref) frameNum = p.mmco5 ? 1 : (frameNum + 1) % 16;
    }
    const Cut cut = CutInPieces(stream, 1, 7);
    ASSERT_EQ(cut.samples.size(), std::size(pictures));
    EXPECT_EQ(cut.displayOrder, (std::vector<uint64_t>{0, 2, 1, 3, 5, 4}));
    EXPECT_EQ(cut.samples[3].picture.period, cut.samples[0].picture.period + 1);
    EXPECT_EQ(cut.samples[3].picture.poc, 0);
    EXPECT_EQ(cut.samples[4].picture.poc, 16);
}

TEST(DisplayQueue, ShowsPicturesAsTheyFallDue) {
    // 'a': a picture is cut (period, order count, reorder depth); 'd': the next one in decoding
    // order is decoded, then the pictures due are taken (-1 closes each step).
    struct Step {
        char op;
        int64_t period = 0;
        int32_t poc = 0;
        uint32_t depth = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> shown;  // decode indices; then those of the flush
    };
    const Step d{'d'};
    const auto a = [](int64_t period, int32_t poc, uint32_t depth) {
        return Step{'a', period, poc, depth};
    };
    const std::vector<Case> cases = {
        {"no reordering", {a(1, 0, 0), d, a(1, 2, 0), d, a(1, 4, 0), d}, {0, -1, 1, -1, 2, -1}},
        {"pyramid of two, nothing known ahead",
         {a(1, 0, 2), d, a(1, 8, 2), d, a(1, 4, 2), d, a(1, 2, 2), d, a(1, 6, 2), d},
         {-1, -1, 0, -1, 3, -1, 2, -1, 4, 1}},
        {"pyramid of two, two pictures known ahead",
         {a(1, 0, 2), a(1, 8, 2), a(1, 4, 2), d, a(1, 2, 2), d, a(1, 6, 2), d, d, d},
         {0, -1, -1, -1, 3, 2, -1, -1, 4, 1}},
        {"a picture ahead that comes first holds the decoded ones back",
         {a(1, 4, 2), a(1, 0, 2), a(1, 2, 2), d, d, d},
         {-1, 1, -1, -1, 2, 0}},
        {"a new period releases the last one",
         {a(1, 0, 4), d, a(1, 4, 4), d, a(1, 2, 4), d, a(2, 0, 4), d, a(2, 2, 4), d},
         {-1, -1, -1, 0, 2, 1, -1, -1, 3, 4}},
        {"equal order counts keep decoding order",
         {a(1, 0, 1), d, a(1, 0, 1), d, a(1, 0, 1), d},
         {-1, 0, -1, 1, -1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayQueue q;
        std::vector<int> got;
        DisplayEntry e;
        uint64_t added = 0;
        uint64_t decoded = 0;
        for (const Step& step : c.steps) {
            if (step.op == 'a') {
                Sample s;
                s.picture.found = true;
                s.picture.period = step.period;
                s.picture.poc = step.poc;
                s.picture.reorderDepth = step.depth;
                DisplayQueueAdd(&q, s, added, static_cast<uint32_t>(added + 1));
                ++added;
                continue;
            }
            DisplayQueueDecoded(&q, decoded++);
            while (DisplayQueuePop(&q, false, &e)) {
                EXPECT_EQ(e.frameId, e.decodeIndex + 1);
                got.push_back(static_cast<int>(e.decodeIndex));
            }
            got.push_back(-1);
        }
        while (DisplayQueuePop(&q, true, &e)) got.push_back(static_cast<int>(e.decodeIndex));
        EXPECT_EQ(got, c.shown);
    }
}

// Pictures that break their reorder depth (a repeated picture of order count 4, then one of 2
// three pictures later, at depth 1), as the cutter hands them over: all at once, one at a time
// or a few at a time. The schedule takes them in one at a time whatever it is handed, so the
// display order is the same, and a picture cut ahead never holds back those already due.
TEST(DecodeSchedule, DisplayOrderDoesNotDependOnHowManySamplesAreCutAtOnce) {
    const int32_t pocs[] = {0, 4, 4, 4, 2, 8, 6, 12, 10};
    const std::vector<uint64_t> want = {0, 1, 2, 4, 3, 6, 5, 8, 7};
    for (const size_t batch : {size_t{1}, size_t{2}, size_t{3}, std::size(pocs)}) {
        SCOPED_TRACE("handed over " + std::to_string(batch) + " at a time");
        SampleCutter c;
        DecodeSchedule d;
        std::vector<uint64_t> got;
        DisplayEntry e;
        Sample s;
        uint64_t index = 0;
        for (size_t i = 0; i < std::size(pocs); ++i) {
            Sample cut;
            cut.picture.found = true;
            cut.picture.period = 1;
            cut.picture.poc = pocs[i];
            cut.picture.reorderDepth = 1;
            c.ready.push_back(std::move(cut));
            if ((i + 1) % batch != 0 && i + 1 < std::size(pocs)) continue;
            if (i + 1 == std::size(pocs)) c.finished = true;
            while (ScheduleTake(&d, &c, &s, &index)) {
                DisplayQueueDecoded(&d.display, index);
                while (DisplayQueuePop(&d.display, false, &e)) got.push_back(e.decodeIndex);
            }
        }
        while (DisplayQueuePop(&d.display, true, &e)) got.push_back(e.decodeIndex);
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace zxhost
