/*
 * Checks the decompressor's entry points one step at a time, reading the state each call leaves in
 * the instance, the frame records and the host's parameter blocks. The band tests drive a
 * ComponentHost through Start, then Begin or BeginAndDecode, then a draw, and compare the
 * picture's MD5 with the reference. A frame record is shared by the calls for its frame, so tests
 * reset it to prove that a later result is new. Other tests call the helpers directly, without a
 * decoder: sample gathering, gamma tables, option bits and ARGB conversion. Tests that read corpus
 * streams start with ZX_NEEDS_SHARED.
 */
#include "decoder/component/decompressor.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "base/memory.h"
#include "decoder/component/avc_config.h"
#include "decoder/decoder_lib.h"
#include "decoder/output.h"
#include "host/sysinfo.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/bit_builder.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

using host::FourCC;

// Codec type and sample framing are chosen separately but have to agree: the hosts below pair
// kAnnexB with kFramingAnnexB and kAvc1 with kFramingLength4.
constexpr uint32_t kAnnexB = FourCC("h264");
constexpr uint32_t kAvc1 = FourCC("avc1");

// Loads a corpus stream on first use and keeps it under its name and framing, so the same stream
// in two framings makes two entries. Inserting into a std::map leaves references to older entries
// valid, so a test may hold one while others are loaded. A test that alters samples must work on a
// copy, or later tests would see the change.
const HostStream& Stream(const char* name, uint32_t framing = kFramingAnnexB) {
    static std::map<std::pair<std::string, uint32_t>, HostStream> cache;
    auto key = std::make_pair(std::string(name), framing);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, LoadHostStream(SharedStreamPath(name), framing)).first;
    return it->second;
}

TEST(JVTDecoInitialize, CapabilityBytesAndInstanceDefaults) {
    for (uint32_t recordSize : {26u, 44u}) {
        DecompressorInstance inst{};
        // A nonzero start value, so that the 0 expected after initialization must have been
        // written.
        inst.inflightLimit = 5;
        host::ZXDecompressCapabilities caps{};
        caps.recordSize = recordSize;
        // The 0x77 fill tells a byte that was written, even with 0, from one left alone: byte 9
        // must still hold 0x77 afterwards.
        std::memset(caps.featureBytes, 0x77, sizeof(caps.featureBytes));
        ASSERT_EQ(JVTDecoInitialize(&inst, &caps), 0);
        const auto* b = reinterpret_cast<const uint8_t*>(&caps);
        EXPECT_EQ(caps.decompressRecordSize, 56u);
        for (int at : {8, 19, 20, 21, 26}) EXPECT_EQ(b[at], 1) << at;
        EXPECT_EQ(b[23], 0);
        // Byte 27 lies beyond a 26-byte record, so it may be written only when the host declares
        // the larger size: 44 gives 1, 26 leaves 0x77.
        EXPECT_EQ(b[27], recordSize > 26 ? 1 : 0x77);
        EXPECT_EQ(b[9], 0x77);
        EXPECT_EQ(inst.inflightLimit, 0);
        EXPECT_EQ(inst.lastFailedFrame, kNoFailedFrame);
        EXPECT_EQ(inst.machineProfile[3], kMachineProfileUnprobed);
        DecompressorInstanceRelease(&inst);
    }
    EXPECT_EQ(JVTDecoVersion(), 0x40004);
}

// A Preflight of a description carrying one SPS.
struct PreflightRun {
    DecompressorInstance inst{};
    host::ZXDecompressCapabilities caps{};
    host::ZXDecompressParams params{};
    host::Handle desc = nullptr;
    int16_t status = 0;
    // Builds the description completely before calling JVTDecoPreflight, which reads the parameter
    // sets and colour property from it. The outcome is stored in status instead of being asserted
    // here, so the same helper serves runs that are meant to fail.
    PreflightRun(const Bytes& sps, int16_t w, int16_t h, const Bytes* colour = nullptr) {
        desc = host::MakeImageDescription(kAvc1, w, h);
        EXPECT_EQ(AddExtension(desc, MakeAvcC(sps, Bytes{0x68, 0xCE, 0x38, 0x80}), FourCC("avcC")),
                  0);
        // The property is passed with a fixed size of 10, so colour must hold at least that: a
        // four-byte type and three 16-bit values.
        if (colour) {
            EXPECT_EQ(host::ZXImageDescriptionSetProperty(desc, FourCC("idsc"), FourCC("nclc"), 10,
                                                          colour->data()),
                      0);
        }
        caps.recordSize = sizeof(caps);
        EXPECT_EQ(JVTDecoInitialize(&inst, &caps), 0);
        params.imageDescription = desc;
        params.capabilities = &caps;
        status = JVTDecoPreflight(&inst, &params);
    }
    // The run owns the description and whatever the instance holds, so results have to be read
    // while it is in scope.
    ~PreflightRun() {
        DecompressorInstanceRelease(&inst);
        host::XDMemDisposeHandle(desc);
    }
};

