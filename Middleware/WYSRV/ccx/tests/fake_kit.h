// A recorder in the kit's place: what the CCX layer sent to the radio, the keys it installed,
// the statuses and requests it gave the port, its log and trace lines; and the answers the
// port gives (CCX version, authentication mode, status, rogue timeout, access point).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wys/ccx.h"
#include "wys/radio_oids.h"

namespace ccxtest {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte and drops an odd last digit, so "0a1" gives the single byte 0x0A. A
// pair without any hex digit makes std::stoul throw.
inline Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Copies the value as it lies in memory, so on a little-endian machine U32(18) is 12 00 00 00 in
// hex.
inline Bytes U32(uint32_t v) {
  Bytes d(4);
  std::memcpy(d.data(), &v, 4);
  return d;
}

struct SentOid {
  uint32_t oid;
  Bytes data;
  bool operator==(const SentOid&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SentOid.
inline void PrintTo(const SentOid& s, std::ostream* os) {
  *os << std::hex << "{0x" << s.oid << ", " << ::testing::PrintToString(s.data) << "}";
}

struct InstalledKey {
  bool pairwise;
  uint32_t index;
  // aa is always 6 bytes; rsc is empty when the layer passed a null pointer.
  Bytes aa, key, rsc;
};

struct FakeKit {
  // Answers.
  uint32_t version = 2;
  uint32_t authMode = AC_PORT_AUTH_MODE_11i_8021x;
  uint32_t status = 0;
  uint32_t rogueSeconds = 30;
  uint8_t bssid[6] = {0x02, 0x4B, 0x56, 0x00, 0x00, 0x01};
  // A refused OID is still recorded in oids; only the result changes.
  std::set<uint32_t> refuse;          // OIDs the radio refuses
  std::map<uint32_t, Bytes> answers;  // queries the radio answers (others fail)
  int keyResult = AC_OK;
  // What the layer did.
  std::vector<SentOid> oids;
  std::vector<InstalledKey> keys;
  std::vector<uint32_t> statuses, requests;
  std::vector<std::string> log, trace;

  // The callbacks capture nothing and reach the fake through this one pointer, so one fake is in
  // force at a time and a second install() takes over from the first.
  static FakeKit*& current() {
    static FakeKit* k = nullptr;
    return k;
  }

  // Sets the pointer before handing over the callbacks, since each one that uses the fake
  // dereferences it unchecked. The object must outlive its installation.
  void install() {
    current() = this;
    wys::ccx::KitAccess a;
    a.ccxVersion = [](AC_PORT) { return current()->version; };
    // Changes what ccxVersion answers from then on.
    a.setCcxVersion = [](AC_PORT, uint32_t v) { current()->version = v; };
    a.queryOid = [](AC_PORT, uint32_t oid, Bytes* answer, uint32_t capacity) {
      auto it = current()->answers.find(oid);
      // An answer longer than the caller's capacity fails like a missing one, and *answer stays
      // untouched.
      if (it == current()->answers.end() || it->second.size() > capacity) return AC_ERR_FAILURE;
      *answer = it->second;
      return AC_OK;
    };
    a.setOid = [](AC_PORT, uint32_t oid, const Bytes& data) {
      current()->oids.push_back({oid, data});
      return current()->refuse.count(oid) ? AC_ERR_FAILURE : AC_OK;
    };
    a.installKey = [](AC_PORT, bool pairwise, uint32_t index, const uint8_t* aa, const uint8_t* key, size_t length,
                      const uint8_t* rsc, size_t rscLength) {
      // Recorded before keyResult is returned, so a test that makes installation fail still sees
      // the attempt.
      current()->keys.push_back(
          {pairwise, index, Bytes(aa, aa + 6), Bytes(key, key + length), rsc ? Bytes(rsc, rsc + rscLength) : Bytes{}});
      return current()->keyResult;
    };
    a.reportStatus = [](AC_PORT, uint32_t s) {
      current()->statuses.push_back(s);
      return AC_OK;
    };
    a.request = [](AC_PORT, uint32_t type, uint32_t, uint32_t, uint32_t) {
      current()->requests.push_back(type);
      return AC_OK;
    };
    a.bssid = [](AC_PORT, uint8_t out[6]) {
      std::memcpy(out, current()->bssid, 6);
      return AC_OK;
    };
    a.authMode = [](AC_PORT, uint32_t* m) {
      *m = current()->authMode;
      return AC_OK;
    };
    a.portStatus = [](AC_PORT, uint32_t* s) {
      *s = current()->status;
      return AC_OK;
    };
    a.rogueTimeout = [](AC_PORT, uint32_t* s) {
      *s = current()->rogueSeconds;
      return AC_OK;
    };
    a.log = [](uint32_t, const char* text) { current()->log.push_back(text); };
    a.trace = [](uint32_t, AC_PORT, const char* text) { current()->trace.push_back(text); };
    wys::ccx::SetKitAccess(a);
  }
  // Reverses install(): the defaults go back first, so no callback is left in force with a null
  // pointer.
  void uninstall() {
    wys::ccx::SetKitAccess(wys::ccx::KitDefaults());
    current() = nullptr;
  }
  // Empties the records only; the configured answers and refusals stay, so a test can check a
  // later step alone.
  void forget() {
    oids.clear();
    keys.clear();
    statuses.clear();
    requests.clear();
    log.clear();
    trace.clear();
  }
  // Matches a whole line exactly, not a part of one.
  bool traced(const std::string& text) const { return std::find(trace.begin(), trace.end(), text) != trace.end(); }
  bool logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
};

// The rogue status record the radio gets.
inline Bytes RogueRecord(uint32_t code, const uint8_t address[6]) {
  // The leading length counts itself: three 4-byte words and the 6-byte address make 18.
  Bytes r = U32(18);
  auto one = U32(1), c = U32(code);
  r.insert(r.end(), one.begin(), one.end());
  r.insert(r.end(), c.begin(), c.end());
  r.insert(r.end(), address, address + 6);
  return r;
}

class CcxFixture : public ::testing::Test {
 protected:
  // A derived fixture that overrides SetUp or TearDown must call these too.
  void SetUp() override { kit_.install(); }
  void TearDown() override { kit_.uninstall(); }
  FakeKit kit_;
  // The fake ignores the port argument, so its records don't tell ports apart.
  static constexpr AC_PORT kPort = 0x101;
};

}  // namespace ccxtest
