// MD5 (RFC 1321) for the picture checksums of zxhost decode --md5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// The MD5 of the width x height picture at the top left of a '2vuy' buffer as planar 4:2:0
// (the Y plane, then Cb and Cr of the even rows): the corpus lists' checksum.
std::string PictureMd5From2vuy(const uint8_t* base, uint32_t rowBytes, int32_t width,
                               int32_t height);

}  // namespace zxhost
