// Sample splitting, sample classification and the access-unit dispatcher.
#include "decoder/nal_units.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/memory.h"
#include "decoder/nal_dispatch.h"
#include "decoder/picture_decoder.h"
#include "tests/decoder/decoder_fixture.h"
#include "tests/support/bit_builder.h"
#include "tests/support/sample_framing.h"
#include "tests/support/slice_edit.h"

namespace zx::test {
namespace {

struct ListHolder {
    ListHolder() {
        s = static_cast<SampleNalList*>(MemCalloc(sizeof(SampleNalList)));
        NalUnitListInit(&s->list);
    }
    ~ListHolder() {
        NalUnitListFree(&s->list);
        SavedNalLengthsFree(&s->saved);
        MemFree(s);
    }
    SampleNalList* s;
};

// SPS, PPS, SEI and the IDR slice of the tiny stream's first picture, then its second slice.
std::vector<Bytes> TinyUnits() { return LoadNalUnits(DecoderDataPath("tiny_intra_32x32.264")); }

TEST(NalUnitList, ReserveGrowsOnlyWhenNeeded) {
    NalUnitList l{};
    NalUnitListInit(&l);
    ASSERT_EQ(NalUnitListReserve(&l, 400), Status::kOk);
    int32_t* lengths = l.lengths;
    ASSERT_EQ(NalUnitListReserve(&l, 400), Status::kOk);
    EXPECT_EQ(l.lengths, lengths);
    ASSERT_EQ(NalUnitListReserve(&l, 401), Status::kOk);
    EXPECT_EQ(l.capacity, 401);
    NalUnitListFree(&l);
    EXPECT_EQ(l.capacity, 0);
    EXPECT_EQ(l.starts, nullptr);
}

// An access unit has no limit on its units: the list grows past its first 400 entries to hold
// a sample whole on every framing, and an unescaping split's lengths serve the second split of
// the same sample (where an escaped 00 00 03 01 now reads as a start code).
TEST(SplitSampleWithLimit, GrowsToHoldEveryUnit) {
    const Bytes unit = {0x01, 0x9A, 0, 0, 3, 1, 0x80};  // unescapes to 01 9A 00 00 01 80
    constexpr int kUnits = 2000;
    for (const int32_t framing : {kFramingAnnexB, kFramingLength2, kFramingBoxed}) {
        SCOPED_TRACE(framing);
        Bytes sample;
        for (int i = 0; i < kUnits; ++i) {
            const Bytes one = framing == kFramingAnnexB ? AnnexB(unit)
                              : framing == kFramingLength2
                                  ? Concatenated({{0, static_cast<uint8_t>(unit.size())}, unit})
                                  : Concatenated({{0, 0, 0, static_cast<uint8_t>(unit.size() + 8),
                                                   'z', 'x', 'j', 'v'},
                                                  unit});
            sample.insert(sample.end(), one.begin(), one.end());
        }
        ListHolder h;
        ASSERT_EQ(SplitSampleWithLimit(h.s, 120, 68, sample.data(),
                                       static_cast<uint32_t>(sample.size()), framing, 1, 0),
                  Status::kOk);
        ASSERT_EQ(h.s->list.count, kUnits);
        const int32_t unescaped = framing == kFramingBoxed ? 7 : 6;  // boxes are not unescaped
        EXPECT_EQ(h.s->list.lengths[kUnits - 1], unescaped);
        ASSERT_EQ(SplitSampleWithLimit(h.s, 120, 68, sample.data(),
                                       static_cast<uint32_t>(sample.size()), framing, 0, 1),
                  Status::kOk);
        EXPECT_EQ(h.s->list.count, kUnits);
        EXPECT_EQ(h.s->list.lengths[kUnits - 1], unescaped);
    }
}

// The decode pass over the prescan's cut unescapes the same units to the same bytes and saved
// lengths as an unescaping split, also where an unescaped unit reads 00 00 01; a cut of other
// data or size, or more units than the list holds, is refused.
TEST(UnescapeSplitUnits, MatchesAnUnescapingSplit) {
    // Three units: escapes before 00, 01 (a start code once unescaped) and 03, and a plain one.
    const Bytes sample = {0, 0, 0, 1,    0x65, 0xAA, 0, 0, 3, 0, 0xBB, 0, 0,    3,    1,   0xCC,
                          0, 0, 1, 0x41, 0x9A, 0,    0, 3, 3, 0, 0,    1, 0x06, 0x05, 0x80};
    ListHolder split, reused;
    Bytes a = sample, b = sample;
    ASSERT_EQ(SplitSampleWithLimit(split.s, 4, 4, a.data(), a.size(), kFramingAnnexB, 1, 0),
              Status::kOk);
    ASSERT_EQ(SplitSampleWithLimit(reused.s, 4, 4, b.data(), b.size(), kFramingAnnexB, 0, 0),
              Status::kOk);
    ASSERT_EQ(reused.s->list.count, 3);
    EXPECT_EQ(UnescapeSplitUnits(reused.s, b.data(), static_cast<uint32_t>(b.size()), 3),
              Status::kOk);
    EXPECT_EQ(a, b);
    ASSERT_EQ(reused.s->list.count, split.s->list.count);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(reused.s->list.starts[k] - b.data(), split.s->list.starts[k] - a.data());
        EXPECT_EQ(reused.s->list.lengths[k], split.s->list.lengths[k]);
        EXPECT_EQ(reused.s->saved.lengths[k], split.s->saved.lengths[k]);
    }
    EXPECT_EQ(reused.s->saved.valid, 1);

