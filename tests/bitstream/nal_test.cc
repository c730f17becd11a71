#include "bitstream/nal.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zx {
namespace {

using Bytes = std::vector<uint8_t>;

// A list with caller-owned arrays, as the decoder reserves them.
struct ListFixture {
    explicit ListFixture(Bytes sample, int32_t capacity = 400)
        : data(std::move(sample)), lengths(capacity), starts(capacity) {
        list = NalUnitList{};
        list.sampleData = data.data();
        list.sampleSize = static_cast<uint32_t>(data.size());
        list.capacity = capacity;
        list.lengths = lengths.data();
        list.starts = starts.data();
    }
    Bytes Unit(int i) const { return Bytes(list.starts[i], list.starts[i] + list.lengths[i]); }
    Bytes data;
    std::vector<int32_t> lengths;
    std::vector<uint8_t*> starts;
    NalUnitList list;
};

TEST(EmulationPrevention, Remove) {
    struct Case {
        Bytes in, out;
    };
    const Case cases[] = {
        {{0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},  // two removals
        {{0, 0, 0, 3}, {0, 0, 0, 3}},              // three zeros keep the 0x03
        {{0x65, 0, 0, 3}, {0x65, 0, 0}},           // a trailing 0x03 goes too
        {{0, 0, 3, 3}, {0, 0, 3}},                 // the byte after a removal is kept
        {{}, {}},
    };
    for (const Case& c : cases) {
        Bytes buf = c.in;
        const uint32_t n = RemoveEmulationPrevention(buf.data(), static_cast<uint32_t>(buf.size()));
        ASSERT_EQ(n, c.out.size());
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.out);
        for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0) << "freed tail";
    }
}

TEST(EmulationPrevention, Insert) {
    struct Case {
        Bytes in, out;
    };
    const Case cases[] = {
        {{0x65, 0, 0, 1}, {0x65, 0, 0, 3, 1}},
        {{0x65, 0, 0, 4}, {0x65, 0, 0, 4}},
        {{0x65, 0, 0, 0, 0}, {0x65, 0, 0, 3, 0, 0}},  // the count restarts after the 0x03
        {{0x65, 0, 0}, {0x65, 0, 0}},                 // nothing after the last byte
        {{0x61, 0, 1}, {0x61, 0, 1}},                 // the header byte is not counted
        {{0x00, 0, 1}, {0x00, 0, 3, 1}},              // unless it is zero
        {{0x67}, {0x67}},
    };
    for (const Case& c : cases) {
        Bytes out(c.in.size() * 2 + 8);
        const uint32_t n = NalToAnnexB(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data());
        Bytes expected = {0, 0, 0, 1};
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), expected);
    }
}

TEST(EmulationPrevention, EscapeThenUnescapeIsIdentity) {
    std::mt19937 rng(77);
    for (int iter = 0; iter < 2000; ++iter) {
        // Payloads rich in zeros and small values, where escaping matters.
        Bytes nal(1 + rng() % 64);
        for (uint8_t& b : nal) b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : rng() % 4;
        if (iter % 2) nal[0] = 0x65;  // and zero or small header bytes on even iterations
        Bytes packed(nal.size() * 2 + 8);
        const uint32_t n = PackNalUnit(packed.data(), nal.data(), static_cast<uint32_t>(nal.size()),
                                       kFramingLength4);
        packed.resize(n);
        // No start-code prefix inside the escaped unit.
        for (size_t i = 4; i + 2 < packed.size(); ++i) {
            ASSERT_FALSE(packed[i] == 0 && packed[i + 1] == 0 && packed[i + 2] <= 2) << iter;
        }
        const uint32_t len = RemoveEmulationPrevention(packed.data() + 4, n - 4);
        ASSERT_EQ(Bytes(packed.begin() + 4, packed.begin() + 4 + len), nal) << iter;
    }
}

