// Usage presets: the usage codes and how they are chosen, the option string each preset builds
// from the frame size, the extra words of "jvtExtraParamsStr", and the per-preset configurators
// with their shared rules for non-reference pictures, quality, the buffer model and buffering.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/access_keys.h"
#include "base/memory.h"
#include "encoder/component/compressor_internal.h"
#include "encoder/option_parser.h"
#include "host/core.h"
#include "host/plist.h"

namespace zx {

namespace {

struct UsageEntry {
    uint32_t code;
    const char* name;
};
constexpr UsageEntry kUsageNames[] = {
    {kUsageDefault, "DefaultSinglePass"}, {kUsageVelmora, "Velmora"},
    {kUsageBroadcaster, "Broadcaster"},   {kUsageCapture, "Capture"},
    {kUsageQuindle, "Quindle"},           {kUsageTervaneTv, "TervaneTV"},
    {kUsageSorphane, "Sorphane"},
};

// 3, 5 and codes above 8 behave as the default usage.
uint32_t EffectiveUsage(uint32_t usage) {
    for (const UsageEntry& u : kUsageNames)
        if (u.code == usage) return usage;
    return kUsageDefault;
}

constexpr char kDefaultFormat[] = " %d %d -61 1 -133 1 -160 -30 2 -74 -101 s %s";
constexpr char kVelmoraFormat[] = " %d %d -68 -160 -101 v %s";
constexpr char kBroadcasterFormat[] = " %d %d -68 -160 -101 b %s";
constexpr char kCaptureFormat[] = " %d %d -68 -160 -101 c %s";
constexpr char kQuindleSmallFormat[] = " %d %d -61 1 -116";
constexpr char kQuindleMediumFormat[] = " %d %d -61 1 -129";
constexpr char kTervaneTvFormat[] = " %d %d -61 1 -139 -160";
constexpr char kSorphaneFormat[] = " %d %d -61 1 -141 -160";
static_assert(kVelmoraFormat[21] == kUsageKind1Letter);

// A length-prefixed copy of a key type.
struct KeyName {
    explicit KeyName(const char* s) {
        const size_t n = std::strlen(s);
        bytes[0] = static_cast<uint8_t>(n);
        std::memcpy(bytes + 1, s, n);
    }
    operator host::PStr() const { return bytes; }
    uint8_t bytes[64];
};

// The bit-rate words "-20 N" of a size class.
std::string BitRateWords(uint32_t sizeClass, bool velmora) {
    return "-20 " + std::to_string(SizeClassBitRate(sizeClass, velmora));
}

// "%d" the width then the height, "%s" the bit-rate words; the result is cut at the capacity.
std::string FormatPreset(const char* format, int32_t width, int32_t height, const char* rateWords) {
    std::string out;
    int d = 0;
    for (const char* f = format; *f; ++f) {
        if (f[0] == '%' && f[1] == 'd') {
            out += std::to_string(d++ == 0 ? width : height);
            ++f;
        } else if (f[0] == '%' && f[1] == 's') {
            out += rateWords;
            ++f;
        } else {
            out += *f;
        }
    }
    if (out.size() >= kOptionStringCapacity) out.resize(kOptionStringCapacity - 1);
    return out;
}

// Options the access key may give: their value count and range. Everything else (the
// process-wide kernel switch, file names, statistics output, search steps beyond their
// defaults) is refused.
struct ExtraOption {
    const char* word;
    int32_t values;
    double min;
    double max;
    bool real;
};
constexpr ExtraOption kExtraOptions[] = {
    {"-20", 1, 0, 2147483647.0, false},  // bit rate
    {"-21", 1, 0.001, 240.0, true},      // frame rate
    {"-22", 1, 1, 8388608.0, false},     // key-frame interval
    {"-06", 1, 0, 16, false},            // B pictures
    {"-08", 1, 0, 51, false},            // QP
    {"-32", 1, 1, 16, false},            // reference frames
    {"-34", 1, 1, 256, false},           // slices
    {"-35", 1, 0, 64, false},            // threads
    {"-37", 1, 0, 1, false},             // CABAC
    {"-43", 0, 0, 0, false},             // no deblocking of non-reference pictures
    {"-191", 1, 0, 2, false},            // fast search steps, at most their defaults
    {"-192", 1, 0, 1, false},
    {"-193", 1, 0, 8, false},
};

bool ValueInRange(const char* word, const ExtraOption& o) {
    char* end = nullptr;
    if (o.real) {
        const double v = std::strtod(word, &end);
        return end && *end == 0 && end != word && std::isfinite(v) && v >= o.min && v <= o.max;
    }
    const long long v = std::strtoll(word, &end, 10);
    return end && *end == 0 && end != word && v >= o.min && v <= o.max;
}

void SetRefused(char* refused, uint32_t size, const char* word) {
    if (!refused || size == 0) return;
    std::strncpy(refused, word, size - 1);
    refused[size - 1] = 0;
}

// A stored quality as the mapping's argument: values that read as negative map as 0 does,
// without the mapping's subtraction overflowing.
int32_t QualityArgument(uint32_t quality) {
    const int32_t q = static_cast<int32_t>(quality);
    return q < 0 ? 0 : q;
}

void ApplyFrameCountRule(CompressorInstance* c, EncoderParams* p) {
    if (c->frameCount != 0) {
        p->frameCount = static_cast<int32_t>(c->frameCount);
        p->rateWindowFrames = static_cast<int32_t>(c->frameCount);
    }
}

void ApplyKeyIntervalRule(CompressorInstance* c, EncoderParams* p) {
    if (c->maxKeyInterval != 0) {
        p->keyFrameInterval = static_cast<int32_t>(c->maxKeyInterval);
        p->sceneCutKeyFrames = 0;
    }
}

void SetBlockSize(CompressorInstance* c, EncoderParams* p) {
    p->width = static_cast<int16_t>(c->width);
    p->height = static_cast<int16_t>(c->height);
    p->codedHeight = static_cast<int16_t>(c->height);
}

int32_t BuildDefault(CompressorInstance* c, EncoderParams* p, uint32_t sizeClass) {
    return BuildUsageParamString(c, p, kDefaultFormat, BitRateWords(sizeClass, false).c_str());
}

// The builders of the presets with a buffer model end with its rule.
int32_t BuildQuindle(CompressorInstance* c, EncoderParams* p, uint32_t sizeClass) {
    const int64_t pixels = int64_t{c->width} * c->height;
    int32_t s = 0;
    if (pixels <= 76800) {
        s = BuildUsageParamString(c, p, kQuindleSmallFormat, "");
    } else if (pixels <= 307200) {
        s = BuildUsageParamString(c, p, kQuindleMediumFormat, "");
    } else {
        s = BuildDefault(c, p, sizeClass);
    }
    ApplyBufferModelRule(p);
    return s;
}

int32_t BuildWithBufferModel(CompressorInstance* c, EncoderParams* p, const char* format) {
    const int32_t s = BuildUsageParamString(c, p, format, "");
    ApplyBufferModelRule(p);
    return s;
}

void VelmoraRateStep(CompressorInstance* c, FrameInfo* info, EncoderParams* p) {
    info->averageBitRate = p->bitRate;
    info->frameRate = p->frameRate;
    if (c->frameRate > 0) {
        p->frameRate = info->frameRate = static_cast<float>(host::HRFix2X(c->frameRate));
    }
    if (c->averageBitRate != 0) {
        p->bitRate = info->averageBitRate = c->averageBitRate;
    }
    p->rateModel = info->averageBitRate > 0 && info->frameRate > 0.0f ? 1 : 0;
    p->fmbsListEnabled = p->fmssListEnabled = p->fmdsListEnabled = 1;
}

// A constant QP that the option string sets ("-08", which only the extra words of
// "jvtExtraParamsStr" carry), kept over the one the session's quality maps to: else the key's
// allowed word would be read and then silently overwritten. A rate keeps its own QP.
void KeepWordsQp(const CompressorInstance* c, EncoderParams* p) {
    char words[kMaxParameterWords][kMaxParameterWordLength + 1];
    int32_t count = 0;
    (void)SplitParameterWords(c->optionString, static_cast<uint32_t>(std::strlen(c->optionString)),
                              &count, words);
    for (int32_t i = count - 2; i >= 0; --i) {
        if (std::strcmp(words[i], "-08") != 0) continue;
        char* end = nullptr;
        const long v = std::strtol(words[i + 1], &end, 10);
        if (end != words[i + 1] && *end == 0 && v >= 0 && v <= 51)
            p->qp = p->qpI = p->qpP = p->qpB = static_cast<uint8_t>(v);
        return;
    }
}

void CaptureQualityStep(CompressorInstance* c, EncoderParams* p) {
    // The session's frame rate, as every other preset takes it: the preset's own 30 frames/s
    // would choose the level for a rate the source does not have.
    if (c->frameRate > 0) p->frameRate = static_cast<float>(host::HRFix2X(c->frameRate));
    p->rateModel = kRateModelNone;
    p->quality = static_cast<uint16_t>(c->quality);
    p->qp = p->qpI = p->qpP = p->qpB =
        static_cast<uint8_t>(QualityToQp(QualityArgument(c->quality), 12, 19, 26, 40));
    KeepWordsQp(c, p);
}

}  // namespace

const char* UsageName(uint32_t usage) {
    const uint32_t u = EffectiveUsage(usage);
    for (const UsageEntry& e : kUsageNames)
        if (e.code == u) return e.name;
    return kUsageNames[0].name;
}

uint32_t UsageFromName(const char* name) {
    if (!name) return kUsageDefault;
    for (const UsageEntry& e : kUsageNames)
        if (std::strcmp(e.name, name) == 0) return e.code;
    return kUsageDefault;
}

uint32_t FrameSizeClass(int32_t width, int32_t height) {
    if (height > width) {
        if (width == 80 && (height == 128 || height == 192 || height == 256)) return 7;
        if (width == 160 && (height == 256 || height == 384 || height == 512)) return 8;
        if (width == 320 && (height == 480 || height == 720 || height == 960)) return 9;
    }
    const int64_t pixels = int64_t{width} * height;
    if (pixels <= 4800) return 1;
    if (pixels <= 25344) return 2;
    if (pixels <= 101376) return 3;
    if (pixels <= 307200) return 4;
    if (pixels <= 921600) return 5;
    return 6;
}

uint32_t SizeClassBitRate(uint32_t sizeClass, bool velmora) {
    switch (sizeClass) {
        case 1:
        case 2:
        case 7:
            return velmora ? 800000 : 200000;
        case 3:
        case 8:
            return velmora ? 800000 : 500000;
        case 4:
        case 9:
            return 1500000;
        case 5:
            return velmora ? 800000 : 6000000;
        default:
            return velmora ? 800000 : 8000000;
    }
}

int32_t SplitParameterWords(const char* text, uint32_t length, int32_t* wordCount,
                            char words[][kMaxParameterWordLength + 1]) {
    int32_t count = 0;
    uint32_t i = 0;
    while (i < length && count < kMaxParameterWords) {
        while (i < length && text[i] == ' ') ++i;
        if (i >= length || text[i] == 0) break;
        uint32_t n = 0;
        while (i < length && text[i] != ' ' && text[i] != 0 && n < kMaxParameterWordLength)
            words[count][n++] = text[i++];
        words[count][n] = 0;
        ++count;
    }
    *wordCount = count;
    return 0;
}

bool ExtraParamsAllowed(const char* text, char* refused, uint32_t refusedSize) {
    if (refused && refusedSize) refused[0] = 0;
    char local[kMaxParameterWords][kMaxParameterWordLength + 1];
    int32_t count = 0;
    (void)SplitParameterWords(text, static_cast<uint32_t>(std::strlen(text)), &count, local);
    for (int32_t i = 0; i < count;) {
        const ExtraOption* o = nullptr;
        for (const ExtraOption& e : kExtraOptions)
            if (std::strcmp(e.word, local[i]) == 0) o = &e;
        if (!o || i + o->values >= count) {
            SetRefused(refused, refusedSize, local[i]);
            return false;
        }
        for (int32_t k = 1; k <= o->values; ++k) {
            if (!ValueInRange(local[i + k], *o)) {
                SetRefused(refused, refusedSize, local[i]);
                return false;
            }
        }
        i += 1 + o->values;
    }
    return true;
}

int32_t BuildUsageParamString(CompressorInstance* c, EncoderParams* p, const char* format,
                              const char* bitRateWords) {
    std::string text = FormatPreset(format, c->width, c->height, bitRateWords);
    c->refusedExtraWord[0] = 0;
    char* extra = nullptr;
    if (ReadAccessKeyString(KeyName("jvtExtraParamsStr"), &extra) == 0 && extra) {
        const size_t n = std::strlen(extra);
        if (text.size() + n + 2 <= kOptionStringCapacity &&
            ExtraParamsAllowed(extra, c->refusedExtraWord, sizeof c->refusedExtraWord)) {
            text += ' ';
            text += extra;
        }
        MemFree(extra);
    }
    char words[kMaxParameterWords][kMaxParameterWordLength + 1];
    int32_t count = 0;
    const int32_t s =
        SplitParameterWords(text.c_str(), static_cast<uint32_t>(text.size()), &count, words);
    const char* pointers[kMaxParameterWords];
    std::string joined;
    for (int32_t i = 0; i < count; ++i) {
        pointers[i] = words[i];
        joined += (i ? " " : "");
        joined += words[i];
    }
    std::strncpy(c->optionString, joined.c_str(), kOptionStringCapacity - 1);
    c->optionString[kOptionStringCapacity - 1] = 0;
    // The parser's status is not consulted: what it read stays in the block.
    (void)ParseEncoderOptions(0, 0, count, pointers, p);
    return s;
}

int32_t BuildUsageParamStringGeneric(CompressorInstance* c, EncoderParams* p, uint32_t sizeClass,
                                     const char* format) {
    return BuildUsageParamString(c, p, format, BitRateWords(sizeClass, false).c_str());
}

void ReadCompressorUsageKey(CompressorInstance* c) {
    char* text = nullptr;
    if (ReadAccessKeyString(KeyName("H264_CompressorUsage"), &text) == 0 && text) {
        c->usage = UsageFromName(text);
        MemFree(text);
    }
}

void ReadCompressorUsagePreference(CompressorInstance* c) {
    host::WQRef value =
        host::WQPreferencesCopyAppValue("H264_CompressorUsage", host::kFrameworkPreferenceDomain);
    if (!value) return;
    uint32_t code = kUsageDefault;
    for (const UsageEntry& e : kUsageNames) {
        host::WQRef name = host::WQStringCreate(e.name);
        const bool same = name && host::WQStringCompare(value, name, 0) == 0;
        host::WQRelease(name);
        if (same) {
            code = e.code;
            break;
        }
    }
    c->usage = code;
    host::WQRelease(value);
}

void ReadBufferingTypeKey(EncoderParams* p) {
    char* text = nullptr;
    if (ReadAccessKeyString(KeyName("jvtBufferingType"), &text) != 0 || !text) return;
    if (!std::strcmp(text, "vbr") || !std::strcmp(text, "VBR")) {
        p->cbr = 0;
    } else if (!std::strcmp(text, "SlidingWindow") || !std::strcmp(text, "slidingwindow")) {
        p->cbr = 2;
    }
    MemFree(text);
}

void ApplyNonReferenceRunRule(CompressorInstance* c, EncoderParams* p) {
    if (c->allowReordering != 0 || p->reduceRefFrames != 0) {
        if (c->nonReferenceRun != 0) {
            uint8_t n = static_cast<uint8_t>(c->nonReferenceRun);
            if (n > 5) {
                n = 5;
                c->nonReferenceRun = 5;
            }
            p->bFrames = p->bFieldPictures = n;
            p->hierarchyLevels = 0;
        } else if (p->hierarchyLevels != 0) {
            // 2^(d - 1) - 1 in 8 bits: all ones from d = 9 on.
            const uint32_t d = p->hierarchyLevels;
            const uint8_t n = d > 8 ? 255 : static_cast<uint8_t>((1u << (d - 1)) - 1);
            p->bFrames = p->bFieldPictures = n;
            c->nonReferenceRun = n;
        } else {
            c->nonReferenceRun = p->bFrames;
        }
    } else {
        p->hierarchyLevels = p->bFrames = p->bFieldPictures = 0;
    }
}

void ApplyCwinRule(CompressorInstance* c, EncoderParams* p) {
    if (c->cwin == -1) return;
    const uint32_t cwin = static_cast<uint32_t>(c->cwin);
    p->lookaheadDepth = p->bFrames < cwin ? static_cast<uint8_t>(cwin - p->bFrames) : 0;
    p->bFieldPictures = p->bFrames;
}

void SetQualityInEncoderParams(CompressorInstance* c, FrameInfo* info, EncoderParams* p, int32_t q0,
                               int32_t q1, int32_t q2, int32_t q3) {
    info->averageBitRate = p->bitRate;
    info->frameRate = p->frameRate;
    if (c->frameRate > 0)
        p->frameRate = info->frameRate = static_cast<float>(host::HRFix2X(c->frameRate));
    p->bitRate = info->averageBitRate = c->averageBitRate;
    if (c->averageBitRate != 0) {
        if (static_cast<int32_t>(c->averageBitRate) > 0 && info->frameRate > 0.0f) {
            const uint32_t u = EffectiveUsage(c->usage);
            const bool modelB = c->multiPass == 0 &&
                                (c->rateLimitBytes > 0 || p->rateModel == kRateModelB) &&
                                (u == 0 || u == 6 || u == 7 || u == 8);
            p->rateModel =
                modelB ? kRateModelB : (p->rateModel == kRateModelC ? kRateModelC : kRateModelA);
        } else {
            p->rateModel = kRateModelNone;
        }
        p->qp = p->qpI = p->qpP = p->qpB = static_cast<uint8_t>(q2);
    } else {
        p->rateModel = kRateModelNone;
        p->quality = static_cast<uint16_t>(c->quality);
        p->qp = p->qpI = p->qpP = p->qpB =
            static_cast<uint8_t>(QualityToQp(QualityArgument(c->quality), q0, q1, q2, q3));
        KeepWordsQp(c, p);
    }
}

void ApplyBufferModelRule(EncoderParams* p) {
    const double r = p->bufferBitRate;
    const double s = p->bufferSeconds;
    p->cbr = 0;
    p->hrdBitRateScale = 7;
    p->hrdBitRateValueMinus1 = p->bufferBitRate >> 13;
    // A buffer of no finite positive length has no size.
    double bits = std::isfinite(s) && s > 0 ? std::floor(r * s + 0.5) : 0.0;
    if (bits > 4294967295.0) bits = 4294967295.0;
    const int32_t asSigned = static_cast<int32_t>(static_cast<uint32_t>(bits));
    const uint32_t shift = p->hrdCpbSizeScale + 4;
    const int32_t shifted = shift < 32 ? asSigned >> shift : (asSigned < 0 ? -1 : 0);
    p->hrdCpbSizeValueMinus1 = shifted < 0 ? 0 : static_cast<uint32_t>(shifted);
}

void ReadBufferingKeys(EncoderParams* p) {
    ReadBufferingTypeKey(p);
    double seconds = 0;
    int32_t average = 0;
    if (p->cbr == 0) {
        // Seconds that are not finite and positive count as no key.
        if (ReadAccessKeyDouble(KeyName("jvtBufferingSizeInSec"), &seconds) == 0 &&
            std::isfinite(seconds) && seconds > 0) {
            p->bufferSeconds = seconds;
        }
        if (ReadAccessKeyNumber(KeyName("jvtBufferingAvgBps"), &average) == 0)
            p->bufferBitRate = static_cast<uint32_t>(average);
    } else if (p->cbr == 2) {
        const bool haveAverage = ReadAccessKeyNumber(KeyName("jvtBufferingAvgBps"), &average) == 0;
        if (haveAverage) p->bufferBitRate = static_cast<uint32_t>(average);
        double window = 0;
        int32_t maxRate = 0;
        if (ReadAccessKeyDouble(KeyName("jvtWindowSizeInSec"), &window) == 0 &&
            ReadAccessKeyNumber(KeyName("jvtBufferingMaxBps"), &maxRate) == 0 && haveAverage &&
            average > 0 && std::isfinite(window) && window > 0) {
            const double v = (static_cast<double>(maxRate) - average) * window / average;
            if (std::isfinite(v) && v > 0) p->bufferSeconds = v;
        }
    }
}

int32_t ConfigureEncoderForUsage(CompressorInstance* c, FrameInfo* info, EncoderParams* p) {
    SetBlockSize(c, p);
    const uint32_t sizeClass = FrameSizeClass(c->width, c->height);
    switch (EffectiveUsage(c->usage)) {
        case kUsageVelmora: {
            const int32_t s =
                BuildUsageParamString(c, p, kVelmoraFormat, BitRateWords(sizeClass, true).c_str());
            p->fastSearchParamA = 0;
            VelmoraRateStep(c, info, p);
            return s;
        }
        case kUsageBroadcaster: {
            const int32_t s = BuildUsageParamString(c, p, kBroadcasterFormat,
                                                    BitRateWords(sizeClass, false).c_str());
            ApplyKeyIntervalRule(c, p);
            ApplyNonReferenceRunRule(c, p);
            SetQualityInEncoderParams(c, info, p, 7, 19, 26, 40);
            DeriveRateWindow(p);
            return s;
        }
        case kUsageCapture: {
            const int32_t s = BuildUsageParamString(c, p, kCaptureFormat, "-20 0");
            ApplyKeyIntervalRule(c, p);
            ApplyNonReferenceRunRule(c, p);
            CaptureQualityStep(c, p);
            return s;
        }
        case kUsageQuindle:
        case kUsageTervaneTv:
        case kUsageSorphane: {
            const uint32_t u = EffectiveUsage(c->usage);
            if (u == kUsageQuindle) {
                if (c->rateLimitBytes > 0) {
                    (void)BuildQuindle(c, p, sizeClass);
                } else {
                    (void)BuildDefault(c, p, sizeClass);
                }
            } else {
                (void)BuildWithBufferModel(
                    c, p, u == kUsageTervaneTv ? kTervaneTvFormat : kSorphaneFormat);
            }
            ApplyFrameCountRule(c, p);
            ApplyKeyIntervalRule(c, p);
            ApplyNonReferenceRunRule(c, p);
            ApplyCwinRule(c, p);
            SetQualityInEncoderParams(c, info, p, 7, 19, 26, 40);
            DeriveRateWindowWithSync(p);
            return 0;
        }
        default: {
            (void)BuildDefault(c, p, sizeClass);
            p->fastSearchParamA = 0;
            ApplyFrameCountRule(c, p);
            ApplyKeyIntervalRule(c, p);
            ApplyNonReferenceRunRule(c, p);
            ApplyCwinRule(c, p);
            SetQualityInEncoderParams(c, info, p, 7, 19, 26, 40);
            DeriveRateWindowWithSync(p);
            return 0;
        }
    }
}

}  // namespace zx
