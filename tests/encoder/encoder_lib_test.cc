// The encoder library's handle: creation with its kernel, thread and buffer choices, disposal
// after any failure, the parameter-set output (read back by our parsers and by FFmpeg), the
// buffering-period NAL, the picture call's refusals and lag, and the result fields.
#include "encoder/encoder_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/simd.h"
#include "base/thread.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"
#include "encoder/encoder_context.h"
#include "encoder/param_set_writers.h"
#include "tests/encoder/encoder_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using test::ParamsFrom;

using HandlePtr = test::EncoderHandlePtr;

// Passes the caller's block itself, unlike `OpenEncoder`, which works on a copy, so a test can see
// what creation writes back into it. The handle is wrapped whatever the status is: creation may
// fail after giving one out, and it must still be disposed.
HandlePtr Open(EncoderParams* p, Status expected = Status::kOk) {
    EncoderHandle* h = nullptr;
    EXPECT_EQ(JVTLibEncoCreate(30, p, &h), expected);
    return HandlePtr(h);
}

// The parameter block is a local that is gone on return, so tests using this overload read the
// settings from `h->params`.
HandlePtr Open(const char* words) {
    EncoderParams p = ParamsFrom(words);
    return Open(&p);
}

// For 352x288 the frame buffer is 352 * 3 * 288 = 304128 bytes and the NAL buffer 352 * 288 * 16 =
// 1622016. Both grow with the picture size only, not with the bit rate.
TEST(JVTLibEncoCreate, BuffersThreadsAndBucket) {
    EncoderParams p = ParamsFrom("352 288");
    HandlePtr h = Open(&p);
    ASSERT_TRUE(h);
    EXPECT_EQ(JVTLibEncoGetFrameBufferSize(h.get()), 352u * 3 * 288);
    EXPECT_EQ(h->frameBufferCapacity, 352u * 3 * 288);
    EXPECT_EQ(h->output.nalCapacity, 352u * 288 * 16);
    EXPECT_EQ(JVTLibEncoGetResultRecordSize(h.get()), 60u);
    EXPECT_NE(JVTLibEncoGetFrameBuffer(h.get()), nullptr);
    EXPECT_NE(JVTLibEncoGetResultRecord(h.get()), nullptr);
    EXPECT_EQ(JVTLibEncoGetSubPictureCount(h.get()), 1u);
    // The unit list already has one entry per slice after creation, before any picture is coded.
    EXPECT_EQ(h->output.nals.count, static_cast<int32_t>(p.sliceCount));
    EXPECT_EQ(h->rateControl, nullptr);
    EXPECT_NE(h->lookahead, nullptr);
    EXPECT_EQ(h->params.profileIdc, p.profileIdc);
    EXPECT_EQ(h->params.levelIdc, p.levelIdc);
    // The slice context count follows the CPU count here, so the expectation is computed on the
    // running machine. With 8 CPUs the three encoders get 9, 8 and 3 contexts; the first two
    // counts are capped at 64.
    const int32_t cpus = GetActiveCpuCount();
    EXPECT_EQ(h->encoder->sliceContextCount, std::min(cpus + 1, 64));

    EncoderParams m = ParamsFrom("352 288 -14 2");
    EXPECT_EQ(Open(&m)->encoder->sliceContextCount, std::min(cpus, 64));
    // An explicit count of 3 is used as it stands, whatever the machine has.
    EncoderParams t = ParamsFrom("352 288 -35 3");
    EXPECT_EQ(Open(&t)->encoder->sliceContextCount, 3);

    EncoderParams c = ParamsFrom("352 288 -121 1");
    HandlePtr hc = Open(&c);
    // ASSERT rather than EXPECT, because the next lines dereference the bucket.
    ASSERT_NE(hc->encoder->complexityBucket, nullptr);
    EXPECT_EQ(hc->encoder->complexityBucket->windowFrames, 4u);
    EXPECT_EQ(hc->encoder->complexityBucket->adjustOn, 1);
}

TEST(JVTLibEncoCreate, KernelSwitchAndTheFastPath) {
    {
        // An undecided switch is settled during creation: it ends up holding the probe's result.
        // The second block starts from 0, a decided value, which creation must leave alone.
        test::SimdSwitch s(kSimdUndecided);
        EncoderParams p = ParamsFrom("176 144 -160");
        HandlePtr h = Open(&p);
        EXPECT_EQ(UseSimdKernels, static_cast<int32_t>(ProbeSimd()));
        EXPECT_EQ(h->params.fastMbPath, 1);
    }
    {
        test::SimdSwitch s(0);
        EncoderParams p = ParamsFrom("176 144 -160");
        // Shows that the option did set the flag, so the zeros below can only come from creation.
        ASSERT_EQ(p.fastMbPath, 1);
        HandlePtr h = Open(&p);
        EXPECT_EQ(UseSimdKernels, 0);
        // With the kernels off, the fast path is cleared in three places: the caller's block, the
        // handle's copy and the encoder itself. They have to agree, or the caller would read a
        // setting the encoder does not follow.
        EXPECT_EQ(p.fastMbPath, 0);
        EXPECT_EQ(h->params.fastMbPath, 0);
        EXPECT_EQ(h->encoder->fastMbPath, 0);
    }
}