TEST(PackNalUnit, Framings) {
    const Bytes nal = {0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes out(32);
    EXPECT_EQ(PackNalUnit(out.data(), nal.data(), 10, kFramingLength4), 14u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0, 0, 0, 10, 0x65}));
    EXPECT_EQ(PackNalUnit(out.data(), nal.data(), 10, kFramingLength2), 12u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0, 10, 0x65}));
    EXPECT_EQ(PackNalUnit(out.data(), nal.data(), 10, kFramingLength1), 11u);
    EXPECT_EQ(out[0], 10);
    for (uint32_t framing : {0u, 1u, 2u, 6u}) {
        EXPECT_EQ(PackNalUnit(out.data(), nal.data(), 10, framing), 14u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0, 0, 0, 1, 0x65}));
    }
    // The length counts the escaped unit.
    const Bytes zeros = {0x65, 0, 0, 0};
    EXPECT_EQ(PackNalUnit(out.data(), zeros.data(), 4, kFramingLength2), 7u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 7), (Bytes{0, 5, 0x65, 0, 0, 3, 0}));
}

TEST(SplitAnnexB, StartCodes) {
    ListFixture f({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0, 0, 3, 1});
    ASSERT_EQ(SplitAnnexBNals(&f.list, 1), Status::kOk);
    ASSERT_EQ(f.list.count, 3);
    EXPECT_EQ(f.Unit(0), (Bytes{0x67, 0xAA}));
    EXPECT_EQ(f.Unit(1), (Bytes{0x68, 0xBB}));     // the 4-byte start code's zero is cut
    EXPECT_EQ(f.Unit(2), (Bytes{0x65, 0, 0, 1}));  // unescaped in place

    ListFixture noUnescape({0, 0, 1, 0x65, 0, 0, 3, 1});
    ASSERT_EQ(SplitAnnexBNals(&noUnescape.list, 0), Status::kOk);
    EXPECT_EQ(noUnescape.Unit(0), (Bytes{0x65, 0, 0, 3, 1}));
}

TEST(SplitAnnexB, EdgeCases) {
    ListFixture fourZeros({0, 0, 0, 0, 1, 0x67});
    ASSERT_EQ(SplitAnnexBNals(&fourZeros.list, 0), Status::kOk);
    ASSERT_EQ(fourZeros.list.count, 1);
    EXPECT_EQ(fourZeros.Unit(0), (Bytes{0x67}));

    ListFixture onlyStartCode({0, 0, 0, 1});
    EXPECT_EQ(SplitAnnexBNals(&onlyStartCode.list, 0), Status::kOk);
    EXPECT_EQ(onlyStartCode.list.count, 0);

    ListFixture noStartCode({0x67, 0x42});
    ASSERT_EQ(SplitAnnexBNals(&noStartCode.list, 0), Status::kOk);
    EXPECT_EQ(noStartCode.Unit(0), (Bytes{0x67, 0x42}));

    ListFixture full({0, 0, 1, 0x65, 0, 0, 1, 0x65, 0, 0, 1, 0x65}, 2);
    EXPECT_EQ(SplitAnnexBNals(&full.list, 0), Status::kGeneral);

    ListFixture empty({});
    EXPECT_EQ(SplitAnnexBNals(&empty.list, 0), Status::kGeneral);
    EXPECT_EQ(empty.list.count, 0);
}

