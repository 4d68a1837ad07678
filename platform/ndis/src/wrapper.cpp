// The wrapper's global state: handle table, worker threads, activity for WaitIdle, the
// error log and diagnostics, and the host functions that act on the whole wrapper.
#include <chrono>
#include <cstdio>

#include "internal.h"
#include "plat/kernel_diag.h"
#include "plat/time.h"

namespace plat::ndis {
namespace detail {

// ---- Handles -------------------------------------------------------------------------------

namespace {

// A thread's last look-ups: the handle, its kind, the table's generation then, and the object.
struct CachedHandle {
  const HandleTable* table = nullptr;
  const void* handle = nullptr;
  Kind kind = Kind::Driver;
  // The entry counts only while this equals the table's counter, so one add or remove of any
  // handle makes the cached entries of all threads stale at once.
  uint64_t generation = 0;
  // Weak, so a thread's cache never keeps a removed object alive; a hit on an object already
  // destroyed yields null.
  std::weak_ptr<void> object;
};
constexpr size_t kCachedHandles = 4;
thread_local CachedHandle tl_handles[kCachedHandles];

CachedHandle& cacheSlot(const void* handle) {
  // Drops the low four bits, then picks one of four slots: 0x1000 goes to slot 0, 0x1010 to slot
  // 1, and 0x1040 to slot 0 again, where it overwrites the first.
  return tl_handles[(reinterpret_cast<uintptr_t>(handle) >> 4) % kCachedHandles];
}

}  // namespace

void HandleTable::add(const void* handle, Kind kind, std::shared_ptr<void> object) {
  std::lock_guard<std::mutex> lock(mu_);
  map_[handle] = {kind, object};
  // Raised while mu_ is still held, so get, which copies an entry and reads the counter under the
  // same lock, cannot pair an old entry with a new generation.
  generation_.fetch_add(1, std::memory_order_release);
}

void HandleTable::remove(const void* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  map_.erase(handle);
  generation_.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<void> HandleTable::get(const void* handle, Kind kind) {
  if (handle == nullptr) return nullptr;
  CachedHandle& slot = cacheSlot(handle);
  // The fast path takes no lock. The kind is compared as well, so a handle cached as one kind and
  // asked for as another goes on to the map and is refused there.
  if (slot.table == this && slot.handle == handle && slot.kind == kind &&
      slot.generation == generation_.load(std::memory_order_acquire))
    return slot.object.lock();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(handle);
  // A miss leaves the slot as it was: failed look-ups are not cached and take the lock each time.
  if (it == map_.end() || it->second.first != kind) return nullptr;
  slot.table = this;
  slot.handle = handle;
  slot.kind = kind;
  slot.generation = generation_.load(std::memory_order_relaxed);
  slot.object = it->second.second;
  return it->second.second.lock();
}

HandleTable& Handles() {
  // Allocated once and never deleted, so threads still running while the process exits do not meet
  // a destroyed table. The other singletons here follow the same pattern.
  static auto* table = new HandleTable;
  return *table;
}

// ---- Activity and workers ------------------------------------------------------------------

void Activity::add(int n) { busy_.fetch_add(n, std::memory_order_acq_rel); }

void Activity::done(int n) { busy_.fetch_sub(n, std::memory_order_acq_rel); }

int Activity::busy() { return busy_.load(std::memory_order_acquire); }

Activity& Busy() {
  static auto* activity = new Activity;
  return *activity;
}

Activity& PnpBusy() {
  static auto* activity = new Activity;
  return *activity;
}

void Worker::post(std::function<void()> job) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      Diag("work for " + name_ + " dropped: the thread has stopped");
      return;
    }
    if (!thread_.joinable()) thread_ = std::thread(&Worker::run, this);
    // Counted before the job is queued and given back only after it has run, so the count cannot
    // read zero while a job waits or executes.
    activity_.add();
    jobs_.push_back(std::move(job));
    // The thread can be waiting only for a queue that was empty; it is woken after the lock is
    // let go, so on a single processor it does not run straight into the lock still held.
    wake = jobs_.size() == 1;
  }
  if (wake) cv_.notify_one();
}

