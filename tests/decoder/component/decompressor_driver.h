// A host for the decompressor component in tests: an image description with an 'avcC' from
// a stream's first SPS and PPS, the stream cut into access units as a demuxer would, the
// display order a container would know, and the dispatcher's calls: Initialize, the gamma
// request, Preflight, then per frame BeginBand and DecodeBand, drawing every frame whose turn
// in display order has come (DrawBand, EndBand).
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/dpb.h"
#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/ps_writer.h"
#include "decoder/component/decompressor.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/component/fork_road.h"
#include "decoder/nal_dispatch.h"
#include "host/image_description.h"
#include "host/ipc.h"
#include "host/pixel_buffer.h"
#include "tests/decoder/decoder_fixture.h"
#include "tools/zx264/picture_md5.h"

namespace zx::test {

struct HostStream {
    Bytes sps, pps;                    // first of each, escaped as in the stream
    std::vector<Bytes> samples;        // one access unit each, in the stream's framing
    std::vector<size_t> displayOrder;  // access-unit indexes in display order
    std::vector<bool> fieldPictures;   // per sample: it holds fields, drawn into alternate lines
    int32_t visibleWidth = 0, visibleHeight = 0;
};

inline uint32_t FirstMbOfSlice(const Bytes& unit) {
    Bytes head = Unescape(Bytes(unit.begin(), unit.begin() + std::min<size_t>(unit.size(), 16)));
    BitReader r;
    BitReaderInit(head.data(), static_cast<uint32_t>(head.size()), &r);
    BitCursor c = OpenCursor(r);
    (void)ReadBits(c, 8);
    return ReadUe(c);
}

// Access units: a new one at an access-unit delimiter, at SEI or a parameter set after a
// slice, or at a slice that starts a picture after a slice.
inline std::vector<std::vector<Bytes>> SplitIntoAccessUnits(const std::vector<Bytes>& units) {
    std::vector<std::vector<Bytes>> aus;
    bool sliceSeen = false;
    for (const Bytes& u : units) {
        const int t = NalType(u);
        const bool slice = t == 1 || t == 5;
        const bool starts =
            aus.empty() || t == 9 ||
            (sliceSeen && ((t >= 6 && t <= 8) || (slice && FirstMbOfSlice(u) == 0)));
        if (starts) {
            aus.emplace_back();
            sliceSeen = false;
        }
        aus.back().push_back(u);
        sliceSeen = sliceSeen || slice;
    }
    return aus;
}

// Access units as a demuxer hands them over: a first field's unit together with the next
// when that holds the opposite field of the same frame. *fields tells, per unit, whether it
// holds field pictures.
inline std::vector<std::vector<Bytes>> MergeFieldPairs(std::vector<std::vector<Bytes>> aus,
                                                       std::vector<bool>* fields) {
    auto store = std::make_unique<ParameterSetStore>();
    auto header = std::make_unique<SliceHeader>();
    std::memset(store.get(), 0, sizeof(ParameterSetStore));
    struct Field {
        bool field = false;
        int32_t bottom = 0, frameNum = 0;
    };
    const auto firstField = [&](const std::vector<Bytes>& au) {
        Field f;
        for (const Bytes& raw : au) {
            Bytes u = Unescape(raw);
            const auto n = static_cast<uint32_t>(u.size());
            const int t = NalType(u);
            if (t == 7) (void)ParseSpsNal(u.data(), n, store.get(), nullptr);
            if (t == 8) (void)ParsePpsNal(u.data(), n, store.get(), nullptr);
            if ((t == 1 || t == 5) && !f.field &&
                ParseSliceHeaderNal(u.data(), n, store.get(), header.get(), 0, 0) == Status::kOk) {
                f = {header->field_pic_flag != 0, header->bottom_field_flag, header->frame_num};
                if (!f.field) break;
            }
        }
        return f;
    };
    std::vector<std::vector<Bytes>> out;
    for (size_t k = 0; k < aus.size(); ++k) {
        const Field a = firstField(aus[k]);
        out.push_back(std::move(aus[k]));
        fields->push_back(a.field);
        if (!a.field || k + 1 == aus.size()) continue;
        const Field b = firstField(aus[k + 1]);
        if (b.field && b.bottom != a.bottom && b.frameNum == a.frameNum) {
            out.back().insert(out.back().end(), aus[k + 1].begin(), aus[k + 1].end());
            ++k;
        }
    }
    return out;
}

// (IDR period, picture order count) of each access unit's first slice, ordered.
inline std::vector<size_t> DisplayOrderOf(const std::vector<std::vector<Bytes>>& aus) {
    auto store = std::make_unique<ParameterSetStore>();
    auto header = std::make_unique<SliceHeader>();
    DpbState state{};
    std::memset(store.get(), 0, sizeof(ParameterSetStore));
    struct Key {
        int period, poc;
        size_t index;
    };
    std::vector<Key> keys;
    int period = 0;
    for (size_t a = 0; a < aus.size(); ++a) {
        for (const Bytes& raw : aus[a]) {
            Bytes u = Unescape(raw);
            const auto n = static_cast<uint32_t>(u.size());
            const int t = NalType(u);
            if (t == 7) (void)ParseSpsNal(u.data(), n, store.get(), nullptr);
            if (t == 8) (void)ParsePpsNal(u.data(), n, store.get(), nullptr);
            if (t != 1 && t != 5) continue;
            SpsRecord* sps = nullptr;
            PpsRecord* pps = nullptr;
            if (ParseSliceHeaderNal(u.data(), n, store.get(), header.get(), 0, 0) != Status::kOk ||
                FindPps(store.get(), static_cast<uint32_t>(header->pic_parameter_set_id), &pps) !=
                    Status::kOk ||
                !pps ||
                FindSps(store.get(), static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) !=
                    Status::kOk ||
                !sps) {
                break;
            }
            if (t == 5) {
                ++period;
                state = DpbState{};
            }
            if (DpbComputePoc(sps, header.get(), &state) == Status::kOk) {
                if (header->nal_ref_idc)
                    state.prevRefFrameNum = static_cast<uint32_t>(header->frame_num);
                keys.push_back({period, state.poc, a});
            }
            break;
        }
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
        return x.period != y.period ? x.period < y.period : x.poc < y.poc;
    });
    std::vector<size_t> order;
    for (const Key& k : keys) order.push_back(k.index);
    return order;
}

