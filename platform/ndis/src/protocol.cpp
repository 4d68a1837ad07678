// The protocol face: registration, binding and unbinding, opening and closing adapters,
// and network PnP events.
//
// A binding exists from a successful NdisOpenAdapter until its close completes; the status
// a bind handler reports is informational (a protocol that opened the adapter is bound
// whatever it reported). A close waits for the binding's requests and sends still at the
// miniport and for indications running on other threads; the last of them finishes the
// close and calls the protocol's close-complete handler.
#include <algorithm>

#include "internal.h"

namespace plat::ndis::detail {
namespace {

// The bindings whose upcalls run on this thread, innermost last.
thread_local std::vector<const Binding*> tl_upcalls;

// Nested indications push the same binding more than once, so the result can exceed 1.
// NdisCloseAdapter subtracts it from the binding's upcall count to learn how many upcalls run on
// other threads.
int upcallsOnThisThread(const Binding* b) {
  return static_cast<int>(std::count(tl_upcalls.begin(), tl_upcalls.end(), b));
}

// Guards the map below. It is separate from the adapter locks and is released before a handler or
// a wait starts.
std::mutex g_pnpEventMu;
// Maps the address of an event record to the completion its sender waits on. The map is allocated
// once and never destroyed, so a thread still running at process exit can use it. Callers hold
// g_pnpEventMu.
std::unordered_map<PNET_PNP_EVENT, std::shared_ptr<Completion>>& pendingPnpEvents() {
  static auto* m = new std::unordered_map<PNET_PNP_EVENT, std::shared_ptr<Completion>>;
  return *m;
}

// Wraps s without copying, so s must outlive the result and stay unchanged. Lengths are in bytes:
// a name of 5 characters gives Length 10 and MaximumLength 12, the extra 2 being the terminator.
NDIS_STRING ndisString(std::u16string& s) {
  NDIS_STRING n;
  n.Buffer = s.data();
  n.Length = static_cast<USHORT>(s.size() * 2);
  n.MaximumLength = static_cast<USHORT>(s.size() * 2 + 2);
  return n;
}

// Marks a closing binding closed and removes it; true when this call did it.
bool finishCloseLocked(Adapter& adapter, Binding& b) {
  // The caller holds adapter.mu and its own reference to b, since the erase below may drop the
  // last other one. The Closed test lets just one of several racing callers see true, and so
  // remove the handle and report the close.
  if (b.state == Binding::Closed) return false;
  b.state = Binding::Closed;
  b.closePending = false;
  auto& v = adapter.bindings;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const std::shared_ptr<Binding>& x) { return x.get() == &b; }),
          v.end());
  // Wakes UnbindBinding, which waits for the state to become Closed.
  adapter.bindingsChanged.notify_all();
  return true;
}

// Returns an owning reference, so the binding object stays alive after the lock is released,
// though it may be closed by then. A binding that is closing counts as absent.
std::shared_ptr<Binding> openBindingOf(const std::shared_ptr<Adapter>& adapter, const std::u16string& protocol) {
  std::lock_guard<std::mutex> lock(adapter->mu);
  for (auto& b : adapter->bindings)
    if (b->state == Binding::Open && NamesEqual(b->protocol->name, protocol)) return b;
  return nullptr;
}

// Closes a binding on the protocol's behalf (it did not close it on unbind).
void forceClose(const std::shared_ptr<Binding>& b) {
  NDIS_STATUS status;
  NdisCloseAdapter(&status, b.get());
}

}  // namespace

// Counts an upcall in for as long as the guard lives. The state test and the increment share one
// hold of the lock, so a close either sees this upcall or makes the guard fail. The caller must
// test ok() before calling the protocol.
UpcallGuard::UpcallGuard(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding)
    : adapter_(adapter), binding_(binding) {
  std::lock_guard<std::mutex> lock(adapter_->mu);
  if (binding_->state != Binding::Open) return;
  ++binding_->upcalls;
  ok_ = true;
  tl_upcalls.push_back(binding_.get());
}