TEST(JVTDecoPreflight, GeometryBandAndCapabilities) {
    {
        // Cropping counts in units of two luma samples here: 4 units take 8 rows off the bottom,
        // 1088 - 8 = 1080. The destination and the band keep the full 1088 rows, and the 8 extra
        // ones are reported in extendHeight.
        PreflightRun run(SpsUnitOf(Sps1088(0, 4)), 1920, 1080);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.params.dstWidth, 1920);
        EXPECT_EQ(run.params.dstHeight, 1088);
        EXPECT_EQ(run.params.bandRect.left, 0);
        EXPECT_EQ(run.params.bandRect.top, 0);
        EXPECT_EQ(run.params.bandRect.right, 1920);
        EXPECT_EQ(run.params.bandRect.bottom, 1080);
        EXPECT_EQ(run.caps.flags, 0x00012000u);
        EXPECT_EQ(run.caps.extendWidth, 0);
        EXPECT_EQ(run.caps.extendHeight, 8);
        EXPECT_EQ(run.caps.bandMin, 1088);
        EXPECT_EQ(run.caps.bandInc, 1088);
        EXPECT_EQ(run.caps.wantedPixelSize, 0);
        ASSERT_NE(run.params.wantedPixelFormatList, nullptr);
        // The list is reached through a handle, hence the dereference, and ends with a zero entry.
        uint32_t list[2];
        std::memcpy(list, *run.params.wantedPixelFormatList, 8);
        EXPECT_EQ(list[0], FourCC("2vuy"));
        EXPECT_EQ(list[1], 0u);
        // A 16.16 fixed-point number: 0x23333 / 65536 is about 2.2, the value for a description
        // without a colour property.
        EXPECT_EQ(run.inst.sourceGamma, 0x23333);
        EXPECT_EQ(run.inst.uuidValue, -1);
    }
    {
        // Cropping on the left, 8 units or 16 pixels, moves the band's left edge instead of
        // shrinking the destination: 1920 - 16 = 1904 visible columns. The flags also gain
        // 0x00800000 over the case above.
        PreflightRun run(SpsUnitOf(Sps1088(8, 0)), 1904, 1088);
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(run.params.bandRect.left, 16);
        EXPECT_EQ(run.params.bandRect.right, 1920);
        EXPECT_EQ(run.caps.flags, 0x00812000u);
        EXPECT_EQ(run.caps.extendWidth, 16);
    }
}

TEST(JVTDecoPreflight, SourceGammaFromTheColourMatrix) {
    const Bytes sps = SpsUnitOf(Sps1088(0, 4));
    for (uint16_t matrix : {1, 6}) {
        Bytes colour(10);
        const uint32_t type = FourCC("nclc");
        const uint16_t v[3] = {1, 1, matrix};
        std::memcpy(colour.data(), &type, 4);
        std::memcpy(colour.data() + 4, v, 6);
        PreflightRun run(sps, 1920, 1080, &colour);
        ASSERT_EQ(run.status, 0);
        // Matrix 1 gives 0x238E4, about 2.222 (20/9); matrix 6 gives the same 2.2 as no colour
        // property at all.
        EXPECT_EQ(run.inst.sourceGamma, matrix == 1 ? 0x238E4 : 0x23333);
    }
}

TEST(JVTDecoPreflight, FailuresAreReturned) {
    // Two bytes are no complete SPS, so this run fails on the content of the avcC extension; the
    // call further down fails because the description has no such extension.
    PreflightRun bad(Bytes{0x67, 0xFF}, 16, 16);
    EXPECT_NE(bad.status, 0);
    // This instance never goes through JVTDecoInitialize, so releasing it also exercises a release
    // of a merely zeroed instance.
    DecompressorInstance inst{};
    host::ZXDecompressCapabilities caps{};
    host::ZXDecompressParams params{};
    params.imageDescription = host::MakeImageDescription(kAvc1, 16, 16);
    params.capabilities = &caps;
    EXPECT_EQ(JVTDecoPreflight(&inst, &params), host::kNotFoundErr);
    DecompressorInstanceRelease(&inst);
    host::XDMemDisposeHandle(params.imageDescription);
}

