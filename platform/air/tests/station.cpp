/*
 * Plays the host driver and supplicant for a simulated radio card, so that tests can join networks
 * and prove keys. AirFixture::start builds the air, the card and a Station, then boots the card.
 * Settings go out as management messages; trap readers such as traps and bssid search
 * host_.messages, while the EAP, key and data helpers read host_.frames. answerKeys leaves the
 * session keys in ptk_, gtk_, krk_ and btk_, which sendKeyRequest and takeCckmResponse use later,
 * so a handshake has to come first.
 */
#include "station.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "plat/air_cckm.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "plat/radiofw.h"
#include "plat/time.h"

namespace airtest {

using namespace plat::air;
using cardtest::Parse;
using cardtest::Parsed;

// Takes two digits at a time and drops an odd last one: "0a1" gives the single byte 0x0A. A pair
// that does not start with a hex digit makes std::stoi throw.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The SSID goes into the derivation, so one passphrase gives different keys on differently named
// networks.
Bytes Pmk(const std::string& passphrase, const std::string& ssid) {
  Bytes pmk(32);
  PassphraseToPmk(passphrase, ssid, pmk.data());
  return pmk;
}

AccessPoint Ap(const std::string& bssid, const std::string& ssid, Security security) {
  AccessPoint ap;
  ParseMac(bssid, &ap.bssid);
  ap.ssid = ssid;
  ap.security = security;
  return ap;
}

// ---- Station ----

void Station::boot() {
  // Built on the first boot and shared by later stations in the same process.
  static const auto image = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
  ASSERT_TRUE(host_.configurePci());
  host_.reset();
  ASSERT_TRUE(host_.download(image)) << card_.lastError();
  ASSERT_TRUE(host_.start()) << card_.lastError();
}

Parsed Station::set(uint32_t oid, const Bytes& data) { return Parse(host_.roundTrip(MGMT_OP_SET, oid, data)); }
Parsed Station::get(uint32_t oid, const Bytes& data) { return Parse(host_.roundTrip(MGMT_OP_GET, oid, data)); }

// Returns matching traps in arrival order from all messages still held, not just new ones. A test
// that counts traps after an action clears the station first or allows for the older ones.
std::vector<Parsed> Station::traps(uint32_t oid) {
  host_.collect();
  std::vector<Parsed> out;
  for (auto& m : host_.messages) {
    Parsed p = Parse(m);
    if (p.op == MGMT_OP_TRAP && p.oid == oid) out.push_back(p);
  }
  return out;
}

// The record is a length byte, the name from byte 1, then zeros; the name must fit in the record
// less that byte.
void Station::setSsid(const std::string& ssid) {
  Bytes record(DOT11_SSID_RECORD_SIZE, 0);
  record[0] = uint8_t(ssid.size());
  std::copy(ssid.begin(), ssid.end(), record.begin() + 1);
  ASSERT_EQ(Parse(host_.setSsid(record)).op, MGMT_OP_SET);
}

void Station::setAuth(uint8_t algorithm) { ASSERT_EQ(set(DOT11_OID_AUTH_MODE, {algorithm, 0, 0, 0}).op, MGMT_OP_SET); }
void Station::setPrivacy(uint32_t invoked) {
  ASSERT_EQ(set(DOT11_OID_PRIVACY_INVOKED, cardtest::Word(invoked)).op, MGMT_OP_SET);
}
void Station::setWepKey(int slot, const Bytes& key) {
  Bytes record(DOT11_DEFAULT_KEY_RECORD_SIZE, 0);
  record[1] = uint8_t(key.size());
  std::copy(key.begin(), key.end(), record.begin() + 2);
  // Each slot has its own OID, counted from the first: slot 2 is DOT11_OID_DEFAULT_KEY + 2.
  ASSERT_EQ(set(DOT11_OID_DEFAULT_KEY + uint32_t(slot), record).op, MGMT_OP_SET);
}
void Station::setWepIndex(uint32_t index) {
  ASSERT_EQ(set(DOT11_OID_DEFAULT_KEY_ID, cardtest::Word(index)).op, MGMT_OP_SET);
}

// Record layout: peer address at 0, slot at 8 in little-endian, type at 10, length at 11, key from
// 12. Callers here pass type 1 for 32-byte keys, 5 for the shorter ones and 7 for the KRK.
void Station::installKey(const uint8_t peer[6], uint16_t slot, uint8_t type, const Bytes& material) {
  Bytes record(DOT11_STA_KEY_RECORD_SIZE, 0);
  std::memcpy(record.data(), peer, 6);
  plat::StoreLe16(record.data() + 8, slot);
  record[10] = type;
  record[11] = uint8_t(material.size());
  std::copy(material.begin(), material.end(), record.begin() + 12);
  ASSERT_EQ(set(DOT11_OID_STA_KEY, record).op, MGMT_OP_SET);
}

std::vector<Heard> Station::scan() {
  std::vector<Heard> out;
  EXPECT_EQ(set(DOT11_OID_SCAN, {0xFF, 0xFF}).op, MGMT_OP_SET);
  // Setting the list rewinds it; each get below then takes the next entry, until one comes back
  // shorter than the fixed part of a record.
  EXPECT_EQ(set(DOT11_OID_BSS_LIST, Bytes(DOT11_BSS_LIST_REWIND_SIZE, 0)).op, MGMT_OP_SET);
  for (;;) {
    Bytes r = get(DOT11_OID_BSS_LIST, Bytes(DOT11_BSS_LIST_ENTRY_MAX, 0)).data;
    if (r.size() < DOT11_BSS_RECORD_FIXED) break;
    Heard h;
    std::memcpy(h.bssid.data(), r.data() + BSS_REC_BSSID, 6);
    h.ssid.assign(r.begin() + BSS_REC_SSID, r.begin() + BSS_REC_SSID + r[BSS_REC_SSID_LENGTH]);
    h.mhz = plat::LoadLe16(r.data() + BSS_REC_FREQUENCY);
    h.rssi = int8_t(r[BSS_REC_RSSI]);
    h.capability = plat::LoadLe16(r.data() + BSS_REC_CAPABILITY);
    h.ies.assign(r.begin() + DOT11_BSS_RECORD_FIXED, r.end());
    out.push_back(h);
  }
  return out;
}

// Searches backwards for the newest link trap that reports a link. Link-down traps are passed
// over, so the last access point is still returned after a loss; with no such trap the address is
// all zeros.
Mac Station::bssid() const {
  Mac m{};
  for (auto it = host_.messages.rbegin(); it != host_.messages.rend(); ++it) {
    Parsed p = Parse(*it);
    if (p.op == MGMT_OP_TRAP && p.oid == DOT11_OID_LINK_STATE && p.data.size() >= DOT11_LINK_TRAP_FIXED + 6 &&
        plat::LoadLe32(p.data.data()) != 0) {
      std::memcpy(m.data(), p.data.data() + DOT11_LINK_TRAP_FIXED, 6);
      break;
    }
  }
  return m;
}

// The security element of the station's last association request.
Bytes Station::stationElement() {
  for (auto it = host_.messages.rbegin(); it != host_.messages.rend(); ++it) {
    Parsed p = Parse(*it);
    if (p.op != MGMT_OP_TRAP || (p.oid != DOT11_OID_ASSOCIATE && p.oid != DOT11_OID_REASSOCIATE)) continue;
    if (plat::LoadLe16(p.data.data() + ASSOC_TRAP_KIND) != 3) continue;
    // Elements follow the capability and listen interval, 4 bytes; a reassociation request also
    // carries the current access point's 6-byte address, which makes 10.
    size_t at = ASSOC_TRAP_BODY + (p.oid == DOT11_OID_REASSOCIATE ? 10 : 4);
    while (at + 2 <= p.data.size()) {
      uint8_t id = p.data[at], n = p.data[at + 1];
      // 48 is the RSN element. 221 is vendor specific, and type 1 after its three OUI bytes marks
      // WPA.
      if (id == 48 || (id == 221 && n >= 4 && p.data[at + 5] == 1))
        return Bytes(p.data.begin() + long(at), p.data.begin() + long(at + 2 + n));
      at += 2 + n;
    }
  }
  return {};
}

// Signs with the KCK of the last handshake, or with a fixed wrong key to produce a bad MIC. The
// caller's info holds the flags without the version, which is added here.
void Station::sendKeyRequest(uint16_t info, uint64_t replay, bool rightKey, int version) {
  EapolKey k;
  k.eapolVersion = 2;
  k.descriptor = kDescriptorRsn;
  k.info = uint16_t(version | info);
  k.replay = replay;
  Bytes eapol = BuildEapolKey(k);
  const Bytes kck = rightKey ? ptk_.kck : Bytes(16, 0x5A);
  SignEapolKey(kck.data(), &eapol);
  sendEapol(eapol);
}

void Station::sendEapol(const Bytes& eapol) {
  Mac ap = bssid();
  Bytes f(ap.begin(), ap.end());
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  f.insert(f.end(), kMac, kMac + 6);
  KV_GCC_FALSE_POSITIVE_END
  f.push_back(0x88);
  f.push_back(0x8E);
  f.insert(f.end(), eapol.begin(), eapol.end());
  while (f.size() < 60) f.push_back(0);  // an Ethernet frame's minimum
  ASSERT_TRUE(host_.sendFrame(f));
  host_.collect();
}

namespace {

// Version 2 uses AES key wrap, and a failed unwrap gives empty data. Otherwise the data is RC4
// under the frame's IV followed by the KEK, decrypted in a copy because Rc4 works in place.
Bytes decryptKeyData(int version, const Ptk& ptk, const EapolKey& k) {
  if (version == 2) {
    Bytes plain;
    if (!AesKeyUnwrap(ptk.kek.data(), k.data, &plain)) return {};
    return plain;
  }
  Bytes key(k.iv.begin(), k.iv.end());
  key.insert(key.end(), ptk.kek.begin(), ptk.kek.end());
  Bytes data = k.data;
  Rc4(key.data(), key.size(), 256, data.data(), data.size());
  return data;
}

// The first 16 bytes are the KCK, the next 16 the KEK, the rest the TK: 48 bytes leave a 16-byte
// TK, 64 leave 32.
Ptk ptkOf(const Bytes& bytes) {
  Ptk p;
  p.kck.assign(bytes.begin(), bytes.begin() + 16);
  p.kek.assign(bytes.begin() + 16, bytes.begin() + 32);
  p.tk.assign(bytes.begin() + 32, bytes.end());
  return p;
}

// A 32-byte TKIP key is 16 bytes of cipher key and two 8-byte MIC keys; the card's record takes
// the MIC keys in the opposite order. Other lengths pass unchanged.
Bytes installed(const Bytes& key) {
  if (key.size() != 32) return key;
  Bytes out(key.begin(), key.begin() + 16);
  out.insert(out.end(), key.begin() + 24, key.end());
  out.insert(out.end(), key.begin() + 16, key.begin() + 24);
  return out;
}

}  // namespace

// Answers the key frames not yet seen and returns how many it answered; framesSeen_ persists, so a
// later call does not answer them again. sendEapol collects, so a message provoked by an answer is
// handled in the same loop. A full WPA2 handshake counts 2, WPA with its separate group message 3.
// Frames with a bad MIC get no answer and are not counted.
int Station::answerKeys(const Bytes& pmk, bool installKeys) {
  int answered = 0;
  host_.collect();
  while (framesSeen_ < host_.frames.size()) {
    // A copy, because sendEapol below may add to host_.frames while ap still points into this
    // frame.
    Bytes f = host_.frames[framesSeen_++];
    if (f.size() < 14 || f[12] != 0x88 || f[13] != 0x8E) continue;
    EapolKey k;
    if (!ParseEapolKey(f.data() + 14, f.size() - 14, &k)) continue;
    int version = k.info & kKeyInfoVersionMask;
    bool rsn = k.descriptor == kDescriptorRsn;
    uint8_t type = k.keyLength == 32 || (!(k.info & kKeyInfoPairwise) && k.keyLength == 32) ? 1 : 5;
    const uint8_t* ap = f.data() + 6;
    // The MIC covers the 4-byte EAPOL header and the body it announces, not Ethernet padding: a
    // length field of 95 gives 99 bytes.
    size_t eapolLength = 4 + size_t(f[16] << 8 | f[17]);
    EapolKey answer;
    answer.eapolVersion = k.eapolVersion;
    answer.descriptor = k.descriptor;
    answer.replay = k.replay;
    if ((k.info & kKeyInfoPairwise) && !(k.info & kKeyInfoMic)) {  // message 1
      Bytes snonce = RandomBytes(32);
      if (cckm_) {
        plat::airauth::MacAddress aa, spa;
        std::copy(ap, ap + 6, aa.begin());
        std::copy(kMac, kMac + 6, spa.begin());
        auto base = plat::airauth::CckmDeriveBaseKey(pmk, aa, spa, snonce, {k.nonce.data(), 32});
        krk_.assign(base.krk.begin(), base.krk.end());
        btk_.assign(base.btk.begin(), base.btk.end());
        // The handshake is request number 1 under the BTK; takeCckmResponse derives later PTKs
        // from the same BTK with the number in the response.
        ptk_ = ptkOf(plat::airauth::CckmPtk(btk_, 1, aa, k.keyLength == 32 ? 64 : 48));
      } else {
        ptk_ = DerivePtk(pmk.data(), ap, kMac, k.nonce.data(), snonce.data(), k.keyLength == 32 ? 32 : 16);
      }
      answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic);
      std::copy(snonce.begin(), snonce.end(), answer.nonce.begin());
      // Message 2 has to repeat the element of the association request, which the access point
      // compares.
      answer.data = stationElement();
    } else if (k.info & kKeyInfoPairwise) {  // message 3
      if (!CheckEapolKeyMic(ptk_.kck.data(), f.data() + 14, eapolLength)) continue;
      if (rsn) {
        Bytes data = decryptKeyData(version, ptk_, k);
        // Walks the key data for the group key: 0xDD, length, OUI and type, two bytes of key index
        // and padding, then the key from i + 8. A length of 22 gives a 16-byte key. Padding of
        // 0xDD and 0 fails the length test and is stepped over.
        for (size_t i = 0; i + 2 <= data.size(); i += 2 + data[i + 1])
          if (data[i] == 0xDD && data[i + 1] >= 6 && data[i + 5] == 1)
            gtk_.assign(data.begin() + long(i + 8), data.begin() + long(i + 2 + data[i + 1]));
      }
      answer.info = uint16_t(version | kKeyInfoPairwise | kKeyInfoMic | (rsn ? kKeyInfoSecure : 0));
    } else {  // group message 1
      if (!CheckEapolKeyMic(ptk_.kck.data(), f.data() + 14, eapolLength)) continue;
      Bytes data = decryptKeyData(version, ptk_, k);
      if (rsn) {
        for (size_t i = 0; i + 2 <= data.size(); i += 2 + data[i + 1])
          if (data[i] == 0xDD && data[i + 1] >= 6 && data[i + 5] == 1)
            gtk_.assign(data.begin() + long(i + 8), data.begin() + long(i + 2 + data[i + 1]));
      } else {
        // WPA sends the bare group key, with no element around it.
        gtk_ = data;
      }
      answer.info = uint16_t(version | kKeyInfoMic | kKeyInfoSecure | (k.info & 0x30));
    }
    Bytes eapol = BuildEapolKey(answer);
    SignEapolKey(ptk_.kck.data(), &eapol);
    // The answer goes out before the keys it confirms are installed.
    sendEapol(eapol);
    ++answered;
    if (!installKeys) continue;
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if ((k.info & kKeyInfoPairwise) && (k.info & kKeyInfoMic)) {
      installKey(ap, 0, uint8_t(ptk_.tk.size() == 32 ? 1 : 5), installed(ptk_.tk));
      if (rsn && !gtk_.empty()) installKey(broadcast, 1, uint8_t(gtk_.size() == 32 ? 1 : 5), installed(gtk_));
      if (cckm_) installKey(ap, 0, 7, krk_);  // the radio proves the KRK when it roams
    } else if (!(k.info & kKeyInfoPairwise)) {
      // WPA names the group key's slot in info bits 4 and 5, so 0x20 means slot 2.
      uint16_t slot = rsn ? 1 : uint16_t((k.info >> 4) & 3);
      installKey(broadcast, slot, uint8_t(gtk_.size() == 32 ? 1 : 5), installed(gtk_));
    }
    (void)type;
  }
  return answered;
}

