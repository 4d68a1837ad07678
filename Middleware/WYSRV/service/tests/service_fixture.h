// Helpers shared by the service's tests: a message sink that records what the worker
// threads take when the service runs in the test's own process.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "kvtest/wait.h"
#include "plat/types.h"
#include "wysrv/worker_threads.h"

namespace wystest {

struct SinkEntry {
  DWORD kind = 0;
  DWORD code = 0;
  DWORD length = 0;
  std::vector<BYTE> data;
};

// Records every message a worker thread takes.
class RecordingSink : public WysMessageSink {
 public:
  void OnServiceMessage(DWORD kind, DWORD code, const BYTE* data, DWORD length) override;
  // Waits (real time) until at least n messages were taken; false after timeoutMs.
  bool WaitFor(size_t n, int timeoutMs = 20000);
  std::vector<SinkEntry> All();
  std::vector<SinkEntry> OfKind(DWORD kind);
  // The codes of one kind, in order.
  std::vector<DWORD> Codes(DWORD kind);
  void Clear();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<SinkEntry> entries_;
};

}  // namespace wystest
