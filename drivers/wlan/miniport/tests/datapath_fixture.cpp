/*
 * Drives the driver end to end for data path tests, with the test holding both ends. A frame given
 * to the protocol's send goes down through NDIS and the driver to the simulated card and ends in
 * the air's Transmit; a frame given to deliver takes the way up and ends in the protocol's receive
 * callbacks. Both ends record under their own mutex and hand out copies, so a test can read while
 * callbacks still arrive. A test loads the driver in SetUp, then calls add() and, where it needs a
 * link, join(). TearDown unloads it all before looking for leftovers.
 */
#include "datapath_fixture.h"

#include <algorithm>
#include <cstring>

#include "kvtest/wait.h"
#include "plat/modules.h"
#include "plat/radio_hostif.h"
#include "talvex/card_request.h"

namespace datatest {
namespace {

// Walks the packet's buffer chain and joins the pieces into one frame. A buffer without a mapped
// address is skipped, so the result can be shorter than the packet.
Bytes flatten(PNDIS_PACKET packet) {
  Bytes out;
  for (PNDIS_BUFFER b = packet->Private.Head; b; b = b->Next) {
    auto* p = static_cast<const uint8_t*>(b->MappedSystemVa);
    if (p) out.insert(out.end(), p, p + b->ByteCount);
  }
  return out;
}

}  // namespace

// ---- TestAir -------------------------------------------------------------------------------

TestAir::TestAir() {
  const uint8_t bssid[6] = {0x02, 0x44, 0x54, 0x00, 0x00, 0x01};
  std::memcpy(ap_.bssid, bssid, 6);
  ap_.ssid = "DATA-TEST";
  ap_.mhz = 2437;
  ap_.rssi = -40;
}

// The frequency list is ignored: the one access point is found whatever channels are asked for.
std::vector<plat::card::AirBss> TestAir::Scan(const std::vector<uint16_t>&) { return {ap_}; }

uint16_t TestAir::Join(const plat::card::JoinRequest& request) {
  std::lock_guard<std::mutex> lock(mu_);
  station_.assign(request.station, request.station + 6);
  return 0;
}

void TestAir::Leave(const uint8_t*, const uint8_t*) {}

void TestAir::Transmit(const uint8_t* frame, size_t length) {
  // Counted before the recording check, so transmittedCount() also covers frames that are not
  // kept.
  ++count_;
  if (!recording_) return;
  std::lock_guard<std::mutex> lock(mu_);
  transmitted_.emplace_back(frame, frame + length);
}

void TestAir::SetReceiver(std::function<void(std::vector<uint8_t>)> receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  receiver_ = std::move(receiver);
}

void TestAir::SetBurstReceiver(std::function<void(const std::vector<Bytes>&)> receiver) {
  std::lock_guard<std::mutex> lock(mu_);
  burstReceiver_ = std::move(receiver);
}

// The receiver is copied under the lock and called after it is released, because a receiver that
// led back into Transmit or station() would lock mu_ a second time. With no receiver set, the
// frames are dropped.
void TestAir::deliverBurst(const std::vector<Bytes>& frames) {
  std::function<void(const std::vector<Bytes>&)> r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    r = burstReceiver_;
  }
  if (r) r(frames);
}

void TestAir::deliver(const Bytes& frame) {
  std::function<void(std::vector<uint8_t>)> r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    r = receiver_;
  }
  if (r) r(frame);
}

std::vector<Bytes> TestAir::transmitted() {
  std::lock_guard<std::mutex> lock(mu_);
  return transmitted_;
}

Bytes TestAir::station() {
  std::lock_guard<std::mutex> lock(mu_);
  return station_;
}

// ---- DataProtocol --------------------------------------------------------------------------

DataProtocol::DataProtocol() {
  NDIS_STATUS s;
  NdisAllocatePacketPool(&s, &pool_, 256, 16);
  EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
  // Frames longer than 14 bytes take two buffers each in send(), so 128 of them use up the 256
  // asked for here.
  NdisAllocateBufferPool(&s, &bufferPool_, 256);
  EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(registerAs(u"DATATEST", true), NDIS_STATUS_SUCCESS);
}

// Packets go before the pools they came from, and each buffer is unchained and freed before its
// packet. The bytes behind the prepared buffers are members, so they outlive this body.
DataProtocol::~DataProtocol() {
  releaseKept();
  for (PNDIS_PACKET p : prepared_) {
    PNDIS_BUFFER b = nullptr;
    for (;;) {
      NdisUnchainBufferAtFront(p, &b);
      if (!b) break;
      NdisFreeBuffer(b);
    }
    NdisFreePacket(p);
  }
  deregister();
  if (bufferPool_) NdisFreeBufferPool(bufferPool_);
  if (pool_) NdisFreePacketPool(pool_);
}

