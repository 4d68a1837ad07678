/*
 * Collects what the worker threads deliver so that a test can wait for a number of messages and
 * then look at them. Appending, counting and copying all happen under lock_, and readers get
 * copies, so later messages cannot change a result already returned.
 */
#include "service_fixture.h"

#include <chrono>

namespace wystest {

void RecordingSink::OnServiceMessage(DWORD kind, DWORD code, const BYTE* data, DWORD length) {
  std::lock_guard<std::mutex> g(lock_);
  // The bytes are copied, so an entry stays valid whatever becomes of the caller's buffer.
  entries_.push_back({kind, code, length, std::vector<BYTE>(data, data + length)});
  changed_.notify_all();
}

bool RecordingSink::WaitFor(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> l(lock_);
  // The count is checked before the first sleep, so messages that came earlier are not missed.
  return changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return entries_.size() >= n; });
}

std::vector<SinkEntry> RecordingSink::All() {
  std::lock_guard<std::mutex> g(lock_);
  return entries_;
}

std::vector<SinkEntry> RecordingSink::OfKind(DWORD kind) {
  std::vector<SinkEntry> out;
  for (auto& e : All())
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<DWORD> RecordingSink::Codes(DWORD kind) {
  std::vector<DWORD> out;
  for (auto& e : OfKind(kind)) out.push_back(e.code);
  return out;
}

void RecordingSink::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
}

}  // namespace wystest
