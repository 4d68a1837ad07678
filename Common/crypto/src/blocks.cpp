/*
 * Advances SHA-256 and MD5 states over whole 64-byte blocks, without padding; the SHA-256 routine
 * is selected per call.
 */
#include "kvcrypto/blocks.h"

#include "internal.h"

namespace kvcrypto {

void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t nblocks) {
  detail::SelectSha256Compress()(state, blocks, nblocks);
}

void Md5Blocks(uint32_t state[4], const uint8_t* blocks, size_t nblocks) {
  detail::Md5Compress(state, blocks, nblocks);
}

}  // namespace kvcrypto
