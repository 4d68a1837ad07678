/*
 * Implements the gtest fixture and the recording protocol of the NDIS wrapper's tests. An upcall
 * enters through a plain trampoline function, which finds its TestProtocol in g_slots and calls
 * the matching handler with the Bind given as context at open. Handlers append to records under
 * mu_, and tests read copies through the getters. Calls into NDIS that may lead back into a
 * handler run without mu_, since it is not recursive. Pended unbinds finish on threads kept in one
 * list for the whole process, joined by both the fixture's teardown and a protocol's destructor.
 */
#include "fixture.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>

namespace ndistest {
namespace {

// Indexed by the slot given to the constructor, with no bounds check, so a slot must be 0 to 3.
// Two live protocols must not share one: the later would take over the earlier one's upcalls.
TestProtocol* g_slots[4] = {};

// NDIS takes bare function pointers, and a bind upcall arrives before there is a binding context
// that could lead to an object. Instantiating the set once per slot gives each protocol its own
// functions, with the slot number built in. The slot must be filled whenever an upcall can arrive,
// as p() is used without a null check.
template <int S>
struct Trampolines {
  static TestProtocol* p() { return g_slots[S]; }
  // The context is the Bind pointer that onBind passed to NdisOpenAdapter, so the cast is only
  // right for bindings opened there.
  static TestProtocol::Bind* b(NDIS_HANDLE h) { return static_cast<TestProtocol::Bind*>(h); }
  static VOID openComplete(NDIS_HANDLE c, NDIS_STATUS s, NDIS_STATUS) { p()->onOpenComplete(b(c), s); }
  static VOID closeComplete(NDIS_HANDLE c, NDIS_STATUS s) { p()->onCloseComplete(b(c), s); }
  static VOID sendComplete(NDIS_HANDLE c, PNDIS_PACKET pk, NDIS_STATUS s) { p()->onSendComplete(b(c), pk, s); }
  static VOID transferComplete(NDIS_HANDLE c, PNDIS_PACKET pk, NDIS_STATUS s, UINT n) {
    p()->onTransferComplete(b(c), pk, s, n);
  }
  static VOID resetComplete(NDIS_HANDLE c, NDIS_STATUS s) { p()->onResetComplete(b(c), s); }
  static VOID requestComplete(NDIS_HANDLE c, PNDIS_REQUEST r, NDIS_STATUS s) { p()->onRequestComplete(b(c), r, s); }
  static NDIS_STATUS receive(NDIS_HANDLE c, NDIS_HANDLE m, PVOID h, UINT hs, PVOID l, UINT ls, UINT ps) {
    return p()->onReceive(b(c), m, h, hs, l, ls, ps);
  }
  static VOID receiveComplete(NDIS_HANDLE c) { p()->onReceiveComplete(b(c)); }
  static VOID status(NDIS_HANDLE c, NDIS_STATUS s, PVOID buf, UINT n) { p()->onStatus(b(c), s, buf, n); }
  static VOID statusComplete(NDIS_HANDLE c) { p()->onStatusComplete(b(c)); }
  static INT receivePacket(NDIS_HANDLE c, PNDIS_PACKET pk) { return p()->onReceivePacket(b(c), pk); }
  static VOID bind(PNDIS_STATUS s, NDIS_HANDLE ctx, PNDIS_STRING name, PVOID, PVOID) { p()->onBind(s, ctx, name); }
  static VOID unbind(PNDIS_STATUS s, NDIS_HANDLE c, NDIS_HANDLE u) { p()->onUnbind(s, b(c), u); }
  static NDIS_STATUS pnp(NDIS_HANDLE c, PNET_PNP_EVENT e) { return p()->onPnpEvent(b(c), e); }

