// Helpers shared by the store's tests: a device per test, a registry whose writes can be
// made to fail, profile builders, registry snapshots and a log capture.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/registry.h"
#include "wys/guid_text.h"
#include "wys/options_store.h"
#include "wys/profile_store.h"
#include "wys/registry_access.h"
#include "wys/store_keys.h"
#include "wys/store_log.h"
#include "wys/stored_record.h"

namespace store_test {

template <size_t N>
std::u16string Text(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::u16string(field, n);
}

template <size_t N>
void SetText(WCHAR (&field)[N], std::u16string_view text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = text[i];
}

inline std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

inline std::u16string Wide(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// prefix followed by n in decimal.
inline std::u16string Numbered(std::u16string_view prefix, int n) {
  std::u16string out(prefix);
  out += Wide(std::to_string(n));
  return out;
}

// The device registry, with the writes (CreateKey, SetValue, DeleteValue, DeleteKey)
// counted; a chosen write, or every write from it on, fails with ERROR_DISK_FULL.
class FailingRegistry : public wys::RegistryAccess {
 public:
  // Fails write number n (1-based, counted from this call); with `andLater` every write
  // after it fails too. n = 0 makes no write fail.
  void FailWrite(int n, bool andLater = false) {
    writes_ = 0;
    failAt_ = n;
    andLater_ = andLater;
  }
  int writes() const { return writes_; }
  bool failed() const { return failAt_ > 0 && writes_ >= failAt_; }

  LONG CreateKey(HKEY parent, LPCWSTR subKey, HKEY* key, DWORD* disposition) override {
    if (Fail()) return ERROR_DISK_FULL;
    return real().CreateKey(parent, subKey, key, disposition);
  }
  LONG OpenKey(HKEY parent, LPCWSTR subKey, HKEY* key) override {
    return real().OpenKey(parent, subKey, key);
  }
  LONG CloseKey(HKEY key) override { return real().CloseKey(key); }
  LONG QueryValue(HKEY key, LPCWSTR name, DWORD* type, BYTE* data, DWORD* size) override {
    return real().QueryValue(key, name, type, data, size);
  }
  LONG SetValue(HKEY key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size) override {
    if (Fail()) return ERROR_DISK_FULL;
    return real().SetValue(key, name, type, data, size);
  }
  LONG DeleteValue(HKEY key, LPCWSTR name) override {
    if (Fail()) return ERROR_DISK_FULL;
    return real().DeleteValue(key, name);
  }
  LONG DeleteKey(HKEY parent, LPCWSTR subKey) override {
    if (Fail()) return ERROR_DISK_FULL;
    return real().DeleteKey(parent, subKey);
  }
  LONG EnumKey(HKEY key, DWORD index, LPWSTR name, DWORD* chars) override {
    return real().EnumKey(key, index, name, chars);
  }
  LONG EnumValueName(HKEY key, DWORD index, LPWSTR name, DWORD* chars) override {
    return real().EnumValueName(key, index, name, chars);
  }

 private:
  static wys::RegistryAccess& real() { return wys::DeviceRegistry(); }
  bool Fail() {
    ++writes_;
    if (failAt_ <= 0) return false;
    return writes_ == failAt_ || (andLater_ && writes_ > failAt_);
  }
  int writes_ = 0;
  int failAt_ = 0;
  bool andLater_ = false;
};

// Collects the store's log lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    wys::SetStoreLogSink([this](const char16_t* line) { lines_.push_back(Narrow(line)); });
  }
  ~LogCapture() { wys::SetStoreLogSink(nullptr); }
  const std::vector<std::string>& lines() const { return lines_; }
  bool Contains(std::string_view part) const {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::vector<std::string> lines_;
};

// Every value of a key: name (upper-cased) -> type and bytes. Empty for a missing key.
using KeySnapshot = std::map<std::string, std::pair<DWORD, std::vector<BYTE>>>;

inline KeySnapshot SnapshotKey(const std::u16string& path) {
  KeySnapshot out;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &chars, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    chars = 256;
    RegEnumValueW(key, i, name, &chars, nullptr, &type, data.data(), &size);
    std::string n = Narrow(std::u16string(name, chars));
    for (char& c : n) c = char(toupper(static_cast<unsigned char>(c)));
    out[n] = {type, data};
  }
  RegCloseKey(key);
  return out;
}