TEST(JVTLibEncoCreate, RefusalsAndLaterFailuresLeaveADisposableHandle) {
    // 1080p at 200 frames per second exceeds every level.
    EncoderParams fast = ParamsFrom("1920 1080 -21 200");
    EncoderHandle* h = nullptr;
    EXPECT_EQ(JVTLibEncoCreate(30, &fast, &h), Status::kParam);
    // The level check comes before any handle is given out, so `h` is still null and there is
    // nothing to dispose. The next case differs: it fails with a handle the caller owns.
    EXPECT_EQ(h, nullptr);
    // Multipass rate control refuses per-type QPs that differ, with the handle already given
    // out; and a frame count its tables cannot be sized for.
    EncoderParams passes = ParamsFrom("176 144");
    // These fields are set after parsing, which takes the option parser out of the picture: the
    // refusal has to come from creation.
    passes.passCount = 2;
    passes.qpB = static_cast<uint8_t>(passes.qp + 2);
    EXPECT_EQ(JVTLibEncoCreate(30, &passes, &h), Status::kParam);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rateControl, nullptr);
    JVTLibEncoDispose(h);
    EncoderParams many = ParamsFrom("176 144");
    many.passCount = 2;
    // `h` still holds the pointer just disposed. It is cleared before each further creation,
    // because a call that fails without writing it would otherwise lead to a second dispose of the
    // same handle.
    h = nullptr;
    // 2^24 + 1 = 16777217 frames.
    EXPECT_EQ(JVTLibEncoCreate((1u << 24) + 1, &many, &h), Status::kParam);
    JVTLibEncoDispose(h);
    // A block whose size CreateEncoder refuses.
    EncoderParams odd = ParamsFrom("176 144");
    odd.width = 175;
    h = nullptr;
    EXPECT_NE(JVTLibEncoCreate(30, &odd, &h), Status::kOk);
    JVTLibEncoDispose(h);
    EncoderParams negative = ParamsFrom("176 144");
    negative.threadCount = -2;
    h = nullptr;
    EXPECT_EQ(JVTLibEncoCreate(30, &negative, &h), Status::kParam);
    JVTLibEncoDispose(h);
    // Disposing null must be harmless, since the failure paths above may pass it.
    JVTLibEncoDispose(nullptr);
    // The live count covers the whole process, so it also fails if a handle from elsewhere is
    // still alive at this point. All the handles above must be gone by now.
    EXPECT_EQ(CodecInstancesLive(), 0u);
}

// Repeats creation with the failure point moved one allocation further each time, until a creation
// gets through. Every stage of a half-built encoder is thus handed to dispose once.
TEST(JVTLibEncoCreate, EveryAllocationFailure) {
    for (const char* words : {"64 48 -35 2", "64 48 -35 1 -121 1"}) {
        const EncoderParams base = ParamsFrom(words);
        uint64_t n = 1;
        for (;; ++n) {
            // A fresh copy each round, because creation may change the block, as it does with
            // `fastMbPath`.
            EncoderParams p = base;
            EncoderHandle* h = nullptr;
            FailAllocationAfterForTest(n);
            const Status s = JVTLibEncoCreate(1, &p, &h);
            // The failure is switched off before dispose and before the next round, so it hits
            // creation alone.
            FailAllocationAfterForTest(0);
            JVTLibEncoDispose(h);
            if (s == Status::kOk) break;
            ASSERT_EQ(s, Status::kNoMemory) << words << " allocation " << n;
        }
        // Guards against a failure hook that does nothing: the first creation would then succeed,
        // and the loop would end at n = 1 without testing anything.
        EXPECT_GT(n, 20u) << words;
    }
    EXPECT_EQ(CodecInstancesLive(), 0u);
}

// ---- Parameter sets ------------------------------------------------------------------------

std::vector<uint8_t> Sps(EncoderHandle* h, uint32_t mode, Status expected = Status::kOk) {
    // The size starts at 77 so that a refused call has to set it to 0. If it left the size alone,
    // the caller would get 77 filler bytes and the `empty()` checks would fail.
    std::vector<uint8_t> out(2048, 0xAA);
    uint32_t size = 77;
    EXPECT_EQ(JVTLibEncoWriteSps(h, mode, &size, out.data()), expected);
    out.resize(size);
    return out;
}

// Works as `Sps` does, with the same starting size and filler, for the picture parameter set.
std::vector<uint8_t> Pps(EncoderHandle* h, uint32_t mode, Status expected = Status::kOk) {
    std::vector<uint8_t> out(2048, 0xAA);
    uint32_t size = 77;
    EXPECT_EQ(JVTLibEncoWritePps(h, mode, &size, out.data()), expected);
    out.resize(size);
    return out;
}

// Mode 0 gives a four-byte start code and the escaped unit; mode 1 gives the bare unit without
// escapes. The size check ties them together: the mode 0 length is 4 plus the escaped length of
// the mode 1 bytes.
TEST(ParameterSets, ModesAndFraming) {
    HandlePtr h = Open("352 288");
    const std::vector<uint8_t> annexB = Sps(h.get(), 0);
    const std::vector<uint8_t> raw = Sps(h.get(), 1);
    // Keeps the five-byte range below inside the vector.
    ASSERT_GE(annexB.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(annexB.begin(), annexB.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x27}));
    // 0x27 is nal_ref_idc 1 with unit type 7 (SPS); the 0x28 further down is the same with type 8
    // (PPS).
    EXPECT_EQ(raw[0], 0x27);
    EXPECT_EQ(annexB.size(), 4 + EscapedNalLength(raw.data(), static_cast<uint32_t>(raw.size())));
    // The two writers do not take the same modes: 5 is refused for the SPS, while for the PPS it
    // gives the same bytes as mode 0.
    EXPECT_TRUE(Sps(h.get(), 5, Status::kGeneral).empty());
    EXPECT_TRUE(Sps(h.get(), 2, Status::kGeneral).empty());
    const std::vector<uint8_t> pps0 = Pps(h.get(), 0);
    EXPECT_EQ(Pps(h.get(), 5), pps0);
    EXPECT_EQ(pps0[4], 0x28);
    EXPECT_EQ(Pps(h.get(), 1)[0], 0x28);
    EXPECT_TRUE(Pps(h.get(), 3, Status::kGeneral).empty());
}

