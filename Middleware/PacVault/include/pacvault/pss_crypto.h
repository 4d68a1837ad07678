// The store's cryptography for PAC files: SHA-1, HMAC-SHA1 and AES-128 decryption in CBC
// mode, on the suite's crypto library. Record protection and the CRC-32 of stored records
// come from the certificate library (cm/protect.h), not from here.
#pragma once

#include <cstddef>

#include "kvcrypto/sha1.h"
#include "plat/types.h"

inline constexpr size_t PSS_SHA1_DIGEST_SIZE = 20;
// CryptoHmacSha1Vector takes at most this many buffers.
inline constexpr size_t PSS_HMAC_MAX_BUFFERS = 5;

// A SHA-1 computation in progress.
struct CryptoSha1Context {
  kvcrypto::Sha1 hash;
};

void CryptoSha1Init(CryptoSha1Context* context);
void CryptoSha1Update(CryptoSha1Context* context, const BYTE* data, size_t length);
// Writes the 20-byte digest and clears the context's state.
void CryptoSha1Final(BYTE digest[PSS_SHA1_DIGEST_SIZE], CryptoSha1Context* context);

// SHA-1 over the concatenation of count buffers.
void CryptoSha1Vector(size_t count, const BYTE* const addresses[], const size_t lengths[],
                      BYTE digest[PSS_SHA1_DIGEST_SIZE]);

// HMAC-SHA1 (RFC 2104) over the concatenation of count buffers; a key longer than 64 bytes
// is first replaced by its SHA-1. Answers 0, or -1 with more than 5 buffers (nothing is
// computed and mac is left as it was).
int CryptoHmacSha1Vector(const BYTE* key, size_t keyLength, size_t count, const BYTE* const addresses[],
                         const size_t lengths[], BYTE mac[PSS_SHA1_DIGEST_SIZE]);
// The same over one buffer.
int CryptoHmacSha1(const BYTE* key, size_t keyLength, const BYTE* data, size_t length, BYTE mac[PSS_SHA1_DIGEST_SIZE]);

// An AES-128 decryption key schedule (11 round keys).
struct CryptoAesDecryptSchedule;

// Expands a key for decryption. Only 16-byte keys: any other length, or no memory, gives
// NULL. Release it with CryptoAesDecryptDeinit, which clears it.
CryptoAesDecryptSchedule* CryptoAesDecryptInit(const BYTE* key, size_t keyLength);
void CryptoAesDecrypt(const CryptoAesDecryptSchedule* schedule, const BYTE in[16], BYTE out[16]);
void CryptoAesDecryptDeinit(CryptoAesDecryptSchedule* schedule);

// Decrypts the length / 16 whole blocks of data in place with AES-128 in CBC mode (NIST
// SP 800-38A); a trailing partial block is left as it is and iv is not changed. Answers 0,
// or -1 when the key schedule cannot be made.
int CryptoAesCbcDecrypt(const BYTE key[16], const BYTE iv[16], BYTE* data, size_t length);
