// The request engine: one request at a time at a miniport, the others waiting in order.
//
// A request made while the miniport is idle is handed to it on the caller's thread; when
// the miniport finishes it before its handler returns (a status other than
// NDIS_STATUS_PENDING, or its completion function called inside the handler), NdisRequest
// returns that status and no completion handler runs. Otherwise the request completes once,
// through the protocol's request-complete handler, on the thread of the miniport's
// completion call. A request that had to wait is handed to the miniport by the adapter's
// deferred thread and always completes through the handler.
#include "internal.h"

namespace plat::ndis::detail {
namespace {

// Called without adapter->mu, since the handler may call the miniport completion functions, which
// take it. Anything that is not a set is treated as a query.
NDIS_STATUS callMiniport(const std::shared_ptr<Adapter>& adapter, PNDIS_REQUEST r) {
  const auto& chars = adapter->driver->chars;
  if (r->RequestType == NdisRequestSetInformation) {
    auto& d = r->DATA.SET_INFORMATION;
    return chars.SetInformationHandler(adapter->context, d.Oid, d.InformationBuffer, d.InformationBufferLength,
                                       &d.BytesRead, &d.BytesNeeded);
  }
  auto& d = r->DATA.QUERY_INFORMATION;
  return chars.QueryInformationHandler(adapter->context, d.Oid, d.InformationBuffer, d.InformationBufferLength,
                                       &d.BytesWritten, &d.BytesNeeded);
}

// Completes a request through its protocol's handler or, for the engine's own requests, through
// done. The caller must not hold adapter->mu.
void deliver(const std::shared_ptr<Adapter>& adapter, const RequestItem& item, NDIS_STATUS status) {
  if (item.binding) {
    auto handler = item.binding->protocol->chars.RequestCompleteHandler;
    if (handler) handler(item.binding->context, item.request, status);
    {
      // Lowered only after the handler has returned, so the binding cannot finish closing during
      // it. A close made inside the handler therefore pends and is finished by the call below.
      std::lock_guard<std::mutex> lock(adapter->mu);
      --item.binding->requests;
    }
    MaybeFinishClose(adapter, item.binding);
  } else if (item.done) {
    item.done(status);
  }
}

// Hands the next request over on the deferred thread, so completions do not nest ever deeper on
// one stack. The weak reference lets the adapter go away before the job runs.
void postNext(const std::shared_ptr<Adapter>& adapter) {
  std::weak_ptr<Adapter> weak = adapter;
  adapter->deferred->post([weak] {
    if (auto a = weak.lock()) IssueNextRequest(a);
  });
}

// Hands item to the miniport; lock is held on entry and released on return.
NDIS_STATUS issue(const std::shared_ptr<Adapter>& adapter, std::unique_lock<std::mutex>& lock, RequestItem item,
                  bool direct) {
  // From here until current is reset, new requests queue behind this one. currentHandlerRunning
  // tells completeCurrent to record its status and leave the completion to this function.
  adapter->current = item;
  adapter->currentHandlerRunning = true;
  adapter->currentCompleted = false;
  ++adapter->counters.requests;
  ++(item.request->RequestType == NdisRequestSetInformation ? adapter->counters.sets : adapter->counters.queries);
  lock.unlock();
  NDIS_STATUS status = callMiniport(adapter, item.request);
  lock.lock();
  adapter->currentHandlerRunning = false;
  NDIS_STATUS final;
  // The returned status wins over one passed to the completion function: if the miniport completes
  // with failure and returns success, the request ends in success and the mismatch is logged.
  if (status != NDIS_STATUS_PENDING) {
    if (adapter->currentCompleted && adapter->currentStatus != status)
      Diag(plat::ToUtf8(adapter->name) + ": a request completed with one status and returned another");
    final = status;
  } else if (adapter->currentCompleted) {
    final = adapter->currentStatus;
  } else {
    // The miniport still has the request. With currentHandlerRunning now false, completeCurrent
    // will deliver it, so item must not be completed here.
    lock.unlock();
    return NDIS_STATUS_PENDING;
  }
  adapter->current.reset();
  // Read under the lock that clears current. During a reset nothing is posted; finishReset
  // restarts the queue.
  bool more = !adapter->queue.empty() && !adapter->resetting;
  lock.unlock();
  // A direct request reports through the return value of NdisRequest, so only the count is lowered
  // here and no handler is called.
  if (direct) {
    if (item.binding) {
      {
        std::lock_guard<std::mutex> guard(adapter->mu);
        --item.binding->requests;
      }
      MaybeFinishClose(adapter, item.binding);
    }
  } else {
    deliver(adapter, item, final);
  }
  if (more) postNext(adapter);
  return final;
}

// Common end of both miniport completion functions. A completion of the wrong kind is logged but
// still completes the current request, as there is only one it can mean.
void completeCurrent(NDIS_HANDLE handle, NDIS_STATUS status, bool isSet, const char* caller) {
  auto adapter = AdapterFromHandle(handle, caller);
  if (!adapter) return;
  std::unique_lock<std::mutex> lock(adapter->mu);
  if (!adapter->current) {
    lock.unlock();
    Diag(std::string(caller) + ": no request is at the miniport");
    return;
  }
  bool wasSet = adapter->current->request->RequestType == NdisRequestSetInformation;
  if (wasSet != isSet) Diag(std::string(caller) + ": completes a request of the other kind");
  // issue is still inside the miniport's handler and will pick up this status when it returns.
  // Delivering here as well would complete the request twice.
  if (adapter->currentHandlerRunning) {
    if (adapter->currentCompleted) Diag(std::string(caller) + ": the request was completed twice");
    adapter->currentCompleted = true;
    adapter->currentStatus = status;
    return;
  }
  // Copied before current is cleared, and delivered after the lock is released, because deliver
  // takes the lock again. Clearing first also lets the handler submit new requests.
  RequestItem item = *adapter->current;
  adapter->current.reset();
  bool more = !adapter->queue.empty() && !adapter->resetting;
  lock.unlock();
  deliver(adapter, item, status);
  if (more) postNext(adapter);
}

// Runs a request that belongs to no binding and waits for it up to timeoutMs. On a timeout it
// returns NDIS_STATUS_REQUEST_ABORTED with both counts 0, though the request itself may still be
// queued or at the miniport.
NDIS_STATUS syncRequest(const std::u16string& instanceName, NDIS_REQUEST_TYPE type, NDIS_OID oid, void* buffer,
                        ULONG length, ULONG* bytesDone, ULONG* bytesNeeded, DWORD timeoutMs) {
  if (bytesDone) *bytesDone = 0;
  if (bytesNeeded) *bytesNeeded = 0;
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  // The request and its buffer belong to the engine, so a miniport that answers after the
  // caller gave up writes into memory that is still ours.
  struct State {
    NDIS_REQUEST request{};
    std::vector<BYTE> data;
    Completion done;
  };
  auto state = std::make_shared<State>();
  // Zero-filled to the full length, then overlaid with the caller's bytes for queries as well as
  // sets, so a query that takes input in its buffer works too.
  state->data.assign(length, 0);
  if (buffer && length) std::memcpy(state->data.data(), buffer, length);
  state->request.RequestType = type;
  auto& d = state->request.DATA.QUERY_INFORMATION;
  d.Oid = oid;
  d.InformationBuffer = length ? state->data.data() : nullptr;
  d.InformationBufferLength = length;
  RequestItem item;
  item.request = &state->request;
  // The capture keeps state alive for as long as any copy of item exists, in the queue or in
  // adapter->current. It is not called when SubmitRequest returns a final status directly.
  item.done = [state](NDIS_STATUS s) { state->done.complete(s); };
  NDIS_STATUS status = SubmitRequest(adapter, item);
  if (status == NDIS_STATUS_PENDING) {
    if (!state->done.wait(timeoutMs)) return NDIS_STATUS_REQUEST_ABORTED;
    status = state->done.status;
  }
  ULONG done = d.BytesWritten;  // BytesRead for a set: the same field
  // The count is not trusted beyond the buffer: if the miniport reports 200 bytes for a length of
  // 100, 100 are copied while bytesDone still says 200.
  ULONG copy = std::min<ULONG>(done, length);
  if (type == NdisRequestQueryInformation && buffer && status == NDIS_STATUS_SUCCESS && copy)
    std::memcpy(buffer, state->data.data(), copy);
  if (bytesDone) *bytesDone = done;
  if (bytesNeeded) *bytesNeeded = d.BytesNeeded;
  return status;
}

}  // namespace

// The checks, the count and the choice between queueing and issuing share one hold of the lock. A
// refused request is not counted and gets no completion.
NDIS_STATUS SubmitRequest(const std::shared_ptr<Adapter>& adapter, RequestItem item) {
  std::unique_lock<std::mutex> lock(adapter->mu);
  if (item.binding && item.binding->state != Binding::Open) return NDIS_STATUS_CLOSING;
  if (adapter->state != Adapter::Running) return NDIS_STATUS_ADAPTER_REMOVED;
  if (adapter->resetting) return NDIS_STATUS_RESET_IN_PROGRESS;
  // Counted before it is queued or issued, so a close made from now on waits for it.
  if (item.binding) ++item.binding->requests;
  // The queue is tested as well as current: between one completion and the posted job that issues
  // the next request, current is empty, and a new request would otherwise overtake those waiting.
  if (adapter->current || !adapter->queue.empty()) {
    adapter->queue.push_back(std::move(item));
    return NDIS_STATUS_PENDING;
  }
  return issue(adapter, lock, std::move(item), true);
}

void IssueNextRequest(const std::shared_ptr<Adapter>& adapter) {
  std::unique_lock<std::mutex> lock(adapter->mu);
  // Everything is tested again because the adapter may have changed since the job was posted. Two
  // jobs may also be posted for one request; the second then finds nothing to do.
  if (adapter->current || adapter->queue.empty() || adapter->resetting || adapter->state != Adapter::Running) return;
  RequestItem item = std::move(adapter->queue.front());
  adapter->queue.pop_front();
  issue(adapter, lock, std::move(item), false);
}

// Touches only waiting requests, not the one at the miniport. The queue is emptied in one swap
// under the lock, then completed without it, so handlers may call back in.
void AbortQueuedRequests(const std::shared_ptr<Adapter>& adapter) {
  std::deque<RequestItem> queued;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    queued.swap(adapter->queue);
  }
  for (auto& item : queued) deliver(adapter, item, NDIS_STATUS_REQUEST_ABORTED);
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisRequest(PNDIS_STATUS Status, NDIS_HANDLE NdisBindingHandle, PNDIS_REQUEST NdisRequest) {
  if (Status == nullptr) return;
  auto binding = Handles().find<Binding>(NdisBindingHandle, Kind::Binding);
  auto adapter = binding ? binding->adapter.lock() : nullptr;
  if (!adapter) {
    Diag("NdisRequest: unknown binding handle");
    *Status = NDIS_STATUS_FAILURE;
    return;
  }
  if (NdisRequest == nullptr) {
    *Status = NDIS_STATUS_INVALID_DEVICE_REQUEST;
    return;
  }
  switch (NdisRequest->RequestType) {
    case NdisRequestQueryInformation:
    case NdisRequestSetInformation:
      break;
    // From here on it is an ordinary query. The type is changed in the protocol's own structure,
    // which is the one its completion handler gets back.
    case NdisRequestQueryStatistics:
      NdisRequest->RequestType = NdisRequestQueryInformation;
      break;
    default:
      *Status = NDIS_STATUS_INVALID_DEVICE_REQUEST;
      return;
  }
  RequestItem item;
  item.binding = binding;
  item.request = NdisRequest;
  *Status = SubmitRequest(adapter, std::move(item));
}

VOID NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
  completeCurrent(MiniportAdapterHandle, Status, false, "NdisMQueryInformationComplete");
}

