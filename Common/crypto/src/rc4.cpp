// RC4 key schedule and key stream.
#include "kvcrypto/rc4.h"

#include <utility>

#include "kvcrypto/wipe.h"

namespace kvcrypto {

Rc4::Rc4(const void* key, size_t len) {
  const auto* k = static_cast<const uint8_t*>(key);
  // Key bytes past the 256th have no effect, since the schedule below makes just 256 steps.
  if (len > 256) len = 256;
  for (int i = 0; i < 256; ++i) s_[i] = uint8_t(i);
  uint8_t j = 0;
  for (size_t i = 0; i < 256; ++i) {
    // An empty key contributes zeros, which also avoids a modulo by zero. The cast wraps j modulo
    // 256.
    j = uint8_t(j + s_[i] + (len != 0 ? k[i % len] : 0));
    std::swap(s_[i], s_[j]);
  }
}

Rc4::~Rc4() {
  SecureWipe(s_, sizeof(s_));
  i_ = j_ = 0;
}

void Rc4::Process(const uint8_t* in, uint8_t* out, size_t len) {
  uint8_t i = i_, j = j_;
  for (size_t n = 0; n < len; ++n) {
    i = uint8_t(i + 1);
    j = uint8_t(j + s_[i]);
    std::swap(s_[i], s_[j]);
    // The input byte is read before the output byte is stored, so in and out may be the same
    // buffer.
    out[n] = uint8_t(in[n] ^ s_[uint8_t(s_[i] + s_[j])]);
  }
  // Saving the indices lets the next call continue the stream where this one stopped.
  i_ = i;
  j_ = j;
}

// Advances the generator exactly as Process does for n bytes but produces no output, so the two
// must keep the same stepping.
void Rc4::Skip(size_t n) {
  uint8_t i = i_, j = j_;
  for (; n != 0; --n) {
    i = uint8_t(i + 1);
    j = uint8_t(j + s_[i]);
    std::swap(s_[i], s_[j]);
  }
  i_ = i;
  j_ = j;
}

}  // namespace kvcrypto
