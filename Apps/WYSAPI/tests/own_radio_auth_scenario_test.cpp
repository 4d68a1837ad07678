// Authentication on the own radio end to end: WPA2-PSK and PEAP profiles joined through the
// services API in a real device host (the core service, its kit glue and the supplicant kit,
// the radio driver TALVEX10 on the card, the device's air), seen from a client: the shared
// log's account, the connection state, the lease, and the air's view of the station. Retries
// of credentials the user typed wrong, MIC countermeasures and profile changes made while
// another profile is being joined. Everything runs on the device's virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plat/air.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "plat/time.h"
#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "radio_scenario.h"
#include "wys/credentials.h"
#include "wys/login_message.h"
#include "wys/service_codes.h"

namespace {

using namespace ownradio;

constexpr size_t npos = std::string::npos;

class OwnRadioAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(radio.Start(ScenarioAir(), &error)) << error;
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", radio.Diagnostics().c_str());
    EXPECT_TRUE(radio.Stop());
  }

  std::string Air() {
    std::string status;
    return plat::air::AirStatus(&status) ? status : "no air";
  }
  // Stores the profile and asks the service to connect it.
  WYS_ProfileId StoreAndConnect(const WYS_Profile& profile) {
    const WYS_ProfileId id = radio.Store(profile);
    EXPECT_NE(id.pszProfileID[0], 0) << "the profile was refused";
    EXPECT_EQ(radio.Connect(id), 0u);
    return id;
  }
  // Whether the log taken so far holds the lines in this order (others between them).
  ::testing::AssertionResult InOrder(const std::vector<std::u16string>& lines) {
    const auto& log = radio.Log();
    size_t at = 0;
    for (const auto& line : lines) {
      while (at < log.size() && log[at] != line) ++at;
      if (at == log.size()) return ::testing::AssertionFailure() << "missing in order: " << plat::ToUtf8(line);
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
  // Each "Authentication failed." belongs to the attempt it follows: after that attempt's
  // "Associated." and before the next "Using profile ...", once per attempt.
  ::testing::AssertionResult FailuresTellTheirAttempt() {
    bool associated = false;
    int failures = 0;
    size_t at = 0;
    for (const auto& line : radio.Log()) {
      ++at;
      if (line.rfind(u"Using profile ", 0) == 0) {
        associated = false;
        failures = 0;
      } else if (line == u"Associated.") {
        associated = true;
      } else if (line == u"Authentication failed.") {
        if (!associated) return ::testing::AssertionFailure() << "line " << at << ": before the attempt associated";
        if (++failures > 1) return ::testing::AssertionFailure() << "line " << at << ": the attempt's second failure";
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Two Michael MIC failures on a connected PSK link (of a TKIP network or not).
  void TwoMicFailures(bool tkip);
  // Lets the service go on for a while of the device clock (what it still logs is taken).
  void Settle(int ms) { radio.WaitFor([] { return false; }, ms); }
  // The current profile's name, as a client reads it.
  std::u16string CurrentProfileName() {
    WYS_Profile current{};
    current.dwVersion = WYS_PROFILE_VERSION;
    if (radio.api().GetCurrentProfile(0, &current) != 0) return u"";
    return std::u16string(current.pszName);
  }

  kvtest::TempDevice device;
  RadioScenario radio;
};

// ---- WPA2-PSK -----------------------------------------------------------------------------------

// The right pass phrase: the kit's four-way handshake with the access point installs keys the
// air's key gate passes, the service connects, and the network's DHCP lease becomes the
// adapter's address; the log gives the whole account in order.
TEST_F(OwnRadioAuth, PskWithTheRightPassPhraseConnectsWithTheNetworksLease) {
  StoreAndConnect(PskProfile("Psk", kPskSsid, kPskPassphrase));
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); })) << Air();
  EXPECT_EQ(radio.Associated(), 1u);
  EXPECT_NE(Air().find("associated with 02:00:00:00:0A:02 \"KV-WPA2\", authorized, keys pass"), npos) << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kPskLease; })) << radio.IpAddress();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address: 192.168.20.20"); }));
  // The kit's thread writes its state's line after the event that connects: wait for it.
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"State: Authenticated."); }));
  // (The address is told by the IP monitor, independently of the kit's state text.)
  EXPECT_TRUE(InOrder({u"Using profile Psk.", u"Setting SSID: KV-WPA2.", u"Associated.", u"State: Authenticated."}));
  EXPECT_FALSE(radio.Logged(u"Authentication not required."));
  EXPECT_FALSE(radio.Logged(u"Authentication failed."));
  EXPECT_EQ(radio.Count(WYS_EVENT_NOT_AUTH), 0);
  EXPECT_EQ(radio.Count(WYS_EVENT_AUTH), 1);
}