inline HostStream HostStreamOf(const std::vector<Bytes>& units, uint32_t framing) {
    HostStream s;
    for (const Bytes& u : units) {
        if (NalType(u) == 7 && s.sps.empty()) s.sps = u;
        if (NalType(u) == 8 && s.pps.empty()) s.pps = u;
    }
    const auto aus = MergeFieldPairs(SplitIntoAccessUnits(units), &s.fieldPictures);
    for (const auto& au : aus) s.samples.push_back(BuildSample(au, framing));
    s.displayOrder = DisplayOrderOf(aus);
    PictureFormat f{};
    const Bytes sps = Unescape(s.sps);
    if (SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &f) == Status::kOk) {
        s.visibleWidth = f.cropRightEdge - f.cropLeft;
        s.visibleHeight = f.cropBottomEdge - f.cropTop;
    }
    return s;
}

inline HostStream LoadHostStream(const std::string& path, uint32_t framing) {
    return HostStreamOf(LoadNalUnits(path), framing);
}

// A 1920 x 1088 frame SPS with left and bottom crop offsets (in chroma units).
inline SpsRecord Sps1088(int32_t cropLeft, int32_t cropBottom) {
    SpsRecord s{};
    s.profile_idc = 77;
    s.level_idc = 40;
    s.chroma_format_idc = 1;
    s.pic_order_cnt_type = 2;
    s.num_ref_frames = 1;
    s.pic_width_in_mbs_minus1 = 119;
    s.pic_height_in_map_units_minus1 = 67;
    s.frame_mbs_only_flag = 1;
    s.direct_8x8_inference_flag = 1;
    s.frame_cropping_flag = 1;
    s.frame_crop_left_offset = cropLeft;
    s.frame_crop_bottom_offset = cropBottom;
    return s;
}

