// The access point's RADIUS back end: relays each station's EAP to an authentication server
// on a loopback address as RFC 2865 Access-Requests (RFC 3579 EAP-Message and
// Message-Authenticator, State carried between rounds, the NAS and station attributes an
// access point sends), checks every answer (Response Authenticator, Message-Authenticator),
// resends on the device clock and gives up after a bound. An Access-Accept's MS-MPPE keys
// (RFC 2548), decrypted with the shared secret, make the key (Recv-Key then Send-Key: the
// first 32 bytes are the PMK); an Access-Reject ends in EAP-Failure to the station.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "plat/air_auth.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::air {

struct RadiusSettings {
  std::string address = "127.0.0.1";  // a loopback address (IPv4)
  uint16_t port = 0;
  std::string secret;
  std::string nasIdentifier = "kovane-ap";
  uint32_t retransmitMs = 3000;  // device clock
  int attempts = 3;              // sends of one request before the conversation fails
};

// "radius:ADDRESS:PORT" (the access point's server setting): false with *error when it is
// not one, or when the address is not a loopback address.
bool ParseRadiusServer(const std::string& text, RadiusSettings* out, std::string* error);

class RadiusAuthServer : public AuthServer {
 public:
  explicit RadiusAuthServer(RadiusSettings settings);
  ~RadiusAuthServer() override;
  RadiusAuthServer(const RadiusAuthServer&) = delete;
  RadiusAuthServer& operator=(const RadiusAuthServer&) = delete;

  // False when the socket could not be made (every conversation then fails at once).
  bool ok() const;

  uint32_t Begin(const uint8_t station[6], const uint8_t bssid[6], const std::string& ssid, Answer* first) override;
  Answer Receive(uint32_t conversation, const uint8_t* packet, size_t length) override;
  void End(uint32_t conversation) override;
  bool Poll(uint32_t conversation, Answer* answer) override;
  uint64_t NextDueMs() override;
  void SetWake(std::function<void()> wake) override;

  struct Counters {
    uint32_t sent = 0, resent = 0, answers = 0, refused = 0, timeouts = 0;
  };
  Counters counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace plat::air

KV_EXPORTS_END
