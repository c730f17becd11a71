// The settings atom container: 26 atoms of 4 bytes, each a big-endian word of one instance field.
#include <cstring>

#include "encoder/component/compressor.h"
#include "host/atoms.h"
#include "host/core.h"

namespace zx {

namespace {

using host::FourCC;

// One ID serves for the whole table because no atom type occurs twice in it.
constexpr host::AtomId kSettingsAtomId = 1;

// The field of each atom, in the order they are written.
struct SettingsAtom {
    uint32_t type;
    // LoadField and StoreField move exactly four bytes at this offset, so a field listed in the
    // table must be 32 bits wide.
    size_t offset;
};
#define ZX_SETTING(code, field) \
    { FourCC(code), offsetof(CompressorInstance, field) }
// The order matters for writing only; reading looks each atom up by its type.
constexpr SettingsAtom kSettingsAtoms[] = {
    ZX_SETTING("sprf", profile),
    ZX_SETTING("slev", level),
    ZX_SETTING("susg", usage),
    ZX_SETTING("salt", allowTemporal),
    ZX_SETTING("salb", allowReordering),
    ZX_SETTING("smlt", multiPass),
    ZX_SETTING("sqlt", quality),
    ZX_SETTING("sepf", frameRate),
    ZX_SETTING("smxk", maxKeyInterval),
    ZX_SETTING("smxp", partialSyncInterval),
    ZX_SETTING("snfr", frameCount),
    ZX_SETTING("sbps", averageBitRate),
    ZX_SETTING("sdrs", rateLimitBytes),
    ZX_SETTING("sdrd", rateLimitSeconds),
    ZX_SETTING("scrt", colourTagged),
    ZX_SETTING("srfn", refn),
    ZX_SETTING("snrn", nonReferenceRun),
    ZX_SETTING("svfr", videoFullRange),
    ZX_SETTING("scpm", colourPrimaries),
    ZX_SETTING("stfc", transferCharacteristics),
    ZX_SETTING("smtc", matrixCoefficients),
    ZX_SETTING("spar", aspectRatioIdc),
    ZX_SETTING("arwd", sarWidth),
    ZX_SETTING("arht", sarHeight),
    ZX_SETTING("svft", videoFormat),
    ZX_SETTING("slgs", longGop),
};
#undef ZX_SETTING
// JVTCompGetSettings repeats the number 26 in its snapshot array and both loops, so a new entry
// has to change those along with this check.
static_assert(sizeof(kSettingsAtoms) / sizeof(kSettingsAtoms[0]) == 26);

// Copies raw bytes so that one routine serves fields of different 32-bit types.
uint32_t LoadField(const CompressorInstance* c, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(c) + offset, 4);
    return v;
}

void StoreField(CompressorInstance* c, size_t offset, uint32_t v) {
    std::memcpy(reinterpret_cast<uint8_t*>(c) + offset, &v, 4);
}

}  // namespace

// Builds a separate container and moves it into the caller's handle only once it is complete.
HostStatus JVTCompGetSettings(CompressorInstance* c, Handle settings) {
    if (!c || !settings) return host::kParamErr;
    uint32_t snapshot[26];
    // The words are taken before the first host call, so the container describes a single state of
    // the instance.
    for (size_t i = 0; i < 26; ++i) snapshot[i] = LoadField(c, kSettingsAtoms[i].offset);
    host::AtomContainer container = nullptr;
    HostStatus s = host::ZXNewAtomContainer(&container);
    for (size_t i = 0; s == host::kNoErr && i < 26; ++i) {
        // A rate of 30 is held as 0x001E0000 and written as the bytes 00 1E 00 00.
        const uint32_t v = snapshot[i];
        // 'sepf' is the 16.16 rate in the same big-endian word as every other atom.
        const uint8_t be[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                               static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        s = host::ZXInsertChild(container, host::kRootAtom, kSettingsAtoms[i].type, kSettingsAtomId,
                                0, 4, be, nullptr);
    }
    if (s == host::kNoErr) {
        // Emptied first, so nothing the handle held before remains in front of the copied
        // container.
        s = host::XDMemSetHandleSize(settings, 0);
        if (s == host::kNoErr) s = host::XDMemHandAndHand(container, settings);
    }
    // A failed call leaves an empty handle, which JVTCompSetSettings accepts as holding no
    // settings.
    if (s != host::kNoErr) (void)host::XDMemSetHandleSize(settings, 0);
    if (container) (void)host::ZXDisposeAtomContainer(container);
    return s;
}

// An empty handle succeeds and changes nothing. An atom that is absent leaves its field as it was,
// so a container may carry just some of the settings.
HostStatus JVTCompSetSettings(CompressorInstance* c, Handle settings) {
    if (!c || !settings) return host::kParamErr;
    if (host::XDMemGetHandleSize(settings) == 0) return host::kNoErr;
    for (const SettingsAtom& a : kSettingsAtoms) {
        const host::Atom atom =
            host::ZXFindChildByID(settings, host::kRootAtom, a.type, kSettingsAtomId, nullptr);
        if (atom == 0) continue;
        uint8_t be[4];
        int32_t actual = 0;
        // Exactly four bytes: a shorter or longer atom is refused.
        if (HostStatus s = host::ZXCopyAtomDataToPtr(settings, atom, false, 4, be, &actual);
            s != host::kNoErr) {
            return s;
        }
        // The bytes 00 1E 00 00 become 0x001E0000 again. Widening to uint32_t before the shift
        // keeps a first byte of 0x80 or more out of the sign bit of an int.
        StoreField(c, a.offset,
                   uint32_t{be[0]} << 24 | uint32_t{be[1]} << 16 | uint32_t{be[2]} << 8 | be[3]);
    }
    return host::kNoErr;
}

}  // namespace zx
