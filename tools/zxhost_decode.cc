// zxhost decode.
#include "tools/zxhost_decode.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/dpb.h"
#include "base/simd.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "decoder/decoder_lib.h"
#include "decoder/nal_dispatch.h"
#include "decoder/output.h"
#include "tools/zxhost_md5.h"

namespace zxhost {
namespace {

using zx::Status;

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

}  // namespace

std::vector<uint8_t> Unescaped(const std::vector<uint8_t>& bytes, const NalSpan& n) {
    std::vector<uint8_t> v(bytes.begin() + static_cast<ptrdiff_t>(n.start),
                           bytes.begin() + static_cast<ptrdiff_t>(n.start + n.size));
    if (!v.empty())
        v.resize(zx::RemoveEmulationPrevention(v.data(), static_cast<uint32_t>(v.size())));
    return v;
}

namespace {

// Where the start code in front of a unit begins (a leading zero byte included).
size_t PrefixStart(const std::vector<uint8_t>& bytes, size_t header) {
    size_t p = header >= 3 ? header - 3 : 0;
    if (p > 0 && bytes[p - 1] == 0) --p;
    return p;
}

uint32_t FirstMbInSlice(const std::vector<uint8_t>& bytes, const NalSpan& n) {
    NalSpan head{n.start, std::min<size_t>(n.size, 16)};
    std::vector<uint8_t> v = Unescaped(bytes, head);
    zx::BitReader r;
    zx::BitReaderInit(v.data(), static_cast<uint32_t>(v.size()), &r);
    zx::BitCursor c = zx::OpenCursor(r);
    (void)zx::ReadBits(c, 8);
    return zx::ReadUe(c);
}

}  // namespace

namespace {

// The first picture an access unit starts: its order count and structure.
struct UnitPicture {
    bool found = false;
    int64_t period = 0;  // IDR period
    int32_t poc = 0;     // the smallest order count of the unit's pictures
    bool field = false;
    bool bottom = false;
    int32_t frameNum = 0;
};

// Parses the parameter sets and the slice headers of every picture in stream order (so that
// the order-count state follows each field) and reports each unit's pictures.
std::vector<UnitPicture> AnalyseUnits(const std::vector<uint8_t>& bytes,
                                      const std::vector<NalSpan>& nals,
                                      const std::vector<AccessUnit>& units) {
    auto store = std::make_unique<zx::ParameterSetStore>();
    auto header = std::make_unique<zx::SliceHeader>();
    auto state = std::make_unique<zx::DpbState>();
    std::memset(store.get(), 0, sizeof(zx::ParameterSetStore));
    std::memset(state.get(), 0, sizeof(zx::DpbState));
    std::vector<UnitPicture> info(units.size());
    int64_t period = 0;
    size_t k = 0;
    for (size_t u = 0; u < units.size(); ++u) {
        for (; k < nals.size() && nals[k].start < units[u].end; ++k) {
            const int type = bytes[nals[k].start] & 31;
            const bool slice = type == 1 || type == 5;
            if (slice && FirstMbInSlice(bytes, nals[k]) != 0) continue;
            std::vector<uint8_t> v = Unescaped(bytes, nals[k]);
            const auto size = static_cast<uint32_t>(v.size());
            if (type == 7) {
                (void)zx::ParseSpsNal(v.data(), size, store.get(), nullptr);
            } else if (type == 8) {
                (void)zx::ParsePpsNal(v.data(), size, store.get(), nullptr);
            } else if (slice) {
                if (zx::ParseSliceHeaderNal(v.data(), size, store.get(), header.get(), 0, 0) !=
                    Status::kOk) {
                    continue;
                }
                zx::PpsRecord* pps = nullptr;
                zx::SpsRecord* sps = nullptr;
                if (zx::FindPps(store.get(), static_cast<uint32_t>(header->pic_parameter_set_id),
                                &pps) != Status::kOk ||
                    !pps ||
                    zx::FindSps(store.get(), static_cast<uint32_t>(pps->seq_parameter_set_id),
                                &sps) != Status::kOk ||
                    !sps) {
                    continue;
                }
                UnitPicture& p = info[u];
                // A second field of an IDR picture starts no new period.
                if (type == 5 && !(p.found && p.field)) {
                    ++period;
                    std::memset(state.get(), 0, sizeof(zx::DpbState));
                }
                if (zx::DpbComputePoc(sps, header.get(), state.get()) != Status::kOk) continue;
                if (header->nal_ref_idc)
                    state->prevRefFrameNum = static_cast<uint32_t>(header->frame_num);
                if (!p.found) {
                    p = {true,
                         period,
                         state->poc,
                         header->field_pic_flag != 0,
                         header->bottom_field_flag != 0,
                         static_cast<int32_t>(header->frame_num)};
                } else {
                    p.poc = std::min(p.poc, state->poc);
                }
            }
        }
    }
    return info;
}

}  // namespace

std::vector<AccessUnit> PairFields(const std::vector<uint8_t>& bytes,
                                   const std::vector<NalSpan>& nals,
                                   const std::vector<AccessUnit>& units) {
    const std::vector<UnitPicture> info = AnalyseUnits(bytes, nals, units);
    std::vector<AccessUnit> out;
    for (size_t u = 0; u < units.size(); ++u) {
        const UnitPicture& a = info[u];
        if (u + 1 < units.size() && a.found && a.field) {
            const UnitPicture& b = info[u + 1];
            if (b.found && b.field && b.bottom != a.bottom && b.frameNum == a.frameNum &&
                b.period == a.period) {
                out.push_back({units[u].begin, units[u + 1].end});
                ++u;
                continue;
            }
        }
        out.push_back(units[u]);
    }
    return out;
}

std::vector<DisplayKey> DisplayOrder(const std::vector<uint8_t>& bytes,
                                     const std::vector<NalSpan>& nals,
                                     const std::vector<AccessUnit>& units) {
    const std::vector<UnitPicture> info = AnalyseUnits(bytes, nals, units);
    std::vector<DisplayKey> keys;
    for (size_t u = 0; u < units.size(); ++u) {
        if (info[u].found) keys.push_back({info[u].period, info[u].poc, u, info[u].field});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const DisplayKey& a, const DisplayKey& b) {
        return a.period != b.period ? a.period < b.period : a.poc < b.poc;
    });
    return keys;
}