  static void fill(NDIS50_PROTOCOL_CHARACTERISTICS* c, bool receivePacketHandler) {
    c->OpenAdapterCompleteHandler = openComplete;
    c->CloseAdapterCompleteHandler = closeComplete;
    c->SendCompleteHandler = sendComplete;
    c->TransferDataCompleteHandler = transferComplete;
    c->ResetCompleteHandler = resetComplete;
    c->RequestCompleteHandler = requestComplete;
    c->ReceiveHandler = receive;
    c->ReceiveCompleteHandler = receiveComplete;
    c->StatusHandler = status;
    c->StatusCompleteHandler = statusComplete;
    // Without a receive-packet handler, NDIS delivers received packets through the receive handler
    // instead, so this flag chooses whether onReceivePacket or onReceive is exercised.
    c->ReceivePacketHandler = receivePacketHandler ? receivePacket : nullptr;
    c->BindAdapterHandler = bind;
    c->UnbindAdapterHandler = unbind;
    c->PnPEventHandler = pnp;
  }
};

// Turns the run-time slot into the compile-time template argument. Adding a slot needs a new case
// here as well as a larger g_slots.
void fillSlot(int slot, NDIS50_PROTOCOL_CHARACTERISTICS* c, bool receivePacket) {
  switch (slot) {
    case 0:
      Trampolines<0>::fill(c, receivePacket);
      break;
    case 1:
      Trampolines<1>::fill(c, receivePacket);
      break;
    case 2:
      Trampolines<2>::fill(c, receivePacket);
      break;
    default:
      Trampolines<3>::fill(c, receivePacket);
      break;
  }
}

// Guards the list below. It is separate from mu_ because the list is shared by the protocols of
// all slots, and a joined thread may still need its own protocol's mu_ to finish.
std::mutex g_threadsMu;
std::vector<std::thread>& threads() {
  static std::vector<std::thread> v;
  return v;
}

// Pads to eight digits, so 0x103 becomes "00000103"; tests comparing trace entries must write the
// zeros too.
std::string hex(NDIS_STATUS s) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", s);
  return text;
}

}  // namespace

// Old diagnostics and log entries are dropped before the driver loads, so that whatever a test
// finds comes from its own run. A failed load is a fatal assertion, and gtest then skips the test
// body but still runs TearDown.
void NdisTest::SetUp() {
  device_ = std::make_unique<kvtest::TempDevice>();
  plat::ndis::ClearDiagnostics();
  plat::ndis::ClearErrorLog();
  ASSERT_EQ(plat::ndis::testmp::LoadDriver(), NDIS_STATUS_SUCCESS);
}

void NdisTest::TearDown() {
  // Shutdown comes before the checks, so that they see what is left after the wrapper has stopped.
  // The joins follow it because an unbind during shutdown may have started another closing thread.
  plat::ndis::Shutdown();
  {
    std::lock_guard<std::mutex> lock(g_threadsMu);
    for (auto& t : threads()) t.join();
    threads().clear();
  }
  std::string lines;
  for (const auto& d : plat::ndis::Diagnostics()) lines += d + "\n";
  EXPECT_TRUE(lines.empty()) << lines;
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
  // The fault setting lives in the wrapper, not in the fixture, so it is reset here to keep it
  // from reaching the next test.
  plat::ndis::SetAllocationFault({});
  plat::ndis::ClearDiagnostics();
  device_.reset();
}

// Matches by substring, then clears the whole list, matched or not. A second call therefore sees
// only later diagnostics; a test expecting several from one step must read Diagnostics() itself.
void NdisTest::ExpectDiagnostic(const std::string& part) {
  bool found = false;
  for (const auto& d : plat::ndis::Diagnostics())
    if (d.find(part) != std::string::npos) found = true;
  EXPECT_TRUE(found) << "no diagnostic mentions " << part;
  plat::ndis::ClearDiagnostics();
}

TestProtocol::TestProtocol(std::u16string name, int slot) : name_(std::move(name)), slot_(slot) {
  g_slots[slot_] = this;
}

// The order matters: upcalls during deregistration and closing threads still reach this object
// through its slot, so the slot is emptied last. The pools go only after both are over, as
// onReceive allocates from them. The join waits for threads of other protocols too.
TestProtocol::~TestProtocol() {
  Deregister();
  {
    std::lock_guard<std::mutex> lock(g_threadsMu);
    for (auto& t : threads()) t.join();
    threads().clear();
  }
  if (transferPool_) NdisFreePacketPool(transferPool_);
  if (transferBuffers_) NdisFreeBufferPool(transferBuffers_);
  g_slots[slot_] = nullptr;
}