// A wrong pass phrase: the access point never takes the station's handshake, the service
// reports the failure, never connects and the adapter gets no lease. The right profile asked
// for meanwhile waits for the failing one and then connects.
TEST_F(OwnRadioAuth, PskWithAWrongPassPhraseFailsAndTheRightOneAskedMeanwhileConnects) {
  StoreAndConnect(PskProfile("Wrong", kPskSsid, "wrong horse battery"));
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Logged(u"Authentication failed."); }, 60000)) << Air();
  EXPECT_TRUE(InOrder({u"Using profile Wrong.", u"Associated.", u"Authentication failed."}));
  EXPECT_FALSE(radio.Authenticated());
  EXPECT_EQ(radio.Count(WYS_EVENT_AUTH), 0);
  EXPECT_NE(radio.IpAddress(), kPskLease);
  EXPECT_EQ(Air().find("authorized"), npos) << Air();
  EXPECT_FALSE(radio.Logged(u"State: Authenticated."));
  // The next attempts of the same profile fail the same way, each told once and before the
  // attempt after it.
  Settle(15000);
  EXPECT_GE(radio.CountLogged(u"Using profile Wrong."), 2);
  EXPECT_TRUE(FailuresTellTheirAttempt());

  radio.TakeLog();
  const size_t before = radio.Log().size();
  StoreAndConnect(PskProfile("Psk", kPskSsid, kPskPassphrase));
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated() && CurrentProfileName() == u"Psk"; }, 60000))
      << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kPskLease; })) << radio.IpAddress();
  EXPECT_NE(Air().find("\"KV-WPA2\", authorized, keys pass"), npos) << Air();
  const std::vector<std::u16string> after(radio.Log().begin() + long(before), radio.Log().end());
  EXPECT_NE(std::find(after.begin(), after.end(), u"Using profile Psk."), after.end());
}

// What the air counted of its station's associations ("events: ..." of its counters).
struct AirEvents {
  ULONGLONG deauthMs = 0, lastRefusedMs = 0, joinedMs = 0;
  unsigned deauthReason = 0, refused = 0;
};
bool ReadAirEvents(AirEvents* e) {
  std::string counters;
  if (!plat::air::AirCounters(&counters)) return false;
  *e = AirEvents{};
  const size_t at = counters.find("events:");
  if (at == npos) return true;  // nothing happened yet
  const std::string line = counters.substr(at, counters.find('\n', at) - at);
  unsigned long long ms = 0;
  size_t d = line.find("deauthenticated (");
  if (d != npos && std::sscanf(line.c_str() + d, "deauthenticated (%u) at %llu ms", &e->deauthReason, &ms) == 2)
    e->deauthMs = ms;
  d = line.find("; ");
  if (d == npos || std::sscanf(line.c_str() + d, "; %u joins refused", &e->refused) != 1) {
    // (no deauthentication: the count comes first)
    if (std::sscanf(line.c_str(), "events: %u joins refused", &e->refused) != 1) return false;
  }
  d = line.find("the last at ");
  if (d != npos && std::sscanf(line.c_str() + d, "the last at %llu ms", &ms) == 1) e->lastRefusedMs = ms;
  d = line.find("joined at ");
  if (d == npos || std::sscanf(line.c_str() + d, "joined at %llu ms", &ms) != 1) return false;
  e->joinedMs = ms;
  return true;
}

