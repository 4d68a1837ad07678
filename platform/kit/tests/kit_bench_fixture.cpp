/*
 * Builds in-process rigs that run the kit's port code against a simulated 802.11 network, with a
 * test miniport standing between them. Outgoing frames leave the miniport's send log for the
 * station when the adapter is pumped, and EAPOL frames the station received go back up as miniport
 * receives. Nothing moves by itself: a test thread pumps until its condition holds, and other
 * threads only raise an event count that cuts its wait short. Token requests from the kit are
 * queued to a worker thread, which answers them from a profile. One rig drives a whole
 * authentication, while the other replaces the port with a probe and the access point's EAPOL
 * handling with a catcher, so that only the frame path runs. Teardown first cuts the callbacks
 * that hold raw pointers, then frees what they point to.
 */
#include "kit_bench_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>

#include <sched.h>
#include <sys/resource.h>

#include "plat/ackit_driver.h"
#include "plat/air_crypto.h"
#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "plat/ndis_80211.h"
#include "plat/ndis_host.h"
#include "plat/ndis_oids.h"
#include "plat/radio_hostif.h"
#include "plat/sync.h"

namespace kittest {

using plat::ndis::testmp::Dword;
using plat::ndis::testmp::Reply;
using plat::ndis::testmp::Request;

// ---- AirAdapter ----

AirAdapter::~AirAdapter() { remove(); }

// The request handler and the send hook are installed before Add(), because bringing the adapter
// up can already query OIDs or send frames.
bool AirAdapter::add(const std::u16string& name) {
  mp_ = std::make_shared<plat::ndis::testmp::TestMiniport>(name);
  mp_->SetMacAddress(airtest::Station::kMac);
  mp_->SetRequestHandler([this](const Request& r) { return answer(r); });
  mp_->SetSendHook([this] { poke(); });
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  return mp_->Add(options) == NDIS_STATUS_SUCCESS;
}

// The hook is cleared before the miniport goes, so that a late send does not call poke(). With mp_
// empty nothing happens, which lets the destructor follow an explicit remove().
void AirAdapter::remove() {
  if (mp_) {
    mp_->SetSendHook(nullptr);
    mp_->Remove();
  }
  mp_.reset();
}

uint64_t AirAdapter::events() { return events_.load(std::memory_order_acquire); }

void AirAdapter::poke() {
  {
    // The count changes under eventMu_ although it is atomic. Otherwise the change and its notify
    // could fall between a waiter's test of the count and its going to sleep, and the waiter would
    // sleep out its whole timeout.
    std::lock_guard<std::mutex> lock(eventMu_);
    ++events_;
  }
  eventCv_.notify_all();
}

namespace {
// True when the process may run on one processor only. There a yield hands the processor to
// the kit's thread that is about to answer; with more processors the kit's thread works on
// another one meanwhile, and looking at the count would only burn this one.
bool OnOneProcessor() {
  static const bool one = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
  }();
  return one;
}
}  // namespace

// The caller reads events() before it looks for work and passes that value as seen. An event that
// came in between makes the count differ, so the wait ends at once instead of missing it. On one
// processor up to about 50 microseconds of yielding come before the timed wait and are not taken
// off the timeout.
void AirAdapter::wait(uint64_t seen, std::chrono::microseconds timeout) {
  if (OnOneProcessor()) {
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    do {
      if (events() != seen) return;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < spinUntil);
  }
  std::unique_lock<std::mutex> lock(eventMu_);
  eventCv_.wait_for(lock, timeout, [&] { return events() != seen; });
}

// Clears the logs together with the positions pump() keeps in them; a position left behind would
// make it skip the first new entries. linked_ and bssid_ stay, so a link that is still up is not
// indicated a second time, and the count of disassociations stays too. The caller must not hold
// mu_, which is not recursive.
void AirAdapter::forget() {
  std::lock_guard<std::mutex> lock(mu_);
  station_.forget();
  framesSeen_ = 0;
  messagesSeen_ = 0;
  mp_->ClearLog();
  sent_ = 0;
  keys_.clear();
  radioOids_.clear();
}

std::vector<uint32_t> AirAdapter::keyIndexes() {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_;
}

// Returns the information elements of the newest association message of the given kind, 3 for the
// request and 5 for the response, or nothing when there is none. It takes no lock itself: answer()
// calls it with mu_ already held.
Bytes AirAdapter::associationElements(uint16_t kind) {
  auto& messages = station_.host().messages;
  // The search runs from the newest message back, so after a roam the elements belong to the
  // present association and not to the first one.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    cardtest::Parsed p = cardtest::Parse(*it);
    if (p.op != MGMT_OP_TRAP || (p.oid != DOT11_OID_ASSOCIATE && p.oid != DOT11_OID_REASSOCIATE)) continue;
    if (p.data.size() < ASSOC_TRAP_BODY || plat::LoadLe16(p.data.data() + ASSOC_TRAP_KIND) != kind) continue;
    // Past the fixed fields: capabilities, listen interval (and the current access point of a
    // reassociation) in a request; capabilities, status and association id in a response.
    size_t at = ASSOC_TRAP_BODY + (kind == 5 ? 6 : p.oid == DOT11_OID_REASSOCIATE ? 10 : 4);
    // A message that ends inside its fixed fields has no elements. Without this test the first
    // iterator would lie past the end.
    if (at > p.data.size()) return {};
    return Bytes(p.data.begin() + long(at), p.data.end());
  }
  return {};
}

