// The operations that act on the adapter and wait for the result: power off and on through
// the power manager, the power status, the DHCP renewal and the connection status. Every
// pause is a wait on the frame's wait event (which nobody sets), so it runs on the device
// clock, and every poll is bounded.
#include <cstring>
#include <vector>

#include "kapi/errors.h"
#include "kapi/status.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "plat/handles.h"
#include "plat/iphlp.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "wys/api_records.h"
#include "wys/profile.h"

namespace kapi {

namespace {

DWORD Session(const KapiCall& call) { return call.ctx->Session.dwSession; }

void Pause(DWORD ms) { WaitForSingleObject(WaitEvent(), ms); }

DWORD Failed(DWORD status) {
  DWORD index = MapServiceStatus(status);
  return index != kErrSuccess ? index : DWORD(kErrFailure);
}

DWORD AdapterPresence(const KapiCall& call) {
  return WysApi().PropOID(Session(call), WYS_API_GET_ADAPTER_PRESENCE, nullptr, 0, nullptr, 0);
}

bool WriteInitialState(DWORD state) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWlanPowerKey, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
      ERROR_SUCCESS)
    return false;
  const LONG result =
      RegSetValueExW(key, kInitialStateValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof state);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

void AskForPower(CEDEVICE_POWER_STATE state) {
  // Only the adapter's presence as the service sees it decides the outcome.
  DevicePowerNotify(const_cast<WCHAR*>(kWlanPowerDevice), state, POWER_NAME);
}

bool SameName(const char* narrow, const std::u16string& wide) {
  size_t i = 0;
  for (; i < wide.size(); ++i) {
    const char16_t a = wide[i];
    const char16_t b = char16_t(static_cast<unsigned char>(narrow[i]));
    if (b == 0) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a) != lower(b)) return false;
  }
  return narrow[i] == 0;
}

}  // namespace

// ---- Address changes of one interface ----------------------------------------------------------

AddressChangeWatch::AddressChangeWatch(std::u16string adapter) : adapter_(std::move(adapter)) {}

AddressChangeWatch::~AddressChangeWatch() {
  if (event_) CloseHandle(event_);
}

// The interface's addresses and lease times as one text; empty while it holds no address
// (or is not bound).
std::string AddressChangeWatch::State() const {
  ULONG size = 0;
  std::vector<BYTE> buffer;
  DWORD result = GetAdaptersInfo(nullptr, &size);
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size, 0);
    result = GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer.data()), &size);
  }
  if (result != ERROR_SUCCESS) return {};
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) {
    if (!SameName(a->AdapterName, adapter_)) continue;
    std::string state;
    for (const IP_ADDR_STRING* ip = &a->IpAddressList; ip; ip = ip->Next) {
      const std::string address(ip->IpAddress.String, strnlen(ip->IpAddress.String, sizeof ip->IpAddress.String));
      if (address.empty() || address == "0.0.0.0") continue;
      state +=
          address + "/" + std::string(ip->IpMask.String, strnlen(ip->IpMask.String, sizeof ip->IpMask.String)) + " ";
    }
    if (state.empty()) return {};
    return state + std::to_string(a->LeaseObtained) + " " + std::to_string(a->LeaseExpires);
  }
  return {};
}

bool AddressChangeWatch::Arm() {
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  if (NotifyAddrChange(&event_, nullptr) != NO_ERROR || !event_) {
    event_ = nullptr;
    return false;
  }
  last_ = State();
  return true;
}

bool AddressChangeWatch::Wait(DWORD timeoutMs) {
  if (!event_) return false;
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD waited = GetTickCount() - start;
    if (waited >= timeoutMs) return false;
    if (WaitForSingleObject(event_, timeoutMs - waited) != WAIT_OBJECT_0) return false;
    const std::string now = State();
    if (!now.empty() && now != last_) return true;
    last_ = now;  // another interface, or this one without an address (a release)
  }
}

// ---- Power -------------------------------------------------------------------------------------

