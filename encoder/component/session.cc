// Preparing a compression session (colour description, session options, source pixel-buffer
// attributes), creating the encoder from the configured instance, and publishing the 'avcC'
// decoder configuration record and the 'uuid' extension on the session's image description.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/access_keys.h"
#include "bitstream/nal.h"
#include "encoder/component/compressor_internal.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/rate_control.h"
#include "host/compression.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/plist.h"

namespace zx {

namespace {

using host::FourCC;

constexpr uint32_t kAvcConfigType = FourCC("avcC");
constexpr uint32_t kUuidType = FourCC("uuid");
constexpr uint8_t kCompatibilityUuid[16] = {0x6b, 0x68, 0x40, 0xf2, 0x5f, 0x24, 0x4f, 0xc5,
                                            0xba, 0x39, 0xa5, 0x1b, 0xcf, 0x03, 0x23, 0xf3};
constexpr uint32_t kMaxAvcSps = 1500;
constexpr uint32_t kMaxAvcPps = 3000;
// Frames of a multipass session: the rate control sizes per-frame tables by this count.
constexpr uint32_t kMaxSessionFrames = 1u << 24;
// The largest frame of the highest level: 36864 macroblocks, at most 543 across or down.
constexpr int64_t kMaxFrameMbs = 36864;
constexpr int32_t kMaxSideMbs = 543;
constexpr Fixed kGamma22 = 144179;
constexpr Fixed kGamma2222 = 145636;
constexpr uint32_t kParameterSetBytes = 4096;

struct KeyName {
    explicit KeyName(const char* s) {
        const size_t n = std::strlen(s);
        bytes[0] = static_cast<uint8_t>(n);
        std::memcpy(bytes + 1, s, n);
    }
    operator host::PStr() const { return bytes; }
    uint8_t bytes[64];
};

bool SizeAccepted(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1)) return false;
    const int32_t mw = (w + 15) / 16, mh = (h + 15) / 16;
    return mw <= kMaxSideMbs && mh <= kMaxSideMbs && int64_t{mw} * mh <= kMaxFrameMbs;
}

template <typename T>
bool GetOption(CompressorInstance* c, uint32_t id, T* value) {
    return host::ZXCompressionSessionOptionsGetProperty(c->sessionOptions,
                                                        host::kSessionOptionsClass, id, sizeof(T),
                                                        value, nullptr) == host::kNoErr;
}

// Adds a 32-bit number under `key`; false when it cannot be made.
bool AddNumber(host::WQRef dict, const char* key, int32_t v) {
    host::WQRef n = host::WQNumberCreate(host::WQNumberType::kSInt32, &v);
    if (!n) return false;
    host::WQDictionaryAddValue(dict, key, n);
    host::WQRelease(n);
    return true;
}

host::WQRef BuildAttributes(const CompressorInstance* c, bool matrix709) {
    host::WQRef dict = host::WQDictionaryCreateMutable();
    host::WQRef formats = host::WQArrayCreateMutable();
    const int32_t format = static_cast<int32_t>(FourCC("2vuy"));
    host::WQRef formatNumber = host::WQNumberCreate(host::WQNumberType::kSInt32, &format);
    const double gamma = host::HRFix2X(matrix709 ? kGamma2222 : kGamma22);
    host::WQRef gammaNumber = host::WQNumberCreate(host::WQNumberType::kFloat64, &gamma);
    host::WQRef matrix =
        host::WQStringCreate(matrix709 ? host::kYJImageBufferYCbCrMatrix_ITU_R_709_2
                                       : host::kYJImageBufferYCbCrMatrix_ITU_R_601_4);
    bool ok = dict && formats && formatNumber && gammaNumber && matrix;
    if (ok) {
        host::WQArrayAppendValue(formats, formatNumber);
        host::WQDictionaryAddValue(dict, host::kYJPixelBufferPixelFormatTypeKey, formats);
        host::WQDictionaryAddValue(dict, host::kYJImageBufferYCbCrMatrixKey, matrix);
        host::WQDictionaryAddValue(dict, host::kYJImageBufferGammaLevelKey, gammaNumber);
        ok = AddNumber(dict, host::kYJPixelBufferWidthKey, c->width) &&
             AddNumber(dict, host::kYJPixelBufferHeightKey, c->height) &&
             AddNumber(dict, host::kYJPixelBufferExtendedPixelsRightKey,
                       (16 - c->width % 16) % 16) &&
             AddNumber(dict, host::kYJPixelBufferExtendedPixelsBottomKey,
                       (16 - c->height % 16) % 16);
    }
    host::WQRelease(formats);
    host::WQRelease(formatNumber);
    host::WQRelease(gammaNumber);
    host::WQRelease(matrix);
    if (!ok) {
        host::WQRelease(dict);
        return nullptr;
    }
    return dict;
}

