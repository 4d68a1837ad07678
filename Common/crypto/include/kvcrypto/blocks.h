// The block functions of SHA-256 and MD5, for code that keeps a hash state of its own
// layout: each call compresses nblocks consecutive 64-byte blocks into the state words
// (SHA-256 uses the processor's SHA instructions when present).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t nblocks);
void Md5Blocks(uint32_t state[4], const uint8_t* blocks, size_t nblocks);

}  // namespace kvcrypto