DWORD HandlePowerOff(KapiCall& call) {
  AskForPower(D4);
  bool gone = AdapterPresence(call) == WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  for (DWORD i = 0; !gone && i < kPowerPolls; ++i) {
    Pause(kPowerPollPauseMs);
    gone = AdapterPresence(call) == WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  }
  if (!gone) return kErrPowerOffFailed;
  return WriteInitialState(D4) ? DWORD(kErrSuccess) : DWORD(kErrFailure);
}

DWORD HandlePowerOn(KapiCall& call) {
  AskForPower(D0);
  bool present = AdapterPresence(call) != WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  for (DWORD i = 0; !present && i < kPowerPolls; ++i) {
    Pause(kPowerPollPauseMs);
    present = AdapterPresence(call) != WYS_ERROR_ADAPTER_NOT_AVAILABLE;
  }
  const bool written = present && WriteInitialState(D0);
  Pause(kPowerPollPauseMs);
  if (!present) return kErrPowerOnFailed;
  return written ? DWORD(kErrSuccess) : DWORD(kErrFailure);
}

DWORD HandlePowerStatus(KapiCall& call) {
  // The power manager's record of the device, not a value this library wrote.
  CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
  if (GetDevicePower(const_cast<WCHAR*>(kWlanPowerDevice), POWER_NAME, &state) != ERROR_SUCCESS) return kErrFailure;
  DWORD status;
  if (state >= D0 && state <= D2) {
    status = KAPI_POWER_ON;
  } else if (state == D3 || state == D4) {
    status = KAPI_POWER_OFF;
  } else {
    return kErrFailure;
  }
  std::memcpy(call.out, &status, sizeof status);
  return kErrSuccess;
}

// ---- DHCP renewal -------------------------------------------------------------------------------

DWORD HandleDhcpRenew(KapiCall& call) {
  const KAPI_WysApiTable& api = WysApi();
  // A profile with static addresses gets no lease: refused before anything is asked.
  WYS_Profile profile;
  std::memset(&profile, 0, sizeof profile);
  profile.dwVersion = WYS_PROFILE_VERSION;
  const DWORD profileStatus = api.GetCurrentProfile(Session(call), &profile);
  const bool dhcp = profile.dwDHCP == WYS_DHCP_ON;
  kvcrypto::SecureWipe(&profile, sizeof profile);
  if (profileStatus != 0) return Failed(profileStatus);
  if (!dhcp) return kErrDhcpRenewFailed;

  // The WLAN interface is the service's adapter.
  WYS_AdapterInfo adapter{};
  if (DWORD status = api.GetAdapterInfo(Session(call), &adapter)) return Failed(status);
  std::u16string name;
  for (DWORD i = 0; i < WYS_ADAPTER_NAME_UNITS && adapter.szAdapterName[i]; ++i) name += adapter.szAdapterName[i];

  AddressChangeWatch watch(name);
  if (!watch.Arm()) return kErrFailure;
  if (DWORD status = api.PropOID(Session(call), WYS_API_IPV4_DHCP_RENEW, nullptr, 0, nullptr, 0)) return Failed(status);
  return watch.Wait(kDhcpRenewWaitMs) ? DWORD(kErrSuccess) : DWORD(kErrFailure);
}

// ---- Connection status --------------------------------------------------------------------------

DWORD HandleConnectionStatus(KapiCall& call) {
  const KAPI_WysApiTable& api = WysApi();
  bool media = false;
  for (DWORD i = 0; !media && i < kMediaPolls; ++i) {
    Pause(kConnectionPollPauseMs);
    media = api.PropOID(Session(call), WYS_API_GET_MEDIA_CONNECTED, nullptr, 0, nullptr, 0) == 0;
  }
  if (!media) return kErrConnectionNotAvailable;
  DWORD status = 0;
  for (DWORD i = 0; i < kAssociationPolls; ++i) {
    Pause(kConnectionPollPauseMs);
    status = api.PropOID(Session(call), WYS_API_GET_ASSOCIATED, nullptr, 0, nullptr, 0);
    if (status == 0) return kErrSuccess;
  }
  // Not associated is the answer, not a failure of the query.
  if (IsNotAssociated(status)) return kErrNotAssociated;
  return Failed(status);
}

}  // namespace kapi