// The NAL unit inside one framed unit: its bytes after the prefix.
bool UnframedUnit(uint32_t framing, const uint8_t* unit, uint32_t length, const uint8_t** nal,
                  uint32_t* nalLength) {
    uint32_t prefix = 0;
    switch (framing) {
        case 0:
            prefix = 4;
            break;
        case 3:
            prefix = 1;
            break;
        case 4:
            prefix = 2;
            break;
        case 5:
            prefix = 4;
            break;
        default:
            return false;
    }
    if (!unit || length <= prefix) return false;
    *nal = unit + prefix;
    *nalLength = length - prefix;
    return true;
}

// The units as Annex B when the input framing is 1 (raw NAL units).
int32_t NormaliseInput(uint32_t* framing, const uint8_t** unit, uint32_t* length,
                       std::vector<uint8_t>* store) {
    if (*framing != 1) return 0;
    if (!*unit || *length == 0) return -1;
    store->resize(4 + *length + *length / 2 + 4);
    *length = NalToAnnexB(*unit, *length, store->data());
    *unit = store->data();
    *framing = 0;
    return 0;
}

int32_t BuildRecord(uint32_t inputFraming, const uint8_t* const* spsUnits,
                    const uint32_t* spsLengths, int spsCount, const uint8_t* pps,
                    uint32_t ppsLength, uint32_t outputFraming, uint8_t** record,
                    uint32_t* recordLength) {
    if (!record || !recordLength) return -1;
    *record = nullptr;
    *recordLength = 0;
    if (outputFraming < 3 || outputFraming > 5) return -1;
    const uint8_t lengthCode = outputFraming == 3 ? 0xFC : outputFraming == 4 ? 0xFD : 0xFF;
    std::vector<uint8_t> store[3];
    const uint8_t* sps[2] = {};
    uint32_t spsLen[2] = {};
    uint32_t spsTotal = 0;
    for (int i = 0; i < spsCount; ++i) {
        uint32_t framing = inputFraming;
        const uint8_t* unit = spsUnits[i];
        uint32_t length = spsLengths[i];
        if (NormaliseInput(&framing, &unit, &length, &store[i]) != 0 ||
            !UnframedUnit(framing, unit, length, &sps[i], &spsLen[i])) {
            return -1;
        }
        spsTotal += spsLen[i];
    }
    uint32_t framing = inputFraming;
    const uint8_t* ppsNal = nullptr;
    uint32_t ppsLen = 0;
    if (NormaliseInput(&framing, &pps, &ppsLength, &store[2]) != 0 ||
        !UnframedUnit(framing, pps, ppsLength, &ppsNal, &ppsLen)) {
        return -1;
    }
    // The record's first bytes copy the profile, constraint and level bytes of the SPS.
    if (spsLen[0] < 4 || spsTotal > kMaxAvcSps || ppsLen > kMaxAvcPps) return -1;
    const uint32_t total = spsTotal + ppsLen + 11;
    uint8_t* r = host::XDMemNewPtr(total);
    if (!r) return -108;
    r[0] = 1;
    r[1] = sps[0][1];
    r[2] = sps[0][2];
    r[3] = sps[0][3];
    r[4] = lengthCode;
    r[5] = 0xE1;
    r[6] = static_cast<uint8_t>(spsTotal >> 8);
    r[7] = static_cast<uint8_t>(spsTotal);
    uint32_t at = 8;
    for (int i = 0; i < spsCount; ++i) {
        std::memcpy(r + at, sps[i], spsLen[i]);
        at += spsLen[i];
    }
    r[at++] = 1;
    r[at++] = static_cast<uint8_t>(ppsLen >> 8);
    r[at++] = static_cast<uint8_t>(ppsLen);
    std::memcpy(r + at, ppsNal, ppsLen);
    *record = r;
    *recordLength = total;
    return 0;
}

void DisposeEncoder(CompressorInstance* c) {
    JVTLibEncoDispose(c->encoder);
    c->encoder = nullptr;
}

}  // namespace

int32_t BuildAvcConfigRecord(uint32_t inputFraming, const uint8_t* sps, uint32_t spsLength,
                             const uint8_t* pps, uint32_t ppsLength, uint32_t outputFraming,
                             uint8_t** record, uint32_t* recordLength) {
    return BuildRecord(inputFraming, &sps, &spsLength, 1, pps, ppsLength, outputFraming, record,
                       recordLength);
}

