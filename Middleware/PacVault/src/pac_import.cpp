// The PAC file reader.
#include "pacvault/pac_import.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "kvcrypto/codec.h"
#include "kvcrypto/wipe.h"
#include "pacvault/pss_crypto.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"

namespace {

// Turns a password-protected PAC file into a PSS_Pac, using one buffer from loading to parsing.
// ReadPacFile loads the file, checks its header, decrypts the body in place and walks its TLVs;
// the first error ends the chain. The header check must precede decryption, because its digest
// covers the body while still encrypted. A Tlv only points into that buffer, so Take or a memcpy
// copies each value out before the buffer is wiped and freed.
struct Tlv {
  WORD type;  // mandatory flag masked off
  const BYTE* value;
  DWORD length;
};

// The TLV at offset of a span of length bytes; false when fewer than 4 bytes remain or its
// value runs past the span.
bool TlvAt(const BYTE* span, DWORD length, DWORD offset, Tlv* tlv) {
  // Needs offset <= length, or the unsigned subtraction wraps. The walks keep this by advancing
  // only over TLVs accepted here.
  if (length - offset < 4) return false;
  tlv->type = WORD(plat::LoadBe16(span + offset) & 0x7FFF);
  tlv->length = plat::LoadBe16(span + offset + 2);
  tlv->value = span + offset + 4;
  // With a 10-byte span and offset 0, a value of up to 6 bytes passes.
  return tlv->length <= length - offset - 4;
}

// Copies a value into its field; false when it does not fit.
bool Take(const Tlv& tlv, BYTE* field, DWORD fieldSize, DWORD* fieldLength) {
  if (tlv.length > fieldSize) return false;
  // Clearing the whole field first means a repeated TLV with a shorter value leaves nothing of the
  // longer one behind.
  std::memset(field, 0, fieldSize);
  std::memcpy(field, tlv.value, tlv.length);
  *fieldLength = tlv.length;
  return true;
}

}  // namespace

BOOL LoadDefaultPacFilePassword(BYTE password[16]) {
  std::string text = plat::GetDeviceSetting(PSS_DEFAULT_PASSWORD_SETTING, PSS_DEFAULT_PASSWORD_DEFAULT);
  bool ok = kvcrypto::HexDecode(text, password, 16);
  kvcrypto::SecureWipe(text.data(), text.size());
  // Testing ok first keeps the bytes from being examined after a failed decode.
  for (int i = 0; ok && i < 16; ++i) ok = password[i] != 0;
  if (!ok) kvcrypto::SecureWipe(password, 16);
  return ok ? TRUE : FALSE;
}

DWORD LoadWholeFile(LPCWSTR path, BYTE** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  // Only a regular file of the device's file system: no device, folder, pipe or socket.
  if (path == nullptr || plat::IsDeviceName(path)) return PS_COULD_NOT_OPEN_FILE;
  const auto host = plat::ResolvePlatformPath(path, false);
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as not regular.
  if (!host || !std::filesystem::is_regular_file(*host, ec)) return PS_COULD_NOT_OPEN_FILE;
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PS_COULD_NOT_OPEN_FILE;
  DWORD high = 0;
  const DWORD length = GetFileSize(h, &high);
  DWORD result = 0;
  // INVALID_FILE_SIZE can also be the low half of a real size, so only the last error tells a
  // failure apart.
  if (length == INVALID_FILE_SIZE && GetLastError() != 0) {
    result = PS_COULD_NOT_OPEN_FILE;
  } else if (high != 0 || length > PAC_FILE_MAX_SIZE) {
    result = PS_INVALID_PAC_FILE;
  } else {
    // An empty file still gets a one-byte buffer and loads with size 0; CheckPacFileHeader then
    // refuses it as too short.
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[length == 0 ? 1 : length]);
    DWORD done = 0;
    // A short read is a failure too, so the caller never gets a buffer that is only partly filled.
    if (!buffer || (length > 0 && (!ReadFile(h, buffer.get(), length, &done, nullptr) || done != length))) {
      result = PS_COULD_NOT_OPEN_FILE;
    } else {
      *data = buffer.release();
      *size = length;
    }
  }
  CloseHandle(h);
  return result;
}

