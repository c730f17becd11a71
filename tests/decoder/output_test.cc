// Output in display order: by frame id, by picture order count, release without drawing, and
// the decode-and-output call.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "bitstream/sei.h"
#include "decoder/mpt.h"
#include "decoder/picture_decoder.h"
#include "recon/deblock.h"
#include "tests/decoder/decoder_fixture.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zx264/sample_cutter.h"

namespace zx::test {
namespace {

std::vector<std::vector<Bytes>> Pictures() {
    std::vector<Bytes> units;
    for (Bytes& u : LoadNalUnits(DecoderDataPath("tiny_intra_32x32.264"))) {
        if (NalType(u) != 6) units.push_back(std::move(u));
    }
    return GroupPictures(units);
}

std::vector<Bytes> AllUnits(const std::vector<std::vector<Bytes>>& pictures) {
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(DecoderOutput, ByIdByOrderAndRelease) {
    const auto pictures = Pictures();
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);
    TestDecoder d(AllUnits(pictures));
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(d.Decode(i + 1, BuildSample(pictures[i], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
    }
    EXPECT_EQ(JVTLibDecoIsFrameReady(d.ctx(), 2), 1u);
    EXPECT_EQ(JVTLibDecoIsFrameReady(d.ctx(), 9), 0u);
    // A destination without a result word; then picture 2 released unseen.
    DecoderOutputDesc out{};
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 2, 1, &out, nullptr, 0, nullptr, 0, 1, 0),
              Status::kGeneral);
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 2, 1, nullptr, nullptr, 0, nullptr, 0, 1, 0),
              Status::kOk);
    EXPECT_EQ(d.Draw(3), reference[2]);
    EXPECT_EQ(d.Draw(1), reference[0]);
    // A frame already output can be asked for again.
    EXPECT_EQ(JVTLibDecoHasFrame(d.ctx(), 1), 0);
    EXPECT_EQ(JVTLibDecoHasFrame(d.ctx(), 42), -1);
    EXPECT_EQ(d.Draw(1), reference[0]);

    // Decode and output in one call.
    Bytes sample = BuildSample(pictures[3], kFramingAnnexB);
    std::vector<uint8_t> frame(64 * 32 + 16);
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    out = {};
    out.dstBase = base;
    out.dstRowBytes = 64;
    out.pixelFormat = kPixelFormat2vuy;
    int32_t written = 0;
    FrameTimeRecord time;
    InitFrameTimeRecord(&time);
    EXPECT_EQ(time.timeBudget, 2147483647);
    ASSERT_EQ(
        JVTLibDecoDecodeAndOutput(4, kFramingAnnexB, static_cast<uint32_t>(sample.size()), &time,
                                  sample.data(), d.ctx(), &out, &written, 0, nullptr, 0),
        Status::kOk);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(out.visibleWidth, 32);
    EXPECT_EQ(out.bottomEdge - out.cropTop, 32);
    EXPECT_EQ(Bytes(base, base + 64 * 32), reference[3]);
}

