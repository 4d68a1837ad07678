// Shared helpers of the kernel tests: a fresh device per test, waiting for waiters (the
// clock held, as tests that move a virtual clock need), and handle ownership.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "plat/kernel_diag.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/kernel.h"

namespace ktest {

class KernelTest : public ::testing::Test {
 protected:
  kvtest::TempDevice device_;
};

// Waits until exactly n threads (in any process) wait on the object behind h.
inline bool WaitersReach(HANDLE h, int n, int timeoutMs = 10000) {
  return kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(h) == n; }, timeoutMs);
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
