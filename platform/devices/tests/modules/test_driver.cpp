// KvTestDrv: a stream driver for the device host's tests (prefix TST). It counts what
// happens to it, reports it through control codes, and appends every event to
// <device root>/testdrv.log ("init <key>", "open <id> <pid>", "block-return <id>",
// "preclose <id>", "close <id>", "deinit <key>", ...) so that a test can see the order of events
// even after the host has gone.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <string>

#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/mapping.h"
#include "plat/power.h"
#include "plat/registry.h"
#include "test_codes.h"

namespace {

struct Device {
  DWORD tag = 0x54535444;
  std::string key;  // the registry key it was loaded from
};

struct OpenCtx {
  Device* device;
  DWORD id;
  bool closing = false;  // guarded by g_lock
  // The caller's pools while mapped (IOCTL_TST_MAP_POOLS); guarded by g_lock.
  HANDLE pools[2] = {};
  void* views[2] = {};
};

std::mutex g_lock;  // guards the counts, the probe and the blocking state
std::condition_variable g_wake;
TstCounts g_counts{};
TstProbe g_probe{};
unsigned g_releases = 0;

void logEvent(const std::string& text) {
  std::string path = (plat::DeviceRoot() / "testdrv.log").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

OpenCtx* openOf(DWORD_PTR h) { return reinterpret_cast<OpenCtx*>(h); }

// The host's own process opens TST1: and calls it as a client would: the same answers and
// buffers (a private copy of the input, an output that travels both ways even when it is
// not aligned), the caller identity of a client (this process, the open's id), and a close.
// Returns 1, or the failed step (high word) with its last error.
DWORD loopbackSteps() {
  HANDLE h = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() | 0x10000;
  DWORD result = 1;
  char in[4] = {'l', 'o', 'o', 'p'}, back[4] = {};
  DWORD got = 0;
  if (!DeviceIoControl(h, IOCTL_TST_ECHO, in, 4, back, 4, &got, nullptr) || got != 4 || std::memcmp(in, back, 4) != 0)
    result = GetLastError() | 0x20000;
  alignas(16) char odd[8] = {'x', 0, 0, 0, 0, 'y', 'y', 'y'};
  if (result == 1 && (!DeviceIoControl(h, IOCTL_TST_SCRIBBLE, in, 4, odd + 1, 4, &got, nullptr) || got != 4 ||
                      std::memcmp(in, "loop", 4) != 0 || std::memcmp(odd, "xloopyyy", 8) != 0))
    result = GetLastError() | 0x40000;
  DWORD who[4] = {};
  if (result == 1 && (!DeviceIoControl(h, IOCTL_TST_CALLER, nullptr, 0, who, sizeof who, &got, nullptr) ||
                      who[0] != DWORD(::getpid()) || who[2] == 0 || who[3] != 0))
    result = GetLastError() | 0x50000;
  DWORD failWith[2] = {ERROR_ACCESS_DENIED, 0};
  if (result == 1 && (DeviceIoControl(h, IOCTL_TST_FAIL, failWith, sizeof failWith, nullptr, 0, &got, nullptr) ||
                      GetLastError() != ERROR_ACCESS_DENIED))
    result = GetLastError() | 0x60000;
  if (!CloseHandle(h) && result == 1) result = GetLastError() | 0x30000;
  return result;
}

BOOL loopback(PBYTE out, DWORD outLen) {
  DWORD result = loopbackSteps();
  if (out && outLen >= 4) std::memcpy(out, &result, 4);
  return TRUE;
}

// Maps the caller's two pools of an open, as the request shim's service side does (g_lock
// held). FALSE with the last error of the step that failed; what was mapped stays.
BOOL mapPools(OpenCtx& o) {
  for (unsigned i = 0; i < 2; ++i) {
    if (o.views[i]) continue;
    const std::u16string name = TstPoolName(o.id, i);
    if (!o.pools[i] && !(o.pools[i] = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()))) return FALSE;
    if (!(o.views[i] = MapViewOfFile(o.pools[i], FILE_MAP_ALL_ACCESS, 0, 0, TST_POOL_SIZE))) return FALSE;
  }
  return TRUE;
}

void unmapPools(OpenCtx& o) {
  for (unsigned i = 0; i < 2; ++i) {
    if (o.views[i]) UnmapViewOfFile(o.views[i]);
    if (o.pools[i]) CloseHandle(o.pools[i]);
    o.views[i] = nullptr;
    o.pools[i] = nullptr;
  }
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR TST_Init(DWORD_PTR context) {
  auto key = reinterpret_cast<const char16_t*>(context);
  std::u16string path = key ? key : u"";
  logEvent("init " + plat::ToUtf8(path));
  HKEY hk = nullptr;
  DWORD fail = 0;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &hk) == ERROR_SUCCESS) {
    DWORD type = 0, size = sizeof fail;
    RegQueryValueExW(hk, u"FailInit", nullptr, &type, reinterpret_cast<BYTE*>(&fail), &size);
    RegCloseKey(hk);
  }
  if (fail) {
    SetLastError(ERROR_NOT_READY);
    return 0;
  }
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.inits;
  auto* d = new Device;
  d->key = plat::ToUtf8(path);
  return reinterpret_cast<DWORD_PTR>(d);
}

