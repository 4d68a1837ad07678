// Helpers shared by the registry tests: a fixture with a fresh device, short forms of the
// common calls, and self-checking payloads for the concurrency tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/byteorder.h"
#include "plat/registry.h"

namespace regtest {

// Creates (or opens) a key and returns its handle; fails the test on error.
inline HKEY Create(HKEY root, const std::u16string& path, DWORD* disposition = nullptr) {
  HKEY k = nullptr;
  LONG e = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, disposition);
  EXPECT_EQ(e, ERROR_SUCCESS) << "creating key";
  return k;
}

inline LONG Open(HKEY root, const std::u16string& path, HKEY* out) {
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, out);
}

inline LONG SetDword(HKEY k, const char16_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

inline LONG SetBytes(HKEY k, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Reads a whole value; returns the error of the call.
inline LONG Get(HKEY k, const char16_t* name, std::vector<BYTE>* data, DWORD* type = nullptr) {
  DWORD size = 0;
  LONG e = RegQueryValueExW(k, name, nullptr, type, nullptr, &size);
  if (e != ERROR_SUCCESS) return e;
  data->assign(size, 0);
  e = RegQueryValueExW(k, name, nullptr, type, data->data(), &size);
  data->resize(size);
  return e;
}

// The bytes of a text with its terminator, as REG_SZ stores it.
inline std::vector<BYTE> Sz(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A self-describing payload: writer id and serial in the first 8 bytes, every other byte a
// function of them, so a reader can tell a whole value from a torn one.
inline std::vector<BYTE> Payload(DWORD writer, DWORD serial, size_t size = 512) {
  std::vector<BYTE> p(size);
  plat::StoreLe32(p.data(), writer);
  plat::StoreLe32(p.data() + 4, serial);
  for (size_t k = 8; k < size; ++k) p[k] = static_cast<BYTE>(writer * 31 + serial * 7 + k);
  return p;
}

inline bool PayloadIsWhole(const std::vector<BYTE>& p, size_t size = 512) {
  if (p.size() != size) return false;
  DWORD writer = plat::LoadLe32(p.data());
  DWORD serial = plat::LoadLe32(p.data() + 4);
  return p == Payload(writer, serial, size);
}

// Each test runs on a fresh device of its own.
class RegistryTest : public ::testing::Test {
 protected:
  kvtest::TempDevice device_;
};

}  // namespace regtest
