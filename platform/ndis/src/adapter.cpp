// Adapter instances: creation on a card (MiniportInitialize, then the protocols' binds and
// TCP/IP), removal (unbind, halt, release what the driver left), device PnP events,
// shutdown handlers, counters and the error log entry point.
#include <algorithm>
#include <cstdarg>

#include "internal.h"

namespace plat::ndis::detail {
namespace {

// Index i holds the medium with value NdisMedium802_3 + i and NdisMediumMax itself is left out.
// AddAdapter offers this list when the options name no media.
std::vector<NDIS_MEDIUM> allMedia() {
  std::vector<NDIS_MEDIUM> v;
  for (int m = NdisMedium802_3; m < NdisMediumMax; ++m) v.push_back(static_cast<NDIS_MEDIUM>(m));
  return v;
}

// Undoes the registrations AddAdapter made: the list entry, both handles and the packets recorded
// as out on indication. W().mu is released before packetsMu is taken, so the two are not held
// together here.
void forgetAdapter(const std::shared_ptr<Adapter>& adapter) {
  {
    std::lock_guard<std::mutex> lock(W().mu);
    auto& v = W().adapters;
    v.erase(std::remove(v.begin(), v.end(), adapter), v.end());
  }
  Handles().remove(adapter.get());
  Handles().remove(&adapter->configContext);
  std::lock_guard<std::mutex> lock(W().packetsMu);
  for (auto it = W().indicated.begin(); it != W().indicated.end();) {
    // Entries whose adapter is already destroyed go in the same pass; no later removal would match
    // them by pointer.
    if (it->second.adapter.lock() == adapter || it->second.adapter.expired())
      it = W().indicated.erase(it);
    else
      ++it;
  }
}

// Everything after the miniport's halt (or a failed initialisation): release what the
// driver left, stop the adapter's threads, detach the card.
void tearDown(const std::shared_ptr<Adapter>& adapter) {
  std::string name = plat::ToUtf8(adapter->name);
  // Cancelling comes before the wait, so that the wait is left with callbacks that had already
  // begun.
  int timers = TimerService::get().cancelOwnedBy(adapter.get());
  if (timers) Diag(name + ": " + std::to_string(timers) + " timers still armed after halt");
  TimerService::get().waitOwnerIdle(adapter.get());
  if (adapter->interrupt) {
    Diag(name + ": interrupt still registered after halt");
    DeregisterAdapterInterrupt(adapter);
  }
  ReleaseAdapterHardware(adapter);
  // Matching by name is enough because AddAdapter refuses a second adapter with the same name.
  int configs = CloseAdapterConfigs(adapter->name);
  if (configs) Diag(name + ": " + std::to_string(configs) + " configuration handles left open");
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    // From here sendBatch refuses packets with NDIS_STATUS_ADAPTER_REMOVED, and a return job still
    // queued on the deferred thread sees a state other than Running and drops its packets.
    adapter->state = Adapter::Gone;
    // Sends are counted in two places: packets without a header record sit in the map, the others
    // are only a number. With 2 in the map and 3 in headers, 5 are reported.
    const size_t open = adapter->sends.size() + adapter->sendsInPackets;
    if (open) Diag(name + ": " + std::to_string(open) + " sends never completed");
    adapter->sends.clear();  // records in packet headers name this adapter's serial: never matched again
    adapter->transfers.clear();
  }
  if (adapter->deferred) adapter->deferred->stop();
  if (adapter->bus) DetachAdapterBus(adapter->bus);
  if (adapter->card) adapter->card->Detach();
  // The caller's shared pointer keeps the object alive after the list and the handle table let go
  // of it.
  forgetAdapter(adapter);
}

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

namespace plat::ndis {

// Builds the instance, makes it reachable by handle, runs MiniportInitialize, then offers it to
// the protocols and TCP/IP. Any failure after the instance is listed goes through tearDown, so the
// name is free again. Holds the recursive pnp lock throughout; a handler called from here may
// enter RemoveAdapter or AddAdapter on the same thread without blocking itself.
NDIS_STATUS AddAdapter(const std::u16string& instanceName, const std::u16string& driverName,
                       std::shared_ptr<CardModel> card, const AdapterOptions& options) {
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  auto driver = FindDriver(driverName);
  if (!driver || !driver->registered) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  if (instanceName.empty()) return NDIS_STATUS_FAILURE;
  // The name is the key for lookups, for the registry path of the parameters and for closing
  // leftover configurations, so it must be unique.
  if (FindAdapterByName(instanceName)) return NDIS_STATUS_OPEN_LIST_FULL;

  auto adapter = std::make_shared<Adapter>();
  adapter->name = instanceName;
  adapter->driver = driver;
  adapter->card = std::move(card);
  adapter->options = options;
  // This reference is weak (NdisOpenConfiguration locks it). An owning one inside the adapter
  // itself would keep the adapter alive for good.
  adapter->configContext.adapter = adapter;
  adapter->mediumArray = options.media.empty() ? allMedia() : options.media;
  adapter->deferred = std::make_unique<Worker>("ndis-deferred");
  {
    std::lock_guard<std::mutex> lock(W().mu);
    W().adapters.push_back(adapter);
  }
  // Both handles must be known before InitializeHandler runs, because the miniport receives them
  // as arguments and NdisOpenConfiguration looks the second one up.
  Handles().add(adapter.get(), Kind::Adapter, adapter);
  // The aliasing pointer points at the member but shares ownership of the whole adapter, so the
  // context cannot outlive its adapter.
  Handles().add(&adapter->configContext, Kind::ConfigContext, std::shared_ptr<void>(adapter, &adapter->configContext));
  if (adapter->card) {
    adapter->bus = MakeAdapterBus(adapter);
    adapter->card->Attach(adapter->bus.get());
  }

  NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
  // Starts one past the last valid index. With three media it is 3, so a miniport that reports
  // success without choosing (0 to 2) is caught below.
  UINT selected = static_cast<UINT>(adapter->mediumArray.size());
  NDIS_STATUS status = driver->chars.InitializeHandler(&openError, &selected, adapter->mediumArray.data(),
                                                       static_cast<UINT>(adapter->mediumArray.size()), adapter.get(),
                                                       &adapter->configContext);
  if (status == NDIS_STATUS_SUCCESS && selected >= adapter->mediumArray.size()) {
    Diag(plat::ToUtf8(instanceName) + ": MiniportInitialize chose no medium");
    // The miniport believes it is initialised, so it gets its halt before tearDown releases what
    // remains. A miniport that reports failure itself is not halted.
    driver->chars.HaltHandler(adapter->context);
    status = NDIS_STATUS_UNSUPPORTED_MEDIA;
  } else if (status == NDIS_STATUS_PENDING) {
    // Initialisation has no completion path here, so a pending result counts as a failure.
    Diag(plat::ToUtf8(instanceName) + ": MiniportInitialize returned NDIS_STATUS_PENDING");
    driver->chars.HaltHandler(adapter->context);
    status = NDIS_STATUS_FAILURE;
  }
  if (status != NDIS_STATUS_SUCCESS) {
    tearDown(adapter);
    return status;
  }
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    adapter->medium = adapter->mediumArray[selected];
    adapter->state = Adapter::Running;
  }
  // Armed only once the adapter is Running; RemoveAdapter cancels this timer before the halt.
  ArmHangCheck(adapter);

