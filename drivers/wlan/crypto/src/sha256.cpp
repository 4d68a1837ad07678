// SHA-256 with the miniport's context and result codes, and HMAC-SHA-256 on top of it. The
// block function is the crypto library's.
#include <algorithm>
#include <cstring>

#include "kvcrypto/blocks.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "talvex/crypto.h"

namespace {

constexpr uint32_t kSha256Start[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                      0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Adds bits to the 64-bit message length.
void addLength(Sha256Context* ctx, size_t bytes) {
  // The two halves are joined first so that a carry out of the low word reaches the high one: with
  // LengthLow at 0xFFFFFFF8 and LengthHigh at 0, one more byte gives 0 and 1.
  const uint64_t bits = (uint64_t(ctx->LengthHigh) << 32 | ctx->LengthLow) + uint64_t(bytes) * 8;
  ctx->LengthLow = uint32_t(bits);
  ctx->LengthHigh = uint32_t(bits >> 32);
}

// Pads the message with 0x80, zeros up to byte 56 and the bit length, big-endian, in the last 8
// bytes. It needs MessageBlockIndex below 64, which Sha256Input keeps by hashing a block as soon
// as it is full.
void finish(Sha256Context* ctx) {
  uint8_t* block = ctx->MessageBlock;
  size_t used = ctx->MessageBlockIndex;
  block[used++] = 0x80;
  // With 55 bytes waiting, used is now 56 and the length still fits behind them. With 56 waiting
  // it is 57, so this block is filled with zeros and hashed, and the length goes into a block of
  // its own.
  if (used > 56) {
    std::memset(block + used, 0, 64 - used);
    kvcrypto::Sha256Blocks(ctx->IntermediateHash, block, 1);
    used = 0;
  }
  std::memset(block + used, 0, 56 - used);
  plat::StoreBe32(block + 56, ctx->LengthHigh);
  plat::StoreBe32(block + 60, ctx->LengthLow);
  kvcrypto::Sha256Blocks(ctx->IntermediateHash, block, 1);
  kvcrypto::SecureWipe(block, 64);
  ctx->MessageBlockIndex = 0;
  ctx->LengthLow = ctx->LengthHigh = 0;
  // The hash words stay in the context, so Sha256Result can give the digest again without padding
  // twice.
  ctx->Computed = 1;
}

}  // namespace

int Sha256Reset(Sha256Context* ctx) {
  if (!ctx) return kShaNull;
  std::memcpy(ctx->IntermediateHash, kSha256Start, sizeof kSha256Start);
  ctx->LengthLow = ctx->LengthHigh = 0;
  ctx->MessageBlockIndex = 0;
  std::memset(ctx->MessageBlock, 0, sizeof ctx->MessageBlock);
  ctx->Computed = 0;
  ctx->Corrupted = kShaSuccess;
  return kShaSuccess;
}

int Sha256Input(Sha256Context* ctx, const uint8_t* bytes, size_t length) {
  if (!ctx) return kShaNull;
  // Tested before the pointer, so a null pointer with length 0 is accepted as an empty piece.
  if (length == 0) return kShaSuccess;
  if (!bytes) return kShaNull;
  if (ctx->Corrupted) return ctx->Corrupted;
  // The error is stored as well as returned: later input and Sha256Result keep answering it until
  // Sha256Reset.
  if (ctx->Computed) return ctx->Corrupted = kShaStateError;
  addLength(ctx, length);
  size_t used = ctx->MessageBlockIndex;
  if (used) {
    // Tops up the waiting block first. With 60 bytes waiting and 10 given, 4 complete the block
    // and 6 are left for the code below.
    const size_t take = std::min(length, 64 - used);
    std::memcpy(ctx->MessageBlock + used, bytes, take);
    used += take;
    bytes += take;
    length -= take;
    if (used < 64) {
      ctx->MessageBlockIndex = uint16_t(used);
      return kShaSuccess;
    }
    kvcrypto::Sha256Blocks(ctx->IntermediateHash, ctx->MessageBlock, 1);
  }
  // Whole blocks are hashed straight from the caller's memory: of 150 bytes, 128 go here and 22
  // are kept for later.
  if (length >= 64) {
    kvcrypto::Sha256Blocks(ctx->IntermediateHash, bytes, length / 64);
    bytes += length / 64 * 64;
    length %= 64;
  }
  std::memcpy(ctx->MessageBlock, bytes, length);
  ctx->MessageBlockIndex = uint16_t(length);
  return kShaSuccess;
}

int Sha256Result(Sha256Context* ctx, uint8_t out[32]) {
  if (!ctx || !out) return kShaNull;
  if (ctx->Corrupted) return ctx->Corrupted;
  if (!ctx->Computed) finish(ctx);
  for (int i = 0; i < 8; ++i) plat::StoreBe32(out + 4 * i, ctx->IntermediateHash[i]);
  return kShaSuccess;
}

int HmacSha256Reset(HmacSha256Context* ctx, const uint8_t* key, size_t keyLength) {
  if (!ctx) return kShaNull;
  if (!key && keyLength) return kShaNull;
  ctx->WhichSha = kHmacHashSha256;
  ctx->HashSize = 32;
  ctx->BlockSize = 64;
  uint8_t digest[32];
  // A key longer than a block is replaced by its 32-byte digest; one of exactly 64 bytes is used
  // as it is.
  if (keyLength > 64) {
    Sha256Context shortened;
    int rc = Sha256Reset(&shortened);
    if (rc == kShaSuccess) rc = Sha256Input(&shortened, key, keyLength);
    if (rc == kShaSuccess) rc = Sha256Result(&shortened, digest);
    kvcrypto::SecureWipe(&shortened, sizeof shortened);
    if (rc != kShaSuccess) return rc;
    key = digest;
    keyLength = sizeof digest;
  }
  uint8_t innerPad[64];
  for (size_t i = 0; i < 64; ++i) {
    // Shorter keys count as filled up with zeros to 64 bytes.
    const uint8_t k = i < keyLength ? key[i] : 0;
    innerPad[i] = k ^ 0x36;
    ctx->KeyOuterPad[i] = k ^ 0x5C;
  }
  int rc = Sha256Reset(&ctx->ShaContext);
  if (rc == kShaSuccess) rc = Sha256Input(&ctx->ShaContext, innerPad, sizeof innerPad);
  kvcrypto::SecureWipe(innerPad, sizeof innerPad);
  kvcrypto::SecureWipe(digest, sizeof digest);
  return rc;
}

// ShaContext serves twice: it gives the inner digest, then is reset to hash the outer pad and that
// digest. Afterwards it no longer holds the keyed inner state, so the next message needs
// HmacSha256Reset first.
int HmacSha256Result(HmacSha256Context* ctx, uint8_t out[32]) {
  if (!ctx || !out) return kShaNull;
  uint8_t inner[32];
  int rc = Sha256Result(&ctx->ShaContext, inner);
  if (rc == kShaSuccess) rc = Sha256Reset(&ctx->ShaContext);
  if (rc == kShaSuccess) rc = Sha256Input(&ctx->ShaContext, ctx->KeyOuterPad, sizeof ctx->KeyOuterPad);
  if (rc == kShaSuccess) rc = Sha256Input(&ctx->ShaContext, inner, sizeof inner);
  if (rc == kShaSuccess) rc = Sha256Result(&ctx->ShaContext, out);
  kvcrypto::SecureWipe(inner, sizeof inner);
  return rc;
}

int HmacSha256(const uint8_t* text, size_t textLength, const uint8_t* key, size_t keyLength, uint8_t out[32]) {
  HmacSha256Context ctx;
  int rc = HmacSha256Reset(&ctx, key, keyLength);
  if (rc == kShaSuccess) rc = Sha256Input(&ctx.ShaContext, text, textLength);
  if (rc == kShaSuccess) rc = HmacSha256Result(&ctx, out);
  kvcrypto::SecureWipe(&ctx, sizeof ctx);
  return rc;
}

int DerivePtkName(const uint8_t* key, size_t keyLength, uint8_t out[16]) {
  // Spelled as single letters so that sizeof is 7, with no terminating zero in the hashed text.
  static constexpr uint8_t kLabel[7] = {'P', 'T', 'K', 'N', 'a', 'm', 'e'};
  uint8_t full[32];
  const int rc = HmacSha256(kLabel, sizeof kLabel, key, keyLength, full);
  // The name is the first half of the MAC; on failure out is left untouched.
  if (rc == kShaSuccess) std::memcpy(out, full, 16);
  kvcrypto::SecureWipe(full, sizeof full);
  return rc;
}
