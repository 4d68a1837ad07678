// Interrupts: each registered interrupt has a thread that stands for the interrupt and its
// deferred procedure call.
//
// Every raise of the card's line (CardBus::SetInterruptLine(true)) wakes the thread, which
// runs the ISR (or the disable handler when no ISR was asked for) with the interrupt lock
// held, then, when the ISR asks for it, the deferred handler and afterwards the enable
// handler. Packets indicated and given back during the deferred handler return to the
// miniport on this thread after it. While the line is still high after a recognised
// interrupt the ISR runs again (a level-sensitive line), at most 64 times in a row before it
// waits for the next raise.
// NdisMSynchronizeWithInterrupt takes the same interrupt lock.
#include <sched.h>

#include "internal.h"

namespace plat::ndis::detail {

class Interrupt;

namespace {

// The calling thread's InterruptWakeHolds, and the interrupt threads to wake once the
// outermost ends.
thread_local int tl_wakeHolds = 0;
thread_local std::vector<std::shared_ptr<Interrupt>> tl_heldWakes;

// Whether the calling thread may run on more than one processor.
bool CanSpin() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

}  // namespace

class Interrupt : public std::enable_shared_from_this<Interrupt> {
 public:
  Interrupt(std::shared_ptr<Adapter> adapter, bool requestIsr) : adapter_(adapter), requestIsr_(requestIsr) {}

  void start(bool lineHigh) {
    auto self = shared_from_this();
    std::lock_guard<std::mutex> lock(mu_);
    line_ = lineHigh;
    if (lineHigh) {
      ++raises_;
      Busy().add();
    }
    thread_ = std::thread([self] { self->run(); });
  }

  // Only the raise that finds none pending wakes the thread: it takes every raise counted
  // until it looks again. The wake-up comes after the lock is released, so a woken thread on
  // the same processor does not run into the lock still held; inside a card's
  // InterruptWakeHold it comes when the hold ends.
  void setLine(bool raised) {
    bool sleeping = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      line_ = raised;
      if (raised && !stopping_) {
        sleeping = raises_++ == 0;
        Busy().add();
        hint_.store(true, std::memory_order_release);
      }
    }
    if (!sleeping) return;
    if (tl_wakeHolds > 0)
      tl_heldWakes.push_back(shared_from_this());
    else
      wake();
  }

  void wake() { cv_.notify_one(); }

