/*
 * Compares a reconstructed picture with its source and turns the differences into the quality
 * figures of a run's summary. Measuring keeps the squared error and sample count of each plane
 * rather than decibels, so the summary can both average per-picture PSNR and pool the error of the
 * whole run. SSIM is taken on luma alone, and only when asked for.
 */
#include "tools/zxhost_quality.h"

#include <cmath>
#include <cstdio>

#include "base/plane_error.h"

namespace zxhost {
namespace {

// The mean SSIM of 8x8 windows every 4 samples over a plane.
double PlaneSsim(const uint8_t* a, const uint8_t* b, uint32_t w, uint32_t h) {
    constexpr double kC1 = 0.01 * 255 * 0.01 * 255, kC2 = 0.03 * 255 * 0.03 * 255;
    // No window fits a plane this small, so it scores as identical; this also keeps the division
    // by the window count away from zero.
    if (w < 8 || h < 8) return 1.0;
    double sum = 0;
    uint64_t windows = 0;
    // Windows overlap by half. Columns and rows past the last whole window are not measured: a
    // width of 18 has windows at 0, 4 and 8, which leaves out columns 16 and 17.
    for (uint32_t y = 0; y + 8 <= h; y += 4) {
        for (uint32_t x = 0; x + 8 <= w; x += 4) {
            uint64_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (uint32_t j = 0; j < 8; ++j) {
                const uint8_t* pa = a + size_t{y + j} * w + x;
                const uint8_t* pb = b + size_t{y + j} * w + x;
                for (uint32_t i = 0; i < 8; ++i) {
                    sa += pa[i];
                    sb += pb[i];
                    saa += uint32_t{pa[i]} * pa[i];
                    sbb += uint32_t{pb[i]} * pb[i];
                    sab += uint32_t{pa[i]} * pb[i];
                }
            }
            const double n = 64, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            sum += ((2 * ma * mb + kC1) * (2 * cov + kC2)) /
                   ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
            ++windows;
        }
    }
    return sum / static_cast<double>(windows);
}

}  // namespace

// The sample count stands in for a mean: an error sum equal to it is a mean squared error of 1,
// about 48.13 dB. Zero error would divide by zero, so it gives the cap.
double Psnr(double sse, double samples) {
    if (samples <= 0) return 0;
    if (sse <= 0) return kPsnrCap;
    return std::fmin(kPsnrCap, 10.0 * std::log10(255.0 * 255.0 * samples / sse));
}

PictureErrors MeasurePicture(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height,
                             bool ssim) {
    PictureErrors e;
    const size_t luma = size_t{width} * height;
    // Odd sizes round up: 5x3 has 15 luma samples and 3x2 = 6 in each chroma plane, so the planes
    // start at 0, 15 and 21. Both buffers must be packed this way, without row padding.
    const size_t chroma = size_t{(width + 1) / 2} * ((height + 1) / 2);
    e.samples[0] = luma;
    e.samples[1] = e.samples[2] = chroma;
    e.sse[0] = zx::SquaredError(a, b, luma);
    e.sse[1] = zx::SquaredError(a + luma, b + luma, chroma);
    e.sse[2] = zx::SquaredError(a + luma + chroma, b + luma + chroma, chroma);
    if (ssim) e.ssim = PlaneSsim(a, b, width, height);
    return e;
}

std::string QualityMeter::Summary() const {
    if (pictures_.empty()) return "";
    double mean[3] = {}, avg = 0, ssim = 0, sse = 0, samples = 0;
    for (const auto& [picture, e] : pictures_) {
        double frameSse = 0, frameSamples = 0;
        for (int p = 0; p < 3; ++p) {
            mean[p] += Psnr(static_cast<double>(e.sse[p]), static_cast<double>(e.samples[p]));
            frameSse += static_cast<double>(e.sse[p]);
            frameSamples += static_cast<double>(e.samples[p]);
        }
        // Avg is the mean of per-picture PSNRs, Global the PSNR of the pooled error. Two
        // equal-sized pictures with mean squared errors 1 and 100 give Avg 38.13 but Global 31.10,
        // since the worse picture dominates the pool.
        avg += Psnr(frameSse, frameSamples);
        sse += frameSse;
        samples += frameSamples;
        ssim += e.ssim;
    }
    const double n = static_cast<double>(pictures_.size());
    char text[256];
    std::snprintf(text, sizeof text, "PSNR Mean Y:%.3f U:%.3f V:%.3f Avg:%.3f Global:%.3f",
                  mean[0] / n, mean[1] / n, mean[2] / n, avg / n, Psnr(sse, samples));
    std::string line = text;
    if (ssim_) {
        // The decibels come from the mean SSIM, not from a mean of decibels: 0.99 gives 20 dB.
        const double s = ssim / n;
        // As decibels of 1 - SSIM, capped as PSNR is.
        const double db = s >= 1 ? kPsnrCap : std::fmin(kPsnrCap, -10.0 * std::log10(1 - s));
        std::snprintf(text, sizeof text, ", SSIM Mean Y:%.7f (%.3fdb)", s, db);
        line += text;
    }
    return line;
}

}  // namespace zxhost