TEST(JVTDecoBeginBand, DecoderMadeOnFirstUseAndFrameTypes) {
    ZX_NEEDS_SHARED();
    const char* name = "b_cavlc";
    const HostStream& s = Stream(name);
    const auto aus = SplitIntoAccessUnits(LoadNalUnits(SharedStreamPath(name)));
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    // Start alone must not create a decoder: both the instance's field and the local pointer are
    // still empty until the first band.
    EXPECT_EQ(h.instance()->decoder, 0u);
    EXPECT_EQ(FindDecompressorLocal(h.instance())->decoder, nullptr);
    std::set<uint8_t> seen;
    for (size_t k = 0; k < 8; ++k) {
        ASSERT_EQ(h.BeginAndDecode(k), 0);
        EXPECT_EQ(h.instance()->decoder, 1u);
        const Bytes* slice = nullptr;
        // Picks the first slice NAL unit of the access unit, type 1 or 5, passing over parameter
        // sets and SEI in front of it.
        for (const Bytes& u : aus[k])
            if (!slice && (NalType(u) == 1 || NalType(u) == 5)) slice = &u;
        ASSERT_NE(slice, nullptr);
        // Type 1 is an IDR picture, 2 another reference picture, 3 a non-reference one. The mask
        // 0x60 selects nal_ref_idc: a header of 0x41 leaves 0x40 and gives 2, while 0x01 leaves 0
        // and gives 3.
        const uint8_t want = NalType(*slice) == 5 ? 1 : ((*slice)[0] & 0x60) ? 2 : 3;
        EXPECT_EQ(h.frames()[k].frameType, want) << k;
        EXPECT_EQ(h.frames()[k].decoded, 1);
        seen.insert(want);
    }
    // Ensures that the eight frames covered each type, as the loop would also pass on a stream
    // with fewer.
    EXPECT_EQ(seen, (std::set<uint8_t>{1, 2, 3}));
}

TEST(JVTDecoBeginBand, NoDescriptionParameterSetsNoDecoder) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("intra_cavlc");
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    // Removed only after Start has succeeded, so the error has to come from the first band, where
    // the decoder would be made.
    ASSERT_EQ(host::ZXRemoveImageDescriptionExtension(h.description(), FourCC("avcC"), 1), 0);
    EXPECT_EQ(h.BeginAndDecode(0), host::kNotFoundErr);
    EXPECT_EQ(h.instance()->decoder, 0u);
}

// A sample the classification refuses, and one whose decoding fails, are skipped for good.
TEST(JVTDecoBands, FailingFramesAreSkipped) {
    ZX_NEEDS_SHARED();
    // A copy and not a reference, because the samples are replaced below and the cached stream is
    // shared between tests.
    HostStream s = Stream("intra_cavlc", kFramingLength4);
    s.samples.resize(3);
    s.samples[1] = {0x00, 0x00, 0x10, 0x00, 0x65, 0x88};  // first length past the sample
    BitBuilder b;
    // Header 0x41 is a non-IDR reference slice; the three ue values are first_mb_in_slice,
    // slice_type and the PPS id. The header is well formed, so classification accepts the sample
    // and the failure appears only in decoding.
    b.u(8, 0x41).ue(0).ue(0).ue(200);  // a slice naming PPS 200
    const Bytes bad = b.Rbsp();
    s.samples[2] = BuildSample({bad}, kFramingLength4);
    ComponentHost h(s, kAvc1);
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.BeginAndDecode(0), 0);
    EXPECT_EQ(h.BeginAndDecode(1), ToInt(Status::kGeneral));
    EXPECT_EQ(h.frames()[1].skipped, 1);
    // Frame numbers start at 1 while sample indexes start at 0, so sample 1 is recorded as frame
    // 2.
    EXPECT_EQ(h.instance()->lastFailedFrame, 2u);
    // Preset to -1 so that the 0 expected below has to come from the draw call.
    int16_t draw = -1;
    EXPECT_EQ(h.DrawAndEnd(1, &draw), "");
    EXPECT_EQ(draw, 0);

    EXPECT_EQ(h.BeginAndDecode(2), 0);  // DecodeBand hides the failure
    EXPECT_EQ(h.frames()[2].skipped, 1);
    EXPECT_EQ(h.frames()[2].decoded, 0);
    EXPECT_EQ(h.instance()->lastFailedFrame, 3u);
    EXPECT_EQ(h.DrawAndEnd(2, &draw), "");
    EXPECT_EQ(draw, 0);
    // The same frame number again is skipped at once.
    h.frames()[2] = FrameRecord{};
    // With the record cleared, only lastFailedFrame, now 3, can cause the skip. frameType staying
    // 0 shows that the sample was not classified again.
    EXPECT_EQ(h.BeginAndDecode(2), 0);
    EXPECT_EQ(h.frames()[2].skipped, 1);
    EXPECT_EQ(h.frames()[2].frameType, 0);
    // The good frame still draws.
    EXPECT_EQ(h.DrawAndEnd(0), ReferenceMd5s("intra_cavlc")[0]);
}