// The networks of the air as a BSSID list (NDIS_802_11_BSSID_LIST_EX) with their elements.
Bytes AirAdapter::bssidList() {
  // The first four bytes are kept free for the number of entries, which is known only after the
  // loop and written at the end.
  Bytes list(4, 0);
  uint32_t n = 0;
  for (const auto& ap : air_.state().accessPoints) {
    Bytes ies(12, 0);  // timestamp, beacon interval, capabilities
    auto elements = ap.informationElements();
    ies.insert(ies.end(), elements.begin(), elements.end());
    NDIS_WLAN_BSSID_EX e{};
    // The entry is as long as what goes into it: its length word is that size cut to 32 bits,
    // never the other way round.
    const size_t length = (offsetof(NDIS_WLAN_BSSID_EX, IEs) + ies.size() + 3) & ~size_t(3);
    e.Length = ULONG(length);
    std::memcpy(e.MacAddress, ap.bssid.data(), 6);
    e.IELength = ULONG(ies.size());
    Bytes entry(length, 0);
    std::memcpy(entry.data(), &e, offsetof(NDIS_WLAN_BSSID_EX, IEs));
    KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: a length past any vector's size, wrapped
    std::memcpy(entry.data() + offsetof(NDIS_WLAN_BSSID_EX, IEs), ies.data(), ies.size());
    KV_GCC_FALSE_POSITIVE_END
    list.insert(list.end(), entry.begin(), entry.end());
    ++n;
  }
  std::memcpy(list.data(), &n, 4);
  return list;
}

int AirAdapter::disassociations() {
  std::lock_guard<std::mutex> lock(mu_);
  return disassociations_;
}

std::vector<std::pair<uint32_t, Bytes>> AirAdapter::radioOids() {
  std::lock_guard<std::mutex> lock(mu_);
  return radioOids_;
}

// What is listed here must agree with what answer() accepts at the same ccxLevel: level 1 adds
// four CCX OIDs, and level 2 adds the four for fast roaming. The list holds each OID as four
// bytes, lowest byte first.
Bytes AirAdapter::supportedList() const {
  std::vector<uint32_t> oids = {OID_GEN_SUPPORTED_LIST, OID_GEN_MEDIA_CONNECT_STATUS,       OID_802_3_CURRENT_ADDRESS,
                                OID_802_11_BSSID,       OID_802_11_ASSOCIATION_INFORMATION, OID_802_11_BSSID_LIST,
                                OID_802_11_ADD_KEY};
  if (ccxLevel >= 1)
    oids.insert(oids.end(), {kRadioCcxVendorId, kRadioCcxRogueStatus, kRadioCcxMixedCell, kRadioCcxNetworkEap});
  if (ccxLevel >= 2)
    oids.insert(oids.end(), {kRadioCcxFastRoam, kRadioCcxRoamMode, kRadioCcxAddKrk, kRadioCcxRemoveKrk});
  Bytes list;
  for (uint32_t oid : oids)
    list.insert(list.end(), {uint8_t(oid), uint8_t(oid >> 8), uint8_t(oid >> 16), uint8_t(oid >> 24)});
  return list;
}

