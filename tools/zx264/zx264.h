// zx264: decoding and encoding H.264 Annex B streams, the one header a program needs.
//
// A decode session takes the bytes of an Annex B byte stream in pieces of any size, as they
// arrive from a file, a pipe or a network, finds the access units in them itself and gives
// back the decoded pictures in display order as 8-bit 4:2:0 planes (I420), cropped to the
// display rectangle. An SPS that changes the picture size mid-stream gets a new decoder: the
// pictures before it come out first, those after it at their own size.
//
//   zx264::DecodeSession* s = nullptr;
//   if (zx264::DecodeSessionOpen(zx264::DecodeSettings{}, &s) != 0) ...;
//   while (more input) {
//       zx264::DecodeSessionSend(s, bytes, size);
//       zx264::DecodedPicture p;
//       while (zx264::DecodeSessionReceive(s, &p)) use(p);
//   }
//   zx264::DecodeSessionFlush(s);  // the end of the stream
//   while (zx264::DecodeSessionReceive(s, &p)) use(p);
//   zx264::DecodeSessionClose(s);
//
// Status codes are the library's: 0 is success, a negative code a failure, whose meaning
// StatusText gives. A damaged access unit does not end the session: its picture comes out
// concealed with the failure as its status (or not at all when nothing of it could be
// decoded), and decoding goes on with the next one (unless the settings ask to stop at the
// first failure). A session is used from one thread at a time; it runs worker threads of its
// own, and calls the report callback from the thread that called it.
//
// An encode session takes pictures as 8-bit 4:2:0 planes (I420), one at a time in display
// order, and gives back the stream as access units of Annex B bytes in decoding order, each with
// its picture's type; the first carries the sequence and picture parameter sets ahead of it, so
// the units written one after another are the stream. It codes as `zxhost encode --road
// library` does with the same settings.
//
//   zx264::EncodeSettings settings;
//   settings.width = 352; settings.height = 288; settings.qp = 26;
//   zx264::EncodeSession* e = nullptr;
//   if (zx264::EncodeSessionOpen(settings, &e) != 0) ...;
//   for (each picture) {
//       zx264::EncodeSessionSend(e, &picture);
//       zx264::EncodedUnit u;
//       while (zx264::EncodeSessionReceive(e, &u)) write(u.data, u.size);
//   }
//   zx264::EncodeSessionFlush(e);  // codes the pictures the encoder still holds
//   while (zx264::EncodeSessionReceive(e, &u)) write(u.data, u.size);
//   zx264::EncodeSessionClose(e);
//
// Link zx264::zx264 (CMake: find_package(zx264)) or `pkg-config --cflags --libs zx264`. The
// header is C++17: a program may be built as C++17 or later.
#pragma once

#if __cplusplus < 201703L
#error "zx264.h needs C++17 or later"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// ZX264_VERSION_MAJOR, _MINOR, _PATCH, ZX264_VERSION ("1.0.0") and ZX264_VERSION_NUMBER: the
// version of this header.
#include "zx264_version.h"

