// Little- and big-endian 16-, 32- and 64-bit values at any byte address: for bytes that
// cross a process, a file or the wire, whose layout is fixed whatever the host's own byte
// order and alignment. The bytes are put together with shifts, which is defined for every
// address and every host; compilers turn each helper into a single load or store (with a
// byte swap where the orders differ).
#pragma once

#include <cstdint>

namespace plat {

namespace byteorder_detail {
inline const unsigned char* Bytes(const void* p) { return static_cast<const unsigned char*>(p); }
inline unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }
}  // namespace byteorder_detail

// Little-endian: the least significant byte first.

inline uint16_t LoadLe16(const void* p) {
  const unsigned char* b = byteorder_detail::Bytes(p);
  return uint16_t(uint16_t(b[0]) | uint16_t(b[1]) << 8);
}

inline uint32_t LoadLe32(const void* p) {
  const unsigned char* b = byteorder_detail::Bytes(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline uint64_t LoadLe64(const void* p) {
  return uint64_t(LoadLe32(p)) | uint64_t(LoadLe32(byteorder_detail::Bytes(p) + 4)) << 32;
}

inline void StoreLe16(void* p, uint16_t v) {
  unsigned char* b = byteorder_detail::Bytes(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

inline void StoreLe32(void* p, uint32_t v) {
  unsigned char* b = byteorder_detail::Bytes(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
  b[2] = static_cast<unsigned char>(v >> 16);
  b[3] = static_cast<unsigned char>(v >> 24);
}

inline void StoreLe64(void* p, uint64_t v) {
  StoreLe32(p, uint32_t(v));
  StoreLe32(byteorder_detail::Bytes(p) + 4, uint32_t(v >> 32));
}

// Big-endian: the most significant byte first.

inline uint16_t LoadBe16(const void* p) {
  const unsigned char* b = byteorder_detail::Bytes(p);
  return uint16_t(uint16_t(b[0]) << 8 | uint16_t(b[1]));
}

inline uint32_t LoadBe32(const void* p) {
  const unsigned char* b = byteorder_detail::Bytes(p);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

inline uint64_t LoadBe64(const void* p) {
  return uint64_t(LoadBe32(p)) << 32 | uint64_t(LoadBe32(byteorder_detail::Bytes(p) + 4));
}

inline void StoreBe16(void* p, uint16_t v) {
  unsigned char* b = byteorder_detail::Bytes(p);
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}

inline void StoreBe32(void* p, uint32_t v) {
  unsigned char* b = byteorder_detail::Bytes(p);
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}

inline void StoreBe64(void* p, uint64_t v) {
  StoreBe32(p, uint32_t(v >> 32));
  StoreBe32(byteorder_detail::Bytes(p) + 4, uint32_t(v));
}

}  // namespace plat