std::vector<StatusRecord> DataProtocol::statuses() {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_;
}

std::vector<StatusRecord> DataProtocol::statuses(NDIS_STATUS code) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<StatusRecord> out;
  for (auto& r : statuses_)
    if (r.status == code) out.push_back(r);
  return out;
}

std::vector<Bytes> DataProtocol::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<NDIS_STATUS> DataProtocol::indicatedStatuses() {
  std::lock_guard<std::mutex> lock(mu_);
  return indicated_;
}

void DataProtocol::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_.clear();
  received_.clear();
  indicated_.clear();
}

size_t DataProtocol::kept() {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_.size();
}

// Takes up to `most` packets off the front: with five kept and most = 2, the two oldest go back
// and three stay. They are returned outside the lock, so mu_ is not held while the driver takes
// them back.
void DataProtocol::releaseKept(size_t most) {
  std::vector<PNDIS_PACKET> packets;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t n = std::min(most, kept_.size());
    packets.assign(kept_.begin(), kept_.begin() + ptrdiff_t(n));
    kept_.erase(kept_.begin(), kept_.begin() + ptrdiff_t(n));
  }
  if (!packets.empty()) NdisReturnPackets(packets.data(), UINT(packets.size()));
}

void DataProtocol::onStatus(NDIS_STATUS s, const void* buffer, UINT size) {
  std::lock_guard<std::mutex> lock(mu_);
  auto* p = static_cast<const uint8_t*>(buffer);
  // The bytes are copied because the status buffer belongs to the indicating side once this
  // returns. A null buffer gives an empty record, whatever the size says.
  statuses_.push_back({s, p ? Bytes(p, p + size) : Bytes{}});
}

void DataProtocol::setReceiveHook(std::function<void(size_t)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  receiveHook_ = std::move(hook);
}

// The return value tells NDIS how many NdisReturnPackets calls will follow: 0 gives the packet
// back at once, 1 leaves it to releaseKept(). With recording off nothing is kept, even while keep_
// is set.
INT DataProtocol::onReceivePacket(PNDIS_PACKET packet) {
  const size_t number = ++receptions_;
  if (!recording_) return 0;
  INT refs = 0;
  std::function<void(size_t)> hook;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(flatten(packet));
    indicated_.push_back(NDIS_GET_PACKET_STATUS(packet));
    if (keep_) {
      kept_.push_back(packet);
      refs = 1;
    }
    hook = receiveHook_;
  }
  // Run without the lock, so the hook may call releaseKept() or the other accessors that take mu_.
  if (hook) hook(number);
  return refs;
}

NDIS_STATUS DataProtocol::onReceive(const uint8_t* header, UINT headerSize, const uint8_t* lookahead,
                                    UINT lookaheadSize) {
  ++receptions_;
  if (!recording_) return NDIS_STATUS_SUCCESS;
  Bytes bytes(header, header + headerSize);
  bytes.insert(bytes.end(), lookahead, lookahead + lookaheadSize);
  std::lock_guard<std::mutex> lock(mu_);
  received_.push_back(std::move(bytes));
  // There is no packet here to read a status from, so the one that leads to this path is recorded,
  // keeping indicated_ in step with received_.
  indicated_.push_back(NDIS_STATUS_RESOURCES);
  return NDIS_STATUS_SUCCESS;
}

// With recording off only the counter moves. send() waits for the entry in completed_, so it needs
// recording on; sendPrepared() does not.
void DataProtocol::onSendComplete(PNDIS_PACKET packet, NDIS_STATUS s) {
  ++completions_;
  if (!recording_) return;
  std::lock_guard<std::mutex> lock(mu_);
  completed_[packet] = s;
}

