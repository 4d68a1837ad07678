// MD5 (RFC 1321). Kept for the protocols and key generators that require it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

class Md5 {
 public:
  static constexpr size_t kDigestSize = 16;
  static constexpr size_t kBlockSize = 64;

  Md5();
  ~Md5();  // clears the state
  void Reset();
  void Update(const void* data, size_t len);
  // Writes the 16-byte digest and resets the object for a new message.
  void Final(uint8_t out[16]);

 private:
  uint32_t h_[4];
  uint64_t total_;
  uint8_t buf_[64];
  size_t used_;
};

// One-shot MD5 of len bytes.
void Md5Digest(const void* data, size_t len, uint8_t out[16]);

}  // namespace kvcrypto
