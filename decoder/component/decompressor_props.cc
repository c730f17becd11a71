/*
 * Answers the host's questions about a stream and the codec, keeps the per-frame option records
 * and stores gamma requests. A stream property is worked out afresh on each request: the
 * configuration record is parsed into a PictureFormat, one value is encoded from it, and nothing
 * is kept in the instance. Frame options live in a record of their own, which the host creates,
 * reads, writes and disposes of through a callback table whose adapters lead to the routines here.
 * SetFrameSliceOptions goes the other way and pushes the decoder's two lists into a frame's
 * options through the host. The gamma calls are the ones that read or write colour state in the
 * instance.
 */
#include "decoder/component/decompressor_props.h"

#include <cstring>

#include "base/memory.h"
#include "decoder/component/avc_config.h"
#include "decoder/component/decompressor.h"
#include "decoder/decoder_lib.h"
#include "host/component.h"
#include "host/core.h"
#include "host/image_description.h"

namespace zx {
namespace {

using host::FourCC;

constexpr uint32_t kInfoFlags = 0x88;
constexpr uint32_t kOptionInfoFlags = 10;
// One list option in bytes: kListEntries values of 16 bits, 8 x 2 = 16. The two constants have to
// change together, and the size also tells list options from 4-byte ones.
constexpr uint32_t kListBytes = 16;
constexpr uint32_t kListEntries = 8;

// Narrows to the host's 16-bit result, so a Status handed to it has to fit in an int16_t.
int16_t ToHost(Status s) { return static_cast<int16_t>(ToInt(s)); }

bool IsStreamClass(uint32_t c) { return c == FourCC("avc1") || c == FourCC("h264"); }

// The size of a frame option, 0 for an unknown id.
uint32_t OptionSize(uint32_t id) {
    // An option's size doubles as its kind: the routines below take 16 to mean a list of 16-bit
    // values and 4 to mean one 32-bit word. A new option of 16 bytes would therefore be treated as
    // a list.
    if (id == FourCC("fmbs") || id == FourCC("fmss")) return kListBytes;
    if (id == FourCC("usag") || id == FourCC("pstp") || id == FourCC("hdcr")) return 4;
    return 0;
}

// Table E-1 of ITU-T H.264, aspect_ratio_idc 1 to 13.
constexpr uint32_t kSampleAspect[13][2] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                           {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11},
                                           {15, 11}, {64, 33}, {160, 99}};

// The 4-byte 'long' properties of the stream, in the order of their ids.
struct LongProperty {
    uint32_t id;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table can be built at compile time.
    int32_t (*value)(const PictureFormat&);
};
// Both the value query and the info query search this table, so a row added here is reported by
// both as a 4-byte 'long'. Width and height are differences of crop edges: a left edge of 0 and a
// right edge of 1920 give 1920.
constexpr LongProperty kLongProperties[] = {
    {FourCC("wdth"), [](const PictureFormat& f) { return f.cropRightEdge - f.cropLeft; }},
    {FourCC("hght"), [](const PictureFormat& f) { return f.cropBottomEdge - f.cropTop; }},
    {FourCC("vfmt"), [](const PictureFormat& f) { return f.video_format; }},
    {FourCC("vdfr"), [](const PictureFormat& f) { return f.video_full_range_flag; }},
    {FourCC("clrp"), [](const PictureFormat& f) { return f.colour_primaries; }},
    {FourCC("trnc"), [](const PictureFormat& f) { return f.transfer_characteristics; }},
    {FourCC("mtrc"), [](const PictureFormat& f) { return f.matrix_coefficients; }},
    {FourCC("pxar"), [](const PictureFormat& f) { return f.aspect_ratio_idc; }},
    {FourCC("arwd"), [](const PictureFormat& f) { return f.sar_width; }},
    {FourCC("arht"), [](const PictureFormat& f) { return f.sar_height; }},
};

// A linear search; null tells the caller to go on to the ids that are not of the 'long' kind.
const LongProperty* FindLongProperty(uint32_t id) {
    for (const LongProperty& p : kLongProperties)
        if (p.id == id) return &p;
    return nullptr;
}

// The property's bytes into out (at most 10); its size, -2200 or -2195 as a negative value.
int32_t PropertyBytes(const PictureFormat& f, uint32_t id, uint8_t* out) {
    if (const LongProperty* p = FindLongProperty(id)) {
        const int32_t v = p->value(f);
        std::memcpy(out, &v, 4);
        return 4;
    }
    if (id == FourCC("pasp")) {
        // An idc that is neither in the table nor 255 leaves the ratio at 0:0, still returned as a
        // valid 8-byte answer. The table starts at idc 1, hence the index less one: idc 3 reads
        // row 2, 10:11.
        uint32_t sar[2] = {0, 0};
        if (f.aspect_ratio_idc >= 1 && f.aspect_ratio_idc <= 13) {
            sar[0] = kSampleAspect[f.aspect_ratio_idc - 1][0];
            sar[1] = kSampleAspect[f.aspect_ratio_idc - 1][1];
        } else if (f.aspect_ratio_idc == 255) {
            // The value 255 means the stream spells out its own ratio, so the two numbers come
            // from the stream and not from the table.
            sar[0] = static_cast<uint32_t>(f.sar_width);
            sar[1] = static_cast<uint32_t>(f.sar_height);
        }
        std::memcpy(out, sar, 8);
        return 8;
    }
    if (id == FourCC("nclc")) {
        if (!f.colour_description_present_flag) return kStatusPropertyNotAvailable;
        const uint32_t type = FourCC("nclc");
        // Transfer code 6 describes the same curve as 1, and matrix code 5 the same coefficients
        // as 6, so each pair is reported under one number. Codes 6, 6, 5 for primaries, transfer
        // and matrix come out as 6, 1, 6. The primaries are passed on unchanged.
        const uint16_t v[3] = {
            static_cast<uint16_t>(f.colour_primaries),
            static_cast<uint16_t>(f.transfer_characteristics == 6 ? 1 : f.transfer_characteristics),
            static_cast<uint16_t>(f.matrix_coefficients == 5 ? 6 : f.matrix_coefficients)};
        // The layout is packed: the four-character type at 0, then three 16-bit values at 4, 6 and
        // 8, in the machine's byte order. The 10 bytes fill the caller's buffer exactly.
        std::memcpy(out, &type, 4);
        std::memcpy(out + 4, v, 6);
        return 10;
    }
    return kStatusUnknownProperty;
}

// Each output is optional; a null pointer means the caller does not want that item.
void PutInfo(uint32_t* type, uint32_t* size, uint32_t* flags, uint32_t t, uint32_t s, uint32_t f) {
    if (type) *type = t;
    if (size) *size = s;
    if (flags) *flags = f;
}

// These adapters give the typed routines the untyped signatures of the callback table. The casts
// hold only if inst is the DecompressorInstance placed in the table and record came from
// NewOptionsProc.
host::HostStatus NewOptionsProc(void* inst, void** record) {
    return JVTDecoNewExtendedFrameOptions(static_cast<DecompressorInstance*>(inst),
                                          reinterpret_cast<FrameOptionsRecord**>(record));
}

host::HostStatus DisposeOptionsProc(void* inst, void* record) {
    return JVTDecoDisposeExtendedFrameOptions(static_cast<DecompressorInstance*>(inst),
                                              static_cast<FrameOptionsRecord*>(record));
}

host::HostStatus GetOptionProc(void* inst, void* record, uint32_t propClass, uint32_t id,
                               uint32_t bufferSize, void* value, uint32_t* sizeUsed) {
    return JVTDecoExtendedFrameOptionsGetProperty(static_cast<DecompressorInstance*>(inst),
                                                  static_cast<FrameOptionsRecord*>(record),
                                                  propClass, id, bufferSize, value, sizeUsed);
}

host::HostStatus SetOptionProc(void* inst, void* record, uint32_t propClass, uint32_t id,
                               uint32_t size, const void* value) {
    return JVTDecoExtendedFrameOptionsSetProperty(static_cast<DecompressorInstance*>(inst),
                                                  static_cast<FrameOptionsRecord*>(record),
                                                  propClass, id, size, value);
}

}  // namespace