// Plays the station's side of a CCKM roam: checks the access point's response, derives the new PTK
// and installs both keys. Needs btk_ from an earlier answerKeys with CCKM on, and apElement must
// not be empty.
bool Station::takeCckmResponse(const Bytes& apElement) {
  Bytes body;
  Mac aa{};
  for (auto& p : traps(DOT11_OID_REASSOCIATE))
    if (plat::LoadLe16(p.data.data() + ASSOC_TRAP_KIND) == 5) {
      body.assign(p.data.begin() + ASSOC_TRAP_BODY, p.data.end());
      std::memcpy(aa.data(), p.data.data() + ASSOC_TRAP_PEER, 6);
    }
  if (body.size() < 6) {
    ADD_FAILURE() << "no reassociation response";
    return false;
  }
  // The elements start after the capability, status and association ID, 6 bytes.
  auto element = plat::airauth::CckmFindElement({body.data() + 6, body.size() - 6});
  if (element.size() < sizeof(plat::airauth::CckmResponseHeader)) {
    ADD_FAILURE() << "no CCKM element in the reassociation response";
    return false;
  }
  plat::airauth::CckmResponseHeader h;
  std::memcpy(&h, element.data(), sizeof h);
  size_t keyLength = plat::LoadLe16(h.keyLength);
  // Both lengths must agree with the key's: a 16-byte group key needs an element length of 44.
  if (element.size() != sizeof h + keyLength || h.length != 28 + keyLength) {
    ADD_FAILURE() << "the CCKM element's lengths do not agree";
    return false;
  }
  uint32_t rn = plat::LoadLe32(h.rn);
  plat::airauth::MacAddress aaAddress;
  std::copy(aa.begin(), aa.end(), aaAddress.begin());
  bool tkip = keyLength == 32;
  Ptk ptk = ptkOf(plat::airauth::CckmPtk(btk_, rn, aaAddress, tkip ? 64 : 48));
  // MIC_AP under the new KCK, as the station checks it.
  Bytes covered(kMac, kMac + 6);
  covered.insert(covered.end(), apElement.begin(), apElement.end());
  covered.insert(covered.end(), h.rn, h.rn + 4);
  covered.push_back(h.unicastKeyId);
  covered.push_back(h.multicastKeyId);
  covered.insert(covered.end(), h.rsc, h.rsc + 8);
  covered.insert(covered.end(), h.keyLength, h.keyLength + 2);
  // The MIC covers the group key as sent, still encrypted, so decryption waits until the check has
  // passed.
  covered.insert(covered.end(), element.begin() + sizeof h, element.end());
  uint8_t mic[EVP_MAX_MD_SIZE];
  unsigned micLength = 0;
  HMAC(apElement[0] == 48 ? EVP_sha1() : EVP_md5(), ptk.kck.data(), 16, covered.data(), covered.size(), mic,
       &micLength);
  if (std::memcmp(mic, h.mic, 8) != 0) {
    ADD_FAILURE() << "MIC_AP does not match";
    return false;
  }
  Bytes gtk(element.begin() + sizeof h, element.end());
  Bytes rc4Key(h.rn, h.rn + 4);
  rc4Key.insert(rc4Key.end(), ptk.kek.begin(), ptk.kek.end());
  Rc4(rc4Key.data(), rc4Key.size(), 256, gtk.data(), gtk.size());
  // The stored keys change only after the MIC matches; a rejected response leaves the old ones.
  ptk_ = ptk;
  gtk_ = gtk;
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  installKey(aa.data(), 0, uint8_t(tkip ? 1 : 5), installed(ptk_.tk));
  installKey(broadcast, h.multicastKeyId, uint8_t(tkip ? 1 : 5), installed(gtk_));
  return true;
}

