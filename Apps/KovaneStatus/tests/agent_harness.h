// The outside device-management agent as the plug-in's tests play it: it keeps the plug-in's
// registry key, loads KovaneStatus by name, binds the nine exports by name and calls them in
// its order, opens the files the performance documents go to, gives WaitForSingleEvent its
// buffer, and reads the plug-in's trace lines from its own log (AgentLog).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kovanestatus/kovane_status.h"
#include "kvtest/registry.h"
#include "plat/types.h"

namespace agent {

// The plug-in key the agent keeps (below HKEY_LOCAL_MACHINE).
inline constexpr char16_t kPluginKey[] = u"Software\\Ordane\\QDA\\Plugins\\KovaneStatus";

// Writes the key with the definitions the plug-in wants, the instance name and the adapter,
// and any further values (for example "PowerPollInt").
bool WritePluginKey(const std::u16string& instance, const std::u16string& adapter,
                    const std::vector<std::pair<std::u16string, kvtest::RegValue>>& more = {});
// A DWORD of the plug-in key, or nothing.
std::optional<DWORD> KeyDword(const char16_t* name);

class Agent {
 public:
  Agent() = default;
  ~Agent() { Unload(); }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Loads the plug-in and binds every export; false when one is missing.
  bool Load();
  void Unload();

  LONG Validate(const char16_t* keyPath = kPluginKey) { return validate_(HKEY_LOCAL_MACHINE, keyPath); }
  LONG Initialize(const char16_t* keyPath = kPluginKey) { return initialize_(HKEY_LOCAL_MACHINE, keyPath); }
  // Terminate pauses on the device clock: the call runs while the clock is moved on.
  LONG Terminate();
  LONG SetEventConfig(const char* name, bool enable) { return setEventConfig_(name, enable ? TRUE : FALSE); }
  LONG SampleEvents() { return sampleEvents_(); }
  LONG ReleaseBuffer() { return releaseBuffer_(nullptr); }
  LONG DoCommand(const char* command, const char* arguments) { return doCommand_(command, arguments); }
  // Waits for an event into a buffer of bufferSize bytes; *document receives the text.
  LONG WaitForSingleEvent(std::string* document, DWORD bufferSize = 512);
  // Raw call, for the argument checks.
  LONG WaitForSingleEventRaw(char** buffer, DWORD size) { return waitForSingleEvent_(buffer, size, 0); }
  // Samples the group into a new file and reads the document back from it.
  LONG SamplePerfGroup(const char* group, LONG duration, std::string* document);
  LONG SamplePerfGroupRaw(HANDLE file, const char* group, LONG duration) {
    return samplePerfGroup_(file, group, duration);
  }

  // The plug-in's trace lines (the agent log "Agent") since the last ClearTrace.
  std::vector<std::string> TraceLines() const;
  void ClearTrace();

 private:
  HMODULE module_ = nullptr;
  PFN_KS_Validate validate_ = nullptr;
  PFN_KS_Initialize initialize_ = nullptr;
  PFN_KS_Terminate terminate_ = nullptr;
  PFN_KS_WaitForSingleEvent waitForSingleEvent_ = nullptr;
  PFN_KS_SetEventConfig setEventConfig_ = nullptr;
  PFN_KS_SampleEvents sampleEvents_ = nullptr;
  PFN_KS_SamplePerfGroup samplePerfGroup_ = nullptr;
  PFN_KS_ReleaseBuffer releaseBuffer_ = nullptr;
  PFN_KS_DoCommand doCommand_ = nullptr;
};

}  // namespace agent