// A guard that was refused counted nothing and has nothing to undo.
UpcallGuard::~UpcallGuard() {
  if (!ok_) return;
  // Searches from the innermost entry, so nested guards on one binding each take off one entry.
  // std::next(it).base() turns the reverse iterator into a forward one to the same element.
  auto it = std::find(tl_upcalls.rbegin(), tl_upcalls.rend(), binding_.get());
  if (it != tl_upcalls.rend()) tl_upcalls.erase(std::next(it).base());
  // The thread's entry is gone before this call, because it may run the close-complete handler,
  // which should not look like part of the finished upcall.
  DropAndMaybeFinishClose(adapter_, binding_, 0, 1);
}

// Fills at most capacity slots but returns the full count. With 5 open bindings and capacity 4,
// out gets 4 and the result is 5, which tells the caller the list was cut short.
size_t Adapter::openBindings(std::shared_ptr<Binding>* out, size_t capacity) {
  std::lock_guard<std::mutex> lock(mu);
  size_t n = 0;
  for (auto& b : bindings)
    if (b->state == Binding::Open) {
      if (n < capacity) out[n] = b;
      ++n;
    }
  return n;
}

// A snapshot: callers walk it without the lock while handlers open or close bindings. Each entry
// may have closed since, which is why an UpcallGuard is taken before each upcall.
std::vector<std::shared_ptr<Binding>> Adapter::openBindings() {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<std::shared_ptr<Binding>> out;
  for (auto& b : bindings)
    if (b->state == Binding::Open) out.push_back(b);
  return out;
}

void MaybeFinishClose(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding) {
  DropAndMaybeFinishClose(adapter, binding, 0, 0);
}

// Lowers the counts and tests for the end of the close in one hold of the lock, so two threads
// dropping the last two counts cannot both finish it or both miss it. With 2 sends and 1 upcall
// left, the third drop does it. Passing zeros, as MaybeFinishClose does, only repeats the test.
void DropAndMaybeFinishClose(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding,
                             int sends, int upcalls) {
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    Binding& b = *binding;
    b.sends -= sends;
    b.upcalls -= upcalls;
    // closePending is set only when NdisCloseAdapter answered NDIS_STATUS_PENDING, so the complete
    // handler never runs for a close that ended inside the call.
    if (b.state == Binding::Closing && b.closePending && b.requests == 0 && b.sends == 0 && b.upcalls == 0)
      finished = finishCloseLocked(*adapter, b);
  }
  if (!finished) return;
  // Runs outside adapter->mu, which is not recursive, so the handler may call functions that take
  // that lock.
  Handles().remove(binding.get());
  if (binding->protocol->chars.CloseAdapterCompleteHandler)
    binding->protocol->chars.CloseAdapterCompleteHandler(binding->context, NDIS_STATUS_SUCCESS);
}

// Records the protocol on the adapter and answers true the first time only. It takes no lock
// itself; NdisRegisterProtocol calls it with the pnp lock held. An entry whose protocol is gone
// locks to null and matches nothing.
bool OfferOnce(const std::shared_ptr<Protocol>& protocol, const std::shared_ptr<Adapter>& adapter) {
  for (auto& o : adapter->offered)
    if (o.lock() == protocol) return false;
  adapter->offered.push_back(protocol);
  return true;
}

