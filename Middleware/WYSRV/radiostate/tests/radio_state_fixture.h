// The radio state's parts in the test's own process: a temporary device on the virtual
// clock, a service context, the service's TALVEX radio table whose loop-back channel records
// every OID it sends (and answers queries from a table), the service's profile store, and
// the status texts posted.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/types.h"
#include "wys/oid_channel.h"
#include "wys/profile.h"
#include "wys/profile_store.h"
#include "wysrv/service_context.h"

namespace rstest {

using Bytes = std::vector<BYTE>;

Bytes Word(DWORD v);

struct OidCall {
  bool set = false;
  DWORD oid = 0;
  Bytes data;  // a set's data
};

// A loop-back channel that records every call and answers queries from a table (an OID
// without an answer fails with "not supported").
class RecordingChannel : public wys::OidChannel {
 public:
  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override;
  DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) override;
  void Answer(DWORD oid, Bytes data, DWORD status = 0);
  std::vector<OidCall> Calls();
  void Clear();

 private:
  struct Reply {
    Bytes data;
    DWORD status = 0;
  };
  std::mutex lock_;
  std::vector<OidCall> calls_;
  std::map<DWORD, Reply> replies_;
};

class RadioStateFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  wys::ProfileStore& Store();
  // Changes the options in force.
  void SetOptions(void (*change)(WYS_Options&));
  // Stores an enabled infrastructure profile and makes it the current one.
  WYS_Profile AddCurrentProfile(bool enabled = true);
  // The status texts posted since the last call, without their time prefix.
  std::vector<std::u16string> TakeTexts();

  kvtest::TempDevice device_;
  std::unique_ptr<WYS_ServiceContext> ctx_;
  RecordingChannel channel_;

 private:
  std::mutex textLock_;
  std::vector<std::u16string> texts_;
};

}  // namespace rstest