// Answers the driver's OID requests with mu_ held, so they never see the station in the middle of
// a pump. A break out of the switch is the way to refuse: an unknown OID, a set of a query-only
// OID, a query of a set-only one or a block that is too short all reach the NOT_SUPPORTED at the
// end.
std::optional<Reply> AirAdapter::answer(const Request& r) {
  Reply reply;
  std::lock_guard<std::mutex> lock(mu_);
  // A CCX OID beyond the radio's level is one it does not know.
  const uint32_t level = ccxLevel;
  const bool fastRoaming = r.oid == kRadioCcxFastRoam || r.oid == kRadioCcxRoamMode || r.oid == kRadioCcxAddKrk ||
                           r.oid == kRadioCcxRemoveKrk;
  // The mask ignores the low byte, so the test covers 0xFFEDC100 to 0xFFEDC1FF. Level 0 refuses
  // that whole range, level 1 only the fast roaming OIDs in it, and level 2 none of it.
  if ((r.oid & 0xFFFFFF00u) == 0xFFEDC100u && (level == 0 || (fastRoaming && level < 2))) {
    reply.status = NDIS_STATUS_NOT_SUPPORTED;
    return reply;
  }
  switch (r.oid) {
    case OID_GEN_SUPPORTED_LIST:
      if (r.set) break;
      reply.data = supportedList();
      return reply;
    case kRadioCcxVendorId:
      if (r.set) break;
      reply.data = {0x00, 0x30, 0xB4, 0x00};
      return reply;
    case OID_GEN_MEDIA_CONNECT_STATUS:
      if (r.set) break;
      // NDIS counts the other way round from a boolean here: 0 is connected and 1 is disconnected.
      reply.data = Dword(card_.associated() ? 0 : 1);
      return reply;
    case OID_802_3_CURRENT_ADDRESS:
      if (r.set) break;
      reply.data.assign(airtest::Station::kMac, airtest::Station::kMac + 6);
      return reply;
    case OID_802_11_BSSID: {
      if (r.set) break;
      auto b = station_.bssid();
      reply.data.assign(b.begin(), b.end());
      return reply;
    }
    case OID_802_11_ASSOCIATION_INFORMATION: {
      if (r.set) break;
      // The reply is the fixed structure, then the request's elements, then the response's, with
      // both offsets counted from the start of the reply. With 20 bytes of request elements the
      // response begins at sizeof info + 20.
      Bytes request = associationElements(3), response = associationElements(5);
      NDIS_802_11_ASSOCIATION_INFORMATION info{};
      info.Length = sizeof info;
      info.RequestIELength = ULONG(request.size());
      info.OffsetRequestIEs = sizeof info;
      info.ResponseIELength = ULONG(response.size());
      info.OffsetResponseIEs = ULONG(sizeof info + request.size());
      reply.data.resize(sizeof info);
      std::memcpy(reply.data.data(), &info, sizeof info);
      reply.data.insert(reply.data.end(), request.begin(), request.end());
      reply.data.insert(reply.data.end(), response.begin(), response.end());
      return reply;
    }
    case OID_802_11_BSSID_LIST:
      if (r.set) break;
      reply.data = bssidList();
      return reply;
    case kRadioCcxRogueStatus:
    case kRadioCcxMixedCell:
    case kRadioCcxNetworkEap:
    case kRadioCcxFastRoam:
    case kRadioCcxRoamMode:
      if (!r.set) break;
      // Only recorded, so that a test can read through radioOids() what was set and in which
      // order; the station is not changed.
      radioOids_.push_back({r.oid, r.data});
      return reply;
    case kRadioCcxAddKrk: {
      // u32 length, 0, u32 key length, the address, then the key at 32; the radio's key field
      // holds at most 32 bytes.
      if (!r.set) break;
      radioOids_.push_back({r.oid, r.data});
      // The length word lies at bytes 8 to 11, so it is read only when 12 bytes are there; a
      // shorter block counts as length 0 and is refused below. A 16-byte key needs a block of at
      // least 48 bytes. The request was recorded before these checks, so a refused one shows up in
      // radioOids() as well.
      uint32_t length = r.data.size() >= 12 ? plat::LoadLe32(r.data.data() + 8) : 0;
      if (length == 0 || length > 32 || r.data.size() < 32 + size_t(length)) {
        reply.status = NDIS_STATUS_INVALID_DATA;
        return reply;
      }
      const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      station_.installKey(broadcast, 0, 7, Bytes(r.data.begin() + 32, r.data.begin() + 32 + length));
      return reply;
    }
    case kRadioCcxRemoveKrk: {
      if (!r.set) break;
      radioOids_.push_back({r.oid, r.data});
      const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      // The same address, index and type as in the add case, but with an empty key.
      station_.installKey(broadcast, 0, 7, {});
      return reply;
    }
    case OID_802_11_DISASSOCIATE:
      // As the radio driver does: the radio goes off, and the station leaves its network.
      if (!r.set) break;
      ++disassociations_;
      station_.set(DOT11_OID_RADIO_DISABLE, cardtest::Word(1));
      return reply;
    case OID_802_11_ADD_KEY: {
      // Everything before KeyMaterial must be present, since KeyLength and KeyIndex are read from
      // it. The key itself is checked against the block's size once KeyLength is known.
      if (!r.set || r.data.size() < offsetof(NDIS_802_11_KEY, KeyMaterial)) break;
      if (refuseKeys) {
        reply.status = NDIS_STATUS_INVALID_DATA;
        return reply;
      }
      NDIS_802_11_KEY k;
      // Only the fixed part is copied into the structure. The key material varies in length and is
      // taken straight from the request.
      std::memcpy(&k, r.data.data(), offsetof(NDIS_802_11_KEY, KeyMaterial));
      const uint8_t* material = r.data.data() + offsetof(NDIS_802_11_KEY, KeyMaterial);
      if (r.data.size() < offsetof(NDIS_802_11_KEY, KeyMaterial) + k.KeyLength) break;
      const bool pairwise = k.KeyIndex & 0x40000000u;
      // Recorded after the checks, so keyIndexes() lists accepted keys only, in the order they
      // were set.
      keys_.push_back(k.KeyIndex);
      Bytes key(material, material + k.KeyLength);
      // As a radio driver does: a TKIP key that no authenticator set (bit 28 clear) has its
      // MIC keys swapped, so the radio gets the station's transmit MIC key first.
      if (k.KeyLength == 32 && !(k.KeyIndex & 0x10000000u))
        std::swap_ranges(key.begin() + 16, key.begin() + 24, key.begin() + 24);
      // Bit 30 of the index marks a pairwise key, which goes to index 0; a group key keeps the low
      // byte. So 0x40000000 gives index 0 and 0x00000002 gives index 2. The type follows from the
      // length alone: 1 for 32 bytes, 5 for any other.
      station_.installKey(k.BSSID, uint16_t(pairwise ? 0 : (k.KeyIndex & 0xFF)), uint8_t(k.KeyLength == 32 ? 1 : 5),
                          key);
      std::fill(key.begin(), key.end(), 0);
      return reply;
    }
    default:
      break;
  }
  reply.status = NDIS_STATUS_NOT_SUPPORTED;
  return reply;
}

// One round of the simulation: the air and the card are serviced, new sends go down, new frames
// and link changes go up. Under mu_ the results are only collected, and they are indicated after
// it is released, because an indication can lead the driver to query an OID and answer() takes the
// same mutex. Returns whether anything moved, which tells the caller if waiting makes sense.
bool AirAdapter::pump() {
  std::vector<Bytes> received;
  std::vector<NDIS_STATUS> indications;
  bool moved = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    air_.Service();
    card_.Service();
    auto& host = station_.host();
    // Only sends past the sent_ already handed over are taken, so no frame goes to the station
    // twice.
    const auto sends = mp_->SendsFrom(sent_);
    for (const Bytes& f : sends) host.sendFrame(f);
    sent_ += sends.size();
    host.collect();
    if (messagesSeen_ > host.messages.size()) messagesSeen_ = 0;  // the station forgot its messages
    moved = !sends.empty() || host.messages.size() != messagesSeen_;
    messagesSeen_ = host.messages.size();
    bool linked = card_.associated();
    // Without a link the address is all zero, so bssid_ keeps no old access point while the
    // station is away.
    const auto bssid = linked ? station_.bssid() : plat::air::Mac{};
    // At most one indication arises per round. A link that drops and returns between two rounds
    // goes unnoticed if it comes back to the same access point, and otherwise looks like a roam.
    if (linked != linked_) {
      linked_ = linked;
      indications.push_back(linked ? NDIS_STATUS_MEDIA_CONNECT : NDIS_STATUS_MEDIA_DISCONNECT);
    } else if (linked && bssid != bssid_) {
      indications.push_back(NDIS_STATUS_MEDIA_CONNECT);  // reassociated with another access point
    }
    bssid_ = bssid;
    if (framesSeen_ > host.frames.size()) framesSeen_ = 0;  // the station forgot its frames
    for (; framesSeen_ < host.frames.size(); ++framesSeen_) {
      moved = true;
      const Bytes& f = host.frames[framesSeen_];
      // Offsets 12 and 13 hold the EtherType, and 18 bytes are the Ethernet header of 14 plus the
      // EAPOL header of 4. Other frames count as movement but are not passed up.
      if (f.size() >= 18 && f[12] == 0x88 && f[13] == 0x8E) received.push_back(f);
    }
  }
  // A link that came up carries the frames that follow it; one that went down ends after
  // the frames received before it.
  const bool down = !indications.empty() && indications.back() == NDIS_STATUS_MEDIA_DISCONNECT;
  if (!down)
    for (NDIS_STATUS s : indications) mp_->IndicateStatus(s);
  for (const Bytes& f : received) mp_->IndicateReceive(f);
  if (down)
    for (NDIS_STATUS s : indications) mp_->IndicateStatus(s);
  return moved || !indications.empty();
}

