// The agent's side of the plug-in's tests.
#include "agent_harness.h"

#include <atomic>

#include "kvtest/wait.h"
#include "plat/agentlog.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/modules.h"
#include "plat/registry.h"

namespace agent {

// Writes the four fixed values first and stops at the first failure. The further values come last,
// so one with the same name replaces a fixed value. Values already in the key under other names
// stay.
bool WritePluginKey(const std::u16string& instance, const std::u16string& adapter,
                    const std::vector<std::pair<std::u16string, kvtest::RegValue>>& more) {
  bool ok = kvtest::SetText(kPluginKey, u"PerfDef", u"" KOVANESTATUS_PERF_GUID) &&
            kvtest::SetText(kPluginKey, u"EventDef", u"" KOVANESTATUS_EVENT_GUID) &&
            kvtest::SetText(kPluginKey, u"InstanceName", instance) && kvtest::SetText(kPluginKey, u"Adapter", adapter);
  for (const auto& [name, value] : more) ok = ok && kvtest::SetValue(kPluginKey, name, value);
  return ok;
}

std::optional<DWORD> KeyDword(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPluginKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof value;
  // The size passed in limits the answer to four bytes, so a longer value fails here. A shorter or
  // equal one of another type gets through and is caught by the type check below.
  const LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

bool Agent::Load() {
  module_ = LoadLibraryW(KOVANESTATUS_MODULE_NAME);
  if (!module_) return false;
  // The slot is passed by reference, so its own function pointer type, with the reference removed,
  // gives the cast its target.
  auto bind = [this](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module_, name));
    return slot != nullptr;
  };
  // Binding stops at the first missing export, and the module stays loaded until Unload or the
  // destructor frees it.
  return bind(validate_, "Validate") && bind(initialize_, "Initialize") && bind(terminate_, "Terminate") &&
         bind(waitForSingleEvent_, "WaitForSingleEvent") && bind(setEventConfig_, "SetEventConfig") &&
         bind(sampleEvents_, "SampleEvents") && bind(samplePerfGroup_, "SamplePerfGroup") &&
         bind(releaseBuffer_, "ReleaseBuffer") && bind(doCommand_, "DoCommand");
}

void Agent::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

LONG Agent::Terminate() {
  // The result passes through the helper as a DWORD and is cast back, so negative codes survive.
  return LONG(kvtest::RunAdvancing([this] { return DWORD(terminate_(0)); }, 100));
}

LONG Agent::WaitForSingleEvent(std::string* document, DWORD bufferSize) {
  // The filler is not zero, so a NUL found later was put there by the plug-in and not by this
  // set-up. Without one, the whole buffer becomes the document.
  std::string buffer(bufferSize, '\xAA');
  char* p = buffer.data();
  const LONG r = waitForSingleEvent_(&p, bufferSize, 0);
  if (r == PLUGIN_S_OK) {
    const size_t n = buffer.find('\0');
    *document = buffer.substr(0, n);
  }
  return r;
}

LONG Agent::SamplePerfGroup(const char* group, LONG duration, std::string* document) {
  // A running number gives each sample its own file: \perf0.xml, then \perf1.xml.
  static std::atomic<int> serial{0};
  const std::u16string name = u"\\perf" + plat::ToUtf16(std::to_string(serial++)) + u".xml";
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return PLUGIN_E_FAILURE;
  const LONG r = samplePerfGroup_(file, group, duration);
  CloseHandle(file);
  // Opening the file again starts the reading at its beginning. This happens even after a failed
  // call, so a test can check that nothing was written.
  file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  document->clear();
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) document->append(chunk, got);
  CloseHandle(file);
  DeleteFileW(name.c_str());
  return r;
}

std::vector<std::string> Agent::TraceLines() const {
  std::vector<std::string> lines;
  for (const auto& e : plat::agentlog::Entries())
    if (e.log == u"Agent") lines.push_back(plat::ToUtf8(e.text));
  return lines;
}

void Agent::ClearTrace() { plat::agentlog::Clear(); }

}  // namespace agent