// In a field stream an odd frame id is refused when asked only for a second field that the
// draw of its first field's even id shows: of fields decoded one sample each (ids 2 and 3)
// the second is refused and stays waiting. Odd ids that no other draw shows are drawn as
// without the refusal: field pairs decoded from one sample (1, 5), a field without a partner
// (7), a pair split over two odd ids (9, 11) and a second field (13) that came after its
// first field (12) was drawn.
TEST(DecoderOutput, FieldStreamsRefuseOddIdsOfSecondFieldsWhenAsked) {
    ZX_NEEDS_SHARED();
    const std::vector<Bytes> units = LoadNalUnits(SharedStreamPath("field_pairs"));
    const auto fields = GroupPictures(units);
    ASSERT_GE(fields.size(), 12u);
    const auto pair = [&](size_t k) {
        std::vector<Bytes> both = fields[2 * k];
        both.insert(both.end(), fields[2 * k + 1].begin(), fields[2 * k + 1].end());
        return BuildSample(both, kFramingAnnexB);
    };
    const auto field = [&](size_t k) { return BuildSample(fields[k], kFramingAnnexB); };
    TestDecoder d(units);
    TestDecoder unrefused(units);
    const auto decode = [&](uint32_t id, const Bytes& sample) {
        for (TestDecoder* t : {&d, &unrefused})
            ASSERT_EQ(t->Decode(id, sample, kFramingAnnexB), Status::kOk) << id;
    };
    const auto partnerId = [&](uint32_t id) -> int64_t {
        for (const uint32_t parity : {0u, 1u}) {
            const Picture* p = DpbFindPicture(id, &d.ctx()->dpb, 0, 0, parity);
            if (p) return p->fieldPartner ? int64_t{p->fieldPartner->pictureId} : -1;
        }
        return -2;
    };
    decode(1, pair(0));
    decode(2, field(2));
    decode(3, field(3));
    decode(5, pair(2));
    decode(7, field(6));
    ASSERT_EQ(partnerId(7), -1);
    decode(9, field(8));
    decode(11, field(9));
    decode(12, field(10));
    ASSERT_NE(d.ctx()->fieldStreamSeen, 0);
    ASSERT_EQ(partnerId(3), 2);
    ASSERT_EQ(partnerId(11), 9);
    std::vector<uint8_t> frame(704 * 288);
    const auto draw = [&](TestDecoder& t, uint32_t id, uint32_t refuse, int32_t* written) {
        DecoderOutputDesc out{};
        out.dstBase = frame.data();
        out.dstRowBytes = 704;
        *written = 0;
        return JVTLibDecoOutputFrame(t.ctx(), id, 1, &out, written, 0, nullptr, 0, 1, refuse);
    };
    int32_t written = 0;
    EXPECT_EQ(draw(d, 3, 1, &written), static_cast<Status>(kStatusOddFieldId));
    EXPECT_EQ(written, 0);
    const Picture* second = DpbFindPicture(3, &d.ctx()->dpb, 0, 0, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->outputDone, 0);
    const auto same = [&](uint32_t id) {
        EXPECT_EQ(draw(unrefused, id, 0, &written), Status::kOk) << id;
        EXPECT_EQ(written, 1) << id;
        const std::vector<uint8_t> expected = frame;
        std::fill(frame.begin(), frame.end(), 0);
        EXPECT_EQ(draw(d, id, 1, &written), Status::kOk) << id;
        EXPECT_EQ(written, 1) << id;
        EXPECT_EQ(frame, expected) << id;
    };
    for (const uint32_t id : {1u, 5u, 7u, 9u, 11u, 12u}) same(id);
    decode(13, field(11));
    ASSERT_EQ(partnerId(13), 12);
    same(13);
    EXPECT_EQ(draw(d, 3, 0, &written), Status::kOk);
    EXPECT_EQ(written, 1);
}

// A draw by frame id that finds no picture of that id fails; asking for the next picture in
// display order when none waits does not.
TEST(DecoderOutput, ADrawOfAMissingPictureFails) {
    const auto pictures = Pictures();
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    TestDecoder d(all);
    ASSERT_EQ(d.Decode(1, BuildSample(pictures[0], kFramingAnnexB), kFramingAnnexB), Status::kOk);
    std::vector<uint8_t> frame(64 * 32);
    DecoderOutputDesc out{};
    out.dstBase = frame.data();
    out.dstRowBytes = 64;
    int32_t written = 7;
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 9, 1, &out, &written, 0, nullptr, 0, 1, 0),
              static_cast<Status>(kStatusPictureMissing));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 0, 0, &out, &written, 0, nullptr, 0, 1, 0),
              Status::kOk);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(JVTLibDecoOutputFrame(d.ctx(), 0, 0, &out, &written, 0, nullptr, 0, 1, 0),
              Status::kOk);
    EXPECT_EQ(written, 0);
}

