// Block buffering and final padding shared by the 64-byte-block hashes.
#include <cstring>

#include "internal.h"
#include "plat/byteorder.h"

namespace kvcrypto::detail {

void HashUpdate(CompressFn fn, uint32_t* state, uint8_t* buf, size_t* used, uint64_t* total,
                const uint8_t* data, size_t len) {
  if (len == 0) return;
  *total += len;
  if (*used != 0) {
    size_t take = 64 - *used;
    if (take > len) take = len;
    std::memcpy(buf + *used, data, take);
    *used += take;
    data += take;
    len -= take;
    if (*used < 64) return;
    fn(state, buf, 1);
    *used = 0;
  }
  if (len >= 64) {
    const size_t blocks = len / 64;
    fn(state, data, blocks);
    data += blocks * 64;
    len -= blocks * 64;
  }
  if (len != 0) {
    std::memcpy(buf, data, len);
    *used = len;
  }
}

void HashPad(CompressFn fn, uint32_t* state, uint8_t* buf, size_t used, uint64_t total,
             bool bigEndianLength) {
  const uint64_t bits = total * 8;
  buf[used++] = 0x80;
  if (used > 56) {
    std::memset(buf + used, 0, 64 - used);
    fn(state, buf, 1);
    used = 0;
  }
  std::memset(buf + used, 0, 56 - used);
  // The bit count ends the last block. Each order compresses in its own branch: with one
  // call after the branch, GCC merges the two stores byte by byte instead of one store.
  if (bigEndianLength) {
    plat::StoreBe64(buf + 56, bits);
    fn(state, buf, 1);
  } else {
    plat::StoreLe64(buf + 56, bits);
    fn(state, buf, 1);
  }
}

}  // namespace kvcrypto::detail
