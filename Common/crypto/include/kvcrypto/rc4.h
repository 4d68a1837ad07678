// RC4 stream cipher. Kept only for the legacy protocols (WEP) that require it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

class Rc4 {
 public:
  // Key of 1 to 256 bytes (bytes past 256 are ignored; an empty key gives the schedule
  // of no key mixing at all).
  Rc4(const void* key, size_t len);
  ~Rc4();  // clears the state
  Rc4(const Rc4&) = default;
  Rc4& operator=(const Rc4&) = default;

  // XORs len bytes of key stream into in, writing out (in == out allowed).
  void Process(const uint8_t* in, uint8_t* out, size_t len);
  // Discards n bytes of key stream.
  void Skip(size_t n);

 private:
  uint8_t s_[256];
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

}  // namespace kvcrypto
