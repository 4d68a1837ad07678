// The services API against the real core service: a device host with WYSRV as "WYS1:" and
// the test miniport as its radio (the service's own test fixture), the library loaded in
// this test process or in child processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "devshim/devshim.h"
#include "export_calls.h"
#include "host_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/words.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "wyslog/log_reader.h"
#include "wysapi_client.h"
#include "wys/service_codes.h"

namespace {

using namespace wysapitest;

constexpr BYTE kMac[6] = {0x00, 0x4B, 0x56, 0x00, 0x00, 0x01};  // the test miniport's address

using kvtest::Words;

// The test radio answers the next requests of an OID (mode 0: at once).
bool RadioReply(bool set, DWORD oid, DWORD status, const std::vector<BYTE>& data = {}) {
  auto in = Words({set ? 1u : 0u, oid, status, 0, 0}, data);
  return wystest::Radio(TRD_SET_REPLY, in.data(), DWORD(in.size()));
}

class ServiceTest : public ::testing::Test {
 protected:
  void Start(const wystest::HostOptions& options = {}) {
    std::string error;
    ASSERT_TRUE(host.Start(options, &error)) << error;
    if (options.radio) {
      ASSERT_TRUE(host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
    }
    ASSERT_TRUE(api.Load(&error)) << error;
  }
  void TearDown() override {
    api.Unload();
    if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host.HostLog().c_str());
    EXPECT_TRUE(host.Stop()) << host.HostLog();
  }
  void InitLevel4() { ASSERT_EQ(api.InitAPI(ClientCode().c_str()), 0u); }

  kvtest::TempDevice device;
  wystest::DeviceHost host;
  WysApi api;
};

TEST_F(ServiceTest, TheLibraryLoadsOnlyWhileTheServiceRuns) {
  std::string error;
  DWORD lastError = 0;
  EXPECT_FALSE(api.Load(&error, &lastError));
  EXPECT_EQ(lastError, DWORD(ERROR_DLL_INIT_FAILED));
  Start();
  // Once the service has gone, calls fail promptly with the device's error.
  EXPECT_TRUE(host.Stop());
  BYTE out[4];
  DWORD status = api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, out, sizeof out);
  EXPECT_NE(status, 0u);
  EXPECT_NE(status, WYSAPI_STATUS_TIMEOUT);
  api.Unload();
}

TEST_F(ServiceTest, OidPassThroughReachesTheRadio) {
  Start();
  // No gate, no WYS_InitAPI.
  BYTE mac[6] = {};
  DWORD returned = 0;
  ASSERT_EQ(api.NdisOid(0, OID_802_3_CURRENT_ADDRESS, 0, mac, sizeof mac, &returned), 0u);
  EXPECT_EQ(returned, 6u);
  EXPECT_EQ(std::vector<BYTE>(mac, mac + 6), std::vector<BYTE>(kMac, kMac + 6));

  ASSERT_TRUE(RadioReply(false, OID_802_11_RSSI, NDIS_STATUS_SUCCESS, Words({DWORD(-48)})));
  LONG rssi = 0;
  ASSERT_EQ(api.Oid80211(OID_802_11_RSSI, 0, &rssi, sizeof rssi, &returned), 0u);
  EXPECT_EQ(rssi, -48);

  // The radio's log emptied of the sets the bind's profile made.
  ASSERT_TRUE(wystest::Radio(TRD_CLEAR_LOG));
  ASSERT_TRUE(RadioReply(true, OID_802_11_INFRASTRUCTURE_MODE, NDIS_STATUS_SUCCESS));
  DWORD one = 1;
  ASSERT_EQ(api.NdisOid(0, OID_802_11_INFRASTRUCTURE_MODE, 1, &one, sizeof one, &returned), 0u);
  BYTE sets[64] = {};
  ASSERT_TRUE(wystest::Radio(TRD_SETS, nullptr, 0, sets, sizeof sets));
  EXPECT_EQ(std::vector<BYTE>(sets, sets + 12), Words({1, OID_802_11_INFRASTRUCTURE_MODE, 4}));

  // The radio's own status comes back unchanged.
  DWORD value = 0;
  EXPECT_EQ(api.Oid80211(0xFF0100AA, 0, &value, sizeof value, &returned), DWORD(NDIS_STATUS_NOT_SUPPORTED));

  // The associated access point; an adapter that is not ready is not associated.
  InitLevel4();
  const std::vector<BYTE> bssid = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_TRUE(RadioReply(false, OID_802_11_BSSID, NDIS_STATUS_SUCCESS, bssid));
  BYTE ap[6] = {};
  ASSERT_EQ(api.GetAPAddress(0, ap), 0u);
  EXPECT_EQ(std::vector<BYTE>(ap, ap + 6), bssid);
  DWORD associated = 0;
  ASSERT_EQ(api.GetNetworkStatus(0, &associated), 0u);
  EXPECT_EQ(associated, 1u);
  ASSERT_TRUE(RadioReply(false, OID_802_11_BSSID, NDIS_STATUS_ADAPTER_NOT_READY));
  EXPECT_EQ(api.GetNetworkStatus(0, &associated), 0u);
  EXPECT_EQ(associated, 0u);
  EXPECT_EQ(api.GetAPAddress(0, ap), WYS_ERROR_NOT_ASSOCIATED);
}