// Runs one bind handler and waits for it if it pends. No result is returned; BindProtocol looks
// for an open binding afterwards instead.
void BindProtocolToAdapter(const std::shared_ptr<Protocol>& protocol, const std::shared_ptr<Adapter>& adapter) {
  if (protocol->deregistered || protocol->chars.BindAdapterHandler == nullptr) return;
  auto context = std::make_shared<Completion>();
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (adapter->state != Adapter::Running || adapter->removing) return;
    // The context is listed on the adapter from here until the bind ends, in the same hold of the
    // lock as the check that the adapter is running.
    adapter->bindContexts.push_back(context);
  }
  Handles().add(context.get(), Kind::BindContext, context);
  // Both strings are locals that live until the wait is over, so a protocol that pends the bind
  // can still read them until it completes. For an adapter named X the second one is Comm\X\Parms.
  std::u16string name = adapter->name;
  std::u16string parms = u"Comm\\" + adapter->name + u"\\Parms";
  NDIS_STRING nameString = ndisString(name);
  NDIS_STRING parmsString = ndisString(parms);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  protocol->chars.BindAdapterHandler(&status, context.get(), &nameString, &parmsString, nullptr);
  // After a timeout the context loses its handle below, so a late NdisCompleteBindAdapter finds
  // nothing and only logs.
  if (status == NDIS_STATUS_PENDING && !context->wait(kProtocolWaitMs))
    Diag("protocol " + plat::ToUtf8(protocol->name) + " never completed its bind to " + plat::ToUtf8(adapter->name));
  Handles().remove(context.get());
  std::lock_guard<std::mutex> lock(adapter->mu);
  auto& v = adapter->bindContexts;
  v.erase(std::remove(v.begin(), v.end(), context), v.end());
}