namespace zx264 {

// No timestamp: what DecodeSessionSend and EncodePicture's default give.
inline constexpr int64_t kNoTimestamp = INT64_MIN;

// How the pictures are decoded. Every road gives the same pictures; they differ in speed.
enum class DecodeRoad : uint8_t {
    kDefault,     // the fastest for the thread count
    kPipeline,    // one picture at a time, single-slice pictures on a row pipeline
    kSlices,      // one picture at a time, slices in parallel
    kMpt,         // several pictures in flight (`slots`)
    kMptGeneral,  // several pictures in flight, through the general slice decoders
};

// The form the pictures are received in.
enum class PictureForm : uint8_t {
    kI420,  // three planes, Y, Cb and Cr
    // The packed 4:2:2 frame the decoder draws ('2vuy': Cb Y0 Cr Y1 bytes), cropped, in planes[0]
    // with its stride; the chroma of each 4:2:0 row stands on two rows
    k2vuy,
    kNone,  // no samples, the size and status alone (to count or time a decode)
};

// What a report line tells (see DecodeSettings::report).
enum class DecodeReport : uint8_t {
    kNote,         // a new coding format, a reference picture missing, a prediction from a
                   // refused picture, what a picture met that is not a failure (see
                   // DecodedPicture)
    kUnitFailed,   // an access unit failed: its number and why (a feature the decoder does not
                   // take is named)
    kPictureLost,  // a picture due was not output
    kStopped,      // stopAtFailure: the session stopped at the failure just reported
    kFatal,        // the stream cannot be decoded at all: the session has stopped
};

struct DecodeSettings {
    int32_t threads = 0;  // worker threads: 0, one per processor
    DecodeRoad road = DecodeRoad::kDefault;
    int32_t slots = 4;  // pictures in flight of kMpt and kMptGeneral, 1 to 16
    // Decode in a helper process (DecodeHelperPath) through the decompressor component, one
    // picture at a time: a crash of the decoder cannot take the program down. Road kDefault,
    // kPipeline or kSlices.
    bool outOfProcess = false;
    bool stopAtFailure = false;  // stop at the first access unit or picture that fails
    PictureForm form = PictureForm::kI420;
    // Called with each line of what the session meets ("access unit 5: status -8969, bad
    // data"), during DecodeSessionReceive or DecodeSessionStop, in order with the pictures.
    std::function<void(DecodeReport, const std::string&)> report;
};

// A decoded picture. Its planes belong to the session and stay valid until the next call of
// DecodeSessionReceive or DecodeSessionClose.
struct DecodedPicture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr (see PictureForm)
    int32_t strides[3] = {0, 0, 0};                          // bytes from one row to the next
    int32_t width = 0;       // of the display rectangle (the Y plane); chroma planes are half,
    int32_t height = 0;      // rounded up
    int32_t codedWidth = 0;  // the decoded picture the rectangle was cropped from
    int32_t codedHeight = 0;
    int32_t cropLeft = 0;  // where the display rectangle starts in it
    int32_t cropTop = 0;
    uint32_t sarWidth = 0;  // sample aspect ratio the stream states; 0:0 when it states none
    uint32_t sarHeight = 0;
    uint64_t number = 0;      // in display order, from 1
    uint64_t accessUnit = 0;  // the access unit (or field pair) it was decoded from, from 1
    bool fieldPair = false;   // made of two field pictures
    int32_t status = 0;       // 0, or the failure its access unit met (the picture is concealed)
    // The sequence parameter set it was decoded under (emulation prevention removed), for what
    // the samples do not say: timing, field coding, chroma siting.
    const uint8_t* sps = nullptr;
    size_t spsSize = 0;
    // An intra prediction mode of the picture reads samples that are not available to it (a
    // damaged stream): those samples were substituted, alike on every road; not a failure.
    bool withheldIntra = false;
    // Macroblocks that no slice covered (the slices that held them lost, say), concealed from
    // an earlier picture or grey; 0 in a picture whose access unit failed (its status says it
    // is concealed). Not a failure.
    uint32_t concealedMacroblocks = 0;
    // One field shown without its other field (lost, or never in the stream), its lines
    // doubled. Not a failure.
    bool loneField = false;
    // The timestamp sent with its access unit (a field pair: with its first field's), or
    // kNoTimestamp (see DecodeSessionSendTimed).
    int64_t timestamp = kNoTimestamp;
};

struct DecodeSession;

// Opens a session; 0, or a failure code with *out left null: settings out of range (-50), or
// outOfProcess when DecodeHelperPath names no executable (-1).
int32_t DecodeSessionOpen(const DecodeSettings& settings, DecodeSession** out);
// Gives the session the next bytes of the stream (any amount, copied). 0, or a failure code:
// the session has been flushed or has stopped.
int32_t DecodeSessionSend(DecodeSession* s, const uint8_t* data, size_t size);
// DecodeSessionSend with a timestamp of the caller's (any value but kNoTimestamp, in any time
// base), given back with the pictures: an access unit takes the timestamp of the call whose
// bytes hold the first byte of its first NAL unit (the byte after the start code), and the
// picture decoded from it carries that timestamp, in display order. A unit that starts in the
// bytes of DecodeSessionSend has kNoTimestamp. Timestamps of pictures that are not output are
// not seen; the pictures after them keep their own. A caller that sends each access unit of a
// container's packets with its packet's presentation timestamp gets them back in display order.
int32_t DecodeSessionSendTimed(DecodeSession* s, const uint8_t* data, size_t size,
                               int64_t timestamp);
