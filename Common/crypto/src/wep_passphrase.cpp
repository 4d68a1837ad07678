/*
 * Turns a passphrase into keys by hashing a block filled from the phrase with MD5.
 * WepPassphraseBlock lays the phrase and its reverse alternately into one block, and WepKeyChain
 * takes such blocks through Add or NextKey. The chain's state and byte count carry on after each
 * digest, so the digest depends on everything added before it, earlier padding included.
 */
#include "kvcrypto/wep_passphrase.h"

#include <cstring>

#include "kvcrypto/blocks.h"
#include "kvcrypto/wipe.h"

namespace kvcrypto {

// Returns the offset of the last piece, which is always taken from the reversed phrase. With a
// 64-byte block and n = 5, twelve pieces fill 60 bytes and the last four are the start of the
// reverse. A null, empty or overlong phrase returns 0 and leaves block untouched.
size_t WepPassphraseBlock(const uint8_t* phrase, size_t n, uint8_t block[kWepPassphraseBlockSize]) {
  if (!phrase || n == 0 || n > kWepPassphraseMaxBytes) return 0;
  uint8_t reversed[kWepPassphraseMaxBytes];
  for (size_t i = 0; i < n; ++i) reversed[i] = phrase[n - 1 - i];
  size_t fill = 0;
  for (bool forward = true; fill + n < kWepPassphraseBlockSize; forward = !forward) {
    std::memcpy(block + fill, forward ? phrase : reversed, n);
    fill += n;
  }
  std::memcpy(block + fill, reversed, kWepPassphraseBlockSize - fill);
  SecureWipe(reversed, sizeof reversed);
  return fill;
}

WepKeyChain::WepKeyChain() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

WepKeyChain::~WepKeyChain() { SecureWipe(state_, sizeof state_); }

void WepKeyChain::Add(const uint8_t block[kWepPassphraseBlockSize]) {
  Md5Blocks(state_, block, 1);
  bytes_ += kWepPassphraseBlockSize;
}

// The message is always a whole number of blocks, so its padding is one whole block: 0x80,
// zeros, and the bit count so far.
void WepKeyChain::Finish(uint8_t digest[16]) {
  uint8_t pad[kWepPassphraseBlockSize] = {0x80};
  // Taken before Add(pad), which counts the padding block as well.
  const uint64_t bits = bytes_ * 8;
  for (int i = 0; i < 8; ++i) pad[56 + i] = uint8_t(bits >> (8 * i));
  Add(pad);
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = uint8_t(state_[i] >> (8 * b));
}

// A digest starting with two zero bytes is rejected and the same block is added again; the state
// has moved on, so the next pass hashes a longer message.
void WepKeyChain::NextKey(const uint8_t block[kWepPassphraseBlockSize], uint8_t digest[16]) {
  do {
    Add(block);
    Finish(digest);
  } while (digest[0] == 0 && digest[1] == 0);
}

}  // namespace kvcrypto
