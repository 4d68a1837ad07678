// A running device for the tests of the outside-facing plug-ins: the device host with the core
// service "WYS1:" and the radio TALVEX10 on the card in the PC Card socket (the adapter
// "PCCARD\TALVEX1"), the air's open access point "KOVANE-TEST", and the services API loaded
// into the test's process for the test's own settings and checks.
#pragma once

#include <map>
#include <string>

#include "kvtest/hosts.h"
#include "plat/air.h"
#include "plat/modules.h"
#include "plat/types.h"
#include "wysapi/wysapi.h"

namespace radiodevice {

inline constexpr char16_t kRadioAdapter[] = u"PCCARD\\TALVEX1";
inline constexpr char kRadioAdapterAnsi[] = "PCCARD\\TALVEX1";
// The access point of the default air.
inline constexpr plat::air::Mac kTestAp = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
inline constexpr char kTestSsid[] = "KOVANE-TEST";
// The key that holds the radio's own values (the PC Card instance of the driver's key).
inline constexpr char16_t kRadioParms[] = u"Comm\\PCCARD\\TALVEX1\\Parms";

// Writes the radio driver's installation and the core service's entry (the device host then
// puts the radio card into the socket when it starts).
bool Install(std::string* error);

// The device host of the current device. Start installs, starts the host and waits until
// the core service is bound to the radio and the IP Helper lists the adapter.
class RadioDevice {
 public:
  bool Start(std::string* error);
  bool Stop();
  kvtest::Host& host() { return host_; }
  // How often the connection manager has entered the state (its debug lines).
  int Entered(DWORD state) const;

 private:
  kvtest::Host host_;
};

// The services API as the test uses it: loaded by name (the service must run), level-4 code.
class ServicesApi {
 public:
  ServicesApi() = default;
  ~ServicesApi();
  ServicesApi(const ServicesApi&) = delete;
  ServicesApi& operator=(const ServicesApi&) = delete;

  bool Load();
  bool loaded() const { return module_ != nullptr; }
  // A query (set false) or set of an OID; the status of WYS_NdisOid.
  DWORD Oid(DWORD oid, bool set, void* buffer, DWORD length);
  // Sets the SSID; the radio then joins its network.
  DWORD SetSsid(const std::string& ssid);
  // Any export, for the test's own calls.
  template <typename Fn>
  Fn Export(const char* name) const {
    return module_ ? reinterpret_cast<Fn>(GetProcAddress(module_, name)) : nullptr;
  }
  // Whether OID_802_11_BSSID answers.
  bool Associated();
  // The SSID the radio was last given.
  std::string Ssid();
  // The RSSI the radio reports, or nothing.
  bool Rssi(LONG* rssi);
  // Makes the service's current profile an open profile of the network with the radio
  // constantly awake (stored at its first use); profile roaming is switched off first, so
  // that the connection manager applies it without a country and keeps to it. Returns the
  // status of the first call that failed.
  DWORD UseProfileOf(const std::string& ssid);

 private:
  HMODULE module_ = nullptr;
  PFN_WYS_NdisOid ndisOid_ = nullptr;
  std::map<std::string, WYS_ProfileId> profiles_;  // by SSID
};

// Sets the SSID behind the connection manager's back and waits (device clock) until the radio
// reports the association. The manager is not told and may still act: without a profile it
// applies its idle profile (fast power-save, an SSID of no network) when its bind is done,
// after a disconnect and when its connect timer runs out, and the radio then leaves. Tests
// that let much device time pass use Connect.
bool Join(ServicesApi& api, std::string* error, const std::string& ssid = kTestSsid);
// Has the connection manager join the network (UseProfileOf) and waits (device clock) until
// the radio is associated with it and the manager has taken the link; the manager then keeps
// the radio there with the profile's settings.
bool Connect(RadioDevice& device, ServicesApi& api, std::string* error, const std::string& ssid = kTestSsid);
// Sets the SSID of a network the air does not have and waits until the radio has left.
bool Leave(ServicesApi& api, std::string* error);
// Sets the access point's signal and waits until the radio reports it.
bool SetSignal(ServicesApi& api, int rssi, std::string* error);

}  // namespace radiodevice
