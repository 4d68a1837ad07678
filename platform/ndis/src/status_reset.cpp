// Status indications, adapter reset and the hang check.
//
// A reset (asked by a protocol with NdisReset, or by the hang check when CheckForHang
// answers TRUE) indicates NDIS_STATUS_RESET_START to every open binding, calls the
// miniport's reset handler, and when the reset is done (at once or through
// NdisMResetComplete) indicates NDIS_STATUS_RESET_END and completes the protocol's
// NdisReset. Requests, sends and resets made meanwhile fail with
// NDIS_STATUS_RESET_IN_PROGRESS; requests that were waiting go on afterwards.
#include "internal.h"

namespace plat::ndis::detail {
namespace {

// Gives every open binding the status first, then the status-complete call in a second pass over
// the same snapshot. A fresh guard for each call skips bindings that closed in between. Must be
// called without adapter->mu, which the guard takes.
void indicateAll(const std::shared_ptr<Adapter>& adapter, NDIS_STATUS status, PVOID buffer, UINT size) {
  auto bindings = adapter->openBindings();
  for (auto& b : bindings) {
    auto handler = b->protocol->chars.StatusHandler;
    if (handler == nullptr) continue;
    UpcallGuard guard(adapter, b);
    if (guard.ok()) handler(b->context, status, buffer, size);
  }
  for (auto& b : bindings) {
    auto handler = b->protocol->chars.StatusCompleteHandler;
    if (handler == nullptr) continue;
    UpcallGuard guard(adapter, b);
    if (guard.ok()) handler(b->context);
  }
}

// Ends a reset, on the thread of StartReset or of NdisMResetComplete. direct means the requester
// gets the status as the result of NdisReset, so its reset-complete handler is not called.
NDIS_STATUS finishReset(const std::shared_ptr<Adapter>& adapter, NDIS_STATUS status, bool direct) {
  std::shared_ptr<Binding> requester;
  bool more;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    requester = std::move(adapter->resetRequester);
    adapter->resetRequester.reset();
    // Cleared before the end is indicated, so a protocol can submit requests from its status
    // handler without getting NDIS_STATUS_RESET_IN_PROGRESS.
    adapter->resetting = false;
    // If a request is still at the miniport, its own completion will start the next one, so
    // nothing is posted here.
    more = !adapter->current && !adapter->queue.empty();
  }
  indicateAll(adapter, NDIS_STATUS_RESET_END, nullptr, 0);
  if (requester) {
    if (!direct && requester->protocol->chars.ResetCompleteHandler)
      requester->protocol->chars.ResetCompleteHandler(requester->context, status);
    {
      std::lock_guard<std::mutex> lock(adapter->mu);
      // Gives back the count taken in StartReset, after the handler has returned, so a close
      // during the reset could not finish before it.
      --requester->requests;
    }
    MaybeFinishClose(adapter, requester);
  }
  if (more) {
    std::weak_ptr<Adapter> weak = adapter;
    adapter->deferred->post([weak] {
      if (auto a = weak.lock()) IssueNextRequest(a);
    });
  }
  return status;
}

void hangCheck(PVOID, PVOID context, PVOID, PVOID) {
  // The context is looked up as a handle rather than used as a pointer, so a tick for an adapter
  // no longer registered ends here.
  auto adapter = Handles().find<Adapter>(context, Kind::Adapter);
  if (!adapter) return;
  auto check = adapter->driver->chars.CheckForHangHandler;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (adapter->state != Adapter::Running || adapter->resetting || check == nullptr) return;
    ++adapter->counters.hangChecks;
  }
  // Asked without the lock. StartReset tests the state again, so a reset begun in the meantime
  // just makes it return. There is no requester to inform.
  if (check(adapter->context)) StartReset(adapter, nullptr, false);
}

}  // namespace

