// Every method through the kit against the air's authentication server, with the glue
// answering the kit's requests from the current profile: the requests the kit makes in
// order, the deferred identities and passwords, the server's certificate and name checks,
// user certificates, and each failure's reason and text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "kit_glue_fixture.h"
#include "kvtest/wait.h"
#include "plat/ackit_test.h"
#include "plat/sync.h"
#include "wysrv/connection_manager.h"
#include "wysrv/credential_override.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_requests.h"
#include "wysrv/service_queues.h"

namespace {

using namespace plat::air;
using kitglue::AddRoot;
using kitglue::AliceProfile;
using kitglue::Corp;
using kitglue::GlueAir;
using kitglue::HexThumbprint;
using kitglue::ImportAlice;
using kitglue::pki;
using kitglue::SetText;

class KitMethods : public GlueAir {
 protected:
  // The profile's authentication through the glue; the station joins "CORP".
  void Run(const WYS_Profile& profile) {
    Bring(Corp());
    Connect(profile, "CORP", 8, 3);
  }
  bool Failed() { return !Reasons().empty() || SawText(u"State: Unauthenticated."); }
  bool SawText(const std::u16string& text) {
    for (auto& t : service_->Texts())
      if (t == text) return true;
    return false;
  }
  bool Connected() { return Authenticated() && StationAuthorized(); }
};

using Sequence = std::vector<std::string>;

struct MethodCase {
  const char* name;
  WYS_Profile profile;
  Sequence requests;            // the kit's requests, in order
  std::vector<DWORD> deferred;  // the kinds parked, in order
};

WYS_Profile Anonymous(WYS_Profile p) {
  SetText(p.psz802_1xUserIdentity, u"anonymous");
  return p;
}

WYS_Profile Ttls(DWORD inner) { return AliceProfile(WYS_AUTH_EAP_TTLS, inner); }

WYS_Profile Tls() {
  WYS_Profile p = AliceProfile(WYS_AUTH_EAP_TLS);
  SetText(p.pszUserPwd, u"");
  SetText(p.pszUserCertHash, HexThumbprint(pki().alice));
  return p;
}

WYS_Profile PeapTls() {
  WYS_Profile p = Tls();
  p.dwAuthentication = WYS_AUTH_PEAP;
  p.dwInnerMethod = WYS_INNER_TLS;
  return p;
}

// Each method authenticates, keys the link and passes data; the kit's requests and the
// kinds parked for the connection manager come in the method's order.
TEST_F(KitMethods, EachMethodAuthenticatesWithTheProfilesAnswers) {
  const Sequence tunnel = {"IDENTITY/0", "EAP_METHODS/0", "EAP_METHODS/1", "IDENTITY/1", "PASSWORD", "SERVER_VERIFY"};
  const Sequence ttls = {"IDENTITY/0", "EAP_METHODS/0", "EAP_TTLS_TUNNEL_METHOD",
                         "IDENTITY/1", "PASSWORD",      "SERVER_VERIFY"};
  const Sequence plain = {"IDENTITY/0", "EAP_METHODS/0", "PASSWORD"};
  const std::vector<DWORD> ids = {KIT_DEFERRED_8021X_ID, KIT_DEFERRED_REAL_ID, KIT_DEFERRED_PASSWORD};
  const MethodCase cases[] = {
      {"PEAP/MS-CHAPv2, anonymous outer identity", Anonymous(AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2)), tunnel,
       ids},
      {"PEAP/GTC", AliceProfile(WYS_AUTH_PEAP, WYS_INNER_GTC), tunnel, ids},
      {"TTLS/MS-CHAPv2", Ttls(WYS_TTLS_INNER_MSCHAPV2), ttls, ids},
      {"TTLS/PAP", Ttls(WYS_TTLS_INNER_PAP), ttls, ids},
      {"TTLS/EAP-MD5", Ttls(WYS_TTLS_INNER_EAP_MD5), ttls, ids},
      {"EAP-TLS", Tls(), {"IDENTITY/0", "EAP_METHODS/0", "USER_CERT", "SERVER_VERIFY"}, {KIT_DEFERRED_8021X_ID}},
      {"PEAP/TLS",
       PeapTls(),
       {"IDENTITY/0", "EAP_METHODS/0", "EAP_METHODS/1", "IDENTITY/1", "USER_CERT", "SERVER_VERIFY"},
       {KIT_DEFERRED_8021X_ID, KIT_DEFERRED_REAL_ID}},
      {"LEAP", AliceProfile(WYS_AUTH_LEAP), plain, {KIT_DEFERRED_8021X_ID, KIT_DEFERRED_PASSWORD}},
      {"EAP-GTC", AliceProfile(WYS_AUTH_EAP_GTC), plain, {KIT_DEFERRED_8021X_ID, KIT_DEFERRED_PASSWORD}},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bring(Corp());
    if (c.profile.pszUserCertHash[0]) ImportAlice();
    Connect(c.profile, "CORP", 8, 3);
    ASSERT_TRUE(WaitFor([&] { return Connected(); }, 5000)) << ::testing::PrintToString(RequestSequence());
    EXPECT_TRUE(adapter_->locked([&] { return station_->dataRoundTrip(); }));
    EXPECT_EQ(RequestSequence(), c.requests);
    EXPECT_EQ(DeferredKinds(), c.deferred);
    EXPECT_TRUE(Reasons().empty());
    EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_NONE);
  }
}

