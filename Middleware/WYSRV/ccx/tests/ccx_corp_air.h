// The air of the CCX tests: two access points of the 802.1X network "CORP" (the first one
// stronger, no DHCP) with the server "radius" and its one account alice / "Secret-1".
#pragma once

#include "plat/air.h"

namespace ccxtest {

inline plat::air::AirState CorpAir(const char* ap1, const char* ap2, plat::air::Security security,
                                   plat::air::Cipher cipher, bool cckm) {
  using namespace plat::air;
  AirState air;
  for (const char* bssid : {ap1, ap2}) {
    AccessPoint ap;
    ParseMac(bssid, &ap.bssid);
    ap.ssid = "CORP";
    ap.security = security;
    ap.cipher = cipher;
    ap.server = "radius";
    ap.cckm = cckm;
    ap.dhcp.enabled = false;
    ap.rssi = bssid == ap1 ? -50 : -70;
    air.accessPoints.push_back(ap);
  }
  ServerConfig s;
  s.name = "radius";
  s.accounts = {{"alice", "Secret-1", "KOVANE", "", "", {"mschapv2"}}};
  air.servers = {s};
  return air;
}

}  // namespace ccxtest
