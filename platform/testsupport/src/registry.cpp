/*
 * Writes and deletes registry values under HKEY_LOCAL_MACHINE for tests. Each typed setter lays
 * its value out as bytes and hands them to setRaw, which creates the key if needed and closes it
 * again; SetValue picks the setter from the type held in the variant.
 */
#include "kvtest/registry.h"

#include "plat/errors.h"
#include "plat/registry.h"

namespace kvtest {
namespace {

bool setRaw(const std::u16string& key, const std::u16string& name, DWORD type, const void* data, size_t size) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExW(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), DWORD(size));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

}  // namespace

bool SetDword(const std::u16string& key, const std::u16string& name, DWORD value) {
  return setRaw(key, name, REG_DWORD, &value, sizeof value);
}

bool SetText(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  // The size is in bytes and includes the terminating zero: "ab" takes 6.
  return setRaw(key, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
}

bool SetBinary(const std::u16string& key, const std::u16string& name, const std::vector<BYTE>& value) {
  return setRaw(key, name, REG_BINARY, value.data(), value.size());
}

bool SetMultiText(const std::u16string& key, const std::u16string& name, const std::vector<std::u16string>& values) {
  std::u16string all;
  for (const auto& v : values) {
    all += v;
    all.push_back(u'\0');
  }
  // A second zero ends the list: "a" and "bc" become a, 0, b, c, 0, 0, which is 12 bytes.
  all.push_back(u'\0');
  return setRaw(key, name, REG_MULTI_SZ, all.data(), all.size() * sizeof(char16_t));
}

bool DeleteValue(const std::u16string& key, const std::u16string& name) {
  HKEY k = nullptr;
  // With no key there is no value left to delete, so the goal is already met.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return true;
  LONG rc = RegDeleteValueW(k, name.c_str());
  RegCloseKey(k);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool SetValue(const std::u16string& key, const std::u16string& name, const RegValue& value) {
  struct Visitor {
    const std::u16string& key;
    const std::u16string& name;
    bool operator()(DWORD v) const { return SetDword(key, name, v); }
    bool operator()(const std::u16string& v) const { return SetText(key, name, v); }
    bool operator()(const std::vector<BYTE>& v) const { return SetBinary(key, name, v); }
    bool operator()(const std::vector<std::u16string>& v) const { return SetMultiText(key, name, v); }
  };
  // A type added to RegValue compiles here only if one of the overloads accepts it.
  return std::visit(Visitor{key, name}, value);
}

}  // namespace kvtest