// The link breaks under a connected PSK profile, and the radio mends it by itself. The
// network off the air for one second and back: the radio joins again on its own, one more
// "Associated." and a new handshake, the same address, and no "Disconnected." (the driver's
// hold-off covers the gap). A deauthentication of reason 2: the radio's own re-association
// and a new handshake follow within a few hundred milliseconds of the device clock, long
// before the hold-off would run out.
TEST_F(OwnRadioAuth, ALinkBrokenForAMomentIsMendedByTheRadioItself) {
  StoreAndConnect(PskProfile("Psk", kPskSsid, kPskPassphrase));
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated() && radio.IpAddress() == kPskLease; })) << Air();
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Logged(u"State: Authenticated."); }));
  const int associated = radio.CountLogged(u"Associated.");
  const int authenticated = radio.CountLogged(u"State: Authenticated.");
  const int ssids = radio.CountLogged(u"Setting SSID: KV-WPA2.");
  std::string error;

  ASSERT_TRUE(plat::air::SetNetworkInRange(kPskSsid, false, &error)) << error;
  Settle(1000);
  ASSERT_TRUE(plat::air::SetNetworkInRange(kPskSsid, true, &error)) << error;
  // The association and the new handshake are told by different threads of the service:
  // both are waited for, in either order.
  ASSERT_TRUE(radio.WaitFor([&] {
    return radio.CountLogged(u"Associated.") > associated &&
           radio.CountLogged(u"State: Authenticated.") > authenticated && radio.Authenticated();
  })) << Air();
  EXPECT_NE(Air().find("\"KV-WPA2\", authorized, keys pass"), npos) << Air();
  Settle(15000);
  EXPECT_EQ(radio.CountLogged(u"Associated."), associated + 1);
  EXPECT_EQ(radio.IpAddress(), kPskLease);
  EXPECT_FALSE(radio.Logged(u"Disconnected."));
  EXPECT_EQ(radio.CountLogged(u"Setting SSID: KV-WPA2."), ssids) << "the radio rejoined, not the host";

  const ULONGLONG sent = plat::clock::NowMs();
  ASSERT_TRUE(plat::air::Deauthenticate(2, &error)) << error;
  // The clock holds while the device host works, so the radio's timing is its own and not
  // that of a busy machine.
  ASSERT_TRUE(kvtest::WaitUntilResting(
      [&] {
        radio.TakeLog();
        return radio.CountLogged(u"Associated.") > associated + 1 &&
               radio.CountLogged(u"State: Authenticated.") > authenticated + 1 && radio.Authenticated();
      },
      radio.host().pid()))
      << Air();
  // When the access point sent the station away and took it back, as the air counted them.
  AirEvents events;
  ASSERT_TRUE(ReadAirEvents(&events));
  EXPECT_EQ(events.deauthReason, 2u);
  EXPECT_GE(events.deauthMs, sent);
  EXPECT_LT(events.joinedMs - events.deauthMs, 1000u) << "deauthenticated at " << events.deauthMs << " ms";
  Settle(15000);
  EXPECT_EQ(radio.CountLogged(u"Associated."), associated + 2);
  EXPECT_EQ(radio.IpAddress(), kPskLease);
  EXPECT_FALSE(radio.Logged(u"Disconnected."));
  EXPECT_EQ(radio.CountLogged(u"Setting SSID: KV-WPA2."), ssids);
}

// ---- 802.1X -------------------------------------------------------------------------------------

// PEAP/MS-CHAPv2 with the account's credentials in the profile, the server validated by the
// authority in "ROOT": the service asks for credentials, the kit runs the method with the
// access point's server, the four-way handshake follows, and "CORP" leases its address.
TEST_F(OwnRadioAuth, PeapWithTheProfilesCredentialsConnectsWithTheNetworksLease) {
  StoreAndConnect(PeapProfile("Corp", kCorpSsid, "Secret-1"));
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); }, 30000)) << Air();
  EXPECT_NE(Air().find("associated with 02:00:00:00:02:01 \"CORP\", authorized, keys pass"), npos) << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kCorpLease; })) << radio.IpAddress();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"IP Address: 192.168.40.20"); }));
  EXPECT_TRUE(radio.WaitFor([&] { return radio.Logged(u"State: Authenticated."); }));
  EXPECT_TRUE(InOrder({u"Using profile Corp.", u"Setting SSID: CORP.", u"Associated.", u"Credentials required.",
                       u"State: Authenticated."}));
  EXPECT_FALSE(radio.Logged(u"Authentication failed."));
  EXPECT_FALSE(radio.Logged(u"Authentication Timeout."));
  EXPECT_EQ(radio.Count(WYS_EVENT_NOT_AUTH), 0);
}