// ---- Service ----

Service* Service::current = nullptr;

// The log callback carries no context, so logSink() finds its object through current. That allows
// only one Service at a time.
Service::Service() {
  current = this;
  thread_ = std::thread([this] { worker(); });
}

Service::~Service() {
  // The kit is shut down while the worker still runs, so a token callback arriving meanwhile still
  // finds its queue and thread. Then the worker is stopped and joined, and current is cleared
  // last.
  shutdown();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  current = nullptr;
}

// Must succeed before open(). The EAP methods and the log sink are set up here, so they are in
// place before a port exists.
int Service::start() {
  AC_INIT_BLOCK init{this, eventCallback, nullptr};
  int r = acInitialize(&init);
  if (r != AC_OK) return r;
  for (auto enable : {acEnable8021x, acEnableRsn, acEnableEapMd5, acEnableEapGtc, acEnableEapTls, acEnableLeap,
                      acEnableEapTtls, acEnableEapPeap, acEnableEapMschapv2, acEnableEapFast, acCcxEnable})
    enable();
  acLogSetCallback(logSink);
  acLogSetLevel(AC_LOG_ERR, 1);
  acLogSetLevel(AC_LOG_WRN, 1);
  return AC_OK;
}

int Service::open(const char* adapter) {
  AC_PORT_PARAMS params{this, portCallback, tokenCallback};
  return acOpenPort(&port_, adapter, &params);
}

int Service::startPsk(const std::string& passphrase, const std::string& ssid) {
  // The key is derived from both the passphrase and the SSID, so ssid must be the name of the
  // network that is joined later; the same passphrase under another name gives another key.
  uint8_t psk[32];
  if (!plat::air::PassphraseToPmk(passphrase, ssid, psk)) return AC_ERR_BAD_ARGUMENT;
  return startPskKey(psk);
}

int Service::startPskKey(const uint8_t psk[32]) {
  AC_CREDENTIAL cred = nullptr;
  int r = acCredCreatePsk(psk, 32, &cred);
  if (r == AC_OK) r = acPortSetCredential(port_, cred);
  // This side's handle is released whether or not the port took the credential. Authentication
  // starts only if both earlier calls succeeded, and otherwise the first error is returned.
  acCredFreePsk(&cred);
  return r == AC_OK ? acPortStartAuth(port_) : r;
}

int Service::start8021x() {
  AC_8021X_PARAMS p;
  // The defaults fill the whole structure first, so only sendStart departs from them.
  acGet8021xDefaults(&p);
  p.sendStart = 1;
  int r = acPortSet8021xParams(port_, &p);
  return r == AC_OK ? acPortStartAuth(port_) : r;
}

void Service::shutdown() {
  // The port is closed before the library is shut down, as it belongs to the library. BenchRig
  // calls this ahead of the destructor, so it can run twice.
  if (port_) acClosePort(&port_);
  acLogSetCallback(nullptr);
  acShutdown();
}

