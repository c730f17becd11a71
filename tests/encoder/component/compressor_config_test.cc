// The compressor's instance, informational entry points, component properties, extended frame
// options and settings atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/atoms.h"
#include "host/component.h"
#include "tests/encoder/component/compressor_fixture.h"

namespace zx::test {
namespace {

// Calls the JVTComp entry points directly on an instance opened by CompressorFixture and checks
// both the returned status and the fields of the CompressorInstance record behind it. Properties
// and frame options are addressed by a class and a four-character code, and kClass is the class
// accepted here. Settings go through a handle of atoms that JVTCompGetSettings fills and
// JVTCompSetSettings reads back, so one instance's state can be carried to another. Outputs are
// often preset to odd values, which shows whether a call wrote them.
constexpr uint32_t kClass = FourCC("h264");

TEST(CompressorInstanceTest, OpenDefaultsAndInformation) {
    CompressorFixture f;
    CompressorInstance* c = f.c;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->self, f.self);
    // A new instance is its own target, and the delegate it opened points back at it.
    EXPECT_EQ(c->target, f.self);
    EXPECT_EQ(c->componentDescription.type, host::kImageCompressorType);
    EXPECT_NE(c->delegate, 0u);
    EXPECT_EQ(host::ZXComponentGetTarget(c->delegate), f.self);
    EXPECT_EQ(c->outputFraming, 5u);
    EXPECT_EQ(c->profile, 2u);
    EXPECT_EQ(c->quality, 768u);
    EXPECT_EQ(c->videoFormat, 5u);
    EXPECT_FLOAT_EQ(c->rpct, 0.1f);
    EXPECT_EQ(JVTCompVersion(), 0x40004u);
    EXPECT_EQ(JVTCompTarget(c, 77), 0);
    EXPECT_EQ(c->target, 77u);

    EXPECT_EQ(JVTCompGetCodecInfo(c, nullptr), -50);
    uint8_t info[72] = {};
    EXPECT_EQ(JVTCompGetCodecInfo(c, info), 0);
    EXPECT_EQ(info[0], 5);  // the record's length-prefixed name

