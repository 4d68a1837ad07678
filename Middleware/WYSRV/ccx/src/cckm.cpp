// The fast-roaming key scheme: base key, KRK and BTK, PTKs by rekey number, the check of a
// reassociation response and the keys it brings.
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ccx_internal.h"
#include "kvcrypto/hmac.h"
#include "kvcrypto/rc4.h"
#include "kvcrypto/wipe.h"
#include "wys/cckm_keys.h"

namespace wys::ccx {

using Bytes = std::vector<uint8_t>;

namespace {

constexpr size_t kBaseKeyLength = 48;
using BaseKey = std::array<uint8_t, kBaseKeyLength>;

struct CckmState {
  BaseKey stored{};               // KRK in bytes 0-15, BTK in 16-47
  std::unique_ptr<BaseKey> temp;  // from the derivation until the keys are set or reset
};

std::mutex g_mu;
std::map<AC_PORT, CckmState>& States() {
  static auto* states = new std::map<AC_PORT, CckmState>;
  return *states;
}

void Wipe(Bytes& b) {
  kvcrypto::SecureWipe(b.data(), b.size());
  b.clear();
}

void DropTemp(CckmState& s) {
  if (!s.temp) return;
  kvcrypto::SecureWipe(s.temp->data(), s.temp->size());
  s.temp.reset();
}

// An element of an element list: its first byte and its whole size (2 + length).
struct Element {
  const uint8_t* p = nullptr;
  size_t size = 0;
  explicit operator bool() const { return p != nullptr; }
  uint8_t length() const { return p[1]; }
};

// Walks the list element by element and stops at the first that `want` accepts or at the
// end; an element that runs past the list ends the walk.
template <typename F>
Element Find(const Bytes& ies, F want) {
  for (size_t at = 0; at + 2 <= ies.size();) {
    const size_t size = 2 + size_t(ies[at + 1]);
    if (size > ies.size() - at) break;
    Element e{ies.data() + at, size};
    if (want(e)) return e;
    at += size;
  }
  return {};
}

Element FindCckm(const Bytes& ies) {
  return Find(ies, [](const Element& e) {
    return e.p[0] == kCckmElementId && e.length() >= 3 && e.p[2] == 0x00 && e.p[3] == 0x40 && e.p[4] == 0x96;
  });
}

// The RSN element (802.11i) or the WPA element (vendor 00 50 F2, type 1).
Element FindSecurity(const Bytes& ies, bool rsn) {
  return Find(ies, [rsn](const Element& e) {
    if (rsn) return e.p[0] == 48;
    return e.p[0] == 221 && e.length() >= 4 && e.p[2] == 0x00 && e.p[3] == 0x50 && e.p[4] == 0xF2 && e.p[5] == 1;
  });
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool SameInConstantTime(const uint8_t* a, const uint8_t* b, size_t n) {
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff = diff | uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

// The key material as the adapter takes it: as the key hierarchy holds it (for TKIP the
// temporal key, the authenticator's transmit MIC key, then its receive MIC key); the radio
// driver orders the MIC keys for its radio, as it does for the kit's own keys.
Bytes AdapterKey(const uint8_t* key, size_t length) { return Bytes(key, key + length); }

}  // namespace

// ---- Derivations ----

Bytes Prf(const uint8_t* key, size_t keyLength, const char* label, const Bytes& data, size_t length) {
  Bytes input(label, label + std::strlen(label));
  input.push_back(0);
  input.insert(input.end(), data.begin(), data.end());
  input.push_back(0);
  Bytes out;
  uint8_t digest[20];
  for (uint8_t counter = 0; out.size() < length; ++counter) {
    input.back() = counter;
    kvcrypto::HmacSha1(key, keyLength, input.data(), input.size(), digest);
    out.insert(out.end(), digest, digest + 20);
  }
  kvcrypto::SecureWipe(digest, sizeof digest);
  out.resize(length);
  return out;
}

Bytes Prf0(const uint8_t* key, size_t keyLength, const Bytes& data, size_t length) {
  Bytes input(data);
  input.push_back(0);
  Bytes out;
  uint8_t digest[20];
  for (uint8_t counter = 0; out.size() < length; ++counter) {
    input.back() = counter;
    kvcrypto::HmacSha1(key, keyLength, input.data(), input.size(), digest);
    out.insert(out.end(), digest, digest + 20);
  }
  kvcrypto::SecureWipe(digest, sizeof digest);
  out.resize(length);
  return out;
}

Bytes CckmBaseKey(const uint8_t* pmk, size_t pmkLength, const uint8_t aa[6], const uint8_t spa[6],
                  const uint8_t snonce[32], const uint8_t anonce[32]) {
  Bytes data(aa, aa + 6);
  data.insert(data.end(), spa, spa + 6);
  data.insert(data.end(), snonce, snonce + 32);
  data.insert(data.end(), anonce, anonce + 32);
  return Prf(pmk, pmkLength, "Fast-Roam Generate Base Key", data, kBaseKeyLength);
}

Bytes CckmPtk(const uint8_t btk[32], uint32_t rn, const uint8_t aa[6], size_t length) {
  Bytes data = {uint8_t(rn), uint8_t(rn >> 8), uint8_t(rn >> 16), uint8_t(rn >> 24)};
  data.insert(data.end(), aa, aa + 6);
  return Prf0(btk, 32, data, length);
}

uint32_t CipherCode(uint32_t suite) {
  switch (suite) {
    case 1:  // WEP-40
      return 0;
    case 2:  // TKIP
      return 1;
    case 4:  // CCMP
      return 2;
    case 5:  // WEP-104
      return 3;
    default:
      return 0xFFFFFFFFu;
  }
}

size_t PtkLength(uint32_t code) {
  switch (code) {
    case 0:
      return 37;
    case 1:
      return 64;
    case 2:
    case 4:
    case 5:
      return 48;
    case 3:
    case 6:
      return 45;
    default:
      return 64;
  }
}

int GroupKeyType(uint32_t code) {
  switch (code) {
    case 0:
    case 3:
      return 2;
    case 1:
      return 4;
    case 2:
      return 8;
    case 4:
      return 32;
    case 5:
      return 48;
    case 6:
      return 18;
    default:
      return -1;
  }
}

// ---- The association's keys ----

void cckmInitState(plat::kit::KeyAssociation& assoc) {
  std::lock_guard<std::mutex> lock(g_mu);
  CckmState& s = States()[assoc.port];
  kvcrypto::SecureWipe(s.stored.data(), s.stored.size());
  DropTemp(s);
}

int cckmStaDerivateKeys(plat::kit::KeyAssociation& assoc, const uint8_t* pmk, size_t pmkLength, const uint8_t* aa,
                        const uint8_t* spa, size_t addressLength, const uint8_t* anonce, const uint8_t* snonce,
                        size_t nonceLength, std::vector<uint8_t>* ptk, size_t ptkLength) {
  if (!pmk || !pmkLength || !aa || !spa || addressLength != 6 || !anonce || !snonce || nonceLength != 32 || !ptk ||
      !ptkLength)
    return AC_ERR_BAD_ARGUMENT;
  Bytes base = CckmBaseKey(pmk, pmkLength, aa, spa, snonce, anonce);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    CckmState& s = States()[assoc.port];
    if (!s.temp) s.temp = std::make_unique<BaseKey>();
    std::memcpy(s.temp->data(), base.data(), kBaseKeyLength);
  }
  Wipe(*ptk);
  *ptk = CckmPtk(base.data() + 16, 1, aa, ptkLength);
  Wipe(base);
  return AC_OK;
}

bool cckmGetTempMicKey(const plat::kit::KeyAssociation& assoc, uint8_t krk[16]) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = States().find(assoc.port);
  if (it == States().end() || !it->second.temp) return false;
  std::memcpy(krk, it->second.temp->data(), 16);
  return true;
}

int cckmSetKeys(plat::kit::KeyAssociation& assoc) {
  uint8_t krk[16];
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = States().find(assoc.port);
    if (it == States().end() || !it->second.temp) return AC_ERR_FAILURE;
    CckmState& s = it->second;
    s.stored = *s.temp;
    DropTemp(s);
    std::memcpy(krk, s.stored.data(), 16);
  }
  int result = PortControl(assoc.port, plat::kit::kCcxAddKrk, krk, sizeof krk);
  kvcrypto::SecureWipe(krk, sizeof krk);
  return result;
}

