/*
 * Checks the host's length-prefixed strings and its resizable memory handles. The string tests
 * build their input with two small helpers and run tables of cases through comparing, number
 * parsing and conversion to C strings. The handle test takes one block through appending, locking
 * and resizing.
 */
#include "host/core.h"

#include <gtest/gtest.h>

#include <string>

namespace zx::host {
namespace {

// Puts the length in one leading byte: "yes" becomes 3, 'y', 'e', 's'. Text must stay within 255
// bytes.
std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// Borrows the string's buffer, so the string must outlive the pointer.
PStr Ptr(const std::string& p) { return reinterpret_cast<PStr>(p.data()); }

TEST(HostStrings, CompareIgnoresCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {{"yes", "YES", 0}, {"yes", "yes", 0}, {"", "", 0},
                          {"yes", "no", 1},  {"ye", "yes", -1}, {"Abc", "abd", -1}};
    for (const Case& c : cases) {
        const std::string a = P(c.a), b = P(c.b);
        const int r = HRCompareString(Ptr(a), Ptr(b), nullptr);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(HostStrings, StringToNum) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Parsing stops at the first non-digit, and overflow wraps: 4294967297 is 2^32 + 1, which
    // gives 1.
    const Case cases[] = {{"12", 12},       {"-7", -7}, {"+5", 5}, {"", 0},
                          {"3x9", 3},       {"abc", 0}, {"-", 0},  {"2147483647", 2147483647},
                          {"4294967297", 1}};
    for (const Case& c : cases) {
        const std::string s = P(c.text);
        int32_t v = 99;
        HRStringToNum(Ptr(s), &v);
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(HostStrings, PStrToCStrCutsToTheBuffer) {
    const std::string s = P("hello");
    char big[16], small[4];
    HRPStrToCStr(Ptr(s), big, sizeof(big));
    HRPStrToCStr(Ptr(s), small, sizeof(small));
    EXPECT_STREQ(big, "hello");
    EXPECT_STREQ(small, "hel");
}

TEST(Handles, ResizeAppendAndLock) {
    Handle a = XDMemNewHandleClear(4);
    Handle b = nullptr;
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(XDMemPtrToHand("xyz", &b, 3), kNoErr);
    EXPECT_EQ(XDMemHandAndHand(b, a), kNoErr);
    ASSERT_EQ(XDMemGetHandleSize(a), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(*a) + 4, 3), "xyz");
    XDMemHLock(a);
    EXPECT_EQ(XDMemSetHandleSize(a, 1 << 20), kMemFullErr);  // a locked block may not move
    EXPECT_EQ(XDMemSetHandleSize(a, 2), kNoErr);             // shrinking never moves
    XDMemHUnlock(a);
    EXPECT_EQ(XDMemSetHandleSize(a, 1 << 20), kNoErr);
    XDMemDisposeHandle(a);
    XDMemDisposeHandle(b);
    XDMemDisposeHandle(nullptr);
}

}  // namespace
}  // namespace zx::host