// PEAP after another network, and again after leaving it, on one device (as a client going
// from network to network does): each time the method runs anew and connects.
TEST_F(OwnRadioAuth, PeapConnectsAfterAPskNetworkAndAgainAfterLeaving) {
  StoreAndConnect(PskProfile("Psk", kPskSsid, kPskPassphrase));
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated() && radio.IpAddress() == kPskLease; })) << Air();
  const WYS_ProfileId corp = StoreAndConnect(PeapProfile("Corp", kCorpSsid, "Secret-1"));
  ASSERT_TRUE(radio.WaitFor(
      [&] { return radio.Authenticated() && CurrentProfileName() == u"Corp" && radio.IpAddress() == kCorpLease; },
      30000))
      << Air();
  StoreAndConnect(OpenProfile("Open", kOpenSsid));
  ASSERT_TRUE(radio.WaitFor(
      [&] { return radio.Authenticated() && CurrentProfileName() == u"Open" && radio.IpAddress() == kOpenLease; },
      30000))
      << Air();
  const int authenticated = radio.CountLogged(u"State: Authenticated.");
  ASSERT_EQ(radio.Connect(corp), 0u);
  ASSERT_TRUE(radio.WaitFor(
      [&] { return radio.Authenticated() && CurrentProfileName() == u"Corp" && radio.IpAddress() == kCorpLease; },
      30000))
      << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.CountLogged(u"State: Authenticated.") > authenticated; }));
  EXPECT_EQ(radio.CountLogged(u"State: Authenticated."), authenticated + 1);
  EXPECT_NE(Air().find("\"CORP\", authorized, keys pass"), npos) << Air();
  EXPECT_FALSE(radio.Logged(u"Authentication failed."));
  EXPECT_FALSE(radio.Logged(u"Authentication Timeout."));
}

// An account is the whole identity: "alice" without her domain is not the account "alice" of
// "KOVANE", and the connection manager reports the attempt exactly as for a user the server
// does not know at all.
TEST_F(OwnRadioAuth, AliceWithoutHerDomainFailsAsAnUnknownUser) {
  struct Case {
    const char* name;
    std::u16string user, domain;
  };
  const Case cases[] = {{"No domain", u"alice", u""}, {"Unknown", u"nobody", u"KOVANE"}};
  std::vector<std::vector<std::u16string>> reported;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WYS_Profile p = PeapProfile(c.name, kCorpSsid, "Secret-1");
    std::memset(p.pszIdentity, 0, sizeof p.pszIdentity);
    std::memset(p.pszDomain, 0, sizeof p.pszDomain);
    std::copy(c.user.begin(), c.user.end(), p.pszIdentity);
    std::copy(c.domain.begin(), c.domain.end(), p.pszDomain);
    StoreAndConnect(p);
    // This attempt's lines: from its "Using profile" (the profile before it may still be
    // tried again until then), the association to the failure's texts.
    const std::u16string using_ = u"Using profile " + std::u16string(c.name, c.name + std::strlen(c.name)) + u".";
    std::vector<std::u16string> lines;
    ASSERT_TRUE(radio.WaitFor(
        [&] {
          lines.clear();
          auto at = std::find(radio.Log().begin(), radio.Log().end(), using_);
          if (at != radio.Log().end()) at = std::find(at, radio.Log().end(), u"Associated.");
          for (; at != radio.Log().end(); ++at) {
            if (at->rfind(u"State: ", 0) == 0) continue;  // the kit's texts come from their own thread
            lines.push_back(*at);
            if (lines.size() >= 2 && lines[lines.size() - 2] == u"Authentication failed.") return true;
          }
          return false;
        },
        30000))
        << Air();
    EXPECT_FALSE(radio.Authenticated());
    EXPECT_EQ(Air().find("authorized"), npos) << Air();
    reported.push_back(lines);
  }
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], reported[1]);
  const std::vector<std::u16string> failed = {u"Associated.", u"Credentials required.", u"Authentication failed.",
                                              u"Invalid credentials."};
  EXPECT_EQ(reported[0], failed);
}

// ---- A stalling authenticator -------------------------------------------------------------------

// An authenticator that stalls: a PSK access point that sends message 1 of the four-way
// handshake once and then ignores the station, or an 802.1X one that takes the identity and
// then answers nothing. The connection manager's authentication timer (the setting's 15 s,
// armed at the association, or when the credentials are taken) ends the attempt with
// "Authentication Timeout.", and the next attempt follows at once; with the access point
// answering again, that one connects.
class OwnRadioStall : public OwnRadioAuth {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvtest::SetDword(u"Software\\Ordane Technologies, Inc.\\WYSRV", u"AuthenticationTimeout", 15000));
    OwnRadioAuth::SetUp();
  }
  struct Case {
    const char* bssid;
    WYS_Profile profile;
    std::u16string ssidLine;
    const char* lease;
  };
  void Stall(const Case& c);
};