// The SPS as an escaped NAL unit.
inline Bytes SpsUnitOf(const SpsRecord& sps) {
    Bytes rbsp(4096), escaped(8192);
    BitWriter w;
    BitWriterInit(rbsp.data(), &w);
    if (WriteSps(&sps, &w) != Status::kOk) return {};
    const uint32_t n =
        NalToAnnexB(rbsp.data(), static_cast<uint32_t>(w.cur - rbsp.data()), escaped.data());
    return Bytes(escaped.begin() + 4, escaped.begin() + n);
}

// An 'avcC' record with one SPS and one PPS and 4-byte lengths.
inline Bytes MakeAvcC(const Bytes& sps, const Bytes& pps) {
    Bytes r = {1,
               sps.size() > 1 ? sps[1] : uint8_t{0},
               sps.size() > 2 ? sps[2] : uint8_t{0},
               sps.size() > 3 ? sps[3] : uint8_t{0},
               0xFF,
               0xE1};
    const auto put = [&r](const Bytes& u) {
        r.push_back(static_cast<uint8_t>(u.size() >> 8));
        r.push_back(static_cast<uint8_t>(u.size()));
        r.insert(r.end(), u.begin(), u.end());
    };
    put(sps);
    r.push_back(1);
    put(pps);
    return r;
}

inline host::HostStatus AddExtension(host::Handle desc, const Bytes& payload, uint32_t type) {
    host::Handle h = nullptr;
    if (host::XDMemPtrToHand(payload.data(), &h, static_cast<uint32_t>(payload.size())) !=
        host::kNoErr) {
        return host::kMemFullErr;
    }
    const host::HostStatus s = host::ZXAddImageDescriptionExtension(desc, h, type);
    host::XDMemDisposeHandle(h);
    return s;
}

inline host::Handle MakeStreamDescription(uint32_t codecType, int32_t w, int32_t h,
                                          const Bytes& avcC) {
    host::Handle desc =
        host::MakeImageDescription(codecType, static_cast<int16_t>(w), static_cast<int16_t>(h));
    if (desc && AddExtension(desc, avcC, host::FourCC("avcC")) != host::kNoErr) {
        host::XDMemDisposeHandle(desc);
        return nullptr;
    }
    return desc;
}

// The visible picture at the top left of a '2vuy' buffer, hashed as the corpus lists are.
inline std::string Md5Of2vuy(const uint8_t* base, uint32_t rowBytes, int32_t w, int32_t h) {
    return zxhost::PictureMd5From2vuy(base, rowBytes, w, h);
}

struct HostOptions {
    bool streamer = false;      // feed samples through the data-loading callback
    bool frameOptions = false;  // every frame gets decompression frame options
    int32_t firstUsage = -1;    // 'usag' in the first frame's options, -1 none
    bool fork = false;          // the _ForkH264 band entry points and a helper
    const ForkRoadSettings* forkSettings = nullptr;  // null: the road's defaults
};

// Plays the host for one stream. The instance block is page-aligned and zero-filled, as the
// dispatcher allocates it; for the out-of-process road it lies in shared memory, and the
// dispatcher sets the client's process id.
class ComponentHost {
public:
    ComponentHost(const HostStream& s, uint32_t codecType, HostOptions opt = {})
        : stream_(s), opt_(opt) {
        if (opt.fork) {
            inst_ = static_cast<DecompressorInstance*>(
                host::SharedBlockAlloc(sizeof(DecompressorInstance)));
            inst_->clientPid = static_cast<int32_t>(getpid());
            if (opt.forkSettings) configured_ = ForkRoadConfigure(inst_, *opt.forkSettings);
        } else {
            inst_ = static_cast<DecompressorInstance*>(std::aligned_alloc(4096, 16384));
            std::memset(inst_, 0, 16384);
        }
        desc_ = MakeStreamDescription(codecType, s.visibleWidth, s.visibleHeight,
                                      MakeAvcC(s.sps, s.pps));
    }
    ~ComponentHost() {
        DecompressorInstanceRelease(inst_);
        if (opt_.fork) {
            host::SharedBlockFree(inst_);
        } else {
            std::free(inst_);
        }
        for (host::HostRef r : options_) host::ZXDecompressionFrameOptionsRelease(r);
        host::YJPixelBufferRelease(buffer_);
        host::XDMemDisposeHandle(desc_);
    }
    ComponentHost(const ComponentHost&) = delete;
    ComponentHost& operator=(const ComponentHost&) = delete;

