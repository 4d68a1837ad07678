/*
 * Derives four hexadecimal WEP keys from a pass phrase: the phrase is checked, converted to
 * code-page bytes and expanded into a block, which the MD5 chain then digests once per key. The
 * block and phrase stay in the object until its destructor wipes them.
 */
#include "wep_keygen.h"

#include "kvcrypto/wipe.h"
#include "plat/codepage.h"

CWepKeyGen::CWepKeyGen() = default;

CWepKeyGen::~CWepKeyGen() {
  kvcrypto::SecureWipe(block_, sizeof block_);
  kvcrypto::SecureWipe(phrase_, sizeof phrase_);
}

DWORD CWepKeyGen::GenerateKeys(LPCWSTR passphrase, char* keys[4], DWORD digits) {
  constexpr DWORD kMinChars = 4, kMaxChars = 32;
  // Counting stops at 33, enough to refuse a longer phrase without reading on to its end.
  DWORD n = 0;
  while (passphrase && n <= kMaxChars && passphrase[n]) ++n;
  if (!keys || n < kMinChars || n > kMaxChars || digits % 2 || digits > 32) return kBadLength;
  for (int k = 0; k < 4; ++k)
    if (!keys[k]) return kBadLength;
  const int bytes = WideCharToMultiByte(CP_ACP, 0, passphrase, static_cast<int>(n), phrase_,
                                        static_cast<int>(kvcrypto::kWepPassphraseMaxBytes), nullptr, nullptr);
  if (bytes <= 0) return kBadLength;
  length_ = static_cast<DWORD>(bytes);
  // The conversion was given an explicit length, so it writes no terminator itself.
  phrase_[length_] = 0;
  fill_ = static_cast<DWORD>(
      kvcrypto::WepPassphraseBlock(reinterpret_cast<const uint8_t*>(phrase_), length_, block_));
  static const char kHex[] = "0123456789ABCDEF";
  for (int k = 0; k < 4; ++k) {
    uint8_t digest[16];
    chain_.NextKey(block_, digest);
    // Each digest byte gives two digits: 10 digits use the first 5 bytes, 32 use all 16.
    for (DWORD i = 0; i < digits / 2; ++i) {
      keys[k][2 * i] = kHex[digest[i] >> 4];
      keys[k][2 * i + 1] = kHex[digest[i] & 0xF];
    }
    keys[k][digits] = 0;
    kvcrypto::SecureWipe(digest, sizeof digest);
  }
  return 0;
}
