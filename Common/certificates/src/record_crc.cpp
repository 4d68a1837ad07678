// The CRC-32 of protected records: a little-endian word at offset 8, computed with that
// field taken as zero.
#include "cm/protect.h"
#include "kvcrypto/crc32.h"
#include "plat/byteorder.h"

DWORD Crc32(const void* bytes, DWORD length) { return kvcrypto::Crc32(bytes, length); }

DWORD SetRecordCrc(void* record, DWORD length) {
  auto* field = static_cast<uint8_t*>(record) + CM_RECORD_CRC_OFFSET;
  plat::StoreLe32(field, 0);
  const DWORD crc = kvcrypto::Crc32(record, length);
  plat::StoreLe32(field, crc);
  return crc;
}

BOOL CheckRecordCrc(void* record, DWORD length) {
  auto* field = static_cast<uint8_t*>(record) + CM_RECORD_CRC_OFFSET;
  const DWORD saved = plat::LoadLe32(field);
  plat::StoreLe32(field, 0);
  return saved == kvcrypto::Crc32(record, length) ? TRUE : FALSE;
}
