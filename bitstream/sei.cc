// SEI messages and the private SEI.
#include "bitstream/sei.h"

#include <cstdio>
#include <cstring>

namespace zx {

// WritePrivateSei emits these bytes and ReadPrivateSei compares all 16, so changing one makes
// units written before unrecognisable.
const uint8_t kPrivateSeiUuid[16] = {0x03, 0x87, 0xF4, 0x4E, 0xCD, 0x0A, 0x4B, 0xDC,
                                     0xA1, 0x94, 0x3A, 0xC3, 0xD4, 0x9B, 0x17, 0x1F};

namespace {

constexpr uint32_t kSeiBufferingPeriod = 0;
constexpr uint32_t kSeiPicTiming = 1;
constexpr uint32_t kSeiUserDataUnregistered = 5;
constexpr uint32_t kSeiRecoveryPoint = 6;

// NumClockTS of Table D-1 for pic_struct 0..8.
constexpr uint32_t kClockTimestamps[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};

// payloadType or payloadSize: the 0xFF bytes summed plus the first byte below 0xFF.
uint32_t ReadSeiValue(BitCursor& c) {
    // The bytes FF FF 05 give 255 + 255 + 5 = 515.
    uint32_t v = 0;
    uint32_t b;
    while ((b = ReadBits(c, 8)) == 0xFF) v += 0xFF;
    return v + b;
}

// Places the cursor on a byte boundary. The cache has to be reloaded with the pointer, or the next
// read would return bits from the old position.
void MoveTo(BitCursor& c, const uint8_t* p) {
    c.cur = p;
    c.bitOffset = 0;
    c.cache = LoadBe32Bounded(c.cur, c.end);
}

// Stores the fields first and checks the size afterwards. The message must end exactly at
// payloadEnd once aligned: a recovery_frame_cnt of 0 takes 1 + 1 + 1 + 2 = 5 bits, so only a
// payload of one byte passes.
Status ParseRecoveryPoint(BitCursor& c, const uint8_t* payloadEnd, ParameterSetStore* store) {
    store->recovery_frame_cnt = static_cast<int32_t>(ReadUe(c));
    store->exact_match_flag = static_cast<int32_t>(ReadFlag(c));
    store->broken_link_flag = static_cast<int32_t>(ReadFlag(c));
    store->changing_slice_group_idc = static_cast<int32_t>(ReadBits(c, 2));
    AlignToByte(c);
    return c.cur == payloadEnd ? Status::kOk : Status::kBadData;
}

// Schedule entries of the buffering period for one of the HRD kinds.
void ReadInitialDelays(BitCursor& c, const VuiParameters& vui, ParameterSetStore* store) {
    // The NAL and the VCL schedule go to the same arrays, so with both present the VCL values
    // remain. The caller has already bounded cpb_cnt_minus1.
    const uint32_t bits = static_cast<uint32_t>(vui.initial_cpb_removal_delay_length_minus1) + 1;
    for (int32_t i = 0; i <= vui.cpb_cnt_minus1; ++i) {
        store->initial_cpb_removal_delay[i] = static_cast<int32_t>(ReadBitsLong(c, bits));
        store->initial_cpb_removal_delay_offset[i] = static_cast<int32_t>(ReadBitsLong(c, bits));
    }
}

}  // namespace

// Finds the SPS the message names and makes it the active one, which ParsePicTimingSei needs to
// know its field widths. The activation stands even when a later check in this call fails.
Status ParseBufferingPeriodSei(BitReader* reader, uint32_t payloadSize, ParameterSetStore* store) {
    BitCursor c = OpenCursor(*reader);
    const uint8_t* const start = c.cur;
    const uint32_t id = ReadUe(c);
    store->bp_seq_parameter_set_id = static_cast<int32_t>(id);
    if (id >= kMaxSps) return NoteRefusal(PictureRefusal::kSeiSequence);
    SpsRecord* sps = nullptr;
    if (FindSps(store, id, &sps) != Status::kOk) return NoteRefusal(PictureRefusal::kSeiSequence);
    store->activeSpsId = static_cast<int32_t>(id);
    store->spsActivated = 1;

    const VuiParameters& vui = sps->vui;
    // Checked before the schedule loops, which it bounds.
    if (vui.cpb_cnt_minus1 < 0 || vui.cpb_cnt_minus1 >= kMaxCpbCount) return Status::kBadData;
    if (vui.nal_hrd_parameters_present_flag) ReadInitialDelays(c, vui, store);
    if (vui.vcl_hrd_parameters_present_flag) ReadInitialDelays(c, vui, store);
    AlignToByte(c);
    SaveCursor(c, reader);
    // Only reading beyond the payload is an error; a payload with bytes left over is accepted, and
    // ParseSeiMessages skips the rest.
    return BytePosition(c, start) > payloadSize ? NoteRefusal(PictureRefusal::kSeiPayload)
                                                : Status::kOk;
}

// The message carries no SPS id, so its layout comes from the active SPS. Without one it cannot be
// parsed and is refused before anything is read.
Status ParsePicTimingSei(BitReader* reader, uint32_t /*payloadSize*/, ParameterSetStore* store) {
    SpsRecord* sps = nullptr;
    if (store->activeSpsId < 0 ||
        FindSps(store, static_cast<uint32_t>(store->activeSpsId), &sps) != Status::kOk) {
        return NoteRefusal(PictureRefusal::kSeiSequence);
    }
    const VuiParameters& vui = sps->vui;
    BitCursor c = OpenCursor(*reader);
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) {
        store->cpb_removal_delay = static_cast<int32_t>(
            ReadBitsLong(c, static_cast<uint32_t>(vui.cpb_removal_delay_length_minus1) + 1));
        store->dpb_output_delay = static_cast<int32_t>(
            ReadBitsLong(c, static_cast<uint32_t>(vui.dpb_output_delay_length_minus1) + 1));
    }
    if (vui.pic_struct_present_flag) {
        const uint32_t picStruct = ReadBits(c, 4);
        store->pic_struct = static_cast<int32_t>(picStruct);
        // pic_struct is 4 bits wide but the table ends at 8; the values 9 to 15 count as having no
        // timestamps. Value 5 gives three.
        const uint32_t timestamps = picStruct < 9 ? kClockTimestamps[picStruct] : 0;
        for (uint32_t i = 0; i < timestamps; ++i) {
            store->clock_timestamp_flag[i] = static_cast<int32_t>(ReadFlag(c));
            // Only this flag is kept per timestamp. The fields below are single ones, so the last
            // timestamp present overwrites the others.
            if (!store->clock_timestamp_flag[i]) continue;
            store->ct_type = static_cast<int32_t>(ReadBits(c, 2));
            store->nuit_field_based_flag = static_cast<int32_t>(ReadFlag(c));
            store->counting_type = static_cast<int32_t>(ReadBits(c, 5));
            store->full_timestamp_flag = static_cast<int32_t>(ReadFlag(c));
            store->discontinuity_flag = static_cast<int32_t>(ReadFlag(c));
            store->cnt_dropped_flag = static_cast<int32_t>(ReadFlag(c));
            store->n_frames = static_cast<int32_t>(ReadBits(c, 8));
            if (store->full_timestamp_flag) {
                store->seconds_value = static_cast<int32_t>(ReadBits(c, 6));
                store->minutes_value = static_cast<int32_t>(ReadBits(c, 6));
                store->hours_value = static_cast<int32_t>(ReadBits(c, 5));
            } else {
                // In the short form each unit depends on the one before: hours can follow only
                // minutes, and minutes only seconds. Values not sent keep what the store held.
                store->seconds_flag = static_cast<int32_t>(ReadFlag(c));
                if (store->seconds_flag) {
                    store->seconds_value = static_cast<int32_t>(ReadBits(c, 6));
                    store->minutes_flag = static_cast<int32_t>(ReadFlag(c));
                    if (store->minutes_flag) {
                        store->minutes_value = static_cast<int32_t>(ReadBits(c, 6));
                        store->hours_flag = static_cast<int32_t>(ReadFlag(c));
                        if (store->hours_flag) {
                            store->hours_value = static_cast<int32_t>(ReadBits(c, 5));
                        }
                    }
                }
            }
            if (vui.time_offset_length != 0) {
                store->time_offset = static_cast<int32_t>(
                    ReadBitsLong(c, static_cast<uint32_t>(vui.time_offset_length) & 31));
            }
        }
    }
    AlignToByte(c);
    SaveCursor(c, reader);
    return Status::kOk;
}

