// Helpers of the IP model's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/iphlp.h"
#include "plat/iphlp_model.h"
#include "plat/registry.h"

namespace iptest {

// Six bytes long, to match the length of 6 that the tests pass to BindInterface along with it.
inline const BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};

// Writes HKEY_LOCAL_MACHINE\Comm\<adapter>\Parms\Tcpip values.
inline void SetDword(const std::u16string& adapter, const char16_t* name, DWORD value) {
  // A failed ASSERT leaves only this helper, not the calling test, which then runs on without the
  // value.
  HKEY key;
  std::u16string path = u"Comm\\" + adapter + u"\\Parms\\Tcpip";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
}

inline void SetMulti(const std::u16string& adapter, const char16_t* name, const std::vector<std::u16string>& items) {
  HKEY key;
  std::u16string path = u"Comm\\" + adapter + u"\\Parms\\Tcpip";
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string data;
  // Each item ends in a zero and one more zero ends the list: {a, b} becomes a, 0, b, 0, 0. An
  // empty item looks like that end, so GetMulti would stop there.
  for (const auto& i : items) data += i + u'\0';
  data += u'\0';
  RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size() * 2));
  RegCloseKey(key);
}

// A multi-string value read back (empty when missing).
inline std::vector<std::u16string> GetMulti(const std::u16string& adapter, const char16_t* name) {
  std::vector<std::u16string> out;
  HKEY key;
  std::u16string path = u"Comm\\" + adapter + u"\\Parms\\Tcpip";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  WCHAR buffer[256] = {};
  // Two WCHARs of the zeroed buffer are held back, so the walk below finds an end even if the
  // stored value lacks its terminators. A value over 508 bytes fails the query and reads as empty.
  DWORD size = sizeof(buffer) - 4, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS) {
    for (const WCHAR* p = buffer; *p; p += std::u16string(p).size() + 1) out.emplace_back(p);
  }
  RegCloseKey(key);
  return out;
}

// Gives 0 for an adapter that is not bound.
inline DWORD IndexOf(const std::u16string& adapter) {
  auto i = plat::iphlp::GetInterface(adapter);
  return i ? i->index : 0;
}

// Fills only Index; Name stays zeroed.
inline IP_ADAPTER_INDEX_MAP MapOf(const std::u16string& adapter) {
  IP_ADAPTER_INDEX_MAP m{};
  m.Index = IndexOf(adapter);
  return m;
}

}  // namespace iptest