// Jobs already queued still run, because the loop in run ends only once the queue is empty; jobs
// posted from now on are dropped with a diagnostic.
void Worker::stop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_one();
  // A job may stop its own worker; joining here would make the thread wait for itself.
  if (onWorkerThread()) return;  // the thread ends after its current job
  std::thread t = std::move(thread_);
  // The lock must go before the join: the worker needs mu_ to take its remaining jobs and to leave
  // its loop.
  lock.unlock();
  if (t.joinable()) t.join();
}

void Worker::run() {
  thread_id_ = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) break;  // stopping with nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked, so it may post to this same worker. Such a post is counted before
    // done below, and the activity does not touch zero in between.
    lock.unlock();
    job();
    activity_.done();
    lock.lock();
  }
}

// ---- Diagnostics and error log -------------------------------------------------------------

namespace {
// Guards both the error log and the diagnostics. Diag can be called with a worker's mu_ held, so
// nothing may take a worker's lock while holding this one.
std::mutex g_logMu;
std::vector<ErrorLogEntry>& errorLog() {
  static auto* v = new std::vector<ErrorLogEntry>;
  return *v;
}
std::vector<std::string>& diagnostics() {
  static auto* v = new std::vector<std::string>;
  return *v;
}
std::mutex g_faultMu;
std::function<bool(ULONG, ULONG)>& faultHook() {
  static auto* f = new std::function<bool(ULONG, ULONG)>;
  return *f;
}
}  // namespace

void Diag(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMu);
  diagnostics().push_back(line);
}

void LogError(const std::u16string& adapter, NDIS_ERROR_CODE code, std::vector<ULONG> values) {
  std::lock_guard<std::mutex> lock(g_logMu);
  errorLog().push_back(ErrorLogEntry{adapter, code, std::move(values)});
}

std::atomic<bool> g_allocationHookSet{false};

bool AllocationRefusedByHook(ULONG tag, ULONG length) {
  std::function<bool(ULONG, ULONG)> f;
  {
    std::lock_guard<std::mutex> lock(g_faultMu);
    // Copied so that the hook runs without g_faultMu and may itself replace or clear the hook.
    // With no hook set the answer is false.
    f = faultHook();
  }
  return f && f(tag, length);
}

// ---- Global state --------------------------------------------------------------------------

Wrapper& W() {
  static auto* w = new Wrapper;
  return *w;
}

// Folds only ASCII a to z: "Eth0" equals "ETH0", while accented letters that differ in case stay
// different.
bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string FromNdisString(const NDIS_STRING* s) {
  if (s == nullptr || s->Buffer == nullptr) return {};
  // Length is in bytes, so 10 gives 5 characters. The string needs no terminator, but a NUL inside
  // the counted part ends the name early.
  std::u16string out(s->Buffer, s->Length / sizeof(char16_t));
  auto nul = out.find(u'\0');
  if (nul != std::u16string::npos) out.resize(nul);
  return out;
}

std::shared_ptr<Adapter> FindAdapterByName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(W().mu);
  for (auto& a : W().adapters)
    if (NamesEqual(a->name, name)) return a;
  return nullptr;
}

std::shared_ptr<Protocol> FindProtocolByName(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(W().mu);
  // Deregistered protocols can still be in the list; skipping them lets a live one of the same
  // name be found.
  for (auto& p : W().protocols)
    if (!p->deregistered && NamesEqual(p->name, name)) return p;
  return nullptr;
}

void PostPnp(std::function<void()> job) {
  // Held across the creation and the post, so Shutdown cannot take the worker away between the
  // two. After Shutdown has taken it, the next post creates a new one.
  std::lock_guard<std::mutex> lock(W().mu);
  if (!W().pnpWorker) W().pnpWorker = std::make_unique<Worker>("ndis-pnp", PnpBusy());
  W().pnpWorker->post(std::move(job));
}

