// Internal state of the NDIS wrapper: drivers, adapters, protocols, bindings, the handle
// table that validates every handle a caller passes, the wrapper's threads and the
// bookkeeping that tests inspect.
//
// Lock order (outermost first):
//   Wrapper::pnp (recursive; held across bind, unbind, adapter add and removal, protocol
//     registration; upcalls into protocols and miniports are made under it)
//   Adapter::mu, Interrupt::mu, TimerService::mu, HandleTable::mu, Activity::mu,
//   the memory, bus-space and mapping tables: leaves. No upcall is ever made while a leaf
//   lock is held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/time.h"

namespace plat::ndis::detail {

// ---- Handles -------------------------------------------------------------------------------

enum class Kind {
  Driver,
  Adapter,
  ConfigContext,
  Protocol,
  Binding,
  Config,
  PacketPool,
  BufferPool,
  File,
  BindContext,
  UnbindContext
};

// Maps handle values to live objects so a stale or foreign handle is refused instead of
// followed. Every change of the table moves its generation on; each thread keeps the last
// handles it looked up with the generation it saw, and takes such a handle again without the
// table's lock while the generation is unchanged (a removed or replaced handle changed it).
class HandleTable {
 public:
  void add(const void* handle, Kind kind, std::shared_ptr<void> object);
  void remove(const void* handle);
  std::shared_ptr<void> get(const void* handle, Kind kind);
  template <class T>
  std::shared_ptr<T> find(const void* handle, Kind kind) {
    return std::static_pointer_cast<T>(get(handle, kind));
  }

 private:
  std::mutex mu_;
  std::atomic<uint64_t> generation_{1};  // changed under mu_
  std::unordered_map<const void*, std::pair<Kind, std::weak_ptr<void>>> map_;
};
HandleTable& Handles();

// A lock word held for a few instructions, with no upcall and no allocation under it (the
// free lists of pools and lookaside lists).
class TinyLock {
 public:
  void lock() {
    for (;;) {
      if (!word_.exchange(true, std::memory_order_acquire)) return;
      while (word_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { word_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> word_{false};
};

// ---- Activity and worker threads -----------------------------------------------------------

// Counts work that is queued or running on the wrapper's threads, for WaitIdle.
class Activity {
 public:
  void add(int n = 1);
  void done(int n = 1);
  int busy();

 private:
  std::atomic<int> busy_{0};
};
Activity& Busy();
// Work of the PnP thread (binds), apart: it may wait for the device clock itself.
Activity& PnpBusy();

// A thread that runs queued jobs one at a time, in order.
class Worker {
 public:
  explicit Worker(std::string name, Activity& activity = Busy()) : name_(std::move(name)), activity_(activity) {}
  ~Worker() { stop(); }
  void post(std::function<void()> job);
  // Runs the jobs still queued, then ends the thread. Called from the worker itself it only
  // asks the thread to end after the current job.
  void stop();
  bool onWorkerThread() const { return std::this_thread::get_id() == thread_id_.load(); }

 private:
  void run();
  std::string name_;
  Activity& activity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> thread_id_{};
};

// A completion that one thread waits for and another delivers (bind, unbind and PnP
// contexts).
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  void complete(NDIS_STATUS s) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return;
    done = true;
    status = s;
    cv.notify_all();
  }
  // Waits up to ms of real time; false on time-out.
  bool wait(DWORD ms) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; });
  }
};

// How long the wrapper waits (real time) for a protocol to finish an unbind or a close
// before it gives up on it and notes it in the diagnostics.
constexpr DWORD kProtocolWaitMs = 30000;

// ---- Diagnostics and error log -------------------------------------------------------------

void Diag(const std::string& line);
void LogError(const std::u16string& adapter, NDIS_ERROR_CODE code, std::vector<ULONG> values);
// Whether the test's allocation hook refuses an allocation (only asked when one is set).
extern std::atomic<bool> g_allocationHookSet;
bool AllocationRefusedByHook(ULONG tag, ULONG length);
inline bool AllocationRefused(ULONG tag, ULONG length) {
  return g_allocationHookSet.load(std::memory_order_acquire) && AllocationRefusedByHook(tag, length);
}

// ---- Timers --------------------------------------------------------------------------------