NDIS_STATUS TestProtocol::Register(bool receivePacketHandler) {
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 0;
  c.Name.Buffer = name_.data();
  // Lengths count bytes, not characters, and Length leaves out the terminator: "KVPROTO" has 7
  // characters, giving 14 and 16.
  c.Name.Length = static_cast<USHORT>(name_.size() * 2);
  c.Name.MaximumLength = static_cast<USHORT>(name_.size() * 2 + 2);
  fillSlot(slot_, &c, receivePacketHandler);
  NDIS_STATUS status;
  // The pools are created before registration so that they exist when the first receive upcall
  // comes, and are kept when the protocol registers again after Deregister.
  if (!transferPool_) {
    NdisAllocatePacketPool(&status, &transferPool_, 4, 16);
    NdisAllocateBufferPool(&status, &transferBuffers_, 4);
  }
  NdisRegisterProtocol(&status, &handle_, &c, sizeof(c));
  return status;
}

void TestProtocol::Deregister() {
  // Makes a second call harmless, so a test may deregister early and the destructor can still call
  // this.
  if (handle_ == nullptr) return;
  NDIS_STATUS status;
  NdisDeregisterProtocol(&status, handle_);
  handle_ = nullptr;
}

// The handle is checked as well as the closed flag because onBind lists a Bind before its open has
// filled in the handle.
NDIS_HANDLE TestProtocol::Binding(const std::u16string& adapter) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& b : binds_)
    if (b->adapter == adapter && !b->closed && b->handle) return b->handle;
  return nullptr;
}

// Binding takes and releases mu_ on each check, which lets onBind record the new binding between
// checks.
bool TestProtocol::WaitBound(const std::u16string& adapter, DWORD ms) {
  return kvtest::WaitUntilHoldingClock([&] { return Binding(adapter) != nullptr; }, ms);
}

// The caller must already hold mu_; locking it here again would deadlock.
void TestProtocol::note(const std::string& what) { trace_.push_back(what); }

// Each getter returns a copy made under the lock, so a test can walk it while upcalls go on. The
// getters of pair vectors are written out by hand because the comma inside std::pair<A, B> would
// split the macro argument.
#define RECORD_GETTER(type, name, member)  \
  type TestProtocol::name() {              \
    std::lock_guard<std::mutex> lock(mu_); \
    return member;                         \
  }
RECORD_GETTER(std::vector<std::u16string>, bindCalls, bindCalls_)
RECORD_GETTER(NDIS_STATUS, lastOpenStatus, lastOpen_)
RECORD_GETTER(std::vector<TestProtocol::Status>, statuses, statuses_)
RECORD_GETTER(int, statusCompletes, statusCompletes_)
RECORD_GETTER(std::vector<TestProtocol::Received>, receives, receives_)
RECORD_GETTER(int, receiveCompletes, receiveCompletes_)
#undef RECORD_GETTER

std::vector<std::pair<PNDIS_REQUEST, NDIS_STATUS>> TestProtocol::requestCompletions() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> TestProtocol::sendCompletions() {
  std::lock_guard<std::mutex> lock(mu_);
  return sends_;
}
std::vector<NDIS_STATUS> TestProtocol::resetCompletions() {
  std::lock_guard<std::mutex> lock(mu_);
  return resets_;
}
std::vector<PNDIS_PACKET> TestProtocol::heldPackets() {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}
std::vector<NET_PNP_EVENT_CODE> TestProtocol::pnpEvents() {
  std::lock_guard<std::mutex> lock(mu_);
  return pnp_;
}
int TestProtocol::unbinds() {
  std::lock_guard<std::mutex> lock(mu_);
  return unbinds_;
}
int TestProtocol::closeCompletes() {
  std::lock_guard<std::mutex> lock(mu_);
  return closeCompletes_;
}
std::vector<std::string> TestProtocol::trace() {
  std::lock_guard<std::mutex> lock(mu_);
  return trace_;
}

