// Fuzzes both readers of EAP packets: the authentication server's session (what a station
// sends) and the station's peer (what the server sends), each method with its tunnel and
// inner phase. A real conversation runs between a server configured as the tests' and a
// peer with the tests' credentials, the access point's relay in between; the input changes
// packets on their way, or replaces them.
//
// Input: byte 0 chooses the method (kMethods, modulo their count), byte 1 bit 0 a wrong
// password, bit 1 a PAC from an earlier provisioning (EAP-FAST); then changes of six bytes
// and their data: packet number, kind, offset (big-endian 16 bits), length and that many
// bytes. The packet number counts the packets of one direction (kind bit 2 set: to the
// server, else to the station); kind bits 0-1: 0 XOR the bytes in at the offset, 1 cut the
// packet at the offset and append the bytes, 2 insert the bytes at the offset, 3 replace the
// packet with the bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "airauth_fixture.h"
#include "plat/air_auth_server.h"
#include "plat/air_eap_peer.h"

namespace {

using plat::airauth::AuthOutcome;
using plat::airauth::Bytes;
using plat::airauth::PeerState;

struct Method {
  uint8_t outer, inner;
  plat::airauth::TtlsInner ttls;
  bool clientCert;
};
constexpr Method kMethods[] = {
    {plat::airauth::EAP_TYPE_MD5, 0, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_GTC, 0, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_LEAP, 0, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_MSCHAPV2, 0, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_PEAP, plat::airauth::EAP_TYPE_MSCHAPV2, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_PEAP, plat::airauth::EAP_TYPE_GTC, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_PEAP, plat::airauth::EAP_TYPE_TLS, plat::airauth::TtlsInner::MsChapV2, true},
    {plat::airauth::EAP_TYPE_TTLS, 0, plat::airauth::TtlsInner::Pap, false},
    {plat::airauth::EAP_TYPE_TTLS, 0, plat::airauth::TtlsInner::Chap, false},
    {plat::airauth::EAP_TYPE_TTLS, 0, plat::airauth::TtlsInner::MsChap, false},
    {plat::airauth::EAP_TYPE_TTLS, 0, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_TTLS, 0, plat::airauth::TtlsInner::Eap, false},
    {plat::airauth::EAP_TYPE_TLS, 0, plat::airauth::TtlsInner::MsChapV2, true},
    {plat::airauth::EAP_TYPE_FAST, plat::airauth::EAP_TYPE_MSCHAPV2, plat::airauth::TtlsInner::MsChapV2, false},
    {plat::airauth::EAP_TYPE_FAST, plat::airauth::EAP_TYPE_GTC, plat::airauth::TtlsInner::MsChapV2, false},
};

struct Change {
  uint8_t packet, kind;
  size_t offset;
  Bytes bytes;
};

void require(bool condition) {
  if (!condition) std::abort();
}

// The packet after the changes that name it.
Bytes Changed(Bytes p, const std::vector<Change>& changes, bool toServer, int number) {
  for (const Change& c : changes) {
    if (c.packet != number || ((c.kind & 4) != 0) != toServer) continue;
    const size_t at = std::min(c.offset, p.size());
    switch (c.kind & 3) {
      case 0:
        for (size_t i = 0; i < c.bytes.size() && at + i < p.size(); ++i) p[at + i] ^= c.bytes[i];
        break;
      case 1:
        p.resize(at);
        p.insert(p.end(), c.bytes.begin(), c.bytes.end());
        break;
      case 2:
        p.insert(p.begin() + long(at), c.bytes.begin(), c.bytes.end());
        break;
      case 3:
        p = c.bytes;
        break;
    }
  }
  return p;
}

// A PAC the server provisions, for the runs that use one.
const plat::airauth::PacCredential& ProvisionedPac(plat::airauth::AuthServer& server) {
  static std::optional<plat::airauth::PacCredential> pac;
  if (!pac) {
    auto session = server.Open();
    plat::airauth::EapPeer peer(airtest::PeerFor(plat::airauth::EAP_TYPE_FAST));
    airtest::Relay(*session, peer);
    require(peer.provisionedPac().has_value());
    pac = *peer.provisionedPac();
  }
  return *pac;
}

plat::airauth::AuthServer& Server() {
  static plat::airauth::AuthServer server([] {
    plat::airauth::AuthServerConfig c = airtest::ServerConfig();
    c.pacSealKey = Bytes(32, 0x3C);  // PAC-Opaques stay valid from run to run
    return c;
  }());
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  airtest::Pki();
  ProvisionedPac(Server());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return -1;
  const Method& m = kMethods[data[0] % (sizeof kMethods / sizeof *kMethods)];
  std::vector<Change> changes;
  for (size_t at = 2; at + 5 <= size;) {
    Change c{data[at], data[at + 1], size_t(data[at + 2]) << 8 | data[at + 3], {}};
    const size_t n = std::min<size_t>(data[at + 4], size - at - 5);
    c.bytes.assign(data + at + 5, data + at + 5 + n);
    changes.push_back(std::move(c));
    at += 5 + n;
  }

  plat::airauth::PeerConfig p = airtest::PeerFor(m.outer, (data[1] & 1) ? "Secret-2" : "Secret-1");
  if (m.inner) p.innerMethod = m.inner;
  p.ttlsInner = m.ttls;
  if (m.clientCert) {
    p.clientChain = {airtest::Pki().alice, airtest::Pki().intermediate};
    p.clientKey = airtest::Pki().aliceKey;
  }
  if (m.outer == plat::airauth::EAP_TYPE_FAST && (data[1] & 2)) p.pac = ProvisionedPac(Server());

  auto session = Server().Open();
  plat::airauth::EapPeer peer(p);
  int toStationCount = 0, toServerCount = 0;
  std::vector<Bytes> toStation = session->Start().packets;
  for (int round = 0; round < 48 && !toStation.empty(); ++round) {
    std::vector<Bytes> toServer;
    for (const Bytes& q : toStation)
      for (Bytes& answer : peer.Feed(Changed(q, changes, false, toStationCount++))) toServer.push_back(answer);
    toStation.clear();
    for (const Bytes& q : toServer) {
      plat::airauth::AuthStep step = session->Feed(Changed(q, changes, true, toServerCount++));
      if (step.outcome == AuthOutcome::Success) require(step.msk.size() == 64 && step.pmk.size() == 32);
      for (Bytes& r : step.packets) toStation.push_back(std::move(r));
    }
  }
  if (peer.state() == PeerState::Success) require(peer.msk().size() == 64 && peer.pmk().size() == 32);
  return 0;
}
