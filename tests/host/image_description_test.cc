/*
 * Builds image descriptions, which are a fixed header followed by a list of typed extensions in
 * one memory handle, and checks how extensions are added, found, removed and refused. The helpers
 * wrap the handle traffic so that the tests can compare plain byte vectors. One test writes bad
 * sizes straight into the block to see that the walk over the list stays inside it, and the last
 * covers the colour property.
 */
#include "host/image_description.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/core.h"

namespace zx::host {
namespace {

using Bytes = std::vector<uint8_t>;

// A null handle counts as an empty payload, so a failed lookup can be passed in directly.
Bytes Payload(Handle h) { return h ? Bytes(*h, *h + XDMemGetHandleSize(h)) : Bytes{}; }

// The payload handle is disposed right after the call. Later lookups still find the bytes, so the
// description has to hold its own copy.
HostStatus Add(Handle desc, const Bytes& payload, uint32_t type) {
    Handle h = nullptr;
    EXPECT_EQ(XDMemPtrToHand(payload.data(), &h, static_cast<uint32_t>(payload.size())), kNoErr);
    const HostStatus s = ZXAddImageDescriptionExtension(desc, h, type);
    XDMemDisposeHandle(h);
    return s;
}

Bytes Get(Handle desc, uint32_t type, int32_t index, HostStatus* status) {
    Handle h = nullptr;
    *status = ZXGetImageDescriptionExtension(desc, &h, type, index);
    // The bytes are taken before the handle goes; the caller of the lookup owns that handle.
    Bytes b = Payload(h);
    XDMemDisposeHandle(h);
    return b;
}

TEST(ImageDescription, ExtensionsByTypeAndIndex) {
    Handle desc = MakeImageDescription(FourCC("avc1"), 352, 288);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(ImageDescriptionHeaderOf(desc)->size, 64u);
    ASSERT_EQ(Add(desc, {1, 2, 3}, FourCC("avcC")), kNoErr);
    ASSERT_EQ(Add(desc, {4}, FourCC("uuid")), kNoErr);
    ASSERT_EQ(Add(desc, {5, 6}, FourCC("uuid")), kNoErr);
    // Each extension costs 8 bytes on top of its payload: 3, 1 and 2 bytes become 11, 9 and 10, so
    // the size reaches 94.
    EXPECT_EQ(ImageDescriptionHeaderOf(desc)->size, 64u + 11 + 9 + 10);
    HostStatus s;
    // The index starts at 1 and counts within one type, so "avcC" in front does not shift it. With
    // two "uuid" entries, 0 and 3 are both not found.
    EXPECT_EQ(Get(desc, FourCC("uuid"), 2, &s), (Bytes{5, 6}));
    EXPECT_EQ(s, kNoErr);
    EXPECT_EQ(Get(desc, FourCC("avcC"), 1, &s), (Bytes{1, 2, 3}));
    Get(desc, FourCC("uuid"), 3, &s);
    EXPECT_EQ(s, kNotFoundErr);
    Get(desc, FourCC("uuid"), 0, &s);
    EXPECT_EQ(s, kNotFoundErr);
    ASSERT_EQ(ZXRemoveImageDescriptionExtension(desc, FourCC("uuid"), 1), kNoErr);
    // Removing the first "uuid" moves the second one up to index 1.
    EXPECT_EQ(Get(desc, FourCC("uuid"), 1, &s), (Bytes{5, 6}));
    EXPECT_EQ(Get(desc, FourCC("avcC"), 1, &s), (Bytes{1, 2, 3}));
    EXPECT_EQ(ZXRemoveImageDescriptionExtension(desc, FourCC("zzzz"), 1), kNotFoundErr);
    // The description's bytes alone are a complete description.
    Handle copy = nullptr;
    ASSERT_EQ(XDMemPtrToHand(*desc, &copy, ImageDescriptionHeaderOf(desc)->size), kNoErr);
    EXPECT_EQ(Get(copy, FourCC("uuid"), 1, &s), (Bytes{5, 6}));
    XDMemDisposeHandle(copy);
    XDMemDisposeHandle(desc);
}

TEST(ImageDescription, MalformedExtensionListsAreRefused) {
    Handle desc = MakeImageDescription(FourCC("avc1"), 16, 16);
    ASSERT_EQ(Add(desc, {1, 2, 3, 4}, FourCC("avcC")), kNoErr);
    // The header takes 64 bytes, so the only extension starts here. With 4 payload bytes it is 12
    // long and the description ends at 76.
    uint8_t* atom = *desc + 64;
    HostStatus s;
    struct Case {
        uint32_t atomSize;
        uint32_t sizeWord;
        HostStatus status;
    };
    // The last case guards against wrap-around: 64 + 0xFFFFFFF0 in 32 bits is 48, which would look
    // as if it lay inside the 76 bytes.
    const Case cases[] = {
        {12, 76, kNoErr},            // well formed
        {7, 76, kBadContainerErr},   // smaller than its own head
        {13, 76, kBadContainerErr},  // past the description
        {12, 70, kBadContainerErr},  // size word cuts the atom
        {12, 9999, kNoErr},          // size word beyond the handle: the handle bounds it
        {0xFFFFFFF0, 76, kBadContainerErr},
    };
    for (const Case& c : cases) {
        // The extension's size is stored with its highest byte first, so it is written byte by
        // byte. The description's own size goes through the header struct.
        atom[0] = static_cast<uint8_t>(c.atomSize >> 24);
        atom[1] = static_cast<uint8_t>(c.atomSize >> 16);
        atom[2] = static_cast<uint8_t>(c.atomSize >> 8);
        atom[3] = static_cast<uint8_t>(c.atomSize);
        ImageDescriptionHeaderOf(desc)->size = c.sizeWord;
        Get(desc, FourCC("avcC"), 1, &s);
        EXPECT_EQ(s, c.status) << c.atomSize << " " << c.sizeWord;
    }
    XDMemDisposeHandle(desc);
    // Ten bytes cannot hold the 64-byte header, so the handle is refused before any extension is
    // looked for.
    Handle tiny = XDMemNewHandleClear(10);
    Get(tiny, FourCC("avcC"), 1, &s);
    EXPECT_EQ(s, kParamErr);
    EXPECT_EQ(ImageDescriptionHeaderOf(tiny), nullptr);
    XDMemDisposeHandle(tiny);
}

TEST(ImageDescription, ColourProperty) {
    Handle desc = MakeImageDescription(FourCC("avc1"), 16, 16);
    uint8_t value[10] = {};
    uint32_t used = 0;
    EXPECT_EQ(ZXImageDescriptionGetProperty(desc, kImageDescriptionClass, kColourProperty, 10,
                                            value, &used),
              kNotFoundErr);
    uint8_t set[10] = {'c', 'l', 'c', 'n', 1, 0, 1, 0, 6, 0};
    // The value is exactly 10 bytes; one less is refused on the set here and on the get further
    // down.
    EXPECT_EQ(ZXImageDescriptionSetProperty(desc, kImageDescriptionClass, kColourProperty, 9, set),
              kParamErr);
    ASSERT_EQ(ZXImageDescriptionSetProperty(desc, kImageDescriptionClass, kColourProperty, 10, set),
              kNoErr);
    // Changes one byte so that the second set differs from the first and the final comparison can
    // tell which one was kept.
    set[8] = 1;
    ASSERT_EQ(ZXImageDescriptionSetProperty(desc, kImageDescriptionClass, kColourProperty, 10, set),
              kNoErr);  // replaces
    EXPECT_EQ(ZXImageDescriptionGetProperty(desc, kImageDescriptionClass, kColourProperty, 9, value,
                                            &used),
              kParamErr);
    ASSERT_EQ(ZXImageDescriptionGetProperty(desc, kImageDescriptionClass, kColourProperty, 10,
                                            value, &used),
              kNoErr);
    EXPECT_EQ(used, 10u);
    EXPECT_EQ(std::memcmp(value, set, 10), 0);
    // An unsupported property gives -2195, which is distinct from kNotFoundErr for a known
    // property that is not set.
    EXPECT_EQ(ZXImageDescriptionGetProperty(desc, FourCC("idsc"), FourCC("pasp"), 10, value, &used),
              -2195);
    XDMemDisposeHandle(desc);
}

}  // namespace
}  // namespace zx::host