struct FailureCase {
  const char* name;
  WYS_Profile profile;
  DWORD status;  // the port's last status
  DWORD reason;  // of WYS_EVENT_NOT_AUTH
};

WYS_Profile WithDomain(WYS_Profile p, const std::u16string& domain) {
  SetText(p.pszDomain, domain);
  return p;
}

WYS_Profile Bob(DWORD authentication) {
  WYS_Profile p = AliceProfile(authentication);
  SetText(p.pszIdentity, u"bob");
  SetText(p.pszUserPwd, u"Secret-2");
  return p;
}

// A new authentication begun while the connection manager has not yet taken the identity
// request of the one before (a profile applied over another that was being joined): the old
// request, released by the kit with the stop, is not parked, so the new authentication's
// identity is asked for, answered and accepted.
TEST_F(KitMethods, ARequestOfAStoppedAuthenticationIsNotParked) {
  Bring(Corp());
  const WYS_Profile profile = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  Connect(profile, "CORP", 8, 3);
  // The first identity request reaches the queue; the connection manager is busy elsewhere.
  std::vector<BYTE> held;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        adapter_->pump();
        WYS_ServiceQueue* queue = ServiceQueueOf(service_->ctx(), WYS_QUEUE_CM);
        while (held.empty() && WaitForSingleObject(queue->Semaphore, 0) == WAIT_OBJECT_0) {
          WYS_ServiceMessage* m = TakeServiceMessage(service_->ctx(), WYS_QUEUE_CM);
          if (!m) continue;
          AC_TOKEN_REQUEST r{};
          if (m->Code == WYS_EVENT_CRED_CALLBACK_REQ && m->Length >= WYS_KIT_REQUEST_EVENT_BYTES) {
            std::memcpy(&r, m->Data + 4, sizeof r);
            if (r.type == AC_TOKEN_IDENTITY) held.assign(m->Data, m->Data + WYS_KIT_REQUEST_EVENT_BYTES);
          }
          ReturnServiceMessage(service_->ctx(), WYS_QUEUE_CM, m);
        }
        return !held.empty();
      },
      5000));
  // The same profile applied again: the authentication stops and starts over on the link.
  ASSERT_EQ(StopKitAuth(service_->ctx()), 0);
  ASSERT_EQ(StartKitAuth(service_->ctx(), &profile), 0);
  // Now the old request is taken.
  DispatchCredentialEvent(service_->ctx(), held.data(), DWORD(held.size()));
  EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_NONE) << "a released request parked";
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 5000)) << ::testing::PrintToString(RequestSequence());
  EXPECT_TRUE(Reasons().empty());
  EXPECT_EQ(RequestSequence().front(), "IDENTITY/0") << ::testing::PrintToString(RequestSequence());
  EXPECT_EQ(DeferredKinds().front(), KIT_DEFERRED_8021X_ID);
}