// A frame of the own-plane road is packed at its draw: straight into the destination when its
// rows hold the visible width (at any alignment), else into its plane first, which is then
// copied (rows cut to the destination's row bytes) and serves a later draw as well.
TEST(DecoderOutput, FramesPackedAtTheDrawMatchAtEveryDestinationGeometry) {
    const auto pictures = Pictures();
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> reference = DecodeAll(pictures, kFramingAnnexB);
    TestDecoder d(AllUnits(pictures));
    struct Case {
        uint32_t rowBytes;
        size_t misalign;
    };
    const Case cases[] = {{64, 0}, {80, 1}, {48, 0}, {2, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(d.Decode(i + 1, BuildSample(pictures[i], kFramingAnnexB), kFramingAnnexB),
                  Status::kOk);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rowBytes);
        std::vector<uint8_t> frame(c.rowBytes * 32 + 32, 0xAA);
        uint8_t* base = frame.data() +
                        ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16) + c.misalign;
        DecoderOutputDesc out{};
        out.dstBase = base;
        out.dstRowBytes = c.rowBytes;
        out.pixelFormat = kPixelFormat2vuy;
        int32_t written = 0;
        ASSERT_EQ(JVTLibDecoOutputFrame(d.ctx(), i + 1, 1, &out, &written, 0, nullptr, 0, 1, 0),
                  Status::kOk);
        ASSERT_EQ(written, 1);
        const size_t bytes = std::min<size_t>(64, c.rowBytes);
        for (size_t r = 0; r < 32; ++r) {
            ASSERT_EQ(Bytes(base + r * c.rowBytes, base + r * c.rowBytes + bytes),
                      Bytes(reference[i].begin() + 64 * r, reference[i].begin() + 64 * r + bytes))
                << r;
        }
        ASSERT_EQ(JVTLibDecoHasFrame(d.ctx(), i + 1), 0);
        EXPECT_EQ(d.Draw(i + 1), reference[i]);
    }
}

// A stream coded without deblocking, each picture led by the private SEI with flag A only.
std::vector<std::vector<Bytes>> DeferredDeblockPictures(bool withPrivateSei) {
    uint8_t sei[32];
    const uint32_t n = WritePrivateSei(sei, 0, 1, 0);
    std::vector<Bytes> units;
    for (Bytes& u : LoadNalUnits(DecoderDataPath("nodeblock_64x48.264"))) {
        if (NalType(u) == 6) continue;
        if (withPrivateSei && (NalType(u) == 1 || NalType(u) == 5))
            units.emplace_back(sei + 4, sei + n);
        units.push_back(std::move(u));
    }
    return GroupPictures(units);
}

TEST(DecoderOutput, DeblockingDeferredToOutputMatchesDeblockingInTheLoop) {
    const auto pictures = DeferredDeblockPictures(true);
    ASSERT_EQ(pictures.size(), 4u);
    const std::vector<Bytes> unfiltered = DecodeAll(DeferredDeblockPictures(false), kFramingAnnexB);
    std::vector<Bytes> all;
    for (const auto& p : pictures) all.insert(all.end(), p.begin(), p.end());
    // Deblocked at output (no own planes), into an external target while decoding, and into
    // each picture's own plane while decoding.
    TestDecoder deferred(all);
    TestDecoder inLoop(all);
    TestDecoder ownPlane(all);
    const uint32_t rowBytes = 2 * 64;
    std::vector<uint8_t> target(rowBytes * 48 + 16);
    uint8_t* base = target.data() + ((16 - reinterpret_cast<uintptr_t>(target.data()) % 16) % 16);
    LoopFilterContext* lf = inLoop.ctx()->pictureDecoder->loopFilter;
    lf->outputBase = base;
    lf->outputStride = static_cast<int32_t>(rowBytes);
    bool changed = false;
    for (uint32_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes sample = BuildSample(pictures[i], kFramingAnnexB);
        ASSERT_EQ(deferred.DecodeSingle(i + 1, sample, kFramingAnnexB), Status::kOk);
        ASSERT_EQ(ownPlane.Decode(i + 1, sample, kFramingAnnexB), Status::kOk);
        std::fill(target.begin(), target.end(), 0);
        ASSERT_EQ(inLoop.DecodeSingle(i + 1, sample, kFramingAnnexB), Status::kOk);
        const Bytes drawn = deferred.Draw(i + 1);
        ASSERT_EQ(drawn.size(), rowBytes * 48);
        EXPECT_EQ(drawn, Bytes(base, base + rowBytes * 48));
        EXPECT_EQ(ownPlane.Draw(i + 1), drawn);
        // The output is deblocked; the pictures of the stream without the SEI are not.
        ASSERT_EQ(drawn.size(), unfiltered[i].size());
        changed |= drawn != unfiltered[i];
    }
    EXPECT_TRUE(changed);
    // The output filter lives with the picture decoder from its first use.
    EXPECT_NE(deferred.ctx()->pictureDecoder->outputLoopFilter, nullptr);
    EXPECT_EQ(inLoop.ctx()->pictureDecoder->outputLoopFilter, nullptr);
    EXPECT_EQ(ownPlane.ctx()->pictureDecoder->outputLoopFilter, nullptr);
}