    struct SizeCase {
        int16_t left, top, right, bottom, depth;
        HostStatus status;
        int32_t size;
    };
    // Width x height x bytes per pixel: 640 x 480 x 16 = 4915200 at depth 24, and x 4 = 1228800 at
    // depth 40. The widest rectangle is 65535 each way, more than int16_t holds, and its product
    // is capped at INT32_MAX.
    const SizeCase sizes[] = {
        {0, 0, 640, 480, 24, 0, 4915200},
        {0, 0, 640, 480, 40, 0, 1228800},
        {10, 10, 10, 20, 24, -50, -1},                     // empty
        {0, 0, -640, 480, 24, -50, -1},                    // inverted
        {-32768, -32768, 32767, 32767, 24, 0, INT32_MAX},  // saturates
    };
    for (const SizeCase& s : sizes) {
        // The rectangle's order is top, left, bottom, right, unlike the table's left, top, right,
        // bottom.
        host::ZXRect r{s.top, s.left, s.bottom, s.right};
        // The preset -1 must survive a refused rectangle: the size is written on success alone.
        int32_t size = -1;
        EXPECT_EQ(JVTCompGetMaxCompressionSize(c, 0, &r, s.depth, 0, &size), s.status);
        EXPECT_EQ(size, s.size);
    }
    // The preset 9 shows that the spatial quality stays as the caller passed it, while the
    // temporal quality and the time are overwritten.
    uint32_t spatial = 9, temporal = 9, time = 9;
    EXPECT_EQ(JVTCompGetCompressionTime(c, 0, nullptr, 24, &spatial, &temporal, &time), 0);
    EXPECT_EQ(spatial, 9u);
    EXPECT_EQ(temporal, 512u);
    EXPECT_EQ(time, 0u);
    int64_t t = 0, next = 0;
    // A null instance is answered with 0, a live one with -1.
    EXPECT_EQ(JVTCompGetInterestingTime(nullptr, &t, 0, &next), 0);
    EXPECT_EQ(JVTCompGetInterestingTime(c, &t, 0, &next), -1);
}

TEST(CompressorInstanceTest, CloseWithoutEncoderFreesRecordDelegateAndOptions) {
    // Counted before the fixture opens anything, so the final count can be compared with it.
    const int32_t components = host::ZXLiveComponentCount();
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    // Copied out before Close, after which the instance no longer has a record to read it from.
    const host::HostRef delegate = f.c->delegate;
    f.Close();
    EXPECT_EQ(host::ZXComponentGetTarget(delegate), 0u);  // closed
    EXPECT_EQ(host::ZXGetComponentInstanceStorage(f.self), nullptr);
    EXPECT_EQ(JVTCompClose(nullptr), 0);
    EXPECT_EQ(host::ZXLiveComponentCount(), components + 1);  // the fixture's own instance
}

TEST(CompressorInstanceTest, AFailedDelegateOpenIsReturned) {
    // Armed before JVTCompOpen, so that the open of the delegate is the one that fails.
    host::ZXFailDefaultComponentOpensForTest(1);
    const host::HostRef self =
        host::ZXNewComponentInstance({host::kImageCompressorType, 0, 0, 0, 0});
    EXPECT_EQ(JVTCompOpen(nullptr, self), host::kMemFullErr);
    auto* c = static_cast<CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
    ASSERT_NE(c, nullptr);  // the record stays registered
    EXPECT_EQ(c->delegate, 0u);
    // A failed open still leaves a record in the instance's storage, so the caller has to close
    // it; Close must cope with a delegate of 0.
    EXPECT_EQ(JVTCompClose(c), 0);
    host::ZXCloseComponent(self);
}

TEST(CompressorProperties, SetAndGetTable) {
    CompressorFixture f;
    CompressorInstance* c = f.c;
    struct SetCase {
        const char* id;
        uint32_t value;
        HostStatus status;
    };
    // Rows run in order on one instance. A bad value for a known code gives -50; a code that
    // cannot be set gives -2195, which covers 'rpct' and 'mpSu' although both can be read below.
    const SetCase sets[] = {
        {"usag", 5, -50},   {"usag", 9, -50},   {"usag", 3, 0},     {"prof", 16, -50},
        {"prof", 24, 0},    {"levl", 41, 0},    {"nrfn", 2, 0},     {"clrp", 1, 0},
        {"rpct", 1, -2195}, {"mpSu", 1, -2195}, {"zzzz", 1, -2195},
    };
    for (const SetCase& s : sets) {
        EXPECT_EQ(JVTCompSetComponentProperty(c, kClass, Code(s.id), 4, &s.value), s.status)
            << s.id << " " << s.value;
    }
    EXPECT_EQ(c->usage, 3u);
    EXPECT_EQ(c->profile, 24u);
    EXPECT_EQ(c->level, 41u);
    EXPECT_EQ(c->nonReferenceRun, 2u);
    EXPECT_EQ(c->colourPrimaries, 1u);
    const uint32_t one = 1;
    // The code is valid, but under another class it is unknown.
    EXPECT_EQ(JVTCompSetComponentProperty(c, FourCC("icso"), FourCC("prof"), 4, &one), -2195);

    uint32_t v = 0, size = 0;
    // 0.1 x 65536 = 6553.6 is rounded to 6554, not cut to 6553.
    EXPECT_EQ(JVTCompGetComponentProperty(c, kClass, FourCC("rpct"), 4, &v, &size), 0);
    EXPECT_EQ(v, 0x199Au);  // 0.1 in 16.16
    EXPECT_EQ(JVTCompGetComponentProperty(c, kClass, FourCC("prof"), 4, &v, &size), 0);
    EXPECT_EQ(v, 24u);
    // 'usag' is the reverse of 'rpct': it can be set but not read.
    EXPECT_EQ(JVTCompGetComponentProperty(c, kClass, FourCC("usag"), 4, &v, &size), -2195);
    // A buffer too small for the value is refused before anything is written.
    uint8_t small[2] = {0xEE, 0xEE};
    EXPECT_EQ(JVTCompGetComponentProperty(c, kClass, FourCC("prof"), 2, small, &size), -2184);
    EXPECT_EQ(small[0], 0xEE);
    for (uint32_t usage : {6u, 7u, 8u, 0u}) {
        // Written straight into the record, past the setter's checks. 'mpSu' is derived from the
        // usage when it is read, and of these four values 6 alone gives 1.
        c->usage = usage;
        uint8_t b = 9;
        EXPECT_EQ(JVTCompGetComponentProperty(c, kClass, FourCC("mpSu"), 1, &b, &size), 0);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(b, usage == 6 ? 1 : 0) << usage;
    }
    // With no buffer and no room the call is a size query: it succeeds and reports the 4 bytes
    // needed.
    EXPECT_EQ(JVTCompGetComponentProperty(c, kClass, FourCC("levl"), 0, nullptr, &size), 0);
    EXPECT_EQ(size, 4u);

    uint32_t type = 0, flags = 0;
    EXPECT_EQ(JVTCompGetComponentPropertyInfo(c, kClass, FourCC("prof"), &type, &size, &flags), 0);
    EXPECT_EQ(type, FourCC("magn"));
    EXPECT_EQ(flags, 8u);
    // The size and flags pointers may be null when the caller wants the type alone.
    EXPECT_EQ(JVTCompGetComponentPropertyInfo(c, kClass, FourCC("rpct"), &type, nullptr, nullptr),
              0);
    EXPECT_EQ(type, FourCC("fixd"));
    EXPECT_EQ(JVTCompGetComponentPropertyInfo(c, kClass, FourCC("mpSu"), &type, nullptr, nullptr),
              0);
    EXPECT_EQ(type, FourCC("bool"));
    // 'levl' can be set and read, yet it has no information entry.
    EXPECT_EQ(JVTCompGetComponentPropertyInfo(c, kClass, FourCC("levl"), &type, &size, &flags),
              -2195);
}

TEST(CompressorFrameOptionsTest, ListsAndSizes) {
    CompressorFixture f;
    CompressorInstance* c = f.c;
    CompressorFrameOptions* r = nullptr;
    ASSERT_EQ(JVTCompNewExtendedFrameOptions(c, &r), 0);
    // Nine values are one more than a list holds: the limit is eight uint16_t, 16 bytes, so 17
    // bytes are refused.
    const uint16_t values[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("fmbs"), 17, values),
              -2184);
    // Whole values count and an odd byte is dropped: 3 bytes store one value.
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("fmbs"), 3, values), 0);
    EXPECT_EQ(r->fmbsCount, 1u);
    EXPECT_EQ(r->fmbsValues[0], 1);
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("fmss"), 16, values), 0);
    // 'lfsz' is a single value, not a list, so its size must be exactly 2; the 3 bytes that a list
    // would take are refused.
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("lfsz"), 2, values + 6),
              0);
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("lfsz"), 3, values),
              -2184);
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("xxxx"), 2, values),
              -2195);
    EXPECT_EQ(
        JVTCompExtendedFrameOptionsSetProperty(c, r, FourCC("icso"), FourCC("fmbs"), 2, values),
        -2195);
    EXPECT_EQ(JVTCompExtendedFrameOptionsSetProperty(c, r, kClass, FourCC("fmbs"), 2, nullptr),
              -50);

    uint16_t out[8] = {};
    uint32_t size = 0;
    // The buffer must have room for the stored list: 15 bytes are too few for its 16, and nothing
    // is cut short.
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(c, r, kClass, FourCC("fmss"), 15, out, &size),
              -2184);
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(c, r, kClass, FourCC("fmss"), 16, out, &size),
              0);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(out[7], 8);
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(c, r, kClass, FourCC("lfsz"), 2, out, &size),
              0);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(out[0], 7);
    // A count the record cannot hold is reset before the list is read.
    r->fmdsCount = 9;
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetProperty(c, r, kClass, FourCC("fmds"), 16, out, &size),
              0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(r->fmdsCount, 0u);
    // A null record reads as an empty list, with success and size 0.
    EXPECT_EQ(
        JVTCompExtendedFrameOptionsGetProperty(c, nullptr, kClass, FourCC("fmbs"), 16, out, &size),
        0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(
        JVTCompExtendedFrameOptionsGetProperty(c, r, kClass, FourCC("fmbs"), 16, nullptr, &size),
        -50);

    uint32_t type = 0, flags = 0;
    // The reported size is the capacity of the list, eight values of 2 bytes, not its contents:
    // 'fmds' was just reset to empty.
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetPropertyInfo(c, r, kClass, FourCC("fmds"), &type, &size,
                                                         &flags),
              0);
    EXPECT_EQ(type, FourCC("ui16"));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(flags, 10u);
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetPropertyInfo(c, r, kClass, FourCC("lfsz"), &type, &size,
                                                         &flags),
              0);
    EXPECT_EQ(size, 2u);
    // 'usag' belongs to the instance, so the frame options do not know it.
    EXPECT_EQ(JVTCompExtendedFrameOptionsGetPropertyInfo(c, r, kClass, FourCC("usag"), &type, &size,
                                                         &flags),
              -2195);

    CompressorFrameOptions* copy = nullptr;
    ASSERT_EQ(JVTCompNewExtendedFrameOptions(c, &copy), 0);
    // The copy fills a record that must already exist, and the two are then disposed of
    // separately.
    EXPECT_EQ(JVTCompCopyExtendedFrameOptions(c, r, copy), 0);
    EXPECT_EQ(std::memcmp(copy, r, sizeof *r), 0);
    EXPECT_EQ(JVTCompDisposeExtendedFrameOptions(c, copy), 0);
    EXPECT_EQ(JVTCompDisposeExtendedFrameOptions(c, r), 0);

    // Through the host's frame options, as the frame pump reads them.
    const host::ZXFrameOptionsProcs procs = CompressorFrameOptionsProcs(c);
    // The host creates and releases the record through these procedures, so the test holds a host
    // reference here and not the record itself.
    host::HostRef options = 0;
    ASSERT_EQ(host::ZXCompressionFrameOptionsCreate(&procs, &options), 0);
    EXPECT_EQ(
        host::ZXCompressionFrameOptionsSetProperty(options, kClass, FourCC("fmds"), 4, values), 0);
    EXPECT_EQ(
        host::ZXCompressionFrameOptionsGetProperty(options, kClass, FourCC("fmds"), 16, out, &size),
        0);
    // The size is what was stored, two values of 2 bytes, not the 16 bytes of room offered.
    EXPECT_EQ(size, 4u);
    host::ZXCompressionFrameOptionsRelease(options);
}

