// Threads: creation, suspension, priorities, exit and termination.
//
// Each thread the platform knows has a ThreadCtl (created threads from the start, others
// when first named through GetCurrentThread). A created thread's handle names a Thread
// object of the region, signalled when the thread ends. Suspension and termination of
// another thread are requests that the thread honours at its next platform wait or Sleep
// (ThreadCheckpoint), and termination also kicks it out of a wait it is in; ending a thread
// unwinds its stack (pthread_exit), so its destructors run and no lock stays held.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "futex.h"
#include "khandle.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "thread_hooks.h"

namespace plat::kernel {
namespace {

// The smallest stack a created thread gets: sizes asked for by code written for the
// handheld platform are far too small for this one (and its sanitizers).
constexpr size_t kMinStack = 1024 * 1024;

struct ThreadCtl {
  std::atomic<uint32_t> suspendCount{0};
  std::atomic<uint32_t> terminate{0};
  std::atomic<uint32_t> terminateCode{0};
  std::atomic<uint32_t> exitRequested{0};
  std::atomic<uint32_t> requestedCode{0};
  std::atomic<uint32_t> exited{0};
  std::atomic<uint32_t> exitCode{STILL_ACTIVE};
  std::atomic<int> cePriority{CE_THREAD_PRIO_256_BASE + THREAD_PRIORITY_NORMAL};
  std::atomic<int32_t> tid{0};
  std::atomic<Region*> waitRegion{nullptr};
  std::atomic<uint32_t> waitSlot{kNone};
  // The Thread object (created threads only).
  Region* region = nullptr;
  uint32_t obj = kNone;
  uint32_t gen = 0;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID param = nullptr;
};

thread_local std::shared_ptr<ThreadCtl> t_ctl;
thread_local int32_t t_tid = 0;

ThreadCtl& selfCtl() {
  if (!t_ctl) {
    t_ctl = std::make_shared<ThreadCtl>();
    t_ctl->tid = static_cast<int32_t>(::gettid());
  }
  return *t_ctl;
}

class ThreadHandle : public KHandle {
 public:
  ThreadHandle(Region* r, uint32_t obj, uint32_t gen, uint32_t ref, std::shared_ptr<ThreadCtl> ctl)
      : KHandle(r, obj, gen, ref, plat::HandleKind::Thread), ctl(std::move(ctl)) {}
  bool exitCode(DWORD* code) override {
    Guard g(*region);
    const Object& o = region->obj(obj);
    *code = region->isLive(obj, gen, ObjType::Thread) && o.u.exit.signalled ? o.u.exit.exitCode : STILL_ACTIVE;
    return true;
  }
  std::shared_ptr<ThreadCtl> ctl;
};

// The ThreadCtl behind a thread handle or the current-thread pseudo handle.
std::shared_ptr<ThreadCtl> ctlOf(HANDLE h) {
  if (h == GetCurrentThread()) {
    selfCtl();
    return t_ctl;
  }
  auto th = plat::LookupHandleAs<ThreadHandle>(h);
  if (!th) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return th->ctl;
}

// The host scheduling policy of a platform priority. On the platform a woken thread
// preempts the running one only when its priority is higher: one of the same or a lower
// priority runs once the running one waits or its quantum ends. The host's batch policy
// gives the same (a batch thread never preempts the thread that woke it, and still gets its
// fair share of the processor), so threads of normal and lower priority run under it.
// Higher priorities keep the host's default policy, whose woken threads may preempt: raising
// a thread above its peers needs privileges the device's processes do not have.
int hostPolicy(int cePriority) {
  return cePriority >= CE_THREAD_PRIO_256_BASE + THREAD_PRIORITY_NORMAL ? SCHED_BATCH : SCHED_OTHER;
}

// Gives a thread the host policy of its priority (best effort: the platform priority stays
// what was set, whatever the host allows).
void applyHostPolicy(const ThreadCtl& c, int32_t tid) {
  if (tid == 0) return;
  const int policy = hostPolicy(c.cePriority.load());
  if (::sched_getscheduler(tid) == policy) return;
  sched_param param{};
  (void)::sched_setscheduler(tid, policy, &param);
}

// Runs when a created thread ends, by return, ExitThread or termination.
void finishThread(ThreadCtl& c, DWORD code) {
  if (c.exitRequested.load()) code = c.requestedCode.load();
  c.exitCode = code;
  c.exited = 1;
  // Mutexes the thread still owns are abandoned before anyone sees it ended.
  ReleaseThreadSlots();
  {
    Guard g(*c.region);
    if (c.region->isLive(c.obj, c.gen, ObjType::Thread)) {
      Object& o = c.region->obj(c.obj);
      o.u.exit.signalled = 1;
      o.u.exit.exitCode = code;
      c.region->wakeUp(c.obj, g);
    }
  }
}

struct ExitGuard {
  ThreadCtl* ctl;
  DWORD code = 0;
  ~ExitGuard() { finishThread(*ctl, code); }
};

void* threadMain(void* arg) {
  std::unique_ptr<std::shared_ptr<ThreadCtl>> holder(static_cast<std::shared_ptr<ThreadCtl>*>(arg));
  t_ctl = std::move(*holder);
  holder.reset();
  ThreadCtl& c = *t_ctl;
  t_tid = static_cast<int32_t>(::gettid());
  // A thread starts with its creator's host policy; it runs with its own priority's from
  // before its creator learns its id.
  applyHostPolicy(c, t_tid);
  c.tid = t_tid;
  c.tid.notify_all();
  ExitGuard guard{&c};
  ThreadCheckpoint();  // a thread created suspended waits here
  guard.code = c.start(c.param);
  return nullptr;
}

}  // namespace

void ThreadCheckpoint() {
  ThreadCtl* c = t_ctl.get();
  if (!c) return;
  for (;;) {
    if (c->terminate.load()) TerminateNow();
    uint32_t n = c->suspendCount.load();
    if (n == 0) return;
    FutexWait(&c->suspendCount, n, kInfinite, false);
  }
}

bool TerminationPending() {
  ThreadCtl* c = t_ctl.get();
  return c && c->terminate.load();
}

void TerminateNow() { ExitThread(t_ctl ? t_ctl->terminateCode.load() : 0); }

void NoteWaitSlot(Region* r, uint32_t slot) {
  ThreadCtl* c = t_ctl.get();
  if (!c) return;
  c->waitSlot.store(slot);
  c->waitRegion.store(r);
}

}  // namespace plat::kernel

