// Test driver: parses the slice data of the first slice of a given type in a shared stream,
// macroblock by macroblock, and reports where the slice ended relative to its data.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/memory.h"
#include "base/partition_setup.h"
#include "base/row_records.h"
#include "bitstream/bit_reader.h"
#include "bitstream/cabac_mb.h"
#include "bitstream/cabac_opt.h"
#include "bitstream/mb_parse.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "tests/support/stream_files.h"

namespace zx::test {

// Everything a macroblock-layer parser reads and writes, zeroed and linked.
struct MbParseFixture {
    SliceMbContext ctx{};
    MbInfo info{};
    alignas(16) MbPredState pred{};
    alignas(16) MbCoeffLevels levels{};
    std::vector<MacroblockContextRecord> rows[2];

    void Link() {
        ctx.mbInfo = &info;
        ctx.predState = &pred;
        ctx.coeffLevels = &levels;
    }
};

// Optional road of ParseCabacSlice and ParseCavlcSlice: with `rec` set, coded macroblocks go
// through the row-record forms into that one record (reused for every macroblock, as a row
// engine reuses its records), the CABAC form's coded flags into `codedFlags`; `coded` sees
// every coded macroblock after a successful parse.
struct SliceParseHooks {
    DecoderMbRecord* rec = nullptr;
    uint8_t* codedFlags = nullptr;
    std::function<void(const MbParseFixture&)> coded;
};

struct SliceParseOutcome {
    bool found = false;
    int32_t status = 0;    // first failure of a macroblock, 0 when none
    int macroblocks = 0;   // macroblocks parsed (coded and skipped)
    uint32_t endAddr = 0;  // address after the last macroblock of the slice
    uint32_t picSizeInMbs = 0;
    // The data bits the parser consumed end in the payload's last non-zero byte (the byte
    // holding rbsp_stop_one_bit). An encoder may leave a few padding bits between the last
    // bit CABAC reads and the stop bit, so the check is at byte precision.
    bool endsInLastByte = false;
    int64_t bytesLeft = -1;
    int qpDeltaOutOfRange = 0;
};

// The levels that reconstruction reads of a macroblock, in layout order: the samples of
// I_PCM; else the DC block of Intra 16x16, the 8x8 blocks the luma pattern marks, chroma DC
// with any chroma pattern and chroma AC with pattern 2. The parsers need not clear the rest.
inline std::vector<int16_t> KernelLevels(const MbInfo& info, uint32_t lumaCbp, uint32_t chromaCbp,
                                         const MbCoeffLevels& levels) {
    std::vector<int16_t> v;
    const auto take = [&](int from, int count) {
        v.insert(v.end(), levels.level + from, levels.level + from + count);
    };
    if (info.mbClass == kMbIntra && info.mbType == kMbTypeIPcm) {
        take(kLumaLevels, 384);
        return v;
    }
    if (info.mbClass == kMbIntra && info.mbType >= 1 && info.mbType <= 24) take(kLumaDcLevels, 16);
    for (int q = 0; q < 4; ++q) {
        if (lumaCbp >> q & 1) take(kLumaLevels + 64 * q, 64);
    }
    if (chromaCbp) take(kCbDcLevels, 8);
    if (chromaCbp == 2) take(kCbAcLevels, 128);
    return v;
}

// Position (from base) of the last one bit of the payload: rbsp_stop_one_bit.
inline int64_t LastOneBit(const BitReader& r) {
    for (int64_t i = static_cast<int64_t>(r.trimmedSize) * 8 - 1; i >= 0; --i) {
        if (r.base[i >> 3] >> (7 - (i & 7)) & 1) return i;
    }
    return -1;
}

// Calls `parse` with the stream's parameter sets and the header of the first slice whose
// slice_type % 5 is `wantType` (0 P, 1 B, 2 I), the reader standing at the slice data.
inline bool WithFirstSlice(
    const std::string& stream, int wantType,
    const std::function<void(ParameterSetStore*, const SpsRecord*, const PpsRecord*,
                             const SliceHeader*, BitReader*)>& parse) {
    std::vector<uint8_t> bytes = ReadFileBytes(SharedStreamPath(stream));
    if (bytes.empty()) return false;
    std::vector<int32_t> lengths(4096);
    std::vector<uint8_t*> starts(4096);
    NalUnitList list{};
    list.sampleData = bytes.data();
    list.sampleSize = static_cast<uint32_t>(bytes.size());
    list.capacity = 4096;
    list.lengths = lengths.data();
    list.starts = starts.data();
    if (SplitAnnexBNals(&list, 1) != Status::kOk) return false;
    auto store = std::make_unique<ParameterSetStore>();
    std::memset(store.get(), 0, sizeof(ParameterSetStore));
    for (int i = 0; i < list.count; ++i) {
        BitReader r;
        BitReaderInit(list.starts[i], static_cast<uint32_t>(list.lengths[i]), &r);
        const int type = list.starts[i][0] & 31;
        if (type == 7) {
            SpsRecord sps;
            if (ParseSps(&r, &sps) == Status::kOk) (void)StoreSps(store.get(), sps);
        } else if (type == 8) {
            PpsRecord pps;
            if (ParsePps(&r, store.get(), &pps) == Status::kOk) (void)StorePps(store.get(), pps);
        } else if (type == 1 || type == 5) {
            SliceHeader h;
            if (ParseSliceHeader(&r, store.get(), &h, 0, nullptr, 0, nullptr, 0, nullptr) !=
                Status::kOk) {
                continue;
            }
            if (h.slice_type % 5 != wantType) continue;
            PpsRecord* pps = nullptr;
            SpsRecord* sps = nullptr;
            if (FindPps(store.get(), static_cast<uint32_t>(h.pic_parameter_set_id), &pps) !=
                    Status::kOk ||
                FindSps(store.get(), static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) !=
                    Status::kOk) {
                return false;
            }
            parse(store.get(), sps, pps, &h, &r);
            return true;
        }
    }
    return false;
}

inline void SetUpSliceContext(MbParseFixture& f, const SpsRecord* sps, const PpsRecord* pps,
                              const SliceHeader* h) {
    f.Link();
    SliceMbContext& ctx = f.ctx;
    ctx.widthMbs = static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1);
    ctx.sliceType = static_cast<uint8_t>(h->slice_type);
    ctx.fieldPic = static_cast<uint8_t>(h->field_pic_flag);
    ctx.transform8x8Mode = pps->transform_8x8_mode_flag;
    ctx.mbaffFrame = sps->mb_adaptive_frame_field_flag && !h->field_pic_flag;
    ctx.entropyCodingMode = static_cast<uint8_t>(pps->entropy_coding_mode_flag);
    ctx.cabac = ctx.entropyCodingMode;
    ctx.weightedLevels = pps->transform_8x8_mode_flag || sps->seq_scaling_matrix_present_flag ||
                         pps->pic_scaling_matrix_present_flag;
    std::memset(ctx.levelWeights, 16, sizeof(ctx.levelWeights));
    f.pred.direct8x8Inference = static_cast<uint8_t>(sps->direct_8x8_inference_flag);
    f.pred.chromaFormat = sps->chroma_format_idc;
    f.pred.numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(h->num_ref_idx_l0_active_minus1);
    f.pred.numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(h->num_ref_idx_l1_active_minus1);
}