// The wrapper's timer thread: arms NDIS_TIMER records by due time on the device clock.
class TimerService {
 public:
  static TimerService& get();
  void arm(PNDIS_TIMER timer, UINT delayMs, UINT periodMs);
  bool cancel(PNDIS_TIMER timer);
  // Disarms every timer owned by an adapter (the records may be gone: they are not read).
  int cancelOwnedBy(NDIS_HANDLE owner);
  // Drops any arming of a record that is being initialised again.
  void forget(PNDIS_TIMER timer);
  // Waits until no callback of that owner runs (returns at once on the timer thread).
  void waitOwnerIdle(NDIS_HANDLE owner);
  std::optional<ULONGLONG> nextDue();
  bool dueOrRunning();
  void stop();

 private:
  TimerService() = default;
  void ensureThread();
  // Makes the wake event anew when this process's device changed (or there is none yet);
  // answers the event it replaced, for the caller to signal and close.
  HANDLE renewWake();
  void run();
  struct Entry {
    PNDIS_TIMER timer;
    NDIS_HANDLE owner;
  };
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::map<std::pair<ULONGLONG, ULONG>, Entry> queue_;  // (due, sequence)
  ULONG next_seq_ = 1;
  HANDLE wake_ = nullptr;
  uint64_t wakeGeneration_ = 0;  // the device generation wake_ was made in
  std::thread thread_;
  std::thread::id thread_id_{};
  bool stopping_ = false;
  // The thread ended because its event went with the device it was made in (a process that
  // runs one device after another, as tests do): the next arming starts it again.
  bool lost_ = false;
  bool running_ = false;
  NDIS_HANDLE running_owner_ = nullptr;
  plat::clock::TimerSleep sleep_;
};

// ---- Drivers -------------------------------------------------------------------------------

struct Driver {
  std::u16string name;
  std::u16string registryPath;
  UNICODE_STRING registryPathString{};
  PDRIVER_OBJECT object = nullptr;          // the value handed to DriverEntry
  NDIS51_MINIPORT_CHARACTERISTICS chars{};  // zero beyond the registered version
  bool registered = false;
  UCHAR major = 0, minor = 0;
  PDRIVER_UNLOAD unload = nullptr;
  HMODULE module = nullptr;  // the module it came from, if any
};

// ---- Protocols and bindings ----------------------------------------------------------------

struct Protocol {
  std::u16string name;
  std::u16string nameStorage;  // the characteristics' Name points here
  NDIS50_PROTOCOL_CHARACTERISTICS chars{};
  bool deregistered = false;
};

struct Adapter;

// A received packet out on indication: the holds of the indication and of the protocols that
// kept it, and its adapter. Kept in the wrapper's header of the packet.
struct IndicationState {
  std::atomic<int> refs{0};
  std::weak_ptr<Adapter> adapter;
};
// The indication state of a packet of the wrapper's pools that is allocated, or null.
IndicationState* IndicationOf(PNDIS_PACKET packet);

struct Binding {
  std::shared_ptr<Protocol> protocol;
  std::weak_ptr<Adapter> adapter;
  NDIS_HANDLE context = nullptr;  // ProtocolBindingContext
  enum State { Open, Closing, Closed } state = Open;
  // Guarded by the adapter's mu.
  int requests = 0;  // requests of this binding at or queued for the miniport
  int sends = 0;     // sends at the miniport
  int upcalls = 0;   // indications running on threads other than a closer's
  bool closePending = false;
};

// Runs an upcall into a binding while counting it, so a close waits for it.
class UpcallGuard {
 public:
  UpcallGuard(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding);
  ~UpcallGuard();
  bool ok() const { return ok_; }

 private:
  std::shared_ptr<Adapter> adapter_;
  std::shared_ptr<Binding> binding_;
  bool ok_ = false;
};

// ---- Adapters ------------------------------------------------------------------------------

struct ConfigContext {
  std::weak_ptr<Adapter> adapter;
};

struct RequestItem {
  std::shared_ptr<Binding> binding;  // null for the wrapper's own requests
  PNDIS_REQUEST request = nullptr;
  std::function<void(NDIS_STATUS)> done;  // the wrapper's own requests
};

// A send at a miniport, guarded by the adapter's mu. A packet of the wrapper's pools keeps it
// in its header (adapterSerial names the adapter); any other packet in Adapter::sends.
struct SendRecord {
  uint64_t adapterSerial = 0;  // 0: not at a miniport
  std::shared_ptr<Binding> binding;
  bool handlerRunning = false;
  bool completed = false;
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
};
// The send record in the header of a packet of the wrapper's pools that is allocated, or null.
SendRecord* SendRecordOf(PNDIS_PACKET packet);