// Expects mode 1 output. The reader gets the bytes as they are, from the unit's header byte on, so
// a start code or escape bytes would shift every field after them.
SpsRecord ParsedSps(const std::vector<uint8_t>& raw) {
    BitReader r;
    BitReaderInit(raw.data(), static_cast<uint32_t>(raw.size()), &r);
    SpsRecord s{};
    EXPECT_EQ(ParseSps(&r, &s), Status::kOk);
    return s;
}

TEST(ParameterSets, ReadBackEqualsTheRecords) {
    for (const char* words : {"352 288", "1920 1080 -92", "640 480 -37 1 -153 100 -152 1",
                              "176 144 -150 1 -92", "320 240 -118 3 -32 6"}) {
        SCOPED_TRACE(words);
        HandlePtr h = Open(words);
        ASSERT_TRUE(h);
        const SpsRecord sps = ParsedSps(Sps(h.get(), 1));
        // What the stream does not carry, the parser infers.
        SpsRecord expected = h->encoder->sps;
        // These four lengths are coded inside the HRD parameters. When those are absent the
        // encoder's record may still hold values for them, while the parsed record has zeros, so
        // the expectation is zeroed before comparing.
        if (!expected.vui.nal_hrd_parameters_present_flag) {
            expected.vui.initial_cpb_removal_delay_length_minus1 = 0;
            expected.vui.cpb_removal_delay_length_minus1 = 0;
            expected.vui.dpb_output_delay_length_minus1 = 0;
            expected.vui.time_offset_length = 0;
        }
        // With no VUI in the stream at all, the parser's inferred defaults take the place of
        // whatever the encoder's record holds.
        if (!expected.vui_parameters_present_flag) InferVuiDefaults(&expected, &expected.vui);
        EXPECT_TRUE(sps == expected);
        EXPECT_EQ(sps.profile_idc, h->params.profileIdc);
        EXPECT_EQ(sps.level_idc, h->params.levelIdc);
        auto store = std::make_unique<ParameterSetStore>();
        // A PPS refers to its SPS by id, so the SPS must be in the store before `ParsePps` runs.
        ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
        const std::vector<uint8_t> raw = Pps(h.get(), 1);
        BitReader r;
        BitReaderInit(raw.data(), static_cast<uint32_t>(raw.size()), &r);
        PpsRecord pps{};
        ASSERT_EQ(ParsePps(&r, store.get(), &pps), Status::kOk);
        EXPECT_TRUE(pps == h->encoder->pps);
    }
}

TEST(ParameterSets, LumaOnlyAndTheAlphaExtension) {
    HandlePtr h = Open("176 144 -153 100 -151 1");
    const SpsRecord sps = ParsedSps(Sps(h.get(), 1));
    EXPECT_EQ(sps.profile_idc, 100);
    // chroma_format_idc is only coded for the high profiles, which is why the options ask for
    // profile 100 together with luma only.
    EXPECT_EQ(sps.chroma_format_idc, 0);

    HandlePtr a = Open("176 144");
    std::vector<uint8_t> s(2048), e(2048);
    uint32_t sSize = 0, eSize = 0;
    ASSERT_EQ(JVTLibEncoWriteSpsAndExtension(a.get(), 0, &sSize, s.data(), &eSize, e.data()),
              Status::kOk);
    EXPECT_EQ(s[4], 0x27);
    // The low five bits of the header byte are the unit type; 13 is the SPS extension.
    EXPECT_EQ(e[4] & 0x1F, 13);
    // The call leaves its alpha settings in the encoder's own SPS record, not just in the bytes it
    // writes.
    EXPECT_EQ(a->encoder->sps.aux_format_idc, 1);
    EXPECT_EQ(a->encoder->sps.alpha_opaque_value, 255);
    EXPECT_EQ(JVTLibEncoWriteSpsAndExtension(a.get(), 5, &sSize, s.data(), &eSize, e.data()),
              Status::kGeneral);
    // Both sizes were set by the successful call above, so zeros here show that a refusal resets
    // them.
    EXPECT_EQ(sSize, 0u);
    EXPECT_EQ(eSize, 0u);
    uint32_t size = 0;
    ASSERT_EQ(JVTLibEncoWritePpsWithId1(a.get(), 1, &size, s.data()), Status::kOk);
    // The encoder's own PPS record must still have id 0 after the call, so that a later
    // `JVTLibEncoWritePps` on the same handle is not affected.
    EXPECT_EQ(a->encoder->pps.pic_parameter_set_id, 0);
    EXPECT_EQ(a->encoder->pps.weighted_bipred_idc, 0);
}

