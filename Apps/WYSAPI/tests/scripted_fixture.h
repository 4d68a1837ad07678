// A fresh device with the scripted "WYS1:" running and the services API loaded in the test
// process, which is a client process of its own beside the device host.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "export_calls.h"
#include "kvtest/kvtest.h"
#include "scripted_host.h"
#include "wysapi_client.h"

namespace wysapitest {

class ScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.Start(&error)) << error;
    ASSERT_TRUE(api.Load(&error)) << error;
  }
  void TearDown() override {
    api.Unload();
    EXPECT_TRUE(host.Stop()) << "the device host did not end cleanly";
  }
  // WYS_InitAPI with the clients' level-4 code.
  void InitLevel4() { ASSERT_EQ(api.InitAPI(ClientCode().c_str()), 0u); }

  kvtest::TempDevice device;
  ScriptedHost host;
  WysApi api;
};

}  // namespace wysapitest
