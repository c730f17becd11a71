// The option words the derivations and checks test, by what they set (docs/glossary.md has
// the whole table). Opt() checks at compile time that each word exists.
#pragma once

#include "encoder/option_parser.h"

namespace zx {

inline constexpr int kOptBFrames = Opt("-06");            // B pictures between references
inline constexpr int kOptQp = Opt("-08");                 // constant QP
inline constexpr int kOptPassCount = Opt("-10");          // pass count (multipass)
inline constexpr int kOptClassMapMode = Opt("-14");       // class map mode
inline constexpr int kOptSearchMode = Opt("-15");         // search mode
inline constexpr int kOptIntraGateMode = Opt("-16");      // intra gate mode
inline constexpr int kOptSplit8x8Mode = Opt("-17");       // 8x8 split mode
inline constexpr int kOptEarlySkipMode = Opt("-18");      // early skip mode
inline constexpr int kOptEarlySkipFallback = Opt("-19");  // early skip fallback
inline constexpr int kOptBitRate = Opt("-20");            // average bit rate (bit/s)
inline constexpr int kOptFrameRate = Opt("-21");          // frame rate
inline constexpr int kOptKeyFrameInterval = Opt("-22");   // key-frame interval (frames)
inline constexpr int kOptDeblocking = Opt("-24");         // deblocking mode and offsets
inline constexpr int kOptSearchRange = Opt("-25");        // motion search range
inline constexpr int kOptSearchRange2 = Opt("-26");       // second search range
inline constexpr int kOptQpI = Opt("-27");                // QP of I pictures
inline constexpr int kOptQpP = Opt("-28");                // QP of P pictures
inline constexpr int kOptQpB = Opt("-29");                // QP of B pictures
// rate model (bit mask: 1 model A, 2 model C, 32 model B)
inline constexpr int kOptRateModel = Opt("-30");
inline constexpr int kOptRateModelSwitchA = Opt("-31");  // rate model switch A
inline constexpr int kOptRefFrames = Opt("-32");         // reference frames
inline constexpr int kOptSliceCount = Opt("-34");        // slices per picture
inline constexpr int kOptRateModelSwitchD = Opt("-38");
inline constexpr int kOptIntraRefreshMode = Opt("-40");  // intra refresh mode
inline constexpr int kOptIntra16x16Only = Opt("-41");    // Intra 16x16 only
// no deblocking of non-reference pictures
inline constexpr int kOptSkipNonRefDeblocking = Opt("-43");
inline constexpr int kOptLookaheadDepth = Opt("-46");    // lookahead depth (frames)
inline constexpr int kOptNoIntraInB = Opt("-50");        // no intra macroblocks in B
inline constexpr int kOptB8x8On = Opt("-54");            // B 8x8 partitions
inline constexpr int kOptPNoSub8x8 = Opt("-55");         // no P sub-8x8 partitions
inline constexpr int kOptBNoSub8x8 = Opt("-56");         // no B sub-8x8 partitions
inline constexpr int kOptP16x16Only = Opt("-57");        // P 16x16 only
inline constexpr int kOptRdShortlistSize = Opt("-60");   // rate-distortion shortlist size
inline constexpr int kOptPsnrEnabled = Opt("-61");       // PSNR measured
inline constexpr int kOptRateLimitLevel = Opt("-62");    // rate limit level
inline constexpr int kOptChromaQpOffset = Opt("-63");    // chroma QP offset
inline constexpr int kOptAdaptiveQp = Opt("-64");        // adaptive QP
inline constexpr int kOptLookaheadFrames = Opt("-65");   // lookahead frames
inline constexpr int kOptMotionAnalysis = Opt("-66");    // motion analysis
inline constexpr int kOptPresetThreeSlice = Opt("-67");  // three-slice search preset
// preset of the Velmora, Broadcaster and Capture usages (one B picture, 30 frames/s)
inline constexpr int kOptPresetOneB = Opt("-68");
inline constexpr int kOptMotionSceneCuts = Opt("-71");  // motion-based scene cuts
// buffer model: seconds, rate, start full, low water, flag
inline constexpr int kOptBufferModel = Opt("-72");
inline constexpr int kOptPresetDefault = Opt("-74");            // preset of the default usage
inline constexpr int kOptKeyFrameIntervalSeconds = Opt("-75");  // key-frame interval (seconds)
inline constexpr int kOptPassScheduleFlag = Opt("-89");         // pass schedule flag
inline constexpr int kOptUsageKind = Opt("-101");               // usage kind letter
inline constexpr int kOptExtraFrameStats = Opt("-102");         // extra frame statistics
inline constexpr int kOptFrameBitsFactor = Opt("-103");         // frame bits factor
inline constexpr int kOptSkipMarkedFrames = Opt("-104");        // skip marked frames
inline constexpr int kOptMvRangeLimit = Opt("-105");            // motion vector range limit
inline constexpr int kOptIntervalsFromSeconds = Opt("-106");    // intervals from seconds
inline constexpr int kOptRateModelSwitchB = Opt("-108");        // rate model switch B
inline constexpr int kOptRateModelSwitchC = Opt("-109");        // rate model switch C
inline constexpr int kOptQuality = Opt("-110");                 // quality (0..1023)
inline constexpr int kOptBFramesAlt = Opt("-111");              // B pictures (second form)
inline constexpr int kOptPassPlanOptionC = Opt("-112");         // pass plan option C
inline constexpr int kOptDeblockQpThreshold = Opt("-113");      // deblocking QP threshold
inline constexpr int kOptReencodeOn = Opt("-115");              // re-encode on
inline constexpr int kOptPresetSmall = Opt("-116");             // preset (Quindle, small)
// low-delay Baseline preset (600 kbit/s, no B pictures)
inline constexpr int kOptPresetLowDelay = Opt("-117");
inline constexpr int kOptHierarchyLevels = Opt("-118");    // B-picture hierarchy levels
inline constexpr int kOptQpStepScaling = Opt("-119");      // QP step scaling of the hierarchy
inline constexpr int kOptReduceRefFrames = Opt("-120");    // reduce reference frames
inline constexpr int kOptComplexityControl = Opt("-121");  // complexity control
inline constexpr int kOptComplexityTarget = Opt("-122");   // complexity target
inline constexpr int kOptAnalysisLevel = Opt("-124");      // analysis level
inline constexpr int kOptSourcePictureFlag = Opt("-125");  // source picture flag
inline constexpr int kOptAnalysisSpacing = Opt("-127");    // analysis spacing and skip mode
// low-delay Baseline preset, rates by picture size
inline constexpr int kOptPresetLowDelayBySize = Opt("-128");
inline constexpr int kOptPresetMedium = Opt("-129");     // preset (Quindle, medium)
inline constexpr int kOptLambdaCap = Opt("-131");        // lambda cap
inline constexpr int kOptSkipPenaltyMode = Opt("-132");  // skip penalty mode
inline constexpr int kOptPrivateSeiFlagB = Opt("-134");  // private SEI (second flag)
inline constexpr int kOptPrivateSeiFlagA = Opt("-135");  // private SEI (first flag)
inline constexpr int kOptPassPlanOptionB = Opt("-137");  // pass plan option B
inline constexpr int kOptReencodeTrigger = Opt("-138");  // re-encode trigger
// streaming preset A (the TervaneTV usage)
inline constexpr int kOptStreamingPresetA = Opt("-139");
inline constexpr int kOptStreamingPresetB = Opt("-140");  // streaming preset B
inline constexpr int kOptStreamingPresetC = Opt("-141");  // streaming preset C (the Sorphane usage)
inline constexpr int kOptStreamingPresetD = Opt("-142");  // streaming preset D
inline constexpr int kOptTransform8x8 = Opt("-152");      // 8x8 transform
inline constexpr int kOptProfile = Opt("-153");           // profile
inline constexpr int kOptScalingMatrices = Opt("-156");   // scaling matrices
inline constexpr int kOptRateLimit = Opt("-180");         // rate limit: count, bits, milliseconds
inline constexpr int kOptRateLimitFlag = Opt("-181");     // rate limit flag

}  // namespace zx
