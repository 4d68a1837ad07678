// The profile records of the core service: WYS_Profile (one network profile),
// WYS_ProfileId (a row of the profile list and the key of per-profile calls) and
// WYS_LoginProfileRow (a row of the login service's profile list), with their constants,
// the default profile and the predicates other components ask of a profile.
//
// These records are a wire format: the service, the services API, the editor and the
// public API copy them byte for byte. Every field is little-endian at a fixed offset;
// texts are NUL-terminated arrays of UTF-16 code units.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>

#include "plat/types.h"

static_assert(std::endian::native == std::endian::little,
              "the profile and options records are little-endian in memory");

// ---------------------------------------------------------------------------------------
// Sizes and versions

inline constexpr DWORD WYS_PROFILE_VERSION = 8;
inline constexpr size_t WYS_PROFILE_SIZE = 2264;
inline constexpr size_t WYS_PROFILE_ID_SIZE = 212;
inline constexpr size_t WYS_LOGIN_PROFILE_ROW_SIZE = 596;

// Text field lengths in UTF-16 code units, terminator included.
inline constexpr size_t WYS_GUID_TEXT_LEN = 40;  // braced GUID text, 38 characters
inline constexpr size_t WYS_GUID_TEXT_CHARS = 38;
inline constexpr size_t WYS_PROFILE_NAME_LEN = 64;
inline constexpr size_t WYS_SSID_LEN = 33;
inline constexpr size_t WYS_WEP_KEY_COUNT = 4;
inline constexpr size_t WYS_WEP_KEY_TEXT_LEN = 27;  // 10 or 26 hex digits
inline constexpr size_t WYS_PASSPHRASE_LEN = 65;
inline constexpr size_t WYS_IPV4_TEXT_LEN = 16;
inline constexpr size_t WYS_COUNTRY_CODE_LEN = 4;
inline constexpr size_t WYS_CREDENTIAL_TEXT_LEN = 64;  // identities, domains, password
inline constexpr size_t WYS_CERT_HASH_TEXT_LEN = 65;   // SHA-1 thumbprint as hex text
inline constexpr size_t WYS_SERVER_NAME_LEN = 160;
inline constexpr size_t WYS_PROMPT_TIME_COUNT = 4;

// ---------------------------------------------------------------------------------------
// Field values

// dwFlags bits.
inline constexpr DWORD WYS_PROFILE_FLAG_ENABLED = 0x1;     // the connection manager may use it
inline constexpr DWORD WYS_PROFILE_FLAG_CANCELLED = 0x2;   // the user cancelled its connection
inline constexpr DWORD WYS_PROFILE_FLAG_PROMPT = 0x4;      // prompt for credentials at run time
inline constexpr DWORD WYS_PROFILE_FLAG_NOT_USABLE = 0x8;  // country, band or channel do not fit
// Bits that live only in memory and list rows; every stored form has them clear.
inline constexpr DWORD WYS_PROFILE_FLAGS_NEVER_STORED =
    WYS_PROFILE_FLAG_CANCELLED | WYS_PROFILE_FLAG_NOT_USABLE;

// dwOpMode.
inline constexpr DWORD WYS_OPMODE_ADHOC = 0;
inline constexpr DWORD WYS_OPMODE_INFRASTRUCTURE = 1;

// dwEncryption (0 also means none).
inline constexpr DWORD WYS_ENCRYPTION_NONE = 1;
inline constexpr DWORD WYS_ENCRYPTION_WEP40 = 2;
inline constexpr DWORD WYS_ENCRYPTION_WEP104 = 3;
inline constexpr DWORD WYS_ENCRYPTION_TKIP = 4;
inline constexpr DWORD WYS_ENCRYPTION_AES = 5;

// dwAuthentication. 2 is reserved: it counts as 802.1X but names no EAP method.
inline constexpr DWORD WYS_AUTH_NONE = 1;
inline constexpr DWORD WYS_AUTH_RESERVED = 2;
inline constexpr DWORD WYS_AUTH_EAP_TLS = 3;
inline constexpr DWORD WYS_AUTH_PEAP = 4;
inline constexpr DWORD WYS_AUTH_LEAP = 5;
inline constexpr DWORD WYS_AUTH_EAP_TTLS = 6;
inline constexpr DWORD WYS_AUTH_EAP_GTC = 7;
inline constexpr DWORD WYS_AUTH_EAP_FAST = 8;