extern "C" KV_EXPORT BOOL TST_Deinit(DWORD_PTR context) {
  logEvent("deinit " + reinterpret_cast<Device*>(context)->key);
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_counts.deinits;
  }
  delete reinterpret_cast<Device*>(context);
  return TRUE;
}

extern "C" KV_EXPORT DWORD_PTR TST_Open(DWORD_PTR context, DWORD access, DWORD share) {
  auto* o = new OpenCtx{reinterpret_cast<Device*>(context), plat::devices::CurrentOpenId()};
  logEvent("open " + std::to_string(o->id) + " " + std::to_string(plat::devices::CurrentCallerProcessId()));
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.opens;
  ++g_counts.liveOpens;
  g_counts.lastAccess = access;
  g_counts.lastShare = share;
  return reinterpret_cast<DWORD_PTR>(o);
}

extern "C" KV_EXPORT BOOL TST_PreClose(DWORD_PTR h) {
  logEvent("preclose " + std::to_string(openOf(h)->id));
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.preCloses;
  openOf(h)->closing = true;
  g_wake.notify_all();
  return TRUE;
}

extern "C" KV_EXPORT BOOL TST_Close(DWORD_PTR h) {
  logEvent("close " + std::to_string(openOf(h)->id));
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_counts.closes;
    --g_counts.liveOpens;
    unmapPools(*openOf(h));
  }
  delete openOf(h);
  return TRUE;
}

// Each byte of the buffer comes back inverted, so both directions are seen.
extern "C" KV_EXPORT DWORD TST_Read(DWORD_PTR, LPVOID buffer, DWORD count) {
  if (!buffer) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  for (DWORD i = 0; i < count; ++i) p[i] = uint8_t(~p[i]);
  return count;
}

extern "C" KV_EXPORT DWORD TST_Write(DWORD_PTR, LPCVOID buffer, DWORD count) {
  std::lock_guard<std::mutex> g(g_lock);
  if (buffer) g_counts.writeBytes += count;
  return count;
}

// Answers amount + 1000 * type; a negative amount fails with ERROR_NEGATIVE_SEEK.
extern "C" KV_EXPORT DWORD TST_Seek(DWORD_PTR, LONG amount, DWORD type) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    ++g_counts.seeks;
  }
  if (amount < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return 0xFFFFFFFFu;
  }
  return DWORD(amount) + 1000 * type;
}

extern "C" KV_EXPORT void TST_PowerUp(DWORD_PTR) {
  logEvent("powerup");
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.powerUps;
}

// Records the system power state it sees: asking the power manager from inside a
// transition must not wait for the transition.
extern "C" KV_EXPORT void TST_PowerDown(DWORD_PTR) {
  WCHAR state[32] = {};
  GetSystemPowerState(state, 32, nullptr);
  logEvent("powerdown " + plat::ToUtf8(state));
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.powerDowns;
}