TEST_F(OwnRadioStall, APskHandshakeThatStalls) {
  Stall({kPskBssid, PskProfile("Psk", kPskSsid, kPskPassphrase), u"Setting SSID: KV-WPA2.", kPskLease});
}

TEST_F(OwnRadioStall, An8021xExchangeThatStallsAfterTheIdentity) {
  Stall({kCorpBssid, PeapProfile("Corp", kCorpSsid, "Secret-1"), u"Setting SSID: CORP.", kCorpLease});
}

void OwnRadioStall::Stall(const Case& c) {
  const bool psk = c.profile.dwAuthentication == WYS_AUTH_NONE;
  std::string error;
  plat::air::Mac bssid{};
  ASSERT_TRUE(plat::air::ParseMac(c.bssid, &bssid));
  auto stall = [&](bool on) {
    return psk ? plat::air::SetHandshakeStall(bssid, on, &error)
               : plat::air::SetEapFault(bssid, on ? plat::air::EapFault::Stall : plat::air::EapFault::None, &error);
  };
  ASSERT_TRUE(stall(true)) << error;
  const size_t from = radio.Log().size();
  auto count = [&](const std::u16string& line) {
    return std::count(radio.Log().begin() + long(from), radio.Log().end(), line);
  };
  const ULONGLONG start = plat::clock::NowMs();
  StoreAndConnect(c.profile);
  ULONGLONG associated = 0;
  ASSERT_TRUE(radio.WaitFor(
      [&] {
        if (!associated && count(u"Associated.")) associated = plat::clock::NowMs();
        return count(u"Authentication Timeout.") > 0;
      },
      40000))
      << Air();
  const ULONGLONG timedOut = plat::clock::NowMs();
  EXPECT_GE(timedOut - start, 15000u);
  EXPECT_LT(timedOut - associated, 16000u);
  EXPECT_EQ(count(u"State: Authenticated."), 0);
  EXPECT_EQ(count(u"Authentication failed."), 0);
  // The next attempt follows with no hold-off of its own; the way back to "Setting SSID" takes
  // 4.5-5.5 s of device time here, by the phase of the kit's and the radio's timers.
  ASSERT_TRUE(radio.WaitFor([&] { return count(c.ssidLine) == 2; }, 10000)) << "the next attempt at once";
  const std::vector<std::u16string> order = {c.ssidLine, u"Associated.", u"Authentication Timeout.", c.ssidLine};
  auto at = radio.Log().begin() + long(from);
  for (const auto& line : order) {
    at = std::find(at, radio.Log().end(), line);
    ASSERT_NE(at, radio.Log().end()) << plat::ToUtf8(line) << " missing in order";
  }

  ASSERT_TRUE(stall(false)) << error;
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated() && radio.IpAddress() == c.lease; }, 40000)) << Air();
  EXPECT_NE(Air().find("authorized, keys pass"), npos) << Air();
}

// The login service's part, played by this process: reads the network-login dialog the
// credential cache writes into "WYS_TO_PWD" and answers every prompt that opens with the
// credentials it was given, through WYS_SetUserCredentials.
class LoginAnswers {
 public:
  LoginAnswers() {
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES, WYS_LOGIN_MESSAGE_SIZE,
                      TRUE};
    queue_ = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  }
  ~LoginAnswers() {
    if (queue_) CloseMsgQueue(queue_);
  }
  bool ok() const { return queue_ != nullptr; }
  // Answers the prompts written since the last call, the first `most` of all; how many were
  // answered in all.
  int Answer(wysapitest::WysApi& api, const WYS_ProfileId& id, const std::u16string& user,
             const std::u16string& password, int most = std::numeric_limits<int>::max()) {
    for (;;) {
      WYS_LoginMessage m{};
      DWORD read = 0, flags = 0;
      if (!ReadMsgQueue(queue_, &m, sizeof m, &read, 0, &flags)) break;
      if (m.dwKind == PWD_MSG_DIALOG && (m.dwFlags & PWD_FLAG_SHOW)) open_ = true;
      // The status line ends the prompt's run: the dialog is complete.
      if (m.dwKind == PWD_MSG_STATUS && open_) {
        open_ = false;
        if (answered_ >= most) continue;
        WYS_Credentials c{};
        c.dwAction = WYS_CRED_SUBMIT;
        std::memcpy(c.szProfileKey, id.pszProfileID, sizeof c.szProfileKey);
        std::memcpy(c.szUserName, user.c_str(), (user.size() + 1) * sizeof(WCHAR));
        std::memcpy(c.szPassword, password.c_str(), (password.size() + 1) * sizeof(WCHAR));
        // The account is "alice" of "KOVANE": the server knows the user only with its domain.
        std::memcpy(c.szDomain, u"KOVANE", sizeof u"KOVANE");
        if (api.SetUserCredentials(0, &c) == 0) ++answered_;
      }
    }
    return answered_;
  }

 private:
  HANDLE queue_ = nullptr;
  bool open_ = false;
  int answered_ = 0;
};