inline uint32_t PicSizeInMbs(const SpsRecord* sps, const SliceHeader* h) {
    const uint32_t w = static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1);
    uint32_t rows = static_cast<uint32_t>(sps->pic_height_in_map_units_minus1 + 1);
    if (!sps->frame_mbs_only_flag && !h->field_pic_flag) rows *= 2;
    return w * rows;
}

// A slice's fixture with two row buffers of recordsPerRow records, and its outcome record.
inline std::unique_ptr<MbParseFixture> MakeSliceFixture(const SpsRecord* sps, const PpsRecord* pps,
                                                        const SliceHeader* h,
                                                        uint32_t recordsPerRow,
                                                        SliceParseOutcome* out) {
    out->found = true;
    out->picSizeInMbs = PicSizeInMbs(sps, h);
    auto f = std::make_unique<MbParseFixture>();
    SetUpSliceContext(*f, sps, pps, h);
    f->rows[0].assign(recordsPerRow, MacroblockContextRecord{});
    f->rows[1].assign(recordsPerRow, MacroblockContextRecord{});
    return f;
}

// Links macroblock a of an MBAFF frame (pair a / 2, top or bottom by bit 0) to its neighbours
// and resets its record; returns the record index.
inline uint32_t PlaceMbaff(MbParseFixture& f, uint32_t first, uint32_t a) {
    const uint32_t w = f.ctx.widthMbs;
    const uint32_t pair = a / 2;
    const uint32_t py = pair / w;
    f.ctx.mbX = pair % w;
    f.ctx.mbAddr = a;
    MacroblockContextRecord* cur = f.rows[py & 1].data();
    MacroblockContextRecord* above = f.rows[(py + 1) & 1].data();
    const uint32_t r = 2 * (pair % w) + (a & 1);
    f.ctx.curRecord = &cur[r];
    SetMbNeighboursMbaff(first, above, cur, &f.ctx, r);
    return r;
}

