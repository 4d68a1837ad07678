// ApplyProfile: the chosen profile made current and the radio configured for it.
#include "wysrv/apply_profile.h"

#include <cstring>
#include <memory>
#include <string>

#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/byteorder.h"
#include "plat/codepage.h"
#include "plat/ndis.h"
#include "plat/registry.h"
#include "wys/guid_text.h"
#include "wys/hex_text.h"
#include "wys/radio_oids.h"
#include "wyslog/status_text.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/profile_selection.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace {

using wyscm::FieldText;
using wyscm::ProfileCopy;

// OID_802_11_AUTHENTICATION_MODE values.
constexpr DWORD kAuthOpen = 0;
constexpr DWORD kAuthWpa = 3;
constexpr DWORD kAuthWpaPsk = 4;
constexpr DWORD kAuthWpa2 = 6;
constexpr DWORD kAuthWpa2Psk = 7;

// OID_802_11_ENCRYPTION_STATUS values.
constexpr DWORD kEncryptionWep = 0;
constexpr DWORD kEncryptionDisabled = 1;
constexpr DWORD kEncryptionTkip = 4;
constexpr DWORD kEncryptionAes = 6;
constexpr DWORD kEncryptionAesTkipGroup = 10;

// The NDIS_802_11_WEP record: u32 length, u32 key index (bit 31: transmit key), u32 key
// length, the key bytes, padded to the record length.
constexpr DWORD kWepHeaderBytes = 12;
// Ored into the index of the one key the profile names as its transmit key; the other keys go out
// with the bare index.
constexpr DWORD kWepTransmitKey = 0x80000000u;
// The longer of the two records: 12 header bytes and 13 key bytes make 25, padded to 28. A 5-byte
// key gives 17, padded to 20.
constexpr DWORD kWepRecordMax = 28;

// Not for OID_802_11_SSID: Ral_Set_Oid would read the four bytes as two UTF-16 units of a name.
BOOL SetWord(DWORD oid, DWORD value) { return Ral_Set_Oid(oid, &value, sizeof(value)); }

DWORD ResultOf(BOOL sent) { return sent ? 0 : WYS_APPLY_FAILED; }

// The options' country code for the radio: at most three narrow characters and a
// terminator in a 4-byte buffer.
void NarrowCountry(const WYS_Options& options, char out[4]) {
  // Clearing all four bytes supplies the terminator, since the loop writes at most the first
  // three. Units of 0x100 and above become '?'.
  std::memset(out, 0, 4);
  for (int i = 0; i < 3 && options.pszCountryCode[i]; ++i)
    out[i] = options.pszCountryCode[i] < 0x100 ? char(options.pszCountryCode[i]) : '?';
}

const WYS_RadioOps* Ops() { return ServiceRadioOps(); }
wys::RadioContext* Radio() { return ServiceRadioContext(); }

}  // namespace

// Sends one OID through the loop-back channel and turns the status into TRUE for 0. Data passes
// through unchanged except for the SSID, which callers give as UTF-16 text with its length in
// bytes: 10 bytes are 5 units and become a record with SsidLength 5.
BOOL Ral_Set_Oid(DWORD oid, const void* data, DWORD length) {
  wys::RadioContext* radio = Radio();
  wys::OidChannel* loopback = radio ? radio->loopback : nullptr;
  if (oid != OID_802_11_SSID) return wys::CheckedSet(loopback, oid, data, length, nullptr) == 0 ? TRUE : FALSE;
  NDIS_802_11_SSID record{};
  DWORD units = length / sizeof(WCHAR);
  // Cuts a longer name to what the record's Ssid array holds, so the conversion below stays inside
  // it.
  if (units > NDIS_802_11_LENGTH_SSID) units = NDIS_802_11_LENGTH_SSID;
  record.SsidLength = units;
  if (units && data)
    WideCharToMultiByte(CP_ACP, 0, static_cast<const WCHAR*>(data), int(units), reinterpret_cast<char*>(record.Ssid),
                        int(units), nullptr, nullptr);
  // The full record is sent whatever the name's length; the bytes after the name are zero from the
  // initialiser. An empty name still sends a record, with length 0.
  return wys::CheckedSet(loopback, OID_802_11_SSID, &record, sizeof(record), nullptr) == 0 ? TRUE : FALSE;
}