void cckmResetKeys(plat::kit::KeyAssociation& assoc) {
  PortControl(assoc.port, plat::kit::kCcxRemoveKrk, nullptr, 0);
  cckmInitState(assoc);
}

std::vector<uint8_t> StoredBaseKey(AC_PORT port) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = States().find(port);
  if (it == States().end()) return Bytes(kBaseKeyLength, 0);
  return Bytes(it->second.stored.begin(), it->second.stored.end());
}

void ForgetKeys() {
  std::lock_guard<std::mutex> lock(g_mu);
  for (auto& [port, s] : States()) {
    kvcrypto::SecureWipe(s.stored.data(), s.stored.size());
    DropTemp(s);
  }
  States().clear();
}

// ---- Reassociation ----

namespace {

// MIC_AP: the first 8 bytes of the HMAC (SHA-1 for 802.11i, MD5 for WPA) under the KCK over
// SPA, the security element, and the response's RN, key ids, RSC, key length and key.
void MicAp(bool dot11i, const uint8_t kck[16], const uint8_t spa[6], const uint8_t* element, size_t elementSize,
           const uint8_t* response, size_t responseSize, uint8_t mic[8]) {
  Bytes data(spa, spa + 6);
  if (elementSize > 0) data.insert(data.end(), element, element + elementSize);
  data.insert(data.end(), response + 6, response + 22);
  data.insert(data.end(), response + 30, response + responseSize);
  uint8_t digest[20];
  if (dot11i)
    kvcrypto::HmacSha1(kck, 16, data.data(), data.size(), digest);
  else
    kvcrypto::HmacMd5(kck, 16, data.data(), data.size(), digest);
  std::memcpy(mic, digest, 8);
  kvcrypto::SecureWipe(digest, sizeof digest);
}

}  // namespace

