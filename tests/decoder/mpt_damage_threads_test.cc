// Damaged corpus streams on every decode road: truncations, bit flips in slice data, a dropped
// slice and a dropped reference picture (a frame_num gap, after which slices name a reference
// that is gone). Each road gives the pictures of the single-picture road on one thread (the
// slice decoders): the default road at one thread (single slices on the row pipeline, pictures
// of several slices two slices at a time on its row team), the slice decoders on four threads,
// and several pictures in flight through the macroblock loops and the general slice decoders;
// and a seeded table of mutants (bit flips, cuts, dropped and repeated NAL units) of frame and
// field streams on every in-process road, the plain kernels included. Each gives the same
// pictures, the same failed access units and the same exit status. Every run ends within the
// test's time-out; the sanitizers see what goes wrong on the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "tests/support/access_units.h"
#include "tests/support/simd_switch.h"
#include "tests/support/stream_files.h"
#include "tools/zxhost_decode.h"

namespace zx {
namespace {

using Bytes = std::vector<uint8_t>;

// NAL units of an Annex B stream as [start code, end) ranges.
std::vector<std::pair<size_t, size_t>> NalRanges(const Bytes& b) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        out.emplace_back(starts[k], k + 1 < starts.size() ? starts[k + 1] : b.size());
    }
    return out;
}

uint8_t NalType(const Bytes& b, std::pair<size_t, size_t> r) {
    size_t i = r.first;
    while (i < r.second && b[i] == 0) ++i;
    return i + 1 < r.second ? b[i + 1] & 31 : 0;
}

// Slices of non-IDR pictures, and among them the first slices of reference pictures.
std::vector<size_t> Slices(const Bytes& b, const std::vector<std::pair<size_t, size_t>>& nals,
                           bool firstOfReferenceOnly) {
    std::vector<size_t> out;
    for (size_t k = 0; k < nals.size(); ++k) {
        if (NalType(b, nals[k]) != 1) continue;
        size_t i = nals[k].first;
        while (b[i] == 0) ++i;
        const bool reference = (b[i + 1] >> 5) & 3;
        const bool first = b[i + 2] & 0x80;
        if (!firstOfReferenceOnly || (reference && first)) out.push_back(k);
    }
    return out;
}

Bytes Without(const Bytes& b, const std::vector<std::pair<size_t, size_t>>& nals,
              const std::vector<size_t>& drop) {
    Bytes out;
    for (size_t k = 0; k < nals.size(); ++k) {
        bool dropped = false;
        for (size_t d : drop) dropped = dropped || d == k;
        if (!dropped) out.insert(out.end(), b.begin() + nals[k].first, b.begin() + nals[k].second);
    }
    return out;
}

// The stream up to its picture `pictures` (its first slice excluded), to keep the runs short.
Bytes Head(const Bytes& b, int pictures) {
    const auto nals = NalRanges(b);
    int seen = 0;
    for (const auto& r : nals) {
        const uint8_t type = NalType(b, r);
        size_t i = r.first;
        while (b[i] == 0) ++i;
        if ((type == 1 || type == 5) && (b[i + 2] & 0x80) && ++seen > pictures) {
            return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(r.first));
        }
    }
    return b;
}

struct Damage {
    std::string what;
    Bytes bytes;
};

