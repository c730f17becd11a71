// I_PCM on the row-record road: both row-record parsers leave the samples in the macroblock's
// record (not in the slice context), and the row engine's PCM store places them in frame and
// field pictures as the slice-context store does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/picture.h"
#include "base/row_records.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/mb_parse.h"
#include "recon/pcm_mb.h"
#include "tests/bitstream/cabac_ref_encoder.h"
#include "tests/bitstream/mb_slice_driver.h"
#include "tests/support/bit_builder.h"

namespace zx::test {
namespace {

uint8_t Sample(int i) { return static_cast<uint8_t>((i * 37 + 11) & 0xFF); }

std::vector<uint8_t> PcmSamples() {
    std::vector<uint8_t> s(384);
    for (int i = 0; i < 384; ++i) s[i] = Sample(i);
    s[0] = 0;
    s[255] = 255;
    return s;
}

// An I-slice fixture whose slice-context levels and record are poisoned, so that a write to
// the wrong one shows.
struct RecPcmFixture {
    MbParseFixture f;
    MacroblockContextRecord cur{};
    std::unique_ptr<DecoderMbRecord> rec = std::make_unique<DecoderMbRecord>();
    RecPcmFixture() {
        f.Link();
        f.ctx.sliceType = 7;
        f.ctx.widthMbs = 4;
        f.ctx.curRecord = &cur;
        f.pred.chromaFormat = 1;
        f.pred.partCount = 3;
        std::memset(&f.levels, 0x33, sizeof(f.levels));
        std::memset(rec.get(), 0x5A, sizeof(DecoderMbRecord));
    }
    void ExpectSamplesInRecord(const std::vector<uint8_t>& samples) const {
        for (int i = 0; i < 384; ++i) {
            ASSERT_EQ(rec->coeffLevels.level[kLumaLevels + i], samples[i]) << "sample " << i;
        }
        EXPECT_EQ(f.levels.level[kLumaLevels], 0x3333) << "slice-context levels written";
        EXPECT_EQ(f.info.mbClass, kMbIntra);
        EXPECT_EQ(f.info.mbType, kMbTypeIPcm);
        EXPECT_EQ(f.info.mbQpDelta, 0);
        EXPECT_EQ(f.pred.partCount, 0);
    }
};

TEST(RecPcm, CavlcSamplesGoIntoTheRecord) {
    RecPcmFixture fx;
    const std::vector<uint8_t> samples = PcmSamples();
    BitBuilder b;
    b.ue(25).u(7, 0);  // mb_type 25 takes 9 bits: 7 alignment bits
    for (uint8_t s : samples) b.u(8, s);
    const std::vector<uint8_t> bytes = b.Rbsp();
    BitReader r = ReaderOver(bytes);
    ASSERT_EQ(DecodeMacroblockLayerRec(&r, 1, 0, 0, &fx.f.ctx, fx.rec.get()), Status::kOk);
    fx.ExpectSamplesInRecord(samples);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(fx.cur.blockCounts[i], 16) << i;
    EXPECT_FALSE(MoreRbspData(&r));
}

TEST(RecPcm, CabacSamplesGoIntoTheRecordAndTheReaderPassesThem) {
    RecPcmFixture fx;
    const std::vector<uint8_t> samples = PcmSamples();
    RefEncoder enc;
    CabacInitContexts(1, 0, 26, enc.contexts);
    enc.Decision(3, 1);  // mb_type: not I_NxN
    enc.Terminate(1);    // I_PCM
    enc.RawBytes(samples);
    const size_t pcmEnd = enc.BitCount();
    enc.Terminate(1);  // end_of_slice_flag
    const std::vector<uint8_t> data = enc.Bytes();
    BitReader r = ReaderOver(data);
    HandBuiltCabacISlice slice(&r);
    ASSERT_TRUE(slice.started);
    uint8_t codedFlags[24] = {};
    EXPECT_EQ(DecodeCabacMacroblockRec(slice.d, &fx.f.ctx, 0, 0, codedFlags, 0, fx.rec.get(), &r),
              Status::kOk);
    fx.ExpectSamplesInRecord(samples);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(codedFlags[i], 16) << i;
    // The reader stands right after the samples; the next offset bits are not yet counted.
    EXPECT_EQ(static_cast<size_t>(r.cur - r.base) * 8 + r.bitOffset, pcmEnd);
    EXPECT_EQ(DecodeEndOfSliceFlag(slice.d), 1);
}

// Where a PCM macroblock lands: its first luma line and the step between its lines.
struct PcmPlaceCase {
    const char* name;
    bool rowForm;  // StorePcmMacroblockFast, else StorePcmMacroblock
    uint8_t fieldPicture;
    uint8_t fieldAddressingPicture;  // decoder picture (row form) / decoder-owned buffer
    uint8_t fieldView;
    uint8_t bottom;
    uint8_t fieldMode;  // slice-context form: 2 for a field macroblock of an MBAFF frame
    uint32_t mbX, mbY;
    uint32_t firstLumaLine, firstChromaLine, step;
};

TEST(RecPcm, StoreAddressesFrameAndFieldMacroblocks) {
    const PcmPlaceCase cases[] = {
        {"row frame", true, 0, 1, 0, 0, 0, 1, 1, 16, 8, 1},
        {"row field flag without a field picture", true, 1, 0, 1, 1, 0, 1, 1, 16, 8, 1},
        {"row top field of a pair", true, 1, 1, 1, 0, 0, 2, 1, 32, 16, 2},
        {"row bottom field of a pair", true, 1, 1, 1, 1, 0, 0, 1, 33, 17, 2},
        {"row bottom field, single-field view", true, 1, 1, 0, 1, 0, 1, 2, 33, 17, 2},
        {"ctx frame", false, 0, 1, 0, 0, 0, 1, 1, 16, 8, 1},
        {"ctx bottom field of a pair", false, 1, 1, 1, 1, 0, 1, 1, 33, 17, 2},
        {"ctx MBAFF bottom field macroblock", false, 0, 1, 0, 1, 2, 1, 2, 33, 17, 2},
    };
    const std::vector<uint8_t> samples = PcmSamples();
    for (const PcmPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr uint32_t kStride = 64;
        std::vector<uint8_t> luma(kStride * 96, 7);
        std::vector<uint8_t> chroma(kStride * 48, 7);
        auto pic = std::make_unique<Picture>();
        PictureBuffer& pb = pic->pictureBuffer;
        pb.lumaOrigin = luma.data();
        pb.chromaOrigin = chroma.data();
        pb.lumaStride = pb.chromaStride = kStride;
        pb.fieldView = c.fieldView;
        pb.decoderOwned = c.fieldAddressingPicture;
        auto rec = std::make_unique<DecoderMbRecord>();
        auto ctx = std::make_unique<SliceMbContext>();
        alignas(16) MbCoeffLevels levels{};
        for (int i = 0; i < 384; ++i) {
            levels.level[kLumaLevels + i] = samples[i];
            rec->coeffLevels.level[kLumaLevels + i] = samples[i];
        }
        if (c.rowForm) {
            MbRowWork work{};
            work.currentPictureView = &pb;
            work.fieldPicture = c.fieldPicture;
            work.decoderPicture = c.fieldAddressingPicture;
            work.bottomFieldMb = c.bottom;
            rec->mbX = c.mbX;
            rec->mbY = c.mbY;
            StorePcmMacroblockFast(rec.get(), &work);
        } else {
            ctx->picture = pic.get();
            ctx->coeffLevels = &levels;
            ctx->fieldPic = c.fieldPicture;
            ctx->fieldMode = c.fieldMode;
            ctx->bottomField = c.bottom;
            ctx->mbX = c.mbX;
            ctx->mbY = c.mbY;
            // MBAFF pairs are placed by address: pair row mbY / 2, bottom macroblock odd.
            ctx->widthMbs = kStride / 16;
            ctx->mbAddr = c.fieldMode ? (c.mbY / 2) * 2 * ctx->widthMbs + 2 * c.mbX + c.bottom
                                      : c.mbY * ctx->widthMbs + c.mbX;
            StorePcmMacroblock(ctx.get());
        }
        // Every byte of both planes: the samples where they belong, the fill elsewhere.
        std::vector<uint8_t> wantLuma(luma.size(), 7);
        std::vector<uint8_t> wantChroma(chroma.size(), 7);
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t x = 0; x < 16; ++x) {
                wantLuma[(c.firstLumaLine + r * c.step) * kStride + 16 * c.mbX + x] =
                    samples[16 * r + x];
            }
        }
        for (uint32_t r = 0; r < 8; ++r) {
            for (uint32_t k = 0; k < 8; ++k) {
                const size_t at = (c.firstChromaLine + r * c.step) * kStride + 16 * c.mbX + 2 * k;
                wantChroma[at] = samples[256 + 8 * r + k];
                wantChroma[at + 1] = samples[320 + 8 * r + k];
            }
        }
        EXPECT_EQ(luma, wantLuma);
        EXPECT_EQ(chroma, wantChroma);
    }
}

}  // namespace
}  // namespace zx::test