  // The list is copied so that the binds run without W().mu. A protocol that called Adapters()
  // from its bind handler would otherwise block on that lock.
  std::vector<std::shared_ptr<Protocol>> protocols;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    protocols = W().protocols;
  }
  for (auto& p : protocols)
    if (OfferOnce(p, adapter)) BindProtocolToAdapter(p, adapter);
  if (options.bindTcpip) {
    // A TCP/IP failure is only reported: the adapter stays, and AddAdapter still succeeds.
    NDIS_STATUS tcp = BindTcpip(instanceName);
    if (tcp != NDIS_STATUS_SUCCESS) Diag(plat::ToUtf8(instanceName) + ": TCP/IP could not bind");
  }
  return NDIS_STATUS_SUCCESS;
}

// Takes the adapter down from the top: TCP/IP, protocol bindings, hang timer, packet returns, then
// the miniport's halt and tearDown. The halt must come after everything that can still call into
// the miniport. False for an unknown adapter, one not Running, or one already being removed.
bool RemoveAdapter(const std::u16string& instanceName, bool surprise) {
  std::lock_guard<std::recursive_mutex> pnp(W().pnp);
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return false;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (adapter->state != Adapter::Running || adapter->removing) return false;
    // Set under the same lock as the check, so only one call gets past it. The pnp lock alone
    // would not stop a nested call from a handler on this thread.
    adapter->removing = true;
  }
  const auto& chars = adapter->driver->chars;
  if (surprise && chars.PnPEventNotifyHandler)
    chars.PnPEventNotifyHandler(adapter->context, NdisDevicePnPEventSurpriseRemoved, nullptr, 0);

  UnbindTcpip(adapter->name);
  // Open bindings are collected under the lock and unbound outside it, and the list is read again
  // until none is Open. Bindings already closing are not picked up here; the wait below covers
  // them.
  for (;;) {
    std::vector<std::shared_ptr<Binding>> bindings;
    {
      std::lock_guard<std::mutex> lock(adapter->mu);
      for (auto& b : adapter->bindings)
        if (b->state == Binding::Open) bindings.push_back(b);
    }
    if (bindings.empty()) break;
    for (auto& b : bindings) UnbindBinding(b);
  }
  {
    // Closes that protocols began on their own finish before the halt.
    std::unique_lock<std::mutex> lock(adapter->mu);
    if (!adapter->bindingsChanged.wait_for(lock, std::chrono::milliseconds(kProtocolWaitMs),
                                           [&] { return adapter->bindings.empty(); })) {
      Diag(plat::ToUtf8(adapter->name) + ": bindings still closing at removal");
      // After kProtocolWaitMs the removal goes on without the bindings that are left, so a
      // protocol that never finishes its close cannot block it forever.
      adapter->bindings.clear();
    }
  }

  NdisCancelTimer(&adapter->hangTimer, nullptr);
  TimerService::get().waitOwnerIdle(&adapter->hangTimer);
  {
    // A packet return already in the miniport's handler ends before the halt frees what it
    // touches; later returns are dropped.
    std::unique_lock<std::mutex> lock(adapter->mu);
    adapter->state = Adapter::Halting;
    // The count cannot rise again during this wait: ReturnPacketsToMiniport adds to it only after
    // seeing Running under this same lock.
    adapter->returnsDone.wait(lock, [&] { return adapter->returnsRunning == 0; });
  }
  AbortQueuedRequests(adapter);
  chars.HaltHandler(adapter->context);
  tearDown(adapter);
  return true;
}

