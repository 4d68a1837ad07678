// The CRC-32 of protected records: a little-endian word at offset 8, computed with that
// field taken as zero.
#include <cstring>

#include "cm/protect.h"
#include "kvcrypto/crc32.h"

namespace {

void PutLe32(uint8_t* p, DWORD v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::memcpy(p, b, 4);
}

DWORD GetLe32(const uint8_t* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

}  // namespace

DWORD Crc32(const void* bytes, DWORD length) { return kvcrypto::Crc32(bytes, length); }

DWORD SetRecordCrc(void* record, DWORD length) {
  auto* field = static_cast<uint8_t*>(record) + CM_RECORD_CRC_OFFSET;
  PutLe32(field, 0);
  const DWORD crc = kvcrypto::Crc32(record, length);
  PutLe32(field, crc);
  return crc;
}

BOOL CheckRecordCrc(void* record, DWORD length) {
  auto* field = static_cast<uint8_t*>(record) + CM_RECORD_CRC_OFFSET;
  const DWORD saved = GetLe32(field);
  PutLe32(field, 0);
  return saved == kvcrypto::Crc32(record, length) ? TRUE : FALSE;
}
