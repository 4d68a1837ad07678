// The registry calls of the library and the open-key wrapper.
#include "registry_key.h"

#include <array>

#include "plat/byteorder.h"
#include "plat/text.h"

namespace regassist {

// The disposition is not asked for, so a caller cannot tell a key that was created from one that
// existed already.
LONG RegistryOps::CreateKey(HKEY parent, LPCWSTR subKey, HKEY* result) {
  return RegCreateKeyExW(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result,
                         nullptr);
}

// Asks for full access, so the one handle serves for reading, setting and deleting.
LONG RegistryOps::OpenKey(HKEY parent, LPCWSTR subKey, HKEY* result) {
  return RegOpenKeyExW(parent, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegistryOps::CloseKey(HKEY key) { return RegCloseKey(key); }

LONG RegistryOps::EnumKey(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars) {
  return RegEnumKeyExW(key, index, name, nameChars, nullptr, nullptr, nullptr, nullptr);
}

// The data pointers are null: an enumeration gives the name and type, and the data takes a
// separate QueryValue.
LONG RegistryOps::EnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD type) {
  return RegEnumValueW(key, index, name, nameChars, nullptr, type, nullptr, nullptr);
}

LONG RegistryOps::QueryValue(HKEY key, LPCWSTR name, LPDWORD type, LPBYTE data, LPDWORD size) {
  return RegQueryValueExW(key, name, nullptr, type, data, size);
}

LONG RegistryOps::SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExW(key, name, 0, type, data, size);
}

LONG RegistryOps::DeleteValue(HKEY key, LPCWSTR name) { return RegDeleteValueW(key, name); }

LONG RegistryOps::DeleteKey(HKEY parent, LPCWSTR subKey) { return RegDeleteKeyW(parent, subKey); }

// One shared object for the whole process, built at the first call. It has no data members, so its
// users share no state through it.
RegistryOps& PlatformRegistry() {
  static RegistryOps ops;
  return ops;
}

// The order of the table does not matter, since the names differ. A root key outside the table,
// such as HKEY_CURRENT_CONFIG, gives nullptr.
HKEY RootKeyByName(std::u16string_view name) {
  static const std::array<HKEY, 4> roots = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
  for (HKEY root : roots) {
    std::u16string_view rootName = plat::RegRootName(root);
    // Whole names must match: HKEY_LOCAL_MACHINEX fails here instead of matching by its beginning.
    if (rootName.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = KvToUpper(name[i]) == KvToUpper(rootName[i]);
    if (same) return root;
  }
  return nullptr;
}

// The old key is closed before the call, so parent must not be this object's own handle.
LONG CRegistryKey::fOpen(HKEY parent, const std::u16string& subKey) {
  fClose();
  return ops_->OpenKey(parent, subKey.c_str(), &key_);
}

LONG CRegistryKey::fCreate(HKEY parent, const std::u16string& subKey) {
  fClose();
  return ops_->CreateKey(parent, subKey.c_str(), &key_);
}

// Setting key_ to null makes a second call harmless, which the destructor relies on after an
// explicit fClose. The result of CloseKey is dropped.
void CRegistryKey::fClose() {
  if (key_) ops_->CloseKey(key_);
  key_ = nullptr;
}

// Callers must look at *done before they use the name: past the last subkey the result is
// ERROR_SUCCESS too, and *name keeps its old text.
LONG CRegistryKey::fEnumSubkeys(DWORD index, std::u16string* name, bool* done) {
  *done = false;
  std::u16string buffer(256, u'\0');
  for (;;) {
    // On the way in this is the room in the buffer with the terminator, on success the length
    // without it. It must be set again for each try, since the call overwrites it.
    DWORD chars = static_cast<DWORD>(buffer.size());
    LONG err = ops_->EnumKey(key_, index, buffer.data(), &chars);
    if (err == ERROR_NO_MORE_ITEMS) {
      *done = true;
      return ERROR_SUCCESS;
    }
    // Tries again only when the buffer will really grow, so the loop cannot spin. A reported
    // length of 300 gives a buffer of 301; an ERROR_MORE_DATA that asks for no more room is
    // returned as an error.
    if (err == ERROR_MORE_DATA && chars + 1 > buffer.size()) {
      buffer.resize(chars + 1);
      continue;
    }
    if (err != ERROR_SUCCESS) return err;
    name->assign(buffer.data(), chars);
    return ERROR_SUCCESS;
  }
}

// Works like fEnumSubkeys, with the same retry for a long name. The index counts the values of the
// open key, and their data is left to fGetValue.
LONG CRegistryKey::fEnumValueNames(DWORD index, std::u16string* name, DWORD* type, bool* done) {
  *done = false;
  std::u16string buffer(256, u'\0');
  for (;;) {
    DWORD chars = static_cast<DWORD>(buffer.size());
    LONG err = ops_->EnumValue(key_, index, buffer.data(), &chars, type);
    if (err == ERROR_NO_MORE_ITEMS) {
      *done = true;
      return ERROR_SUCCESS;
    }
    if (err == ERROR_MORE_DATA && chars + 1 > buffer.size()) {
      buffer.resize(chars + 1);
      continue;
    }
    if (err != ERROR_SUCCESS) return err;
    name->assign(buffer.data(), chars);
    return ERROR_SUCCESS;
  }
}

LONG CRegistryKey::fGetValue(const std::u16string& name, DWORD* type, std::vector<BYTE>* data) {
  // The value may change between asking its size and reading it: read until it fits.
  data->assign(256, 0);
  for (;;) {
    // In: the room in the buffer. Out: the bytes stored, or the bytes needed with ERROR_MORE_DATA.
    // A 4000-byte value fails with the first 256 bytes of room and is read on the second try.
    DWORD size = static_cast<DWORD>(data->size());
    LONG err = ops_->QueryValue(key_, name.c_str(), type, data->data(), &size);
    if (err == ERROR_MORE_DATA) {
      data->assign(size, 0);
      continue;
    }
    if (err != ERROR_SUCCESS) {
      // Drops the zero filling, so a failed read does not leave bytes that look like data.
      data->clear();
      return err;
    }
    data->resize(size);
    return ERROR_SUCCESS;
  }
}

LONG CRegistryKey::fGetValueDword(const std::u16string& name, DWORD* value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LONG err = fGetValue(name, &type, &data); err != ERROR_SUCCESS) return err;
  // The length is tested as well, because the registry does not tie it to the type and LoadLe32
  // reads four bytes.
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_INVALID_DATATYPE;
  *value = plat::LoadLe32(data.data());
  return ERROR_SUCCESS;
}

// With a value of another type *data still receives its bytes, so callers must go by the result.
LONG CRegistryKey::fGetValueBinary(const std::u16string& name, std::vector<BYTE>* data) {
  DWORD type = 0;
  if (LONG err = fGetValue(name, &type, data); err != ERROR_SUCCESS) return err;
  if (type != REG_BINARY) return ERROR_INVALID_DATATYPE;
  return ERROR_SUCCESS;
}

LONG CRegistryKey::fGetValueString(const std::u16string& name, std::u16string* text) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (LONG err = fGetValue(name, &type, &data); err != ERROR_SUCCESS) return err;
  if (type != REG_SZ) return ERROR_INVALID_DATATYPE;
  text->clear();
  // Reads whole units, so an odd last byte is left out: 5 bytes give at most 2 units. Text stored
  // without a terminator ends with the data.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(plat::LoadLe16(data.data() + i));
    if (unit == u'\0') break;
    text->push_back(unit);
  }
  return ERROR_SUCCESS;
}

// The bytes are stored as given, so text must bring its terminators, as the data from
// ParseValueLine does. For an empty vector the size is 0 and the pointer may be null.
LONG CRegistryKey::fSetValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  return ops_->SetValue(key_, name.c_str(), type, data.data(), static_cast<DWORD>(data.size()));
}

// Acts on key_, so an fOpen or fCreate must have succeeded before.
LONG CRegistryKey::fDeleteValue(const std::u16string& name) { return ops_->DeleteValue(key_, name.c_str()); }

LONG CRegistryKey::fDeleteSubkey(const std::u16string& subKey) { return ops_->DeleteKey(key_, subKey.c_str()); }

}  // namespace regassist
