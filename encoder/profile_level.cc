#include "encoder/profile_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zx {

// clang-format off
const LevelLimits kLevelTable[kLevelCount] = {
    {10,   1485,    99,     64,    175,  0,    396},
    {11,   1485,    99,    128,    350,  0,    396},  // level 1b
    {11,   3000,   396,    192,    500,  0,    900},
    {12,   6000,   396,    384,   1000,  0,   2376},
    {13,  11880,   396,    768,   2000,  0,   2376},
    {20,  11880,   396,   2000,   2000,  0,   2376},
    {21,  19800,   792,   4000,   4000,  0,   4752},
    {22,  20250,  1620,   4000,   4000,  0,   8100},
    {30,  40500,  1620,  10000,  10000, 22,   8100},
    {31, 108000,  3600,  14000,  14000, 60,  18000},
    {32, 216000,  5120,  20000,  20000, 60,  20480},
    {40, 245760,  8192,  20000,  25000, 60,  32768},
    {41, 245760,  8192,  50000,  62500, 24,  32768},
    {42, 491520,  8192,  50000,  62500, 24,  34816},  // the smaller MaxMBPS and MaxFS of 4.2
    {50, 589824, 22080, 135000, 135000, 24, 110400},
    {51, 983040, 36864, 240000, 240000, 24, 184320},
};
// clang-format on

namespace {

template <typename T>
bool Set(T& field, T v, uint32_t* changed) {
    if (field == v) return false;
    field = v;
    if (changed) *changed = 1;
    return true;
}

uint32_t SaturatingU32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// The first row at or after `row` with the given level_idc; row 2 stands for 1.1 when
// constraint_set3 is clear.
int RowOfLevel(uint8_t levelIdc, uint8_t cs3) {
    for (int i = 0; i < kLevelCount; ++i) {
        if (kLevelTable[i].levelIdc != levelIdc) continue;
        if (i == 1 && !cs3) continue;
        return i;
    }
    return -1;
}

// Temporal direct in B pictures reads the references of the co-located picture, which the
// decoded picture buffer must still hold when the B picture is coded.
bool TemporalDirectKeepsOneMore(const EncoderParams* p, uint32_t refs) {
    return refs > 1 && p->directSpatial == 0 && p->bFrames != 0;
}

}  // namespace

uint32_t CodedRefFrames(const EncoderParams* p) {
    // H.264 holds at most 16 reference frames: 32 fields.
    const uint32_t most = p->fieldCoding ? 32 : 16;
    uint32_t r = p->refFrames;
    if (r < 1) r = 1;
    if (r > most) r = most;
    if (TemporalDirectKeepsOneMore(p, r)) r = std::min(r, p->fieldCoding ? 30u : 15u);
    return r;
}

uint32_t NumRefFramesForParams(const EncoderParams* p) {
    uint32_t n = p->hierarchyLevels != 0 ? p->hierarchyLevels : 2;
    // The sliding window keeps a hierarchy group's anchor until the group's last B picture only
    // when it holds every reference picture of the group (2^(levels - 2) of them: more than
    // the level count from 5 levels on).
    if (p->hierarchyLevels >= 2 && p->hierarchyLevels <= 16)
        n = std::max<uint32_t>(n, 1u << (p->hierarchyLevels - 2));
    if (p->reduceRefFrames && n >= 2) n -= 1;
    const uint32_t r = CodedRefFrames(p);
    const uint32_t wanted = p->fieldCoding ? (r + 1) / 2 : r;
    if (wanted > n) n = wanted;
    if (TemporalDirectKeepsOneMore(p, r)) n += 1;
    return n;
}

LevelDemand LevelDemandOf(const EncoderParams* p) {
    LevelDemand d;
    // The buffer's size follows its own rate; the level holds the larger of that rate and the
    // rate coded, so that a buffer stated slower than the target still gets a level that holds
    // the stream.
    const uint32_t bufferRate = p->bufferBitRate != 0 ? p->bufferBitRate : p->bitRate;
    d.rate = std::max(bufferRate, p->bitRate);
    // A buffer too large for 32 bits saturates rather than wrapping into a small one.
    d.cpb = std::isfinite(p->bufferSeconds)
                ? SaturatingU32(std::trunc(static_cast<double>(bufferRate) * p->bufferSeconds))
                : 0;
    const uint32_t w16 = (static_cast<uint32_t>(static_cast<uint16_t>(p->width)) + 15) & ~15u;
    const uint32_t h16 = (static_cast<uint32_t>(static_cast<uint16_t>(p->height)) + 15) & ~15u;
    d.frameMbs = w16 * h16 / 256;
    d.fps = p->maxFrameRate > 0.0f ? p->maxFrameRate : p->frameRate != 0.0f ? p->frameRate : 30.0f;
    const float product = static_cast<float>(d.frameMbs) * d.fps;
    d.mbps = SaturatingU32(static_cast<double>(product + 0.5f));
    return d;
}

