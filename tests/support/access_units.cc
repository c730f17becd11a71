// Streams cut and checked with zxhost's own sample cutting, display order and MD5, so
// that decoder tests see them exactly as the conformance runs do.
#include "tests/support/access_units.h"

#include <fstream>

#include "decoder/nal_dispatch.h"
#include "tests/support/stream_files.h"
#include "tools/zx264/picture_md5.h"
#include "tools/zx264/sample_cutter.h"

namespace zx::test {

// Resets *out before anything can fail, so a false return leaves only what was filled up to the
// failing step. The ranges in units index into bytes, so the two must stay together.
bool LoadAccessUnitStream(const std::string& name, AccessUnitStream* out) {
    *out = AccessUnitStream{};
    out->bytes = ReadFileBytes(SharedStreamPath(name));
    if (out->bytes.empty()) return false;
    const zxhost::CutStream cut = zxhost::CutWholeStream(out->bytes.data(), out->bytes.size());
    for (const auto& [begin, end] : cut.samples) {
        out->units.emplace_back(static_cast<size_t>(begin), static_cast<size_t>(end));
    }
    out->fieldPair = cut.fieldPair;
    out->displayOrder = cut.displayOrder;
    out->sps = cut.sps;
    out->pps = cut.pps;
    if (out->sps.empty() || out->pps.empty()) return false;
    // The coded size comes from parsing the SPS that the cutter found, so an SPS the decoder's own
    // parser rejects also fails the load.
    PictureFormat fmt{};
    if (SpsNalToPictureFormat(out->sps.data(), static_cast<uint32_t>(out->sps.size()), &fmt) !=
        Status::kOk) {
        return false;
    }
    out->codedWidth = fmt.codedWidth;
    out->codedHeight = fmt.codedHeight;
    // A list that cannot be opened leaves md5 empty and the load still succeeds; callers notice
    // only from its size.
    std::ifstream md5(std::string(ZX_SHARED_DIR) + "/streams/" + name + ".md5");
    // Each entry is two words, and only the second is kept, in file order.
    std::string index, digest;
    while (md5 >> index >> digest) out->md5.push_back(digest);
    return true;
}

std::string Packed422PictureMd5(const uint8_t* base, uint32_t rowBytes, int32_t width,
                                int32_t height, bool fieldPair) {
    return zxhost::PictureMd5From2vuy(base, rowBytes, width, height, fieldPair);
}

}  // namespace zx::test