uint32_t Service::state() {
  uint32_t s = 0;
  acPortGetState(port_, &s);
  return s;
}
uint32_t Service::status() {
  uint32_t s = 0;
  acPortGetStatus(port_, &s);
  return s;
}
// Hands out a copy made under the lock, so callers such as statuses() can walk it while callbacks
// go on adding notes.
std::vector<Note> Service::notes() {
  std::lock_guard<std::mutex> lock(mu_);
  return notes_;
}
std::vector<uint32_t> Service::statuses() {
  std::vector<uint32_t> out;
  for (const Note& n : notes())
    if (n.kind == AC_PORT_CHANGE_STATUS) out.push_back(n.status);
  return out;
}
bool Service::sawStatus(uint32_t status) {
  for (uint32_t s : statuses())
    if (s == status) return true;
  return false;
}
std::vector<AC_TOKEN_REQUEST> Service::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}
bool Service::sawRequest(uint32_t type) {
  for (auto& r : requests())
    if (r.type == type) return true;
  return false;
}
std::vector<std::thread::id> Service::callbackThreads() {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

std::vector<std::string> Service::logLines() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

int Service::eventCallback(void* context, uint32_t event) {
  auto* s = static_cast<Service*>(context);
  if (event == AC_EVENT_PORT_CHANGE) ++s->events_;
  return 0;
}

// Takes a snapshot of state, status and link as they are when the callback runs, which can already
// be later than the change it reports. The kit is asked before mu_ is taken, and the note is
// stored before onChange runs, so a thread woken by onChange finds it.
void Service::portCallback(void* context, uint32_t kind) {
  auto* s = static_cast<Service*>(context);
  Note n;
  n.kind = kind;
  acPortGetState(s->port_, &n.state);
  acPortGetStatus(s->port_, &n.status);
  acPortGetLinkState(s->port_, &n.link);
  {
    std::lock_guard<std::mutex> lock(s->mu_);
    s->notes_.push_back(n);
    s->threads_.push_back(std::this_thread::get_id());
  }
  if (s->onChange) s->onChange(kind);
}

// A request goes one of four ways. A cancellation is completed at once; a type in leaveOpen is
// neither deferred nor completed here; a type in neverAnswer is deferred and then left alone; the
// rest are deferred and queued for the worker. All of them are recorded first, so sawRequest()
// also finds those that get no answer.
void Service::tokenCallback(void* context, const AC_TOKEN_REQUEST* request) {
  auto* s = static_cast<Service*>(context);
  {
    std::lock_guard<std::mutex> lock(s->mu_);
    s->requests_.push_back(*request);
    s->threads_.push_back(std::this_thread::get_id());
  }
  if (request->type == AC_TOKEN_CANCELED) {
    acTokenComplete(request->handle);
    return;
  }
  if (s->leaveOpen.count(request->type)) return;
  // Deferring comes before queueing. The other way round the worker could complete the token
  // before it had been deferred.
  acTokenDefer(request->handle);
  if (s->neverAnswer.count(request->type)) return;
  {
    std::lock_guard<std::mutex> lock(s->mu_);
    s->work_.push_back(*request);
  }
  s->cv_.notify_one();
}

void Service::logSink(const char* line) {
  if (!current) return;
  std::lock_guard<std::mutex> lock(current->mu_);
  current->log_.push_back(line);
}

void Service::worker() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // stop_ is looked at before the queue, so requests still waiting at shutdown are dropped
    // unanswered.
    cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
    if (stop_) return;
    AC_TOKEN_REQUEST r = work_.front();
    work_.pop_front();
    // The lock is released while answering, because calls into the kit can lead to callbacks that
    // take mu_. The request was copied out of the queue for that reason.
    lock.unlock();
    answer(r);
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    // Both figures are totals for this thread since it started, so they are stored and not added
    // up. A reader takes the difference of two readings to get the cost of a stretch of work.
    workerSwitches_.store(uint64_t(u.ru_nvcsw + u.ru_nivcsw), std::memory_order_relaxed);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    workerCpuNs_.store(uint64_t(cpu.tv_sec) * 1000000000u + uint64_t(cpu.tv_nsec), std::memory_order_relaxed);
    lock.lock();
  }
}

namespace {
// Makes a credential from a string through the given create function. The length is passed along,
// so the text needs no terminator; the caller owns the handle and frees it with the function of
// the matching kind.
AC_CREDENTIAL text(int (*create)(const char*, uint32_t, AC_CREDENTIAL*), const std::string& s) {
  AC_CREDENTIAL c = nullptr;
  create(s.data(), uint32_t(s.size()), &c);
  return c;
}
// The lengths are compared first, so a name that is only a prefix does not match. The casts keep
// bytes above 127 from reaching tolower() as negative values, for which it is undefined.
bool sameNoCase(const std::string& name, const std::string& want) {
  if (name.size() != want.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(want[i])))
      return false;
  return true;
}
}  // namespace

