// The glue's tables and its pending slot in the test's own process: the kit's value names,
// the reasons computed from states and statuses, the events and texts they post, the kit
// version test, the identity, password and server-name rules, the methods proposed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kit_glue_fixture.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/ackit_test.h"
#include "plat/sync.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/kit_parts.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_names.h"
#include "wysrv/kit_requests.h"

namespace {

using kitglue::AliceProfile;
using kitglue::Event;
using kitglue::GlueService;
using kitglue::SetText;

// ---- Names ---------------------------------------------------------------------------------------

TEST(KitNames, EachLookupAndItsDefault) {
  struct Case {
    LPCWSTR (*lookup)(DWORD);
    DWORD value;
    std::u16string text;
  };
  // Most lookups are asked for a value they know and for a neighbour they don't, so an off-by-one
  // at the end of a table shows. PortStateText has a hole as well: 1, 3, 6 and 8 are named, while
  // 2 inside the range and 9 past it both give the default, so a plain range check would not be
  // enough.
  const Case cases[] = {
      {PortStateText, 1, u"State: Stopped."},
      {PortStateText, 3, u"State: Connecting."},
      {PortStateText, 6, u"State: Re-Authenticating."},
      {PortStateText, 8, u"State: Authentication not required."},
      {PortStateText, 2, u"Unknown port state!!!"},
      {PortStateText, 9, u"Unknown port state!!!"},
      {PortLinkStateName, 2, u"UP"},
      {PortLinkStateName, 0, u"Unknown port link state!!!"},
      {PortAuthModeName, 8, u"11i_PSK"},
      {PortAuthModeName, 12, u"Unknown port auth mode!!!"},
      {AuthFailReasonName, 5, u"CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING"},
      {AuthFailReasonName, 6, u"Unknown auth fail reason!!!"},
      {EapMethodName, 43, u"EAP_FAST"},
      {EapMethodName, 26, u"EAP_MSCHAPv2"},
      {EapMethodName, 0xFFFFFFFFu, u"Unknown EAP Method?!"},
      {EapMethodName, 5, u"Unknown EAP Method?!"},
      {TtlsMethodName, 5, u"TTLS_EAP"},
      {TtlsMethodName, 6, u"Unknown TTLS tunnel method!!!"},
      {KitGlobalEventName, 1, u"AC_EVENT_PORT_CHANGE"},
      {KitGlobalEventName, 4, u"Unknown global event value!!!"},
      {ProvisionModeName, 2, u"AC_EAP_FAST_PROVISION_AUTHENTICATED"},
      {ProvisionModeName, 0, u"Unknown provisioning mode value!!!"},
      {PacTypeName, 2, u"AC_EAP_FAST_PAC_MACHINE_AUTHENTICATION"},
      {PacTypeName, 3, u"Unknown PAC type value!!!"},
      {KitRequestTypeName, 1, u"CANCELED"},
      {KitRequestTypeName, 18, u"EAP_FAST_PROVISION_MODES"},
      {KitRequestTypeName, 19, u"Unknown credential request type!!!"},
      {DeferredKindName, 0, u"NONE"},
      {DeferredKindName, 5, u"PASSWORD_CHANGE"},
      {DeferredKindName, 6, u"Unknown deferred request type!!!"},
      {ServiceEventName, 25, u"WYS_EVENT_CM_DISCONNECT_INVALIDATE_SESSION"},
      {ServiceEventName, 0, u"Unknown WYS event value!!!"},
      {CmStateName, 3, u"WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS"},
      {CmStateName, 7, u"Unknown CM state value!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Wrapping the result in a u16string compares the characters; comparing the two raw pointers
    // would compare addresses.
    EXPECT_EQ(std::u16string(c.lookup(c.value)), c.text);
  }
}

TEST(KitNames, StatusNamesArePaddedAndOnlyTheMicFailureKeepsItsPrefix) {
  // The two names differ in length but are filled with blanks to the same width: 40 characters
  // plus 7 blanks here, 36 plus 11 in the next, 47 in both.
  EXPECT_EQ(std::u16string(PortStatusName(302)), u"PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED       ");
  EXPECT_EQ(std::u16string(PortStatusName(714)), u"AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE           ");
  EXPECT_EQ(std::u16string(PortStatusName(205)), u"Unknown port status!?");
  int named = 0;
  for (DWORD s = 0; s < 1000; ++s) {
    const std::u16string name = PortStatusName(s);
    // The default text is not padded, so it has to be skipped before the width check below.
    if (name == u"Unknown port status!?") continue;
    ++named;
    SCOPED_TRACE(s);
    EXPECT_EQ(name.size(), WYS_PORT_STATUS_NAME_CHARS);
  }
  // The loop passes silently over a status that has no name, so a name dropped from the table
  // would go unnoticed without this exact count.
  EXPECT_EQ(named, 56);
}

// ---- Reasons, events and texts -------------------------------------------------------------------

TEST(KitReasons, FailedStateReasonByLastStatus) {
  struct Case {
    DWORD status, cmState, reason;
  };
  // Some statuses decide alone: 302 gives invalid credentials whatever the manager's state. 301
  // depends on that state: no failure while it waits for credentials, invalid credentials
  // otherwise. 203 and 204 are not failures, yet their neighbours 202 and 205 fall through to the
  // other reason, so these are single values and not a range. Status 0, meaning no status seen
  // yet, also gives the other reason.
  const Case cases[] = {
      {302, STATE_CONNECTED, CM_NOT_AUTH_INVALID_CREDENTIALS},
      {311, STATE_CONNECTED, CM_NOT_AUTH_INVALID_CREDENTIALS},
      {317, STATE_CONNECTED, CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING},
      {710, STATE_CONNECTED, CM_START_MIC_COUNTERMEASURES},
      {3, STATE_CONNECTED, CM_NO_AUTH_FAILURE},
      {100, STATE_CONNECTED, CM_NO_AUTH_FAILURE},
      {203, STATE_CONNECTED, CM_NO_AUTH_FAILURE},
      {204, STATE_CONNECTED, CM_NO_AUTH_FAILURE},
      {301, STATE_WAITING_FOR_CREDENTIALS, CM_NO_AUTH_FAILURE},
      {301, WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS, CM_NO_AUTH_FAILURE},
      {301, STATE_WAITING_FOR_AUTH, CM_NOT_AUTH_INVALID_CREDENTIALS},
      {301, STATE_CONNECTED, CM_NOT_AUTH_INVALID_CREDENTIALS},
      {0, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
      {101, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
      {202, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
      {205, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
      {306, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
      {318, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
      {711, STATE_CONNECTED, CM_NOT_AUTH_OTHER_REASON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status " << c.status << " cm state " << c.cmState);
    EXPECT_EQ(KitReasonForFailedState(c.status, c.cmState), c.reason);
  }
}

// Drives the glue without a real kit port: tests hand statuses and states to port_ directly and
// read back what reaches the service. The failure mark and the pending slot are reached by calls
// that take no port, so they outlive a fixture and tests that depend on them reset them first.
class KitEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is switched before the service is built, so waits made later in a test run on
    // virtual time.
    kvtest::UseClock(kvtest::ClockMode::Virtual);
    service_ = std::make_unique<GlueService>();
    // Any nonzero handle marks the port as open; with zero, DispatchCredentialRequest ignores what
    // it is given.
    port_.PortHandle = 1;
    port_.Context = service_->ctx();
  }
  // The service goes first, while device_ is still alive. port_.Context dangles from here on, so
  // nothing may use the port after this.
  void TearDown() override { service_.reset(); }

  // The (code, word) pairs of the events posted since the last call.
  std::vector<std::pair<DWORD, DWORD>> Posted() {
    std::vector<std::pair<DWORD, DWORD>> out;
    // Taking the events empties the service's list, which is why some tests call Posted() just to
    // discard what came so far. Order is kept, and the expected lists rely on it.
    for (const Event& e : service_->TakeEvents()) out.push_back({e.code, e.word});
    return out;
  }

  kvtest::TempDevice device_;
  std::unique_ptr<GlueService> service_;
  KitPort port_{};
};

using Posts = std::vector<std::pair<DWORD, DWORD>>;

// A status followed by the state it explains: the events and the state's text.
TEST_F(KitEvents, StateAfterStatusPostsItsEventReasonAndText) {
  struct Case {
    DWORD status, cmState, state;
    Posts events;
    std::u16string text;
  };
  // The state picks the event and the status picks the reason. State 7 after 302 posts reason 1,
  // but after 204 it posts nothing. State 8 is a failure too when 301 came before it, unless the
  // manager is waiting for credentials. States 2 and 11 have no name and post no event, yet their
  // default text is still sent.
  const Case cases[] = {
      {302, STATE_CONNECTED, 7, {{WYS_EVENT_NOT_AUTH, 1}}, u"State: Unauthenticated."},
      {204, STATE_CONNECTED, 7, {}, u"State: Unauthenticated."},
      {301, STATE_WAITING_FOR_CREDENTIALS, 8, {}, u"State: Authentication not required."},
      {301, WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS, 8, {}, u"State: Authentication not required."},
      {301, STATE_CONNECTED, 8, {{WYS_EVENT_NOT_AUTH, 1}}, u"State: Authentication not required."},
      {401, STATE_CONNECTED, 5, {{WYS_EVENT_AUTH, 0}}, u"State: Authenticated."},
      {200, STATE_CONNECTED, 3, {{WYS_EVENT_AUTH_STARTING, 0}}, u"State: Connecting."},
      {200, STATE_CONNECTED, 4, {{WYS_EVENT_AUTH_STARTING, 0}}, u"State: Authenticating."},
      {200, STATE_CONNECTED, 6, {{WYS_EVENT_AUTH_STARTING, 0}}, u"State: Re-Authenticating."},
      {2, STATE_CONNECTED, 1, {}, u"State: Stopped."},
      {2, STATE_CONNECTED, 2, {}, u"Unknown port state!!!"},
      {2, STATE_CONNECTED, 11, {}, u"Unknown port state!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status " << c.status << " state " << c.state);
    ResetKitPort();  // each case is an authentication of its own
    service_->ctx()->CmState = c.cmState;
    KitPortTakeStatus(&port_, c.status);
    // None of these statuses posts by itself; it is remembered in the port and gives the reason
    // when the state arrives.
    EXPECT_TRUE(Posted().empty());
    // Unlike the events, the texts are not drained between cases, so the new one is found by
    // comparing counts.
    const size_t before = service_->Texts().size();
    KitPortTakeState(&port_, c.state);
    EXPECT_EQ(Posted(), c.events);
    const auto texts = service_->Texts();
    // This has to be an ASSERT: back() on an empty list would be undefined behaviour.
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_EQ(texts.back(), c.text);
  }
}

TEST_F(KitEvents, StatusesThatFailAtOnce) {
  // The second number is the reason expected at once, with 0 standing for no event. 302 is in the
  // silent group although it is a failure: its event waits for the failed state, as the test above
  // shows.
  const std::pair<DWORD, DWORD> cases[] = {{402, 4}, {403, 4}, {713, 2}, {603, 2}, {604, 2},
                                           {401, 0}, {710, 0}, {714, 0}, {302, 0}};
  for (auto [status, reason] : cases) {
    SCOPED_TRACE(status);
    ResetKitPort();  // each case is an authentication of its own
    KitPortTakeStatus(&port_, status);
    const Posts expected = reason ? Posts{{WYS_EVENT_NOT_AUTH, reason}} : Posts{};
    EXPECT_EQ(Posted(), expected);
    // The status is stored even when its failure has already been posted, since a later state
    // still reads it.
    EXPECT_EQ(port_.LastStatus, status);
  }
  EXPECT_TRUE(service_->Texts().empty()) << "a status alone posts no text";
}

TEST_F(KitEvents, TheFifthRepeatedFirstMessageFails) {
  for (int i = 1; i <= 4; ++i) KitPortTakeStatus(&port_, AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE);
  EXPECT_TRUE(Posted().empty());
  // The count lives in the port, and four repeats are tolerated without an event; the next one
  // crosses the limit.
  EXPECT_EQ(port_.FirstMessageCount, 4u);
  KitPortTakeStatus(&port_, AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE);
  EXPECT_EQ(Posted(), (Posts{{WYS_EVENT_NOT_AUTH, CM_NOT_AUTH_OTHER_REASON}}));
  // Later ones are the same failure: posted once.
  KitPortTakeStatus(&port_, AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE);
  EXPECT_TRUE(Posted().empty()) << "the failure was posted already";
}

// One authentication posts one failure, whichever of its reports come: the kit's status and
// the failed state that follows it, a password retry the manager announced and the failed
// state after it. Warnings are not failures; a new authentication may fail again.
TEST_F(KitEvents, OneFailurePerAuthentication) {
  // RetryAnnounced stands for a call to KitNoteFailurePosted, and its value is a reason, not a
  // status or a state.
  enum Kind { Status, State, RetryAnnounced };
  struct Step {
    Kind kind;
    DWORD value;
  };
  struct Case {
    const char* name;
    DWORD cmState;
    std::vector<Step> steps;
    Posts posts;
  };
  const DWORD notAuth = WYS_EVENT_NOT_AUTH, starting = WYS_EVENT_AUTH_STARTING;
  // Worked through: of five 712s the fifth posts reason 2 and marks the failure, so the 713 and
  // state 7 after it add nothing. 402 posts reason 4 without setting the mark, so the 713 behind
  // it still posts 2. In the last case state 4 posts the start and clears the mark, which lets the
  // second 713 post again. An announced retry sets the mark without posting, so its case expects
  // no events.
  const Case cases[] = {
      {"handshake cut off by the link", STATE_WAITING_FOR_AUTH, {{Status, 713}, {State, 7}}, {{notAuth, 2}}},
      {"key refused", STATE_WAITING_FOR_AUTH, {{Status, 603}, {State, 7}}, {{notAuth, 2}}},
      {"WEP time-out", STATE_CONNECTED, {{Status, 604}, {State, 7}}, {{notAuth, 2}}},
      {"five first messages, then the link",
       STATE_WAITING_FOR_AUTH,
       {{Status, 712}, {Status, 712}, {Status, 712}, {Status, 712}, {Status, 712}, {Status, 713}, {State, 7}},
       {{notAuth, 2}}},
      {"password retry announced", STATE_WAITING_FOR_AUTH, {{RetryAnnounced, 1}, {Status, 301}, {State, 7}}, {}},
      {"credentials refused", STATE_WAITING_FOR_AUTH, {{Status, 302}, {State, 7}}, {{notAuth, 1}}},
      {"a clear-text warning, then the failure",
       STATE_WAITING_FOR_AUTH,
       {{Status, 402}, {Status, 713}, {State, 7}},
       {{notAuth, 4}, {notAuth, 2}}},
      {"failed, then a new authentication fails",
       STATE_WAITING_FOR_AUTH,
       {{Status, 713}, {State, 7}, {State, 4}, {Status, 713}, {State, 7}},
       {{notAuth, 2}, {starting, 0}, {notAuth, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the failure mark and the first-message count left by the case before; otherwise the
    // next case's failure would count as posted already.
    ResetKitPort();
    service_->ctx()->CmState = c.cmState;
    for (const Step& step : c.steps) {
      if (step.kind == Status)
        KitPortTakeStatus(&port_, step.value);
      else if (step.kind == State)
        KitPortTakeState(&port_, step.value);
      else
        KitNoteFailurePosted(step.value);
    }
    EXPECT_EQ(Posted(), c.posts);
  }
}

// The connection manager takes the failure once: its reason, then "told"; none before a
// failure and after a new start.
TEST_F(KitEvents, TheFailureIsTakenOnce) {
  ResetKitPort();
  // Zero means there is no failure to take. After one is taken the answer changes to the told
  // value rather than back to zero, so a caller can tell "already reported" from "nothing
  // happened".
  EXPECT_EQ(TakeKitFailure(service_->ctx(), FALSE), 0u);
  KitPortTakeStatus(&port_, AC_PORT_STATUS_RSN_DISCONNECT);
  EXPECT_EQ(TakeKitFailure(service_->ctx(), FALSE), DWORD(CM_NOT_AUTH_OTHER_REASON));
  EXPECT_EQ(TakeKitFailure(service_->ctx(), FALSE), WYS_KIT_FAILURE_TOLD);
  KitPortTakeState(&port_, AC_PORT_STATE_AUTHENTICATING);
  // The authenticating state begins a new attempt and wipes both the reason and the told mark.
  // ResetKitPort does the same further down.
  EXPECT_EQ(TakeKitFailure(service_->ctx(), FALSE), 0u);
  KitNoteFailurePosted(CM_NOT_AUTH_INVALID_CREDENTIALS);
  // A failure that was only noted, with no event from the glue, can be taken just like one the kit
  // reported.
  EXPECT_EQ(TakeKitFailure(service_->ctx(), FALSE), DWORD(CM_NOT_AUTH_INVALID_CREDENTIALS));
  ResetKitPort();
  EXPECT_EQ(TakeKitFailure(service_->ctx(), FALSE), 0u);
  Posted();
}

// ---- The pending slot ----------------------------------------------------------------------------

TEST_F(KitEvents, OneParkedRequestAtATimeAndCanceledByHandle) {
  // The slot is shared by the whole process, so a request left by an earlier test would make the
  // first deferral here fail as busy.
  ClearPendingRequest();
  AC_TOKEN_REQUEST first{0x41, AC_TOKEN_IDENTITY, 0, 1, 0, 0};
  AC_TOKEN_REQUEST second{0x82, AC_TOKEN_PASSWORD, 0, 1, 0, 0};
  // Kinds 1 to 5 can be parked. 0 and 6 lie just outside and are refused before the slot is
  // touched, which the successful deferral below confirms.
  EXPECT_EQ(DeferCredentialRequest(0, &port_, &first), AC_ERR_BAD_ARGUMENT);
  EXPECT_EQ(DeferCredentialRequest(6, &port_, &first), AC_ERR_BAD_ARGUMENT);
  ASSERT_EQ(DeferCredentialRequest(KIT_DEFERRED_8021X_ID, &port_, &first), AC_OK);
  EXPECT_EQ(Posted(), (Posts{{WYS_EVENT_DEFERRED_CRED_REQ, KIT_DEFERRED_8021X_ID}}));
  // The newcomer is refused and the parked request stays; no event goes out, so the manager is not
  // told of a request it could not find.
  EXPECT_EQ(DeferCredentialRequest(KIT_DEFERRED_PASSWORD, &port_, &second), AC_ERR_BUSY);
  EXPECT_TRUE(Posted().empty());
  DWORD handle = 0;
  ASSERT_EQ(PeekPendingRequest(&handle), AC_OK);
  EXPECT_EQ(handle, 0x41u);

  // A CANCELED of another request leaves the slot alone; of the parked one empties it.
  AC_TOKEN_REQUEST cancelOther{0x82, AC_TOKEN_CANCELED, 0, 1, 0, 0};
  DispatchCredentialRequest(&port_, &cancelOther);
  EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_8021X_ID);
  AC_TOKEN_REQUEST cancelParked{0x41, AC_TOKEN_CANCELED, 0, 1, 0, 0};
  DispatchCredentialRequest(&port_, &cancelParked);
  EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_NONE);
  EXPECT_EQ(PeekPendingRequest(&handle), AC_ERR_NO_ITEM);
  EXPECT_EQ(DropPendingRequest(), AC_ERR_NO_ITEM);

  // Without an open port nothing is dispatched.
  ASSERT_EQ(DeferCredentialRequest(KIT_DEFERRED_PASSWORD, &port_, &second), AC_OK);
  // A copy with its handle zeroed plays the closed port. The cancel names the parked request 0x82,
  // so it would empty the slot if it were dispatched; the slot still being full proves that it was
  // not.
  KitPort closed = port_;
  closed.PortHandle = 0;
  AC_TOKEN_REQUEST cancelSecond{0x82, AC_TOKEN_CANCELED, 0, 1, 0, 0};
  DispatchCredentialRequest(&closed, &cancelSecond);
  EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_PASSWORD);
  EXPECT_EQ(DropPendingRequest(), AC_OK);
}

// A request belongs to the authentication the kit runs when its token callback comes. The
// callback of one the kit asked for before the stop may come only after it (it was under way
// when the connection manager stopped the authentication): that request is the stopped
// authentication's, released by the kit with the stop, and is not dispatched; the requests
// after the kit has reported the next start are, so the next identity is parked.
TEST_F(KitEvents, ARequestPostedAfterTheStopIsNotTheNextAuthenticationsOne) {
  InitPendingRequest();
  // The service's own port is needed here, not port_: StopKitAuth and StartKitAuth get just the
  // context and find the port through it.
  KitPort* port = GetKitPort(service_->ctx());
  port->PortHandle = 7;  // no kit port behind it: the kit refuses the glue's calls, which is not looked at
  port->Context = service_->ctx();
  const AC_TOKEN_REQUEST first{0x41, AC_TOKEN_IDENTITY, 0, 7, 0, 0};
  const AC_TOKEN_REQUEST late{0x82, AC_TOKEN_IDENTITY, 0, 7, 0, 0};
  const AC_TOKEN_REQUEST next{0xC3, AC_TOKEN_IDENTITY, 0, 7, 0, 0};
  DWORD parked = 0;

  // A running authentication's request is parked.
  KitPortTakeStatus(port, AC_PORT_STATUS_STARTED);
  AegisTokenCallback(port, &first);
  Posted();
  ASSERT_EQ(PeekPendingRequest(&parked), AC_OK);
  EXPECT_EQ(parked, first.handle);

  // The stop, then the callback that was under way, then the next start.
  ASSERT_EQ(StopKitAuth(service_->ctx()), 0);
  EXPECT_EQ(PendingRequestKind(), KIT_DEFERRED_NONE);
  // This arrives between the stop and the next reported start, which is what marks it as belonging
  // to the stopped authentication.
  AegisTokenCallback(port, &late);
  const WYS_Profile peap = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  StartKitAuth(service_->ctx(), &peap);  // no kit port: the kit's start is played below
  KitPortTakeStatus(port, AC_PORT_STATUS_STARTED);
  AegisTokenCallback(port, &next);

  // The connection manager takes both in order: the late one is dropped, the next one parked.
  EXPECT_EQ(Posted(), (Posts{{WYS_EVENT_CRED_CALLBACK_REQ, 7},
                             {WYS_EVENT_CRED_CALLBACK_REQ, 7},
                             {WYS_EVENT_DEFERRED_CRED_REQ, KIT_DEFERRED_8021X_ID}}));
  // The event list above shows the difference: both callbacks post the callback event with port
  // handle 7, but only the second is followed by a deferred request.
  ASSERT_EQ(PeekPendingRequest(&parked), AC_OK);
  EXPECT_EQ(parked, next.handle) << "the stopped authentication's request holds the slot";

  // A stop with nothing under way: the next start's requests are parked as before.
  ASSERT_EQ(StopKitAuth(service_->ctx()), 0);
  KitPortTakeStatus(port, AC_PORT_STATUS_STARTED);
  AegisTokenCallback(port, &first);
  Posted();
  ASSERT_EQ(PeekPendingRequest(&parked), AC_OK);
  EXPECT_EQ(parked, first.handle);
  // Slot and port state are cleared so that the parked request does not leak into later tests.
  InitPendingRequest();
  ResetKitPort();
}

// ---- The kit's start -----------------------------------------------------------------------------

TEST_F(KitEvents, KitVersionsRefusedAndAccepted) {
  struct Case {
    DWORD major, minor;
    int result;
  };
  // Major and minor are tested separately: the major must be at least 4 and the minor at least 1.
  // 5.0 is refused although it is newer than 4.1, so comparing the version as one number would be
  // wrong.
  const Case cases[] = {{4, 0, -1}, {5, 0, -1}, {3, 9, -1}, {4, 1, 0}, {5, 1, 0}, {4, 7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.major << "." << c.minor);
    plat::kit::test::SetVersion(AC_VERSION{c.major, c.minor, 1, 0, 0, 0});
    EXPECT_EQ(StartSupplicantKit(), c.result);
    AC_NETWORK_INFO info{};
    // A refused kit is shut down again; an accepted one has its modules enabled.
    EXPECT_EQ(acGetNetworkInfo(&info), c.result == 0 ? AC_OK : AC_ERR_NOT_INITIALIZED);
    if (c.result == 0) {
      EXPECT_EQ(info.modules, 0x7FFu);
    }
    // Also runs after a refused start, where the kit is already down, so a second shutdown has to
    // be harmless.
    ShutdownSupplicantKit();
  }
  plat::kit::test::ResetVersion();
  // One injected failure is used up by the first start, so the second shows that a failed start
  // leaves nothing behind that blocks a retry.
  plat::kit::test::FailStart(1);
  EXPECT_EQ(StartSupplicantKit(), -1);
  EXPECT_EQ(StartSupplicantKit(), 0);
  ShutdownSupplicantKit();
}

// The connection manager starts the kit through the parts table: ten attempts 500 ms apart,
// then "Failed to init Aegis, ret=-1." and the manager runs on without the kit.
TEST_F(KitEvents, TheConnectionManagerTriesTheKitTenTimes) {
  WysCmParts parts{};
  WysKitFillCmParts(&parts);
  WysSetCmParts(&parts);
  // Ten failures for the manager's attempts and one spare. The spare is checked at the end: had
  // the manager tried eleven times it would be gone, and with nine tries two would be left.
  plat::kit::test::FailStart(11);
  std::thread manager([&] { ConnectionManagerLoop(service_->ctx()); });
  const bool reported = kvtest::WaitUntil([&] {
    for (const auto& t : service_->Texts())
      if (t == u"Failed to init Aegis, ret=-1.") return true;
    return false;
  });
  // The manager is stopped and joined before the result is checked, whether or not the text came.
  // Leaving the test with the thread still joinable would end the process.
  SetEvent(service_->ctx()->StopEvent);
  manager.join();
  // Comes after the join because parts is a local that the loop may still be using until then.
  WysSetCmParts(nullptr);
  EXPECT_TRUE(reported);
  EXPECT_EQ(StartSupplicantKit(), -1) << "one injected failure is left: exactly ten attempts were made";
  EXPECT_EQ(StartSupplicantKit(), 0);
  ShutdownSupplicantKit();
}

TEST_F(KitEvents, NoPortNoAuthentication) {
  const WYS_Profile peap = AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
  EXPECT_EQ(StartKitAuth(service_->ctx(), &peap), -1);
  EXPECT_EQ(StopKitAuth(service_->ctx()), -1);
  EXPECT_EQ(StopKitAuth(nullptr), -1);
  EXPECT_EQ(CloseKitPort(nullptr), -1);
  // Closing a port that was not opened succeeds, as there is nothing to undo, while starting or
  // stopping without one is an error. A null context is refused by the calls tried here.
  EXPECT_EQ(CloseKitPort(service_->ctx()), 0);
  EXPECT_EQ(OpenKitPort(nullptr), -1);
}

// ---- Identities, passwords, server names, methods ------------------------------------------------

TEST(KitTexts, OuterAndInnerIdentities) {
  struct Case {
    std::u16string user8021x, domain8021x, identity, domain;
    std::string outer, inner;
    int outerResult = AC_OK;
  };
  // The outer identity uses the 802.1x user, plus "@" and its domain if there is one. Without that
  // user its domain is ignored and the inner identity stands in: an empty user with
  // "outer.example" gives "alice@KOVANE". An empty identity is an error even when a domain is set,
  // so a bare "@KOVANE" is not sent.
  const Case cases[] = {
      {u"anonymous", u"", u"alice", u"KOVANE", "anonymous", "alice@KOVANE"},
      {u"anonymous", u"outer.example", u"alice", u"KOVANE", "anonymous@outer.example", "alice@KOVANE"},
      {u"", u"outer.example", u"alice", u"KOVANE", "alice@KOVANE", "alice@KOVANE"},
      {u"", u"", u"alice", u"", "alice", "alice"},
      {u"", u"", u"", u"KOVANE", "", "", AC_ERR_NO_ITEM},
      {u"", u"", u"J\u00fcrgen", u"\u00e9quipe", "J\xc3\xbcrgen@\xc3\xa9quipe", "J\xc3\xbcrgen@\xc3\xa9quipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outer);
    WYS_Profile p{};
    SetText(p.psz802_1xUserIdentity, c.user8021x);
    SetText(p.psz802_1xDomain, c.domain8021x);
    SetText(p.pszIdentity, c.identity);
    SetText(p.pszDomain, c.domain);
    std::string outer, inner;
    EXPECT_EQ(KitOuterIdentity(p, &outer), c.outerResult);
    EXPECT_EQ(outer, c.outer);
    // One expected result serves both calls because the only failing row has neither an outer user
    // nor an identity; a row with just an outer user would need two.
    EXPECT_EQ(KitInnerIdentity(p, &inner), c.outerResult);
    EXPECT_EQ(inner, c.inner);
  }
  // Identities are converted whole however many bytes their UTF-8 form takes.
  WYS_Profile p{};
  SetText(p.pszIdentity, std::u16string(63, u'\u20ac'));
  SetText(p.pszDomain, std::u16string(63, u'\u00e9'));
  std::string inner;
  ASSERT_EQ(KitInnerIdentity(p, &inner), AC_OK);
  // 63 euro signs at 3 bytes, the "@", and 63 accented letters at 2 bytes make 189 + 1 + 126 = 316
  // bytes.
  EXPECT_EQ(inner.size(), 63u * 3 + 1 + 63u * 2);
}

TEST(KitTexts, PasswordsLongerThanTheFieldAreRefused) {
  struct Case {
    std::u16string password;
    int result;
    size_t bytes;
  };
  // The limit is 63 bytes of UTF-8, not 63 characters: 21 euro signs take exactly 63 bytes and
  // pass, 22 take 66 and fail, and 32 two-byte letters take 64, one too many. An over-long
  // password is refused whole, since a shortened one would simply be a wrong password. An empty
  // one is allowed.
  const Case cases[] = {
      {std::u16string(63, u'x'), AC_OK, 63},
      {std::u16string(21, u'\u20ac'), AC_OK, 63},
      {std::u16string(22, u'\u20ac'), AC_ERR_BUFFER_TOO_SMALL, 0},
      {std::u16string(32, u'\u00e9'), AC_ERR_BUFFER_TOO_SMALL, 0},
      {u"", AC_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.size());
    WYS_Profile p{};
    SetText(p.pszUserPwd, c.password);
    // Filled beforehand so that the size check also proves the output is cleared on refusal, not
    // left with its old 9 bytes.
    std::string out = "left over";
    EXPECT_EQ(KitPassword(p, &out), c.result);
    EXPECT_EQ(out.size(), c.bytes);
  }
}

TEST(KitTexts, ServerNameMatchRules) {
  struct Case {
    const char* certificate;
    const char* wanted;
    DWORD match;
    bool passes;
  };
  // Letter case is ignored. The subdomain rule accepts an equal name, or one ending in "." plus
  // the wanted name with something before that dot. So "radius.kit.test" passes for "kit.test",
  // "radiuskit.test" fails for lack of the dot, and ".kit.test" fails because nothing precedes it.
  // The wanted name must be at the end, which rules out "kit.test.evil".
  const Case cases[] = {
      {"radius.kit.test", "radius.kit.test", WYS_SERVER_NAME_EXACT, true},
      {"RADIUS.Kit.Test", "radius.kit.test", WYS_SERVER_NAME_EXACT, true},
      {"RADIUS.Kit.Test", "radius.kit.test", WYS_SERVER_NAME_SUBDOMAINS, true},
      {"radius.kit.test", "kit.test", WYS_SERVER_NAME_SUBDOMAINS, true},
      {"radius.KIT.test", "kit.TEST", WYS_SERVER_NAME_SUBDOMAINS, true},
      {"radius.kit.test", "kit.test", WYS_SERVER_NAME_EXACT, false},
      {"radius.kit.test", "kit.test", 0, false},
      {"radiuskit.test", "kit.test", WYS_SERVER_NAME_SUBDOMAINS, false},
      {".kit.test", "kit.test", WYS_SERVER_NAME_SUBDOMAINS, false},
      {"kit.test.evil", "kit.test", WYS_SERVER_NAME_SUBDOMAINS, false},
      {"other.test", "kit.test", WYS_SERVER_NAME_SUBDOMAINS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.certificate << " / " << c.wanted << " / " << c.match);
    EXPECT_EQ(KitServerNameMatches(c.certificate, c.wanted, c.match), c.passes);
  }
}

TEST(KitTexts, MethodsProposedPerProfile) {
  struct Case {
    DWORD authentication, inner, position, method;
  };
  // Position 0 asks for the outer method and position 1 for the inner; 0 as the answer means
  // nothing to propose. The inner value is filtered by the outer method: PEAP takes 13 but not 4,
  // and EAP-FAST takes 6 but not 3. TTLS translates instead of copying: its inner 5 becomes EAP
  // method 4, while 3 is not an EAP method and gives 0. LEAP ignores an inner value.
  const Case cases[] = {
      {WYS_AUTH_EAP_TLS, 0, 0, 13},  {WYS_AUTH_PEAP, 26, 0, 25},   {WYS_AUTH_LEAP, 0, 0, 17},
      {WYS_AUTH_EAP_TTLS, 3, 0, 21}, {WYS_AUTH_EAP_GTC, 0, 0, 6},  {WYS_AUTH_EAP_FAST, 26, 0, 43},
      {WYS_AUTH_NONE, 0, 0, 0},      {WYS_AUTH_RESERVED, 0, 0, 0}, {9, 0, 0, 0},
      {WYS_AUTH_PEAP, 26, 1, 26},    {WYS_AUTH_PEAP, 6, 1, 6},     {WYS_AUTH_PEAP, 13, 1, 13},
      {WYS_AUTH_PEAP, 4, 1, 0},      {WYS_AUTH_EAP_FAST, 6, 1, 6}, {WYS_AUTH_EAP_FAST, 3, 1, 0},
      {WYS_AUTH_EAP_TTLS, 5, 1, 4},  {WYS_AUTH_EAP_TTLS, 3, 1, 0}, {WYS_AUTH_LEAP, 26, 1, 0},
      {WYS_AUTH_PEAP, 26, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.authentication << "/" << c.inner << " at " << c.position);
    WYS_Profile p{};
    p.dwAuthentication = c.authentication;
    p.dwInnerMethod = c.inner;
    EXPECT_EQ(KitEapMethodFor(p, c.position), c.method);
  }
}

TEST(KitTexts, CertificateReferencesNeedAThumbprint) {
  kvtest::TempDevice device;
  // Starts non-empty so that the checks show the output is cleared on failure.
  std::string reference = "stale";
  EXPECT_EQ(KitCertificateReference(u"", KIT_CERT_STORE_ROOT, &reference), AC_ERR_NO_ITEM);
  EXPECT_TRUE(reference.empty());
  // Text that is not hexadecimal gets a different error from an empty thumbprint or one that is
  // well formed but not found, so callers can tell a bad setting from a missing certificate.
  EXPECT_EQ(KitCertificateReference(u"zz11", KIT_CERT_STORE_ROOT, &reference), AC_ERR_FAILURE);
  // A thumbprint the store does not hold.
  EXPECT_EQ(KitCertificateReference(u"00112233445566778899AABBCCDDEEFF00112233", KIT_CERT_STORE_ROOT, &reference),
            AC_ERR_NO_ITEM);
  EXPECT_TRUE(reference.empty());
}

}  // namespace