int16_t JVTDecoGetComponentProperty(DecompressorInstance* /*inst*/, uint32_t propClass, uint32_t id,
                                    uint32_t recordSize, void* value, uint32_t valueSize,
                                    uint32_t* sizeUsed) {
    // The value buffer works in both directions: on entry it holds a pointer to the configuration
    // record, on return the property. It must therefore be at least pointer-sized even for a
    // 4-byte property, and the pointer is copied out before the answer overwrites it.
    if (!value || valueSize < sizeof(const uint8_t*)) return host::kParamErr;
    const uint8_t* record = nullptr;
    std::memcpy(&record, value, sizeof(record));
    // Working space for the parser's parameter sets. Only the PictureFormat is used afterwards, so
    // the block is freed before the status is looked at and no later return has to release it.
    auto* cfg = static_cast<AvcConfig*>(MemCalloc(sizeof(AvcConfig)));
    if (!cfg) return host::kMemFullErr;
    PictureFormat f{};
    const Status st =
        ParseAvcConfigRecord(record, recordSize, &cfg->lengthSize, cfg->spsData, cfg->spsSizes,
                             &cfg->spsCount, cfg->ppsData, cfg->ppsSizes, &cfg->ppsCount, &f);
    MemFree(cfg);
    if (st != Status::kOk) return ToHost(st);
    if (!IsStreamClass(propClass)) return kStatusUnknownProperty;
    // Ten bytes is the longest property, 'nclc'. Encoding here first means that a failure or a
    // short buffer leaves the caller's value untouched: with valueSize 8, 'pasp' fits but 'nclc'
    // is refused.
    uint8_t bytes[10];
    const int32_t size = PropertyBytes(f, id, bytes);
    if (size < 0) return static_cast<int16_t>(size);
    if (valueSize < static_cast<uint32_t>(size)) return kStatusBufferTooSmall;
    std::memcpy(value, bytes, static_cast<size_t>(size));
    if (sizeUsed) *sizeUsed = static_cast<uint32_t>(size);
    return host::kNoErr;
}

