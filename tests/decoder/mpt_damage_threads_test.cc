// Damaged corpus streams on the single-picture roads (slices and row pipeline) and with
// several pictures in flight: truncations, bit flips in slice
// data, dropped slices and dropped reference pictures (a frame_num gap, and later slices
// naming references that are gone). Every run ends (the test's time-out catches a hang, the
// sanitizers what goes wrong on the way) and outputs pictures. Neither multi-picture road
// gives yet exactly the pictures of the single-picture road on damaged input (a submission
// that fails is not output, concealment differs, and how many pictures come out can depend on
// when the host draws them), so only that is checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/access_units.h"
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

// The damaged forms of a stream, named.
std::vector<std::pair<std::string, Bytes>> Damaged(const Bytes& b, uint32_t seed) {
    std::mt19937 rng(seed);
    const auto nals = NalRanges(b);
    const std::vector<size_t> slices = Slices(b, nals, false);
    const std::vector<size_t> refs = Slices(b, nals, true);
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("truncated", Bytes(b.begin(), b.begin() + b.size() * (50 + rng() % 40) / 100));
    Bytes flipped = b;
    for (int i = 0; i < 12; ++i) {
        const auto& r = nals[slices[rng() % slices.size()]];
        const size_t at = r.first + 6 + rng() % (r.second - r.first - 6);
        flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    out.emplace_back("bit flips", flipped);
    out.emplace_back("dropped slices",
                     Without(b, nals, {slices[rng() % slices.size()], slices[slices.size() / 2]}));
    // A reference picture gone: a frame_num gap, and the pictures after it name a reference
    // that does not exist.
    if (refs.size() > 2) {
        const size_t k = refs[1 + rng() % (refs.size() - 2)];
        std::vector<size_t> drop;
        for (size_t j = k; j < nals.size() && (j == k || (NalType(b, nals[j]) == 1 &&
                                                          !(b[nals[j].first + 5] & 0x80)));
             ++j) {
            drop.push_back(j);
        }
        out.emplace_back("dropped reference picture", Without(b, nals, drop));
    }
    return out;
}

// zxhost's MD5 lines for a stream file on a road.
std::string Decode(const std::string& path, zxhost::Road road, int32_t slots) {
    zxhost::DecodeOptions o;
    o.input = path;
    o.md5 = true;
    o.threads = 1;
    o.road = road;
    o.slots = slots;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    (void)zxhost::RunDecode(o);
    (void)::testing::internal::GetCapturedStderr();
    return ::testing::internal::GetCapturedStdout();
}

size_t Lines(const std::string& s) {
    size_t n = 0;
    for (const char c : s) n += c == '\n';
    return n;
}

TEST(MptDamage, DamagedStreamsEndOnEveryRoad) {
    const std::string path = ::testing::TempDir() + "mpt_damage.264";
    // The thread checker runs one stream of each structure: it is many times slower.
#if defined(__SANITIZE_THREAD__)
    const char* const names[] = {"b_cabac_temporal", "mbaff_cabac"};
#else
    const char* const names[] = {"p_cavlc_slices", "b_cabac_temporal", "mbaff_cabac",
                                 "mbaff_cavlc"};
#endif
    for (const char* name : names) {
        const Bytes stream = test::ReadFileBytes(test::SharedStreamPath(name));
        ASSERT_FALSE(stream.empty()) << name;
        for (const auto& [what, bytes] : Damaged(stream, 17)) {
            SCOPED_TRACE(std::string(name) + ", " + what);
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
            EXPECT_GT(Lines(Decode(path, zxhost::Road::kSlices, 1)), 0u);
            EXPECT_GT(Lines(Decode(path, zxhost::Road::kPipeline, 1)), 0u) << "row pipeline";
            EXPECT_GT(Lines(Decode(path, zxhost::Road::kMptGeneral, 4)), 0u);
            EXPECT_GT(Lines(Decode(path, zxhost::Road::kMpt, 2)), 0u) << "2 slots";
            EXPECT_GT(Lines(Decode(path, zxhost::Road::kMpt, 4)), 0u) << "4 slots";
            // Frames of pairs, whose slices take the general decoder's wait mode on the loops
            // too, with more pictures in flight than references.
            if (std::string(name).starts_with("mbaff")) {
                EXPECT_GT(Lines(Decode(path, zxhost::Road::kMpt, 16)), 0u) << "16 slots";
            }
        }
    }
    std::remove(path.c_str());
}

// Single-slice unweighted pictures, whose damaged slices fail inside the row pipeline's runs.
TEST(MptDamage, DamagedSingleSlicePicturesEndOnThePipeline) {
    const std::string path = ::testing::TempDir() + "pipeline_damage.264";
#if defined(__SANITIZE_THREAD__)
    const char* const names[] = {"b_cavlc"};
#else
    const char* const names[] = {"b_cavlc", "p_cabac", "high_8x8"};
#endif
    for (const char* name : names) {
        const Bytes stream = test::ReadFileBytes(test::SharedStreamPath(name));
        ASSERT_FALSE(stream.empty()) << name;
        for (const auto& [what, bytes] : Damaged(stream, 23)) {
            SCOPED_TRACE(std::string(name) + ", " + what);
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
            EXPECT_GT(Lines(Decode(path, zxhost::Road::kPipeline, 1)), 0u);
        }
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zx
