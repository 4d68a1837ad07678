// The service in a device host bound to the test radio (the scriptable test miniport),
// driven from the test's process through the request shim: API calls, the OIDs the radio
// received, the shared log's lines and the connection states the service went through.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "plat/types.h"
#include "wys/options.h"
#include "wys/profile.h"

namespace cmhost {

using Bytes = std::vector<BYTE>;

struct ApiResult {
  DWORD status = 0;
  Bytes answer;
};

// One API call: WYS_ApiRequest {0, function, 0, 0, data length} + data.
ApiResult Api(HANDLE h, DWORD function, const Bytes& data = {}, DWORD outputLength = 24);

// The sets the radio took since its log was last cleared: (OID, data).
std::vector<std::pair<DWORD, Bytes>> RadioSets();
void ClearRadioLog();
// The number of sets of `oid` the radio took since its log was cleared.
size_t CountSets(DWORD oid);

class ServiceHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores a profile through API function 1 and returns it.
  WYS_Profile AddProfile(const WYS_Profile& profile);
  // Changes the options through functions 4 and 3.
  void SetOptions(void (*change)(WYS_Options&));
  // Unbinds and binds the radio again: the connection state goes back to waiting for bind.
  void Rebind();
  // The GUID text of the current profile (function 13).
  std::u16string CurrentProfileGuid();
  // The connection states the service moved to, in order, as its debug lines tell.
  std::vector<DWORD> States() const;

  kvtest::TempDevice device_;
  wystest::DeviceHost host_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
  int binds_ = 1;
};

}  // namespace cmhost
