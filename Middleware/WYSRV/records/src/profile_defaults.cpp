// The default profile of a new profile and the default WEP keys.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "wys/guid_text.h"
#include "wys/hex_text.h"
#include "wys/profile.h"

namespace wys {
namespace {

// Builds the record of a new profile from a fresh GUID, fixed defaults and four WEP keys, which
// come from a device setting or else from the built-in table. NewDefaultProfile allocates a zeroed
// record and passes it to FillDefaultProfile, which fails only when no GUID can be made.
// ClearBuiltInWepKeys works the other way: it empties key fields that hold the built-in key of the
// same index, and does not look at keys from the device setting.
constexpr char kDefaultWepKeysSetting[] = "DefaultWEPKeys";
constexpr const char* kBuiltInWepKeys[WYS_WEP_KEY_COUNT] = {
    "E3C7A0F5D2B8E6C4A9F1D7B3E5", "B5E9D3A7C1F6E2D8B4A0C7E3F9", "D6A2F8C4E0B7D3A9F5C1E8B6D2",
    "F4B0D6E2A8C5F1B7D3E9A6C2F8"};

bool IsWepKeyText(std::string_view key) {
  // A WEP key is 5 or 13 bytes (40 or 104 bits), so 10 or 26 hex digits.
  if (key.size() != 10 && key.size() != 26) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

template <size_t N>
void SetText(WCHAR (&field)[N], std::string_view text) {
  // Zeroing the whole field first removes any older, longer text and supplies the terminator,
  // since at most N - 1 characters are copied.
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = WCHAR(text[i]);
}

template <size_t N>
void ClearText(WCHAR (&field)[N]) {
  std::memset(field, 0, sizeof field);
}

// The four default keys: the device setting when it holds exactly four valid key texts,
// else the built-in keys.
void DefaultWepKeys(std::string (&keys)[WYS_WEP_KEY_COUNT]) {
  // The built-in keys go in first, so each early return below leaves a complete set.
  for (size_t i = 0; i < WYS_WEP_KEY_COUNT; ++i) keys[i] = kBuiltInWepKeys[i];
  std::string setting = plat::GetDeviceSetting(kDefaultWepKeysSetting, "");
  if (setting.empty()) return;
  std::string parsed[WYS_WEP_KEY_COUNT];
  size_t count = 0, start = 0;
  while (true) {
    size_t comma = setting.find(',', start);
    std::string_view key = std::string_view(setting).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    // One bad key drops the whole setting, never just that key. After four good keys a trailing
    // comma still yields a fifth, empty piece, which is refused here because count is already 4.
    // Spaces around a comma count as part of the key and fail too.
    if (count == WYS_WEP_KEY_COUNT || !IsWepKeyText(key)) return;
    parsed[count++] = std::string(key);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (count != WYS_WEP_KEY_COUNT) return;
  for (size_t i = 0; i < WYS_WEP_KEY_COUNT; ++i) keys[i] = parsed[i];
}

}  // namespace

BOOL MakeProfileGuid(WYS_Profile* profile) {
  if (!profile) return FALSE;
  WCHAR text[WYS_GUID_TEXT_LEN] = {};
  // The text is made in a local buffer, so a failure leaves the profile's present ID in place.
  if (!MakeGuidText(text, WYS_GUID_TEXT_LEN)) return FALSE;
  std::memcpy(profile->pszProfileID, text, sizeof text);
  return TRUE;
}

BOOL FillDefaultProfile(WYS_Profile* profile, DWORD order) {
  // The GUID comes first because it is the only step that can fail; on FALSE no field has been
  // changed.
  if (!profile || !MakeProfileGuid(profile)) return FALSE;
  WYS_Profile& p = *profile;
  p.dwVersion = WYS_PROFILE_VERSION;
  // The service keeps its profile list outside the records (a 32-bit link word cannot hold
  // an address here), so a new record carries an empty link.
  p.ListEntry = {0, 0};
  p.dwFlags = WYS_PROFILE_FLAG_ENABLED;
  p.dwNotSeen = 1;
  p.dwOrder = order;
  p.dwOpMode = WYS_OPMODE_INFRASTRUCTURE;
  p.dwLongPreamble = 0;
  p.dwChannel = 1;
  p.dwCountryIsIR = 0;
  p.dwReserved2 = 0;
  p.dwEncryption = WYS_ENCRYPTION_NONE;
  p.dwAuthentication = WYS_AUTH_NONE;
  p.dwWEPKeyIndex = 0;
  p.dwReserved3 = 1;
  p.dwPowerIndex = WYS_POWER_FAST_SAVE;
  p.dwTxPower = 0;
  p.dwDHCP = WYS_DHCP_ON;
  p.dwBandMask = WYS_BAND_ALL;

  SetText(p.pszName, "101");
  SetText(p.pszSSID, "101");
  std::string keys[WYS_WEP_KEY_COUNT];
  DefaultWepKeys(keys);
  for (size_t i = 0; i < WYS_WEP_KEY_COUNT; ++i) SetText(p.pszWEPKey[i], keys[i]);
  ClearText(p.pszPassphrase);
  ClearText(p.pszIPV4Address);
  ClearText(p.pszIPV4SubnetMask);
  ClearText(p.pszIPV4Gateway);
  ClearText(p.pszIPV4Gateway2);
  ClearText(p.pszIPV4DNS1);
  ClearText(p.pszIPV4DNS2);
  ClearText(p.pszIPV4WINS1);
  ClearText(p.pszIPV4WINS2);
  SetText(p.pszCountryCode, "  ");
  ClearText(p.psz802_1xUserIdentity);
  ClearText(p.psz802_1xDomain);
  ClearText(p.pszIdentity);
  ClearText(p.pszDomain);
  ClearText(p.pszUserPwd);
  ClearText(p.pszUserCertHash);
  ClearText(p.pszServerCertHash);
  ClearText(p.pszServerName);

  p.dwValidateServer = 1;
  p.dwServerNameMatch = WYS_SERVER_NAME_SUBDOMAINS;
  p.dwReserved4 = 1;
  p.dwInnerMethod = 0;
  p.dwCacheOpts = WYS_CACHE_PROMPT_CONNECT | WYS_CACHE_PROMPT_INTERVAL;
  p.dwCacheRT = WYS_CACHE_RT_NONE;
  for (DWORD& t : p.dwPromptTime) t = WYS_PROMPT_TIME_EMPTY;
  p.dwSmartScan = 1;
  p.dwScanMode = 1;
  p.dwChannelMask24 = 0;
  p.dwChannelMask5 = 0;
  p.dwTokenPassword = 0;
  // dwExportedCurrent is left as it is: zero in a new record.
  p.dwPreSharedKey = 0;
  p.dwReserved5 = 0;
  p.dwSecurityMode = WYS_SECURITY_OPEN_OR_WEP;
  p.dwWPA2Mixed = 0;
  p.dwSecurityVariant = WYS_SECURITY_VARIANT_NONE;
  return TRUE;
}

void ClearBuiltInWepKeys(WYS_Profile* profile) {
  if (!profile) return;
  for (size_t i = 0; i < WYS_WEP_KEY_COUNT; ++i) {
    WCHAR(&key)[WYS_WEP_KEY_TEXT_LEN] = profile->pszWEPKey[i];
    const std::string_view builtIn = kBuiltInWepKeys[i];
    // The NUL must stand right after the built-in length (index 26), so a longer key that merely
    // starts with the same digits does not match. A shorter key fails in the loop at its own NUL.
    bool same = key[builtIn.size()] == 0;
    for (size_t c = 0; same && c < builtIn.size(); ++c) {
      const WCHAR k = key[c];
      // The built-in keys are upper case, so the stored digit is raised first and a key kept in
      // lower case still matches.
      same = (k >= u'a' && k <= u'f' ? WCHAR(k - u'a' + u'A') : k) == WCHAR(builtIn[c]);
    }
    if (same) kvcrypto::SecureWipe(key, sizeof key);
  }
}

std::unique_ptr<WYS_Profile> NewDefaultProfile(DWORD order) {
  // A failed allocation gives null instead of an exception. The empty braces zero the record,
  // which dwExportedCurrent relies on because FillDefaultProfile does not set it.
  std::unique_ptr<WYS_Profile> p(new (std::nothrow) WYS_Profile{});
  if (!p || !FillDefaultProfile(p.get(), order)) return nullptr;
  return p;
}

}  // namespace wys
