// zxhost's demuxer: an Annex B byte stream, fed in chunks of any size as it arrives, cut into
// the samples a host hands to the decoder (one access unit, or both fields of a frame), each
// with its place in display order; and the display queue that says which decoded picture is
// due next. Memory stays bounded by the largest sample, whatever the stream's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace zx {
struct ParameterSetStore;
struct SliceHeader;
struct DpbState;
}  // namespace zx

namespace zxhost {

// The largest sample accepted: a sample (or a single NAL unit) past it is refused whole and
// its bytes are dropped as they arrive.
inline constexpr size_t kMaxSampleBytes = size_t{32} << 20;

// A NAL unit: offset of its header byte and its length, trailing zero bytes excluded.
struct NalSpan {
    size_t start;
    size_t size;
};

// The first picture of a sample, from the parameter sets and slice headers read so far.
struct SamplePicture {
    bool found = false;  // a slice header of the sample was read
    int64_t period = 0;  // IDR period: the display order restarts at each IDR picture
    int32_t poc = 0;     // the smallest order count of the sample's pictures
    bool field = false;
    bool bottom = false;
    int32_t frameNum = 0;
    // Pictures that may precede this one in decoding order and follow it in display order
    // (num_reorder_frames of its sequence, the level's buffer size when not sent).
    uint32_t reorderDepth = 16;
};

// What the slices of a sample say that the decoder's status alone does not: a feature it does
// not take, what the picture predicts from, and a reference picture missing before it.
struct SampleSlices {
    const char* refusedAs = nullptr;  // "SP slices", "SI slices" or "slice groups"
    bool reference = false;           // nal_ref_idc non-zero
    bool predicted = false;           // P, B or SP slices
    bool idr = false;
    // frame_num jumps past the next one with gaps not allowed: the last reference's frame_num
    // and this picture's (-1 when no jump).
    int32_t missingAfter = -1;
    int32_t missingAt = -1;
};

struct Sample {
    std::vector<uint8_t> bytes;  // start codes included; empty when refused
    std::vector<NalSpan> nals;   // within bytes
    uint64_t offset = 0;         // stream position of the first byte
    uint64_t size = 0;           // bytes in the stream
    bool refused = false;        // larger than the cutter's limit: not to be decoded
    bool fieldPair = false;      // holds field pictures
    SamplePicture picture;
    SampleSlices slices;
    // The stream position of its first NAL unit's header byte, and the timestamp the decode
    // session gives it (INT64_MIN: none).
    uint64_t firstNal = 0;
    int64_t timestamp = INT64_MIN;
    // Set when an SPS of this sample changes the coding format (the coded or cropped picture
    // size, the chroma format or the bit depth) from the SPS before it, as a new image
    // description would: that SPS and the first PPS after it in the sample, emulation
    // prevention removed, for a new decoder.
    std::vector<uint8_t> newFormatSps;
    std::vector<uint8_t> newFormatPps;
    // On the sample that holds the stream's first SPS (its first PPS), that set, emulation
    // prevention removed: what the first decoder is made from once the sample is scheduled.
    std::vector<uint8_t> firstSps;
    std::vector<uint8_t> firstPps;
};

// What tells a slice of one picture from a slice of the next when the next picture's first
// slices are lost: the header fields up to redundant_pic_cnt.
struct SliceIdentity {
    bool reference = false;  // nal_ref_idc non-zero
    bool idr = false;
    bool ppsRead = false;  // ppsId was read
    bool read = false;     // so was every field below (the PPS and its SPS known)
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    bool field = false;
    bool bottom = false;
    uint32_t idrPicId = 0;
    int32_t pocType = 0;
    uint32_t pocLsb = 0;
    int32_t deltaBottom = 0;
    int32_t delta0 = 0;
    int32_t delta1 = 0;
    bool redundant = false;  // redundant_pic_cnt non-zero
};

// Cutting state. New access unit at an AUD, at an SPS, PPS or SEI after a slice, at a slice
// whose first_mb_in_slice is 0 after a slice, or at a primary slice whose identity says another
// picture than the slice before it (another frame_num, PPS, field, order count or IDR id, a
// reference after a non-reference slice or the reverse, an IDR after a non-IDR slice or the
// reverse); a first field's access unit is merged with the
// next when that holds the opposite field of the same frame. Bytes before the first start code
// are ignored, and so are filler-data NAL units: their bytes are dropped as they arrive, so
// that padding costs no memory. A sample holds the stream's bytes of its extent, less those
// of its filler units.
struct SampleCutter {
    SampleCutter();
    ~SampleCutter();
    SampleCutter(const SampleCutter&) = delete;
    SampleCutter& operator=(const SampleCutter&) = delete;

    size_t maxSampleBytes = kMaxSampleBytes;

    // Bytes kept: buffer[0] is stream position bufferBase.
    std::vector<uint8_t> buffer;
    uint64_t bufferBase = 0;
    uint64_t scanned = 0;  // every start code beginning before this position has been seen
    bool finished = false;

    // The NAL unit being received (its header byte position).
    bool nalOpen = false;
    uint64_t nalStart = 0;
    bool nalDropped = false;  // too long: its bytes are dropped until the next start code
    bool nalFiller = false;   // filler data: its bytes are dropped until the next start code

