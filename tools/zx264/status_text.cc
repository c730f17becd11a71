/*
 * Builds the text for failures and for stream formats out of constant tables and switches, with no
 * state kept between calls. The failure side is layered: one function words a bare status code,
 * and a second starts from that wording and appends a reason or a position when the failure place
 * belongs to the same status. The format side passes one small struct along: it is filled from the
 * head of an SPS, then either tested against what can be decoded or turned into words. Codes and
 * values without a wording of their own still give usable text, mostly with the number in it.
 */
#include "tools/zx264/status_text.h"

#include "base/status.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"
#include "decoder/component/decompressor.h"
#include "decoder/component/fork_road.h"
#include "decoder/output.h"

namespace zxhost {

namespace {

struct Meaning {
    int32_t status;
    const char* text;
};
// Looked up by value, so the order of the rows matters only if two of them share a status. A code
// added to the library needs a row here, or it is reported as an unknown failure.
constexpr Meaning kMeanings[] = {
    {0, "success"},
    {zx::ToInt(zx::Status::kGeneral), "failure"},
    {zx::ToInt(zx::Status::kParam), "bad parameter"},
    {zx::ToInt(zx::Status::kSliceOverrun), "slice data runs past its picture"},
    {zx::ToInt(zx::Status::kNoFirstPicture), "waiting for a first IDR or I picture"},
    {zx::ToInt(zx::Status::kNoMemory), "out of memory"},
    {zx::ToInt(zx::Status::kUnsupported), "not supported"},
    {zx::ToInt(zx::Status::kBadData), "bad data"},
    {zx::ToInt(zx::Status::kInconsistent), "inconsistent data"},
    {zx::ToInt(zx::Status::kViewTooLarge), "a picture too large for its row tables"},
    {zx::ToInt(zx::Status::kSkipPastFrame), "a skip run past the end of the picture"},
    {zx::ToInt(zx::Status::kInternal), "an internal failure"},
    {zx::kStatusPictureSuppressed, "picture suppressed"},
    {zx::kStatusHelperEnded, "the decode helper ended"},
    {zx::kStatusHelperSilent, "the decode helper answered nothing"},
    {zx::kStatusPictureMissing, "no decoded picture of that frame"},
    {zx::kStatusOddFieldId, "a second field drawn by its own frame id"},
    // The out-of-process road's draw: the helper has no picture for the frame.
    {zx::kStatusFieldFrameRefused, "no picture for the frame (its decode failed or was given up)"},
    {zx::kStatusNoScratch, "out of memory for the picture's conversion"},
};

}  // namespace

std::string StatusText(int32_t status) {
    const char* meaning = "an unknown failure";
    // The scan does not stop at a match, so with duplicate codes the last row would win. With no
    // match the initial text stays, and the number in the result still identifies the code.
    for (const Meaning& m : kMeanings)
        if (m.status == status) meaning = m.text;
    return "status " + std::to_string(status) + ", " + meaning;
}

namespace {

// Takes the nal_unit_type number. Only 1, 2 and 5 have words; any other type, such as 20, comes
// out as "a NAL unit of type 20".
std::string SliceKind(uint8_t nalType) {
    switch (nalType) {
        case 1:
            return "a non-IDR slice";
        case 2:
            return "a slice data partition";
        case 5:
            return "an IDR slice";
        default:
            return "a NAL unit of type " + std::to_string(nalType);
    }
}

// Why the decoder refused a picture outside its slices' data.
const char* RefusalText(zx::PictureRefusal why) {
    using R = zx::PictureRefusal;
    // There is no default case: kNone, and any number that matches no enumerator, reach the null
    // return, which the caller must test before appending it.
    switch (why) {
        case R::kNoFreePicture:
            return "the picture could not be started: no free picture in the picture pool";
        case R::kStoreFull:
            return "the picture could not be started: the reference store is full";
        case R::kOrderCountType:
            return "the picture could not be started: its picture order count type has no rule";
        case R::kNoReferences:
            return "the picture could not be started: no reference list can be built for it";
        case R::kNoOutputPlane:
            return "the picture could not be started: its first field's output plane is gone";
        case R::kNoPictureStarted:
            return "no picture was started: no slice of the sample starts one";
        case R::kFieldOfPairMissing:
            return "a field of the pair was not started";
        case R::kSlicesOverlap:
            return "its slices cover more macroblocks than the picture has";
        case R::kNoSlices:
            return "the sample holds no slice to decode";
        case R::kEmptySample:
            return "the sample is empty or its framing unknown";
        case R::kMarking:
            return "the picture's reference marking failed";
        case R::kStoreHole:
            return "the picture could not be started: the reference store lost a picture";
        case R::kListModification:
            return "a slice header's reference list modifications are out of range (read "
                   "before the picture started)";
        case R::kRefIdxCount:
            return "a slice header asks for more reference indices than a list holds (read "
                   "before the picture started)";
        case R::kWeightTable:
            return "a slice header's weight table is out of range (read before the picture "
                   "started)";
        case R::kSeiSequence:
            return "an SEI message of the sample needs a sequence parameter set that is not "
                   "stored";
        case R::kSeiPayload:
            return "an SEI message of the sample reads past its payload";
        case R::kSampleUnits:
            return "the sample cannot be cut into NAL units (a length past its end, or more "
                   "units than its size allows)";
        case R::kNone:
            break;
    }
    return nullptr;
}

}  // namespace

std::string FailureText(int32_t status, const zx::SliceFailurePlace& place) {
    std::string text = StatusText(status);
    // Only the general status leaves the cause open; the others already name it. The second test
    // keeps a place recorded for a different status from being attached to this one.
    if (status != zx::ToInt(zx::Status::kGeneral) || place.status != status) return text;
    // Tested before the slice fields, because a refusal is explained by its reason alone and the
    // slice position is not used for it.
    if (place.refusal) {
        const char* why = RefusalText(static_cast<zx::PictureRefusal>(place.refusal));
        return why ? text + ": " + why : text;
    }
    // A negative index means that no slice is to blame, so the fields describing a slice must not
    // be worded.
    if (place.sliceIndex < 0) return text + " in the concealment after the picture's last slice";
    // Indexed by place.structure; a value above 2 is worded as "picture" instead of reading past
    // the array.
    static const char* const kStructure[] = {"picture", "top field", "bottom field"};
    // The index counts from 0 and the text from 1. The parenthesis opened here is closed by both
    // returns below, giving for example ": slice 1 of the picture (an IDR slice from macroblock 0)
    // stopped making sense at macroblock 37".
    text += ": slice " + std::to_string(place.sliceIndex + 1) + " of the " +
            kStructure[place.structure <= 2 ? place.structure : 0] + " (" +
            SliceKind(place.nalType);
    // A negative first macroblock means the header gave no position, so neither macroblock number
    // is printed.
    if (place.firstMb < 0) return text + ", its header unreadable)";
    text += " from macroblock " + std::to_string(place.firstMb) + ")";
    return text + " stopped making sense at macroblock " + std::to_string(place.stopMb);
}

bool ReadSpsFormat(const uint8_t* nal, size_t size, SpsFormat* out) {
    // The low five bits of the header byte are the NAL unit type, 7 for an SPS: 0x67 & 0x1F is 7.
    // Four bytes hold the header, profile, constraint flags and level.
    if (!nal || size < 4 || (nal[0] & 0x1F) != 7) return false;
    zx::BitReader r;
    // 64 bytes are enough: the fixed fields take at most 34 bits and the four Exp-Golomb codes at
    // most 63 each, 286 of 512 bits. Capping before the cast also keeps a large size from being
    // truncated.
    zx::BitReaderInit(nal, static_cast<uint32_t>(size < 64 ? size : 64), &r);
    zx::BitCursor c = zx::OpenCursor(r);
    // Filled locally, so that *out is left untouched when the read fails.
    SpsFormat f;
    (void)zx::ReadBits(c, 8);
    f.profile = static_cast<int32_t>(zx::ReadBits(c, 8));
    (void)zx::ReadFlag(c);
    // The flags are read strictly in bit order; those not kept are still consumed, or every later
    // field would be misaligned.
    f.constraintSet1 = zx::ReadFlag(c);
    (void)zx::ReadFlag(c);
    f.constraintSet3 = zx::ReadFlag(c);
    (void)zx::ReadBits(c, 12);  // the other constraint flags and level_idc
    (void)zx::ReadUe(c);        // seq_parameter_set_id
    // Other profiles do not carry these fields, so the struct's defaults stand: 4:2:0, 8-bit, not
    // lossless.
    if (zx::IsHighProfile(f.profile)) {
        f.chromaFormat = zx::ReadUe(c);
        // This flag is in the stream only for 4:4:4. Reading it for another format would shift the
        // depths by one bit.
        if (f.chromaFormat == 3) f.separatePlanes = zx::ReadFlag(c);
        // The stream codes the depth less 8, so a coded 2 means 10-bit.
        f.lumaDepth = 8 + zx::ReadUe(c);
        f.chromaDepth = 8 + zx::ReadUe(c);
        f.lossless = zx::ReadFlag(c);
    }
    // One check after the last read covers them all, and it must come before the result is handed
    // out.
    if (zx::CursorOverrun(c)) return false;
    *out = f;
    return true;
}

bool SpsFormatSupported(const SpsFormat& f) {
    // The profile is not consulted: a High 10 stream that is really 8-bit 4:2:0 passes. The chroma
    // depth must be 8 even for monochrome.
    return f.chromaFormat <= 1 && f.lumaDepth == 8 && f.chromaDepth == 8 && !f.lossless;
}

namespace {

// The constraint flags matter only where they split a profile: set 1 for 66, set 3 for 110, 122
// and 244.
std::string ProfileName(const SpsFormat& f) {
    switch (f.profile) {
        case 66:
            return f.constraintSet1 ? "Constrained Baseline" : "Baseline";
        case 77:
            return "Main";
        case 88:
            return "Extended";
        case 100:
            return "High";
        case 110:
            return f.constraintSet3 ? "High 10 Intra" : "High 10";
        case 122:
            return f.constraintSet3 ? "High 4:2:2 Intra" : "High 4:2:2";
        case 244:
            return f.constraintSet3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
        case 44:
            return "CAVLC 4:4:4 Intra";
        case 83:
            return "Scalable Baseline";
        case 86:
            return "Scalable High";
        case 118:
            return "Multiview High";
        case 128:
            return "Stereo High";
        case 134:
            return "MFC High";
        case 135:
            return "MFC Depth High";
        case 138:
            return "Multiview Depth High";
        case 139:
            return "Enhanced Multiview Depth High";
        case 144:
            return "High 4:4:4";
        default:
            return "unknown";
    }
}

}  // namespace

std::string DescribeSpsFormat(const SpsFormat& f) {
    static const char* const kChroma[] = {"monochrome", "4:2:0", "4:2:2", "4:4:4"};
    // The chroma format comes straight from the stream and may exceed 3, so it is checked before
    // indexing and otherwise printed as a number.
    std::string s = ProfileName(f) + " profile (" + std::to_string(f.profile) + "), " +
                    (f.chromaFormat <= 3 ? kChroma[f.chromaFormat]
                                         : "chroma format " + std::to_string(f.chromaFormat));
    if (f.separatePlanes) s += " in separate planes";
    s += ", " + std::to_string(f.lumaDepth) + "-bit";
    // Continues the "-bit" just written: depths 10 and 8 read ", 10-bit luma, 8-bit chroma".
    // Monochrome has no chroma samples, so its chroma depth is left out.
    if (f.chromaDepth != f.lumaDepth && f.chromaFormat != 0)
        s += " luma, " + std::to_string(f.chromaDepth) + "-bit chroma";
    if (f.lossless) s += ", lossless";
    return s;
}

}  // namespace zxhost
