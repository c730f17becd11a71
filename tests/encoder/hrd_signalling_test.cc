// What the stream states of the encoder's buffer model: the SPS's timing info and NAL HRD from
// the configured buffer, the SEI messages and filler of each access unit, and the model against
// the independent HRD checker frame by frame on byte streams the library's output step writes
// for random picture sizes.
#include "encoder/ratecontrol/hrd_signalling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"
#include "encoder/drivers.h"
#include "encoder/encoder_context.h"
#include "encoder/encoder_lib.h"
#include "encoder/param_set_writers.h"
#include "tests/encoder/encoder_fixture.h"
#include "tests/support/hrd_check.h"

namespace zx {
namespace {

using test::ParamsFrom;

using HandlePtr = test::EncoderHandlePtr;

HandlePtr Open(const std::string& words) {
    SCOPED_TRACE(words);
    return test::OpenEncoder(ParamsFrom(words), 300);
}

const std::string kBase = "352 288 -21 25 -92 ";

TEST(HrdSignalling, SpsStatesTheBufferModel) {
    struct Case {
        const char* name;
        std::string words;
        bool on;
        uint32_t rate;  // the model's, as stated
        uint32_t cbr;
    };
    const Case cases[] = {
        {"model B, variable rate", kBase + "-30 32 -20 400000 -72 1.0 0 0 0 0", true, 400000, 0},
        {"model C, constant rate", kBase + "-30 2 -20 800000 -72 0.5 0 0 0 0 -90 1", true, 800000,
         1},
        // A rate the syntax cannot state is rounded down for model and stream alike.
        {"peak rate not a multiple of 64", kBase + "-30 32 -20 400000 -72 1.0 1000063 0 0 0", true,
         1000000, 0},
        {"no buffer", kBase + "-30 32 -20 400000", false, 0, 0},
        {"no VUI", "352 288 -21 25 -30 32 -20 400000 -72 1.0 0 0 0 0", false, 0, 0},
        {"model A has no buffer model", kBase + "-30 1 -20 400000 -72 1.0 0 0 0 0", false, 0, 0},
        // 200 s of buffer: its delay does not fit 24 bits.
        {"delay beyond 24 bits", kBase + "-30 32 -20 400000 -72 200 0 0 0 0", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandlePtr h = Open(c.words);
        ASSERT_TRUE(h);
        EncoderContext* ctx = h->encoder;
        EXPECT_EQ(ctx->hrd.on, c.on ? 1 : 0);
        uint8_t nal[1024];
        uint32_t size = 0;
        ASSERT_EQ(WriteSpsNal(ctx, nal, &size), Status::kOk);
        BitReader r;
        BitReaderInit(nal, size, &r);
        SpsRecord sps;
        ASSERT_EQ(ParseSps(&r, &sps), Status::kOk);
        const VuiParameters& v = sps.vui;
        EXPECT_EQ(v.nal_hrd_parameters_present_flag, c.on ? 1 : 0);
        EXPECT_EQ(v.timing_info_present_flag, c.on ? 1 : 0);
        if (!c.on) continue;
        const CpbModel& m = *ctx->activeCpb;
        EXPECT_EQ(m.bitRate, c.rate);
        EXPECT_EQ(v.num_units_in_tick, 3600u);
        EXPECT_EQ(v.time_scale, kHrdTimeScale);
        EXPECT_EQ(v.fixed_frame_rate_flag, 1);
        EXPECT_EQ((uint64_t{static_cast<uint32_t>(v.bit_rate_value_minus1[0])} + 1)
                      << (6 + v.bit_rate_scale),
                  c.rate);
        const uint64_t stated = (uint64_t{static_cast<uint32_t>(v.cpb_size_value_minus1[0])} + 1)
                                << (4 + v.cpb_size_scale);
        // At least the model's buffer, and enough for its whole initial delay.
        EXPECT_GE(stated, m.cpbSize);
        EXPECT_LT(stated, uint64_t{m.cpbSize} + 16 + m.bitRate / 90000 + 1);
        EXPECT_GE(stated * 90000, uint64_t{m.initialDelay} * m.bitRate);
        EXPECT_EQ(v.cbr_flag[0], static_cast<int32_t>(c.cbr));
        EXPECT_EQ(v.initial_cpb_removal_delay_length_minus1, 23);
        EXPECT_EQ(v.cpb_removal_delay_length_minus1, 23);
        EXPECT_EQ(v.dpb_output_delay_length_minus1, 23);
        EXPECT_EQ(v.pic_struct_present_flag, 0);
        EXPECT_EQ(ctx->bufferingPeriod.initial_cpb_removal_delay_length_minus1, 23);
    }
}

TEST(HrdSignalling, ReorderDelayAndPictureTiming) {
    struct Case {
        const char* words;
        uint32_t reorder;
    };
    for (const Case& c : {Case{"-06 0", 0}, Case{"-06 2", 1}, Case{"-06 3 -118 3", 2}}) {
        HandlePtr h = Open(kBase + "-30 32 -20 400000 -72 1.0 0 0 0 0 " + c.words);
        EXPECT_EQ(h->encoder->hrd.reorderDelay, c.reorder) << c.words;
    }
    // Unit 5 of a period that began at unit 3, shown 7th with one frame of reordering: removal
    // 2 x 2 ticks on, output 2 x (7 + 1 - 5) ticks after removal.
    HrdSignalling s{};
    s.on = 1;
    s.reorderDelay = 1;
    s.codedCount = 5;
    s.periodStart = 3;
    uint8_t nal[32];
    const uint32_t n = WritePicTimingNal(&s, 7, nal);
    const std::vector<uint8_t> expected = {0x06, 0x01, 0x06, 0, 0, 4, 0, 0, 6, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(nal, nal + n), expected);
    HrdAccessUnitDone(&s, true);
    EXPECT_EQ(s.periodStart, 5u);
    EXPECT_EQ(s.codedCount, 6u);
}

TEST(HrdSignalling, FillerKeepsAConstantRateBufferFromOverflowing) {
    CpbModel* m = nullptr;
    ASSERT_EQ(CpbModelCreate(&m, 90000, 9000, 1, 25.0, 0, 0, 0), Status::kOk);
    // One bit per tick: a frame of 100 bits leaves the next to start 8900 + 3600 ticks before
    // its removal, 3500 more than the 9000 the buffer holds (and a tick to spare).
    EXPECT_EQ(HrdFillerBits(m, 100, 3600), 3501u);
    EXPECT_EQ(HrdFillerBits(m, 3601 + 100, 3600), 0u);
    int32_t slack = 0;
    uint32_t removal = 0;
    (void)CpbModelAddFrame(m, 100 + 3501, 3600, 1, 1, &slack, &removal);
    EXPECT_LE(m->nextInitialDelay, 9000 - 1);
    m->cbrFlag = 0;  // a variable rate never fills past its delay
    EXPECT_EQ(HrdFillerBits(m, 1, 3600), 0u);
    CpbModelDestroy(&m);
    uint8_t nal[8];
    WriteFillerNal(nal, 5);
    EXPECT_EQ(std::vector<uint8_t>(nal, nal + 5),
              (std::vector<uint8_t>{0x0C, 0xFF, 0xFF, 0xFF, 0x80}));
}

// One picture of `bytes` (a slice NAL unit of random content) as EncodeFrame leaves it.
void SetPicture(EncoderHandle* h, std::mt19937& rng, uint32_t bytes, uint32_t frame, bool key) {
    NalUnitList& l = h->output.nals;
    ASSERT_EQ(NalUnitListReserve(&l, 1), Status::kOk);
    uint8_t* nal = l.sampleData + 8;
    nal[0] = key ? 0x65 : 0x41;
    nal[1] = 0x88;  // first_mb_in_slice 0
    // Zero bytes now and then, so that emulation prevention adds bytes the model must count.
    for (uint32_t i = 2; i + 1 < bytes; ++i)
        nal[i] = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(rng());
    nal[bytes - 1] = 0x80;
    StoreBe32(l.sampleData, bytes + 8);
    StoreBe32(l.sampleData + 4, kNalBoxType);
    l.starts[0] = nal;
    l.lengths[0] = static_cast<int32_t>(bytes);
    l.count = 1;
    l.sampleSize = bytes + 8;
    FrameCodingResult& r = h->output.result;
    r = FrameCodingResult{};
    r.keyFlag = r.idrFlag = key ? 1 : 0;
    r.frameNumber = frame;
    r.frameRate = 25.0f;
    r.bits = l.sampleSize * 8;
    h->output.coded = 1;
}

struct ModelTimes {
    uint32_t initialArrival, finalArrival, removal;
};

// Pictures of random sizes through the library's output step, each made smaller (as a higher QP
// would) while the buffer model's trial finds it too big, unless `recode` is off.
struct EncodedRun {
    std::vector<uint8_t> stream;
    std::vector<ModelTimes> model;
    int32_t firstUnderflow = -1;  // the model's
};

EncodedRun Encode(EncoderHandle* h, uint32_t seed, int frames, bool recode, double scale = 1.0) {
    EncoderContext* ctx = h->encoder;
    ctx->hrd.framing = kFramingAnnexB;
    EncodedRun run;
    uint8_t ps[1024];
    uint32_t size = 0;
    EXPECT_EQ(JVTLibEncoWriteSps(h, 0, &size, ps), Status::kOk);
    run.stream.insert(run.stream.end(), ps, ps + size);
    EXPECT_EQ(JVTLibEncoWritePps(h, 0, &size, ps), Status::kOk);
    run.stream.insert(run.stream.end(), ps, ps + size);
    std::mt19937 rng(seed);
    const double perFrame = scale * ctx->activeCpb->bitRate / 25.0 / 8;
    std::vector<uint8_t> out(h->frameBufferCapacity);
    for (int f = 0; f < frames; ++f) {
        const bool key = f % 25 == 0;
        // Around the channel's share, I pictures four times it, now and then a burst.
        double bytes = perFrame * std::exp(std::normal_distribution<double>(0, 0.5)(rng));
        if (key) bytes *= 4;
        if (rng() % 17 == 0) bytes *= 6;
        for (;;) {
            SetPicture(h, rng, static_cast<uint32_t>(bytes) + 16, static_cast<uint32_t>(f), key);
            int32_t slack = 0;
            uint32_t removal = 0;
            const uint32_t bits = PictureBufferBits(ctx, &h->output.nals);
            if (!recode || !CpbModelAddFrame(ctx->activeCpb, bits, ctx->hrd.frameTicks, key, 0,
                                             &slack, &removal))
                break;
            bytes *= 0.85;
        }
        uint32_t outSize = 0, streamBits = 0;
        EXPECT_EQ(PutCodedPicture(h, kFramingAnnexB, out.data(), h->frameBufferCapacity, &outSize,
                                  &streamBits),
                  Status::kOk);
        EXPECT_EQ(CommitToBufferModel(h, streamBits), true);
        run.stream.insert(run.stream.end(), out.begin(), out.begin() + outSize);
        const CpbHistoryEntry& e = ctx->activeCpb->state;
        run.model.push_back({e.initialArrival, e.finalArrival, e.removalTime});
        if (run.firstUnderflow < 0 && static_cast<int32_t>(e.removalTime - e.finalArrival) < 0)
            run.firstUnderflow = f;
    }
    return run;
}

uint32_t CountFillerUnits(const std::vector<uint8_t>& b) {
    uint32_t n = 0;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 12) ++n;
    return n;
}

TEST(HrdSignalling, ModelAndCheckerAgreeFrameByFrame) {
    struct Case {
        const char* name;
        std::string words;
        double sizes;  // of the channel's share per picture, on average
    };
    const Case cases[] = {
        {"variable rate", kBase + "-30 32 -20 400000 -72 1.0 0 0 0 0", 1.0},
        {"variable rate, start 0.6 full", kBase + "-30 2 -20 400000 -72 1.0 0 1 0 0", 1.0},
        {"constant rate", kBase + "-30 32 -20 400000 -72 1.0 0 0 0 0 -90 1", 0.4},
        {"constant rate, odd peak", kBase + "-30 2 -20 300000 -72 0.6 350017 0 0 0 -90 1", 0.4},
    };
    for (const Case& c : cases) {
        for (const uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            HandlePtr h = Open(c.words);
            ASSERT_TRUE(h && h->encoder->hrd.on);
            const CpbModel& m = *h->encoder->activeCpb;
            const EncodedRun run = Encode(h.get(), seed, 120, true, c.sizes);
            test::HrdStream s;
            std::string error;
            ASSERT_TRUE(test::ReadHrdStream(run.stream, &s, &error)) << error;
            EXPECT_EQ(s.bitRate, m.bitRate);
            EXPECT_EQ(s.cbr, m.cbrFlag != 0);
            const test::HrdReport r = test::CheckHrd(s);
            EXPECT_TRUE(r.conforming) << r.violation;
            ASSERT_EQ(r.units.size(), run.model.size());
            // A constant rate needed filler now and then (without it the checker finds an
            // overflow).
            if (m.cbrFlag) {
                EXPECT_GT(CountFillerUnits(run.stream), 0u);
            }
            const int32_t e = m.initialRemovalDelay + m.initialRemovalDelayOffset;
            for (size_t i = 0; i < r.units.size(); ++i) {
                SCOPED_TRACE(i);
                const test::HrdUnitTimes& t = r.units[i];
                const ModelTimes& x = run.model[i];
                // Removal exactly; arrivals to within the tick the model rounds up to.
                EXPECT_EQ(t.removal, x.removal);
                EXPECT_GE(x.finalArrival, t.finalArrival);
                EXPECT_LT(x.finalArrival, t.finalArrival + 1);
                EXPECT_GT(x.initialArrival + 1, t.initialArrival);
                EXPECT_LT(x.initialArrival, t.initialArrival + 1);
                const test::HrdAccessUnit& u = s.units[i];
                ASSERT_EQ(u.bufferingPeriod, i % 25 == 0);
                if (!u.bufferingPeriod) continue;
                // The delay the checker derives: the whole initial delay when the channel can
                // wait for it, else the time from the last arrival to the removal.
                EXPECT_EQ(static_cast<int32_t>(u.initialDelay + u.initialDelayOffset), e);
                if (i == 0) {
                    EXPECT_EQ(static_cast<int32_t>(u.initialDelay), m.initialRemovalDelay);
                } else {
                    const auto floor = static_cast<int64_t>(std::floor(t.tg90));
                    EXPECT_EQ(int64_t{u.initialDelay},
                              m.cbrFlag ? floor : std::min<int64_t>(e, floor));
                }
            }
        }
    }
}

TEST(HrdSignalling, CheckerFindsTheUnderflowsTheModelFinds) {
    for (const char* words :
         {"-30 32 -20 200000 -72 0.5 0 0 0 0", "-30 2 -20 200000 -72 0.5 0 0 0 0 -90 1"}) {
        SCOPED_TRACE(words);
        HandlePtr h = Open(kBase + words);
        ASSERT_TRUE(h && h->encoder->hrd.on);
        const EncodedRun run = Encode(h.get(), 7, 60, false);
        ASSERT_GE(run.firstUnderflow, 0);
        test::HrdStream s;
        std::string error;
        ASSERT_TRUE(test::ReadHrdStream(run.stream, &s, &error)) << error;
        const test::HrdReport r = test::CheckHrd(s);
        EXPECT_FALSE(r.conforming);
        EXPECT_EQ(r.violation, "underflow at access unit " + std::to_string(run.firstUnderflow));
    }
}

// FFmpeg's header trace of a stream the output step wrote: every value in order.
std::vector<int64_t> TracedValues(const std::vector<uint8_t>& stream, const std::string& element) {
    const std::string path = ::testing::TempDir() + "hrd_trace.264";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    const std::string cmd = "ffmpeg -nostdin -hide_banner -f h264 -i " + path +
                            " -c:v copy -bsf:v trace_headers -f null - 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::vector<int64_t> values;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        const std::string l = line;
        const size_t at = l.find(" " + element + " ");
        const size_t eq = l.rfind("= ");
        if (l.find("trace_headers") == std::string::npos || at == std::string::npos ||
            eq == std::string::npos || eq < at)
            continue;
        values.push_back(std::strtoll(l.c_str() + eq + 2, nullptr, 10));
    }
    if (pipe) pclose(pipe);
    std::remove(path.c_str());
    return values;
}

TEST(HrdSignalling, IndependentParserReadsTheSameTiming) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg binary";
    HandlePtr h = Open(kBase + "-30 32 -20 400000 -72 1.0 0 0 0 0");
    const EncodedRun run = Encode(h.get(), 3, 30, true);
    test::HrdStream s;
    std::string error;
    ASSERT_TRUE(test::ReadHrdStream(run.stream, &s, &error)) << error;
    const VuiParameters& v = h->encoder->sps.vui;
    // The SPS is traced twice (extradata, then the first packet).
    EXPECT_EQ(TracedValues(run.stream, "bit_rate_value_minus1[0]").at(0),
              v.bit_rate_value_minus1[0]);
    EXPECT_EQ(TracedValues(run.stream, "cpb_size_value_minus1[0]").at(0),
              v.cpb_size_value_minus1[0]);
    EXPECT_EQ(TracedValues(run.stream, "time_scale").at(0), kHrdTimeScale);
    std::vector<int64_t> removal, output, initial;
    for (const test::HrdAccessUnit& u : s.units) {
        removal.push_back(u.cpbRemovalDelay);
        output.push_back(u.dpbOutputDelay);
        if (u.bufferingPeriod) initial.push_back(u.initialDelay);
    }
    EXPECT_EQ(TracedValues(run.stream, "cpb_removal_delay"), removal);
    EXPECT_EQ(TracedValues(run.stream, "dpb_output_delay"), output);
    EXPECT_EQ(TracedValues(run.stream, "initial_cpb_removal_delay[0]"), initial);
}

}  // namespace
}  // namespace zx
