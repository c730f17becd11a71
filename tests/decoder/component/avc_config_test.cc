/*
 * Builds avcC records and host image descriptions byte by byte and checks what the configuration
 * code makes of them. Records go straight into the two parsers, the general one and the preflight
 * one, and the results are compared on stored sizes, bytes and status. The later tests wrap such
 * records in an image description handle, add tagged extensions, and check the framing choice, the
 * tag lookup and the comparison of two descriptions. That comparison needs a description attached
 * to the decompressor instance first; without one it is expected to fail.
 */
#include "decoder/component/avc_config.h"

#include <gtest/gtest.h>

#include "decoder/component/decompressor.h"
#include "tests/decoder/component/decompressor_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// An 'avcC' record: header with the length-size byte, then the SPS and PPS entries; a
// declared length of -1 writes the unit's real size.
Bytes Record(uint8_t lengthByte, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
             int spsCountOverride = -1, int ppsCountOverride = -1) {
    // The six header bytes end with the SPS count in the low five bits under 0xE0, so 17 becomes
    // 0xF1. An override changes only the count byte, never the entries written, which lets a
    // record promise units it doesn't hold; -1 writes the real count.
    Bytes r = {1,
               66,
               0xC0,
               30,
               lengthByte,
               static_cast<uint8_t>(0xE0 | (spsCountOverride >= 0 ? spsCountOverride
                                                                  : static_cast<int>(sps.size())))};
    // Each unit follows its own size as two bytes, high byte first: 501 bytes gives 0x01 0xF5.
    const auto put = [&r](const Bytes& u) {
        r.push_back(static_cast<uint8_t>(u.size() >> 8));
        r.push_back(static_cast<uint8_t>(u.size()));
        r.insert(r.end(), u.begin(), u.end());
    };
    for (const Bytes& u : sps) put(u);
    // The PPS count takes a whole byte, with no fixed bits above it, and is written even when
    // there are no PPS. A record without units is therefore 7 bytes long.
    r.push_back(static_cast<uint8_t>(ppsCountOverride >= 0 ? ppsCountOverride : pps.size()));
    for (const Bytes& u : pps) put(u);
    return r;
}

// The default 0x11 keeps zero bytes out of the unit, so no escape sequence can occur in it and its
// stored size equals its written size.
Bytes Filled(size_t n, uint8_t v = 0x11) { return Bytes(n, v); }

// The configuration lives on the heap and starts zeroed, so counts read after a parse don't come
// from stack leftovers. The status has no value until Parse sets it.
struct Parsed {
    Status status;
    std::unique_ptr<AvcConfig> c = std::make_unique<AvcConfig>();
};

// Runs one of the two parsers on the same output fields, so a case can be checked on both. No
// picture format is asked for, which lets filler bytes stand in for a real SPS; the preflight
// parser's alpha result is dropped here.
Parsed Parse(const Bytes& r, bool preflight = false) {
    Parsed p;
    uint8_t alpha = 0;
    p.status = preflight ? ParseAvcConfigRecordPreflight(
                               r.data(), static_cast<uint32_t>(r.size()), &p.c->lengthSize,
                               p.c->spsData, p.c->spsSizes, &p.c->spsCount, p.c->ppsData,
                               p.c->ppsSizes, &p.c->ppsCount, nullptr, &alpha)
                         : ParseAvcConfigRecord(r.data(), static_cast<uint32_t>(r.size()),
                                                &p.c->lengthSize, p.c->spsData, p.c->spsSizes,
                                                &p.c->spsCount, p.c->ppsData, p.c->ppsSizes,
                                                &p.c->ppsCount, nullptr);
    return p;
}

TEST(ParseAvcConfigRecord, OneSpsOnePps) {
    // The low two bits of the length byte hold the length size less one: 0xFF gives 3 + 1 = 4. PPS
    // bytes have their own buffer starting at 0, so index 4 is the last of the five 0x22 bytes.
    const Parsed p = Parse(Record(0xFF, {Filled(30)}, {Filled(5, 0x22)}));
    ASSERT_EQ(p.status, Status::kOk);
    EXPECT_EQ(p.c->lengthSize, 4u);
    EXPECT_EQ(p.c->spsCount, 1u);
    EXPECT_EQ(p.c->spsSizes[0], 30u);
    EXPECT_EQ(p.c->ppsCount, 1u);
    EXPECT_EQ(p.c->ppsSizes[0], 5u);
    EXPECT_EQ(p.c->ppsData[4], 0x22);
}

