// Public profile records for the tests: a plain description of a profile, written into the
// record of any version (2, 3, 4 or 6) the way a caller fills it.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KovanePublicAPI.h"

namespace kapitest {

// Turns a plain description into the bytes of a public profile record. A test changes the fields
// it cares about and passes the description to EncodeProfile, which picks the record type by
// version, clears it and has FillRecord copy the values in through PutText. The defaults describe
// an infrastructure network with DHCP, no encryption and no authentication. Values are not checked
// on the way, so a test can also build records that are out of range.
struct ProfileDesc {
  std::u16string name = u"Office";
  std::u16string ssid = u"office-net";
  std::u16string country;  // empty: none given
  DWORD power = KAPI_WLAN_POWERMODE_CAM;
  DWORD txPower = KAPI_POWER_BSS_AUTO;
  DWORD addressing = KAPI_ADDR_MODE_IPV4_DHCP;
  std::u16string ip[7];  // address, mask, gateway, DNS 1, DNS 2, WINS 1, WINS 2
  DWORD encryption = KAPI_ENCRYPTION_NONE;
  DWORD keyIndex = 0;
  std::u16string keys[4];     // WEP hex keys
  std::u16string passPhrase;  // WEP or WPA pass phrase
  // Written only for AES on an infrastructure network; otherwise the value is ignored.
  DWORD allowMixed = 0;       // version 6 only
  DWORD opMode = KAPI_NDIS802_11INFRASTRUCTURE;
  DWORD channel = 1;       // ad hoc
  DWORD securityMode = 0;  // version 6 only
  DWORD authentication = KAPI_AUTH_NONE;
  DWORD credentialFlags = 0;
  std::u16string userCertName, remoteUser, remotePassword, remoteServer;
  std::u16string serverCertName, serverCertPath;
  std::u16string identity, domain, password;
  DWORD cacheOpts = 0;
  // Decides which of the next two is written: cacheInterval for KAPI_TIME_CACHE_INTERVAL,
  // promptTimes for any other value, 0 included.
  DWORD timeCacheOpts = 0;
  DWORD cacheInterval = 0;
  std::u16string promptTimes[4];
  std::u16string tunnelIdentity, tunnelDomain;
};

// N comes from the field itself, so the copy cannot run past it. Text of N or more characters
// fills the field and leaves no terminating zero: five characters put into a field of four store
// the first four and nothing else.
template <size_t N>
void PutText(WCHAR (&field)[N], const std::u16string& text) {
  // Clearing first ends shorter text with a zero and removes what the field held before. The
  // sizeof covers the whole array because the field is passed by reference.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), N) * sizeof(WCHAR));
}

// A template because the record types are separate structs that merely share field names. Fields
// that exist in version 6 alone must stay out of here, or the older records no longer compile. The
// record has to be zeroed beforehand, since some paths leave fields unwritten.
template <typename Record>
void FillRecord(Record& r, const ProfileDesc& d, DWORD version) {
  // Takes the number passed in rather than one tied to Record, which lets a test put an unknown
  // version on a valid layout.
  r.dwVersion = version;
  r.dwType = KAPI_PROFILE_TYPE;
  PutText(r.pszName, d.name);
  PutText(r.pszSSID, d.ssid);
  PutText(r.pszCountryCode, d.country);
  r.dwPowerIndex = KAPI_WLAN_POWER_MODE(d.power);
  r.dwTxPower = KAPI_TRANSMIT_POWER_LEVEL(d.txPower);
  r.dwIPAddressingMode = KAPI_NETWORK_ADDRESSING_MODE(d.addressing);
  auto& ip = r.StaticIPSettings.IPV4Settings;
  PutText(ip.pszIPV4Address, d.ip[0]);
  PutText(ip.pszIPV4SubnetMask, d.ip[1]);
  PutText(ip.pszIPV4Gateway, d.ip[2]);
  PutText(ip.pszIPV4DNS1, d.ip[3]);
  PutText(ip.pszIPV4DNS2, d.ip[4]);
  PutText(ip.pszIPV4WINS1, d.ip[5]);
  PutText(ip.pszIPV4WINS2, d.ip[6]);
  r.dwEncryption = KAPI_WLAN_ENCRYPTION_TYPE(d.encryption);
  // Must be a reference; a copy would take the keys and never reach the record.
  auto& e = r.EncryptionAlgorithm;
  switch (d.encryption) {
    case KAPI_ENCRYPTION_40BIT_HEX:
      e.WEP40BitHexKey.dwWEPKeyIndex = KAPI_WLAN_WEP_KEY_INDEX(d.keyIndex);
      for (int k = 0; k < 4; ++k) PutText(e.WEP40BitHexKey.pszWEPKey[k], d.keys[k]);
      break;
    case KAPI_ENCRYPTION_128BIT_HEX:
      e.WEP128BitHexKey.dwWEPKeyIndex = KAPI_WLAN_WEP_KEY_INDEX(d.keyIndex);
      for (int k = 0; k < 4; ++k) PutText(e.WEP128BitHexKey.pszWEPKey[k], d.keys[k]);
      break;
    // Both pass phrase lengths are written through the 40-bit member.
    case KAPI_ENCRYPTION_40BIT_PASSPH:
    case KAPI_ENCRYPTION_128BIT_PASSPH:
      e.WEP40BitPassKey.dwWEPKeyIndex = KAPI_WLAN_WEP_KEY_INDEX(d.keyIndex);
      PutText(e.WEP40BitPassKey.pszWEPPassPhrase, d.passPhrase);
      break;
    // No encryption ends up here too; its pass phrase is empty by default, so this just clears the
    // field.
    default:
      // TKIP and AES keep their pass phrase at the start of the union in every version.
      PutText(e.TKIPType.pszTKIPPassphrase, d.passPhrase);
      break;
  }
  r.dwOpMode = KAPI_WLAN_NETWORK_TYPE(d.opMode);
  // An ad hoc record ends here: authentication, certificates, credentials and prompt settings in
  // the description are dropped and stay zero.
  if (d.opMode == KAPI_NDIS802_11IBSS) {
    r.NetworkType.Adhoc.dwChannel = d.channel;
    return;
  }
  r.NetworkType.Infrastructure.dwAuthentication = KAPI_WLAN_AUTHENTICATION_TYPE(d.authentication);
  r.CredentialSettings.dwCredentialFlags = d.credentialFlags;
  auto& remote = r.UserCertInstall.RemoteCertInstall;
  PutText(remote.pszUserCertFName, d.userCertName);
  PutText(remote.pszRemoteUserName, d.remoteUser);
  PutText(remote.pszRemotePassword, d.remotePassword);
  PutText(remote.pszServerName, d.remoteServer);
  PutText(r.ServerCertInstall.FileCertInstall.pszServerCertFName, d.serverCertName);
  PutText(r.ServerCertInstall.FileCertInstall.pszServerCertPath, d.serverCertPath);
  PutText(r.UserCredSettings.pszIdentity, d.identity);
  PutText(r.UserCredSettings.pszDomain, d.domain);
  PutText(r.UserCredSettings.pszUserPwd, d.password);
  auto& prompt = r.CredentialPromptOption;
  prompt.dwCacheOpts = d.cacheOpts;
  prompt.dwTimeCacheOpts = KAPI_LOGIN_TIME_CACHE_OPTIONS(d.timeCacheOpts);
  if (d.timeCacheOpts == KAPI_TIME_CACHE_INTERVAL) {
    prompt.TimePromptOption.TimeInterval.dwCacheRT = d.cacheInterval;
  } else {
    auto& t = prompt.TimePromptOption.AbsoluteTime;
    PutText(t.pszFirstLoginPromptTime, d.promptTimes[0]);
    PutText(t.pszSecondLoginPromptTime, d.promptTimes[1]);
    PutText(t.pszThirdLoginPromptTime, d.promptTimes[2]);
    PutText(t.pszFourthLoginPromptTime, d.promptTimes[3]);
  }
  PutText(r.IEEE8021X_CredSettings.psz802_1xUserIdentity, d.tunnelIdentity);
  PutText(r.IEEE8021X_CredSettings.psz802_1xDomain, d.tunnelDomain);
}

// The record of a version as bytes (versions other than 2, 3, 4 and 6 are written as 6 with
// that version word).
inline std::vector<BYTE> EncodeProfile(const ProfileDesc& d, DWORD version) {
  // Generic over the record pointer, so one body serves versions 2, 3 and 4. The memset gives the
  // zeroed record that FillRecord relies on and makes equal descriptions give equal bytes.
  auto encode = [&](auto record) {
    std::memset(record.get(), 0, sizeof *record);
    FillRecord(*record, d, version);
    std::vector<BYTE> bytes(sizeof *record);
    std::memcpy(bytes.data(), record.get(), bytes.size());
    return bytes;
  };
  switch (version) {
    case KAPI_PROFILE_2_VERSION:
      return encode(std::make_unique<KAPI_PROFILE_2>());
    case KAPI_PROFILE_3_VERSION:
      return encode(std::make_unique<KAPI_PROFILE_3>());
    case KAPI_PROFILE_4_VERSION:
      return encode(std::make_unique<KAPI_PROFILE_4>());
    default: {
      auto record = std::make_unique<KAPI_PROFILE_6>();
      std::memset(record.get(), 0, sizeof *record);
      FillRecord(*record, d, version);
      // The security mode shares its word with the ad hoc channel, so writing it for an ad hoc
      // profile would replace channel 1 with the default 0.
      if (d.opMode == KAPI_NDIS802_11INFRASTRUCTURE) {
        record->NetworkType.Infrastructure.dwSecurityMode = d.securityMode;
        // The flag lies in the encryption union, so it is written only when the AES form is the
        // one in use.
        if (d.encryption == KAPI_ENCRYPTION_AES) record->EncryptionAlgorithm.AESType.dwAllowMixedMode = d.allowMixed;
      }
      std::vector<BYTE> bytes(sizeof *record);
      std::memcpy(bytes.data(), record.get(), bytes.size());
      return bytes;
    }
  }
}

}  // namespace kapitest