// The list is swapped out under mu_ and returned after the lock is released, as returning packets
// may cause further upcalls. Packets held meanwhile go to the emptied list and wait for the next
// call.
void TestProtocol::ReturnHeldPackets() {
  std::vector<PNDIS_PACKET> held;
  {
    std::lock_guard<std::mutex> lock(mu_);
    held.swap(held_);
  }
  if (!held.empty()) NdisReturnPackets(held.data(), static_cast<UINT>(held.size()));
}

void TestProtocol::onBind(PNDIS_STATUS status, NDIS_HANDLE, PNDIS_STRING name) {
  // Length is in bytes, so 14 gives 7 characters; the string is copied by length and needs no
  // terminator.
  std::u16string adapter(name->Buffer, name->Length / 2);
  Bind* b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bindCalls_.push_back(adapter);
    note("bind");
    if (!openOnBind) {
      *status = NDIS_STATUS_SUCCESS;
      return;
    }
    // Bind objects are allocated singly and stay in binds_ until the protocol is destroyed. Their
    // addresses therefore stay valid as NDIS contexts while the vector grows, and even after a
    // close.
    binds_.push_back(std::make_unique<Bind>());
    b = binds_.back().get();
    b->owner = this;
    b->adapter = adapter;
  }
  NDIS_STATUS openError, s;
  NdisOpenAdapter(&s, &openError, &b->handle, &b->medium, media.data(), static_cast<UINT>(media.size()), handle_, b,
                  name, 0, nullptr);
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastOpen_ = s;
    // A failed open keeps its entry but marks it closed, so Binding passes over it.
    if (s != NDIS_STATUS_SUCCESS) b->closed = true;
  }
  *status = reportBindStatus ? reportBindStatus : s;
  if (s != NDIS_STATUS_SUCCESS || queryOnBind == 0) return;
  // The request, answer buffer and event are members, so their storage outlasts this call if the
  // wait times out. There is one set per protocol, so bind queries must not overlap.
  bindRequest_ = NDIS_REQUEST{};
  bindRequest_.RequestType = NdisRequestQueryInformation;
  bindRequest_.DATA.QUERY_INFORMATION.Oid = queryOnBind;
  bindRequest_.DATA.QUERY_INFORMATION.InformationBuffer = bindAnswer_;
  bindRequest_.DATA.QUERY_INFORMATION.InformationBufferLength = sizeof(bindAnswer_);
  NdisInitializeEvent(&bindEvent_);
  NDIS_STATUS q;
  NdisRequest(&q, b->handle, &bindRequest_);
  if (q == NDIS_STATUS_PENDING) {
    if (!NdisWaitEvent(&bindEvent_, 5000))
      q = NDIS_STATUS_FAILURE;
    else
      q = bindQueryStatus();
  }
  NdisFreeEvent(&bindEvent_);
  std::lock_guard<std::mutex> lock(mu_);
  bindQuery_ = q;
}

NDIS_STATUS TestProtocol::bindQueryStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  return bindQuery_;
}

void TestProtocol::onUnbind(PNDIS_STATUS status, Bind* b, NDIS_HANDLE unbindContext) {
  bool pend;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++unbinds_;
    note("unbind");
    pend = pendUnbind;
    // Stored before the close starts, because onCloseComplete may run at any moment after that and
    // needs the context to finish the unbind.
    b->unbindContext = unbindContext;
  }
  // Closes the binding; a close that completes at once finishes the unbind when asked to,
  // a pended one finishes it from the close-complete handler.
  auto close = [this, b](bool completeUnbind) {
    NDIS_STATUS s;
    NdisCloseAdapter(&s, b->handle);
    if (s == NDIS_STATUS_PENDING) return s;
    NDIS_HANDLE context;
    {
      std::lock_guard<std::mutex> lock(mu_);
      b->closed = true;
      context = b->unbindContext;
      b->unbindContext = nullptr;
    }
    if (completeUnbind) NdisCompleteUnbindAdapter(context, NDIS_STATUS_SUCCESS);
    return s;
  };
  if (pend) {
    *status = NDIS_STATUS_PENDING;
    std::lock_guard<std::mutex> lock(g_threadsMu);
    // The lambda is copied into the thread, since this function returns before the thread wakes.
    // The delay lets the handler's pending status get back to the caller before the close begins.
    threads().emplace_back([close] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      close(true);
    });
    return;
  }
  *status = close(false) == NDIS_STATUS_PENDING ? NDIS_STATUS_PENDING : NDIS_STATUS_SUCCESS;
}

