#include "tools/zx264/library_encoder.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "encoder/params.h"
#include "encoder/profile_level.h"
#include "encoder/source_convert.h"
#include "tools/zx264/picture_files.h"

namespace zxhost {

uint32_t SourceAspectIdc(const Y4mHeader& h) {
    const uint32_t idc = AspectRatioIdcOf(h.sarWidth, h.sarHeight);
    return idc == 1 ? 0 : idc;
}

std::vector<std::string> EncodeWords(const EncodeOptions& o, const Y4mHeader& h, uint64_t frames) {
    std::vector<std::string> w = {std::to_string(h.width), std::to_string(h.height)};
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.6f", static_cast<double>(h.rateNum) / h.rateDen);
    w.insert(w.end(), {"-21", rate});
    const auto add = [&](const char* word, int64_t value) {
        if (value >= 0) w.insert(w.end(), {word, std::to_string(value)});
    };
    add("-08", o.qp);
    // The source's sample aspect ratio goes into the VUI; so does its full range, which the
    // library road sets in the parameter block (no option word carries it).
    const uint32_t idc = SourceAspectIdc(h);
    if (idc != 0 || h.fullRange) w.push_back("-92");
    if (idc != 0) {
        w.insert(w.end(), {"-186", std::to_string(idc)});
        if (idc == 255)
            w.insert(w.end(), {std::to_string(h.sarWidth), std::to_string(h.sarHeight)});
    }
    // A target rate is pursued by the rate model the compressor's default preset uses.
    if (o.bitrate > 0) w.insert(w.end(), {"-30", "2"});
    add("-20", o.bitrate);
    // The encode's length, as 'frco' gives it on the compressor road: the rate model spreads
    // an overspend over the pictures left, which it cannot without it.
    if (o.bitrate > 0 && frames > 0 && frames <= 0x7FFFFFFF)
        add("-70", static_cast<int64_t>(frames));
    add("-06", o.bframes);
    add("-32", o.refs);
    if (o.cabac) w.insert(w.end(), {"-37", "1"});
    add("-22", o.keyint);
    add("-34", o.slices);
    if (o.high) w.insert(w.end(), {"-153", "100", "-152", "1"});
    add("-35", o.threads);
    std::istringstream in(o.params);
    for (std::string word; in >> word;) w.push_back(word);
    return w;
}

namespace {

// The planar picture with its last column and row repeated out to aw x ah, into '2vuy' rows.
void PackExtended(const uint8_t* planar, uint32_t width, uint32_t height, uint32_t aw, uint32_t ah,
                  uint8_t* dst) {
    std::vector<uint8_t> aligned(size_t{aw} * ah * 3 / 2);
    const auto extend = [](const uint8_t* src, uint32_t w, uint32_t h, uint8_t* d0, uint32_t dw,
                           uint32_t dh) {
        for (uint32_t r = 0; r < dh; ++r) {
            const uint8_t* s = src + size_t{r < h ? r : h - 1} * w;
            uint8_t* d = d0 + size_t{r} * dw;
            std::memcpy(d, s, w);
            std::memset(d + w, s[w - 1], dw - w);
        }
    };
    extend(planar, width, height, aligned.data(), aw, ah);
    const uint8_t* cb = planar + size_t{width} * height;
    const uint8_t* cr = cb + size_t{width / 2} * (height / 2);
    uint8_t* acb = aligned.data() + size_t{aw} * ah;
    uint8_t* acr = acb + size_t{aw / 2} * (ah / 2);
    extend(cb, width / 2, height / 2, acb, aw / 2, ah / 2);
    extend(cr, width / 2, height / 2, acr, aw / 2, ah / 2);
    zx::Yuv420ToUyvy(aligned.data(), aw, ah, dst, aw * 2);
}

}  // namespace

void PackSource(const uint8_t* planar, uint32_t width, uint32_t height, std::vector<uint8_t>* out,
                bool fields) {
    const uint32_t aw = Align16(width), ah = fields ? Align16(height / 2) * 2 : Align16(height);
    // A buffer of the size already is reused unfilled: the bytes the conversion leaves (the
    // chroma of each pair's second row) hold what the first fill and the field rows below
    // left, the same every picture.
    const size_t packedSize = size_t{aw} * 2 * ah;
    if (out->size() != packedSize) out->assign(packedSize, 0);
    if (aw == width && ah == height) {
        zx::Yuv420ToUyvy(planar, aw, ah, out->data(), aw * 2);
    } else {
        PackExtended(planar, width, height, aw, ah, out->data());
    }
    if (!fields) return;
    // The packer puts chroma row k on frame row 2k only, where the row-pair importer of a frame
    // reads it. The bottom field's pairs begin on rows 4k+1: they take the odd chroma rows, as
    // the fields of an interlaced 4:2:0 frame hold them (the top field the even ones, on rows 4k).
    const size_t rowBytes = size_t{aw} * 2;
    for (uint32_t r = 1; r + 1 < ah; r += 4) {
        uint8_t* d = out->data() + r * rowBytes;
        const uint8_t* below = d + rowBytes;
        for (size_t x = 0; x < rowBytes; x += 4) {
            d[x] = below[x];
            d[x + 2] = below[x + 2];
        }
    }
}

std::string CreationReason(zx::Status created, const zx::EncoderParams& p) {
    if (created != zx::Status::kParam) return "";
    const std::string why = zx::LevelRefusal(&p);
    return why.empty() ? "" : "; " + why;
}

zx::SourcePictureDesc SourceOf(const std::vector<uint8_t>& packed, const Y4mHeader& y4m,
                               uint32_t index, bool last) {
    zx::SourcePictureDesc src{};
    src.base = packed.data();
    src.rowBytes = Align16(y4m.width) * 2;
    src.pixelFormat = zx::kPixelFormat2vuy;
    src.alignedWidth = Align16(y4m.width);
    src.width = y4m.width;
    src.alignedHeight = src.alignedHeight2 = Align16(y4m.height);
    src.height = y4m.height;
    src.forcedCut = last ? 1 : 0;
    src.timeScale = static_cast<int32_t>(y4m.rateNum);
    src.duration = static_cast<int32_t>(y4m.rateDen);
    src.displayTime = static_cast<int32_t>(uint64_t{index} * y4m.rateDen);
    src.frameNumber = index;
    return src;
}

}  // namespace zxhost
