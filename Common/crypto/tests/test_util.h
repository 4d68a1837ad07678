// Helpers shared by the crypto tests: hex fixtures and a fixture that runs each test once
// with the processor's instructions and once with the portable code.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvcrypto/accel.h"
#include "kvcrypto/codec.h"

namespace kvcrypto_test {

inline std::vector<uint8_t> Hex(std::string_view hex) {
  std::string clean;
  for (char c : hex) {
    if (c != ' ') clean += c;
  }
  std::vector<uint8_t> out(clean.size() / 2);
  EXPECT_TRUE(kvcrypto::HexDecode(clean, out.data(), out.size())) << hex;
  return out;
}

inline std::string ToHex(const void* p, size_t n) { return kvcrypto::ToHex(p, n, false); }
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }

// Runs with acceleration on (parameter true) or off (false); restores it afterwards.
class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { kvcrypto::SetAcceleration(GetParam()); }
  void TearDown() override { kvcrypto::SetAcceleration(true); }
};

inline std::string PathName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Accelerated" : "Portable";
}

}  // namespace kvcrypto_test

#define KV_BOTH_PATHS(suite) \
  INSTANTIATE_TEST_SUITE_P(Paths, suite, ::testing::Bool(), kvcrypto_test::PathName)
