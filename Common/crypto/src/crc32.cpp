// CRC-32 (reflected 0xEDB88320): slicing-by-8 tables and the run-time choice of a
// carry-less-multiply form (512-bit, 256-bit or 128-bit registers).
#include "kvcrypto/crc32.h"

#include <array>

#include "internal.h"
#include "plat/byteorder.h"

namespace kvcrypto {
namespace detail {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// t[0] is the plain byte table; t[k][b] is the register after byte b followed by k zero bytes,
// obtained by pushing t[k - 1][b] through one more zero byte.
constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k) {
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

}  // namespace

// Works on the raw register, with no inversion at either end. In a group of eight, the first byte
// has seven more behind it and so uses kCrc[7]; the last uses kCrc[0].
uint32_t Crc32UpdatePortable(uint32_t crc, const uint8_t* p, size_t len) {
  while (len >= 8) {
    // The 32-bit register overlaps only the first four bytes, so the second word is used as read.
    const uint32_t one = plat::LoadLe32(p) ^ crc;
    const uint32_t two = plat::LoadLe32(p + 4);
    crc = kCrc[7][one & 0xff] ^ kCrc[6][(one >> 8) & 0xff] ^ kCrc[5][(one >> 16) & 0xff] ^
          kCrc[4][one >> 24] ^ kCrc[3][two & 0xff] ^ kCrc[2][(two >> 8) & 0xff] ^
          kCrc[1][(two >> 16) & 0xff] ^ kCrc[0][two >> 24];
    p += 8;
    len -= 8;
  }
  while (len-- != 0) crc = (crc >> 8) ^ kCrc[0][(crc ^ *p++) & 0xff];
  return crc;
}

}  // namespace detail

// Widest form first. The limits are also preconditions: each folding form loads its first 256, 128
// or 64 bytes and subtracts them from len unchecked, so a smaller limit would read past the data.
// 200 bytes can't use the 512-bit form but may use the 256-bit one.
Crc32Form Crc32FormFor(size_t len) {
#if KVCRYPTO_X86
  if (len >= 256 && detail::UseVpclmul512()) return Crc32Form::Vpclmul512;
  if (len >= 128 && detail::UseVpclmul256()) return Crc32Form::Vpclmul256;
  if (len >= 64 && detail::UseClmul()) return Crc32Form::Clmul128;
#else
  (void)len;
#endif
  return Crc32Form::Tables;
}

const char* Crc32FormName(Crc32Form form) {
  switch (form) {
    case Crc32Form::Vpclmul512:
      return "vpclmul512";
    case Crc32Form::Vpclmul256:
      return "vpclmul256";
    case Crc32Form::Clmul128:
      return "pclmul128";
    case Crc32Form::Tables:
      break;
  }
  return "tables";
}

// Takes and returns the raw register, so data may be fed in pieces by passing each result to the
// next call. Pieces of different length may use different forms.
uint32_t Crc32Update(uint32_t state, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  switch (Crc32FormFor(len)) {
#if KVCRYPTO_X86
    case Crc32Form::Vpclmul512:
      return detail::Crc32UpdateVpclmul512(state, p, len);
    case Crc32Form::Vpclmul256:
      return detail::Crc32UpdateVpclmul256(state, p, len);
    case Crc32Form::Clmul128:
      return detail::Crc32UpdateClmul(state, p, len);
#endif
    default:
      return detail::Crc32UpdatePortable(state, p, len);
  }
}

// Starts from all ones and inverts the result; empty data therefore gives 0.
uint32_t Crc32(const void* data, size_t len) { return ~Crc32Update(0xFFFFFFFFu, data, len); }

}  // namespace kvcrypto
