// Alpha-plane stream generator.
#include "tests/support/alpha_stream.h"

#include <cstring>
#include <memory>
#include <random>

#include "bitstream/bit_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "bitstream/slice_header.h"

namespace zx::test {
namespace {

// AuxiliarySlice puts this type into the header byte of a unit first written as an ordinary slice.
constexpr uint8_t kNalAuxiliarySlice = 19;

// A NAL unit written into a scratch buffer large enough for any unit made here.
class UnitWriter {
public:
    // The writer points into buf_, so the vector must never be resized, and a copied UnitWriter
    // would still write into the original's buffer.
    explicit UnitWriter(size_t bytes) : buf_(bytes + 64, 0) { BitWriterInit(buf_.data(), &w_); }
    BitWriter* writer() { return &w_; }
    BitWriter& w() { return w_; }
    // After rbsp_trailing_bits: the unit's bytes.
    NalBytes Bytes() const { return NalBytes(buf_.begin(), buf_.begin() + (w_.cur - buf_.data())); }

private:
    std::vector<uint8_t> buf_;
    BitWriter w_{};
};

// Starts a local copy of the writer's state, as the library's writers do.
struct Bits {
    // The target is stale until the destructor copies the state back. The Bits scope must
    // therefore close before WriteRbspTrailingBits uses the same writer.
    explicit Bits(BitWriter* target) : t(target), w(*target) { FlushPending(w); }
    ~Bits() { *t = w; }
    BitWriter* t;
    BitWriter w;
};

SpsRecord MakeSps(const AlphaStreamConfig& c) {
    SpsRecord s{};
    s.profile_idc = 66;
    s.level_idc = 30;
    s.chroma_format_idc = 1;
    // Gives a 4-bit frame_num, which is why MakeAlphaStream wraps its counter at 16.
    s.log2_max_frame_num_minus4 = 0;
    // Type 2 makes output order equal decode order, so alpha planes stored in decode order are
    // also in display order.
    s.pic_order_cnt_type = 2;
    s.num_ref_frames = 1;
    s.pic_width_in_mbs_minus1 = c.widthMbs - 1;
    s.pic_height_in_map_units_minus1 = c.heightMbs - 1;
    s.frame_mbs_only_flag = 1;
    s.direct_8x8_inference_flag = 1;
    s.frame_cropping_flag = c.cropTop > 0 || c.cropBottom > 0 ? 1 : 0;
    s.frame_crop_top_offset = c.cropTop;
    s.frame_crop_bottom_offset = c.cropBottom;
    s.aux_format_idc = 1;
    s.bit_depth_aux_minus8 = 0;
    s.alpha_opaque_value = 255;
    s.alpha_transparent_value = 0;
    return s;
}

PpsRecord MakePps() {
    PpsRecord p{};
    return p;  // id 0, SPS 0, CAVLC, one reference, QP 26, deblocking on
}

// Intra 16x16 prediction mode usable at (x, y) in a one-slice picture: 0 vertical, 1
// horizontal, 2 DC, 3 plane.
uint32_t PickIntra16Mode(std::mt19937& rng, int x, int y) {
    // DC needs no neighbours, so it is the only choice at (0, 0). The other modes need the row
    // above, the column to the left, or both. One random number is drawn even when there is a
    // single choice.
    std::vector<uint32_t> modes = {2};
    if (y > 0) modes.push_back(0);
    if (x > 0) modes.push_back(1);
    if (x > 0 && y > 0) modes.push_back(3);
    return modes[rng() % modes.size()];
}

// Chroma intra mode: 0 DC, 1 horizontal, 2 vertical, 3 plane.
uint32_t PickChromaMode(std::mt19937& rng, int x, int y) {
    // Horizontal and vertical have swapped numbers compared with the luma modes above.
    std::vector<uint32_t> modes = {0};
    if (x > 0) modes.push_back(1);
    if (y > 0) modes.push_back(2);
    if (x > 0 && y > 0) modes.push_back(3);
    return modes[rng() % modes.size()];
}

// The prediction part of an I_16x16 macroblock without AC or chroma residual and its
// Intra16x16DCLevel block: either no coefficient or one trailing +-1 at the DC position. The
// neighbours' coefficient counts are 0 or 1, so nC is below 2 and coeff_token takes the
// first table of H.264 Table 9-5.
void PutIntra16x16(BitWriter& w, std::mt19937& rng, int x, int y, uint32_t mbTypeBase, int* qp) {
    const uint32_t mode = PickIntra16Mode(rng, x, y);
    PutUe(w, mbTypeBase + 1 + mode);  // I_16x16_<mode>_0_0
    PutUe(w, PickChromaMode(rng, x, y));
    // A step of -3 to 3, dropped when it would leave 16 to 40: from 39, +3 becomes 0 and the QP
    // stays 39. The result goes back through qp because mb_qp_delta is relative to the previous
    // macroblock.
    int delta = static_cast<int>(rng() % 7) - 3;
    if (*qp + delta < 16 || *qp + delta > 40) delta = 0;
    *qp += delta;
    PutSe(w, delta);
    if (rng() % 3 == 0) {
        PutBits(w, 1, 1);  // TotalCoeff 0
    } else {
        // The whole block is the bits 01, the sign, then 1; a sign bit of 1 means -1.
        PutBits(w, 2, 1);          // TotalCoeff 1, TrailingOnes 1
        PutBits(w, 1, rng() & 1);  // trailing_ones_sign_flag
        PutBits(w, 1, 1);          // total_zeros 0
    }
}

Status WriteHeader(SliceHeader* h, const SpsRecord& sps, const PpsRecord& pps, bool idr,
                   int32_t sliceType, uint32_t frameNum, uint32_t idrId, BitWriter* w) {
    // Fields not set below must be zero, since the caller's header arrives uninitialised in
    // meaning and the writer reads it whole.
    std::memset(h, 0, sizeof(*h));
    h->slice_type = sliceType;
    h->frame_num = static_cast<int32_t>(frameNum);
    h->idr_pic_id = static_cast<int32_t>(idrId);
    return WriteSliceHeader(h, &sps, &pps, idr ? 5 : 1, 1, w);
}

NalBytes PrimarySlice(const SpsRecord& sps, const PpsRecord& pps, const AlphaStreamConfig& c,
                      std::mt19937& rng, bool idr, uint32_t frameNum, uint32_t idrId) {
    const int mbs = c.widthMbs * c.heightMbs;
    // Macroblocks here take a few bytes at most, so 64 each leaves ample room.
    UnitWriter u(static_cast<size_t>(mbs) * 64 + 256);
    auto h = std::make_unique<SliceHeader>();
    if (WriteHeader(h.get(), sps, pps, idr, idr ? 7 : 5, frameNum, idrId, u.writer()) !=
        Status::kOk) {
        return {};
    }
    // Must equal the slice QP that MakePps and the zeroed header give, or the range check in
    // PutIntra16x16 would follow a different QP than the decoder.
    int qp = 26;
    {
        Bits b(u.writer());
        BitWriter& w = b.w;
        // CAVLC P slices send a skip count before each coded macroblock, even when it is 0. Two
        // skips and then a coded macroblock give a 2 followed by its mb_type.
        uint32_t skipRun = 0;
        for (int a = 0; a < mbs; ++a) {
            const int x = a % c.widthMbs, y = a / c.widthMbs;
            if (idr) {
                PutIntra16x16(w, rng, x, y, 0, &qp);
                continue;
            }
            const uint32_t pick = rng() % 8;
            if (pick < 3) {
                ++skipRun;  // P_Skip
                continue;
            }
            PutUe(w, skipRun);
            skipRun = 0;
            if (pick == 7) {
                PutIntra16x16(w, rng, x, y, 5, &qp);
                continue;
            }
            PutUe(w, 0);  // P_L0_16x16, one reference: no ref_idx
            // Horizontal, then vertical vector difference, -6 to 6 quarter samples. They add to
            // the predicted vector, so the vectors themselves can grow larger.
            PutSe(w, static_cast<int32_t>(rng() % 13) - 6);
            PutSe(w, static_cast<int32_t>(rng() % 13) - 6);
            // With pattern 0 no mb_qp_delta follows, so qp keeps its value.
            PutUe(w, 0);  // coded_block_pattern 0 (inter code number 0)
        }
        // Skips at the end of the picture still need their count; after a final coded macroblock
        // the slice data simply ends, so no 0 is written.
        if (skipRun) PutUe(w, skipRun);
    }
    WriteRbspTrailingBits(u.writer());
    return u.Bytes();
}

// The auxiliary coded picture: slice syntax of the primary picture's IDR status, I_PCM
// macroblocks of luma only (ChromaArrayType 0).
NalBytes AuxiliarySlice(const SpsRecord& sps, const PpsRecord& pps, const AlphaStreamConfig& c,
                        std::mt19937& rng, bool idr, uint32_t frameNum, uint32_t idrId,
                        NalBytes* plane) {
    const int mbs = c.widthMbs * c.heightMbs;
    const int width = 16 * c.widthMbs;
    // Each macroblock needs 256 sample bytes plus at most 3 for mb_type and alignment.
    UnitWriter u(static_cast<size_t>(mbs) * 300 + 256);
    auto h = std::make_unique<SliceHeader>();
    if (WriteHeader(h.get(), sps, pps, idr, 7, frameNum, idrId, u.writer()) != Status::kOk) {
        return {};
    }
    plane->assign(static_cast<size_t>(width) * 16 * c.heightMbs, 0);
    {
        Bits b(u.writer());
        BitWriter& w = b.w;
        for (int a = 0; a < mbs; ++a) {
            const int x = a % c.widthMbs, y = a / c.widthMbs;
            PutUe(w, 25);  // I_PCM
            while (!WriterAligned(w)) PutBits(w, 1, 0);
            const uint32_t style = rng() % 4;
            for (int i = 0; i < 256; ++i) {
                uint8_t v;
                if (style == 0) {
                    // Runs that need emulation prevention: 00 00 00, 00 00 01, 00 00 03.
                    static constexpr uint8_t kRun[] = {0, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0, 2};
                    // The pattern restarts in each macroblock.
                    v = kRun[i % 12];
                } else if (style == 1) {
                    // Equals i, so values rise by 1 along a row and by 16 down a column.
                    v = static_cast<uint8_t>(16 * (i / 16) + (i % 16));  // ramp
                } else {
                    v = static_cast<uint8_t>(rng());
                }
                // The same value goes into the expected plane in raster order. With width 64, x =
                // 1, y = 0 and i = 17, it lands at row 1, column 17, index 81.
                PutBits(w, 8, v);
                (*plane)[static_cast<size_t>(16 * y + i / 16) * width + 16 * x + i % 16] = v;
            }
        }
    }
    WriteRbspTrailingBits(u.writer());
    NalBytes unit = u.Bytes();
    // Keeps the top three bits, including nal_ref_idc, and replaces the type: 0x25 becomes 0x33.
    unit[0] = static_cast<uint8_t>((unit[0] & 0xE0) | kNalAuxiliarySlice);
    return unit;
}

NalBytes Escaped(const NalBytes& nal, uint32_t framing) {
    // Escaping adds at most one byte per two, so doubling plus 8 also covers the start code or
    // length.
    std::vector<uint8_t> out(8 + nal.size() * 2);
    const uint32_t n =
        PackNalUnit(out.data(), nal.data(), static_cast<uint32_t>(nal.size()), framing);
    out.resize(n);
    return out;
}

}  // namespace

// Writes the parameter sets once, then a primary and an auxiliary slice per entry of types. One
// generator feeds every picture in turn, so an added or removed draw changes all content after it.
AlphaStream MakeAlphaStream(const AlphaStreamConfig& c) {
    AlphaStream s;
    const SpsRecord sps = MakeSps(c);
    const PpsRecord pps = MakePps();
    {
        UnitWriter u(4096);
        if (WriteSps(&sps, u.writer()) != Status::kOk) return s;
        s.sps = u.Bytes();
    }
    {
        UnitWriter u(256);
        if (WriteSpsExtension(&sps, u.writer()) != Status::kOk) return s;
        s.spsExtension = u.Bytes();
    }
    {
        UnitWriter u(256);
        if (WritePps(&pps, 0, static_cast<uint32_t>(sps.profile_idc), u.writer()) != Status::kOk)
            return s;
        s.pps = u.Bytes();
    }
    s.codedWidth = 16 * c.widthMbs;
    s.codedHeight = 16 * c.heightMbs;
    s.cropTop = 2 * c.cropTop;
    s.visibleHeight = s.codedHeight - 2 * (c.cropTop + c.cropBottom);
    std::mt19937 rng(c.seed);
    uint32_t frameNum = 0, idrId = 0;
    for (size_t i = 0; i < c.types.size(); ++i) {
        // The first picture is IDR whatever its letter; later letters other than 'I' give P
        // pictures.
        const bool idr = c.types[i] == 'I' || i == 0;
        if (idr) {
            frameNum = 0;
            // Consecutive IDR pictures need different idr_pic_id values. The default types give
            // frame_num 0, 1, 2, 3, 0, 1 and idrId 0 up to the second 'I', then 1.
            if (i) ++idrId;
        }
        std::vector<NalBytes> au;
        if (i == 0) au = {s.sps, s.spsExtension, s.pps};
        NalBytes primary = PrimarySlice(sps, pps, c, rng, idr, frameNum, idrId);
        NalBytes plane;
        NalBytes aux = AuxiliarySlice(sps, pps, c, rng, idr, frameNum, idrId, &plane);
        if (primary.empty() || aux.empty()) return AlphaStream{};
        au.push_back(primary);
        // The auxiliary slice is generated even when left out, so the random sequence and the
        // primary slices match in both variants.
        if (c.auxiliary) au.push_back(aux);
        s.units.push_back(au);
        s.alpha.push_back(plane);
        frameNum = (frameNum + 1) % 16;
    }
    return s;
}

// Each unit is escaped separately, then joined; i must be below units.size().
NalBytes AlphaSample(const AlphaStream& s, size_t i, uint32_t framing) {
    NalBytes out;
    for (const NalBytes& u : s.units[i]) {
        const NalBytes e = Escaped(u, framing);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

NalBytes AlphaAnnexBStream(const AlphaStream& s) {
    NalBytes out;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const NalBytes e = AlphaSample(s, i, kFramingAnnexB);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

NalBytes AlphaSpsWithExtension(const AlphaStream& s) {
    // The extension keeps its own header byte, with no start code or length between the two units,
    // and nothing is escaped here.
    NalBytes out = s.sps;
    out.insert(out.end(), s.spsExtension.begin(), s.spsExtension.end());
    return out;
}

}  // namespace zx::test