// A profile whose credentials the user types at run time, typed wrong: the kit's failure is
// invalid credentials, which the service retries twice, asking the user each time
// ("Retrying."); the third failure gives up ("Authentication failed.", "Invalid
// credentials."). Never connected, no lease. The prompts are answered three times at most: the
// service's log lines come a moment after its events, and the disconnect after the failure
// may already have started the next attempt, which prompts again, when the test reads them.
TEST_F(OwnRadioAuth, WrongTypedCredentialsAreRetriedTwiceThenFail) {
  LoginAnswers login;
  ASSERT_TRUE(login.ok());
  WYS_Profile p = PeapProfile("Corp", kCorpSsid, "");
  p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  const WYS_ProfileId id = StoreAndConnect(p);
  int prompts = 0;
  ASSERT_TRUE(radio.WaitFor(
      [&] {
        prompts = login.Answer(radio.api(), id, u"alice", u"not-the-password", 3);
        return radio.Logged(u"Invalid credentials.");
      },
      120000))
      << Air() << " prompts answered: " << prompts;
  EXPECT_TRUE(InOrder({u"Using profile Corp.", u"Credentials required.", u"Retrying.", u"Retrying.",
                       u"Authentication failed.", u"Invalid credentials."}));
  // Exactly two retries before the failure.
  const auto& log = radio.Log();
  const auto failed = std::find(log.begin(), log.end(), u"Authentication failed.");
  EXPECT_EQ(std::count(log.begin(), failed, u"Retrying."), 2);
  EXPECT_EQ(prompts, 3);
  // The failure is told once.
  Settle(5000);
  EXPECT_EQ(radio.CountLogged(u"Authentication failed."), 1);
  EXPECT_EQ(radio.CountLogged(u"Invalid credentials."), 1);
  EXPECT_FALSE(radio.Logged(u"State: Authenticated."));
  EXPECT_EQ(radio.Count(WYS_EVENT_AUTH), 0);
  EXPECT_NE(radio.IpAddress(), kCorpLease);
  EXPECT_EQ(Air().find("authorized"), npos) << Air();
}

// A program logs the user on to a stored PEAP profile whose credentials are typed at run time
// (none stored, nobody asked for them: no prompt is open) through WYS_SetUserCredentials.
class SubmittedLogon : public OwnRadioAuth {
 protected:
  WYS_ProfileId StorePrompted() {
    WYS_Profile p = PeapProfile("Corp", kCorpSsid, "");
    p.dwFlags |= WYS_PROFILE_FLAG_PROMPT;
    std::memset(p.pszIdentity, 0, sizeof p.pszIdentity);
    const WYS_ProfileId id = radio.Store(p);
    EXPECT_NE(id.pszProfileID[0], 0) << "the profile was refused";
    return id;
  }
  DWORD Submit(const WYS_ProfileId& id, const std::u16string& password) {
    WYS_Credentials c{};
    c.dwAction = WYS_CRED_SUBMIT;
    std::memcpy(c.szProfileKey, id.pszProfileID, sizeof c.szProfileKey);
    std::memcpy(c.szUserName, u"alice", sizeof(u"alice"));
    std::memcpy(c.szDomain, u"KOVANE", sizeof(u"KOVANE"));
    std::memcpy(c.szPassword, password.c_str(), (password.size() + 1) * sizeof(WCHAR));
    return radio.api().SetUserCredentials(0, &c);
  }
};