// Accounts for one coded macroblock parsed with the given result; false on failure.
inline bool CountCodedMacroblock(Status s, const MbParseFixture& f, SliceParseOutcome& out,
                                 const SliceParseHooks* hooks = nullptr) {
    if (s != Status::kOk) {
        out.status = static_cast<int32_t>(s);
        return false;
    }
    if (f.info.mbQpDelta < -26 || f.info.mbQpDelta > 25) ++out.qpDeltaOutOfRange;
    ++out.macroblocks;
    if (hooks && hooks->coded) hooks->coded(f);
    return true;
}

// The end of a CAVLC slice is exact: only rbsp_trailing_bits follow its last macroblock.
inline void FinishCavlcSlice(SliceParseOutcome& out, uint32_t addr, const BitReader* reader) {
    out.endAddr = addr;
    out.endsInLastByte = out.status == 0 && !MoreRbspData(reader) && !ReaderOverrun(*reader);
    out.bytesLeft = 0;
}

// Runs the OptimizedCabacDecoder over the slice data.
inline SliceParseOutcome ParseCabacSlice(const SpsRecord* sps, const PpsRecord* pps,
                                         const SliceHeader* h, BitReader* reader,
                                         const SliceParseHooks* hooks = nullptr) {
    SliceParseOutcome out;
    out.found = true;
    out.picSizeInMbs = PicSizeInMbs(sps, h);
    auto f = std::make_unique<MbParseFixture>();
    SetUpSliceContext(*f, sps, pps, h);
    MacroblockContextRecord record{};
    f->ctx.curRecord = &record;
    OptimizedCabacDecoder* d = CreateCabacDecoder();
    if (StartSliceBody(d, sps, pps, h, reader) != Status::kOk) {
        out.status = -1;
    }
    uint32_t addr = static_cast<uint32_t>(h->firstMbAddr);
    const bool intraSlice = h->slice_type % 5 == 2;
    while (out.status == 0) {
        if (addr >= out.picSizeInMbs) {
            out.status = static_cast<int32_t>(Status::kSliceOverrun);
            break;
        }
        f->ctx.mbX = addr % f->ctx.widthMbs;
        f->ctx.mbY = addr / f->ctx.widthMbs;
        f->ctx.mbAddr = addr;
        std::memset(record.blockCounts, 0, sizeof(record.blockCounts));
        const bool skipped = !intraSlice && DecodeMbSkipFlag(d, f->ctx.mbX);
        if (skipped) {
            ++out.macroblocks;
            ++addr;
            if (DecodeEndOfSliceFlag(d)) break;
            continue;
        }
        Status s;
        if (hooks && hooks->rec) {
            std::memset(hooks->codedFlags, 0, 24);
            s = DecodeCabacMacroblockRec(d, &f->ctx, 0, 0, hooks->codedFlags, 0, hooks->rec,
                                         reader);
        } else {
            s = DecodeCabacMacroblockCtx(d, &f->ctx, 0, 0, reader, 0);
        }
        if (!CountCodedMacroblock(s, *f, out, hooks)) break;
        ++addr;
        if (DecodeEndOfSliceFlag(d)) break;
    }
    out.endAddr = addr;
    if (out.status == 0 && EndSliceBody(d, reader) == Status::kOk) {
        // The reader stands at the offset register's first bit; the terminate bin took 9 bits,
        // the last of which is rbsp_stop_one_bit.
        const int64_t pos =
            static_cast<int64_t>(reader->cur - reader->base) * 8 + reader->bitOffset;
        const int64_t stop = LastOneBit(*reader);
        out.bytesLeft = stop / 8 - (pos + 8) / 8;
        out.endsInLastByte = stop >= pos + 8 && out.bytesLeft == 0;
    }
    DestroyCabacDecoder(d);
    MemFree(d);
    return out;
}