int cckmProcessReassoc(plat::kit::KeyAssociation& assoc) {
  const AC_PORT port = assoc.port;
  const bool dot11i = assoc.keyManagement == 6;
  const Element request = FindCckm(assoc.requestIes);
  if (!request) {
    Trace(port, "CCKM: no CCKM IE in assoc req");
    return AC_ERR_FAILURE;
  }
  const Element response = FindCckm(assoc.responseIes);
  if (!response) {
    Trace(port, "CCKM: no CCKM IE in assoc rsp");
    return AC_ERR_FAILURE;
  }
  const Element requestSecurity = FindSecurity(assoc.requestIes, dot11i);
  if (!requestSecurity) {
    Trace(port, "CCKM: no WPA/Dot11i IE in assoc req");
    return AC_ERR_FAILURE;
  }
  const Bytes& ap = assoc.apElement;
  if (ap.size() < 2 || ap.size() != 2 + size_t(ap[1])) {
    Trace(port, "CCKM: no WPA/dot11i IE in probe rsp");
    return AC_ERR_FAILURE;
  }
  // The request's form; the response's length, and a group key that fills the rest of the
  // element and fits the key field; the request's WPA element long enough for the second
  // MIC pass. Nothing is derived before these hold.
  const size_t n = response.length();
  const size_t groupKeyLength = n >= kCckmResponseMinLength ? size_t(response.p[20] | response.p[21] << 8) : 0;
  if (request.length() != kCckmRequestLength || n < kCckmResponseMinLength ||
      groupKeyLength != n - kCckmResponseMinLength || groupKeyLength > kCckmMaxGroupKeyLength ||
      (!dot11i && requestSecurity.length() < kCckmWpaElementMinLength)) {
    Trace(port, "CCKM: invalid CCKM request or response");
    return AC_ERR_FAILURE;
  }

  uint8_t btk[32];
  {
    std::lock_guard<std::mutex> lock(g_mu);
    const CckmState& s = States()[port];
    std::memcpy(btk, s.stored.data() + 16, 32);
  }
  const uint32_t rn = Le32(request.p + 14);
  const size_t ptkLength = PtkLength(CipherCode(assoc.pairwiseCipher));
  Bytes ptk = CckmPtk(btk, rn, assoc.aa, ptkLength);
  kvcrypto::SecureWipe(btk, sizeof btk);

  uint8_t mic[8];
  MicAp(dot11i, ptk.data(), assoc.spa, ap.data(), ap.size(), response.p, response.size, mic);
  bool good = SameInConstantTime(mic, response.p + 22, 8);
  if (!good && dot11i) {
    Trace(port, "CCKM: invalid CCKM IE in dot11i assoc response");
    Wipe(ptk);
    return AC_ERR_FAILURE;
  }
  if (!good) {
    Trace(port, "CCKM: invalid CCKM IE in response, trying Cisco workaround");
    MicAp(false, ptk.data(), assoc.spa, requestSecurity.p, 24, response.p, response.size, mic);
    if (!SameInConstantTime(mic, response.p + 22, 8)) {
      Trace(port, "CCKM: invalid CCKM IE in wpa assoc response");
      Wipe(ptk);
      return AC_ERR_FAILURE;
    }
  }

  // The pairwise key; the KCK and KEK become the association's.
  Bytes tk = AdapterKey(ptk.data() + 32, ptk.size() - 32);
  int installed = Kit().installKey(port, true, 0, assoc.aa, tk.data(), tk.size(), nullptr, 0);
  Wipe(tk);
  if (installed != AC_OK) {
    Trace(port, "CCKM: error setting PTK");
    Wipe(ptk);
    return AC_ERR_FAILURE;
  }
  Wipe(assoc.kck);
  Wipe(assoc.kek);
  assoc.kck.assign(ptk.begin(), ptk.begin() + 16);
  assoc.kek.assign(ptk.begin() + 16, ptk.begin() + 32);
  Wipe(ptk);

  // The group key: RC4 keyed with the response's RN bytes and the KEK, 256 bytes dropped.
  Bytes rc4Key(response.p + 6, response.p + 10);
  rc4Key.insert(rc4Key.end(), assoc.kek.begin(), assoc.kek.end());
  Bytes gtk(response.p + 30, response.p + 30 + groupKeyLength);
  {
    kvcrypto::Rc4 rc4(rc4Key.data(), rc4Key.size());
    rc4.Skip(256);
    rc4.Process(gtk.data(), gtk.data(), gtk.size());
  }
  Wipe(rc4Key);
  const uint32_t groupCode = CipherCode(assoc.groupCipher);
  if (GroupKeyType(groupCode) < 0) {
    Trace(port, "CCKM: error setting GTK, rsnCipher %u", assoc.groupCipher);
    Wipe(gtk);
    return AC_ERR_BAD_ARGUMENT;
  }
  // Group keys go to the broadcast address, as the kit's own do.
  static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes material = AdapterKey(gtk.data(), gtk.size());
  Wipe(gtk);
  installed =
      Kit().installKey(port, false, response.p[11], kBroadcast, material.data(), material.size(), response.p + 12, 8);
  Wipe(material);
  if (installed != AC_OK) {
    Trace(port, "CCKM: error setting GTK");
    return AC_ERR_FAILURE;
  }
  Trace(port, "CCKM: successfully roamed");
  return AC_OK;
}

}  // namespace wys::ccx