TEST(JVTDecoBeginBand, FrameNumberZeroIsNotTakenForAFailedFrame) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("intra_cavlc");
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    // The second argument is the frame number. With no failure recorded, a number of 0 must not
    // match the instance's state for "none failed", or the first picture would be skipped.
    ASSERT_EQ(h.Begin(0, 0), 0);
    EXPECT_EQ(h.frames()[0].skipped, 0);
    EXPECT_EQ(h.frames()[0].frameType, 1);
}

// Frame pictures decode and output in one call; MBAFF frames decode, then output.
TEST(JVTDecoDrawBand, DecodesAFrameNotYetDecoded) {
    ZX_NEEDS_SHARED();
    for (const char* name : {"intra_cavlc", "mbaff_cabac"}) {
        const HostStream& s = Stream(name);
        ComponentHost h(s, kAnnexB);
        ASSERT_EQ(h.Start(), 0);
        const auto want = ReferenceMd5s(name);
        const size_t frames = std::string(name) == "intra_cavlc" ? 3 : 1;
        for (size_t k = 0; k < frames; ++k) {
            // Begin without the decode step leaves decoded at 0, so the draw has to do the
            // decoding itself.
            ASSERT_EQ(h.Begin(k, static_cast<uint32_t>(k + 1)), 0);
            EXPECT_EQ(h.frames()[k].decoded, 0);
            EXPECT_EQ(h.DrawAndEnd(k), want[k]) << name << " " << k;
            EXPECT_EQ(h.frames()[k].decoded, 1);
        }
    }
}

TEST(JVTDecoBeginBand, ShowAgainNeedsTheDecoderToHoldTheFrame) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("intra_cavlc");
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.BeginAndDecode(0), 0);
    const std::string first = h.DrawAndEnd(0);
    ASSERT_EQ(first, ReferenceMd5s("intra_cavlc")[0]);
    host::ZXFrameTime again{0x10000, host::kFrameTimeShowAgain};
    h.params().frameTime = &again;
    // The cleared record makes the decoded flag checked below come from the show-again request:
    // frame number 1 is still held, so it counts as decoded at once.
    h.frames()[0] = FrameRecord{};
    EXPECT_EQ(h.Begin(0, 1), 0);
    EXPECT_EQ(h.frames()[0].decoded, 1);
    EXPECT_EQ(h.DrawAndEnd(0), first);
    // Frame 7 was never decoded: the decoder does not hold it.
    h.frames()[1] = FrameRecord{};
    EXPECT_EQ(h.Begin(1, 7), ToInt(Status::kBadData));
    EXPECT_EQ(h.frames()[1].decoded, 0);
}

TEST(JVTDecoDrawBand, RefusesADestinationTooSmallForItsRows) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("crop_odd");
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.BeginAndDecode(0), 0);
    host::ZXDecompressRecord drp = h.Record(0);
    // 2vuy takes two bytes per pixel, so a row of 208 pixels needs 416 bytes; 415 is one short.
    drp.rowBytes = 2 * 208 - 1;
    EXPECT_EQ(JVTDecoDrawBand(h.instance(), &drp), host::kParamErr);
    drp = h.Record(0);
    drp.baseAddr = nullptr;
    EXPECT_EQ(JVTDecoDrawBand(h.instance(), &drp), host::kParamErr);
    // A refused draw marks the frame neither drawn nor skipped, which is why the valid draw below
    // still succeeds.
    EXPECT_EQ(h.frames()[0].drawn, 0);
    EXPECT_EQ(h.frames()[0].skipped, 0);
    EXPECT_EQ(h.DrawAndEnd(0), ReferenceMd5s("crop_odd")[0]);
}