// Packed rows of `width` pixels as planar 4:2:0 (chroma from every other row).
Bytes PlanarOf(const Bytes& packed, size_t width) {
    const size_t rows = packed.size() / (2 * width);
    Bytes planar;
    for (size_t r = 0; r < rows; ++r)
        for (size_t x = 0; x < width; ++x) planar.push_back(packed[2 * width * r + 2 * x + 1]);
    for (const size_t plane : {size_t{0}, size_t{2}})
        for (size_t r = 0; r < rows; r += 2)
            for (size_t x = 0; x < width / 2; ++x)
                planar.push_back(packed[2 * width * r + 4 * x + plane]);
    return planar;
}

// A draw with a planar destination: the planes of a frame packed at its draw go there when
// they fit, else the draw packs into the frame as without one; so does a picture whose packed
// plane was written while decoding (deblocking deferred to output by the private SEI).
TEST(DecoderOutput, PlanarDrawsTakeFinalPlanesAndPackOtherwise) {
    struct Stream {
        std::vector<std::vector<Bytes>> pictures;
        size_t width, rows;
        bool planar;
    };
    const Stream streams[] = {{Pictures(), 32, 32, true},
                              {DeferredDeblockPictures(true), 64, 48, false}};
    for (const Stream& s : streams) {
        const std::vector<Bytes> reference = DecodeAll(s.pictures, kFramingAnnexB);
        TestDecoder d(AllUnits(s.pictures));
        const uint32_t rowBytes = static_cast<uint32_t>(2 * s.width);
        for (uint32_t i = 0; i < s.pictures.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(d.Decode(i + 1, BuildSample(s.pictures[i], kFramingAnnexB), kFramingAnnexB),
                      Status::kOk);
            // The last picture's planar destination is one byte short.
            const size_t room = s.width * s.rows * 3 / 2 - (i + 1 == s.pictures.size() ? 1 : 0);
            Bytes planar(room + 8, 0xEE), frame(rowBytes * s.rows, 0xEE);
            DecoderOutputDesc out{};
            out.dstBase = frame.data();
            out.dstRowBytes = rowBytes;
            out.pixelFormat = kPixelFormat2vuy;
            out.planarBase = planar.data();
            out.planarBytes = room;
            int32_t written = 0;
            ASSERT_EQ(JVTLibDecoOutputFrame(d.ctx(), i + 1, 1, &out, &written, 0, nullptr, 0, 1, 0),
                      Status::kOk);
            ASSERT_EQ(written, 1);
            const bool planarExpected = s.planar && i + 1 < s.pictures.size();
            ASSERT_EQ(out.planarWritten, planarExpected ? 1 : 0);
            if (planarExpected) {
                EXPECT_EQ(Bytes(planar.begin(), planar.begin() + room),
                          PlanarOf(reference[i], s.width));
                EXPECT_EQ(Bytes(planar.begin() + room, planar.end()), Bytes(8, 0xEE));
                EXPECT_EQ(frame, Bytes(frame.size(), 0xEE));
            } else {
                EXPECT_EQ(frame, reference[i]);
                EXPECT_EQ(planar, Bytes(planar.size(), 0xEE));
            }
        }
    }
}