// dwInnerMethod for PEAP and EAP-FAST.
inline constexpr DWORD WYS_INNER_GTC = 6;
inline constexpr DWORD WYS_INNER_TLS = 13;
inline constexpr DWORD WYS_INNER_MSCHAPV2 = 26;
// dwInnerMethod for EAP-TTLS.
inline constexpr DWORD WYS_TTLS_INNER_CHAP = 1;
inline constexpr DWORD WYS_TTLS_INNER_MSCHAP = 2;
inline constexpr DWORD WYS_TTLS_INNER_MSCHAPV2 = 3;
inline constexpr DWORD WYS_TTLS_INNER_PAP = 4;
inline constexpr DWORD WYS_TTLS_INNER_EAP_MD5 = 5;

// dwPowerIndex.
inline constexpr DWORD WYS_POWER_CAM = 0;
inline constexpr DWORD WYS_POWER_MAX_SAVE = 1;
inline constexpr DWORD WYS_POWER_FAST_SAVE = 2;

// dwDHCP: this value means DHCP, any other static addressing.
inline constexpr DWORD WYS_DHCP_ON = 1;

// Band bits of dwBandMask (and of the options' dwRFBand): bits 0 and 2 both mean 2.4 GHz.
inline constexpr DWORD WYS_BAND_24GHZ = 0x1;
inline constexpr DWORD WYS_BAND_5GHZ = 0x2;
inline constexpr DWORD WYS_BAND_24GHZ_ALT = 0x4;
inline constexpr DWORD WYS_BAND_ALL = 0x7;
inline constexpr DWORD WYS_BAND_24GHZ_ONLY = 0x5;

// dwServerNameMatch.
inline constexpr DWORD WYS_SERVER_NAME_SUBDOMAINS = 1;  // the name or any of its sub-domains
inline constexpr DWORD WYS_SERVER_NAME_EXACT = 2;

// dwCacheOpts bits.
inline constexpr DWORD WYS_CACHE_PROMPT_CONNECT = 0x02;
inline constexpr DWORD WYS_CACHE_PROMPT_RESUME = 0x04;
inline constexpr DWORD WYS_CACHE_PROMPT_TIMED = 0x08;
inline constexpr DWORD WYS_CACHE_PROMPT_INTERVAL = 0x10;
inline constexpr DWORD WYS_CACHE_PROMPT_ABSOLUTE = 0x20;
// dwCacheRT and each dwPromptTime slot: nothing set.
inline constexpr DWORD WYS_CACHE_RT_NONE = 0xFFFFFFFFu;
inline constexpr DWORD WYS_PROMPT_TIME_EMPTY = 0xFFFFFFFFu;

// dwSecurityMode. CCKM with WPA is kept as WYS_SECURITY_WPA with dwSecurityVariant set;
// WYS_SECURITY_CCKM_WPA is only the editor's choice and the mode word of version 7 records.
inline constexpr DWORD WYS_SECURITY_OPEN_OR_WEP = 1;
inline constexpr DWORD WYS_SECURITY_WPA_PSK = 2;
inline constexpr DWORD WYS_SECURITY_WPA2_PSK = 3;
inline constexpr DWORD WYS_SECURITY_WPA = 4;
inline constexpr DWORD WYS_SECURITY_WPA2 = 5;
inline constexpr DWORD WYS_SECURITY_CCKM_WPA = 7;
// dwSecurityVariant.
inline constexpr DWORD WYS_SECURITY_VARIANT_NONE = 0;
inline constexpr DWORD WYS_SECURITY_VARIANT_CCKM = 1;

// dwReserved5 as the editor writes it and older records convert to.
inline constexpr DWORD WYS_RESERVED5_CONVERTED = 15;

// ---------------------------------------------------------------------------------------
// Records

// The service's list link: two 32-bit words that only the service may interpret; every
// other program copies them unchanged.
struct WYS_ListLink {
  DWORD Flink;
  DWORD Blink;
};

