// The log lines of API sessions: "hh:mm:ss  <text>", "... API Handle = n",
// "... API Process ID = 0x..", "... Friendly Name = <name>", all shown on the status page.
#pragma once

#include "plat/types.h"

namespace wysdispatch {

// One event's lines share the time read once when the event began.
class SessionLines {
 public:
  SessionLines();
  // "hh:mm:ss  <text>".
  void Text(const char* text) const;
  // The same with a UTF-16 text.
  void Text(LPCWSTR text) const;
  // "hh:mm:ss  API Handle = <handle>", unsigned; the open announcement prints it signed.
  void Handle(DWORD handle, bool signedForm = false) const;
  // "hh:mm:ss  API Process ID = 0x<pid>".
  void ProcessId(DWORD processId) const;
  // "hh:mm:ss  Friendly Name = <name>": the 30 units (up to a NUL) as at most 60 8-bit
  // characters.
  void FriendlyName(const WCHAR* name) const;
  // The three lines of a caller: handle (unsigned), process id, friendly name.
  void Caller(DWORD handle, DWORD processId, const WCHAR* name) const;

 private:
  int hour_, minute_, second_;
};

}  // namespace wysdispatch