namespace {

struct Writer {
    FILE* out = nullptr;
    bool md5 = false;
    size_t index = 0;
};

void EmitPicture(Writer& w, const uint8_t* base, uint32_t rowBytes, int32_t width, int32_t height,
                 bool fieldPair) {
    if (width <= 0 || height <= 0) return;
    if (w.out) {
        for (int32_t r = 0; r < height; ++r) {
            std::fwrite(base + static_cast<size_t>(r) * rowBytes, 1, static_cast<size_t>(width) * 2,
                        w.out);
        }
    }
    if (!w.md5) return;
    std::printf("%zu %s\n", w.index,
                PictureMd5From2vuy(base, rowBytes, width, height, fieldPair).c_str());
}

}  // namespace

std::vector<NalSpan> FindNalUnits(const std::vector<uint8_t>& bytes) {
    std::vector<NalSpan> out;
    const size_t n = bytes.size();
    size_t i = 0;
    auto startCodeAt = [&](size_t p) {
        return p + 2 < n && bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1;
    };
    while (i < n && !startCodeAt(i)) ++i;
    while (i < n) {
        const size_t start = i + 3;
        size_t j = start;
        while (j < n && !startCodeAt(j)) ++j;
        size_t end = j;
        while (end > start && bytes[end - 1] == 0) --end;
        if (end > start) out.push_back({start, end - start});
        i = j;
    }
    return out;
}

std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& bytes,
                                         const std::vector<NalSpan>& nals) {
    std::vector<AccessUnit> units;
    bool sliceSeen = false;
    size_t begin = 0;
    bool open = false;
    for (const NalSpan& n : nals) {
        const int type = bytes[n.start] & 31;
        const bool slice = type == 1 || type == 5;
        bool boundary = false;
        if (type == 9) {
            boundary = true;
        } else if ((type == 6 || type == 7 || type == 8) && sliceSeen) {
            boundary = true;
        } else if (slice && sliceSeen && FirstMbInSlice(bytes, n) == 0) {
            boundary = true;
        }
        const size_t prefix = PrefixStart(bytes, n.start);
        if (boundary && open) {
            units.push_back({begin, prefix});
            open = false;
            sliceSeen = false;
        }
        if (!open) {
            begin = prefix;
            open = true;
        }
        if (slice) sliceSeen = true;
    }
    if (open) units.push_back({begin, bytes.size()});
    return units;
}

