/*
 * Connects the wrapper's plain-function protocol handlers to TestProtocol objects. A bind arrives
 * without a context, so it finds its object through a table of slots; the other handlers that need
 * the object get the Binding that bind() passed as its context, and of() turns it back.
 * registerAs() claims a slot before it registers, bind() and unbind() open and close adapters as
 * the wrapper asks, and deregister() frees the slot last. Hooks that are not overridden do nothing
 * or decline the data.
 */
#include "test_protocol.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace frametest {
namespace {

// The bind handler is not told which protocol it binds for: each registered protocol gets
// a trampoline of its own.
constexpr size_t kSlots = 4;
// Null marks a free slot. A slot is claimed by compare-exchange, so two protocols that register at
// once cannot get the same one.
std::array<std::atomic<TestProtocol*>, kSlots> g_slots{};

// N is fixed at compile time, so each instance is a function pointer of its own, and which one the
// wrapper calls tells which slot to read.
template <size_t N>
VOID bindIn(PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING name, PVOID, PVOID) {
  TestProtocol* owner = g_slots[N].load();
  if (owner == nullptr) {
    *result = NDIS_STATUS_FAILURE;
    return;
  }
  owner->bind(result, name);
}
constexpr BIND_HANDLER kBindIn[kSlots] = {bindIn<0>, bindIn<1>, bindIn<2>, bindIn<3>};

TestProtocol::Binding* of(NDIS_HANDLE context) { return static_cast<TestProtocol::Binding*>(context); }

VOID openDone(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID closeDone(NDIS_HANDLE context, NDIS_STATUS status) {
  // The exchange takes the context and clears it in one step, so an unbind is completed at most
  // once; null means that no unbind waits for this close.
  if (NDIS_HANDLE unbind = of(context)->unbindContext.exchange(nullptr)) NdisCompleteUnbindAdapter(unbind, status);
}
VOID sendDone(NDIS_HANDLE context, PNDIS_PACKET packet, NDIS_STATUS status) {
  of(context)->owner->onSendComplete(packet, status);
}
VOID transferDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID resetDone(NDIS_HANDLE context, NDIS_STATUS status) { of(context)->owner->onResetComplete(status); }
VOID requestDone(NDIS_HANDLE context, PNDIS_REQUEST request, NDIS_STATUS status) {
  of(context)->owner->onRequestComplete(request, status);
}
NDIS_STATUS receive(NDIS_HANDLE context, NDIS_HANDLE, PVOID header, UINT headerSize, PVOID lookahead,
                    UINT lookaheadSize, UINT) {
  return of(context)->owner->onReceive(static_cast<const uint8_t*>(header), headerSize,
                                       static_cast<const uint8_t*>(lookahead), lookaheadSize);
}
VOID receiveDone(NDIS_HANDLE) {}
VOID status(NDIS_HANDLE context, NDIS_STATUS s, PVOID buffer, UINT size) {
  of(context)->owner->onStatus(s, buffer, size);
}
VOID statusDone(NDIS_HANDLE) {}
INT receivePacket(NDIS_HANDLE context, PNDIS_PACKET packet) { return of(context)->owner->onReceivePacket(packet); }
VOID unbindIn(PNDIS_STATUS result, NDIS_HANDLE context, NDIS_HANDLE unbindContext) {
  auto* binding = of(context);
  binding->owner->unbind(result, binding, unbindContext);
}

}  // namespace

TestProtocol::~TestProtocol() { deregister(); }

NDIS_STATUS TestProtocol::registerAs(const std::u16string& name, bool packetReceive) {
  for (size_t i = 0; i < kSlots && slot_ < 0; ++i) {
    // A failed compare-exchange writes the slot's present owner into its first argument, so this
    // starts again as null for each slot.
    TestProtocol* none = nullptr;
    if (g_slots[i].compare_exchange_strong(none, this)) slot_ = int(i);
  }
  if (slot_ < 0) {
    std::fprintf(stderr, "TestProtocol: more than %zu test protocols registered\n", kSlots);
    return NDIS_STATUS_RESOURCES;
  }
  name_ = name;
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.Name.Buffer = name_.data();
  // These lengths count bytes: a name of three characters gives Length 6 and MaximumLength 8, the
  // difference being the terminator.
  c.Name.Length = USHORT(name_.size() * sizeof(char16_t));
  c.Name.MaximumLength = USHORT((name_.size() + 1) * sizeof(char16_t));
  c.OpenAdapterCompleteHandler = openDone;
  c.CloseAdapterCompleteHandler = closeDone;
  c.SendCompleteHandler = sendDone;
  c.TransferDataCompleteHandler = transferDone;
  c.ResetCompleteHandler = resetDone;
  c.RequestCompleteHandler = requestDone;
  c.ReceiveHandler = receive;
  c.ReceiveCompleteHandler = receiveDone;
  c.StatusHandler = status;
  c.StatusCompleteHandler = statusDone;
  c.BindAdapterHandler = kBindIn[slot_];
  c.UnbindAdapterHandler = unbindIn;
  // Otherwise the pointer stays null from the zeroed structure, and data is indicated through the
  // look-ahead handler instead.
  if (packetReceive) c.ReceivePacketHandler = receivePacket;
  NDIS_STATUS s = NDIS_STATUS_FAILURE;
  NdisRegisterProtocol(&s, &protocol_, &c, sizeof c);
  if (s != NDIS_STATUS_SUCCESS) {
    protocol_ = nullptr;
    g_slots[size_t(slot_)].store(nullptr);
    slot_ = -1;
  }
  return s;
}

void TestProtocol::deregister() {
  if (protocol_) {
    NDIS_STATUS s;
    // The slot stays filled until the wrapper has let go of the protocol, so no other protocol can
    // take over a trampoline that is still registered.
    NdisDeregisterProtocol(&s, protocol_);
    protocol_ = nullptr;
  }
  if (slot_ >= 0) g_slots[size_t(slot_)].store(nullptr);
  slot_ = -1;
}

NDIS_HANDLE TestProtocol::binding() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& b : bindings_)
    if (b->handle) return b->handle;
  return nullptr;
}