// A start code with no unit after it, trailing zero bytes and a start code followed only by
// zeros carry nothing: the units around them are cut as without them, wherever they stand.
TEST(SplitAnnexB, StrayStartCodesAndZerosHoldNoUnit) {
    const Bytes a = {0x67, 0xAA}, b = {0x65, 0xBB, 0x80};
    const Bytes sc3 = {0, 0, 1}, sc4 = {0, 0, 0, 1};
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes zeros = {0, 0, 0};
    const Bytes cases[] = {
        cat({sc4, a, sc3, b, sc3}),                   // a 3-byte start code at the end
        cat({sc4, a, sc3, b, sc4}),                   // a 4-byte one
        cat({sc4, a, sc3, b, zeros}),                 // trailing zero bytes
        cat({sc4, a, sc3, b, sc3, zeros}),            // a start code, then zeros
        cat({sc4, a, sc3, sc3, b}),                   // between two units
        cat({sc4, a, sc4, zeros, sc4, b, sc4, sc3}),  // several, zeros between
        cat({sc3, sc4, a, sc3, b}),                   // before the first unit
    };
    for (const Bytes& sample : cases) {
        SCOPED_TRACE(::testing::PrintToString(sample));
        for (const uint32_t unescape : {0u, 1u}) {
            ListFixture f(sample);
            ASSERT_EQ(SplitAnnexBNals(&f.list, unescape), Status::kOk);
            ASSERT_EQ(f.list.count, 2);
            EXPECT_EQ(f.Unit(0), a);
            EXPECT_EQ(f.Unit(1), b);
        }
    }
    for (const Bytes& nothing : {sc3, sc4, cat({sc3, zeros}), cat({sc4, sc3, sc3})}) {
        ListFixture f(nothing);
        EXPECT_EQ(SplitAnnexBNals(&f.list, 0), Status::kOk);
        EXPECT_EQ(f.list.count, 0);
    }
}

TEST(SplitLengthPrefixed, Prefixes) {
    ListFixture two({0, 2, 0x67, 0x42, 0, 4, 0x65, 0, 0, 3});
    ASSERT_EQ(SplitLengthPrefixedNals(&two.list, 2, 1000, 0, 0, nullptr), Status::kOk);
    ASSERT_EQ(two.list.count, 2);
    EXPECT_EQ(two.Unit(1), (Bytes{0x65, 0, 0, 3}));

    ListFixture one({1, 0x09, 2, 0x67, 0x42});
    ASSERT_EQ(SplitLengthPrefixedNals(&one.list, 1, 1000, 0, 0, nullptr), Status::kOk);
    EXPECT_EQ(one.list.count, 2);

    ListFixture four({0, 0, 0, 1, 0x09});
    ASSERT_EQ(SplitLengthPrefixedNals(&four.list, 4, 1000, 0, 0, nullptr), Status::kOk);
    EXPECT_EQ(four.Unit(0), (Bytes{0x09}));
}

TEST(SplitLengthPrefixed, Failures) {
    struct Case {
        Bytes sample;
        uint32_t prefix;
        uint32_t maxBytes;
    };
    const Case cases[] = {
        {{0, 2, 0x67, 0x42, 0, 3, 0x65, 0}, 2, 1000},  // last prefix claims one byte too many
        {{0, 2, 0x67, 0x42, 0}, 2, 1000},              // a prefix cut by the sample's end
        {{0, 0, 0, 1, 0x09}, 4, 4},                    // larger than the limit
        {{0, 0, 0, 1, 0x09}, 3, 1000},                 // no such prefix size
        {{0x80, 0, 0, 0, 0x09}, 4, 1000},              // negative as a signed length
        {{}, 4, 1000},
    };
    for (const Case& c : cases) {
        ListFixture f(c.sample);
        EXPECT_EQ(SplitLengthPrefixedNals(&f.list, c.prefix, c.maxBytes, 0, 0, nullptr),
                  Status::kGeneral);
        EXPECT_EQ(f.list.count, 0);
    }
}

