// Fuzzes the air's readers of what a station sends: the information elements of its
// (re)association request (SSID, the RSN or WPA element), its EAPOL frames (messages 2 and 4
// of the four-way handshake, the group-key answer, key requests and Michael MIC failure
// reports, EAP packets the access point relays to its authentication server) and its data
// frames, against one access point of each kind.
//
// Input: byte 0 chooses the access point (kNetworks, modulo their count); then records of
// one byte operation, one byte length and that many bytes of data:
//   0  join with data[0] the algorithm, data[1] bit 0 a reassociation, the rest the elements
//   1  join as a station of the network does (its SSID, rates and security element), the
//      data appended as further elements
//   2  link up (the access point starts its handshakes)
//   3  a frame as it is: the data is the whole Ethernet frame
//   4  an EAPOL frame to the access point (the Ethernet header added). An EAPOL-Key message is
//      signed with the KCK the harness derives, like a station, from the access point's last
//      message 1 and the nonce of the message itself, so that the checks behind the MIC
//      are reached
//   5  keys installed in the card: data[0] bit 0 set, the pairwise key the harness derived;
//      else data[1..] as a key of type data[0] >> 1
//   6  the device clock moves data[0] * 100 ms and the air does what is due
//   7  leave
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "plat/air.h"
#include "plat/air_crypto.h"
#include "plat/sim_air.h"
#include "plat/time.h"