TEST(ParseAvcConfigRecord, UnitsAreStoredUnescapedBackToBack) {
    // The 03 after two zeros is an escape byte and is dropped on storing, so six bytes become
    // five. The second unit then starts at offset 5, not 6, and a reader must walk by the stored
    // sizes.
    const Bytes a = {0x67, 0x00, 0x00, 0x03, 0x01, 0x55};
    const Bytes b = {0x67, 0x77};
    const Parsed p = Parse(Record(0xFC, {a, b}, {}));
    ASSERT_EQ(p.status, Status::kOk);
    EXPECT_EQ(p.c->lengthSize, 1u);
    ASSERT_EQ(p.c->spsCount, 2u);
    EXPECT_EQ(p.c->spsSizes[0], 5u);
    EXPECT_EQ(p.c->spsSizes[1], 2u);
    const Bytes stored(p.c->spsData, p.c->spsData + 7);
    EXPECT_EQ(stored, (Bytes{0x67, 0x00, 0x00, 0x01, 0x55, 0x67, 0x77}));
    EXPECT_EQ(p.c->ppsCount, 0u);
}

TEST(ParseAvcConfigRecord, LimitsAndMalformedRecords) {
    // The resize pads a small valid record with zeros to 3001 bytes, one past the limit, so its
    // size alone decides the result.
    Bytes overLong = Record(0xFF, {Filled(10)}, {Filled(5)});
    overLong.resize(3001);
    // With one SPS promised and none written, the record is 6 header bytes and the PPS count. That
    // last byte is taken as the first half of the SPS length, and the second half is missing.
    Bytes endsInLength = Record(0xFF, {}, {}, 1);
    endsInLength.resize(7);  // one byte of the SPS length
    Bytes endsBeforePpsCount = Record(0xFF, {Filled(8)}, {});
    endsBeforePpsCount.pop_back();
    // The appended bytes form the length 0x8001 and one byte of data. This is the one case in the
    // table where the parsers answer differently: kUnsupported from the general one, kBadData from
    // the preflight one.
    Bytes ppsTopBit = Record(0xFF, {Filled(8)}, {}, -1, 1);
    ppsTopBit.insert(ppsTopBit.end(), {0x80, 0x01, 0x00});
    // No PPS data follows the length 0x0BB9, yet the expected status is kUnsupported and not the
    // kGeneral of a unit past the end. The size limit has to be judged before the remaining bytes.
    Bytes ppsOverLimit = Record(0xFF, {Filled(8)}, {}, -1, 1);
    ppsOverLimit.insert(ppsOverLimit.end(), {0x0B, 0xB9});  // 3001
    Bytes ppsPastEnd = Record(0xFF, {Filled(8)}, {Filled(6)});
    ppsPastEnd.pop_back();
    // Inserting at offset 6, right after the header, puts the length 0x8002 ahead of the PPS count
    // byte.
    Bytes spsTopBit = Record(0xFF, {}, {}, 1);
    spsTopBit.insert(spsTopBit.begin() + 6, {0x80, 0x02});
    struct Case {
        const char* what;
        Bytes record;
        Status general;
        Status preflight;
    };
    // Where a record breaks two rules, the status fixes the order of the checks. The 17 SPS are
    // promised but absent, and kUnsupported shows that the count is judged before a unit is read;
    // one absent SPS gives kGeneral. The four 400-byte SPS make a record of 6 + 4 * 402 + 1 = 1615
    // bytes, well under 3000, so the refusal comes from the SPS and not from the record size.
    const Case cases[] = {
        {"more than 3000 bytes", overLong, Status::kUnsupported, Status::kUnsupported},
        {"shorter than 6 bytes", Bytes{1, 66, 0, 30, 0xFF}, Status::kGeneral, Status::kGeneral},
        {"17 SPS", Record(0xFF, {}, {}, 17), Status::kUnsupported, Status::kUnsupported},
        {"501-byte SPS", Record(0xFF, {Filled(501)}, {}), Status::kUnsupported,
         Status::kUnsupported},
        {"SPS length with its top bit", spsTopBit, Status::kUnsupported, Status::kUnsupported},
        {"four 400-byte SPS",
         Record(0xFF, {Filled(400), Filled(400), Filled(400), Filled(400)}, {}),
         Status::kUnsupported, Status::kUnsupported},
        {"SPS past the end", Record(0xFF, {}, {}, 1), Status::kGeneral, Status::kGeneral},
        {"record ends inside a length", endsInLength, Status::kGeneral, Status::kGeneral},
        {"record ends before the PPS count", endsBeforePpsCount, Status::kGeneral,
         Status::kGeneral},
        {"33 PPS", Record(0xFF, {Filled(8)}, {}, -1, 33), Status::kUnsupported,
         Status::kUnsupported},
        {"PPS length with its top bit", ppsTopBit, Status::kUnsupported, Status::kBadData},
        {"PPS over 3000 bytes", ppsOverLimit, Status::kUnsupported, Status::kUnsupported},
        {"PPS past the end", ppsPastEnd, Status::kGeneral, Status::kGeneral},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.record).status, c.general) << c.what;
        EXPECT_EQ(Parse(c.record, true).status, c.preflight) << c.what;
    }
}