std::string LevelRefusal(const EncoderParams* p) {
    const LevelDemand d = LevelDemandOf(p);
    const LevelLimits& top = kLevelTable[kLevelCount - 1];
    const uint64_t dpbMbs = static_cast<uint64_t>(NumRefFramesForParams(p)) * d.frameMbs;
    char text[200];
    const auto say = [&](const char* what, uint64_t got, uint64_t limit) {
        std::snprintf(text, sizeof text,
                      "no level holds the stream: %s %llu, level %d.%d takes %llu", what,
                      static_cast<unsigned long long>(got), top.levelIdc / 10, top.levelIdc % 10,
                      static_cast<unsigned long long>(limit));
        return std::string(text);
    };
    if (d.frameMbs > top.maxFs) return say("macroblocks a picture", d.frameMbs, top.maxFs);
    if (d.mbps > top.maxMbps)
        return say("macroblocks a second (the frame rate, -21)", d.mbps, top.maxMbps);
    if (d.rate > uint64_t{top.maxBr} * 1000)
        return say("bit/s", d.rate, uint64_t{top.maxBr} * 1000);
    if (d.cpb > uint64_t{top.maxCpb} * 1000)
        return say("buffer bits", d.cpb, uint64_t{top.maxCpb} * 1000);
    if (dpbMbs > top.maxDpbMbs)
        return say("macroblocks of reference frames (-32)", dpbMbs, top.maxDpbMbs);
    return "";
}

Status SelectProfileAndLevel(EncoderParams* p) {
    uint8_t* cs = p->constraintSetFlags;
    cs[0] = cs[1] = cs[2] = cs[3] = 0;
    switch (p->profile) {
        case 66:
            p->profileIdc = 66;
            cs[0] = cs[1] = cs[2] = 1;
            break;
        case 77:
            p->profileIdc = 77;
            cs[1] = 1;
            break;
        case 88:
            p->profileIdc = 77;
            cs[1] = cs[2] = 1;
            break;
        default:
            p->profileIdc = p->profile;
            break;
    }
    // Only the High profiles carry chroma_format_idc (below them every stream is 4:2:0): a
    // luma-only stream is a High one.
    if (p->lumaOnly == 1 && p->profileIdc < 100) {
        p->profileIdc = 100;
        cs[0] = cs[1] = cs[2] = 0;
    }
    // Baseline codes frames only (frame_mbs_only_flag 1): field pictures make a Main stream.
    if (p->fieldCoding != 0 && p->profileIdc == 66) {
        p->profileIdc = 77;
        cs[0] = cs[2] = 0;
        cs[1] = 1;
    }

    const LevelDemand demand = LevelDemandOf(p);
    const uint32_t rate = demand.rate, cpb = demand.cpb, frameMbs = demand.frameMbs;
    const uint32_t mbps = demand.mbps;
    const float fps = demand.fps;

    int i = 0;
    for (; i < kLevelCount; ++i) {
        const LevelLimits& l = kLevelTable[i];
        if (rate > l.maxBr * 1000 || cpb > l.maxCpb * 1000 || frameMbs > l.maxFs ||
            mbps > l.maxMbps)
            continue;
        if ((p->profileIdc == 77 || p->profileIdc == 100) && i >= 8) {
            const double slices = std::trunc(static_cast<double>(
                static_cast<float>(l.maxMbps) / (static_cast<float>(l.sliceRate) * fps)));
            if (!(slices >= static_cast<double>(p->sliceCount))) continue;
        }
        break;
    }
    // No level holds the stream: refused rather than labelled level 5.1.
    if (i == kLevelCount) return Status::kParam;

    int j = i;
    if (rate == 0 && p->passCount == 0 && kLevelTable[i].levelIdc < 41) {
        const auto qp = static_cast<int8_t>(p->qp);
        const int step = qp < 8 ? 4 : qp < 15 ? 3 : qp < 19 ? 2 : qp < 24 ? 1 : 0;
        j = i + step < kLevelCount - 1 ? i + step : kLevelCount - 1;
        if (step != 0 && kLevelTable[j].maxBr == kLevelTable[i].maxBr && j < kLevelCount - 1) ++j;
    }
    // The level must hold num_ref_frames frames in its decoded picture buffer.
    const uint64_t dpbMbs = static_cast<uint64_t>(NumRefFramesForParams(p)) * frameMbs;
    while (j < kLevelCount && dpbMbs > kLevelTable[j].maxDpbMbs) ++j;
    if (j == kLevelCount) return Status::kParam;
    p->levelIdc = kLevelTable[j].levelIdc;
    cs[3] = j == 1 ? 1 : 0;

    if (p->passLevelIdc > p->levelIdc) {
        p->levelIdc = p->passLevelIdc;
        cs[3] = p->passLevelFlag;
    } else if (p->passLevelIdc == p->levelIdc && p->levelIdc == 11 && p->passLevelFlag == 0 &&
               cs[3] == 1) {
        cs[3] = 0;
    }
    const int row = RowOfLevel(p->levelIdc, cs[3]);
    // A floor outside the table has no row, and so no buffer size: refused.
    if (row < 0) return Status::kParam;
    p->cpbSize = kLevelTable[row].maxCpb * 1000;
    if (p->fieldCoding && p->levelIdc < 30) p->levelIdc = 30;
    return Status::kOk;
}