namespace {

using plat::air::AccessPoint;
using plat::air::Bytes;
using plat::air::Security;

constexpr uint8_t kStation[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr char kPassphrase[] = "correct horse battery";
constexpr char kSsid[] = "KV-FUZZ";

struct Network {
  Security security;
  plat::air::Cipher cipher;
};
constexpr Network kNetworks[] = {
    {Security::Open, plat::air::Cipher::Ccmp},   {Security::Wep, plat::air::Cipher::Ccmp},
    {Security::Wpa2Psk, plat::air::Cipher::Ccmp}, {Security::WpaPsk, plat::air::Cipher::Tkip},
    {Security::Wpa2Psk, plat::air::Cipher::Tkip}, {Security::Wpa2, plat::air::Cipher::Ccmp},
    {Security::Wpa, plat::air::Cipher::Tkip},
};

// The PMK of the pass phrase and SSID below, derived once (PBKDF2 would take most of each run).
const uint8_t* Pmk() {
  static uint8_t pmk[32] = {};
  static const bool derived = plat::air::PassphraseToPmk(kPassphrase, kSsid, pmk);
  if (!derived) std::abort();
  return pmk;
}

plat::air::AirState AirOf(const Network& n) {
  plat::air::AirState air;
  AccessPoint ap;
  plat::air::ParseMac("02:00:00:00:0A:01", &ap.bssid);
  ap.ssid = kSsid;
  ap.channel = 6;
  ap.rssi = -50;
  ap.security = n.security;
  ap.cipher = n.cipher;
  ap.psk.assign(Pmk(), Pmk() + 32);
  ap.wepKeys[0] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  ap.server = "radius";
  ap.country = "US";
  // No lease: the IP model's registry writes would take most of each run, and the station
  // sends no DHCP of its own here.
  ap.dhcp.enabled = false;
  air.accessPoints.push_back(ap);
  if (!ap.psk8021x()) return air;
  plat::air::ServerConfig server;
  server.name = "radius";
  server.accounts.push_back({"alice", "Secret-1", "", "", "", {"md5", "gtc", "leap", "mschapv2"}});
  air.servers.push_back(server);
  return air;
}

// The station's side, as far as the harness plays it: what the access point sent, and the
// keys of the last message 1.
struct StationSide {
  std::vector<Bytes> received;
  std::optional<std::array<uint8_t, 32>> anonce;
  plat::air::Ptk ptk;
  bool havePtk = false;
};

void TakeMessageOne(StationSide* st) {
  for (const Bytes& f : st->received) {
    if (f.size() < 14 || f[12] != 0x88 || f[13] != 0x8E) continue;
    plat::air::EapolKey k;
    if (!plat::air::ParseEapolKey(f.data() + 14, f.size() - 14, &k)) continue;
    if ((k.info & plat::air::kKeyInfoPairwise) && !(k.info & plat::air::kKeyInfoMic)) st->anonce = k.nonce;
  }
  st->received.clear();
}

Bytes Ethernet(const uint8_t* dst, const Bytes& payload) {
  Bytes f(dst, dst + 6);
  f.insert(f.end(), kStation, kStation + 6);
  f.push_back(0x88);
  f.push_back(0x8E);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The EAPOL frame signed as the station would sign it (unchanged when it is no key message
// or no message 1 came yet).
Bytes Signed(StationSide* st, const uint8_t pmk[32], const AccessPoint& ap, Bytes eapol) {
  plat::air::EapolKey k;
  if (!st->anonce || !plat::air::ParseEapolKey(eapol.data(), eapol.size(), &k)) return eapol;
  const size_t tk = ap.cipher == plat::air::Cipher::Tkip ? 32 : 16;
  st->ptk = plat::air::DerivePtk(pmk, ap.bssid.data(), kStation, st->anonce->data(), k.nonce.data(), tk);
  st->havePtk = true;
  plat::air::SignEapolKey(st->ptk.kck.data(), &eapol);
  return eapol;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("air");
  plat::clock::SetVirtual(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return -1;
  const Network& network = kNetworks[data[0] % (sizeof kNetworks / sizeof *kNetworks)];
  const plat::air::AirState state = AirOf(network);
  const AccessPoint& ap = state.accessPoints[0];
  const uint8_t* pmk = Pmk();

  auto air = std::make_unique<plat::air::SimAir>(state);
  StationSide st;
  air->SetReceiver([&st](std::vector<uint8_t> frame) { st.received.push_back(std::move(frame)); });
  std::vector<uint8_t> responseElements;

  for (size_t at = 1; at + 2 <= size;) {
    const uint8_t op = data[at] % 8;
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const Bytes arg(data + at + 2, data + at + 2 + n);
    at += 2 + n;
    switch (op) {
      case 0:
      case 1: {
        plat::card::JoinRequest r;
        std::memcpy(r.bssid, ap.bssid.data(), 6);
        std::memcpy(r.station, kStation, 6);
        r.responseElements = &responseElements;
        if (op == 0) {
          r.algorithm = arg.empty() ? 1 : arg[0];
          r.reassociation = arg.size() > 1 && (arg[1] & 1);
          if (arg.size() > 2) r.elements.assign(arg.begin() + 2, arg.end());
        } else {
          r.algorithm = ap.security == Security::WpaPsk   ? 5
                        : ap.security == Security::Wpa2Psk ? 9
                        : ap.security == Security::Wpa     ? 4
                        : ap.security == Security::Wpa2    ? 8
                                                           : 1;
          r.elements = {0, uint8_t(ap.ssid.size())};
          r.elements.insert(r.elements.end(), ap.ssid.begin(), ap.ssid.end());
          const Bytes security = ap.securityElement();
          r.elements.insert(r.elements.end(), security.begin(), security.end());
          r.elements.insert(r.elements.end(), arg.begin(), arg.end());
        }
        air->Join(r);
        break;
      }
      case 2:
        air->LinkUp(kStation);
        break;
      case 3:
        air->Transmit(arg.data(), arg.size());
        break;
      case 4: {
        TakeMessageOne(&st);
        const Bytes frame = Ethernet(ap.bssid.data(), Signed(&st, pmk, ap, arg));
        air->Transmit(frame.data(), frame.size());
        break;
      }
      case 5: {
        plat::card::StationKeys keys;
        plat::card::InstalledKey key;
        std::memcpy(key.peer, ap.bssid.data(), 6);
        if (!arg.empty() && (arg[0] & 1) && st.havePtk) {
          key.type = st.ptk.tk.size() == 32 ? 1 : 5;
          key.material = st.ptk.tk;
        } else {
          key.type = arg.empty() ? 0 : uint8_t(arg[0] >> 1);
          if (arg.size() > 1) key.material.assign(arg.begin() + 1, arg.end());
        }
        keys.pairwise = key;
        keys.wep[0] = ap.wepKeys[0];
        air->SetKeys(kStation, keys);
        break;
      }
      case 6:
        plat::clock::Advance(ULONGLONG(arg.empty() ? 1 : arg[0]) * 100);
        air->Service();
        break;
      case 7:
        air->Leave(ap.bssid.data(), kStation);
        break;
    }
    TakeMessageOne(&st);
  }
  air->Leave(ap.bssid.data(), kStation);
  air->SetReceiver(nullptr);
  air.reset();
  return 0;
}
