// A test station: a small driver of the radio card (the card tests' host script on a bus of
// the test's own) with a supplicant for the station's side of the 802.11i handshakes, and a
// fixture that puts a card into a device's air.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_bus.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/air.h"
#include "plat/air_crypto.h"
#include "plat/radiocard.h"
#include "plat/sim_air.h"

namespace airtest {

using plat::air::Bytes;

// A network as the station's scan lists it.
struct Heard {
  std::string ssid;
  plat::air::Mac bssid{};
  uint16_t mhz = 0;
  int rssi = 0;
  uint16_t capability = 0;
  Bytes ies;
};

class Station {
 public:
  Station(plat::card::RadioCard& card, cardtest::FakeBus& bus) : card_(card), host_(card, bus) {}

  // PCI, the firmware and the start: the radio runs.
  void boot();
  // A set or a get; the reply's parts (op MGMT_OP_ERROR when refused).
  cardtest::Parsed set(uint32_t oid, const Bytes& data);
  cardtest::Parsed get(uint32_t oid, const Bytes& data);
  void collect() { host_.collect(); }
  // The traps of that OID received so far (they stay until clear()).
  std::vector<cardtest::Parsed> traps(uint32_t oid);
  void clear() { host_.messages.clear(); }
  // Forgets every message and frame received so far.
  void forget() {
    host_.messages.clear();
    host_.frames.clear();
    framesSeen_ = 0;
  }

  void setSsid(const std::string& ssid);
  void setAuth(uint8_t algorithm);    // 1 open, 2 shared, 5 WPA-PSK, 9 WPA2-PSK, 4 WPA, 8 WPA2
  void setPrivacy(uint32_t invoked);  // 0 off, 1 WEP, 2 TKIP, 3 CCMP
  void setWepKey(int slot, const Bytes& key);
  void setWepIndex(uint32_t index);
  // A station key record as the driver sends it (TKIP's MIC keys already exchanged).
  void installKey(const uint8_t peer[6], uint16_t slot, uint8_t type, const Bytes& material);
  // Scans and reads the list.
  std::vector<Heard> scan();

  // The station's side of the handshakes: answers every EAPOL-Key message received, with the
  // PMK given, and installs the keys as a driver does when installKeys is set. Returns the
  // number of key messages answered.
  int answerKeys(const Bytes& pmk, bool installKeys = true);
  // CCKM: the four-way handshake derives the base key and the first PTK as CCKM does, and
  // hands the KRK to the radio once the keys are installed.
  void setCckm(bool on) { cckm_ = on; }
  // After a fast roam: checks the CCKM element of the last reassociation response (its MIC
  // against the access point's security element `apElement`), derives the new PTK, decrypts
  // the group key and installs both. False (with a failure) when the response has no valid
  // element.
  bool takeCckmResponse(const Bytes& apElement);
  // Sends a key request of the station (WPA2; descriptor version 2 for CCMP, 1 for TKIP) with
  // that key information and replay counter, signed with the KCK of the last handshake (or
  // with a wrong key).
  void sendKeyRequest(uint16_t info, uint64_t replay, bool rightKey = true, int version = 2);
  // EAP packets received (EAPOL type 0), in order; taken from the frames.
  std::vector<Bytes> eapPackets();
  // Sends an EAP packet (or an EAPOL-Start with an empty packet) to the access point.
  void sendEap(const Bytes& packet, bool start = false);
  // Sends a data frame to the access point; true when the network's answer came back.
  bool dataRoundTrip();

  plat::air::Mac bssid() const;  // of the network joined (the last link-up)
  const uint8_t* mac() const { return kMac; }
  cardtest::BusHost& host() { return host_; }

  static constexpr uint8_t kMac[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};

 private:
  Bytes stationElement();
  void sendEapol(const Bytes& eapol);
  plat::card::RadioCard& card_;
  cardtest::BusHost host_;
  size_t framesSeen_ = 0;
  Bytes gtk_;
  plat::air::Ptk ptk_;
  bool cckm_ = false;
  Bytes krk_, btk_;
};

// An access point of the given security on channel 6.
plat::air::AccessPoint Ap(const std::string& bssid, const std::string& ssid,
                          plat::air::Security security = plat::air::Security::Open);

// A temporary device with the description given, a card that hears its air, a booted
// station; the virtual clock.
class AirFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes the description and starts the air and the card over it.
  void start(const plat::air::AirState& state, bool follows = true);
  void serviceAt(ULONGLONG advanceMs);  // moves the clock on and lets the air and card act

  std::unique_ptr<kvtest::TempDevice> device_;
  cardtest::FakeBus bus_;
  std::shared_ptr<plat::air::SimAir> air_;
  std::unique_ptr<plat::card::RadioCard> card_;
  std::unique_ptr<Station> station_;
};

Bytes Hex(const std::string& hex);
Bytes Pmk(const std::string& passphrase, const std::string& ssid);

}  // namespace airtest
