// The fast-roaming key derivations and the CCKM element's fixed sizes.
//
//   base key = PRF(PMK, "Fast-Roam Generate Base Key", AA | SPA | SNonce | ANonce), 48 bytes:
//              KRK = bytes 0-15, BTK = bytes 16-47
//   PTK      = PRF0(BTK, RN (u32 little-endian) | AA); the first PTK uses RN 1
//
// PRF is the IEEE 802.11i PRF (HMAC-SHA1 over label, a zero byte, the data and a counter
// byte); PRF0 the same without the label and the zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wys::ccx {

inline constexpr uint8_t kCckmElementId = 0x9C;
// The request element's length byte (26 bytes in all).
inline constexpr size_t kCckmRequestLength = 24;
// The response element's length byte without a group key; the group key follows MIC_AP.
inline constexpr size_t kCckmResponseMinLength = 28;
// The largest group key a response may carry (the radio's key field).
inline constexpr size_t kCckmMaxGroupKeyLength = 32;
// The WPA element of the request must carry this many bytes after ID and length: the second
// MIC_AP pass reads the element's first 24 bytes.
inline constexpr size_t kCckmWpaElementMinLength = 22;

std::vector<uint8_t> Prf(const uint8_t* key, size_t keyLength, const char* label, const std::vector<uint8_t>& data,
                         size_t length);
std::vector<uint8_t> Prf0(const uint8_t* key, size_t keyLength, const std::vector<uint8_t>& data, size_t length);
std::vector<uint8_t> CckmBaseKey(const uint8_t* pmk, size_t pmkLength, const uint8_t aa[6], const uint8_t spa[6],
                                 const uint8_t snonce[32], const uint8_t anonce[32]);
std::vector<uint8_t> CckmPtk(const uint8_t btk[32], uint32_t rn, const uint8_t aa[6], size_t length);
// The association's cipher suite number (1 WEP-40, 2 TKIP, 4 CCMP, 5 WEP-104) as the cipher
// code of the tables below; 0xFFFFFFFF for any other.
uint32_t CipherCode(uint32_t suite);
// PTK bytes by pairwise cipher code: 0 -> 37, 1 -> 64, 2/4/5 -> 48, 3/6 -> 45, other -> 64.
size_t PtkLength(uint32_t code);
// The group key type by group cipher code: 0/3 -> 2, 1 -> 4, 2 -> 8, 4 -> 32, 5 -> 48,
// 6 -> 18; -1 for any other.
int GroupKeyType(uint32_t code);

}  // namespace wys::ccx
