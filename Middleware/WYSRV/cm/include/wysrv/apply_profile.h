// Applying a profile to the radio: ApplyProfile makes a chosen profile current and
// configures the radio for it, last of all the SSID, which makes the radio associate. It is
// the only place where the state becomes STATE_WAITING_FOR_MEDIA_CONNECT.
//
// The OIDs go through the service's loop-back channel (its own "WYS1:" through the request
// shim, the OID as control code), so they run in the dispatcher's order with the clients'
// requests; the radio-specific steps go through the radio table (its profile slot is
// ConfigureRadioForProfile for every radio type). Connection-manager thread only.
//
// Order of the OIDs for an infrastructure profile on the TALVEX radio:
//   802.11d mode (0, or 0 then 1), [country code], [scan frequencies], transmit power,
//   OID_802_11_POWER_MODE, OID_802_11_INFRASTRUCTURE_MODE,
//   OID_TALVEX_CCKM_ENABLE, OID_802_11_AUTHENTICATION_MODE, OID_TALVEX_CCX_FAST_ROAM,
//   [OID_802_11_ADD_WEP x 4], OID_802_11_ENCRYPTION_STATUS, OID_802_11_SSID.
#pragma once

#include "plat/types.h"
#include "wys/profile.h"

struct WYS_ServiceContext;

// Failure statuses of the three security steps.
inline constexpr DWORD WYS_APPLY_FAILED = 0xC0000001;
inline constexpr DWORD WYS_APPLY_BAD_KEY_INDEX = 0xC0010015;

// One set through the loop-back channel: 1 on success, 0 on failure (also without a
// loop-back channel). For OID_802_11_SSID the data is the UTF-16 SSID and length its byte
// count: the record carries the number of characters (at most 32) and the text in the
// device's code page.
BOOL Ral_Set_Oid(DWORD oid, const void* data, DWORD length);

// Makes the profile current and configures the radio. A profile that is missing, or that
// the usability check refuses (unless only for regulatory reasons 7 or 8 while profile
// roaming is off), is not applied: "Failed to set profile %s." and the reason's text are
// posted when there is a reason, the 10-second connect timer is armed and the state stays.
void ApplyProfile(WYS_ServiceContext* ctx, const WYS_Profile* profile);

// The radio part of ApplyProfile (the radio table's profile slot): regulatory and band,
// power and network mode, the security steps, the kit's authentication, the SSID under the
// profile-switch lock (which clears the profile-switch flag), and the connect timer.
void ConfigureRadioForProfile(WYS_ServiceContext* ctx, const WYS_Profile* profile);

// OID_TALVEX_CCKM_ENABLE, OID_802_11_AUTHENTICATION_MODE and OID_TALVEX_CCX_FAST_ROAM by
// dwSecurityMode: 0 when the last set succeeded, else WYS_APPLY_FAILED (also for a security
// mode without a row, which sends nothing).
DWORD SetAuthenticationMode(const WYS_Profile* profile);
// The four WEP keys of a WEP profile (dwEncryption 2 or 3), the transmit key marked: the
// last set's result; 0 without sending for other profiles; WYS_APPLY_BAD_KEY_INDEX without
// sending when the key index's low four bits exceed 4.
DWORD SetWepKeys(const WYS_Profile* profile);
// OID_802_11_ENCRYPTION_STATUS by dwEncryption: 0 WEP, 4 TKIP, 6 AES (10 with the mixed
// flag), 1 otherwise.
DWORD SetEncryptionStatus(const WYS_Profile* profile);

// Clears the re-authentication flag and sets OID_802_11_DISASSOCIATE without data.
void DisconnectCurrentProfile();
// The same, only when the GUID text names the current profile.
void DisconnectProfile(WYS_ServiceContext* ctx, const WCHAR* guid);
// Cancels the IP timer and sets OID_802_11_DISASSOCIATE.
void AbortConnection(WYS_ServiceContext* ctx);
