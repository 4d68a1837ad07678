// The IP monitor in the test's own process: a temporary device on the virtual clock, a
// service context with its queues and the monitor's events, the service's profile store and
// radio, the IP timer, the status texts the code posts, and the connection-manager parts the
// module calls (the "Wifi" value and the kit's trace switch) recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/types.h"
#include "wys/profile.h"
#include "wys/profile_store.h"
#include "wysrv/service_context.h"

namespace iptest {

inline constexpr char16_t kAdapter[] = u"PCCARD\\TALVEX1";

// The adapter's TCP/IP key, as WriteTcpipSettings writes it.
std::u16string TcpipKey(const std::u16string& adapter = kAdapter);
// A multi-string value as raw units (with its terminators); empty when missing.
std::u16string ReadMultiRaw(const std::u16string& keyPath, const char16_t* name);
// A DWORD value, or ~0u when missing.
DWORD ReadDword(const std::u16string& keyPath, const char16_t* name);
void WriteDword(const std::u16string& keyPath, const char16_t* name, DWORD value);
void WriteMulti(const std::u16string& keyPath, const char16_t* name, const std::vector<std::u16string>& entries);
// Entries joined as a multi-string (each terminated, then the list terminator).
std::u16string MultiOf(const std::vector<std::u16string>& entries);

// Binds TCP/IP to the adapter in this process's IP model: a static address (text) or DHCP
// (empty text; an offer made with plat::iphlp::OfferLease is taken).
void BindModel(const std::string& staticAddress, const std::u16string& adapter = kAdapter);

WYS_Profile NewProfile(const std::u16string& ssid);
void SetField(WCHAR (&field)[WYS_IPV4_TEXT_LEN], const std::u16string& text);

class IpmonFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  wys::ProfileStore& Store();
  void SetIpManagement(bool on);
  // Stores the profile and makes it current.
  void MakeCurrent(const WYS_Profile& profile);
  // The status texts posted since the last call, without their time prefix.
  std::vector<std::u16string> TakeTexts();
  size_t TextCount();
  // The values handed to the "Wifi" part and the kit's trace switch since SetUp.
  std::vector<DWORD> WifiValues();
  std::vector<BOOL> TraceSwitches();

  // The monitor on a thread of its own; stopped by TearDown. Returns once address
  // notification is registered.
  void StartMonitor();
  // Waits until the monitor waits again with nothing left to serve.
  void Settle();

  kvtest::TempDevice device_;
  std::unique_ptr<WYS_ServiceContext> ctx_;
  HANDLE monitor_ = nullptr;

 private:
  std::mutex textLock_;
  std::vector<std::u16string> texts_;
};

}  // namespace iptest
