// MD5 (RFC 1321) for the picture checksums of zxhost decode --md5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxhost {

struct Md5 {
    uint32_t state[4];
    uint64_t bytes;
    uint8_t block[64];
};

void Md5Init(Md5* m);
void Md5Update(Md5* m, const uint8_t* data, size_t size);
// Lower-case hexadecimal digest.
std::string Md5Final(Md5* m);

// The width x height picture at the top left of a '2vuy' buffer as planar 4:2:0 (the Y plane,
// then Cb and Cr, rows packed): the pictures zxhost writes as I420 and y4m, and the bytes the
// corpus lists hash. Each 4:2:0 chroma row stands on two lines of the '2vuy' picture: lines 2k
// and 2k + 1 of a frame; in a field pair written into alternate lines, lines 2k and 2k + 2 of
// its field, so that frame chroma row k lies on line 4 (k / 2) + k % 2.
void Planar420From2vuy(const uint8_t* base, uint32_t rowBytes, int32_t width, int32_t height,
                       bool fieldPair, std::vector<uint8_t>* out);
std::string BytesMd5(const std::vector<uint8_t>& bytes);
// The MD5 of that planar picture: the corpus lists' checksum.
std::string PictureMd5From2vuy(const uint8_t* base, uint32_t rowBytes, int32_t width,
                               int32_t height, bool fieldPair = false);

}  // namespace zxhost