uint64_t NextAdapterSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<Adapter> AdapterFromHandle(NDIS_HANDLE handle, const char* caller) {
  auto adapter = Handles().find<Adapter>(handle, Kind::Adapter);
  if (!adapter) Diag(std::string(caller) + ": unknown miniport adapter handle");
  return adapter;
}

}  // namespace detail

using namespace detail;

std::vector<ErrorLogEntry> ErrorLog() {
  std::lock_guard<std::mutex> lock(g_logMu);
  return errorLog();
}

void ClearErrorLog() {
  std::lock_guard<std::mutex> lock(g_logMu);
  errorLog().clear();
}

std::vector<std::string> Diagnostics() {
  std::lock_guard<std::mutex> lock(g_logMu);
  return diagnostics();
}

void ClearDiagnostics() {
  std::lock_guard<std::mutex> lock(g_logMu);
  diagnostics().clear();
}

void SetAllocationFault(std::function<bool(ULONG tag, ULONG length)> fault) {
  std::lock_guard<std::mutex> lock(g_faultMu);
  faultHook() = std::move(fault);
  // Mirrors whether a hook is set, updated under the same lock as the hook; passing an empty
  // function clears both.
  g_allocationHookSet.store(static_cast<bool>(faultHook()), std::memory_order_release);
}

namespace {

// Waits until the wrapper's threads are done with what they can do now; the PnP thread
// counts only when asked (a bind may itself wait for the device clock to move).
bool settle(DWORD timeoutMs, bool withPnp) {
  // Real time, not the device clock, which on a virtual clock may stand still during the wait. The
  // state is tested before the deadline, so a timeout of 0 still checks once.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Busy().busy() == 0 && (!withPnp || PnpBusy().busy() == 0) && !TimerService::get().dueOrRunning()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace

bool WaitIdle(DWORD timeoutMs) { return settle(timeoutMs, true); }

// Moves the clock from one due time to the next instead of in one jump, so periodic timers miss no
// period. From 1000 with ms 100 and a 30 ms timer due at 1030, it stops at 1030, 1060 and 1090;
// the next, 1120, lies past the target, and a last step of 10 reaches 1100.
void AdvanceClock(ULONGLONG ms) {
  ULONGLONG target = plat::clock::NowMs() + ms;
  for (;;) {
    settle(10000, false);
    // The device's other threads rest too (a test's sender, another process), or have worked
    // for a second of real time.
    plat::kernel::WaitForDeviceRest(1000);
    ULONGLONG now = plat::clock::NowMs();
    auto next = TimerService::get().nextDue();
    if (next && *next <= target) {
      // A timer already due needs no advance; the next round's settle gives the timer thread time
      // to run it.
      if (*next > now) plat::clock::Advance(*next - now);
      continue;
    }
    if (target > now) plat::clock::Advance(target - now);
    settle(10000, false);
    return;
  }
}

void Shutdown() {
  detail::ForgetPcCards();
  for (const auto& name : Adapters()) RemoveAdapter(name);
  std::vector<std::u16string> drivers;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    // Names are copied out so that the drivers are unloaded without W().mu held; the protocols
    // below are handled the same way.
    for (auto& d : W().drivers) drivers.push_back(d->name);
  }
  for (const auto& d : drivers) UnloadMiniportDriver(d);
  std::vector<std::shared_ptr<Protocol>> protocols;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    protocols = W().protocols;
  }
  for (auto& p : protocols) {
    NDIS_STATUS status;
    NdisDeregisterProtocol(&status, p.get());
  }
  std::unique_ptr<Worker> pnp;
  {
    std::lock_guard<std::mutex> lock(W().mu);
    // Moved out under the lock but stopped outside it: stop joins the thread, and a remaining job
    // that needs W().mu, as FindAdapterByName does, could otherwise never finish.
    pnp = std::move(W().pnpWorker);
  }
  if (pnp) pnp->stop();
  TimerService::get().stop();
}

}  // namespace plat::ndis