    Bytes c = sample;
    ASSERT_EQ(SplitSampleWithLimit(reused.s, 4, 4, c.data(), c.size(), kFramingAnnexB, 0, 0),
              Status::kOk);
    const auto size = static_cast<uint32_t>(c.size());
    EXPECT_EQ(UnescapeSplitUnits(reused.s, c.data(), size - 1, 3), Status::kGeneral);
    EXPECT_EQ(UnescapeSplitUnits(reused.s, a.data(), size, 3), Status::kGeneral);
    EXPECT_EQ(UnescapeSplitUnits(reused.s, c.data(), size, reused.s->list.capacity + 1),
              Status::kGeneral);
    EXPECT_EQ(reused.s->list.count, 0);
    EXPECT_EQ(c, sample);
}

// The second pass over a sample already unescaped in place finds the units of the first from
// their saved lengths, past stray start codes and zero bytes before, between and after them.
TEST(SplitSampleWithLimit, SavedLengthsStepOverStrayStartCodes) {
    const Bytes a = {0x65, 0, 0, 3, 1, 0x80};  // reads 00 00 01 once unescaped
    const Bytes b = {0x41, 0x9A, 0x80};
    const Bytes sc3 = {0, 0, 1}, sc4 = {0, 0, 0, 1}, zeros = {0, 0};
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    for (const Bytes& sample :
         {cat({sc4, a, sc3, b, sc3}), cat({sc4, a, sc3, b, sc4, zeros}),
          cat({sc4, a, sc3, sc4, zeros, sc3, b}), cat({sc3, sc4, a, sc4, b, zeros})}) {
        SCOPED_TRACE(::testing::PrintToString(sample));
        ListHolder h;
        Bytes bytes = sample;
        const auto size = static_cast<uint32_t>(bytes.size());
        ASSERT_EQ(SplitSampleWithLimit(h.s, 4, 4, bytes.data(), size, kFramingAnnexB, 1, 0),
                  Status::kOk);
        ASSERT_EQ(h.s->list.count, 2);
        const std::vector<Bytes> first = {
            Bytes(h.s->list.starts[0], h.s->list.starts[0] + h.s->list.lengths[0]),
            Bytes(h.s->list.starts[1], h.s->list.starts[1] + h.s->list.lengths[1])};
        EXPECT_EQ(first[0], (Bytes{0x65, 0, 0, 1, 0x80}));
        EXPECT_EQ(first[1], b);
        ASSERT_EQ(SplitSampleWithLimit(h.s, 4, 4, bytes.data(), size, kFramingAnnexB, 0, 1),
                  Status::kOk);
        ASSERT_EQ(h.s->list.count, 2);
        for (int32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(Bytes(h.s->list.starts[k], h.s->list.starts[k] + h.s->list.lengths[k]),
                      first[k]);
        }
    }
}

TEST(ScanSampleNalTypes, FirstSliceDecides) {
    const std::vector<Bytes> units = TinyUnits();
    ASSERT_GE(units.size(), 4u);
    const Bytes sei = units[2], idr = units[3];
    ASSERT_EQ(NalType(sei), 6);
    ASSERT_EQ(NalType(idr), 5);
    Bytes nonRefP = idr;
    nonRefP[0] = 0x01;  // nal_ref_idc 0, type 1
    Bytes aux = idr;
    aux[0] = 0x53;  // nal_ref_idc 2, type 19
    struct Case {
        const char* name;
        std::vector<Bytes> units;
        uint32_t framing;
        int32_t isIdr, refIdc;
    };
    const Case cases[] = {
        {"sei, non-reference P, IDR", {sei, nonRefP, idr}, kFramingLength4, 0, 0},
        {"IDR first", {idr, nonRefP}, kFramingAnnexB, 1, 0x60},
        {"parameter sets only", {units[0], units[1]}, kFramingLength2, 0, 0},
        {"auxiliary slice first", {aux, idr}, kFramingBoxed, 0, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes sample = BuildSample(c.units, c.framing);
        int32_t isIdr = 7, refIdc = 7;
        ASSERT_EQ(
            ScanSampleNalTypes(2, 2, static_cast<int32_t>(c.framing),
                               static_cast<int32_t>(sample.size()), sample.data(), &isIdr, &refIdc),
            Status::kOk);
        EXPECT_EQ(isIdr, c.isIdr);
        EXPECT_EQ(refIdc, c.refIdc);
    }
    // A first length one byte larger than the sample; an unframed sample.
    Bytes sample = BuildSample({idr}, kFramingLength4);
    const auto n = static_cast<uint32_t>(sample.size() - 3);
    sample[0] = static_cast<uint8_t>(n >> 24);
    sample[1] = static_cast<uint8_t>(n >> 16);
    sample[2] = static_cast<uint8_t>(n >> 8);
    sample[3] = static_cast<uint8_t>(n);
    int32_t isIdr = 7, refIdc = 7;
    EXPECT_EQ(ScanSampleNalTypes(2, 2, kFramingLength4, static_cast<int32_t>(sample.size()),
                                 sample.data(), &isIdr, &refIdc),
              Status::kGeneral);
    EXPECT_EQ(ScanSampleNalTypes(2, 2, kFramingUnframed, static_cast<int32_t>(sample.size()),
                                 sample.data(), &isIdr, &refIdc),
              Status::kGeneral);
    EXPECT_EQ(isIdr, 7);
    EXPECT_EQ(ScanSampleNalTypes(2, 2, kFramingAnnexB, 0, sample.data(), &isIdr, &refIdc),
              Status::kOk);
    EXPECT_EQ(isIdr, 0);
    EXPECT_EQ(refIdc, 0);
}

TEST(DecodeAccessUnitNals, DecodePassKeepsOnlyTheSlices) {
    const std::vector<Bytes> units = TinyUnits();
    ASSERT_GE(units.size(), 4u);
    const Bytes aud = {0x09, 0xF0};
    const Bytes filler = {0x0C, 0xFF, 0xFF, 0x80};
    Bytes sample = BuildSample({aud, Unescape(units[0]), Unescape(units[1]), Unescape(units[2]),
                                filler, Unescape(units[3])},
                               kFramingLength4);
    ListHolder h;
    ASSERT_EQ(SplitSampleWithLimit(h.s, 2, 2, sample.data(), static_cast<uint32_t>(sample.size()),
                                   kFramingLength4, 1, 0),
              Status::kOk);
    ASSERT_EQ(h.s->list.count, 6);
    auto store = std::make_unique<ParameterSetStore>();
    std::memset(store.get(), 0, sizeof(ParameterSetStore));
    h.s->mode = -1;
    EXPECT_EQ(DecodeAccessUnitNals(h.s, store.get(), 0, 0), Status::kOk);
    ASSERT_EQ(h.s->list.count, 1);
    EXPECT_EQ(h.s->list.starts[0][0] & 31, 5);
    EXPECT_EQ(h.s->mode, 0);
    EXPECT_EQ(store->spsCount, 1);
    EXPECT_EQ(store->ppsCount, 1);

    // A fresh store and a slice without its parameter sets: dropped, with the header's status.
    auto fresh = std::make_unique<ParameterSetStore>();
    std::memset(fresh.get(), 0, sizeof(ParameterSetStore));
    Bytes slice = BuildSample({Unescape(units[3])}, kFramingAnnexB);
    ASSERT_EQ(SplitSampleWithLimit(h.s, 2, 2, slice.data(), static_cast<uint32_t>(slice.size()),
                                   kFramingAnnexB, 1, 0),
              Status::kOk);
    h.s->mode = -1;
    EXPECT_EQ(DecodeAccessUnitNals(h.s, fresh.get(), 0, 0), Status::kBadData);
    EXPECT_EQ(h.s->list.count, 0);
}

TEST(DecodeAccessUnitNals, PrescanOfAFrameSample) {
    const std::vector<Bytes> units = TinyUnits();
    Bytes sample = BuildSample({units[0], units[1], units[3]}, kFramingAnnexB);
    ListHolder h;
    ASSERT_EQ(SplitSampleWithLimit(h.s, 2, 2, sample.data(), static_cast<uint32_t>(sample.size()),
                                   kFramingAnnexB, 0, 0),
              Status::kOk);
    auto store = std::make_unique<ParameterSetStore>();
    std::memset(store.get(), 0, sizeof(ParameterSetStore));
    h.s->mode = 0;
    h.s->secondFieldStart = -1;
    EXPECT_EQ(DecodeAccessUnitNals(h.s, store.get(), 0, 0), Status::kOk);
    EXPECT_EQ(h.s->fieldPicture, 0);
    EXPECT_EQ(h.s->secondFieldStart, -1);
    EXPECT_EQ(h.s->pairCheck, -1);
    EXPECT_EQ(h.s->sliceType, 7);
    EXPECT_EQ(h.s->referencePicture, 1);
    EXPECT_EQ(h.s->list.count, 3);
}

// The unit escaped behind a start code, as a stream carries it.
Bytes AnnexBUnit(const Bytes& rbsp) {
    Bytes out(4 + rbsp.size() + rbsp.size() / 2);
    out.resize(NalToAnnexB(rbsp.data(), static_cast<uint32_t>(rbsp.size()), out.data()));
    return out;
}

// The prescan reads units as the stream carries them, emulation prevention included, and must
// read them as the decode pass does: parameter sets and slice headers with escaped bytes, also
// a header longer than the first bytes it reads first.
TEST(DecodeAccessUnitNals, PrescanReadsEscapedUnits) {
    // 16-bit frame_num and order count: a frame_num and an lsb of 0 need emulation prevention.
    const Bytes sps = BitBuilder()
                          .u(8, 0x67)
                          .u(8, 77)
                          .u(8, 0)
                          .u(8, 30)
                          .ue(0)
                          .ue(12)  // log2_max_frame_num_minus4
                          .ue(0)
                          .ue(12)  // log2_max_pic_order_cnt_lsb_minus4
                          .ue(16)
                          .u(1, 0)
                          .ue(1)
                          .ue(1)  // 32x32
                          .u(1, 1)
                          .u(1, 1)
                          .u(1, 0)
                          .u(1, 0)
                          .Rbsp();
    // 16 references in each list, weighted bi-prediction with explicit weights.
    const Bytes pps = BitBuilder()
                          .u(8, 0x68)
                          .ue(0)
                          .ue(0)
                          .u(1, 0)
                          .u(1, 0)
                          .ue(0)
                          .ue(15)
                          .ue(15)
                          .u(1, 0)
                          .u(2, 1)
                          .se(0)
                          .se(0)
                          .se(0)
                          .u(1, 0)
                          .u(1, 0)
                          .u(1, 0)
                          .Rbsp();
    const auto slice = [](bool longHeader) {
        BitBuilder b;
        b.u(8, 0x21).ue(0).ue(longHeader ? 6 : 5).ue(0).u(16, 0).u(16, 0);
        if (!longHeader) return b.u(1, 0).u(1, 0).u(1, 0).se(0).u(1, 1).Rbsp();  // P, no weights
        b.u(1, 0);  // direct_spatial_mv_pred_flag
        b.u(1, 0);  // the PPS's reference counts
        for (int list = 0; list < 2; ++list) {
            b.u(1, 1);
            for (int i = 0; i < 16; ++i) b.ue(0).ue(65535);
            b.ue(3);
        }
        b.ue(0).ue(0);  // weight denominators
        for (int ref = 0; ref < 32; ++ref) {
            b.u(1, 1).se(-128).se(-128).u(1, 1);
            for (int k = 0; k < 4; ++k) b.se(-128);
        }
        return b.u(1, 0).se(0).u(1, 1).Rbsp();
    };
    for (const bool longHeader : {false, true}) {
        SCOPED_TRACE(longHeader ? "a header of 600 bytes" : "a short header");
        const Bytes unit = slice(longHeader);
        const Bytes escaped = AnnexBUnit(unit);
        ASSERT_GT(escaped.size(), unit.size() + 4);  // the unit carries escaped bytes
        if (longHeader) {
            ASSERT_GT(unit.size(), 512u);
        }
        Bytes sample = AnnexBUnit(sps);
        for (const Bytes& u : {AnnexBUnit(pps), escaped})
            sample.insert(sample.end(), u.begin(), u.end());
        ListHolder h;
        ASSERT_EQ(SplitSampleWithLimit(h.s, 2, 2, sample.data(),
                                       static_cast<uint32_t>(sample.size()), kFramingAnnexB, 0, 0),
                  Status::kOk);
        ASSERT_EQ(h.s->list.count, 3);
        auto store = std::make_unique<ParameterSetStore>();
        std::memset(store.get(), 0, sizeof(ParameterSetStore));
        h.s->mode = 0;
        h.s->secondFieldStart = -1;
        EXPECT_EQ(DecodeAccessUnitNals(h.s, store.get(), 0, 0), Status::kOk);
        EXPECT_EQ(h.s->fieldPicture, 0);
        EXPECT_EQ(h.s->sliceType, longHeader ? 6 : 5);
        ASSERT_EQ(store->spsCount, 1);
        EXPECT_EQ(store->sps[0].log2_max_pic_order_cnt_lsb_minus4, 12);
        EXPECT_EQ(store->sps[0].pic_width_in_mbs_minus1, 1);
        // The sample is left as it stands for the decode pass.
        EXPECT_EQ(static_cast<size_t>(h.s->list.lengths[2]), escaped.size() - 4);
    }
}

TEST(ParseWrappers, EmptyUnitsAndPictureFormat) {
    auto store = std::make_unique<ParameterSetStore>();
    std::memset(store.get(), 0, sizeof(ParameterSetStore));
    uint32_t done = 0;
    EXPECT_EQ(ParseSpsNal(nullptr, 0, store.get(), &done), Status::kOk);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(ParseSpsExtensionNal(nullptr, 0, store.get()), Status::kGeneral);
    const Bytes sps = Unescape(TinyUnits()[0]);
    PictureFormat f{};
    ASSERT_EQ(SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &f),
              Status::kOk);
    EXPECT_EQ(f.codedWidth, 32);
    EXPECT_EQ(f.cropBottomEdge, 32);
    uint8_t alpha = 9;
    ASSERT_EQ(
        SpsNalToPictureFormatWithAlpha(sps.data(), static_cast<uint32_t>(sps.size()), &f, &alpha),
        Status::kOk);
    EXPECT_EQ(alpha, 0);
    EXPECT_EQ(
        SpsNalToPictureFormatWithAlpha(sps.data(), static_cast<uint32_t>(sps.size()), &f, nullptr),
        Status::kBadData);
}

}  // namespace
}  // namespace zx::test
