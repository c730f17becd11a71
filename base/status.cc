/*
 * Keeps one pending refusal per thread, so it must be taken on the same thread that noted it.
 */
#include "base/status.h"

namespace zx {

namespace {
thread_local PictureRefusal noted = PictureRefusal::kNone;
}  // namespace

Status NoteRefusal(PictureRefusal why) {
    if (noted == PictureRefusal::kNone) noted = why;
    return Status::kGeneral;
}

PictureRefusal TakeRefusal() {
    const PictureRefusal why = noted;
    noted = PictureRefusal::kNone;
    return why;
}

}  // namespace zx
