// The access point's authentication server, as an 802.1X access point sees it: the access
// point relays EAP between the station's EAPOL frames and the server, and acts on the end of
// the conversation (success with a key, which becomes the PMK of the four-way handshake, or
// failure). A server answers EAP packets (code, identifier, length, type, data as RFC 3748
// lays them out) with EAP packets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::air {

class AuthServer {
 public:
  virtual ~AuthServer() = default;

  enum class Outcome { Continue, Success, Failure };
  struct Answer {
    std::vector<std::vector<uint8_t>> packets;  // EAP packets for the station, in order
    Outcome outcome = Outcome::Continue;
    // On success: the key (at least 32 bytes; the first 32 are the PMK). Empty when the method
    // made none (EAP-MD5 or GTC through a RADIUS server): the link cannot be keyed.
    std::vector<uint8_t> key;
  };

  // A station (its address) starts a conversation with the network `ssid` through the access
  // point `bssid`; returns the conversation's number (not 0) and, in *first, what the station
  // is sent first (the identity request). 0: the server does not answer.
  virtual uint32_t Begin(const uint8_t station[6], const uint8_t bssid[6], const std::string& ssid, Answer* first) = 0;
  // An EAP packet from the station.
  virtual Answer Receive(uint32_t conversation, const uint8_t* packet, size_t length) = 0;
  // The conversation ends (done, abandoned, or the station left).
  virtual void End(uint32_t conversation) = 0;

  // Servers that answer later (across a network): Receive then gives nothing, and the access
  // point asks Poll for what has come since (true and *answer) from its timer. NextDueMs is
  // when Poll next has work on the device clock (a retransmission, a time-out; ~0: none).
  // The server calls the wake function (from any thread) when an answer has come in.
  virtual bool Poll(uint32_t conversation, Answer* answer) {
    (void)conversation;
    (void)answer;
    return false;
  }
  virtual uint64_t NextDueMs() { return ~0ull; }
  virtual void SetWake(std::function<void()> wake) { (void)wake; }
};

}  // namespace plat::air

KV_EXPORTS_END