// Needs no stream: type and size follow from the id alone. An 'nclc' reported here can still be
// unavailable when its value is asked for, if the stream carries no colour description.
int16_t JVTDecoGetComponentPropertyInfo(DecompressorInstance* /*inst*/, uint32_t propClass,
                                        uint32_t id, uint32_t* type, uint32_t* size,
                                        uint32_t* flags) {
    if (propClass != FourCC("avc1")) return kStatusUnknownProperty;
    if (FindLongProperty(id)) {
        PutInfo(type, size, flags, FourCC("long"), 4, kInfoFlags);
        return host::kNoErr;
    }
    if (id == FourCC("nclc")) {
        PutInfo(type, size, flags, FourCC("exte"), 10, kInfoFlags);
        return host::kNoErr;
    }
    return kStatusUnknownProperty;
}

int16_t JVTDecoGetCodecInfo(DecompressorInstance* inst, void* info) {
    if (!inst || !info) return host::kParamErr;
    // On success the handle belongs to this routine, which disposes of it after the copy; on
    // failure the host's status is returned and info is not written.
    host::Handle h = nullptr;
    if (host::HostStatus s = host::ZXGetComponentResource(inst->target, host::kCodecInfoResource,
                                                          host::kDecompressorInfoId, &h);
        s != host::kNoErr) {
        return s;
    }
    const uint32_t n = host::XDMemGetHandleSize(h);
    // The smaller of the two sizes is copied, after the whole structure has been cleared. A
    // shorter resource thus leaves zeros at the end and a longer one is cut, so neither block is
    // overrun.
    const uint32_t copy = n < host::kCodecInfoSize ? n : host::kCodecInfoSize;
    std::memset(info, 0, host::kCodecInfoSize);
    std::memcpy(info, *h, copy);
    host::XDMemDisposeHandle(h);
    return host::kNoErr;
}

int16_t JVTDecoGetCompressedImageSize(DecompressorInstance* /*inst*/, host::Handle desc,
                                      const uint8_t* data, int32_t /*bufferSize*/,
                                      host::DataLoadingProc /*proc*/, uint32_t* size) {
    if (!size) return host::kParamErr;
    // The size in the image description wins when there is a description; otherwise the allocated
    // size of the data block is the answer. The data itself is not parsed.
    if (const host::ImageDescriptionHeader* hdr = host::ImageDescriptionHeaderOf(desc)) {
        *size = hdr->dataSize;
        return host::kNoErr;
    }
    *size = host::XDMemGetPtrSize(data);
    return host::kNoErr;
}