// True means only that the miniport's handler was called; its outcome is not known. The handler
// runs without the adapter's lock.
bool NotifyAdapterPnPEvent(const std::u16string& instanceName, NDIS_DEVICE_PNP_EVENT event, PVOID buffer,
                           ULONG length) {
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter || adapter->driver->chars.PnPEventNotifyHandler == nullptr) return false;
  adapter->driver->chars.PnPEventNotifyHandler(adapter->context, event, buffer, length);
  return true;
}

// A handler registered for the instance wins over the one in the driver's characteristics, and
// each gets its own context: the registered one, or the adapter context. False when there is
// neither.
bool ShutdownAdapter(const std::u16string& instanceName) {
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return false;
  ADAPTER_SHUTDOWN_HANDLER handler;
  PVOID context;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    // Copied under the lock and called outside it, so the handler may itself call
    // NdisMDeregisterAdapterShutdownHandler, which takes the same lock.
    handler = adapter->shutdownHandler;
    context = adapter->shutdownContext;
  }
  if (handler == nullptr && adapter->driver->chars.AdapterShutdownHandler) {
    handler = adapter->driver->chars.AdapterShutdownHandler;
    context = adapter->context;
  }
  if (handler == nullptr) return false;
  handler(context);
  return true;
}

std::vector<std::u16string> Adapters() {
  std::lock_guard<std::mutex> lock(W().mu);
  std::vector<std::u16string> names;
  for (auto& a : W().adapters)
    if (a->state == Adapter::Running) names.push_back(a->name);
  return names;
}

// An adapter still initialising or being halted is found by name but does not count as existing.
bool AdapterExists(const std::u16string& instanceName) {
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return false;
  std::lock_guard<std::mutex> lock(adapter->mu);
  return adapter->state == Adapter::Running;
}

// Returns a snapshot; an unknown name gives default counters instead of an error.
AdapterCounters GetAdapterCounters(const std::u16string& instanceName) {
  auto adapter = FindAdapterByName(instanceName);
  if (!adapter) return {};
  std::lock_guard<std::mutex> lock(adapter->mu);
  return adapter->counters;
}

}  // namespace plat::ndis

VOID NdisMRegisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle, PVOID ShutdownContext,
                                         ADAPTER_SHUTDOWN_HANDLER ShutdownHandler) {
  auto adapter = AdapterFromHandle(MiniportHandle, "NdisMRegisterAdapterShutdownHandler");
  if (!adapter) return;
  std::lock_guard<std::mutex> lock(adapter->mu);
  // Replaces an earlier registration; handler and context change together under the lock, so
  // ShutdownAdapter never pairs one with the other's old value.
  adapter->shutdownHandler = ShutdownHandler;
  adapter->shutdownContext = ShutdownContext;
}

VOID NdisMDeregisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle) {
  auto adapter = AdapterFromHandle(MiniportHandle, "NdisMDeregisterAdapterShutdownHandler");
  if (!adapter) return;
  std::lock_guard<std::mutex> lock(adapter->mu);
  adapter->shutdownHandler = nullptr;
  adapter->shutdownContext = nullptr;
}

// An unknown handle does not lose the entry: it is logged with an empty adapter name.
VOID NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode, ULONG NumberOfErrorValues, ...) {
  auto adapter = Handles().find<Adapter>(NdisAdapterHandle, Kind::Adapter);
  std::vector<ULONG> values;
  va_list args;
  va_start(args, NumberOfErrorValues);
  // Each extra argument must be a ULONG. At most 64 are read, so a count of 70 logs the first 64.
  for (ULONG i = 0; i < NumberOfErrorValues && i < 64; ++i) values.push_back(va_arg(args, ULONG));
  va_end(args);
  LogError(adapter ? adapter->name : std::u16string(), ErrorCode, std::move(values));
}