    DecompressorInstance* instance() { return inst_; }
    host::Handle description() { return desc_; }
    host::ZXDecompressCapabilities& caps() { return caps_; }
    host::ZXDecompressParams& params() { return params_; }
    std::vector<FrameRecord>& frames() { return frames_; }
    host::HostRef buffer() const { return buffer_; }

    int16_t Start() {
        caps_.recordSize = sizeof(caps_);
        if (int16_t s = JVTDecoInitialize(inst_, &caps_); s) return s;
        uint32_t doesGamma = 0;
        (void)JVTDecoRequestGammaLevel(inst_, kGamma2_2, kGamma2_2, &doesGamma);
        params_.imageDescription = desc_;
        params_.capabilities = &caps_;
        params_.dstPixelFormat = host::kPixelFormat2vuy;
        params_.accuracy = 1024;
        params_.frameTime = &time_;
        if (int16_t s = JVTDecoPreflight(inst_, &params_); s) return s;
        const uint32_t format =
            caps_.wantedPixelSize == 32 ? host::kPixelFormat32Argb : host::kPixelFormat2vuy;
        // The host offers what the component asked for: 32-bit ARGB on the alpha road.
        params_.dstPixelFormat = format;
        if (host::YJPixelBufferCreate(params_.dstWidth, params_.dstHeight, format, 0, 0,
                                      &buffer_) != host::kNoErr) {
            return host::kMemFullErr;
        }
        frames_.assign(stream_.samples.size(), FrameRecord{});
        return 0;
    }

    // BeginBand and DecodeBand of frame k (frame number k + 1).
    int16_t BeginAndDecode(size_t k) {
        if (int16_t s = Begin(k, static_cast<uint32_t>(k + 1)); s) return s;
        host::ZXDecompressRecord drp = Record(k);
        return opt_.fork ? JVTDecoDecodeBand_ForkH264(inst_, &drp) : JVTDecoDecodeBand(inst_, &drp);
    }

    // BeginBand of sample k under the host frame number given.
    int16_t Begin(size_t k, uint32_t frameNumber) {
        const Bytes& sample = stream_.samples[k];
        host::ImageDescriptionHeaderOf(desc_)->dataSize = static_cast<uint32_t>(sample.size());
        params_.frameNumber = frameNumber;
        params_.frameOptions = 0;
        if (opt_.frameOptions || (k == 0 && opt_.firstUsage >= 0)) {
            const host::ZXFrameOptionsProcs procs = DecompressorFrameOptionsProcs(inst_);
            host::HostRef ref = 0;
            if (host::ZXDecompressionFrameOptionsCreate(&procs, &ref) == host::kNoErr) {
                options_.push_back(ref);
                params_.frameOptions = ref;
                if (k == 0 && opt_.firstUsage >= 0) {
                    const auto usage = static_cast<uint32_t>(opt_.firstUsage);
                    (void)host::ZXDecompressionFrameOptionsSetProperty(
                        ref, host::kCodecFrameOptionsClass, host::FourCC("usag"), 4, &usage);
                }
            }
        }
        host::ZXDecompressRecord drp = Record(k);
        const int16_t s = opt_.fork ? JVTDecoBeginBand_ForkH264(inst_, &params_, &drp)
                                    : JVTDecoBeginBand(inst_, &params_, &drp);
        begin_.push_back(s);
        return s;
    }