  void stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      hint_.store(true, std::memory_order_release);
      cv_.notify_one();
      t = std::move(thread_);
    }
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // deregistered from its own deferred handler: the thread ends after it
    else
      t.join();
  }

  BOOLEAN synchronize(PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
    std::lock_guard<std::recursive_mutex> lock(isr_);
    return routine(context);
  }

 private:
  void run() {
    spin_ = CanSpin();
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (!stopping_ && raises_ == 0) {
        lock.unlock();
        awaitRaise();
        lock.lock();
      }
      cv_.wait(lock, [&] { return stopping_ || raises_ > 0; });
      hint_.store(false, std::memory_order_relaxed);
      if (stopping_) break;
      int taken = raises_;
      raises_ = 0;
      lock.unlock();
      service();
      Busy().done(taken);
      lock.lock();
    }
    Busy().done(raises_);
    raises_ = 0;
  }

  // A driver usually answers an interrupt with work that makes the card raise the line again
  // soon (a request and its reply), and frames come in bursts. The thread looks out for the
  // next raise for a moment before it sleeps, so a round trip does not pay for waking a
  // sleeping thread (a system call that costs more than the whole round trip), and a burst is
  // taken in one pass instead of one wake-up per frame; but only while looking out has paid
  // lately. On a busy machine the thread that raises the line is often not running, and then
  // every look is wasted processor time: after kWatchCredit looks in a row that found no
  // raise the thread sleeps at once, and looks again only at every kProbeEvery-th wait, to
  // learn whether it pays again (a look that finds a raise restores the credit).
  //
  // With more than one processor the look spins for up to kWatch, yielding the processor now
  // and then (the raising thread may be waiting for this very processor: the scheduler often
  // wakes this thread on the processor of the thread that woke it, and a yield with nobody
  // waiting returns at once). With one processor the raise can only come from a thread that
  // runs in this thread's place: the look is one yield, and when the line was not raised
  // while the others ran, nothing will raise it before something wakes one of them, so the
  // thread sleeps at once rather than yielding in a loop.
  void awaitRaise() {
    if (watchCredit_ == 0 && ++unwatched_ % kProbeEvery != 0) return;
    const bool raised = spin_ ? spinForRaise() : yieldForRaise();
    if (raised) {
      watchCredit_ = kWatchCredit;
      unwatched_ = 0;
    } else if (watchCredit_ > 0) {
      --watchCredit_;
    }
  }

  bool spinForRaise() {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int i = 1;; ++i) {
      if (hint_.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if ((i & 63) == 0) {
        if (std::chrono::steady_clock::now() >= until) return hint_.load(std::memory_order_acquire);
        sched_yield();
      }
    }
  }

  bool yieldForRaise() {
    if (hint_.load(std::memory_order_acquire)) return true;
    sched_yield();
    return hint_.load(std::memory_order_acquire);
  }

  void service() {
    for (int round = 0; round < 64; ++round) {
      auto adapter = adapter_.lock();
      if (!adapter) return;
      const auto& chars = adapter->driver->chars;
      NDIS_HANDLE context = adapter->context;
      BOOLEAN recognized = FALSE, queueDpc = FALSE;
      {
        std::lock_guard<std::recursive_mutex> isr(isr_);
        if (requestIsr_ && chars.ISRHandler) {
          chars.ISRHandler(&recognized, &queueDpc, context);
        } else {
          if (chars.DisableInterruptHandler) chars.DisableInterruptHandler(context);
          recognized = queueDpc = TRUE;
        }
      }
      {
        std::lock_guard<std::mutex> lock(adapter->mu);
        ++adapter->counters.interrupts;
        if (queueDpc) ++adapter->counters.deferredCalls;
      }
      if (queueDpc && chars.HandleInterruptHandler) {
        DeferredCallScope scope;
        scope.adapter = adapter.get();
        scope.returns.swap(returnsRoom_);  // the room of the last runs, empty
        DeferredCallScope* outer = tl_deferredCall;
        tl_deferredCall = &scope;
        {
          SendCompletionRun run(adapter.get());
          chars.HandleInterruptHandler(context);
          FinishSendCompletions(adapter, run);
        }
        if (chars.EnableInterruptHandler) {
          std::lock_guard<std::recursive_mutex> isr(isr_);
          chars.EnableInterruptHandler(context);
        }
        // Packets given back while it ran (a return may indicate, and so give back, more).
        while (!scope.returns.empty()) {
          returning_.clear();
          returning_.swap(scope.returns);
          ReturnPacketsToMiniport(adapter, returning_);
        }
        returnsRoom_.swap(scope.returns);
        tl_deferredCall = outer;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (!recognized || !line_ || stopping_) return;
    }
  }

  std::weak_ptr<Adapter> adapter_;
  bool requestIsr_;
  std::mutex mu_;
  std::condition_variable cv_;
  int raises_ = 0;
  std::atomic<bool> hint_{false};
  // How the thread looks out for the next raise (awaitRaise; the thread's own).
  static constexpr auto kWatch = std::chrono::microseconds(20);
  static constexpr int kWatchCredit = 3;
  static constexpr unsigned kProbeEvery = 16;
  bool spin_ = false;  // the thread may run on more than one processor
  int watchCredit_ = kWatchCredit;
  unsigned unwatched_ = 0;  // waits that slept at once since the last look
  bool line_ = false;
  bool stopping_ = false;
  std::thread thread_;
  std::recursive_mutex isr_;
  // The deferred handler's returns, kept with their room between runs (the thread's own).
  std::vector<PNDIS_PACKET> returnsRoom_, returning_;
};


}  // namespace plat::ndis::detail

