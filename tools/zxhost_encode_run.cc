/*
 * Turns encoder pictures into planar frames and encoder settings and results into the text that
 * the encode command prints. At the start of a run the settings are formatted from the encoder's
 * parameter block and compared with the flags given, so the user learns which were not kept. At
 * the end, `RateOutcomeOf` fetches the rate control's outcome, and the two printers that take it
 * speak up only when the target was missed or the level's limit passed. `FlagsNotKept` cuts the
 * rate out of the text `Settings` makes, so the wording of the two must change together.
 */
#include "tools/zxhost_encode_run.h"

#include <cmath>
#include <cstring>

#include "encoder/profile_level.h"
#include "tools/zx264/status_text.h"

namespace zxhost {

using zx::Status;

// Writes one picture into `out` as planar Y, Cb, Cr. A field fills only its own rows, so the two
// fields of a frame must be given the same `out`, one after the other, with its contents left
// alone in between.
void PictureToI420(const zx::Picture* picture, uint32_t w, uint32_t h, bool lumaOnly,
                   std::vector<uint8_t>* out) {
    const zx::PictureBuffer& b = picture->pictureBuffer;
    const bool field = picture->fieldFlag != 0;
    // For 16x16 this is 256 luma and 128 chroma bytes, 384 in all. With odd sizes the planes do
    // not fill it: 5x5 gives 37 bytes, of which 25 + 4 + 4 = 33 are written, so the tail needs the
    // grey below.
    const size_t size = size_t{w} * h * 3 / 2;
    // A frame of even size with chroma writes every byte below: it needs no grey first.
    if (!field && !lumaOnly && w % 2 == 0 && h % 2 == 0) {
        out->resize(size);
    } else if (!field || out->size() != size) {
        // A field clears the buffer only when its size is wrong; clearing it each time would wipe
        // out the rows of the field before it.
        out->assign(size, 128);
    }
    // Maps a row of the picture to a row of the frame: a field of parity 1 in a frame of height 4
    // fills rows 1 and 3, while a frame picture fills rows 0 to 3.
    const uint32_t step = field ? 2 : 1, first = field ? b.ownParity : 0;
    uint8_t* y = out->data();
    uint8_t* cb = y + size_t{w} * h;
    uint8_t* cr = cb + size_t{w / 2} * (h / 2);
    for (uint32_t r = 0; r * step + first < h; ++r)
        std::memcpy(y + size_t{r * step + first} * w, b.lumaOrigin + size_t{r} * b.lumaStride, w);
    // The chroma planes keep the value 128 set above, which is neutral grey.
    if (lumaOnly) return;
    for (uint32_t r = 0; r * step + first < h / 2; ++r) {
        // The encoder keeps chroma interleaved, Cb then Cr, in one plane; the loop below splits
        // each pair into the two output planes.
        const uint8_t* c = b.chromaOrigin + size_t{r} * b.chromaStride;
        const size_t row = size_t{r * step + first} * (w / 2);
        for (uint32_t x = 0; x < w / 2; ++x) {
            cb[row + x] = c[2 * x];
            cr[row + x] = c[2 * x + 1];
        }
    }
}

// Hands `status` back, so that a caller can print and leave in one `return Fail(...)`.
int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "zxhost: %s\n", message.c_str());
    return status;
}

