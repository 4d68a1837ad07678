// In-place AES-128 protection of records under the suite's record key.
#include <string>

#include "cm/protect.h"
#include "kvcrypto/aes.h"
#include "kvcrypto/codec.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/errors.h"

namespace {

DWORD Fail(DWORD error) {
  SetLastError(error);
  return error;
}

// A length of 0 or less succeeds without touching anything, even with a null buffer. Otherwise
// whole blocks are changed in place, so the buffer must have room for the rounded length, not just
// for length.
DWORD Transform(void* buffer, int length, bool encrypt) {
  if (length <= 0) return 0;
  if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  uint8_t key[16];
  if (!LoadRecordProtectionKey(key)) {
    OutputDebugStringA("record protection: the record key setting is not 32 hexadecimal digits");
    return Fail(ERROR_INVALID_DATA);
  }
  const kvcrypto::Aes128 aes(key);
  // The cipher object is already built from the key, so the raw bytes can go before the work
  // starts.
  kvcrypto::SecureWipe(key, sizeof(key));
  auto* p = static_cast<uint8_t*>(buffer);
  const size_t span = RoundUpToBlock(DWORD(length));
  if (encrypt) {
    aes.EncryptEcb(p, p, span);
  } else {
    aes.DecryptEcb(p, p, span);
  }
  return 0;
}

}  // namespace

BOOL LoadRecordProtectionKey(BYTE key[16]) {
  std::string text = plat::GetDeviceSetting(CM_RECORD_KEY_SETTING, CM_RECORD_KEY_DEFAULT);
  const bool ok = kvcrypto::HexDecode(text, key, 16);
  kvcrypto::SecureWipe(text.data(), text.size());
  // A failed decode may have written some bytes, so no partial key is left to the caller.
  if (!ok) kvcrypto::SecureWipe(key, 16);
  return ok ? TRUE : FALSE;
}

DWORD RoundUpToBlock(DWORD length) {
  // The mask works only while the block is a power of two. With 16, a length of 20 gives 35 & ~15
  // = 32, and 16 stays 16.
  return (length + (CM_PROTECT_BLOCK - 1)) & ~(CM_PROTECT_BLOCK - 1);
}

DWORD ProtectRecord(void* buffer, int length) { return Transform(buffer, length, true); }

DWORD UnprotectRecord(void* buffer, int length) { return Transform(buffer, length, false); }
