// The connection manager's parts in the test's own process: a temporary device on the
// virtual clock, a service context with its queues, the service's radio and profile store,
// the manager's timers, a recorded loop-back channel in place of "WYS1:", and the status
// texts the code posts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

namespace cmtest {

using Bytes = std::vector<BYTE>;

Bytes Word(DWORD v);
template <class T>
Bytes BytesOf(const T& record) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&record);
  return Bytes(p, p + sizeof(record));
}

struct OidCall {
  bool set = false;
  DWORD oid = 0;
  Bytes data;          // a set's data
  ULONGLONG atMs = 0;  // the device clock when it was sent
};

// A loop-back channel that records every call and answers queries from a table.
class RecordingChannel : public wys::OidChannel {
 public:
  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override;
  DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) override;
  // The answer of every query of `oid` (data, and a byte count other than its size).
  void Answer(DWORD oid, Bytes data, DWORD status = 0, DWORD claimed = 0xFFFFFFFFu);
  std::vector<OidCall> Calls();
  std::vector<OidCall> Sets();
  void Clear();
  // Runs during each set, before it is answered (as a radio acting on it meanwhile).
  std::function<void(DWORD oid)> duringSet;

 private:
  struct Reply {
    Bytes data;
    DWORD status = 0;
    DWORD claimed = 0xFFFFFFFFu;
  };
  std::mutex lock_;
  std::vector<OidCall> calls_;
  std::map<DWORD, Reply> replies_;
};

// A BSSID-list entry (the 104 bytes the service reads, longer when asked).
struct Bss {
  std::string ssid;
  DWORD mode = 1;  // infrastructure
  DWORD length = 104;
  DWORD ssidLength = 0xFFFFFFFFu;  // the entry's SSID length word (default: ssid's size)
};
Bytes BssidList(const std::vector<Bss>& entries);

// A profile with defaults, a new GUID text, the name and SSID given, enabled.
WYS_Profile NewProfile(const std::u16string& name, const std::u16string& ssid);
std::u16string Text(const WCHAR* units, size_t max);

class CmFixture : public ::testing::Test {
 protected:
  // The radio type the service runs (the second type passes every regulatory test).
  explicit CmFixture(DWORD radioType = WYS_RADIO_TYPE_TALVEX) : radioType_(radioType) {}
  void SetUp() override;
  void TearDown() override;

  wys::ProfileStore& Store();
  // Stores the profile (listed) and returns the listed copy.
  WYS_Profile Add(const WYS_Profile& profile);
  // Changes the options in force.
  void SetOptions(void (*change)(WYS_Options&));
  // The status texts posted since the last call, without their time prefix.
  std::vector<std::u16string> TakeTexts();

  kvtest::TempDevice device_;
  std::unique_ptr<WYS_ServiceContext> ctx_;
  RecordingChannel channel_;

 private:
  DWORD radioType_;
  std::mutex textLock_;
  std::vector<std::u16string> texts_;
};

}  // namespace cmtest
