// The stored-record envelope: record tags, the envelope's CRC-32 convention, body
// protection under the record key, and the 512-byte pieces.
#include <cstring>
#include <string>

#include "cm/protect.h"
#include "kvcrypto/aes.h"
#include "kvcrypto/codec.h"
#include "kvcrypto/crc32.h"
#include "kvcrypto/wipe.h"
#include "le_bytes.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "stored_internal.h"
#include "wys/stored_record.h"
#include "wys/stored_tags.h"

namespace wys {
namespace {

// Bounds the read loop in ReadStoredRecordChunks: a reader that keeps succeeding with zero bytes
// is stopped after 1024 calls instead of looping forever.
constexpr size_t kMaxPieces = 1024;

// Compares all kRecordTagChars UTF-16 units, starting behind the 4-byte version word. There is no
// length check here, so callers first make sure that the whole header is present.
bool TagEquals(const BYTE* stored, const char16_t* tag) {
  for (size_t i = 0; i < kRecordTagChars; ++i) {
    const BYTE* p = stored + 4 + 2 * i;
    if (char16_t(plat::LoadLe16(p)) != tag[i]) return false;
  }
  return true;
}

// Encrypts or decrypts in place everything behind the header; version and tag stay readable, so
// readers can choose a layout before they have the key. The body must be a nonzero multiple of 16
// bytes: 260 stored bytes less the 84-byte header give 176, or 11 blocks.
BOOL CryptBody(BYTE* stored, size_t storedLen, bool encrypt) {
  if (!stored || storedLen <= WYS_STORED_HEADER_SIZE || (storedLen - WYS_STORED_HEADER_SIZE) % 16)
    return FALSE;
  uint8_t key[16];
  // The record protection key is the one the certificate library protects records with.
  if (!LoadRecordProtectionKey(key)) return FALSE;
  kvcrypto::Aes128 aes(key);
  // The cipher object has taken the key by now, so the local copy is wiped before the body is
  // touched.
  kvcrypto::SecureWipe(key, sizeof key);
  BYTE* body = stored + WYS_STORED_HEADER_SIZE;
  size_t len = storedLen - WYS_STORED_HEADER_SIZE;
  return (encrypt ? aes.EncryptEcb(body, body, len) : aes.DecryptEcb(body, body, len)) ? TRUE
                                                                                       : FALSE;
}

}  // namespace

const char* StoredStatusName(StoredStatus status) {
  switch (status) {
    case StoredStatus::kOk:
      return "ok";
    case StoredStatus::kInvalidArgument:
      return "invalid argument";
    case StoredStatus::kBadVersion:
      return "record version not accepted";
    case StoredStatus::kUnreadVersion:
      return "record version not read";
    case StoredStatus::kShortRecord:
      return "record incomplete";
    case StoredStatus::kBadTag:
      return "wrong record tag";
    case StoredStatus::kBadCrc:
      return "record checksum mismatch";
    case StoredStatus::kNoMemory:
      return "out of memory";
    case StoredStatus::kNoKey:
      return "record protection key unusable";
  }
  return "unknown";
}

DWORD GetStoredProfileHeaderSize() { return WYS_STORED_HEADER_SIZE; }
DWORD GetStoredOptionsHeaderSize() { return WYS_STORED_HEADER_SIZE; }

// A registry record may carry either tag; the file uses accept just their own. The tag lies in the
// clear header, so this works before decryption.
BOOL CheckProfileRecordTag(const BYTE* stored, size_t len, DWORD use) {
  if (!stored || len < WYS_STORED_HEADER_SIZE) return FALSE;
  switch (use) {
    case WYS_STORED_USE_SINGLE_FILE:
    case WYS_STORED_USE_FILE_PER_PROFILE:
      return TagEquals(stored, kProfileRecordTag);
    case WYS_STORED_USE_PROFILE_SET:
      return TagEquals(stored, kProfileSetRecordTag);
    case WYS_STORED_USE_REGISTRY:
      return TagEquals(stored, kProfileRecordTag) || TagEquals(stored, kProfileSetRecordTag);
    default:
      return FALSE;
  }
}

BOOL CheckOptionsRecordTag(const BYTE* stored, size_t len) {
  return stored && len >= WYS_STORED_HEADER_SIZE && TagEquals(stored, kOptionsRecordTag);
}

DWORD StoredRecordCrc32(const BYTE* record, size_t size) { return kvcrypto::Crc32(record, size); }

// The checksum covers the record with its own four bytes set to zero, so they are cleared before
// the sum is taken. Call this before ProtectStoredBody, since the sum is over the plain bytes.
BOOL SetStoredRecordCrc(BYTE* record, size_t size, size_t crcOffset) {
  if (!record || crcOffset > size || size - crcOffset < 4) return FALSE;
  plat::StoreLe32(record + crcOffset, 0);
  plat::StoreLe32(record + crcOffset, StoredRecordCrc32(record, size));
  return TRUE;
}

BOOL CheckStoredRecordCrc(BYTE* record, size_t size, size_t crcOffset) {
  // Testing crcOffset against size first keeps the subtraction from wrapping below zero.
  if (!record || crcOffset > size || size - crcOffset < 4) return FALSE;
  DWORD saved = plat::LoadLe32(record + crcOffset);
  // The field stays zero afterwards, so the buffer is changed and a second check of it would
  // compare against 0. Callers pass a private, already decrypted copy.
  plat::StoreLe32(record + crcOffset, 0);
  return saved == StoredRecordCrc32(record, size);
}

BOOL ProtectStoredBody(BYTE* stored, size_t storedLen) {
  return CryptBody(stored, storedLen, true);
}

BOOL UnprotectStoredBody(BYTE* stored, size_t storedLen) {
  return CryptBody(stored, storedLen, false);
}

BOOL ReadStoredRecordChunks(BYTE* buffer, size_t length, const StoredPieceReader& read) {
  if (!buffer || !read) return FALSE;
  size_t have = 0;
  for (DWORD index = 0; have < length; ++index) {
    if (index >= kMaxPieces) return FALSE;
    size_t missing = length - have;
    // The last piece is asked for only what is missing: for 2276 bytes, four pieces of 512 leave
    // room for 228.
    DWORD room = DWORD(missing < WYS_STORED_PIECE_SIZE ? missing : WYS_STORED_PIECE_SIZE);
    DWORD got = 0;
    // A count above the room would push `have` past `length` and make the next subtraction wrap.
    // Shorter pieces are accepted, and the next index continues right behind them.
    if (!read(index, buffer + have, room, &got) || got > room) return FALSE;
    have += got;
  }
  return TRUE;
}

// Rounds up, so a partly filled last piece counts: 2276 bytes need 5 pieces, 0 bytes need none.
size_t StoredPieceCount(size_t storedLen) {
  return (storedLen + WYS_STORED_PIECE_SIZE - 1) / WYS_STORED_PIECE_SIZE;
}

// The index is appended in decimal without padding, so index 12 adds the two characters 1 and 2.
std::u16string StoredPieceName(std::u16string_view prefix, DWORD index) {
  std::u16string name(prefix);
  for (char c : std::to_string(index)) name.push_back(char16_t(c));
  return name;
}

}  // namespace wys