// A stream of the decoder's test data cut into samples as zxhost cuts it, with its MD5 list.
struct CutData {
    Bytes stream;
    zxhost::CutStream cut;
    std::vector<std::string> md5;
    Bytes Sample(size_t i) const {
        return Bytes(stream.begin() + static_cast<ptrdiff_t>(cut.samples[i].first),
                     stream.begin() + static_cast<ptrdiff_t>(cut.samples[i].second));
    }
};
CutData LoadCut(const std::string& name) {
    CutData d;
    d.stream = ReadFileBytes(DecoderDataPath(name + ".264"));
    d.cut = zxhost::CutWholeStream(d.stream.data(), d.stream.size());
    std::ifstream list(DecoderDataPath(name + ".md5"));
    for (std::string index, digest; list >> index >> digest;) d.md5.push_back(digest);
    return d;
}

// A decoder of the cut stream's parameter sets: one thread, or two slots of the multi-picture
// road; null on failure.
DecoderContext* CreateForCut(const zxhost::CutStream& cut, bool multiPicture) {
    DecoderConfig config{};
    config.threadCount = multiPicture ? 2 : 1;
    config.throttleThreshold = 1;
    if (multiPicture) {
        config.threadingType = kThreadingMultiPicture;
        config.maxNumberOfInflightPictures = 2;
    }
    const auto spsSize = static_cast<uint32_t>(cut.sps.size());
    const auto ppsSize = static_cast<uint32_t>(cut.pps.size());
    DecoderContext* ctx = nullptr;
    if (JVTLibDecoCreate(&ctx, cut.sps.data(), &spsSize, 1, cut.pps.data(), &ppsSize, 1, &config, 0,
                         0) != Status::kOk) {
        JVTLibDecoDispose(ctx);
        return nullptr;
    }
    return ctx;
}

// Pictures packed plainly are drawn from their final planes: frames of macroblock pairs on the
// multi-picture road as progressive frames are, and field pairs on every road. They go into the
// planar destination (a field pair's chroma rows as its frame holds them), their packed planes
// never written (each is a picture's worth of memory that only pictures packed while decoding
// touch); a second field takes no planes of its own, it shows its first field's.
TEST(DecoderOutput, PicturesPackedPlainlyDrawFromTheirPlanes) {
    struct Case {
        const char* stream;
        uint32_t width, height;
        bool multiPicture;
    };
    for (const Case& c :
         {Case{"mbaff_slices_352x288", 352, 288, true}, Case{"field_refs16_128x96", 128, 96, true},
          Case{"field_refs16_128x96", 128, 96, false}}) {
        SCOPED_TRACE(std::string(c.stream) + (c.multiPicture ? " mpt" : " single"));
        const CutData data = LoadCut(c.stream);
        const zxhost::CutStream& cut = data.cut;
        const std::vector<std::string>& md5 = data.md5;
        ASSERT_FALSE(data.stream.empty());
        ASSERT_EQ(md5.size(), cut.samples.size());
        ASSERT_EQ(cut.displayOrder.size(), cut.samples.size());
        DecoderContext* ctx = CreateForCut(cut, c.multiPicture);
        ASSERT_NE(ctx, nullptr);
        FrameTimeRecord time;
        InitFrameTimeRecord(&time);
        uint32_t secondFields = 0;
        for (size_t i = 0; i < cut.samples.size(); ++i) {
            Bytes sample = data.Sample(i);
            ASSERT_EQ(JVTLibDecoDecodeFrame(static_cast<uint32_t>(i + 1), kFramingAnnexB,
                                            static_cast<uint32_t>(sample.size()), &time,
                                            sample.data(), ctx, 0),
                      Status::kOk);
            if (c.multiPicture) continue;
            const DpbState* w = ctx->dpb.writeState;
            for (uint32_t k = 0; w && k < w->count; ++k) {
                const Picture* p = w->pictures[k];
                if (!p || !p->fieldFlag || !p->pictureBuffer.pairedSecond) continue;
                ++secondFields;
                EXPECT_EQ(p->pictureBuffer.buffer, nullptr) << "sample " << i;
                ASSERT_NE(p->fieldPartner, nullptr);
                EXPECT_EQ(p->pictureBuffer.lumaOrigin, p->fieldPartner->pictureBuffer.lumaOrigin);
            }
        }
        if (c.multiPicture) MptWaitIdle(ctx);
        if (!c.multiPicture && cut.fieldPair[0]) {
            EXPECT_GT(secondFields, 0u);
        }
        for (size_t k = 0; k < cut.displayOrder.size(); ++k) {
            SCOPED_TRACE(k);
            Bytes planar(c.width * c.height * 3 / 2, 0xEE), frame(2 * c.width * c.height, 0xEE);
            DecoderOutputDesc out{};
            out.dstBase = frame.data();
            out.dstRowBytes = 2 * c.width;
            out.pixelFormat = kPixelFormat2vuy;
            out.planarBase = planar.data();
            out.planarBytes = planar.size();
            out.planarFieldPair = cut.fieldPair[cut.displayOrder[k]] ? 1 : 0;
            int32_t written = 0;
            const auto id = static_cast<uint32_t>(cut.displayOrder[k] + 1);
            ASSERT_EQ(JVTLibDecoOutputFrame(ctx, id, 1, &out, &written, 0, nullptr, 0, 1, 0),
                      Status::kOk);
            ASSERT_EQ(written, 1);
            ASSERT_EQ(out.planarWritten, 1);
            EXPECT_EQ(zxhost::BytesMd5(planar), md5[k]);
            EXPECT_EQ(frame, Bytes(frame.size(), 0xEE));
        }
        for (uint32_t i = 0; i < ctx->picturePool.total; ++i) {
            const PackedPlane& plane = ctx->picturePool.all[i]->pictureBuffer.outputPlane;
            if (!plane.base) continue;
            EXPECT_TRUE(
                std::all_of(plane.base, plane.base + plane.bytes, [](uint8_t v) { return !v; }))
                << "pool picture " << i;
        }
        JVTLibDecoDispose(ctx);
    }
}

