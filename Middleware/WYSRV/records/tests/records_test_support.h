// Helpers shared by the records tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/types.h"
#include "wys/profile.h"

namespace records_test {

// The text of a fixed UTF-16 field, up to its terminator or its end.
template <size_t N>
std::u16string Text(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::u16string(field, n);
}

inline std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

template <size_t N>
void SetText(WCHAR (&field)[N], std::u16string_view text) {
  std::memset(field, 0, sizeof field);
  for (size_t i = 0; i < text.size() && i + 1 < N; ++i) field[i] = text[i];
}

// Every test that reads device settings (record key, default WEP keys) runs on a fresh
// device of its own.
class DeviceTest : public ::testing::Test {
 protected:
  kvtest::TempDevice device_;
};

}  // namespace records_test
