// The connection and service-state functions from a client process: the service events
// they post for the worker threads, connection persistence with the command session, the
// global-credentials override and its log lines, the service switch, media and association,
// adapter power; and the radio's regulatory data that the connection manager gathers.
#include <gtest/gtest.h>

#include <cstring>

#include "handler_test_support.h"
#include "plat/byteorder.h"
#include "service_fixture.h"
#include "wys/radio_oids.h"
#include "wys/credentials.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

namespace {

using htest::Api;
using htest::ApiResult;
using htest::Bytes;
using htest::BytesOf;
using htest::GuidOf;
using htest::IdRecord;
using htest::Words;

Bytes SelectRecord(const std::u16string& guid, DWORD persistence) {
  Bytes r(WYS_SELECT_REQUEST_SIZE, 0);
  std::memcpy(r.data() + WYS_SELECT_GUID_OFFSET, guid.data(), guid.size() * 2);
  plat::StoreLe32(r.data() + WYS_SELECT_PERSISTENCE_OFFSET, persistence);
  return r;
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ServiceStateTest : public htest::HandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start());
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  }
  DWORD Roaming() { return Api(h_, WYS_API_GET_OPTIONS, {}, 300).DataWord(12) & WYS_OPTIONS_PROFILE_ROAMING; }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(ServiceStateTest, SelectingAProfileCancelsPersistenceUntilTheCommandSessionEnds) {
  WYS_Profile p = AddProfile(h_, u"Desk", u"desk");
  HANDLE other = Open();
  DWORD command = htest::OpenSession(other, WYS_SESSION_MODE_COMMAND, u"Pinned");
  ASSERT_NE(command, 0u);
  ASSERT_EQ(Roaming(), 1u);

  // Twice with persistence cancelled: the options change (and are applied) once, the
  // profile is joined both times.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Api(h_, WYS_API_SELECT_PROFILE, SelectRecord(GuidOf(p), 1)).status, 0u);
  EXPECT_EQ(Roaming(), 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, 2));
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS), 1);
  EXPECT_EQ(LastEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT).profile, Narrow(GuidOf(p)));

  // The end of the command session restores it and has it applied.
  EXPECT_EQ(htest::CloseSession(other, command, WYS_SESSION_MODE_COMMAND, u"Pinned"), 0u);
  EXPECT_EQ(Roaming(), 1u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, 2));

  // Cancelled again, then restored by function 34; a later end of a command session has
  // nothing left to restore.
  EXPECT_EQ(Api(h_, WYS_API_SELECT_PROFILE, SelectRecord(GuidOf(p), 1)).status, 0u);
  EXPECT_EQ(Roaming(), 0u);
  EXPECT_EQ(Api(h_, WYS_API_CANCEL_PERSISTENCE).status, 0u);
  EXPECT_EQ(Roaming(), 1u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS, 4));
  command = htest::OpenSession(other, WYS_SESSION_MODE_COMMAND, u"Pinned");
  EXPECT_EQ(htest::CloseSession(other, command, WYS_SESSION_MODE_COMMAND, u"Pinned"), 0u);
  // Function 34 with persistence on changes nothing.
  EXPECT_EQ(Api(h_, WYS_API_CANCEL_PERSISTENCE).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_SELECT_PROFILE, SelectRecord(GuidOf(p), 0)).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT, 4));
  EXPECT_EQ(CountEvents(WYS_QUEUE_CM, WYS_EVENT_CM_SET_OPTIONS), 4);
}

TEST_F(ServiceStateTest, TheOverrideIsLoggedForTheCommandSessionAndEndsWithIt) {
  DWORD command = htest::OpenSession(h_, WYS_SESSION_MODE_COMMAND, u"Admin");
  ASSERT_NE(command, 0u);
  Bytes request(WYS_OVERRIDE_REQUEST_SIZE, 0);
  std::memcpy(request.data() + WYS_OVERRIDE_USER_OFFSET, u"alice", 10);
  std::memcpy(request.data() + WYS_OVERRIDE_PASSWORD_OFFSET, u"s3cret", 12);
  htest::LogWatch log;
  EXPECT_EQ(Api(h_, WYS_API_OVERRIDE_USER_CREDENTIALS, request, 24, command).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_RESET_USER_CREDENTIALS, {}, 24, command).status, 0u);
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return lines.size() >= 8;
  }));
  EXPECT_EQ(lines[0], u"User Credentials Overidden by Global Credentials");
  EXPECT_EQ(lines[1], u"API Handle = " + std::u16string(1, char16_t(u'0' + command)));
  EXPECT_EQ(lines[4], u"User Credentials Override Terminated");
  // The secret never reaches the log.
  for (auto& l : lines) EXPECT_EQ(l.find(u"s3cret"), std::u16string::npos);
}

TEST_F(ServiceStateTest, CredentialsGoToTheCredentialCache) {
  WYS_Credentials c{};
  std::memcpy(c.szUserName, u"bob", 8);
  c.dwAction = WYS_CRED_SUBMIT;
  EXPECT_EQ(Api(h_, WYS_API_SET_USER_CREDENTIALS, BytesOf(c)).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS).length, 596u);
}