int16_t JVTDecoNewExtendedFrameOptions(DecompressorInstance* /*inst*/, FrameOptionsRecord** out) {
    if (!out) return host::kParamErr;
    *out = static_cast<FrameOptionsRecord*>(MemCalloc(sizeof(FrameOptionsRecord)));
    return *out ? host::kNoErr : host::kMemFullErr;
}

int16_t JVTDecoDisposeExtendedFrameOptions(DecompressorInstance* /*inst*/,
                                           FrameOptionsRecord* rec) {
    MemFree(rec);
    return host::kNoErr;
}

int16_t JVTDecoCopyExtendedFrameOptions(DecompressorInstance* /*inst*/,
                                        const FrameOptionsRecord* from, FrameOptionsRecord* to) {
    if (!from || !to) return host::kParamErr;
    // The whole record is overwritten, list counts included, so options set earlier in the target
    // do not survive.
    std::memcpy(to, from, sizeof(FrameOptionsRecord));
    return host::kNoErr;
}

int16_t JVTDecoExtendedFrameOptionsGetPropertyInfo(DecompressorInstance* /*inst*/,
                                                   FrameOptionsRecord* /*rec*/, uint32_t propClass,
                                                   uint32_t id, uint32_t* type, uint32_t* size,
                                                   uint32_t* flags) {
    if (propClass != host::kCodecFrameOptionsClass) return kStatusUnknownProperty;
    const uint32_t n = OptionSize(id);
    if (n == 0) return kStatusUnknownProperty;
    PutInfo(type, size, flags, n == kListBytes ? FourCC("ui16") : FourCC("ui32"), n,
            kOptionInfoFlags);
    return host::kNoErr;
}

int16_t JVTDecoExtendedFrameOptionsGetProperty(DecompressorInstance* /*inst*/,
                                               FrameOptionsRecord* rec, uint32_t propClass,
                                               uint32_t id, uint32_t bufferSize, void* value,
                                               uint32_t* sizeUsed) {
    if (!value) return host::kParamErr;
    if (propClass != host::kCodecFrameOptionsClass) return kStatusUnknownProperty;
    const uint32_t n = OptionSize(id);
    if (n == 0) return kStatusUnknownProperty;
    // The buffer must hold the full option even when less is stored: a list of 3 entries needs 16
    // bytes and then reports 6 used.
    if (bufferSize < n) return kStatusBufferTooSmall;
    uint32_t used = id == FourCC("pstp") ? 4 : 0;
    if (rec) {
        if (n == kListBytes) {
            const bool a = id == FourCC("fmbs");
            uint32_t count = a ? rec->fmbsCount : rec->fmssCount;
            // Keeps the copy within the 16 bytes checked above, whatever count the record holds.
            if (count > kListEntries) count = kListEntries;
            std::memcpy(value, a ? rec->fmbsList : rec->fmssList, 2 * count);
            used = 2 * count;
        } else {
            const uint32_t word = id == FourCC("usag")   ? rec->usage
                                  : id == FourCC("pstp") ? rec->pstp
                                                         : rec->hdcr;
            std::memcpy(value, &word, 4);
            used = 4;
        }
    }
    if (sizeUsed) *sizeUsed = used;
    return host::kNoErr;
}

int16_t JVTDecoExtendedFrameOptionsSetProperty(DecompressorInstance* /*inst*/,
                                               FrameOptionsRecord* rec, uint32_t propClass,
                                               uint32_t id, uint32_t size, const void* value) {
    if (!value || !rec) return host::kParamErr;
    if (propClass != host::kCodecFrameOptionsClass) return kStatusUnknownProperty;
    const uint32_t n = OptionSize(id);
    if (n == 0) return kStatusUnknownProperty;
    // A shorter value is accepted, a longer one refused, which keeps a list within its 8 entries.
    if (size > n) return kStatusBufferTooSmall;
    if (n == kListBytes) {
        const bool a = id == FourCC("fmbs");
        // Whole entries only: a size of 5 copies 4 bytes and stores a count of 2. Size 0 copies
        // nothing and sets the count to 0, which empties the list.
        std::memcpy(a ? rec->fmbsList : rec->fmssList, value, size / 2 * 2);
        (a ? rec->fmbsCount : rec->fmssCount) = size / 2;
        return host::kNoErr;
    }
    // Starts at zero because value may be shorter than 4 bytes; the bytes not supplied then stay 0
    // and are not left undefined.
    uint32_t word = 0;
    std::memcpy(&word, value, size);
    if (id == FourCC("usag")) {
        // Checked before the store, so a refused usage leaves the earlier one in force.
        if (word > 3 && word != 100) return host::kParamErr;
        rec->usage = word;
    } else if (id == FourCC("pstp")) {
        rec->pstp = word;
    } else {
        rec->hdcr = word;
    }
    return host::kNoErr;
}

