/*
 * Builds atom containers in memory handles and checks lookup, copying and the refusal of bad
 * input. The first test fills one container and reads it back by index, by ID and through a byte
 * copy. The second damages the bytes of a good container and expects a failure result from the
 * count, find, copy and insert calls. Atoms are plain integers that mean something only together
 * with their container, and 0 stands for not found.
 */
#include "host/atoms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "host/core.h"

namespace zx::host {
namespace {

TEST(Atoms, InsertFindAndCopyRoundTrip) {
    AtomContainer c = nullptr;
    ASSERT_EQ(ZXNewAtomContainer(&c), kNoErr);
    const uint32_t a = 0x12345678, b = 0xcafef00d;
    Atom first = 0, nested = 0;
    ASSERT_EQ(ZXInsertChild(c, kRootAtom, FourCC("sprf"), 1, 0, 4, &a, &first), kNoErr);
    ASSERT_EQ(ZXInsertChild(c, kRootAtom, FourCC("slev"), 1, 0, 3, "xyz", nullptr), kNoErr);
    // Index 2 is one past the only "sprf" under the root so far, so this insert appends. Index 0
    // in the other inserts asks for no particular position.
    ASSERT_EQ(ZXInsertChild(c, kRootAtom, FourCC("sprf"), 7, 2, 4, &b, nullptr), kNoErr);
    ASSERT_EQ(ZXInsertChild(c, first, FourCC("sprf"), 1, 0, 0, nullptr, &nested), kNoErr);
    // Three children of the root plus the one nested under first: the count covers both levels.
    EXPECT_EQ(ZXCountAtoms(c), 4);

    AtomId id = 0;
    const Atom second = ZXFindChildByIndex(c, kRootAtom, FourCC("sprf"), 2, &id);
    ASSERT_NE(second, 0);
    EXPECT_EQ(id, 7);
    int16_t index = 0;
    EXPECT_EQ(ZXFindChildByID(c, kRootAtom, FourCC("sprf"), 7, &index), second);
    EXPECT_EQ(index, 2);
    // A search sees direct children only. The nested "sprf" does not count as a third one under
    // the root, but it is number 1 under first.
    EXPECT_EQ(ZXFindChildByIndex(c, kRootAtom, FourCC("sprf"), 3, nullptr), 0);
    EXPECT_EQ(ZXFindChildByIndex(c, first, FourCC("sprf"), 1, nullptr), nested);

    uint32_t out = 0;
    int32_t actual = 0;
    EXPECT_EQ(ZXCopyAtomDataToPtr(c, second, false, 4, &out, &actual), kNoErr);
    EXPECT_EQ(out, b);
    EXPECT_EQ(actual, 4);
    // Exact size asked but the data is shorter: refused, nothing written.
    const Atom slev = ZXFindChildByID(c, kRootAtom, FourCC("slev"), 1, nullptr);
    out = 0;
    EXPECT_NE(ZXCopyAtomDataToPtr(c, slev, false, 4, &out, &actual), kNoErr);
    EXPECT_EQ(out, 0u);
    // Longer data is cut to the maximum.
    char two[2] = {};
    EXPECT_EQ(ZXCopyAtomDataToPtr(c, slev, true, 2, two, &actual), kNoErr);
    EXPECT_EQ(actual, 2);
    EXPECT_EQ(std::memcmp(two, "xy", 2), 0);
    // Middle insertion positions are refused.
    EXPECT_EQ(ZXInsertChild(c, kRootAtom, FourCC("sprf"), 9, 1, 4, &a, nullptr), kParamErr);
    // A container survives being copied into another handle.
    Handle copy = nullptr;
    ASSERT_EQ(XDMemPtrToHand(*c, &copy, XDMemGetHandleSize(c)), kNoErr);
    // The copy lives at another address, yet the same atom value finds the record, so an atom must
    // not depend on where the container's block sits.
    EXPECT_EQ(ZXFindChildByID(copy, kRootAtom, FourCC("sprf"), 7, nullptr), second);
    XDMemDisposeHandle(copy);
    ZXDisposeAtomContainer(c);
}

TEST(Atoms, MalformedContainersGiveStatusesNotReads) {
    AtomContainer good = nullptr;
    ASSERT_EQ(ZXNewAtomContainer(&good), kNoErr);
    const uint32_t v = 1;
    ASSERT_EQ(ZXInsertChild(good, kRootAtom, FourCC("acky"), 1, 0, 4, &v, nullptr), kNoErr);
    const uint32_t size = XDMemGetHandleSize(good);

    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // The first record starts at byte 12. The pokes hit the count at b[11], the record size at
    // b[12] and the data size at b[12 + 16].
    const Case cases[] = {
        {"truncated record", [](std::vector<uint8_t>& b) { b.resize(b.size() - 2); }},
        {"record size past end", [](std::vector<uint8_t>& b) { b[12] = 0x7f; }},
        {"count too large", [](std::vector<uint8_t>& b) { b[11] = 9; }},
        {"data size past record", [](std::vector<uint8_t>& b) { b[12 + 16] = 0x40; }},
        {"bad magic", [](std::vector<uint8_t>& b) { b[0] = 'Q'; }},
        {"header only, cut", [](std::vector<uint8_t>& b) { b.resize(7); }},
    };
    for (const Case& c : cases) {
        // Each case starts from fresh good bytes, so the damage does not add up.
        std::vector<uint8_t> bytes(*good, *good + size);
        c.damage(bytes);
        Handle h = nullptr;
        ASSERT_EQ(XDMemPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), kNoErr);
        EXPECT_EQ(ZXCountAtoms(h), -1) << c.name;
        EXPECT_EQ(ZXFindChildByIndex(h, kRootAtom, FourCC("acky"), 1, nullptr), 0) << c.name;
        uint32_t out = 0;
        int32_t actual = 0;
        // Atom 12 is passed directly because the lookup above yields no atom to use.
        EXPECT_NE(ZXCopyAtomDataToPtr(h, 12, true, 4, &out, &actual), kNoErr) << c.name;
        EXPECT_NE(ZXInsertChild(h, kRootAtom, FourCC("acky"), 2, 0, 4, &v, nullptr), kNoErr)
            << c.name;
        XDMemDisposeHandle(h);
    }
    ZXDisposeAtomContainer(good);
}

}  // namespace
}  // namespace zx::host