// Runs on the worker without mu_. Each case may set an answer, and each ends at the
// acTokenComplete() below; where the profile has nothing to offer, as with an empty password or
// method 0, the token is completed with no answer set.
void Service::answer(const AC_TOKEN_REQUEST& r) {
  const Profile& p = profile;
  switch (r.type) {
    case AC_TOKEN_IDENTITY: {
      // Both words zero asks for the outer identity. Otherwise the inner one is given, or the
      // outer one again if the profile has no inner identity.
      AC_CREDENTIAL c = text(acCredCreateIdentity, r.word2 == 0 && r.word5 == 0
                                                       ? p.outerIdentity
                                                       : (p.innerIdentity.empty() ? p.outerIdentity : p.innerIdentity));
      acTokenAnswerIdentity(r.handle, c);
      acCredFreeIdentity(&c);
      break;
    }
    case AC_TOKEN_EAP_METHODS: {
      uint32_t m = r.word2 == 0 ? p.method : p.innerMethod;
      if (m) {
        AC_EAP_METHOD e{0, m};
        acTokenSetEapMethods(r.handle, &e, 1);
      }
      break;
    }
    case AC_TOKEN_PASSWORD:
    case AC_TOKEN_PASSWORD_RETRY:
    case AC_TOKEN_PASSWORD_CHANGE: {
      const std::string& pw = r.type == AC_TOKEN_PASSWORD         ? p.password
                              : r.type == AC_TOKEN_PASSWORD_RETRY ? p.retryPassword
                                                                  : p.newPassword;
      if (!pw.empty()) {
        AC_CREDENTIAL c = text(acCredCreatePassword, pw);
        acTokenAnswerPassword(r.handle, c);
        acCredFreePassword(&c);
      }
      break;
    }
    case AC_TOKEN_SERVER_VERIFY: {
      // Without validateServer the verdict stays 1 and no check is made. With it the certificate
      // status, the reference and the name are tested in turn, each only while the verdict is
      // still nonzero, and a call that fails counts as a no.
      uint32_t verdict = 1;
      if (p.validateServer) {
        if (acTokenGetServerCertStatus(r.handle, &verdict) != AC_OK) verdict = 0;
        if (verdict && !p.serverCertRef.empty() &&
            acTokenMatchServerCert(r.handle, p.serverCertRef.c_str(), &verdict) != AC_OK)
          verdict = 0;
        if (verdict && !p.serverName.empty()) {
          char name[256];
          // Goes in as the size of the buffer and is used afterwards as the length of the name.
          uint32_t n = sizeof name;
          verdict =
              acTokenGetServerCertName(r.handle, name, &n) == AC_OK && sameNoCase(std::string(name, n), p.serverName);
        }
      }
      acTokenSetServerVerified(r.handle, verdict);
      break;
    }
    case AC_TOKEN_USER_CERT: {
      AC_CREDENTIAL c = nullptr;
      if (!p.userCertRef.empty()) acCredCreateCertificate(p.userCertRef.c_str(), 0, &c);
      acTokenAnswerCertificate(r.handle, c);
      acCredFreeCertificate(&c);
      break;
    }
    case AC_TOKEN_EAP_FAST_PAC: {
      uint8_t aid[32];
      uint32_t n = sizeof aid;
      AC_CREDENTIAL c = nullptr;
      if (acTokenGetPacAid(r.handle, aid, &n) == AC_OK) {
        // The stored PACs are looked up by the authority's id. For an unknown id the credential
        // stays null, and the token is answered with that.
        auto it = pacs.find(Bytes(aid, aid + n));
        if (it != pacs.end())
          acCredCreatePac(it->second.first.data(), uint32_t(it->second.first.size()), it->second.second.data(),
                          uint32_t(it->second.second.size()), &c);
      }
      acTokenAnswerPac(r.handle, c);
      acCredFreePac(&c);
      break;
    }
    case AC_TOKEN_EAP_FAST_PAC_TYPES: {
      uint32_t tunnel = AC_EAP_FAST_PAC_TUNNEL;
      // The last argument is the number of types offered: one until the first PAC has been saved,
      // then none, so a later run uses the saved PAC instead of asking for another. Without
      // autoProvision it is 0 from the start.
      acTokenSetPacTypes(r.handle, &tunnel, p.autoProvision && pacSaves == 0 ? 1 : 0);
      break;
    }
    case AC_TOKEN_EAP_FAST_PAC_SAVE: {
      uint8_t aid[32], key[32], opaque[320];
      uint32_t na = sizeof aid, nk = sizeof key, no = sizeof opaque;
      // Each size goes in as the room available and comes back as the length used. A PAC is stored
      // only when all three parts could be read; a new one for the same id replaces the old. The
      // pair holds the key first and the opaque part second, the order in which the lookup case
      // reads them.
      if (acPacGetAid(r.handle, aid, &na) == AC_OK && acPacGetKey(r.handle, key, &nk) == AC_OK &&
          acPacGetOpaque(r.handle, opaque, &no) == AC_OK) {
        pacs[Bytes(aid, aid + na)] = {Bytes(key, key + nk), Bytes(opaque, opaque + no)};
        ++pacSaves;
      }
      break;
    }
    case AC_TOKEN_EAP_TTLS_TUNNEL_METHOD:
      if (p.ttlsMethod) acTokenSetTtlsMethod(r.handle, p.ttlsMethod);
      break;
    case AC_TOKEN_EAP_FAST_PROVISION_MODES: {
      uint32_t mode = p.provisionMode;
      acTokenSetProvisionModes(r.handle, &mode, 1);
      break;
    }
    default:
      break;
  }
  acTokenComplete(r.handle);
}

namespace {
// The rigs' wait: pumps the adapter until cond holds, false after 20 s of real time; a pump
// that moved nothing is followed by a wait for the adapter's next event (at most 1 ms).
bool PumpUntil(AirAdapter& adapter, const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    // The count is taken before pumping, so an event that arrives during the pump or the test of
    // cond makes the wait return at once.
    const uint64_t seen = adapter.events();
    const bool moved = adapter.pump();
    // cond runs after pump() has released its lock, so it may use locked(). It is first tested
    // after one pump, never before.
    if (cond()) return true;
    if (!moved) adapter.wait(seen, std::chrono::milliseconds(1));
  }
  return false;
}
}  // namespace

BenchRig::BenchRig(const plat::air::AirState& air, const Profile& profile)
    : air_(std::make_shared<plat::air::SimAir>(air)), card_(air_), station_(card_, bus_) {
  plat::ndis::testmp::LoadDriver();
  plat::kit::StartKitProtocol();
  card_.Attach(&bus_);
  station_.boot();
  adapter_ = std::make_unique<AirAdapter>(station_, card_, *air_);
  // The adapter comes after the driver, the protocol and the booted station, since adding it makes
  // the driver query that station. WaitIdle() below lets the work this starts settle before the
  // service opens its port.
  adapter_->add();
  // A RADIUS server's answer arrives on its own thread: the driving loop pumps it at once.
  air_->SetServerWake([adapter = adapter_.get()] { adapter->poke(); });
  plat::ndis::WaitIdle();
  service_ = std::make_unique<Service>();
  // Set before the service starts, so no token request can reach the worker while the profile is
  // still empty.
  service_->profile = profile;
  // The driving loop waits for port states and links (an authenticated port, a link that went
  // down), never for a status alone: a status change does not wake it, as waking it then would
  // be a hand-off that finds nothing to do (the port's next frame wakes it).
  service_->onChange = [this](uint32_t kind) {
    if (kind != AC_PORT_CHANGE_STATUS) adapter_->poke();
  };
  // A constructor returns no error, so a failure to start or open shows only here; callers test
  // ready() first.
  ready_ = service_->start() == AC_OK && service_->open() == AC_OK;
}

BenchRig::~BenchRig() {
  // The wake callback holds a raw pointer to the adapter and is cut first. The service is shut
  // down while the adapter still exists, and it is freed before the adapter because its onChange
  // uses adapter_.
  air_->SetServerWake(nullptr);
  service_->shutdown();
  adapter_->remove();
  service_.reset();
  adapter_.reset();
  plat::kit::StopKitProtocol();
  plat::ndis::testmp::UnloadDriver();
  card_.Detach();
}

bool BenchRig::Until(const std::function<bool()>& cond) { return PumpUntil(*adapter_, cond); }