TEST(JVTDecoDrawBand, RightEdgeOffAMacroblockBoundaryIsRepeated) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("crop_odd");
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.BeginAndDecode(0), 0);
    host::ZXDecompressRecord drp = h.Record(0);
    ASSERT_EQ(JVTDecoDrawBand(h.instance(), &drp), 0);
    ASSERT_EQ(h.frames()[0].drawn, 1);
    for (int32_t r = 0; r < 120; ++r) {
        const uint8_t* row = drp.baseAddr + static_cast<size_t>(r) * drp.rowBytes;
        // In 2vuy the luma of pixel x is at byte 2x + 1, so this compares pixel 200 with pixel
        // 198.
        ASSERT_EQ(row[401], row[397]) << r;
    }
}

TEST(JVTDecoBeginBand, UsageFromTheFirstFrameKeepsSliceStarts) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("p_cavlc_slices");
    ComponentHost h(s, kAnnexB, {false, true, 1});
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.BeginAndDecode(0), 0);
    EXPECT_EQ(h.instance()->usage, 1);
    EXPECT_EQ(h.instance()->decoderOptionBits, kOptionKeepFmbsList | kOptionKeepFmssList);
    EXPECT_EQ(h.instance()->inflightLimit, 0);
    uint16_t list[8] = {};
    uint32_t used = 0;
    // The size of 16 bytes matches the eight 16-bit entries of list; the 6 bytes used are three
    // entries, ascending from 0.
    ASSERT_EQ(host::ZXDecompressionFrameOptionsGetProperty(
                  h.options()[0], host::kCodecFrameOptionsClass, FourCC("fmbs"), 16, list, &used),
              0);
    EXPECT_EQ(used, 6u);  // the three intra slices of the key frame
    EXPECT_EQ(list[0], 0);
    EXPECT_GT(list[1], 0);
    EXPECT_GT(list[2], list[1]);
}

// A 'uuid' value of 1 ignores the private SEI only on a processor known to be slow.
TEST(JVTDecoBeginBand, PrivateSeiIgnoredOnlyOnAKnownSlowProcessor) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("intra_cavlc");
    // The extension's payload is a 16-byte identifier followed by a four-byte big-endian value,
    // here 1.
    Bytes uuid(kSystemUuid, kSystemUuid + 16);
    uuid.insert(uuid.end(), {0, 0, 0, 1});
    struct Case {
        std::optional<uint64_t> hz;
        uint32_t bits;
    };
    // The clock is given in Hz and stored in MHz: 1000000000 becomes 1000, which counts as slow,
    // and 3000000000 becomes 3000, which does not. A missing value is stored as 0 and must not
    // count as slow.
    const Case cases[] = {{1000000000, kOptionIgnorePrivateSei}, {3000000000, 0}, {{}, 0}};
    for (const Case& c : cases) {
        host::SetSystemValueForTest("cpu.frequency_max", c.hz);
        ComponentHost h(s, kAnnexB);
        // Has to precede Start, after which uuidValue is already expected to be set.
        ASSERT_EQ(AddExtension(h.description(), uuid, FourCC("uuid")), 0);
        ASSERT_EQ(h.Start(), 0);
        EXPECT_EQ(h.instance()->uuidValue, 1);
        ASSERT_EQ(h.BeginAndDecode(0), 0);
        EXPECT_EQ(h.instance()->decoderOptionBits, c.bits) << (c.hz ? *c.hz : 0);
        EXPECT_EQ(h.instance()->machineProfile[3], c.hz ? *c.hz / 1000000 : 0);
    }
    // Drops the substituted clock so that later tests do not run with it.
    host::ClearSystemValuesForTest();
}

