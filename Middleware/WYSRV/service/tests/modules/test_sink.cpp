// WysTestSink: the tests' message sink, a module the service loads by name.
#include <cstring>

#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "test_sink_log.h"
#include "wysrv/worker_threads.h"

namespace {

// Appends each message it is given to a log in a named mapping that a test, possibly in another
// process, reads. Open must succeed before OnServiceMessage runs, because the handler uses the
// mutex and the view without checking them. The exported factory ensures this by handing out the
// one static instance only after Open returns true; callers do not own that instance.
class MappingSink : public WysMessageSink {
 public:
  ~MappingSink() override {
    if (log_) UnmapViewOfFile(log_);
    if (mapping_) CloseHandle(mapping_);
    if (mutex_) CloseHandle(mutex_);
  }

  bool Open() {
    // A repeated call keeps the existing view, so asking for the sink again continues the same
    // log.
    if (log_) return true;
    mutex_ = CreateMutexW(nullptr, FALSE, TSK_MUTEX);
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TskLog), TSK_MAPPING);
    if (mapping_) log_ = static_cast<TskLog*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TskLog)));
    return mutex_ && log_;
  }

  void OnServiceMessage(DWORD kind, DWORD code, const BYTE* data, DWORD length) override {
    WaitForSingleObject(mutex_, INFINITE);
    if (log_->count < TSK_CAPACITY) {
      TskMessage& m = log_->messages[log_->count];
      m.kind = kind;
      m.code = code;
      m.length = length;
      // Copies at most the slot's size, while m.length keeps the full length; a reader must clamp
      // it before using the data.
      std::memcpy(m.data, data, length < sizeof m.data ? length : sizeof m.data);
      ++log_->count;
    } else {
      ++log_->dropped;
    }
    ReleaseMutex(mutex_);
  }

 private:
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  TskLog* log_ = nullptr;
};

MappingSink g_sink;

}  // namespace

// Exported with default visibility explicitly: the service finds it by name.
extern "C" __attribute__((visibility("default"))) WysMessageSink* WysCreateMessageSink() {
  return g_sink.Open() ? &g_sink : nullptr;
}
