// OwnRadioKit: see own_radio_kit.h.
#include "own_radio_kit.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "plat/ackit.h"
#include "plat/errors.h"
#include "plat/visibility.h"
#include "wys/profile.h"
#include "wysrv/kit_psk.h"

namespace {

// Guards the two variables below. StartPsk holds it through its kit calls, so a start cannot
// overlap a state query or the shutdown in ORK_Deinit.
std::mutex g_lock;
bool g_started = false;
AC_PORT g_port = 0;

void PortChanged(void*, uint32_t) {}
// The kit's log lines go to the host's debug output (the kit writes no secret into them).
void KitLog(const char* line) { std::fprintf(stderr, "kit: %s\n", line); }
void TokenRequest(void*, const AC_TOKEN_REQUEST* request) {
  // A pre-shared key needs nothing from the service.
  acTokenComplete(request->handle);
}

// Returns the first kit result that is not AC_OK. Steps already done are remembered, so if opening
// the port fails, the next call skips acInitialize and tries the port again; once both are up, a
// call just sets the key and starts authentication.
int StartPsk(const WYS_Profile* profile) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_started) {
    AC_INIT_BLOCK init{nullptr, nullptr, nullptr};
    int r = acInitialize(&init);
    if (r != AC_OK) return r;
    acEnable8021x();
    acEnableRsn();
    acLogSetCallback(KitLog);
    acLogSetLevel(AC_LOG_ERR, 1);
    acLogSetLevel(AC_LOG_WRN, 1);
    acLogSetLevel(AC_LOG_INF, 1);
    g_started = true;
  }
  if (!g_port) {
    AC_PORT_PARAMS params{nullptr, PortChanged, TokenRequest};
    int r = acOpenPort(&g_port, "PCCARD\\TALVEX1", &params);
    if (r != AC_OK) return r;
  }
  const int set = SetKitPsk(g_port, profile);
  return set == AC_OK ? acPortStartAuth(g_port) : set;
}

}  // namespace

// Nonzero tells the device manager that loading worked; the kit itself waits for the first
// ORK_START_PSK.
extern "C" KV_EXPORT DWORD_PTR ORK_Init(DWORD_PTR) { return 1; }

extern "C" KV_EXPORT BOOL ORK_Deinit(DWORD_PTR) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_port) acClosePort(&g_port);
  if (g_started) acShutdown();
  g_started = false;
  return TRUE;
}

// The same constant for every open: handles carry no state of their own and share the one port.
extern "C" KV_EXPORT DWORD_PTR ORK_Open(DWORD_PTR, DWORD, DWORD) { return 1; }
extern "C" KV_EXPORT BOOL ORK_Close(DWORD_PTR) { return TRUE; }

extern "C" KV_EXPORT BOOL ORK_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD inLength, PBYTE out, DWORD outLength,
                                        PDWORD done) {
  if (code == ORK_START_PSK) {
    if (!in || inLength < sizeof(WYS_Profile)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    WYS_Profile profile;
    std::memcpy(&profile, in, sizeof profile);
    const int r = StartPsk(&profile);
    std::memset(&profile, 0, sizeof profile);
    if (r != AC_OK) {
      SetLastError(DWORD(r));
      return FALSE;
    }
    return TRUE;
  }
  if (code == ORK_PORT_STATE) {
    if (!out || outLength < 8) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // Both stay 0 until a port is open, so a query before the first start succeeds with eight zero
    // bytes.
    uint32_t state = 0, status = 0;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (g_port) {
        acPortGetState(g_port, &state);
        acPortGetStatus(g_port, &status);
      }
    }
    // State fills bytes 0-3 and status bytes 4-7; memcpy lets the caller's buffer have any
    // alignment.
    std::memcpy(out, &state, 4);
    std::memcpy(out + 4, &status, 4);
    if (done) *done = 8;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}