// Maps the profile's security mode to three radio settings: CCKM, authentication mode and fast
// roaming. All three are written for every known mode, so values left by the previous profile are
// overwritten. An unknown mode fails before anything is sent. The result is that of the last
// write.
DWORD SetAuthenticationMode(const WYS_Profile* profile) {
  if (!profile) return WYS_APPLY_FAILED;
  DWORD cckm = 0, mode = 0, fastRoam = 0;
  switch (profile->dwSecurityMode) {
    case WYS_SECURITY_OPEN_OR_WEP:
      mode = kAuthOpen;
      break;
    case WYS_SECURITY_WPA_PSK:
      mode = kAuthWpaPsk;
      break;
    case WYS_SECURITY_WPA2_PSK:
      mode = kAuthWpa2Psk;
      break;
    case WYS_SECURITY_WPA:
      // Among the modes here, WPA alone can turn CCKM on, and it does so for any nonzero security
      // variant.
      cckm = profile->dwSecurityVariant != 0 ? 1 : 0;
      mode = kAuthWpa;
      fastRoam = 1;
      break;
    case WYS_SECURITY_WPA2:
      mode = kAuthWpa2;
      fastRoam = 1;
      break;
    default:
      return WYS_APPLY_FAILED;
  }
  SetWord(OID_TALVEX_CCKM_ENABLE, cckm);
  SetWord(OID_802_11_AUTHENTICATION_MODE, mode);
  return ResultOf(SetWord(OID_TALVEX_CCX_FAST_ROAM, fastRoam));
}

// Writes every key slot of a WEP profile, not just the transmit key. A profile with other
// encryption returns 0 with nothing sent; otherwise the result is that of the last slot written.
DWORD SetWepKeys(const WYS_Profile* profile) {
  if (!profile) return WYS_APPLY_FAILED;
  DWORD keyLength = 0, recordLength = 0;
  if (profile->dwEncryption == WYS_ENCRYPTION_WEP40) {
    keyLength = 5;
    recordLength = 20;
  } else if (profile->dwEncryption == WYS_ENCRYPTION_WEP104) {
    keyLength = 13;
    recordLength = 28;
  } else {
    return 0;
  }
  // Tested before the loop, so a refused index leaves the radio's keys untouched.
  if ((profile->dwWEPKeyIndex & 0xF) > 4) return WYS_APPLY_BAD_KEY_INDEX;
  DWORD result = WYS_APPLY_FAILED;
  for (DWORD index = 0; index < WYS_WEP_KEY_COUNT; ++index) {
    BYTE record[kWepRecordMax] = {};
    plat::StoreLe32(record, recordLength);
    // With transmit index 2, slots 0, 1 and 3 carry their plain index and slot 2 carries
    // 0x80000002.
    plat::StoreLe32(record + 4, index == profile->dwWEPKeyIndex ? (index | kWepTransmitKey) : index);
    plat::StoreLe32(record + 8, keyLength);
    // A key text that is not hex digits for the whole key leaves the key's bytes zero.
    WCHAR text[WYS_WEP_KEY_TEXT_LEN + 1] = {};
    std::memcpy(text, profile->pszWEPKey[index], sizeof(profile->pszWEPKey[index]));
    wys::HexTextToBytes(text, record + kWepHeaderBytes, keyLength);
    result = ResultOf(Ral_Set_Oid(OID_802_11_ADD_WEP, record, recordLength));
    // Both buffers held key material, so they are wiped in each pass, whether or not the write
    // succeeded.
    kvcrypto::SecureWipe(record, sizeof(record));
    kvcrypto::SecureWipe(text, sizeof(text));
  }
  return result;
}

// Encryption values not listed here, including no encryption, end as "disabled". AES has two
// values: the mixed flag picks the one that pairs AES with a TKIP group key.
DWORD SetEncryptionStatus(const WYS_Profile* profile) {
  if (!profile) return WYS_APPLY_FAILED;
  DWORD status = kEncryptionDisabled;
  switch (profile->dwEncryption) {
    case WYS_ENCRYPTION_WEP40:
    case WYS_ENCRYPTION_WEP104:
      status = kEncryptionWep;
      break;
    case WYS_ENCRYPTION_TKIP:
      status = kEncryptionTkip;
      break;
    case WYS_ENCRYPTION_AES:
      status = profile->dwWPA2Mixed ? kEncryptionAesTkipGroup : kEncryptionAes;
      break;
    default:
      break;
  }
  return ResultOf(SetWord(OID_802_11_ENCRYPTION_STATUS, status));
}

