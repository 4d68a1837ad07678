// The agent's log objects: messages formatted, recorded in the process's list and written to
// the debug output.
#include "plat/agentlog.h"

#include <cstdarg>
#include <mutex>

#include "plat/device.h"
#include "plat/wformat.h"

namespace {

// The platform's formatting writes at most this many units and a NUL.
constexpr size_t kMaxMessageUnits = 1023;

std::mutex g_lock;
std::vector<plat::agentlog::Entry>& entries() {
  static std::vector<plat::agentlog::Entry> list;
  return list;
}

}  // namespace

CApAgentLog::CApAgentLog(LPCWSTR name) : name_(name ? name : u"") {}

CApAgentLog::~CApAgentLog() = default;

void CApAgentLog::LogMessage(DWORD level, LPCWSTR format, ...) {
  if (!format) return;
  char16_t text[kMaxMessageUnits + 1] = {};
  va_list args;
  va_start(args, format);
  _vsnwprintf(text, kMaxMessageUnits, format, args);
  va_end(args);
  text[kMaxMessageUnits] = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    entries().push_back({name_, level, text});
  }
  OutputDebugStringW(plat::FormatW(u"AgentLog %s [%u] %s", name_.c_str(), level, text).c_str());
}

namespace plat::agentlog {

std::vector<Entry> Entries() {
  std::lock_guard<std::mutex> guard(g_lock);
  return entries();
}

void Clear() {
  std::lock_guard<std::mutex> guard(g_lock);
  entries().clear();
}

}  // namespace plat::agentlog
