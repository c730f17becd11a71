// Preparing a session: colour description, session options and pixel-buffer attributes; the
// 'avcC' record and the image-description extensions; encoder creation and its failures.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitstream/nal.h"
#include "decoder/component/avc_config.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "tests/encoder/component/compressor_fixture.h"

namespace zx::test {
namespace {

// Reads one numeric entry of a dictionary as a signed 32-bit value. A missing or unconvertible
// entry records a non-fatal failure naming the key, and the caller then goes on with whatever v
// holds, which starts as -1.
int32_t DictNumber(host::WQRef dict, const char* key) {
    int32_t v = -1;
    EXPECT_TRUE(host::WQNumberGetValue(host::WQDictionaryGetValue(dict, key),
                                       host::WQNumberType::kSInt32, &v))
        << key;
    return v;
}

// Three adjacent 16-bit fields without padding, in the order the 'nclc' data stores them.
// ReadColour copies six bytes straight over the struct, so the order and width of the fields must
// stay as they are.
struct Colour {
    uint16_t primaries, transfer, matrix;
};

// Fetches the colour property as 10 raw bytes: a four-byte tag, then three 16-bit codes (4 + 3 * 2
// = 10). Both parts are copied out with memcpy in native byte order, with no swapping, so the tag
// compares directly with FourCC.
Colour ReadColour(Handle desc) {
    uint8_t nclc[10] = {};
    uint32_t used = 0;
    EXPECT_EQ(host::ZXImageDescriptionGetProperty(desc, host::kImageDescriptionClass,
                                                  host::kColourProperty, 10, nclc, &used),
              0);
    uint32_t tag = 0;
    std::memcpy(&tag, nclc, 4);
    EXPECT_EQ(tag, FourCC("nclc"));
    Colour c;
    std::memcpy(&c, nclc + 4, 6);
    return c;
}

TEST(CompressorSession, ColourDescriptionAndAttributes) {
    struct ColourCase {
        int16_t w, h;
        uint32_t clrp, trnc, mtrc;
        Colour want;
        const char* matrix;
        double gamma;
        int32_t extRight, extBottom;
    };
    // Code 2 means unspecified in H.264, and a single 2 is enough to have the whole triple
    // replaced: 720x480 with 1, 2, 1 ends as 6, 1, 6, although two codes were given. With all
    // three given, 720x480 keeps 1, 1, 1. The last two columns are the padding up to a multiple of
    // 16: 1366 + 10 = 1376, 1080 + 8 = 1088 and 840 + 8 = 848.
    const ColourCase cases[] = {
        {1280, 720, 2, 2, 2, {1, 1, 1}, "ITU_R_709", 145636 / 65536.0, 0, 0},
        {720, 480, 2, 2, 2, {6, 1, 6}, "ITU_R_601", 144179 / 65536.0, 0, 0},
        {720, 480, 1, 1, 1, {1, 1, 1}, "ITU_R_709", 145636 / 65536.0, 0, 0},
        {720, 480, 1, 2, 1, {6, 1, 6}, "ITU_R_601", 144179 / 65536.0, 0, 0},
        {1366, 1080, 2, 2, 2, {1, 1, 1}, "ITU_R_709", 145636 / 65536.0, 10, 8},
        {840, 480, 2, 1, 1, {1, 1, 1}, "ITU_R_709", 145636 / 65536.0, 8, 0},
    };
    for (const ColourCase& k : cases) {
        CompressorFixture f;
        f.c->colourPrimaries = k.clrp;
        f.c->transferCharacteristics = k.trnc;
        f.c->matrixCoefficients = k.mtrc;
        ASSERT_EQ(f.Prepare(k.w, k.h), 0);
        const Colour got = ReadColour(f.desc);
        EXPECT_EQ(got.primaries, k.want.primaries) << k.w;
        EXPECT_EQ(got.transfer, k.want.transfer) << k.w;
        EXPECT_EQ(got.matrix, k.want.matrix) << k.w;
        // The resolved code is written back to the compressor as well as to the description, so an
        // unspecified 2 does not survive Prepare.
        EXPECT_EQ(f.c->colourPrimaries, k.want.primaries);
        EXPECT_EQ(f.c->colourTagged, 1u);
        host::WQRef a = f.attributes;
        ASSERT_NE(a, nullptr);
        host::WQRef formats = host::WQDictionaryGetValue(a, host::kYJPixelBufferPixelFormatTypeKey);
        ASSERT_EQ(host::WQArrayGetCount(formats), 1u);
        int32_t format = 0;
        // The pixel format is stored as a signed number, hence the cast before it is compared with
        // the unsigned four-character code.
        host::WQNumberGetValue(host::WQArrayGetValueAtIndex(formats, 0),
                               host::WQNumberType::kSInt32, &format);
        EXPECT_EQ(static_cast<uint32_t>(format), FourCC("2vuy"));
        EXPECT_EQ(DictNumber(a, host::kYJPixelBufferWidthKey), k.w);
        EXPECT_EQ(DictNumber(a, host::kYJPixelBufferHeightKey), k.h);
        EXPECT_EQ(DictNumber(a, host::kYJPixelBufferExtendedPixelsRightKey), k.extRight);
        EXPECT_EQ(DictNumber(a, host::kYJPixelBufferExtendedPixelsBottomKey), k.extBottom);
        EXPECT_STREQ(host::WQStringGetCString(
                         host::WQDictionaryGetValue(a, host::kYJImageBufferYCbCrMatrixKey)),
                     k.matrix);
        double gamma = 0;
        EXPECT_TRUE(
            host::WQNumberGetValue(host::WQDictionaryGetValue(a, host::kYJImageBufferGammaLevelKey),
                                   host::WQNumberType::kFloat64, &gamma));
        // Exact comparison works because a fraction over 65536 has an exact double value; 145636 /
        // 65536 is about 2.2222 and 144179 / 65536 about 2.2.
        EXPECT_EQ(gamma, k.gamma);
        // The capacity is four bytes per visible pixel plus 16, without the padding: 1280x720
        // gives 1280 * 720 * 4 + 16 = 3686416.
        EXPECT_EQ(f.c->encodedFrameCapacity, uint32_t(k.w) * k.h * 4 + 16);
    }
}

// Moves the injected creation failure through the positions 1 to 6, so that each partly built
// state has to be unwound. The live count is taken before the first fixture exists and compared
// after the last one is gone, so an object left behind by any round shows up.
TEST(CompressorSession, AllocationFailuresOfTheAttributesHandNothingOut) {
    const int32_t live = host::WQLiveObjectCount();
    for (uint32_t n = 1; n <= 6; ++n) {
        CompressorFixture f;
        host::WQFailCreateAfterForTest(n);
        EXPECT_EQ(f.Prepare(64, 48), host::kMemFullErr) << n;
        // Reset before the fixture is destroyed and before the next round, so the injected failure
        // does not reach beyond Prepare.
        host::WQFailCreateAfterForTest(0);
        EXPECT_EQ(f.attributes, nullptr);
    }
    EXPECT_EQ(host::WQLiveObjectCount(), live);
}

TEST(CompressorSession, SessionOptionsAndRefusedSizes) {
    {
        CompressorFixture f;
        f.SetOption("imps", uint32_t{1});
        f.SetOption("p ok", uint32_t{0});
        // Given in bytes per second but kept in bits: 125000 * 8 = 1000000 in averageBitRate. The
        // 'hard' byte limit below is kept in bytes.
        f.SetOption("aver", uint32_t{125000});
        // The second word carries the bit pattern of a float, not an integer count of seconds.
        f.SetOption("hard", std::array<uint32_t, 2>{40000, 0x3FC00000u});  // 1.5 s
        f.SetOption("frco", uint64_t{300});  // ignored for a multipass session
        ASSERT_EQ(f.Prepare(64, 48), 0);
        EXPECT_EQ(f.c->multiPass, 1u);
        EXPECT_EQ(f.c->countingPass, 1u);
        EXPECT_EQ(f.c->frameCount, 0u);
        EXPECT_EQ(f.c->maxKeyInterval, 1u);  // every frame a key frame
        EXPECT_EQ(f.c->allowTemporal, 0u);
        EXPECT_EQ(f.c->averageBitRate, 1000000u);
        EXPECT_EQ(f.c->rateLimitBytes, 40000);
        EXPECT_EQ(f.c->rateLimitSeconds, 1.5f);
        EXPECT_EQ(f.c->quality, 768u);  // 'qual' absent: unchanged
    }
    {
        CompressorFixture f;
        // Without 'imps' the same frame count is accepted, and no counting pass is set up.
        f.SetOption("frco", uint64_t{300});
        f.SetOption("qual", uint32_t{1023});
        f.SetOption("cwin", int32_t{8});
        ASSERT_EQ(f.Prepare(64, 48), 0);
        EXPECT_EQ(f.c->frameCount, 300u);
        EXPECT_EQ(f.c->countingPass, 0u);
        EXPECT_EQ(f.c->quality, 1023u);
        EXPECT_EQ(f.c->cwin, 8);
    }
    // Sizes that no buffer may be made from.
    const std::pair<int16_t, int16_t> refused[] = {
        {0, 0}, {static_cast<int16_t>(33000), 16}, {63, 48}, {64, 47}, {8704, 16}, {4096, 2320}};
    // The cast turns 33000 into -32536, so that row tests a negative width; 63 and 47 are odd.
    // 8704 is 544 macroblocks wide, and 4096x2320 is 256 * 145 = 37120 macroblocks, more than the
    // 36864 of H.264 level 5.1.
    for (const auto& [w, h] : refused) {
        CompressorFixture f;
        EXPECT_EQ(f.Prepare(w, h), -50) << w << "x" << h;
        // A refused size must leave the description untagged, and a later encode call must fail
        // with the same -50 without making an encoder.
        EXPECT_EQ(f.c->colourTagged, 0u);
        EXPECT_EQ(JVTCompEncodeFrame(f.c, 0), -50);
        EXPECT_EQ(f.c->encoder, nullptr);
    }
}

TEST(AvcConfigRecord, LayoutFramingsAndLimits) {
    const std::vector<uint8_t> sps = {0,  0, 0, 1, 0x67, 77, 0x40,
                                      30, 1, 2, 3, 4,    5,  6};  // 10 bytes
    const std::vector<uint8_t> pps = {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
    uint8_t* r = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(BuildAvcConfigRecord(0, sps.data(), 14, pps.data(), 8, 5, &r, &n), 0);
    // Six fixed bytes, a two-byte length with the 10-byte SPS, a count byte, then a two-byte
    // length with the 4-byte PPS: 6 + 12 + 1 + 6 = 25. The start codes are not copied, and bytes 1
    // to 3 repeat the SPS bytes 77, 0x40, 30.
    ASSERT_EQ(n, 25u);
    const std::vector<uint8_t> want = {1, 77, 0x40, 30, 0xFF, 0xE1, 0, 10, 0x67, 77,   0x40, 30,  1,
                                       2, 3,  4,    5,  6,    1,    0, 4,  0x68, 0xEE, 0x3C, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(r, r + n), want);
    // The caller owns each record and must dispose of it before r is reused for the next call.
    host::XDMemDisposePtr(r);
    // Length-prefixed and raw inputs give the same record; the length size follows the output.
    const std::vector<uint8_t> sps2 = {0, 10, 0x67, 77, 0x40, 30, 1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> pps2 = {0, 4, 0x68, 0xEE, 0x3C, 0x80};
    ASSERT_EQ(BuildAvcConfigRecord(4, sps2.data(), 12, pps2.data(), 6, 4, &r, &n), 0);
    // The low two bits hold the length size minus one: output framing 5 gives 0xFF (four bytes), 4
    // gives 0xFD (two) and 3 gives 0xFC (one). The comparison below therefore starts at byte 5.
    EXPECT_EQ(r[4], 0xFD);
    EXPECT_EQ(std::vector<uint8_t>(r + 5, r + n),
              std::vector<uint8_t>(want.begin() + 5, want.end()));
    host::XDMemDisposePtr(r);
    ASSERT_EQ(BuildAvcConfigRecord(1, sps.data() + 4, 10, pps.data() + 4, 4, 3, &r, &n), 0);
    EXPECT_EQ(r[4], 0xFC);
    EXPECT_EQ(n, 25u);
    host::XDMemDisposePtr(r);
    // The pair form puts both units under one length.
    ASSERT_EQ(BuildAvcConfigRecordPair(0, sps.data(), 14, sps.data(), 14, pps.data(), 8, 5, &r, &n),
              0);
    // The second 10-byte SPS adds its payload but no length field of its own: 25 + 10 = 35, and
    // the low length byte at index 7 becomes 20.
    EXPECT_EQ(n, 35u);
    EXPECT_EQ(r[7], 20);
    host::XDMemDisposePtr(r);
    // Unsupported framings and oversized units.
    EXPECT_EQ(BuildAvcConfigRecord(2, sps.data(), 14, pps.data(), 8, 5, &r, &n), -1);
    EXPECT_EQ(BuildAvcConfigRecord(0, sps.data(), 14, pps.data(), 8, 0, &r, &n), -1);
    // Four bytes are just the start code, which leaves an empty SPS.
    EXPECT_EQ(BuildAvcConfigRecord(0, sps.data(), 4, pps.data(), 8, 5, &r, &n), -1);
    // With the four-byte start code taken off, 1501 bytes of payload remain.
    std::vector<uint8_t> big(1505, 0x55);
    big[3] = 1;
    big[0] = big[1] = big[2] = 0;
    EXPECT_EQ(BuildAvcConfigRecord(0, big.data(), 1505, pps.data(), 8, 5, &r, &n), -1);
    // A refused call hands out no record, so the caller has nothing to dispose of.
    EXPECT_EQ(r, nullptr);
}

TEST(AvcConfigRecord, ReplacingTheExtension) {
    Handle desc = host::MakeImageDescription(FourCC("avc1"), 64, 48);
    const uint8_t a[5] = {1, 2, 3, 4, 5}, b[3] = {9, 9, 9};
    const uint32_t avcC = FourCC("avcC");
    EXPECT_EQ(SetImageDescriptionExtension(a, 5, avcC, 1, desc), 0);
    EXPECT_EQ(SetImageDescriptionExtension(a, 5, avcC, 1, desc), 0);
    Handle second = nullptr;
    // Extension indexes start at 1. Asking for a second 'avcC' must fail, which shows that setting
    // it again replaced the first instead of adding another.
    EXPECT_NE(host::ZXGetImageDescriptionExtension(desc, &second, avcC, 2), 0);
    EXPECT_EQ(SetImageDescriptionExtension(b, 3, avcC, 1, desc), 0);
    Handle got = nullptr;
    ASSERT_EQ(host::ZXGetImageDescriptionExtension(desc, &got, avcC, 1), 0);
    EXPECT_EQ(host::XDMemGetHandleSize(got), 3u);
    EXPECT_NE(host::ZXGetImageDescriptionExtension(desc, &second, avcC, 2), 0);
    host::XDMemDisposeHandle(got);
    // The 'uuid' extension is added beside what is there.
    WriteCompatibilityUuidExtension(desc, 1);
    WriteCompatibilityUuidExtension(desc, 1);
    // Unlike 'avcC', two writes leave two extensions, so index 2 exists. Each holds the 16-byte
    // identifier and a four-byte value with its low byte last, 20 bytes in all.
    ASSERT_EQ(host::ZXGetImageDescriptionExtension(desc, &got, FourCC("uuid"), 2), 0);
    ASSERT_EQ(host::XDMemGetHandleSize(got), 20u);
    EXPECT_EQ(std::memcmp(*got, kSystemUuid, 16), 0);
    EXPECT_EQ((*got)[19], 1);
    EXPECT_EQ(ReadUuidValue(desc), 1);
    host::XDMemDisposeHandle(got);
    host::XDMemDisposeHandle(desc);
}

TEST(CompressorSession, CompatibilityUuidForSmallQuindleAndSorphaneSessions) {
    struct UuidCase {
        uint32_t usage;
        int16_t w, h;
        bool written;
    };
    const UuidCase cases[] = {{8, 640, 480, true},
                              {6, 320, 240, true},
                              {8, 642, 480, false},
                              {7, 320, 240, false},
                              {0, 64, 48, false}};
    for (const UuidCase& k : cases) {
        CompressorFixture f;
        ASSERT_EQ(f.Prepare(k.w, k.h), 0);
        // The usage is set after Prepare, so the call below is the one that decides by it. Usages
        // 6 and 8 get the extension at up to 640x480 here, while 642 is already too wide; usage 7
        // gets none even at 320x240. ReadUuidValue gives -1 when there is none.
        f.c->usage = k.usage;
        MaybeWriteCompatibilityUuid(f.c);
        EXPECT_EQ(ReadUuidValue(f.desc), k.written ? 1 : -1) << k.usage << " " << k.w;
    }
}

TEST(CompressorSession, TheAvcCHoldsTheLibrarysParameterSets) {
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    FrameInfo info;
    EncoderParams p;
    ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
    RestrictToBuiltStages(&p);
    // Copied before the creation call, which takes p by pointer, so both encoders start from the
    // same parameters.
    EncoderParams copy = p;
    ASSERT_EQ(CreateEncoderFromParams(f.c, &p), 0);
    ASSERT_NE(f.c->encoder, nullptr);

    Handle ext = nullptr;
    ASSERT_EQ(host::ZXGetImageDescriptionExtension(f.desc, &ext, FourCC("avcC"), 1), 0);
    const uint32_t size = host::XDMemGetHandleSize(ext);
    EXPECT_EQ((*ext)[4], 0xFF);
    EXPECT_EQ((*ext)[5], 0xE1);
    uint32_t lengthSize = 0, spsSizes[16], ppsSizes[32], spsCount = 0, ppsCount = 0;
    static uint8_t spsData[1500], ppsData[3000];
    ASSERT_EQ(ParseAvcConfigRecord(*ext, size, &lengthSize, spsData, spsSizes, &spsCount, ppsData,
                                   ppsSizes, &ppsCount, nullptr),
              Status::kOk);
    EXPECT_EQ(lengthSize, 4u);
    ASSERT_EQ(spsCount, 1u);
    ASSERT_EQ(ppsCount, 1u);
    host::XDMemDisposeHandle(ext);

    // The library road from the same block writes the same units (emulation prevention removed).
    EncoderHandle* h = nullptr;
    ASSERT_EQ(JVTLibEncoCreate(0, &copy, &h), Status::kOk);
    std::vector<uint8_t> sps(4096), pps(4096);
    uint32_t sn = 0, pn = 0;
    ASSERT_EQ(JVTLibEncoWriteSps(h, 0, &sn, sps.data()), Status::kOk);
    ASSERT_EQ(JVTLibEncoWritePps(h, 0, &pn, pps.data()), Status::kOk);
    JVTLibEncoDispose(h);
    // The written size includes the four-byte start code. The payload after it is unescaped in
    // place and the 4 added back: if sn were 20 and one byte dropped out, it would become 4 + 15 =
    // 19.
    sn = 4 + RemoveEmulationPrevention(sps.data() + 4, sn - 4);
    pn = 4 + RemoveEmulationPrevention(pps.data() + 4, pn - 4);
    EXPECT_EQ(std::vector<uint8_t>(spsData, spsData + spsSizes[0]),
              std::vector<uint8_t>(sps.begin() + 4, sps.begin() + sn));
    EXPECT_EQ(std::vector<uint8_t>(ppsData, ppsData + ppsSizes[0]),
              std::vector<uint8_t>(pps.begin() + 4, pps.begin() + pn));
}

TEST(CompressorSession, AFailedCreationLeavesNoHandle) {
    CompressorFixture f;
    ASSERT_EQ(f.Prepare(64, 48), 0);
    FrameInfo info;
    EncoderParams p;
    ASSERT_EQ(ConfigureEncoderSessionParams(f.c, &info, &p), 0);
    p.width = -16;  // no level holds it: the handle made so far goes
    EXPECT_NE(CreateEncoderFromParams(f.c, &p), 0);
    EXPECT_EQ(f.c->encoder, nullptr);
    // The default preset needs stages still to come: refused the same way, and retried by the
    // next frame.
    const host::HostRef frame = f.MakeFrame(0);
    // No encoder exists at this point, so the encode call has to make one itself.
    const HostStatus first = JVTCompEncodeFrame(f.c, frame);
    // Either outcome is accepted. On failure the frame must not stay pending, and the second call
    // must return the same status, not trip over leftovers of the first.
    if (first != 0) {
        EXPECT_EQ(f.c->encoder, nullptr);
        EXPECT_EQ(f.c->pendingCount, 0);
        EXPECT_EQ(JVTCompEncodeFrame(f.c, frame), first);
    }
}

}  // namespace
}  // namespace zx::test
