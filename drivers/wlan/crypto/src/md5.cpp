// MD5 with the miniport's context: the caller starts it with the four start words and a
// zero count. The block function is the crypto library's.
#include <algorithm>
#include <cstring>

#include "kvcrypto/blocks.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "talvex/crypto.h"

// Hashes a message fed in pieces of any size. Md5Update completes a partly filled buffer first,
// hashes whole blocks straight from the input and keeps the rest; Md5Final pads and wipes.
// BitCount alone tells how full the buffer is.
void Md5Update(Md5Context* ctx, const uint8_t* bytes, size_t length) {
  if (!ctx || !bytes || length == 0) return;
  size_t used = size_t(ctx->BitCount / 8 % 64);
  ctx->BitCount += uint64_t(length) * 8;
  if (used) {
    const size_t take = std::min(length, 64 - used);
    std::memcpy(ctx->Buffer + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    if (used < 64) return;
    kvcrypto::Md5Blocks(ctx->State, ctx->Buffer, 1);
  }
  if (length >= 64) {
    kvcrypto::Md5Blocks(ctx->State, bytes, length / 64);
    bytes += length / 64 * 64;
    length %= 64;
  }
  std::memcpy(ctx->Buffer, bytes, length);
}

void Md5Final(uint8_t out[16], Md5Context* ctx) {
  if (!ctx || !out) return;
  size_t used = size_t(ctx->BitCount / 8 % 64);
  const uint64_t bits = ctx->BitCount;
  ctx->Buffer[used++] = 0x80;
  // The length needs the last 8 bytes, so with more than 56 used the padding spills into a second
  // block.
  if (used > 56) {
    std::memset(ctx->Buffer + used, 0, 64 - used);
    kvcrypto::Md5Blocks(ctx->State, ctx->Buffer, 1);
    used = 0;
  }
  std::memset(ctx->Buffer + used, 0, 56 - used);
  plat::StoreLe64(ctx->Buffer + 56, bits);
  kvcrypto::Md5Blocks(ctx->State, ctx->Buffer, 1);
  for (int i = 0; i < 4; ++i) plat::StoreLe32(out + 4 * i, ctx->State[i]);
  // The caller must set the start words again before reusing the context.
  kvcrypto::SecureWipe(ctx, sizeof *ctx);
}
