// A fresh device per test, with helpers that look at its file system from the host side.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/files.h"

namespace fstest {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { handlesBefore_ = plat::HandleCount(); }
  void TearDown() override { EXPECT_EQ(plat::HandleCount(), handlesBefore_) << "handles leaked"; }

  // The host folder behind the platform root "\".
  fs::path host(const std::string& rel = "") const { return rel.empty() ? dev_.root() / "fs" : dev_.root() / "fs" / rel; }

  // Writes a host file below the device's file system, creating its folders.
  void put(const std::string& rel, const std::string& data) const {
    fs::create_directories(host(rel).parent_path());
    std::ofstream(host(rel), std::ios::binary) << data;
  }

  std::string get(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static HANDLE open(LPCWSTR path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
  }

  static std::string readAll(HANDLE h) {
    std::string out;
    char buf[256];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }

  kvtest::TempDevice dev_;

 private:
  size_t handlesBefore_ = 0;
};

}  // namespace fstest