// Holds the kit's thread in the glue's token callback: the first request of the type armed
// waits at the callback's entry, before the glue has seen it, until the test lets it go.
struct CallbackGate {
  std::atomic<uint32_t> armed{0};  // the request type to hold; 0: none
  std::atomic<bool> holding{false};
  AC_TOKEN_REQUEST held{};  // written before `holding`
  HANDLE release = nullptr;
};
CallbackGate g_gate;

void GatedTokenCallback(void* context, const AC_TOKEN_REQUEST* request) {
  if (request && g_gate.armed.load() == request->type) {
    g_gate.armed = 0;
    g_gate.held = *request;
    g_gate.holding = true;
    WaitForSingleObject(g_gate.release, INFINITE);
  }
  AegisTokenCallback(context, request);
}

// The kit's callback of a request is under way when the authentication stops (logging off
// while the profile left is joined again) and the next profile's starts: the old request
// reaches the glue only after the stop. It must not take the pending slot, or the next
// authentication's identity is refused and completed empty, and the attempt fails before the
// user has answered.
TEST_F(KitMethods, ARequestWhoseCallbackOutlastsTheStopDoesNotTakeTheSlot) {
  Bring(Corp());
  // The glue's port again, with its token callback behind the gate.
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  g_gate.release = release;
  g_gate.holding = false;
  // However the test ends, the callback goes on and the port closes (its thread ended)
  // before the event goes.
  struct LetGo {
    WYS_ServiceContext* ctx;
    ~LetGo() {
      g_gate.armed = 0;
      SetEvent(g_gate.release);
      CloseKitPort(ctx);
      CloseHandle(g_gate.release);
      g_gate.release = nullptr;
    }
  } letGo{service_->ctx()};
  ASSERT_EQ(CloseKitPort(service_->ctx()), 0);
  KitPort* port = GetKitPort(service_->ctx());
  const AC_PORT_PARAMS params{port, AegisPortCallback, GatedTokenCallback};
  ASSERT_EQ(acOpenPort(&port->PortHandle, "pccard\\talvex1", &params), AC_OK);
  g_gate.armed = AC_TOKEN_IDENTITY;

  const WYS_Profile left = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  Connect(left, "CORP", 8, 3);
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        adapter_->pump();
        return g_gate.holding.load();
      },
      5000));
  const AC_TOKEN_REQUEST stale = g_gate.held;

  // The connection manager leaves the profile and starts the next one, a profile that prompts:
  // nothing answers a parked request until the user has typed.
  WYS_Profile next = Bob(WYS_AUTH_PEAP);
  next.dwInnerMethod = WYS_INNER_MSCHAPV2;
  service_->SetCurrent(next);
  ASSERT_EQ(StopKitAuth(service_->ctx()), 0);
  ASSERT_EQ(StartKitAuth(service_->ctx(), &next), 0);
  SetEvent(release);

  // The events in order, parked requests left waiting, until the next authentication's
  // identity request has been dispatched.
  AC_TOKEN_REQUEST asked{};
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        adapter_->pump();
        for (const kitglue::Event& e : service_->TakeEvents()) {
          events_.push_back(e);
          if (e.code == WYS_EVENT_CRED_CALLBACK_REQ && e.request.type == AC_TOKEN_IDENTITY &&
              e.request.handle != stale.handle && asked.handle == 0)
            asked = e.request;
        }
        return asked.handle != 0;
      },
      5000))
      << ::testing::PrintToString(RequestSequence());
  DWORD parked = 0;
  ASSERT_EQ(PeekPendingRequest(&parked), AC_OK);
  ASSERT_EQ(parked, asked.handle) << "the stopped authentication's request " << stale.handle << " holds the slot";
  EXPECT_EQ(DeferredKinds(), std::vector<DWORD>{KIT_DEFERRED_8021X_ID});

  // The user's answer connects the next profile at its first attempt.
  AnswerDeferredRequest();
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 5000)) << ::testing::PrintToString(RequestSequence());
  EXPECT_TRUE(Reasons().empty());
  EXPECT_FALSE(SawText(u"State: Unauthenticated."));
}

