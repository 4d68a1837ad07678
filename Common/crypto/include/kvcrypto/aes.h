// AES-128 (FIPS-197) block cipher with ECB and CBC modes. Uses the processor's AES
// instructions when present (chosen at run time), a table-driven form otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

// The expanded key schedule of one 16-byte key. Encryption and decryption round keys are
// kept in byte order so the accelerated and the portable form share one schedule.
class Aes128 {
 public:
  explicit Aes128(const uint8_t key[16]);
  ~Aes128();  // clears the schedule
  Aes128(const Aes128&) = delete;
  Aes128& operator=(const Aes128&) = delete;

  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const;
  void DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

  // ECB over len bytes. len must be a multiple of 16, else nothing is done and the answer
  // is false. in and out may be the same buffer.
  bool EncryptEcb(const uint8_t* in, uint8_t* out, size_t len) const;
  bool DecryptEcb(const uint8_t* in, uint8_t* out, size_t len) const;

  // CBC over len bytes with the given initialisation vector (no padding). len must be a
  // multiple of 16, else false. in and out may be the same buffer.
  bool EncryptCbc(const uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t len) const;
  bool DecryptCbc(const uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t len) const;

 private:
  alignas(16) uint8_t enc_[11 * 16];  // encryption round keys 0..10
  alignas(16) uint8_t dec_[11 * 16];  // equivalent inverse cipher round keys, in use order
};

}  // namespace kvcrypto