// The eleven bytes are one header byte, payload type, payload size, seven payload bytes and the
// trailing 0x80. The payload has 1 + 24 + 24 = 49 bits, which round up to 7 bytes.
TEST(ParameterSets, BufferingPeriodNalIsElevenBytes) {
    HandlePtr h = Open("176 144 -92");
    uint8_t buf[1024];
    uint32_t size = 0;
    ASSERT_EQ(WriteBufferingPeriodNal(h->encoder, buf, &size, 90000, 0), Status::kOk);
    ASSERT_EQ(size, 11u);
    EXPECT_EQ(buf[0], 0x06);  // nal_ref_idc 0, type 6
    EXPECT_EQ(buf[1], 0x00);  // payloadType
    EXPECT_EQ(buf[2], 0x07);  // payloadSize, measured
    EXPECT_EQ(buf[10], 0x80);
    // ue(0) then 24 bits of 90000 then 24 bits of 0.
    EXPECT_EQ(buf[3], 0x80 | (90000 >> 17));
    // A negative delay is stored as 0, and the offset of 5 passed with it becomes 0 too.
    ASSERT_EQ(WriteBufferingPeriodNal(h->encoder, buf, &size, -1, 5), Status::kOk);
    EXPECT_EQ(h->encoder->bufferingPeriod.initial_cpb_removal_delay[0], 0);
    EXPECT_EQ(h->encoder->bufferingPeriod.initial_cpb_removal_delay_offset[0], 0);
}

// FFmpeg's header trace of a stream of our SPS and PPS.
std::string TraceHeaders(const std::vector<uint8_t>& stream, const std::string& name) {
    // The case name is part of the path, so each case has a file of its own.
    const std::string path = ::testing::TempDir() + "enc_headers_" + name + ".264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    // ffmpeg logs the trace to stderr, so stderr is joined to the pipe. Stream copy runs the
    // filter without decoding, which matters because the stream holds no picture. -nostdin keeps
    // ffmpeg off the test's own input.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -f h264 -i " + path +
                            " -c:v copy -bsf:v trace_headers -f null - 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    // Longer lines arrive in pieces, but appending the pieces restores them. If the pipe cannot be
    // opened the result is empty, and the caller's search for the SPS heading fails.
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe)) out += line;
    if (pipe) pclose(pipe);
    std::remove(path.c_str());
    return out;
}

// The value trace_headers prints for a syntax element, or -1.
int64_t TracedValue(const std::string& trace, const std::string& element) {
    // The blanks on both sides keep a name from matching inside a longer one. The first match in
    // the trace wins.
    const size_t at = trace.find(" " + element + " ");
    if (at == std::string::npos) return -1;
    // The "= " must be on the same line as the name; otherwise the value of a later element would
    // be returned. A line ending in "= 100" gives 100.
    const size_t eq = trace.find("= ", at);
    const size_t eol = trace.find('\n', at);
    if (eq == std::string::npos || eq > eol) return -1;
    return std::strtoll(trace.c_str() + eq + 2, nullptr, 10);
}

TEST(ParameterSets, IndependentDecoderReadsTheSameHeaders) {
    // The check needs an ffmpeg binary on the path; without one the test is skipped rather than
    // failed.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg binary";
    struct Case {
        const char* name;
        const char* words;
    };
    for (const Case& c : {Case{"cif", "352 288"}, Case{"hd", "1920 1080 -92 -69 0 0 0 2"},
                          Case{"high", "640 480 -153 100 -152 1 -92"}}) {
        SCOPED_TRACE(c.words);
        HandlePtr h = Open(c.words);
        std::vector<uint8_t> stream = Sps(h.get(), 0);
        const std::vector<uint8_t> pps = Pps(h.get(), 0);
        // The SPS goes first because the trace can only read the PPS once it knows the SPS that
        // the PPS refers to.
        stream.insert(stream.end(), pps.begin(), pps.end());
        const std::string trace = TraceHeaders(stream, c.name);
        const SpsRecord& s = h->encoder->sps;
        ASSERT_NE(trace.find("Sequence Parameter Set"), std::string::npos) << trace;
        EXPECT_EQ(TracedValue(trace, "profile_idc"), s.profile_idc);
        EXPECT_EQ(TracedValue(trace, "level_idc"), s.level_idc);
        EXPECT_EQ(TracedValue(trace, "constraint_set0_flag"), s.constraint_set0_flag);
        EXPECT_EQ(TracedValue(trace, "constraint_set1_flag"), s.constraint_set1_flag);
        EXPECT_EQ(TracedValue(trace, "constraint_set2_flag"), s.constraint_set2_flag);
        EXPECT_EQ(TracedValue(trace, "constraint_set3_flag"), s.constraint_set3_flag);
        EXPECT_EQ(TracedValue(trace, "pic_width_in_mbs_minus1"), s.pic_width_in_mbs_minus1);
        EXPECT_EQ(TracedValue(trace, "frame_cropping_flag"), s.frame_cropping_flag);
        // The offsets are in the stream only when the flag is set; without it `TracedValue` would
        // return -1. The hd case has rows to crop: 1080 is not a multiple of 16, so 68 macroblock
        // rows give 1088.
        if (s.frame_cropping_flag) {
            EXPECT_EQ(TracedValue(trace, "frame_crop_bottom_offset"), s.frame_crop_bottom_offset);
        }
        EXPECT_EQ(TracedValue(trace, "vui_parameters_present_flag"), s.vui_parameters_present_flag);
        if (s.vui_parameters_present_flag) {
            EXPECT_EQ(TracedValue(trace, "colour_primaries"), s.vui.colour_primaries);
            EXPECT_EQ(TracedValue(trace, "matrix_coefficients"), s.vui.matrix_coefficients);
            EXPECT_EQ(TracedValue(trace, "nal_hrd_parameters_present_flag"), 0);
        }
        ASSERT_NE(trace.find("Picture Parameter Set"), std::string::npos) << trace;
        EXPECT_EQ(TracedValue(trace, "entropy_coding_mode_flag"),
                  h->encoder->pps.entropy_coding_mode_flag);
        // The 8x8 transform flag belongs to the optional tail of the PPS, so it is looked up only
        // for profile 100.
        if (s.profile_idc == 100) {
            EXPECT_EQ(TracedValue(trace, "transform_8x8_mode_flag"),
                      h->encoder->pps.transform_8x8_mode_flag);
        }
    }
}

