/*
 * Builds SEI NAL units by hand, parses them into a ParameterSetStore and checks the returned
 * status and the stored fields. The fixture holds two SPS records, because the widths of the
 * buffering period and picture timing fields come from the SPS. Message frames a payload, SeiNal
 * puts messages behind the NAL header, and Parse runs ParseSeiMessages over the result. The store
 * lasts for one test, so state left by one message is still there for the next. The last two tests
 * do without the fixture and check the SEI writers, first byte by byte and then by reading their
 * output back.
 */
#include "bitstream/sei.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bitstream/header_writer.h"
#include "tests/support/bit_builder.h"

namespace zx {
namespace {

using test::BitBuilder;
using test::ReaderOver;
using Bytes = std::vector<uint8_t>;

// SPS 0 with NAL HRD (two schedules, 24-bit initial delays, 16-bit removal delay, 8-bit output
// delay, 10-bit time offsets) and pic_struct; SPS 1 with both HRD kinds and one schedule.
class SeiTest : public testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<ParameterSetStore>();
        SpsRecord s{};
        // v refers to the vui inside s, so changes through it reach the next StoreSps. SPS 1 keeps
        // whatever is not set again, such as the NAL HRD flag and the 16-bit removal delay.
        VuiParameters& v = s.vui;
        s.vui_parameters_present_flag = 1;
        v.nal_hrd_parameters_present_flag = 1;
        v.cpb_cnt_minus1 = 1;
        v.initial_cpb_removal_delay_length_minus1 = 23;
        v.cpb_removal_delay_length_minus1 = 15;
        v.dpb_output_delay_length_minus1 = 7;
        v.time_offset_length = 10;
        v.pic_struct_present_flag = 1;
        ASSERT_EQ(StoreSps(store.get(), s), Status::kOk);
        s.seq_parameter_set_id = 1;
        v.vcl_hrd_parameters_present_flag = 1;
        v.cpb_cnt_minus1 = 0;
        v.initial_cpb_removal_delay_length_minus1 = 31;
        ASSERT_EQ(StoreSps(store.get(), s), Status::kOk);
    }
    Status Parse(const Bytes& bytes) {
        // The reader points into bytes, so the vector must outlive it.
        BitReader r = ReaderOver(bytes);
        return ParseSeiMessages(&r, store.get());
    }
    std::unique_ptr<ParameterSetStore> store;
};