// For display only: words are not quoted, so one that holds a space looks like two.
std::string Joined(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// One tab-separated line per picture; the column order is fixed here, so whatever reads the file
// depends on it.
void WriteStatsLine(FILE* f, const zx::FrameCodingResult& r) {
    std::fprintf(f, "%u\t%d\t%u\t%u\t%u\t%d\t%u\t%.4f\t%u\n", r.frameNumber, r.poc, r.sliceType,
                 r.idrFlag, r.reference, r.qp, r.bits, r.psnr, r.bufferSlack);
}

// Describes the block in one line. `FlagsNotKept` finds the rate between "frames/s, " and the next
// ", ", so these separators are more than layout.
std::string Settings(const zx::EncoderParams& p) {
    char text[512];
    std::string rate;
    if (p.rateModel != zx::kRateModelNone) {
        std::snprintf(text, sizeof text, "rate model %u at %.1f kbit/s", p.rateModel,
                      p.bitRate / 1000.0);
    } else if (p.adaptiveQp != 0) {
        // Adaptive QP moves each macroblock from the picture's QP within 12 to 51.
        std::snprintf(text, sizeof text, "QP %d, adaptive",
                      std::max<int32_t>(p.qp, zx::kAdaptiveQpMin));
    } else {
        std::snprintf(text, sizeof text, "QP %u", p.qp);
    }
    // Copied out because `text` is used again for the whole line below.
    rate = text;
    // A thread count of zero or less is shown as "auto".
    std::string threads = p.threadCount > 0 ? std::to_string(p.threadCount) : "auto";
    std::snprintf(text, sizeof text,
                  "%dx%d, %.3f frames/s, %s, %u B pictures, %u references, %s, %u slices, key "
                  "interval %d, profile %u%s%s, %s threads",
                  p.width, p.height, static_cast<double>(p.frameRate), rate.c_str(), p.bFrames,
                  p.refFrames, p.cabac ? "CABAC" : "CAVLC", p.sliceCount, p.keyFrameInterval,
                  // The profile the stream states: luma-only pictures need High, field
                  // pictures Main.
                  p.lumaOnly == 1 && p.profileIdc == 100                        ? 100u
                  : p.fieldCoding != 0 && p.profile == 66 && p.profileIdc == 77 ? 77u
                                                                                : p.profile,
                  p.transform8x8 ? ", 8x8 transform" : "", p.fieldCoding ? ", field pictures" : "",
                  threads.c_str());
    return text;
}

// Lists the flags whose value the parameter block does not hold, or gives an empty string when
// they were kept. A negative number in the options means that the flag was not given, so it is not
// compared.
std::string FlagsNotKept(const EncodeOptions& o, const zx::EncoderParams& p) {
    std::string s;
    const auto check = [&](bool differs, const std::string& flag, const std::string& coded) {
        if (differs) s += (s.empty() ? "" : ", ") + flag + " (it codes " + coded + ")";
    };
    const auto n = [](int32_t v) { return std::to_string(v); };
    // Takes the rate part out of the settings line; 10 is the length of "frames/s, ". From "25.000
    // frames/s, QP 28, 3 B pictures" it gives "QP 28".
    const auto rate = [&] {
        std::string t = Settings(p);
        return t.substr(0, t.find(", ", t.find("frames/s, ") + 10))
            .substr(t.find("frames/s, ") + 10);
    };
    // A fixed QP is lost in two ways: the block holds another value, or a rate model is on and
    // chooses the QP itself.
    check(o.qp >= 0 && (p.rateModel != zx::kRateModelNone || p.qp != o.qp), "--qp " + n(o.qp),
          rate());
    // Differences below 8 bits per second pass as rounding: 999996 for 1000000 is accepted, 999992
    // is reported.
    check(o.bitrate >= 0 &&
              (p.rateModel == zx::kRateModelNone || std::llabs(p.bitRate - o.bitrate) >= 8),
          "--bitrate " + std::to_string(o.bitrate / 1000) +
              (o.bitrate % 1000 ? "." + std::to_string(o.bitrate % 1000) : std::string()),
          rate());
    check(o.cabac && p.cabac == 0, "--cabac", "CAVLC");
    check(o.bframes >= 0 && p.bFrames != o.bframes, "--bframes " + n(o.bframes),
          n(p.bFrames) + " B pictures");
    // Temporal direct with B pictures holds the co-located picture's oldest reference too.
    const bool directLimit = o.refs > p.refFrames && p.directSpatial == 0 && p.bFrames != 0 &&
                             p.refFrames == (p.fieldCoding ? 30 : 15);
    // The longer explanation is added only when the count was cut to the direct-mode limit, such
    // as 16 asked and 15 held for frame coding.
    check(o.refs >= 0 && p.refFrames != o.refs, "--refs " + n(o.refs),
          n(p.refFrames) + " references" +
              (directLimit ? std::string(": with temporal direct (-44 0) and B pictures the "
                                         "stream holds one frame more, and H.264 holds 16")
                           : ""));
    check(o.slices >= 0 && static_cast<int64_t>(p.sliceCount) != o.slices,
          "--slices " + n(o.slices), n(static_cast<int32_t>(p.sliceCount)) + " slices");
    check(o.keyint >= 0 && p.keyFrameInterval != o.keyint, "--keyint " + n(o.keyint),
          "key interval " + n(p.keyFrameInterval));
    return s;
}

void PrintStart(const EncodeOptions& o, const std::string& road, const std::string& words,
                const zx::EncoderParams& p) {
    // Standard output is used only for a requested dump and only when the stream does not go
    // there, since text would corrupt the stream.
    FILE* f = o.dumpOptions && o.output != "-" ? stdout : stderr;
    std::fprintf(f, "zxhost encode: %s\nzxhost encode: options %s\nzxhost encode: settings %s\n",
                 road.c_str(), words.c_str(), Settings(p).c_str());
    std::fflush(f);
}

void NoteFlagsNotKept(const EncodeOptions& o, const zx::EncoderParams& p) {
    if (const std::string lost = FlagsNotKept(o, p); !lost.empty())
        std::fprintf(stderr, "zxhost encode: the option words do not keep %s\n", lost.c_str());
}

// Explains a missed bit-rate target and says nothing when no cause below applies. A run with
// planned passes is judged by where its last pass stopped, other runs by how often the QP sat at
// an end of its range.
void PrintRateOutcome(const zx::RateOutcome& r, double bitsPerSecond) {
    // Also guards the division below against a zero target.
    if (r.targetBitRate == 0 || bitsPerSecond <= 0) return;
    // The deviation in percent, positive when too much was spent: 1100000 against a target of
    // 1000000 gives +10.
    const double off = 100.0 * (bitsPerSecond / r.targetBitRate - 1.0);
    char head[128];
    std::snprintf(head, sizeof head,
                  "zxhost encode: bit-rate target %.1f kbit/s not reached (%+.1f %%): ",
                  r.targetBitRate / 1000.0, off);
    // When no QP limit was hit, a deviation of 5 % or less leaves `why` null and prints nothing.
    if (r.planned) {
        const char* why =
            r.qpLimit > 0   ? "the last pass, coded at QP 45 or above, where the passes stop, "
                              "still spent too many bits"
            : r.qpLimit < 0 ? "the last pass, coded at QP 12 or below, where the passes stop, "
                              "still spent too few bits"
            : std::fabs(off) > 5.0 ? "the passes the block allows (-10) ran out"
                                   : nullptr;
        if (why) std::fprintf(stderr, "%s%s\n", head, why);
        return;
    }
    // An eighth of the pictures at an end of the range: the target lies beyond it.
    const bool top = off > 5.0 && r.picturesAtTop > 0 && r.picturesAtTop * 8 >= r.modelPictures;
    // Multiplying by 8 avoids the rounding of a division: of 100 pictures, 13 are enough (104 >=
    // 100) and 12 are not (96). The signs of `off` differ, so `top` and `bottom` cannot both hold.
    const bool bottom =
        off < -5.0 && r.picturesAtBottom > 0 && r.picturesAtBottom * 8 >= r.modelPictures;
    if (top || bottom) {
        std::fprintf(stderr, "%s%u of %u pictures at QP %d, the %s QP the rate control gives\n",
                     head, top ? r.picturesAtTop : r.picturesAtBottom, r.modelPictures,
                     top ? r.topQp : r.bottomQp, top ? "highest" : "lowest");
    } else if (r.modelPictures > 0 && (off > 20.0 || off < -15.0)) {
        // Beyond what the rate control reaches on a long run: it was still moving the QP when
        // the source ended (a short run, or a rate the first pictures were far from).
        std::fprintf(stderr,
                     "%sthe rate control had not settled when the source ended (%u pictures)\n",
                     head, r.modelPictures);
    }
}

// Warns when the stream's average rate passes what its stated level allows. Runs shorter than a
// second are skipped, as their average says little about a rate per second.
void PrintLevelOutcome(const zx::RateOutcome& r, double bitsPerSecond, double seconds) {
    if (r.levelIdc == 0 || seconds < 1.0) return;
    // Row 1 of the table is reserved for level 1b: it matches only when the flag is set, and the
    // other rows only when it is not. Reordering the table would break this test.
    const zx::LevelLimits* level = nullptr;
    for (int i = 0; i < zx::kLevelCount; ++i)
        if (zx::kLevelTable[i].levelIdc == r.levelIdc && (i == 1) == (r.level1b != 0))
            level = &zx::kLevelTable[i];
    if (!level) return;
    // The table's figure is scaled by profile: a `maxBr` of 20000 allows 24000000 bits per second
    // below profile 100 and 30000000 from there up.
    const double factor = r.profileIdc >= 100 ? 1500.0 : 1200.0;
    const double most = level->maxBr * factor;
    if (bitsPerSecond <= most) return;
    // Level 41 is printed as "4.1"; 1b goes by its flag, as the digits cannot express it. The
    // temporary string lives until the call returns, so its `c_str()` is valid for the print.
    std::fprintf(
        stderr,
        "zxhost encode: warning: %.1f kbit/s pass the %.1f kbit/s that level %s, the "
        "level the SPS states, allows\n",
        bitsPerSecond / 1000.0, most / 1000.0,
        r.level1b
            ? "1b"
            : (std::to_string(r.levelIdc / 10) + "." + std::to_string(r.levelIdc % 10)).c_str());
}

// Gives an all-zero outcome for a null handle or a failed query, also dropping anything the query
// had partly filled in. Both printers take zeros as nothing to report, so callers need no check.
zx::RateOutcome RateOutcomeOf(const zx::EncoderHandle* h) {
    zx::RateOutcome r{};
    if (!h || zx::JVTLibEncoGetRateOutcome(h, &r) != Status::kOk) r = zx::RateOutcome{};
    return r;
}

}  // namespace zxhost
