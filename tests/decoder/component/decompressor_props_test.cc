/*
 * Checks the component's property, frame-options, gamma, codec-info and image-size calls directly,
 * without decoding a picture. The stream property tests build an SPS record, write it as a NAL
 * unit, wrap it in an 'avcC' record and ask for one property, so each expected value traces back
 * to a field set in the test. The frame-options tests drive the record calls first and then the
 * same properties through the host's options object. Calls that need no component state get a null
 * instance; the gamma and codec-info tests use a zero-initialised one.
 */
#include "decoder/component/decompressor_props.h"

#include <gtest/gtest.h>

#include "decoder/component/decompressor.h"
#include "host/component.h"
#include "tests/decoder/component/decompressor_driver.h"

namespace zx::test {
namespace {

using host::FourCC;

// The value buffer is used in both directions: it carries the address of the record into the call
// and the answer out of it. After a refusal it may therefore still hold address bytes, so check
// status before reading value.
struct PropertyResult {
    int16_t status;
    uint8_t value[16];
    uint32_t used;
};

// Builds a fresh 'avcC' record around the given SPS and asks for one property. The record is a
// local whose address alone is handed over, so it has to stay alive until the call returns.
// valueSize is only the size claimed to the component; the real buffer is 16 bytes whatever the
// caller passes, which lets the refusal cases claim less.
PropertyResult Query(const SpsRecord& sps, uint32_t cls, uint32_t id, uint32_t valueSize = 16) {
    const Bytes record = MakeAvcC(SpsUnitOf(sps), Bytes{0x68, 0xCE, 0x38, 0x80});
    PropertyResult r{};
    const uint8_t* p = record.data();
    // Copies the pointer itself, not the record's bytes; the record's length travels separately as
    // the size argument.
    std::memcpy(r.value, &p, sizeof(p));
    r.status = JVTDecoGetComponentProperty(nullptr, cls, id, static_cast<uint32_t>(record.size()),
                                           r.value, valueSize, &r.used);
    return r;
}

// Reads the k-th 32-bit word of the answer in host byte order. With 16 bytes of value, k must stay
// within 0 to 3. The memcpy avoids an unaligned or aliased read of the byte array.
uint32_t Word(const PropertyResult& r, int k) {
    uint32_t v;
    std::memcpy(&v, r.value + 4 * k, 4);
    return v;
}

TEST(JVTDecoGetComponentProperty, PictureSizeOfACroppedSps) {
    // 120 macroblocks of 16 give the width 1920. 68 rows of 16 give 1088 lines, and a bottom crop
    // of 4 chroma units takes off 4 * 2 = 8 luma lines, leaving 1080.
    const SpsRecord sps = Sps1088(0, 4);
    for (uint32_t cls : {FourCC("avc1"), FourCC("h264")}) {
        PropertyResult w = Query(sps, cls, FourCC("wdth"));
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(Word(w, 0), 1920u);
        EXPECT_EQ(w.used, 4u);
        PropertyResult h = Query(sps, cls, FourCC("hght"));
        ASSERT_EQ(h.status, 0);
        EXPECT_EQ(Word(h, 0), 1080u);
    }
    EXPECT_EQ(Word(Query(sps, FourCC("avc1"), FourCC("vfmt")), 0), 5u);  // no video signal type
}

TEST(JVTDecoGetComponentProperty, PixelAspect) {
    struct Case {
        int32_t present, idc, sarW, sarH;
        uint32_t h, v;
    };
    // Index 13 is looked up as 160:99, and 255 takes the ratio from sar_width and sar_height.
    // Index 14 and an absent aspect ratio both answer 0:0 with status 0 and all 8 bytes reported,
    // so a caller has to test the values, not the status, to learn that there is no ratio.
    const Case cases[] = {{1, 13, 0, 0, 160, 99},
                          {1, 255, 4, 3, 4, 3},
                          {1, 1, 0, 0, 1, 1},
                          {1, 14, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SpsRecord sps = Sps1088(0, 4);
        sps.vui_parameters_present_flag = 1;
        sps.vui.aspect_ratio_info_present_flag = c.present;
        sps.vui.aspect_ratio_idc = c.idc;
        sps.vui.sar_width = c.sarW;
        sps.vui.sar_height = c.sarH;
        const PropertyResult r = Query(sps, FourCC("avc1"), FourCC("pasp"));
        ASSERT_EQ(r.status, 0) << c.idc;
        EXPECT_EQ(r.used, 8u);
        EXPECT_EQ(Word(r, 0), c.h) << c.idc;
        EXPECT_EQ(Word(r, 1), c.v) << c.idc;
    }
}

TEST(JVTDecoGetComponentProperty, ColourDescription) {
    SpsRecord sps = Sps1088(0, 4);
    // Without a colour description the property is known but has no value, which is a different
    // status from an unknown property.
    EXPECT_EQ(Query(sps, FourCC("avc1"), FourCC("nclc")).status, kStatusPropertyNotAvailable);
    sps.vui_parameters_present_flag = 1;
    sps.vui.video_signal_type_present_flag = 1;
    sps.vui.video_format = 2;
    sps.vui.colour_description_present_flag = 1;
    sps.vui.colour_primaries = 1;
    sps.vui.transfer_characteristics = 6;
    sps.vui.matrix_coefficients = 5;
    const PropertyResult r = Query(sps, FourCC("h264"), FourCC("nclc"));
    ASSERT_EQ(r.status, 0);
    // Ten bytes are the 4-byte 'nclc' tag followed by three 16-bit codes, which is why the codes
    // are copied from offset 4.
    EXPECT_EQ(r.used, 10u);
    uint16_t v[3];
    std::memcpy(v, r.value + 4, 6);
    EXPECT_EQ(Word(r, 0), FourCC("nclc"));
    EXPECT_EQ(v[0], 1);
    // The answer is not a plain copy of the SPS: transfer 6 comes back as 1 and matrix 5 as 6,
    // while primaries 1 stay 1. The 'trnc' query below returns the transfer code unmapped, as 6.
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 6);
    EXPECT_EQ(Word(Query(sps, FourCC("avc1"), FourCC("vfmt")), 0), 2u);
    EXPECT_EQ(Word(Query(sps, FourCC("avc1"), FourCC("trnc")), 0), 6u);
}

TEST(JVTDecoGetComponentProperty, Refusals) {
    const SpsRecord sps = Sps1088(0, 4);
    // An unknown class and an unknown id within a known class share one status.
    EXPECT_EQ(Query(sps, FourCC("jpeg"), FourCC("wdth")).status, kStatusUnknownProperty);
    EXPECT_EQ(Query(sps, FourCC("avc1"), FourCC("what")).status, kStatusUnknownProperty);
    // The value buffer holds the record's address but not the 10-byte colour answer.
    SpsRecord coloured = sps;
    coloured.vui_parameters_present_flag = 1;
    coloured.vui.video_signal_type_present_flag = 1;
    coloured.vui.colour_description_present_flag = 1;
    EXPECT_EQ(Query(coloured, FourCC("avc1"), FourCC("nclc"), 8).status, kStatusBufferTooSmall);
    // Four bytes would hold the width, but not the record's address on a 64-bit build, so the
    // input check fails before the size of the answer matters.
    EXPECT_EQ(Query(sps, FourCC("avc1"), FourCC("wdth"), 4).status, host::kParamErr);
    uint8_t value[16] = {};
    // Four bytes end before the parameter-set count and the first SPS length, which MakeAvcC
    // places at offsets 5 and 6, so there is no SPS to parse.
    const Bytes shortRecord = {1, 66, 0, 30};
    const uint8_t* p = shortRecord.data();
    std::memcpy(value, &p, sizeof(p));
    EXPECT_EQ(
        JVTDecoGetComponentProperty(nullptr, FourCC("avc1"), FourCC("wdth"), 4, value, 16, nullptr),
        ToInt(Status::kGeneral));
}

TEST(JVTDecoGetComponentPropertyInfo, TypesSizesAndFlags) {
    uint32_t type = 0, size = 0, flags = 0;
    EXPECT_EQ(JVTDecoGetComponentPropertyInfo(nullptr, FourCC("avc1"), FourCC("arht"), &type, &size,
                                              &flags),
              0);
    EXPECT_EQ(type, FourCC("long"));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(flags, 0x88u);
    // The size and flags outputs are optional; null pointers there do not make the call fail.
    EXPECT_EQ(JVTDecoGetComponentPropertyInfo(nullptr, FourCC("avc1"), FourCC("nclc"), &type,
                                              nullptr, nullptr),
              0);
    EXPECT_EQ(type, FourCC("exte"));
    // The info call covers fewer properties than the value call: 'pasp', and 'wdth' under class
    // 'h264', are refused here although Query gets answers for both. Do not use it to test whether
    // a value can be read.
    EXPECT_EQ(JVTDecoGetComponentPropertyInfo(nullptr, FourCC("avc1"), FourCC("pasp"), &type, &size,
                                              &flags),
              kStatusUnknownProperty);
    EXPECT_EQ(JVTDecoGetComponentPropertyInfo(nullptr, FourCC("h264"), FourCC("wdth"), &type, &size,
                                              &flags),
              kStatusUnknownProperty);
}

TEST(ExtendedFrameOptions, SetAndGetTable) {
    FrameOptionsRecord* rec = nullptr;
    ASSERT_EQ(JVTDecoNewExtendedFrameOptions(nullptr, &rec), 0);
    const uint16_t list[9] = {0, 11, 22, 33, 44, 55, 66, 77, 88};
    const uint32_t h264 = host::kCodecFrameOptionsClass;
    struct SetCase {
        uint32_t cls, id, size;
        const void* value;
        int16_t status;
    };
    const uint32_t u100 = 100, u4 = 4, u3 = 3, pstp = 0xABCD;
    // Sizes are in bytes and list entries are 16-bit: 6 bytes store 3 entries, 16 store 8, and 18
    // would be a ninth entry and are refused. The rows run in order on one record, so the refused
    // 'usag' rows (value 4, then a null value) come after 100 was stored. The 'hdcr' row claims 5
    // bytes of a 4-byte variable, so its size must be rejected before anything is read.
    const SetCase sets[] = {
        {h264, FourCC("fmbs"), 6, list, 0},
        {h264, FourCC("fmbs"), 18, list, -2184},
        {h264, FourCC("fmss"), 16, list, 0},
        {h264, FourCC("usag"), 4, &u100, 0},
        {h264, FourCC("usag"), 4, &u4, -50},
        {h264, FourCC("pstp"), 4, &pstp, 0},
        {h264, FourCC("hdcr"), 5, &u3, -2184},
        {h264, FourCC("fmbz"), 4, &u3, -2195},
        {FourCC("avc1"), FourCC("usag"), 4, &u3, -2195},
        {h264, FourCC("usag"), 4, nullptr, -50},
    };
    for (const SetCase& c : sets) {
        EXPECT_EQ(
            JVTDecoExtendedFrameOptionsSetProperty(nullptr, rec, c.cls, c.id, c.size, c.value),
            c.status)
            << std::hex << c.id << " " << c.size;
    }
    // Refused sets leave the record as it was: the count is still 3 after the 18-byte attempt, and
    // usage is still 100 after both refusals.
    EXPECT_EQ(rec->fmbsCount, 3u);
    EXPECT_EQ(rec->fmssCount, 8u);
    EXPECT_EQ(rec->usage, 100u);

    struct GetCase {
        uint32_t id, bufferSize;
        int16_t status;
        uint32_t used;
    };
    // A buffer larger than the value is accepted and used reports the actual length, as with 6
    // bytes of 'fmbs' in 16. One byte too few, 15 for the 16 of 'fmss', is refused with used at 0
    // rather than cut short.
    const GetCase gets[] = {{FourCC("fmbs"), 16, 0, 6},    {FourCC("fmss"), 15, -2184, 0},
                            {FourCC("fmss"), 16, 0, 16},   {FourCC("usag"), 4, 0, 4},
                            {FourCC("pstp"), 4, 0, 4},     {FourCC("hdcr"), 3, -2184, 0},
                            {FourCC("zzzz"), 16, -2195, 0}};
    for (const GetCase& c : gets) {
        uint8_t out[16] = {};
        uint32_t used = 0;
        EXPECT_EQ(JVTDecoExtendedFrameOptionsGetProperty(nullptr, rec, h264, c.id, c.bufferSize,
                                                         out, &used),
                  c.status)
            << std::hex << c.id;
        EXPECT_EQ(used, c.used) << std::hex << c.id;
    }
    uint16_t got[8] = {};
    uint32_t used = 0;
    ASSERT_EQ(
        JVTDecoExtendedFrameOptionsGetProperty(nullptr, rec, h264, FourCC("fmbs"), 16, got, &used),
        0);
    EXPECT_EQ(got[2], 22);
    // Without a record nothing is written; 'pstp' still reports its size.
    uint32_t word = 0x5555;
    // used still holds 6 from the 'fmbs' read, so the 4 expected below proves that this call wrote
    // it.
    EXPECT_EQ(JVTDecoExtendedFrameOptionsGetProperty(nullptr, nullptr, h264, FourCC("pstp"), 4,
                                                     &word, &used),
              0);
    EXPECT_EQ(word, 0x5555u);
    EXPECT_EQ(used, 4u);
    FrameOptionsRecord copy{};
    EXPECT_EQ(JVTDecoCopyExtendedFrameOptions(nullptr, rec, &copy), 0);
    // Comparing raw bytes covers every field, including ones no other check here reads, so a field
    // added to the record must be copied too.
    EXPECT_EQ(std::memcmp(&copy, rec, sizeof(copy)), 0);
    uint32_t type = 0, size = 0, flags = 0;
    EXPECT_EQ(JVTDecoExtendedFrameOptionsGetPropertyInfo(nullptr, rec, h264, FourCC("fmss"), &type,
                                                         &size, &flags),
              0);
    EXPECT_EQ(type, FourCC("ui16"));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(flags, 10u);
    // The record came from JVTDecoNewExtendedFrameOptions, so it goes back through the matching
    // dispose call, after its last use.
    EXPECT_EQ(JVTDecoDisposeExtendedFrameOptions(nullptr, rec), 0);
}

TEST(ExtendedFrameOptions, HostFrameOptionsForwardClassH264) {
    const host::ZXFrameOptionsProcs procs = DecompressorFrameOptionsProcs(nullptr);
    host::HostRef ref = 0;
    ASSERT_EQ(host::ZXDecompressionFrameOptionsCreate(&procs, &ref), 0);
    const uint32_t usage = 3;
    EXPECT_EQ(host::ZXDecompressionFrameOptionsSetProperty(ref, host::kCodecFrameOptionsClass,
                                                           FourCC("usag"), 4, &usage),
              0);
    uint32_t got = 0;
    EXPECT_EQ(host::ZXDecompressionFrameOptionsGetProperty(ref, host::kCodecFrameOptionsClass,
                                                           FourCC("usag"), 4, &got, nullptr),
              0);
    EXPECT_EQ(got, 3u);
    // Only the codec's own class reaches the component's procs here; the same id under another
    // class is unknown to the host.
    EXPECT_EQ(host::ZXDecompressionFrameOptionsGetProperty(ref, FourCC("icso"), FourCC("usag"), 4,
                                                           &got, nullptr),
              host::kUnknownPropertyErr);
    host::ZXDecompressionFrameOptionsRelease(ref);
    // A released reference is refused with an error, so the earlier value can no longer be read
    // through it.
    EXPECT_EQ(host::ZXDecompressionFrameOptionsGetProperty(ref, host::kCodecFrameOptionsClass,
                                                           FourCC("usag"), 4, &got, nullptr),
              host::kParamErr);
}

TEST(JVTDecoRequestGammaLevel, RatioFlagAndClamps) {
    struct Case {
        host::Fixed source, destination, ratio;
        uint32_t flag;
    };
    // The ratio is source over destination in 16.16 fixed point: 0x23333 / 0x20000 is 2.2 / 2.0 =
    // 1.1, or 0x11999 with the fraction cut off. It is clamped to 0.25 through 4.0, so 1/8 becomes
    // 0x4000 and 8 becomes 0x40000. The step from kGamma2_22 to kGamma2_2 keeps the ratio at 1.0
    // and is marked by the flag instead; the reverse step leaves the flag clear. A zero on either
    // side gives kGammaNone.
    const Case cases[] = {
        {kGamma2_22, kGamma2_2, 0x10000, 1},  {kGamma2_2, kGamma2_22, 0x10000, 0},
        {kGamma2_22, kGamma2_22, 0x10000, 0}, {0x10000, 0x80000, 0x4000, 0},
        {0x80000, 0x10000, 0x40000, 0},       {0x23333, 0x20000, 0x11999, 0},
        {kGamma2_2, 0, kGammaNone, 0},        {0, kGamma2_2, kGammaNone, 0},
    };
    for (const Case& c : cases) {
        DecompressorInstance inst{};
        uint32_t does = 0;
        EXPECT_EQ(JVTDecoRequestGammaLevel(&inst, c.source, c.destination, &does), 0);
        EXPECT_EQ(inst.gammaRatio, c.ratio) << std::hex << c.source << " " << c.destination;
        EXPECT_EQ(inst.gammaFlag, c.flag) << std::hex << c.source << " " << c.destination;
        // The request is reported as supported in every case, even where the ratio ends up as
        // kGammaNone.
        EXPECT_EQ(does, 1u);
    }
    DecompressorInstance inst{};
    inst.sourceGamma = kGamma2_22;
    host::Fixed g = 0;
    EXPECT_EQ(JVTDecoGetSourceDataGammaLevel(&inst, &g), 0);
    EXPECT_EQ(g, kGamma2_22);
}

TEST(JVTDecoGetCodecInfo, CopiesTheComponentResource) {
    DecompressorInstance inst{};
    uint8_t info[72];
    EXPECT_EQ(JVTDecoGetCodecInfo(&inst, nullptr), host::kParamErr);
    ASSERT_EQ(JVTDecoGetCodecInfo(&inst, info), 0);
    host::Handle h = nullptr;
    ASSERT_EQ(
        host::ZXGetComponentResource(0, host::kCodecInfoResource, host::kDecompressorInfoId, &h),
        0);
    // A handle points to a pointer, so *h is the resource data. The caller owns this handle and
    // disposes of it after the comparison.
    EXPECT_EQ(std::memcmp(info, *h, 72), 0);
    host::XDMemDisposeHandle(h);
}

TEST(JVTDecoGetCompressedImageSize, DescriptionDataSizeElseBlockSize) {
    host::Handle desc = host::MakeImageDescription(FourCC("avc1"), 16, 16);
    host::ImageDescriptionHeaderOf(desc)->dataSize = 1234;
    uint8_t* block = host::XDMemNewPtr(100);
    uint8_t stack[8];
    uint32_t size = 0;
    EXPECT_EQ(JVTDecoGetCompressedImageSize(nullptr, desc, block, 0, nullptr, nullptr),
              host::kParamErr);
    // The description's 1234 wins although the block itself is only 100 bytes; the block size
    // counts only when no description is given.
    EXPECT_EQ(JVTDecoGetCompressedImageSize(nullptr, desc, block, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(JVTDecoGetCompressedImageSize(nullptr, nullptr, block, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 100u);
    // A stack address did not come from the host's allocator, so no block size is known and the
    // answer is 0 with a success status.
    EXPECT_EQ(JVTDecoGetCompressedImageSize(nullptr, nullptr, stack, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    host::XDMemDisposePtr(block);
    host::XDMemDisposeHandle(desc);
}

}  // namespace
}  // namespace zx::test