struct WYS_Profile {
  DWORD dwVersion;  // 8
  WYS_ListLink ListEntry;
  DWORD dwFlags;    // WYS_PROFILE_FLAG_*
  DWORD dwNotSeen;  // 1: SSID absent from the last roaming scan
  DWORD dwOrder;    // 0-based position in the profile order
  DWORD dwOpMode;   // WYS_OPMODE_*
  DWORD dwLongPreamble;
  DWORD dwChannel;  // ad-hoc channel as its centre frequency in MHz
  DWORD dwCountryIsIR;
  DWORD dwReserved2;
  DWORD dwEncryption;      // WYS_ENCRYPTION_*
  DWORD dwAuthentication;  // WYS_AUTH_*
  DWORD dwWEPKeyIndex;     // 0..3
  DWORD dwReserved3;
  DWORD dwPowerIndex;  // WYS_POWER_*
  DWORD dwTxPower;     // 0 automatic
  DWORD dwDHCP;        // WYS_DHCP_ON or static
  DWORD dwBandMask;    // WYS_BAND_*
  WCHAR pszProfileID[WYS_GUID_TEXT_LEN];
  WCHAR pszName[WYS_PROFILE_NAME_LEN];
  WCHAR pszSSID[WYS_SSID_LEN];
  WCHAR pszWEPKey[WYS_WEP_KEY_COUNT][WYS_WEP_KEY_TEXT_LEN];
  WCHAR pszPassphrase[WYS_PASSPHRASE_LEN];
  WCHAR pszIPV4Address[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4SubnetMask[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4Gateway[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4Gateway2[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4DNS1[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4DNS2[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4WINS1[WYS_IPV4_TEXT_LEN];
  WCHAR pszIPV4WINS2[WYS_IPV4_TEXT_LEN];
  WCHAR pszCountryCode[WYS_COUNTRY_CODE_LEN];  // two spaces: any country
  WCHAR psz802_1xUserIdentity[WYS_CREDENTIAL_TEXT_LEN];
  WCHAR psz802_1xDomain[WYS_CREDENTIAL_TEXT_LEN];
  WCHAR pszIdentity[WYS_CREDENTIAL_TEXT_LEN];
  WCHAR pszDomain[WYS_CREDENTIAL_TEXT_LEN];
  WCHAR pszUserPwd[WYS_CREDENTIAL_TEXT_LEN];
  WCHAR pszUserCertHash[WYS_CERT_HASH_TEXT_LEN];
  WCHAR pszServerCertHash[WYS_CERT_HASH_TEXT_LEN];
  WCHAR pszServerName[WYS_SERVER_NAME_LEN];
  DWORD dwValidateServer;
  DWORD dwServerNameMatch;  // WYS_SERVER_NAME_*
  DWORD dwReserved4;
  DWORD dwInnerMethod;                        // WYS_INNER_* / WYS_TTLS_INNER_*
  DWORD dwCacheOpts;                          // WYS_CACHE_PROMPT_*
  DWORD dwCacheRT;                            // minutes, WYS_CACHE_RT_NONE when none
  DWORD dwPromptTime[WYS_PROMPT_TIME_COUNT];  // hour * 256 + minute, or WYS_PROMPT_TIME_EMPTY
  DWORD dwSmartScan;
  DWORD dwScanMode;
  DWORD dwChannelMask24;
  DWORD dwChannelMask5;
  DWORD dwTokenPassword;
  DWORD dwExportedCurrent;  // 1: came from an export file as its current profile
  DWORD dwPreSharedKey;
  DWORD dwReserved5;
  DWORD dwSecurityMode;  // WYS_SECURITY_*
  DWORD dwWPA2Mixed;
  DWORD dwSecurityVariant;  // WYS_SECURITY_VARIANT_*
};

static_assert(sizeof(WYS_Profile) == WYS_PROFILE_SIZE);
static_assert(offsetof(WYS_Profile, dwVersion) == 0);
static_assert(offsetof(WYS_Profile, ListEntry) == 4);
static_assert(offsetof(WYS_Profile, dwFlags) == 12);
static_assert(offsetof(WYS_Profile, dwNotSeen) == 16);
static_assert(offsetof(WYS_Profile, dwOrder) == 20);
static_assert(offsetof(WYS_Profile, dwOpMode) == 24);
static_assert(offsetof(WYS_Profile, dwLongPreamble) == 28);
static_assert(offsetof(WYS_Profile, dwChannel) == 32);
static_assert(offsetof(WYS_Profile, dwCountryIsIR) == 36);
static_assert(offsetof(WYS_Profile, dwReserved2) == 40);
static_assert(offsetof(WYS_Profile, dwEncryption) == 44);
static_assert(offsetof(WYS_Profile, dwAuthentication) == 48);
static_assert(offsetof(WYS_Profile, dwWEPKeyIndex) == 52);
static_assert(offsetof(WYS_Profile, dwReserved3) == 56);
static_assert(offsetof(WYS_Profile, dwPowerIndex) == 60);
static_assert(offsetof(WYS_Profile, dwTxPower) == 64);
static_assert(offsetof(WYS_Profile, dwDHCP) == 68);
static_assert(offsetof(WYS_Profile, dwBandMask) == 72);
static_assert(offsetof(WYS_Profile, pszProfileID) == 76);
static_assert(offsetof(WYS_Profile, pszName) == 156);
static_assert(offsetof(WYS_Profile, pszSSID) == 284);
static_assert(offsetof(WYS_Profile, pszWEPKey) == 350);
static_assert(offsetof(WYS_Profile, pszWEPKey[1]) == 404);
static_assert(offsetof(WYS_Profile, pszWEPKey[2]) == 458);
static_assert(offsetof(WYS_Profile, pszWEPKey[3]) == 512);
static_assert(offsetof(WYS_Profile, pszPassphrase) == 566);
static_assert(offsetof(WYS_Profile, pszIPV4Address) == 696);
static_assert(offsetof(WYS_Profile, pszIPV4SubnetMask) == 728);
static_assert(offsetof(WYS_Profile, pszIPV4Gateway) == 760);
static_assert(offsetof(WYS_Profile, pszIPV4Gateway2) == 792);
static_assert(offsetof(WYS_Profile, pszIPV4DNS1) == 824);
static_assert(offsetof(WYS_Profile, pszIPV4DNS2) == 856);
static_assert(offsetof(WYS_Profile, pszIPV4WINS1) == 888);
static_assert(offsetof(WYS_Profile, pszIPV4WINS2) == 920);
static_assert(offsetof(WYS_Profile, pszCountryCode) == 952);
static_assert(offsetof(WYS_Profile, psz802_1xUserIdentity) == 960);
static_assert(offsetof(WYS_Profile, psz802_1xDomain) == 1088);
static_assert(offsetof(WYS_Profile, pszIdentity) == 1216);
static_assert(offsetof(WYS_Profile, pszDomain) == 1344);
static_assert(offsetof(WYS_Profile, pszUserPwd) == 1472);
static_assert(offsetof(WYS_Profile, pszUserCertHash) == 1600);
static_assert(offsetof(WYS_Profile, pszServerCertHash) == 1730);
static_assert(offsetof(WYS_Profile, pszServerName) == 1860);
static_assert(offsetof(WYS_Profile, dwValidateServer) == 2180);
static_assert(offsetof(WYS_Profile, dwServerNameMatch) == 2184);
static_assert(offsetof(WYS_Profile, dwReserved4) == 2188);
static_assert(offsetof(WYS_Profile, dwInnerMethod) == 2192);
static_assert(offsetof(WYS_Profile, dwCacheOpts) == 2196);
static_assert(offsetof(WYS_Profile, dwCacheRT) == 2200);
static_assert(offsetof(WYS_Profile, dwPromptTime) == 2204);
static_assert(offsetof(WYS_Profile, dwPromptTime[3]) == 2216);
static_assert(offsetof(WYS_Profile, dwSmartScan) == 2220);
static_assert(offsetof(WYS_Profile, dwScanMode) == 2224);
static_assert(offsetof(WYS_Profile, dwChannelMask24) == 2228);
static_assert(offsetof(WYS_Profile, dwChannelMask5) == 2232);
static_assert(offsetof(WYS_Profile, dwTokenPassword) == 2236);
static_assert(offsetof(WYS_Profile, dwExportedCurrent) == 2240);
static_assert(offsetof(WYS_Profile, dwPreSharedKey) == 2244);
static_assert(offsetof(WYS_Profile, dwReserved5) == 2248);
static_assert(offsetof(WYS_Profile, dwSecurityMode) == 2252);
static_assert(offsetof(WYS_Profile, dwWPA2Mixed) == 2256);
static_assert(offsetof(WYS_Profile, dwSecurityVariant) == 2260);

// A row of the profile list and the argument of the per-profile calls.
struct WYS_ProfileId {
  WCHAR pszName[WYS_PROFILE_NAME_LEN];
  WCHAR pszProfileID[WYS_GUID_TEXT_LEN];  // the only field the service looks a profile up by
  DWORD dwFlags;                          // the profile's flags, bit 3 set when not usable here
};

static_assert(sizeof(WYS_ProfileId) == WYS_PROFILE_ID_SIZE);
static_assert(offsetof(WYS_ProfileId, pszName) == 0);
static_assert(offsetof(WYS_ProfileId, pszProfileID) == 128);
static_assert(offsetof(WYS_ProfileId, dwFlags) == 208);

// A row of the profile list that the login-queue writer builds its entries from.
struct WYS_LoginProfileRow {
  DWORD dwFlags;  // as in WYS_ProfileId
  WCHAR pszProfileID[WYS_GUID_TEXT_LEN];
  WCHAR pszName[WYS_PROFILE_NAME_LEN];
  BYTE Reserved[384];  // zero
};

static_assert(sizeof(WYS_LoginProfileRow) == WYS_LOGIN_PROFILE_ROW_SIZE);
static_assert(offsetof(WYS_LoginProfileRow, dwFlags) == 0);
static_assert(offsetof(WYS_LoginProfileRow, pszProfileID) == 4);
static_assert(offsetof(WYS_LoginProfileRow, pszName) == 84);
static_assert(offsetof(WYS_LoginProfileRow, Reserved) == 212);

namespace wys {

// ---------------------------------------------------------------------------------------
// Default profile

// Writes a new braced GUID text into pszProfileID. FALSE (field unchanged) when no GUID
// could be made or profile is null.
BOOL MakeProfileGuid(WYS_Profile* profile);

// Fills an existing record with the defaults of a new profile, a new GUID text and the
// given order (the number of profiles listed, so it lands last). The four WEP keys come
// from the device setting "DefaultWEPKeys" (four hex texts of 10 or 26 digits separated by
// commas), or are the built-in default keys when it is absent or malformed. The list link is left
// zero: the service keeps its list outside the record. dwExportedCurrent is not written.
// FALSE when profile is null or no GUID could be made (then only the GUID may differ).
BOOL FillDefaultProfile(WYS_Profile* profile, DWORD order);

// Clears (wipes) each WEP key of the profile that is the built-in default key of its index,
// the key a new profile holds when the device sets no "DefaultWEPKeys" (compared without
// regard to letter case); keys an administrator set through that setting, or anyone typed,
// stay. Nothing for null.
void ClearBuiltInWepKeys(WYS_Profile* profile);

// A new zero-filled profile with the defaults (FillDefaultProfile); empty when memory or
// the GUID source fails.
std::unique_ptr<WYS_Profile> NewDefaultProfile(DWORD order);

// ---------------------------------------------------------------------------------------
// Predicates on one record (the store adds the lookups by GUID text)

// TRUE when the profile authenticates with 802.1X (dwAuthentication 2 to 8).
BOOL ProfileUses8021x(const WYS_Profile* profile);

// TRUE when the profile needs a user password: authentication 2, 5, 6 or 7, or 4 and 8
// unless the inner method is TLS. Never for EAP-TLS or open networks; FALSE for null.
BOOL ProfileNeedsPassword(const WYS_Profile* profile);

// TRUE when dwTokenPassword is set and the method is EAP-GTC, or PEAP or EAP-FAST with
// GTC inside.
BOOL ProfileUsesTokenPassword(const WYS_Profile* profile);

// ---------------------------------------------------------------------------------------
// List rows

// The flags a list row shows for the profile: its dwFlags with bit 3 set when it is not
// usable here and cleared otherwise.
DWORD ProfileRowFlags(const WYS_Profile& profile, BOOL notUsableHere);

// Fills a profile-list row (name, GUID text, row flags).
void FillProfileIdRow(const WYS_Profile& profile, BOOL notUsableHere, WYS_ProfileId* row);

// Fills a login-list row (row flags, GUID text, name; the rest zero).
void FillLoginProfileRow(const WYS_Profile& profile, BOOL notUsableHere, WYS_LoginProfileRow* row);

// TRUE when every text field of the profile ends within its width (a NUL among its
// units). A record with a text that fills its field is refused by whoever stores it.
BOOL ProfileTextsTerminated(const WYS_Profile& profile);

}  // namespace wys