// Returns every EAP packet still held, oldest first, without touching framesSeen_. The EAPOL
// length cuts off any Ethernet padding.
std::vector<Bytes> Station::eapPackets() {
  host_.collect();
  std::vector<Bytes> out;
  for (auto& f : host_.frames)
    if (f.size() >= 18 && f[12] == 0x88 && f[13] == 0x8E && f[15] == kEapolEap) {
      size_t n = size_t(f[16] << 8 | f[17]);
      out.emplace_back(f.begin() + 18, f.begin() + 18 + long(n));
    }
  return out;
}

void Station::sendEap(const Bytes& packet, bool start) {
  Bytes eapol = {2, start ? kEapolStart : kEapolEap, uint8_t(packet.size() >> 8), uint8_t(packet.size())};
  eapol.insert(eapol.end(), packet.begin(), packet.end());
  sendEapol(eapol);
}

bool Station::dataRoundTrip() {
  Mac ap = bssid();
  Bytes f(ap.begin(), ap.end());
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  f.insert(f.end(), kMac, kMac + 6);
  KV_GCC_FALSE_POSITIVE_END
  f.insert(f.end(), {0x08, 0x00});
  static uint8_t serial = 0;
  ++serial;
  // The serial fills the payload from byte 14 to 59, so a late echo of an earlier call does not
  // pass for this one.
  f.resize(60, serial);
  size_t before = host_.frames.size();
  if (!host_.sendFrame(f)) return false;
  host_.collect();
  for (size_t i = before; i < host_.frames.size(); ++i) {
    const Bytes& r = host_.frames[i];
    if (r.size() == f.size() && std::equal(r.begin(), r.begin() + 6, kMac) && r[20] == serial) return true;
  }
  return false;
}