std::vector<NDIS_STATUS> DataProtocol::send(const std::vector<Bytes>& frames) {
  std::vector<PNDIS_PACKET> packets;
  // The buffers point into these copies, which therefore have to last until the sends complete.
  std::vector<Bytes> storage(frames);
  for (auto& f : storage) {
    NDIS_STATUS s;
    PNDIS_PACKET p = nullptr;
    NdisAllocatePacket(&s, &p, pool_);
    EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
    if (s != NDIS_STATUS_SUCCESS) break;
    // Two buffers: the header apart from the rest, as protocols send them.
    size_t split = std::min<size_t>(f.size(), 14);
    // A 60-byte frame becomes buffers of 14 and 46 bytes; one of 14 bytes or less gets a single
    // buffer.
    PNDIS_BUFFER head = nullptr, rest = nullptr;
    NdisAllocateBuffer(&s, &head, bufferPool_, f.data(), UINT(split));
    NdisChainBufferAtBack(p, head);
    if (f.size() > split) {
      NdisAllocateBuffer(&s, &rest, bufferPool_, f.data() + split, UINT(f.size() - split));
      NdisChainBufferAtBack(p, rest);
    }
    packets.push_back(p);
  }
  NdisSendPackets(binding(), packets.data(), UINT(packets.size()));
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] {
        std::lock_guard<std::mutex> lock(mu_);
        return std::all_of(packets.begin(), packets.end(), [&](PNDIS_PACKET p) { return completed_.count(p) != 0; });
      },
      10000));
  std::vector<NDIS_STATUS> out;
  std::lock_guard<std::mutex> lock(mu_);
  for (PNDIS_PACKET p : packets) {
    auto it = completed_.find(p);
    // NDIS_STATUS_PENDING here means that no completion was seen within the wait.
    out.push_back(it == completed_.end() ? NDIS_STATUS_PENDING : it->second);
    // The pool can hand out the same descriptor again, and an entry left behind would make a later
    // send look complete at once.
    if (it != completed_.end()) completed_.erase(it);
    PNDIS_BUFFER b = nullptr;
    for (;;) {
      NdisUnchainBufferAtFront(p, &b);
      if (!b) break;
      NdisFreeBuffer(b);
    }
    NdisFreePacket(p);
  }
  return out;
}

std::vector<PNDIS_PACKET> DataProtocol::prepare(const std::vector<Bytes>& frames) {
  std::vector<PNDIS_PACKET> out;
  for (const auto& f : frames) {
    // Each copy has its own allocation, so the address given to the buffer stays put while
    // preparedData_ grows over repeated calls.
    preparedData_.push_back(std::make_unique<Bytes>(f));
    Bytes& data = *preparedData_.back();
    NDIS_STATUS s;
    PNDIS_PACKET p = nullptr;
    NdisAllocatePacket(&s, &p, pool_);
    if (s != NDIS_STATUS_SUCCESS) break;
    PNDIS_BUFFER b = nullptr;
    NdisAllocateBuffer(&s, &b, bufferPool_, data.data(), UINT(data.size()));
    NdisChainBufferAtBack(p, b);
    prepared_.push_back(p);
    out.push_back(p);
  }
  return out;
}

// Returns without waiting. A packet belongs to NDIS until its completion, so follow completions()
// before sending the same packets again.
void DataProtocol::sendPrepared(std::vector<PNDIS_PACKET>& packets) {
  NdisSendPackets(binding(), packets.data(), UINT(packets.size()));
}

NDIS_STATUS CardRequestWait(CardContext* card, uint8_t operation, uint32_t oid, Bytes* data, uint16_t length) {
  struct Result {
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
    Bytes reply;
  } result;
  auto completion = [](void* context, NDIS_STATUS s, const OidReply* reply, ULONG) {
    auto* r = static_cast<Result*>(context);
    r->status = s;
    if (reply && reply->Data) r->reply.assign(reply->Data, reply->Data + reply->Length);
    // Set last: the waiter reads status and reply as soon as it sees done.
    r->done = true;
  };
  // Data is passed down for a set only; a get passes null and the length alone. For a set, length
  // must not exceed the size of data.
  NDIS_STATUS s = CardRequestOid(&card->Requests, operation, oid,
                                 data && !data->empty() && operation == kCardSet ? data->data() : nullptr, length,
                                 completion, &result);
  if (s != NDIS_STATUS_PENDING) return s;
  if (!kvtest::WaitUntilHoldingClock([&] { return result.done.load(); }, 10000)) return NDIS_STATUS_PENDING;
  // Overwrites data after a set too, and after a failure, so the caller's bytes are replaced by
  // the reply, or emptied if there was none.
  if (data) *data = result.reply;
  return result.status;
}