// One message: type, size, then the payload bits given (aligned by the caller).
Bytes Message(uint32_t type, const Bytes& payload) {
    Bytes m;
    // Type and size are runs of 0xFF, each worth 255, closed by a byte below 255. The comparison
    // has to be >=: 255 becomes FF 00, since a lone FF says that more follows. A size of 300
    // becomes FF 2D (255 + 45).
    for (; type >= 255; type -= 255) m.push_back(0xFF);
    m.push_back(static_cast<uint8_t>(type));
    uint32_t size = static_cast<uint32_t>(payload.size());
    for (; size >= 255; size -= 255) m.push_back(0xFF);
    m.push_back(static_cast<uint8_t>(size));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// 0x06 is nal_ref_idc 0 with nal_unit_type 6. Messages go in as given, without emulation
// prevention bytes. With stop false the 0x80 byte is left out, so a test can end the unit inside a
// payload.
Bytes SeiNal(std::initializer_list<Bytes> messages, bool stop = true) {
    Bytes nal = {0x06};
    for (const Bytes& m : messages) nal.insert(nal.end(), m.begin(), m.end());
    if (stop) nal.push_back(0x80);
    return nal;
}

TEST_F(SeiTest, SkipsUnknownPayloads) {
    const Bytes userData(300, 0x11);
    const Bytes nal = SeiNal({Message(5, userData)});
    EXPECT_EQ(nal[1], 5);
    EXPECT_EQ(nal[2], 0xFF);
    EXPECT_EQ(nal[3], 0x2D);
    BitReader r = ReaderOver(nal);
    ASSERT_EQ(ParseSeiMessages(&r, store.get()), Status::kOk);
    EXPECT_EQ(r.cur, nal.data() + nal.size());  // the loop ends after the 0x80 byte

    Bytes cut = SeiNal({Message(5, userData)}, false);
    cut.pop_back();  // the payload runs past the end
    cut.pop_back();
    EXPECT_EQ(Parse(cut), Status::kBadData);
    EXPECT_EQ(Parse({0x26, 5, 0, 0x80}), Status::kOk);  // nal_ref_idc is not examined
    // 0x86 has the forbidden bit set; 0x05 below is nal_unit_type 5, not SEI.
    EXPECT_EQ(Parse({0x86, 5, 0, 0x80}), Status::kBadData);
    EXPECT_EQ(Parse({0x05, 5, 0, 0x80}), Status::kBadData);
}

TEST_F(SeiTest, RecoveryPoint) {
    const Bytes payload = BitBuilder().ue(3).u(1, 1).u(1, 0).u(2, 2).Raw();  // 1 byte
    ASSERT_EQ(Parse(SeiNal({Message(6, payload)})), Status::kOk);
    EXPECT_EQ(store->recovery_frame_cnt, 3);
    EXPECT_EQ(store->exact_match_flag, 1);
    EXPECT_EQ(store->changing_slice_group_idc, 2);
    // The payload must end where its fields end: one more zero byte, counted in the size, is
    // refused although the same fields parsed above.
    Bytes longer = payload;
    longer.push_back(0);
    EXPECT_EQ(Parse(SeiNal({Message(6, longer)})), Status::kBadData);
}

TEST_F(SeiTest, BufferingPeriodAndPictureTiming) {
    // SPS id, then delay and offset for each of the two schedules, and a 1 bit that starts the
    // alignment: 1 + 4 * 24 + 1 = 98 bits.
    const Bytes bp = BitBuilder().ue(0).u(24, 90000).u(24, 5).u(24, 7).u(24, 9).u(1, 1).Raw();
    // pic_struct 4 (two timestamps): the first full, the second with seconds and minutes.
    BitBuilder pt;
    pt.u(16, 1234).u(8, 200).u(4, 4);
    // The fifth value, full_timestamp_flag 1, means that seconds, minutes and hours follow without
    // presence flags of their own.
    pt.u(1, 1).u(2, 1).u(1, 0).u(5, 3).u(1, 1).u(1, 0).u(1, 1).u(8, 24);
    pt.u(6, 59).u(6, 58).u(5, 23).u(10, 1000);
    pt.u(1, 1).u(2, 2).u(1, 1).u(5, 4).u(1, 0).u(1, 1).u(1, 0).u(8, 12);
    // Without the full flag each unit has its own presence flag: seconds 30, minutes 20, then 0
    // for the hours, which leads straight to the 10-bit time offset.
    pt.u(1, 1).u(6, 30).u(1, 1).u(6, 20).u(1, 0).u(10, 5);
    ASSERT_EQ(Parse(SeiNal({Message(0, bp), Message(1, pt.Raw())})), Status::kOk);
    EXPECT_EQ(store->bp_seq_parameter_set_id, 0);
    EXPECT_EQ(store->initial_cpb_removal_delay[0], 90000);
    EXPECT_EQ(store->initial_cpb_removal_delay_offset[0], 5);
    EXPECT_EQ(store->initial_cpb_removal_delay[1], 7);
    EXPECT_EQ(store->initial_cpb_removal_delay_offset[1], 9);
    EXPECT_EQ(store->spsActivated, 1);
    EXPECT_EQ(store->cpb_removal_delay, 1234);
    EXPECT_EQ(store->dpb_output_delay, 200);
    EXPECT_EQ(store->pic_struct, 4);
    EXPECT_EQ(store->clock_timestamp_flag[1], 1);
    EXPECT_EQ(store->ct_type, 2);  // the second timestamp overwrites the first
    EXPECT_EQ(store->seconds_value, 30);
    EXPECT_EQ(store->minutes_value, 20);
    EXPECT_EQ(store->hours_value, 23);  // left from the first
    EXPECT_EQ(store->time_offset, 5);

    // pic_struct 10 stops after pic_struct.
    const Bytes reserved = BitBuilder().u(16, 1).u(8, 2).u(4, 10).Raw();
    ASSERT_EQ(Parse(SeiNal({Message(1, reserved)})), Status::kOk);
    EXPECT_EQ(store->pic_struct, 10);
}

TEST_F(SeiTest, BufferingPeriodRefusals) {
    // An SPS id that is not stored: -1, the active SPS unchanged.
    store->activeSpsId = 1;
    EXPECT_EQ(Parse(SeiNal({Message(0, BitBuilder().ue(5).u(7, 0).Raw())})), Status::kGeneral);
    EXPECT_EQ(store->activeSpsId, 1);
    // 40 is above 31, the largest SPS id; it gets the same result as id 5, which is in range but
    // not stored.
    EXPECT_EQ(Parse(SeiNal({Message(0, BitBuilder().ue(40).u(5, 0).Raw())})), Status::kGeneral);
    // More bytes read than the payload holds: -1.
    EXPECT_EQ(Parse(SeiNal({Message(0, BitBuilder().ue(0).u(24, 1).Raw())})), Status::kGeneral);
    // Both HRD kinds read into the same entries: the VCL values win.
    const Bytes both =
        BitBuilder().ue(1).u(32, 0xFFFFFFF0).u(32, 1).u(32, 70000).u(32, 2).u(1, 1).Raw();
    ASSERT_EQ(Parse(SeiNal({Message(0, both)})), Status::kOk);
    EXPECT_EQ(store->initial_cpb_removal_delay[0], 70000);
    EXPECT_EQ(store->initial_cpb_removal_delay_offset[0], 2);
    // A schedule count beyond the table is refused before the loop.
    store->sps[0].vui.cpb_cnt_minus1 = 32;
    // 32 stands for 33 schedules. It was put straight into the stored record, past StoreSps.
    EXPECT_EQ(Parse(SeiNal({Message(0, BitBuilder().ue(0).u(7, 0).Raw())})), Status::kBadData);
}

TEST_F(SeiTest, PictureTimingNeedsItsSps) {
    // No SPS 9 is stored, so the field lengths are unknown and picture timing cannot be read.
    store->activeSpsId = 9;
    const Bytes pt = BitBuilder().u(16, 1).u(8, 2).u(4, 0).u(1, 0).Raw();
    EXPECT_EQ(Parse(SeiNal({Message(1, pt)})), Status::kGeneral);
    // A later buffering period resets the pending result.
    const Bytes bp = BitBuilder().ue(0).u(24, 1).u(24, 2).u(24, 3).u(24, 4).u(1, 1).Raw();
    // The failed picture timing does not end the loop: the next message is still parsed, and its
    // status is the one returned.
    EXPECT_EQ(Parse(SeiNal({Message(1, pt), Message(0, bp)})), Status::kOk);
}

TEST(PrivateSei, WriteAndRead) {
    uint8_t out[32];
    // 25 bytes: a 4-byte prefix, NAL header, type, size, 16 UUID bytes, one payload byte and 0x80.
    // With 5 the prefix holds the length of the rest (0x15 = 21); with 0 it is the start code 00
    // 00 00 01.
    ASSERT_EQ(WritePrivateSei(out, 5, 1, 1), 25u);
    const Bytes expectedHead = {0, 0, 0, 0x15, 0x06, 0x05, 0x11};
    EXPECT_EQ(Bytes(out, out + 7), expectedHead);
    EXPECT_EQ(0, std::memcmp(out + 7, kPrivateSeiUuid, 16));
    EXPECT_EQ(out[23], 1);
    EXPECT_EQ(out[24], 0x80);
    ASSERT_EQ(WritePrivateSei(out, 0, 1, 0), 25u);
    EXPECT_EQ(out[3], 1);
    // The reader starts at the NAL header, past the prefix. The writer's last two arguments come
    // back as 2 for (1, 0), 3 for (0, 1) and 0 for (0, 0).
    EXPECT_EQ(ReadPrivateSei(out + 4, 21), 2);
    ASSERT_EQ(WritePrivateSei(out, 0, 0, 1), 25u);
    EXPECT_EQ(ReadPrivateSei(out + 4, 21), 3);
    ASSERT_EQ(WritePrivateSei(out, 0, 0, 0), 25u);
    EXPECT_EQ(ReadPrivateSei(out + 4, 21), 0);
    EXPECT_EQ(WritePrivateSei(out, 4, 1, 1), 0u);

    out[4] = 0x26;  // nal_ref_idc 1
    // 255 is the result for a unit that is not recognised. Unlike ParseSeiMessages, this reader
    // does look at nal_ref_idc.
    EXPECT_EQ(ReadPrivateSei(out + 4, 21), 255);
    out[4] = 0x06;
    out[10] ^= 1;  // another UUID
    EXPECT_EQ(ReadPrivateSei(out + 4, 21), 255);
    out[10] ^= 1;
    // At 19 bytes the UUID is whole but the payload byte is missing, so all these lengths must
    // fail.
    for (uint32_t len = 0; len < 20; ++len) {  // cut short: never read past the unit
        Bytes cut(out + 4, out + 4 + len);
        EXPECT_EQ(ReadPrivateSei(cut.data(), len), 255) << len;
    }
    const Bytes ffs(40, 0xFF);
    // The type never reaches its closing byte, so adding up the 0xFF bytes has to stop at the end
    // of the unit.
    Bytes longType = {0x06};
    longType.insert(longType.end(), ffs.begin(), ffs.end());
    EXPECT_EQ(ReadPrivateSei(longType.data(), static_cast<uint32_t>(longType.size())), 255);
}

TEST(BufferingPeriodWriter, TwoPasses) {
    BufferingPeriodRecord rec{};
    rec.initial_cpb_removal_delay_length_minus1 = 23;
    rec.initial_cpb_removal_delay[0] = 0xABCDEF;
    rec.initial_cpb_removal_delay_offset[0] = 0x123456;
    uint8_t buf[64];
    BitWriter w;
    BitWriterInit(buf, &w);
    uint32_t size = 0;
    // The SPS id takes 1 bit and the two delays 48, so 49 bits need 7 bytes, one more than the
    // estimate. The second pass, given the same rec and size, writes the measured 7 into the
    // message.
    ASSERT_EQ(WriteBufferingPeriodSei(&rec, &w, &size), Status::kOk);
    EXPECT_EQ(rec.payloadSize, 6);  // the estimate
    EXPECT_EQ(size, 7u);            // 49 bits, aligned
    // Back to the start of buf, so the second pass replaces the first instead of following it.
    BitWriterInit(buf, &w);
    ASSERT_EQ(WriteBufferingPeriodSei(&rec, &w, &size), Status::kOk);
    EXPECT_EQ(rec.payloadSize, 7);
    EXPECT_EQ(w.cur - w.base, 11);
    EXPECT_EQ(buf[0], 0x06);
    EXPECT_EQ(buf[2], 7);
    EXPECT_EQ(buf[10], 0x80);

    auto store = std::make_unique<ParameterSetStore>();
    SpsRecord sps{};
    sps.vui.nal_hrd_parameters_present_flag = 1;
    // Must match the length in rec, or the reader would split the bits in other places.
    sps.vui.initial_cpb_removal_delay_length_minus1 = 23;
    ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
    const Bytes nal(buf, w.cur);
    BitReader r = ReaderOver(nal);
    ASSERT_EQ(ParseSeiMessages(&r, store.get()), Status::kOk);
    EXPECT_EQ(store->initial_cpb_removal_delay[0], 0xABCDEF);
    EXPECT_EQ(store->initial_cpb_removal_delay_offset[0], 0x123456);
}

}  // namespace
}  // namespace zx