// A field pair drawn packed is packed at its draw, each field into its lines of the pair's
// plane, and gives the pictures the planar draw gives; a caller whose planar form is a frame's
// gets a field pair packed, never planar in another form.
TEST(DecoderOutput, FieldPairsPackAtTheirDraw) {
    const CutData data = LoadCut("field_refs16_128x96");
    const zxhost::CutStream& cut = data.cut;
    const std::vector<std::string>& md5 = data.md5;
    ASSERT_FALSE(data.stream.empty());
    ASSERT_EQ(md5.size(), cut.samples.size());
    constexpr uint32_t kWidth = 128, kHeight = 96;
    DecoderContext* ctx = CreateForCut(cut, false);
    ASSERT_NE(ctx, nullptr);
    for (size_t i = 0; i < cut.samples.size(); ++i) {
        Bytes sample = data.Sample(i);
        ASSERT_EQ(JVTLibDecoDecodeFrame(static_cast<uint32_t>(i + 1), kFramingAnnexB,
                                        static_cast<uint32_t>(sample.size()), nullptr,
                                        sample.data(), ctx, 0),
                  Status::kOk);
    }
    for (size_t k = 0; k < cut.displayOrder.size(); ++k) {
        SCOPED_TRACE(k);
        const size_t index = cut.displayOrder[k];
        Bytes planar(kWidth * kHeight * 3 / 2, 0xEE), frame(2 * kWidth * kHeight, 0xEE);
        DecoderOutputDesc out{};
        out.dstBase = frame.data();
        out.dstRowBytes = 2 * kWidth;
        out.pixelFormat = kPixelFormat2vuy;
        out.planarBase = planar.data();
        out.planarBytes = planar.size();
        out.planarFieldPair = 0;  // asks for frames only
        int32_t written = 0;
        ASSERT_EQ(JVTLibDecoOutputFrame(ctx, static_cast<uint32_t>(index + 1), 1, &out, &written, 0,
                                        nullptr, 0, 1, 0),
                  Status::kOk);
        ASSERT_EQ(written, 1);
        EXPECT_EQ(out.planarWritten, cut.fieldPair[index] ? 0 : 1);
        if (out.planarWritten) continue;
        EXPECT_EQ(planar, Bytes(planar.size(), 0xEE));
        EXPECT_EQ(zxhost::PictureMd5From2vuy(frame.data(), 2 * kWidth, kWidth, kHeight, true),
                  md5[k]);
    }
    JVTLibDecoDispose(ctx);
}

}  // namespace
}  // namespace zx::test
