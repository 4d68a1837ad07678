// Little-endian 32-bit words in the byte blocks tests send and read back: requests,
// records and answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "plat/byteorder.h"

namespace kvtest {

// The words, four little-endian bytes each, followed by tail.
inline std::vector<uint8_t> Words(std::initializer_list<uint32_t> words,
                                  const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> bytes(4 * words.size());
  size_t at = 0;
  for (uint32_t w : words) {
    plat::StoreLe32(bytes.data() + at, w);
    at += 4;
  }
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// The little-endian word at byte `offset`; 0 when the bytes end before the word does.
inline uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return plat::LoadLe32(bytes.data() + offset);
}

}  // namespace kvtest
