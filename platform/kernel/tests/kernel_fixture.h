// Shared helpers of the kernel tests: a fresh device per test, polling with a generous
// real-time limit, and handle ownership.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "plat/kernel_diag.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/kernel.h"

namespace ktest {

class KernelTest : public ::testing::Test {
 protected:
  kvtest::TempDevice device_;
};

// Polls pred until it holds or timeoutMs of real time have passed.
inline bool Eventually(const std::function<bool()>& pred, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until exactly n threads (in any process) wait on the object behind h.
inline bool WaitersReach(HANDLE h, int n, int timeoutMs = 10000) {
  return Eventually([&] { return plat::kernel::WaitersOf(h) == n; }, timeoutMs);
}

// Closes a handle at the end of a scope.
class Owned {
 public:
  explicit Owned(HANDLE h = nullptr) : h_(h) {}
  ~Owned() { reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return h_; }
  operator HANDLE() const { return h_; }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_;
};

inline std::u16string U(const std::string& s) { return plat::ToUtf16(s); }

}  // namespace ktest
