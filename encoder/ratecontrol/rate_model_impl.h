// The parts of the TM5 rate arithmetic that models A and B share: the constant tables, the
// common QP steps (virtual buffer, QP candidate, texture and bits-per-pixel classes, the intra
// bits-to-QP model), the window targets of P and B pictures and the texture pass. Included by
// the models' own files and their tests only.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/rounding.h"
#include "base/simd.h"
#include "encoder/ratecontrol/rate_model_a.h"

namespace zx::rate_detail {

// The single-precision constants of the rate arithmetic, widened.
inline constexpr double kPoint1 = static_cast<double>(0.1f);  // 0.10000000149011612
inline constexpr double kPoint9 = static_cast<double>(0.9f);  // 0.8999999761581421

inline double Rnd(double v) { return RoundTo1024th(v); }

// Truncation toward zero that saturates, with NaN giving 0: the rate values are doubles that a
// degenerate configuration (no rate, no frames) can make infinite.
inline int32_t TruncI32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}
inline int64_t TruncI64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The QP range the picture rate models choose in.
inline constexpr int32_t kModelQpMin = 12;
inline constexpr int32_t kModelQpMax = 51;

// The QP whose inverse the models average (the 0.1 absorbs the float's rounding).
inline int32_t QpOfInverse(float inverse) { return TruncI32(1.0f / inverse + 0.1f); }
inline uint32_t TruncU32(double v) {
    if (!(v > 0.0)) return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

template <typename T>
T Clamp(T v, T lo, T hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// a -+ L: a value above a + L becomes a + L, one below a - L becomes a - L.
inline int32_t Around(int32_t v, int32_t a, int32_t l) {
    return v > a + l ? a + l : v < a - l ? a - l : v;
}

// The quantiser step of QP 0..51, 1.0 at QP 12.
inline constexpr double kQpStepTable[52] = {
    0.25,  0.281, 0.315, 0.353, 0.396, 0.446, 0.5,   0.561, 0.63,  0.707, 0.794, 0.891,  1.0,
    1.12,  1.26,  1.41,  1.59,  1.78,  2.0,   2.25,  2.52,  2.82,  3.18,  3.56,  4.0,    4.49,
    5.04,  5.65,  6.35,  7.13,  8.0,   8.98,  10.08, 11.31, 12.7,  14.25, 16.0,  17.96,  20.16,
    22.63, 25.39, 28.51, 32.0,  35.92, 40.31, 45.25, 50.8,  57.02, 64.0,  71.83, 80.635, 90.51};

inline constexpr float kTextureClassTable[18] = {1.0f,  2.0f,  4.5f,   8.5f,   12.5f,  17.0f,
                                                 22.0f, 28.0f, 34.0f,  41.0f,  50.0f,  60.0f,
                                                 71.0f, 84.0f, 100.0f, 120.0f, 145.0f, 177.0f};

inline constexpr double kBppClassTable[8] = {0.01052, 0.02104, 0.04208, 0.08416,
                                             0.16832, 0.33664, 0.67328, 1.34656};

// (a, c) of the intra bits-to-QP model by texture class.
inline constexpr double kIntraModelTable[18][2] = {
    {3313453.21342, -68134.59213},   {3993567.19336, -87003.98467},
    {4565785.16255, -106202.60465},  {5138003.13174, -125401.22463},
    {5715464.15501, -133506.2362},   {6104194.66665, -141558.73699},
    {6492925.17829, -149611.24778},  {6678722.16635, -151588.19751},
    {9084900.80067, -220858.39744},  {11517856.77655, -293963.81117},
    {10611605.70466, -254808.46319}, {9705354.63278, -215653.11522},
    {9777071.15962, -207487.50918},  {9848787.68646, -199321.90315},
    {9920504.2133, -191155.48428},   {9992220.74014, -182989.06541},
    {10623397.89991, -178235.75132}, {11435042.39299, -169521.36854}};

// [bpp class j][texture group g]; the QP ceiling is the entry + 45.
inline constexpr int32_t QpCeiling(int32_t j, int32_t g) { return 10 - j + g + 45; }

// clang-format off
inline constexpr int8_t kIntraQpBaseTable[9][9] = {
    {3, 3, 4, 4, 5, 5, 6, 6, 7}, {3, 3, 4, 4, 5, 5, 5, 6, 6}, {3, 3, 3, 3, 4, 4, 5, 5, 5},
    {2, 2, 3, 3, 4, 4, 4, 5, 5}, {2, 2, 3, 3, 4, 4, 4, 4, 5}, {2, 2, 3, 3, 3, 3, 4, 4, 4},
    {2, 2, 2, 2, 3, 3, 3, 3, 4}, {1, 2, 2, 2, 2, 2, 3, 3, 3}, {0, 0, 1, 1, 2, 2, 2, 2, 2}};
inline constexpr int8_t kBQpOffsetTable[9][9] = {
    {2, 2, 2, 3, 3, 3, 4, 4, 4}, {1, 2, 2, 2, 3, 3, 3, 4, 4}, {1, 1, 2, 2, 2, 3, 3, 3, 4},
    {1, 1, 1, 2, 2, 2, 3, 3, 3}, {1, 1, 1, 1, 2, 2, 2, 3, 3}, {0, 1, 1, 1, 2, 2, 2, 2, 3},
    {0, 0, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 2, 2}};
// clang-format on
inline constexpr int8_t kIntraQpFloorTable[9] = {51, 50, 47, 44, 40, 36, 32, 28, 25};
inline constexpr int8_t kIntraExcessQpTable[20] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                   3, 3, 4, 4, 5, 5, 6, 7, 8, 9};
inline constexpr int8_t kPExcessQpTable[20] = {-1, 0, 0, 0, 0, 1, 1, 2, 2, 2,
                                               2,  3, 3, 3, 4, 4, 5, 6, 7, 8};
inline constexpr int8_t kBExcessQpTable[20] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 4, 5, 6, 7, 9, 11};

