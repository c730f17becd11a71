#include "tests/support/slice_edit.h"

#include <algorithm>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/ps_writer.h"
#include "tests/support/sample_framing.h"

namespace zx::test {

std::vector<uint8_t> RewriteSliceStart(const std::vector<uint8_t>& escapedNal, int64_t firstMb,
                                       int64_t sliceType, int64_t ppsId) {
    std::vector<uint8_t> nal = escapedNal;
    nal.resize(RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size())));
    BitReader r;
    BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
    BitCursor c = OpenCursor(r);
    const uint32_t header = ReadBits(c, 8);
    const uint32_t oldFirst = ReadUe(c);
    const uint32_t oldType = ReadUe(c);
    const uint32_t oldPps = ReadUe(c);
    std::vector<uint8_t> out(nal.size() + 16, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    PutBits(w, 8, header);
    PutUe(w, firstMb < 0 ? oldFirst : static_cast<uint32_t>(firstMb));
    PutUe(w, sliceType < 0 ? oldType : static_cast<uint32_t>(sliceType));
    PutUe(w, ppsId < 0 ? oldPps : static_cast<uint32_t>(ppsId));
    // The rest of the unit bit by bit.
    const uint64_t total = uint64_t{nal.size()} * 8;
    SaveCursor(c, &r);
    for (uint64_t bit = uint64_t(r.cur - r.base) * 8 + r.bitOffset; bit < total; ++bit) {
        PutBits(w, 1, (nal[bit / 8] >> (7 - bit % 8)) & 1);
    }
    FlushPending(w);
    auto size = static_cast<uint32_t>(w.cur - w.base) + (w.bitOffset ? 1 : 0);
    while (size > 1 && out[size - 1] == 0) --size;
    std::vector<uint8_t> annexB(4 + size * 2 + 8);
    annexB.resize(NalToAnnexB(out.data(), size, annexB.data()));
    return annexB;
}

std::vector<uint8_t> EditSps(const std::vector<uint8_t>& escapedNal,
                             const std::function<void(SpsRecord&)>& edit) {
    if (escapedNal.size() < 2 || (escapedNal[0] & 31) != 7) return {};
    std::vector<uint8_t> nal = escapedNal;
    nal.resize(RemoveEmulationPrevention(nal.data(), static_cast<uint32_t>(nal.size())));
    BitReader r;
    BitReaderInit(nal.data(), static_cast<uint32_t>(nal.size()), &r);
    SpsRecord sps{};
    if (ParseSps(&r, &sps) != Status::kOk) return {};
    edit(sps);
    std::vector<uint8_t> out(nal.size() + 4096, 0);
    BitWriter w;
    BitWriterInit(out.data(), &w);
    if (WriteSps(&sps, &w) != Status::kOk) {
        // The writer leaves out the VUI parts the encoder never writes: without them.
        sps.vui.overscan_info_present_flag = 0;
        sps.vui.vcl_hrd_parameters_present_flag = 0;
        sps.vui.bitstream_restriction_flag = 0;
        std::fill(out.begin(), out.end(), 0);
        BitWriterInit(out.data(), &w);
        if (WriteSps(&sps, &w) != Status::kOk) return {};
    }
    const auto size = static_cast<uint32_t>(w.cur - w.base);
    out[0] = static_cast<uint8_t>((out[0] & 0x9F) | (nal[0] & 0x60));
    std::vector<uint8_t> escaped(4 + size * 2 + 8);
    escaped.resize(NalToAnnexB(out.data(), size, escaped.data()));
    escaped.erase(escaped.begin(), escaped.begin() + 4);  // the start code
    return escaped;
}

std::vector<uint8_t> AnnexB(const std::vector<uint8_t>& escapedNal) {
    return BuildSample({escapedNal}, kFramingAnnexB);
}

std::vector<uint8_t> EditSlices(const AccessUnitStream& s, size_t u, const SliceEdit& edit,
                                int* slices) {
    std::vector<uint8_t> copy = s.Unit(u);
    NalUnitList l{};
    NalUnitListInit(&l);
    *slices = 0;
    if (NalUnitListReserve(&l, 64) != Status::kOk) return {};
    l.sampleData = copy.data();
    l.sampleSize = static_cast<uint32_t>(copy.size());
    // Each unit as it goes out (start code included), joined once all are made.
    std::vector<Bytes> parts;
    if (SplitAnnexBNals(&l, 0) == Status::kOk) {
        for (int32_t i = 0; i < l.count; ++i) {
            const std::vector<uint8_t> unit(l.starts[i], l.starts[i] + l.lengths[i]);
            const int type = unit[0] & 31;
            parts.push_back(type == 1 || type == 5 ? edit((*slices)++, unit) : AnnexB(unit));
        }
    }
    NalUnitListFree(&l);
    return Concatenated(parts);
}

}  // namespace zx::test
