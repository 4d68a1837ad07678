// The air tests of 802.1X: a station joined to a WPA2 network "CORP" with 802.1X, and the
// relay between the access point and the reference peer (the station's supplicant).
#pragma once

#include <chrono>
#include <thread>

#include "plat/air_eap_peer.h"
#include "station.h"

namespace airtest {

class EapAirFixture : public AirFixture {
 protected:
  // Starts the air and the card over it and joins "CORP" (WPA2 with 802.1X); the station's
  // EAP packets are counted from its start.
  void join(const plat::air::AirState& air) {
    start(air);
    seen_ = 0;
    station_->setAuth(8);
    station_->setPrivacy(3);
    station_->setSsid("CORP");
    ASSERT_TRUE(card_->associated());
  }

  // Lets the air poll for its server's answer until the station has more EAP packets than
  // `seen` or the link is gone; for a server in another process answering in real time
  // (bounded).
  void awaitAnswer(size_t seen) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      serviceAt(0);
      if (station_->eapPackets().size() > seen || !card_->associated()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Relays the station's EAP packets (from seen_ on) to the peer and its answers back until
  // the access point has no more to say. With serverAnswersLater (a RADIUS server), a pause
  // while the peer still runs and the link holds waits for the server's answer.
  void converse(plat::airauth::EapPeer& peer, bool serverAnswersLater = false) {
    for (int round = 0; round < 64; ++round) {
      auto packets = station_->eapPackets();
      if (seen_ >= packets.size()) {
        if (!serverAnswersLater || peer.state() != plat::airauth::PeerState::Running || !card_->associated()) return;
        awaitAnswer(seen_);
        if (station_->eapPackets().size() <= seen_) return;
        continue;
      }
      for (; seen_ < packets.size(); ++seen_)
        for (auto& answer : peer.Feed(packets[seen_])) station_->sendEap(answer);
    }
  }

  size_t seen_ = 0;  // the station's EAP packets the peer has had
};

}  // namespace airtest
