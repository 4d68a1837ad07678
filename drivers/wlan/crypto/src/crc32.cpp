// The reflected CRC-32 of IEEE 802.3 (polynomial 0x04C11DB7), table-driven, without
// inversion: the callers choose the start value and whether to complement.
#include "talvex/crypto.h"

namespace {

uint32_t reflect(uint32_t v, int bits) {
  uint32_t r = 0;
  for (int i = 0; i < bits; ++i)
    if (v & (1u << i)) r |= 1u << (bits - 1 - i);
  return r;
}

}  // namespace

void Crc32BuildTable(uint32_t table[256]) {
  // Each entry with the normal polynomial on the bit-reversed index, then bit-reversed.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = reflect(i, 8) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = reflect(c, 32);
  }
}

uint32_t Crc32Update(const uint32_t table[256], uint32_t crc, const uint8_t* bytes, size_t length) {
  if (!table || !bytes) return crc;
  for (size_t k = 0; k < length; ++k) crc = table[(crc ^ bytes[k]) & 0xFF] ^ (crc >> 8);
  return crc;
}