// Returns NDIS_STATUS_PENDING when the miniport will finish later through NdisMResetComplete, and
// the final status otherwise. A refusal changes nothing and indicates nothing.
NDIS_STATUS StartReset(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& requester,
                       bool direct) {
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (requester && requester->state != Binding::Open) return NDIS_STATUS_CLOSING;
    if (adapter->state != Adapter::Running) return NDIS_STATUS_ADAPTER_REMOVED;
    if (adapter->resetting) return NDIS_STATUS_RESET_IN_PROGRESS;
    adapter->resetting = true;
    adapter->resetRequester = requester;
    // Set with resetting and before any upcall, so a completion arriving before the handler's
    // result is examined is recorded instead of finishing the reset on its own.
    adapter->resetHandlerRunning = true;
    adapter->resetCompleted = false;
    ++adapter->counters.resets;
    // The reset counts as a request of the binding, which keeps its close from finishing until
    // finishReset has run.
    if (requester) ++requester->requests;
  }
  indicateAll(adapter, NDIS_STATUS_RESET_START, nullptr, 0);
  BOOLEAN addressing = FALSE;
  NDIS_STATUS status = adapter->driver->chars.ResetHandler(&addressing, adapter->context);
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    adapter->resetHandlerRunning = false;
    if (status == NDIS_STATUS_PENDING) {
      // Decided under the lock that clears resetHandlerRunning: either the completion was already
      // recorded and is finished here, or it comes later and NdisMResetComplete finishes it.
      // Exactly one of them does.
      if (!adapter->resetCompleted) return NDIS_STATUS_PENDING;
      status = adapter->resetStatus;
    }
  }
  return finishReset(adapter, status, direct);
}

// The adapter's address is the context hangCheck looks up, so the adapter must be registered as a
// handle for the check to do anything. hangSeconds of 2 gives a period of 2000 milliseconds.
void ArmHangCheck(const std::shared_ptr<Adapter>& adapter) {
  PNDIS_TIMER t = &adapter->hangTimer;
  t->TimerFunction = hangCheck;
  t->FunctionContext = adapter.get();
  t->MiniportAdapterHandle = t;  // its own owner key, apart from the driver's timers
  t->ArmedSequence = 0;
  NdisSetPeriodicTimer(t, adapter->hangSeconds * 1000);
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus, PVOID StatusBuffer,
                         UINT StatusBufferSize) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMIndicateStatus");
  if (!adapter) return;
  // Loops over a snapshot, so a handler may close its binding or open another during the call; a
  // new one does not get this status.
  for (auto& b : adapter->openBindings()) {
    auto handler = b->protocol->chars.StatusHandler;
    if (handler == nullptr) continue;
    UpcallGuard guard(adapter, b);
    if (guard.ok()) handler(b->context, GeneralStatus, StatusBuffer, StatusBufferSize);
  }
}

VOID NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle) {
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMIndicateStatusComplete");
  if (!adapter) return;
  for (auto& b : adapter->openBindings()) {
    auto handler = b->protocol->chars.StatusCompleteHandler;
    if (handler == nullptr) continue;
    // Refused for a binding that began closing after the snapshot was taken. While held, it keeps
    // a close on another thread from finishing.
    UpcallGuard guard(adapter, b);
    if (guard.ok()) handler(b->context);
  }
}

VOID NdisMResetComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status, BOOLEAN AddressingReset) {
  (void)AddressingReset;
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMResetComplete");
  if (!adapter) return;
  bool direct;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (!adapter->resetting) {
      Diag("NdisMResetComplete: no reset in progress");
      return;
    }
    // StartReset has not yet dealt with the handler's result. It will read this status if the
    // handler returns NDIS_STATUS_PENDING; any other return value is used instead.
    if (adapter->resetHandlerRunning) {
      adapter->resetCompleted = true;
      adapter->resetStatus = Status;
      return;
    }
    direct = false;
  }
  // NdisReset has already answered NDIS_STATUS_PENDING by this path, so the requester is told
  // through its reset-complete handler.
  finishReset(adapter, Status, direct);
}

// A final status means the reset is over and no reset-complete handler will follow;
// NDIS_STATUS_PENDING means one will, if the protocol has it.
VOID NdisReset(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle) {
  if (Status == nullptr) return;
  auto binding = Handles().find<Binding>(NdisBindingHandle, Kind::Binding);
  auto adapter = binding ? binding->adapter.lock() : nullptr;
  if (!adapter) {
    Diag("NdisReset: unknown binding handle");
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  *Status = StartReset(adapter, binding, true);
}
