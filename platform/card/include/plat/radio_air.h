// The radio card's side of the air: what the card asks of the air around it (networks to
// scan, joining and leaving one, data frames both ways, the keys the host installed) and
// what the air tells the card (AirListener: the access point deauthenticated the station, a
// MIC failure, the radio switch, networks that changed). The card talks only to this
// interface; FixedTestAir is one open access point that answers every data frame sent to it
// by sending it back with its addresses exchanged. The device's own air is plat_air.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::card {

// One network as the card hears it.
struct AirBss {
  uint8_t bssid[6] = {};
  std::string ssid;
  uint16_t mhz = 2412;
  int8_t rssi = -50;  // dBm
  uint16_t beaconPeriod = 100;
  uint16_t capability = 0x1;    // bit 0 ESS, bit 1 IBSS, bit 4 privacy
  std::vector<uint8_t> ies;     // information elements of its beacon
  int8_t noise = -95;           // dBm
  char country[3] = {0, 0, 0};  // its 802.11d country element ("US "), zero when none
};

// An association request as the card sends it.
struct JoinRequest {
  uint8_t bssid[6] = {};
  uint8_t station[6] = {};
  uint8_t algorithm = 1;          // the card's authentication mode (1 open, 2 shared, 5 WPA-PSK, ...)
  bool reassociation = false;     // the station moves from another access point of the network
  std::vector<uint8_t> elements;  // the request's information elements (SSID, rates, RSN or WPA, CCKM)
  // Where the air may put elements of its (re)association response beyond the rates (the
  // CCKM element of a fast roam); null: nowhere.
  std::vector<uint8_t>* responseElements = nullptr;
};

// The keys the host installed in the card, as the card holds them.
struct InstalledKey {
  uint8_t type = 0;  // 0 WEP, 1 TKIP, 5 CCMP
  uint16_t slot = 0;
  uint8_t peer[6] = {};
  std::vector<uint8_t> material;  // TKIP: key, the station's transmit MIC key, its receive MIC key
};
struct StationKeys {
  std::array<std::vector<uint8_t>, 4> wep;  // default keys (empty: none)
  uint32_t wepIndex = 0;                    // the default (transmit) key
  std::optional<InstalledKey> pairwise;
  std::array<std::optional<InstalledKey>, 4> group;
};

// What the air tells the card. The air calls these without holding any lock of its own, from
// any thread; the card may call back into the air from inside them.
class AirListener {
 public:
  virtual ~AirListener() = default;
  // The radio's switch moved.
  virtual void AirRadioSwitch(bool off) = 0;
  // The access point the station is joined with deauthenticates it.
  virtual void AirDeauthenticate(const uint8_t bssid[6], uint16_t reason) = 0;
  // The link to that access point is lost (beacons no longer heard, no frame of farewell).
  virtual void AirLinkLost(const uint8_t bssid[6]) = 0;
  // A Michael MIC failure on the current network, in a frame under the group key or the
  // pairwise key.
  virtual void AirMicFailure(bool groupKey) = 0;
  virtual void AirPmkidCandidates(const std::vector<std::pair<std::array<uint8_t, 6>, bool>>& candidates) = 0;
  // A country the radio learned (802.11d), "US " and a zero byte.
  virtual void AirCountry(const uint8_t code[4]) = 0;
  // Networks appeared, went or changed their signal: the card looks again (joins, roams to a
  // stronger access point of its network, or loses the link).
  virtual void AirNetworksChanged() = 0;
};

class Air {
 public:
  virtual ~Air() = default;
  // The networks heard on the given channels (MHz; all channels when empty).
  virtual std::vector<AirBss> Scan(const std::vector<uint16_t>& mhz) = 0;
  // Joins (or, reassociating, moves to) a network. Returns the 802.11 status code (0 accepted).
  virtual uint16_t Join(const JoinRequest& request) = 0;
  // The card has reported the link up: the access point may start its handshakes.
  virtual void LinkUp(const uint8_t station[6]) { (void)station; }
  virtual void Leave(const uint8_t bssid[6], const uint8_t station[6]) = 0;
  // The keys the host installed changed (also when a join or leave cleared them).
  virtual void SetKeys(const uint8_t station[6], const StationKeys& keys) {
    (void)station;
    (void)keys;
  }
  // Where the air reports its events (null: nowhere). Set by the card.
  virtual void SetListener(AirListener* listener) { (void)listener; }
  // A data frame (Ethernet layout) the station sends while joined.
  virtual void Transmit(const uint8_t* frame, size_t length) = 0;
  // Where the air puts the frames it sends to the station. Set by the card; the air may call
  // it from any thread, also from inside Transmit.
  virtual void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) = 0;
  // Where the air puts frames that reach the station back to back, as one burst: the radio
  // takes them all into its rings before it raises its interrupt once for them. Set by the
  // card (null when it goes); the card copies what it takes before the call returns. An air
  // that has no bursts keeps none and calls the receiver frame by frame.
  virtual void SetBurstReceiver(std::function<void(const std::vector<std::vector<uint8_t>>&)> receiver) {
    (void)receiver;
  }
};

// One open access point, "KOVANE-TEST", on channel 6.
class FixedTestAir : public Air {
 public:
  FixedTestAir();
  std::vector<AirBss> Scan(const std::vector<uint16_t>& mhz) override;
  uint16_t Join(const JoinRequest& request) override;
  void Leave(const uint8_t bssid[6], const uint8_t station[6]) override;
  void Transmit(const uint8_t* frame, size_t length) override;
  void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) override;

  const AirBss& accessPoint() const { return ap_; }
  // Frames the station sent (newest last).
  std::vector<std::vector<uint8_t>> transmitted();
  bool joined();

 private:
  AirBss ap_;
  std::mutex mu_;
  std::function<void(std::vector<uint8_t>)> receiver_;
  std::vector<std::vector<uint8_t>> transmitted_;
  bool joined_ = false;
};

}  // namespace plat::card

KV_EXPORTS_END
