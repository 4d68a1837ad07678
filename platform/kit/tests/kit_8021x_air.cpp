/*
 * Builds a small certificate authority once per process and, from it, the configuration of an
 * access point with its authentication server. CorpAir writes the certificates as PEM files under
 * the device root and names those files in the configuration it returns, so it has to be called
 * again for each new device root.
 */
#include "kit_8021x_air.h"


#include <gtest/gtest.h>

#include <filesystem>

#include "plat/device.h"
#include "station.h"

namespace kittest {

Pki::Pki() {
  EVP_PKEY* rootKey = kvcerts::TestKey(70, 2048);
  kvcerts::CertRecipe r;
  r.subject = {{{"O", "Kovane Test"}}, {{"CN", "Kovane Kit Root"}}};
  r.key = rootKey;
  r.ca = true;
  root = kvcerts::MakeCert(r);
  kvcerts::CertRecipe s;
  s.subject = {{{"O", "Kovane Test"}}, {{"CN", "radius.kit.test"}}};
  s.issuer = r.subject;
  s.key = kvcerts::TestKey(71, 2048);
  s.issuerKey = rootKey;
  s.serial = 2;
  server = kvcerts::MakeCert(s);
  kvcerts::CertRecipe a;
  a.subject = {{{"O", "Kovane Test"}}, {{"CN", "alice"}}};
  a.issuer = r.subject;
  a.key = kvcerts::TestKey(72, 2048);
  a.issuerKey = rootKey;
  a.serial = 3;
  alice = kvcerts::MakeCert(a);
  // Same subject and key as alice's certificate; only the serial differs, so a refusal can come
  // only from the CRL.
  a.serial = 4;
  revoked = kvcerts::MakeCert(a);
  // a.serial is 4 by now, so the list leaves alice's serial 3 valid.
  crl = kvcerts::MakeCrl(r.subject, rootKey, {a.serial});
}

const Pki& pki() {
  // Built on the first call and shared afterwards.
  static Pki p;
  return p;
}

plat::air::AirState CorpAir() {
  auto root = plat::DeviceRoot();
  EXPECT_TRUE(kvcerts::WritePem(root / "radius-chain.pem", {pki().server}));
  EXPECT_TRUE(kvcerts::WritePem(root / "radius-key.pem", {}, kvcerts::TestKey(71, 2048)));
  EXPECT_TRUE(kvcerts::WritePem(root / "users-ca.pem", {pki().root}, nullptr, {pki().crl}));
  using namespace plat::air;
  AirState air;
  AccessPoint ap = airtest::Ap("02:00:00:00:02:01", "CORP", Security::Wpa2);
  ap.server = "radius";
  ap.dhcp.enabled = false;
  air.accessPoints = {ap};
  ServerConfig s;
  s.name = "radius";
  s.accounts = {{"alice",
                 "Secret-1",
                 "KOVANE",
                 "alice",
                 "",
                 {"md5", "gtc", "leap", "ttls", "peap", "mschapv2", "fast", "pap", "chap", "mschap", "tls"}}};
  s.clientCas = {"users-ca.pem"};
  s.chain = {"radius-chain.pem"};
  s.key = (root / "radius-key.pem").string();
  air.servers = {s};
  return air;
}

}  // namespace kittest