// Writes the whole radio setup in order: regulatory and power settings, modes, keys,
// authentication start, and the SSID last, so the radio has its security settings before it is
// given a network to join. Individual write failures don't stop the sequence; the connect timer
// armed at the end covers a connection that does not come up.
void ConfigureRadioForProfile(WYS_ServiceContext* ctx, const WYS_Profile* profile) {
  wys::ProfileStore* store = ServiceProfileStore();
  const WYS_RadioOps* ops = Ops();
  wys::RadioContext* radio = Radio();
  if (!profile || !store || !ops) return;
  WYS_Options options;
  store->Options().GetOptions(&options);
  // Stops the address check belonging to the previous connection before the radio is changed.
  CancelIpTimer(ctx);

  char country[4];
  NarrowCountry(options, country);
  if (profile->dwOpMode == WYS_OPMODE_ADHOC) {
    ops->Ral_Set80211dMode(radio, 0);
    ops->Ral_SetCountryCode(radio, country);
    ops->Ral_SetTxPower(radio, &profile->dwTxPower, WYS_OPMODE_ADHOC);
    // The stored channel is scaled by 1000 for the radio: 2437 becomes 2437000.
    const DWORD frequencyKHz = profile->dwChannel * 1000;
    ops->Ral_SetFrequency(radio, &frequencyKHz);
  } else if (profile->dwOpMode == WYS_OPMODE_INFRASTRUCTURE) {
    if (!options.b802_11d) {
      ops->Ral_Set80211dMode(radio, 0);
      ops->Ral_SetCountryCode(radio, country);
    } else {
      // With 802.11d on, the options' country code is not sent, because the country is then taken
      // from the access point.
      ops->Ral_Set80211dMode(radio, 1);
    }
    ops->Ral_SetScanFrequencies(radio, profile);
    ops->Ral_SetTxPower(radio, &profile->dwTxPower, WYS_OPMODE_INFRASTRUCTURE);
  }
  kvcrypto::SecureWipe(&options, sizeof(options));

  SetWord(OID_802_11_POWER_MODE, profile->dwPowerIndex);
  SetWord(OID_802_11_INFRASTRUCTURE_MODE, profile->dwOpMode);
  SetAuthenticationMode(profile);
  SetWepKeys(profile);
  SetEncryptionStatus(profile);
  if (auto start = WysCmPartsInForce().StartKitAuth) start(ctx, profile);

  const bool idle = store->IsIdleProfile(profile) != FALSE;
  if (!idle) PostStatusTextF(ctx, u"Setting SSID: %s.", FieldText(profile->pszSSID).c_str());
  CmState().SsidSet = idle ? FALSE : TRUE;

  // A media connect that the NDIS layer reports while the SSID is written belongs to the new
  // network: the flag is cleared under the same lock the status handler reads it under.
  {
    const std::u16string ssid = FieldText(profile->pszSSID);
    // The SSID text is built before the lock is taken, which keeps the locked stretch down to the
    // write and the clearing of the flag.
    ProfileSwitchLock lock;
    Ral_Set_Oid(OID_802_11_SSID, ssid.data(), DWORD(ssid.size() * sizeof(WCHAR)));
    lock.Clear();
  }
  // Restarts the timeout so that its full length counts from this SSID write.
  CancelConnectTimer(ctx);
  ArmConnectTimer(ctx, WYS_CONNECT_TIMEOUT_MS);
}