// The stream has ended: the last access unit is complete and every picture still held is due.
void DecodeSessionFlush(DecodeSession* s);
// The next picture in display order, decoding as much of what was sent as it takes; false
// when none is due yet (send more, or flush) or, after a flush or a stop, none is left.
bool DecodeSessionReceive(DecodeSession* s, DecodedPicture* out);
// Stops decoding now (an interrupt, a failed write): no further picture comes out, the
// pictures in hand are finished and what they met is reported and counted.
void DecodeSessionStop(DecodeSession* s);
// Ends the session (null is ignored); pictures not received are dropped.
void DecodeSessionClose(DecodeSession* s);

// What the session met so far (all of it once Receive has returned false after a flush, or
// after a stop).
struct DecodeCounts {
    uint64_t accessUnits = 0;            // cut from the stream
    uint64_t failedAccessUnits = 0;      // decoded with a failure, or not decoded
    uint64_t firstFailedAccessUnit = 0;  // the lowest-numbered of them, from 1
    int32_t firstFailure = 0;            // its status, 0 if none
    std::string firstFailureText;        // what it was, in words
    uint64_t pictures = 0;               // received
    uint64_t lostPictures = 0;           // due but not output
    uint64_t withheldIntraPictures = 0;  // received with withheldIntra
    uint64_t concealedPictures = 0;      // received with concealedMacroblocks
    uint64_t loneFields = 0;             // received with loneField
    uint64_t firstLostPicture = 0;       // the access unit of the lowest-numbered of them
    std::string firstLostText;
    uint64_t afterRefused = 0;  // pictures that may predict from one with a refused feature
    int32_t width = 0;          // the display size of the last coding format (0 before any)
    int32_t height = 0;
    bool started = false;  // a decoder was made for the stream
    bool stopped = false;  // stopped at a failure (stopAtFailure) or at a fatal report
    // The fatal report's status and line (no decoder for the stream, its helper not started, no
    // SPS); 0 and empty without one. The access unit it stopped at counts as failed.
    int32_t fatalStatus = 0;
    std::string fatalText;
    // How the pictures were decoded (for profiling): slices on the row pipeline, pictures of
    // several slices on the row team, slices on the macroblock loops, macroblock pairs decoded
    // in wait mode, pair pictures started before their references completed, field pictures
    // whose other field was looked for among other access units.
    uint64_t pipelineRuns = 0, teamPictures = 0, loopSlices = 0, waitPairs = 0, earlyPairs = 0,
             crossSampleFields = 0;
};
DecodeCounts DecodeSessionCounts(const DecodeSession* s);

// What an encode session codes. Every number left at -1 is the encoder's default.
struct EncodeSettings {
    int32_t width = 0;  // of the pictures sent: positive and even
    int32_t height = 0;
    uint32_t fpsNum = 25;  // the frame rate, fpsNum / fpsDen pictures a second
    uint32_t fpsDen = 1;
    uint32_t sarWidth = 0;   // the sample aspect ratio the stream states: both positive, or 0:0
    uint32_t sarHeight = 0;  // for none
    bool fullRange = false;  // the samples use the full 0-255 range
    int32_t qp = -1;         // the quantiser of a constant-QP encode, 0 to 51
    int64_t bitrate = -1;    // bits per second: the rate control aims at it
    uint64_t frames = 0;     // with a bit rate, how many pictures will be sent, when known
    int32_t keyint = -1;     // the most pictures from one IDR picture to the next
    int32_t bframes = -1;    // B pictures between reference pictures
    int32_t refs = -1;       // reference frames
    bool cabac = false;      // CABAC entropy coding (else CAVLC)
    bool high = false;       // High profile with the 8x8 transform
    int32_t slices = -1;     // slices a picture
    int32_t threads = -1;    // worker threads
    std::string params;      // further option words of the encoder, as zxhost encode --params
};