// The configuration both models read from the block (b and f through single precision).
void ConfigureModel(uint32_t width16, uint32_t height16, const EncoderParams* params,
                    RateModelConfig* config, RatePictureInfo* info);
void InitCore(const RateModelConfig* config, const RatePictureInfo* info, Tm5CoreState* s);
void ResetRateRecord(RateRecord* record);

// At each picture: the bit rate and frame rate in use from this frame on.
void UpdateRates(const RateModelConfig* config, RateRecord* rr, uint32_t frameNumber);

// The virtual buffer of the picture type after the last picture, and the quantiser step it gives.
double VirtualBufferStep(Tm5CoreState* s, int64_t lastBits, int64_t target, double* buffer,
                         bool intra);
// The QP candidate of a quantiser step, within maxQpStep of lastQp.
int32_t QpCandidate(const Tm5CoreState* s, double q, int32_t lastQp, bool bPicture);
// The texture class of the picture (from its mean smallest 8x8 variance) and the rate class
// (from its bits per sample), the two indices of the intra bits-to-QP model.
int32_t TextureClass(double meanMinBlockVariance);
int32_t BppClass(double bpp);
// qm: the QP the intra bits-to-QP model gives for targetI.
int32_t IntraModelQp(const Tm5CoreState* s, int32_t textureClass);

// The carry softened: beyond a tenth (above) or a fifth (below) of the window budget, by half.
double Soften(double carry, uint32_t windowBudget);
// The I target of a new window of n pictures, and the window fields.
void StartWindowTargets(Tm5CoreState* s, RateRecord* rr, int32_t n);
// The P and B targets, with the window refreshes of the dynamic rates.
double PTarget(const RateModelConfig* config, Tm5CoreState* s, RateRecord* rr);
double BTarget(const RateModelConfig* config, Tm5CoreState* s, RateRecord* rr);
// The I, P and B targets stored, rounded.
void StoreTargets(Tm5CoreState* s, double ti, double tp, double tb);

// The picture's texture pass with the model's kernel; meanSum (model A) is averaged too.
template <typename State, typename Plain, typename Sse2>
void MeasureTexture(const RatePictureInfo* info, const uint8_t* luma, uint32_t stride, State* s,
                    const MbStats* stats, double* meanSum, Plain plain, Sse2 sse2) {
    const int32_t n = info->mbCount;
    const double avgPrev = Rnd(s->activitySum / n);
    s->activitySum = 0;
    for (uint32_t& h : s->deviationHistogram) h = 0;
    const int32_t mbWidth = info->width >> 4;
    double actSum = 0;
    for (int32_t i = 0; i < n && mbWidth > 0; ++i) {
        const uint8_t* mb =
            luma + static_cast<size_t>(16) * (i / mbWidth) * stride + 16 * (i % mbWidth);
        if (UseSimdKernels != 0)
            sse2(mb, stride, 0, 0, 8, s, static_cast<uint32_t>(i), stats);
        else
            plain(mb, stride, 0, 0, 8, s);
        const float* qv = s->quadrantVariance;
        s->meanQuadVariance += qv[0] + qv[1] + qv[2] + qv[3];
        float m = 1e8f;
        for (int q = 0; q < 4; ++q) m = qv[q] < m ? qv[q] : m;
        s->meanMinQuadVariance += m;
        uint32_t bsum = 0, bmin = 100000000u;
        for (const uint32_t v : s->blockVariance) {
            bsum += v;
            bmin = v < bmin ? v : bmin;
        }
        s->meanBlockVariance += bsum;
        s->meanMinBlockVariance += bmin;
        const double y = m + 1.0;
        actSum += (avgPrev + 2 * y) / (2 * avgPrev + y);
        s->activitySum += y;
    }
    s->meanActivity = Rnd(actSum / n);
    if (meanSum) *meanSum = Rnd(*meanSum / (4.0 * n));
    s->meanQuadVariance = Rnd(s->meanQuadVariance / (4.0 * n));
    s->meanBlockVariance = Rnd(s->meanBlockVariance / (16.0 * n));
    s->meanMinQuadVariance = Rnd(s->meanMinQuadVariance / n);
    s->meanMinBlockVariance = Rnd(s->meanMinBlockVariance / n);
}

// The update after a picture that both models make: complexity of the type, R, the average
// picture bits. smoothP: model B's smoothed P complexity.
// A P picture's QP near a scene cut: at a cut it keeps within a tenth of the intra QP, and in
// the three pictures after one it may not fall more than 15% below it.
int32_t SceneCutLimitP(Tm5CoreState* s, int32_t qpI, int32_t cut, int32_t qp);
void RecordCore(int32_t sliceCode, Tm5CoreState* s, double q, int64_t bits, bool smoothP);

}  // namespace zx::rate_detail
