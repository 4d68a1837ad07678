// The radio's firmware side: the management protocol (get, set, error, trap), the MIB with
// the values it takes and answers, association and scanning through the air, data frames,
// and the periodic statistics report.
#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "card_internal.h"
#include "plat/air_cckm.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "plat/kernel.h"
#include "plat/time.h"

namespace plat::card {
namespace {

// The radio's rate table (500 kbit/s units, bit 7 basic): 1, 2, 5.5, 11 basic, then OFDM.
constexpr uint8_t kRates[] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr uint32_t kRateCount = sizeof kRates;
constexpr uint32_t kBandCapability = 3;  // 2.4 GHz and 5 GHz
constexpr char kVersionText[] = "2.13.25.0";
// What the radio hears without an access point.
constexpr int kNoiseFloorDbm = -95;

struct Country {
  char code[3];
  int last24;   // last 2.4-GHz channel
  bool upper5;  // channels 149-165
};
constexpr Country kCountries[] = {
    {{'U', 'S', ' '}, 11, true},  {{'C', 'A', ' '}, 11, true},  {{'G', 'B', ' '}, 13, false},
    {{'D', 'E', ' '}, 13, false}, {{'F', 'R', ' '}, 13, false}, {{'J', 'P', ' '}, 14, false},
};

const Country* findCountry(const uint8_t code[4]) {
  for (const Country& c : kCountries)
    if (std::memcmp(c.code, code, 3) == 0) return &c;
  return nullptr;
}

// Channel centres (MHz) of a country within the bands of `band` (bit 1 2.4 GHz, bit 2 5 GHz).
std::vector<uint16_t> channelsOf(const Country& c, uint32_t band) {
  std::vector<uint16_t> out;
  if (band & 1)
    for (int ch = 1; ch <= c.last24; ++ch) out.push_back(uint16_t(ch == 14 ? 2484 : 2407 + 5 * ch));
  if (band & 2) {
    for (int ch = 36; ch <= 64; ch += 4) out.push_back(uint16_t(5000 + 5 * ch));
    for (int ch = 100; ch <= 140; ch += 4) out.push_back(uint16_t(5000 + 5 * ch));
    if (c.upper5)
      for (int ch = 149; ch <= 165; ch += 4) out.push_back(uint16_t(5000 + 5 * ch));
  }
  return out;
}

bool zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

std::vector<uint8_t> word(uint32_t v) {
  std::vector<uint8_t> out(4);
  StoreLe32(out.data(), v);
  return out;
}

// Rate bits of a network (bits of kRates): 2.4 GHz networks carry every rate, 5 GHz only OFDM.
uint16_t rateBits(const AirBss& b) { return b.mhz >= 4000 ? 0x0FF0 : 0x0FFF; }

// The weakest signal (dBm) the radio receives each rate of kRates at.
constexpr int kRateSensitivityDbm[kRateCount] = {-91, -88, -85, -82, -82, -81, -79, -77, -74, -70, -66, -65};
// The signal above a rate's sensitivity from which every frame is acknowledged at once, and
// the share of retries (per mille) each decibel below it adds, up to the most there can be.
constexpr int kCleanMarginDb = 4;
constexpr uint32_t kRetryPerDb = 50;
constexpr uint32_t kMostRetries = 900;
// Beacons go at the network's slowest rate: from this far above its sensitivity every beacon
// is heard; each decibel below loses this share (per mille), up to the most there can be
// (the link itself ends only when the access point is no longer heard).
constexpr int kBeaconMarginDb = 10;
constexpr uint32_t kBeaconMissPerDb = 100;
constexpr uint32_t kMostBeaconsMissed = 900;
// Beacons the radio misses in a row before it takes the access point for lost.
constexpr uint32_t kBeaconsMissedBeforeLoss = 8;
// A time unit of 802.11, in microseconds: beacon periods are counted in it.
constexpr uint64_t kTimeUnitUs = 1024;

uint8_t rateValue(int index) { return uint8_t(kRates[index] & 0x7F); }

// The rates an access point announces in its rate elements (bits of kRates); a network whose
// beacon names none is taken to have every rate of its band.
uint16_t apRateBits(const AirBss& b) {
  uint16_t bits = 0;
  for (size_t i = 0; i + 2 <= b.ies.size() && i + 2 + b.ies[i + 1] <= b.ies.size(); i += 2 + b.ies[i + 1]) {
    if (b.ies[i] != 1 && b.ies[i] != 50) continue;
    for (size_t k = 0; k < b.ies[i + 1]; ++k)
      for (uint32_t r = 0; r < kRateCount; ++r)
        if (rateValue(int(r)) == (b.ies[i + 2 + k] & 0x7F)) bits = uint16_t(bits | 1u << r);
  }
  return bits ? bits : rateBits(b);
}

// The access point's slowest rate (an index of kRates).
int slowestRate(uint16_t bits) {
  int slowest = -1;
  for (int r = 0; r < int(kRateCount); ++r)
    if ((bits & 1u << r) && (slowest < 0 || rateValue(r) < rateValue(slowest))) slowest = r;
  return slowest;
}

// The rate the radio sends at on the network joined (an index of kRates; -1 without one):
// the rate the host fixed when the access point has it; otherwise the fastest rate of the
// access point that the signal carries, or its slowest when the signal carries none.
int currentRateIndex(const RadioCard::State& s) {
  if (!s.joined) return -1;
  const uint16_t bits = s.joinedRateBits ? s.joinedRateBits : apRateBits(*s.joined);
  const uint32_t fixed = s.fixedRateIndex;
  if (fixed < kRateCount && (bits & 1u << fixed)) return int(fixed);
  auto& chosen = s.chosenRate;
  if (chosen.index >= 0 && chosen.bits == bits && chosen.rssi == s.joined->rssi) return chosen.index;
  int best = -1;
  for (int r = 0; r < int(kRateCount); ++r)
    if ((bits & 1u << r) && s.joined->rssi >= kRateSensitivityDbm[r] && (best < 0 || rateValue(r) > rateValue(best)))
      best = r;
  chosen = {bits, s.joined->rssi, best >= 0 ? best : slowestRate(bits)};
  return chosen.index;
}

// That rate in 500 kbit/s units; 0 without a link.
uint32_t currentRate(const RadioCard::State& s) {
  const int index = currentRateIndex(s);
  return index < 0 ? 0 : rateValue(index);
}

// The share of something (per mille) lost at `marginDb` above what it needs.
uint32_t lossPerMille(int marginDb, int cleanDb, uint32_t perDb, uint32_t most) {
  if (marginDb >= cleanDb) return 0;
  return std::min<uint32_t>(most, uint32_t(cleanDb - marginDb) * perDb);
}

std::vector<uint8_t> bssRecord(const AirBss& b) {
  size_t ieLength = std::min<size_t>(b.ies.size(), DOT11_BSS_LIST_ENTRY_MAX - DOT11_BSS_RECORD_FIXED);
  std::vector<uint8_t> r(DOT11_BSS_RECORD_FIXED + ieLength, 0);
  std::memcpy(r.data() + BSS_REC_BSSID, b.bssid, 6);
  r[BSS_REC_RSSI] = uint8_t(b.rssi);
  size_t ssidLength = std::min<size_t>(b.ssid.size(), 32);
  r[BSS_REC_SSID_LENGTH] = uint8_t(ssidLength);
  std::memcpy(r.data() + BSS_REC_SSID, b.ssid.data(), ssidLength);
  StoreLe16(r.data() + BSS_REC_FREQUENCY, b.mhz);
  r[BSS_REC_ATIM] = 0;
  StoreLe16(r.data() + BSS_REC_BEACON, b.beaconPeriod);
  StoreLe16(r.data() + BSS_REC_CAPABILITY, b.capability);
  uint16_t bits = rateBits(b);
  // The first eight rates travel in the supported-rates element, the rest in the extended one.
  StoreLe16(r.data() + BSS_REC_RATES, uint16_t(bits & 0x00FF));
  StoreLe16(r.data() + BSS_REC_BASIC_RATES, uint16_t(b.mhz >= 4000 ? 0x0150 : 0x000F));
  StoreLe16(r.data() + BSS_REC_EXT_RATES, uint16_t(bits & 0x0F00));
  StoreLe16(r.data() + BSS_REC_IE_LENGTH, uint16_t(ieLength));
  if (ieLength) std::memcpy(r.data() + DOT11_BSS_RECORD_FIXED, b.ies.data(), ieLength);
  return r;
}

// Values a set of a plain u32 OID takes: [min, max], or a mask of allowed bits.
struct WordRule {
  uint32_t oid;
  uint32_t min, max;
  bool mask;
  bool gettable;
  uint32_t initial;
};
constexpr WordRule kWords[] = {
    {DOT11_OID_VERSION_SELECT, 0, 0, false, false, 0},
    {DOT11_OID_BSS_TYPE, 1, 2, false, false, 1},
    {DOT11_OID_BEACON_PERIOD, 1, 65535, false, false, 100},
    {DOT11_OID_ATIM_WINDOW, 0, 65535, false, false, 0},
    {DOT11_OID_PRIVACY_INVOKED, 0, 3, false, false, 0},
    {DOT11_OID_EXCLUDE_UNENCRYPTED, 0, 1, false, false, 0},
    {DOT11_OID_DEFAULT_KEY_ID, 0, 3, false, false, 0},
    {DOT11_OID_MIXED_CELL, 0, 1, false, false, 0},
    {DOT11_OID_PRIVACY_FLAG, 0, 1, false, false, 0},
    {DOT11_OID_RTS_THRESHOLD, 0, 2347, false, false, 2347},
    {DOT11_OID_FRAG_THRESHOLD, 256, 2346, false, false, 2346},
    {DOT11_OID_SHORT_RETRY_LIMIT, 1, 255, false, false, 7},
    {DOT11_OID_LONG_RETRY_LIMIT, 1, 255, false, false, 4},
    {DOT11_OID_MEDIA_FREE, 0, 30, false, false, 0},
    {DOT11_OID_DWELL_PARAM, 5, 40, false, false, 30},
    {DOT11_OID_POWER_MODE, 0, 2, false, false, 0},
    {DOT11_OID_BAND_PREFERENCE, 0, 2, false, false, 0},
    {DOT11_OID_MEDIA_STREAM_MODE, 0, 1, false, false, 0},
    {DOT11_OID_FAST_ROAM, 0, 1, false, false, 0},
    {DOT11_OID_ANTENNA_DIVERSITY, 0, 2, false, false, 0},
    {DOT11_OID_PREAMBLE, 0, 2, false, false, 2},
    {DOT11_OID_TX_POWER, 0, 127, false, false, 127},
    {DOT11_OID_NONERP_PROTECTION, 0, 1, false, false, 0},
    {DOT11_OID_SHORT_SLOT, 0, 1, false, false, 1},
    {DOT11_OID_CONFIG_PROFILE, 0, 6, false, false, 1},
    {DOT11_OID_NONERP_RTS_THRESHOLD, 0, 0xFFFFFFFF, false, false, 0xFFFFFFFE},
    {DOT11_OID_TX_POWER_PLUS, 0, 1, false, false, 0},
    {DOT11_OID_AUTH_ALGORITHMS, 0, 0x5, true, false, 0x1},
    {DOT11_OID_NITRO, 0, 5000, false, false, 0},
    {DOT11_OID_QOS_DISABLE, 0, 1, false, false, 0},
    {DOT11_OID_80211D_MODE, 0, 2, false, false, 1},
    {DOT11_OID_WWR_MODE, 0, 3, false, false, 3},
    {DOT11_OID_REGULATORY_MODE, 0, 3, false, true, 0},
    {DOT11_OID_OPTION_BITS_A, 0, 0xF, true, false, 0},
    {DOT11_OID_OPTION_BITS_B, 0, 0x7, true, false, 0},
    {DOT11_OID_RADIO_DISABLE, 0, 1, false, true, 0},
    {DOT11_OID_DATA_RATE_INDEX, 0, kRateCount - 1, false, false, 0xFFFFFFFF},
    {DOT11_OID_BAND, 1, 3, false, false, 3},
};

const WordRule* wordRule(uint32_t oid) {
  for (const WordRule& w : kWords)
    if (w.oid == oid) return &w;
  return nullptr;
}

bool wordAllowed(const WordRule& w, uint32_t v) {
  if (w.oid == DOT11_OID_DATA_RATE_INDEX && v == 0xFFFFFFFF) return true;  // automatic rate
  if (w.mask) return (v & ~w.max) == 0;
  return v >= w.min && v <= w.max;
}

// A station key record: type, length and the bytes past the key.
bool staKeyValid(const uint8_t* k) {
  uint8_t type = k[10], length = k[11];
  uint8_t base = type & ~0x20;
  if ((type & 0x20) && base != 1 && base != 5) return false;
  if (length > 32 || !zero(k + 12 + length, 32 - length)) return false;
  if (length == 0) return true;
  switch (base) {
    case 0:
      return length == 5 || length == 13;
    case 1:
      return length == 32 || (type & 0x20 && length == 16);
    case 5:
      return length == 16;
    case 7:
      return true;
    case 8:
      return length == 16;
    default:
      return false;
  }
}

}  // namespace

void RadioCard::State::resetMib() {
  stored.clear();
  fixedRateIndex = 0xFFFFFFFF;
  std::memcpy(mac, permanentMac, 6);
  radioDisabled = false;
  radioSwitch = 0;
  bssType = 1;
  ssid.clear();
  ssidSet = false;
  associationPending = false;
  rejoinDue = ~0ull;
  std::memset(bssidTarget, 0, 6);
  std::memset(mandatoryBssid, 0, 6);
  authAlgorithm = 1;
  privacyInvoked = 0;
  const uint8_t us[4] = {'U', 'S', ' ', 0};
  std::memcpy(country, us, 4);
  band = 3;
  channelKhz = 2437000;
  scanList.clear();
  bssCursor = 0;
  keys = StationKeys{};
  scanFrequencies.clear();
  reportNumber = 0;
  multicastSent = multicastReceived = 0;
  reassociations = 0;
  associations = missedBeacons = 0;
  txSingle = txRetried = txMultipleRetried = ackFailures = txFailed = rxDropped = 0;
  retryCarry = multipleRetryCarry = beaconMissCarry = 0;
  beaconsCountedTo = plat::clock::NowMs();
  beaconRemainderUs = 0;
  std::fill(std::begin(counterValues), std::end(counterValues), 0);
}

// ---- Output ----

namespace {

std::vector<uint8_t> message(uint8_t op, uint32_t oid, const uint8_t tag[2], const std::vector<uint8_t>& data) {
  std::vector<uint8_t> m(sizeof(MgmtHeader) + data.size());
  m[0] = MGMT_VERSION;
  m[1] = op;
  StoreBe32(m.data() + 2, oid);
  m[6] = tag[0];
  m[7] = tag[1];
  StoreBe32(m.data() + 8, uint32_t(data.size()));
  std::copy(data.begin(), data.end(), m.begin() + sizeof(MgmtHeader));
  return m;
}

}  // namespace

static void queueReply(RadioCard::State& s, std::vector<uint8_t> m, uint32_t oid) {
  if (m[1] == MGMT_OP_ERROR)
    ++s.counters.errors;
  else
    ++s.counters.replies;
  auto& f = s.replyFault;
  if (f.armed && (f.oid == ~0u || f.oid == oid)) {
    f.armed = false;
    switch (f.fault) {
      case ReplyFault::Drop:
        return;
      case ReplyFault::Delay:
        s.delayed.push_back({plat::clock::NowMs() + f.delayMs, std::move(m)});
        if (s.timerWake) SetEvent(s.timerWake);
        return;
      case ReplyFault::Corrupt:
        m[0] = MGMT_VERSION + 1;
        break;
    }
  }
  s.mgmtOut.push_back(std::move(m));
}

void RadioCard::State::queueTrap(uint32_t oid, std::vector<uint8_t> data) {
  const uint8_t none[2] = {0, 0};
  ++counters.traps;
  mgmtOut.push_back(message(MGMT_OP_TRAP, oid, none, data));
}

// ---- Association ----

namespace {

std::vector<uint8_t> linkTrap(const RadioCard::State& s, const AirBss* b) {
  std::vector<uint8_t> d(DOT11_LINK_TRAP_FIXED, 0);
  if (b) {
    StoreLe32(d.data() + LINK_TRAP_RATE, currentRate(s));
    StoreLe32(d.data() + 4, b->mhz);
    StoreLe32(d.data() + 20, 1);  // word 5: association identifier
    StoreLe32(d.data() + 24, uint32_t(int32_t(b->rssi)));
    StoreLe32(d.data() + 28, uint32_t(int32_t(b->noise)));  // word 7: noise floor
    StoreLe32(d.data() + LINK_TRAP_FLAGS, 0);
    StoreLe32(d.data() + LINK_TRAP_NETWORK_TIME, s.networkTimeNow());
    auto r = bssRecord(*b);
    d.insert(d.end(), r.begin(), r.end());
  } else {
    StoreLe32(d.data() + 4, s.channelKhz / 1000);
  }
  return d;
}

std::vector<uint8_t> peerTrap(const uint8_t peer[6], uint16_t reason) {
  std::vector<uint8_t> d(20, 0);
  std::memcpy(d.data(), peer, 6);
  StoreLe16(d.data() + ASSOC_TRAP_STATUS, reason);
  return d;
}

std::vector<uint8_t> assocTrap(const uint8_t peer[6], uint16_t kind, uint16_t status,
                               const std::vector<uint8_t>& body) {
  std::vector<uint8_t> d(ASSOC_TRAP_BODY, 0);
  std::memcpy(d.data(), peer, 6);
  StoreLe16(d.data() + ASSOC_TRAP_KIND, kind);
  StoreLe16(d.data() + ASSOC_TRAP_STATUS, status);
  StoreLe16(d.data() + ASSOC_TRAP_BODY_LENGTH, uint16_t(body.size()));
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  d.insert(d.end(), body.begin(), body.end());
  return d;
  KV_GCC_FALSE_POSITIVE_END
}

std::vector<uint8_t> ratesIe() {
  std::vector<uint8_t> ie = {1, 8};
  ie.insert(ie.end(), kRates, kRates + 8);
  ie.push_back(50);
  ie.push_back(kRateCount - 8);
  ie.insert(ie.end(), kRates + 8, kRates + kRateCount);
  return ie;
}

}  // namespace

// The radio forgets the keys of a network it leaves (the default WEP keys stay).
static void dropSessionKeys(RadioCard::State& s) {
  if (!s.keys.pairwise && std::none_of(s.keys.group.begin(), s.keys.group.end(), [](auto& k) { return k.has_value(); }))
    return;
  s.keys.pairwise.reset();
  for (auto& g : s.keys.group) g.reset();
  s.keysChanged();
}

// Reason 4: the access point is no longer heard (gone, out of range, its link dropped), which
// the radio learns from the beacons it missed.
static void leave(RadioCard::State& s, uint16_t reason) {
  if (!s.joined) return;
  s.countBeacons();
  if (reason == 4) s.missedBeacons += kBeaconsMissedBeforeLoss;
  AirBss was = *s.joined;
  s.joined.reset();
  s.air->Leave(was.bssid, s.mac);
  dropSessionKeys(s);
  s.queueTrap(DOT11_OID_DISASSOCIATE, peerTrap(was.bssid, reason));
  s.queueTrap(DOT11_OID_LINK_STATE, linkTrap(s, nullptr));
}

static std::vector<uint16_t> allowedChannels(RadioCard::State& s) {
  const Country* c = findCountry(s.country);
  return c ? channelsOf(*c, s.band) : std::vector<uint16_t>{};
}

// The security element of an association request: the network's own element (RSN for
// WPA2, WPA for WPA) with the pairwise cipher the host chose and the key management of the
// authentication mode; empty for the modes without one.
static std::vector<uint8_t> securityElement(const RadioCard::State& s, const AirBss& b) {
  bool rsn = s.authAlgorithm == 8 || s.authAlgorithm == 9 || s.authAlgorithm == 21;
  bool wpa = s.authAlgorithm == 4 || s.authAlgorithm == 5 || s.authAlgorithm == 20;
  if (!rsn && !wpa) return {};
  const uint8_t rsnOui[3] = {0x00, 0x0F, 0xAC}, wpaOui[3] = {0x00, 0x50, 0xF2};
  const uint8_t* oui = rsn ? rsnOui : wpaOui;
  // The group cipher is the network's: find its element.
  uint8_t group = s.privacyInvoked == 3 ? 4 : 2;
  for (size_t i = 0; i + 2 <= b.ies.size() && i + 2 + b.ies[i + 1] <= b.ies.size(); i += 2 + b.ies[i + 1]) {
    const uint8_t* e = b.ies.data() + i + 2;
    uint8_t n = b.ies[i + 1];
    if (rsn && b.ies[i] == 48 && n >= 8) group = e[5];
    if (wpa && b.ies[i] == 221 && n >= 12 && std::memcmp(e, wpaOui, 3) == 0 && e[3] == 1) group = e[9];
  }
  uint8_t pairwise = s.privacyInvoked == 3 ? 4 : 2;
  uint8_t akm = (s.authAlgorithm == 5 || s.authAlgorithm == 9) ? 2 : 1;
  // CCKM (modes 20 and 21) names its own key management suite, 00-40-96-00.
  const bool cckm = s.authAlgorithm == 20 || s.authAlgorithm == 21;
  const uint8_t cckmOui[3] = {0x00, 0x40, 0x96};
  std::vector<uint8_t> body;
  if (wpa) body = {0x00, 0x50, 0xF2, 0x01};
  body.insert(body.end(), {0x01, 0x00});
  body.insert(body.end(), oui, oui + 3);
  body.push_back(group);
  body.insert(body.end(), {0x01, 0x00});
  body.insert(body.end(), oui, oui + 3);
  body.push_back(pairwise);
  body.insert(body.end(), {0x01, 0x00});
  body.insert(body.end(), cckm ? cckmOui : oui, (cckm ? cckmOui : oui) + 3);
  body.push_back(cckm ? 0 : akm);
  if (rsn) body.insert(body.end(), {0x00, 0x00});
  std::vector<uint8_t> ie = {uint8_t(rsn ? 48 : 221), uint8_t(body.size())};
  ie.insert(ie.end(), body.begin(), body.end());
  return ie;
}

// The air time from an SSID to the start of its association when the host sends nothing more.
constexpr ULONGLONG kAssociationStartMs = 20;

// After the access point sent the station away or its link was lost, the radio looks for its
// network again this soon; while it has an SSID and no access point took it, this often.
constexpr ULONGLONG kRejoinAfterLossMs = 100;
constexpr ULONGLONG kRejoinIntervalMs = 1000;
constexpr uint16_t kReason8021xFailed = 23;

// Below this signal the radio looks for a stronger access point of its network.
constexpr int kRoamThresholdDbm = -75;
// How much stronger another access point must be before the radio moves.
constexpr int kRoamMarginDb = 6;

// Joins the network `pick` (moving from the current one when reassociating).
static void join(RadioCard::State& s, const AirBss& pick, bool reassociation) {
  s.countBeacons();  // those of the access point left behind
  JoinRequest request;
  std::memcpy(request.bssid, pick.bssid, 6);
  std::memcpy(request.station, s.mac, 6);
  request.algorithm = s.authAlgorithm;
  request.reassociation = reassociation;
  request.elements = {0, uint8_t(pick.ssid.size())};
  request.elements.insert(request.elements.end(), pick.ssid.begin(), pick.ssid.end());
  auto rates = ratesIe();
  request.elements.insert(request.elements.end(), rates.begin(), rates.end());
  auto security = securityElement(s, pick);
  request.elements.insert(request.elements.end(), security.begin(), security.end());
  std::optional<AirBss> was = s.joined;
  // CCKM (authentication modes 20 and 21): a reassociation within the network proves the
  // KRK with the CCKM element and the next rekey number; the access point answers with the
  // new keys in its response.
  bool cckm = (s.authAlgorithm == 20 || s.authAlgorithm == 21) && reassociation && was && s.krk.size() == 16;
  if (cckm) {
    plat::airauth::MacAddress spa, aa;
    std::memcpy(spa.data(), s.mac, 6);
    std::memcpy(aa.data(), pick.bssid, 6);
    uint64_t timestamp = plat::clock::NowMs() * 1000;  // the access point's timer, microseconds
    auto element = plat::airauth::CckmBuildRequestElement(
        s.authAlgorithm == 21 ? plat::airauth::CCKM_KM_RSN : plat::airauth::CCKM_KM_WPA, s.krk, spa, aa, security,
        timestamp, ++s.cckmRn);
    request.elements.insert(request.elements.end(), element.begin(), element.end());
  }
  std::vector<uint8_t> responseElements;
  request.responseElements = &responseElements;
  if (reassociation && was) {
    s.joined.reset();
    s.air->Leave(was->bssid, s.mac);
    dropSessionKeys(s);
  }
  uint16_t status = s.air->Join(request);
  s.queueTrap(DOT11_OID_AUTHENTICATE, peerTrap(pick.bssid, status));
  // Request body: capabilities, listen interval (and the current access point when
  // reassociating), then the elements.
  std::vector<uint8_t> body = {0x01, 0x00, 0x0A, 0x00};
  if (reassociation && was) body.insert(body.end(), was->bssid, was->bssid + 6);
  body.insert(body.end(), request.elements.begin(), request.elements.end());
  uint32_t oid = reassociation && was ? DOT11_OID_REASSOCIATE : DOT11_OID_ASSOCIATE;
  s.queueTrap(oid, assocTrap(pick.bssid, 3, 0, body));
  std::vector<uint8_t> response = {0x01, 0x00, uint8_t(status), uint8_t(status >> 8), 0x01, 0xC0};
  response.insert(response.end(), rates.begin(), rates.end());
  response.insert(response.end(), responseElements.begin(), responseElements.end());
  s.queueTrap(oid, assocTrap(pick.bssid, 5, status, response));
  if (status != 0) {
    if (was && reassociation) s.queueTrap(DOT11_OID_LINK_STATE, linkTrap(s, nullptr));
    return;
  }
  if (reassociation && was) ++s.reassociations;
  ++s.associations;
  s.joined = pick;
  s.joinedRateBits = apRateBits(*s.joined);
  s.beaconsCountedTo = plat::clock::NowMs();
  s.beaconRemainderUs = 0;
  s.queueTrap(DOT11_OID_LINK_STATE, linkTrap(s, &*s.joined));
  // With 802.11d on, the radio reports the country it learned from the network.
  auto d = s.stored.find(DOT11_OID_80211D_MODE);
  if (d == s.stored.end() || LoadLe32(d->second.data()) != 0) {
    uint8_t code[4] = {s.country[0], s.country[1], s.country[2], 0};
    if (pick.country[0]) std::memcpy(code, pick.country, 3);
    s.queueTrap(DOT11_OID_COUNTRY_REPORT, std::vector<uint8_t>(code, code + 4));
  }
  s.air->LinkUp(s.mac);
}

// Looks for the network the host asked for and joins, roams or leaves as needed.
void RadioCard::State::reassess() {
  RadioCard::State& s = *this;
  s.associationPending = false;
  s.rejoinDue = ~0ull;
  if (s.radioDisabled || s.radioSwitch || s.bssType != 1 || !s.ssidSet) {
    leave(s, 8);
    return;
  }
  auto channels = allowedChannels(s);
  std::vector<AirBss> fitting;
  auto heard = s.air->Scan(channels);
  for (const AirBss& b : heard) {
    if (!s.ssid.empty() && (b.ssid.size() != s.ssid.size() || std::memcmp(b.ssid.data(), s.ssid.data(), s.ssid.size())))
      continue;
    if (!zero(s.bssidTarget, 6) && std::memcmp(b.bssid, s.bssidTarget, 6)) continue;
    if (!zero(s.mandatoryBssid, 6) && std::memcmp(b.bssid, s.mandatoryBssid, 6)) continue;
    if (bool(b.capability & 0x10) != (s.privacyInvoked != 0)) continue;
    if (std::find(channels.begin(), channels.end(), b.mhz) == channels.end()) continue;
    fitting.push_back(b);
  }
  // The strongest first; equal signals keep the order the air heard them in.
  std::stable_sort(fitting.begin(), fitting.end(), [](const AirBss& a, const AirBss& b) { return a.rssi > b.rssi; });
  if (s.joined) {
    auto current = std::find_if(fitting.begin(), fitting.end(),
                                [&](const AirBss& b) { return std::memcmp(b.bssid, s.joined->bssid, 6) == 0; });
    if (current != fitting.end()) {
      s.countBeacons();  // up to now at the signal heard so far
      s.joined->rssi = current->rssi;
      s.joined->noise = current->noise;
      const AirBss& best = fitting.front();
      bool sameNetwork = best.ssid == s.joined->ssid;
      if (current->rssi >= kRoamThresholdDbm || best.rssi < current->rssi + kRoamMarginDb || !sameNetwork) return;
      join(s, best, true);  // the signal fell: roam to the stronger access point of the network
      return;
    }
    // The host asked for another network (the station leaves), or the access point is gone.
    bool stillHeard = std::any_of(heard.begin(), heard.end(),
                                  [&](const AirBss& b) { return std::memcmp(b.bssid, s.joined->bssid, 6) == 0; });
    leave(s, stillHeard ? 3 : 4);
  }
  if (!fitting.empty()) join(s, fitting.front(), false);
  // Not taken (nothing fitting heard, or the access point refused): the radio keeps trying.
  if (!s.joined) s.planRejoin(kRejoinIntervalMs);
}

void RadioCard::State::planRejoin(ULONGLONG inMs) {
  rejoinDue = plat::clock::NowMs() + inMs;
  pokeTimer();
}

void RadioCard::State::startAssociation() {
  reassess();
  deliver();
}

void RadioCard::State::linkLost() {
  leave(*this, 4);
  planRejoin(kRejoinAfterLossMs);
}

void RadioCard::State::keysChanged() {
  if (air) air->SetKeys(mac, keys);
}

void RadioCard::State::countryReport(const uint8_t code[4]) {
  queueTrap(DOT11_OID_COUNTRY_REPORT, std::vector<uint8_t>(code, code + 4));
}

// ---- Gets and sets ----

static bool getValue(RadioCard::State& s, uint32_t oid, const std::vector<uint8_t>& request,
                     std::vector<uint8_t>* out) {
  if (const WordRule* w = wordRule(oid)) {
    if (!w->gettable) return false;
    if (oid == DOT11_OID_RADIO_DISABLE) {
      *out = word(s.radioDisabled ? 1 : 0);
    } else {
      auto it = s.stored.find(oid);
      *out = it != s.stored.end() ? it->second : word(w->initial);
    }
    return true;
  }
  if (oid >= DOT11_OID_DEFAULT_KEY && oid < DOT11_OID_DEFAULT_KEY + 4) return false;
  switch (oid) {
    case DOT11_OID_MAC_ADDRESS:
      out->assign(s.mac, s.mac + 6);
      return true;
    case DOT11_OID_LINK_STATE:
      *out = word(currentRate(s));
      return true;
    case DOT11_OID_VERSION_TEXT:
      out->assign(kVersionText, kVersionText + sizeof kVersionText);
      return true;
    case DOT11_OID_RADIO_SWITCH:
      *out = word(s.radioSwitch);
      return true;
    case DOT11_OID_DEVICE_VALUE_15:
      *out = word(0x00000003);
      return true;
    case DOT11_OID_RAW_TUNNEL:
      *out = request;  // the tunnel answers what it was sent
      return true;
    case DOT11_OID_BSSID:
      out->assign(6, 0);
      if (s.joined) std::memcpy(out->data(), s.joined->bssid, 6);
      return true;
    case DOT11_OID_ASSOCIATION_STATE:
      *out = word(s.joined ? 5 : (s.radioDisabled || s.radioSwitch) ? 4 : 1);
      return true;
    case DOT11_OID_PRIVACY_LIST: {
      auto it = s.stored.find(DOT11_OID_PRIVACY_ENTRY);
      *out = it != s.stored.end() ? it->second : std::vector<uint8_t>{};
      return true;
    }
    case DOT11_OID_SUPPORTED_RATES:
      out->assign(kRates, kRates + kRateCount);
      return true;
    case DOT11_OID_PHY_READING:
      *out = word(uint32_t(int32_t(s.joined ? s.joined->rssi : kNoiseFloorDbm)));
      return true;
    case DOT11_OID_BAND_CAPABILITY:
      *out = word(kBandCapability);
      return true;
    case DOT11_OID_RADIO_COUNTER_1:
    case DOT11_OID_RADIO_COUNTER_2:
    case DOT11_OID_RADIO_COUNTER_3: {
      s.counterValues[0] = s.counters.framesSent;
      s.counterValues[1] = s.counters.framesReceived;
      s.counterValues[2] = s.counters.framesDropped;
      *out = word(s.counterValues[oid - DOT11_OID_RADIO_COUNTER_1]);
      return true;
    }
    case DOT11_OID_BSS_RECORD: {
      if (request.size() < 6) return false;
      const AirBss* b = nullptr;
      if (s.joined && std::memcmp(s.joined->bssid, request.data(), 6) == 0) b = &*s.joined;
      for (const AirBss& x : s.scanList)
        if (!b && std::memcmp(x.bssid, request.data(), 6) == 0) b = &x;
      if (!b) return false;
      auto r = bssRecord(*b);
      out->assign(r.begin(), r.begin() + DOT11_BSS_RECORD_QUERY_SIZE);
      return true;
    }
    case DOT11_OID_BSS_LIST:
      out->clear();
      if (s.bssCursor < s.scanList.size()) *out = bssRecord(s.scanList[s.bssCursor++]);
      return true;
    case DOT11_OID_COUNTRY_LIST:
      for (const Country& c : kCountries) {
        out->insert(out->end(), c.code, c.code + 3);
        out->push_back(0);
      }
      return true;
    case DOT11_OID_COUNTRY_CODE: {
      out->assign(DOT11_REGULATORY_BLOCK_SIZE, 0);
      std::memcpy(out->data(), s.country, 4);
      const Country* c = findCountry(s.country);
      auto channels = c ? channelsOf(*c, s.band) : std::vector<uint16_t>{};
      for (size_t i = 0; i < channels.size() && i < 64; ++i) {
        StoreLe16(out->data() + 4 + 4 * i, channels[i]);
        StoreLe16(out->data() + 6 + 4 * i, channels[i] < 4000 ? 20 : 17);  // dBm allowed
      }
      return true;
    }
    default:
      return false;
  }
}

// The channels a scan listens on: those of the country and band, narrowed to the host's
// scan-frequency list when it gave one.
static std::vector<uint16_t> scanChannels(RadioCard::State& s) {
  auto channels = allowedChannels(s);
  if (s.scanFrequencies.empty()) return channels;
  std::vector<uint16_t> out;
  for (uint16_t mhz : channels)
    if (std::find(s.scanFrequencies.begin(), s.scanFrequencies.end(), mhz) != s.scanFrequencies.end())
      out.push_back(mhz);
  return out;
}

// A station key record (type, length, material) into the radio's key cache: a pairwise key
// for a peer, a group key for the broadcast address; length 0 removes. PMKIDs, KRKs and the
// derived keys are not keys of the data path.
static void installKey(RadioCard::State& s, const uint8_t* k) {
  uint8_t type = k[10], length = k[11];
  if (type == 7) {
    // CCKM's key request key: the radio proves it in its reassociation requests. A new one
    // starts the rekey numbers again (the first association used 1).
    if (length == 0) OPENSSL_cleanse(s.krk.data(), s.krk.size());
    s.krk.assign(k + 12, k + 12 + length);
    s.cckmRn = 1;
    return;
  }
  if (type != 0 && type != 1 && type != 5) return;
  InstalledKey key;
  key.type = type;
  std::memcpy(key.peer, k, 6);
  key.slot = uint16_t(LoadLe16(k + 8) & 3);
  key.material.assign(k + 12, k + 12 + length);
  bool group = std::all_of(k, k + 6, [](uint8_t b) { return b == 0xFF; });
  std::optional<InstalledKey>& slot = group ? s.keys.group[key.slot] : s.keys.pairwise;
  if (length == 0)
    slot.reset();
  else
    slot = std::move(key);
  s.keysChanged();
}

static bool setValue(RadioCard::State& s, uint32_t oid, const std::vector<uint8_t>& d) {
  const uint8_t* p = d.data();
  const size_t n = d.size();
  if (const WordRule* w = wordRule(oid)) {
    if (n != 4 || !wordAllowed(*w, LoadLe32(p))) return false;
    uint32_t v = LoadLe32(p);
    if (oid == DOT11_OID_BAND && (v & ~kBandCapability)) return false;
    s.stored[oid] = d;
    switch (oid) {
      case DOT11_OID_RADIO_DISABLE:
        s.radioDisabled = v != 0;
        if (s.radioDisabled) leave(s, 8);
        break;
      case DOT11_OID_BSS_TYPE:
        s.bssType = v;
        if (v != 1) leave(s, 3);
        break;
      case DOT11_OID_PRIVACY_INVOKED:
        s.privacyInvoked = v;
        break;
      case DOT11_OID_BAND:
        s.band = v;
        break;
      case DOT11_OID_DEFAULT_KEY_ID:
        s.keys.wepIndex = v;
        s.keysChanged();
        break;
      case DOT11_OID_POWER_MODE:
        s.pokeTimer();
        break;
      default:
        break;
    }
    return true;
  }
  if (oid >= DOT11_OID_DEFAULT_KEY && oid < DOT11_OID_DEFAULT_KEY + 4) {
    if (n != DOT11_DEFAULT_KEY_RECORD_SIZE || p[0] != 0) return false;
    if (p[1] != 0 && p[1] != 5 && p[1] != 13) return false;
    if (!zero(p + 2 + p[1], 18 - p[1])) return false;
    s.stored[oid] = d;
    s.keys.wep[oid - DOT11_OID_DEFAULT_KEY].assign(p + 2, p + 2 + p[1]);
    s.keysChanged();
    return true;
  }
  switch (oid) {
    case DOT11_OID_MAC_ADDRESS:
      if (n != 6 || (p[0] & 1) || zero(p, 6)) return false;
      std::memcpy(s.mac, p, 6);
      break;
    case DOT11_OID_RAW_TUNNEL:
      break;
    case DOT11_OID_BSSID:
      if (n != 6) return false;
      std::memcpy(s.bssidTarget, p, 6);
      s.stored[oid] = d;
      if (s.joined && !zero(p, 6) && std::memcmp(p, s.joined->bssid, 6)) s.reassess();
      return true;
    case DOT11_OID_MANDATORY_BSSID:
      if (n != 6) return false;
      std::memcpy(s.mandatoryBssid, p, 6);
      s.stored[oid] = d;
      if (s.joined && !zero(p, 6) && std::memcmp(p, s.joined->bssid, 6)) s.reassess();
      return true;
    case DOT11_OID_SSID:
      if (n != DOT11_SSID_RECORD_SIZE || p[0] > 32 || !zero(p + 1 + p[0], 35 - p[0])) return false;
      s.stored[oid] = d;
      s.ssid.assign(p + 1, p + 1 + p[0]);
      s.ssidSet = true;
      // An SSID starts a new association, also to the network the radio is with: the host
      // has reported the link down and waits for it to come up again. The association runs
      // after the host's next request, or after the air time of a join when none comes.
      leave(s, 3);
      s.associationPending = true;
      s.associationDue = plat::clock::NowMs() + kAssociationStartMs;
      s.pokeTimer();
      return true;
    case DOT11_OID_STA_KEY:
      if (n != DOT11_STA_KEY_RECORD_SIZE || !staKeyValid(p)) return false;
      installKey(s, p);
      break;
    case DOT11_OID_STA_KEY_RSC:
      if (n != DOT11_STA_KEY_RSC_RECORD_SIZE || !staKeyValid(p) || std::memcmp(p, p + 44, 6)) return false;
      installKey(s, p);
      break;
    case DOT11_OID_AUTH_MODE: {
      static const uint8_t algorithms[] = {1, 2, 4, 5, 6, 8, 9, 20, 21};
      if (n != 4 || std::find(std::begin(algorithms), std::end(algorithms), p[0]) == std::end(algorithms) || p[1] > 1 ||
          p[2] || p[3])
        return false;
      s.authAlgorithm = p[0];
      break;
    }
    case DOT11_OID_SCAN_FREQUENCIES: {
      if (n != DOT11_SCAN_FREQUENCIES_SIZE) return false;
      uint32_t c24 = LoadLe32(p), c5 = LoadLe32(p + 4);
      if (c24 + c5 > DOT11_SCAN_FREQUENCIES_MAX) return false;
      uint32_t seen24 = 0, seen5 = 0;
      for (uint32_t i = 0; i < DOT11_SCAN_FREQUENCIES_MAX; ++i) {
        uint32_t f = LoadLe32(p + 8 + 4 * i);
        if (i >= c24 + c5) {
          if (f != 0) return false;
        } else if (f >= 2401 && f <= 3999) {
          ++seen24;
        } else if (f >= 4001 && f <= 5999) {
          ++seen5;
        } else {
          return false;
        }
      }
      if (seen24 != c24 || seen5 != c5) return false;
      s.scanFrequencies.clear();
      for (uint32_t i = 0; i < c24 + c5; ++i) s.scanFrequencies.push_back(uint16_t(LoadLe32(p + 8 + 4 * i)));
      break;
    }
    case DOT11_OID_CHANNEL_FREQUENCY: {
      if (n != 4) return false;
      uint32_t khz = LoadLe32(p);
      auto channels = allowedChannels(s);
      if (khz % 1000 || std::find(channels.begin(), channels.end(), khz / 1000) == channels.end()) return false;
      s.channelKhz = khz;
      break;
    }
    case DOT11_OID_PRIVACY_ENTRY: {
      if (n != DOT11_ROGUE_RECORD_SIZE) return false;
      auto& list = s.stored[DOT11_OID_PRIVACY_ENTRY];
      if (list.size() < 192) list.insert(list.end(), d.begin(), d.end());
      return true;
    }
    case DOT11_OID_ROGUE_REPORT:
      if (n != DOT11_ROGUE_RECORD_SIZE || zero(p, 6) || LoadLe16(p + 8) < 2 || LoadLe16(p + 8) > 4) return false;
      break;
    case DOT11_OID_ROGUE_RESET:
      if (n != DOT11_ROGUE_RECORD_SIZE || LoadLe16(p + 8) != 0) return false;
      break;
    case DOT11_OID_ROAM_START:
    case DOT11_OID_ROAM_STOP:
      if (n != 8) return false;
      break;
    case DOT11_OID_SCAN:
      if (n != 2 || LoadLe16(p) != 0xFFFF) return false;
      if (!s.radioDisabled && !s.radioSwitch) {
        auto channels = scanChannels(s);
        s.scanList = channels.empty() ? std::vector<AirBss>{} : s.air->Scan(channels);
      }
      s.bssCursor = 0;
      break;
    case DOT11_OID_BSS_LIST:
      if (n != DOT11_BSS_LIST_REWIND_SIZE || !zero(p, n)) return false;
      s.bssCursor = 0;
      return true;
    case DOT11_OID_COUNTRY_CODE: {
      if (n != 4) return false;
      uint8_t code[4];
      std::memcpy(code, p, 4);
      if (zero(code, 4)) {
        const uint8_t us[4] = {'U', 'S', ' ', 0};
        std::memcpy(code, us, 4);
      } else if (!findCountry(code) || code[3] != 0) {
        return false;
      }
      std::memcpy(s.country, code, 4);
      auto channels = allowedChannels(s);
      if (std::find(channels.begin(), channels.end(), s.channelKhz / 1000) == channels.end() && !channels.empty())
        s.channelKhz = channels.front() * 1000u;
      std::vector<uint8_t> info(8, 0);
      std::memcpy(info.data(), code, 4);
      StoreLe16(info.data() + 4, uint16_t(channels.size()));
      StoreLe16(info.data() + 6, 20);
      s.queueTrap(DOT11_OID_REGULATORY_INFO, info);
      break;
    }
    default:
      return false;
  }
  s.stored[oid] = d;
  return true;
}

void RadioCard::State::handleMessage(const uint8_t* m, size_t length) {
  // An association the previous request started begins once this request is answered.
  const bool associationWaits = associationPending;
  holdDelivery = true;
  answer(m, length);
  holdDelivery = false;
  if (associationWaits && associationPending) reassess();
}

void RadioCard::State::answer(const uint8_t* m, size_t length) {
  ++counters.requests;
  static const uint8_t noTag[2] = {0, 0};
  if (length < sizeof(MgmtHeader)) {
    lastError = "management message shorter than its header";
    queueReply(*this, message(MGMT_OP_ERROR, 0, noTag, {}), 0);
    return;
  }
  uint32_t oid = LoadBe32(m + 2);
  const uint8_t* tag = m + 6;
  uint32_t declared = LoadBe32(m + 8);
  std::vector<uint8_t> data(m + sizeof(MgmtHeader), m + length);
  uint8_t op = m[1];
  if (m[0] != MGMT_VERSION || declared != data.size() || (op != MGMT_OP_GET && op != MGMT_OP_SET)) {
    lastError = "malformed management message for OID " + std::to_string(oid);
    queueReply(*this, message(MGMT_OP_ERROR, oid, tag, data), oid);
    return;
  }
  if (received.size() == kReceivedRequestsKept) received.pop_front();
  received.push_back({op, oid, data});
  if (op == MGMT_OP_GET) {
    std::vector<uint8_t> answer;
    if (getValue(*this, oid, data, &answer))
      queueReply(*this, message(MGMT_OP_GET, oid, tag, answer), oid);
    else
      queueReply(*this, message(MGMT_OP_ERROR, oid, tag, data), oid);
    return;
  }
  // The reply goes out before the traps the set causes (an association, a report).
  size_t mark = mgmtOut.size();
  bool ok = refused.count(oid) == 0 && setValue(*this, oid, data);
  if (ok && oid == DOT11_OID_DATA_RATE_INDEX) fixedRateIndex = LoadLe32(data.data());
  if (setLog.size() >= kSetLogLimit) setLog.pop_front();
  setLog.push_back({oid, data, ok});
  std::vector<std::vector<uint8_t>> caused(std::make_move_iterator(mgmtOut.begin() + mark),
                                           std::make_move_iterator(mgmtOut.end()));
  mgmtOut.erase(mgmtOut.begin() + mark, mgmtOut.end());
  queueReply(*this, message(ok ? MGMT_OP_SET : MGMT_OP_ERROR, oid, tag, data), oid);
  for (auto& m : caused) mgmtOut.push_back(std::move(m));
}

// ---- Data frames ----

void RadioCard::State::handleFrame(const uint8_t* frame, size_t length) {
  if (length < 14 || length > 1514) {
    ++counters.ringErrors;
    lastError = "data frame of " + std::to_string(length) + " bytes";
    return;
  }
  if (!joined) {
    ++counters.framesDropped;
    ++txFailed;
    return;
  }
  ++counters.framesSent;
  if (frame[0] & 1) {
    ++multicastSent;
    ++txSingle;  // a group frame is sent once and never acknowledged
  } else {
    // A frame to one station waits for its acknowledgement: the closer the signal is to what
    // the rate needs, the more often the first attempt (and the second) goes unanswered and
    // the radio sends it again.
    const int margin = joined->rssi - kRateSensitivityDbm[currentRateIndex(*this)];
    const uint32_t share = lossPerMille(margin, kCleanMarginDb, kRetryPerDb, kMostRetries);
    retryCarry += share;
    if (retryCarry < 1000) {
      ++txSingle;
    } else {
      retryCarry -= 1000;
      ++txRetried;
      ++ackFailures;
      multipleRetryCarry += share;
      if (multipleRetryCarry >= 1000) {
        multipleRetryCarry -= 1000;
        ++txMultipleRetried;
        ++ackFailures;
      }
    }
  }
  air->Transmit(frame, length);
}

bool RadioCard::State::takesFromAir(const std::vector<uint8_t>& frame) {
  if (boot != BootState::Running || !joined || frame.size() < 14 || frame.size() > 1514) {
    ++counters.framesDropped;
    ++rxDropped;
    return false;
  }
  if (frame[0] & 1) ++multicastReceived;
  return true;
}

void RadioCard::State::queueFromAir(std::vector<uint8_t> frame) {
  dataAfter.push_back(mgmtDelivered + mgmtOut.size());
  dataOut.push_back(std::move(frame));
}

void RadioCard::State::frameFromAir(std::vector<uint8_t> frame) {
  if (!takesFromAir(frame)) return;
  queueFromAir(std::move(frame));
  deliver();
}

std::vector<std::vector<uint8_t>> RadioCard::State::takeSpareFrames(size_t n) {
  std::vector<std::vector<uint8_t>> out;
  out.reserve(n);
  for (; n && !spareFrames.empty(); --n) {
    out.push_back(std::move(spareFrames.back()));
    spareFrames.pop_back();
  }
  return out;
}

void RadioCard::State::burstFromAir(std::vector<std::vector<uint8_t>>& frames) {
  for (auto& frame : frames)
    if (takesFromAir(frame)) queueFromAir(std::move(frame));
  deliver();
}

// ---- Events of the air ----

void RadioCard::State::switchRadio(bool off) {
  radioSwitch = off ? 1 : 0;
  queueTrap(DOT11_OID_RADIO_OFF, word(radioSwitch));
  reassess();
}

void RadioCard::State::deauthenticate(uint16_t reason) {
  if (!joined) return;
  countBeacons();
  AirBss was = *joined;
  joined.reset();
  air->Leave(was.bssid, mac);
  dropSessionKeys(*this);
  queueTrap(DOT11_OID_DEAUTHENTICATE, peerTrap(was.bssid, reason));
  queueTrap(DOT11_OID_LINK_STATE, linkTrap(*this, nullptr));
  // The radio associates again by itself; not after a failed 802.1X authentication (23),
  // which the same credentials would only fail again: the host decides what comes next.
  if (reason != kReason8021xFailed) planRejoin(kRejoinAfterLossMs);
}

void RadioCard::State::micFailure(bool groupKey) {
  if (!joined) return;
  std::vector<uint8_t> d(MIC_TRAP_SIZE, 0);
  std::memcpy(d.data() + MIC_TRAP_PEER, joined->bssid, 6);
  d[MIC_TRAP_KEY_KIND] = groupKey ? 1 : 0;
  queueTrap(DOT11_OID_MIC_FAILURE, std::move(d));
}

void RadioCard::State::pmkidCandidates(const std::vector<std::pair<std::array<uint8_t, 6>, bool>>& candidates) {
  std::vector<uint8_t> d(4, 0);
  StoreLe16(d.data(), uint16_t(candidates.size() * 7));
  for (auto& [address, preauth] : candidates) {
    d.insert(d.end(), address.begin(), address.end());
    d.push_back(preauth ? 1 : 0);
  }
  queueTrap(DOT11_OID_PMKID_CANDIDATES, std::move(d));
}

void RadioCard::State::reassociate() {
  if (!joined) return;
  // Reassociation request body: capabilities, listen interval, current access point, elements.
  std::vector<uint8_t> body = {0x01, 0x00, 0x0A, 0x00};
  body.insert(body.end(), joined->bssid, joined->bssid + 6);
  body.push_back(0);
  body.push_back(uint8_t(joined->ssid.size()));
  body.insert(body.end(), joined->ssid.begin(), joined->ssid.end());
  auto rates = ratesIe();
  body.insert(body.end(), rates.begin(), rates.end());
  queueTrap(DOT11_OID_REASSOCIATE, assocTrap(joined->bssid, 3, 0, body));
  ++reassociations;
  ++associations;
  queueTrap(DOT11_OID_LINK_STATE, linkTrap(*this, &*joined));
}

// ---- Statistics ----

uint32_t RadioCard::State::networkTimeNow() const {
  if (networkTime == 0) return 0;
  return networkTime + uint32_t((plat::clock::NowMs() - networkTimeAtMs) / 1000);
}

void RadioCard::State::countBeacons() {
  const ULONGLONG now = plat::clock::NowMs();
  const ULONGLONG since = beaconsCountedTo;
  beaconsCountedTo = now;
  if (!joined || now <= since) return;
  const uint64_t period = uint64_t(std::max<uint16_t>(joined->beaconPeriod, 1)) * kTimeUnitUs;
  beaconRemainderUs += (now - since) * 1000;
  const uint64_t due = beaconRemainderUs / period;
  beaconRemainderUs %= period;
  const int slowest = slowestRate(apRateBits(*joined));
  const int margin = joined->rssi - kRateSensitivityDbm[slowest];
  const uint64_t lost = due * lossPerMille(margin, kBeaconMarginDb, kBeaconMissPerDb, kMostBeaconsMissed) + beaconMissCarry;
  missedBeacons += uint32_t(lost / 1000);
  beaconMissCarry = uint32_t(lost % 1000);
}

void RadioCard::State::statisticsReport() {
  countBeacons();
  std::vector<uint8_t> d(DOT11_STATISTICS_TRAP_SIZE, 0);
  // The signal and noise the radio hears from its access point; with none, the noise floor.
  StoreLe32(d.data() + STATS_WORD, uint32_t(int32_t(joined ? joined->rssi : kNoiseFloorDbm)));
  StoreLe32(d.data() + STATS_NOISE, uint32_t(int32_t(joined ? joined->noise : kNoiseFloorDbm)));
  StoreLe32(d.data() + STATS_REPORT_NUMBER, ++reportNumber);
  StoreLe32(d.data() + STATS_NETWORK_TIME, joined ? networkTimeNow() : 0);
  StoreLe32(d.data() + STATS_TX_FRAGMENTS, counters.framesSent);
  StoreLe32(d.data() + STATS_RX_FRAGMENTS, counters.framesReceived);
  StoreLe32(d.data() + STATS_RX_NO_BUFFER, rxDropped);
  StoreLe32(d.data() + STATS_MULTICAST_TX, multicastSent);
  StoreLe32(d.data() + STATS_MULTICAST_RX, multicastReceived);
  StoreLe32(d.data() + STATS_FAILED, txFailed);
  StoreLe32(d.data() + STATS_RATE, currentRate(*this));
  StoreLe32(d.data() + STATS_MISSED_BEACONS, missedBeacons);
  StoreLe32(d.data() + STATS_TX_SINGLE, txSingle);
  StoreLe32(d.data() + STATS_TX_RETRIED, txRetried);
  StoreLe32(d.data() + STATS_RETRY, txRetried);
  StoreLe32(d.data() + STATS_MULTIPLE_RETRY, txMultipleRetried);
  StoreLe32(d.data() + STATS_ACK_FAILURE, ackFailures);
  StoreLe32(d.data() + STATS_ASSOCIATIONS, associations);
  StoreLe32(d.data() + STATS_REASSOCIATIONS, reassociations);
  auto power = stored.find(DOT11_OID_TX_POWER);
  const uint32_t quarterDbm = power != stored.end() && power->second.size() >= 4 ? LoadLe32(power->second.data()) : 127;
  StoreLe32(d.data() + STATS_TX_POWER, quarterDbm / 4);
  std::memcpy(d.data() + STATS_COUNTRY, country, 4);
  ++counters.statisticsReports;
  queueTrap(DOT11_OID_STATISTICS_TRAP, std::move(d));
}

}  // namespace plat::card
