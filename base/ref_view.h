// The view of one reference picture as a slice's inter prediction reads it: plane origins,
// pitches and coded sizes in the addressing of the reader, and the row progress it waits on.
// A view is made when the slice's reference lists are set up and never changes afterwards, so
// the readers never touch the view fields of a shared picture, which the decoded picture
// buffer rewrites when it switches a field pair between its frame and field views.
#pragma once

#include <cstdint>

namespace zx {

struct Picture;
struct RowProgress;

// How the rows a progress record counts relate to the rows of the reader.
enum class ProgressUnit : uint8_t {
    kSame = 0,      // the reader's own macroblock rows
    kFieldOfFrame,  // a frame reader of a field-coded frame: each field counts its own rows
    kFrameOfField,  // a field reader of a frame-coded frame: the frame counts frame rows
};

struct RefView {
    const uint8_t* luma;    // sample (0, 0) as read; null: no usable reference
    const uint8_t* chroma;  // first Cb byte of row 0 of the interleaved CbCr plane
    int32_t lumaPitch;      // bytes from one row of the view to the next
    int32_t chromaPitch;
    int32_t width16;         // coded luma columns (a multiple of 16), also CbCr bytes per row
    int32_t height16;        // coded luma rows of the view
    int32_t chromaRowBytes;  // CbCr bytes of a coded row
    int32_t chromaHeight16;  // coded chroma rows of the view
    uint8_t bottomField;     // the view is the bottom field of its frame
    ProgressUnit unit;
    uint8_t progressCount;  // records in progress[] that must all reach a row
    RowProgress* progress[2];
};

// The frame view of a reference picture: the frame of a frame-coded picture, or the two fields
// of a field-coded frame read together. False (and a view without planes) for a missing
// picture or one without planes.
bool MakeFrameRefView(const Picture* picture, RefView* view);

// The field view of a reference field: the field of the record's own parity (the top field of a
// frame record, the bottom field of its companion, or one field of a field-coded frame), read
// every second line of the frame store, with field heights and the progress of the record that
// publishes the field's rows (the frame record's, in frame rows, for a frame-coded picture).
// False (and a view without planes) for a missing picture or one without planes.
bool MakeFieldRefView(const Picture* picture, RefView* view);

// One field of a frame view, for the field macroblocks of frame/field pairs that read the fields
// of frame references: every second line from line 0 (top) or 1 (bottom), field heights, and
// the frame view's progress in field rows (every record of a field-coded frame is waited on,
// since the frame view does not say which holds which parity). False (and a view without
// planes) for a frame view without planes.
bool FieldOfFrameView(const RefView& frame, bool bottom, RefView* field);

// The row that progress record k of the view must reach so that the reader's macroblock rows
// 0..readerRow are final, for readerRow >= 0.
int32_t ProgressRowFor(const RefView& view, int32_t readerRow);

}  // namespace zx
