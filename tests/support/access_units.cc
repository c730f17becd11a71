// Streams cut and checked with zxhost's own access-unit cutting, display order and MD5, so
// that decoder tests see them exactly as the conformance runs do.
#include "tests/support/access_units.h"

#include <fstream>

#include "decoder/nal_dispatch.h"
#include "tests/support/stream_files.h"
#include "tools/zxhost_decode.h"
#include "tools/zxhost_md5.h"

namespace zx::test {

bool LoadAccessUnitStream(const std::string& name, AccessUnitStream* out) {
    *out = AccessUnitStream{};
    out->bytes = ReadFileBytes(SharedStreamPath(name));
    if (out->bytes.empty()) return false;
    const std::vector<zxhost::NalSpan> nals = zxhost::FindNalUnits(out->bytes);
    const std::vector<zxhost::AccessUnit> units = zxhost::SplitAccessUnits(out->bytes, nals);
    for (const zxhost::AccessUnit& u : units) out->units.emplace_back(u.begin, u.end);
    for (const zxhost::DisplayKey& k : zxhost::DisplayOrder(out->bytes, nals, units)) {
        out->displayOrder.push_back(k.decodeIndex);
    }
    for (const zxhost::NalSpan& n : nals) {
        const int type = out->bytes[n.start] & 31;
        if (type == 7 && out->sps.empty()) out->sps = zxhost::Unescaped(out->bytes, n);
        if (type == 8 && out->pps.empty()) out->pps = zxhost::Unescaped(out->bytes, n);
    }
    if (out->sps.empty() || out->pps.empty()) return false;
    PictureFormat fmt{};
    if (SpsNalToPictureFormat(out->sps.data(), static_cast<uint32_t>(out->sps.size()), &fmt) !=
        Status::kOk) {
        return false;
    }
    out->codedWidth = fmt.codedWidth;
    out->codedHeight = fmt.codedHeight;
    std::ifstream md5(std::string(ZX_SHARED_DIR) + "/streams/" + name + ".md5");
    std::string index, digest;
    while (md5 >> index >> digest) out->md5.push_back(digest);
    return true;
}

std::string Packed422PictureMd5(const uint8_t* base, uint32_t rowBytes, int32_t width,
                                int32_t height) {
    zxhost::Md5 m;
    zxhost::Md5Init(&m);
    std::vector<uint8_t> line(static_cast<size_t>(width > 0 ? width : 0));
    // Luma, then Cb and Cr of the even rows (packed order Cb Y Cr Y).
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t step = plane == 0 ? 1 : 2;
        const int32_t samples = plane == 0 ? width : (width + 1) / 2;
        const size_t offset = plane == 0 ? 1 : (plane == 1 ? 0 : 2);
        const size_t stride = plane == 0 ? 2 : 4;
        for (int32_t r = 0; r < height; r += step) {
            const uint8_t* row = base + static_cast<size_t>(r) * rowBytes;
            for (int32_t x = 0; x < samples; ++x)
                line[static_cast<size_t>(x)] = row[offset + stride * static_cast<size_t>(x)];
            zxhost::Md5Update(&m, line.data(), static_cast<size_t>(samples));
        }
    }
    return zxhost::Md5Final(&m);
}

}  // namespace zx::test
