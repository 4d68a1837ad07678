#include "guarded_copy.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace devshim {
namespace {

struct Copy {
  sigjmp_buf jump;
  uintptr_t to;
  uintptr_t from;
  uintptr_t length;
};

// initial-exec: the handler reads it without a TLS allocation.
__attribute__((tls_model("initial-exec"))) thread_local Copy* volatile t_copy = nullptr;

struct sigaction g_previous[2]{};  // SIGSEGV, SIGBUS

int slotOf(int sig) { return sig == SIGSEGV ? 0 : 1; }

bool within(uintptr_t at, uintptr_t start, uintptr_t length) { return at - start < length; }

void onFault(int sig, siginfo_t* info, void* context) {
  Copy* copy = t_copy;
  const auto at = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
  if (copy && info && info->si_code > 0 &&
      (within(at, copy->to, copy->length) || within(at, copy->from, copy->length))) {
    t_copy = nullptr;
    siglongjmp(copy->jump, 1);
  }
  const struct sigaction& before = g_previous[slotOf(sig)];
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) before.sa_sigaction(sig, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  const bool sent = !info || info->si_code <= 0;  // kill() and the like, not a fault
  if (sent && before.sa_handler == SIG_IGN) return;
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  // A fault runs its instruction again and ends the process; a sent signal is sent again.
  if (sent) ::raise(sig);
}

bool handlersInstalled() {
  static const bool installed = [] {
    struct sigaction action{};
    action.sa_sigaction = onFault;
    // No mask change on the way in, so the jump out leaves the signal unblocked (and the
    // jump need not restore a mask: no system call per copy).
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGSEGV, &action, &g_previous[0]) == 0 && ::sigaction(SIGBUS, &action, &g_previous[1]) == 0;
  }();
  return installed;
}

// The copy proper. On x86-64 one string move, which no sanitizer intercepts (a sanitizer's
// own check of a wild range would fault outside the ranges the handler knows).
void move(void* to, const void* from, std::size_t length) {
#if defined(__x86_64__)
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(length) : : "memory");
#else
  std::memcpy(to, from, length);
#endif
}

// Runs `body` with faults inside [to, to + length) and [from, from + length) ending it;
// false when one did.
template <typename Body>
bool guarded(uintptr_t to, uintptr_t from, std::size_t length, Body body) {
  if (!handlersInstalled()) return false;
  Copy copy;
  copy.to = to;
  copy.from = from;
  copy.length = length;
  Copy* const outer = t_copy;
  if (sigsetjmp(copy.jump, 0) != 0) {
    t_copy = outer;
    return false;
  }
  t_copy = &copy;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  body();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy = outer;
  return true;
}

}  // namespace

bool GuardedTouchForWrite(void* at) {
  if (!at) return false;
  const auto where = reinterpret_cast<uintptr_t>(at);
  return guarded(where, where, 1, [at] {
#if defined(__x86_64__)
    __asm__ volatile("lock orb $0, (%0)" : : "r"(at) : "memory");
#else
    __atomic_fetch_or(static_cast<unsigned char*>(at), 0, __ATOMIC_RELAXED);
#endif
  });
}

bool GuardedCopy(void* to, const void* from, std::size_t length) {
  if (length == 0) return true;
  const auto toAt = reinterpret_cast<uintptr_t>(to), fromAt = reinterpret_cast<uintptr_t>(from);
  uintptr_t end;
  if (!to || !from || __builtin_add_overflow(toAt, length, &end) || __builtin_add_overflow(fromAt, length, &end))
    return false;
  return guarded(toAt, fromAt, length, [&] { move(to, from, length); });
}

}  // namespace devshim
