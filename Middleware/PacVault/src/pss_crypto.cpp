// The store's cryptography on the suite's crypto library.
#include "pacvault/pss_crypto.h"

#include <cstring>
#include <new>

#include "kvcrypto/aes.h"
#include "kvcrypto/hmac.h"
#include "kvcrypto/wipe.h"

// Wraps the kvcrypto objects in plain functions for SHA-1, HMAC-SHA1 and AES-128 decryption. The
// one-shot calls rest on the stepwise ones: the SHA-1 vector runs init, update and final over a
// local context, and CBC decryption creates a schedule, uses it and frees it before returning. A
// schedule from CryptoAesDecryptInit belongs to the caller until it goes to
// CryptoAesDecryptDeinit.
struct CryptoAesDecryptSchedule {
  explicit CryptoAesDecryptSchedule(const BYTE* key) : aes(key) {}
  kvcrypto::Aes128 aes;  // clears its round keys when destroyed
};

void CryptoSha1Init(CryptoSha1Context* context) { context->hash.Reset(); }

void CryptoSha1Update(CryptoSha1Context* context, const BYTE* data, size_t length) {
  context->hash.Update(data, length);
}

void CryptoSha1Final(BYTE digest[PSS_SHA1_DIGEST_SIZE], CryptoSha1Context* context) {
  context->hash.Final(digest);  // also resets the chaining state and clears the block
}

void CryptoSha1Vector(size_t count, const BYTE* const addresses[], const size_t lengths[],
                      BYTE digest[PSS_SHA1_DIGEST_SIZE]) {
  CryptoSha1Context context;
  CryptoSha1Init(&context);
  for (size_t i = 0; i < count; ++i) CryptoSha1Update(&context, addresses[i], lengths[i]);
  CryptoSha1Final(digest, &context);
}

int CryptoHmacSha1Vector(const BYTE* key, size_t keyLength, size_t count, const BYTE* const addresses[],
                         const size_t lengths[], BYTE mac[PSS_SHA1_DIGEST_SIZE]) {
  // Refused before the key is used, so mac stays unwritten on -1.
  if (count > PSS_HMAC_MAX_BUFFERS) return -1;
  kvcrypto::HmacSha1Ctx hmac(key, keyLength);
  for (size_t i = 0; i < count; ++i) hmac.Update(addresses[i], lengths[i]);
  hmac.Final(mac);
  return 0;
}

int CryptoHmacSha1(const BYTE* key, size_t keyLength, const BYTE* data, size_t length, BYTE mac[PSS_SHA1_DIGEST_SIZE]) {
  return CryptoHmacSha1Vector(key, keyLength, 1, &data, &length, mac);
}

CryptoAesDecryptSchedule* CryptoAesDecryptInit(const BYTE* key, size_t keyLength) {
  // The schedule takes a bare pointer, so the length is checked here; a failed allocation also
  // gives null.
  if (key == nullptr || keyLength != 16) return nullptr;
  return new (std::nothrow) CryptoAesDecryptSchedule(key);
}

void CryptoAesDecrypt(const CryptoAesDecryptSchedule* schedule, const BYTE in[16], BYTE out[16]) {
  schedule->aes.DecryptBlock(in, out);
}

void CryptoAesDecryptDeinit(CryptoAesDecryptSchedule* schedule) { delete schedule; }

int CryptoAesCbcDecrypt(const BYTE key[16], const BYTE iv[16], BYTE* data, size_t length) {
  CryptoAesDecryptSchedule* schedule = CryptoAesDecryptInit(key, 16);
  if (schedule == nullptr) return -1;
  // Rounds down to full blocks: length 40 gives whole = 32 and the last 8 bytes keep their
  // ciphertext. Below 16 nothing is decrypted, yet the result is still 0.
  const size_t whole = length - length % 16;
  if (whole > 0) schedule->aes.DecryptCbc(iv, data, data, whole);
  CryptoAesDecryptDeinit(schedule);
  return 0;
}