// The right password: the service connects the profile with it, asking nobody.
TEST_F(SubmittedLogon, TheRightPasswordConnectsTheProfile) {
  LoginAnswers login;
  ASSERT_TRUE(login.ok());
  const WYS_ProfileId id = StorePrompted();
  ASSERT_EQ(Submit(id, u"Secret-1"), 0u);
  int prompts = 0;
  ASSERT_TRUE(radio.WaitFor(
      [&] {
        prompts = login.Answer(radio.api(), id, u"alice", u"not-the-password");
        return radio.Authenticated() && CurrentProfileName() == u"Corp";
      },
      60000))
      << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kCorpLease; })) << radio.IpAddress();
  EXPECT_TRUE(InOrder({u"Using profile Corp.", u"Credentials required.", u"State: Authenticated."}));
  EXPECT_EQ(prompts, 0);
  EXPECT_FALSE(radio.Logged(u"Retrying."));
  EXPECT_FALSE(radio.Logged(u"Authentication failed."));
  EXPECT_NE(Air().find("\"CORP\", authorized, keys pass"), npos) << Air();
}

// A wrong password: invalid credentials, retried twice with the user asked each time (and
// answering wrong again), then "Authentication failed." and "Invalid credentials.".
TEST_F(SubmittedLogon, AWrongPasswordIsRetriedTwiceThenFails) {
  LoginAnswers login;
  ASSERT_TRUE(login.ok());
  const WYS_ProfileId id = StorePrompted();
  ASSERT_EQ(Submit(id, u"not-the-password"), 0u);
  int prompts = 0;
  ASSERT_TRUE(radio.WaitFor(
      [&] {
        prompts = login.Answer(radio.api(), id, u"alice", u"not-the-password", 2);
        return radio.Logged(u"Invalid credentials.");
      },
      120000))
      << Air() << " prompts answered: " << prompts;
  EXPECT_TRUE(InOrder({u"Using profile Corp.", u"Credentials required.", u"Retrying.", u"Retrying.",
                       u"Authentication failed.", u"Invalid credentials."}));
  // Two retries, each asking the user (a late second report of the last failure may start
  // one more after it, which is left unanswered: only the prompts before the failure count).
  const auto& log = radio.Log();
  const auto failed = std::find(log.begin(), log.end(), u"Authentication failed.");
  EXPECT_EQ(std::count(log.begin(), failed, u"Retrying."), 2);
  EXPECT_EQ(prompts, 2);
  EXPECT_FALSE(radio.Logged(u"State: Authenticated."));
  EXPECT_EQ(radio.Count(WYS_EVENT_AUTH), 0);
  EXPECT_EQ(Air().find("authorized"), npos) << Air();
}

// ---- MIC countermeasures ------------------------------------------------------------------------

// Two Michael MIC failures on the link within 60 s: the kit reports each to the access point
// and starts the countermeasures; the service says so, the station leaves the network, and
// exactly 60 s of the device clock after the service began them its MIC timer ends them and
// the service joins the profile again; that first join connects.
TEST_F(OwnRadioAuth, TwoMicFailuresDropTheLinkForSixtySecondsThenItComesBack) {
  TwoMicFailures(false);
}

// The same on a TKIP network, where the access point takes the two reports as a real one
// does: it deauthenticates the station (reason 14) at the second and refuses it for 60 s of
// the device clock; the station, gone 50 ms after the report, tries nothing before the
// end, and the service's countermeasures and its reconnection after them follow as above.
TEST_F(OwnRadioAuth, TwoMicFailuresOnATkipNetworkStartTheAccessPointsCountermeasuresToo) {
  TwoMicFailures(true);
}