    // Draws frame k and ends its band; the picture's MD5, or "" when nothing was drawn.
    std::string DrawAndEnd(size_t k, int16_t* drawStatus = nullptr) {
        host::ZXDecompressRecord drp = Record(k);
        const int16_t s =
            opt_.fork ? JVTDecoDrawBand_ForkH264(inst_, &drp) : JVTDecoDrawBand(inst_, &drp);
        if (drawStatus) *drawStatus = s;
        std::string md5;
        if (frames_[k].drawn) {
            md5 = zxhost::PictureMd5From2vuy(
                drp.baseAddr, static_cast<uint32_t>(drp.rowBytes),
                params_.bandRect.right - params_.bandRect.left,
                params_.bandRect.bottom - params_.bandRect.top,
                k < stream_.fieldPictures.size() && stream_.fieldPictures[k]);
        }
        (void)(opt_.fork ? JVTDecoEndBand_ForkH264(inst_, &drp) : JVTDecoEndBand(inst_, &drp));
        return md5;
    }

    // The whole stream: MD5s in display order.
    std::vector<std::string> Run() {
        std::vector<std::string> out;
        if (Start() != 0) return out;
        size_t next = 0;
        const auto& order = stream_.displayOrder;
        for (size_t k = 0; k < stream_.samples.size(); ++k) {
            (void)BeginAndDecode(k);
            for (; next < order.size() && order[next] <= k; ++next)
                out.push_back(DrawAndEnd(order[next]));
        }
        for (; next < order.size(); ++next) out.push_back(DrawAndEnd(order[next]));
        return out;
    }

    const std::vector<int16_t>& beginStatuses() const { return begin_; }
    int16_t configured() const { return configured_; }
    // The out-of-process road's close (as the destructor does it): the helper's exit status.
    int32_t CloseFork() { return ForkRoadClose(inst_); }
    const std::vector<host::HostRef>& options() const { return options_; }

    // The decompress record of frame k, its sample at the data pointer (or behind a streamer).
    host::ZXDecompressRecord Record(size_t k) {
        const Bytes& sample = stream_.samples[k];
        host::ZXDecompressRecord drp{};
        drp.baseAddr = host::YJPixelBufferGetBaseAddress(buffer_);
        drp.rowBytes = static_cast<int32_t>(host::YJPixelBufferGetBytesPerRow(buffer_));
        drp.pixelBuffer = buffer_;
        drp.userDecompressRecord = &frames_[k];
        if (opt_.streamer) {
            streamers_.push_back(std::make_unique<host::SampleStreamer>(
                sample.data(), static_cast<uint32_t>(sample.size())));
            drp.data = streamers_.back()->data();
            drp.dataProc = {host::SampleStreamer::Proc, streamers_.back().get()};
        } else {
            drp.data = const_cast<uint8_t*>(sample.data());
        }
        return drp;
    }

private:
    const HostStream& stream_;
    HostOptions opt_;
    DecompressorInstance* inst_ = nullptr;
    host::Handle desc_ = nullptr;
    host::ZXDecompressCapabilities caps_{};
    host::ZXDecompressParams params_{};
    host::ZXFrameTime time_{0x10000, 0};
    host::HostRef buffer_ = 0;
    std::vector<FrameRecord> frames_;
    std::vector<host::HostRef> options_;
    std::vector<std::unique_ptr<host::SampleStreamer>> streamers_;
    std::vector<int16_t> begin_;
    int16_t configured_ = 0;
};

// The reference MD5s of a corpus stream, in display order.
inline std::vector<std::string> ReferenceMd5s(const std::string& name) {
    const Bytes text = ReadFileBytes(std::string(ZX_SHARED_DIR) + "/streams/" + name + ".md5");
    std::vector<std::string> out;
    std::string line;
    for (uint8_t ch : text) {
        if (ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        const size_t space = line.find(' ');
        if (space != std::string::npos) out.push_back(line.substr(space + 1));
        line.clear();
    }
    return out;
}

}  // namespace zx::test
