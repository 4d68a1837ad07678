// Records of the 802.11 OIDs and of the 802.11 media-specific status indications
// (NDIS 5.1), each beside the checks of its size and field offsets.
#pragma once

#include <cstddef>

#include "plat/ndis_types.h"

// Fixes the binary layout of 802.11 data that travels as untyped buffers between NDIS miniports
// and their callers, so both sides must agree on every offset. Nothing here runs: enums give the
// wire values, structs give the records, and the static_asserts stop the build where a compiler
// pads or sizes a checked record differently. Small records nest in larger ones, such as SSID and
// configuration inside a scan entry, so a size change in one moves the fields behind it in the
// others. Records ending in a one-element array are headers of variable-length data, whose real
// size comes from a count or length field and not from sizeof.
KV_EXPORTS_BEGIN

typedef UCHAR NDIS_802_11_MAC_ADDRESS[6];
// Signed, because received signal strength is given in dBm and is normally negative.
typedef LONG NDIS_802_11_RSSI;
typedef ULONG NDIS_802_11_TX_POWER_LEVEL;
typedef ULONG NDIS_802_11_FRAGMENTATION_THRESHOLD;
typedef ULONG NDIS_802_11_RTS_THRESHOLD;
typedef ULONG NDIS_802_11_ANTENNA;
typedef ULONG NDIS_802_11_KEY_INDEX;
typedef ULONGLONG NDIS_802_11_KEY_RSC;
// As in the 802.11 rates element, the low seven bits count units of 500 kbit/s and the top bit
// marks a basic rate: 0x96 is 22 units, 11 Mbit/s, basic.
typedef UCHAR NDIS_802_11_RATES[8];
typedef UCHAR NDIS_802_11_RATES_EX[16];

// This one sizes the Ssid array directly, whereas the two rate lengths below repeat literals in
// the rate typedefs above and must be changed together with them.
#define NDIS_802_11_LENGTH_SSID 32
#define NDIS_802_11_LENGTH_RATES 8
#define NDIS_802_11_LENGTH_RATES_EX 16

typedef enum _NDIS_802_11_NETWORK_TYPE {
  Ndis802_11FH = 0,
  Ndis802_11DS = 1,
  Ndis802_11OFDM5 = 2,
  Ndis802_11OFDM24 = 3,
  Ndis802_11Automode = 4,
  // Takes the value after the last named type, here 5, so it serves as an exclusive upper bound
  // and moves when a type is appended.
  Ndis802_11NetworkTypeMax
} NDIS_802_11_NETWORK_TYPE,
    *PNDIS_802_11_NETWORK_TYPE;

typedef enum _NDIS_802_11_NETWORK_INFRASTRUCTURE {
  Ndis802_11IBSS = 0,
  Ndis802_11Infrastructure = 1,
  Ndis802_11AutoUnknown = 2,
  Ndis802_11InfrastructureMax
} NDIS_802_11_NETWORK_INFRASTRUCTURE,
    *PNDIS_802_11_NETWORK_INFRASTRUCTURE;

typedef enum _NDIS_802_11_AUTHENTICATION_MODE {
  Ndis802_11AuthModeOpen = 0,
  Ndis802_11AuthModeShared = 1,
  Ndis802_11AuthModeAutoSwitch = 2,
  Ndis802_11AuthModeWPA = 3,
  Ndis802_11AuthModeWPAPSK = 4,
  Ndis802_11AuthModeWPANone = 5,
  Ndis802_11AuthModeWPA2 = 6,
  Ndis802_11AuthModeWPA2PSK = 7,
  Ndis802_11AuthModeMax
} NDIS_802_11_AUTHENTICATION_MODE,
    *PNDIS_802_11_AUTHENTICATION_MODE;

// Values 0 to 3 carry two names each, a WEP one and a general encryption one. They are the same
// number, so a switch may name only one of each pair. Unlike most enums here it has no closing Max
// entry, so a range check has to use the last value, 7.
typedef enum _NDIS_802_11_WEP_STATUS {
  Ndis802_11WEPEnabled = 0,
  Ndis802_11Encryption1Enabled = Ndis802_11WEPEnabled,
  Ndis802_11WEPDisabled = 1,
  Ndis802_11EncryptionDisabled = Ndis802_11WEPDisabled,
  Ndis802_11WEPKeyAbsent = 2,
  Ndis802_11Encryption1KeyAbsent = Ndis802_11WEPKeyAbsent,
  Ndis802_11WEPNotSupported = 3,
  Ndis802_11EncryptionNotSupported = Ndis802_11WEPNotSupported,
  Ndis802_11Encryption2Enabled = 4,
  Ndis802_11Encryption2KeyAbsent = 5,
  Ndis802_11Encryption3Enabled = 6,
  Ndis802_11Encryption3KeyAbsent = 7
} NDIS_802_11_WEP_STATUS,
    *PNDIS_802_11_WEP_STATUS, NDIS_802_11_ENCRYPTION_STATUS, *PNDIS_802_11_ENCRYPTION_STATUS;