// Reads the four-byte atom of this type with ID 1 at the root. It uses EXPECT and not ASSERT
// because gtest's fatal checks need a void function; the zeroed buffer gives a defined result
// after a failed copy.
uint32_t AtomWord(Handle h, const char* type) {
    const host::Atom a = host::ZXFindChildByID(h, host::kRootAtom, Code(type), 1, nullptr);
    uint8_t b[4] = {};
    int32_t n = 0;
    EXPECT_NE(a, 0) << type;
    EXPECT_EQ(host::ZXCopyAtomDataToPtr(h, a, false, 4, b, &n), 0);
    // Atom words are big-endian whatever the host's byte order: 0, 0, 3, 0 is 768.
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

TEST(CompressorSettings, DefaultsAndRoundTrip) {
    CompressorFixture f;
    CompressorInstance* c = f.c;
    // Three bytes are no container; JVTCompGetSettings replaces whatever the handle held, which
    // also lets the same handle be used again below.
    Handle h = host::XDMemNewHandle(3);
    EXPECT_EQ(JVTCompGetSettings(c, nullptr), -50);
    ASSERT_EQ(JVTCompGetSettings(c, h), 0);
    EXPECT_EQ(host::ZXCountAtoms(h), 26);
    // Read as raw bytes, not through AtomWord, to pin the byte order of the default quality, 768 =
    // 0x300.
    const host::Atom sqlt = host::ZXFindChildByID(h, host::kRootAtom, FourCC("sqlt"), 1, nullptr);
    uint8_t b[4];
    int32_t n = 0;
    ASSERT_EQ(host::ZXCopyAtomDataToPtr(h, sqlt, false, 4, b, &n), 0);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>({0, 0, 3, 0}));
    EXPECT_EQ(AtomWord(h, "sprf"), 2u);
    EXPECT_EQ(AtomWord(h, "salt"), 1u);
    EXPECT_EQ(AtomWord(h, "scpm"), 2u);
    EXPECT_EQ(AtomWord(h, "svft"), 5u);
    // The first and last atoms in the written order.
    EXPECT_EQ(host::ZXFindChildByIndex(h, host::kRootAtom, FourCC("sprf"), 1, nullptr) <
                  host::ZXFindChildByIndex(h, host::kRootAtom, FourCC("slgs"), 1, nullptr),
              true);

    // 29.97 frames per second and a fractional rate limit come back bit for bit.
    c->frameRate = host::HRX2Fix(29.97);
    c->rateLimitSeconds = 1.5f;
    // The property setter refuses 5 with -50, but the settings carry it out and back in.
    c->usage = 5;  // stored without a range check
    ASSERT_EQ(JVTCompGetSettings(c, h), 0);
    // A second instance with default values, so what it shows afterwards must have come from the
    // handle.
    CompressorFixture g;
    ASSERT_EQ(JVTCompSetSettings(g.c, h), 0);
    EXPECT_EQ(g.c->frameRate, host::HRX2Fix(29.97));
    EXPECT_EQ(g.c->rateLimitSeconds, 1.5f);
    EXPECT_EQ(g.c->usage, 5u);
    EXPECT_EQ(AtomWord(h, "sepf"), static_cast<uint32_t>(host::HRX2Fix(29.97)));

    // An empty handle changes nothing.
    Handle empty = host::XDMemNewHandle(0);
    // A value other than the default 768, so a reset to defaults would be noticed.
    g.c->quality = 100;
    EXPECT_EQ(JVTCompSetSettings(g.c, empty), 0);
    EXPECT_EQ(g.c->quality, 100u);
    // Null is an error, unlike the empty handle.
    EXPECT_EQ(JVTCompSetSettings(g.c, nullptr), -50);

    // A container with only 'sbps' changes the bit rate and nothing else.
    host::AtomContainer only = nullptr;
    ASSERT_EQ(host::ZXNewAtomContainer(&only), 0);
    // 0x000F4240, big-endian, is 1000000.
    const uint8_t rate[4] = {0, 0x0F, 0x42, 0x40};
    ASSERT_EQ(host::ZXInsertChild(only, host::kRootAtom, FourCC("sbps"), 1, 0, 4, rate, nullptr),
              0);
    // Snapshot of the whole record. Patching the one expected field and comparing all bytes
    // catches a change to any other field.
    CompressorInstance before = *g.c;
    ASSERT_EQ(JVTCompSetSettings(g.c, only), 0);
    EXPECT_EQ(g.c->averageBitRate, 1000000u);
    before.averageBitRate = 1000000;
    EXPECT_EQ(std::memcmp(&before, g.c, sizeof before), 0);

    // An atom of another size stops the read with a status; what came before it stays.
    host::AtomContainer bad = nullptr;
    ASSERT_EQ(host::ZXNewAtomContainer(&bad), 0);
    // Serves both atoms: the first four bytes are a valid word of 1 for 'sprf', and all five make
    // a 'sqlt' of the wrong size.
    const uint8_t five[5] = {0, 0, 0, 1, 9};
    ASSERT_EQ(host::ZXInsertChild(bad, host::kRootAtom, FourCC("sprf"), 1, 0, 4, five, nullptr), 0);
    ASSERT_EQ(host::ZXInsertChild(bad, host::kRootAtom, FourCC("sqlt"), 1, 0, 5, five, nullptr), 0);
    EXPECT_NE(JVTCompSetSettings(g.c, bad), 0);
    // The read is not undone on failure: 'sprf' has already set the profile to 1, while the
    // quality keeps its 100. A caller that gets an error may hold a partly changed instance.
    EXPECT_EQ(g.c->profile, 1u);
    EXPECT_EQ(g.c->quality, 100u);
    // Bytes that are no container at all are refused or ignored, never read outside.
    Handle junk = host::XDMemNewHandleClear(7);
    (void)JVTCompSetSettings(g.c, junk);
    // Atom containers are plain handles, so they are disposed of in the same way.
    for (Handle x : {h, empty, only, bad, junk}) host::XDMemDisposeHandle(x);
}

}  // namespace
}  // namespace zx::test
