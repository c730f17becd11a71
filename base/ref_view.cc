#include "base/ref_view.h"

#include <cstddef>

#include "base/picture.h"

namespace zx {

bool MakeFrameRefView(const Picture* p, RefView* v) {
    *v = RefView{};
    if (!p) return false;
    // A second field shares the planes of its first field, whose record stands for the frame.
    if (p->pictureBuffer.pairedSecond && p->fieldPartner) p = p->fieldPartner;
    const PictureBuffer& b = p->pictureBuffer;
    // The base heights describe one field of a field-coded frame; the origin of its first
    // field is the frame's line 0 in either view. A buffer that no picture start has set up
    // (an encoder picture) is viewed as allocated.
    const bool fieldCoded = b.fieldBaseHeights != 0;
    const uint32_t height16 =
        b.baseAlignedHeight ? b.baseAlignedHeight << (fieldCoded ? 1 : 0) : b.alignedHeight;
    if (!b.lumaOrigin || !b.chromaOrigin || b.alignedWidth == 0 || height16 == 0) return false;
    v->luma = b.lumaOrigin;
    v->chroma = b.chromaOrigin;
    v->lumaPitch = static_cast<int32_t>(b.lumaStride);
    v->chromaPitch = static_cast<int32_t>(b.chromaStride);
    v->width16 = static_cast<int32_t>(b.alignedWidth);
    v->chromaRowBytes = static_cast<int32_t>(b.chromaAlignedWidth);
    v->height16 = static_cast<int32_t>(height16);
    v->chromaHeight16 = v->height16 / 2;
    v->bottomField = 0;
    Picture* self = const_cast<Picture*>(p);
    v->progress[0] = &self->rowProgress;
    v->progressCount = 1;
    v->unit = ProgressUnit::kSame;
    if (fieldCoded) {
        v->unit = ProgressUnit::kFieldOfFrame;
        if (p->fieldPartner && p->fieldPartner != p) {
            v->progress[1] = &p->fieldPartner->rowProgress;
            v->progressCount = 2;
        }
    }
    return true;
}

bool MakeFieldRefView(const Picture* p, RefView* v) {
    *v = RefView{};
    if (!p) return false;
    const PictureBuffer& own = p->pictureBuffer;
    // The parity the record was made for, not that of the view the picture buffer shows now.
    const bool bottom = own.ownParity != 0;
    // A second field or a companion lives in the planes of its partner, whose origins are the
    // frame's line 0.
    const Picture* owner = own.pairedSecond && p->fieldPartner ? p->fieldPartner : p;
    const PictureBuffer& b = owner->pictureBuffer;
    const bool fieldCoded = b.fieldBaseHeights != 0;
    const uint32_t frameHeight16 =
        b.baseAlignedHeight ? b.baseAlignedHeight << (fieldCoded ? 1 : 0) : b.alignedHeight;
    const uint32_t height16 = frameHeight16 / 2;
    if (!b.lumaOrigin || !b.chromaOrigin || b.alignedWidth == 0 || height16 == 0) return false;
    const auto ls = static_cast<ptrdiff_t>(b.lumaStride);
    const auto cs = static_cast<ptrdiff_t>(b.chromaStride);
    v->luma = b.lumaOrigin + (bottom ? ls : 0);
    v->chroma = b.chromaOrigin + (bottom ? cs : 0);
    v->lumaPitch = static_cast<int32_t>(2 * ls);
    v->chromaPitch = static_cast<int32_t>(2 * cs);
    v->width16 = static_cast<int32_t>(b.alignedWidth);
    v->chromaRowBytes = static_cast<int32_t>(b.chromaAlignedWidth);
    v->height16 = static_cast<int32_t>(height16);
    v->chromaHeight16 = v->height16 / 2;
    v->bottomField = bottom ? 1 : 0;
    // A field-coded field publishes its own field rows. A frame-coded picture publishes frame
    // rows on its frame record, which every writer advances (not every one advances the
    // companion's).
    v->progress[0] = &const_cast<Picture*>(fieldCoded ? p : owner)->rowProgress;
    v->progressCount = 1;
    v->unit = fieldCoded ? ProgressUnit::kSame : ProgressUnit::kFrameOfField;
    return true;
}

bool FieldOfFrameView(const RefView& frame, bool bottom, RefView* v) {
    *v = frame;
    if (!frame.luma || !frame.chroma || frame.unit == ProgressUnit::kFrameOfField) {
        *v = RefView{};
        return false;
    }
    v->luma = frame.luma + (bottom ? frame.lumaPitch : 0);
    v->chroma = frame.chroma + (bottom ? frame.chromaPitch : 0);
    v->lumaPitch = 2 * frame.lumaPitch;
    v->chromaPitch = 2 * frame.chromaPitch;
    v->height16 = frame.height16 / 2;
    v->chromaHeight16 = v->height16 / 2;
    v->bottomField = bottom ? 1 : 0;
    // A frame-coded frame publishes frame rows; each field of a field-coded one its own rows.
    v->unit = frame.unit == ProgressUnit::kSame ? ProgressUnit::kFrameOfField : ProgressUnit::kSame;
    return true;
}

int32_t ProgressRowFor(const RefView& v, int32_t readerRow) {
    switch (v.unit) {
        case ProgressUnit::kFieldOfFrame:
            // Frame lines up to 16 r + 15 are field lines up to 8 r + 7 of each field.
            return readerRow >> 1;
        case ProgressUnit::kFrameOfField:
            // Field lines up to 16 r + 15 are frame lines up to 32 r + 31 of either parity.
            return 2 * readerRow + 1;
        case ProgressUnit::kSame:
            break;
    }
    return readerRow;
}

}  // namespace zx