using namespace plat::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress || (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Region* r = CurrentRegion();
  if (!r) return nullptr;
  auto ctl = std::make_shared<ThreadCtl>();
  ctl->start = lpStartAddress;
  ctl->param = lpParameter;
  if (dwCreationFlags & CREATE_SUSPENDED) ctl->suspendCount = 1;
  Opened op;
  if (!CreateOrOpen(*r, ObjType::Thread, Ns::None, {}, [](Object&) {}, 0, 0, &op)) return nullptr;
  ctl->region = r;
  ctl->obj = op.obj;
  ctl->gen = op.gen;
  auto th = std::make_shared<ThreadHandle>(r, op.obj, op.gen, op.ref, ctl);
  HANDLE h = Publish(th);
  if (!h) return nullptr;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  size_t stack = 0;
  pthread_attr_getstacksize(&attr, &stack);
  if (dwStackSize > stack && dwStackSize >= kMinStack) pthread_attr_setstacksize(&attr, dwStackSize);
  auto* arg = new std::shared_ptr<ThreadCtl>(ctl);
  pthread_t pt;
  int rc = pthread_create(&pt, &attr, threadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The thread's id is its kernel id, known once it runs.
  int32_t tid;
  while ((tid = ctl->tid.load()) == 0) ctl->tid.wait(0);
  if (lpThreadId) *lpThreadId = static_cast<DWORD>(tid);
  return h;
}

DWORD SuspendThread(HANDLE hThread) {
  auto c = ctlOf(hThread);
  if (!c) return 0xFFFFFFFFu;
  uint32_t prev = c->suspendCount.load();
  do {
    if (prev >= MAXIMUM_SUSPEND_COUNT) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0xFFFFFFFFu;
    }
  } while (!c->suspendCount.compare_exchange_weak(prev, prev + 1));
  // A thread that suspends itself stops here, until another resumes it.
  if (c == t_ctl) ThreadCheckpoint();
  return prev;
}