int32_t BuildAvcConfigRecordPair(uint32_t inputFraming, const uint8_t* sps1, uint32_t sps1Length,
                                 const uint8_t* sps2, uint32_t sps2Length, const uint8_t* pps,
                                 uint32_t ppsLength, uint32_t outputFraming, uint8_t** record,
                                 uint32_t* recordLength) {
    const uint8_t* units[2] = {sps1, sps2};
    const uint32_t lengths[2] = {sps1Length, sps2Length};
    return BuildRecord(inputFraming, units, lengths, 2, pps, ppsLength, outputFraming, record,
                       recordLength);
}

int32_t SetImageDescriptionExtension(const uint8_t* bytes, uint32_t length, uint32_t type,
                                     uint32_t replace, Handle imageDescription) {
    if (replace) {
        Handle existing = nullptr;
        if (host::ZXGetImageDescriptionExtension(imageDescription, &existing, type, 1) ==
            host::kNoErr) {
            const bool same = host::XDMemGetHandleSize(existing) == length &&
                              (length == 0 || std::memcmp(*existing, bytes, length) == 0);
            host::XDMemDisposeHandle(existing);
            if (same) return 0;
            (void)host::ZXRemoveImageDescriptionExtension(imageDescription, type, 1);
        }
    }
    Handle h = nullptr;
    if (HostStatus s = host::XDMemPtrToHand(bytes, &h, length); s != host::kNoErr) return s;
    const HostStatus s = host::ZXAddImageDescriptionExtension(imageDescription, h, type);
    host::XDMemDisposeHandle(h);
    return s;
}

void WriteCompatibilityUuidExtension(Handle imageDescription, uint32_t value) {
    uint8_t bytes[20];
    std::memcpy(bytes, kCompatibilityUuid, 16);
    bytes[16] = static_cast<uint8_t>(value >> 24);
    bytes[17] = static_cast<uint8_t>(value >> 16);
    bytes[18] = static_cast<uint8_t>(value >> 8);
    bytes[19] = static_cast<uint8_t>(value);
    Handle h = nullptr;
    if (host::XDMemPtrToHand(bytes, &h, sizeof bytes) != host::kNoErr) return;
    (void)host::ZXAddImageDescriptionExtension(imageDescription, h, kUuidType);
    host::XDMemDisposeHandle(h);
}

void MaybeWriteCompatibilityUuid(CompressorInstance* c) {
    if ((c->usage == kUsageQuindle || c->usage == kUsageSorphane) &&
        int64_t{c->width} * c->height <= 307200) {
        WriteCompatibilityUuidExtension(c->imageDescription, 1);
    }
}

void ReadSessionOptions(CompressorInstance* c) {
    // 'qual' lands in the field directly: a failed read leaves it as it was.
    (void)GetOption(c, FourCC("qual"), &c->quality);
    Fixed rate = 0;
    if (GetOption(c, FourCC("fran"), &rate)) c->frameRate = rate;
    uint32_t aver = 0;
    if (GetOption(c, FourCC("aver"), &aver)) c->averageBitRate = aver * 8;
    uint8_t hard[8];
    if (GetOption(c, FourCC("hard"), &hard)) {
        std::memcpy(&c->rateLimitBytes, hard, 4);
        std::memcpy(&c->rateLimitSeconds, hard + 4, 4);
    }
    uint8_t ends[2];
    if (GetOption(c, FourCC("ends"), &ends)) std::memcpy(c->endsFlags, ends, 2);
    uint8_t reorder = 0;
    if (GetOption(c, FourCC("b ok"), &reorder)) c->allowReordering = reorder;
    uint32_t imps = 0;
    (void)GetOption(c, FourCC("imps"), &imps);
    if (imps != 0) c->multiPass = 1;
    uint64_t frames = 0;
    if (c->multiPass == 0 && GetOption(c, FourCC("frco"), &frames) && frames != 0)
        c->frameCount = static_cast<uint32_t>(frames);
    uint32_t word = 0;
    if (GetOption(c, FourCC("kyfr"), &word)) c->maxKeyInterval = word;
    if (GetOption(c, FourCC("psfr"), &word)) c->partialSyncInterval = word;
    uint8_t temporal[4];
    if (GetOption(c, FourCC("p ok"), &temporal)) c->allowTemporal = temporal[0];
    int32_t cwin = 0;
    if (GetOption(c, FourCC("cwin"), &cwin)) c->cwin = cwin;
    if (c->maxKeyInterval == 0 && c->allowTemporal == 0) c->maxKeyInterval = 1;
    if (c->frameCount == 0 && c->multiPass == 1) c->countingPass = 1;
}

