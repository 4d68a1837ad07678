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

inline void FutexWake(std::atomic<uint32_t>* word, int count = 1, bool shared = true) {
  int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, count, nullptr, nullptr, 0);
}

}  // namespace plat::kernel