typedef enum _NDIS_802_11_POWER_MODE {
  Ndis802_11PowerModeCAM = 0,
  Ndis802_11PowerModeMAX_PSP = 1,
  Ndis802_11PowerModeFast_PSP = 2,
  Ndis802_11PowerModeMax
} NDIS_802_11_POWER_MODE,
    *PNDIS_802_11_POWER_MODE;

typedef enum _NDIS_802_11_PRIVACY_FILTER {
  Ndis802_11PrivFilterAcceptAll = 0,
  Ndis802_11PrivFilter8021xWEP = 1
} NDIS_802_11_PRIVACY_FILTER,
    *PNDIS_802_11_PRIVACY_FILTER;

typedef enum _NDIS_802_11_RELOAD_DEFAULTS {
  Ndis802_11ReloadWEPKeys = 0
} NDIS_802_11_RELOAD_DEFAULTS,
    *PNDIS_802_11_RELOAD_DEFAULTS;

typedef enum _NDIS_802_11_MEDIA_STREAM_MODE {
  Ndis802_11MediaStreamOff = 0,
  Ndis802_11MediaStreamOn = 1
} NDIS_802_11_MEDIA_STREAM_MODE,
    *PNDIS_802_11_MEDIA_STREAM_MODE;

typedef enum _NDIS_802_11_STATUS_TYPE {
  Ndis802_11StatusType_Authentication = 0,
  Ndis802_11StatusType_MediaStreamMode = 1,
  Ndis802_11StatusType_PMKID_CandidateList = 2,
  Ndis802_11StatusTypeMax
} NDIS_802_11_STATUS_TYPE,
    *PNDIS_802_11_STATUS_TYPE;

typedef struct _NDIS_802_11_SSID {
  // Number of valid bytes in Ssid, 0 to 32. An SSID may hold zero bytes and has no terminator, so
  // it must not be handled as a C string.
  ULONG SsidLength;
  UCHAR Ssid[NDIS_802_11_LENGTH_SSID];
} NDIS_802_11_SSID, *PNDIS_802_11_SSID;
static_assert(sizeof(NDIS_802_11_SSID) == 36);

typedef struct _NDIS_802_11_NETWORK_TYPE_LIST {
  ULONG NumberOfItems;
  // The first of NumberOfItems entries. Three types take 4 + 3 * 4 = 16 bytes, while sizeof covers
  // just one.
  NDIS_802_11_NETWORK_TYPE NetworkType[1];
} NDIS_802_11_NETWORK_TYPE_LIST, *PNDIS_802_11_NETWORK_TYPE_LIST;

typedef struct _NDIS_802_11_CONFIGURATION_FH {
  ULONG Length;
  ULONG HopPattern;
  ULONG HopSet;
  ULONG DwellTime;
} NDIS_802_11_CONFIGURATION_FH, *PNDIS_802_11_CONFIGURATION_FH;
static_assert(sizeof(NDIS_802_11_CONFIGURATION_FH) == 16);

typedef struct _NDIS_802_11_CONFIGURATION {
  ULONG Length;
  ULONG BeaconPeriod;  // Kusec
  ULONG ATIMWindow;    // Kusec
  ULONG DSConfig;      // frequency in kHz
  // Embedded whole, with a Length of its own: 16 bytes of fields before it plus 16 here give the
  // 32 asserted below.
  NDIS_802_11_CONFIGURATION_FH FHConfig;
} NDIS_802_11_CONFIGURATION, *PNDIS_802_11_CONFIGURATION;
static_assert(sizeof(NDIS_802_11_CONFIGURATION) == 32);
static_assert(offsetof(NDIS_802_11_CONFIGURATION, DSConfig) == 12);