// Asks the protocol to close, closes for it if it did not, then waits until the binding is Closed.
// Must be called without adapter->mu, which is taken several times here and by the close itself.
void UnbindBinding(const std::shared_ptr<Binding>& binding) {
  auto adapter = binding->adapter.lock();
  if (!adapter) return;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (binding->state != Binding::Open) return;
  }
  const auto& chars = binding->protocol->chars;
  std::string who = plat::ToUtf8(binding->protocol->name);
  if (chars.UnbindAdapterHandler) {
    auto context = std::make_shared<Completion>();
    Handles().add(context.get(), Kind::UnbindContext, context);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // The protocol is expected to call NdisCloseAdapter from this handler or before it completes
    // the unbind.
    chars.UnbindAdapterHandler(&status, binding->context, context.get());
    if (status == NDIS_STATUS_PENDING && !context->wait(kProtocolWaitMs))
      Diag("protocol " + who + " never completed its unbind");
    Handles().remove(context.get());
  }
  bool stillOpen;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    // A binding in Closing also counts as handled: the protocol has asked for the close and only
    // its completion is awaited below.
    stillOpen = binding->state == Binding::Open;
  }
  if (stillOpen) {
    Diag("protocol " + who + " did not close its binding when unbound");
    forceClose(binding);
  }
  std::unique_lock<std::mutex> lock(adapter->mu);
  // The wait releases adapter->mu while it sleeps, so the threads that drop the last counts can
  // get in.
  if (!adapter->bindingsChanged.wait_for(lock, std::chrono::milliseconds(kProtocolWaitMs),
                                         [&] { return binding->state == Binding::Closed; })) {
    Diag("the close of protocol " + who + "'s binding never finished");
    // The wait gave up with the lock held again, as finishCloseLocked needs. The binding is closed
    // despite its remaining counts, and the close-complete handler is not called. Later drops find
    // the state Closed and do nothing more.
    finishCloseLocked(*adapter, *binding);
    lock.unlock();
    Handles().remove(binding.get());
  }
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisRegisterProtocol(PNDIS_STATUS Status, PNDIS_HANDLE NdisProtocolHandle,
                          PNDIS_PROTOCOL_CHARACTERISTICS ProtocolCharacteristics, UINT CharacteristicsLength) {
  if (Status == nullptr) return;
  // Cleared first, so every failure below leaves the caller with a null handle.
  if (NdisProtocolHandle) *NdisProtocolHandle = nullptr;
  if (NdisProtocolHandle == nullptr || ProtocolCharacteristics == nullptr) {
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  const auto& c = *ProtocolCharacteristics;
  // Stays 0 for any version but 4.0 and 5.0, so 5.1, for example, is answered with
  // NDIS_STATUS_BAD_VERSION.
  size_t need = 0;
  if (c.MajorNdisVersion == 4 && c.MinorNdisVersion == 0) need = sizeof(NDIS40_PROTOCOL_CHARACTERISTICS);
  if (c.MajorNdisVersion == 5 && c.MinorNdisVersion == 0) need = sizeof(NDIS50_PROTOCOL_CHARACTERISTICS);
  if (need == 0) {
    *Status = NDIS_STATUS_BAD_VERSION;
    return;
  }
  // Names are unique among protocols: a second registration under a name already present is
  // refused as bad characteristics.
  std::u16string name = FromNdisString(&c.Name);
  if (CharacteristicsLength < need || name.empty() || c.BindAdapterHandler == nullptr ||
      c.UnbindAdapterHandler == nullptr || FindProtocolByName(name)) {
    *Status = NDIS_STATUS_BAD_CHARACTERISTICS;
    return;
  }
  auto protocol = std::make_shared<Protocol>();
  protocol->name = name;
  protocol->nameStorage = name;
  // Copies just the size for the declared version, since a 4.0 caller's structure does not have
  // the later members.
  std::memcpy(&protocol->chars, ProtocolCharacteristics, need);
  // The copied Name still points at the caller's text, which may go away after this call, so it is
  // moved to storage the protocol owns.
  protocol->chars.Name.Buffer = protocol->nameStorage.data();
  {
    std::lock_guard<std::mutex> lock(W().mu);
    W().protocols.push_back(protocol);
  }
  Handles().add(protocol.get(), Kind::Protocol, protocol);
  *NdisProtocolHandle = protocol.get();
  *Status = NDIS_STATUS_SUCCESS;
  // Posted after the handle and status are written. The weak reference keeps the job from
  // prolonging the protocol's life, and the deregistered test covers one that is still referenced
  // elsewhere.
  std::weak_ptr<Protocol> weak = protocol;
  PostPnp([weak] {
    std::lock_guard<std::recursive_mutex> pnp(W().pnp);
    auto p = weak.lock();
    if (!p || p->deregistered) return;
    std::vector<std::shared_ptr<Adapter>> adapters;
    {
      // Works on a copy, so W().mu is not held while bind handlers run and call back to open
      // adapters.
      std::lock_guard<std::mutex> lock(W().mu);
      adapters = W().adapters;
    }
    for (auto& a : adapters)
      if (OfferOnce(p, a)) BindProtocolToAdapter(p, a);
  });
}

VOID NdisDeregisterProtocol(PNDIS_STATUS Status, NDIS_HANDLE NdisProtocolHandle) {
  // Held throughout, so no bind posted by NdisRegisterProtocol runs between the unbinding and the
  // removal.
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  auto protocol = Handles().find<Protocol>(NdisProtocolHandle, Kind::Protocol);
  if (!protocol) {
    if (Status) *Status = NDIS_STATUS_FAILURE;
    return;
  }
  std::vector<std::shared_ptr<Adapter>> adapters;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    adapters = W().adapters;
  }
  for (auto& a : adapters) {
    // Collected first because each UnbindBinding takes a->mu and the close erases from
    // a->bindings, which would break a loop over it.
    std::vector<std::shared_ptr<Binding>> mine;
    {
      std::lock_guard<std::mutex> lock(a->mu);
      for (auto& b : a->bindings)
        if (b->protocol == protocol) mine.push_back(b);
    }
    for (auto& b : mine) UnbindBinding(b);
  }
  // Makes BindProtocolToAdapter and the job posted at registration turn the protocol away if they
  // still reach it.
  protocol->deregistered = true;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    auto& v = W().protocols;
    v.erase(std::remove(v.begin(), v.end(), protocol), v.end());
  }
  Handles().remove(protocol.get());
  if (Status) *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisOpenAdapter(PNDIS_STATUS Status, PNDIS_STATUS OpenErrorStatus, PNDIS_HANDLE NdisBindingHandle,
                     PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                     NDIS_HANDLE NdisProtocolHandle, NDIS_HANDLE ProtocolBindingContext, PNDIS_STRING AdapterName,
                     UINT OpenOptions, PSTRING AddressingInformation) {
  (void)OpenOptions;
  (void)AddressingInformation;
  if (Status == nullptr) return;
  if (OpenErrorStatus) *OpenErrorStatus = NDIS_STATUS_SUCCESS;
  if (NdisBindingHandle) *NdisBindingHandle = nullptr;
  auto protocol = Handles().find<Protocol>(NdisProtocolHandle, Kind::Protocol);
  if (!protocol || NdisBindingHandle == nullptr || SelectedMediumIndex == nullptr ||
      (MediumArray == nullptr && MediumArraySize != 0)) {
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  auto adapter = FindAdapterByName(FromNdisString(AdapterName));
  if (!adapter) {
    *Status = NDIS_STATUS_ADAPTER_NOT_FOUND;
    return;
  }
  // The array size doubles as the "not found" value. The first match wins: if the adapter's medium
  // stands third, the index is 2. An empty array always ends in NDIS_STATUS_UNSUPPORTED_MEDIA.
  UINT selected = MediumArraySize;
  for (UINT i = 0; i < MediumArraySize; ++i) {
    if (MediumArray[i] == adapter->medium) {
      selected = i;
      break;
    }
  }
  if (selected == MediumArraySize) {
    *Status = NDIS_STATUS_UNSUPPORTED_MEDIA;
    return;
  }
  auto binding = std::make_shared<Binding>();
  binding->protocol = protocol;
  binding->adapter = adapter;
  binding->context = ProtocolBindingContext;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    // Tested in the same hold of the lock as the insertion, because the adapter may have stopped
    // since it was looked up.
    if (adapter->state != Adapter::Running || adapter->removing) {
      *Status = NDIS_STATUS_ADAPTER_NOT_FOUND;
      return;
    }
    adapter->bindings.push_back(binding);
  }
  Handles().add(binding.get(), Kind::Binding, binding);
  *SelectedMediumIndex = selected;
  *NdisBindingHandle = binding.get();
  *Status = NDIS_STATUS_SUCCESS;
}

