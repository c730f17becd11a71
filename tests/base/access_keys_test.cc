/*
 * Checks the access key readers against a host store that the tests fill themselves. Each test
 * adds values under a type, reads them back through length-prefixed strings and compares both the
 * status and the output variable. The store outlives a single test, so the fixture clears it
 * afterwards.
 */
#include "base/access_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory.h"
#include "host/access_keys.h"

namespace zx {
namespace {

// Puts the length in one leading byte, so s may have at most 255 characters.
std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// The pointer borrows the string's buffer. A temporary P(...) lives until the end of the full
// expression, long enough for the call.
host::PStr Ptr(const std::string& p) { return reinterpret_cast<host::PStr>(p.data()); }

class AccessKeys : public ::testing::Test {
protected:
    void TearDown() override { host::AccessKeyStoreClear(); }
    void Set(const std::string& type, const std::vector<std::string>& values) {
        for (const auto& v : values) host::AccessKeyStoreAdd(type, v);
    }
};

TEST_F(AccessKeys, LastNonEmptyValueWins) {
    struct Case {
        std::vector<std::string> values;
        int32_t status;
        int32_t number;  // 42 when untouched
    };
    std::vector<std::string> hundred(99, "5");
    hundred.push_back("77");  // the hundredth value is never read
    // With "3" and "12" the later value wins. No value at all gives -1 and leaves 42 in place. The
    // list of one hundred yields 5, not 77.
    const Case cases[] = {
        {{"3", ""}, 0, 3}, {{"3", "12"}, 0, 12}, {{}, -1, 42}, {{""}, 0, 0}, {hundred, 0, 5}};
    int n = 0;
    for (const Case& c : cases) {
        // Values accumulate under a type, so each case needs a fresh one.
        const std::string type = "k" + std::to_string(n++);
        Set(type, c.values);
        int32_t v = 42;
        EXPECT_EQ(ReadAccessKeyNumber(Ptr(P(type)), &v), c.status) << type;
        EXPECT_EQ(v, c.number) << type;
    }
}

TEST_F(AccessKeys, MatchesStringAndDouble) {
    Set("decodeAlpha", {"YES"});
    // Matching ignores case; a missing key counts as no match rather than an error.
    EXPECT_EQ(AccessKeyMatches(Ptr(P("decodeAlpha")), Ptr(P("yes"))), 1);
    EXPECT_EQ(AccessKeyMatches(Ptr(P("decodeAlpha")), Ptr(P("no"))), 0);
    EXPECT_EQ(AccessKeyMatches(Ptr(P("missing")), Ptr(P("yes"))), 0);

    Set("jvtBufferingSizeInSec", {"1.5"});
    double d = -1;
    EXPECT_EQ(ReadAccessKeyDouble(Ptr(P("jvtBufferingSizeInSec")), &d), 0);
    EXPECT_EQ(d, 1.5);
    d = -1;
    EXPECT_EQ(ReadAccessKeyDouble(Ptr(P("missing")), &d), -1);
    EXPECT_EQ(d, -1);

    Set("jvtExtraParamsStr", {std::string(300, 'a')});
    char* s = reinterpret_cast<char*>(1);
    ASSERT_EQ(ReadAccessKeyString(Ptr(P("jvtExtraParamsStr")), &s), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), std::string(254, 'a'));  // cut to 254 characters
    MemFree(s);
    // The non-null start value proves that a failed read writes null.
    s = reinterpret_cast<char*>(1);
    EXPECT_EQ(ReadAccessKeyString(Ptr(P("missing")), &s), -1);
    EXPECT_EQ(s, nullptr);
}

TEST_F(AccessKeys, AllocationFailureGivesNoMemory) {
    Set("jvtBufferingType", {"cbr"});
    char* s = nullptr;
    // The container and its record use host memory; only the reader's buffer uses MemCalloc.
    FailAllocationAfterForTest(1);
    EXPECT_EQ(ReadAccessKeyString(Ptr(P("jvtBufferingType")), &s), -108);
    // Disarms the failure before later code allocates.
    FailAllocationAfterForTest(0);
    EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace zx