namespace plat::ndis {

InterruptWakeHold::InterruptWakeHold() { ++detail::tl_wakeHolds; }

InterruptWakeHold::~InterruptWakeHold() {
  using namespace detail;
  if (--tl_wakeHolds > 0 || tl_heldWakes.empty()) return;
  std::vector<std::shared_ptr<Interrupt>> wakes;
  wakes.swap(tl_heldWakes);
  for (auto& interrupt : wakes) interrupt->wake();
  wakes.clear();
  if (tl_heldWakes.capacity() == 0) tl_heldWakes.swap(wakes);  // keeps the room
}

}  // namespace plat::ndis

namespace plat::ndis::detail {

void SetAdapterInterruptLine(const std::shared_ptr<Adapter>& adapter, bool raised) {
  std::shared_ptr<Interrupt> interrupt;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    interrupt = adapter->interrupt;
  }
  adapter->lineHigh.store(raised, std::memory_order_seq_cst);
  if (interrupt) interrupt->setLine(raised);
}

void DeregisterAdapterInterrupt(const std::shared_ptr<Adapter>& adapter) {
  std::shared_ptr<Interrupt> interrupt;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    interrupt = std::move(adapter->interrupt);
    adapter->interrupt.reset();
  }
  if (interrupt) interrupt->stop();
  adapter->lineHigh.store(false, std::memory_order_seq_cst);
}

}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

NDIS_STATUS NdisMRegisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt, NDIS_HANDLE MiniportAdapterHandle,
                                   UINT InterruptVector, UINT InterruptLevel, BOOLEAN RequestIsr,
                                   BOOLEAN SharedInterrupt, NDIS_INTERRUPT_MODE InterruptMode) {
  (void)InterruptVector;
  (void)InterruptLevel;
  (void)InterruptMode;
  auto adapter = AdapterFromHandle(MiniportAdapterHandle, "NdisMRegisterInterrupt");
  if (!adapter || Interrupt == nullptr) return NDIS_STATUS_FAILURE;
  const auto& chars = adapter->driver->chars;
  if (!adapter->card || chars.HandleInterruptHandler == nullptr || (RequestIsr && chars.ISRHandler == nullptr))
    return NDIS_STATUS_RESOURCES;
  auto object = std::make_shared<plat::ndis::detail::Interrupt>(adapter, RequestIsr != FALSE);
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (adapter->interrupt) return NDIS_STATUS_RESOURCES;
    adapter->interrupt = object;
  }
  Interrupt->InterruptObject = object.get();
  Interrupt->MiniportAdapterHandle = MiniportAdapterHandle;
  Interrupt->IsrRequested = RequestIsr;
  Interrupt->SharedInterrupt = SharedInterrupt;
  object->start(adapter->lineHigh.load(std::memory_order_seq_cst));
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMDeregisterInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt) {
  if (Interrupt == nullptr) return;
  auto adapter = AdapterFromHandle(Interrupt->MiniportAdapterHandle, "NdisMDeregisterInterrupt");
  if (!adapter) return;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    if (adapter->interrupt.get() != Interrupt->InterruptObject) {
      Diag("NdisMDeregisterInterrupt: the interrupt is not registered");
      return;
    }
  }
  DeregisterAdapterInterrupt(adapter);
  Interrupt->InterruptObject = nullptr;
}

BOOLEAN NdisMSynchronizeWithInterrupt(PNDIS_MINIPORT_INTERRUPT Interrupt, PVOID SynchronizeFunction,
                                      PVOID SynchronizeContext) {
  if (Interrupt == nullptr || SynchronizeFunction == nullptr) return FALSE;
  auto adapter = AdapterFromHandle(Interrupt->MiniportAdapterHandle, "NdisMSynchronizeWithInterrupt");
  if (!adapter) return FALSE;
  std::shared_ptr<plat::ndis::detail::Interrupt> object;
  {
    std::lock_guard<std::mutex> lock(adapter->mu);
    object = adapter->interrupt;
  }
  auto routine = reinterpret_cast<PKSYNCHRONIZE_ROUTINE>(SynchronizeFunction);
  if (!object || object.get() != Interrupt->InterruptObject) return routine(SynchronizeContext);
  return object->synchronize(routine, SynchronizeContext);
}
