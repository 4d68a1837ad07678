#include "library_state.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "wysapi/wysapi.h"

namespace wysapi {
namespace {

struct LibraryState {
  std::atomic<HMODULE> module{nullptr};
  std::atomic<DWORD> level{0};
  std::atomic<bool> initialised{false};

  std::mutex callLock;  // the call counter
  DWORD callCounter = 0;

  std::mutex capsLock;  // the fetched flag and the cache; held during the fetch
  bool capsFetched = false;
  WYS_RadioCaps caps{};
};

// Lives as long as the module: built in the module's own storage on first use and never
// destroyed. At process exit the library's detach runs after the exit handlers of static
// objects made during its attach, so a static destructor here would take the state away
// before the detach uses it. It holds no heap memory: unloading the module loses nothing.
LibraryState& State() {
  alignas(LibraryState) static unsigned char storage[sizeof(LibraryState)];
  static LibraryState* const state = new (storage) LibraryState;
  return *state;
}

// The cached capabilities, fetched on first use.
const WYS_RadioCaps& CachedCaps(DWORD session, std::unique_lock<std::mutex>& held) {
  LibraryState& s = State();
  held = std::unique_lock<std::mutex>(s.capsLock);
  if (!s.capsFetched) {
    // Marked before the fetch: whatever the service answers, the fetch is not repeated. A
    // fetch that found no service at all (its device host gone) had no answer, and the next
    // caller fetches again, so that the sizes come once the device is back.
    s.capsFetched = true;
    WYS_RadioCaps fetched{};
    const DWORD status = WYS_GetRadioCaps(session, &fetched);
    if (status == 0) s.caps = fetched;
    if (status == WYS_ERROR_SERVICE_OPEN) s.capsFetched = false;
  }
  return s.caps;
}

}  // namespace

void ResetLibraryState(HMODULE module) {
  LibraryState& s = State();
  s.module = module;
  s.level = 0;
  s.initialised = false;
  {
    std::lock_guard<std::mutex> g(s.callLock);
    s.callCounter = 0;
  }
  std::lock_guard<std::mutex> g(s.capsLock);
  s.capsFetched = false;
  std::memset(&s.caps, 0, sizeof s.caps);
}

void ReleaseLibraryState() {
  LibraryState& s = State();
  s.level = 0;
  s.initialised = false;
  s.module = nullptr;
}

HMODULE LibraryModule() { return State().module; }

void SetAccessLevel(DWORD level) {
  State().level = level;
  State().initialised = true;
}

DWORD AccessLevel() { return State().level; }

bool IsInitialised() { return State().initialised; }

DWORD CheckGate(Gate gate) {
  switch (gate) {
    case Gate::kNone:
      return 0;
    case Gate::kInit:
      return IsInitialised() ? 0 : WYS_ERROR_ACCESS;
    case Gate::kLevel3:
      return AccessLevel() >= 3 ? 0 : WYS_ERROR_ACCESS;
    case Gate::kLevel4:
      return AccessLevel() >= 4 ? 0 : WYS_ERROR_ACCESS;
  }
  return WYS_ERROR_ACCESS;
}

DWORD NextCallNumber() {
  LibraryState& s = State();
  std::lock_guard<std::mutex> g(s.callLock);
  return s.callCounter++;
}

DWORD CachedExtraDataBytes(DWORD session) {
  std::unique_lock<std::mutex> held;
  return CachedCaps(session, held).dwExtraDataBytes;
}

DWORD CachedStatisticsSize(DWORD session) {
  std::unique_lock<std::mutex> held;
  return CachedCaps(session, held).dwStatisticsSize;
}

}  // namespace wysapi
