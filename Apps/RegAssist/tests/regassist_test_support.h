// Shared helpers of the RegAssist tests: a fresh device per test, registry and device-file
// helpers, and the export fixture tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/files.h"
#include "plat/registry.h"

namespace regassist_test {

// One value of a fixture tree (key path below HKEY_LOCAL_MACHINE).
struct FixtureValue {
  const char16_t* key;
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
  bool exported;  // the export writes it
};

#include "fixtures/export_tree.inc"

inline std::vector<BYTE> Sz(std::u16string_view text) {
  std::vector<BYTE> data;
  for (char16_t c : text) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.insert(data.end(), {0, 0});
  return data;
}

inline std::vector<BYTE> Dword(DWORD v) {
  std::vector<BYTE> data(4);
  plat::StoreLe32(data.data(), v);
  return data;
}

// The bytes a REG_SZ value holds after an import: its text up to the first NUL and one
// terminator.
inline std::vector<BYTE> NormalizedSz(const std::vector<BYTE>& data) {
  std::u16string text;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(plat::LoadLe16(data.data() + i));
    if (!c) break;
    text += c;
  }
  return Sz(text);
}

class RegAssistTest : public ::testing::Test {
 protected:
  // Creates (or opens) a key below HKEY_LOCAL_MACHINE and sets a value in it.
  static void SetValue(const std::u16string& key, const std::u16string& name, DWORD type,
                       const std::vector<BYTE>& data) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    RegCloseKey(h);
  }

  static void CreateKey(const std::u16string& key) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }

  // A value below HKEY_LOCAL_MACHINE: true with its type and data when it exists.
  static bool GetValue(const std::u16string& key, const std::u16string& name, DWORD* type, std::vector<BYTE>* data) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LONG err = RegQueryValueExW(h, name.c_str(), nullptr, type, nullptr, &size);
    if (err == ERROR_SUCCESS) {
      data->assign(size, 0);
      err = RegQueryValueExW(h, name.c_str(), nullptr, type, data->data(), &size);
    }
    RegCloseKey(h);
    return err == ERROR_SUCCESS;
  }

  static bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  }

  static DWORD ValueCount(const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(h);
    return count;
  }

  // The whole registry as text (every root).
  static std::string Dump() {
    std::string out;
    EXPECT_EQ(plat::RegDumpTree(u"", &out), ERROR_SUCCESS);
    return out;
  }

  // Writes the fixture tree of export_tree.reg into the registry.
  static void CreateExportTree() {
    for (const char16_t* key : kExportTreeKeys) CreateKey(key);
    for (const FixtureValue& v : kExportTreeValues) SetValue(v.key, v.name, v.type, v.data);
  }

  static std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(REGASSIST_FIXTURE_DIR) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Files of the device, by platform path.
  static std::string ReadDeviceFile(const std::u16string& path) {
    std::ifstream in(plat::FileSystemRoot() / plat::ToUtf8(path.substr(1)), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void WriteDeviceFile(const std::u16string& path, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    CloseHandle(h);
  }

  static bool DeviceFileExists(const std::u16string& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // Names of the entries of the device's file system root (to see that nothing was left).
  static std::vector<std::string> RootEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(plat::FileSystemRoot()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kvtest::TempDevice device_;
};

}  // namespace regassist_test
