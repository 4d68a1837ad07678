// The editor's tests on the scripted "WYS1:": one scripted host (and device) for a test
// suite, reset before each test, for answers the core service cannot be made to give on
// demand.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kvtest/kvtest.h"
#include "scripted_host.h"

namespace edtest {

class ScriptedEditorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_ = new kvtest::TempDevice;
    host_ = new wysapitest::ScriptedHost;
    startError_.clear();
    if (!host_->Start(&startError_) && startError_.empty()) startError_ = "start failed";
  }
  static void TearDownTestSuite() {
    if (host_) {
      EXPECT_TRUE(host_->Stop());
    }
    delete host_;
    host_ = nullptr;
    delete device_;
    device_ = nullptr;
  }
  // The host started and reset: each test scripts its own answers after this.
  void SetUp() override {
    ASSERT_TRUE(startError_.empty()) << startError_;
    ASSERT_TRUE(host_->Reset());
  }
  static wysapitest::ScriptedHost& host() { return *host_; }

 private:
  inline static kvtest::TempDevice* device_ = nullptr;
  inline static wysapitest::ScriptedHost* host_ = nullptr;
  inline static std::string startError_;
};

}  // namespace edtest
