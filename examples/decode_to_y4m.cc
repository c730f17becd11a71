// Decodes an H.264 Annex B file to a YUV4MPEG2 file through the decompressor component, driven
// as a host media framework drives it: an image description carrying the stream's 'avcC'
// record, Initialize and Preflight once, then BeginBand and DecodeBand for each access unit in
// decoding order, and DrawBand and EndBand for each picture in display order.
//
//   usage: decode_to_y4m INPUT.264 OUTPUT.y4m
//
// A container would give the access units and their display order; here they are found in the
// byte stream (streams of frame pictures: a host hands both fields of a field pair over as one
// sample).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/dpb.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "decoder/component/decompressor.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/nal_dispatch.h"
#include "encoder/component/compressor_internal.h"
#include "host/image_description.h"
#include "host/pixel_buffer.h"

namespace host = zx::host;
using Bytes = std::vector<uint8_t>;

namespace {

// The NAL units of an Annex B byte stream, escaped as they stand in it.
std::vector<Bytes> NalUnits(const Bytes& s) {
    std::vector<Bytes> units;
    size_t start = 0;
    bool open = false;
    for (size_t i = 0; i <= s.size(); ++i) {
        const bool code = i + 2 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
        if (!code && i < s.size()) continue;
        if (open) {
            size_t end = std::min(i, s.size());
            while (end > start && s[end - 1] == 0) --end;
            if (end > start) units.emplace_back(s.begin() + start, s.begin() + end);
        }
        if (!code) break;
        start = i + 3;
        open = true;
        i += 2;
    }
    return units;
}

int Type(const Bytes& nal) { return nal[0] & 31; }

Bytes Unescaped(const Bytes& nal) {
    Bytes u = nal;
    u.resize(zx::RemoveEmulationPrevention(u.data(), static_cast<uint32_t>(u.size())));
    return u;
}

uint32_t FirstMbInSlice(const Bytes& nal) {
    const Bytes u = Unescaped(Bytes(nal.begin(), nal.begin() + std::min<size_t>(nal.size(), 16)));
    zx::BitReader r;
    zx::BitReaderInit(u.data(), static_cast<uint32_t>(u.size()), &r);
    zx::BitCursor c = zx::OpenCursor(r);
    (void)zx::ReadBits(c, 8);
    return zx::ReadUe(c);
}

struct AccessUnit {
    Bytes sample;  // its NAL units behind 4-byte big-endian lengths, as 'avcC' says below
    int64_t period = -1;  // IDR period and order count: its place in display order
    int32_t poc = 0;
};

// Access units: a new one at a delimiter, at SEI or a parameter set after a slice, or at a
// slice that starts a picture after a slice. Each gets the order count of its first slice.
std::vector<AccessUnit> AccessUnits(const std::vector<Bytes>& units) {
    std::vector<AccessUnit> aus;
    auto store = std::make_unique<zx::ParameterSetStore>();
    auto header = std::make_unique<zx::SliceHeader>();
    std::memset(store.get(), 0, sizeof(zx::ParameterSetStore));
    zx::DpbState poc{};
    int64_t period = 0;
    bool sliceSeen = false;
    for (const Bytes& u : units) {
        const int t = Type(u);
        const bool slice = t == 1 || t == 5;
        if (aus.empty() || t == 9 ||
            (sliceSeen && ((t >= 6 && t <= 8) || (slice && FirstMbInSlice(u) == 0)))) {
            aus.emplace_back();
            sliceSeen = false;
        }
        AccessUnit& au = aus.back();
        for (int shift = 24; shift >= 0; shift -= 8)
            au.sample.push_back(static_cast<uint8_t>(u.size() >> shift));
        au.sample.insert(au.sample.end(), u.begin(), u.end());
        Bytes v = Unescaped(u);
        const auto n = static_cast<uint32_t>(v.size());
        if (t == 7) (void)zx::ParseSpsNal(v.data(), n, store.get(), nullptr);
        if (t == 8) (void)zx::ParsePpsNal(v.data(), n, store.get(), nullptr);
        if (slice && !sliceSeen) {
            zx::PpsRecord* pps = nullptr;
            zx::SpsRecord* sps = nullptr;
            if (zx::ParseSliceHeaderNal(v.data(), n, store.get(), header.get(), 0, 0) ==
                    zx::Status::kOk &&
                zx::FindPps(store.get(), static_cast<uint32_t>(header->pic_parameter_set_id),
                            &pps) == zx::Status::kOk &&
                zx::FindSps(store.get(), static_cast<uint32_t>(pps->seq_parameter_set_id),
                            &sps) == zx::Status::kOk) {
                if (t == 5) {
                    ++period;
                    poc = zx::DpbState{};
                }
                if (zx::DpbComputePoc(sps, header.get(), &poc) == zx::Status::kOk) {
                    if (header->nal_ref_idc)
                        poc.prevRefFrameNum = static_cast<uint32_t>(header->frame_num);
                    au.period = period;
                    au.poc = poc.poc;
                }
            }
        }
        sliceSeen = sliceSeen || slice;
    }
    return aus;
}

// The 'avcC' record of the stream's first SPS and PPS, with 4-byte lengths (output framing 5),
// made by the library's builder from the units behind 4-byte start codes (input framing 0).
Bytes AvcConfig(const Bytes& sps, const Bytes& pps) {
    Bytes a = {0, 0, 0, 1}, b = {0, 0, 0, 1};
    a.insert(a.end(), sps.begin(), sps.end());
    b.insert(b.end(), pps.begin(), pps.end());
    uint8_t* record = nullptr;
    uint32_t length = 0;
    if (zx::BuildAvcConfigRecord(0, a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                 static_cast<uint32_t>(b.size()), 5, &record, &length) != 0)
        return {};
    Bytes r(record, record + length);
    host::XDMemDisposePtr(record);
    return r;
}

// One picture of the packed 4:2:2 '2vuy' buffer (Cb Y0 Cr Y1) as a y4m frame of 4:2:0 planes:
// the decoder repeats each 4:2:0 chroma row on two lines, so every other line holds them.
bool WriteFrame(FILE* out, const uint8_t* base, int32_t rowBytes, int32_t w, int32_t h) {
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    Bytes planes;
    planes.reserve(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) planes.push_back(base[y * rowBytes + 2 * x + 1]);
    for (int32_t offset : {0, 2})
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) planes.push_back(base[2 * y * rowBytes + 4 * x + offset]);
    return std::fputs("FRAME\n", out) >= 0 &&
           std::fwrite(planes.data(), 1, planes.size(), out) == planes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_to_y4m INPUT.264 OUTPUT.y4m\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes stream{std::istreambuf_iterator<char>(in), {}};
    const std::vector<Bytes> units = NalUnits(stream);
    Bytes sps, pps;
    for (const Bytes& u : units) {
        if (Type(u) == 7 && sps.empty()) sps = u;
        if (Type(u) == 8 && pps.empty()) pps = u;
    }
    if (sps.size() < 4 || pps.empty()) {
        std::fprintf(stderr, "%s: no parameter sets\n", argv[1]);
        return 1;
    }
    const std::vector<AccessUnit> aus = AccessUnits(units);
    std::vector<size_t> order;  // access units in display order
    for (size_t k = 0; k < aus.size(); ++k)
        if (aus[k].period >= 0) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return aus[a].period != aus[b].period ? aus[a].period < aus[b].period
                                              : aus[a].poc < aus[b].poc;
    });

    // The image description a demuxer makes for the track: its visible size and 'avcC'.
    zx::PictureFormat format{};
    const Bytes spsRbsp = Unescaped(sps);
    (void)zx::SpsNalToPictureFormat(spsRbsp.data(), static_cast<uint32_t>(spsRbsp.size()), &format);
    const int32_t width = format.cropRightEdge - format.cropLeft;
    const int32_t height = format.cropBottomEdge - format.cropTop;
    host::Handle desc = host::MakeImageDescription(host::FourCC("avc1"),
                                                   static_cast<int16_t>(width),
                                                   static_cast<int16_t>(height));
    const Bytes avcC = AvcConfig(sps, pps);
    host::Handle ext = nullptr;
    if (!desc || avcC.empty() ||
        host::XDMemPtrToHand(avcC.data(), &ext, static_cast<uint32_t>(avcC.size())) !=
            host::kNoErr ||
        host::ZXAddImageDescriptionExtension(desc, ext, host::FourCC("avcC")) != host::kNoErr) {
        std::fprintf(stderr, "the image description could not be made\n");
        return 1;
    }
    host::XDMemDisposeHandle(ext);

    // The dispatcher's instance block: page-aligned and zero-filled.
    const size_t blockBytes = (sizeof(zx::DecompressorInstance) + 4095) / 4096 * 4096;
    auto* inst = static_cast<zx::DecompressorInstance*>(std::aligned_alloc(4096, blockBytes));
    std::memset(inst, 0, blockBytes);
    host::ZXDecompressCapabilities caps{};
    caps.recordSize = sizeof caps;
    host::ZXFrameTime time{0x10000, 0};
    host::ZXDecompressParams params{};
    params.imageDescription = desc;
    params.capabilities = &caps;
    params.dstPixelFormat = host::kPixelFormat2vuy;
    params.accuracy = 1024;
    params.frameTime = &time;
    uint32_t doesGamma = 0;
    host::HostRef buffer = 0;
    int status = 0;
    if (zx::JVTDecoInitialize(inst, &caps) != 0 ||
        zx::JVTDecoRequestGammaLevel(inst, zx::kGamma2_2, zx::kGamma2_2, &doesGamma) != 0 ||
        zx::JVTDecoPreflight(inst, &params) != 0 ||
        host::YJPixelBufferCreate(params.dstWidth, params.dstHeight, host::kPixelFormat2vuy, 0, 0,
                                  &buffer) != host::kNoErr) {
        std::fprintf(stderr, "%s: the decompressor does not take this stream\n", argv[1]);
        status = 1;
    }

    FILE* out = status == 0 ? std::fopen(argv[2], "wb") : nullptr;
    if (status == 0 && !out) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        status = 1;
    }
    if (out) std::fprintf(out, "YUV4MPEG2 W%d H%d F25:1 Ip C420jpeg\n", width, height);
    std::vector<zx::FrameRecord> frames(aus.size());
    const auto record = [&](size_t k) {
        host::ZXDecompressRecord drp{};
        drp.baseAddr = host::YJPixelBufferGetBaseAddress(buffer);
        drp.rowBytes = static_cast<int32_t>(host::YJPixelBufferGetBytesPerRow(buffer));
        drp.pixelBuffer = buffer;
        drp.data = const_cast<uint8_t*>(aus[k].sample.data());
        drp.userDecompressRecord = &frames[k];
        return drp;
    };
    // A picture is drawn once every access unit up to it in display order has been decoded.
    size_t next = 0, pictures = 0;
    const auto draw = [&](size_t k) {
        host::ZXDecompressRecord drp = record(k);
        (void)zx::JVTDecoDrawBand(inst, &drp);
        if (frames[k].drawn &&
            !WriteFrame(out, drp.baseAddr, drp.rowBytes, params.bandRect.right - params.bandRect.left,
                        params.bandRect.bottom - params.bandRect.top))
            status = 1;
        pictures += frames[k].drawn;
        (void)zx::JVTDecoEndBand(inst, &drp);
    };
    for (size_t k = 0; status == 0 && k < aus.size(); ++k) {
        host::ImageDescriptionHeaderOf(desc)->dataSize = static_cast<uint32_t>(aus[k].sample.size());
        params.frameNumber = static_cast<uint32_t>(k + 1);
        host::ZXDecompressRecord drp = record(k);
        if (zx::JVTDecoBeginBand(inst, &params, &drp) == 0) (void)zx::JVTDecoDecodeBand(inst, &drp);
        for (; next < order.size() && order[next] <= k; ++next) draw(order[next]);
    }
    for (; status == 0 && next < order.size(); ++next) draw(order[next]);
    if (out && std::fclose(out) != 0) status = 1;
    std::fprintf(stderr, "decode_to_y4m: %zu pictures\n", pictures);

    zx::DecompressorInstanceRelease(inst);
    std::free(inst);
    host::YJPixelBufferRelease(buffer);
    host::XDMemDisposeHandle(desc);
    return status != 0 ? status : pictures > 0 ? 0 : 3;
}