typedef struct _NDIS_WLAN_BSSID {
  ULONG Length;
  NDIS_802_11_MAC_ADDRESS MacAddress;
  // Fills the two bytes after the six-byte address, so that Ssid starts at 4 + 6 + 2 = 12 without
  // hidden padding.
  UCHAR Reserved[2];
  NDIS_802_11_SSID Ssid;
  ULONG Privacy;
  NDIS_802_11_RSSI Rssi;
  NDIS_802_11_NETWORK_TYPE NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  NDIS_802_11_NETWORK_INFRASTRUCTURE InfrastructureMode;
  // The eight rates start at 96, after InfrastructureMode at 92, and end the record at 104 bytes.
  NDIS_802_11_RATES SupportedRates;
} NDIS_WLAN_BSSID, *PNDIS_WLAN_BSSID;
static_assert(sizeof(NDIS_WLAN_BSSID) == 104);
static_assert(offsetof(NDIS_WLAN_BSSID, Ssid) == 12);
static_assert(offsetof(NDIS_WLAN_BSSID, Rssi) == 52);
static_assert(offsetof(NDIS_WLAN_BSSID, NetworkTypeInUse) == 56);
static_assert(offsetof(NDIS_WLAN_BSSID, Configuration) == 60);
static_assert(offsetof(NDIS_WLAN_BSSID, InfrastructureMode) == 92);

typedef struct _NDIS_802_11_BSSID_LIST {
  ULONG NumberOfItems;
  NDIS_WLAN_BSSID Bssid[1];
} NDIS_802_11_BSSID_LIST, *PNDIS_802_11_BSSID_LIST;

// Matches NDIS_WLAN_BSSID through InfrastructureMode, offsets 0 to 95. From SupportedRates on the
// two differ, because the rates grow from 8 to 16 bytes and information elements follow.
typedef struct _NDIS_WLAN_BSSID_EX {
  ULONG Length;
  NDIS_802_11_MAC_ADDRESS MacAddress;
  UCHAR Reserved[2];
  NDIS_802_11_SSID Ssid;
  ULONG Privacy;
  NDIS_802_11_RSSI Rssi;
  NDIS_802_11_NETWORK_TYPE NetworkTypeInUse;
  NDIS_802_11_CONFIGURATION Configuration;
  NDIS_802_11_NETWORK_INFRASTRUCTURE InfrastructureMode;
  NDIS_802_11_RATES_EX SupportedRates;
  ULONG IELength;
  // The first of IELength bytes. The data starts at 116, but sizeof is 120 because three bytes pad
  // the tail, so adding IELength to sizeof overstates the size: 50 bytes of elements end at 166,
  // not 170.
  UCHAR IEs[1];
} NDIS_WLAN_BSSID_EX, *PNDIS_WLAN_BSSID_EX;
static_assert(offsetof(NDIS_WLAN_BSSID_EX, SupportedRates) == 96);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, IELength) == 112);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, IEs) == 116);
static_assert(sizeof(NDIS_WLAN_BSSID_EX) == 120);

typedef struct _NDIS_802_11_BSSID_LIST_EX {
  ULONG NumberOfItems;
  // Indexing works for the first entry only, since entries vary in size with their IEs. Reach the
  // next one by advancing the current entry's Length in bytes, and check it against the buffer end
  // first.
  NDIS_WLAN_BSSID_EX Bssid[1];
} NDIS_802_11_BSSID_LIST_EX, *PNDIS_802_11_BSSID_LIST_EX;

// A WEP key: KeyIndex bit 31 marks the transmit key; Length is
// FIELD_OFFSET(KeyMaterial) + KeyLength rounded as the platform rounds it (20 or 28).
typedef struct _NDIS_802_11_WEP {
  // With KeyMaterial at 12, a 5-byte key ends at 17 and rounds up to 20, and a 13-byte key ends at
  // 25 and rounds up to 28. KeyLength therefore holds the exact key size, and Length must not be
  // used to derive it.
  ULONG Length;
  ULONG KeyIndex;
  ULONG KeyLength;
  UCHAR KeyMaterial[1];
} NDIS_802_11_WEP, *PNDIS_802_11_WEP;
static_assert(sizeof(NDIS_802_11_WEP) == 16);
static_assert(offsetof(NDIS_802_11_WEP, KeyMaterial) == 12);

typedef struct _NDIS_802_11_KEY {
  ULONG Length;
  ULONG KeyIndex;
  ULONG KeyLength;
  NDIS_802_11_MAC_ADDRESS BSSID;
  // Needs 8-byte alignment: BSSID ends at 18, so six padding bytes put this at 24 and KeyMaterial
  // at 32. A compiler aligning 64-bit integers to 4 would place it at 20, which the assertion
  // below catches.
  NDIS_802_11_KEY_RSC KeyRSC;
  UCHAR KeyMaterial[1];
} NDIS_802_11_KEY, *PNDIS_802_11_KEY;
static_assert(offsetof(NDIS_802_11_KEY, BSSID) == 12);
static_assert(offsetof(NDIS_802_11_KEY, KeyRSC) == 24);
static_assert(offsetof(NDIS_802_11_KEY, KeyMaterial) == 32);

