// How zxhost and the decode session run the decoder: the roads, the pictures each keeps in
// flight, and the decode options they are chosen from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zx264/picture_files.h"

namespace zxhost {

// How the decoder is run.
enum class Road : uint8_t {
    kDefault,     // the fastest exact road for the thread count (DefaultRoad)
    kPipeline,    // one picture at a time, single-slice pictures on the row pipeline
    kSlices,      // one picture at a time, every slice on the slice decoders
    kMpt,         // several pictures in flight, slices through the macroblock loops
    kMptGeneral,  // several pictures in flight, slices through the general slice decoders
};

struct DecodeOptions {
    std::string input;                        // "-": standard input
    std::string output;                       // empty: none; "-": standard output
    PictureFile format = PictureFile::k2vuy;  // the command line takes it from the name
    bool discardOutput = false;  // the output discards what it is given: nothing is written
    bool verbose = false;        // the summary also counts the roads the pictures took
    int32_t threads = 0;
    bool plainKernels = false;
    bool md5 = false;       // on standard output, or standard error when the pictures go there
    bool failFast = false;  // stop at the first access unit or picture that fails
    bool fork = false;      // decode in a helper process through the component's fork road
    Road road = Road::kDefault;
    int32_t slots = 4;  // pictures in flight on the multi-picture roads, 1 to 16
    // The default road's pictures in flight for frames of at most kSmallPictureMbs
    // macroblocks (0: slots whatever the size).
    int32_t smallPictureSlots = 0;
};

// Pictures in flight of the default road above two threads, at most: each costs a
// picture's memory (two, with the one due while later ones are decoded); beyond about twelve
// the memory grows past what the slots gain on camera content.
inline constexpr int32_t kDefaultRoadSlots = 12;

// Frames of at most this many macroblocks (1280x720) cost little enough memory that the
// default road keeps a picture in flight per thread and one more up to kSmallPictureSlots: a
// picture of few rows leaves each slot waiting on its reference's rows longer, so more slots
// help there.
inline constexpr uint32_t kSmallPictureMbs = 3600;
inline constexpr int32_t kSmallPictureSlots = 16;

// Pictures in flight of the default road at two threads: with two, one slot often waits for
// the other's rows and a processor idles; a third keeps both busy.
inline constexpr int32_t kTwoThreadSlots = 3;

// Pictures in flight of the default road at one thread: two, on the two threads the row
// pipeline would take. A picture per thread shares only its finished reference rows with the
// other thread, where the pipeline hands every macroblock's record from one processor to the
// other, and on camera content it takes less CPU time and less wall time.
inline constexpr int32_t kOneThreadSlots = 2;

// The road kDefault stands for at a thread count (0: one per active processor, `processors`):
// the macroblock loops with kOneThreadSlots pictures in flight at one thread (two threads, as
// the row pipeline takes there), kTwoThreadSlots at two and one more than threads above, up to
// kDefaultRoadSlots. The slot beyond the thread count decodes while the calling thread draws
// the oldest picture (its conversion to the output format is most of the calling thread's
// work on cheap pictures) and starts the next one: with a slot per thread, the slot that
// decoded the drawn picture idles meanwhile. the row pipeline for the fork road, whose helper
// decodes one picture at a time. Other roads are kept.
DecodeOptions DefaultRoad(const DecodeOptions& options, int32_t processors);

// Pictures in flight of a decoder of frames of frameMbs macroblocks (0: not known).
int32_t SlotsForPicture(const DecodeOptions& options, uint32_t frameMbs);

// One picture at a time (the roads without multi-picture threading; kDefault once resolved).
inline bool SinglePicture(Road r) { return r == Road::kPipeline || r == Road::kSlices; }

// Parses a --road value: "pipeline", "slices", "mpt[:N]" or "mpt-general[:N]" with N 1 to 16.
bool ParseRoad(const char* text, Road* road, int32_t* slots);

// Threading type of the library configuration that keeps several pictures in flight.
inline constexpr int32_t kThreadingMultiPicture = -9999;

// Macroblocks of a frame of the sequence of an SPS (emulation prevention removed; 0 when it
// does not parse).
uint32_t FrameMbsOf(const std::vector<uint8_t>& sps);

// Why no decoder could be made from an SPS: `what`, and the coding format when it is one the
// decoder does not take.
std::string CreationFailure(const std::string& what, const std::vector<uint8_t>& sps);

}  // namespace zxhost
