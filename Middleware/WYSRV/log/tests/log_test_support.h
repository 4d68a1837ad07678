// Shared helpers of the log tests: a fresh device and a closed log per test, handle
// ownership, polling with a real-time limit, and raw access to the log memory the way a
// hostile process of the device could write it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/kernel.h"
#include "wyslog/log_reader.h"
#include "wyslog/log_ring.h"
#include "wyslog/shared_log.h"
#include "wyslog/status_text.h"

// Diagnostics of the platform's kernel (plat_kernel): the number of threads, in any process
// of the device, waiting on the object behind a handle.
namespace plat::kernel {
int WaitersOf(HANDLE h);
}

namespace logtest {

inline std::u16string U(const std::string& s) { return plat::ToUtf16(s); }
inline std::string N(const std::u16string& s) { return plat::ToUtf8(s); }

// Closes a handle at the end of a scope.
class Owned {
 public:
  explicit Owned(HANDLE h = nullptr) : h_(h) {}
  ~Owned() {
    if (h_) CloseHandle(h_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HANDLE get() const { return h_; }
  operator HANDLE() const { return h_; }

 private:
  HANDLE h_;
};

// Waits until exactly n threads of the device wait on the object behind h.
inline bool WaitersReach(HANDLE h, int n) {
  return kvtest::WaitUntilHoldingClock([&] { return plat::kernel::WaitersOf(h) == n; });
}

// Whether a line starts with "hh:mm:ss  " (two digits each, two blanks).
inline bool IsStamped(const std::u16string& line) {
  if (line.size() < 10) return false;
  for (int i : {0, 1, 3, 4, 6, 7})
    if (line[i] < u'0' || line[i] > u'9') return false;
  return line[2] == u':' && line[5] == u':' && line[8] == u' ' && line[9] == u' ';
}

// The text after the "hh:mm:ss  " prefix.
inline std::u16string Unstamped(const std::u16string& line) { return line.size() >= 10 ? line.substr(10) : line; }

// A writable view of the service's log memory, opened by name as any process could.
class RawRing {
 public:
  RawRing() {
    mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, WYS_LOG_MEMORY_NAME);
    if (mapping_) ring_ = static_cast<WYS_LogRing*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, WYS_LOG_RING_SIZE));
  }
  ~RawRing() {
    if (ring_) UnmapViewOfFile(ring_);
    if (mapping_) CloseHandle(mapping_);
  }
  RawRing(const RawRing&) = delete;
  RawRing& operator=(const RawRing&) = delete;
  WYS_LogRing* operator->() const { return ring_; }
  WYS_LogRing* get() const { return ring_; }
  void setText(DWORD slot, DWORD flags, const std::u16string& text) {
    ring_->Entries[slot] = WYS_LogEntry{};
    ring_->Entries[slot].dwFlags = flags;
    text.copy(ring_->Entries[slot].szText, WYS_LOG_TEXT_CHARS);
  }

 private:
  HANDLE mapping_ = nullptr;
  WYS_LogRing* ring_ = nullptr;
};

// The texts of lines.
inline std::vector<std::u16string> Texts(const std::vector<WysLogLine>& lines) {
  std::vector<std::u16string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Every line of the log as a reader sees it (fails the test when it cannot read).
inline std::vector<WysLogLine> ReadLog() {
  WysLogReader reader;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  EXPECT_TRUE(reader.Open()) << GetLastError();
  EXPECT_TRUE(reader.ReadAll(&lines, &next)) << GetLastError();
  return lines;
}

// A fresh device per test; the process's log is closed and the poster removed afterwards.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LogClose();
    LogSetPoster({});
  }
  kvtest::TempDevice device_;
};

}  // namespace logtest