// The instance goes in as the context pointer that the adapters cast back. The table does not own
// it, so it must not be used after the instance is gone.
host::ZXFrameOptionsProcs DecompressorFrameOptionsProcs(DecompressorInstance* inst) {
    return {inst, NewOptionsProc, DisposeOptionsProc, GetOptionProc, SetOptionProc};
}

int16_t SetFrameSliceOptions(int16_t status, FrameRecord* frame, int32_t usage,
                             DecoderContext* decoder) {
    if (!frame || !frame->frameOptions || !decoder) return status;
    // Stands in for a null list, since the set routine above refuses a null value; with a count of
    // 0 the call then empties the option, so no old list remains.
    static const uint16_t kEmpty[1] = {0};
    const uint32_t counts[2] = {JVTLibDecoGetFmbsCount(decoder), JVTLibDecoGetFmssCount(decoder)};
    const uint16_t* lists[2] = {JVTLibDecoGetFmbsList(decoder), JVTLibDecoGetFmssList(decoder)};
    const uint32_t ids[2] = {FourCC("fmbs"), FourCC("fmss")};
    for (int k = 0; k < 2; ++k) {
        uint32_t count = counts[k];
        // The option holds 8 entries and a longer value is refused whole. Ten entries are cut to
        // 8, or 16 bytes, so the first ones arrive; 20 bytes would store none.
        if ((usage == 1 || usage == 3) && count > kListEntries) count = kListEntries;
        (void)host::ZXDecompressionFrameOptionsSetProperty(frame->frameOptions,
                                                           host::kCodecFrameOptionsClass, ids[k],
                                                           2 * count, lists[k] ? lists[k] : kEmpty);
    }
    return host::kNoErr;
}

// Only the ratio and the flag are stored here; BuildGammaTables turns the ratio into lookup
// tables. The answer in codecDoesGamma is 1 even when the ratio means no correction.
int16_t JVTDecoRequestGammaLevel(DecompressorInstance* inst, host::Fixed sourceGamma,
                                 host::Fixed destinationGamma, uint32_t* codecDoesGamma) {
    if (!inst) return host::kParamErr;
    // Remembered before the source is replaced, because the branch below must know the gamma as
    // requested. 2.22 counts as 2.2 on either side, so 2.22 to 2.2 gives a ratio of 1.0 and no
    // correction, but sets gammaFlag. With 2.22 on both sides the flag is not touched.
    const bool sourceWas2_22 = sourceGamma == kGamma2_22;
    if (sourceGamma == kGamma2_22) sourceGamma = kGamma2_2;
    if (destinationGamma == kGamma2_22) {
        destinationGamma = kGamma2_2;
    } else if (sourceWas2_22) {
        inst->gammaFlag = 1;
    }
    // A gamma of 0 or below describes no transfer curve: no correction rather than a
    // division by zero.
    host::Fixed ratio = kGammaNone;
    if (sourceGamma > 0 && destinationGamma > 0) {
        ratio = host::HRFixDiv(sourceGamma, destinationGamma);
        // Limits the 16.16 ratio to between 0.25 and 4.0: a source of 10.0 over a destination of
        // 1.0 gives 10.0 and is stored as 4.0.
        if (ratio < 0x4000) ratio = 0x4000;
        if (ratio > 0x40000) ratio = 0x40000;
    }
    inst->gammaRatio = ratio;
    if (codecDoesGamma) *codecDoesGamma = 1;
    return host::kNoErr;
}

int16_t JVTDecoGetSourceDataGammaLevel(DecompressorInstance* inst, host::Fixed* out) {
    if (!inst || !out) return host::kParamErr;
    *out = inst->sourceGamma;
    return host::kNoErr;
}

}  // namespace zx