bool JoinAir(CardContext* card, const TestAir& air, DataProtocol& protocol) {
  Bytes record(DOT11_SSID_RECORD_SIZE, 0);
  const std::string& ssid = air.accessPoint().ssid;
  // A length byte, then the name, then zeros: "DATA-TEST" gives 9 followed by its nine characters.
  record[0] = uint8_t(ssid.size());
  std::memcpy(record.data() + 1, ssid.data(), ssid.size());
  if (CardRequestWait(card, kCardSet, DOT11_OID_SSID, &record, uint16_t(record.size())) != NDIS_STATUS_SUCCESS)
    return false;
  // The BSSID follows the SSID, as the driver sends them; the radio associates after it.
  Bytes anyBssid(6, 0);
  if (CardRequestWait(card, kCardSet, DOT11_OID_BSSID, &anyBssid, 6) != NDIS_STATUS_SUCCESS) return false;
  // Both are awaited, since the card's state alone does not show that the protocol has had the
  // indication. An older connect still recorded also counts, so clear() the protocol before
  // joining again.
  if (!kvtest::WaitUntilHoldingClock(
          [&] { return card->CardState == CARD_STATE_ASSOCIATED && protocol.count(NDIS_STATUS_MEDIA_CONNECT) > 0; },
          10000))
    return false;
  plat::ndis::WaitIdle();
  card->Data.PacketFilter = NDIS_PACKET_TYPE_DIRECTED | NDIS_PACKET_TYPE_MULTICAST | NDIS_PACKET_TYPE_BROADCAST;
  return true;
}

// ---- DataPathTest --------------------------------------------------------------------------

void DataPathTest::SetUp() {
  device_ = std::make_unique<kvtest::TempDevice>();
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  plat::ndis::ClearDiagnostics();
  plat::ndis::ClearErrorLog();
  air_ = std::make_shared<TestAir>();
  card_ = std::make_shared<plat::card::RadioCard>(air_);
  // If this fails, the test body is skipped but TearDown still runs, with protocol_ null; hence
  // its check there.
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(kDriver, DriverEntry), NDIS_STATUS_SUCCESS);
  protocol_ = std::make_unique<DataProtocol>();
  settle();
}

// Kept packets go back while the driver is still loaded. The leak check follows the driver's
// detach and the protocol's end, so that their own cleanup is not taken for a leak, and it reads
// the diagnostics before they are cleared.
void DataPathTest::TearDown() {
  if (protocol_) protocol_->releaseKept();
  plat::ndis::Shutdown();
  protocol_.reset();
  DriverDllEntry(DLL_PROCESS_DETACH);
  expectNothingLeft();
  plat::ndis::SetAllocationFault({});
  plat::ndis::ClearDiagnostics();
  card_.reset();
  air_.reset();
  device_.reset();
}

void DataPathTest::add() {
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  ASSERT_EQ(plat::ndis::AddAdapter(kAdapter, kDriver, card_, options), NDIS_STATUS_SUCCESS);
  settle();
  ASSERT_NE(card(), nullptr);
  Bytes mac;
  ASSERT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(mac.size(), 6u);
  trap(DOT11_OID_MAC_ADDRESS, mac);
  station_ = mac;
  // The boot's configuration leaves the link disconnected until the radio joins; the data
  // path's tests drive the link by hand, starting as a connected link leaves it.
  card()->DisconnectIndicated = FALSE;
}

// Needs add() first, because JoinAir uses the card pointer, which is null without an adapter.
void DataPathTest::join() { ASSERT_TRUE(JoinAir(card(), *air_, *protocol_)); }

void DataPathTest::trap(uint32_t oid, const Bytes& data) {
  // Read before sending, or a trap handled quickly would be missed. The counter does not tell
  // traps apart, so another one arriving meanwhile also ends the wait.
  const ULONG before = card()->TrapsSeen;
  card_->SendTrap(oid, data);
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return card()->TrapsSeen > before; }, 10000));
  settle();
}

NDIS_STATUS DataPathTest::request(uint8_t operation, uint32_t oid, Bytes* data, uint16_t length) {
  return CardRequestWait(card(), operation, oid, data, length);
}

void DataPathTest::expectNothingLeft() {
  EXPECT_EQ(DriverAdapterCount(), 0u);
  std::string lines;
  for (const auto& d : plat::ndis::Diagnostics()) lines += d + "\n";
  EXPECT_TRUE(lines.empty()) << lines;
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
}

// Fills the frame with i * 7 + seed modulo 256, then lays the header over it: with seed 0 the
// payload starts at 98, 105, 112. The addresses are copied unchecked, so n must be at least 12 for
// two of six bytes; the type is written, high byte first, from 14 on.
Bytes DataPathTest::frame(const Bytes& dst, const Bytes& src, uint16_t type, size_t n, uint8_t seed) {
  Bytes f(n, 0);
  for (size_t i = 0; i < n; ++i) f[i] = uint8_t(i * 7 + seed);
  std::copy(dst.begin(), dst.end(), f.begin());
  std::copy(src.begin(), src.end(), f.begin() + 6);
  if (n >= 14) {
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
  }
  return f;
}

}  // namespace datatest