class Interrupt;

uint64_t NextAdapterSerial();

struct Adapter : std::enable_shared_from_this<Adapter> {
  std::u16string name;
  std::shared_ptr<Driver> driver;
  std::shared_ptr<CardModel> card;
  std::shared_ptr<CardBus> bus;  // the card's view of this adapter
  AdapterOptions options;
  ConfigContext configContext;

  NDIS_HANDLE context = nullptr;  // MiniportAdapterContext
  ULONG attributeFlags = 0;
  UINT hangSeconds = 2;
  NDIS_INTERFACE_TYPE interfaceType = NdisInterfaceInternal;
  NDIS_MEDIUM medium = NdisMedium802_3;
  std::vector<NDIS_MEDIUM> mediumArray;

  std::mutex mu;
  enum State { Initializing, Running, Halting, Gone } state = Initializing;
  bool removing = false;  // RemoveAdapter has begun: no new binding
  std::vector<std::shared_ptr<Binding>> bindings;
  std::condition_variable bindingsChanged;

  // Requests: one at the miniport, the rest waiting in order.
  std::deque<RequestItem> queue;
  std::optional<RequestItem> current;
  bool currentHandlerRunning = false;
  bool currentCompleted = false;
  NDIS_STATUS currentStatus = NDIS_STATUS_SUCCESS;

  std::unordered_map<PNDIS_PACKET, SendRecord> sends;  // sends of packets not of the wrapper's pools
  size_t sendsInPackets = 0;                             // sends recorded in their packet's header
  const uint64_t serial = NextAdapterSerial();           // never reused, unlike the address

  // Reset.
  bool resetting = false;
  std::shared_ptr<Binding> resetRequester;
  bool resetHandlerRunning = false;
  bool resetCompleted = false;
  NDIS_STATUS resetStatus = NDIS_STATUS_SUCCESS;

  // Transfer data pending at the miniport: packet -> binding.
  std::unordered_map<PNDIS_PACKET, std::shared_ptr<Binding>> transfers;

  NDIS_TIMER hangTimer{};
  ADAPTER_SHUTDOWN_HANDLER shutdownHandler = nullptr;
  PVOID shutdownContext = nullptr;
  std::vector<std::unique_ptr<NDIS_RESOURCE_LIST, void (*)(void*)>> assignedResources;
  bool mapRegisters = false;

  std::vector<std::shared_ptr<Completion>> bindContexts;  // bind handlers that pended
  // The protocols this adapter was offered to, by its addition or by their registration
  // (under the PnP lock): a protocol that registers while the adapter initialises is offered
  // it once, not by both.
  std::vector<std::weak_ptr<Protocol>> offered;
  std::unique_ptr<Worker> deferred;                       // queued requests and packet returns
  // Packet returns in the miniport's handler: the halt waits for them, and none begins once
  // the adapter halts (the halt frees what a return would touch).
  int returnsRunning = 0;
  std::condition_variable returnsDone;
  std::shared_ptr<Interrupt> interrupt;
  std::atomic<bool> lineHigh{false};  // the card's interrupt line, kept while no interrupt is registered

  AdapterCounters counters;

  NDIS_HANDLE handle() { return this; }
  bool isDeserialized() const { return (attributeFlags & NDIS_ATTRIBUTE_DESERIALIZE) != 0; }
  // Open bindings, for indications.
  std::vector<std::shared_ptr<Binding>> openBindings();
  // The open bindings into `out` (at most `capacity` of them); returns how many are open.
  size_t openBindings(std::shared_ptr<Binding>* out, size_t capacity);
};

// ---- Global state --------------------------------------------------------------------------

struct Wrapper {
  std::recursive_mutex pnp;
  std::mutex mu;  // the lists below
  std::vector<std::shared_ptr<Driver>> drivers;
  std::vector<std::shared_ptr<Adapter>> adapters;
  std::vector<std::shared_ptr<Protocol>> protocols;
  std::unique_ptr<Worker> pnpWorker;
  // Received packets not yet back at their miniport that are not of the wrapper's pools
  // (those keep the count in their header): packet -> adapter and references.
  std::mutex packetsMu;
  struct Indicated {
    std::weak_ptr<Adapter> adapter;
    int refs = 0;
  };
  std::unordered_map<PNDIS_PACKET, Indicated> indicated;
};
Wrapper& W();