// ---- Framing --------------------------------------------------------------------------------

TEST(PutFramedNals, EveryFramingWithinTheCapacity) {
    // Two units: one of 300 bytes whose payload holds 00 00 01 (escaped to 00 00 03 01), one of
    // 20 bytes.
    std::vector<uint8_t> a(300, 0x55), b(20, 0x66);
    // 0x65 is the header byte of an IDR slice, 0x41 that of a non-IDR slice. The differing values
    // tell the two units apart in the output.
    a[0] = 0x65;
    a[10] = a[11] = 0;
    a[12] = 1;
    b[0] = 0x41;
    // Ready-made sample data for framing 2, which yields these 8 bytes and none of the unit
    // lengths or prefixes.
    std::vector<uint8_t> boxed(8, 0xB0);
    NalUnitList nals{};
    int32_t lengths[2] = {300, 20};
    uint8_t* starts[2] = {a.data(), b.data()};
    nals.count = 2;
    nals.lengths = lengths;
    nals.starts = starts;
    nals.sampleData = boxed.data();
    nals.sampleSize = 8;
    struct Case {
        uint32_t framing;
        Status status;
        uint32_t bytes;
        uint32_t prefix;  // bytes before the first unit's header byte
    };
    // The first unit counts as 301 bytes because of its one escape byte. Start codes and four-byte
    // lengths give 4 + 301 + 4 + 20 = 329 bytes, two-byte lengths 325. A one-byte length cannot
    // hold 301, so framing 3 fails with nothing written.
    for (const Case& c : std::vector<Case>{{0, Status::kOk, 4 + 301 + 4 + 20, 4},
                                           {5, Status::kOk, 4 + 301 + 4 + 20, 4},
                                           {4, Status::kOk, 2 + 301 + 2 + 20, 2},
                                           {3, Status::kGeneral, 0, 1},  // 301 > 255
                                           {2, Status::kOk, 8, 0},
                                           {1, Status::kGeneral, 0, 0},
                                           {6, Status::kGeneral, 0, 0}}) {
        SCOPED_TRACE(c.framing);
        std::vector<uint8_t> out(1024, 0xEE);
        uint32_t used = 0;
        EXPECT_EQ(PutFramedNals(&nals, c.framing, out.data(), 1024, &used), c.status);
        EXPECT_EQ(used, c.bytes);
        if (c.status != Status::kOk || c.framing == 2) continue;
        EXPECT_EQ(out[c.prefix], 0x65);
        const std::vector<uint8_t> head(out.begin(), out.begin() + c.prefix);
        // Indexed by framing. The length prefixes are big-endian and count the escaped unit: 301 =
        // 1 * 256 + 45. Entries 1 to 3 are never compared, as those framings leave the loop body
        // earlier.
        const std::vector<std::vector<uint8_t>> heads = {{0, 0, 0, 1}, {},      {},
                                                         {},           {1, 45}, {0, 0, 1, 45}};
        EXPECT_EQ(head, heads[c.framing]);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.prefix + 10, out.begin() + c.prefix + 14),
                  (std::vector<uint8_t>{0, 0, 3, 1}));
        // One byte short: the second unit is refused and nothing passes the capacity.
        std::vector<uint8_t> tight(c.bytes + 16, 0xEE);
        // For framing 0 the capacity is 328. The first unit takes 305, which leaves 23 bytes for a
        // second one that needs 24, so `used` stays at 305. The vector is 16 bytes longer than the
        // stated capacity, so a write past it would show up in the filler.
        used = 0;
        EXPECT_EQ(PutFramedNals(&nals, c.framing, tight.data(), c.bytes - 1, &used),
                  Status::kGeneral);
        EXPECT_EQ(used, c.bytes - 20 - c.prefix);
        for (size_t i = c.bytes - 20 - c.prefix; i < tight.size(); ++i)
            ASSERT_EQ(tight[i], 0xEE) << i;
    }
    // A unit that fits a one-byte prefix.
    std::vector<uint8_t> out(64, 0);
    uint32_t used = 0;
    ASSERT_EQ(PutFramedNal(b.data(), 20, 3, out.data(), 64, &used), Status::kOk);
    // One length byte plus the 20 bytes of the unit, which needs no escapes.
    EXPECT_EQ(used, 21u);
    EXPECT_EQ(out[0], 20);
}