HostStatus JVTCompPrepareToCompressFrames(CompressorInstance* c, HostRef session,
                                          HostRef sessionOptions, Handle imageDescription,
                                          void* /*compressorInfo*/, host::WQRef* attributes) {
    if (!c) return host::kParamErr;
    if (attributes) *attributes = nullptr;
    host::ImageDescriptionHeader* header = host::ImageDescriptionHeaderOf(imageDescription);
    if (!header) return host::kParamErr;
    c->session = session;
    if (c->sessionOptions) host::ZXCompressionSessionOptionsRelease(c->sessionOptions);
    c->sessionOptions = host::ZXCompressionSessionOptionsRetain(sessionOptions);
    // Every buffer is sized from these: a size the encoder cannot make is refused here.
    if (!SizeAccepted(header->width, header->height)) return host::kParamErr;
    c->width = header->width;
    c->height = header->height;
    c->imageDescription = imageDescription;

    bool matrix709 = false;
    if (c->colourTagged == 0 && (c->colourPrimaries == 2 || c->transferCharacteristics == 2 ||
                                 c->matrixCoefficients == 2)) {
        matrix709 = c->width > 839;
        c->colourPrimaries = matrix709 ? 1 : 6;
        c->transferCharacteristics = 1;
        c->matrixCoefficients = matrix709 ? 1 : 6;
    } else {
        matrix709 = c->colourPrimaries == 1;
    }
    uint8_t nclc[10];
    const uint32_t tag = FourCC("nclc");
    const uint16_t colour[3] = {static_cast<uint16_t>(c->colourPrimaries),
                                static_cast<uint16_t>(c->transferCharacteristics),
                                static_cast<uint16_t>(c->matrixCoefficients)};
    std::memcpy(nclc, &tag, 4);
    std::memcpy(nclc + 4, colour, 6);
    if (HostStatus s = host::ZXImageDescriptionSetProperty(
            imageDescription, host::kImageDescriptionClass, host::kColourProperty, 10, nclc);
        s != host::kNoErr) {
        return s;
    }
    c->colourTagged = 1;
    ReadSessionOptions(c);
    if (attributes) {
        *attributes = BuildAttributes(c, matrix709);
        if (!*attributes) return host::kMemFullErr;
    }
    c->encodedFrameCapacity =
        static_cast<uint32_t>(c->width) * static_cast<uint32_t>(c->height) * 4 + 16;
    // Frames still pending from an earlier session hold a reference each.
    ReleasePendingFrames(c);
    ReadSessionOptions(c);
    return host::kNoErr;
}