// A picture to encode: 8-bit planes of the session's size, chroma at half size each way.
struct EncodePicture {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
    int32_t strides[3] = {0, 0, 0};                          // bytes from one row to the next
    // When it is shown, in any time base: above the last picture's (with field coding, at least
    // 2 above, as each field needs a decode timestamp of its own) and within +-2^61.
    // kNoTimestamp numbers the pictures by the frame rate: 0 for the first, then the last
    // picture's timestamp plus 1 (plus 2 with field coding, in field periods).
    int64_t timestamp = kNoTimestamp;
};

enum class PictureType : uint8_t { kI, kP, kB };

// One access unit of the stream. Its bytes belong to the session and stay valid until the next
// call of EncodeSessionReceive or EncodeSessionClose.
struct EncodedUnit {
    const uint8_t* data = nullptr;  // Annex B: each NAL unit behind a start code
    size_t size = 0;
    bool parameterSets = false;  // the unit begins with the SPS and the PPS (the first one)
    bool picture = false;        // it codes a picture: the fields below describe it
    PictureType type = PictureType::kI;
    bool idr = false;
    bool reference = false;  // other pictures may predict from it
    int32_t qp = 0;
    uint32_t frame = 0;  // the picture's number in display order, from 0 (fields: two a frame)
    int32_t poc = 0;     // its picture order count
    // Its picture's timestamp (both fields of a frame: the frame's), and when it is to be decoded:
    // never above the timestamp, and rising strictly from one unit to the next. Unit k (from 0)
    // is decoded at the timestamp of picture k - d in display order, d the most the pictures are
    // reordered (the B pictures between reference pictures); units before the d-th at that of
    // picture k less the span of pictures 0 to d. With field coding each field counts as a
    // picture, the second of a frame halfway to the next frame, and d is 2b + 1 for b B
    // pictures. A unit is received once its decode timestamp is known: with B pictures, after
    // about d pictures more have been sent, or after the flush. A unit that codes no picture
    // has kNoTimestamp for both.
    int64_t timestamp = kNoTimestamp;
    int64_t decodeTimestamp = kNoTimestamp;
};

struct EncodeSession;

// Opens a session; 0, or a failure code with *out left null: settings out of range, option
// words refused, or no encoder for them (*why, when given, says which in words).
int32_t EncodeSessionOpen(const EncodeSettings& settings, EncodeSession** out,
                          std::string* why = nullptr);
// Gives the session the next picture (copied). 0, or a failure code: the session has been
// flushed, the picture lacks a plane, a stride is below the plane's width or its timestamp is
// out of order or range, or the encoder failed (the session takes no more pictures then).
int32_t EncodeSessionSend(EncodeSession* s, const EncodePicture& picture);
// No picture follows: the last one and every picture the encoder holds are coded. 0, or the
// encoder's failure code.
int32_t EncodeSessionFlush(EncodeSession* s);
// The next access unit of the stream; false when none is ready (send more, or flush) or, after
// a flush, none is left.
bool EncodeSessionReceive(EncodeSession* s, EncodedUnit* out);
// Ends the session (null is ignored); units not received are dropped.
void EncodeSessionClose(EncodeSession* s);

// The helper program the library's out-of-process decoding starts (that of the decompressor
// component and of zxhost decode --fork): the one beside a program installed under the
// library's prefix, else the one under the prefix the library was installed to (found at, for
// a CMake build), fixed when the program is built and never taken from the environment.
const char* DecodeHelperPath();

// The version of the library linked, which may be newer than the header's: "1.0.0", and as
// ZX264_VERSION_NUMBER gives it.
const char* Version();
uint32_t VersionNumber();

// "status -8969, bad data": a status code and what it means.
std::string StatusText(int32_t status);

}  // namespace zx264