TEST(PutFramedNals, BufferingPeriodSeiInEachFraming) {
    HandlePtr h = Open("176 144 -92");
    uint8_t nal[1024];
    uint32_t length = 0;
    ASSERT_EQ(WriteBufferingPeriodNal(h->encoder, nal, &length, 45000, 0), Status::kOk);
    std::vector<uint8_t> out(64);
    uint32_t n = 0;
    ASSERT_EQ(PutFramedNal(nal, length, 0, out.data(), 64, &n), Status::kOk);
    // `n` is the start-code form, so n - 4 is the length of the escaped unit, which may exceed
    // `length`. The other framings differ only in their prefix of 4, 2 or 1 bytes.
    for (const auto& [framing, bytes] :
         std::vector<std::pair<uint32_t, uint32_t>>{{5, n}, {4, n - 2}, {3, n - 3}}) {
        uint32_t used = 0;
        ASSERT_EQ(PutFramedNal(nal, length, framing, out.data(), 64, &used), Status::kOk);
        EXPECT_EQ(used, bytes) << framing;
        // The index comes to the prefix size minus 1, the last byte before the unit. The whole
        // length fits in that byte here.
        EXPECT_EQ(out[used - (n - 4) - 1], n - 4) << framing;  // the length's low byte
    }
}

// ---- Coding a picture -----------------------------------------------------------------------

struct Source {
    std::vector<uint8_t> samples;
    SourcePictureDesc desc{};
    FrameInfo info{};
    // A flat grey picture, two bytes per pixel. `desc.base` points into this object's own vector,
    // so a Source is used in place: a copy would still point at the original's samples.
    Source(uint32_t w, uint32_t h, uint32_t frame) : samples(size_t{w} * 2 * h, 0x80) {
        desc.base = samples.data();
        desc.rowBytes = w * 2;
        desc.pixelFormat = kPixelFormat2vuy;
        // Rounded up to whole macroblocks: 176 stays 176, while 175 would become 176.
        desc.alignedWidth = (w + 15) & ~15u;
        desc.width = w;
        desc.alignedHeight = desc.alignedHeight2 = (h + 15) & ~15u;
        desc.height = h;
        // 1001 units at 30000 per second is 29.97 frames per second, and the display time advances
        // by the same step.
        desc.duration = 1001;
        desc.displayTime = static_cast<int32_t>(1001 * frame);
        desc.timeScale = 30000;
        desc.frameNumber = frame;
        EXPECT_EQ(InitFrameInfo(&info), Status::kOk);
    }
};

struct Call {
    Status status;
    // The starting values 99 and 9 are ones the tests never expect, so a zero in a check means
    // that the call wrote it.
    uint32_t outSize = 99, resultSize = 99;
    uint8_t fromStore = 9, pending = 9;
};

// A null source passes neither frame info nor picture, which drains the encoder. The output goes
// to the handle's own frame buffer, so each call may overwrite the previous picture's bytes.
Call Encode(EncoderHandle* h, Source* s, uint32_t framing = 0) {
    Call c;
    FrameCodingResult result{};
    c.status = JVTLibEncoEncodePicture(h, s ? &s->info : nullptr, s ? &s->desc : nullptr, framing,
                                       &c.outSize, h->frameBuffer, &c.resultSize, &result,
                                       &c.fromStore, &c.pending, nullptr, 0);
    return c;
}

TEST(JVTLibEncoEncodePicture, RefusalsReportEmptyOutputAndPending) {
    HandlePtr h = Open("176 144");
    Source s(176, 144, 0);
    for (uint32_t framing : {1u, 6u, 100u}) {
        const Call c = Encode(h.get(), &s, framing);
        EXPECT_EQ(c.status, Status::kGeneral) << framing;
        EXPECT_EQ(c.outSize, 0u);
        EXPECT_EQ(c.resultSize, 0u);
        EXPECT_EQ(c.fromStore, 0);
        EXPECT_EQ(c.pending, 0);  // nothing entered
    }
    s.desc.pixelFormat = 0x79343230;  // not packed 4:2:2
    EXPECT_EQ(Encode(h.get(), &s).status, Status::kGeneral);
    // 192 columns against the 176 the encoder was created with.
    Source big(192, 144, 0);
    EXPECT_EQ(Encode(h.get(), &big).status, Status::kParam);
    Source planar(176, 160, 0);
    planar.desc.planarRows = 1;
    EXPECT_EQ(Encode(h.get(), &planar).status, Status::kParam);
    // Drained with nothing held: nothing comes out.
    const Call d = Encode(h.get(), nullptr);
    EXPECT_EQ(d.status, Status::kOk);
    EXPECT_EQ(d.outSize, 0u);
    EXPECT_EQ(d.resultSize, 0u);
    EXPECT_EQ(d.pending, 0);
}

TEST(JVTLibEncoEncodePicture, FrameRateFromTheTiming) {
    HandlePtr h = Open("176 144");
    Source s(176, 144, 30);
    // Without a duration the rate comes from the frame number and the display time: frame 30 at
    // 1200 / 600 = 2 seconds gives 15 frames per second.
    s.desc.duration = 0;
    s.desc.displayTime = 1200;
    s.desc.timeScale = 600;
    (void)Encode(h.get(), &s);
    EXPECT_FLOAT_EQ(s.info.frameRate, 15.0f);
    EXPECT_FLOAT_EQ(h->params.measuredFrameRate, 15.0f);
    // The highest measured rate is kept as the block's maximum.
    h->params.maxFrameRate = 10.0f;
    Source t(176, 144, 31);
    // With a duration the rate is the time scale divided by it: 1000 / 40 = 25.
    t.desc.duration = 40;
    t.desc.timeScale = 1000;
    (void)Encode(h.get(), &t);
    EXPECT_FLOAT_EQ(t.info.frameRate, 25.0f);
    // The maximum was lowered to 10 above. This call raises it to 15, the rate measured by the
    // call before, and not yet to its own 25.
    EXPECT_FLOAT_EQ(h->params.maxFrameRate, 15.0f);
    EXPECT_FLOAT_EQ(h->params.measuredFrameRate, 25.0f);
    // Without timing the frame info's rate stays.
    Source u(176, 144, 0);
    // With duration and display time both 0 there is nothing to divide by, so the rate the caller
    // put in the frame info is kept.
    u.desc.duration = 0;
    u.desc.displayTime = 0;
    u.info.frameRate = 12.5f;
    (void)Encode(h.get(), &u);
    EXPECT_FLOAT_EQ(u.info.frameRate, 12.5f);
}