typedef struct _NDIS_802_11_REMOVE_KEY {
  ULONG Length;
  ULONG KeyIndex;
  // Ends at 14, and two bytes of tail padding bring the record to 16.
  NDIS_802_11_MAC_ADDRESS BSSID;
} NDIS_802_11_REMOVE_KEY, *PNDIS_802_11_REMOVE_KEY;
static_assert(sizeof(NDIS_802_11_REMOVE_KEY) == 16);

typedef struct _NDIS_802_11_STATISTICS {
  // Four padding bytes follow, since the 64-bit counters need 8-byte alignment. Twelve counters
  // from offset 8 give 8 + 12 * 8 = 104.
  ULONG Length;
  LARGE_INTEGER TransmittedFragmentCount;
  LARGE_INTEGER MulticastTransmittedFrameCount;
  LARGE_INTEGER FailedCount;
  LARGE_INTEGER RetryCount;
  LARGE_INTEGER MultipleRetryCount;
  LARGE_INTEGER RTSSuccessCount;
  LARGE_INTEGER RTSFailureCount;
  LARGE_INTEGER ACKFailureCount;
  LARGE_INTEGER FrameDuplicateCount;
  LARGE_INTEGER ReceivedFragmentCount;
  LARGE_INTEGER MulticastReceivedFrameCount;
  LARGE_INTEGER FCSErrorCount;
} NDIS_802_11_STATISTICS, *PNDIS_802_11_STATISTICS;
static_assert(sizeof(NDIS_802_11_STATISTICS) == 104);
static_assert(offsetof(NDIS_802_11_STATISTICS, TransmittedFragmentCount) == 8);

// Bits for the two Available...FixedIEs masks of the association record. The request and response
// sets reuse the values 1, 2 and 4, so a bit has meaning only together with the mask it was read
// from.
#define NDIS_802_11_AI_REQFI_CAPABILITIES 1
#define NDIS_802_11_AI_REQFI_LISTENINTERVAL 2
#define NDIS_802_11_AI_REQFI_CURRENTAPADDRESS 4
#define NDIS_802_11_AI_RESFI_CAPABILITIES 1
#define NDIS_802_11_AI_RESFI_STATUSCODE 2
#define NDIS_802_11_AI_RESFI_ASSOCIATIONID 4

typedef struct _NDIS_802_11_AI_REQFI {
  USHORT Capabilities;
  USHORT ListenInterval;
  // Byte-aligned, so it follows the two USHORTs directly and the struct stays at 10 bytes. That
  // lets it sit at offset 6 in the association record and end exactly at 16.
  NDIS_802_11_MAC_ADDRESS CurrentAPAddress;
} NDIS_802_11_AI_REQFI, *PNDIS_802_11_AI_REQFI;
static_assert(sizeof(NDIS_802_11_AI_REQFI) == 10);

typedef struct _NDIS_802_11_AI_RESFI {
  USHORT Capabilities;
  USHORT StatusCode;
  USHORT AssociationId;
} NDIS_802_11_AI_RESFI, *PNDIS_802_11_AI_RESFI;
static_assert(sizeof(NDIS_802_11_AI_RESFI) == 6);

typedef struct _NDIS_802_11_ASSOCIATION_INFORMATION {
  ULONG Length;
  USHORT AvailableRequestFixedIEs;
  NDIS_802_11_AI_REQFI RequestFixedIEs;
  ULONG RequestIELength;
  // Counted in bytes from the start of this record, as is OffsetResponseIEs. With 30 bytes of
  // request elements placed right behind the 40-byte record, this is 40 and the response elements
  // can start at 70.
  ULONG OffsetRequestIEs;
  USHORT AvailableResponseFixedIEs;
  NDIS_802_11_AI_RESFI ResponseFixedIEs;
  ULONG ResponseIELength;
  ULONG OffsetResponseIEs;
} NDIS_802_11_ASSOCIATION_INFORMATION, *PNDIS_802_11_ASSOCIATION_INFORMATION;
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestFixedIEs) == 6);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestIELength) == 16);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, AvailableResponseFixedIEs) == 24);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseFixedIEs) == 26);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, OffsetResponseIEs) == 36);
static_assert(sizeof(NDIS_802_11_ASSOCIATION_INFORMATION) == 40);

