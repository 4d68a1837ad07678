// The registry operations the profile and options store uses, behind one table so that
// the store can run on the device registry or on a stand-in (tests make a chosen write
// fail). Each operation has the argument and result conventions of the platform function
// of the same name (RegCreateKeyExW, ...): a LONG error code, ERROR_SUCCESS on success.
#pragma once

#include "plat/registry.h"
#include "plat/types.h"

namespace wys {

class RegistryAccess {
 public:
  virtual ~RegistryAccess() = default;

  // RegCreateKeyExW: creates or opens parent\subKey; *disposition (optional) tells which.
  virtual LONG CreateKey(HKEY parent, LPCWSTR subKey, HKEY* key, DWORD* disposition) = 0;
  // RegOpenKeyExW: opens an existing key.
  virtual LONG OpenKey(HKEY parent, LPCWSTR subKey, HKEY* key) = 0;
  // RegCloseKey.
  virtual LONG CloseKey(HKEY key) = 0;
  // RegQueryValueExW: *size in bytes in and out; ERROR_MORE_DATA when data does not fit.
  virtual LONG QueryValue(HKEY key, LPCWSTR name, DWORD* type, BYTE* data, DWORD* size) = 0;
  // RegSetValueExW.
  virtual LONG SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) = 0;
  // RegDeleteValueW.
  virtual LONG DeleteValue(HKEY key, LPCWSTR name) = 0;
  // RegDeleteKeyW: deletes parent\subKey with its whole subtree.
  virtual LONG DeleteKey(HKEY parent, LPCWSTR subKey) = 0;
  // RegEnumKeyExW without class and time: *chars is the room in and the length out.
  virtual LONG EnumKey(HKEY key, DWORD index, LPWSTR name, DWORD* chars) = 0;
  // RegEnumValueW for the name only.
  virtual LONG EnumValueName(HKEY key, DWORD index, LPWSTR name, DWORD* chars) = 0;
};

// The device registry of this process (the platform functions).
RegistryAccess& DeviceRegistry();

// An open key that is closed through its registry when it goes.
class RegKey {
 public:
  explicit RegKey(RegistryAccess& registry) : registry_(&registry) {}
  ~RegKey() { reset(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // The handle's address, for CreateKey/OpenKey to fill.
  HKEY* out() {
    reset();
    return &key_;
  }
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }
  void reset() {
    if (key_) registry_->CloseKey(key_);
    key_ = nullptr;
  }

 private:
  RegistryAccess* registry_;
  HKEY key_ = nullptr;
};

}  // namespace wys
