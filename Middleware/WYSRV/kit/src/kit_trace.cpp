// The kit's log lines into the shared log, its trace records into "wysDebug.txt", and the
// missing-PMK watch.
#include "wysrv/kit_trace.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "plat/codepage.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "wyslog/status_text.h"
#include "wysrv/connection_manager.h"
#include "wysrv/kit_glue.h"
#include "wysrv/service_queues.h"

namespace {

// The trace file: opened and closed by trace on and off (the IP-monitor thread), written by
// the trace sink (kit threads); the lock keeps a write from meeting a close.
std::mutex g_fileLock;
// INVALID_HANDLE_VALUE means tracing to the file is off; AegisTraceCallback then drops its
// records.
HANDLE g_traceFile = INVALID_HANDLE_VALUE;

constexpr size_t kLogLineUnits = 256;

bool MissingPmkWatch() { return CmState().MissingPMKDetectEnabled != 0; }

// A 4-byte value of the trace key, whatever its type. FALSE when the key or value is missing.
bool ReadTraceValue(LPCWSTR name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KIT_TRACE_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, data = 0, size = sizeof(data);
  // The size passed in is four bytes, so a longer value fails with ERROR_MORE_DATA and counts as
  // missing.
  const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  *value = data;
  return true;
}

// The caller must hold g_fileLock, which is not recursive and so is not taken here. Resetting the
// handle makes a second call harmless.
void CloseTraceFileLocked() {
  if (g_traceFile != INVALID_HANDLE_VALUE) CloseHandle(g_traceFile);
  g_traceFile = INVALID_HANDLE_VALUE;
}

// Opens the trace file for appending (created owner-only when missing).
void OpenTraceFile() {
  std::lock_guard<std::mutex> lock(g_fileLock);
  CloseTraceFileLocked();
  HANDLE file =
      CreateFileW(KIT_TRACE_FILE, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    OutputDebugStringW(u"WYSRV: The trace file cannot be opened\r\n");
    return;
  }
  // OPEN_ALWAYS leaves the file pointer at the start, so without this seek new records would
  // overwrite old ones.
  SetFilePointer(file, 0, nullptr, FILE_END);
  g_traceFile = file;
}

}  // namespace

// Reads two bit masks from the registry: bit n of MDCLogTrace switches on log level n + 1, and bit
// n of MDCDebugTrace debug category n + 1. A value of 3 thus enables numbers 1 and 2. The callback
// is installed once, at the first set bit, before that level or category is enabled.
void KitTraceOn(WYS_ServiceContext*) {
  DWORD levels = 0;
  if (ReadTraceValue(u"MDCLogTrace", &levels)) {
    bool first = true;
    for (DWORD bit = 0; bit < KIT_LOG_LEVELS; ++bit) {
      if (!(levels & (1u << bit))) continue;
      if (first) {
        OpenTraceFile();
        acLogSetCallback(AegisLogCallback);
        first = false;
      }
      acLogSetLevel(bit + 1, 1);
    }
  }
  // The watch finds the missing PMK in the kit's log lines, so it needs these levels even when
  // MDCLogTrace is absent or zero.
  if (MissingPmkWatch()) KitErrorLogOn();
  DWORD categories = 0;
  if (ReadTraceValue(u"MDCDebugTrace", &categories)) {
    bool first = true;
    for (DWORD bit = 0; bit < KIT_DEBUG_CATEGORIES; ++bit) {
      if (!(categories & (1u << bit))) continue;
      if (first) {
        acDebugSetCallback(AegisTraceCallback);
        first = false;
      }
      acDebugSetMask(bit + 1, 1);
    }
  }
}

void KitTraceOff(WYS_ServiceContext*) {
  for (DWORD category = 1; category <= KIT_DEBUG_CATEGORIES; ++category) acDebugSetMask(category, 0);
  acDebugSetCallback(nullptr);
  {
    // A record being written finishes before the close; a later one finds the handle invalid and
    // is dropped.
    std::lock_guard<std::mutex> lock(g_fileLock);
    CloseTraceFileLocked();
  }
  for (DWORD level = 1; level <= KIT_LOG_LEVELS; ++level) acLogSetLevel(level, 0);
  acLogSetCallback(nullptr);
  // The loop above also cleared the error and warning levels and the callback is gone, so the
  // watch has to be set up again.
  if (MissingPmkWatch()) KitErrorLogOn();
}

void KitErrorLogOn() {
  acLogSetCallback(AegisLogCallback);
  acLogSetLevel(AC_LOG_ERR, 1);
  acLogSetLevel(AC_LOG_WRN, 1);
}

void KitErrorLogOff() {
  acLogSetLevel(AC_LOG_ERR, 0);
  acLogSetLevel(AC_LOG_WRN, 0);
  acLogSetCallback(nullptr);
}

void AegisLogCallback(const char* line) {
  if (!line) return;
  WYS_ServiceContext* ctx = GetKitPort(nullptr)->Context;
  if (!ctx) return;
  // Compares only the prefix, leaving out the constant's terminator. A matching line reports the
  // failed authentication and is still logged below.
  if (MissingPmkWatch() && std::strncmp(line, KIT_MISSING_PMK, sizeof(KIT_MISSING_PMK) - 1) == 0) {
    const DWORD reason = CM_NOT_AUTH_MISSING_PMK;
    PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_NOT_AUTH, sizeof(reason), &reason);
  }
  const int bytes = int(std::strlen(line));
  const int units = bytes ? MultiByteToWideChar(CP_UTF8, 0, line, bytes, nullptr, 0) : 0;
  std::u16string text(size_t(units > 0 ? units : 0), u'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, line, bytes, text.data(), units);
  // Leaves room for the terminator: a line of 300 units is cut to 255.
  if (text.size() >= kLogLineUnits) text.resize(kLogLineUnits - 1);
  PostStatusText(ctx, text.c_str());
}

void AegisTraceCallback(const AC_DEBUG_RECORD* record, const char* text) {
  if (!record) return;
  std::lock_guard<std::mutex> lock(g_fileLock);
  if (g_traceFile == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char line[1024];
  int n = std::snprintf(line, sizeof(line), "#%u %02u:%02u:%02u:%u %u %s:%u\n (%u) %s\n", record->number,
                        unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond), unsigned(GetTickCount()),
                        record->category, record->file ? record->file : "", record->line, record->instance,
                        text ? text : "");
  if (n <= 0) return;
  // snprintf returns the length the full text would have had. For 1500, n becomes 1023 and the
  // last character kept, at index 1022, is replaced by the newline that was cut off.
  if (n >= int(sizeof(line))) {
    n = int(sizeof(line)) - 1;
    line[n - 1] = '\n';
  }
  DWORD written = 0;
  WriteFile(g_traceFile, line, DWORD(n), &written, nullptr);
  FlushFileBuffers(g_traceFile);
}

// The answer holds only for the moment of the call, since the lock is released on return.
bool KitTraceFileOpen() {
  std::lock_guard<std::mutex> lock(g_fileLock);
  return g_traceFile != INVALID_HANDLE_VALUE;
}
