// What the option string leaves open, filled after its last word: the preset steps, the usage
// overrides and the finishing steps with their checks, in this order.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "encoder/encoder_context.h"
#include "encoder/option_parser.h"
#include "encoder/option_state.h"
#include "encoder/option_words.h"

namespace zx {

namespace {

using option_detail::Refuse;

// The parse state the derivations read and extend.
struct Deriver {
    // References into the caller's objects: every write lands directly in the caller's parameters
    // and marks, and a second Deriver built over the same objects sees the marks made through the
    // first.
    EncoderParams& p;
    EncoderOptionSet& g;
    int32_t& lookaheadFrames;

    // Uses the frame's height and not codedHeight, so field coding does not move a picture into a
    // smaller tier. 352x288 gives 101376, the bound many of the tiers below test.
    int32_t Area() const { return static_cast<int32_t>(p.width) * p.height; }
    bool Given(int opt) const { return g.Has(opt); }
    // Makes a value count as given from here on. A preset marks what later presets and the usage
    // step must leave alone; a value set without a mark is a provisional default that the next
    // Unless for the same option replaces.
    void Mark(int opt) { g.Mark(opt); }
    // field := v unless the option was given.
    template <typename T, typename V>
    void Unless(int opt, T& field, V v) {
        // The option is not marked, so among several steps that fill the same field the last one
        // wins. The cast narrows silently, which means v has to fit the field's type.
        if (!g.Has(opt)) field = static_cast<T>(v);
    }
    // The option covers two fields, kept equal here. Finish recomputes bFieldPictures from
    // bFrames, doubling it for field coding, so the value set here only has to be sensible until
    // then.
    void UnlessBFrames(uint8_t v) {
        if (!g.Has(kOptBFrames)) {
            p.bFrames = v;
            p.bFieldPictures = v;
        }
    }
};

// The default key frame interval in frames, shorter for larger pictures. The bounds are inclusive:
// 352x288 (101376) still gives 150, 640x480 (307200) gives 120, 1280x720 (921600) gives 90 and
// 1920x1080 gives 60.
int32_t KeyIntervalTier(int32_t area) {
    if (area <= 101376) return 150;
    if (area <= 460800) return 120;
    if (area <= 921600) return 90;
    return 60;
}

// The size-dependent switches of the usage overrides: the slice count, the intra refresh mode,
// the trial shortlist and the search switches a size turns on, each unless its word was given.
struct AreaRow {
    // The first three members have no default, so a row should name them. The rows use designated
    // initialisers, which C++ accepts only in declaration order: moving a member here means moving
    // it in the tables too.
    uint32_t slices;
    uint8_t refresh;
    int8_t shortlist;
    // False means that the row leaves the option as it is, not that it switches it off.
    bool range2 = false, p16 = false, mode5 = false, intra16 = false, pNoSub = false,
         bNoSub = false, noIntraInB = false, noB8x8 = false, range48 = false;
};

// Nothing is marked, so a later step can still replace what a row sets. The numbers of the row are
// applied unless given; the switches also need their flag in the row.
void ApplyAreaRow(Deriver& d, const AreaRow& r) {
    EncoderParams& p = d.p;
    d.Unless(kOptSliceCount, p.sliceCount, r.slices);
    d.Unless(kOptIntraRefreshMode, p.intraRefreshMode, r.refresh);
    d.Unless(kOptRdShortlistSize, p.rdShortlistSize, r.shortlist);
    if (r.range2) d.Unless(kOptSearchRange2, p.searchRange2, 1);
    if (r.p16) d.Unless(kOptP16x16Only, p.p16x16Only, 1);
    if (r.mode5) d.Unless(kOptSearchMode, p.searchMode, 5);
    if (r.intra16) d.Unless(kOptIntra16x16Only, p.intra16x16Only, 1);
    if (r.pNoSub) d.Unless(kOptPNoSub8x8, p.pNoSub8x8, 1);
    if (r.bNoSub) d.Unless(kOptBNoSub8x8, p.bNoSub8x8, 1);
    if (r.noIntraInB) d.Unless(kOptNoIntraInB, p.noIntraInB, 1);
    // The one switch that writes 0. As the option stays unmarked, Finish turns b8x8On back on when
    // bNoSub8x8 is set, so this 0 lasts only where B sub-8x8 partitions stay allowed.
    if (r.noB8x8) d.Unless(kOptB8x8On, p.b8x8On, 0);
    if (r.range48) d.Unless(kOptSearchRange, p.searchRange, 48);
}

// Chroma QP offset by bit rate: 80000 gives -8, 800000 and 1500000 both give -5, 4000000 gives -3,
// and above 6000000 the field is left as it is. A rate of 0 means there is no target, as after
// QualityMode, so callers run this after the rate switch has been settled.
void RateTier(Deriver& d) {
    const uint32_t t = d.p.bitRate;
    if (t == 0 || t > 6000000) return;
    const int16_t offset = t <= 100000 ? -8 : t <= 1500000 ? -5 : -3;
    d.Unless(kOptChromaQpOffset, d.p.chromaQpOffset, offset);
}

// Maps the area linearly to 0..4 between the two bounds, one level per 25600 samples, rounded to
// the nearest: 640x352 is 225280, and (901120 - 645120) / 102400 = 2.5 truncates to 2. The lower
// bound must be tested first, because below 161280 the unsigned subtraction would wrap.
uint8_t AnalysisLevelFormula(int32_t area) {
    if (area >= 276480) return 4;
    if (area <= 174080) return 0;
    return static_cast<uint8_t>((4u * static_cast<uint32_t>(area) - 645120u) / 102400u);
}

// Turns the block to constant QP: the quality value becomes one QP for all picture types, and the
// bit rate and rate model are cleared even if they were set before. With the model at none, Finish
// no longer asks for a bit rate. Kinds 4 and 5 pass 7 as a0, kind 2 and DeriveParamsFromSeen pass
// 12.
void QualityMode(Deriver& d, int32_t a0) {
    EncoderParams& p = d.p;
    d.Unless(kOptQuality, p.quality, 767);
    p.bitRate = 0;
    p.rateModel = kRateModelNone;
    p.rateWindowFrames = p.frameCount;
    // Without a rate to aim at, several passes shrink to one; a count of 0 stays 0. Kind 5 fills
    // in 10 passes before it comes here, and they end as 1.
    if (p.passCount > 0) p.passCount = 1;
    const auto q = static_cast<uint8_t>(QualityToQp(p.quality, a0, 19, 26, 40));
    p.qp = p.qpI = p.qpP = p.qpB = q;
}

enum class RateSwitch { kRateControl, kQuality, kNeither };

// Decides by the marks as well as by the values, so a bit rate merely filled in by Unless does not
// select rate control. With neither option given the answer is kQuality, even when bitRate holds a
// default of 1500000. A model given alone with a rate of 0 ends in kNeither, and a bit rate given
// as 0 asks for quality.
RateSwitch ChooseRateSwitch(const Deriver& d) {
    const bool g20 = d.Given(kOptBitRate);
    const bool g30 = d.Given(kOptRateModel);
    if (d.p.bitRate > 0 && (g20 || g30)) return RateSwitch::kRateControl;
    if ((d.p.bitRate == 0 && g20) || (!g20 && !g30)) return RateSwitch::kQuality;
    return RateSwitch::kNeither;
}

// The streaming presets "-139" (A), "-140" (B), "-141" (C), "-142" (D): buffer-model rate
// control at the preset's rates.
void PresetStreaming(Deriver& d) {
    // Runs before the other presets, and its marks steer them: the rate, model and lookahead depth
    // it marks survive PresetP7 and the usage step, while its unmarked values are open to both.
    EncoderParams& p = d.p;
    const bool a = d.Given(kOptStreamingPresetA), b = d.Given(kOptStreamingPresetB);
    const bool c = d.Given(kOptStreamingPresetC), dd = d.Given(kOptStreamingPresetD);
    const int32_t area = d.Area();
    d.Unless(kOptLambdaCap, p.lambdaCap, 500);
    d.Unless(kOptSkipPenaltyMode, p.skipPenaltyMode, 1);
    d.Unless(kOptFrameRate, p.frameRate, 24.0f);
    d.Unless(kOptBitRate, p.bitRate, (a || b) ? 6000000 : area > 101376 ? 1000000 : 500000);
    // Marked whether the value came from the words or from the line before. ChooseRateSwitch then
    // finds a given positive rate and picks rate control in the usage step; without the mark a
    // preset rate would be taken for a mere default.
    d.Mark(kOptBitRate);
    p.passPlanOptionA = 1;
    d.Unless(kOptPassPlanOptionB, p.passPlanOptionB, 1);
    // Seconds times rate is the buffer's size in bits: preset A up to 345600 samples gets 0.4 x
    // 10000000 = 4000000 bits, and above that 0.1 x 12000000 = 1200000. The option is not marked
    // here, so a later preset may still set its own buffer.
    if (!d.Given(kOptBufferModel)) {
        if (c || dd) {
            p.bufferSeconds = 1.0;
            p.bufferBitRate = 4000000;
        } else if (a) {
            p.bufferSeconds = area <= 345600 ? 0.4 : 0.1;
            p.bufferBitRate = area <= 345600 ? 10000000 : 12000000;
        } else {
            p.bufferSeconds = 0.1;
            p.bufferBitRate = area <= 345600 ? 9090909 : 12727272;
            d.Unless(kOptRateLimitFlag, p.rateLimitFlag, 1);
            // One option governs the whole list, so count, bits and duration are set together or
            // not at all. The single entry is 10000000 or 14000000 bits over 1000 ms.
            if (!d.Given(kOptRateLimit)) {
                p.rateLimitCount = 1;
                p.rateLimitBits[0] = area <= 345600 ? 10000000 : 14000000;
                p.rateLimitMillis[0] = 1000;
            }
        }
    }
    // A and C take model B together with the re-encoding switches, B and D take model C. The mark
    // keeps the usage step from putting its default kRateModelA in place of the model chosen here.
    if (a || c) {
        if (!d.Given(kOptRateModel)) {
            p.rateModel = kRateModelB;
            d.Mark(kOptRateModel);
        }
        d.Unless(kOptIntervalsFromSeconds, p.intervalsFromSeconds, 1);
        d.Unless(kOptReencodeTrigger, p.reencodeTrigger, 1);
        d.Unless(kOptReencodeOn, p.reencodeOn, 1);
    } else if (!d.Given(kOptRateModel)) {
        p.rateModel = kRateModelC;
        d.Mark(kOptRateModel);
    }
    d.Unless(kOptPrivateSeiFlagB, p.privateSeiFlagB, 1);
    d.Unless(kOptPrivateSeiFlagA, p.privateSeiFlagA, 0);
    if (a || b) {
        d.UnlessBFrames(1);
        d.Unless(kOptReduceRefFrames, p.reduceRefFrames, 0);
        d.Unless(kOptQpStepScaling, p.qpStepScaling, 0);
        d.Unless(kOptMvRangeLimit, p.mvRangeLimit, 511);
    }
    if (c || dd) d.Unless(kOptMvRangeLimit, p.mvRangeLimit, 255);
    // Larger pictures, such as 1280x720 with 921600 samples, get High (100) with the 8x8 transform
    // and scaling matrices. All three are marked, so RequireTransform8x8 later treats them as if
    // the words had asked for them.
    if (area > 696320) {
        d.Unless(kOptProfile, p.profile, 100);
        d.Mark(kOptProfile);
        d.Unless(kOptTransform8x8, p.transform8x8, 1);
        d.Mark(kOptTransform8x8);
        d.Unless(kOptScalingMatrices, p.scalingMatrices, 1);
        d.Mark(kOptScalingMatrices);
    }
    d.Unless(kOptLookaheadDepth, p.lookaheadDepth, 12);
    d.Mark(kOptLookaheadDepth);
    // These two marks chain the steps: DeriveAfterParse tests kOptPresetDefault after this preset
    // has run and so goes on to PresetP7, and RunUsageStep acts because a usage kind now counts as
    // given.
    d.Mark(kOptPresetDefault);
    d.Mark(kOptUsageKind);
    if (!a && !b) {
        p.profile = 66;
        p.usageKind = c ? 4 : 5;
    } else {
        p.usageKind = a ? 4 : 5;
        // The usage overrides of kinds 4 and 5 default this field to 0. The mark lets the 1 for
        // preset B pass through kind 5 unchanged.
        if (!d.Given(kOptExtraFrameStats)) {
            d.Mark(kOptExtraFrameStats);
            p.extraFrameStats = p.usageKind == 4 ? 0 : 1;
        }
    }
}

// The presets "-116" and "-129" (the Quindle usage's small and medium sizes).
void PresetCapture(Deriver& d) {
    EncoderParams& p = d.p;
    const int32_t area = d.Area();
    // Remembers whether a model was given, by a word or by the mark of an earlier preset, before
    // this preset makes its own choice at the end.
    const bool g30AtStart = d.Given(kOptRateModel);
    d.Unless(kOptFrameRate, p.frameRate, 24.0f);
    // Left unmarked on purpose of the size classes below, which test the same option and put in
    // their own rate. This value outlasts the function only for the medium preset above 307200
    // samples, or not at all when a rate was given.
    d.Unless(kOptBitRate, p.bitRate, area > 101376 ? 6000000 : 500000);
    if (d.Given(kOptRateModel) && p.rateModel != kRateModelNone) p.rateWindowFrames = 31;
    d.Unless(kOptRdShortlistSize, p.rdShortlistSize, 4);
    d.Unless(kOptClassMapMode, p.classMapMode, 2);
    d.Unless(kOptSplit8x8Mode, p.split8x8Mode, 4);
    d.Unless(kOptEarlySkipMode, p.earlySkipMode, 2);
    d.Unless(kOptEarlySkipFallback, p.earlySkipFallback, 1);
    d.Unless(kOptSkipNonRefDeblocking, p.skipNonRefDeblocking, 1);
    d.Unless(kOptIntraGateMode, p.intraGateMode, 2);
    d.Unless(kOptSearchRange, p.searchRange, 128);
    d.Unless(kOptB8x8On, p.b8x8On, 0);
    d.Unless(kOptSliceCount, p.sliceCount, 2);
    d.Unless(kOptSearchMode, p.searchMode, 5);
    d.Unless(kOptSearchRange2, p.searchRange2, 2);
    d.UnlessBFrames(0);
    d.Unless(kOptPNoSub8x8, p.pNoSub8x8, 1);
    d.Unless(kOptReencodeTrigger, p.reencodeTrigger, 1);
    d.Unless(kOptReencodeOn, p.reencodeOn, 1);
    // Starting values for both presets, 2.6 x 768000 = 1996800 bits. The medium preset overwrites
    // them by size below, which works because the option is still unmarked.
    if (!d.Given(kOptBufferModel)) {
        p.bufferSeconds = 2.6;
        p.bufferBitRate = 768000;
    }
    if (d.Given(kOptPresetMedium)) {
        d.Unless(kOptLambdaCap, p.lambdaCap, 500);
        d.Unless(kOptSkipPenaltyMode, p.skipPenaltyMode, 1);
        // Seconds and rate are two halves of one option, so kOptBufferModel must stay unmarked
        // until both are set. At 400x300 (120000 samples) the result is 1.0 s at 4000000 bit/s.
        d.Unless(kOptBufferModel, p.bufferSeconds, area > 76800 ? 1.0 : 2.6);
        d.Unless(kOptPrivateSeiFlagB, p.privateSeiFlagB, 1);
        if (area <= 76800) {
            d.Unless(kOptBufferModel, p.bufferBitRate, 768000);
            if (!d.Given(kOptBitRate)) {
                p.bitRate = 700000;
                d.Mark(kOptBitRate);
            }
        } else if (area <= 153600) {
            d.Unless(kOptBufferModel, p.bufferBitRate, 4000000);
            if (!d.Given(kOptBitRate)) {
                p.bitRate = 1500000;
                d.Mark(kOptBitRate);
            }
            if (area > 133120) {
                d.Unless(kOptDeblocking, p.deblockingMode, 1);
                d.Unless(kOptPrivateSeiFlagA, p.privateSeiFlagA, 1);
            }
        } else if (area <= 307200) {
            // Sizes from 153601 to 307200 samples, 640x480 included, trade search effort for
            // speed: 16x16 intra only, a short vector range and a complexity target. Each setting
            // still yields to its word, except p16x16Only, which the fast macroblock path sets
            // directly.
            d.Unless(kOptReduceRefFrames, p.reduceRefFrames, 1);
            d.Unless(kOptQpStepScaling, p.qpStepScaling, 0);
            d.Unless(kOptPrivateSeiFlagA, p.privateSeiFlagA, 1);
            if (!d.Given(kOptBitRate)) {
                p.bitRate = 1500000;
                d.Mark(kOptBitRate);
            }
            d.Unless(kOptBufferModel, p.bufferBitRate, 4000000);
            d.Unless(kOptComplexityControl, p.complexityControl, 1);
            if (p.fastMbPath) p.p16x16Only = 1;
            d.Unless(kOptDeblocking, p.deblockingMode, 1);
            d.Unless(kOptAnalysisLevel, p.analysisLevel, AnalysisLevelFormula(area));
            d.Unless(kOptSourcePictureFlag, p.sourcePictureFlag, 1);
            d.Unless(kOptComplexityTarget, p.complexityTarget, 36000);
            d.Unless(kOptMvRangeLimit, p.mvRangeLimit, 26);
            d.Unless(kOptIntra16x16Only, p.intra16x16Only, 1);
            d.Unless(kOptIntraGateMode, p.intraGateMode, 3);
            if (area > 225280) d.Unless(kOptHierarchyLevels, p.hierarchyLevels, 2);
        }
        // Closes the buffer option for later presets. DeriveAfterParse still knows that the words
        // did not ask for it, since it read the mark before any preset ran.
        d.Mark(kOptBufferModel);
        p.profile = 66;
    } else if (!d.Given(kOptBitRate)) {
        p.bitRate = 700000;
        d.Mark(kOptBitRate);
    }
    d.Mark(kOptUsageKind);
    p.usageKind = 6;
    // Usage kind 6 runs the kind 4 overrides, which read both the model and its mark: model B
    // brings in the scene-cut key frames, and the mark together with a positive rate selects rate
    // control.
    if (!g30AtStart) {
        p.rateModel = kRateModelB;
        d.Mark(kOptRateModel);
    }
}

// The settings P3 and P4 share before their size classes.
void LowDelayCommon(Deriver& d) {
    // Nothing here is marked, so presets that run later replace these values: with "-67" also
    // given, searchMode goes from 3 to 2 and the shortlist from 4 to 5.
    EncoderParams& p = d.p;
    d.Unless(kOptRdShortlistSize, p.rdShortlistSize, 4);
    d.Unless(kOptClassMapMode, p.classMapMode, 2);
    d.Unless(kOptSplit8x8Mode, p.split8x8Mode, 4);
    d.Unless(kOptEarlySkipMode, p.earlySkipMode, 2);
    d.Unless(kOptEarlySkipFallback, p.earlySkipFallback, 1);
    d.Unless(kOptSkipNonRefDeblocking, p.skipNonRefDeblocking, 1);
    d.Unless(kOptSearchMode, p.searchMode, 3);
    d.Unless(kOptIntraGateMode, p.intraGateMode, 2);
    d.Unless(kOptSearchRange, p.searchRange, 128);
    d.Unless(kOptSearchRange2, p.searchRange2, 4);
    d.Unless(kOptB8x8On, p.b8x8On, 0);
    d.Unless(kOptSliceCount, p.sliceCount, 2);
}

// The preset "-117": low-delay Baseline at 600 kbit/s, no B pictures.
void PresetP3(Deriver& d) {
    EncoderParams& p = d.p;
    d.Unless(kOptFrameRate, p.frameRate, 24.0f);
    if (d.Given(kOptRateModel) && p.rateModel != kRateModelNone) p.rateWindowFrames = 31;
    // Tests complexityControl as the block came in, since this preset does not set it. The write
    // goes past the given options, so on that path it holds whatever the word for p16x16Only said.
    if (p.fastMbPath && p.complexityControl) p.p16x16Only = 1;
    LowDelayCommon(d);
    d.UnlessBFrames(0);
    // The mark turns the preset's 600000 into a rate that ChooseRateSwitch accepts, so the kind 5
    // overrides below choose rate control instead of constant quality.
    if (!d.Given(kOptBitRate)) {
        p.bitRate = 600000;
        d.Mark(kOptBitRate);
    }
    if (!d.Given(kOptBufferModel)) {
        p.bufferSeconds = 2.6;
        p.bufferBitRate = 768000;
    }
    d.Unless(kOptReencodeOn, p.reencodeOn, 1);
    p.profile = 66;
    p.usageKind = 5;
    // Called directly because the preset does not mark kOptUsageKind. RunUsageStep then does
    // nothing more, unless a usage kind was given; in that case it sees kind 5 and applies the
    // same overrides again. They must run after the rate is marked.
    SetUsageOverridesKind5(&p, &d.g, &d.lookaheadFrames);
}

// The preset "-128": low-delay Baseline, its rates and buffer by picture size.
void PresetP4(Deriver& d) {
    EncoderParams& p = d.p;
    const int32_t area = d.Area();
    d.Unless(kOptFrameRate, p.frameRate, 24.0f);
    // Provisional: the option stays unmarked, and each size class below replaces the value through
    // bitRateUnlessGiven unless the words gave a rate.
    d.Unless(kOptBitRate, p.bitRate, area > 101376 ? 6000000 : 500000);
    if (d.Given(kOptRateModel) && p.rateModel != kRateModelNone) p.rateWindowFrames = 31;
    LowDelayCommon(d);
    d.Unless(kOptReencodeOn, p.reencodeOn, 1);
    d.UnlessBFrames(0);
    d.Unless(kOptReduceRefFrames, p.reduceRefFrames, 1);
    d.Unless(kOptQpStepScaling, p.qpStepScaling, 1);
    d.Unless(kOptPrivateSeiFlagB, p.privateSeiFlagB, 1);
    d.Unless(kOptLambdaCap, p.lambdaCap, 500);
    d.Unless(kOptSkipPenaltyMode, p.skipPenaltyMode, 1);
    d.Unless(kOptBufferModel, p.bufferSeconds, area > 76800 ? 1.0 : 2.6);
    // Sets and marks in one step. The marks matter to the kind 5 overrides at the end, which would
    // otherwise take the rate for a default and switch to constant quality.
    const auto bitRateUnlessGiven = [&](uint32_t v) {
        if (!d.Given(kOptBitRate)) {
            p.bitRate = v;
            d.Mark(kOptBitRate);
        }
    };
    // The classes are tested in ascending order with inclusive bounds: 320x240 (76800) gets 600000
    // bit/s and a 768000 buffer rate, 480x320 (153600) gets 1500000 and 4000000. The later classes
    // keep those rates and add cheaper coding tools step by step.
    if (area <= 76800) {
        d.Unless(kOptBufferModel, p.bufferBitRate, 768000);
        bitRateUnlessGiven(600000);
    } else if (area <= 153600) {
        d.Unless(kOptBufferModel, p.bufferBitRate, 4000000);
        bitRateUnlessGiven(1500000);
        if (area > 133120) {
            d.Unless(kOptDeblocking, p.deblockingMode, 1);
            d.Unless(kOptPrivateSeiFlagA, p.privateSeiFlagA, 1);
        }
    } else if (area <= 174080) {
        d.Unless(kOptBufferModel, p.bufferBitRate, 4000000);
        bitRateUnlessGiven(1500000);
        d.Unless(kOptMvRangeLimit, p.mvRangeLimit, 26);
        d.Unless(kOptDeblocking, p.deblockingMode, 1);
        d.Unless(kOptPrivateSeiFlagA, p.privateSeiFlagA, 1);
        d.Unless(kOptHierarchyLevels, p.hierarchyLevels, 2);
    } else {
        d.Unless(kOptBufferModel, p.bufferBitRate, 4000000);
        bitRateUnlessGiven(1500000);
        d.Unless(kOptComplexityControl, p.complexityControl, 1);
        // Comes after complexityControl has had its default, so the test fails only when the fast
        // path is off or the words switched the control off.
        if (p.fastMbPath && p.complexityControl) p.p16x16Only = 1;
        p.passPlanOptionA = 1;
        d.Unless(kOptDeblocking, p.deblockingMode, 1);
        d.Unless(kOptPrivateSeiFlagA, p.privateSeiFlagA, 1);
        d.Unless(kOptAnalysisLevel, p.analysisLevel, AnalysisLevelFormula(area));
        // One option stands for both fields; if a spacing was given, the skip mode is left alone
        // with it.
        if (!d.Given(kOptAnalysisSpacing)) {
            p.analysisSpacing = 0;
            p.analysisSkipMode = 0;
        }
        d.Unless(kOptSourcePictureFlag, p.sourcePictureFlag, 1);
        d.Unless(kOptComplexityTarget, p.complexityTarget, 36000);
        d.Unless(kOptMvRangeLimit, p.mvRangeLimit, 26);
        d.Unless(kOptIntra16x16Only, p.intra16x16Only, 1);
        d.Unless(kOptIntraGateMode, p.intraGateMode, 3);
        d.Unless(kOptHierarchyLevels, p.hierarchyLevels, 2);
    }
    d.Mark(kOptBufferModel);
    p.profile = 66;
    p.usageKind = 5;
    SetUsageOverridesKind5(&p, &d.g, &d.lookaheadFrames);
}

// The preset "-67": three slices and the wider search modes.
void PresetP5(Deriver& d) {
    EncoderParams& p = d.p;
    d.Unless(kOptRdShortlistSize, p.rdShortlistSize, 5);
    // The layout flag belongs to the preset's own three slices. A given slice count leaves both
    // fields as they are.
    if (!d.Given(kOptSliceCount)) {
        p.sliceCount = 3;
        p.sliceLayoutFlag = 1;
    }
    d.Unless(kOptB8x8On, p.b8x8On, 0);
    d.Unless(kOptClassMapMode, p.classMapMode, 2);
    d.Unless(kOptIntraGateMode, p.intraGateMode, 2);
    d.Unless(kOptSearchMode, p.searchMode, 2);
    d.Unless(kOptSplit8x8Mode, p.split8x8Mode, 4);
    d.Unless(kOptEarlySkipMode, p.earlySkipMode, 2);
    d.Unless(kOptSearchRange, p.searchRange, 128);
    d.Unless(kOptSearchRange2, p.searchRange2, 2);
}

// The preset "-68" of the Velmora, Broadcaster and Capture usages: one B picture, 30 frames/s,
// the wider search modes.
void PresetP6(Deriver& d) {
    EncoderParams& p = d.p;
    const int32_t area = d.Area();
    d.Unless(kOptFrameRate, p.frameRate, 30.0f);
    d.Unless(kOptBitRate, p.bitRate, area > 101376 ? 1500000 : 800000);
    // One B frame is two B pictures in field coding. Finish derives the same number again from
    // bFrames, so the two places have to agree.
    if (!d.Given(kOptBFrames)) {
        p.bFrames = 1;
        p.bFieldPictures = p.fieldCoding ? 2 : 1;
    }
    if (d.Given(kOptRateModel) && p.rateModel != kRateModelNone) p.rateWindowFrames = 31;
    d.Unless(kOptClassMapMode, p.classMapMode, 2);
    d.Unless(kOptIntraGateMode, p.intraGateMode, 2);
    d.Unless(kOptEarlySkipMode, p.earlySkipMode, 2);
    d.Unless(kOptSearchMode, p.searchMode, 2);
    d.Unless(kOptSplit8x8Mode, p.split8x8Mode, 4);
    d.Unless(kOptSearchRange, p.searchRange, 128);
    d.Unless(kOptSearchRange2, p.searchRange2, 2);
    // The mode and both offsets form one option: a given deblocking word keeps all three, and
    // otherwise all three are replaced.
    if (!d.Given(kOptDeblocking)) {
        p.deblockingMode = 3;
        p.deblockAlphaOffset = 0;
        p.deblockBetaOffset = 6;
    }
    d.Unless(kOptSkipNonRefDeblocking, p.skipNonRefDeblocking, 1);
    // Written without a test, so it also clears the flag set by PresetP5 when both presets are
    // given; the slice count of that preset remains.
    p.sliceLayoutFlag = 0;
    d.Unless(kOptRateModelSwitchD, p.rateModelSwitchD, 1);
    d.Unless(kOptPsnrEnabled, p.psnrEnabled, 0);
}

// The preset "-74" of the default usage.
void PresetP7(Deriver& d) {
    EncoderParams& p = d.p;
    const int32_t area = d.Area();
    d.Unless(kOptLambdaCap, p.lambdaCap, 500);
    d.Unless(kOptSkipPenaltyMode, p.skipPenaltyMode, 1);
    d.Unless(kOptFrameRate, p.frameRate, 24.0f);
    d.Unless(kOptBitRate, p.bitRate, area > 101376 ? 6000000 : 500000);
    if (d.Given(kOptRateModel) && p.rateModel != kRateModelNone) p.rateWindowFrames = 31;
    d.Unless(kOptRdShortlistSize, p.rdShortlistSize, 4);
    d.Unless(kOptClassMapMode, p.classMapMode, 2);
    d.Unless(kOptSplit8x8Mode, p.split8x8Mode, 4);
    d.Unless(kOptEarlySkipMode, p.earlySkipMode, 2);
    d.Unless(kOptEarlySkipFallback, p.earlySkipFallback, 1);
    d.Unless(kOptSkipNonRefDeblocking, p.skipNonRefDeblocking, 1);
    // Splits the preset in two. Small pictures get the cheaper intra gate and shorter ranges, with
    // 64 up to 176x144 (25344), and leave the function early, so the sub-8x8 limits and deblocking
    // settings after the return apply to larger pictures alone.
    const bool small = area <= 135168;
    d.Unless(kOptSearchMode, p.searchMode, small ? 3 : 4);
    d.Unless(kOptIntraGateMode, p.intraGateMode, small ? 2 : 3);
    d.Unless(kOptSearchRange, p.searchRange, area <= 25344 ? 64 : small ? 128 : 256);
    d.Unless(kOptSearchRange2, p.searchRange2, small ? 4 : 16);
    if (small) {
        d.Unless(kOptB8x8On, p.b8x8On, 0);
        d.Unless(kOptSliceCount, p.sliceCount, 2);
        return;
    }
    d.Unless(kOptBNoSub8x8, p.bNoSub8x8, 1);
    d.Unless(kOptPNoSub8x8, p.pNoSub8x8, 1);
    // Up to 460800 samples five slices with the layout flag set, above that eight without it:
    // 640x480 takes five, 1280x720 takes eight.
    if (!d.Given(kOptSliceCount)) {
        p.sliceCount = area <= 460800 ? 5 : 8;
        p.sliceLayoutFlag = area <= 460800 ? 1 : 0;
    }
    if (!d.Given(kOptDeblocking)) {
        p.deblockingMode = 3;
        p.deblockAlphaOffset = 0;
        p.deblockBetaOffset = 0;
    }
    d.Unless(kOptDeblockQpThreshold, p.deblockQpThreshold, 20);
}

// Needs the usage option to be given or marked by a preset; a kind that merely sits in the block
// has no effect. Kinds 0 and above 7 change nothing. It runs after all presets, so its defaults
// fill just what they left unmarked.
void RunUsageStep(Deriver& d) {
    EncoderParams& p = d.p;
    if (!d.Given(kOptUsageKind) || p.usageKind > 7) return;
    switch (p.usageKind) {
        case 1:
            SetUsageOverridesKind1(&p, &d.g);
            break;
        case 2:
            SetUsageOverridesKind2(&p, &d.g);
            break;
        case 3:
            SetUsageOverridesKind2(&p, &d.g);
            // The order counts: kind 2 may have set rate model A without marking it, and this call
            // takes an unmarked model back to none. The size row and chroma offset that kind 2
            // applied stay.
            DeriveParamsFromSeen(&p, &d.g);
            break;
        case 4:
        case 6:
        case 7:
            SetUsageOverridesKind4(&p, &d.g, &d.lookaheadFrames);
            break;
        case 5:
            SetUsageOverridesKind5(&p, &d.g, &d.lookaheadFrames);
            break;
        default:
            break;
    }
}

// trunc(seconds x rate) kept to the low byte of a saturated 32-bit value.
int32_t TruncProduct(float seconds, float rate) {
    // Truncates towards zero, so 0.5 s at 29.97 frames/s is 14 frames. Converting an out-of-range
    // float to an integer is undefined in C++, hence the bounds first. The negated comparison also
    // catches NaN, which returns INT32_MIN.
    const float v = seconds * rate;
    if (!(v > -2147483648.0f)) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Field pictures of several slices filtered apart (disable_deblocking_filter_idc 2): FFmpeg
// predicts intra macroblocks of such fields from filtered samples, also far from any slice
// edge, and its pictures leave the reconstruction (frames, and fields of one slice, which are
// written with idc 0, the same filter, decode alike). No other syntax filters inside slices
// and not across their edges, so the combination is refused with the way out.
Status CheckFieldSlicesFilteredApart(const EncoderParams& p, int64_t fieldMbs,
                                     option_detail::ParseState* st) {
    if (p.fieldCoding == 0 || p.privateSeiFlagA) return Status::kOk;
    // The picture cannot be cut into more slices than it has macroblocks, so a larger count on a
    // one-macroblock field is still one slice and is accepted.
    const int64_t slices = std::min<int64_t>(p.sliceCount, fieldMbs);
    if ((p.deblockingMode == 2 || p.deblockingMode == 4) && slices > 1)
        return Refuse(st,
                      "-24 %d refused with field coding (-150 1) and %lld slices (-34): FFmpeg "
                      "shows fields of several slices filtered apart wrong; code one slice, "
                      "frames, or -24 0, 1 or 3",
                      p.deblockingMode, static_cast<long long>(slices));
    // Rounds up to whole macroblocks before the size is looked up: a field height of 540 becomes
    // 544.
    const auto aw = static_cast<uint32_t>((p.width + 15) & ~15);
    const auto ah = static_cast<uint32_t>((p.codedHeight + 15) & ~15);
    if (p.usageKind == 1 && IsSubPictureSize(aw, ah))
        return Refuse(st,
                      "usage kind 1 (-101 v) refused with field coding (-150 1) at %dx%d: its "
                      "sub-pictures are slices filtered apart, which FFmpeg shows wrong in "
                      "fields; code frames or another size",
                      p.width, p.height);
    return Status::kOk;
}

// What single values cannot show: counts that depend on the picture, its structure or the
// frame rate.
Status CheckWholeBlock(Deriver& d, option_detail::ParseState* st) {
    const EncoderParams& p = d.p;
    // Runs on the finished block, so the limits below apply to values the presets and the
    // hierarchy derived as well as to those typed in, except where a check asks for the word
    // itself.
    const bool fields = p.fieldCoding != 0;
    // H.264 holds at most 16 reference frames: 32 fields.
    if (d.Given(kOptRefFrames) && p.refFrames > (fields ? 32 : 16))
        return Refuse(st, "-32 %d refused: the value must be in 1..%d%s", p.refFrames,
                      fields ? 32 : 16, fields ? " with field coding" : "");
    // The anchors around a run of B pictures are less than half of MaxPicOrderCntLsb apart, and
    // a run of field pictures fits one state of the decoded picture buffer.
    const int maxB = fields ? 23 : 31;
    // Tests the run after the hierarchy has set it: five levels make 15 B frames, which pass
    // either way, while six would make 31, which pass for frames but exceed the 23 allowed with
    // field coding.
    if (p.bFrames > maxB)
        return Refuse(st, "%d B pictures (-06 or the levels of -118) refused: at most %d%s",
                      p.bFrames, maxB, fields ? " with field coding" : "");
    // Counted over codedHeight, so with field coding this is the size of one field: 1920x1080 has
    // 120 x 68 = 8160 macroblocks as a frame and 120 x 34 = 4080 per field.
    const int64_t mbs = int64_t{(p.width + 15) / 16} * ((p.codedHeight + 15) / 16);
    if (d.Given(kOptSliceCount) && p.sliceCount > mbs)
        return Refuse(st, "-34 %u refused: the picture has %lld macroblocks", p.sliceCount,
                      static_cast<long long>(mbs));
    if (Status s = CheckFieldSlicesFilteredApart(p, mbs, st); s != Status::kOk) return s;
    if (p.cropEnabled) {
        // The crop offsets count in units, not samples: 2 samples across, and 2 down for frames or
        // 4 for fields. On a width of 1920, left and right of 480 each remove 2 x 960 = 1920
        // samples, so equality is refused too.
        const int64_t unitY = fields ? 4 : 2;
        if (2 * (int64_t{p.cropLeft} + p.cropRight) >= p.width ||
            unitY * (int64_t{p.cropTop} + p.cropBottom) >= p.height)
            return Refuse(st, "-69 %d %d %d %d refused: the crop leaves no picture of %dx%d",
                          p.cropLeft, p.cropRight, p.cropTop, p.cropBottom, p.width, p.height);
    }
    // Finish has already narrowed the depth to eight bits, so the product is computed again at
    // full width: 10 s at 30 frames/s is 300 frames, which would have been stored as 44.
    if (p.frameRate > 0.0f) {
        for (const float seconds : {st->lookaheadDepthSeconds, st->lookaheadFramesSeconds}) {
            if (seconds > 0.0f && TruncProduct(seconds, p.frameRate) > 255)
                return Refuse(st, "-88/-77 %g s refused: more than 255 frames at %g frames/s",
                              static_cast<double>(seconds), static_cast<double>(p.frameRate));
        }
    }
    return Status::kOk;
}

// "-95" (only 8x8-transform candidates) and "-93" alone among the intra-only switches (only
// Intra 8x8) need the 8x8 transform, which the picture parameter set must carry: they turn it
// and High on here, before the profile and the parameter sets are decided, or are refused when
// the words ask for a profile or a transform switch that excludes it.
Status RequireTransform8x8(Deriver& d, option_detail::ParseState* st) {
    EncoderParams& p = d.p;
    // The sum counts the intra-only switches that are on, each being 0 or 1. With a second one on,
    // other intra sizes remain available and the 8x8 transform is not required.
    const bool intra8x8 = p.intra8x8Only && p.intra16x16Only + p.intra8x8Only + p.intra4x4Only == 1;
    if ((!p.transform8x8Only && !intra8x8) || (p.transform8x8 && p.profile >= 100))
        return Status::kOk;
    const char* word = p.transform8x8Only ? "-95" : "-93";
    if (d.Given(kOptTransform8x8) && !p.transform8x8)
        return Refuse(st, "%s refused with -152 0: it needs the 8x8 transform", word);
    // Refuses a profile below High only if it was given or marked. The 66 that several presets
    // write without a mark is instead raised to 100 below.
    if (d.Given(kOptProfile) && p.profile < 100)
        return Refuse(st, "%s refused with -153 %d: the 8x8 transform needs High (-153 100)", word,
                      p.profile);
    p.transform8x8 = 1;
    p.profile = 100;
    return Status::kOk;
}

// The longest run of B pictures of the immediate decision.
constexpr uint8_t kImmediateBRun = 4;

Status Finish(Deriver& d, option_detail::ParseState* st) {
    EncoderParams& p = d.p;
    // 1.
    if (d.Given(kOptFrameRate)) p.maxFrameRate = p.frameRate;
    p.passLevelIdc = 0;
    p.passLevelFlag = 0;
    // 2.
    if ((p.height & 1) || (p.width & 1))
        return Refuse(st, "size %dx%d refused: width and height must be even", p.width, p.height);
    // 3.
    if (p.fieldCoding != 0) {
        // A multiple of 4 keeps the height of each field even: 1080 gives fields of 540, while
        // 1082 would give 541 and is refused although it passed the check for even sizes.
        if (p.height % 4 != 0)
            return Refuse(st, "height %d refused: field coding needs a multiple of 4", p.height);
        p.bFieldPictures = static_cast<uint8_t>(2 * p.bFrames);
        p.codedHeight = static_cast<int16_t>(p.height / 2);
        if (p.refFrames < 4) p.refFrames = 4;
        // No periodic key frames becomes an interval of 63, which the rounding below then brings
        // to 62.
        if (p.keyFrameInterval == 0 || p.keyFrameInterval == kNoKeyInterval)
            p.keyFrameInterval = 63;
        // Rounds the interval down to 4n + 2, but not below 6: 120 becomes 118, 150 stays, and 3
        // would become 2 and is lifted to 6. An interval of 1 is left out, as is the value for no
        // interval.
        const int32_t r = (p.keyFrameInterval - 2) % 4;
        if (r != 0 && p.keyFrameInterval != 1 && p.keyFrameInterval < kNoKeyInterval) {
            const int32_t k = p.keyFrameInterval - r;
            p.keyFrameInterval = k > 6 ? k : 6;
        }
        if (p.syncFrameInterval < kNoKeyInterval) p.syncFrameInterval = kNoKeyInterval;
    } else {
        p.codedHeight = p.height;
        p.bFieldPictures = p.bFrames;
    }
    // 4.
    if (p.bNoSub8x8 == 1 && (p.directSpatial == 1 || p.pNoSub8x8 == 1)) p.direct8x8Inference = 1;
    // 5. "-118" is at most kMaxHierarchyLevels (its value rule); field coding codes each B
    // frame of the hierarchy as two B fields.
    if (p.hierarchyLevels > 0) {
        // L levels hold 2^(L-1) - 1 B frames between anchors: 1 level gives 0, 2 give 1, 3 give 3.
        // This replaces any B count set earlier, so bFieldPictures from step 3 is set again with
        // it: 3 B frames are 6 field pictures.
        p.bFrames = static_cast<uint8_t>((1u << (p.hierarchyLevels - 1)) - 1);
        p.bFieldPictures = static_cast<uint8_t>(p.fieldCoding != 0 ? 2 * p.bFrames : p.bFrames);
    }
    // 6.
    if (p.classMapMode == 1 || p.intraGateMode == 1 || p.searchMode == 1 || p.split8x8Mode == 1)
        return Refuse(st, "mode 1 of -14, -15, -16 or -17 (as -33 sets) refused: not available");
    // 7.
    if (!st->filesGiven || !st->sizeGiven) return Refuse(st, "no width and height given");
    // 8.
    d.Unless(kOptQpI, p.qpI, p.qp);
    d.Unless(kOptQpP, p.qpP, p.qp);
    d.Unless(kOptQpB, p.qpB, p.qp);
    // The passes' rate control plans one QP for every picture type.
    if (p.passCount > 0 && (p.qpI != p.qp || p.qpP != p.qp || p.qpB != p.qp))
        return Refuse(st,
                      "-27/-28/-29 refused with passes (-10 %d, or a preset that sets them): the "
                      "passes choose one QP for every picture type",
                      p.passCount);
    // 9.
    if (d.Given(kOptQuality) &&
        (d.Given(kOptQp) || d.Given(kOptQpI) || d.Given(kOptQpP) || d.Given(kOptQpB)))
        return Refuse(st, "-110 refused together with -08, -27, -28 or -29");
    // 10.
    if (p.rateModel != kRateModelNone && (p.bitRate == 0 || p.frameRate <= 0.0f))
        return Refuse(st, "rate model %d refused: it needs a bit rate (-20) and a frame rate (-21)",
                      p.rateModel);
    // Follows the check that a model has its bit rate and frame rate, so model C with the one-B
    // preset must still pass that check before the model is dropped. Otherwise model C needs
    // motion analysis and gets it with a depth of 1, which satisfies the depth test in step 13.
    if (p.rateModel == kRateModelC) {
        if (p.bufferSeconds > 0.0 && p.passCount == 0) p.reencodeTrigger = 1;
        if (d.Given(kOptPresetOneB)) {
            p.rateModel = kRateModelNone;
        } else if (p.motionAnalysis == 0) {
            p.motionAnalysis = 1;
            p.lookaheadDepth = 1;
        }
    }
    // 11.
    if (p.frameRate > 0.0f) {
        // A length in seconds replaces the one in frames, and only now that the frame rate is
        // final. A short one can truncate to 0, as 0.01 s at 24 frames/s does, and step 13 then
        // refuses motion analysis for lack of depth.
        if (st->lookaheadDepthSeconds > 0.0f)
            p.lookaheadDepth =
                static_cast<uint8_t>(TruncProduct(st->lookaheadDepthSeconds, p.frameRate));
        if (st->lookaheadFramesSeconds > 0.0f)
            d.lookaheadFrames = TruncProduct(st->lookaheadFramesSeconds, p.frameRate);
    }
    // 12.
    const auto frames = static_cast<uint32_t>(d.lookaheadFrames);
    // The lookahead beyond the frames the B run already holds back: 6 frames with 1 B picture
    // leave 5. The comparison comes first because the unsigned difference would wrap when the run
    // is as long as the lookahead or longer.
    p.lookaheadExtraFrames =
        frames > p.bFieldPictures ? static_cast<uint8_t>(frames - p.bFieldPictures) : 0;
    // 13.
    if (p.motionSceneCuts && p.motionAnalysis == 0)
        return Refuse(st, "-71 refused: scene cuts from motion need motion analysis (-66 1)");
    if (p.motionAnalysis && p.lookaheadDepth == 0)
        return Refuse(st, "-66 refused: motion analysis needs a lookahead depth (-46)");
    if (p.sceneCutKeyFrames < 0) return Refuse(st, "-73 refused: negative scene-cut key frames");
    if (p.sceneCutKeyFrames > 0 && (p.motionAnalysis == 0 || p.lookaheadDepth == 0))
        return Refuse(st, "-73 refused: key frames at scene cuts need -66 1 and a depth (-46)");
    if (p.adaptiveFrameTypes) {
        if (p.motionAnalysis == 0)
            return Refuse(st, "-73 refused: adaptive frame types need motion analysis (-66 1)");
        // Raised rather than refused, but a depth of 0 with motion analysis on has already been
        // refused above, so this lifts a depth of 1.
        if (p.lookaheadDepth < 2) p.lookaheadDepth = 2;
        if (p.rateModel != kRateModelNone && p.passCount == 0)
            return Refuse(st, "-73 refused: adaptive frame types with a rate model need passes");
    }
    // 14.
    const bool syncEveryFrame =
        p.frameRate != 0.0f && p.syncFrameIntervalSeconds == 1.0f / p.frameRate;
    // Cases that leave no room for B pictures, such as an interval of one frame. The seconds test
    // is an exact float comparison: it holds when the interval equals 1.0f divided by this frame
    // rate, not for a value that is merely close.
    if (p.frameCount == 2 || p.keyFrameIntervalSeconds == 0.0f || p.syncFrameInterval == 1 ||
        syncEveryFrame) {
        p.bFrames = 0;
        p.bFieldPictures = 0;
        // The hierarchy would still leave frames to B pictures that are never coded.
        p.hierarchyLevels = 0;
        p.adaptiveFrameTypes = 0;
    } else if (p.adaptiveFrameTypes == 1 && p.frameCount < 6) {
        p.adaptiveFrameTypes = 0;
    }
    // 15.
    if (p.usageKind == 1 && (p.bFrames != 0 || d.Given(kOptQuality)))
        return Refuse(st, "usage kind 1 refused with B pictures or -110");
    // 16.
    if (p.bNoSub8x8 && !d.Given(kOptB8x8On)) p.b8x8On = 1;
    // The immediate decision ("-73 1") closes a run of B pictures after four: unless the words
    // bound the run, the lookahead's reorder window must hold four, or the earlier pictures of
    // a longer run would leave the window without being coded.
    if (p.adaptiveFrameTypes == 1 && p.usageKind != 1 && !d.Given(kOptBFrames) &&
        !d.Given(kOptBFramesAlt) && p.hierarchyLevels == 0 && p.bFrames < kImmediateBRun) {
        // Reached only with adaptiveFrameTypes still 1, so blocks whose B pictures step 14 removed
        // do not get them back, and neither do sequences shorter than six frames.
        p.bFrames = kImmediateBRun;
        p.bFieldPictures = static_cast<uint8_t>(p.fieldCoding != 0 ? 2 * p.bFrames : p.bFrames);
    }
    // Last of the steps that change the block; CheckWholeBlock after it only reads.
    if (Status s = RequireTransform8x8(d, st); s != Status::kOk) return s;
    // The checks that need the whole block. They come last, so that a refused block is complete
    // (the compressor keeps what the parse made).
    return CheckWholeBlock(d, st);
}

}  // namespace

namespace option_detail {

Status DeriveAfterParse(EncoderParams* p, ParseState* st) {
    Deriver d{*p, st->given, st->lookaheadFrames};
    // Read before the presets, because two of them mark the buffer option themselves and the
    // words' own request could not be told apart afterwards.
    const bool bufferAsked = d.Given(kOptBufferModel);
    // The presets run in this fixed order whatever the order of the words. Where two set the same
    // unmarked option the later one wins, and a preset may mark the option of one further down to
    // make it run.
    if (d.Given(kOptStreamingPresetA) || d.Given(kOptStreamingPresetB) ||
        d.Given(kOptStreamingPresetC) || d.Given(kOptStreamingPresetD))
        PresetStreaming(d);
    if (d.Given(kOptPresetSmall) || d.Given(kOptPresetMedium)) PresetCapture(d);
    if (d.Given(kOptPresetLowDelay)) PresetP3(d);
    if (d.Given(kOptPresetLowDelayBySize)) PresetP4(d);
    if (d.Given(kOptPresetThreeSlice)) PresetP5(d);
    if (d.Given(kOptPresetOneB)) PresetP6(d);
    if (d.Given(kOptPresetDefault)) PresetP7(d);
    RunUsageStep(d);
    // A preset's buffer is fed at the preset's rate; a higher rate asked would drain it, and the
    // level chosen from it would not hold what is coded. The buffer then takes the rate asked
    // and keeps the preset's size in bits: its delay shortens, the decoder's buffer does not grow.
    if (!bufferAsked && p->bufferBitRate != 0 && p->bitRate > p->bufferBitRate &&
        p->bufferSeconds > 0.0 && std::isfinite(p->bufferSeconds)) {
        // The seconds must be scaled before the rate is overwritten, since both use the old rate.
        // A buffer of 1.0 s at 768000 with 6000000 bit/s asked becomes 0.128 s at 6000000, still
        // 768000 bits.
        p->bufferSeconds = p->bufferSeconds * p->bufferBitRate / p->bitRate;
        p->bufferBitRate = p->bitRate;
    }
    return Finish(d, st);
}

}  // namespace option_detail

void SetUsageOverridesKind5(EncoderParams* params, EncoderOptionSet* given,
                            int32_t* lookaheadFrames) {
    Deriver d{*params, *given, *lookaheadFrames};
    EncoderParams& p = *params;
    d.Unless(kOptExtraFrameStats, p.extraFrameStats, 0);
    d.Unless(kOptPassCount, p.passCount, 10);
    d.Unless(kOptKeyFrameIntervalSeconds, p.keyFrameIntervalSeconds, 2.0f);
    d.Unless(kOptSkipMarkedFrames, p.skipMarkedFrames, 1);
    d.Unless(kOptLookaheadDepth, p.lookaheadDepth, 6);
    d.Unless(kOptLookaheadFrames, *lookaheadFrames, 6);
    d.Unless(kOptMotionAnalysis, p.motionAnalysis, 1);
    d.Unless(kOptMotionSceneCuts, p.motionSceneCuts, 1);
    d.Unless(kOptRateLimitLevel, p.rateLimitLevel, 800);
    d.Unless(kOptAdaptiveQp, p.adaptiveQp, 1);
    d.Unless(kOptPsnrEnabled, p.psnrEnabled, 0);
    d.Unless(kOptPassScheduleFlag, p.passScheduleFlag, 1);
    d.Unless(kOptPassPlanOptionC, p.passPlanOptionC, 1);
    // Without a given interval, key frames also come at scene cuts. Finish refuses those without
    // motion analysis and a depth, so both are forced on here, past their own words, and adaptive
    // frame types are switched off.
    if (!d.Given(kOptKeyFrameInterval)) {
        p.sceneCutKeyFrames = 1;
        p.adaptiveFrameTypes = 0;
        p.motionAnalysis = 1;
        if (p.lookaheadDepth == 0) p.lookaheadDepth = 1;
        p.keyFrameInterval = KeyIntervalTier(d.Area());
    }
    // Asked after the defaults above, so that QualityMode can bring the 10 passes down to 1. In
    // the other branches the pass count stays.
    switch (ChooseRateSwitch(d)) {
        case RateSwitch::kRateControl:
            d.Unless(kOptRateModel, p.rateModel, kRateModelA);
            p.rateModelWindowFrames = 3;
            p.rateModelFactor = 1.5f;
            p.rateWindowFrames = p.frameCount;
            break;
        case RateSwitch::kQuality:
            QualityMode(d, 7);
            break;
        case RateSwitch::kNeither:
            break;
    }
    d.Unless(kOptPsnrEnabled, p.psnrEnabled, 0);
}

void SetUsageOverridesKind4(EncoderParams* params, EncoderOptionSet* given,
                            int32_t* lookaheadFrames) {
    Deriver d{*params, *given, *lookaheadFrames};
    EncoderParams& p = *params;
    d.Unless(kOptExtraFrameStats, p.extraFrameStats, 0);
    d.Unless(kOptKeyFrameIntervalSeconds, p.keyFrameIntervalSeconds, 2.0f);
    d.Unless(kOptLookaheadDepth, p.lookaheadDepth, 6);
    d.Unless(kOptLookaheadFrames, *lookaheadFrames, 6);
    d.Unless(kOptMotionAnalysis, p.motionAnalysis, 1);
    d.Unless(kOptMotionSceneCuts, p.motionSceneCuts, 1);
    d.Unless(kOptAdaptiveQp, p.adaptiveQp, 1);
    if (!d.Given(kOptKeyFrameInterval)) {
        // Reads the model before the rate switch below can fill in its default, so it reacts to a
        // model B set by a word or preset.
        if (p.rateModel == kRateModelB) {
            p.sceneCutKeyFrames = 1;
            p.adaptiveFrameTypes = 0;
            p.motionAnalysis = 1;
            if (p.lookaheadDepth == 0) p.lookaheadDepth = 1;
        }
        p.keyFrameInterval = p.rateWindowFrames = KeyIntervalTier(d.Area());
    }
    // Kept for the test at the end: a block turned to constant quality has no model left, while
    // model C asks for re-encoding after either of the other two outcomes.
    const RateSwitch sw = ChooseRateSwitch(d);
    switch (sw) {
        case RateSwitch::kRateControl:
            d.Unless(kOptRateModel, p.rateModel, kRateModelA);
            d.Unless(kOptIntervalsFromSeconds, p.intervalsFromSeconds, 1);
            d.Unless(kOptRateModelSwitchB, p.rateModelSwitchB, 0);
            d.Unless(kOptRateModelSwitchC, p.rateModelSwitchC, 1);
            DeriveRateWindowWithSync(&p);
            break;
        case RateSwitch::kQuality:
            QualityMode(d, 7);
            break;
        case RateSwitch::kNeither:
            break;
    }
    d.Unless(kOptPsnrEnabled, p.psnrEnabled, 0);
    if (sw != RateSwitch::kQuality && p.rateModel == kRateModelC)
        d.Unless(kOptReencodeOn, p.reencodeOn, 1);
}

void SetUsageOverridesKind2(EncoderParams* params, EncoderOptionSet* given) {
    // These overrides do not touch the lookahead length, so the Deriver is bound to a local that
    // is thrown away.
    int32_t unusedFrames = 0;
    Deriver d{*params, *given, unusedFrames};
    EncoderParams& p = *params;
    const int32_t area = d.Area();
    // Unmarked, so this default does not by itself lead to rate control: if neither rate nor model
    // was given, the switch below picks quality and clears it again.
    d.Unless(kOptBitRate, p.bitRate, area > 101376 ? 1500000 : 800000);
    d.Unless(kOptFrameRate, p.frameRate, 30.0f);
    // A starting QP for rate control; in the quality branch QualityMode overwrites it.
    if (!d.Given(kOptQp) && !d.Given(kOptQuality)) p.qp = 19;
    if (!d.Given(kOptKeyFrameInterval))
        p.keyFrameInterval = p.rateWindowFrames = KeyIntervalTier(area);
    switch (ChooseRateSwitch(d)) {
        case RateSwitch::kRateControl:
            d.Unless(kOptRateModel, p.rateModel, kRateModelA);
            d.Unless(kOptRateModelSwitchA, p.rateModelSwitchA, 1);
            DeriveRateWindow(&p);
            break;
        case RateSwitch::kQuality:
            QualityMode(d, 12);
            break;
        case RateSwitch::kNeither:
            break;
    }
    // Per size, above each area in turn.
    constexpr struct {
        // An exclusive lower bound. The rows run from large to small and the first match is
        // applied, so 640x480 (307200) takes the second row with 8 slices and 352x288 (101376) the
        // third with 5. The -1 of the last row matches whatever is left.
        int32_t above;
        AreaRow row;
    } kTiers[] = {
        {307200,
         {.slices = 9,
          .refresh = 2,
          .shortlist = 1,
          .range2 = true,
          .p16 = true,
          .noIntraInB = true,
          .noB8x8 = true}},
        {101376,
         {.slices = 8,
          .refresh = 2,
          .shortlist = 2,
          .range2 = true,
          .p16 = true,
          .bNoSub = true,
          .noIntraInB = true}},
        {25344,
         {.slices = 5,
          .refresh = 3,
          .shortlist = 4,
          .pNoSub = true,
          .bNoSub = true,
          .noIntraInB = true}},
        {5120, {.slices = 1, .refresh = 1, .shortlist = 5, .bNoSub = true, .noIntraInB = true}},
        {-1, {.slices = 1, .refresh = 0, .shortlist = 2, .range48 = true}},
    };
    for (const auto& t : kTiers)
        if (area > t.above) {
            ApplyAreaRow(d, t.row);
            break;
        }
    // After the switch on purpose of the cleared rate: in constant quality bitRate is 0 and the
    // chroma offset stays as it was.
    RateTier(d);
}

void DeriveParamsFromSeen(EncoderParams* params, EncoderOptionSet* given) {
    int32_t unusedFrames = 0;
    Deriver d{*params, *given, unusedFrames};
    EncoderParams& p = *params;
    d.Unless(kOptRateModel, p.rateModel, kRateModelNone);
    p.rateQpClampMode = 0;
    d.Unless(kOptIntraRefreshMode, p.intraRefreshMode, 0);
    if (!d.Given(kOptKeyFrameInterval))
        p.keyFrameInterval = p.rateWindowFrames = KeyIntervalTier(d.Area());
    // Stricter than ChooseRateSwitch: a given rate model alone does not prevent constant quality
    // here, as a positive bit rate has to be given too.
    if (!(d.Given(kOptBitRate) && p.bitRate > 0)) QualityMode(d, 12);
}

void SetUsageOverridesKind1(EncoderParams* params, EncoderOptionSet* given) {
    int32_t unusedFrames = 0;
    Deriver d{*params, *given, unusedFrames};
    EncoderParams& p = *params;
    const int32_t area = d.Area();
    p.lookaheadVariant = 1;
    p.lookaheadPictures = 1;
    d.Unless(kOptBitRate, p.bitRate, area > 101376 ? 1500000 : 800000);
    d.Unless(kOptFrameRate, p.frameRate, 30.0f);
    // Finish refuses this usage kind with B pictures, so the default has to be none; a given B
    // count is kept and refused there.
    d.UnlessBFrames(0);
    p.qp = 19;
    d.Unless(kOptRateModel, p.rateModel, kRateModelA);
    d.Unless(kOptRateModelSwitchA, p.rateModelSwitchA, 1);
    p.rateWindowFrames = 31;
    p.rateModelWindowFrames = 3;
    p.rateModelFactor = 1.5f;
    d.Unless(kOptFrameBitsFactor, p.frameBitsFactor, 2);
    // The chain below ends in a plain else, so each member without a default is set before the row
    // is used. Portrait pictures are tested first, by width: 360x640 takes the first row. Square
    // and landscape ones go by area, and 352x288 hits the exact 101376 case with 5 slices.
    AreaRow r;
    if (p.height > p.width && p.width >= 320)
        r = {.slices = 8,
             .refresh = 2,
             .shortlist = 1,
             .range2 = true,
             .p16 = true,
             .mode5 = true,
             .intra16 = true};
    else if (p.height > p.width && p.width >= 160)
        r = {.slices = 8, .refresh = 2, .shortlist = 2, .mode5 = true, .pNoSub = true};
    else if (p.height > p.width)
        r = {.slices = 4, .refresh = 2, .shortlist = 2};
    else if (area > 101376)
        r = {.slices = 8,
             .refresh = 2,
             .shortlist = 1,
             .range2 = true,
             .p16 = true,
             .mode5 = true,
             .intra16 = true};
    else if (area == 101376)
        r = {.slices = 5, .refresh = 3, .shortlist = 1, .range2 = true, .p16 = true, .mode5 = true};
    else if (area > 25344)
        r = {.slices = 5, .refresh = 3, .shortlist = 2, .mode5 = true, .pNoSub = true};
    else if (area > 5120)
        r = {.slices = 1, .refresh = 1, .shortlist = 4};
    else
        r = {.slices = 1, .refresh = 0, .shortlist = 2, .range48 = true};
    ApplyAreaRow(d, r);
    // Needs the bit rate settled above: both defaults, 1500000 and 800000, fall in the tier with
    // offset -5.
    RateTier(d);
}

// Applies just the chroma offset rule to an existing block, for its current bit rate; a given
// offset is kept and nothing is marked.
void CheckRateTier(EncoderParams* params, EncoderOptionSet* given) {
    int32_t unusedFrames = 0;
    Deriver d{*params, *given, unusedFrames};
    RateTier(d);
}

}  // namespace zx
