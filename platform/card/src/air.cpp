// The fixed test air: one open access point that sends every data frame back.
#include <algorithm>
#include <cstring>

#include "plat/radio_air.h"

namespace plat::card {

// Plays a network with a single access point whose record is filled in here and then handed out by
// Scan and checked by Join. A successful Join opens the path: from then until Leave, Transmit
// returns each frame to the receiver, while before it frames are just logged. The joined flag, the
// receiver and the log are shared between threads under mu_.
FixedTestAir::FixedTestAir() {
  const uint8_t bssid[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
  std::memcpy(ap_.bssid, bssid, 6);
  ap_.ssid = "KOVANE-TEST";
  ap_.mhz = 2437;
  ap_.rssi = -48;
  ap_.capability = 0x1;  // ESS, open
  ap_.ies = {0, uint8_t(ap_.ssid.size())};
  ap_.ies.insert(ap_.ies.end(), ap_.ssid.begin(), ap_.ssid.end());
  const uint8_t rates[] = {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24,
                           3, 1, 6,    50,   4,    0x30, 0x48, 0x60, 0x6C};
  ap_.ies.insert(ap_.ies.end(), std::begin(rates), std::end(rates));
}

std::vector<AirBss> FixedTestAir::Scan(const std::vector<uint16_t>& mhz) {
  // An empty list stands for all channels; otherwise the list has to name 2437 or the scan finds
  // nothing.
  if (!mhz.empty() && std::find(mhz.begin(), mhz.end(), ap_.mhz) == mhz.end()) return {};
  return {ap_};
}

uint16_t FixedTestAir::Join(const JoinRequest& request) {
  if (std::memcmp(request.bssid, ap_.bssid, 6) != 0) return 1;  // refused
  if (request.algorithm != 1) return 13;                        // the access point is open only
  std::lock_guard<std::mutex> lock(mu_);
  joined_ = true;
  return 0;
}

void FixedTestAir::Leave(const uint8_t bssid[6], const uint8_t station[6]) {
  (void)bssid;
  (void)station;
  std::lock_guard<std::mutex> lock(mu_);
  joined_ = false;
}

void FixedTestAir::Transmit(const uint8_t* frame, size_t length) {
  std::function<void(std::vector<uint8_t>)> receiver;
  std::vector<uint8_t> back(frame, frame + length);
  {
    std::lock_guard<std::mutex> lock(mu_);
    transmitted_.emplace_back(frame, frame + length);
    if (!joined_) return;
    // Copied here and called after mu_ is let go. The card's receiver takes the card's lock, and
    // the card calls Leave with that lock held, so a call under mu_ could deadlock.
    receiver = receiver_;
  }
  // Back to the sender: destination and source exchanged.
  std::swap_ranges(back.begin(), back.begin() + 6, back.begin() + 6);
  if (receiver) receiver(std::move(back));
}

void FixedTestAir::SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_ = std::move(receiver);
}

std::vector<std::vector<uint8_t>> FixedTestAir::transmitted() {
  std::lock_guard<std::mutex> lock(mu_);
  return transmitted_;
}

bool FixedTestAir::joined() {
  std::lock_guard<std::mutex> lock(mu_);
  return joined_;
}

}  // namespace plat::card