// The damaged forms of a stream, from a seeded generator: cut at k bytes, cut inside a slice,
// bit j of a slice flipped (four times), slice n dropped, a reference picture dropped.
std::vector<Damage> Damaged(const Bytes& b, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto nals = NalRanges(b);
    const std::vector<size_t> slices = Slices(b, nals, false);
    const std::vector<size_t> refs = Slices(b, nals, true);
    std::vector<Damage> out;
    const size_t k = b.size() * (30 + rng() % 60) / 100;
    out.push_back({"cut at " + std::to_string(k), Bytes(b.begin(), b.begin() + k)});
    {
        const auto& r = nals[slices[1 + rng() % (slices.size() - 1)]];
        const size_t keep = (r.second - r.first) * (20 + rng() % 60) / 100;
        Bytes cut(b.begin(), b.begin() + r.first + keep);
        cut.insert(cut.end(), b.begin() + r.second, b.end());
        out.push_back({"slice at " + std::to_string(r.first) + " cut", cut});
    }
    for (int i = 0; i < 4; ++i) {
        const auto& r = nals[slices[1 + rng() % (slices.size() - 1)]];
        const size_t bit = (r.first + 8) * 8 + rng() % ((r.second - r.first - 8) * 8);
        Bytes flipped = b;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        out.push_back({"bit " + std::to_string(bit) + " flipped", flipped});
    }
    const size_t n = slices[1 + rng() % (slices.size() - 1)];
    out.push_back({"NAL unit " + std::to_string(n) + " dropped", Without(b, nals, {n})});
    if (refs.size() > 2) {
        const size_t first = refs[1 + rng() % (refs.size() - 2)];
        std::vector<size_t> drop;
        for (size_t j = first; j < nals.size() && (j == first || (NalType(b, nals[j]) == 1 &&
                                                                  !(b[nals[j].first + 5] & 0x80)));
             ++j) {
            drop.push_back(j);
        }
        out.push_back({"reference picture at NAL unit " + std::to_string(first) + " dropped",
                       Without(b, nals, drop)});
    }
    return out;
}

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = s.find('\n', from)) != std::string::npos; from = at + 1) {
        lines.push_back(s.substr(from, at - from));
    }
    return lines;
}

// zxhost's MD5 lines for a stream file on a road, its lines of failed access units (each with
// its status, in the order of the units) and its exit status.
struct Decoded {
    std::vector<std::string> md5;
    std::vector<std::string> failures;
    int exitStatus = -1;
};

struct RoadCase {
    const char* name;
    zxhost::Road road;
    int32_t threads;  // 0: the library's default
    int32_t slots;
    int32_t simd = 1;  // 0: the plain kernels
};

Decoded Decode(const std::string& path, const RoadCase& r) {
    zxhost::DecodeOptions o;
    o.input = path;
    o.md5 = true;
    o.threads = r.threads;
    o.road = r.road;
    o.slots = r.slots;
    // The switch zxhost's --plain-kernels would set for good, for this run only.
    test::SimdSwitch simd(r.simd);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Decoded d;
    d.exitStatus = zxhost::RunDecode(o);
    for (std::string& line : Split(::testing::internal::GetCapturedStderr())) {
        if (line.find(": access unit ") != std::string::npos) d.failures.push_back(line);
    }
    std::sort(d.failures.begin(), d.failures.end(), [](const std::string& a, const std::string& b) {
        const auto unit = [](const std::string& l) {
            return std::stoull(l.substr(l.find(": access unit ") + 14));
        };
        return unit(a) < unit(b);
    });
    d.md5 = Split(::testing::internal::GetCapturedStdout());
    return d;
}

// The first picture whose MD5 line differs, or -1 when both runs give the same pictures.
int32_t FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return static_cast<int32_t>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<int32_t>(std::min(a.size(), b.size()));
}

constexpr RoadCase kReferenceRoad{"slices", zxhost::Road::kSlices, 1, 1};
constexpr RoadCase kRoads[] = {{"pipeline", zxhost::Road::kPipeline, 1, 1},
                               {"slices, 4 threads", zxhost::Road::kSlices, 4, 1},
                               {"mpt:2", zxhost::Road::kMpt, 1, 2},
                               {"mpt:4", zxhost::Road::kMpt, 1, 4},
                               {"mpt:16", zxhost::Road::kMpt, 1, 16},
                               {"mpt-general:4", zxhost::Road::kMptGeneral, 1, 4}};

// Decodes the bytes on each road and compares it with the single-picture road on one thread:
// the same pictures, the same failed access units with the same statuses, the same exit
// status. That includes a field picture without its partner (a field pair that lost one
// field), which the field-stream rules complete with a field of another frame id chosen from
// the picture store's order-count records and the fields it holds: zxhost draws with the same
// lead on every road, so those are the same when each picture is drawn.
template <size_t N>
void ExpectRoadsAgree(const Bytes& bytes, const RoadCase (&roads)[N]) {
    const std::string path =
        ::testing::TempDir() + "damaged_" + std::to_string(::getpid()) + ".264";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    const Decoded expected = Decode(path, kReferenceRoad);
    EXPECT_FALSE(expected.md5.empty());
    std::vector<Decoded> got;
    for (const RoadCase& r : roads) got.push_back(Decode(path, r));
    for (size_t k = 0; k < N; ++k) {
        const char* name = roads[k].name;
        EXPECT_EQ(FirstDifference(got[k].md5, expected.md5), -1)
            << name << ": " << got[k].md5.size() << " pictures, " << expected.md5.size()
            << " on the single-picture road";
        EXPECT_EQ(got[k].failures, expected.failures) << name;
        EXPECT_EQ(got[k].exitStatus, expected.exitStatus) << name;
    }
    std::remove(path.c_str());
}

