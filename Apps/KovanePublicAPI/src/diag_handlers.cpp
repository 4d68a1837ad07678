// The diagnostic report, log clear and resize, and the stored header text.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kapi/diag_handlers.h"
#include "kapi/errors.h"
#include "kapi/service_lists.h"
#include "plat/byteorder.h"
#include "plat/files.h"
#include "plat/sync.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wys/api_records.h"
#include "wys/api_request.h"
#include "wyslog/log_reader.h"

namespace kapi {

namespace {

// ---- Answers of the service, as the report reads them ---------------------------------------
// The lists come from the readers the other operations use (kapi/service_lists.h), which
// bound every count the service writes by the rows its answer can hold.

static_assert(kServiceEnumRowSize == sizeof(KAPI_WLANProfile_1));

// Units of each text of a version row.
constexpr DWORD kVersionTextUnits = WYS_VERSION_TEXT_UNITS;

// A fixed-width UTF-16 text of an answer, cut at its terminator or its width.
std::u16string TextAt(const BYTE* p, size_t units) {
  std::u16string s;
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = char16_t(plat::LoadLe16(p + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

DWORD Call(KapiCall& call, DWORD function, const void* in, DWORD inLength, void* out, DWORD outLength) {
  const DWORD status = WysApi().PropOID(call.ctx->Session.dwSession, function, in, inLength, out, outLength);
  return status == 0 ? DWORD(kErrSuccess) : MapServiceStatus(status);
}

// ---- The report file ------------------------------------------------------------------------

// Wide text into a stream; remembers whether every write went through.
class ReportFile {
 public:
  explicit ReportFile(FILE* f) : f_(f) {}
  ~ReportFile() { Close(); }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void Put(const std::u16string& text) {
    if (f_ && kv_fputws(text.c_str(), f_) != 0) ok_ = false;
  }
  void Put(const char16_t* text) { Put(std::u16string(text)); }
  template <typename... Args>
  void Printf(const char16_t* format, Args... args) {
    char16_t line[512];
    if (swprintf(line, std::size(line), format, args...) < 0) {
      ok_ = false;
      return;
    }
    Put(line);
  }
  // Closes the file: true when everything was written.
  bool Close() {
    if (f_ && std::fclose(f_) != 0) ok_ = false;
    f_ = nullptr;
    return ok_;
  }

 private:
  FILE* f_;
  bool ok_ = true;
};

// What a step of the report ended with: go on, or stop with a result. A report cut short is
// a failure: a failed allocation stops with 4, a count no answer could hold with 6.
struct Step {
  bool stop = false;
  DWORD result = kErrSuccess;
};
Step Stop(DWORD result) { return {true, result}; }

// The path of a file-writing identifier: a NUL-terminated text within the input.
bool InputPath(const KapiCall& call, std::u16string* path) {
  const auto* text = static_cast<const WCHAR*>(call.in);
  const size_t units = call.inLength / sizeof(WCHAR);
  for (size_t i = 0; i < units; ++i) {
    WCHAR c;
    std::memcpy(&c, text + i, sizeof c);
    if (c == 0) return !path->empty();
    path->push_back(c);
  }
  return false;
}

// Step 4: the adapters.
Step WriteAdapters(KapiCall& call, ReportFile& file) {
  file.Put(u"*****Kovane Adapters ****\n    ");
  DWORD n = 0;
  DWORD e = AdapterCount(call, &n);
  AdapterList list;
  if (e == kErrSuccess) {
    if (n == 0) {
      file.Put(u"    No Adapters Found\n\n");
      return {};
    }
    e = ReadAdapterList(call, n, &list);
  }
  if (e == kErrAdapterNotFound) {
    file.Put(u"No Adapters Found\n\n");
    return {};
  }
  if (e != kErrSuccess) return Stop(e);
  if (list.count == 0) {
    file.Put(u"    No Adapters Found\n\n");
    return {};
  }
  for (DWORD i = 0; i < list.count; ++i) {
    if (list.Handle(i) != 1) continue;  // ADAPTER_INFO_WLAN knows only adapter 1
    WYS_AdapterInfo info{};
    const DWORD status = WysApi().GetAdapterInfo(call.ctx->Session.dwSession, &info);
    const DWORD index = status == 0 ? DWORD(kErrSuccess) : MapServiceStatus(status);
    if (index == kErrSuccess) {
      const BYTE* m = info.MacAddress;
      file.Put(u"Adapter Type: WireLess LAN\n    ");
      file.Printf(u"%s = %02x-%02x-%02x-%02x-%02x-%02x", u"MAC Address: Mac Addr", m[0], m[1], m[2], m[3], m[4], m[5]);
      file.Put(u"\n\n");
    } else if (index == kErrAdapterNotAvailable) {
      file.Put(u"Adapter Not Available\n\n");
    }
  }
  return {};
}

// Step 5: the component versions.
Step WriteVersions(KapiCall& call, ReportFile& file) {
  file.Put(u"***** Kovane Version Info *****\n");
  DWORD n = 0;
  if (DWORD e = VersionCount(call, &n)) return Stop(e);
  if (n == 0) return {};
  VersionTable table;
  if (DWORD e = ReadVersionTable(call, n, &table)) return Stop(e);
  for (DWORD i = 0; i < table.count; ++i) {
    const BYTE* row = table.Row(i);
    const DWORD kind = table.Kind(i);
    std::u16string path, name, version;
    if (kind != kVersionKindNoTexts) {
      path = TextAt(row + WYS_VERSION_ROW_FAMILY, kVersionTextUnits);
      name = TextAt(row + WYS_VERSION_ROW_COMPONENT, kVersionTextUnits);
    }
    if (kind != kVersionKindNoTexts && kind != kVersionKindPathAndName)
      version = TextAt(row + WYS_VERSION_ROW_VERSION, kVersionTextUnits);
    file.Put(u"    PathFromRoot: " + path + u"\n");
    file.Put(u"    Friendly Name: " + name + u"\n");
    file.Put(u"    Version String: " + version + u"\n\n");
  }
  return {};
}

// Step 6: the profiles.
Step WriteProfiles(KapiCall& call, ReportFile& file) {
  file.Put(u"***** Kovane Profile Info *****\n");
  DWORD n = 0;
  if (DWORD e = ProfileCount(call, &n)) return Stop(e);
  ProfileList list;
  if (DWORD e = ReadProfileList(call, n, &list)) return Stop(e);
  std::memcpy(call.ctx->DatabaseStamp, list.Stamp(), sizeof call.ctx->DatabaseStamp);
  const DWORD count = list.Rows();
  if (count == 0) {
    file.Put(u"    No Profiles Configured\n\n");
    return {};
  }
  for (DWORD i = 0; i < count; ++i) {
    const BYTE* row = list.Row(i);
    file.Printf(u"    Profile Number: %d\n", int(i + 1));
    file.Put(u"    Profile ID: " +
             TextAt(row + offsetof(KAPI_WLANProfile_1, pszProfileID), KAPI_MAX_GUID_STRING_LENGTH) + u"\n");
    file.Put(u"    Friendly Name: " +
             TextAt(row + offsetof(KAPI_WLANProfile_1, pszProfileName), KAPI_MAX_PROFILE_NAME_LENGTH) + u"\n\n");
  }
  return {};
}

// Step 7: the open sessions of this process, newest first.
void WriteSessions(KapiCall& call, ReportFile& file) {
  file.Put(u"***** Kovane API Context Info *****\n");
  const KAPI_Context* head = call.ctx;
  while (head->Prev) head = head->Prev;
  int number = 0;
  for (const KAPI_Context* c = head; c; c = c->Next) {
    const WYS_SessionOpen& s = c->Session;
    // The caller name is not terminated when all of its units are used.
    std::u16string name;
    for (size_t i = 0; i < std::size(s.szFriendlyName) && s.szFriendlyName[i] != 0; ++i)
      name.push_back(s.szFriendlyName[i]);
    file.Printf(u"    Open Context No: %d\n", ++number);
    file.Printf(u"    Process ID: 0x%x\n", unsigned(s.dwProcessId));
    file.Put(u"    Friendly Name: " + name + u"\n");
    file.Put(s.dwMode == STAT_MODE ? u"    Access Type: Stat Mode Only\n\n"
                                   : u"    Access Type: Command and Stat Mode\n\n");
  }
}

// Step 8: the status lines of the shared log, when the service has made it.
void WriteLog(ReportFile& file) {
  file.Put(u"***** Kovane Log File Info *****\n");
  WysLogReader reader;
  if (!reader.Open()) return;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  // The lines are copied out under the log's mutex and written after it is released.
  if (!reader.ReadAll(&lines, &next)) return;
  reader.Close();
  for (const WysLogLine& line : lines) {
    if (!(line.flags & WYS_LOG_FLAG_SHOW)) continue;
    file.Put(line.text.substr(0, kReportLogLineUnits) + u"\n");
  }
}

class LogSaveGuard {
 public:
  LogSaveGuard() { EnterCriticalSection(LogSaveLock()); }
  ~LogSaveGuard() { LeaveCriticalSection(LogSaveLock()); }
  LogSaveGuard(const LogSaveGuard&) = delete;
  LogSaveGuard& operator=(const LogSaveGuard&) = delete;
};

}  // namespace

DWORD HandleDiagLogClear(KapiCall& call) { return Call(call, WYS_API_CLEAR_LOG, nullptr, 0, nullptr, 0); }

DWORD HandleDiagLogSetSize(KapiCall& call) {
  DWORD size;
  std::memcpy(&size, call.in, sizeof size);
  return Call(call, WYS_API_SET_LOG_SIZE, &size, sizeof size, nullptr, 0);
}

DWORD HandleDiagLogSave(KapiCall& call) {
  std::u16string path;
  if (!InputPath(call, &path)) return kErrInvalidData;
  LogSaveGuard guard;
  FILE* f = _wfopen(path.c_str(), u"w+");
  if (!f) return kErrPathNotFound;
  ReportFile file(f);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  file.Printf(u"Ordane Wireless Kovane Log - TIME %02d:%02d:%02d\n\n", int(now.wHour), int(now.wMinute),
              int(now.wSecond));
  for (Step (*step)(KapiCall&, ReportFile&) : {WriteAdapters, WriteVersions, WriteProfiles}) {
    const Step done = step(call, file);
    if (done.stop) {
      file.Close();
      return done.result;
    }
  }
  WriteSessions(call, file);
  WriteLog(file);
  // A report that could not be written whole is a failure.
  return file.Close() ? DWORD(kErrSuccess) : DWORD(kErrFailure);
}

DWORD HandleSaveHeaderText(KapiCall& call) {
  std::u16string path;
  if (!InputPath(call, &path)) return kErrInvalidData;
  FILE* f = _wfopen(path.c_str(), u"w");
  if (!f) return kErrPathNotFound;
  const std::string_view text = PublicHeaderText();
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  return written && closed ? DWORD(kErrSuccess) : DWORD(kErrFailure);
}

}  // namespace kapi