void OwnRadioAuth::TwoMicFailures(bool tkip) {
  std::string error;
  WYS_Profile profile = PskProfile("Psk", kPskSsid, kPskPassphrase);
  if (tkip) {
    ASSERT_TRUE(plat::air::ChangeAir(
        [](plat::air::AirState& air, std::string*) {
          for (auto& ap : air.accessPoints)
            if (ap.ssid == kPskSsid) ap.cipher = plat::air::Cipher::Tkip;
          return true;
        },
        &error))
        << error;
    profile.dwEncryption = WYS_ENCRYPTION_TKIP;
  }
  StoreAndConnect(profile);
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); })) << Air();
  ASSERT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kPskLease; })) << radio.IpAddress();
  // From here on the clock moves only when everything due by then has run, so that each
  // instant below is the device's own, to the millisecond.
  ASSERT_TRUE(plat::clock::AdvanceSettled(1000));
  const int connects = radio.Count(WYS_EVENT_MEDIA_CONNECT);
  const int disconnects = radio.Count(WYS_EVENT_MEDIA_DISCONNECT);
  const int ends = radio.Count(WYS_EVENT_CM_END_MIC_COUNTERMEASURES);
  AirEvents before, now;
  ASSERT_TRUE(ReadAirEvents(&before));

  // T0: both failures, the clock held. The service starts its countermeasures at T0 (its MIC
  // timer is armed right after it posts the line, long before the line reaches the log); on
  // a TKIP network the access point sends the station away at T0.
  const ULONGLONG t0 = plat::clock::NowMs();
  ASSERT_TRUE(plat::air::SendMicFailure(&error)) << error;
  ASSERT_TRUE(plat::air::SendMicFailure(&error, true)) << error;
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] {
    radio.TakeLog();
    return radio.Logged(u"Starting MIC countermeasures.");
  })) << Air();
  if (tkip) {
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return ReadAirEvents(&now) && now.deauthMs > before.deauthMs; }))
        << Air();
    EXPECT_EQ(now.deauthMs, t0);
    EXPECT_EQ(now.deauthReason, 14u);
  }
  ASSERT_EQ(plat::clock::NowMs(), t0);

  // One tick before the end: the station left and nothing joined. The kit left the network
  // 50 ms after the report, before the radio's own new try 100 ms after the access point's
  // deauthentication on the TKIP network: nothing was tried, nothing refused.
  ASSERT_TRUE(plat::clock::AdvanceSettled(59999));
  ASSERT_EQ(plat::clock::NowMs(), t0 + 59999);
  ASSERT_TRUE(ReadAirEvents(&now));
  EXPECT_EQ(now.joinedMs, before.joinedMs) << "joined during the countermeasures";
  EXPECT_EQ(radio.Count(WYS_EVENT_MEDIA_CONNECT), connects) << "joined during the countermeasures";
  EXPECT_GT(radio.Count(WYS_EVENT_MEDIA_DISCONNECT), disconnects);
  EXPECT_NE(Air().find("not associated"), npos) << Air();
  EXPECT_EQ(radio.Count(WYS_EVENT_CM_END_MIC_COUNTERMEASURES), ends);
  EXPECT_EQ(now.refused, before.refused) << "a join tried during the countermeasures";
  radio.TakeLog();
  EXPECT_EQ(radio.CountLogged(u"Using profile Psk."), 1);

  // The tick the service's countermeasures end: its MIC timer, 60,000 ms after T0.
  ASSERT_TRUE(plat::clock::AdvanceSettled(1));
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
      [&] { return radio.Count(WYS_EVENT_CM_END_MIC_COUNTERMEASURES) == ends + 1; }))
      << Air();
  EXPECT_EQ(plat::clock::NowMs(), t0 + 60000);

  // The reconnection at that very tick: the service applies the profile again and the radio
  // joins at the service's next request after the SSID; the access point, its own
  // countermeasures over at T0 + 60000, takes the station. No device time passes.
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return ReadAirEvents(&now) && now.joinedMs != before.joinedMs; }))
      << Air();
  EXPECT_EQ(now.joinedMs, t0 + 60000);
  EXPECT_EQ(plat::clock::NowMs(), t0 + 60000);
  EXPECT_EQ(now.refused, before.refused);

  // The first association after the period authenticates: no second attempt, no failure.
  ASSERT_TRUE(radio.WaitFor([&] { return radio.Authenticated(); })) << Air();
  EXPECT_EQ(radio.Count(WYS_EVENT_MEDIA_CONNECT), connects + 1) << "more than one association";
  EXPECT_FALSE(radio.Logged(u"Authentication failed."));
  // (The kit's state text and the manager's "Associated." come from two threads: either may
  // be first.)
  for (const char16_t* line : {u"Associated.", u"State: Authenticated."})
    EXPECT_TRUE(radio.WaitFor([&] { return InOrder({u"Starting MIC countermeasures.", u"Disconnected.", line}); }))
        << plat::ToUtf8(line);
  EXPECT_EQ(radio.CountLogged(u"Starting MIC countermeasures."), 1);
  EXPECT_EQ(radio.CountLogged(u"Using profile Psk."), 2);
  EXPECT_NE(Air().find("associated with 02:00:00:00:0A:02 \"KV-WPA2\", authorized, keys pass"), npos) << Air();
  EXPECT_TRUE(radio.WaitFor([&] { return radio.IpAddress() == kPskLease; })) << radio.IpAddress();
}

}  // namespace