Status EnforceProfileLevelLimits(EncoderParams* p, uint32_t* changed) {
    uint32_t dummy = 0;
    uint32_t* ch = changed ? changed : &dummy;
    *ch = 0;
    const uint8_t* cs = p->constraintSetFlags;
    const bool baseline = p->profileIdc == 66 || cs[0];
    const bool main = p->profileIdc == 77 || cs[1];
    const bool extended = p->profileIdc == 88 || cs[2];
    const bool high = p->profileIdc == 100;
    const uint32_t level = p->levelIdc;
    const bool level1b = level == 11 && cs[3];

    if (level != 0) {
        if (p->mvRangeLimit == 0) {
            const uint32_t range = level == 10 || level1b ? 63
                                   : level <= 20          ? 127
                                   : level <= 30          ? 255
                                                          : 511;
            Set(p->mvRangeLimit, range, ch);
        }
        // A limit below the second range leaves no first range (the difference wrapped to the
        // widest search there is).
        if (p->mvRangeLimit < p->searchRange + p->searchRange2)
            Set(p->searchRange,
                p->mvRangeLimit > p->searchRange2 ? p->mvRangeLimit - p->searchRange2 : 0u, ch);
        if (level == 30) Set<uint8_t>(p->bNoSub8x8, 1, ch);
        if (level >= 31) {
            Set<uint8_t>(p->pNoSub8x8, 1, ch);
            Set<uint8_t>(p->bNoSub8x8, 1, ch);
        }
    }
    const auto limitSubMbRect = [&] {
        if (level >= 1 && level <= 30 && p->mvRangeLimit2 != 576 && !(p->pNoSub8x8 && p->bNoSub8x8))
            Set<uint32_t>(p->mvRangeLimit2, 576, ch);
    };
    if (baseline) {
        Set<uint8_t>(p->cabac, 0, ch);
        if (p->bFrames != 0) {
            Set<uint8_t>(p->bFrames, 0, ch);
            Set<uint8_t>(p->bFieldPictures, 0, ch);
        }
        // The hierarchy's levels decide which frames are B pictures: without B pictures a
        // frame the hierarchy leaves for them would never be coded.
        if (p->hierarchyLevels != 0) Set<uint8_t>(p->hierarchyLevels, 0, ch);
        limitSubMbRect();
    }
    if ((main || high) && level != 0) {
        if (level >= 31) Set<uint8_t>(p->bNoSub8x8, 1, ch);
        if (level >= 30) Set<uint8_t>(p->direct8x8Inference, 1, ch);
        if (p->transform8x8 != 0 && !high) Set<uint8_t>(p->transform8x8, 0, ch);
    }
    if (extended) {
        Set<uint8_t>(p->direct8x8Inference, 1, ch);
        Set<uint8_t>(p->cabac, 0, ch);
        if (level != 0) {
            if (level <= 30 && p->mvRangeLimit2 != 576 && !(p->pNoSub8x8 && p->bNoSub8x8))
                Set<uint32_t>(p->mvRangeLimit2, 576, ch);
            if (level >= 31) Set<uint8_t>(p->bNoSub8x8, 1, ch);
        }
    }
    if (p->direct8x8Inference) {
        Set<uint8_t>(p->bNoSub8x8, 1, ch);
        if (!p->directSpatial) Set<uint8_t>(p->pNoSub8x8, 1, ch);
    }
    return Status::kOk;
}

}  // namespace zx