void ExpectEveryRoadAgrees(const Bytes& bytes) { ExpectRoadsAgree(bytes, kRoads); }

TEST(DamagedStreams, EveryRoadGivesTheSinglePicturePictures) {
    ZX_NEEDS_SHARED();
    // Single-slice pictures (the row pipeline's), CABAC and CAVLC, P and B, and streams of
    // several slices per picture (the row team's at one thread), CAVLC and CABAC; the thread
    // checker runs two inputs of a stream of each kind: it is many times slower.
#if defined(__SANITIZE_THREAD__)
    const char* const names[] = {"p_cabac", "cabac_slices"};
    const size_t inputs = 2;
#else
    const char* const names[] = {"p_cabac", "b_cabac_spatial", "cqm_jvt", "p_cavlc_slices",
                                 "cabac_slices"};
    const size_t inputs = 8;
#endif
    for (const char* name : names) {
        const Bytes stream = Head(test::ReadFileBytes(test::SharedStreamPath(name)), 12);
        ASSERT_FALSE(stream.empty()) << name;
        std::vector<Damage> damaged = Damaged(stream, 19);
        // The reference picture's drop first: it is the case the thread checker must see.
        std::rotate(damaged.rbegin(), damaged.rbegin() + 1, damaged.rend());
        if (damaged.size() > inputs) damaged.resize(inputs);
        for (const Damage& d : damaged) {
            SCOPED_TRACE(std::string(name) + ", " + d.what);
            ExpectEveryRoadAgrees(d.bytes);
        }
    }
}

// The stream with gaps_in_frame_num_value_allowed_flag set in each SPS (and no VUI), or empty
// when an SPS cannot be rewritten.
Bytes WithFrameNumGapsAllowed(const Bytes& b) {
    Bytes out;
    for (const auto& r : NalRanges(b)) {
        if (NalType(b, r) != 7) {
            out.insert(out.end(), b.begin() + static_cast<ptrdiff_t>(r.first),
                       b.begin() + static_cast<ptrdiff_t>(r.second));
            continue;
        }
        size_t i = r.first;
        while (b[i] == 0) ++i;
        Bytes nal(b.begin() + static_cast<ptrdiff_t>(i + 1),
                  b.begin() + static_cast<ptrdiff_t>(r.second));
        const uint32_t n = RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size()));
        BitReader reader;
        BitReaderInit(nal.data(), n, &reader);
        SpsRecord sps;
        if (ParseSps(&reader, &sps) != Status::kOk) return {};
        sps.gaps_in_frame_num_value_allowed_flag = 1;
        // The writer does not write every VUI field; the decoded pictures do not depend on it.
        sps.vui_parameters_present_flag = 0;
        Bytes rbsp(2 * nal.size() + 64, 0);
        BitWriter writer;
        BitWriterInit(rbsp.data(), &writer);
        if (WriteSps(&sps, &writer) != Status::kOk) return {};
        const auto length =
            static_cast<uint32_t>(writer.cur - rbsp.data()) + (writer.bitOffset ? 1 : 0);
        Bytes escaped(4 + length + length / 2 + 8);
        escaped.resize(NalToAnnexB(rbsp.data(), length, escaped.data()));
        out.insert(out.end(), escaped.begin(), escaped.end());
    }
    return out;
}