DWORD ResumeThread(HANDLE hThread) {
  auto c = ctlOf(hThread);
  if (!c) return 0xFFFFFFFFu;
  uint32_t prev = c->suspendCount.load();
  while (prev > 0 && !c->suspendCount.compare_exchange_weak(prev, prev - 1)) {
  }
  if (prev == 1) FutexWake(&c->suspendCount, INT_MAX, false);
  return prev;
}

BOOL CeSetThreadPriority(HANDLE hThread, int nPriority) {
  if (nPriority < 0 || nPriority > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto c = ctlOf(hThread);
  if (!c) return FALSE;
  c->cePriority = nPriority;
  applyHostPolicy(*c, c->tid.load());
  return TRUE;
}

int CeGetThreadPriority(HANDLE hThread) {
  auto c = ctlOf(hThread);
  return c ? c->cePriority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
  if (nPriority < THREAD_PRIORITY_TIME_CRITICAL || nPriority > THREAD_PRIORITY_IDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CeSetThreadPriority(hThread, CE_THREAD_PRIO_256_BASE + nPriority);
}

int GetThreadPriority(HANDLE hThread) {
  int p = CeGetThreadPriority(hThread);
  if (p == THREAD_PRIORITY_ERROR_RETURN) return p;
  // Priorities above the 248..255 band read as time-critical.
  return p < CE_THREAD_PRIO_256_BASE ? THREAD_PRIORITY_TIME_CRITICAL : p - CE_THREAD_PRIO_256_BASE;
}

DWORD GetCurrentThreadId() {
  if (t_tid == 0) t_tid = static_cast<int32_t>(::gettid());
  return static_cast<DWORD>(t_tid);
}

namespace {
// The process id, asked of the kernel once per process (a system call costs more than the
// rest of a device call's client side); a fork's child asks again.
std::atomic<pid_t> g_processId{0};
void ForgetProcessId() { g_processId.store(0, std::memory_order_relaxed); }
}  // namespace

DWORD GetCurrentProcessId() {
  pid_t p = g_processId.load(std::memory_order_relaxed);
  if (p == 0) {
    static const bool registered = (::pthread_atfork(nullptr, nullptr, &ForgetProcessId), true);
    (void)registered;
    p = ::getpid();
    g_processId.store(p, std::memory_order_relaxed);
  }
  return static_cast<DWORD>(p);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hThread == GetCurrentThread()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto k = plat::LookupHandleAs<KHandle>(hThread);
  DWORD code = 0;
  if (!k || !k->exitCode(&code)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *lpExitCode = code;
  return TRUE;
}

void ExitThread(DWORD dwExitCode) {
  ThreadCtl& c = selfCtl();
  c.requestedCode = dwExitCode;
  c.exitRequested = 1;
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto c = ctlOf(hThread);
  if (!c) return FALSE;
  if (c == t_ctl) ExitThread(dwExitCode);
  if (c->exited.load()) return TRUE;
  c->terminateCode = dwExitCode;
  c->terminate = 1;
  // Out of a suspension, and out of a wait it is in; otherwise at its next wait.
  FutexWake(&c->suspendCount, INT_MAX, false);
  Region* r = c->waitRegion.load();
  if (r) {
    Guard g(*r);
    r->kick(c->waitSlot.load(), g);
  }
  return TRUE;
}
