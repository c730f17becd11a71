// The decoder's roads and what they keep in flight.
#include "tools/zx264/decode_roads.h"

#include <algorithm>
#include <memory>

#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"
#include "tools/zx264/status_text.h"

namespace zxhost {

// Chooses how the decoder runs and how many pictures it keeps in flight, and explains a failed
// creation. DefaultRoad fills in only an unset road; one that ParseRoad read from text passes
// through unchanged. FrameMbsOf measures the picture from its SPS, and SlotsForPicture uses that
// size to pick between the two slot counts.
DecodeOptions DefaultRoad(const DecodeOptions& options, int32_t processors) {
    DecodeOptions o = options;
    if (o.road != Road::kDefault) return o;
    const int32_t threads = o.threads > 0 ? o.threads : processors;
    if (o.fork) {
        o.road = Road::kPipeline;
    } else {
        o.road = Road::kMpt;
        o.slots = threads <= 1   ? kOneThreadSlots
                  : threads == 2 ? kTwoThreadSlots
                                 : std::min(threads + 1, kDefaultRoadSlots);
        if (threads > 2) o.smallPictureSlots = std::min(threads + 1, kSmallPictureSlots);
    }
    return o;
}

int32_t SlotsForPicture(const DecodeOptions& options, uint32_t frameMbs) {
    // A size of 0 means the SPS could not be read, so it counts as not small and gets the general
    // slot count.
    const bool small = frameMbs > 0 && frameMbs <= kSmallPictureMbs;
    return small && options.smallPictureSlots > 0 ? options.smallPictureSlots : options.slots;
}

std::string CreationFailure(const std::string& what, const std::vector<uint8_t>& sps) {
    std::string why = what;
    SpsFormat f;
    // The reason is added only when the SPS can be read and its format is the obstacle; otherwise
    // the text stays as given.
    if (ReadSpsFormat(sps.data(), sps.size(), &f) && !SpsFormatSupported(f)) {
        why += "; the stream is " + DescribeSpsFormat(f) +
               ", and the decoder takes 8-bit 4:2:0 and monochrome streams that are not lossless";
    }
    return why;
}

uint32_t FrameMbsOf(const std::vector<uint8_t>& sps) {
    auto record = std::make_unique<zx::SpsRecord>();
    zx::BitReader reader;
    zx::BitReaderInit(sps.data(), static_cast<uint32_t>(sps.size()), &reader);
    if (sps.empty() || zx::ParseSps(&reader, record.get()) != zx::Status::kOk) return 0;
    // Without frame_mbs_only_flag the height counts field units, hence the doubling: 120 wide by
    // 34 units gives 120 * 34 * 2 = 8160 macroblocks.
    return static_cast<uint32_t>(record->pic_width_in_mbs_minus1 + 1) *
           static_cast<uint32_t>(record->pic_height_in_map_units_minus1 + 1) *
           (record->frame_mbs_only_flag ? 1u : 2u);
}

bool ParseRoad(const char* text, Road* road, int32_t* slots) {
    const std::string t = text;
    const size_t colon = t.find(':');
    const std::string name = t.substr(0, colon);
    if (name == "slices" || name == "pipeline") {
        *road = name == "slices" ? Road::kSlices : Road::kPipeline;
        return colon == std::string::npos;
    }
    if (name != "mpt" && name != "mpt-general") return false;
    int32_t n = 4;
    if (colon != std::string::npos) {
        const std::string digits = t.substr(colon + 1);
        // Two digits at most keep n below 100, so it cannot overflow; "mpt:16" passes and "mpt:17"
        // fails the range check.
        if (digits.empty() || digits.size() > 2) return false;
        n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > 16) return false;
    }
    *road = name == "mpt" ? Road::kMpt : Road::kMptGeneral;
    *slots = n;
    return true;
}

}  // namespace zxhost
