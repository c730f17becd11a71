// How close an encode's reconstruction is to its source, reported as x264 reports it: the
// mean over the pictures of each plane's PSNR, the mean of each picture's PSNR over its three
// planes together (Avg), the PSNR of the error of the whole run (Global), and with SSIM asked
// for the mean luma SSIM. PSNR is capped at 100 dB, so that pictures reproduced exactly give
// a finite figure.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zxhost {

inline constexpr double kPsnrCap = 100.0;

// The squared error of each plane of two I420 pictures (Y, Cb, Cr) and the luma SSIM.
struct PictureErrors {
    uint64_t sse[3] = {};
    uint64_t samples[3] = {};
    double ssim = 0;  // when measured
};

// 10 log10(255^2 samples / sse), at most kPsnrCap.
double Psnr(double sse, double samples);

// The errors of picture b against a, both I420 of width x height (chroma of (width + 1) / 2 x
// (height + 1) / 2); the SSIM (8x8 windows every 4 samples) when `ssim`.
PictureErrors MeasurePicture(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height,
                             bool ssim);

// The errors of the pictures of a stream by picture number: a picture measured again (a later
// pass coded it again) replaces its earlier errors.
class QualityMeter {
public:
    explicit QualityMeter(bool ssim) : ssim_(ssim) {}
    void Add(uint32_t picture, const PictureErrors& e) { pictures_[picture] = e; }
    bool ssim() const { return ssim_; }
    uint32_t pictures() const { return static_cast<uint32_t>(pictures_.size()); }
    // "PSNR Mean Y:42.101 U:45.230 V:46.002 Avg:43.011 Global:42.870", then with SSIM
    // ", SSIM Mean Y:0.9812345 (17.263db)"; empty with no picture measured.
    std::string Summary() const;

private:
    bool ssim_;
    std::map<uint32_t, PictureErrors> pictures_;
};

}  // namespace zxhost