TEST_F(ServiceTest, SessionsAndTheSharedLogThroughPropOid) {
  Start();
  WYS_SessionOpen open{};
  open.dwVersion = 1;
  open.dwType = 1;
  open.dwProcessId = DWORD(::getpid());
  open.dwMode = WYS_SESSION_MODE_STAT;
  const char16_t name[] = u"wysapi test";
  std::memcpy(open.szFriendlyName, name, sizeof name);
  DWORD session = 0;
  ASSERT_EQ(api.PropOID(0, WYS_API_OPEN_SESSION, &open, sizeof open, &session, sizeof session), 0u);
  EXPECT_NE(session, 0u);

  DWORD logSize = 0;
  ASSERT_EQ(api.PropOID(session, WYS_API_GET_LOG_SIZE, nullptr, 0, &logSize, sizeof logSize), 0u);
  EXPECT_EQ(logSize, 65536u);
  // A failed request of a session writes the refusal into the log.
  EXPECT_EQ(api.PropOID(session, 90, nullptr, 0, nullptr, 0), WYS_STATUS_NOT_SUPPORTED);
  DWORD tooBig = 1u << 20;
  EXPECT_EQ(api.PropOID(session, WYS_API_SET_LOG_SIZE, &tooBig, sizeof tooBig, nullptr, 0), WYS_ERROR_LOG_SIZE_TOO_BIG);

  WysLogReader reader;
  ASSERT_TRUE(reader.Open());
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  ASSERT_TRUE(reader.ReadAll(&lines, &next));
  auto has = [&](const std::u16string& text) {
    for (auto& l : lines)
      if (l.text.find(text) != std::u16string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(u"Kovane API Context Opened with Stat Mode"));
  EXPECT_TRUE(has(u"Friendly Name = wysapi test"));
  EXPECT_TRUE(has(u"OID Not Supported"));
  EXPECT_TRUE(has(u"Log Size Set by User Too Big"));

  ASSERT_EQ(api.PropOID(0, WYS_API_CLEAR_LOG, nullptr, 0, nullptr, 0), 0u);
  ASSERT_TRUE(reader.ReadAll(&lines, &next));
  EXPECT_FALSE(has(u"Kovane API Context Opened with Stat Mode"));
  open.dwSession = session;
  ASSERT_EQ(api.PropOID(session, WYS_API_CLOSE_SESSION, &open, sizeof open, nullptr, 0), 0u);
}

// Every export, called by a client with the level-4 code, reaches the service (or, for the
// local ones, does its work) and comes back with the service's answer: never a refusal of
// the library, a missing argument or a wait that ran out. The answers are printed: until
// the service's handlers are all in place many of them are "not supported" (0xC00000BB).
TEST_F(ServiceTest, EveryExportReachesTheServiceAndIsAnswered) {
  Start();
  InitLevel4();
  ASSERT_TRUE(WaitForStore(api));
  for (auto& c : GatedExportCalls()) {
    DWORD status = c.call(api);
    std::printf("  %-32s 0x%08X\n", c.name, status);
    EXPECT_NE(status, WYS_ERROR_ACCESS) << c.name;
    EXPECT_NE(status, WYS_ERROR_EVENT) << c.name;
    EXPECT_NE(status, WYSAPI_STATUS_TIMEOUT) << c.name;
    EXPECT_NE(status, WYSAPI_STATUS_INVALID_PARAMETER) << c.name;
  }
}

std::vector<WYS_ProfileId> ProfileList(WysApi& api, DWORD* status) {
  DWORD size = 0;
  *status = api.GetProfileList(nullptr, &size);
  if (*status == WYS_ERROR_EMPTY_LIST) return {};
  if (*status != WYS_STATUS_BUFFER_TOO_SMALL) return {};
  std::vector<WYS_ProfileId> rows(size / sizeof(WYS_ProfileId));
  *status = api.GetProfileList(rows.data(), &size);
  return rows;
}

// Profiles and options through the service's store, end to end: a new default profile,
// stored, listed, read back, moved, exported from the registry, deleted and imported again.
TEST_F(ServiceTest, ProfilesAndOptionsThroughTheStore) {
  Start();
  InitLevel4();
  ASSERT_TRUE(WaitForStore(api));
  DWORD status = 0;
  ProfileList(api, &status);
  ASSERT_EQ(status, WYS_ERROR_EMPTY_LIST);

  // Two new profiles from the service's defaults.
  WYS_Profile home{};
  home.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api.InitProfile(&home), 0u);
  EXPECT_EQ(home.dwVersion, WYS_PROFILE_VERSION);
  EXPECT_EQ(std::u16string(home.pszProfileID).size(), 38u);
  std::memcpy(home.pszName, u"Home", sizeof u"Home");
  ASSERT_EQ(api.SetProfile(&home), 0u);
  WYS_Profile office{};
  office.dwVersion = WYS_PROFILE_VERSION;
  ASSERT_EQ(api.InitProfile(&office), 0u);
  EXPECT_NE(std::u16string(office.pszProfileID), std::u16string(home.pszProfileID));
  std::memcpy(office.pszName, u"Office", sizeof u"Office");
  ASSERT_EQ(api.SetProfile(&office), 0u);

  auto rows = ProfileList(api, &status);
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::u16string(rows[0].pszName), u"Home");
  EXPECT_EQ(std::u16string(rows[1].pszName), u"Office");

  // Read back by GUID text alone.
  WYS_Profile probe{};
  probe.dwVersion = WYS_PROFILE_VERSION;
  std::memcpy(probe.pszProfileID, office.pszProfileID, sizeof probe.pszProfileID);
  ASSERT_EQ(api.GetProfile(&probe), 0u);
  EXPECT_EQ(std::u16string(probe.pszName), u"Office");

  ASSERT_EQ(api.MoveProfileDown(&rows[0]), 0u);
  rows = ProfileList(api, &status);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::u16string(rows[0].pszName), u"Office");

  // Options round trip.
  WYS_Options options{};
  options.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(api.GetOptions(&options), 0u);
  options.dwAdHocNetworks = options.dwAdHocNetworks ? 0 : 1;
  const DWORD adHoc = options.dwAdHocNetworks;
  ASSERT_EQ(api.SetOptions(&options), 0u);
  WYS_Options again{};
  again.dwVersion = WYS_OPTIONS_VERSION;
  ASSERT_EQ(api.GetOptions(&again), 0u);
  EXPECT_EQ(again.dwAdHocNetworks, adHoc);

  // The local export writes the stored profile; the service imports that file as a new
  // profile after the original was deleted.
  WYS_ProfileId officeId{};
  std::memcpy(officeId.pszProfileID, office.pszProfileID, sizeof officeId.pszProfileID);
  ASSERT_EQ(api.ExportProfile(&officeId, 0, u"\\office.reg"), 0u);
  ASSERT_EQ(api.DeleteProfile(&officeId), 0u);
  EXPECT_EQ(api.DeleteProfile(&officeId), WYS_ERROR_INVALID_PROFILE_GUID);
  ASSERT_EQ(ProfileList(api, &status).size(), 1u);
  ASSERT_EQ(api.ImportProfile(u"\\office.reg"), 0u);
  rows = ProfileList(api, &status);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::u16string(rows[1].pszName), u"Office");
  EXPECT_NE(std::u16string(rows[1].pszProfileID), std::u16string(office.pszProfileID));
  EXPECT_EQ(api.ImportProfile(u"\\missing\\none.reg"), WYS_ERROR_PATH_NOT_FOUND);

  // The radio's capabilities and the adapter as the service knows them.
  WYS_RadioCaps caps{};
  ASSERT_EQ(api.GetRadioCaps(0, &caps), 0u);
  EXPECT_EQ(caps.dwHardwareType, WYS_RADIO_HW_TALVEX);
  BYTE info[WYSAPI_ADAPTER_INFO_SIZE] = {};
  ASSERT_EQ(api.GetAdapterInfo(0, reinterpret_cast<WYS_AdapterInfo*>(info)), 0u);
  EXPECT_EQ(std::vector<BYTE>(info + 192, info + 198), std::vector<BYTE>(kMac, kMac + 6));
  DWORD enabled = 0;
  ASSERT_EQ(api.GetService(&enabled), 0u);
  EXPECT_EQ(enabled, 1u);
}

