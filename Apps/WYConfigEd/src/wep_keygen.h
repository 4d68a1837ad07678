// CWepKeyGen: four WEP keys from a pass phrase of 4 to 32 characters, on the suite's one
// implementation of the pass-phrase block and the never-restarted MD5 chain (kvcrypto), the
// same as the public API's PassPhraseGenerateKey. The pass phrase goes through the
// platform's fixed code page. One object serves one generation; asking the same object
// again goes on along its chain and gives other keys.
#pragma once

#include <cstdint>

#include "kvcrypto/wep_passphrase.h"
#include "plat/types.h"

class CWepKeyGen {
 public:
  static constexpr DWORD kBadLength = 4096;

  CWepKeyGen();
  virtual ~CWepKeyGen();  // clears the block and the pass phrase
  CWepKeyGen(const CWepKeyGen&) = delete;
  CWepKeyGen& operator=(const CWepKeyGen&) = delete;

  // Writes four keys of `digits` upper-case hexadecimal digits (even, at most 32), each
  // followed by a zero byte, into keys[0..3]; 0. kBadLength, writing nothing, for a pass
  // phrase shorter than 4 or longer than 32 characters (or a digit count out of range).
  DWORD GenerateKeys(LPCWSTR passphrase, char* keys[4], DWORD digits);

 private:
  uint8_t block_[kvcrypto::kWepPassphraseBlockSize + 1] = {};
  DWORD fill_ = 0;
  char phrase_[kvcrypto::kWepPassphraseMaxBytes + 1] = {};
  DWORD length_ = 0;
  kvcrypto::WepKeyChain chain_;
};