VOID NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status) {
  completeCurrent(MiniportAdapterHandle, Status, true, "NdisMSetInformationComplete");
}

// Names the protocol behind the request now at the miniport. It fails if there is none or if the
// request is the engine's own, which has no binding.
NDIS_STATUS NdisMQueryRequestProtocol(NDIS_HANDLE MiniportAdapterHandle, PWSTR Name, UINT NameChars, PUINT NameLength) {
  if (NameLength) *NameLength = 0;
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMQueryRequestProtocol");
  if (!adapter || NameLength == nullptr) return NDIS_STATUS_FAILURE;
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (!adapter->current || !adapter->current->binding) return NDIS_STATUS_FAILURE;
    name = adapter->current->binding->protocol->name;
  }
  // The length includes the terminator here but not on success: a 5-character name reports 6 when
  // the buffer is too small and 5 once copied.
  if (Name == nullptr || NameChars < name.size() + 1) {
    *NameLength = static_cast<UINT>(name.size() + 1);
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  std::copy(name.begin(), name.end(), Name);
  Name[name.size()] = 0;
  *NameLength = static_cast<UINT>(name.size());
  return NDIS_STATUS_SUCCESS;
}

namespace plat::ndis {

NDIS_STATUS QueryAdapter(const std::u16string& instanceName, NDIS_OID oid, void* buffer, ULONG length, ULONG* bytesDone,
                         ULONG* bytesNeeded, DWORD timeoutMs) {
  return syncRequest(instanceName, NdisRequestQueryInformation, oid, buffer, length, bytesDone, bytesNeeded, timeoutMs);
}

NDIS_STATUS SetAdapter(const std::u16string& instanceName, NDIS_OID oid, const void* buffer, ULONG length,
                       ULONG* bytesDone, ULONG* bytesNeeded, DWORD timeoutMs) {
  // The const can be cast away because syncRequest reads the buffer into its own copy and writes
  // back only for queries.
  return syncRequest(instanceName, NdisRequestSetInformation, oid, const_cast<void*>(buffer), length, bytesDone,
                     bytesNeeded, timeoutMs);
}

}  // namespace plat::ndis
