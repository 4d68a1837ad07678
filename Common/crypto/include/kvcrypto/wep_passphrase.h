// WEP keys from a pass phrase, as the suite's tools derive them.
//
// The pass phrase P (1 to 32 bytes) and its reverse R are spread over a 64-byte block: whole
// pieces P, R, P, R, ... while one more piece still leaves room (fill + n below 64), then the
// first bytes of R up to the end. Keys come from a chain of MD5 digests of that block whose
// MD5 state is never restarted: each digest adds the block and finishes the message so far
// (the standard padding and bit count are appended to the running message, and the state
// read as the digest), and the next digest goes on from there. A digest whose first two
// bytes are both zero is passed over. So the first key is MD5(block), the second MD5 of
// block, padding of 512 bits, block, and so on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

inline constexpr size_t kWepPassphraseBlockSize = 64;
inline constexpr size_t kWepPassphraseMaxBytes = 32;

// Writes the block of a pass phrase of n bytes and answers the bytes the whole pieces filled
// (the rest is R's head); 0 (block untouched) when n is 0 or above 32.
size_t WepPassphraseBlock(const uint8_t* phrase, size_t n, uint8_t block[kWepPassphraseBlockSize]);

// The never-restarted digest chain. One object serves the keys of one generation; asking it
// for more keys goes on along the same chain.
class WepKeyChain {
 public:
  WepKeyChain();
  ~WepKeyChain();  // clears the state
  WepKeyChain(const WepKeyChain&) = delete;
  WepKeyChain& operator=(const WepKeyChain&) = delete;

  // The next key's 16-byte digest for the block (digests beginning with two zero bytes are
  // passed over).
  void NextKey(const uint8_t block[kWepPassphraseBlockSize], uint8_t digest[16]);

 private:
  void Add(const uint8_t block[kWepPassphraseBlockSize]);
  void Finish(uint8_t digest[16]);

  uint32_t state_[4];
  uint64_t bytes_ = 0;  // bytes taken, padding included
};

}  // namespace kvcrypto