void TestProtocol::onOpenComplete(Bind*, NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  lastOpen_ = status;
  note("openComplete");
}

void TestProtocol::onCloseComplete(Bind* b, NDIS_STATUS) {
  NDIS_HANDLE context;
  {
    std::lock_guard<std::mutex> lock(mu_);
    b->closed = true;
    ++closeCompletes_;
    note("closeComplete");
    // Taking the context and clearing it under the lock lets an unbind be completed once only. It
    // is null when a test closed the binding itself, and then there is no unbind to complete.
    context = b->unbindContext;
    b->unbindContext = nullptr;
  }
  if (context) NdisCompleteUnbindAdapter(context, NDIS_STATUS_SUCCESS);
}

void TestProtocol::onSendComplete(Bind*, PNDIS_PACKET packet, NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  sends_.emplace_back(packet, status);
  note("sendComplete");
}

void TestProtocol::onTransferComplete(Bind*, PNDIS_PACKET, NDIS_STATUS, UINT) {
  std::lock_guard<std::mutex> lock(mu_);
  note("transferComplete");
}

void TestProtocol::onResetComplete(Bind*, NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  resets_.push_back(status);
  note("resetComplete");
}

void TestProtocol::onRequestComplete(Bind*, PNDIS_REQUEST request, NDIS_STATUS status) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.emplace_back(request, status);
  note("requestComplete");
  // Picks the bind handler's own query out from requests sent by tests. The status is stored
  // before the event is set, and mu_ is held across both, so the woken onBind reads the final
  // status and frees the event only after NdisSetEvent has returned.
  if (request == &bindRequest_) {
    bindQuery_ = status;
    NdisSetEvent(&bindEvent_);
  }
}

NDIS_STATUS TestProtocol::onReceive(Bind* b, NDIS_HANDLE macContext, PVOID header, UINT headerSize, PVOID lookahead,
                                    UINT lookaheadSize, UINT packetSize) {
  Received r;
  // Header and look-ahead belong to the caller and are valid only during the upcall, so the bytes
  // are copied.
  r.header.assign(static_cast<BYTE*>(header), static_cast<BYTE*>(header) + headerSize);
  r.lookahead.assign(static_cast<BYTE*>(lookahead), static_cast<BYTE*>(lookahead) + lookaheadSize);
  r.packetSize = packetSize;
  if (transferRest && packetSize > lookaheadSize) {
    // The transfer starts where the look-ahead ended: a packetSize of 1500 with 200 bytes of
    // look-ahead asks for 1300 bytes at offset 200. The header is not counted in packetSize.
    UINT rest = packetSize - lookaheadSize;
    Bytes data(rest);
    PNDIS_PACKET packet = nullptr;
    PNDIS_BUFFER buffer = nullptr;
    NDIS_STATUS s;
    NdisAllocatePacket(&s, &packet, transferPool_);
    NdisAllocateBuffer(&s, &buffer, transferBuffers_, data.data(), rest);
    NdisChainBufferAtFront(packet, buffer);
    UINT transferred = 0;
    NdisTransferData(&s, b->handle, macContext, lookaheadSize, rest, packet, &transferred);
    if (s == NDIS_STATUS_SUCCESS) r.transferred.assign(data.begin(), data.begin() + transferred);
    NdisUnchainBufferAtFront(packet, &buffer);
    NdisFreeBuffer(buffer);
    NdisFreePacket(packet);
  }
  std::lock_guard<std::mutex> lock(mu_);
  receives_.push_back(std::move(r));
  note("receive");
  return NDIS_STATUS_SUCCESS;
}

