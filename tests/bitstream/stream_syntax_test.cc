// Every shared test stream splits into NAL units whose parameter sets, SEI and slice headers all
// parse, with the features each stream is made to exercise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/sei.h"
#include "bitstream/slice_header.h"
#include "tests/support/stream_files.h"

namespace zx {
namespace {

// Puts every shared stream through the bitstream parsers whole, reframed and truncated.
// ParseStream splits a stream, hands each NAL unit to the parser its type selects and gathers what
// it meets in a StreamSummary, which AllHeadersParse compares with the stream's entry and with the
// features expected under its name. Parameter sets go into a store as they arrive and later units
// are parsed against that store, so units must be handled in stream order. The other two tests
// share only the splitting list and keep no summary.
struct StreamSummary {
    int slices = 0;
    int seiUnits = 0;
    bool anyCabac = false;
    bool anyWeightedP = false;
    int maxBipredIdc = 0;
    bool anyTransform8x8 = false;
    bool anyPpsScaling = false;
    bool anyMbaffSlice = false;
    bool anyWeightedSlice = false;
    bool sawRecoveryPoint = false;
    bool sawBufferingPeriod = false;
    PictureFormat format{};
    SpsRecord firstSps{};
};

// A list over sample whose arrays hold a whole stream's units.
struct WholeStreamList {
    // The list holds raw pointers into sample and into the two vectors here. The sample must
    // therefore outlive this object and must not be resized, and a copied object would still point
    // at the arrays of its source. The 100000 is a number of units, not of bytes.
    explicit WholeStreamList(std::vector<uint8_t>& sample) : lengths(100000), starts(100000) {
        list.sampleData = sample.data();
        list.sampleSize = static_cast<uint32_t>(sample.size());
        list.capacity = static_cast<int32_t>(lengths.size());
        list.lengths = lengths.data();
        list.starts = starts.data();
    }
    std::vector<int32_t> lengths;
    std::vector<uint8_t*> starts;
    NalUnitList list{};
};

// Returns void because the ASSERT macros need it: they leave this function only, so the caller has
// to look for a fatal failure before it trusts sum.
void ParseStream(const test::StreamEntry& entry, StreamSummary& sum) {
    std::vector<uint8_t> data = test::ReadFileBytes(test::SharedStreamPath(entry.name));
    EXPECT_FALSE(data.empty()) << entry.name;
    WholeStreamList whole(data);
    NalUnitList& list = whole.list;
    EXPECT_EQ(SplitAnnexBNals(&list, 1), Status::kOk) << entry.name;
    // With no units the loop below would check nothing and still pass.
    EXPECT_GT(list.count, 0);

    auto store = std::make_unique<ParameterSetStore>();
    bool spsSeen = false;
    // Types other than 1, 5, 6, 7 and 8, such as the access unit delimiter 9, are passed over
    // without parsing.
    for (int32_t i = 0; i < list.count; ++i) {
        uint8_t* nal = list.starts[i];
        const uint32_t size = static_cast<uint32_t>(list.lengths[i]);
        // The low five bits of the first byte are the NAL unit type, below the forbidden bit and
        // the two reference bits: 0x67 & 0x1F gives 7, an SPS.
        const int type = nal[0] & 0x1F;
        BitReader r;
        BitReaderInit(nal, size, &r);
        SCOPED_TRACE(entry.name + " unit " + std::to_string(i) + " type " + std::to_string(type));
        if (type == 7) {
            SpsRecord sps;
            ASSERT_EQ(ParseSps(&r, &sps), Status::kOk);
            ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
            // Only the first SPS sets the format and firstSps. Later ones are stored for the
            // slices but do not change what the size checks read.
            if (!spsSeen) {
                sum.firstSps = sps;
                SpsToPictureFormat(&sps, &sum.format, 1);
            }
            spsSeen = true;
        } else if (type == 8) {
            PpsRecord pps;
            ASSERT_EQ(ParsePps(&r, store.get(), &pps), Status::kOk);
            ASSERT_EQ(StorePps(store.get(), pps), Status::kOk);
            // The flags are ORed over every PPS, whether or not a slice uses it, so expecting
            // anyCabac to be false demands that no PPS in the stream selects CABAC.
            sum.anyCabac |= pps.entropy_coding_mode_flag != 0;
            sum.anyWeightedP |= pps.weighted_pred_flag != 0;
            sum.maxBipredIdc = std::max(sum.maxBipredIdc, pps.weighted_bipred_idc);
            sum.anyTransform8x8 |= pps.transform_8x8_mode_flag != 0;
            sum.anyPpsScaling |= pps.pic_scaling_matrix_present_flag != 0;
        } else if (type == 6) {
            // Both fields are set to -1 first, so a value of 0 or more afterwards must come from
            // this unit; 0 is itself a valid recovery count and could not serve as the mark. A
            // field the unit leaves alone gets its old value back. With a count of 3 before and a
            // unit holding only a buffering period, the count stays -1, sawRecoveryPoint is
            // unchanged and 3 is restored for later slices.
            const int32_t recoveryBefore = store->recovery_frame_cnt;
            store->recovery_frame_cnt = -1;
            const int32_t bpBefore = store->bp_seq_parameter_set_id;
            store->bp_seq_parameter_set_id = -1;
            EXPECT_EQ(ParseSeiMessages(&r, store.get()), Status::kOk);
            sum.sawRecoveryPoint |= store->recovery_frame_cnt >= 0;
            sum.sawBufferingPeriod |= store->bp_seq_parameter_set_id >= 0;
            if (store->recovery_frame_cnt < 0) store->recovery_frame_cnt = recoveryBefore;
            if (store->bp_seq_parameter_set_id < 0) store->bp_seq_parameter_set_id = bpBefore;
            ++sum.seiUnits;
        } else if (type == 1 || type == 5) {
            SliceHeader h;
            ASSERT_EQ(ParseSliceHeader(&r, store.get(), &h, 0, nullptr, 0, nullptr, 0, nullptr),
                      Status::kOk);
            // A header parser that read too far could use up the unit, so data must remain at the
            // reader's position.
            EXPECT_TRUE(MoreRbspData(&r)) << "slice data follows the header";
            EXPECT_EQ(store->spsActivated, 1);
            SpsRecord* sps = nullptr;
            // The slice names its SPS only through its PPS, so the active id left in the store by
            // header parsing is used to find it.
            ASSERT_EQ(FindSps(store.get(), static_cast<uint32_t>(store->activeSpsId), &sps),
                      Status::kOk);
            // The sequence flag only permits macroblock-adaptive coding. A field picture in such a
            // sequence does not use it, so flag 1 with field_pic_flag 1 does not count.
            sum.anyMbaffSlice |= sps->mb_adaptive_frame_field_flag && !h.field_pic_flag;
            sum.anyWeightedSlice |= h.weightedPredInUse != 0;
            ++sum.slices;
        }
    }
}

class StreamSyntax : public testing::TestWithParam<test::StreamEntry> {};

TEST_P(StreamSyntax, AllHeadersParse) {
    ZX_NEEDS_SHARED();
    const test::StreamEntry& e = GetParam();
    StreamSummary s;
    ParseStream(e, s);
    // A fatal failure leaves the summary half filled, and the checks below would then report
    // misleading extra errors.
    if (HasFatalFailure()) return;
    // A picture has at least one slice and may have several, hence a lower bound and not equality.
    EXPECT_GE(s.slices, e.pictures);
    // The display rectangle the MANIFEST gives is the SPS's cropped frame.
    EXPECT_EQ(s.format.cropRightEdge - s.format.cropLeft, e.width);
    EXPECT_EQ(s.format.cropBottomEdge - s.format.cropTop, e.height);

    // A name may match several groups: mbaff_cabac is checked for CABAC, for MBAFF and for the 8x8
    // transform. A name in no group gets only the checks above.
    const std::string& n = e.name;
    if (n == "intra_cavlc" || n == "b_cavlc" || n == "p_cavlc_slices" || n == "mbaff_cavlc") {
        EXPECT_FALSE(s.anyCabac);
    }
    if (n == "p_cabac" || n == "b_cabac_spatial" || n == "mbaff_cabac" || n == "cabac_slices") {
        EXPECT_TRUE(s.anyCabac);
    }
    if (n == "weightp" || n == "b_cabac_temporal") {
        EXPECT_TRUE(s.anyWeightedP);
        EXPECT_TRUE(s.anyWeightedSlice);
    }
    // Value 2 is implicit weighting, where B slice weights are derived from picture order
    // distances instead of being sent in the slice header.
    if (n == "weightb" || n == "b_cabac_temporal") {
        EXPECT_EQ(s.maxBipredIdc, 2);
    }
    if (n == "p_cabac" || n == "b_cavlc" || n == "b_cabac_spatial") {
        EXPECT_FALSE(s.anyWeightedSlice);
    }
    if (n == "mbaff_cabac" || n == "mbaff_cavlc") {
        EXPECT_EQ(s.firstSps.mb_adaptive_frame_field_flag, 1);
        EXPECT_TRUE(s.anyMbaffSlice);
    }
    if (n == "high_8x8" || n == "mbaff_cabac") {
        EXPECT_TRUE(s.anyTransform8x8);
    }
    if (n == "intra_cavlc") {
        EXPECT_FALSE(s.anyTransform8x8);
    }
    // Scaling matrices may be carried by either kind of parameter set, so one of the two is
    // enough.
    if (n == "cqm_jvt") {
        EXPECT_TRUE(s.anyPpsScaling || s.firstSps.seq_scaling_matrix_present_flag);
    }
    if (n == "crop_odd") {
        EXPECT_EQ(s.firstSps.frame_cropping_flag, 1);
        // The coded size counts whole macroblocks, 13 by 8 of 16 samples each, and cropping does
        // not reduce it. The cropped size is what the width and height checks compare.
        EXPECT_EQ(s.format.codedWidth, 208);
        EXPECT_EQ(s.format.codedHeight, 128);
    }
    if (n == "hrd_sei") {
        EXPECT_EQ(s.firstSps.vui.nal_hrd_parameters_present_flag, 1);
        EXPECT_TRUE(s.sawBufferingPeriod);
    }
    if (n == "open_gop") {
        EXPECT_TRUE(s.sawRecoveryPoint);
    }
}

// The stream's units, reframed with 3-byte start codes, length prefixes and boxes, split back
// into the same units.
TEST_P(StreamSyntax, EveryFramingSplitsBack) {
    ZX_NEEDS_SHARED();
    std::vector<uint8_t> data = test::ReadFileBytes(test::SharedStreamPath(GetParam().name));
    auto split = [](std::vector<uint8_t>& sample, uint32_t framing) {
        WholeStreamList whole(sample);
        NalUnitList& list = whole.list;
        // Starting from a failure status makes a framing that no branch handles fail the check
        // below.
        Status s = Status::kGeneral;
        if (framing == kFramingAnnexB) s = SplitAnnexBNals(&list, 0);
        if (framing == kFramingBoxed) s = SplitBoxedNals(&list);
        // This relies on the length framings being numbered from kFramingLength1 upwards and the
        // other two below it; otherwise this branch would replace their result.
        if (framing >= kFramingLength1) {
            const uint32_t prefix = framing == kFramingLength2 ? 2 : 4;
            s = SplitLengthPrefixedNals(&list, prefix, ~0u, 0, 0, nullptr);
        }
        EXPECT_EQ(s, Status::kOk);
        std::vector<std::vector<uint8_t>> units;
        for (int32_t i = 0; i < list.count; ++i) {
            // The bytes are copied out because the list points into the sample and its arrays end
            // with this call.
            units.emplace_back(list.starts[i], list.starts[i] + list.lengths[i]);
        }
        return units;
    };
    const std::vector<std::vector<uint8_t>> units = split(data, kFramingAnnexB);
    ASSERT_FALSE(units.empty());
    size_t largest = 0;
    for (const auto& u : units) largest = std::max(largest, u.size());
    for (uint32_t framing : {kFramingAnnexB, kFramingBoxed, kFramingLength2, kFramingLength4}) {
        // A 65536-byte unit would get the prefix 0, so this one framing is left out for streams
        // with units that large.
        if (framing == kFramingLength2 && largest > 0xFFFF) continue;  // does not fit 2 bytes
        std::vector<uint8_t> sample;
        for (const auto& u : units) {
            const uint32_t n = static_cast<uint32_t>(u.size());
            if (framing == kFramingAnnexB) sample.insert(sample.end(), {0, 0, 1});
            if (framing == kFramingBoxed) {
                // A box size includes its own 8 header bytes, whereas a length prefix counts the
                // unit alone: a 5-byte unit gets 13 here and 5 in the prefix framings, high byte
                // first.
                const uint32_t box = n + 8;
                sample.insert(sample.end(), {uint8_t(box >> 24), uint8_t(box >> 16),
                                             uint8_t(box >> 8), uint8_t(box), 'z', 'x', 'j', 'v'});
            }
            if (framing == kFramingLength2)
                sample.insert(sample.end(), {uint8_t(n >> 8), uint8_t(n)});
            if (framing == kFramingLength4) {
                sample.insert(sample.end(),
                              {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
            }
            sample.insert(sample.end(), u.begin(), u.end());
        }
        // The list holds the whole stream (paff_cabac has more units than the 400 of the
        // decoder's lists, whose limit the NAL tests cover): every framing gives every unit.
        const auto again = split(sample, framing);
        EXPECT_EQ(again.size(), units.size()) << framing;
        EXPECT_TRUE(again == units) << framing;
    }
}

// Every cut of the stream's first units parses to some status without reading outside the cut
// (each cut lives in a buffer of its exact size, so AddressSanitizer sees any overread).
TEST_P(StreamSyntax, TruncatedUnitsStayInside) {
    ZX_NEEDS_SHARED();
    std::vector<uint8_t> data = test::ReadFileBytes(test::SharedStreamPath(GetParam().name));
    WholeStreamList whole(data);
    ASSERT_EQ(SplitAnnexBNals(&whole.list, 1), Status::kOk);
    auto store = std::make_unique<ParameterSetStore>();
    // At most 12 units with 96 cuts each, so 1152 cuts per stream.
    const int32_t units = std::min(whole.list.count, 12);
    for (int32_t i = 0; i < units; ++i) {
        const uint8_t* nal = whole.list.starts[i];
        const uint32_t full = static_cast<uint32_t>(whole.list.lengths[i]);
        // Cuts start at one byte so that the header byte is present. Whatever status a parser
        // returns is accepted, and the reader it leaves behind is still queried afterwards.
        for (uint32_t len = 1; len <= std::min(full, 96u); ++len) {
            std::unique_ptr<uint8_t[]> cut(new uint8_t[len]);
            std::memcpy(cut.get(), nal, len);
            BitReader r;
            BitReaderInit(cut.get(), len, &r);
            switch (nal[0] & 0x1F) {
                case 7: {
                    auto sps = std::make_unique<SpsRecord>();
                    (void)ParseSps(&r, sps.get());
                    break;
                }
                case 8: {
                    auto pps = std::make_unique<PpsRecord>();
                    (void)ParsePps(&r, store.get(), pps.get());
                    break;
                }
                case 6:
                    (void)ParseSeiMessages(&r, store.get());
                    break;
                // Unlike ParseStream, this sends every remaining type to the slice header parser,
                // delimiters included.
                default: {
                    auto h = std::make_unique<SliceHeader>();
                    (void)ParseSliceHeader(&r, store.get(), h.get(), 0, nullptr, 0, nullptr, 0,
                                           nullptr);
                    break;
                }
            }
            (void)MoreRbspData(&r);
            (void)ReadPrivateSei(cut.get(), len);
        }
        // The whole unit goes into the store so that later units find their parameter sets.
        BitReader r;
        // The cut buffers are gone by now, so a new reader covers the full unit. Storing comes
        // after the cuts, so cuts of a PPS are parsed against the sets of earlier units. Here a
        // failure is fatal, as later units depend on the stored sets.
        BitReaderInit(nal, full, &r);
        if ((nal[0] & 0x1F) == 7) {
            SpsRecord sps;
            ASSERT_EQ(ParseSps(&r, &sps), Status::kOk);
            ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
        } else if ((nal[0] & 0x1F) == 8) {
            PpsRecord pps;
            ASSERT_EQ(ParsePps(&r, store.get(), &pps), Status::kOk);
            ASSERT_EQ(StorePps(store.get(), pps), Status::kOk);
        }
    }
}

// Without the shared corpus the list is empty: nothing to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StreamSyntax);
INSTANTIATE_TEST_SUITE_P(Shared, StreamSyntax, testing::ValuesIn(test::ListSharedStreams()),
                         [](const testing::TestParamInfo<test::StreamEntry>& p) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores, which therefore binds the stream names too.
                             return p.param.name;
                         });

}  // namespace
}  // namespace zx