// Runs a macroblock-layer parser over the slice data of a slice of a picture that is not an
// MBAFF frame: CAVLC with mb_skip_run, or CABAC through the general path when `general`.
inline SliceParseOutcome ParseCavlcSlice(const SpsRecord* sps, const PpsRecord* pps,
                                         const SliceHeader* h, BitReader* reader,
                                         const SliceParseHooks* hooks = nullptr) {
    SliceParseOutcome out;
    auto f = MakeSliceFixture(sps, pps, h, static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1),
                              &out);
    const uint32_t w = f->ctx.widthMbs;
    const uint32_t first = static_cast<uint32_t>(h->firstMbAddr);
    uint32_t addr = first;
    const bool intraSlice = h->slice_type % 5 == 2;
    bool more = true;
    const auto place = [&] {
        f->ctx.mbX = addr % w;
        f->ctx.mbY = addr / w;
        f->ctx.mbAddr = addr;
        MacroblockContextRecord* cur = f->rows[f->ctx.mbY & 1].data();
        MacroblockContextRecord* above = f->rows[(f->ctx.mbY + 1) & 1].data();
        f->ctx.curRecord = &cur[f->ctx.mbX];
        SetMbNeighbours(first, above, cur, &f->ctx);
    };
    while (more && out.status == 0) {
        if (!intraSlice) {
            BitCursor c = OpenCursor(*reader);
            uint32_t run = ReadUe(c);
            SaveCursor(c, reader);
            for (; run > 0 && out.status == 0; --run) {
                if (addr >= out.picSizeInMbs) {
                    out.status = static_cast<int32_t>(Status::kSliceOverrun);
                    break;
                }
                place();
                if (SetupSkippedMb(&f->ctx) != Status::kOk) out.status = -1;
                ++out.macroblocks;
                ++addr;
            }
            if (out.status != 0 || !MoreRbspData(reader)) break;
        }
        if (addr >= out.picSizeInMbs) {
            out.status = static_cast<int32_t>(Status::kSliceOverrun);
            break;
        }
        place();
        const Status s = hooks && hooks->rec
                             ? DecodeMacroblockLayerRec(reader, 1, 0, 0, &f->ctx, hooks->rec)
                             : DecodeMacroblockLayerCtx(reader, 1, 0, 0, &f->ctx);
        if (!CountCodedMacroblock(s, *f, out, hooks)) break;
        ++addr;
        more = MoreRbspData(reader);
    }
    FinishCavlcSlice(out, addr, reader);
    return out;
}