TEST(JVTLibEncoEncodePicture, FrameOptionListOfNineEntriesIsRefused) {
    EncoderParams p = ParamsFrom("176 144");
    p.fmbsListEnabled = 1;
    HandlePtr h = Open(&p);
    Source s(176, 144, 0);
    s.info.fmbsCount = 9;
    const Call c = Encode(h.get(), &s);
    // This refusal comes later than those in the refusal test: the picture has already entered, so
    // pending is 1 where those report 0. The encoder's own list stays empty.
    EXPECT_EQ(c.status, Status::kBadData);
    EXPECT_EQ(c.outSize, 0u);
    EXPECT_EQ(c.resultSize, 0u);
    EXPECT_EQ(h->encoder->fmbsList.count, 0u);
    EXPECT_EQ(c.pending, 1);  // the picture stays in the encoder
}

TEST(JVTLibEncoEncodePicture, PicturesLagThenComeOutCodedOneUnitPerSlice) {
    // The lookahead holds the first pictures; the first coded one comes out with one NAL unit
    // per slice and its result record.
    // The parser refuses slice counts outside 1 .. the macroblock count; a block set directly
    // is cut to them.
    struct Case {
        uint32_t sliceCount;
        int32_t slices;
    };
    // 176x144 is 11 * 9 = 99 macroblocks, so 1000 slices are cut to 99, and 0 is raised to 1.
    for (const Case& c : {Case{1, 1}, Case{0, 1}, Case{1000, 99}, Case{3, 3}}) {
        SCOPED_TRACE(c.sliceCount);
        EncoderParams p = ParamsFrom("176 144");
        p.sliceCount = c.sliceCount;
        HandlePtr h = Open(&p);
        // The output size has to start at 0 here; with the default of 99 the loop below would not
        // run at all.
        Call last{Status::kOk, 0, 0};
        uint32_t f = 0;
        // The limit of 40 pictures ends the test if nothing ever comes out. Each source is
        // destroyed after its call while its picture is still pending, so this relies on the
        // encoder not reading the samples after returning.
        for (; f < 40 && last.outSize == 0; ++f) {
            Source s(176, 144, f);
            last = Encode(h.get(), &s);
            ASSERT_EQ(last.status, Status::kOk);
            EXPECT_EQ(last.pending, 1);
            if (last.outSize == 0) {
                EXPECT_EQ(last.resultSize, 0u);
            }
        }
        // `f` counts the pictures given. A value of 1 would mean that the first call already
        // returned a coded picture, with no lag.
        EXPECT_GT(f, 1u);
        EXPECT_GT(last.outSize, 0u);
        EXPECT_EQ(last.resultSize, sizeof(FrameCodingResult));
        EXPECT_EQ(h->output.nals.count, c.slices);
    }
}

TEST(JVTLibEncoGetRateOutcome, PicturesAtTheEndsOfTheModelsRange) {
    // Flat pictures: 2 kbit/s is below what QP 51 spends on them and 40 Mbit/s above what QP 0
    // does, so the models end at the top or the bottom of the QPs they give (51 or 12 for model
    // C, 48 or 18 for models A and B).
    struct Case {
        const char* words;
        bool top;
        int32_t qp;
    };
    for (const Case& c : {Case{"176 144 -21 30 -30 2 -20 2000", true, 51},
                          Case{"176 144 -21 30 -30 2 -20 40000000", false, 12},
                          Case{"176 144 -21 30 -30 32 -20 2000", true, 48},
                          Case{"176 144 -21 30 -30 1 -20 40000000", false, 18}}) {
        SCOPED_TRACE(c.words);
        HandlePtr h = Open(c.words);
        uint8_t pending = 1;
        // Pictures are still held back after these 24 calls. The drain below brings out the rest,
        // and the count of 24 model pictures depends on it; its guard stops a drain that never
        // reports empty.
        for (uint32_t f = 0; f < 24; ++f) {
            Source s(176, 144, f);
            const Call r = Encode(h.get(), &s);
            ASSERT_EQ(r.status, Status::kOk);
        }
        for (uint32_t guard = 0; pending && guard < 64; ++guard)
            pending = Encode(h.get(), nullptr).pending;
        RateOutcome o{};
        ASSERT_EQ(JVTLibEncoGetRateOutcome(h.get(), &o), Status::kOk);
        EXPECT_EQ(o.targetBitRate, h->params.bitRate);
        EXPECT_EQ(o.modelPictures, 24u);
        // At least 6 of the 24 pictures must sit at the expected end and none at the other. The
        // models need some pictures to get there, so not all 24 are required.
        EXPECT_GE(c.top ? o.picturesAtTop : o.picturesAtBottom, 6u);
        EXPECT_EQ(c.top ? o.picturesAtBottom : o.picturesAtTop, 0u);
        EXPECT_EQ(c.top ? o.topQp : o.bottomQp, c.qp);
        EXPECT_EQ(o.planned, 0);
    }
    // Fixed QPs: no model chose any.
    HandlePtr fixed = Open("176 144");
    Source s(176, 144, 0);
    ASSERT_EQ(Encode(fixed.get(), &s).status, Status::kOk);
    RateOutcome o{};
    ASSERT_EQ(JVTLibEncoGetRateOutcome(fixed.get(), &o), Status::kOk);
    // Success with a count of 0 is how a caller learns that the QPs did not come from a model.
    EXPECT_EQ(o.modelPictures, 0u);
    EXPECT_EQ(JVTLibEncoGetRateOutcome(fixed.get(), nullptr), Status::kParam);
}