DWORD CheckPacFileHeader(BYTE* file, DWORD size) {
  if (size < PAC_FILE_HEADER_SIZE) return PS_INVALID_PAC_FILE;
  if (file[0] != 1) return PS_BAD_PAC_FILE_VERSION;
  if (plat::LoadLe32(file + 2) != PAC_FILE_MAGIC || file[6] != 0 || file[7] != 1) return PS_INVALID_PAC_FILE;
  BYTE saved[16];
  std::memcpy(saved, file + 24, 16);
  // The digest was computed with its own field zero, so the stored value is saved and the field
  // cleared before hashing. It stays cleared, so a second check of the same buffer would fail.
  std::memset(file + 24, 0, 16);
  BYTE digest[PSS_SHA1_DIGEST_SIZE];
  const BYTE* parts[] = {file};
  const size_t lengths[] = {size};
  CryptoSha1Vector(1, parts, lengths, digest);
  return std::memcmp(saved, digest, 16) == 0 ? 0 : PS_FILE_CORRUPT;
}

DWORD DecryptPacFileBody(BYTE* file, DWORD size, const BYTE* password, size_t passwordLength, DWORD* bodyLength) {
  *bodyLength = 0;
  // For a size below 56 this wraps, but the next line tests size before n is used. The smallest
  // file that passes is 88 bytes, with n = 32.
  const DWORD n = size - DWORD(PAC_FILE_HEADER_SIZE);
  if (size < PAC_FILE_HEADER_SIZE || n < 32 || n % 16 != 0) return PS_FILE_CORRUPT;

  // The key: HMAC-SHA1 under the password over "ENC", its first 16 bytes.
  BYTE defaultPassword[16];
  if (password == nullptr) {
    if (!LoadDefaultPacFilePassword(defaultPassword)) return ERROR_INVALID_DATA;
    password = defaultPassword;
    passwordLength = sizeof defaultPassword;
  }
  BYTE mac[PSS_SHA1_DIGEST_SIZE];
  // The result needs no check, since one buffer is within the HMAC's limit of five. Of the 20
  // bytes in mac, the decryption uses the first 16 as its key.
  CryptoHmacSha1(password, passwordLength, reinterpret_cast<const BYTE*>("ENC"), 3, mac);
  kvcrypto::SecureWipe(defaultPassword, sizeof defaultPassword);
  BYTE* body = file + PAC_FILE_HEADER_SIZE;
  const int decrypted = CryptoAesCbcDecrypt(mac, file + 8, body, n);
  kvcrypto::SecureWipe(mac, sizeof mac);
  if (decrypted != 0) return PS_PAC_FILE_PASSWORD_PROTECTED;

  // Padding: p bytes of value p; a last byte of 0 removes one byte, one above 16 none.
  DWORD length = n;
  const BYTE p = body[n - 1];
  if (p <= 16) {
    const DWORD remove = p == 0 ? 1 : p;
    // With n = 48 and p = 5, bytes 43 to 46 must be 5 and the length becomes 43. With p = 0 or 1
    // the loop does not run and one byte goes. As n is at least 32, n - remove cannot wrap.
    for (DWORD i = n - remove; i < n - 1; ++i)
      if (body[i] != p) return PS_FILE_CORRUPT;
    length = n - remove;
  }
  BYTE digest[PSS_SHA1_DIGEST_SIZE];
  const BYTE* parts[] = {body};
  const size_t lengths[] = {length};
  CryptoSha1Vector(1, parts, lengths, digest);
  // The header digest has already matched the file as stored, so a mismatch here points to the key
  // rather than to damage.
  if (std::memcmp(digest, file + 40, 16) != 0) return PS_PAC_FILE_PASSWORD_PROTECTED;
  *bodyLength = length;
  return 0;
}