// CABAC slices of MBAFF frames: the pair logic of clause 7.3.4 around the general-path parser,
// with each macroblock's partition list kept for its neighbours. When the top macroblock is
// skipped, the bottom's skip flag and then the pair's field flag come next in the stream.
inline SliceParseOutcome ParseMbaffSlice(const SpsRecord* sps, const PpsRecord* pps,
                                         const SliceHeader* h, BitReader* reader) {
    SliceParseOutcome out;
    auto f = MakeSliceFixture(sps, pps, h,
                              2 * static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1), &out);
    const uint32_t w = f->ctx.widthMbs;
    std::vector<PartitionRecord> lists[2];
    lists[0].resize(2 * w * 16);
    lists[1].resize(2 * w * 16);
    auto d = std::make_unique<CabacDecoder>();
    f->ctx.cabacDecoder = d.get();
    CabacDecoderInit(d.get(), reader);
    CabacDecoderInitSlice(d.get(), static_cast<uint32_t>(h->slice_type),
                          static_cast<uint32_t>(h->cabac_init_idc),
                          static_cast<int8_t>(26 + pps->pic_init_qp_minus26 + h->slice_qp_delta));
    const uint32_t first = static_cast<uint32_t>(h->firstMbAddr);
    const bool intraSlice = h->slice_type % 5 == 2;
    uint32_t addr = first;
    const auto place = [&](uint32_t a) { return PlaceMbaff(*f, first, a); };
    // After a macroblock: its partition list becomes visible to its neighbours.
    const auto commit = [&](uint32_t a, uint32_t r) {
        PartitionRecord* keep = &lists[((a / 2) / w) & 1][r * 16];
        std::memcpy(keep, f->pred.parts, sizeof(f->pred.parts));
        f->ctx.curRecord->motion = keep;
        f->ctx.curRecord->cabac.cabacMotion = keep;
        f->ctx.curRecord->cabac.fieldMb = f->ctx.fieldMode == 2 ? 1 : 0;
    };
    const auto coded = [&] {
        return CountCodedMacroblock(CabacDecodeMacroblock(reader, 1, 0, 0, &f->ctx), *f, out);
    };
    const auto skipped = [&] {
        if (SetupSkippedMb(&f->ctx) != Status::kOk) out.status = -1;
        ++out.macroblocks;
    };
    const auto skipFlag = [&] {
        uint32_t s = 0;
        const CabacNeighbours nb{f->ctx.nb.left, f->ctx.nb.top, f->ctx.curRecord, nullptr, nullptr};
        return CabacDecodeMbSkipFlag(d.get(), nb, h->slice_type, &s) != 0;
    };
    // mb_field_decoding_flag: A and B are the left and the upper pair.
    const auto fieldFlag = [&]() -> uint32_t {
        const uint32_t pair = f->ctx.mbAddr / 2;
        MacroblockContextRecord* cur = f->rows[(pair / w) & 1].data();
        MacroblockContextRecord* above = f->rows[((pair / w) + 1) & 1].data();
        const uint32_t px = pair % w;
        CabacNeighbours nb{};
        nb.a = px > 0 && pair * 2 >= first + 2 ? &cur[2 * (px - 1)] : nullptr;
        nb.b = pair * 2 >= first + 2 * w ? &above[2 * px] : nullptr;
        uint32_t flag = 0;
        return CabacDecodeMbFieldFlag(d.get(), nb, &flag);
    };
    bool more = true;
    while (more && out.status == 0) {
        if (addr + 1 >= out.picSizeInMbs) {
            out.status = static_cast<int32_t>(Status::kSliceOverrun);
            break;
        }
        f->ctx.fieldMode = 0;
        uint32_t r = place(addr);
        const bool skipTop = !intraSlice && skipFlag();
        bool skipBottom = false;
        bool bottomKnown = false;
        if (!skipTop) {
            f->ctx.fieldMode = static_cast<uint8_t>(1 + fieldFlag());
            r = place(addr);
            if (!coded()) break;
        } else {
            place(addr + 1);
            skipBottom = skipFlag();
            bottomKnown = true;
            const uint8_t inferred = f->ctx.inferredFieldMode ? f->ctx.inferredFieldMode : 1;
            f->ctx.fieldMode = skipBottom ? inferred : static_cast<uint8_t>(1 + fieldFlag());
            r = place(addr);
            skipped();
        }
        commit(addr, r);
        ++addr;
        r = place(addr);
        if (!bottomKnown && !intraSlice) skipBottom = skipFlag();
        if (skipBottom) {
            skipped();
        } else if (!coded()) {
            break;
        }
        commit(addr, r);
        ++addr;
        more = CabacDecodeEndOfSlice(d.get()) == 0;
    }
    out.endAddr = addr;
    if (out.status == 0) {
        // The reader stands right after the last bit that entered codIOffset.
        const int64_t pos =
            static_cast<int64_t>(reader->cur - reader->base) * 8 + reader->bitOffset;
        const int64_t stop = LastOneBit(*reader);
        out.bytesLeft = stop / 8 - (pos - 1) / 8;
        out.endsInLastByte = stop >= pos - 1 && out.bytesLeft == 0;
    }
    return out;
}

