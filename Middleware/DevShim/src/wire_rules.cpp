// The rules client and service share beside the records: the open-gate code and the
// per-call event names that carry the calling process.
#include <cstring>
#include <string>

#include "devshim/shim_wire.h"
#include "plat/device.h"
#include "plat/errors.h"

namespace {

// True when name starts with prefix followed by processId in eight upper-case hex digits.
bool carries(const WCHAR* name, DWORD length, const char16_t* prefix, DWORD processId) {
  DWORD p = 0;
  while (prefix[p]) ++p;
  if (length < p + 8) return false;
  for (DWORD i = 0; i < p; ++i)
    if (name[i] != prefix[i]) return false;
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (DWORD i = 0; i < 8; ++i)
    if (name[p + i] != kHex[(processId >> (28 - 4 * i)) & 0xF]) return false;
  return true;
}

}  // namespace

KV_EXPORT BOOL ShimEventNameCarriesProcess(const WCHAR* name, DWORD processId) {
  if (!name) return FALSE;
  DWORD length = 0;
  while (length < SHIM_EVENT_NAME_UNITS && name[length]) ++length;
  if (length < 1 || length > SHIM_EVENT_NAME_MAX_LENGTH) return FALSE;
  return carries(name, length, SHIM_EVENT_PREFIX_API, processId) ||
                 carries(name, length, SHIM_EVENT_PREFIX_LOOPBACK, processId)
             ? TRUE
             : FALSE;
}

KV_EXPORT BOOL ShimGetOpenGateCode(WCHAR code[SHIM_OPEN_KEY_UNITS]) {
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string text = plat::ToUtf16(plat::GetDeviceSetting(SHIM_OPEN_GATE_SETTING, SHIM_OPEN_GATE_DEFAULT));
  if (text.size() != SHIM_OPEN_KEY_UNITS - 2) {
    OutputDebugStringA("DevShim: the device setting " SHIM_OPEN_GATE_SETTING " is not a 38-character code");
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::memset(code, 0, SHIM_OPEN_KEY_UNITS * sizeof(WCHAR));
  std::memcpy(code, text.data(), text.size() * sizeof(WCHAR));
  return TRUE;
}