// Ends the binding at once when nothing else uses it; otherwise answers NDIS_STATUS_PENDING and
// leaves the rest to DropAndMaybeFinishClose. A second close gets NDIS_STATUS_CLOSING.
VOID NdisCloseAdapter(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle) {
  auto binding = Handles().find<Binding>(NdisBindingHandle, Kind::Binding);
  auto adapter = binding ? binding->adapter.lock() : nullptr;
  if (!adapter) {
    Diag("NdisCloseAdapter: unknown binding handle");
    if (Status) *Status = NDIS_STATUS_FAILURE;
    return;
  }
  NDIS_STATUS result;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    Binding& b = *binding;
    if (b.state != Binding::Open) {
      result = NDIS_STATUS_CLOSING;
    } else {
      b.state = Binding::Closing;
      // Upcalls of this very thread are left out, since they cannot end before this call returns.
      // Closing from inside a receive handler with upcalls 1 gives others 0 and closes now; with
      // another thread also inside, upcalls is 2, others is 1, and the close pends.
      int others = b.upcalls - upcallsOnThisThread(&b);
      if (b.requests == 0 && b.sends == 0 && others == 0) {
        closed = finishCloseLocked(*adapter, b);
        result = NDIS_STATUS_SUCCESS;
      } else {
        b.closePending = true;
        result = NDIS_STATUS_PENDING;
      }
    }
  }
  if (closed) Handles().remove(binding.get());
  if (Status) *Status = result;
}

VOID NdisCompleteBindAdapter(NDIS_HANDLE BindAdapterContext, NDIS_STATUS Status, NDIS_STATUS OpenStatus) {
  (void)OpenStatus;
  // The lookup gives an owning reference, so the completion survives even if the waiting thread
  // times out and drops its own.
  auto context = Handles().find<Completion>(BindAdapterContext, Kind::BindContext);
  if (context)
    context->complete(Status);
  else
    Diag("NdisCompleteBindAdapter: unknown or finished bind context");
}

VOID NdisCompleteUnbindAdapter(NDIS_HANDLE UnbindAdapterContext, NDIS_STATUS Status) {
  auto context = Handles().find<Completion>(UnbindAdapterContext, Kind::UnbindContext);
  if (context) context->complete(Status);
  // An unbind that was not pended needs no completion; a late one is harmless.
}