TEST(ParseAvcConfigRecord, FirstSpsGivesThePictureFormat) {
    ZX_NEEDS_SHARED();
    const HostStream s = LoadHostStream(SharedStreamPath("crop_odd"), kFramingAnnexB);
    const Bytes r = MakeAvcC(s.sps, s.pps);
    AvcConfig c{};
    PictureFormat f{};
    ASSERT_EQ(
        ParseAvcConfigRecord(r.data(), static_cast<uint32_t>(r.size()), &c.lengthSize, c.spsData,
                             c.spsSizes, &c.spsCount, c.ppsData, c.ppsSizes, &c.ppsCount, &f),
        Status::kOk);
    // The edges are exclusive, so their difference is the visible size, 200 by 120.
    EXPECT_EQ(f.cropRightEdge - f.cropLeft, 200);
    EXPECT_EQ(f.cropBottomEdge - f.cropTop, 120);
    // Starting from 7 shows that the preflight parser really writes the 0.
    uint8_t alpha = 7;
    ASSERT_EQ(ParseAvcConfigRecordPreflight(r.data(), static_cast<uint32_t>(r.size()),
                                            &c.lengthSize, c.spsData, c.spsSizes, &c.spsCount,
                                            c.ppsData, c.ppsSizes, &c.ppsCount, &f, &alpha),
              Status::kOk);
    EXPECT_EQ(alpha, 0);
}

// The pointer element type is uint8_t*, so the unique_ptr holds a uint8_t**, the host's handle. It
// must go back through the host's dispose call; plain delete would be wrong for it.
struct DescriptionDeleter {
    void operator()(uint8_t** h) const { host::XDMemDisposeHandle(h); }
};
using Description = std::unique_ptr<uint8_t*, DescriptionDeleter>;

// Empty avcC bytes leave the extension out, for the tests that need a description without
// parameter sets. The check is an EXPECT because gtest's ASSERT macros can't be used in a function
// that returns a value.
Description Describe(uint32_t codec, const Bytes& avcC, int16_t w = 352, int16_t h = 288) {
    Description d(host::MakeImageDescription(codec, w, h));
    if (!avcC.empty()) {
        EXPECT_EQ(AddExtension(d.get(), avcC, host::FourCC("avcC")), host::kNoErr);
    }
    return d;
}

// The layout is 16 UUID bytes and then the value, high byte first, 20 bytes in total. A size of 19
// cuts off the value's last byte; flipping one UUID byte makes the extension foreign.
Bytes UuidExtension(bool ours, uint32_t value, size_t size = 20) {
    Bytes e(kSystemUuid, kSystemUuid + 16);
    if (!ours) e[3] ^= 0xFF;
    for (int k = 3; k >= 0; --k) e.push_back(static_cast<uint8_t>(value >> (8 * k)));
    e.resize(size);
    return e;
}

TEST(ReadAvcConfigFromDescription, FramingFromLengthSizeAndCodecType) {
    const Bytes sps = Filled(30), pps = Filled(5);
    struct Case {
        uint32_t codec;
        uint8_t lengthByte;
        Status status;
        int32_t framing;
    };
    // The length size picks the framing for avc1, while h264 gets Annex B framing even with length
    // size 4. A length size of 3 is refused for both codecs, and the -7 set before the call must
    // survive the failure.
    const Case cases[] = {
        {host::FourCC("avc1"), 0xFF, Status::kOk, kFramingLength4},
        {host::FourCC("avc1"), 0xFD, Status::kOk, kFramingLength2},
        {host::FourCC("avc1"), 0xFC, Status::kOk, kFramingLength1},
        {host::FourCC("h264"), 0xFF, Status::kOk, kFramingAnnexB},
        {host::FourCC("avc1"), 0xFE, Status::kGeneral, -7},  // length size 3: left alone
        {host::FourCC("h264"), 0xFE, Status::kGeneral, -7},
    };
    for (const Case& c : cases) {
        Description d = Describe(c.codec, Record(c.lengthByte, {sps}, {pps}));
        AvcConfig cfg{};
        int32_t framing = -7;
        EXPECT_EQ(ReadAvcConfig(d.get(), &framing, &cfg), c.status);
        EXPECT_EQ(framing, c.framing);
        if (c.status == Status::kOk) {
            EXPECT_EQ(cfg.spsCount + cfg.ppsCount, 2u);
        }
    }
    Description none = Describe(host::FourCC("avc1"), {});
    AvcConfig cfg{};
    int32_t framing = 0;
    EXPECT_EQ(ToInt(ReadAvcConfig(none.get(), &framing, &cfg)), host::kNotFoundErr);
    // The description still has no avcC, yet the answer is kNoMemory and not the not-found error:
    // a null configuration is reported ahead of the missing extension.
    EXPECT_EQ(ReadAvcConfig(none.get(), &framing, nullptr), Status::kNoMemory);
}

