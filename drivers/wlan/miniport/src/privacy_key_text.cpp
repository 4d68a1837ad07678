// The key-text coding: the scrambler's alphabet and tables, hexadecimal key texts and the
// pass-phrase methods.
#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "talvex/crypto.h"
#include "talvex/key_text.h"

// Turns registry key texts into key bytes by one of three routes. A scrambled text is decoded two
// characters to a byte with the alphabet below and then run through five decryption rounds, the
// result replacing the text; a hexadecimal text is read digit by digit; a pass phrase is hashed or
// folded into keys. The routes share no state but constant tables, and the caller wipes the
// results.
const char16_t kKeyTextAlphabet[16] = {u'K', u'O', u'V', u'A', u'N', u'E', u'T', u'R',
                                       u'I', u'B', u'S', u'C', u'D', u'F', u'G', u'H'};
const uint8_t kKeyTextTableM[12] = {0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x72, 0x4B, 0xD8, 0x27, 0xB4, 0x69, 0xC3};

int AlphabetIndex(char16_t c) {
  for (int i = 0; i < 16; ++i)
    if (kKeyTextAlphabet[i] == c) return i;
  // An unknown character counts as 0, the same as 'K', so bad text gives wrong bytes and no error.
  return 0;
}

// Reads UTF-16LE text, high half first: 'O' is 1 and 'V' is 2, so "OV" gives 0x12. An odd last
// character is dropped.
size_t AlphabetDecode(const uint8_t* text, size_t textChars, uint8_t* out, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < textChars && n < capacity; i += 2) {
    const char16_t high = char16_t(plat::LoadLe16(text + 2 * i));
    const char16_t low = char16_t(plat::LoadLe16(text + 2 * i + 2));
    if (high == 0 || low == 0) break;
    out[n++] = uint8_t(AlphabetIndex(high) << 4 | AlphabetIndex(low));
  }
  return n;
}

int ScrambleKeyText(void* rc4Cache, const uint8_t keyTable[6], const uint8_t vectorTable[12], uint8_t* buffer,
                    size_t bufferBytes) {
  // Two 71-byte buffers; each round reads one and writes the other.
  uint8_t work[2][71] = {};
  if (AlphabetDecode(buffer, bufferBytes / 2, work[0], kScrambledBytes) == 0) return 0;
  int in = 0;
  for (int r = 4; r >= 0; --r) {
    uint8_t key[8], vector[3];
    // The starting offset moves with the round and wraps: round 4 begins at keyTable[32 % 6],
    // which is entry 2, and round 0 at entry 0.
    for (int k = 0; k < 8; ++k) key[k] = keyTable[(8 * r + k) % 6];
    for (int k = 0; k < 3; ++k) vector[k] = vectorTable[(3 * r + k) % 12];
    uint32_t crc = 0;
    // The last round carries a check value; whether it matches is not looked at.
    const bool check = r == 0;
    WepStyleDecrypt(rc4Cache, sizeof key, key, vector, check ? kUnscrambledBytes : kScrambledBytes, work[in],
                    work[1 - in], &crc, check);
    in = 1 - in;
  }
  std::memcpy(buffer, work[in], kUnscrambledBytes);
  kvcrypto::SecureWipe(work, sizeof work);
  return 1;
}

size_t HexKeyText(const uint8_t* text, size_t chars, uint8_t* out, size_t capacity) {
  auto digit = [](uint8_t c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return 0;
  };
  size_t n = 0;
  for (size_t i = 0; i + 1 < chars && n < capacity; i += 2)
    out[n++] = uint8_t(digit(text[i]) << 4 | digit(text[i + 1]));
  return n;
}

// The length must not be 0, as it is the divisor of the repeat; of a phrase over 64 bytes the
// first 64 count.
void PassPhraseKey13(const uint8_t* phrase, size_t length, uint8_t key[13]) {
  uint8_t repeated[64];
  for (size_t k = 0; k < sizeof repeated; ++k) repeated[k] = phrase[k % length];
  Md5Context ctx{};
  std::memcpy(ctx.State, kMd5StartWords, sizeof ctx.State);
  Md5Update(&ctx, repeated, sizeof repeated);
  uint8_t digest[16];
  Md5Final(digest, &ctx);
  std::memcpy(key, digest, 13);
  kvcrypto::SecureWipe(repeated, sizeof repeated);
  kvcrypto::SecureWipe(digest, sizeof digest);
}

void PassPhraseKeys5(const uint8_t* phrase, size_t length, uint8_t keys[4][5]) {
  uint8_t fold[4] = {};
  // Byte 4 folds onto byte 0 again: "abcde" starts with 0x61 ^ 0x65 = 0x04.
  for (size_t k = 0; k < length; ++k) fold[k % 4] ^= phrase[k];
  uint32_t x = plat::LoadLe32(fold);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 5; ++b) {
      x = x * 214013u + 2531011u;
      keys[i][b] = uint8_t(x >> 16);
    }
  kvcrypto::SecureWipe(fold, sizeof fold);
}
