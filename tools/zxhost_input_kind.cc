#include "tools/zxhost_input_kind.h"

#include <cstring>

namespace zxhost {

namespace {

// MPEG-TS: the sync byte 0x47 at the start of every packet present, three at least (or all of
// a shorter input's, two at least). M2TS puts a 4-byte time stamp before each 188-byte packet.
bool TransportStream(const uint8_t* head, size_t size, size_t first, size_t packet) {
    size_t packets = 0;
    for (size_t at = first; at < size; at += packet, ++packets) {
        if (head[at] != 0x47) return false;
    }
    return packets >= (size >= first + 3 * packet ? 3u : 2u);
}

// The name to suggest for the extracted stream: the input's, with .264 for its extension.
std::string StreamNameFor(const std::string& input) {
    if (input == "-") return "OUT.264";
    const size_t slash = input.rfind('/');
    const size_t dot = input.rfind('.');
    const bool extension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return (extension ? input.substr(0, dot) : input) + ".264";
}

}  // namespace

InputKind InputKindOf(const uint8_t* head, size_t size) {
    if (size >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0) return InputKind::kY4m;
    if (size >= 4 && std::memcmp(head, "\x1A\x45\xDF\xA3", 4) == 0) return InputKind::kMatroska;
    if (size >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) return InputKind::kIsoBmff;
    if (TransportStream(head, size, 0, 188) || TransportStream(head, size, 4, 192))
        return InputKind::kMpegTs;
    return InputKind::kAnnexB;
}

std::string InputKindMessage(InputKind kind, const std::string& inputName) {
    const char* what = "";
    switch (kind) {
        case InputKind::kAnnexB:
            return "";
        case InputKind::kIsoBmff:
            what = "an ISO base media file (MP4, MOV, 3GP)";
            break;
        case InputKind::kMatroska:
            what = "a Matroska or WebM file";
            break;
        case InputKind::kMpegTs:
            what = "an MPEG transport stream";
            break;
        case InputKind::kY4m:
            what = "a YUV4MPEG2 file of raw pictures";
            break;
    }
    const std::string in = inputName == "-" ? "IN" : inputName;
    std::string line = std::string("this is ") + what +
                       ", not an H.264 Annex B byte stream, which is what zxhost decode reads";
    if (kind == InputKind::kY4m)
        return line + "; to encode it: zxhost encode " + in + " -o " + StreamNameFor(inputName);
    return line + "; extract its H.264 video as one with: ffmpeg -i " + in +
           " -c:v copy -bsf:v h264_mp4toannexb -f h264 " + StreamNameFor(inputName);
}

}  // namespace zxhost