// A sample with more units than the list holds fails with count == capacity (so that the
// caller can grow the list), on every framing; with one entry more it splits whole.
TEST(SplitNals, AFullListSaysSo) {
    struct Case {
        const char* name;
        Bytes unit;  // one unit in the framing
        Status (*split)(NalUnitList*);
    };
    const Case cases[] = {
        {"Annex B", {0, 0, 1, 0x09, 0x10}, [](NalUnitList* l) { return SplitAnnexBNals(l, 0); }},
        {"length 2",
         {0, 1, 0x09},
         [](NalUnitList* l) { return SplitLengthPrefixedNals(l, 2, 100000, 0, 0, nullptr); }},
        {"boxed", {0, 0, 0, 9, 'z', 'x', 'j', 'v', 0x09}, SplitBoxedNals},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sample;
        for (int i = 0; i < 401; ++i) sample.insert(sample.end(), c.unit.begin(), c.unit.end());
        ListFixture full(sample, 400);
        EXPECT_EQ(c.split(&full.list), Status::kGeneral);
        EXPECT_EQ(full.list.count, 400);
        ListFixture room(sample, 401);
        ASSERT_EQ(c.split(&room.list), Status::kOk);
        EXPECT_EQ(room.list.count, 401);
        EXPECT_EQ(room.list.starts[400][0], 0x09);
    }
}

TEST(SplitLengthPrefixed, SavedLengthsServeTheSecondSplit) {
    ListFixture f({0, 5, 0x65, 0, 0, 3, 1, 0, 2, 0x41, 0x80});
    uint32_t room[2];
    SavedNalLengths saved{0, 2, room};
    ASSERT_EQ(SplitLengthPrefixedNals(&f.list, 2, 1000, 1, 0, &saved), Status::kOk);
    EXPECT_EQ(f.list.lengths[0], 4);
    EXPECT_EQ(saved.valid, 1);
    EXPECT_EQ(saved.lengths[0], 4u);
    // The second split sees the escaped prefixes over the unescaped bytes.
    ASSERT_EQ(SplitLengthPrefixedNals(&f.list, 2, 1000, 0, 1, &saved), Status::kOk);
    EXPECT_EQ(f.Unit(0), (Bytes{0x65, 0, 0, 1}));
    EXPECT_EQ(f.Unit(1), (Bytes{0x41, 0x80}));
    EXPECT_EQ(saved.valid, 0);
}

TEST(SplitBoxed, Boxes) {
    Bytes sample = {0,   0,   0,   10,  'z',  'x', 'j', 'v', 0x67, 0x42, 0,   0,   0,   9,
                    'z', 'x', 'j', 'v', 0x68, 0,   0,   0,   9,    'a',  'b', 'c', 'd', 0x65};
    ListFixture f(sample);
    ASSERT_EQ(SplitBoxedNals(&f.list), Status::kOk);
    ASSERT_EQ(f.list.count, 2);  // the walk ends at the box of another type
    EXPECT_EQ(f.Unit(0), (Bytes{0x67, 0x42}));
    EXPECT_EQ(f.Unit(1), (Bytes{0x68}));
    EXPECT_EQ(f.list.lengths[2], 0);

    ListFixture tooLong({0, 0, 0, 11, 'z', 'x', 'j', 'v', 0x67, 0x42});
    EXPECT_EQ(SplitBoxedNals(&tooLong.list), Status::kGeneral);
    EXPECT_EQ(tooLong.list.count, 0);
    ListFixture tooShort({0, 0, 0, 7, 'z', 'x', 'j', 'v', 0x67, 0x42});
    EXPECT_EQ(SplitBoxedNals(&tooShort.list), Status::kGeneral);
    ListFixture capped(sample, 1);
    EXPECT_EQ(SplitBoxedNals(&capped.list), Status::kGeneral);
    EXPECT_EQ(capped.list.count, 1);  // out of room
}

TEST(FrameByteLimit, Values) {
    EXPECT_EQ(FrameByteLimit(120, 68), 8355840u);
    EXPECT_EQ(FrameByteLimit(65536, 65536), 0xFFFFFFFFu);  // saturates
    // Small pictures: the floor, reached at 512x512.
    EXPECT_EQ(FrameByteLimit(1, 1), kMinFrameByteLimit);
    EXPECT_EQ(FrameByteLimit(32, 32), kMinFrameByteLimit);
    EXPECT_EQ(FrameByteLimit(33, 32), 33u * 32 * 1024);
}

}  // namespace
}  // namespace zx
