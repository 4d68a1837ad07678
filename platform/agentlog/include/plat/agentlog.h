// The logging library of the outside device-management agent (AgentLog), as the agent's
// plug-ins see it: a named log object and LogMessage with a level and a UTF-16 format text.
//
// The agent keeps one log per name. Here each message is formatted with the platform's
// wsprintfW rules (at most 1023 units), recorded in this process's list of entries (for the
// agent that loaded the plug-in, which reads them back with plat::agentlog::Entries) and
// written to the process's debug output as "AgentLog <name> [<level>] <text>".
#pragma once

#include <string>
#include <vector>

#include "plat/types.h"

KV_EXPORTS_BEGIN

class CApAgentLog {
 public:
  explicit CApAgentLog(LPCWSTR name);
  ~CApAgentLog();
  CApAgentLog(const CApAgentLog&) = delete;
  CApAgentLog& operator=(const CApAgentLog&) = delete;

  // Formats the message from the format text and the further arguments and logs it at
  // the level. A NULL format logs nothing.
  void LogMessage(DWORD level, LPCWSTR format, ...);

 private:
  std::u16string name_;
};

namespace plat::agentlog {

// One logged message.
struct Entry {
  std::u16string log;  // the log object's name
  DWORD level = 0;
  std::u16string text;
};

// The messages logged in this process, oldest first.
std::vector<Entry> Entries();
// Forgets the recorded messages.
void Clear();

}  // namespace plat::agentlog

KV_EXPORTS_END