// Slices lost from the middle of multi-slice pictures (one, and two in a row): the macroblock
// loops conceal the gap before the next slice and complete and publish its rows, as the
// general decoders in wait mode and the single-picture road do.
TEST(DamagedStreams, LostSlicesAreConcealedAsOnTheSinglePictureRoad) {
    ZX_NEEDS_SHARED();
#if defined(__SANITIZE_THREAD__)
    const char* const names[] = {"cabac_slices"};
#else
    const char* const names[] = {"p_cavlc_slices", "cabac_slices"};
#endif
    for (const char* name : names) {
        const Bytes stream = Head(test::ReadFileBytes(test::SharedStreamPath(name)), 12);
        ASSERT_FALSE(stream.empty()) << name;
        const auto nals = NalRanges(stream);
        std::vector<size_t> later;  // slices that do not start their picture
        for (const size_t k : Slices(stream, nals, false)) {
            size_t i = nals[k].first;
            while (stream[i] == 0) ++i;
            if (!(stream[i + 2] & 0x80)) later.push_back(k);
        }
        ASSERT_GT(later.size(), 4u) << name;
        const size_t m = later.size() / 2;
        const std::vector<std::vector<size_t>> drops = {
            {later[0]}, {later[m]}, {later[m], later[m + 1]}};
        for (const std::vector<size_t>& drop : drops) {
            SCOPED_TRACE(std::string(name) + ", dropping unit " + std::to_string(drop[0]) +
                         (drop.size() > 1 ? " and " + std::to_string(drop[1]) : ""));
            ExpectEveryRoadAgrees(Without(stream, nals, drop));
        }
    }
}

// Damaged streams of macroblock pairs: the pairs that no slice decoded are concealed where
// they sit (slices address them in pair order), on the single-picture road as in the general
// decoders' wait mode of the other roads.
TEST(DamagedStreams, MbaffPairsAreConcealedWhereTheySitOnEveryRoad) {
    ZX_NEEDS_SHARED();
#if defined(__SANITIZE_THREAD__)
    const char* const names[] = {"mbaff_cabac"};
    const size_t inputs = 2;
#else
    const char* const names[] = {"mbaff_cabac", "mbaff_cavlc"};
    const size_t inputs = 8;
#endif
    for (const char* name : names) {
        const Bytes stream = Head(test::ReadFileBytes(test::SharedStreamPath(name)), 12);
        ASSERT_FALSE(stream.empty()) << name;
        std::vector<Damage> damaged = Damaged(stream, 17);
        if (damaged.size() > inputs) damaged.resize(inputs);
        for (const Damage& d : damaged) {
            SCOPED_TRACE(std::string(name) + ", " + d.what);
            ExpectEveryRoadAgrees(d.bytes);
        }
    }
}

// Slices lost from a stream of macroblock pairs with four slices per picture, frame and field
// pairs: the first slice of a P picture (the first pair is concealed, and the loop filter
// still filters the picture by pair rows, never as a frame without pairs) and a later slice
// (a gap between decoded slices).
TEST(DamagedStreams, LostSlicesOfMbaffPicturesAreConcealedWhereThePairsSit) {
    const Bytes stream = test::ReadFileBytes(std::string(ZX_SOURCE_DIR) +
                                             "/tests/decoder/data/mbaff_slices_352x288.264");
    ASSERT_FALSE(stream.empty());
    const auto nals = NalRanges(stream);
    std::vector<size_t> firsts, later;  // slices of non-IDR pictures that start them, the rest
    for (const size_t k : Slices(stream, nals, false)) {
        size_t i = nals[k].first;
        while (stream[i] == 0) ++i;
        (stream[i + 2] & 0x80 ? firsts : later).push_back(k);
    }
    ASSERT_GT(firsts.size(), 1u);
    ASSERT_GT(later.size(), 4u);
#if defined(__SANITIZE_THREAD__)
    const std::vector<size_t> drops = {firsts[0]};
#else
    const std::vector<size_t> drops = {firsts[0], later[later.size() / 2]};
#endif
    for (const size_t drop : drops) {
        SCOPED_TRACE("dropping unit " + std::to_string(drop));
        ExpectEveryRoadAgrees(Without(stream, nals, {drop}));
    }
}

// A stream whose SPS allows frame_num gaps, less one reference picture: the picture store
// invents the missing frame, and the pictures that predict from it read its grey samples on
// every road, never what its pool picture held before.
TEST(DamagedStreams, AnAllowedFrameNumGapIsGreyOnEveryRoad) {
    ZX_NEEDS_SHARED();
    const Bytes stream =
        WithFrameNumGapsAllowed(Head(test::ReadFileBytes(test::SharedStreamPath("p_cabac")), 12));
    ASSERT_FALSE(stream.empty());
    const auto nals = NalRanges(stream);
    const std::vector<size_t> refs = Slices(stream, nals, true);
    ASSERT_GT(refs.size(), 4u);
    ExpectEveryRoadAgrees(Without(stream, nals, {refs[3]}));
}

