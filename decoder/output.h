// Output in display order: a decoded picture taken from the decoded picture buffer (by frame
// id or by picture order count) and converted into the caller's packed 4:2:2 buffer, fields of
// a pair written into alternate lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_format.h"
#include "base/status.h"

namespace zx {

struct DecoderContext;
struct PackedPlane;
struct Picture;

// The caller fills the destination; the output road fills the geometry.
struct DecoderOutputDesc {
    uint8_t* dstBase;
    uint32_t dstRowBytes;
    uint32_t pixelFormat;  // '2vuy'
    int32_t codedWidth;
    int32_t visibleWidth;
    int32_t codedHeight;
    int32_t outputHeight;
    int32_t visibleHeight;
    int32_t cropLeft;
    int32_t rightEdge;
    int32_t cropTop;
    int32_t bottomEdge;
    int32_t fieldOutput;
    int32_t firstFieldParity;
    int32_t partnerStorage;
    uint8_t ditherMarker;
    // Optional: planar 4:2:0 of the visible picture (luma, Cb, Cr rows back to back) with room
    // for planarBytes. A picture whose planes are final and whose visible offsets and sizes
    // are even is written there instead of into dstBase, and planarWritten set; any other is
    // drawn into dstBase as always.
    uint8_t* planarBase;
    size_t planarBytes;
    uint8_t planarWritten;
    // The caller's planar form of a picture made of two fields (set) or of a frame (clear):
    // only a picture of that kind is written into planarBase. A field pair's chroma rows are
    // those of its frame, each field's rows in its own lines.
    uint8_t planarFieldPair;
    // Set by the draw of a field stream's picture: one field was written without its other
    // field (lost, or never in the stream), its lines doubled.
    uint8_t loneField;
    // Set by the caller: a frame already packed into its own plane while decoded is lent, not
    // copied into dstBase: lentPacked then points at its first visible byte, rows lentPitch
    // apart (the visible rows and columns of the geometry, as dstBase would hold them). The
    // bytes stay valid until the next decode call. Any other picture is drawn into dstBase
    // and lentPacked left null.
    uint8_t lendPacked;
    const uint8_t* lentPacked;
    size_t lentPitch;
};

inline constexpr int32_t kStatusPictureSuppressed = -8967;
// A picture asked for by its frame id is not in the decoded picture buffer.
inline constexpr int32_t kStatusPictureMissing = -8966;
inline constexpr int32_t kStatusOddFieldId = -12346;

// The picture's own packed 4:2:2 plane; for a field stored in its partner's planes the
// partner's, or null when the partner is gone.
PackedPlane* PictureOutputPlane(Picture* picture);
// Packs a picture whose packing waits for its draw into its plane, for a road that reads the
// plane; nothing for any other picture.
void PackPendingOutputPlane(Picture* picture);

// byId 0 takes the next picture in display order. out and outputResult both given draw the
// picture (*outputResult 1 when written), both absent release it unseen. A draw by frame id
// that finds no picture of that id fails with kStatusPictureMissing. In a field stream an odd
// frame id is refused with refuseOddFieldIds set only for a second field that came in a
// sample of its own and that the draw of its first field's even id shows. Any other odd id
// (a frame picture, a pair that came in one sample, a field without a partner or whose partner
// has an odd id, a second field that came after its first field was drawn) is drawn as with
// the flag clear: refused, it would be shown by no draw.
Status JVTLibDecoOutputFrame(DecoderContext* ctx, uint32_t frameId, uint32_t byId,
                             DecoderOutputDesc* out, int32_t* outputResult, int32_t usage,
                             const uint8_t* lumaTable, uint32_t gammaFlag, uint32_t wholeFrame,
                             uint32_t refuseOddFieldIds);

// One picture of an output call: which picture (by frame id, or the next in display order,
// of a parity, of the alpha road's primary or auxiliary pictures) and how it is drawn.
struct OutputRequest {
    uint32_t frameId;
    uint32_t byId;  // 0: the next picture in display order
    const uint8_t* lumaTable;
    uint32_t gammaFlag;
    uint32_t wholeFrame;
    int32_t alphaMode = 0;
    int32_t auxiliaryPass = 0;  // the alpha plane: the auxiliary picture's luma, unconverted
    uint32_t auxRowBytes = 0;   // its row step
    uint32_t parity = 0;
};
// *pictureOut (when given) receives the picture taken, also when it is not drawn.
Status OutputPictureInDisplayOrder(DecoderContext* ctx, const OutputRequest& req,
                                   DecoderOutputDesc* out, int32_t* outputResult,
                                   Picture** pictureOut);

}  // namespace zx
