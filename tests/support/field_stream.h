// Deterministic generator of field-coded (PAFF) H.264 streams: random but legal syntax from a
// seeded generator, written with the library's own parameter-set, slice-header and
// macroblock-layer writers. The content is no encoded picture; the streams exist to compare a
// decoder against an independent reference picture by picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zx::test {

// One coded frame in decoding order: a field pair ('f') or a frame picture ('F').
struct FramePlan {
    char structure;  // 'f' field pair, 'F' frame picture
    char type[2];    // slice types 'I', 'P', 'B' of the first and second field ('F': type[0])
    int display;     // display index; the top field's order count is 4 x display
    bool reference;
    bool bottomFirst = false;  // field pair coded bottom field first
};

struct FieldStreamConfig {
    uint32_t seed = 1;
    int widthMbs = 8;
    int frameHeightMbs = 6;  // even
    int cropRight = 0;       // frame_crop_right_offset (2-sample units)
    int cropBottom = 0;      // frame_crop_bottom_offset (4-line units in field-coded streams)
    bool cabac = false;
    bool high = false;  // High profile with transform_8x8_mode_flag
    int numRefFrames = 3;
    int directSpatial = 1;  // direct_spatial_mv_pred_flag of every B slice
    bool weightedPred = false;
    int weightedBipredIdc = 0;
    int slicesPerPicture = 1;
    // mb_adaptive_frame_field_flag 1: frame pictures are MBAFF frames of frame macroblock
    // pairs, in slicesPerPicture slices of whole pairs (CAVLC only).
    bool mbaff = false;
    int chromaQpOffset = 1;        // chroma_qp_index_offset
    int secondChromaQpOffset = 1;  // High profile only; Main uses chromaQpOffset for Cr
    // pic_order_cnt_type 0, 1 (delta_pic_order_always_zero_flag 1) or 2; with 1 and 2 the
    // display indices must follow the decoding order.
    int pocType = 0;
    // Coded frame that becomes a long-term reference (LongTermFrameIdx 0), -1 none: the IDR
    // frame by long_term_reference_flag, a later reference frame by
    // memory_management_control_operation 4 and 6 (without a sliding window, so the buffer
    // must have room); the second field of a pair by operation 6. Spatial direct only: the
    // sliding-window bookkeeping of temporal direct assumes short-term references.
    int longTermFrame = -1;
    // Coded reference frame picture ('F') that predicts from the long-term frame and then
    // frees LongTermFrameIdx 0 (operation 2), -1 none: pictures decoded before it still predict
    // from the long-term frame, those after it no longer can.
    int unmarkLongTermFrame = -1;
    // Fields of reference field pairs after the long-term frame that each free one field of it
    // by operation 2 (LongTermPicNum 1 for the field of their own parity, 0 for the other):
    // later fields lose that field from their lists, frame pictures the long-term frame.
    struct FieldUnmark {
        int frame;    // coded frame, a reference field pair
        int field;    // 0 or 1: its first or second field
        char target;  // 't' or 'b': the field of the long-term frame unmarked
    };
    std::vector<FieldUnmark> unmarkLongTermFields;
    // The long-term frame, a frame picture after the IDR, first unmarks every short-term frame
    // (operation 1): it is then the only reference, list 1's first entry of the B pictures
    // after it, and an inter-coded co-located picture of spatial direct.
    bool longTermAlone = false;
    bool pcm = true;  // some I_PCM macroblocks
    std::vector<FramePlan> frames;
};

struct FieldStream {
    std::vector<uint8_t> bytes;       // the whole Annex B stream
    std::vector<uint8_t> sps;         // unescaped SPS NAL unit
    std::vector<uint8_t> pps;         // unescaped PPS NAL unit
    std::vector<size_t> sampleStart;  // per coded frame: its first byte in `bytes`
    std::vector<int> display;         // per coded frame: display index
    std::vector<bool> fieldPair;      // per coded frame: coded as two fields
    int width = 0;                    // cropped
    int height = 0;
};

// A CABAC spatial-direct stream whose only reference for a while is an inter-coded long-term
// frame, list 1's first entry of the B pictures (fields and frames) after it; a later P frame
// predicts from it and then unmarks it. Pictures in flight while that marking runs must still
// see the long-term marking.
FieldStreamConfig UnmarkedLongTermConfig(uint32_t seed);

// A CAVLC spatial-direct stream whose long-term frame picture loses its fields one at a time to
// operation 2 in field pictures: variant 0 from fields of their own parity (the top field by a
// top field, later the bottom field by a bottom field), variant 1 from fields of the other
// parity (the top field by a bottom field, later the bottom field by a top second field),
// variant 2 from the two fields of one pair (each frees the field of the other parity).
// Field and frame pictures in between predict from what is left.
FieldStreamConfig UnmarkedLongTermFieldsConfig(uint32_t seed, int variant);

// Empty `bytes` when a writer refused the content (a generator fault).
FieldStream MakeFieldStream(const FieldStreamConfig& config);

// The bytes of coded frame i (both fields of a pair); the first carries the parameter sets.
std::vector<uint8_t> FieldStreamSample(const FieldStream& s, size_t i);

// Coded frame indices in display order.
std::vector<size_t> FieldStreamDisplayOrder(const FieldStream& s);

using PlanarFrame = std::vector<uint8_t>;  // 4:2:0, cropped: Y, Cb, Cr

struct FieldStreamDecode {
    std::vector<PlanarFrame> frames;  // display order
    std::vector<std::string> problems;
};

// Decodes the stream through the library as a host does: a decoder made from the SPS and PPS,
// one sample per coded frame (both fields of a pair together) with frame id i + 1, and each
// picture taken by its id into a '2vuy' buffer as soon as every picture before it in display
// order has been decoded. threadCount and pipelineSelector as in DecoderConfig. With
// multiPicture the decoder runs multi-picture threading on `slots` slots (slice threading mode
// sliceMode: -9998 the general slice decoders waiting for reference rows, 0 the macroblock
// loops) and the pictures are taken once every sample has been decoded.
FieldStreamDecode DecodeFieldStream(const FieldStream& s, int threadCount, int pipelineSelector = 0,
                                    bool multiPicture = false, int32_t sliceMode = -9998,
                                    int32_t slots = 3);

}  // namespace zx::test
