// zxhost decode --fork.
#include "tools/zx264/fork_decoder.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <new>

#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "decoder/component/avc_config.h"
#include "decoder/component/decompressor.h"
#include "decoder/component/decompressor_props.h"
#include "decoder/component/fork_road.h"
#include "decoder/component/fork_shared.h"
#include "decoder/nal_dispatch.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/ipc.h"
#include "host/pixel_buffer.h"

namespace zxhost {

namespace host = zx::host;

struct ForkDecoder {
    zx::DecompressorInstance* inst = nullptr;
    host::Handle desc = nullptr;
    host::ZXDecompressCapabilities caps{};
    host::ZXDecompressParams params{};
    // zxhost draws each sample's picture by its id in display order, not on a schedule: the
    // draw of a field's odd id is not refused, as in process (a field pair drawn by its even
    // id alone is the scheduled host's convention).
    host::ZXFrameTime time{0x10000, host::kFrameTimeNotScheduled};
    std::map<uint32_t, zx::FrameRecord> frames;  // begun, not yet ended
};

namespace {

std::vector<uint8_t> Escaped(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> out(4 + unit.size() + unit.size() / 2 + 4);
    const uint32_t n = zx::NalToAnnexB(unit.data(), static_cast<uint32_t>(unit.size()), out.data());
    return std::vector<uint8_t>(out.begin() + 4, out.begin() + n);
}

// The SPS as the description can carry it: a unit longer than a description takes (damage
// that ran it into the units after it, their start codes lost) is cut after its last field,
// the stop bit put back. The in-process roads make their decoder from the same fields.
std::vector<uint8_t> DescribableSps(const std::vector<uint8_t>& rbsp) {
    if (Escaped(rbsp).size() <= zx::kAvcConfigSpsUnitBytes) return rbsp;
    auto rec = std::make_unique<zx::SpsRecord>();
    zx::BitReader r;
    zx::BitReaderInit(rbsp.data(), static_cast<uint32_t>(rbsp.size()), &r);
    if (zx::ParseSps(&r, rec.get()) != zx::Status::kOk || zx::ReaderOverrun(r)) return rbsp;
    const zx::BitCursor c = zx::OpenCursor(r);
    const uint32_t at = zx::BytePosition(c, rbsp.data());
    if (at >= rbsp.size()) return rbsp;
    std::vector<uint8_t> out(rbsp.begin(), rbsp.begin() + at);
    const uint32_t used = c.bitOffset & 7;
    const auto kept = static_cast<uint8_t>(used ? rbsp[at] & (0xFF00 >> used) : 0);
    out.push_back(static_cast<uint8_t>(kept | (0x80 >> used)));
    return out;
}

// An 'avcC' record with one SPS, the PPS when there is one (else none: the samples must carry
// theirs, as for the in-process decoder made without one) and 4-byte lengths.
std::vector<uint8_t> AvcConfigOf(const std::vector<uint8_t>& spsRbsp,
                                 const std::vector<uint8_t>& ppsRbsp) {
    const std::vector<uint8_t> sps = Escaped(spsRbsp);
    std::vector<uint8_t> r = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
    const auto put = [&r](const std::vector<uint8_t>& u) {
        r.push_back(static_cast<uint8_t>(u.size() >> 8));
        r.push_back(static_cast<uint8_t>(u.size()));
        r.insert(r.end(), u.begin(), u.end());
    };
    put(sps);
    r.push_back(ppsRbsp.empty() ? 0 : 1);
    if (!ppsRbsp.empty()) put(Escaped(ppsRbsp));
    return r;
}

host::ZXDecompressRecord RecordOf(zx::FrameRecord* fr, const uint8_t* data) {
    host::ZXDecompressRecord drp{};
    drp.data = const_cast<uint8_t*>(data);
    drp.userDecompressRecord = fr;
    return drp;
}

}  // namespace

bool ForkHelperUsable() {
    return host::CheckHelperExecutable(zx::DecodeHelperPath()) == host::kNoErr;
}

ForkDecoder* ForkDecoderOpen(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                             std::string* error) {
    if (sps.size() < 4) {
        *error = "no parameter sets for the description";
        return nullptr;
    }
    auto* d = new (std::nothrow) ForkDecoder;
    if (!d) return nullptr;
    d->inst = static_cast<zx::DecompressorInstance*>(
        host::SharedBlockAlloc(sizeof(zx::DecompressorInstance)));
    if (!d->inst) {
        *error = "no shared memory for the instance";
        delete d;
        return nullptr;
    }
    d->inst->clientPid = static_cast<int32_t>(getpid());
    // The road's own bounds: a draw waits for its picture while the helper lives.
    zx::ForkRoadSettings settings;
    if (zx::ForkRoadConfigure(d->inst, settings) != host::kNoErr) {
        *error = std::string("the helper executable is not usable: ") + zx::DecodeHelperPath();
        ForkDecoderClose(d);
        return nullptr;
    }
    zx::PictureFormat fmt{};
    (void)zx::SpsNalToPictureFormat(sps.data(), static_cast<uint32_t>(sps.size()), &fmt);
    d->desc = host::MakeImageDescription(host::FourCC("h264"),
                                         static_cast<int16_t>(fmt.cropRightEdge - fmt.cropLeft),
                                         static_cast<int16_t>(fmt.cropBottomEdge - fmt.cropTop));
    const std::vector<uint8_t> avcC = AvcConfigOf(DescribableSps(sps), pps);
    host::Handle ext = nullptr;
    if (!d->desc ||
        host::XDMemPtrToHand(avcC.data(), &ext, static_cast<uint32_t>(avcC.size())) !=
            host::kNoErr ||
        host::ZXAddImageDescriptionExtension(d->desc, ext, host::FourCC("avcC")) != host::kNoErr) {
        host::XDMemDisposeHandle(ext);
        *error = "the description could not be made";
        ForkDecoderClose(d);
        return nullptr;
    }
    host::XDMemDisposeHandle(ext);
    d->caps.recordSize = sizeof(d->caps);
    uint32_t doesGamma = 0;
    d->params.imageDescription = d->desc;
    d->params.capabilities = &d->caps;
    d->params.dstPixelFormat = host::kPixelFormat2vuy;
    d->params.accuracy = 1024;
    d->params.frameTime = &d->time;
    if (zx::JVTDecoInitialize(d->inst, &d->caps) != host::kNoErr ||
        zx::JVTDecoRequestGammaLevel(d->inst, zx::kGamma2_2, zx::kGamma2_2, &doesGamma) !=
            host::kNoErr ||
        zx::JVTDecoPreflight(d->inst, &d->params) != host::kNoErr) {
        *error = "the decompressor refused the stream's description";
        ForkDecoderClose(d);
        return nullptr;
    }
    return d;
}

int32_t ForkDecoderDecode(ForkDecoder* d, uint32_t frameId, const std::vector<uint8_t>& sample,
                          zx::SliceFailurePlace* place) {
    *place = zx::SliceFailurePlace{0, -1, -1, -1, 0, 0, 0};
    zx::FrameRecord* fr = &d->frames[frameId];
    host::ImageDescriptionHeaderOf(d->desc)->dataSize = static_cast<uint32_t>(sample.size());
    d->params.frameNumber = frameId;
    host::ZXDecompressRecord drp = RecordOf(fr, sample.data());
    (void)zx::JVTDecoBeginBand_ForkH264(d->inst, &d->params, &drp);
    (void)zx::JVTDecoDecodeBand_ForkH264(d->inst, &drp);
    if (fr->status != 0) {
        const zx::DecompressorInstance* b = d->inst;
        const uint8_t found = zx::Shared(b->failedSliceFound);
        if (found && found <= 3 && zx::Shared(b->failedSliceFrame) == frameId) {
            *place = {fr->status,
                      zx::Shared(b->failedSliceIndex),
                      zx::Shared(b->failedSliceFirstMb),
                      zx::Shared(b->failedSliceStopMb),
                      zx::Shared(b->failedSliceNalType),
                      static_cast<uint8_t>(found - 1),
                      0};
        } else if (const uint8_t why = zx::Shared(b->failedRefusal);
                   why && zx::Shared(b->failedSliceFrame) == frameId) {
            *place = {fr->status, -1, -1, -1, 0, 0, why};
        }
        return fr->status;
    }
    return fr->skipCode != 0 ? zx::ToInt(zx::Status::kGeneral) : 0;
}

int16_t ForkDecoderDraw(ForkDecoder* d, uint32_t frameId, uint8_t* base, uint32_t rowBytes,
                        bool* written, PictureNotes* notes) {
    *written = false;
    *notes = PictureNotes{};
    auto it = d->frames.find(frameId);
    if (it == d->frames.end()) return zx::kStatusFieldFrameRefused;
    host::ZXDecompressRecord drp = RecordOf(&it->second, nullptr);
    drp.baseAddr = base;
    drp.rowBytes = static_cast<int32_t>(rowBytes);
    int16_t st = zx::JVTDecoDrawBand_ForkH264(d->inst, &drp);
    *written = it->second.drawn != 0;
    if (*written) {
        notes->withheldIntra = it->second.withheldIntra != 0;
        notes->concealedMbs = it->second.concealedMbs;
        notes->loneField = it->second.loneField != 0;
    }
    // A frame whose decode left no picture: the road skips it, and the host reports the
    // picture of that id as missing, as the in-process draw by id does.
    if (!*written && st == zx::kStatusFieldFrameRefused &&
        it->second.skipCode == zx::kSkipDecodeFailed) {
        st = static_cast<int16_t>(zx::kStatusPictureMissing);
    }
    (void)zx::JVTDecoEndBand_ForkH264(d->inst, &drp);
    d->frames.erase(it);
    return st;
}

void ForkDecoderEnd(ForkDecoder* d, uint32_t frameId) {
    auto it = d->frames.find(frameId);
    if (it == d->frames.end()) return;
    host::ZXDecompressRecord drp = RecordOf(&it->second, nullptr);
    (void)zx::JVTDecoEndBand_ForkH264(d->inst, &drp);
    d->frames.erase(it);
}

void ForkDecoderClose(ForkDecoder* d) {
    if (!d) return;
    if (d->inst) {
        zx::DecompressorInstanceRelease(d->inst);
        host::SharedBlockFree(d->inst);
    }
    host::XDMemDisposeHandle(d->desc);
    delete d;
}

}  // namespace zxhost
