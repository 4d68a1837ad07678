// The station's check of a CCKM reassociation response (element checks, PTK, MIC_AP, group
// key decryption, both keys handed to the kit) beside its unavoidable part, the PTK
// derivation from the BTK alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cckm_vectors.h"
#include "kvtest/bench.h"
#include "wys/cckm_keys.h"
#include "wys/ccx.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char* hex) {
  Bytes out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    out.push_back(uint8_t(std::strtoul(pair, nullptr, 16)));
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The kit's side does nothing: only the layer's own work is measured.
void QuietKit() {
  wys::ccx::KitAccess a;
  a.ccxVersion = [](AC_PORT) { return 2u; };
  a.setOid = [](AC_PORT, uint32_t, const Bytes&) { return 0; };
  a.installKey = [](AC_PORT, bool, uint32_t, const uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t) {
    return 0;
  };
  a.log = [](uint32_t, const char*) {};
  a.trace = [](uint32_t, AC_PORT, const char*) {};
  wys::ccx::SetKitAccess(a);
}

// The 802.11i association of the vectors, its base key set, reassociating with AP 2.
plat::kit::KeyAssociation Reassociation() {
  using namespace ccxtest;
  plat::kit::KeyAssociation a;
  a.port = 0x101;
  std::memcpy(a.aa, AA1, 6);
  std::memcpy(a.spa, SPA, 6);
  a.keyManagement = 6;
  a.pairwiseCipher = a.groupCipher = 4;
  a.rsn = true;
  Bytes pmk = Hex(PMK), anonce(32), snonce(32), ptk;
  for (int i = 0; i < 32; ++i) {
    anonce[i] = uint8_t(0x20 + i);
    snonce[i] = uint8_t(0x80 + i);
  }
  wys::ccx::cckmStaDerivateKeys(a, pmk.data(), pmk.size(), a.aa, a.spa, 6, anonce.data(), snonce.data(), 32, &ptk, 48);
  wys::ccx::cckmSetKeys(a);
  std::memcpy(a.aa, AA2, 6);
  a.requestIes = Cat({Hex("0004434f5250"), Hex(RSN_STA), Hex(RSN_CCMP_REQ)});
  a.responseIes = Cat({Hex("010482848b96"), Hex(RSN_CCMP_RSP)});
  a.apElement = Hex(RSN_AP);
  return a;
}

void BM_PtkDerivationAlone(benchmark::State& state) {
  const Bytes btk = Hex(ccxtest::BTK);
  for (auto _ : state) benchmark::DoNotOptimize(wys::ccx::CckmPtk(btk.data(), 7, ccxtest::AA2, 48));
}
KV_BENCHMARK(BM_PtkDerivationAlone);

void BM_ReassociationCheck(benchmark::State& state) {
  QuietKit();
  plat::kit::KeyAssociation a = Reassociation();
  for (auto _ : state) {
    if (wys::ccx::cckmProcessReassoc(a) != 0) state.SkipWithError("refused");
  }
  wys::ccx::SetKitAccess(wys::ccx::KitDefaults());
}
KV_BENCHMARK(BM_ReassociationCheck);

// The radio's CCX version read at a port's opening (the vendor identifier, then the four
// fast-roaming OIDs looked up in the supported list) on a list as long as TALVEX10's, 197
// codes with those four at its end, beside a list of those four alone (the queries and the
// kit access without the search).
Bytes SupportedList(uint32_t others) {
  Bytes b;
  auto add = [&](uint32_t oid) {
    b.insert(b.end(), {uint8_t(oid), uint8_t(oid >> 8), uint8_t(oid >> 16), uint8_t(oid >> 24)});
  };
  for (uint32_t i = 0; i < others; ++i) add(0x0D010100u + i);
  for (uint32_t oid : {0xFFEDC105u, 0xFFEDC106u, 0xFFEDC107u, 0xFFEDC108u}) add(oid);
  return b;
}
Bytes g_list;
void RadioKit(uint32_t others) {
  g_list = SupportedList(others);
  wys::ccx::KitAccess a;
  a.queryOid = [](AC_PORT, uint32_t oid, Bytes* answer, uint32_t capacity) {
    *answer = oid == 0xFFEDC100u ? Bytes{0x00, 0x30, 0xB4, 0x00} : g_list;
    return answer->size() <= capacity ? 0 : -1;
  };
  a.log = [](uint32_t, const char*) {};
  a.trace = [](uint32_t, AC_PORT, const char*) {};
  wys::ccx::SetKitAccess(a);
}
void BM_ReadRadioCcxVersion(benchmark::State& state) {
  RadioKit(uint32_t(state.range(0)));
  for (auto _ : state) {
    if (wys::ccx::ReadRadioCcxVersion(0x101) != 2) state.SkipWithError("not version 2");
  }
  wys::ccx::SetKitAccess(wys::ccx::KitDefaults());
}
KV_BENCHMARK(BM_ReadRadioCcxVersion)->Arg(0)->Arg(193);

}  // namespace

BENCHMARK_MAIN();