VOID NdisCompletePnPEvent(NDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNET_PNP_EVENT NetPnPEvent) {
  (void)NdisBindingHandle;
  std::shared_ptr<Completion> c;
  {
    std::lock_guard<std::mutex> lock(g_pnpEventMu);
    auto it = pendingPnpEvents().find(NetPnPEvent);
    // Only copied, not erased: SignalProtocolPnPEvent removes the entry itself once its wait ends.
    // The copy keeps the completion alive if that happens right now.
    if (it != pendingPnpEvents().end()) c = it->second;
  }
  if (c)
    c->complete(Status);
  else
    Diag("NdisCompletePnPEvent: no PnP event pending with that record");
}

namespace plat::ndis {

NDIS_STATUS BindProtocol(const std::u16string& instanceName, const std::u16string& protocolName) {
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  auto protocol = FindProtocolByName(protocolName);
  if (!protocol) return NDIS_STATUS_NOT_RECOGNIZED;
  // Binding twice is a success without a second call to the bind handler. OfferOnce is not
  // consulted, so a protocol that was unbound can be bound again this way.
  if (openBindingOf(adapter, protocol->name)) return NDIS_STATUS_SUCCESS;
  BindProtocolToAdapter(protocol, adapter);
  return openBindingOf(adapter, protocol->name) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_OPEN_FAILED;
}

NDIS_STATUS UnbindProtocol(const std::u16string& instanceName, const std::u16string& protocolName) {
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  auto protocol = FindProtocolByName(protocolName);
  if (!protocol) return NDIS_STATUS_NOT_RECOGNIZED;
  auto binding = openBindingOf(adapter, protocol->name);
  if (!binding) return NDIS_STATUS_ADAPTER_NOT_OPEN;
  UnbindBinding(binding);
  return NDIS_STATUS_SUCCESS;
}

bool IsProtocolBound(const std::u16string& instanceName, const std::u16string& protocolName) {
  auto adapter = FindAdapterByName(instanceName);
  return adapter && openBindingOf(adapter, protocolName) != nullptr;
}

// Sends the event to each open binding in turn, or only to the named protocol when protocolName is
// not empty. The result is the status of the last handler called, or success if none was.
NDIS_STATUS SignalProtocolPnPEvent(const std::u16string& instanceName, const std::u16string& protocolName,
                                   NET_PNP_EVENT_CODE code, PVOID buffer, ULONG length) {
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  NDIS_STATUS result = NDIS_STATUS_SUCCESS;
  for (auto& b : adapter->openBindings()) {
    if (!protocolName.empty() && !NamesEqual(b->protocol->name, protocolName)) continue;
    auto handler = b->protocol->chars.PnPEventHandler;
    if (handler == nullptr) continue;
    UpcallGuard guard(adapter, b);
    if (!guard.ok()) continue;
    NET_PNP_EVENT event{};
    event.NetEvent = code;
    event.Buffer = buffer;
    event.BufferLength = length;
    auto completion = std::make_shared<Completion>();
    {
      std::lock_guard<std::mutex> lock(g_pnpEventMu);
      // Entered before the handler runs, because NdisCompletePnPEvent may be called from inside it
      // or from another thread before it returns. The record's address is the key.
      pendingPnpEvents()[&event] = completion;
    }
    NDIS_STATUS status = handler(b->context, &event);
    if (status == NDIS_STATUS_PENDING) {
      if (completion->wait(kProtocolWaitMs)) {
        status = completion->status;
      } else {
        Diag("protocol " + plat::ToUtf8(b->protocol->name) + " never completed a PnP event");
        status = NDIS_STATUS_FAILURE;
      }
    }
    {
      std::lock_guard<std::mutex> lock(g_pnpEventMu);
      // Must go before event leaves scope, as a later record can have the same address. A
      // completion that comes after this only logs.
      pendingPnpEvents().erase(&event);
    }
    result = status;
  }
  return result;
}

}  // namespace plat::ndis