void TestProtocol::onReceiveComplete(Bind*) {
  std::lock_guard<std::mutex> lock(mu_);
  ++receiveCompletes_;
  note("receiveComplete");
}

void TestProtocol::onStatus(Bind*, NDIS_STATUS status, PVOID buffer, UINT size) {
  std::lock_guard<std::mutex> lock(mu_);
  Status s{status, {}};
  if (buffer && size) s.buffer.assign(static_cast<BYTE*>(buffer), static_cast<BYTE*>(buffer) + size);
  statuses_.push_back(std::move(s));
  note("status:" + hex(status));
}

void TestProtocol::onStatusComplete(Bind*) {
  std::lock_guard<std::mutex> lock(mu_);
  ++statusCompletes_;
  note("statusComplete");
}

INT TestProtocol::onReceivePacket(Bind*, PNDIS_PACKET packet) {
  std::lock_guard<std::mutex> lock(mu_);
  note("receivePacket");
  // The return value tells NDIS how many references the protocol keeps. The packet is listed once
  // whatever the count, so with holdPackets at 2 one ReturnHeldPackets gives back one of the two
  // references.
  if (holdPackets > 0) {
    held_.push_back(packet);
    return holdPackets;
  }
  return 0;
}

// The binding is not touched, so events that concern no particular binding are recorded as well.
NDIS_STATUS TestProtocol::onPnpEvent(Bind*, PNET_PNP_EVENT event) {
  std::lock_guard<std::mutex> lock(mu_);
  pnp_.push_back(event->NetEvent);
  note("pnp");
  return NDIS_STATUS_SUCCESS;
}

Bytes Frame(uint16_t etherType, const Bytes& payload) {
  // The EtherType goes out high byte first: 0x0800 becomes 08 00. The header takes 14 bytes, so a
  // 46-byte payload gives a 60-byte frame; shorter payloads are not padded.
  const BYTE header[] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, BYTE(etherType >> 8), BYTE(etherType)};
  Bytes f(sizeof header + payload.size());
  std::copy(std::begin(header), std::end(header), f.begin());
  std::copy(payload.begin(), payload.end(), f.begin() + sizeof header);
  return f;
}

PNDIS_PACKET FramePacket(NDIS_HANDLE packetPool, NDIS_HANDLE bufferPool, const Bytes& frame, size_t chunk) {
  PNDIS_PACKET packet = nullptr;
  NDIS_STATUS s;
  NdisAllocatePacket(&s, &packet, packetPool);
  if (s != NDIS_STATUS_SUCCESS) return nullptr;
  // A 1514-byte frame with chunk 600 gives buffers of 600, 600 and 314 bytes, chained at the back
  // to keep their order. Each uses one descriptor of bufferPool. chunk must not be 0, or the loop
  // would never advance; an empty frame gives a packet without buffers.
  for (size_t off = 0; off < frame.size(); off += chunk) {
    size_t n = std::min(chunk, frame.size() - off);
    auto* copy = new BYTE[n];
    std::memcpy(copy, frame.data() + off, n);
    PNDIS_BUFFER buffer = nullptr;
    NdisAllocateBuffer(&s, &buffer, bufferPool, copy, static_cast<UINT>(n));
    NdisChainBufferAtBack(packet, buffer);
  }
  return packet;
}

void FreeFramePacket(PNDIS_PACKET packet) {
  PNDIS_BUFFER buffer = nullptr;
  for (NdisUnchainBufferAtFront(packet, &buffer); buffer; NdisUnchainBufferAtFront(packet, &buffer)) {
    PVOID va;
    UINT length;
    // The address is read before the descriptor is freed, as nothing else remembers the copy. The
    // delete[] matches the new[] in FramePacket, so packets with other memory behind them must not
    // be passed here.
    NdisQueryBuffer(buffer, &va, &length);
    delete[] static_cast<BYTE*>(va);
    NdisFreeBuffer(buffer);
  }
  NdisFreePacket(packet);
}

}  // namespace ndistest