int RunDecode(const DecodeOptions& opt) {
    const char* file = opt.input.c_str();
    std::vector<uint8_t> bytes;
    if (!ReadFile(opt.input, &bytes)) {
        std::fprintf(stderr, "zxhost: %s: cannot read the file (status %d)\n", file,
                     zx::ToInt(Status::kParam));
        return 1;
    }
    const std::vector<NalSpan> nals = FindNalUnits(bytes);
    // A host's demuxer hands both fields of a field-coded frame over in one sample.
    const std::vector<AccessUnit> units = PairFields(bytes, nals, SplitAccessUnits(bytes, nals));
    std::vector<uint8_t> sps, pps;
    for (const NalSpan& n : nals) {
        const int type = bytes[n.start] & 31;
        if (type == 7 && sps.empty()) sps = Unescaped(bytes, n);
        if (type == 8 && pps.empty()) pps = Unescaped(bytes, n);
    }
    if (sps.empty()) {
        std::fprintf(stderr, "zxhost: %s: no sequence parameter set in the stream (status %d)\n",
                     file, zx::ToInt(Status::kBadData));
        return 1;
    }
    if (opt.plainKernels) zx::UseSimdKernels = 0;
    zx::DecoderConfig config{};
    config.threadCount = opt.threads;
    config.throttleThreshold = 1;
    const uint32_t spsSize = static_cast<uint32_t>(sps.size());
    const uint32_t ppsSize = static_cast<uint32_t>(pps.size());
    zx::DecoderContext* ctx = nullptr;
    const Status created =
        zx::JVTLibDecoCreate(&ctx, sps.data(), &spsSize, 1, pps.empty() ? nullptr : pps.data(),
                             &ppsSize, pps.empty() ? 0 : 1, &config, 0, 0);
    if (created != Status::kOk) {
        std::fprintf(stderr, "zxhost: %s: the decoder could not be made (status %d)\n", file,
                     zx::ToInt(created));
        return 1;
    }
    Writer w;
    w.md5 = opt.md5;
    if (opt.output == "-") {
        w.out = stdout;
    } else if (!opt.output.empty()) {
        w.out = std::fopen(opt.output.c_str(), "wb");
        if (!w.out) {
            std::fprintf(stderr, "zxhost: %s: cannot write the file (status %d)\n",
                         opt.output.c_str(), zx::ToInt(Status::kParam));
            zx::JVTLibDecoDispose(ctx);
            return 1;
        }
    }
    zx::PictureFormat fmt{};
    (void)zx::SpsNalToPictureFormat(sps.data(), spsSize, &fmt);
    const uint32_t rowBytes = (static_cast<uint32_t>(fmt.codedWidth) * 2 + 15) & ~15u;
    std::vector<uint8_t> frame(
        static_cast<size_t>(rowBytes) * static_cast<uint32_t>(fmt.codedHeight) + 64);
    uint8_t* base = frame.data() + ((16 - reinterpret_cast<uintptr_t>(frame.data()) % 16) % 16);
    const std::vector<DisplayKey> order = DisplayOrder(bytes, nals, units);

    const auto t0 = std::chrono::steady_clock::now();
    size_t next = 0;
    std::vector<uint8_t> sample;
    zx::FrameTimeRecord time;
    zx::InitFrameTimeRecord(&time);
    const auto emitReady = [&](size_t decoded) {
        while (next < order.size() && order[next].decodeIndex <= decoded) {
            const auto id = static_cast<uint32_t>(order[next].decodeIndex + 1);
            ++next;
            zx::DecoderOutputDesc out{};
            out.dstBase = base;
            out.dstRowBytes = rowBytes;
            out.pixelFormat = zx::kPixelFormat2vuy;
            int32_t written = 0;
            const Status st =
                zx::JVTLibDecoOutputFrame(ctx, id, 1, &out, &written, 0, nullptr, 0, 1, 0);
            if (st != Status::kOk || !written) {
                if (st != Status::kOk && zx::ToInt(st) != zx::kStatusPictureSuppressed) {
                    std::fprintf(stderr, "zxhost: %s: picture %u not output (status %d)\n", file,
                                 id, zx::ToInt(st));
                }
                continue;
            }
            EmitPicture(w, base, rowBytes, out.visibleWidth, out.bottomEdge - out.cropTop,
                        order[next - 1].fieldPair);
            ++w.index;
        }
    };
    for (size_t u = 0; u < units.size(); ++u) {
        sample.assign(bytes.begin() + static_cast<ptrdiff_t>(units[u].begin),
                      bytes.begin() + static_cast<ptrdiff_t>(units[u].end));
        const Status st = zx::JVTLibDecoDecodeFrame(
            static_cast<uint32_t>(u + 1), zx::kFramingAnnexB, static_cast<uint32_t>(sample.size()),
            &time, sample.data(), ctx, 0);
        if (st != Status::kOk) {
            std::fprintf(stderr, "zxhost: %s: access unit %zu: status %d\n", file, u + 1,
                         zx::ToInt(st));
        }
        emitReady(u);
    }
    emitReady(units.empty() ? 0 : units.size() - 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fflush(stdout);
    if (w.out && w.out != stdout) std::fclose(w.out);
    zx::JVTLibDecoDispose(ctx);
    std::fprintf(stderr, "zxhost: %zu pictures, %dx%d, %.3f seconds, %.1f pictures per second\n",
                 w.index, fmt.cropRightEdge - fmt.cropLeft, fmt.cropBottomEdge - fmt.cropTop,
                 seconds, seconds > 0 ? static_cast<double>(w.index) / seconds : 0.0);
    return 0;
}

}  // namespace zxhost
