// The word loop of the option string. The derivations that follow it are in
// option_derivation.cc.
#include "encoder/option_parser.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/simd.h"
#include "encoder/option_state.h"

namespace zx {

namespace option_detail {

int64_t ParseInteger(const char* s) {
    // As the C library's atoi/atol: blanks, an optional sign, digits; anything else ends the
    // number. Saturates instead of overflowing; the caller keeps the low bits it needs.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const int d = *s - '0';
        if (v > (INT64_MAX - d) / 10) {
            v = INT64_MAX;
            while (*s >= '0' && *s <= '9') ++s;
            break;
        }
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

}  // namespace option_detail

namespace {

using option_detail::ParseInteger;
using option_detail::ParseState;

// The words an option reads: v[0 .. available - 1] exist and are not null.
struct OptionCtx {
    EncoderParams& p;
    ParseState& st;
    const char* const* v;
    int32_t available;
    int32_t consumed;  // set by the options that read a variable number of words

    bool Has(int32_t n) const { return n <= available; }
    int32_t Int(int k) const { return static_cast<int32_t>(ParseInteger(v[k])); }
    int64_t Long(int k) const { return ParseInteger(v[k]); }
};

// A real value as atof reads it. Values that are not finite, or that a single-precision field
// cannot hold, are refused: nothing downstream is defined for them.
Status ReadReal(const char* word, bool single, double* out) {
    const double d = std::strtod(word, nullptr);
    if (!std::isfinite(d)) return Status::kParam;
    if (single && std::fabs(d) > static_cast<double>(FLT_MAX)) return Status::kParam;
    *out = d;
    return Status::kOk;
}

Status RealF32(OptionCtx& c, float* field) {
    double d = 0;
    if (Status s = ReadReal(c.v[0], true, &d); s != Status::kOk) return s;
    *field = static_cast<float>(d);
    return Status::kOk;
}

using Apply = Status (*)(OptionCtx&);

struct OptionEntry {
    std::string_view word;
    int8_t values;  // words read after the option; -1: the handler decides and sets consumed
    Apply apply;    // null: only marked as given
};

constexpr Status kOk = Status::kOk;

// The recognition table, in the parser's order (kOptionWords lists the same words).
constexpr OptionEntry kOptions[] = {
    {"-00", 0, [](OptionCtx&) { return Status::kParam; }},
    {"-20", 1,
     [](OptionCtx& c) {
         c.p.bitRate = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-21", 1, [](OptionCtx& c) { return RealF32(c, &c.p.frameRate); }},
    {"-34", 1,
     [](OptionCtx& c) {
         c.p.sliceCount = static_cast<uint32_t>(c.Int(0));
         c.p.sliceLayoutFlag = 0;
         return kOk;
     }},
    {"-35", 1,
     [](OptionCtx& c) {
         // A negative count would become a thread count near 2^32 downstream.
         const int64_t n = c.Long(0);
         if (n < 0) return Status::kParam;
         c.p.threadCount = static_cast<int8_t>(n > 64 ? 64 : n);
         return kOk;
     }},
    {"-36", 1, [](OptionCtx&) { return kOk; }},
    {"-70", 1,
     [](OptionCtx& c) {
         c.p.frameCount = static_cast<int32_t>(c.Long(0));
         return kOk;
     }},
    {"-01", 1, [](OptionCtx&) { return kOk; }},
    {"-11", 1,
     [](OptionCtx& c) {
         c.p.bufferModelOption = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-69", -1,
     [](OptionCtx& c) {
         c.p.cropEnabled = 1;
         if (!c.Has(4)) return Status::kParam;
         c.p.cropLeft = static_cast<int16_t>(c.Int(0));
         c.p.cropRight = static_cast<int16_t>(c.Int(1));
         c.p.cropTop = static_cast<int16_t>(c.Int(2));
         c.p.cropBottom = static_cast<int16_t>(c.Int(3));
         c.consumed = 4;
         return kOk;
     }},
    {"-118", 1,
     [](OptionCtx& c) {
         c.p.hierarchyLevels = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-119", 1,
     [](OptionCtx& c) {
         c.p.qpStepScaling = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-06", 1,
     [](OptionCtx& c) {
         c.p.bFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-111", 1,
     [](OptionCtx& c) {
         c.p.bFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-24", -1,
     [](OptionCtx& c) {
         if (!c.Has(1)) return Status::kParam;
         c.p.deblockingMode = static_cast<uint8_t>(c.Int(0));
         c.consumed = 1;
         if (c.p.deblockingMode == 3) {
             if (!c.Has(3)) return Status::kParam;
             c.p.deblockAlphaOffset = static_cast<int8_t>(c.Int(1));
             c.p.deblockBetaOffset = static_cast<int8_t>(c.Int(2));
             c.consumed = 3;
         }
         return kOk;
     }},
    {"-113", 1,
     [](OptionCtx& c) {
         c.p.deblockQpThreshold = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-135", 1,
     [](OptionCtx& c) {
         c.p.privateSeiFlagA = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-134", 1,
     [](OptionCtx& c) {
         c.p.privateSeiFlagB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-43", 0,
     [](OptionCtx& c) {
         c.p.skipNonRefDeblocking = 1;
         return kOk;
     }},
    {"-37", 1,
     [](OptionCtx& c) {
         c.p.cabac = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-38", 1,
     [](OptionCtx& c) {
         c.p.rateModelSwitchD = c.Int(0) > 0 ? 1 : 0;
         return kOk;
     }},
    {"-110", 1,
     [](OptionCtx& c) {
         c.p.quality = static_cast<uint16_t>(c.Int(0));
         return kOk;
     }},
    {"-08", 1,
     [](OptionCtx& c) {
         c.p.qp = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-27", 1,
     [](OptionCtx& c) {
         c.p.qpI = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-28", 1,
     [](OptionCtx& c) {
         c.p.qpP = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-29", 1,
     [](OptionCtx& c) {
         c.p.qpB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-63", 1,
     [](OptionCtx& c) {
         c.p.chromaQpOffset = static_cast<int16_t>(c.Int(0));
         return kOk;
     }},
    {"-22", 1,
     [](OptionCtx& c) {
         c.p.keyFrameInterval = c.Int(0);
         return kOk;
     }},
    {"-23", 1,
     [](OptionCtx& c) {
         c.p.syncFrameInterval = c.Int(0);
         return kOk;
     }},
    {"-75", 1, [](OptionCtx& c) { return RealF32(c, &c.p.keyFrameIntervalSeconds); }},
    {"-76", 1, [](OptionCtx& c) { return RealF32(c, &c.p.syncFrameIntervalSeconds); }},
    {"-30", 1,
     [](OptionCtx& c) {
         c.p.rateModel = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-31", 0,
     [](OptionCtx& c) {
         c.p.rateModelSwitchA = 1;
         return kOk;
     }},
    {"-106", 1,
     [](OptionCtx& c) {
         c.p.intervalsFromSeconds = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-108", 1,
     [](OptionCtx& c) {
         c.p.rateModelSwitchB = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-109", 1,
     [](OptionCtx& c) {
         c.p.rateModelSwitchC = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-103", 1,
     [](OptionCtx& c) {
         c.p.frameBitsFactor = static_cast<uint32_t>(c.Long(0));
         return kOk;
     }},
    {"-25", 1,
     [](OptionCtx& c) {
         c.p.searchRange = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-26", 1,
     [](OptionCtx& c) {
         c.p.searchRange2 = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-105", 1,
     [](OptionCtx& c) {
         c.p.mvRangeLimit = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-32", 1,
     [](OptionCtx& c) {
         c.p.refFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-14", 1,
     [](OptionCtx& c) {
         c.p.classMapMode = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-16", 1,
     [](OptionCtx& c) {
         c.p.intraGateMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-15", 1,
     [](OptionCtx& c) {
         c.p.searchMode = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-17", 1,
     [](OptionCtx& c) {
         c.p.split8x8Mode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-92", 0,
     [](OptionCtx& c) {
         c.p.vuiEnabled = 1;
         return kOk;
     }},
    {"-18", 1,
     [](OptionCtx& c) {
         c.p.earlySkipMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-19", 1,
     [](OptionCtx& c) {
         c.p.earlySkipFallback = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-41", 0,
     [](OptionCtx& c) {
         c.p.intra16x16Only = 1;
         return kOk;
     }},
    {"-42", 0,
     [](OptionCtx& c) {
         c.p.intra4x4Only = 1;
         return kOk;
     }},
    {"-93", 0,
     [](OptionCtx& c) {
         c.p.intra8x8Only = 1;
         return kOk;
     }},
    {"-95", 0,
     [](OptionCtx& c) {
         c.p.transform8x8Only = 1;
         return kOk;
     }},
    {"-48", 0,
     [](OptionCtx& c) {
         c.p.intraOnly = 1;
         return kOk;
     }},
    {"-49", 0,
     [](OptionCtx& c) {
         c.p.noIntraInP = 1;
         return kOk;
     }},
    {"-50", 0,
     [](OptionCtx& c) {
         c.p.noIntraInB = 1;
         return kOk;
     }},
    {"-51", 0,
     [](OptionCtx& c) {
         c.p.pSkipOn = 0;
         return kOk;
     }},
    {"-52", 0,
     [](OptionCtx& c) {
         c.p.bSkipOn = 0;
         return kOk;
     }},
    {"-53", 0,
     [](OptionCtx& c) {
         c.p.bDirectOn = 0;
         return kOk;
     }},
    {"-54", 0,
     [](OptionCtx& c) {
         c.p.b8x8On = 0;
         return kOk;
     }},
    {"-55", 0,
     [](OptionCtx& c) {
         c.p.pNoSub8x8 = 1;
         return kOk;
     }},
    {"-56", 0,
     [](OptionCtx& c) {
         c.p.bNoSub8x8 = 1;
         return kOk;
     }},
    {"-57", 0,
     [](OptionCtx& c) {
         c.p.p16x16Only = 1;
         return kOk;
     }},
    {"-58", 0,
     [](OptionCtx& c) {
         c.p.b16x16Only = 1;
         return kOk;
     }},
    {"-59", 0,
     [](OptionCtx& c) {
         c.p.bExcludedPrediction = 2;
         return kOk;
     }},
    {"-96", 0,
     [](OptionCtx& c) {
         c.p.fastPathOption = 1;
         return kOk;
     }},
    {"-91", 0,
     [](OptionCtx& c) {
         c.p.skipNxNOnFlat = 1;
         return kOk;
     }},
    {"-60", 1,
     [](OptionCtx& c) {
         c.p.rdShortlistSize = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-44", 1,
     [](OptionCtx& c) {
         c.p.directSpatial = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-47", 0,
     [](OptionCtx& c) {
         c.p.direct8x8Inference = 1;
         return kOk;
     }},
    {"-131", 1,
     [](OptionCtx& c) {
         const auto v = static_cast<uint32_t>(c.Int(0));
         c.p.lambdaCap = static_cast<uint16_t>(v > 65535 ? 65535 : v);
         return kOk;
     }},
    {"-132", 1,
     [](OptionCtx& c) {
         c.p.skipPenaltyMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-40", 1,
     [](OptionCtx& c) {
         c.p.intraRefreshMode = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-102", 1,
     [](OptionCtx& c) {
         c.p.extraFrameStats = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-45", 0,
     [](OptionCtx& c) {
         c.p.analysisOnly = 1;
         return kOk;
     }},
    {"-46", 1,
     [](OptionCtx& c) {
         c.p.lookaheadDepth = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-65", 1,
     [](OptionCtx& c) {
         c.st.lookaheadFrames = c.Int(0);
         return kOk;
     }},
    {"-88", 1, [](OptionCtx& c) { return RealF32(c, &c.st.lookaheadDepthSeconds); }},
    {"-77", 1, [](OptionCtx& c) { return RealF32(c, &c.st.lookaheadFramesSeconds); }},
    {"-123", 1,
     [](OptionCtx& c) {
         c.p.analysisJobFlag = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-66", 1,
     [](OptionCtx& c) {
         c.p.motionAnalysis = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-71", 1,
     [](OptionCtx& c) {
         c.p.motionSceneCuts = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-73", 2,
     [](OptionCtx& c) {
         c.p.adaptiveFrameTypes = static_cast<uint8_t>(c.Int(0));
         c.p.sceneCutKeyFrames = static_cast<int16_t>(c.Int(1));
         return kOk;
     }},
    {"-120", 1,
     [](OptionCtx& c) {
         c.p.reduceRefFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-171", 1, [](OptionCtx&) { return kOk; }},
    {"-172", 1, [](OptionCtx&) { return kOk; }},
    {"-173", 1, [](OptionCtx&) { return kOk; }},
    {"-174", 1, [](OptionCtx&) { return kOk; }},
    {"-124", 1,
     [](OptionCtx& c) {
         c.p.analysisLevel = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-127", 2,
     [](OptionCtx& c) {
         c.p.analysisSpacing = static_cast<uint16_t>(c.Int(0));
         c.p.analysisSkipMode = static_cast<uint8_t>(c.Int(1));
         return kOk;
     }},
    {"-125", 1,
     [](OptionCtx& c) {
         c.p.sourcePictureFlag = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-126", 1,
     [](OptionCtx& c) {
         c.p.lookaheadPictures = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-10", 1,
     [](OptionCtx& c) {
         c.p.passCount = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-09", 1,
     [](OptionCtx& c) {
         c.p.statsFileName = c.v[0];
         return kOk;
     }},
    {"-72", 5,
     [](OptionCtx& c) {
         double seconds = 0;
         if (Status s = ReadReal(c.v[0], false, &seconds); s != Status::kOk) return s;
         c.p.bufferSeconds = seconds;
         c.p.bufferBitRate = static_cast<uint32_t>(c.Int(1));
         c.p.bufferStartFull = static_cast<uint32_t>(c.Int(2));
         c.p.bufferLowWater = static_cast<uint32_t>(c.Int(3));
         if (std::strcmp(c.v[4], "0") != 0 && std::strcmp(c.v[4], "1") != 0) return Status::kParam;
         c.p.bufferFlag = c.v[4][0] == '1' ? 1 : 0;
         return kOk;
     }},
    {"-90", 1,
     [](OptionCtx& c) {
         c.p.cbr = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-137", 1,
     [](OptionCtx& c) {
         c.p.passPlanOptionB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-181", 1,
     [](OptionCtx& c) {
         c.p.rateLimitFlag = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-180", -1,
     [](OptionCtx& c) {
         if (!c.Has(1)) return Status::kParam;
         const auto low = static_cast<uint8_t>(c.Int(0));
         const int n = low > 8 ? 8 : low;
         c.p.rateLimitCount = static_cast<uint8_t>(n);
         if (!c.Has(1 + 2 * n)) return Status::kParam;
         for (int k = 0; k < n; ++k) {
             c.p.rateLimitBits[k] = static_cast<uint32_t>(c.Int(1 + 2 * k));
             c.p.rateLimitMillis[k] = static_cast<uint32_t>(c.Int(2 + 2 * k));
         }
         c.consumed = 1 + 2 * n;
         return kOk;
     }},
    {"-186", -1,
     [](OptionCtx& c) {
         if (!c.Has(1)) return Status::kParam;
         c.p.aspectRatioIdc = static_cast<uint32_t>(c.Int(0));
         c.consumed = 1;
         if (c.p.aspectRatioIdc == 255) {
             if (!c.Has(3)) return Status::kParam;
             c.p.sarWidth = static_cast<uint32_t>(c.Int(1));
             c.p.sarHeight = static_cast<uint32_t>(c.Int(2));
             c.consumed = 3;
         }
         return kOk;
     }},
    {"-62", 1,
     [](OptionCtx& c) {
         c.p.rateLimitLevel = static_cast<int16_t>(c.Int(0));
         return kOk;
     }},
    {"-64", 1,
     [](OptionCtx& c) {
         c.p.adaptiveQp = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-150", 1,
     [](OptionCtx& c) {
         c.p.fieldCoding = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-151", 1,
     [](OptionCtx& c) {
         c.p.lumaOnly = static_cast<int8_t>(c.Int(0));
         return kOk;
     }},
    {"-152", 1,
     [](OptionCtx& c) {
         c.p.transform8x8 = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-156", 1,
     [](OptionCtx& c) {
         c.p.scalingMatrices = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-153", 1,
     [](OptionCtx& c) {
         c.p.profile = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-104", 1,
     [](OptionCtx& c) {
         c.p.skipMarkedFrames = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-89", 0,
     [](OptionCtx& c) {
         c.p.passScheduleFlag = 1;
         return kOk;
     }},
    {"-130", 0,
     [](OptionCtx&) {
         // The switch is process-wide: changing it under a live codec instance would move that
         // instance onto other kernels half-way.
         if (CodecInstancesLive() != 0) return Status::kParam;
         UseSimdKernels = 0;
         return kOk;
     }},
    {"-112", 1,
     [](OptionCtx& c) {
         c.p.passPlanOptionC = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-13", 0,
     [](OptionCtx& c) {
         c.p.psnrEnabled = 0;
         return kOk;
     }},
    {"-33", 0,
     [](OptionCtx& c) {
         c.p.classMapMode = 1;
         c.p.searchMode = 1;
         c.p.intraGateMode = 1;
         c.p.split8x8Mode = 1;
         return kOk;
     }},
    {"-39", 0, [](OptionCtx&) { return kOk; }},
    {"-61", 1,
     [](OptionCtx& c) {
         c.p.psnrEnabled = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-114", 1, [](OptionCtx&) { return kOk; }},
    {"-115", 0,
     [](OptionCtx& c) {
         c.p.reencodeOn = 1;
         return kOk;
     }},
    {"-138", 1,
     [](OptionCtx& c) {
         c.p.reencodeTrigger = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-121", 1,
     [](OptionCtx& c) {
         c.p.complexityControl = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-122", 1,
     [](OptionCtx& c) {
         c.p.complexityTarget = static_cast<uint32_t>(c.Int(0));
         return kOk;
     }},
    {"-133", 1,
     [](OptionCtx& c) {
         c.p.privateSeiAlways = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-136", 2,
     [](OptionCtx& c) {
         c.p.intraCostWeight = static_cast<uint8_t>(c.Int(0));
         c.p.interCostWeight = static_cast<uint8_t>(c.Int(1));
         return kOk;
     }},
    {"-67", 0, nullptr},
    {"-68", 0, nullptr},
    {"-74", 0, nullptr},
    {"-116", 0, nullptr},
    {"-129", 0, nullptr},
    {"-117", 0, nullptr},
    {"-128", 0, nullptr},
    {"-139", 0, nullptr},
    {"-140", 0, nullptr},
    {"-141", 0, nullptr},
    {"-142", 0, nullptr},
    {"-101", -1,
     [](OptionCtx& c) {
         c.consumed = 0;
         c.p.usageKind = 0;
         if (!c.Has(1)) return kOk;
         c.consumed = 1;
         switch (c.v[0][0]) {
             case 'b':
                 c.p.usageKind = 2;
                 break;
             case 'c':
                 c.p.usageKind = 3;
                 break;
             case 'm':
                 c.p.usageKind = 5;
                 break;
             case 's':
                 c.p.usageKind = 4;
                 break;
             case kUsageKind1Letter:
                 c.p.usageKind = 1;
                 break;
             default:
                 c.p.usageKind = 0;
                 break;
         }
         return kOk;
     }},
    {"-160", 0,
     [](OptionCtx& c) {
         c.p.fastMbPath = 1;
         return kOk;
     }},
    {"-190", 1,
     [](OptionCtx& c) {
         const auto v = static_cast<uint32_t>(c.Int(0));
         if (v > 1) return Status::kParam;
         c.p.sliceDeblocking = v;
         return kOk;
     }},
    {"-170", 1, [](OptionCtx&) { return kOk; }},
    {"-191", 1,
     [](OptionCtx& c) {
         c.p.fastSearchParamA = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-192", 1,
     [](OptionCtx& c) {
         c.p.fastSearchParamB = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
    {"-193", 1,
     [](OptionCtx& c) {
         c.p.fastSearchParamC = static_cast<uint8_t>(c.Int(0));
         return kOk;
     }},
};

static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == option_detail::kOptionCount);

consteval bool TableMatchesWords() {
    for (int i = 0; i < option_detail::kOptionCount; ++i) {
        if (kOptions[i].word != option_detail::kOptionWords[i]) return false;
    }
    return true;
}
static_assert(TableMatchesWords(), "kOptions and kOptionWords must list the same words");

int FindOption(const char* word) {
    for (int i = 0; i < option_detail::kOptionCount; ++i) {
        if (kOptions[i].word == word) return i;
    }
    return -1;
}

// Words usable from index i on: up to wordCount, ending at the first null word.
int32_t WordsFrom(const char* const* words, int32_t i, int32_t wordCount) {
    int32_t n = 0;
    while (i + n < wordCount && words[i + n]) ++n;
    return n;
}

}  // namespace

Status ParseEncoderOptions(uint32_t withFileNames, uint32_t skipFirstWord, int32_t wordCount,
                           const char* const* words, EncoderParams* params) {
    if (!params || (wordCount > 0 && !words)) return Status::kParam;
    ParseState st;
    if (withFileNames && skipFirstWord && wordCount > 0) {
        ++words;
        --wordCount;
    }
    if (!withFileNames) {
        params->inputFileName = nullptr;
        params->outputFileName = nullptr;
        st.filesGiven = true;
    }
    int32_t i = 0;
    while (i < wordCount && words[i]) {
        const int32_t after = WordsFrom(words, i + 1, wordCount);
        const int opt = FindOption(words[i]);
        if (opt >= 0) {
            const OptionEntry& e = kOptions[opt];
            if (e.values > after) return Status::kParam;
            OptionCtx c{*params, st, words + i + 1, after, e.values};
            if (e.apply) {
                if (Status s = e.apply(c); s != Status::kOk) return s;
            }
            st.given.Mark(opt == option_detail::WordPosition("-111") ? Opt("-06") : opt);
            i += 1 + c.consumed;
            continue;
        }
        const int32_t here = WordsFrom(words, i, wordCount);
        if (!st.filesGiven) {
            if (here < 4) return Status::kParam;
            params->inputFileName = words[i];
            params->outputFileName = words[i + 1];
            params->width = static_cast<int16_t>(ParseInteger(words[i + 2]));
            params->height = static_cast<int16_t>(ParseInteger(words[i + 3]));
            params->frameCount = 0;
            i += 4;
            st.filesGiven = st.sizeGiven = true;
            if (i < wordCount && words[i] && words[i][0] != '-') {
                params->frameCount = static_cast<int32_t>(ParseInteger(words[i]));
                ++i;
            }
        } else if (!st.sizeGiven) {
            if (here < 2) return Status::kParam;
            params->width = static_cast<int16_t>(ParseInteger(words[i]));
            params->height = static_cast<int16_t>(ParseInteger(words[i + 1]));
            i += 2;
            st.sizeGiven = true;
        } else {
            return Status::kParam;
        }
    }
    return option_detail::DeriveAfterParse(params, &st);
}

}  // namespace zx