// Checks the profile, makes it current, resets the address state and then has the radio configured
// through the table's profile slot. A refusal leaves the current profile and the radio as they
// were and arms the connect timer.
void ApplyProfile(WYS_ServiceContext* ctx, const WYS_Profile* profile) {
  wys::ProfileStore* store = ServiceProfileStore();
  ConnectionManagerState& cm = CmState();
  DWORD reason = WYS_REFUSED_NONE;
  bool apply = false;
  if (profile && store) {
    WYS_Options options;
    store->Options().GetOptions(&options);
    const bool roaming = (options.dwProfileRoaming & WYS_OPTIONS_PROFILE_ROAMING) != 0;
    kvcrypto::SecureWipe(&options, sizeof(options));
    // With profile roaming off, the two regulatory refusals are overridden and the profile is
    // applied anyway. With roaming on they stand. Disabled and cancelled profiles are refused in
    // both cases.
    apply = CheckProfile(profile, &reason) ||
            ((reason == WYS_REFUSED_REGULATORY || reason == WYS_REFUSED_NO_COUNTRY) && !roaming);
  }
  if (!apply) {
    // Reason 0, as with a missing profile or store, has no text, so nothing is posted.
    if (LPCWSTR text = RefusalText(reason)) {
      PostStatusTextF(ctx, u"Failed to set profile %s.", FieldText(profile->pszName).c_str());
      PostStatusTextF(ctx, u"%s", text);
    }
    ArmConnectTimer(ctx, WYS_CONNECT_TIMEOUT_MS);
    return;
  }

  // The profile may be a listed record that the store changes: work on a copy.
  ProfileCopy copy;
  std::memcpy(copy.p.get(), profile, sizeof(WYS_Profile));
  const WYS_Profile* p = copy.p.get();

  // Must come before SetCurrentProfile below; afterwards the comparison would match the profile
  // just stored.
  cm.ProfileChanged = store->IsCurrentProfile(p) ? FALSE : TRUE;
  {
    // Which profile the connect uses is a record of the connection: no sync of its own; it is
    // durable with the next sync of stored settings.
    plat::RegWriteGroup record(plat::RegRecord::ConnectionState);
    store->SetCurrentProfile(p);
  }
  // A set re-bind flag suppresses the reset event for one apply and is consumed here. Otherwise
  // the reset is posted unless a reauthentication is under way.
  if (!ctx->Rebind) {
    if (!cm.Reauthenticating) PostServiceMessage(ctx, WYS_QUEUE_CCM, CCM_EVENT_RESET, 0, nullptr);
  } else {
    ctx->Rebind = 0;
  }
  // The old lease is given up before the new network is joined, and the state goes back to unknown
  // so that the previous network's address is not taken for the new one's.
  ReleaseIpAddress(ctx);
  SetLastIpState(WYS_IP_STATE_UNKNOWN);
  {
    WYS_Options options;
    store->Options().GetOptions(&options);
    const bool ipManagement = options.bIPManagement != 0;
    kvcrypto::SecureWipe(&options, sizeof(options));
    if (ipManagement)
      if (auto write = WysCmPartsInForce().WriteTcpipSettings) write(ctx, p);
  }
  if (store->IsIdleProfile(p))
    PostStatusText(ctx, u"No suitable profile to connect with.");
  else
    PostStatusTextF(ctx, u"Using profile %s.", FieldText(p->pszName).c_str());
  // An unset slot skips the radio setup, yet the state below still moves to waiting for a media
  // connect.
  if (const WYS_RadioOps* ops = Ops(); ops && ops->Ral_ConfigureForProfile) ops->Ral_ConfigureForProfile(ctx, p);
  SetConnectionState(ctx, STATE_WAITING_FOR_MEDIA_CONNECT);
}

// Clearing the reauthentication flag lets the next ApplyProfile post its reset event again.
void DisconnectCurrentProfile() {
  CmState().Reauthenticating = FALSE;
  Ral_Set_Oid(OID_802_11_DISASSOCIATE, nullptr, 0);
}

// Disconnects when the GUID is that of the current profile; any other GUID leaves the connection
// alone.
void DisconnectProfile(WYS_ServiceContext*, const WCHAR* guid) {
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store || !guid) return;
  ProfileCopy current;
  store->GetCurrentProfile(current.p.get());
  if (!wys::GuidTextEquals(guid, current.p->pszProfileID, WYS_GUID_TEXT_LEN)) return;
  DisconnectCurrentProfile();
}

// Unlike DisconnectCurrentProfile, this stops the IP timer and leaves the reauthentication flag as
// it is.
void AbortConnection(WYS_ServiceContext* ctx) {
  CancelIpTimer(ctx);
  Ral_Set_Oid(OID_802_11_DISASSOCIATE, nullptr, 0);
}
