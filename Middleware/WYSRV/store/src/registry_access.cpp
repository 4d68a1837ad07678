// The device registry behind the store's registry table.
#include "wys/registry_access.h"

namespace wys {
namespace {

// Forwards the calls of the registry interface to the matching Win32 registry functions and
// returns their result codes unchanged. It keeps no state of its own, so one shared object is
// enough.
class DeviceRegistryAccess final : public RegistryAccess {
 public:
  LONG CreateKey(HKEY parent, LPCWSTR subKey, HKEY* key, DWORD* disposition) override {
    // Opens the key if it already exists and creates it otherwise; the disposition tells which. A
    // non-volatile key outlives a restart.
    return RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, key, disposition);
  }
  LONG OpenKey(HKEY parent, LPCWSTR subKey, HKEY* key) override {
    return RegOpenKeyExW(parent, subKey, 0, KEY_ALL_ACCESS, key);
  }
  LONG CloseKey(HKEY key) override { return RegCloseKey(key); }
  LONG QueryValue(HKEY key, LPCWSTR name, DWORD* type, BYTE* data, DWORD* size) override {
    return RegQueryValueExW(key, name, nullptr, type, data, size);
  }
  LONG SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) override {
    return RegSetValueExW(key, name, 0, type, data, size);
  }
  LONG DeleteValue(HKEY key, LPCWSTR name) override { return RegDeleteValueW(key, name); }
  LONG DeleteKey(HKEY parent, LPCWSTR subKey) override { return RegDeleteKeyW(parent, subKey); }
  LONG EnumKey(HKEY key, DWORD index, LPWSTR name, DWORD* chars) override {
    // On entry chars is the room in name, on return the length without the terminator. Deleting
    // subkeys while counting index up can skip names.
    return RegEnumKeyExW(key, index, name, chars, nullptr, nullptr, nullptr, nullptr);
  }
  LONG EnumValueName(HKEY key, DWORD index, LPWSTR name, DWORD* chars) override {
    return RegEnumValueW(key, index, name, chars, nullptr, nullptr, nullptr, nullptr);
  }
};

}  // namespace

RegistryAccess& DeviceRegistry() {
  // Built on the first call; the language makes that safe when threads race.
  static DeviceRegistryAccess registry;
  return registry;
}

}  // namespace wys
