// SHA-1 (FIPS 180-4). Uses the processor's SHA instructions when present.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

class Sha1 {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr size_t kBlockSize = 64;

  Sha1();
  ~Sha1();  // clears the state
  void Reset();
  void Update(const void* data, size_t len);
  // Writes the 20-byte digest and resets the object for a new message.
  void Final(uint8_t out[20]);

 private:
  uint32_t h_[5];
  uint64_t total_;  // bytes hashed so far
  uint8_t buf_[64];
  size_t used_;
};

// One-shot SHA-1 of len bytes.
void Sha1Digest(const void* data, size_t len, uint8_t out[20]);

}  // namespace kvcrypto
