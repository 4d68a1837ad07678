// The credential cache in the test's own process: a temporary device on the virtual clock, a
// service context with its queues, the service's profile store, the cache opened as its
// thread opens it, a reading end of the login queue, and the events the cache posts to the
// connection manager (taken from queue kind 1).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/types.h"
#include "wys/credentials.h"
#include "wys/login_message.h"
#include "wys/profile.h"
#include "wys/profile_store.h"
#include "wysrv/service_context.h"

namespace ccmtest {

using Bytes = std::vector<BYTE>;

// One event the cache posted to the connection manager.
struct Posted {
  DWORD code = 0;
  Bytes data;
  // The GUID text of an event that carries one (80 bytes), as UTF-16.
  std::u16string Guid() const;
  // The record of WYS_EVENT_GOT_CREDENTIALS.
  WYS_Credentials Credentials() const;
};

std::u16string Text(const WCHAR* units, size_t max);

// A PEAP (MS-CHAPv2) profile whose credentials the user types at run time (dwFlags bit 2),
// prompting at an interval of 30 minutes (dwCacheOpts 0x18), enabled, with a new GUID text.
WYS_Profile UserProfile(const std::u16string& name);
// A credentials record.
WYS_Credentials Record(DWORD action, const std::u16string& key = u"", const std::u16string& user = u"",
                       const std::u16string& password = u"", const std::u16string& domain = u"");

class CcmFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  wys::ProfileStore& Store();
  // Stores the profile and returns the listed copy.
  WYS_Profile Add(const WYS_Profile& profile);
  // Stores the profile and makes it the current one.
  WYS_Profile AddCurrent(const WYS_Profile& profile);

  // Hands one message to the cache, as its thread does.
  void Handle(DWORD code, const void* data = nullptr, DWORD length = 0);
  void Credentials(const WYS_Credentials& record) { Handle(CCM_EVENT_SET_CREDENTIALS, &record, sizeof record); }
  // The events posted to the connection manager since the last call.
  std::vector<Posted> TakePosted();
  std::vector<DWORD> TakePostedCodes();
  // The login messages waiting in the queue (read from this process's reading end).
  std::vector<WYS_LoginMessage> TakeLogin();
  std::vector<DWORD> TakeLoginKinds();
  // Messages of queue kind 2 waiting (the cache timer's posts), taken.
  std::vector<DWORD> TakeOwnQueue();

  kvtest::TempDevice device_;
  WYS_ServiceContext* ctx_ = nullptr;
  HANDLE reader_ = nullptr;
  bool openReader_ = true;  // a test that reads from another process clears it before SetUp
  bool openCache_ = true;   // a test that runs the cache's thread clears it before SetUp
};

}  // namespace ccmtest
