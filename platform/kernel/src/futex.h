// Thin wrappers over the futex system call.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>

namespace plat::kernel {

// Sleeps while *word == expected, until woken or until the absolute CLOCK_MONOTONIC time
// absMs (~0 for no limit). Shared futexes work across processes on MAP_SHARED memory.
inline void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, uint64_t absMs, bool shared = true) {
  timespec ts;
  timespec* tp = nullptr;
  if (absMs != ~0ull) {
    ts.tv_sec = static_cast<time_t>(absMs / 1000);
    ts.tv_nsec = static_cast<long>((absMs % 1000) * 1000000);
    tp = &ts;
  }
  int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, expected, tp, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// A pause inside a spin loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether a thread should watch a word for a moment before it sleeps on it: only while
// watching has paid lately. A waker that runs elsewhere often answers within a few
// microseconds, which spares both sides a sleep and a wake-up; on a busy machine the waker is
// often not running, and each watch is then processor time lost. After kCredit watches in a
// row that saw no change a thread sleeps at once, and watches again only at every
// kProbeEvery-th wait, to learn whether it pays again; a watch that sees the change restores
// the credit. One per thread.
class SpinHistory {
 public:
  // True when this wait should watch first.
  bool ShouldSpin() { return credit_ > 0 || ++skipped_ % kProbeEvery == 0; }
  // The watch saw the change (paid) or not.
  void Spun(bool paid) {
    if (paid) {
      credit_ = kCredit;
      skipped_ = 0;
    } else if (credit_ > 0) {
      --credit_;
    }
  }

 private:
  static constexpr int kCredit = 3;
  static constexpr unsigned kProbeEvery = 16;
  int credit_ = kCredit;
  unsigned skipped_ = 0;
};

inline void FutexWake(std::atomic<uint32_t>* word, int count = 1, bool shared = true) {
  int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, count, nullptr, nullptr, 0);
}

}  // namespace plat::kernel