TEST(DecoderSetup, OptionBitsAndConfiguration) {
    struct Case {
        int32_t usage, uuid;
        uint32_t mhz, bits;
    };
    // Usage 1 and 3 keep both lists. A uuid value of 1 ignores the private SEI below 1250 MHz:
    // 1249 sets the bit, 1250 does not. A uuid value of 2 does not set it even at 800 MHz.
    const Case cases[] = {
        {1, 0, 3000, kOptionKeepFmbsList | kOptionKeepFmssList},
        {3, 1, 3000, kOptionKeepFmbsList | kOptionKeepFmssList},
        {2, 1, 1249, kOptionIgnorePrivateSei},
        {0, 1, 1250, 0},
        {0, 1, 0, 0},  // an unknown clock is not a slow one
        {100, 2, 800, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecoderOptionBitsFor(c.usage, c.uuid, c.mhz), c.bits) << c.usage << " " << c.mhz;
    // The second argument is the in-flight limit. It reaches the configuration only with usage
    // 100; with usage 0 the 8 is dropped and the field stays 0.
    const ComponentDecoderConfig plain = DecoderConfigFor(0, 8);
    EXPECT_EQ(plain.config.threadingType, 0);
    EXPECT_EQ(plain.config.maxNumberOfInflightPictures, 0);
    EXPECT_EQ(plain.config.throttleThreshold, 1);
    EXPECT_EQ(plain.further[0], 2);
    EXPECT_EQ(plain.further[1], -1);
    const ComponentDecoderConfig mpt = DecoderConfigFor(100, 8);
    EXPECT_EQ(mpt.config.threadingType, kThreadingMultiPicture);
    EXPECT_EQ(mpt.config.maxNumberOfInflightPictures, 8);
    EXPECT_EQ(mpt.further[0], 1);
    EXPECT_EQ(FrameTypeOf(1, 0x60), 1);
    EXPECT_EQ(FrameTypeOf(0, 0x20), 2);
    EXPECT_EQ(FrameTypeOf(0, 0), 3);
}

// GatherCompressedData through the data-loading callback: the calls for each sample size.
TEST(GatherCompressedData, CallbackSequence) {
    struct Case {
        uint32_t size;
        std::vector<int32_t> calls;
    };
    // Each full 32768-byte window with more data behind it costs one forward call; a call with 0
    // follows the last piece, then one negative call rewinds and a final 32768 reloads the first
    // window. For 100000 bytes that is three forward calls, 1696 bytes left over, and a rewind of
    // 3 x 32768 = 98304. A sample shorter than a window is copied without calls.
    const Case cases[] = {
        {0, {}},
        {30000, {}},
        {32768, {0, -32768, 32768}},
        {40000, {32768, 0, -32768, 32768}},
        {100000, {32768, 32768, 32768, 0, -98304, 32768}},
    };
    for (const Case& c : cases) {
        Bytes sample(c.size);
        // 32768 x 7 is a multiple of 256, so i * 7 alone would fill every window with the same
        // bytes and hide a copy from the wrong one. The i / 251 term shifts the pattern by 130 or
        // 131 from one window to the next.
        for (size_t i = 0; i < sample.size(); ++i)
            sample[i] = static_cast<uint8_t>(i * 7 + i / 251);
        host::SampleStreamer streamer(sample.data(), c.size);
        FrameRecord fr{};
        fr.dataSize = c.size;
        host::ZXDecompressRecord drp{};
        drp.data = streamer.data();
        drp.dataProc = {host::SampleStreamer::Proc, &streamer};
        drp.userDecompressRecord = &fr;
        uint8_t* buffer = nullptr;
        uint32_t capacity = 0;
        ASSERT_EQ(GatherCompressedData(&drp, &buffer, &capacity, 1u << 20), Status::kOk) << c.size;
        EXPECT_EQ(streamer.calls, c.calls) << c.size;
        if (c.size) {
            // The buffer is allocated at five times the sample size, which is also what the
            // overflow case in the Refusals test relies on.
            EXPECT_EQ(capacity, 5 * c.size);
            EXPECT_EQ(std::memcmp(buffer, sample.data(), c.size), 0) << c.size;
            // The data position is back at the start of the sample for a later band.
            EXPECT_EQ(streamer.windowStart + static_cast<uint32_t>(drp.data - streamer.data()), 0u);
        }
        // A second gather reuses the buffer.
        uint8_t* first = buffer;
        // Works only because the first gather rewound the data position. The capacity already
        // suffices, so the pointer must not change.
        ASSERT_EQ(GatherCompressedData(&drp, &buffer, &capacity, 1u << 20), Status::kOk);
        EXPECT_EQ(buffer, first);
        MemFree(buffer);
    }
}

TEST(GatherCompressedData, Refusals) {
    FrameRecord fr{};
    host::ZXDecompressRecord drp{};
    drp.userDecompressRecord = &fr;
    uint8_t byte = 0;
    drp.data = &byte;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    // One byte over the limit passed below. The null buffer afterwards shows that the size is
    // refused before anything is allocated.
    fr.dataSize = 4097;
    EXPECT_EQ(GatherCompressedData(&drp, &buffer, &capacity, 4096), Status::kParam);
    EXPECT_EQ(buffer, nullptr);
    // 5 x 0x40000000 is 0x140000000, which cut to 32 bits is 0x40000000 again, a plausible but far
    // too small capacity. The limit of 0xFFFFFFFF lets the size through to the overflow check.
    fr.dataSize = 0x40000000;  // 5 x overflows 32 bits
    EXPECT_EQ(ToInt(GatherCompressedData(&drp, &buffer, &capacity, 0xFFFFFFFF)),
              kStatusSampleOverflow);
    // A failing callback is returned; end of data is not a failure.
    Bytes sample(50000, 3);
    host::SampleStreamer streamer(sample.data(), 50000);
    fr.dataSize = 50000;
    drp.data = streamer.data();
    // 50000 bytes exceed one window, so the callback is certain to be used; its own code has to
    // come back unchanged.
    drp.dataProc = {[](uint8_t**, int32_t, void*) -> host::HostStatus { return -1234; }, nullptr};
    EXPECT_EQ(ToInt(GatherCompressedData(&drp, &buffer, &capacity, 1u << 20)), -1234);
    drp.data = streamer.data();
    // Delivers the data as usual but reports end of data for every successful call, so a gather
    // that stopped at that code would leave the buffer incomplete.
    drp.dataProc = {[](uint8_t** p, int32_t n, void* s) {
                        const host::HostStatus st = host::SampleStreamer::Proc(p, n, s);
                        return st == host::kNoErr ? host::kEndOfDataErr : st;
                    },
                    &streamer};
    EXPECT_EQ(GatherCompressedData(&drp, &buffer, &capacity, 1u << 20), Status::kOk);
    EXPECT_EQ(std::memcmp(buffer, sample.data(), 50000), 0);
    MemFree(buffer);
}

TEST(BuildGammaTables, VideoRangeKeepsBlackAndWhite) {
    DecompressorInstance inst{};
    inst.gammaRatio = 0x11999;  // 1.1
    BuildGammaTables(&inst);
    EXPECT_EQ(inst.lumaTable[16], 16);
    EXPECT_EQ(inst.lumaTable[235], 235);
    // Black and white map to themselves, while input above white is held at 254 and does not reach
    // 255.
    EXPECT_EQ(inst.lumaTable[255], 254);
    EXPECT_LT(inst.lumaTable[128], 128);  // an exponent above 1 darkens the mid-tones
    EXPECT_EQ(inst.chromaTable[16], 16);
    EXPECT_EQ(inst.chromaTable[240], 240);
    for (int i = 1; i < 256; ++i) ASSERT_GE(inst.lumaTable[i], inst.lumaTable[i - 1]) << i;
    // Full-range output needs a table even without gamma, since 0..255 has to be squeezed into
    // 16..235 for luma. The chroma end of 15 agrees with 128 - 128 x 224 / 255 = 15.56 cut down to
    // a whole number.
    inst.fullRange = 1;
    inst.gammaRatio = kGammaNone;
    BuildGammaTables(&inst);
    EXPECT_EQ(inst.lumaTable[0], 16);
    EXPECT_EQ(inst.lumaTable[255], 235);
    EXPECT_EQ(inst.chromaTable[0], 15);
}

TEST(JVTDecoBeginBand, GammaTablesOnlyWhenAskedAndNeeded) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("intra_cavlc");
    for (host::Fixed ratio : {kGammaNone, host::Fixed{0}, host::Fixed{0x11999}}) {
        ComponentHost h(s, kAnnexB);
        ASSERT_EQ(h.Start(), 0);
        h.instance()->gammaRatio = ratio;
        h.params().conditionFlags = host::kConditionBuildGammaTables;
        ASSERT_EQ(h.BeginAndDecode(0), 0);
        // Entry 235 tells whether the tables were built: the curve keeps 235 in place, and an
        // untouched table still holds 0.
        EXPECT_EQ(h.instance()->lumaTable[235], ratio == 0x11999 ? 235 : 0) << ratio;
        // No gamma request yet (ratio 0) draws uncorrected, like a ratio of 1.
        if (ratio != 0x11999) {
            EXPECT_EQ(h.DrawAndEnd(0), ReferenceMd5s("intra_cavlc")[0]);
        }
    }
}