void TestProtocol::bind(PNDIS_STATUS result, PNDIS_STRING name) {
  Binding* binding;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each Binding is allocated on its own: growth of the vector does not move it, and the context
    // pointer held by the wrapper stays valid. After a failed open the entry remains with a null
    // handle, which binding() skips.
    bindings_.push_back(std::make_unique<Binding>());
    binding = bindings_.back().get();
    binding->owner = this;
  }
  NDIS_STATUS s, openError;
  UINT medium = 0;
  NDIS_MEDIUM media[] = {NdisMedium802_3};
  // The lock is not held here, so a hook that runs during the open can call binding() without
  // deadlock.
  NdisOpenAdapter(&s, &openError, &binding->handle, &medium, media, 1, protocol_, binding, name, 0, nullptr);
  if (s != NDIS_STATUS_SUCCESS) binding->handle = nullptr;
  *result = s;
}

void TestProtocol::unbind(PNDIS_STATUS result, Binding* binding, NDIS_HANDLE unbindContext) {
  // The hook runs while the handle is still set, so it can still find the binding through
  // binding().
  onUnbind();
  NDIS_HANDLE handle = binding->handle;
  binding->handle = nullptr;
  // Stored before the close: closeDone may run on another thread before NdisCloseAdapter returns,
  // and would find null and leave the unbind uncompleted.
  binding->unbindContext = unbindContext;
  NdisCloseAdapter(result, handle);
  // Closed at once: nothing completes later. Pending: the close's completion completes the
  // unbind (perhaps already, on the thread whose indication ended).
  if (*result != NDIS_STATUS_PENDING) binding->unbindContext = nullptr;
}

void TestProtocol::onStatus(NDIS_STATUS, const void*, UINT) {}
void TestProtocol::onSendComplete(PNDIS_PACKET, NDIS_STATUS) {}
void TestProtocol::onResetComplete(NDIS_STATUS) {}
void TestProtocol::onRequestComplete(PNDIS_REQUEST, NDIS_STATUS) {}
// Zero tells NDIS that the protocol keeps no reference to the packet after returning.
INT TestProtocol::onReceivePacket(PNDIS_PACKET) { return 0; }
NDIS_STATUS TestProtocol::onReceive(const uint8_t*, UINT, const uint8_t*, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }
void TestProtocol::onUnbind() {}

}  // namespace frametest