bool BenchRig::Connect(const std::string& ssid, const std::function<void()>& join,
                       const std::function<bool()>& passes) {
  // The station is set up in one locked step, so no pump sees it half configured. join() sets the
  // security first and the SSID follows last, so the station looks for the network with the right
  // settings.
  adapter_->locked([&] {
    join();
    station_.setSsid(ssid);
    return 0;
  });
  // Both must hold: the port reports itself authenticated, and the caller's own test passes with
  // the adapter locked.
  return Until([&] { return service_->state() == AC_PORT_STATE_AUTHENTICATED && adapter_->locked(passes); });
}

bool BenchRig::ConnectAndLeave(const std::string& ssid, uint8_t auth, uint32_t privacy,
                               const std::function<bool()>& passes) {
  const bool connected = Connect(
      ssid,
      [&] {
        station_.setAuth(auth);
        station_.setPrivacy(privacy);
      },
      passes);
  if (!connected) return false;
  Leave();
  return true;
}

bool BenchRig::JoinOpenAndLeave(const std::string& ssid) {
  adapter_->locked([&] {
    station_.setAuth(1);
    station_.setPrivacy(0);
    station_.setSsid(ssid);
    return 0;
  });
  uint32_t link = 0;
  // Waits for the link alone, since this join sets up no authentication to wait for.
  if (!Until([&] { return acPortGetLinkState(service_->port(), &link) == AC_OK && link == AC_PORT_LINK_UP; }))
    return false;
  Leave();
  return true;
}

// Moves the station to a name that the air must not contain, waits until the port itself has seen
// the link go down, and then clears the logs so that the next run counts from zero.
void BenchRig::Leave() {
  adapter_->locked([&] {
    station_.setSsid("ELSEWHERE");
    return 0;
  });
  uint32_t link = 0;
  Until([&] { return acPortGetLinkState(service_->port(), &link) == AC_OK && link == AC_PORT_LINK_DOWN; });
  adapter_->forget();
}

// ---- AirTap ----

void AirTap::Transmit(const uint8_t* frame, size_t length) {
  // An EAPOL frame goes to the catcher in place of the air as long as one is set, so the access
  // point never sees it. Other frames, and all frames when no catcher is set, pass through.
  if (length >= 14 && frame[12] == 0x88 && frame[13] == 0x8E) {
    std::function<void(const uint8_t*, size_t)> catcher;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The function is copied under the lock and called outside it, so the catcher can take other
      // locks or call back into the tap.
      catcher = catcher_;
    }
    if (catcher) {
      catcher(frame, length);
      return;
    }
  }
  air_->Transmit(frame, length);
}

void AirTap::SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A copy is kept for ToStation(), so injected frames enter the station by the same function as
    // those from the air.
    receiver_ = receiver;
  }
  air_->SetReceiver(std::move(receiver));
}

// Delivers a frame as if the access point had sent it. Until a receiver has been set it returns
// false and the frame is dropped.
bool AirTap::ToStation(Bytes frame) {
  std::function<void(std::vector<uint8_t>)> receiver;
  {
    std::lock_guard<std::mutex> lock(mu_);
    receiver = receiver_;
  }
  if (!receiver) return false;
  receiver(std::move(frame));
  return true;
}

void AirTap::SetCatcher(std::function<void(const uint8_t*, size_t)> catcher) {
  std::lock_guard<std::mutex> lock(mu_);
  catcher_ = std::move(catcher);
}

// ---- FrameRig ----

namespace {
// An EAPOL-Key frame of `size` bytes (at least the EAPOL header) from `from` to `to`; the
// key descriptor's bytes stay zero, as only the frame's way is measured.
Bytes EapolFrame(const uint8_t* to, const uint8_t* from, size_t size) {
  // A size below 18 is raised to 18, the two headers, so the writes below stay inside the buffer.
  Bytes f(std::max<size_t>(size, 18), 0);
  std::memcpy(f.data(), to, 6);
  std::memcpy(f.data() + 6, from, 6);
  f[12] = 0x88;
  f[13] = 0x8E;
  f[14] = 2;  // 802.1X-2004
  f[15] = plat::air::kEapolKey;
  // The length field counts what follows the 18 header bytes: 95 for a frame of 113 bytes, 0 for
  // the smallest one.
  plat::StoreBe16(f.data() + 16, uint16_t(f.size() - 18));
  return f;
}
}  // namespace

// The port's stand-in at the end of the kit's protocol: what the binding indicates is queued
// and the thread woken through a kernel event when it was idle (as a port's work is); the
// thread answers each frame with the frame the exchange has for it.
class FrameRig::Probe : public plat::kit::BindingSink {
 public:
  // The event resets itself and starts unsignalled. It holds one signal, so a frame queued just
  // before the thread goes to wait still wakes it.
  Probe() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    // Started in the body and not in the initializer list, because run() uses members declared
    // after thread_.
    thread_ = std::thread([this] { run(); });
  }
  ~Probe() override {
    // stop_ is set before the event, so the woken thread sees it and leaves. The handle is closed
    // only after the join, as the thread waits on it.
    stop_ = true;
    SetEvent(wake_);
    thread_.join();
    CloseHandle(wake_);
  }
  bool attach(const std::string& adapter) {
    binding_ = acNdisNetworkLayer()->layer->attach(adapter, this);
    return binding_ != nullptr;
  }
  void detach() {
    if (binding_) acNdisNetworkLayer()->layer->detach(binding_);
    binding_.reset();
  }
  // The answers, by the order of the frames they answer; counted from 0 again.
  void setAnswers(std::vector<Bytes> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_ = std::move(answers);
    next_ = 0;
  }

  void onFrame(const Bytes& frame) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      const bool behind = !queue_.empty();
      queue_.push_back(frame);
      // When something was already queued, the thread is awake or has a signal pending. It stops
      // draining only on finding the queue empty under this same lock, so the new frame is picked
      // up without another SetEvent.
      if (behind) return;
    }
    SetEvent(wake_);
  }
  void onStatus(uint32_t, const Bytes&) override {}
  void onUnbind() override {}

 private:
  void run() {
    while (!stop_) {
      WaitForSingleObject(wake_, INFINITE);
      for (;;) {
        Bytes answer;
        {
          std::lock_guard<std::mutex> lock(mu_);
          if (queue_.empty()) break;
          queue_.pop_front();
          // Answers are used up in order of arrival: the first frame gets answers_[0], the second
          // answers_[1]. Frames beyond the last answer are taken off the queue and get no reply.
          if (next_ < answers_.size()) answer = answers_[next_++];
        }
        // Sent with the lock released, so onFrame() can queue the next frame meanwhile.
        if (!answer.empty() && binding_) binding_->send(answer);
      }
    }
  }

  HANDLE wake_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<plat::kit::Binding> binding_;
  std::mutex mu_;
  std::deque<Bytes> queue_;
  std::vector<Bytes> answers_;
  // Index of the next unused answer; setAnswers() puts it back to 0 for each exchange.
  size_t next_ = 0;
};