TEST(ConvertScratchToArgb, WhiteBlackAndChromaBetweenRows) {
    const int32_t w = 4, hgt = 3;
    // Three bytes per pixel: w x hgt pixels of 2vuy take the first 24 bytes, and one alpha byte
    // per pixel takes the remaining 12.
    Bytes scratch(static_cast<size_t>(w) * hgt * 3);
    const auto pair = [&](int row, int k, uint8_t cb, uint8_t y0, uint8_t cr, uint8_t y1) {
        uint8_t* p = scratch.data() + 2 * w * row + 4 * k;
        p[0] = cb, p[1] = y0, p[2] = cr, p[3] = y1;
    };
    for (int r = 0; r < hgt; ++r) {
        pair(r, 0, 128, 235, 128, 16);
        // Only the second pair has coloured chroma, and only from row 1 on, so both the vertical
        // and the horizontal averaging have a step to smooth.
        pair(r, 1, r == 0 ? 128 : 200, 128, 128, 128);
    }
    uint8_t* alpha = scratch.data() + 2 * w * hgt;
    std::fill(alpha, alpha + w * hgt, 200);
    Bytes out(static_cast<size_t>(16) * hgt);
    ConvertScratchToArgb(scratch.data(), w, hgt, out.data(), 16, false);
    // Output bytes are alpha, red, green, blue. Video white 235 expands to 255 and black 16 to 0,
    // while alpha 200 passes through unchanged.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{200, 255, 255, 255, 200, 0, 0, 0}));
    // Row 1 takes the mean chroma of rows 0 and 2 (Cb 164 at pair 1); pixel 1 of pair 0 the
    // mean of pairs 0 and 1 (Cb 146).
    Bytes own(static_cast<size_t>(16) * hgt);
    Bytes flat = scratch;
    // Byte 4 of a row is the Cb of pair 1. Giving every row the mean, (128 + 200) / 2 = 164, makes
    // vertical averaging change nothing, so row 1 must equal the interpolated result.
    for (int r = 0; r < hgt; ++r) flat[2 * w * r + 4] = 164;
    ConvertScratchToArgb(flat.data(), w, hgt, own.data(), 16, false);
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 32), Bytes(own.begin() + 16, own.begin() + 32));
    Bytes bt709(out.size());
    ConvertScratchToArgb(scratch.data(), w, hgt, bt709.data(), 16, true);
    // The first two pixels of row 0 have neutral chroma, so the choice of matrix cannot affect
    // them. Byte 40 is pixel 2 of row 2 (2 x 16 + 8), where Cb is 200 and the matrices must
    // differ.
    EXPECT_EQ(Bytes(bt709.begin(), bt709.begin() + 8), Bytes(out.begin(), out.begin() + 8));
    EXPECT_NE(Bytes(bt709.begin() + 40, bt709.end()), Bytes(out.begin() + 40, out.end()));
}