TEST_F(ServiceStateTest, DisconnectNamesTheCurrentProfile) {
  ApiResult current = Api(h_, WYS_API_GET_CURRENT_PROFILE, {}, 2288);
  ASSERT_EQ(current.status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_DISCONNECT).status, 0u);
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE));
  EXPECT_EQ(LastEvent(WYS_QUEUE_CM, WYS_EVENT_CM_DISCONNECT_PROFILE).profile,
            Narrow(GuidOf(current.DataAs<WYS_Profile>())));
}

TEST_F(ServiceStateTest, TheServiceSwitch) {
  WYS_Profile p = AddProfile(h_, u"Desk", u"desk");
  EXPECT_EQ(Api(h_, WYS_API_SET_SERVICE, Words({2})).status, WYS_STATUS_INVALID_INPUT);
  EXPECT_EQ(Api(h_, WYS_API_GET_SERVICE, {}, 28).DataWord(0), 1u);
  // Off: the connection manager stays suspended and its functions are refused.
  EXPECT_EQ(Api(h_, WYS_API_SET_SERVICE, Words({0})).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_SET_SERVICE, Words({0})).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_GET_SERVICE, {}, 28).DataWord(0), 0u);
  EXPECT_EQ(Api(h_, WYS_API_CHANGE_PROFILE, IdRecord(GuidOf(p))).status, WYS_ERROR_SERVICE_DISABLED);
  // Store functions that post nothing still work; those that must tell the connection
  // manager are refused before they change anything.
  EXPECT_EQ(Api(h_, WYS_API_GET_PROFILE, IdRecord(GuidOf(p)), 2288).status, 0u);
  const Bytes options = Api(h_, WYS_API_GET_OPTIONS, {}, 300).answer;
  WYS_Options o{};
  wys::FillDefaultOptions(&o);
  o.dwRFBand = WYS_BAND_ALL;
  EXPECT_EQ(Api(h_, WYS_API_SET_OPTIONS, BytesOf(o)).status, WYS_ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Api(h_, WYS_API_GET_OPTIONS, {}, 300).answer, options);
  WYS_Profile renamed = p;
  renamed.pszName[0] = u'X';
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(renamed)).status, WYS_ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Api(h_, WYS_API_DELETE_PROFILE, IdRecord(GuidOf(p))).status, WYS_ERROR_SERVICE_DISABLED);
  ASSERT_EQ(ProfileList(h_).size(), 1u);
  EXPECT_EQ(ProfileList(h_)[0].pszName[0], u'D');
  // On again: the connection manager runs and takes what is posted.
  EXPECT_EQ(Api(h_, WYS_API_SET_SERVICE, Words({1})).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_GET_SERVICE, {}, 28).DataWord(0), 1u);
  EXPECT_EQ(Api(h_, WYS_API_CHANGE_PROFILE, IdRecord(GuidOf(p))).status, 0u);
  EXPECT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_CM_CONNECT));
}

TEST_F(ServiceStateTest, RenewalIsRefusedWhileNotConnected) {
  htest::LogWatch log;
  DWORD session = htest::OpenSession(h_, WYS_SESSION_MODE_STAT, u"Watcher");
  EXPECT_EQ(Api(h_, WYS_API_IPV4_DHCP_RENEW, {}, 24, session).status, WYS_ERROR_NO_WLAN_CONNECTION);
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return htest::Contains(lines, u"RenewIP rejected.  Not authentciated.");
  }));
  // The refusal itself is not an error line of the caller's session.
  EXPECT_FALSE(htest::Contains(lines, u"Errant API Params Are:"));
}

TEST_F(ServiceStateTest, FailuresAreLoggedForTheCallersSessionExceptTheQuietOnes) {
  DWORD session = htest::OpenSession(h_, WYS_SESSION_MODE_STAT, u"Auditor");
  ASSERT_NE(session, 0u);
  WYS_Profile p = AddProfile(h_, u"Roam", u"roam");  // a DHCP profile without an address
  htest::LogWatch log;
  // Quiet: not connected, no address, no media, not associated.
  EXPECT_EQ(Api(h_, WYS_API_CHECK_PROFILE_IP, IdRecord(GuidOf(p)), 24, session).status, WYS_ERROR_DHCP_RENEW_FAILED);
  EXPECT_EQ(Api(h_, WYS_API_GET_MEDIA_CONNECTED, {}, 24, session).status, WYS_STATUS_FAILURE);
  EXPECT_EQ(Api(h_, WYS_API_GET_ASSOCIATED, {}, 24, session).status, WYS_ERROR_NO_WLAN_CONNECTION);
  // Logged: an unknown profile, with the caller's lines.
  EXPECT_EQ(Api(h_, WYS_API_DELETE_PROFILE, IdRecord(u"{00000000-0000-0000-0000-000000000001}"), 24, session).status,
            WYS_ERROR_INVALID_PROFILE_GUID);
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return lines.size() >= 5;
  }));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"Invalid Profile GUID Provided");
  EXPECT_EQ(lines[1], u"Errant API Params Are:");
  EXPECT_EQ(lines.size(), 5u);
}

