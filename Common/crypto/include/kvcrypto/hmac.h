// HMAC (RFC 2104) over SHA-1, SHA-256 and MD5. A key longer than the hash's 64-byte block
// is first replaced by its digest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvcrypto/md5.h"
#include "kvcrypto/sha1.h"
#include "kvcrypto/sha256.h"

namespace kvcrypto {

void HmacSha1(const void* key, size_t keyLen, const void* data, size_t len, uint8_t out[20]);
void HmacSha256(const void* key, size_t keyLen, const void* data, size_t len, uint8_t out[32]);
void HmacMd5(const void* key, size_t keyLen, const void* data, size_t len, uint8_t out[16]);

// Incremental HMAC: construct with the key, Update any number of times, Final once.
// Final writes the MAC and leaves the object ready for a new message under the same key.
template <class Hash>
class HmacCtx {
 public:
  static constexpr size_t kDigestSize = Hash::kDigestSize;

  HmacCtx(const void* key, size_t keyLen);
  ~HmacCtx();  // clears the padded key
  HmacCtx(const HmacCtx&) = delete;
  HmacCtx& operator=(const HmacCtx&) = delete;

  void Update(const void* data, size_t len);
  void Final(uint8_t* out);

 private:
  Hash inner_;
  uint8_t ipad_[Hash::kBlockSize];
  uint8_t opad_[Hash::kBlockSize];
};

extern template class HmacCtx<Sha1>;
extern template class HmacCtx<Sha256>;
extern template class HmacCtx<Md5>;

class HmacSha1Ctx : public HmacCtx<Sha1> {
 public:
  using HmacCtx::HmacCtx;
};
class HmacSha256Ctx : public HmacCtx<Sha256> {
 public:
  using HmacCtx::HmacCtx;
};
class HmacMd5Ctx : public HmacCtx<Md5> {
 public:
  using HmacCtx::HmacCtx;
};

}  // namespace kvcrypto