// The first word of every 802.11 media-specific indication.
typedef struct _NDIS_802_11_STATUS_INDICATION {
  // Selects how the bytes after it are read: authentication requests for Authentication, a
  // PMKID_CANDIDATE_LIST for PMKID_CandidateList. It must be checked before the payload is cast.
  NDIS_802_11_STATUS_TYPE StatusType;
} NDIS_802_11_STATUS_INDICATION, *PNDIS_802_11_STATUS_INDICATION;

#define NDIS_802_11_AUTH_REQUEST_REAUTH 0x01u
#define NDIS_802_11_AUTH_REQUEST_KEYUPDATE 0x02u
// The two error values are combinations, not single bits: 0x06 contains KEYUPDATE (0x02), and
// GROUP_ERROR 0x0E contains all of 0x06. A group error thus also passes a mask test for a pairwise
// error, so compare whole values or test the group error first.
#define NDIS_802_11_AUTH_REQUEST_PAIRWISE_ERROR 0x06u
#define NDIS_802_11_AUTH_REQUEST_GROUP_ERROR 0x0Eu

typedef struct _NDIS_802_11_AUTHENTICATION_REQUEST {
  ULONG Length;
  NDIS_802_11_MAC_ADDRESS Bssid;
  // Two padding bytes after the six-byte Bssid put this at 12.
  ULONG Flags;
} NDIS_802_11_AUTHENTICATION_REQUEST, *PNDIS_802_11_AUTHENTICATION_REQUEST;
static_assert(sizeof(NDIS_802_11_AUTHENTICATION_REQUEST) == 16);
static_assert(offsetof(NDIS_802_11_AUTHENTICATION_REQUEST, Flags) == 12);

#define NDIS_802_11_PMKID_CANDIDATE_PREAUTH_ENABLED 0x01u

typedef struct _PMKID_CANDIDATE {
  NDIS_802_11_MAC_ADDRESS BSSID;
  // Aligned to 8 behind the six-byte address, which makes the array stride 12 bytes.
  ULONG Flags;
} PMKID_CANDIDATE, *PPMKID_CANDIDATE;
static_assert(sizeof(PMKID_CANDIDATE) == 12);

typedef struct _NDIS_802_11_PMKID_CANDIDATE_LIST {
  ULONG Version;
  ULONG NumCandidates;
  // Entries start at 8, so three candidates need 8 + 3 * 12 = 44 bytes.
  PMKID_CANDIDATE CandidateList[1];
} NDIS_802_11_PMKID_CANDIDATE_LIST, *PNDIS_802_11_PMKID_CANDIDATE_LIST;
static_assert(offsetof(NDIS_802_11_PMKID_CANDIDATE_LIST, CandidateList) == 8);

typedef UCHAR NDIS_802_11_PMKID_VALUE[16];

// Made of bytes only, so it has alignment 1 and no padding: 6 + 16 = 22, which is also the stride
// in BSSIDInfo.
typedef struct _BSSID_INFO {
  NDIS_802_11_MAC_ADDRESS BSSID;
  NDIS_802_11_PMKID_VALUE PMKID;
} BSSID_INFO, *PBSSID_INFO;
static_assert(sizeof(BSSID_INFO) == 22);

typedef struct _NDIS_802_11_PMKID {
  ULONG Length;
  ULONG BSSIDInfoCount;
  // Two entries take 8 + 2 * 22 = 52 bytes. The sizeof of the whole record is 32, not 30, because
  // the ULONGs pad its tail, so compute sizes from the offset of this array.
  BSSID_INFO BSSIDInfo[1];
} NDIS_802_11_PMKID, *PNDIS_802_11_PMKID;

typedef struct _NDIS_802_11_AUTHENTICATION_ENCRYPTION {
  NDIS_802_11_AUTHENTICATION_MODE AuthModeSupported;
  NDIS_802_11_ENCRYPTION_STATUS EncryptStatusSupported;
} NDIS_802_11_AUTHENTICATION_ENCRYPTION, *PNDIS_802_11_AUTHENTICATION_ENCRYPTION;

typedef struct _NDIS_802_11_CAPABILITY {
  ULONG Length;
  ULONG Version;
  ULONG NoOfPMKIDs;
  ULONG NoOfAuthEncryptPairsSupported;
  // One entry per supported pair of authentication mode and encryption, not two independent lists.
  // With 8-byte pairs starting at 16, five pairs need 16 + 5 * 8 = 56 bytes.
  NDIS_802_11_AUTHENTICATION_ENCRYPTION AuthenticationEncryptionSupported[1];
} NDIS_802_11_CAPABILITY, *PNDIS_802_11_CAPABILITY;
static_assert(offsetof(NDIS_802_11_CAPABILITY, AuthenticationEncryptionSupported) == 16);

KV_EXPORTS_END