// ---- Fixture ----

void AirFixture::SetUp() {
  device_ = std::make_unique<kvtest::TempDevice>();
  kvtest::UseClock(kvtest::ClockMode::Virtual);
}

// Detaches the card before destroying it, and drops the air last. A test may call this and then
// start again in one body; station_ was built on the old card, so it must not be used in between.
void AirFixture::TearDown() {
  if (card_) card_->Detach();
  card_.reset();
  air_.reset();
}

void AirFixture::start(const AirState& state, bool follows) {
  if (follows) {
    // The temporary stream closes at the end of this statement, so the description is complete
    // before SimAir is built.
    std::ofstream(DescriptionPath()) << FormatDescription(state);
    air_ = std::make_shared<SimAir>();
  } else {
    air_ = std::make_shared<SimAir>(state);
  }
  card_ = std::make_unique<plat::card::RadioCard>(air_);
  card_->Attach(&bus_);
  station_ = std::make_unique<Station>(*card_, bus_);
  station_->boot();
}

// Moves the clock on by advanceMs, a step and not a point in time. The air runs before the card,
// and collecting comes last, so what the air does at the new time can reach the host in one call.
void AirFixture::serviceAt(ULONGLONG advanceMs) {
  plat::clock::Advance(advanceMs);
  air_->Service();
  card_->Service();
  station_->collect();
}

}  // namespace airtest