// Walks the messages of one SEI unit, parses the three types that the store uses and skips the
// rest by size. The local cursor does the walking; the reader carries the position to the two
// parsers that take one.
Status ParseSeiMessages(BitReader* reader, ParameterSetStore* store) {
    BitCursor c = OpenCursor(*reader);
    const uint32_t header = ReadBits(c, 8);
    // nal_ref_idc is not tested here, so 0x06 and 0x26 are both accepted.
    if ((header & 0x80) || (header & 0x1F) != 6) return Status::kBadData;

    // A picture timing failure is held back instead of ending the loop. A later buffering period
    // or recovery point that parses clears it, and a later picture timing message replaces it. So
    // timing sent ahead of the buffering period that activates its SPS does not fail the unit,
    // though it is not parsed again.
    Status pending = Status::kOk;
    const uint8_t* const end = reader->base + reader->size;
    while (c.cur < end) {
        const uint32_t type = ReadSeiValue(c);
        const uint32_t size = ReadSeiValue(c);
        // Must come before payloadEnd is formed, which would otherwise point beyond the unit.
        if (CursorOverrun(c) || size > static_cast<uint32_t>(end - c.cur)) {
            return Status::kBadData;
        }
        const uint8_t* const payloadEnd = c.cur + size;
        if (type == kSeiRecoveryPoint) {
            if (Status s = ParseRecoveryPoint(c, payloadEnd, store); s != Status::kOk) return s;
            pending = Status::kOk;
        } else if (type == kSeiBufferingPeriod) {
            // The callee opens its own cursor from the reader, so the reader has to stand at the
            // payload first.
            SaveCursor(c, reader);
            if (Status s = ParseBufferingPeriodSei(reader, size, store); s != Status::kOk) {
                return s;
            }
            pending = Status::kOk;
        } else if (type == kSeiPicTiming) {
            SaveCursor(c, reader);
            pending = ParsePicTimingSei(reader, size, store);
        }
        // Each message occupies exactly payloadSize bytes, whatever its parser consumed.
        MoveTo(c, payloadEnd);
        // The reload in MoveTo puts the next byte at the top of the cache. 0x80 is the stop bit
        // with its alignment zeros, so the list ends there.
        if (c.cache >> 24 == 0x80) {
            MoveTo(c, c.cur + 1);
            break;
        }
    }
    if (pending != Status::kOk) return pending;
    SaveCursor(c, reader);
    return Status::kOk;
}

