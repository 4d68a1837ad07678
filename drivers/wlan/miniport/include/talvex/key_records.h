// The records by which keys reach the radio: the WEP default-key record, the station key
// record (every non-WEP key, removal, PMKID and KRK) and the station key record with its
// receive counter. All little-endian, byte arrays so no host padding enters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/radio_hostif.h"

// Data of DOT11_OID_DEFAULT_KEY + slot: u8 0, u8 length (0 removes), 16 key bytes, 2 zero bytes.
struct WepKeyRecord {
  uint8_t Reserved;
  uint8_t Length;
  uint8_t Key[16];
  uint8_t Pad[2];
};
static_assert(sizeof(WepKeyRecord) == DOT11_DEFAULT_KEY_RECORD_SIZE);
static_assert(offsetof(WepKeyRecord, Length) == 1 && offsetof(WepKeyRecord, Key) == 2 &&
              offsetof(WepKeyRecord, Pad) == 18);

// Key types of a station key record.
constexpr uint8_t kStaKeyWep = 0;
constexpr uint8_t kStaKeyTkip = 1;
constexpr uint8_t kStaKeyCcmp = 5;
constexpr uint8_t kStaKeyKrk = 7;
constexpr uint8_t kStaKeyPmkid = 8;
constexpr uint8_t kStaKeyDerived = 0x20;  // added for the key derived with "PTKName"

// Data of DOT11_OID_STA_KEY.
struct StationKeyRecord {
  uint8_t Peer[6];  // FF:FF:FF:FF:FF:FF for a group key
  uint8_t Band[2];  // the card's 5-GHz flag (u16)
  uint8_t Slot[2];  // key slot 0-3, or the index the request carried (u16)
  uint8_t Type;
  uint8_t Length;  // 0 removes
  uint8_t Material[32];
};
static_assert(sizeof(StationKeyRecord) == DOT11_STA_KEY_RECORD_SIZE);
static_assert(offsetof(StationKeyRecord, Band) == 6 && offsetof(StationKeyRecord, Slot) == 8 &&
              offsetof(StationKeyRecord, Type) == 10 && offsetof(StationKeyRecord, Length) == 11 &&
              offsetof(StationKeyRecord, Material) == 12);

// Data of DOT11_OID_STA_KEY_RSC: the station key record, then the counter block.
struct StationKeyRscRecord {
  StationKeyRecord Key;
  uint8_t Peer[6];
  uint8_t Band[2];
  uint8_t Slot;
  uint8_t Transmit;  // KeyIndex bit 31
  uint8_t Zero1[2];
  uint8_t RscHigh[4];  // KeyRSC bytes 4-7
  uint8_t RscLow[2];   // KeyRSC bytes 0-1 (bytes 2-3 are not sent)
  uint8_t Zero2[2];
};
static_assert(sizeof(StationKeyRscRecord) == DOT11_STA_KEY_RSC_RECORD_SIZE);
static_assert(offsetof(StationKeyRscRecord, Peer) == 44 && offsetof(StationKeyRscRecord, Band) == 50 &&
              offsetof(StationKeyRscRecord, Slot) == 52 && offsetof(StationKeyRscRecord, Transmit) == 53 &&
              offsetof(StationKeyRscRecord, RscHigh) == 56 && offsetof(StationKeyRscRecord, RscLow) == 60 &&
              offsetof(StationKeyRscRecord, Zero2) == 62);

// ---- The set requests the key setters read (NDIS_802_11_KEY and friends) --------------------

// NDIS_802_11_KEY (also the KRK add): Length, KeyIndex, KeyLength, BSSID, KeyRSC, material.
constexpr size_t kKeyRequestIndex = 4;
constexpr size_t kKeyRequestKeyLength = 8;
constexpr size_t kKeyRequestBssid = 12;
constexpr size_t kKeyRequestRsc = 24;
constexpr size_t kKeyRequestMaterial = 32;
// NDIS_802_11_REMOVE_KEY (also the KRK remove): Length, KeyIndex, BSSID.
constexpr size_t kRemoveKeyIndex = 4;
constexpr size_t kRemoveKeyBssid = 8;
// NDIS_802_11_WEP: Length, KeyIndex, KeyLength, key.
constexpr size_t kWepRequestIndex = 4;
constexpr size_t kWepRequestKeyLength = 8;
constexpr size_t kWepRequestKey = 12;
// NDIS_802_11_PMKID: Length, BSSIDInfoCount, entries {BSSID, PMKID}.
constexpr size_t kPmkidRequestCount = 4;
constexpr size_t kPmkidRequestEntries = 8;
constexpr size_t kPmkidEntrySize = 22;
constexpr size_t kPmkidTableEntries = 16;

// KeyIndex bits.
constexpr uint32_t kKeyIndexTransmit = 0x80000000;
constexpr uint32_t kKeyIndexPairwise = 0x40000000;
constexpr uint32_t kKeyIndexRscValid = 0x20000000;
constexpr uint32_t kKeyIndexAuthenticator = 0x10000000;  // MIC keys already in the station's order
constexpr uint32_t kKeyIndexFlags = 0xF0000000;