TEST(JVTLibEncoGetResultField, FieldsByNumber) {
    FrameCodingResult r{};
    r.poc = -4;
    r.keyFlag = 1;
    r.idrFlag = 1;
    r.recoveryPoint = 0;
    r.reference = 0;
    r.reorderedReference = 1;
    r.duration = 1001;
    r.displayTime = 2002;
    r.bits = 12345;
    r.qpFraction = -3;
    r.qp = 40;
    r.storedValue = 777;
    r.frameNumber = 9;
    r.forcedIntra = 2;
    r.sliceType = 7;
    // Signed fields come back as their 32-bit two's complement pattern, so a poc of -4 reads
    // 0xFFFFFFFC. Field 4 is the inverse of `reference`: 0 gives 1. Number 13 is a gap in the
    // numbering.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 0xFFFFFFFCu}, {1, 1},    {2, 1},    {3, 0},     {4, 1},
        {5, 1},           {6, 1001}, {7, 2002}, {8, 12345}, {9, 0xFFFFFFFDu},
        {10, 40},         {11, 777}, {12, 9},   {14, 2},    {15, 7}};
    for (const auto& [k, v] : expected) {
        uint32_t value = 0;
        EXPECT_EQ(JVTLibEncoGetResultField(&r, k, &value), Status::kOk) << k;
        EXPECT_EQ(value, v) << k;
    }
    uint32_t value = 5;
    EXPECT_EQ(JVTLibEncoGetResultField(&r, 13, &value), Status::kParam);
    EXPECT_EQ(JVTLibEncoGetResultField(&r, 16, &value), Status::kParam);
    // A refused number leaves the caller's value as it was.
    EXPECT_EQ(value, 5u);
    r.reference = 1;
    EXPECT_EQ(JVTLibEncoGetResultField(&r, 4, &value), Status::kOk);
    EXPECT_EQ(value, 0u);
}

TEST(JVTLibEncoNextInterestingTime, SkipsFramesThisPassDoesNotCode) {
    HandlePtr h = Open("176 144");
    int64_t next = 0;
    const int64_t t0 = 0;
    // There is no frame table without rate control, so the call is refused.
    EXPECT_EQ(JVTLibEncoNextInterestingTime(h.get(), &t0, &next), Status::kGeneral);

    // The rate control is a later stage; its tables are enough here.
    RateControlContext rc{};
    int64_t times[3] = {0, 1001, 2002};
    // Only the second entry has its second value set, which marks frame 1 as kept from an earlier
    // pass; frames 0 and 2 are to be coded.
    FrameRedoEntry redo[3] = {{20, 0, 0, 0}, {20, 1, 0, 0}, {20, 0, 0, 0}};
    rc.model.frameTime = times;
    rc.frameCount = 3;
    rc.frames.table = redo;
    rc.frames.frameCount = 3;
    rc.frameCursor = -1;
    // The handle borrows an object on the stack. It is taken back at the end of the test, and the
    // checks in between are EXPECTs, which do not return early and skip that step.
    h->rateControl = &rc;
    const auto at = [&](int64_t t, Status s, int64_t n) {
        int64_t out = 12;
        EXPECT_EQ(JVTLibEncoNextInterestingTime(h.get(), &t, &out), s) << t;
        if (s == Status::kOk) {
            EXPECT_EQ(out, n) << t;
        }
    };
    // Frame 1 is not coded in this pass, so its time moves on to that of frame 2. A frame that is
    // coded gives its own time.
    at(1001, Status::kOk, 2002);
    at(2002, Status::kOk, 2002);
    at(0, Status::kOk, 0);
    // The time must match an entry exactly; 500 lies between two frames and is refused rather than
    // rounded.
    at(500, Status::kGeneral, 0);
    at(-5, Status::kGeneral, 0);
    EXPECT_EQ(JVTLibEncoNextFrameIndex(h.get()), 0u);
    rc.frameCursor = 0;
    // The search starts after the cursor: from -1 it finds frame 0, from 0 it passes over frame 1
    // and finds 2.
    EXPECT_EQ(JVTLibEncoNextFrameIndex(h.get()), 2u);
    redo[2].keep = 1;
    // With frame 2 kept as well, nothing is left from frame 1 on. That is not an error: the time
    // is -1 with kOk, and the index is the frame count, 3.
    at(1001, Status::kOk, -1);
    EXPECT_EQ(JVTLibEncoNextFrameIndex(h.get()), 3u);
    // `rc` is destroyed before `h`, so the handle must let go of it here, or disposal would find a
    // pointer to a dead object.
    h->rateControl = nullptr;
}

}  // namespace
}  // namespace zx
