// A fresh device per test, and the log the test modules write their DllMain calls into.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/modules.h"

namespace modtest {

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dev_.root() / "dllmain.log";
    ::setenv("KV_TEST_MODULE_LOG", log_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("KV_TEST_MODULE_LOG"); }

  // The lines the test modules' DllMain wrote so far.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  kvtest::TempDevice dev_;
  std::filesystem::path log_;
};

}  // namespace modtest
