// KvTestSvc: a service for the services host's tests (prefix TSV). Like the system's
// services it has no Open, Close, Read, Write or Seek entries; its control codes follow the
// services' rules: Init with context 0 starts it on, 1 off, anything else unknown; START
// from off or unknown turns it on (else 1056), STOP from on shuts it down (else 1062),
// STATUS answers the state. Every result is the last error, TRUE only for 0.
#include <cstring>
#include <mutex>

#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/service.h"
#include "test_codes.h"

namespace {

struct Service {
  DWORD tag = 0x54535653;
};

std::mutex g_lock;  // guards g_counts
TsvCounts g_counts{};

BOOL answer(DWORD code) {
  SetLastError(code);
  return code == 0 ? TRUE : FALSE;
}

bool valid(DWORD_PTR h) { return h && reinterpret_cast<Service*>(h)->tag == 0x54535653; }

}  // namespace

extern "C" KV_EXPORT DWORD_PTR TSV_Init(DWORD_PTR context) {
  std::lock_guard<std::mutex> g(g_lock);
  g_counts.initContext = DWORD(context);
  g_counts.state = context == 0 ? SERVICE_STATE_ON : context == 1 ? SERVICE_STATE_OFF : SERVICE_STATE_UNKNOWN;
  return reinterpret_cast<DWORD_PTR>(new Service);
}

extern "C" KV_EXPORT BOOL TSV_Deinit(DWORD_PTR context) {
  if (valid(context)) delete reinterpret_cast<Service*>(context);
  return TRUE;
}

extern "C" KV_EXPORT void TSV_PowerUp(DWORD_PTR) {
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.powerUps;
}

extern "C" KV_EXPORT void TSV_PowerDown(DWORD_PTR) {
  std::lock_guard<std::mutex> g(g_lock);
  ++g_counts.powerDowns;
}

extern "C" KV_EXPORT BOOL TSV_IOControl(DWORD_PTR h, DWORD code, PBYTE, DWORD, PBYTE out, DWORD outLen, PDWORD actual) {
  if (!valid(h)) return answer(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> g(g_lock);
  switch (code) {
    case IOCTL_SERVICE_START:
      if (plat::devices::CurrentCallIsFromHost()) ++g_counts.starts;
      if (g_counts.state != SERVICE_STATE_OFF && g_counts.state != SERVICE_STATE_UNKNOWN)
        return answer(ERROR_SERVICE_ALREADY_RUNNING);
      g_counts.state = SERVICE_STATE_ON;
      return answer(0);
    case IOCTL_SERVICE_STOP:
      if (g_counts.state != SERVICE_STATE_ON) return answer(ERROR_SERVICE_NOT_ACTIVE);
      g_counts.state = SERVICE_STATE_SHUTTING_DOWN;
      return answer(0);
    case IOCTL_SERVICE_STATUS:
      if (!out || outLen < 4) return answer(ERROR_INVALID_PARAMETER);
      std::memcpy(out, &g_counts.state, 4);
      if (actual) *actual = 4;
      return answer(0);
    case IOCTL_TSV_COUNTS:
      if (!out || outLen < sizeof g_counts) return answer(ERROR_INVALID_PARAMETER);
      std::memcpy(out, &g_counts, sizeof g_counts);
      if (actual) *actual = sizeof g_counts;
      return answer(0);
    default:
      return answer(ERROR_CALL_NOT_IMPLEMENTED);
  }
}
