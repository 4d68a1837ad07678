// The radio card's side of the air: what the card asks of the air around it (networks to
// scan, joining and leaving one, data frames both ways). The card talks only to this
// interface; FixedTestAir is one open access point that answers every data frame sent to it
// by sending it back with its addresses exchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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
  uint16_t capability = 0x1;  // bit 0 ESS, bit 1 IBSS, bit 4 privacy
  std::vector<uint8_t> ies;   // information elements of its beacon
};

class Air {
 public:
  virtual ~Air() = default;
  // The networks heard on the given channels (MHz; all channels when empty).
  virtual std::vector<AirBss> Scan(const std::vector<uint16_t>& mhz) = 0;
  // Joins a network with the station's address and the algorithm code of the card's
  // authentication mode (1 open, 2 shared, ...). Returns the 802.11 status code (0 accepted).
  virtual uint16_t Join(const uint8_t bssid[6], const uint8_t station[6], uint8_t algorithm) = 0;
  virtual void Leave(const uint8_t bssid[6], const uint8_t station[6]) = 0;
  // A data frame (Ethernet layout) the station sends while joined.
  virtual void Transmit(const uint8_t* frame, size_t length) = 0;
  // Where the air puts the frames it sends to the station. Set by the card; the air may call
  // it from any thread, also from inside Transmit.
  virtual void SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) = 0;
};

// One open access point, "KOVANE-TEST", on channel 6.
class FixedTestAir : public Air {
 public:
  FixedTestAir();
  std::vector<AirBss> Scan(const std::vector<uint16_t>& mhz) override;
  uint16_t Join(const uint8_t bssid[6], const uint8_t station[6], uint8_t algorithm) override;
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
