// The radio's firmware image: the built-in image in the record format of radio_hostif.h,
// with a deterministic payload the card checks byte by byte, and the broken images that the
// card must refuse. The generator program (kvradiofw) writes them at build time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/radio_hostif.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::radiofw {

enum class ImageKind {
  Builtin,        // six records, FW_IMAGE_SIZE bytes
  Truncated,      // record 3 ends 500 bytes before its load header says
  EmptyRecord,    // a record of length 0 between records 2 and 3
  ResetInMiddle,  // record 2 asks for a reset
  ControlZero,    // the boot stub's control word is 0 (no reset, the previous poll count)
  FourBytes,      // only the first 4 bytes of the image
};

struct ImageFile {
  ImageKind kind;
  const char* fileName;
};
// Every image with the name the generator gives its file.
const std::vector<ImageFile>& ImageFiles();

// The payload byte at index i of record r: for the boot stub (record 0) its whole data, for
// the other records the bytes after the load header. Never 0.
inline uint8_t PatternByte(int record, uint32_t i) {
  uint32_t x = i * 0x9E3779B1u ^ uint32_t(record + 1) * 0x85EBCA6Bu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return uint8_t(x % 255u + 1u);
}

std::vector<uint8_t> BuildImage(ImageKind kind);

}  // namespace plat::radiofw

KV_EXPORTS_END