#if !defined(__SANITIZE_THREAD__)
// The first 12 pictures of corpus stream `name` with each of `bits` flipped in turn, each
// decoded on every road against the single-picture road.
void ExpectEveryRoadAgreesWithBitsFlipped(const char* name, std::initializer_list<size_t> bits) {
    const Bytes stream = Head(test::ReadFileBytes(test::SharedStreamPath(name)), 12);
    for (const size_t bit : bits) {
        SCOPED_TRACE(std::string(name) + ", bit " + std::to_string(bit) + " flipped");
        ASSERT_GT(stream.size(), bit / 8);
        Bytes flipped = stream;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        ExpectEveryRoadAgrees(flipped);
    }
}

// A flipped bit that gives a B picture's macroblock a reference index past its list: the slice
// decoders fail that macroblock, so the row pipeline keeps exactly the macroblocks before it
// (not its whole row) and the macroblock loops' zero-motion kernel fails it too.
TEST(DamagedStreams, AReferenceIndexPastTheListEndsTheSliceAtItsMacroblock) {
    ZX_NEEDS_SHARED();
    Bytes stream = test::ReadFileBytes(test::SharedStreamPath("b_cabac_spatial"));
    constexpr size_t kBit = 280879;
    ASSERT_GT(stream.size(), kBit / 8);
    stream[kBit / 8] ^= static_cast<uint8_t>(1u << (kBit % 8));
    ExpectEveryRoadAgrees(stream);
}

// Macroblocks that code a reference index past the list's own entries (the slice's active
// count is larger; the list is filled there): their motion records and deblocking name the
// picture the filled entry names, never a picture an earlier slice of the same slice record
// left in the reference-index map, so the pictures do not depend on how many pictures are in
// flight. One input is a flipped bit in a B picture that then ends early without an error,
// the other a cut inside the last B picture.
TEST(DamagedStreams, AnIndexPastTheListsEntriesNamesTheFilledEntryOnEveryRoad) {
    ZX_NEEDS_SHARED();
    {
        SCOPED_TRACE("high_8x8, byte 102368 bit 0 flipped");
        Bytes stream = test::ReadFileBytes(test::SharedStreamPath("high_8x8"));
        ASSERT_GT(stream.size(), 102368u);
        stream[102368] ^= 0x01;
        ExpectEveryRoadAgrees(stream);
    }
    {
        SCOPED_TRACE("cqm_jvt cut at 19820 bytes");
        Bytes stream = test::ReadFileBytes(test::SharedStreamPath("cqm_jvt"));
        ASSERT_GT(stream.size(), 19820u);
        stream.resize(19820);
        ExpectEveryRoadAgrees(stream);
    }
}

// Flipped bits in slices that do not start their picture, giving Intra 16x16 and chroma modes
// that read a neighbour of another slice: the macroblock loops predict from the substitute
// samples, as the slice decoders do, not from the neighbour's samples.
TEST(DamagedStreams, AnIntraModeReadingAnotherSlicesSamplesPredictsFromSubstitutes) {
    ZX_NEEDS_SHARED();
    ExpectEveryRoadAgreesWithBitsFlipped("cabac_slices", {422869});
}

// Flipped bits that make the last slice of a P picture end in a skip run past the picture's
// end: the slice fails after its last macroblock, and the picture's last row is still
// deblocked and published on every road (on the general decoders' wait mode through the
// finishing pass, with no gap left to conceal).
TEST(DamagedStreams, ASkipRunPastThePicturesEndStillFinishesItsLastRow) {
    ZX_NEEDS_SHARED();
    ExpectEveryRoadAgreesWithBitsFlipped("p_cavlc_slices", {106096, 228316});
}

// Flipped bits in B pictures whose damaged macroblocks predict from reference indices past the
// slice's active counts: the weights there are set for every slice, so they do not depend on
// which picture the slot's slice records decoded before.
TEST(DamagedStreams, WeightsPastTheActiveIndicesDoNotDependOnTheSlot) {
    ZX_NEEDS_SHARED();
    ExpectEveryRoadAgreesWithBitsFlipped("cabac_slices", {1900303, 1959127});
}
#endif

// ---- A seeded table of mutants on every in-process road.

