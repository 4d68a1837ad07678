// Block buffering and final padding shared by the 64-byte-block hashes.
#include <cstring>

#include "internal.h"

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
  for (int i = 0; i < 8; ++i) {
    buf[bigEndianLength ? 63 - i : 56 + i] = uint8_t(bits >> (8 * i));
  }
  fn(state, buf, 1);
}

}  // namespace kvcrypto::detail
