// The library's load and unload and its nine exports, each forwarding to the one object.
#include <cstring>
#include <string>
#include <vector>

#include "kovane_status.h"
#include "kovanestatus/kovane_status.h"
#include "plat/modules.h"

using kovanestatus::g_initialised;
using kovanestatus::g_status;

namespace {

// DoCommand passes at most this many tokens.
constexpr size_t kMaxTokens = 32;

// True from a successful Initialize until Terminate clears the flag; the exports that test it
// answer PLUGIN_E_NOT_INITIALIZED outside that span.
bool ready() { return g_initialised && g_status; }

}  // namespace

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // FALSE makes the load fail, so a library that did load has its object and its log.
      return kovanestatus::CreateLibraryState() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      kovanestatus::DestroyLibraryState();
      return TRUE;
    default:
      return TRUE;
  }
}

extern "C" {

KV_EXPORT LONG Validate(HKEY hRoot, LPCWSTR pszKeyPath) {
  // Needs the object but not the initialised flag: doValidate makes and drops a binding of its
  // own, so a key can be checked before Initialize.
  if (!g_status) return PLUGIN_E_FAILURE;
  return g_status->doValidate(hRoot, pszKeyPath);
}

KV_EXPORT LONG Initialize(HKEY hRoot, LPCWSTR pszKeyPath) {
  if (!g_status) return PLUGIN_E_FAILURE;
  if (g_initialised) return PLUGIN_E_ALREADY_INITIALIZED;
  const LONG result = g_status->Initialize(hRoot, pszKeyPath);
  // Zero and positive codes count as success; after a failure the flag stays clear and the other
  // exports keep refusing.
  if (result >= 0) g_initialised = true;
  return result;
}

KV_EXPORT LONG Terminate(DWORD) {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  // The object clears the flag itself, even when it returns a failure.
  return g_status->Terminate();
}

KV_EXPORT LONG WaitForSingleEvent(char** ppBuffer, DWORD dwBufferSize, DWORD dwReserved) {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  if (!ppBuffer || !*ppBuffer) return PLUGIN_E_BAD_ARGUMENT;
  return g_status->WFSE(ppBuffer, dwBufferSize, dwReserved);
}

KV_EXPORT LONG SetEventConfig(LPCSTR pszEventName, BOOL bEnable) {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  return g_status->SetEventConfig(pszEventName, bEnable);
}

KV_EXPORT LONG SampleEvents() {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  return g_status->doSampleEvents();
}

KV_EXPORT LONG SamplePerfGroup(HANDLE hFile, LPCSTR pszGroupName, LONG lDuration) {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  if (!hFile) return PLUGIN_E_BAD_ARGUMENT;
  return g_status->doSamplePerfGroup(hFile, pszGroupName, lDuration);
}

KV_EXPORT LONG ReleaseBuffer(void*) {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  return g_status->ReleaseBuffer();
}

KV_EXPORT LONG DoCommand(LPCSTR pszCommand, LPCSTR pszArguments) {
  if (!ready()) return PLUGIN_E_NOT_INITIALIZED;
  // The argument text split at blanks, each token without one leading "-".
  std::vector<std::string> tokens;
  if (pszArguments) {
    const std::string text = pszArguments;
    size_t at = 0;
    // After a trailing blank, at equals text.size(), where substr still yields an empty token and
    // the loop ends. Text beyond the token limit is dropped.
    while (at <= text.size() && tokens.size() < kMaxTokens) {
      const size_t blank = text.find(' ', at);
      std::string token = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
      if (!token.empty()) {
        // Emptiness is tested before the dash is cut, so repeated blanks give no token but a lone
        // "-" gives an empty one: "-a  --b -" becomes "a", "-b" and "".
        if (token[0] == '-') token.erase(0, 1);
        tokens.push_back(token);
      }
      if (blank == std::string::npos) break;
      at = blank + 1;
    }
  }
  std::vector<char*> pointers;
  // The pointers lead into the strings of tokens, which must stay unchanged until DoCommand has
  // returned.
  for (std::string& t : tokens) pointers.push_back(t.data());
  return g_status->DoCommand(pszCommand, pointers.data(), int(pointers.size()));
}

}  // extern "C"