TEST(JVTDecoEndBand, ReleasesADecodedFrameThatWasNotDrawn) {
    ZX_NEEDS_SHARED();
    const HostStream& s = Stream("intra_cavlc");
    ComponentHost h(s, kAnnexB);
    ASSERT_EQ(h.Start(), 0);
    ASSERT_EQ(h.BeginAndDecode(0), 0);
    host::ZXDecompressRecord drp = h.Record(0);
    // Ending the band without a draw must still give the picture up in the decoder, or it would
    // remain queued for output.
    EXPECT_EQ(JVTDecoEndBand(h.instance(), &drp), 0);
    EXPECT_EQ(h.frames()[0].drawn, 0);
    // Released unseen: no longer waiting for output in display order, unlike frame 2.
    ASSERT_EQ(h.BeginAndDecode(1), 0);
    // The library is asked directly, because the frame records do not show which pictures the
    // decoder still has waiting.
    DecoderContext* d = FindDecompressorLocal(h.instance())->decoder;
    const auto nextInDisplayOrder = [&] {
        DecoderOutputDesc out{};
        out.dstBase = drp.baseAddr;
        out.dstRowBytes = static_cast<uint32_t>(drp.rowBytes);
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        EXPECT_EQ(JVTLibDecoOutputFrame(d, 0, 0, &out, &written, 0, nullptr, 0, 1, 0), Status::kOk);
        return written ? Md5Of2vuy(out.dstBase, out.dstRowBytes, 352, 288) : std::string();
    };
    // The second picture comes out first, and the next request writes nothing: the released one is
    // gone from the queue, not merely moved back.
    EXPECT_EQ(nextInDisplayOrder(), ReferenceMd5s("intra_cavlc")[1]);
    EXPECT_EQ(nextInDisplayOrder(), "");
}

}  // namespace
}  // namespace zx::test
