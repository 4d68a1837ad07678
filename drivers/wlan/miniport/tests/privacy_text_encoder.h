// Scrambled key texts made for tests, independently of the driver's scrambler: the five RC4
// rounds of the unscrambling are one XOR with their combined key streams, computed here with
// the crypto library's RC4 over each round's seed (vector, then the 8-byte key).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvcrypto/rc4.h"
#include "talvex/key_text.h"

namespace privacytest {

// The letters of bytes as UTF-16 little-endian text with a terminating NUL.
inline std::vector<uint8_t> LettersOf(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> text;
  auto put = [&](char16_t c) {
    text.push_back(uint8_t(c));
    text.push_back(uint8_t(c >> 8));
  };
  for (uint8_t b : bytes) {
    put(kKeyTextAlphabet[b >> 4]);
    put(kKeyTextAlphabet[b & 15]);
  }
  put(0);
  return text;
}

// The text whose unscrambling under the tables gives `plain` (at most 52 bytes) first.
inline std::vector<uint8_t> ScrambledText(const std::vector<uint8_t>& plain, const uint8_t keyTable[6],
                                          const uint8_t vectorTable[12]) {
  std::vector<uint8_t> input(kScrambledBytes, 0);
  std::copy(plain.begin(), plain.end(), input.begin());
  for (int r = 4; r >= 0; --r) {
    uint8_t seed[11];
    for (int k = 0; k < 3; ++k) seed[k] = vectorTable[(3 * r + k) % 12];
    for (int k = 0; k < 8; ++k) seed[3 + k] = keyTable[(8 * r + k) % 6];
    kvcrypto::Rc4 rc4(seed, sizeof seed);
    rc4.Process(input.data(), input.data(), kUnscrambledData);
  }
  input.resize(kUnscrambledData);
  return LettersOf(input);
}

// The 13-byte key of a pass phrase worked out with OpenSSL's MD5: the phrase repeated to 64
// bytes, the first 13 bytes of its digest.
inline std::vector<uint8_t> Md5PhraseKey(const std::string& phrase) {
  std::string repeated;
  while (repeated.size() < 64) repeated += phrase;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(repeated.data(), 64, digest, &length, EVP_md5(), nullptr);
  return std::vector<uint8_t>(digest, digest + 13);
}

}  // namespace privacytest