TEST(ReadUuidValue, FirstExtensionCarryingTheSystemUuid) {
    Description d = Describe(host::FourCC("avc1"), {});
    EXPECT_EQ(ReadUuidValue(d.get()), -1);
    // The extensions are added in steps so that neither a foreign UUID nor a 19-byte one with the
    // right UUID ends the search or yields a value. Of the two complete ones added next, the
    // earlier wins, so the later value 1 is not returned.
    ASSERT_EQ(AddExtension(d.get(), UuidExtension(false, 5), host::FourCC("uuid")), host::kNoErr);
    ASSERT_EQ(AddExtension(d.get(), UuidExtension(true, 9, 19), host::FourCC("uuid")),
              host::kNoErr);  // too short to carry a value
    EXPECT_EQ(ReadUuidValue(d.get()), -1);
    ASSERT_EQ(AddExtension(d.get(), UuidExtension(true, 0x01020304), host::FourCC("uuid")),
              host::kNoErr);
    ASSERT_EQ(AddExtension(d.get(), UuidExtension(true, 1), host::FourCC("uuid")), host::kNoErr);
    EXPECT_EQ(ReadUuidValue(d.get()), 0x01020304);
}

TEST(JVTDecoIsImageDescriptionEquivalent, SizeTagAndParameterSets) {
    const Bytes sets = Record(0xFF, {Filled(30)}, {Filled(5)});
    // The zeroed instance has no image description yet, so the first comparison must return
    // kParamErr and still overwrite the 9 in eq with 0.
    auto* inst = static_cast<DecompressorInstance*>(std::calloc(1, sizeof(DecompressorInstance)));
    Description current = Describe(host::FourCC("avc1"), sets);
    uint8_t eq = 9;
    EXPECT_EQ(JVTDecoIsImageDescriptionEquivalent(inst, current.get(), &eq), host::kParamErr);
    EXPECT_EQ(eq, 0);
    // The instance gets the same handle that current owns, not a copy made here. The foreign tag
    // added to current further down is therefore seen by the later comparisons without attaching
    // it again.
    DecompressorLocalOf(inst)->imageDescription = current.get();

    Description same = Describe(host::FourCC("avc1"), sets);
    Description taller = Describe(host::FourCC("avc1"), sets, 352, 290);
    Description otherPps = Describe(host::FourCC("avc1"), Record(0xFF, {Filled(30)}, {Filled(6)}));
    Description tagged = Describe(host::FourCC("avc1"), sets);
    ASSERT_EQ(AddExtension(tagged.get(), UuidExtension(true, 1), host::FourCC("uuid")),
              host::kNoErr);
    struct Case {
        const char* what;
        uint8_t** desc;
        uint8_t equivalent;
    };
    // Each entry differs from the current description in one respect: 290 lines against 288, a PPS
    // of 6 bytes against 5, or a tag on one side only. A difference is reported through eq, while
    // the call itself still returns kNoErr.
    const Case cases[] = {{"same sets, no tags", same.get(), 1},
                          {"other height", taller.get(), 0},
                          {"other PPS", otherPps.get(), 0},
                          {"one tagged", tagged.get(), 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(JVTDecoIsImageDescriptionEquivalent(inst, c.desc, &eq), host::kNoErr) << c.what;
        EXPECT_EQ(eq, c.equivalent) << c.what;
    }
    // Both tagged, one with a foreign UUID: the tags disagree; both foreign: they agree.
    ASSERT_EQ(AddExtension(current.get(), UuidExtension(false, 1), host::FourCC("uuid")),
              host::kNoErr);
    EXPECT_EQ(JVTDecoIsImageDescriptionEquivalent(inst, tagged.get(), &eq), host::kNoErr);
    EXPECT_EQ(eq, 0);
    Description foreign = Describe(host::FourCC("avc1"), sets);
    ASSERT_EQ(AddExtension(foreign.get(), UuidExtension(false, 2), host::FourCC("uuid")),
              host::kNoErr);
    // The foreign extensions carry 1 and 2, and the descriptions still count as equivalent, so the
    // value behind a foreign UUID plays no part.
    EXPECT_EQ(JVTDecoIsImageDescriptionEquivalent(inst, foreign.get(), &eq), host::kNoErr);
    EXPECT_EQ(eq, 1);
    // The release needs the instance's memory, so it comes before the free that matches the calloc
    // above.
    DecompressorInstanceRelease(inst);
    std::free(inst);
}

}  // namespace
}  // namespace zx::test
