// libFuzzer target for the compressor's configuration inputs. Byte 0 selects the road:
//   0: the rest as the bytes of a settings handle (a container or not);
//   1: the rest as records {type (4), size (1), data} inserted into a container, read with
//      SetSettings, written back with GetSettings and read again (a round trip must hold);
//   2: records {class selector (1), id (4), size (1), value (4)} for the component properties;
//   3: records {id (4), size (1), value (16)} for the extended frame options.
// Each road then runs the session configurators on whatever the instance now holds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/component/compressor.h"
#include "encoder/component/compressor_internal.h"
#include "host/atoms.h"
#include "host/component.h"
#include "host/core.h"

namespace {

using zx::host::FourCC;

constexpr uint32_t kIds[] = {
    FourCC("prof"), FourCC("levl"), FourCC("rpct"), FourCC("mpSu"), FourCC("usag"), FourCC("cret"),
    FourCC("lgsz"), FourCC("refn"), FourCC("nrfn"), FourCC("vdfr"), FourCC("clrp"), FourCC("trnc"),
    FourCC("mtrc"), FourCC("pxar"), FourCC("arwd"), FourCC("arht"), FourCC("vfmt"), FourCC("fmbs"),
    FourCC("fmss"), FourCC("fmds"), FourCC("lfsz"), FourCC("sbps"), FourCC("sdrd"), FourCC("sepf")};

uint32_t Word(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An id from the list when the top byte is small, else the word itself.
uint32_t PickId(const uint8_t* p) {
    return p[0] < 0x80 ? kIds[p[1] % (sizeof kIds / sizeof kIds[0])] : Word(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zx;
    if (size < 1 || size > 8192) return 0;
    const host::HostRef self =
        host::ZXNewComponentInstance({host::kImageCompressorType, 0, 0, 0, 0});
    if (JVTCompOpen(nullptr, self) != 0) {
        JVTCompClose(static_cast<CompressorInstance*>(host::ZXGetComponentInstanceStorage(self)));
        host::ZXCloseComponent(self);
        return 0;
    }
    auto* c = static_cast<CompressorInstance*>(host::ZXGetComponentInstanceStorage(self));
    const uint8_t* p = data + 1;
    size_t n = size - 1;
    switch (data[0] % 4) {
        case 0: {
            Handle h = nullptr;
            if (host::XDMemPtrToHand(p, &h, static_cast<uint32_t>(n)) == 0) {
                (void)JVTCompSetSettings(c, h);
                host::XDMemDisposeHandle(h);
            }
            break;
        }
        case 1: {
            host::AtomContainer box = nullptr;
            if (host::ZXNewAtomContainer(&box) != 0) break;
            while (n >= 5) {
                const uint32_t type = PickId(p);
                const uint32_t len = p[4] % 9;
                p += 5;
                n -= 5;
                if (len > n) break;
                (void)host::ZXInsertChild(box, host::kRootAtom, type, 1, 0,
                                          static_cast<int32_t>(len), p, nullptr);
                p += len;
                n -= len;
            }
            if (JVTCompSetSettings(c, box) == 0) {
                Handle out = host::XDMemNewHandle(0);
                if (out && JVTCompGetSettings(c, out) == 0) {
                    CompressorInstance before = *c;
                    if (JVTCompSetSettings(c, out) != 0 ||
                        std::memcmp(&before, c, sizeof before) != 0)
                        __builtin_trap();  // the written settings must read back unchanged
                }
                host::XDMemDisposeHandle(out);
            }
            host::ZXDisposeAtomContainer(box);
            break;
        }
        case 2:
            for (; n >= 10; p += 10, n -= 10) {
                const uint32_t cls = p[0] & 1 ? FourCC("h264") : Word(p + 6);
                const uint32_t id = PickId(p + 1);
                uint8_t value[8] = {};
                std::memcpy(value, p + 6, 4);
                uint32_t got = 0, type = 0, flags = 0;
                switch (p[5] % 3) {
                    case 0:
                        (void)JVTCompSetComponentProperty(c, cls, id, p[5] % 9, value);
                        break;
                    case 1:
                        (void)JVTCompGetComponentProperty(c, cls, id, p[5] % 9, value, &got);
                        break;
                    default:
                        (void)JVTCompGetComponentPropertyInfo(c, cls, id, &type, &got, &flags);
                        break;
                }
            }
            break;
        default: {
            CompressorFrameOptions* r = nullptr;
            if (JVTCompNewExtendedFrameOptions(c, &r) != 0) break;
            for (; n >= 21; p += 21, n -= 21) {
                const uint32_t id = PickId(p);
                uint16_t value[12] = {};
                std::memcpy(value, p + 5, 16);
                uint32_t used = 0, type = 0, flags = 0;
                if (p[4] & 0x80) {
                    (void)JVTCompExtendedFrameOptionsGetProperty(c, (p[4] & 0x40) ? nullptr : r,
                                                                 FourCC("h264"), id, p[4] % 24,
                                                                 value, &used);
                    if (used > 16) __builtin_trap();
                } else if (p[4] & 0x40) {
                    (void)JVTCompExtendedFrameOptionsGetPropertyInfo(c, r, FourCC("h264"), id,
                                                                     &type, &used, &flags);
                } else {
                    (void)JVTCompExtendedFrameOptionsSetProperty(c, r, FourCC("h264"), id,
                                                                 p[4] % 24, value);
                }
            }
            JVTCompDisposeExtendedFrameOptions(c, r);
            break;
        }
    }
    // Whatever the instance now holds goes through the configurators of a small session.
    c->width = 64;
    c->height = 48;
    FrameInfo info;
    EncoderParams params;
    (void)ConfigureEncoderSessionParams(c, &info, &params);
    c->multiPass = !c->multiPass;
    (void)ConfigureEncoderSessionParams(c, &info, &params);
    JVTCompClose(c);
    host::ZXCloseComponent(self);
    return 0;
}
