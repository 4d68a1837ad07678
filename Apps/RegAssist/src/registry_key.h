// The library's registry access: a table of the registry calls it makes (so that tests can
// make a call fail), and CRegistryKey, an open key that closes itself.
//
// Every member returns a LONG registry error (ERROR_SUCCESS on success).
#pragma once

#include <string>
#include <vector>

#include "plat/registry.h"

namespace regassist {

// The registry calls the library makes. The default answers with the platform's Reg*W
// functions; a test derives from it to fail a chosen call.
class RegistryOps {
 public:
  virtual ~RegistryOps() = default;
  virtual LONG CreateKey(HKEY parent, LPCWSTR subKey, HKEY* result);
  virtual LONG OpenKey(HKEY parent, LPCWSTR subKey, HKEY* result);
  virtual LONG CloseKey(HKEY key);
  virtual LONG EnumKey(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars);
  virtual LONG EnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD type);
  virtual LONG QueryValue(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD size);
  virtual LONG SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size);
  virtual LONG DeleteValue(HKEY key, LPCWSTR name);
  virtual LONG DeleteKey(HKEY parent, LPCWSTR subKey);
};

// The platform's registry.
RegistryOps& PlatformRegistry();

// The four root keys a key path may start with, by name (compared without regard to
// letter case). nullptr when the name is none of them.
HKEY RootKeyByName(std::u16string_view name);

// An open registry key (closed when it goes; 0 while closed).
class CRegistryKey {
 public:
  explicit CRegistryKey(RegistryOps& ops = PlatformRegistry()) : ops_(&ops) {}
  ~CRegistryKey() { fClose(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  HKEY handle() const { return key_; }

  // Opens an existing key below parent (an empty path opens parent again).
  LONG fOpen(HKEY parent, const std::u16string& subKey);
  // Creates the key below parent, with every missing key on the way, or opens it.
  LONG fCreate(HKEY parent, const std::u16string& subKey);
  void fClose();

  // The name of subkey `index`; *done becomes true (and the result ERROR_SUCCESS) when the
  // index is past the last subkey.
  LONG fEnumSubkeys(DWORD index, std::u16string* name, bool* done);
  // The name and type of value `index`; *done as for fEnumSubkeys.
  LONG fEnumValueNames(DWORD index, std::u16string* name, DWORD* type, bool* done);

  // Typed reads. Each fails with ERROR_INVALID_DATATYPE unless the value has the type
  // (fGetValueDword: REG_DWORD of exactly 4 bytes), and with ERROR_FILE_NOT_FOUND when
  // the value does not exist. fGetValueString gives the text up to its first NUL.
  LONG fGetValueDword(const std::u16string& name, DWORD* value);
  LONG fGetValueBinary(const std::u16string& name, std::vector<BYTE>* data);
  LONG fGetValueString(const std::u16string& name, std::u16string* text);
  // Any value: its type and bytes as stored.
  LONG fGetValue(const std::u16string& name, DWORD* type, std::vector<BYTE>* data);

  LONG fSetValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data);
  LONG fDeleteValue(const std::u16string& name);
  // Deletes a subkey with its whole subtree.
  LONG fDeleteSubkey(const std::u16string& subKey);

 private:
  RegistryOps* ops_;
  HKEY key_ = nullptr;
};

}  // namespace regassist