std::shared_ptr<Adapter> FindAdapterByName(const std::u16string& name);
std::shared_ptr<Driver> FindDriver(const std::u16string& name);
// Forgets the PC Card sockets (the wrapper's shutdown removes their adapters).
void ForgetPcCards();
std::shared_ptr<Protocol> FindProtocolByName(const std::u16string& name);
bool NamesEqual(std::u16string_view a, std::u16string_view b);
std::u16string FromNdisString(const NDIS_STRING* s);
void PostPnp(std::function<void()> job);

// Protocol side helpers used by the adapter code.
// True the first time a protocol is offered an adapter (PnP lock held); the adapter's
// addition and the protocol's registration both offer it, and only the first one binds.
bool OfferOnce(const std::shared_ptr<Protocol>& protocol, const std::shared_ptr<Adapter>& adapter);
void BindProtocolToAdapter(const std::shared_ptr<Protocol>& protocol, const std::shared_ptr<Adapter>& adapter);
// Asks the binding's protocol to unbind and waits until the binding is closed.
void UnbindBinding(const std::shared_ptr<Binding>& binding);
// Removes a closed binding from its adapter and tells the protocol the close completed
// when it had pended.
void MaybeFinishClose(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding);
// The same after the binding's count of sends and upcalls dropped by these, in one hold of
// the adapter's lock.
void DropAndMaybeFinishClose(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& binding,
                             int sends, int upcalls);

// Request engine.
NDIS_STATUS SubmitRequest(const std::shared_ptr<Adapter>& adapter, RequestItem item);
void IssueNextRequest(const std::shared_ptr<Adapter>& adapter);
void AbortQueuedRequests(const std::shared_ptr<Adapter>& adapter);

// Reset and hang check.
NDIS_STATUS StartReset(const std::shared_ptr<Adapter>& adapter, const std::shared_ptr<Binding>& requester, bool direct);
void ArmHangCheck(const std::shared_ptr<Adapter>& adapter);

// Hardware cleanup at adapter removal.
void ReleaseAdapterHardware(const std::shared_ptr<Adapter>& adapter);
std::shared_ptr<CardBus> MakeAdapterBus(const std::shared_ptr<Adapter>& adapter);
void DetachAdapterBus(const std::shared_ptr<CardBus>& bus);
void DeregisterAdapterInterrupt(const std::shared_ptr<Adapter>& adapter);

// The deferred handler of an adapter running on this thread. Packets whose last hold goes
// while it runs are returned on this thread once it has returned, not on the adapter's
// deferred worker: a receive pass then costs no thread hand-off.
struct DeferredCallScope {
  Adapter* adapter = nullptr;
  std::vector<PNDIS_PACKET> returns;
};
extern thread_local DeferredCallScope* tl_deferredCall;

// Send completions that a miniport reports while the wrapper runs its send handler or its
// deferred handler on this thread: kept in order and finished together once the handler
// returns, under one hold of the adapter's lock, the protocols called after it.
struct SendCompletionRun {
  explicit SendCompletionRun(Adapter* a) : adapter(a), outer(tl_completionRun) { tl_completionRun = this; }
  ~SendCompletionRun() { close(); }
  // Ends the taking of completions (before they are finished: a protocol's upcall must not
  // add to a run that is already being finished).
  void close() {
    if (tl_completionRun == this) tl_completionRun = outer;
  }
  SendCompletionRun(const SendCompletionRun&) = delete;
  SendCompletionRun& operator=(const SendCompletionRun&) = delete;
  Adapter* adapter;
  SendCompletionRun* outer;
  std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> items;
  static thread_local SendCompletionRun* tl_completionRun;
};
// Finishes the completions of a run (the run's adapter); the run is empty afterwards.
void FinishSendCompletions(const std::shared_ptr<Adapter>& adapter, SendCompletionRun& run);
// Gives packets back to the adapter's return-packet handler (none once the adapter halts).
void ReturnPacketsToMiniport(const std::shared_ptr<Adapter>& adapter, const std::vector<PNDIS_PACKET>& packets);

// TCP/IP binding of the IP model.
NDIS_STATUS BindTcpip(const std::u16string& instanceName);
NDIS_STATUS UnbindTcpip(const std::u16string& instanceName);

// Closes configuration handles of an adapter that its driver left open; returns how many.
int CloseAdapterConfigs(const std::u16string& adapter);

// The adapter that a miniport handle names, or null (noted in the diagnostics with the
// calling function's name).
std::shared_ptr<Adapter> AdapterFromHandle(NDIS_HANDLE handle, const char* caller);

}  // namespace plat::ndis::detail
