// The log lines of API sessions.
#include "session_lines.h"

#include "plat/codepage.h"
#include "plat/time.h"
#include "wys/api_request.h"
#include "wyslog/log_ring.h"
#include "wyslog/shared_log.h"

namespace wysdispatch {

namespace {
constexpr int kNameBytes = 60;
}

// Local time is read once here, so lines logged later through the same object still show the
// moment it was constructed.
SessionLines::SessionLines() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  hour_ = t.wHour;
  minute_ = t.wMinute;
  second_ = t.wSecond;
}

void SessionLines::Text(const char* text) const {
  // In this wide format %S takes an 8-bit string and %s, used by the overload below, a UTF-16 one;
  // swapping them would misread the text.
  LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %S", hour_, minute_, second_, text);
}

void SessionLines::Text(LPCWSTR text) const {
  LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %s", hour_, minute_, second_, text);
}

void SessionLines::Handle(DWORD handle, bool signedForm) const {
  // The form matters only from 0x80000000 up: 0xFFFFFFFF prints as -1 signed and as 4294967295
  // unsigned.
  if (signedForm)
    LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %S = %d", hour_, minute_, second_, "API Handle", int(handle));
  else
    LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %S = %u", hour_, minute_, second_, "API Handle", handle);
}

void SessionLines::ProcessId(DWORD processId) const {
  LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %S = 0x%x", hour_, minute_, second_, "API Process ID", processId);
}

void SessionLines::FriendlyName(const WCHAR* name) const {
  // The name may fill its field without a NUL, so the count is bounded and passed on explicitly.
  int units = 0;
  while (units < int(WYS_SESSION_NAME_CHARS) && name[units]) ++units;
  char bytes[kNameBytes + 1] = {};
  // Zero units skip the call, which rejects an empty length. A failed conversion also gives 0, and
  // the name is then logged as empty.
  int n = units ? WideCharToMultiByte(CP_ACP, 0, name, units, bytes, kNameBytes, nullptr, nullptr) : 0;
  bytes[n > 0 && n <= kNameBytes ? n : 0] = 0;
  LogQueuePrintf(WYS_LOG_FLAG_SHOW, u"%02d:%02d:%02d  %S = %S", hour_, minute_, second_, "Friendly Name", bytes);
}

void SessionLines::Caller(DWORD handle, DWORD processId, const WCHAR* name) const {
  Handle(handle);
  ProcessId(processId);
  FriendlyName(name);
}

}  // namespace wysdispatch