// CAVLC slices of MBAFF frames: the loop of clause 7.3.4 with mb_skip_run; a pair whose top
// macroblock is skipped and whose bottom one is coded reads mb_field_decoding_flag right after
// the run, and both macroblocks take it.
inline SliceParseOutcome ParseMbaffCavlcSlice(const SpsRecord* sps, const PpsRecord* pps,
                                              const SliceHeader* h, BitReader* reader) {
    SliceParseOutcome out;
    auto f = MakeSliceFixture(sps, pps, h,
                              2 * static_cast<uint32_t>(sps->pic_width_in_mbs_minus1 + 1), &out);
    const uint32_t first = static_cast<uint32_t>(h->firstMbAddr);
    const bool intraSlice = h->slice_type % 5 == 2;
    uint32_t addr = first;
    const auto place = [&](uint32_t a) {
        const uint32_t r = PlaceMbaff(*f, first, a);
        f->ctx.curRecord->cabac.fieldMb = f->ctx.fieldMode == 2 ? 1 : 0;
        return r;
    };
    const auto readFlag = [&] {
        BitCursor c = OpenCursor(*reader);
        const uint32_t v = ReadFlag(c);
        SaveCursor(c, reader);
        return v;
    };
    const auto skipped = [&](uint32_t a) {
        place(a);
        if (!(a & 1)) f->ctx.curRecord->cabac.fieldMb = f->ctx.fieldMode == 2 ? 1 : 0;
        if (SetupSkippedMb(&f->ctx) != Status::kOk) out.status = -1;
        ++out.macroblocks;
    };
    bool more = true;
    bool prevSkipped = false;
    while (more && out.status == 0) {
        if (!intraSlice) {
            BitCursor c = OpenCursor(*reader);
            uint32_t run = ReadUe(c);
            SaveCursor(c, reader);
            prevSkipped = run > 0;
            for (; run > 0 && out.status == 0; --run, ++addr) {
                if (addr >= out.picSizeInMbs) {
                    out.status = static_cast<int32_t>(Status::kSliceOverrun);
                    break;
                }
                if (!(addr & 1)) {
                    // A new pair: its mode is known only when the whole pair is skipped
                    // (inferred) or once the bottom's flag is read.
                    f->ctx.fieldMode = 0;
                    place(addr);
                    const bool bottomCoded = run == 1 && MoreRbspData(reader);
                    f->ctx.fieldMode = bottomCoded ? static_cast<uint8_t>(1 + readFlag())
                                                   : f->ctx.inferredFieldMode;
                }
                skipped(addr);
            }
            if (out.status != 0) break;
            if (prevSkipped && !MoreRbspData(reader)) break;
        }
        if (addr >= out.picSizeInMbs) {
            out.status = static_cast<int32_t>(Status::kSliceOverrun);
            break;
        }
        if (!(addr & 1)) {
            f->ctx.fieldMode = static_cast<uint8_t>(1 + readFlag());
        }
        place(addr);
        if (!CountCodedMacroblock(CavlcDecodeMacroblockCtx(reader, 1, 0, 0, &f->ctx), *f, out)) {
            break;
        }
        ++addr;
        more = MoreRbspData(reader);
    }
    FinishCavlcSlice(out, addr, reader);
    return out;
}

// The OptimizedCabacDecoder started on hand-built slice data of a CABAC I slice of a 4:2:0
// picture four macroblocks wide.
struct HandBuiltCabacISlice {
    SpsRecord sps{};
    PpsRecord pps{};
    SliceHeader h{};
    OptimizedCabacDecoder* d = nullptr;
    bool started = false;
    explicit HandBuiltCabacISlice(BitReader* reader) {
        sps.pic_width_in_mbs_minus1 = 3;
        sps.chroma_format_idc = 1;
        pps.entropy_coding_mode_flag = 1;
        h.slice_type = 7;
        d = CreateCabacDecoder();
        started = d && StartSliceBody(d, &sps, &pps, &h, reader) == Status::kOk;
    }
    ~HandBuiltCabacISlice() {
        if (!d) return;
        DestroyCabacDecoder(d);
        MemFree(d);
    }
    HandBuiltCabacISlice(const HandBuiltCabacISlice&) = delete;
    HandBuiltCabacISlice& operator=(const HandBuiltCabacISlice&) = delete;
};

// The parser road of a slice.
enum class Parser { kOptCabac, kCavlc, kMbaff };

inline SliceParseOutcome ParseSlice(Parser parser, const SpsRecord* sps, const PpsRecord* pps,
                                    const SliceHeader* h, BitReader* reader) {
    switch (parser) {
        case Parser::kOptCabac:
            return ParseCabacSlice(sps, pps, h, reader);
        case Parser::kCavlc:
            return ParseCavlcSlice(sps, pps, h, reader);
        default:
            return pps->entropy_coding_mode_flag ? ParseMbaffSlice(sps, pps, h, reader)
                                                 : ParseMbaffCavlcSlice(sps, pps, h, reader);
    }
}

}  // namespace zx::test
