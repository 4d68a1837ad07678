// The key hierarchy of IEEE 802.11i as both ends of a link use it: the PMK from a pass
// phrase, the PRF, the PTK, the EAPOL-Key MIC, the key wraps (AES key wrap for CCMP, RC4 for
// TKIP), and the EAPOL-Key frame's layout. The access points of the air and the test
// stations use these; OpenSSL's libcrypto does the hashing and the block cipher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::air {

using Bytes = std::vector<uint8_t>;

// PMK = PBKDF2-HMAC-SHA1(pass phrase, SSID, 4096 iterations, 32 bytes). False for a pass
// phrase that is not 8 to 63 printable ASCII characters or an SSID longer than 32 bytes.
bool PassphraseToPmk(const std::string& passphrase, const std::string& ssid, uint8_t pmk[32]);

// PRF-n of 802.11i: HMAC-SHA1(key, label || 0 || data || counter), `bytes` bytes.
Bytes Prf(const uint8_t* key, size_t keyLength, const std::string& label, const uint8_t* data, size_t length,
          size_t bytes);

// The pairwise transient key: KCK (16), KEK (16) and TK (16 for CCMP; 32 for TKIP: the key,
// the authenticator's transmit MIC key, its receive MIC key).
struct Ptk {
  Bytes kck, kek, tk;
};
Ptk DerivePtk(const uint8_t pmk[32], const uint8_t aa[6], const uint8_t spa[6], const uint8_t anonce[32],
              const uint8_t snonce[32], size_t tkLength);

// The EAPOL-Key MIC over a whole EAPOL frame (its MIC field zero): descriptor version 1
// HMAC-MD5, version 2 HMAC-SHA1 cut to 16 bytes. False for another version.
bool EapolMic(int version, const uint8_t kck[16], const uint8_t* frame, size_t length, uint8_t mic[16]);

// AES key wrap (RFC 3394) under a 16-byte KEK; the input a multiple of 8 bytes, at least 16.
bool AesKeyWrap(const uint8_t kek[16], const Bytes& plain, Bytes* wrapped);
bool AesKeyUnwrap(const uint8_t kek[16], const Bytes& wrapped, Bytes* plain);

// RC4 over data in place with the first `skip` bytes of key stream dropped (the EAPOL key
// data of TKIP: key = the frame's key IV || KEK, skip 256).
void Rc4(const uint8_t* key, size_t keyLength, size_t skip, uint8_t* data, size_t length);

// Cryptographically random bytes (nonces, group keys).
Bytes RandomBytes(size_t n);

// ---- EAPOL ----

inline constexpr uint16_t kEtherTypeEapol = 0x888E;
inline constexpr uint8_t kEapolEap = 0, kEapolStart = 1, kEapolLogoff = 2, kEapolKey = 3;
inline constexpr uint8_t kDescriptorRsn = 2, kDescriptorWpa = 254;

// Key information bits.
inline constexpr uint16_t kKeyInfoVersionMask = 0x0007;
inline constexpr uint16_t kKeyInfoPairwise = 0x0008;
inline constexpr uint16_t kKeyInfoIndexShift = 4;  // WPA group key index, bits 4-5
inline constexpr uint16_t kKeyInfoInstall = 0x0040;
inline constexpr uint16_t kKeyInfoAck = 0x0080;
inline constexpr uint16_t kKeyInfoMic = 0x0100;
inline constexpr uint16_t kKeyInfoSecure = 0x0200;
inline constexpr uint16_t kKeyInfoError = 0x0400;
inline constexpr uint16_t kKeyInfoRequest = 0x0800;
inline constexpr uint16_t kKeyInfoEncryptedData = 0x1000;

// The EAPOL-Key descriptor: 95 bytes after the 4-byte EAPOL header, then the key data.
inline constexpr size_t kEapolHeader = 4;
inline constexpr size_t kKeyDescriptorFixed = 95;
inline constexpr size_t kKeyMicOffset = kEapolHeader + 77;  // of the MIC in the EAPOL frame

struct EapolKey {
  uint8_t eapolVersion = 2;
  uint8_t descriptor = kDescriptorRsn;
  uint16_t info = 0;
  uint16_t keyLength = 0;
  uint64_t replay = 0;
  std::array<uint8_t, 32> nonce{};
  std::array<uint8_t, 16> iv{};
  std::array<uint8_t, 8> rsc{};
  std::array<uint8_t, 16> mic{};
  Bytes data;
};

// The EAPOL frame (header and descriptor, all big-endian) of a key message.
Bytes BuildEapolKey(const EapolKey& key);
// Reads an EAPOL frame; false when it is not a key message or a length does not fit.
bool ParseEapolKey(const uint8_t* frame, size_t length, EapolKey* key);
// Writes the MIC of an EAPOL key frame into its MIC field (version from its key information).
bool SignEapolKey(const uint8_t kck[16], Bytes* frame);
// Whether the MIC field of an EAPOL key frame is right.
bool CheckEapolKeyMic(const uint8_t kck[16], const uint8_t* frame, size_t length);

}  // namespace plat::air

KV_EXPORTS_END
