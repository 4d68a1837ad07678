// The air one radio card hears: the device's access points (plat/air.h) as the card scans
// and joins them, each with its authenticator. An access point judges a join (SSID, BSSID,
// algorithm, privacy, the station's security element, shared-key authentication against its
// WEP key), runs the IEEE 802.11i four-way and group-key handshakes over EAPOL for pre-shared
// keys and after 802.1X (relaying EAP to its authentication server), lets data frames pass
// only under the keys the station installed in the card when they are the keys the access
// point holds (EAPOL always passes), answers data frames that pass by sending them back, and
// hands the station a DHCP lease through the device's IP model once its keys pass.
//
// Time: handshake retries, lease renewal and expiry follow the device clock. Service() does
// what is due; StartTimer() runs it on a thread that waits on the device clock.
//
// Locks: the card calls in holding its own lock; the air takes its lock inside and never
// calls the card (receiver, listener) or the IP model while holding it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plat/air.h"
#include "plat/air_auth.h"
#include "plat/radio_air.h"

KV_EXPORTS_BEGIN

namespace plat::air {

// What the air says about its station (for tests and the status command).
struct StationView {
  bool joined = false;
  Mac bssid{};
  std::string ssid;
  bool authorized = false;  // handshakes done (or none needed)
  bool keysPass = false;    // the installed keys are the access point's
  bool leased = false;
  uint32_t framesPassed = 0, framesBlocked = 0;
  uint32_t micMismatches = 0;  // EAPOL-Key messages whose MIC was wrong
  // Michael MIC failure reports of the station the access point took, and of them those for
  // the group key.
  uint32_t micFailureReports = 0, groupMicFailureReports = 0;
  uint32_t handshakeRetries = 0;
  uint32_t countermeasures = 0;  // TKIP countermeasures the access points started
  uint32_t eapRelayed = 0;  // EAP packets handed to the server
  // The TLS-based methods' framing on the air: fragments (M flag) and bare acknowledgements
  // each way, and the longest EAP packet each way (bytes).
  uint32_t eapFragmentsToStation = 0, eapAcksToStation = 0;
  uint32_t eapFragmentsFromStation = 0, eapAcksFromStation = 0;
  uint32_t eapLongestToStation = 0, eapLongestFromStation = 0;
  // When (device ms) the access points last sent the station away (and why), last refused
  // its association (and how many they refused in all), and last took it.
  uint64_t lastDeauthMs = 0, lastRefusedMs = 0, lastJoinMs = 0;
  uint16_t lastDeauthReason = 0;
  // How many times they sent it away, refused it and took it (an event at device time 0 is
  // still an event).
  uint32_t deauths = 0, joinsRefused = 0, joins = 0;
};

class SimAir : public plat::card::Air {
 public:
  // The device's description (plat/air.h) as it is now; it follows later changes.
  SimAir();
  // A fixed air (changes of the description do not reach it).
  explicit SimAir(AirState state);
  ~SimAir() override;
  SimAir(const SimAir&) = delete;
  SimAir& operator=(const SimAir&) = delete;

  // ---- The card's side ----
  std::vector<plat::card::AirBss> Scan(const std::vector<uint16_t>& mhz) override;
  uint16_t Join(const plat::card::JoinRequest& request) override;
  void LinkUp(const uint8_t station[6]) override;
  void Leave(const uint8_t bssid[6], const uint8_t station[6]) override;
  void Transmit(const uint8_t* frame, size_t length) override;
  void SetKeys(const uint8_t station[6], const plat::card::StationKeys& keys) override;
  void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) override;
  void SetListener(plat::card::AirListener* listener) override;

  // The authentication server of the 802.1X access points. By default each access point's
  // server is the [server] section its description names (plat_airauth's server); this
  // replaces them all (none: they never answer).
  void SetAuthServer(std::shared_ptr<AuthServer> server);

  // ---- Changes and events ----
  // Takes a new state of the air (the description changed).
  void Apply(AirState state);
  // Re-reads the device's description (nothing for a fixed air).
  void Reload();
  // An event command ("deauthenticate 3", "drop-link", "mic-failure [pairwise|group]",
  // "pmkid MAC:1 ...",
  // "country US", "rekey", "expire-lease", "handshake-element differs|same"). False with
  // *answer for an unknown one.
  bool Event(const std::string& command, std::string* answer);

  // ---- Time ----
  void Service();
  void StartTimer();
  void StopTimer();
  // Called, besides waking the timer, when a server that answers later (RADIUS) has an answer
  // for Service() to hand on: for a caller that runs Service() itself. Called on the server's
  // own thread, never after SetServerWake(nullptr) returns; it must not call the air.
  void SetServerWake(std::function<void()> wake);

  StationView station();
  AirState state();

  struct Impl;
  Impl& impl() { return *p_; }  // inside the library

 private:
  static uint16_t judgeJoin(Impl* p, const plat::card::JoinRequest& request);
  std::unique_ptr<Impl> p_;
};

}  // namespace plat::air

KV_EXPORTS_END
