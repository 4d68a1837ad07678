// A device host with the core service as "WYS1:", and the public API called in this process
// (the library's internals linked in) or loaded by its name. Every test ends with the
// library's state forgotten and the services API released, so the next test binds it anew
// against its own device.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "KovanePublicAPI.h"
#include "host_fixture.h"
#include "kapi/errors.h"
#include "kapi/frame.h"
#include "kvtest/kvtest.h"

namespace kapitest {

class KapiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kapi::ForgetAllSessions(true);
    std::string error;
    wystest::HostOptions options;
    options.radio = false;
    ASSERT_TRUE(host.Start(options, &error)) << error;
  }
  void TearDown() override {
    kapi::ForgetAllSessions(true);
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host.HostLog().c_str());
    EXPECT_TRUE(host.Stop()) << host.HostLog();
  }

  // Opens a session and fails the test when that does not work.
  DWORD Open(KAPI_ACCESS_TYPE mode, const char16_t* name = u"kapi test") {
    DWORD handle = 0;
    EXPECT_EQ(OpenKovaneAPI(&handle, mode, name), DWORD(KAPI_SUCCESS));
    return handle;
  }

  // The session's last-error text, read (and so consumed) with ERROR_INFO_GET_LAST_ERROR.
  static std::u16string LastErrorText(DWORD handle) {
    char16_t text[KAPI_ERROR_TEXT_LEN / 2] = {};
    DWORD result = CommandKovaneAPI(handle, ERROR_INFO_GET_LAST_ERROR, nullptr, 0, text, sizeof text, nullptr);
    if (result != KAPI_SUCCESS) return u"<read failed " + std::u16string(1, char16_t(u'0' + result)) + u">";
    return text;
  }
  static std::u16string TextOf(DWORD index) { return kapi::ErrorText(index); }

  kvtest::TempDevice device;
  wystest::DeviceHost host;
};

}  // namespace kapitest
