// libFuzzer target for the decompressor's reading of image descriptions: the input is an
// 'avcC' record, read straight and in its Preflight form, then as the extension of an
// 'avc1' description beside a 'uuid' extension made of the same bytes, and last as a whole
// description (header and extension list).
#include <cstdint>
#include <cstring>
#include <memory>

#include "bitstream/parameter_sets.h"
#include "decoder/component/avc_config.h"
#include "host/core.h"
#include "host/image_description.h"
#include "host/types.h"

namespace zx {
namespace {

// A handle holding a copy of the bytes; null when the host cannot make it.
host::Handle HandleOf(const uint8_t* data, uint32_t size) {
    host::Handle h = nullptr;
    if (host::XDMemPtrToHand(data, &h, size) != host::kNoErr) return nullptr;
    return h;
}

}  // namespace
}  // namespace zx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    if (size > 65536) return 0;
    const auto n = static_cast<uint32_t>(size);
    auto config = std::make_unique<AvcConfig>();
    PictureFormat format{};
    (void)ParseAvcConfigRecord(data, n, &config->lengthSize, config->spsData, config->spsSizes,
                               &config->spsCount, config->ppsData, config->ppsSizes,
                               &config->ppsCount, &format);
    uint8_t alphaMode = 0;
    (void)ParseAvcConfigRecordPreflight(data, n, &config->lengthSize, config->spsData,
                                        config->spsSizes, &config->spsCount, config->ppsData,
                                        config->ppsSizes, &config->ppsCount, &format, &alphaMode);
    host::Handle desc = host::MakeImageDescription(host::FourCC("avc1"), 64, 48);
    if (!desc) return 0;
    if (host::Handle ext = HandleOf(data, n)) {
        (void)host::ZXAddImageDescriptionExtension(desc, ext, host::FourCC("avcC"));
        (void)host::ZXAddImageDescriptionExtension(desc, ext, host::FourCC("uuid"));
        host::XDMemDisposeHandle(ext);
    }
    int32_t framing = -1;
    (void)ReadAvcConfig(desc, &framing, config.get());
    (void)ReadUuidValue(desc);
    host::XDMemDisposeHandle(desc);
    if (host::Handle raw = HandleOf(data, n)) {
        (void)ReadAvcConfig(raw, &framing, config.get());
        (void)ReadUuidValue(raw);
        host::XDMemDisposeHandle(raw);
    }
    return 0;
}