// Each failure ends in the unauthenticated state with its status, the reason the connection
// manager gets, and the state's text.
TEST_F(KitMethods, EachFailureWithItsReasonAndText) {
  WYS_Profile wrongPassword = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  SetText(wrongPassword.pszUserPwd, u"wrong-one");
  WYS_Profile fastWrongPassword = AliceProfile(WYS_AUTH_EAP_FAST, WYS_INNER_MSCHAPV2);
  SetText(fastWrongPassword.pszUserPwd, u"wrong-one");
  WYS_Profile noCertificate = Tls();
  SetText(noCertificate.pszUserCertHash, u"");
  const FailureCase cases[] = {
      {"PEAP, wrong password", wrongPassword, AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED,
       CM_NOT_AUTH_INVALID_CREDENTIALS},
      {"EAP-FAST, wrong password", fastWrongPassword, AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED,
       CM_NOT_AUTH_INVALID_CREDENTIALS},
      {"LEAP, another domain", WithDomain(AliceProfile(WYS_AUTH_LEAP), u"ELSEWHERE"),
       AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED, CM_NOT_AUTH_INVALID_CREDENTIALS},
      {"PEAP, the inner identity in another domain",
       WithDomain(Anonymous(AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2)), u"ELSEWHERE"),
       AC_PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED, CM_NOT_AUTH_INVALID_CREDENTIALS},
      {"LEAP, a method the account does not have", Bob(WYS_AUTH_LEAP), AC_PORT_STATUS_ERR_CLIENT_EAP_METHOD_REJECTED,
       CM_NOT_AUTH_OTHER_REASON},
      {"EAP-TLS without a user certificate", noCertificate, AC_PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED,
       CM_NOT_AUTH_OTHER_REASON},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bring(Corp());
    if (c.profile.pszUserCertHash[0]) ImportAlice();
    // EAP-FAST without a PAC provisions one (the wrong password fails inside).
    if (c.profile.dwAuthentication == WYS_AUTH_EAP_FAST)
      service_->SetOptions([](WYS_Options& o) { o.dwPACAutoProvisioning = 1; });
    Connect(c.profile, "CORP", 8, 3);
    ASSERT_TRUE(WaitFor([&] { return !Reasons().empty(); })) << ::testing::PrintToString(RequestSequence());
    // (A password retry is the failure the manager posts before the kit's failed state.)
    EXPECT_TRUE(WaitFor([&] { return SawText(u"State: Unauthenticated."); }));
    EXPECT_TRUE(SawStatus(c.status)) << ::testing::PrintToString(Statuses());
    EXPECT_EQ(Reasons(), std::vector<DWORD>{c.reason}) << "one failure, posted once";
    EXPECT_FALSE(Authenticated());
  }
}

