// The IP-monitor thread's part of the log: writing the entries posted to queue kind 3.
// Kept apart from the posting side so that each links on its own.
#include "plat/errors.h"
#include "wyslog/shared_log.h"
#include "wyslog/status_text.h"
#include "wys/service_codes.h"

BOOL HandleLogMessage(DWORD code, const BYTE* data, DWORD length) {
  if (code != WYS_LOG_MESSAGE_ENTRY) return FALSE;
  if (!data || length < sizeof(WYS_LogEntry)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return LogWriteRecord(data, length);
}
