// Macroblock classes, partition prediction codes, shape codes, the PartitionRecord that holds one
// partition's motion, and the constant tables indexed by shape code and by mb_type/sub_mb_type
// (H.264 Tables 7-11, 7-13, 7-14, 7-17, 7-18).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/shape.h"

namespace zx {

// Slice-type independent macroblock class (one byte of MbInfo).
enum MbClass : uint8_t {
    kMbIntra = 0,  // mb_type 0 I_NxN, 1..24 I_16x16, 25 I_PCM (Table 7-11)
    kMbSi = 1,
    kMbP = 2,  // mb_type 0..4 (Table 7-13)
    kMbB = 3,  // mb_type 0..22 (Table 7-14)
    kMbPSkip = 4,
    kMbBSkip = 5,
};

inline constexpr uint8_t kMbTypeIPcm = 25;
inline constexpr uint8_t kMbTypeBDirect16x16 = 0;
inline constexpr uint8_t kMbTypeB8x8 = 22;
inline constexpr uint8_t kMbTypeP8x8 = 3;
inline constexpr uint8_t kMbTypeP8x8Ref0 = 4;
inline constexpr int kPMbTypeCount = 5;
inline constexpr int kBMbTypeCount = 23;
inline constexpr int kPSubMbTypeCount = 4;
inline constexpr int kBSubMbTypeCount = 13;

// Prediction code of a partition (and of a whole macroblock in MbPredState).
enum PredCode : uint8_t {
    kPredNone = 0,  // 8x8 block whose sub-partitions are not set up yet
    kPredIntra4x4 = 1,
    kPredIntra16x16 = 2,  // also I_PCM and SI
    kPredDirect = 3,
    kPredL0 = 4,
    kPredL1 = 5,
    kPredBi = 6,
    kPredIntra8x8 = 7,
};

// Reference index of a list that a partition does not predict from.
inline constexpr uint8_t kRefIdxUnused = 32;

// Shape codes 0..255: four 8x8 blocks, bits 2q..2q+1 the split of block q (kSubSplit*).
inline constexpr uint16_t kShapeCodeAll8x8 = 0;
inline constexpr uint16_t kShapeCodeAll4x4 = 255;
inline constexpr uint16_t kShapeCode16x16 = 256;
inline constexpr uint16_t kShapeCode8x16 = 257;
inline constexpr uint16_t kShapeCode16x8 = 258;
inline constexpr uint16_t kShapeCodeDefault = 259;  // 16x16, the picture's default motion records
inline constexpr int kShapeCodeCount = 260;

inline constexpr uint8_t kSubSplit8x8 = 0;
inline constexpr uint8_t kSubSplit4x8 = 1;  // left, right
inline constexpr uint8_t kSubSplit8x4 = 2;  // top, bottom
inline constexpr uint8_t kSubSplit4x4 = 3;

// One partition's motion. The fields follow each other without gaps: lists of these are copied
// in 16-byte units and addressed by the raster field of PartitionShapeTable.
struct PartitionRecord {
    int16_t mvL0[2];  // x, y in quarter samples (one word, x in the low half)
    int16_t mvL1[2];
    uint8_t refIdxL0;  // kRefIdxUnused when list 0 is not used
    uint8_t refIdxL1;
    uint16_t shapeCode;  // meaningful in the first record of a list
    uint8_t refPicIdL0;  // picture id from the slice's reference-index map
    uint8_t refPicIdL1;
    uint8_t fieldCode;  // first record of a stored list: 0 no MBAFF, 1 frame pair, 2 field pair
    uint8_t predCode;   // PredCode
};
static_assert(sizeof(PartitionRecord) == 16);
static_assert(offsetof(PartitionRecord, shapeCode) == 10);
static_assert(offsetof(PartitionRecord, predCode) == 15);

// The partition record covering each 4x4 luma block, as the boundary strengths read it: per
// macroblock (rows of the picture's width in macroblocks) the first record of its list, and per
// block the byte offset of its record from that one (16 a macroblock, raster order). A pointer
// a block cost eight times the memory, for each picture in flight.
struct BlockMotionGrid {
    PartitionRecord** mbRecord;
    uint8_t* blockOffset;
};

// Header values of one macroblock as the parsers or the mode decision leave them.
struct MbInfo {
    uint8_t mbTypeRaw;  // mb_type as coded
    uint8_t mbClass;    // MbClass
    uint8_t mbType;     // type within the class
    uint8_t transformSize8x8;
    uint32_t subMbType[4];  // sub_mb_type in the low byte
    uint32_t subPredCode[4];
    uint32_t subCount[4];
    uint8_t lumaCbp;    // bits 0..3: 8x8 quadrants with coded luma
    uint8_t chromaCbp;  // 0 none, 1 DC, 2 DC and AC
    int8_t mbQpDelta;
    uint8_t qpY;
    int8_t cbQpOffset;
    int8_t crQpOffset;
};

// Per shape code: how the sixteen 4x4 luma blocks map to the partitions of the list.
struct PartitionShapeRecord {
    uint8_t partIndex[16];     // partition of each 4x4 block, luma4x4BlkIdx order
    uint8_t rasterOffset[16];  // 16 x partition of each 4x4 block, raster order
    uint8_t firstBlock[16];    // luma4x4BlkIdx of each partition's top-left block; 0xFF after
    uint8_t size[16][2];       // width, height of each partition; 0, 0 after
};
static_assert(sizeof(PartitionShapeRecord) == 80);

extern const std::array<PartitionShapeRecord, kShapeCodeCount> PartitionShapeTable;

// NumMbPart, MbPartPredMode 0 and 1 and the size of partition 0 of one mb_type.
struct MbTypeInfo {
    uint8_t count;
    uint8_t pred0;
    uint8_t pred1;
    uint16_t sizeCode;  // width | height << 8
};

// NumSubMbPart, SubMbPredMode, SubMbPartWidth, SubMbPartHeight of one sub_mb_type.
struct SubMbTypeInfo {
    uint8_t count;
    uint8_t pred;
    uint8_t width;
    uint8_t height;
};

struct MbPartitionTables {
    Shape bMbPartType[kBMbTypeCount];
    Shape bMbPartTypeDirect8x8[kBMbTypeCount];  // with direct_8x8_inference_flag
    Shape pMbPartType[kPMbTypeCount];
    MbTypeInfo pMbType[kPMbTypeCount];                    // Table 7-13
    MbTypeInfo bMbType[kBMbTypeCount];                    // Table 7-14
    SubMbTypeInfo pSubMbType[kPSubMbTypeCount];           // Table 7-17
    SubMbTypeInfo bSubMbType[kBSubMbTypeCount];           // Table 7-18
    SubMbTypeInfo bSubMbTypeDirect8x8[kBSubMbTypeCount];  // B_Direct_8x8 as one 8x8 partition
};

extern const MbPartitionTables PartitionTypeTables;

// Table 7-11, I_16x16 mb_type 1..24.
constexpr int Intra16x16PredMode(int mbType) { return (mbType - 1) & 3; }
constexpr int Intra16x16CbpChroma(int mbType) { return ((mbType - 1) % 12) >> 2; }
constexpr int Intra16x16CbpLuma(int mbType) { return mbType >= 13 ? 15 : 0; }

}  // namespace zx
