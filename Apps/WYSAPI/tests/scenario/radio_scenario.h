// The suite on its own radio, end to end, for tests and benchmarks: a fresh device whose
// device host carries the core service and the radio driver TALVEX10 on the card in the PC
// Card socket, an air of chosen networks (open, WEP, WPA2-PSK, WPA2 with 802.1X and a test
// authority made at set-up, each with its DHCP lease), and this process a client of the
// services API reading what a client sees: the shared log, the connection state, the signal
// and the IP address. Every wait is on the device's virtual clock and bounded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "log_watch.h"
#include "plat/air.h"
#include "wys/profile.h"
#include "wys/radio_records.h"
#include "wysapi_client.h"

namespace ownradio {

// The networks of the scenario air.
inline constexpr char kOpenSsid[] = "KV-OPEN";
inline constexpr char kOpenBssid[] = "02:00:00:00:0A:01";
inline constexpr char kPskSsid[] = "KV-WPA2";
inline constexpr char kPskBssid[] = "02:00:00:00:0A:02";
inline constexpr char kPskPassphrase[] = "correct horse battery";
inline constexpr char kWepSsid[] = "KV-WEP";
inline constexpr char kWepBssid[] = "02:00:00:00:0A:03";
inline constexpr char kCorpSsid[] = "CORP";  // WPA2 with 802.1X, the server "radius"
inline constexpr char kCorpBssid[] = "02:00:00:00:02:01";
// The lease each network's DHCP gives.
inline constexpr char kOpenLease[] = "192.168.10.20";
inline constexpr char kPskLease[] = "192.168.20.20";
inline constexpr char kWepLease[] = "192.168.30.20";
inline constexpr char kCorpLease[] = "192.168.40.20";

// The scenario air: the open, WPA2-PSK, WEP and 802.1X networks above. Writes the 802.1X
// server's certificate files into the device root and the test authority's root into the
// device's "ROOT" store (the device must be current).
plat::air::AirState ScenarioAir();
// One access point of the air's model.
plat::air::AccessPoint Ap(const char* bssid, const char* ssid, plat::air::Security security, int channel, int rssi,
                          const char* lease);

// Profiles as the configuration editor would store them.
WYS_Profile OpenProfile(const std::string& name, const std::string& ssid);
WYS_Profile WepProfile(const std::string& name, const std::string& ssid, const std::vector<BYTE>& key);
WYS_Profile PskProfile(const std::string& name, const std::string& ssid, const std::string& passphrase);
// PEAP/MS-CHAPv2 with the account's credentials in the profile; the server validated by the
// test authority's root.
WYS_Profile PeapProfile(const std::string& name, const std::string& ssid, const std::string& password);

// A network of the service's list as a client reads it.
struct Network {
  std::string ssid;
  LONG rssi = 0;
  DWORD privacy = 0, infrastructure = 0;
};

class RadioScenario {
 public:
  RadioScenario() = default;
  ~RadioScenario() { Stop(); }
  RadioScenario(const RadioScenario&) = delete;
  RadioScenario& operator=(const RadioScenario&) = delete;

  // Puts the air in place, installs the radio driver as the device's default configuration
  // does, starts the device host and waits until the service has bound the card's adapter,
  // loads the services API (level 4) and waits for the profile store; profile roaming is
  // switched off. False with *error.
  bool Start(const plat::air::AirState& air, std::string* error);
  // Unloads the library and stops the host; true when the host ended cleanly.
  bool Stop();
  // Set before Start: the device host carries no stand-in PAC store, so "PSS1:" is the one
  // a services host of the test carries (PacVault).
  void WithoutStandInPacStore() { standInPacStore_ = false; }
  // The lines the service logged from the host's start until its bind was handled (the
  // first profile applied), each with the device clock (ms) when this process first saw it
  // (to the step of the clock's waits). Not part of Log().
  struct TimedLine {
    ULONGLONG ms = 0;
    std::u16string text;
  };
  const std::vector<TimedLine>& StartLog() const { return startLog_; }
  // Goes on gathering StartLog until it holds the line (the service writes its log a moment
  // after it acts); false when the line did not come within timeoutMs of the device clock.
  bool WaitForStartLine(const std::u16string& text, int timeoutMs = 20000);
  // The device clock (ms) just before the last Start started the host.
  ULONGLONG StartedAtMs() const { return startedAtMs_; }

  wysapitest::WysApi& api() { return api_; }
  wystest::DeviceHost& host() { return host_; }

  // Stores the profile (WYS_SetProfile) and returns its id; an empty id when refused.
  WYS_ProfileId Store(WYS_Profile profile);
  // WYS_ChangeProfile; its status.
  DWORD Connect(const WYS_ProfileId& id);
  // Reads the options, lets change alter them, writes them back and waits until the
  // connection manager has taken them; false when a step failed.
  bool ChangeOptions(const std::function<void(WYS_Options&)>& change);

  // ---- What the client sees -------------------------------------------------------------
  // WYS_GetNetworkStatus: 1 associated, 0 not, 0xFFFFFFFF when it failed.
  DWORD Associated();
  // The connection is up (the service answers WYS_API_GET_ASSOCIATED with success).
  bool Authenticated();
  // WYS_GetRSSI and WYS_GetSignalQuality; false when a call failed.
  bool Signal(LONG* rssi, DWORD* quality);
  bool Statistics(WYS_Statistics* statistics);
  // The radio adapter's first IP address in the device's IP model ("" when it is not bound,
  // "0.0.0.0" without one).
  std::string IpAddress();
  // The scan list (WYS_GetNetworkList).
  std::vector<Network> Networks();
  // The shared log's lines since the last call (or since Start), without their time.
  std::vector<std::u16string> TakeLog();
  // Every line taken so far.
  const std::vector<std::u16string>& Log() const { return log_; }
  bool Logged(const std::u16string& line) const;
  int CountLogged(const std::u16string& line) const;
  // How many times the connection manager took the event.
  int Count(DWORD code) const;
  // Waits on the device clock until cond holds (taking the log meanwhile); the clock holds
  // while the host is at work, as in every wait of the scenario.
  bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 20000);
  // What went on, for a failure's message: the air, the log, the host's output.
  std::string Diagnostics();

 private:
  wystest::DeviceHost host_;
  wysapitest::WysApi api_;
  std::unique_ptr<wyslogtest::LogWatch> watch_;
  std::vector<std::u16string> log_;
  bool started_ = false;
  bool standInPacStore_ = true;
  // Appends the service's log lines not yet in StartLog, seen now.
  void GatherStartLog();
  std::vector<TimedLine> startLog_;
  ULONGLONG startedAtMs_ = 0;
};

}  // namespace ownradio