// Without an adapter the service refuses what needs one; the library passes that on.
TEST_F(ServiceTest, NoAdapterIsReportedAsAdapterNotAvailable) {
  wystest::HostOptions options;
  options.radio = false;
  Start(options);
  InitLevel4();
  EXPECT_EQ(api.SetScan(0), WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  LONG rssi = 0;
  EXPECT_EQ(api.GetRSSI(0, &rssi), WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  DWORD associated = 5;
  EXPECT_EQ(api.GetNetworkStatus(0, &associated), WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  EXPECT_EQ(associated, 0u);
  DWORD size = 0;
  EXPECT_EQ(api.GetNetworkList(0, nullptr, &size), WYS_ERROR_ADAPTER_NOT_AVAILABLE);
  EXPECT_EQ(size, 0u);
}

// A client process of its own: loads the library, selects level 4, asks the log size 20
// times and reads the station address through the OID pass-through. Exits 0 when all went
// as expected.
KV_CHILD(service_client) {
  WysApi api;
  std::string error;
  if (!api.Load(&error)) return 10;
  if (api.InitAPI(ClientCode().c_str()) != 0) return 11;
  for (int i = 0; i < 20; ++i) {
    DWORD size = 0;
    if (api.PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, &size, sizeof size) != 0 || size != 65536) return 12;
    BYTE mac[6] = {};
    DWORD returned = 0;
    if (api.NdisOid(0, OID_802_3_CURRENT_ADDRESS, 0, mac, sizeof mac, &returned) != 0) return 13;
    if (std::memcmp(mac, kMac, sizeof mac) != 0) return 14;
  }
  return 0;
}

TEST_F(ServiceTest, ClientProcessesCallTheServiceAtOnce) {
  Start();
  kvtest::Child a = kvtest::StartChild("service_client");
  kvtest::Child b = kvtest::StartChild("service_client");
  kvtest::Child c = kvtest::StartChild("service_client");
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(c.wait(), 0);
}

// Runs as another user: the library does not load and the device cannot be opened at all.
KV_CHILD(other_user_client) {
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 100;
  HMODULE m = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (m) return 101;
  if (GetLastError() != ERROR_DLL_INIT_FAILED) return 102;
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  if (!ShimGetOpenGateCode(code)) return 103;
  HANDLE h = CECreateFile(u"WYS1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr, code);
  if (h != INVALID_HANDLE_VALUE) return 104;
  return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 105;
}

// The device host checks who connects: a client of another user is refused even when the
// socket's file permissions would let it in. Needs root to become another user.
TEST_F(ServiceTest, AProcessOfAnotherUserCannotOpenTheDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  Start();
  std::string root = plat::DeviceRoot().string();
  std::string run = (plat::DeviceRoot() / "run").string();
  std::string socket = plat::devices::HostSocketPath(plat::devices::HostRole::Devices);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(run.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  int rc = kvtest::RunChild("other_user_client");
  ::chmod(socket.c_str(), 0600);
  ::chmod(run.c_str(), 0700);
  ::chmod(root.c_str(), 0700);
  EXPECT_EQ(rc, 0);
}

}  // namespace
