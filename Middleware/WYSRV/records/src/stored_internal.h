// Internal helpers shared by the profile and options readers and writers.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "kvcrypto/wipe.h"
#include "plat/types.h"

namespace wys {

// The CRC-32 of `size` bytes as the envelope computes it.
DWORD StoredRecordCrc32(const BYTE* record, size_t size);

namespace detail {

// A zero-filled heap buffer that is wiped before it is freed (stored records hold
// credentials once decrypted).
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t size) : data_(new (std::nothrow) BYTE[size]()), size_(size) {}
  ~SecretBuffer() {
    if (data_) kvcrypto::SecureWipe(data_.get(), size_);
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  BYTE* get() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<BYTE[]> data_;
  size_t size_;
};

}  // namespace detail
}  // namespace wys