FrameRig::FrameRig(const plat::air::AirState& air, const std::string& openSsid)
    : sim_(std::make_shared<plat::air::SimAir>(air)),
      tap_(std::make_shared<AirTap>(sim_)),
      card_(tap_),
      station_(card_, bus_) {
  plat::ndis::testmp::LoadDriver();
  plat::kit::StartKitProtocol();
  card_.Attach(&bus_);
  station_.boot();
  adapter_ = std::make_unique<AirAdapter>(station_, card_, *sim_);
  adapter_->add();
  plat::ndis::WaitIdle();
  probe_ = std::make_unique<Probe>();
  // Each early return leaves ready_ false, which is how a failed setup is told.
  if (!probe_->attach(kAdapterUtf8)) return;
  adapter_->locked([&] {
    station_.setAuth(1);
    station_.setPrivacy(0);
    station_.setSsid(openSsid);
    return 0;
  });
  if (!Until([&] { return card_.associated(); })) return;
  // Stored before the catcher is set, since the catcher compares against it and Exchange() builds
  // its frames with it.
  bssid_ = adapter_->locked([&] { return station_.bssid(); });
  tap_->SetCatcher([this](const uint8_t* frame, size_t) {
    // A frame starts with its destination, so only frames addressed to the access point are
    // counted. The poke follows either way, so that a waiting Exchange() looks again.
    if (std::memcmp(frame, bssid_.data(), 6) == 0) ++caught_;
    adapter_->poke();
  });
  ready_ = true;
}

FrameRig::~FrameRig() {
  // The catcher refers to this object and goes first. The probe is detached before the adapter it
  // is bound to is removed, and freed after that.
  tap_->SetCatcher(nullptr);
  probe_->detach();
  adapter_->remove();
  probe_.reset();
  adapter_.reset();
  plat::kit::StopKitProtocol();
  plat::ndis::testmp::UnloadDriver();
  card_.Detach();
}

bool FrameRig::Until(const std::function<bool()>& cond) { return PumpUntil(*adapter_, cond); }

// Plays one exchange: frame i of down goes to the station, and the probe answers it with frame i
// of up. Each step waits for its answer before the next frame is sent, so the frames never
// overlap.
bool FrameRig::Exchange(const std::vector<size_t>& down, const std::vector<size_t>& up) {
  std::vector<Bytes> answers;
  for (size_t size : up) answers.push_back(EapolFrame(bssid_.data(), airtest::Station::kMac, size));
  probe_->setAnswers(std::move(answers));
  for (size_t i = 0; i < down.size(); ++i) {
    // Read before the frame is injected, so an answer counts as new however fast it comes.
    const size_t before = caught_;
    if (!tap_->ToStation(EapolFrame(airtest::Station::kMac, bssid_.data(), down[i]))) return false;
    // A frame without a counterpart in up waits for no answer and gets a single pump. With three
    // sizes in down and one in up, only the first step waits for caught_ to change.
    if (!Until([&] { return i >= up.size() || caught_ != before; })) return false;
  }
  adapter_->forget();
  return true;
}

// Runs one real handshake in a rig of its own and returns the sizes of its EAPOL frames, which
// FrameRig::Exchange() can then replay. A failure at any step gives empty lists.
HandshakeFrameSizes MeasureHandshakeFrames(const plat::air::AirState& air, const std::string& ssid,
                                           const std::string& passphrase) {
  HandshakeFrameSizes sizes;
  BenchRig rig(air, Profile{});
  if (!rig.ready() || rig.service().startPsk(passphrase, ssid) != AC_OK) return sizes;
  const bool connected = rig.Connect(
      ssid,
      [&] {
        rig.station().setAuth(9);
        rig.station().setPrivacy(3);
      },
      [&] { return rig.air().station().keysPass; });
  if (!connected) return sizes;
  const auto isEapol = [](const Bytes& f) { return f.size() >= 18 && f[12] == 0x88 && f[13] == 0x8E; };
  // Both logs are read before Leave(), because that ends in forget(), which clears them.
  rig.adapter().locked([&] {
    for (const Bytes& f : rig.station().host().frames)
      if (isEapol(f)) sizes.down.push_back(f.size());
    return 0;
  });
  for (const Bytes& f : rig.adapter().miniport()->Sends())
    if (isEapol(f)) sizes.up.push_back(f.size());
  rig.Leave();
  // The frames must pair up one to one, as an exchange answers frame i with answer i. A run with a
  // repeated or lost frame breaks that, so its sizes are discarded.
  if (sizes.down.empty() || sizes.down.size() != sizes.up.size()) sizes = {};
  return sizes;
}

}  // namespace kittest
