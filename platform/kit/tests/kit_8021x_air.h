// The 802.1X test air of the kit's tests and of the services' tests above the kit: a test
// authority (a root, the server's certificate "radius.kit.test", alice's certificate) and
// one WPA2 802.1X access point "CORP" whose server "radius" knows alice.
#pragma once

#include <vector>

#include "plat/air.h"
#include "test_certs.h"

namespace kittest {

// The test authority's certificates (DER). The keys are kvcerts::TestKey(70, 2048) for the root,
// 71 for the server and 72 for alice.
// `revoked` is another certificate of alice's key (serial 4) that the root's CRL lists as
// revoked; `crl` is that CRL.
struct Pki {
  kvcerts::Bytes root, server, alice, revoked, crl;
  Pki();
};
const Pki& pki();

// One WPA2 802.1X access point "CORP" (02:00:00:00:02:01, no DHCP) with the server "radius":
// the account alice (password "Secret-1", domain "KOVANE", every method); client
// certificates issued by the root, checked against its CRL; the server's chain and key. The server's files are
// written into the device root, so a device must be running.
plat::air::AirState CorpAir();

}  // namespace kittest
