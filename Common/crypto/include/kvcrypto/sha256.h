// SHA-256 (FIPS 180-4). Uses the processor's SHA instructions when present.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;

  Sha256();
  ~Sha256();  // clears the state
  void Reset();
  void Update(const void* data, size_t len);
  // Writes the 32-byte digest and resets the object for a new message.
  void Final(uint8_t out[32]);

 private:
  uint32_t h_[8];
  uint64_t total_;
  uint8_t buf_[64];
  size_t used_;
};

// One-shot SHA-256 of len bytes.
void Sha256Digest(const void* data, size_t len, uint8_t out[32]);

}  // namespace kvcrypto