DWORD ParsePacInfo(PSS_Pac* pac, const BYTE* value, DWORD length) {
  if (length < 4) return PS_FILE_CORRUPT;
  DWORD offset = 0;
  // One to three bytes left at the end are too few for a TLV header and are ignored.
  while (length - offset >= 4) {
    Tlv tlv;
    // A sub-TLV that runs past the PAC-Info's end ends the walk.
    if (!TlvAt(value, length, offset, &tlv)) break;
    bool ok = true;
    switch (tlv.type) {
      case PAC_TLV_A_ID:
        ok = Take(tlv, pac->AID, PSS_AID_SIZE, &pac->dwAIDlen);
        break;
      case PAC_TLV_I_ID:
        ok = Take(tlv, pac->IID, PSS_IID_SIZE, &pac->dwIIDlen);
        break;
      case PAC_TLV_A_ID_INFO:
        ok = Take(tlv, pac->AIDInfo, PSS_AID_INFO_SIZE, &pac->dwFriendLen);
        break;
      case PAC_TLV_PAC_TYPE:
        ok = tlv.length == 2;
        if (ok) pac->PacType = plat::LoadBe16(tlv.value);
        break;
      default:
        break;
    }
    if (!ok) return PS_FILE_CORRUPT;
    offset += 4 + tlv.length;
  }
  return 0;
}

DWORD ParsePacTlvs(PSS_Pac* pac, const BYTE* body, DWORD length) {
  Tlv outer;
  // The outer length bounds the walk below; bytes of the body behind the outer TLV are not looked
  // at.
  if (!TlvAt(body, length, 0, &outer) || outer.type != PAC_TLV_PAC) return PS_FILE_CORRUPT;
  DWORD offset = 0;
  while (outer.length - offset >= 4) {
    Tlv tlv;
    // Stricter than ParsePacInfo: a TLV that overruns the outer one refuses the file instead of
    // ending the walk.
    if (!TlvAt(outer.value, outer.length, offset, &tlv)) return PS_FILE_CORRUPT;
    switch (tlv.type) {
      case PAC_TLV_PAC_KEY:
        if (tlv.length != PSS_PAC_KEY_SIZE) return PS_FILE_CORRUPT;
        std::memcpy(pac->PacKey, tlv.value, PSS_PAC_KEY_SIZE);
        pac->dwPACKeyLen = PSS_PAC_KEY_SIZE;
        break;
      case PAC_TLV_PAC_OPAQUE: {
        // The whole TLV, its header included.
        Tlv whole{tlv.type, tlv.value - 4, tlv.length + 4};
        // The header counts against the field: a 200-byte value is stored as 204 bytes, so the
        // longest value accepted is PSS_PAC_OPAQUE_SIZE - 4. The copied bytes keep the mandatory
        // flag as it was in the file.
        if (!Take(whole, pac->PacOpaque, PSS_PAC_OPAQUE_SIZE, &pac->dwPACOpaqueLen)) return PS_FILE_CORRUPT;
        break;
      }
      case PAC_TLV_PAC_INFO:
        if (ParsePacInfo(pac, tlv.value, tlv.length) != 0) return PS_FILE_CORRUPT;
        break;
      default:
        break;
    }
    offset += 4 + tlv.length;
  }
  return 0;
}

DWORD ReadPacFile(const PSS_ImportRequest* request, PSS_Pac* pac) {
  BYTE* raw = nullptr;
  DWORD size = 0;
  DWORD e = LoadWholeFile(request->szPath, &raw, &size);
  if (e != 0) return e;
  std::unique_ptr<BYTE[]> file(raw);

  e = CheckPacFileHeader(file.get(), size);
  const bool userPassword = request->szPassword[0] != 0;
  // A kind byte of 0 means a user's password. A file that needs one when none is given, or the
  // reverse, is refused before decryption. Testing e first matters, as file[1] may lie outside the
  // buffer of a file that is too short.
  if (e == 0 && (file[1] == 0) != userPassword) e = PS_PAC_FILE_PASSWORD_PROTECTED;
  DWORD bodyLength = 0;
  if (e == 0) {
    // NULL makes DecryptPacFileBody fall back to the default password.
    const BYTE* password = userPassword ? reinterpret_cast<const BYTE*>(request->szPassword) : nullptr;
    const size_t passwordLength = userPassword ? std::strlen(request->szPassword) : 0;
    e = DecryptPacFileBody(file.get(), size, password, passwordLength, &bodyLength);
  }
  if (e == 0) e = ParsePacTlvs(pac, file.get() + PAC_FILE_HEADER_SIZE, bodyLength);
  // The decrypted body holds the PAC-Key.
  kvcrypto::SecureWipe(file.get(), size);
  // A parse that fails half way may already have copied the PAC-Key, so pac is cleared on every
  // error from here.
  if (e != 0) kvcrypto::SecureWipe(pac, sizeof *pac);
  return e;
}