// Server verification: the root reference of pszServerCertHash and the server name by the
// match rule, or nothing at all with dwValidateServer 0.
TEST_F(KitMethods, ServerAcceptedOrRefusedByItsCertificateAndName) {
  struct Case {
    const char* name;
    DWORD validate;
    bool rootInStore, hash;
    std::u16string serverName;
    DWORD match;
    bool accepted;
  };
  const Case cases[] = {
      {"the exact name", 1, true, true, u"radius.kit.test", WYS_SERVER_NAME_EXACT, true},
      {"the name in other letter case", 1, true, true, u"RADIUS.Kit.Test", WYS_SERVER_NAME_EXACT, true},
      {"a sub-domain allowed", 1, true, true, u"KIT.test", WYS_SERVER_NAME_SUBDOMAINS, true},
      {"a sub-domain not allowed", 1, true, true, u"kit.test", WYS_SERVER_NAME_EXACT, false},
      {"another name", 1, true, true, u"other.kit.test", WYS_SERVER_NAME_SUBDOMAINS, false},
      {"no name configured", 1, true, true, u"", WYS_SERVER_NAME_EXACT, true},
      {"no certificate reference", 1, true, false, u"radius.kit.test", WYS_SERVER_NAME_EXACT, false},
      {"the root not in the store", 1, false, true, u"radius.kit.test", WYS_SERVER_NAME_EXACT, false},
      {"no validation, untrusted chain", 0, false, false, u"other.test", WYS_SERVER_NAME_EXACT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bring(Corp());
    if (c.rootInStore) AddRoot(pki().root);
    WYS_Profile p = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
    p.dwValidateServer = c.validate;
    p.dwServerNameMatch = c.match;
    SetText(p.pszServerName, c.serverName);
    if (c.hash) SetText(p.pszServerCertHash, HexThumbprint(pki().root));
    Connect(p, "CORP", 8, 3);
    if (c.accepted) {
      EXPECT_TRUE(WaitFor([&] { return Connected(); }, 5000)) << ::testing::PrintToString(Reasons());
    } else {
      ASSERT_TRUE(WaitFor([&] { return !Reasons().empty(); }));
      EXPECT_TRUE(SawStatus(AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED))
          << ::testing::PrintToString(Statuses());
      EXPECT_EQ(Reasons(), std::vector<DWORD>{CM_NOT_AUTH_OTHER_REASON});
    }
  }
}

// Without a credential cache, the global-credentials override answers the identity and
// password requests in place of the profile's.
TEST_F(KitMethods, TheOverrideAnswersWithoutACredentialCache) {
  WYS_Profile p = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  SetText(p.pszIdentity, u"nobody");
  SetText(p.pszUserPwd, u"nothing");
  SetCredentialOverride(u"alice", u"KOVANE", u"Secret-1");
  Run(p);
  const bool connected = WaitFor([&] { return Connected(); }, 5000);
  ClearCredentialOverride();
  EXPECT_TRUE(connected) << ::testing::PrintToString(Reasons());
}

// A password too long for the answer's field is not sent: no empty password reaches the
// server, the user is told why, and the exchange fails.
TEST_F(KitMethods, APasswordTooLongIsNotSent) {
  WYS_Profile p = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  SetText(p.pszUserPwd, std::u16string(30, u'\u20ac'));
  Run(p);
  ASSERT_TRUE(WaitFor([&] { return SawText(u"Password too long: not sent."); }));
  EXPECT_TRUE(WaitFor([&] { return !Reasons().empty(); }));
  EXPECT_FALSE(Authenticated());
  EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_NONE);
}

// The port opened by OpenKitPort is found under the adapter's name in other letter case;
// an adapter the kit does not list is given up after the wait; a new StartKitAuth starts the
// repeated-first-message count again.
TEST_F(KitMethods, PortOnTheBoundAdapter) {
  Bring(Corp(), u"PcCard\\TaLvEx1");
  EXPECT_NE(GetKitPort(nullptr)->PortHandle, 0u);
  KitPort* port = GetKitPort(nullptr);
  for (int i = 0; i < 4; ++i) KitPortTakeStatus(port, AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE);
  const WYS_Profile peap = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  service_->SetCurrent(peap);
  ASSERT_EQ(StartKitAuth(service_->ctx(), &peap), 0);
  EXPECT_EQ(port->FirstMessageCount, 0u);
  for (int i = 0; i < 4; ++i) KitPortTakeStatus(port, AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE);
  Step();
  EXPECT_TRUE(Reasons().empty());

  // An open and a WEP profile start nothing; a pass-phrase profile without a pass phrase
  // fails in the key derivation.
  WYS_Profile open = AliceProfile(WYS_AUTH_NONE);
  open.dwEncryption = WYS_ENCRYPTION_NONE;
  EXPECT_EQ(StartKitAuth(service_->ctx(), &open), 0);
  open.dwEncryption = WYS_ENCRYPTION_WEP104;
  EXPECT_EQ(StartKitAuth(service_->ctx(), &open), 0);

  // Re-opening stops and closes the open port first; another adapter is not found.
  SetText(service_->ctx()->AdapterName, u"PCCARD\\OTHER1");
  const DWORD result = kvtest::RunAdvancing([&] { return DWORD(OpenKitPort(service_->ctx())); }, 100);
  EXPECT_EQ(int(result), -1);
  EXPECT_EQ(GetKitPort(nullptr)->PortHandle, 0u);
}

}  // namespace