// Mutant k of a stream, from a generator seeded by the stream and k: kind k % 4 flips one to
// three bits of slice data, cuts the stream, drops one or two NAL units after its first slice,
// or repeats one.
Damage Mutant(const Bytes& b, uint32_t seed, uint32_t k) {
    std::mt19937 rng(seed * 7919u + k);
    const auto nals = NalRanges(b);
    const std::vector<size_t> slices = Slices(b, nals, false);
    size_t firstSlice = 0;
    while (firstSlice < nals.size() && NalType(b, nals[firstSlice]) != 5) ++firstSlice;
    const auto pick = [&](size_t from) { return from + rng() % (nals.size() - from); };
    switch (k % 4) {
        case 0: {
            Bytes out = b;
            std::string what = "bits";
            for (uint32_t n = 1 + rng() % 3; n > 0; --n) {
                const auto& r = nals[slices[rng() % slices.size()]];
                const size_t bit = (r.first + 6) * 8 + rng() % ((r.second - r.first - 6) * 8);
                out[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                what += " " + std::to_string(bit);
            }
            return {what + " flipped", out};
        }
        case 1: {
            const size_t at = b.size() / 4 + rng() % (b.size() - b.size() / 4);
            return {"cut at " + std::to_string(at), Bytes(b.begin(), b.begin() + at)};
        }
        case 2: {
            std::vector<size_t> drop = {pick(firstSlice + 1)};
            if (rng() % 2) drop.push_back(pick(firstSlice + 1));
            return {"NAL units " + std::to_string(drop[0]) + " and " + std::to_string(drop.back()) +
                        " dropped",
                    Without(b, nals, drop)};
        }
        default: {
            const size_t n = pick(firstSlice + 1);
            Bytes out;
            for (size_t j = 0; j < nals.size(); ++j) {
                for (int copy = 0; copy < (j == n ? 2 : 1); ++copy) {
                    out.insert(out.end(), b.begin() + nals[j].first, b.begin() + nals[j].second);
                }
            }
            return {"NAL unit " + std::to_string(n) + " repeated", out};
        }
    }
}

// Every in-process road: the default (threads as the library picks them), one thread, the
// slice decoders on four threads, pictures in flight through the macroblock loops and through
// the general slice decoders, and the plain kernels.
constexpr RoadCase kEveryRoad[] = {{"default", zxhost::Road::kPipeline, 0, 1},
                                   {"one thread", zxhost::Road::kPipeline, 1, 1},
                                   {"slices, 4 threads", zxhost::Road::kSlices, 4, 1},
                                   {"mpt:2", zxhost::Road::kMpt, 1, 2},
                                   {"mpt:4", zxhost::Road::kMpt, 1, 4},
                                   {"mpt-general:3", zxhost::Road::kMptGeneral, 1, 3},
                                   {"plain kernels", zxhost::Road::kPipeline, 1, 1, 0}};

class DamagedTable : public ::testing::TestWithParam<const char*> {};

// The first 12 pictures of a corpus stream, each mutant decoded on every road.
TEST_P(DamagedTable, EveryRoadGivesTheSamePicturesAndFailures) {
    ZX_NEEDS_SHARED();
#if defined(__SANITIZE_THREAD__)
    const uint32_t mutants = 2;
#else
    const uint32_t mutants = 8;
#endif
    const Bytes stream = Head(test::ReadFileBytes(test::SharedStreamPath(GetParam())), 12);
    ASSERT_FALSE(stream.empty());
    uint32_t seed = 0;
    for (const char* c = GetParam(); *c; ++c) seed = seed * 31 + static_cast<uint8_t>(*c);
    for (uint32_t k = 0; k < mutants; ++k) {
        const Damage d = Mutant(stream, seed, k);
        SCOPED_TRACE(std::string(GetParam()) + ", mutant " + std::to_string(k) + ": " + d.what);
        ExpectRoadsAgree(d.bytes, kEveryRoad);
    }
}

// Frames and field pairs, CABAC and CAVLC, single and several slices, macroblock pairs, B
// pictures and weighting.
INSTANTIATE_TEST_SUITE_P(Corpus, DamagedTable,
                         ::testing::Values("p_cabac", "b_cabac_spatial", "p_cavlc_slices",
                                           "cabac_slices", "weightb", "mbaff_cabac", "paff_cabac",
                                           "paff_high", "field_pairs", "field_720x480"),
                         [](const auto& i) { return std::string(i.param); });

}  // namespace
}  // namespace zx