int32_t ConfigureEncoderSessionParams(CompressorInstance* c, FrameInfo* info, EncoderParams* p) {
    (void)InitFrameInfo(info);
    (void)SetEncoderParamDefaults(p);
    switch (c->profile) {
        case 1:
            p->profile = 66;
            break;
        case 2:
            p->profile = 77;
            break;
        case 4:
            p->profile = 88;
            break;
        case 8:
            p->profile = 100;
            break;
        default:
            break;
    }
    if (c->colourTagged != 0) {
        p->vuiEnabled = c->colourTagged;
        p->bufferStartFull = c->endsFlags[0];
        p->bufferLowWater = c->endsFlags[1];
        p->videoFullRange = c->videoFullRange;
        p->colourPrimaries = c->colourPrimaries;
        p->transferCharacteristics = c->transferCharacteristics;
        p->matrixCoefficients = c->matrixCoefficients;
        p->aspectRatioIdc = c->aspectRatioIdc;
        p->sarWidth = c->sarWidth;
        p->sarHeight = c->sarHeight;
        p->videoFormat = c->videoFormat;
    }
    int32_t n = 0;
    if (ReadAccessKeyNumber(KeyName("H264_NumNonReferenceFrames"), &n) == 0)
        c->nonReferenceRun = static_cast<uint32_t>(n);
    if (ReadAccessKeyNumber(KeyName("H264_NumPartialSyncFrames"), &n) == 0)
        c->partialSyncInterval = static_cast<uint32_t>(n);
    p->keyFrameInterval = static_cast<int32_t>(c->maxKeyInterval);
    p->syncFrameInterval = static_cast<int32_t>(c->partialSyncInterval);
    ReadCompressorUsageKey(c);
    ReadCompressorUsagePreference(c);
    if (c->multiPass == 0) return ConfigureEncoderForUsage(c, info, p);

    if (c->multipassStorage) p->passDataEnabled = 0;
    p->width = static_cast<int16_t>(c->width);
    p->height = p->codedHeight = static_cast<int16_t>(c->height);
    const uint32_t sizeClass = FrameSizeClass(c->width, c->height);
    const char* format = c->usage == kUsageTervaneTv  ? " %d %d -61 1 -140 -137 1 -160"
                         : c->usage == kUsageSorphane ? " %d %d -61 1 -142 -137 1 -160"
                         : c->usage == kUsageQuindle  ? " %d %d -160 -128 %s"
                                                      : " %d %d -133 1 -160 -30 2 -74 -101 m %s";
    const int32_t built = BuildUsageParamStringGeneric(c, p, sizeClass, format);
    if (c->frameCount != 0)
        p->frameCount = p->rateWindowFrames = static_cast<int32_t>(c->frameCount);
    if (c->maxKeyInterval != 0) {
        p->keyFrameInterval = static_cast<int32_t>(c->maxKeyInterval);
        p->sceneCutKeyFrames = 0;
    }
    if (c->longGop != 0) {
        p->bufferFlag = 1;
        if (c->maxKeyInterval == 0) {
            p->sceneCutKeyFrames = 0;
            if (c->frameRate > 0) {
                p->keyFrameInterval = static_cast<int32_t>(host::HRFix2X(c->frameRate));
                p->syncFrameInterval = static_cast<int32_t>(host::HRFix2X(c->frameRate >> 1));
            } else {
                p->keyFrameInterval = 24;
                p->syncFrameInterval = 12;
            }
        }
    }
    ApplyNonReferenceRunRule(c, p);
    SetQualityInEncoderParams(c, info, p, 7, 19, 26, 40);
    const double seconds = c->rateLimitSeconds;
    // Seconds that are not finite and positive mean no limit.
    if (c->rateLimitBytes > 0 && std::isfinite(seconds) && seconds > 0 &&
        c->usage != kUsageQuindle && c->usage != kUsageTervaneTv && c->usage != kUsageSorphane) {
        double r = std::trunc(static_cast<double>(c->rateLimitBytes) * 8.0 / seconds);
        if (r > 4294967295.0) r = 4294967295.0;
        const uint32_t rate = static_cast<uint32_t>(r);
        p->bufferBitRate = rate;
        p->bufferSeconds = seconds;
        ApplyBufferModelRule(p);
        if (rate < c->averageBitRate) c->averageBitRate = p->bitRate = info->averageBitRate = rate;
    } else {
        ReadBufferingKeys(p);
    }
    return built;
}

int32_t PublishAvcConfig(CompressorInstance* c) {
    std::vector<uint8_t> sps(kParameterSetBytes), pps(kParameterSetBytes);
    uint32_t spsSize = 0, ppsSize = 0;
    if (Status s = JVTLibEncoWriteSps(c->encoder, 0, &spsSize, sps.data()); s != Status::kOk)
        return ToInt(s);
    if (Status s = JVTLibEncoWritePps(c->encoder, 0, &ppsSize, pps.data()); s != Status::kOk)
        return ToInt(s);
    uint8_t* record = nullptr;
    uint32_t length = 0;
    if (int32_t s = BuildAvcConfigRecord(0, sps.data(), spsSize, pps.data(), ppsSize,
                                         c->outputFraming, &record, &length);
        s != 0) {
        return s;
    }
    const int32_t s =
        SetImageDescriptionExtension(record, length, kAvcConfigType, 1, c->imageDescription);
    host::XDMemDisposePtr(record);
    return s;
}

int32_t CreateEncoderSession(CompressorInstance* c) {
    if (!c || c->width <= 0 || c->height <= 0) return host::kParamErr;
    FrameInfo info;
    EncoderParams params;
    if (int32_t s = ConfigureEncoderSessionParams(c, &info, &params); s != 0) return s;
    return CreateEncoderFromParams(c, &params);
}

int32_t CreateEncoderFromParams(CompressorInstance* c, EncoderParams* params) {
    if (c->encoder) return host::kParamErr;
    if (c->multiPass && c->frameCount > kMaxSessionFrames) return host::kParamErr;
    const Status created = JVTLibEncoCreate(c->frameCount, params, &c->encoder);
    if (created != Status::kOk) {
        // A handle made before a later step failed is not left half-made for the next frame.
        DisposeEncoder(c);
        return ToInt(created);
    }
    if (c->reconSink) JVTLibEncoSetReconSink(c->encoder, c->reconSink, c->reconUser);
    if (int32_t s = PublishAvcConfig(c); s != 0) {
        DisposeEncoder(c);
        return s;
    }
    return 0;
}

}  // namespace zx