extern "C" KV_EXPORT BOOL TST_IOControl(DWORD_PTR h, DWORD code, PBYTE in, DWORD inLen, PBYTE out, DWORD outLen,
                                        PDWORD actual) {
  switch (code) {
    case IOCTL_TST_POST_INIT: {
      // Sent once by the host after Init, with the device context.
      auto* d = reinterpret_cast<Device*>(h);
      bool ok = d->tag == 0x54535444 && plat::devices::CurrentCallIsFromHost() && plat::devices::CurrentOpenId() == 0;
      std::lock_guard<std::mutex> g(g_lock);
      ++g_counts.postInits;
      if (ok) ++g_counts.postInitOk;
      return TRUE;
    }
    case IOCTL_POWER_GET:
    case IOCTL_POWER_SET: {
      if (!out || outLen < 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (code == IOCTL_POWER_SET) {
        // A driver may ask the power manager about the system while its device power
        // changes (an adapter that unbinds asks whether the system is on).
        WCHAR state[32] = {};
        DWORD flags = 0;
        bool ok = GetSystemPowerState(state, 32, &flags) == ERROR_SUCCESS && PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE) &&
                  PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
        std::lock_guard<std::mutex> g(g_lock);
        ++g_counts.powerSets;
        if (ok) ++g_counts.powerSetCalls;
        std::memcpy(&g_counts.powerState, out, 4);
      }
      std::lock_guard<std::mutex> g(g_lock);
      std::memcpy(out, &g_counts.powerState, 4);
      if (actual) *actual = 4;
      return TRUE;
    }
    case IOCTL_TST_ECHO: {
      DWORD n = inLen < outLen ? inLen : outLen;
      if (n && in && out) std::memcpy(out, in, n);
      if (actual) *actual = n;
      return TRUE;
    }
    case IOCTL_TST_PROBE: {
      std::lock_guard<std::mutex> g(g_lock);
      g_probe.calls++;
      g_probe.inNull = in == nullptr;
      g_probe.outNull = out == nullptr;
      g_probe.actualNull = actual == nullptr;
      g_probe.inLen = inLen;
      g_probe.outLen = outLen;
      g_probe.firstIn = in && inLen ? in[0] : 0xFFFFFFFFu;
      g_probe.firstOut = out && outLen ? out[0] : 0xFFFFFFFFu;
      g_probe.actualIn = actual ? *actual : 0xFFFFFFFFu;
      if (actual) *actual = 0;
      return TRUE;
    }
    case IOCTL_TST_LAST_PROBE: {
      std::lock_guard<std::mutex> g(g_lock);
      if (!out || outLen < sizeof g_probe) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(out, &g_probe, sizeof g_probe);
      if (actual) *actual = sizeof g_probe;
      return TRUE;
    }
    case IOCTL_TST_FAIL: {
      DWORD args[2] = {};
      if (in && inLen >= sizeof args) std::memcpy(args, in, sizeof args);
      DWORD n = args[1] < outLen ? args[1] : outLen;
      if (out) std::memset(out, 0xEE, n);
      if (actual) *actual = n;
      SetLastError(args[0]);
      return FALSE;
    }
    case IOCTL_TST_KEEP_ERROR:
      return FALSE;
    case IOCTL_TST_BLOCK: {
      OpenCtx* o = openOf(h);
      std::unique_lock<std::mutex> l(g_lock);
      unsigned seen = g_releases;
      ++g_counts.blocked;
      bool woke = g_wake.wait_for(l, std::chrono::seconds(60), [&] { return g_releases != seen || o->closing; });
      --g_counts.blocked;
      DWORD why = !woke ? 3 : (g_releases != seen ? 1 : 2);
      l.unlock();
      logEvent("block-return " + std::to_string(o->id));
      if (out && outLen >= 4) std::memcpy(out, &why, 4);
      if (actual) *actual = 4;
      return TRUE;
    }
    case IOCTL_TST_RELEASE: {
      std::lock_guard<std::mutex> g(g_lock);
      ++g_releases;
      g_wake.notify_all();
      return TRUE;
    }
    case IOCTL_TST_COUNTS: {
      std::lock_guard<std::mutex> g(g_lock);
      if (!out || outLen < sizeof g_counts) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(out, &g_counts, sizeof g_counts);
      if (actual) *actual = sizeof g_counts;
      return TRUE;
    }
    case IOCTL_TST_CALLER: {
      DWORD who[4] = {plat::devices::CurrentCallerProcessId(), plat::devices::CurrentCallerUserId(),
                      plat::devices::CurrentOpenId(), DWORD(plat::devices::CurrentCallIsFromHost())};
      if (!out || outLen < sizeof who) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memcpy(out, who, sizeof who);
      if (actual) *actual = sizeof who;
      return TRUE;
    }
    case IOCTL_TST_LOOPBACK:
      return loopback(out, outLen);
    case IOCTL_TST_MAP_POOLS: {
      std::lock_guard<std::mutex> g(g_lock);
      return mapPools(*openOf(h));
    }
    case IOCTL_TST_SCRIBBLE: {
      DWORD n = inLen < outLen ? inLen : outLen;
      if (n && in && out) std::memcpy(out, in, n);
      if (in && inLen) std::memset(in, 0xEE, inLen);
      if (actual) *actual = n;
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
  }
}
