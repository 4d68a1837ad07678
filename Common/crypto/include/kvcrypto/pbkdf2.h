// PBKDF2 (RFC 8018) with HMAC-SHA1, as the WPA pass-phrase-to-key mapping uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

// Derives outLen bytes from password and salt with `iterations` rounds (0 is taken as 1).
void Pbkdf2HmacSha1(const void* password, size_t pwLen, const void* salt, size_t saltLen,
                    uint32_t iterations, uint8_t* out, size_t outLen);

}  // namespace kvcrypto
