// What an input is when it is not an H.264 Annex B byte stream but a container or a raw
// picture format known by its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zxhost {

// The first bytes an input is told by (three MPEG-TS packets and the sync byte of a fourth).
inline constexpr size_t kInputKindBytes = 4 * 188 + 1;

enum class InputKind : uint8_t { kAnnexB, kIsoBmff, kMatroska, kMpegTs, kY4m };

// The kind of input whose first bytes (all of them when fewer than kInputKindBytes) are
// head[0, size); kAnnexB when they begin none of the others, whatever they are.
InputKind InputKindOf(const uint8_t* head, size_t size);

// The line zxhost decode prints for an input of another kind: what it is, that an Annex B byte
// stream is read, and the command that makes one from it. inputName: the file, or "-".
std::string InputKindMessage(InputKind kind, const std::string& inputName);

}  // namespace zxhost