TEST_F(ServiceStateTest, MediaAndAssociationAndPower) {
  EXPECT_EQ(Api(h_, WYS_API_GET_MEDIA_CONNECTED).status, WYS_STATUS_FAILURE);
  DWORD connect = NDIS_STATUS_MEDIA_CONNECT;
  ASSERT_TRUE(wystest::Radio(TRD_INDICATE_STATUS, &connect, 4));
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT));
  EXPECT_EQ(Api(h_, WYS_API_GET_MEDIA_CONNECTED).status, 0u);
  // Associated only once authenticated, which only the connection manager decides.
  EXPECT_EQ(Api(h_, WYS_API_GET_ASSOCIATED).status, WYS_ERROR_NO_WLAN_CONNECTION);

  // Power: the radio takes the device state; a refusal is answered as such.
  ASSERT_TRUE(htest::SetReply(true, OID_PNP_SET_POWER, 0));
  EXPECT_EQ(Api(h_, WYS_API_ADAPTER_POWER_OFF).status, 0u);
  EXPECT_EQ(htest::RadioSets().back(), std::make_pair(DWORD(OID_PNP_SET_POWER), 4u));
  ASSERT_TRUE(htest::SetReply(true, OID_PNP_SET_POWER, NDIS_STATUS_NOT_ACCEPTED));
  EXPECT_EQ(Api(h_, WYS_API_ADAPTER_POWER_ON).status, DWORD(NDIS_STATUS_NOT_ACCEPTED));
}

TEST_F(ServiceStateTest, RadioFunctionsReachTheRadio) {
  ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_SET_CHANNEL, 0));
  ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_MANDATORY_BSSID, 0));
  ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_DEVICE_TUNNEL, 0));
  EXPECT_EQ(Api(h_, WYS_API_SET_CHANNEL, Words({6})).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_SET_MANDATORY_AP, {1, 2, 3, 4, 5, 6}).status, 0u);
  EXPECT_EQ(Api(h_, WYS_API_CLEAR_MANDATORY_AP).status, 0u);
  auto sets = htest::RadioSets();
  ASSERT_GE(sets.size(), 5u);
  std::vector<std::pair<DWORD, DWORD>> last(sets.end() - 5, sets.end());
  EXPECT_EQ(last, (std::vector<std::pair<DWORD, DWORD>>{{OID_TALVEX_SET_CHANNEL, 4},
                                                        {OID_TALVEX_MANDATORY_BSSID, 6},
                                                        {OID_TALVEX_DEVICE_TUNNEL, 16},
                                                        {OID_TALVEX_MANDATORY_BSSID, 6},
                                                        {OID_TALVEX_DEVICE_TUNNEL, 16}}));
  // The radio's refusal is the answer, and the log names it for the caller.
  ASSERT_TRUE(htest::SetReply(true, OID_TALVEX_SET_CHANNEL, NDIS_STATUS_INVALID_DATA));
  EXPECT_EQ(Api(h_, WYS_API_SET_CHANNEL, Words({99})).status, DWORD(NDIS_STATUS_INVALID_DATA));
}

TEST_F(ServiceStateTest, TheConnectionManagerGathersTheRegulatoryData) {
  WYS_Profile p = AddProfile(h_, u"Anywhere", u"any");
  // Nothing acquired at the bind (the radio answered no country): not usable here.
  EXPECT_EQ(ProfileList(h_)[0].dwFlags & WYS_PROFILE_FLAG_NOT_USABLE, WYS_PROFILE_FLAG_NOT_USABLE);
  // The access point announces "US" with channel 1: the connection manager acquires it
  // through its loop-back handle when the media connects, and the profile fits.
  ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_COUNTRY_CODE, 0, {'U', 'S', 0, 0}));
  ASSERT_TRUE(htest::SetReply(false, OID_TALVEX_FREQUENCY_LIST, 0, Words({2412000, 0})));
  htest::LogWatch log;
  DWORD connect = NDIS_STATUS_MEDIA_CONNECT;
  ASSERT_TRUE(wystest::Radio(TRD_INDICATE_STATUS, &connect, 4));
  ASSERT_TRUE(WaitForEvent(WYS_QUEUE_CM, WYS_EVENT_MEDIA_CONNECT));
  std::vector<std::u16string> lines;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    for (auto& l : log.Take()) lines.push_back(l);
    return htest::Contains(lines, u"Country code acquired: US.");
  }));
  EXPECT_EQ(ProfileList(h_)[0].dwFlags, WYS_PROFILE_FLAG_ENABLED);
  // A profile for 5 GHz only has no acquired channel.
  WYS_Profile five = htest::NewProfile(u"Five", u"five");
  five.dwBandMask = WYS_BAND_5GHZ;
  ASSERT_EQ(Api(h_, WYS_API_SET_PROFILE, BytesOf(five)).status, 0u);
  EXPECT_EQ(ProfileList(h_)[1].dwFlags & WYS_PROFILE_FLAG_NOT_USABLE, WYS_PROFILE_FLAG_NOT_USABLE);
  (void)p;
}

}  // namespace