    // The access unit being gathered: its bytes from unitBegin up to stream position
    // unitCopied are in unitBytes (filler units left out), the rest still in the buffer.
    bool unitOpen = false;
    uint64_t unitBegin = 0;
    uint64_t unitCopied = 0;
    uint64_t unitFirstNal = 0;  // the header byte of its first NAL unit
    std::vector<uint8_t> unitBytes;
    bool unitRefused = false;
    bool sliceSeen = false;
    bool firstSliceOfUnit = false;  // the NAL unit just placed is the unit's first slice
    SliceIdentity lastSlice;        // of the unit's last primary slice
    std::vector<NalSpan> unitNals;  // within unitBytes
    SamplePicture unitPicture;
    SampleSlices unitSlices;
    std::vector<uint8_t> unitFormatSps;
    std::vector<uint8_t> unitFormatPps;

    // Order-count analysis, in stream order.
    std::unique_ptr<zx::ParameterSetStore> store;
    std::unique_ptr<zx::SliceHeader> header;
    std::unique_ptr<zx::DpbState> poc;
    int64_t period = 0;
    std::vector<uint8_t> scratch;
    // The frame_num of the last reference picture (-1 before the first IDR), refused ones
    // included; PPS ids whose last PPS was refused for its slice groups.
    int32_t lastRefFrameNum = -1;
    bool gapReported = false;  // a jump after lastRefFrameNum has been reported
    std::vector<bool> sliceGroupPps = std::vector<bool>(256);

    // The first SPS and PPS of the stream, emulation prevention removed, and whether a sample
    // closed has carried each.
    std::vector<uint8_t> firstSps;
    std::vector<uint8_t> firstPps;
    bool firstSpsCarried = false;
    bool firstPpsCarried = false;
    // The coding format of the last SPS (empty before the first).
    std::vector<int32_t> format;

    bool holding = false;  // `held` is a first field waiting for its partner
    Sample held;
    std::deque<Sample> ready;
};

// Appends the next bytes of the stream.
void CutterPush(SampleCutter* c, const uint8_t* data, size_t size);
// The stream has ended: the last unit is complete.
void CutterFinish(SampleCutter* c);
// Takes the next complete sample; false when none is complete yet.
bool CutterNext(SampleCutter* c, Sample* out);
// Bytes the cutter holds, samples not yet taken included.
size_t CutterHeldBytes(const SampleCutter& c);

// Pictures not yet shown, in display order by IDR period, then order count, then decoding
// order: those decoded and those cut but not yet decoded. The first is due once it is decoded
// and a later period has begun, or more pictures are known than may be reordered around it
// (then no picture still to come can precede it in a stream that keeps its reorder limit), or
// no picture is still to come.
struct DisplayEntry {
    int64_t period;
    int32_t poc;
    uint64_t decodeIndex;
    uint32_t frameId;
    bool fieldPair;
    bool decoded;
    int64_t timestamp;  // the sample's
};
struct DisplayQueue {
    std::vector<DisplayEntry> entries;
    uint32_t reorderDepth = 16;  // of the last picture added
    bool complete = false;       // every picture of the stream has been added
};
// A picture cut, in decoding order; samples without a picture are ignored.
void DisplayQueueAdd(DisplayQueue* q, const Sample& s, uint64_t decodeIndex, uint32_t frameId);
void DisplayQueueDecoded(DisplayQueue* q, uint64_t decodeIndex);
// The next picture due, or with `flush` the first decoded one in display order.
bool DisplayQueuePop(DisplayQueue* q, bool flush, DisplayEntry* out);

// Samples cut but not yet decoded. A sample goes to the decoder once as many pictures after it
// are known as may come out before it (or the stream has ended), so that each decoded picture
// is shown as soon as it is due; a bounded number of samples and bytes wait (samples without
// a picture count towards the bound: twice the largest reorder depth, and one).
inline constexpr size_t kMaxAheadSamples = 33;
struct DecodeSchedule {
    std::deque<Sample> ahead;
    size_t aheadBytes = 0;
    size_t aheadPictures = 0;
    uint64_t added = 0;  // samples so far; a sample's index is its place among them
    uint64_t nextIndex = 0;
    size_t maxAheadBytes = kMaxSampleBytes;
    DisplayQueue display;
    // The stream's first SPS and PPS, once a sample added has carried them.
    std::vector<uint8_t> firstSps;
    std::vector<uint8_t> firstPps;
};
void ScheduleAdd(DecodeSchedule* d, Sample&& s);
// The next sample to decode and its index (frame id: index + 1); false while it must wait.
bool ScheduleNext(DecodeSchedule* d, bool atEnd, Sample* out, uint64_t* index);
// The same, drawing the samples the cutter has cut into the schedule one at a time, each only
// once no sample already in it is due (the end holds once the cutter has finished and every
// sample is in). Every decision of the schedule and the display queue (what is due, which
// picture comes next, the reorder depth, the first parameter sets) is then made on the same
// samples as when each sample arrives alone, however many the reads delivered at once: the
// decoding and display order follow from the stream's bytes only. Between two calls the caller
// marks the sample taken as decoded and takes the pictures that fall due. `cut`, when given, sees
// each sample as it leaves the cutter, in stream order (the decode session stamps it there).
bool ScheduleTake(DecodeSchedule* d, SampleCutter* c, Sample* out, uint64_t* index,
                  void (*cut)(void* context, Sample* sample) = nullptr, void* context = nullptr);

// A whole stream in memory cut as above: each sample's extent and the sample index of each
// picture in display order.
struct CutStream {
    std::vector<std::pair<uint64_t, uint64_t>> samples;  // [begin, end)
    // Of each sample: it holds field pictures.
    std::vector<bool> fieldPair;
    std::vector<size_t> displayOrder;
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
};
CutStream CutWholeStream(const uint8_t* bytes, size_t size);

}  // namespace zxhost
