// CCKM fast roaming, the access point's side. After the first 802.1X exchange and four-way
// handshake of a station, the network keeps the station's base key (KRK and BTK, from the
// PMK and the handshake's nonces). When the station reassociates with another access point
// of the network and its reassociation request carries the CCKM element with a MIC under
// the KRK, the access point derives the new PTK from the BTK and the request's rekey number
// and answers with the CCKM element of its reassociation response: the rekey number, the
// key ids, the group key's RSC, the group key encrypted under the new KEK, and MIC_AP under
// the new KCK. No new 802.1X exchange runs.
//
// Key derivations (PRF is the IEEE 802.11i PRF; PRF0 the same without label and zero byte):
//   base key = PRF(PMK, "Fast-Roam Generate Base Key", AA | SPA | SNonce | ANonce), 48 bytes:
//              KRK = bytes 0-15, BTK = bytes 16-47
//   PTK      = PRF0(BTK, RN (u32 little-endian) | AA), the pairwise cipher's length; the
//              first association uses RN 1
// Reassociation request element MIC (made by the station's radio): HMAC-MD5 (WPA, key
// management 3) or HMAC-SHA1 (802.11i, key management 6) keyed with the KRK over
// SPA | AA | the request's WPA or RSN element | timestamp | RN, first 8 bytes.
// Reassociation response MIC_AP: the same HMAC keyed with the KCK over SPA | the access
// point's WPA or RSN element (as in its beacons) | RN | unicast key id | multicast key id |
// RSC | group key length (u16 little-endian) | the encrypted group key, first 8 bytes. The
// group key is encrypted with RC4 keyed with the response's RN bytes and the KEK, the first
// 256 bytes of the key stream discarded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "plat/air_eap.h"
#include "plat/visibility.h"

namespace plat::airauth {

constexpr uint8_t kCckmElementId = 0x9C;
constexpr uint8_t kCckmOui[3] = {0x00, 0x40, 0x96};
enum CckmKeyManagement : uint8_t { CCKM_KM_WPA = 3, CCKM_KM_RSN = 6 };

// The reassociation request form of the element (26 bytes).
struct CckmRequestElement {
  uint8_t id;      // 0x9C
  uint8_t length;  // 24
  uint8_t oui[3];
  uint8_t type;  // 0
  uint8_t timestamp[8];
  uint8_t rn[4];  // little-endian
  uint8_t mic[8];
};
static_assert(sizeof(CckmRequestElement) == 26);
static_assert(offsetof(CckmRequestElement, timestamp) == 6 && offsetof(CckmRequestElement, rn) == 14 &&
              offsetof(CckmRequestElement, mic) == 18);

// The reassociation response form: this header, then the encrypted group key.
struct CckmResponseHeader {
  uint8_t id;      // 0x9C
  uint8_t length;  // 28 + group key length
  uint8_t oui[3];
  uint8_t zero;
  uint8_t rn[4];  // little-endian
  uint8_t unicastKeyId;
  uint8_t multicastKeyId;
  uint8_t rsc[8];
  uint8_t keyLength[2];  // little-endian
  uint8_t mic[8];
};
static_assert(sizeof(CckmResponseHeader) == 30);
static_assert(offsetof(CckmResponseHeader, rn) == 6 && offsetof(CckmResponseHeader, unicastKeyId) == 10 &&
              offsetof(CckmResponseHeader, rsc) == 12 && offsetof(CckmResponseHeader, keyLength) == 20 &&
              offsetof(CckmResponseHeader, mic) == 22);

struct CckmBaseKey {
  std::array<uint8_t, 16> krk{};
  std::array<uint8_t, 32> btk{};
};

using MacAddress = std::array<uint8_t, 6>;

KV_EXPORTS_BEGIN

CckmBaseKey CckmDeriveBaseKey(ByteView pmk, const MacAddress& aa, const MacAddress& spa, ByteView snonce,
                              ByteView anonce);
Bytes CckmPtk(ByteView btk, uint32_t rn, const MacAddress& aa, size_t length);
// PTK bytes by the pairwise cipher code: 0 → 37, 1 → 64, 2/4/5 → 48, 3/6 → 45, other → 64.
size_t CckmPtkLength(uint32_t pairwiseCipherCode);
// The first element with ID 0x9C, a length of at least 3 and the OUI; empty when none.
ByteView CckmFindElement(ByteView ies);
// The WPA (vendor 00 50 F2 type 1) or RSN (48) element of an element list; empty when none.
ByteView FindSecurityElement(ByteView ies);
// The station radio's request element.
Bytes CckmBuildRequestElement(uint8_t keyManagement, ByteView krk, const MacAddress& spa, const MacAddress& aa,
                              ByteView securityElement, uint64_t timestamp, uint32_t rn);

KV_EXPORTS_END

// An access point of a CCKM network: what it puts into its answers.
struct CckmAccessPoint {
  MacAddress aa{};
  uint8_t keyManagement = CCKM_KM_RSN;
  uint32_t pairwiseCipher = 2;  // code of the PTK length table
  Bytes securityElement;        // its WPA or RSN element as in its beacons
  Bytes groupKey;
  uint8_t groupKeyId = 1;
  uint8_t unicastKeyId = 0;
  std::array<uint8_t, 8> groupRsc{};
};

struct CckmRoam {
  uint32_t rn = 0;
  Bytes ptk;              // the new PTK (KCK, KEK, temporal keys)
  Bytes responseElement;  // the CCKM element of the reassociation response
};

enum class CckmRefusal { NoElement, UnknownStation, NoSecurityElement, BadElement, BadMic, StaleRekeyNumber };

// The base keys of the stations of one network, shared by its access points.
class KV_EXPORT CckmNetwork {
 public:
  // After a station's first four-way handshake (the CCKM first PTK uses RN 1).
  void Store(const MacAddress& spa, const CckmBaseKey& key);
  void Forget(const MacAddress& spa);
  bool Knows(const MacAddress& spa) const;
  // A reassociation request (its element list) at `ap`: the roam, or why not (the station
  // then runs a full 802.1X authentication).
  std::optional<CckmRoam> Reassociate(const CckmAccessPoint& ap, const MacAddress& spa, ByteView requestIes,
                                      CckmRefusal* why = nullptr);

 private:
  struct Entry {
    CckmBaseKey key;
    uint32_t lastRn = 1;
  };
  mutable std::mutex mu_;
  std::map<MacAddress, Entry> stations_;
};

}  // namespace plat::airauth