inline std::u16string ProfileKey(std::u16string_view guid) {
  return std::u16string(wys::kProfilesKey) + u"\\" + std::u16string(guid);
}

// Names of the subkeys of ...\Profiles.
inline std::vector<std::u16string> StoredProfileKeys() {
  std::vector<std::u16string> out;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wys::kProfilesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return out;
}

// Writes stored bytes as the pieces prefix0.. of HKLM\path (the key created if needed).
inline void WriteRawPieces(const std::u16string& path, std::u16string_view prefix,
                           const std::vector<BYTE>& stored) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  for (size_t i = 0; i * 512 < stored.size(); ++i) {
    std::u16string name = wys::StoredPieceName(prefix, DWORD(i));
    size_t n = std::min<size_t>(512, stored.size() - i * 512);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, stored.data() + i * 512, DWORD(n)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

// A new default profile with a fresh GUID text and the given name and SSID.
inline WYS_Profile MakeProfile(std::u16string_view name, DWORD order = 0) {
  WYS_Profile p{};
  EXPECT_TRUE(wys::FillDefaultProfile(&p, order));
  SetText(p.pszName, name);
  SetText(p.pszSSID, name);
  return p;
}

// Writes a profile straight into the registry in its current stored form (as an earlier
// run of the service left it), with the given stored order.
inline void StoreRaw(const WYS_Profile& p, DWORD order, DWORD use = WYS_STORED_USE_REGISTRY) {
  WYS_Profile copy = p;
  copy.dwOrder = order;
  std::vector<BYTE> stored;
  ASSERT_TRUE(wys::BuildStoredProfile(copy, use, 0, &stored));
  WriteRawPieces(ProfileKey(Text(p.pszProfileID)), WYS_PROFILE_PIECE_PREFIX, stored);
}

// Reads the profile stored under a GUID text back with the records library.
inline bool ReadStored(std::u16string_view guid, WYS_Profile* out) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProfileKey(guid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  wys::StoredPieceReader read = [&](DWORD i, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
    std::u16string name = wys::StoredPieceName(WYS_PROFILE_PIECE_PREFIX, i);
    DWORD size = room;
    if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, dst, &size) != ERROR_SUCCESS) return FALSE;
    *got = size;
    return TRUE;
  };
  wys::FillDefaultProfile(out, 0);
  wys::StoredStatus s = wys::ReadStoredProfile(read, {}, out);
  RegCloseKey(key);
  return s == wys::StoredStatus::kOk;
}

// A test on a device of its own, with a store over a registry whose writes can fail.
class StoreTest : public ::testing::Test {
 protected:
  // A fresh pair of stores over the same registry (a service restart).
  void Restart() {
    profiles_.reset();
    options_ = std::make_unique<wys::OptionsStore>(&registry_);
    wys::ProfileStoreConfig config;
    config.registry = &registry_;
    config.regulatory = regulatory_;
    profiles_ = std::make_unique<wys::ProfileStore>(*options_, config);
  }
  wys::ProfileStore& store() {
    if (!profiles_) Restart();
    return *profiles_;
  }
  // Adds a new profile and answers its GUID text.
  std::u16string Add(std::u16string_view name) {
    WYS_Profile p = MakeProfile(name);
    DWORD status = 1;
    EXPECT_TRUE(store().AddOrReplaceProfile(&p, &status));
    EXPECT_EQ(status, 0u);
    return Text(p.pszProfileID);
  }
  // Names of the listed profiles in order 0..count-1.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    DWORD n = store().GetProfileCount();
    for (DWORD i = 0; i < n; ++i) {
      WYS_Profile* p = store().FindProfileByOrder(i);
      out.push_back(p ? Narrow(Text(p->pszName)) : "<gap>");
    }
    return out;
  }
  // Stored orders by name, read back from the registry.
  std::map<std::string, DWORD> StoredOrders() {
    std::map<std::string, DWORD> out;
    for (const auto& key : StoredProfileKeys()) {
      WYS_Profile p{};
      if (ReadStored(key, &p)) out[Narrow(Text(p.pszName))] = p.dwOrder;
    }
    return out;
  }

  kvtest::TempDevice device_;
  FailingRegistry registry_;
  const wys::RegulatorySource* regulatory_ = nullptr;
  std::unique_ptr<wys::OptionsStore> options_;
  std::unique_ptr<wys::ProfileStore> profiles_;
};

}  // namespace store_test
