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
    return zxhost::PictureMd5From2vuy(base, rowBytes, width, height);
}

}  // namespace zx::test
