// CCKM fast roaming, the access point's side.
#include "plat/air_cckm.h"

#include <cstring>

#include "bytes.h"

namespace plat::airauth {

namespace {
// Derives the keys of a fast roam and answers a station's request at a new access point.
// CckmNetwork keeps a base key and the last accepted rekey number per station address, guarded by
// one mutex; Store has to run before Reassociate can find a station. Reassociate locates the
// elements, checks the MIC under the KRK, then the rekey number, and derives the PTK from the BTK
// for its reply. The request builder and Reassociate share Mic and RequestMicData, so both sides
// authenticate the same bytes in the same order.
Bytes Prf0(ByteView key, ByteView data, size_t length) {
  Bytes input(data.begin(), data.end());
  input.push_back(0);
  Bytes out;
  // A round adds 20 bytes, so a 64-byte PTK takes four rounds and drops the last 16 of 80 bytes.
  for (uint8_t counter = 0; out.size() < length; ++counter) {
    input.back() = counter;
    Append(out, HmacSha1(key, input));
  }
  out.resize(length);
  return out;
}

// Both digests are cut to their first 8 bytes; a value other than CCKM_KM_RSN selects HMAC-MD5.
Bytes Mic(uint8_t keyManagement, ByteView key, ByteView data) {
  Bytes digest = keyManagement == CCKM_KM_RSN ? HmacSha1(key, data) : HmacMd5(key, data);
  digest.resize(8);
  return digest;
}

// The caller must have checked that the two header bytes and the stated body lie inside ies.
ByteView Element(ByteView ies, size_t at) { return ies.subspan(at, 2 + size_t(ies[at + 1])); }

// Walks the element list; the first element `want` accepts.
template <typename F>
ByteView FindElement(ByteView ies, F want) {
  for (size_t at = 0; at + 2 <= ies.size();) {
    const size_t length = ies[at + 1];
    // An element that claims more bytes than remain ends the walk, so a truncated tail counts as
    // not found.
    if (at + 2 + length > ies.size()) break;
    ByteView e = Element(ies, at);
    if (want(e)) return e;
    at += 2 + length;
  }
  return {};
}
}  // namespace

CckmBaseKey CckmDeriveBaseKey(ByteView pmk, const MacAddress& aa, const MacAddress& spa, ByteView snonce,
                              ByteView anonce) {
  Bytes data(aa.begin(), aa.end());
  Append(data, spa);
  Append(data, snonce);
  Append(data, anonce);
  Bytes base = Prf(pmk, "Fast-Roam Generate Base Key", data, 48);
  CckmBaseKey key;
  std::memcpy(key.krk.data(), base.data(), 16);
  std::memcpy(key.btk.data(), base.data() + 16, 32);
  Wipe(base);
  return key;
}

Bytes CckmPtk(ByteView btk, uint32_t rn, const MacAddress& aa, size_t length) {
  Bytes data;
  PutLe32(data, rn);
  Append(data, aa);
  return Prf0(btk, data, length);
}

// Reassociate takes bytes 0-15 as KCK and 16-31 as KEK, so 37 leaves 5 bytes beyond them and 48
// leaves 16.
size_t CckmPtkLength(uint32_t code) {
  switch (code) {
    case 0:
      return 37;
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

ByteView CckmFindElement(ByteView ies) {
  return FindElement(ies, [](ByteView e) {
    // The length test comes first so that the three OUI bytes compared are part of this element.
    return e[0] == kCckmElementId && e[1] >= 3 && std::memcmp(e.data() + 2, kCckmOui, 3) == 0;
  });
}

ByteView FindSecurityElement(ByteView ies) {
  static const uint8_t wpaOui[4] = {0x00, 0x50, 0xF2, 0x01};
  return FindElement(ies, [](ByteView e) {
    return e[0] == 48 || (e[0] == 221 && e[1] >= 4 && std::memcmp(e.data() + 2, wpaOui, 4) == 0);
  });
}

namespace {
Bytes RequestMicData(const MacAddress& spa, const MacAddress& aa, ByteView securityElement, ByteView timestamp8,
                     ByteView rn4) {
  Bytes data(spa.begin(), spa.end());
  Append(data, aa);
  Append(data, securityElement);
  Append(data, timestamp8);
  Append(data, rn4);
  return data;
}
}  // namespace

Bytes CckmBuildRequestElement(uint8_t keyManagement, ByteView krk, const MacAddress& spa, const MacAddress& aa,
                              ByteView securityElement, uint64_t timestamp, uint32_t rn) {
  // The length 24 already counts the MIC appended last: 4 bytes of OUI and type, 8 of timestamp, 4
  // of rekey number, 8 of MIC.
  Bytes e{kCckmElementId, 24, kCckmOui[0], kCckmOui[1], kCckmOui[2], 0};
  for (int i = 0; i < 8; ++i) e.push_back(uint8_t(timestamp >> (8 * i)));
  PutLe32(e, rn);
  // The MIC is finished before Append, which may reallocate e and leave these views dangling.
  Bytes mic = Mic(keyManagement, krk,
                  RequestMicData(spa, aa, securityElement, ByteView(e).subspan(6, 8), ByteView(e).subspan(14, 4)));
  Append(e, mic);
  return e;
}

void CckmNetwork::Store(const MacAddress& spa, const CckmBaseKey& key) {
  std::lock_guard lock(mu_);
  // Storing again replaces the key and restarts the count at 1, so the first roam needs rekey
  // number 2 or higher.
  stations_[spa] = Entry{key, 1};
}

void CckmNetwork::Forget(const MacAddress& spa) {
  std::lock_guard lock(mu_);
  auto it = stations_.find(spa);
  if (it == stations_.end()) return;
  OPENSSL_cleanse(&it->second.key, sizeof it->second.key);
  stations_.erase(it);
}

bool CckmNetwork::Knows(const MacAddress& spa) const {
  std::lock_guard lock(mu_);
  return stations_.count(spa) != 0;
}

std::optional<CckmRoam> CckmNetwork::Reassociate(const CckmAccessPoint& ap, const MacAddress& spa, ByteView requestIes,
                                                 CckmRefusal* why) {
  CckmRefusal ignored;
  if (!why) why = &ignored;
  ByteView request = CckmFindElement(requestIes);
  if (request.empty()) {
    *why = CckmRefusal::NoElement;
    return std::nullopt;
  }
  ByteView security = FindSecurityElement(requestIes);
  if (security.empty()) {
    *why = CckmRefusal::NoSecurityElement;
    return std::nullopt;
  }
  // The fixed offsets used below depend on this exact size.
  if (request.size() != sizeof(CckmRequestElement) || request[1] != 24) {
    *why = CckmRefusal::BadElement;
    return std::nullopt;
  }
  // Held to the end, so two requests with the same rekey number cannot both pass the check before
  // lastRn moves.
  std::lock_guard lock(mu_);
  auto it = stations_.find(spa);
  if (it == stations_.end()) {
    *why = CckmRefusal::UnknownStation;
    return std::nullopt;
  }
  Entry& entry = it->second;
  Bytes expected = Mic(ap.keyManagement, entry.key.krk,
                       RequestMicData(spa, ap.aa, security, request.subspan(6, 8), request.subspan(14, 4)));
  if (!SameBytes(expected, request.subspan(18, 8))) {
    *why = CckmRefusal::BadMic;
    return std::nullopt;
  }
  const uint32_t rn = Le32(request.data() + 14);
  // With lastRn 5, a request with 5 is refused, while 6 or 9 passes; gaps are allowed.
  if (rn <= entry.lastRn) {
    *why = CckmRefusal::StaleRekeyNumber;  // a replayed or older request
    return std::nullopt;
  }

  CckmRoam roam;
  roam.rn = rn;
  roam.ptk = CckmPtk(entry.key.btk, rn, ap.aa, CckmPtkLength(ap.pairwiseCipher));
  ByteView kck = ByteView(roam.ptk).first(16), kek = ByteView(roam.ptk).subspan(16, 16);

  Bytes& e = roam.responseElement;
  // 28 is 4 bytes of OUI and type, 4 of rekey number, 2 key ids, 8 of RSC, 2 of key length and 8
  // of MIC; a 16-byte group key makes it 44.
  e = {kCckmElementId, uint8_t(28 + ap.groupKey.size()), kCckmOui[0], kCckmOui[1], kCckmOui[2], 0};
  PutLe32(e, rn);
  e.push_back(ap.unicastKeyId);
  e.push_back(ap.groupKeyId);
  Append(e, ap.groupRsc);
  PutLe16(e, static_cast<uint16_t>(ap.groupKey.size()));
  // The four rekey number bytes in front of the KEK give each accepted roam its own RC4 key.
  Bytes rc4Key(e.begin() + 6, e.begin() + 10);
  Append(rc4Key, kek);
  Bytes encrypted = Rc4(rc4Key, ap.groupKey, 256);
  Wipe(rc4Key);

  Bytes micData(spa.begin(), spa.end());
  Append(micData, ap.securityElement);
  Append(micData, ByteView(e).subspan(6, 16));  // RN, key ids, RSC, key length
  Append(micData, encrypted);
  Append(e, Mic(ap.keyManagement, kck, micData));
  Append(e, encrypted);
  // Moved only on success, so a refused request does not use up a number.
  entry.lastRn = rn;
  return roam;
}

}  // namespace plat::airauth
