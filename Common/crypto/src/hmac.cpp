// HMAC (RFC 2104) over the library's 64-byte-block hashes.
#include "kvcrypto/hmac.h"

#include <cstring>

#include "kvcrypto/wipe.h"

namespace kvcrypto {

template <class Hash>
HmacCtx<Hash>::HmacCtx(const void* key, size_t keyLen) {
  uint8_t k[Hash::kBlockSize] = {};
  // Only a key longer than a block is replaced by its digest. Shorter keys, and digests, are
  // followed by the zeros k started with.
  if (keyLen > Hash::kBlockSize) {
    Hash h;
    h.Update(key, keyLen);
    h.Final(k);
  } else if (keyLen != 0) {
    std::memcpy(k, key, keyLen);
  }
  for (size_t i = 0; i < Hash::kBlockSize; ++i) {
    ipad_[i] = uint8_t(k[i] ^ 0x36);
    opad_[i] = uint8_t(k[i] ^ 0x5c);
  }
  SecureWipe(k, sizeof(k));
  // inner_ holds the absorbed ipad_ from here on, so Update can pass message data straight
  // through.
  inner_.Update(ipad_, sizeof(ipad_));
}

// The pads are the key XORed with a constant, so they are as secret as the key.
template <class Hash>
HmacCtx<Hash>::~HmacCtx() {
  SecureWipe(ipad_, sizeof(ipad_));
  SecureWipe(opad_, sizeof(opad_));
}

template <class Hash>
void HmacCtx<Hash>::Update(const void* data, size_t len) {
  inner_.Update(data, len);
}

template <class Hash>
void HmacCtx<Hash>::Final(uint8_t* out) {
  uint8_t d[Hash::kDigestSize];
  inner_.Final(d);
  Hash outer;
  outer.Update(opad_, sizeof(opad_));
  outer.Update(d, sizeof(d));
  outer.Final(out);
  SecureWipe(d, sizeof(d));
  // Starts the next message under the same key; this relies on inner_.Final leaving the hash ready
  // for new input.
  inner_.Update(ipad_, sizeof(ipad_));
}

// The member bodies are visible only here, so another hash needs its own instantiation to link.
template class HmacCtx<Sha1>;
template class HmacCtx<Sha256>;
template class HmacCtx<Md5>;

void HmacSha1(const void* key, size_t keyLen, const void* data, size_t len, uint8_t out[20]) {
  HmacSha1Ctx h(key, keyLen);
  h.Update(data, len);
  h.Final(out);
}

void HmacSha256(const void* key, size_t keyLen, const void* data, size_t len, uint8_t out[32]) {
  HmacSha256Ctx h(key, keyLen);
  h.Update(data, len);
  h.Final(out);
}

void HmacMd5(const void* key, size_t keyLen, const void* data, size_t len, uint8_t out[16]) {
  HmacMd5Ctx h(key, keyLen);
  h.Update(data, len);
  h.Final(out);
}

}  // namespace kvcrypto