// Writes one complete unit of 25 bytes: a 4-byte prefix, then header, type, size, UUID, flag byte
// and trailing bits, 1 + 1 + 1 + 16 + 1 + 1 = 21. Only Annex B (0) and the 4-byte length (5) are
// supported; any other framing writes nothing and returns 0.
uint32_t WritePrivateSei(uint8_t* out, uint32_t framing, uint8_t firstFlag, uint8_t secondFlag) {
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    static constexpr uint8_t kLength21[4] = {0, 0, 0, 21};
    if (framing != 0 && framing != 5) {
        std::printf("unsupported case\n");
        return 0;
    }
    std::memcpy(out, framing == 0 ? kStartCode : kLength21, 4);
    out[4] = 0x06;
    out[5] = kSeiUserDataUnregistered;
    // The payload size: 16 bytes of UUID and the flag byte.
    out[6] = 17;
    std::memcpy(out + 7, kPrivateSeiUuid, 16);
    // Both flags give 1, the first alone 2, the second alone 3 and neither 0.
    uint8_t flag = 0;
    if (firstFlag && secondFlag) {
        flag = 1;
    } else if (firstFlag) {
        flag = 2;
    } else if (secondFlag) {
        flag = 3;
    }
    out[23] = flag;
    out[24] = 0x80;
    return kPrivateSeiBytes;
}

// Takes the unit without its prefix and looks at the first message only. The flag byte is returned
// as stored, with no check that it is one of the values written above.
uint8_t ReadPrivateSei(const uint8_t* nal, uint32_t length) {
    if (nal == nullptr || length == 0 || nal[0] != 0x06) return kPrivateSeiNotFound;
    uint32_t pos = 1;
    uint32_t type = 0;
    while (pos < length && nal[pos] == 0xFF) type += nal[pos++];
    if (pos >= length) return kPrivateSeiNotFound;
    type += nal[pos++];
    if (type != kSeiUserDataUnregistered) return kPrivateSeiNotFound;
    while (pos < length && nal[pos] == 0xFF) ++pos;  // payloadSize, not examined
    // Steps over the last size byte even when the data has ended, so pos can reach length + 1. The
    // next line therefore compares before it subtracts, which keeps the unsigned difference from
    // wrapping.
    ++pos;
    if (length < pos || length - pos < 17) return kPrivateSeiNotFound;
    if (std::memcmp(nal + pos, kPrivateSeiUuid, 16) != 0) return kPrivateSeiNotFound;
    return nal[pos + 16];
}

}  // namespace zx
