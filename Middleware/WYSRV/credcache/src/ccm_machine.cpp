// The credential cache's state machine: the pre-handling of each message, the state table's
// actions, applying and checking credential records, the profile start and the credentials
// it hands to the connection manager.
#include <cstring>

#include "ccm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "wys/login_message.h"
#include "wys/profile_store.h"
#include "wys/service_codes.h"
#include "wysrv/credential_cache.h"
#include "wysrv/credential_override.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace {

CredentialCacheState g_state{};
std::mutex g_cacheLock;

// The record received with the message being handled; wiped once it is handled.
WYS_Credentials g_record{};

using namespace ccm;

// ---- Posting to the connection manager -------------------------------------------------------

void Post(DWORD code, const void* data = nullptr, DWORD length = 0) {
  PostServiceMessage(g_state.ctx, WYS_QUEUE_CM, code, length, data);
}

// Events whose data is a GUID text in its 80-byte field.
void PostGuid(DWORD code, LPCWSTR guid) {
  WCHAR field[WYS_GUID_TEXT_LEN];
  CopyText(field, WYS_GUID_TEXT_LEN, guid);
  Post(code, field, sizeof field);
}

LPCWSTR ProfileGuid() { return g_state.hasProfile ? g_state.profile.pszProfileID : u""; }

bool HasCredentialsFor(LPCWSTR guid) { return CcmHasCachedCredentials(guid) != FALSE; }

bool TokenProfile() { return g_state.hasProfile && wys::ProfileUsesTokenPassword(&g_state.profile); }

// The source of the profile copy's credentials.
DWORD CredentialSource() {
  if (IsCredentialOverrideActive()) return CRED_SOURCE_OVERRIDE;
  if (HasCredentialsFor(ProfileGuid())) return CRED_SOURCE_CACHE;
  return g_state.hasProfile && (g_state.profile.dwFlags & WYS_PROFILE_FLAG_PROMPT) ? CRED_SOURCE_PROMPT
                                                                                   : CRED_SOURCE_PROFILE;
}

// Posts WYS_EVENT_GOT_CREDENTIALS with the profile copy's GUID and the texts of the source.
void PostCredentials(DWORD source) {
  if (source == CRED_SOURCE_PROMPT) return;
  WYS_Credentials c{};
  CopyText(c.szProfileKey, WYS_GUID_TEXT_LEN, ProfileGuid());
  if (source == CRED_SOURCE_CACHE) {
    GetCachedCredentials(c.szProfileKey, c.szUserName, c.szPassword, c.szDomain);
  } else if (source == CRED_SOURCE_PROFILE) {
    if (g_state.hasProfile) {
      CopyText(c.szUserName, WYS_CREDENTIAL_UNITS, g_state.profile.pszIdentity);
      CopyText(c.szPassword, WYS_CREDENTIAL_UNITS, g_state.profile.pszUserPwd);
      CopyText(c.szDomain, WYS_CREDENTIAL_UNITS, g_state.profile.pszDomain);
    }
  } else {
    WYS_CredentialOverride o{};
    if (CopyCredentialOverride(&o)) {
      CopyText(c.szUserName, WYS_CREDENTIAL_UNITS, o.szUserName);
      CopyText(c.szPassword, WYS_CREDENTIAL_UNITS, o.szPassword);
      CopyText(c.szDomain, WYS_CREDENTIAL_UNITS, o.szDomain);
    }
    WipeCredentialOverride(&o);
  }
  Post(WYS_EVENT_GOT_CREDENTIALS, &c, sizeof c);
  kvcrypto::SecureWipe(&c, sizeof c);
}

// Posts the texts the user just entered for the profile copy.
void PostEntered(const WYS_Credentials& r) {
  WYS_Credentials c{};
  CopyText(c.szProfileKey, WYS_GUID_TEXT_LEN, ProfileGuid());
  CopyText(c.szUserName, WYS_CREDENTIAL_UNITS, r.szUserName);
  CopyText(c.szPassword, WYS_CREDENTIAL_UNITS, r.szPassword);
  CopyText(c.szDomain, WYS_CREDENTIAL_UNITS, r.szDomain);
  Post(WYS_EVENT_GOT_CREDENTIALS, &c, sizeof c);
  kvcrypto::SecureWipe(&c, sizeof c);
}

void ForgetProfile() {
  kvcrypto::SecureWipe(&g_state.profile, sizeof g_state.profile);
  g_state.hasProfile = FALSE;
}

void ForgetGuid() { std::memset(g_state.connectedGuid, 0, sizeof g_state.connectedGuid); }

void LogOn(const WYS_Credentials& r) {
  bool loggedOffOther = false;
  TableLogOn(r.szDeviceUser, &loggedOffOther);
  if (loggedOffOther) Post(WYS_EVENT_LOGOFF);
}

void LogOff() {
  TableLogOff();
  Post(WYS_EVENT_LOGOFF);
}

void Refused(LPCWSTR what, LPCWSTR why) {
  WCHAR line[160];
  swprintf(line, sizeof line / sizeof line[0], u"WYSRV:: Credential Cache Manager : %s %s, ignored\r\n", what, why);
  OutputDebugStringW(line);
}

constexpr WCHAR kNotAskedFor[] = u"for a profile the open prompt does not ask for";

// States that apply a record: while a prompt is open, an answer must name a profile that
// prompt asks for (one naming another profile answers a prompt that was replaced since);
// without an open prompt any record is looked at.
bool TakenWhilePromptOpen(LPCWSTR key, LPCWSTR what) {
  if (!g_state.promptOpen || PromptAccepts(key)) return true;
  Refused(what, kNotAskedFor);
  return false;
}

// A cancel of the open logon prompt: the dialog sends the logon prompt's cancel as an empty
// record (it asks no confirmation, so it fills nothing in), so a cancel without a profile
// answers that prompt. Connect and verify prompts ask first and send their profile's key.
bool CancelsLogonPrompt(LPCWSTR key) {
  return g_state.promptOpen && g_state.promptKind == CCM_PROMPT_LOGON && IsEmpty(key);
}

// The login dialog may be gone while the prompt is still open here (the login service ended
// with it, or could not make it): a show asked for while a prompt is open writes that prompt
// again. A dialog that is still up only comes forward with its fields written anew.
void WriteOpenPromptAgain() {
  if (g_state.promptKind >= CCM_PROMPT_CONNECT && g_state.promptKind <= CCM_PROMPT_LOGON)
    ShowLoginPrompt(g_state.promptKind);
}

// The login service shows no dialog (it says so when it starts): the open prompt is owed to
// it, a close first, then the prompt, as soon as the queue has room for both.
void DialogGone() {
  if (!g_state.promptOpen) return;
  OutputDebugStringW(u"WYSRV:: Credential Cache Manager : the login service shows no dialog, the open prompt is owed\r\n");
  g_state.reopenOwed = TRUE;
  ReopenIfDueLocked();
}

// A profile stored or deleted through the API closes the open prompt. In state 4 that was the
// connect prompt, and the connection manager waits for its answer (a connect asked for
// meanwhile is parked behind it). No answer comes now, so the manager is told to drop the
// link it made for the profile the prompt asked for (by its GUID: a manager that has moved on
// to another profile meanwhile ignores it). It then runs the parked connect, or joins again
// and the prompt comes anew for the profile as it is stored now. -> 1.
DWORD ConnectPromptWithdrawn() {
  OutputDebugStringW(u"WYSRV:: Credential Cache Manager : the connect prompt was closed, its connect is dropped\r\n");
  PostGuid(WYS_EVENT_CM_DISCONNECT_PROFILE, g_state.connectedGuid);
  return CCM_STATE_NOT_AUTHENTICATED;
}

// ---- The profile start -----------------------------------------------------------------------

DWORD ConnectProfile() {
  g_state.wrongCount = 0;
  g_state.resumeCheck = 0;
  DWORD next = CCM_STATE_NOT_AUTHENTICATED;
  if (g_state.hasProfile) {
    const WYS_Profile& p = g_state.profile;
    if (TableUserLoggedOn()) TableTakeEntry(p.pszProfileID);
    if (wys::ProfileUses8021x(&p)) {
      const bool fresh = SameGuid(p.pszProfileID, g_state.freshGuid);
      const bool cached = HasCredentialsFor(p.pszProfileID);
      const bool token = TokenProfile();
      DWORD s;
      if ((p.dwCacheOpts & WYS_CACHE_PROMPT_CONNECT) && !fresh && cached) {
        s = CRED_SOURCE_PROMPT;
      } else {
        s = CredentialSource();
        if (s == CRED_SOURCE_PROFILE && token) s = CRED_SOURCE_PROMPT;
      }
      if (s == CRED_SOURCE_PROMPT) {
        ShowLoginPrompt(CCM_PROMPT_CONNECT);
        next = CCM_STATE_NA_WAITING_FOR_CREDENTIALS;
      } else {
        PostCredentials(s);
        next = token && !(p.dwCacheOpts & WYS_CACHE_PROMPT_CONNECT) && !fresh && cached
                   ? CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST
                   : CCM_STATE_WAITING_FOR_AUTHENTICATION;
      }
    }
  }
  CopyText(g_state.connectedGuid, WYS_GUID_TEXT_LEN, g_state.hasProfile ? g_state.profile.pszProfileID : nullptr);
  std::memset(g_state.freshGuid, 0, sizeof g_state.freshGuid);
  return next;
}

// ---- Credential records ------------------------------------------------------------------------

// Event 6 in states 1, 2, 3, 5, 7 and 8. The state stays.
void ApplyCredentialsRecord(WYS_Credentials& r) {
  CopyText(r.szDeviceUser, WYS_CREDENTIAL_UNITS, CCM_CURRENT_USER);
  switch (r.dwAction) {
    case WYS_CRED_SUBMIT: {
      // Taken for any stored profile (a program may log the user on to a profile nobody is
      // asked about), except as a stale answer while another prompt is open.
      if (!TakenWhilePromptOpen(r.szProfileKey, u"credentials")) return;
      WYS_Profile p{};
      wys::ProfileStore* store = ServiceProfileStore();
      if (!store || !store->CopyProfileByGuid(r.szProfileKey, &p)) {
        kvcrypto::SecureWipe(&p, sizeof p);
        return Refused(u"credentials", u"for a profile that is not stored");
      }
      g_state.promptOpen = 0;
      LogOn(r);
      TableTakeEntry(p.pszProfileID);
      if (wys::ProfileUses8021x(&p)) {
        TableStore(p.pszProfileID, r.szUserName, r.szPassword, r.szDomain);
        Post(WYS_EVENT_LOGON);
        CopyText(g_state.freshGuid, WYS_GUID_TEXT_LEN, p.pszProfileID);
      }
      PostGuid(WYS_EVENT_CM_CONNECT, p.pszProfileID);
      kvcrypto::SecureWipe(&p, sizeof p);
      return;
    }
    case WYS_CRED_LOGOFF:
    case WYS_CRED_SWITCH_USER:
      g_state.promptOpen = 0;
      LogOff();
      CancelCacheTimer();
      Post(WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE);
      if (r.dwAction == WYS_CRED_SWITCH_USER) ShowLoginPrompt(CCM_PROMPT_LOGON);
      return;
    case WYS_CRED_CANCEL:
      // The logon prompt asks no confirmation and its cancel names no profile: an empty key
      // answers it. A cancel that names a profile must name one the open prompt lists.
      if (!CancelsLogonPrompt(r.szProfileKey) && !TakenWhilePromptOpen(r.szProfileKey, u"cancel")) return;
      g_state.promptOpen = 0;
      return;
    case WYS_CRED_SHOW_LOGIN:
      if (!g_state.promptOpen)
        ShowLoginPrompt(CCM_PROMPT_LOGON);
      else
        WriteOpenPromptAgain();
      return;
    case WYS_CRED_PROFILE_CHANGED:
      RefreshCredentialFields(r);
      return;
    case WYS_CRED_NO_DIALOG:
      DialogGone();
      return;
    default:
      return;
  }
}

// Event 6 in states 4 and 6: the answer to the connect or verify prompt. Only an answer to
// the prompt that is open counts: one that comes after its prompt was closed or replaced is
// stale.
DWORD CheckPromptedCredentials(WYS_Credentials& r, DWORD state) {
  CopyText(r.szDeviceUser, WYS_CREDENTIAL_UNITS, CCM_CURRENT_USER);
  const bool sameUser = TableUserLoggedOn() && SameGuid(ProfileGuid(), r.szProfileKey) && TableIsUser(r.szDeviceUser);
  switch (r.dwAction) {
    case WYS_CRED_SUBMIT:
      if (!PromptAccepts(r.szProfileKey)) {
        Refused(u"credentials", kNotAskedFor);
        return state;
      }
      g_state.promptOpen = 0;
      if (state == CCM_STATE_NA_WAITING_FOR_CREDENTIALS) {
        if (!SameGuid(r.szProfileKey, g_state.connectedGuid)) return state;
        LogOn(r);
        TableTakeEntry(ProfileGuid());
        Post(WYS_EVENT_LOGON);
        TableStore(ProfileGuid(), r.szUserName, r.szPassword, r.szDomain);
        PostEntered(r);
        return CCM_STATE_WAITING_FOR_AUTHENTICATION;
      }
      if (!sameUser) return state;
      {
        WCHAR user[WYS_CREDENTIAL_UNITS], password[WYS_CREDENTIAL_UNITS], domain[WYS_CREDENTIAL_UNITS];
        if (!GetCachedCredentials(ProfileGuid(), user, password, domain)) return CCM_STATE_NOT_AUTHENTICATED;
        const bool match = SameText(user, r.szUserName, WYS_CREDENTIAL_UNITS) &&
                           SameText(password, r.szPassword, WYS_CREDENTIAL_UNITS);
        kvcrypto::SecureWipe(user, sizeof user);
        kvcrypto::SecureWipe(password, sizeof password);
        kvcrypto::SecureWipe(domain, sizeof domain);
        if (match) {
          g_state.wrongCount = 0;
          ArmCacheTimer();
          return CCM_STATE_AUTHENTICATED;
        }
      }
      if (++g_state.wrongCount < 3) {
        ShowLoginPrompt(CCM_PROMPT_VERIFY);
        return CCM_STATE_AUTHENTICATED_WFC;
      }
      TableDropEntry(ProfileGuid());
      Post(WYS_EVENT_CM_DISCONNECT_INVALIDATE_SESSION);
      return CCM_STATE_NOT_AUTHENTICATED;
    case WYS_CRED_LOGOFF:
    case WYS_CRED_SWITCH_USER:
      g_state.promptOpen = 0;
      LogOff();
      Post(WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE);
      if (r.dwAction == WYS_CRED_SWITCH_USER) {
        CancelCacheTimer();
        ForgetProfile();
        ShowLoginPrompt(CCM_PROMPT_LOGON);
      }
      return CCM_STATE_NOT_AUTHENTICATED;
    case WYS_CRED_CANCEL:
      if (!PromptAccepts(r.szProfileKey)) {
        Refused(u"cancel", kNotAskedFor);
        return state;
      }
      g_state.promptOpen = 0;
      if (state == CCM_STATE_AUTHENTICATED_WFC && sameUser) TableDropEntry(ProfileGuid());
      PostGuid(WYS_EVENT_CANCEL, ProfileGuid());
      PostGuid(WYS_EVENT_CM_DISCONNECT_PROFILE, r.szProfileKey);
      return CCM_STATE_NOT_AUTHENTICATED;
    case WYS_CRED_SHOW_LOGIN:
      // The connect or verify prompt the state waits on, shown again.
      if (g_state.promptOpen) WriteOpenPromptAgain();
      return state;
    case WYS_CRED_NO_DIALOG:
      DialogGone();
      return state;
    default:
      return state;
  }
}

// ---- The lettered actions ----------------------------------------------------------------------

// The verify-on-resume rule.
bool VerifyOnResume() {
  return TableUserLoggedOn() && g_state.hasProfile && (g_state.profile.dwCacheOpts & WYS_CACHE_PROMPT_RESUME) &&
         HasCredentialsFor(ProfileGuid());
}

DWORD Retry() {  // (a)
  if (IsCredentialOverrideActive()) {
    PostCredentials(CRED_SOURCE_OVERRIDE);
    return CCM_STATE_WAITING_FOR_AUTHENTICATION;
  }
  if (!HasCredentialsFor(ProfileGuid()) && g_state.hasProfile && !(g_state.profile.dwFlags & WYS_PROFILE_FLAG_PROMPT) &&
      !TokenProfile()) {
    PostCredentials(CRED_SOURCE_PROFILE);
    return CCM_STATE_WAITING_FOR_AUTHENTICATION;
  }
  ShowLoginPrompt(CCM_PROMPT_CONNECT);
  return CCM_STATE_NA_WAITING_FOR_CREDENTIALS;
}

void Resume() {  // (b)
  if (VerifyOnResume()) {
    CancelCacheTimer();
  } else if (g_state.timerArmed) {
    CancelCacheTimer();
    g_state.resumeCheck = 1;
  }
}

DWORD Expiry() {  // (c)
  g_state.timerArmed = 0;
  if (TokenProfile()) {
    PostGuid(WYS_EVENT_CM_CONNECT, ProfileGuid());
    return CCM_STATE_AUTHENTICATED;
  }
  ShowLoginPrompt(CCM_PROMPT_VERIFY);
  return CCM_STATE_AUTHENTICATED_WFC;
}

DWORD ReCheck() {  // (d)
  const DWORD s = CredentialSource();
  if (s == CRED_SOURCE_PROMPT) {
    CancelCacheTimer();
    Post(WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE);
    return CCM_STATE_NOT_AUTHENTICATED;
  }
  if (TokenProfile()) {
    ShowLoginPrompt(CCM_PROMPT_CONNECT);
    return CCM_STATE_NA_WAITING_FOR_CREDENTIALS;
  }
  PostCredentials(s);
  return CCM_STATE_AUTHENTICATED;
}

DWORD ReSend(DWORD state) {  // (e)
  const DWORD s = CredentialSource();
  if (s == CRED_SOURCE_PROMPT) {
    Post(WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE);
    return CCM_STATE_NOT_AUTHENTICATED;
  }
  PostCredentials(s);
  return state;
}

DWORD AfterResume() {  // (f)
  if (!g_state.hasProfile || !SameGuid(ProfileGuid(), g_state.connectedGuid)) return ConnectProfile();
  const DWORD s = CredentialSource();
  if (s == CRED_SOURCE_PROMPT) {
    Post(WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE);
    return CCM_STATE_NOT_AUTHENTICATED;
  }
  if (TokenProfile()) {
    ShowLoginPrompt(CCM_PROMPT_CONNECT);
    return CCM_STATE_NA_WAITING_FOR_CREDENTIALS;
  }
  PostCredentials(s);
  return CCM_STATE_WAIT_FOR_AUTH_AFTER_RESUME;
}

DWORD ReVerify() {  // (g)
  if (VerifyOnResume()) {
    ShowLoginPrompt(CCM_PROMPT_VERIFY);
    return CCM_STATE_AUTHENTICATED_WFC;
  }
  if (!g_state.resumeCheck) {
    ArmCacheTimer();
    return CCM_STATE_AUTHENTICATED;
  }
  g_state.resumeCheck = 0;
  if (!IsCacheExpired() && RearmCacheTimer()) return CCM_STATE_AUTHENTICATED;
  ShowLoginPrompt(CCM_PROMPT_VERIFY);
  return CCM_STATE_AUTHENTICATED_WFC;
}

// Runs one cell of the table; returns the new state.
DWORD RunCell(const CcmCell& cell, DWORD state) {
  DWORD decided = state;
  switch (cell.action) {
    case CcmAction::kNothing:
      break;
    case CcmAction::kStart:
      decided = ConnectProfile();
      break;
    case CcmAction::kPromptConnect:
      ShowLoginPrompt(CCM_PROMPT_CONNECT);
      break;
    case CcmAction::kAuthenticatedArm:
      g_state.wrongCount = 0;
      ArmCacheTimer();
      break;
    case CcmAction::kTimerDisarmed:
      g_state.timerArmed = 0;
      break;
    case CcmAction::kApply:
      ApplyCredentialsRecord(g_record);
      break;
    case CcmAction::kRetry:
      decided = Retry();
      break;
    case CcmAction::kForgetGuid:
      ForgetGuid();
      break;
    case CcmAction::kClosePromptStart:
      CloseLoginPrompt();
      decided = ConnectProfile();
      break;
    case CcmAction::kCheck:
      decided = CheckPromptedCredentials(g_record, state);
      break;
    case CcmAction::kClosePromptForgetGuid:
      CloseLoginPrompt();
      ForgetGuid();
      break;
    case CcmAction::kCancelTimerStart:
      CancelCacheTimer();
      decided = ConnectProfile();
      break;
    case CcmAction::kCancelTimerForgetGuid:
      CancelCacheTimer();
      ForgetGuid();
      break;
    case CcmAction::kResume:
      Resume();
      break;
    case CcmAction::kExpiry:
      decided = Expiry();
      break;
    case CcmAction::kReCheck:
      decided = ReCheck();
      break;
    case CcmAction::kReSend:
      decided = ReSend(state);
      break;
    case CcmAction::kAfterResume:
      decided = AfterResume();
      break;
    case CcmAction::kReVerify:
      decided = ReVerify();
      break;
  }
  return cell.next ? cell.next : decided;
}

// Copies a GUID text of a message (80 bytes at most), terminated.
void TakeGuid(const BYTE* data, DWORD length, WCHAR* guid) {
  std::memset(guid, 0, WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  std::memcpy(guid, data,
              length < WYS_GUID_TEXT_LEN * sizeof(WCHAR) ? length & ~1u : WYS_GUID_TEXT_LEN * sizeof(WCHAR));
  guid[WYS_GUID_TEXT_LEN - 1] = 0;
}

}  // namespace

namespace ccm {
std::mutex& CacheLock() { return g_cacheLock; }
}  // namespace ccm

CredentialCacheState& CcmState() { return g_state; }

BOOL CcmOpen(WYS_ServiceContext* ctx) {
  std::lock_guard<std::mutex> g(g_cacheLock);
  kvcrypto::SecureWipe(&g_state, sizeof g_state);
  g_state.ctx = ctx;
  OpenLoginQueue(true);
  g_state.promptMutex = CreateMutexW(nullptr, FALSE, WYS_PWD_MUTEX_NAME);
  g_state.resumeCheck = 0;
  g_state.state = CCM_STATE_NOT_AUTHENTICATED;
  NdisInitializeTimer(&g_state.timer, CcmTimerCallback, ctx);
  g_state.timerMade = TRUE;
  if (!g_state.promptMutex) OutputDebugStringW(u"WYSRV:: Credential Cache Manager : prompt mutex not made\r\n");
  return g_state.loginQueue && g_state.promptMutex ? TRUE : FALSE;
}

void CcmClose() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  CancelCacheTimer();
  g_state.timerMade = FALSE;
  if (g_state.loginQueue) CloseMsgQueue(g_state.loginQueue);
  if (g_state.promptMutex) CloseHandle(g_state.promptMutex);
  kvcrypto::SecureWipe(&g_state, sizeof g_state);
}

BOOL CcmReopenIfDue() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  return ReopenIfDueLocked();
}

void CcmHandleMessage(DWORD code, const BYTE* data, DWORD length) {
  std::lock_guard<std::mutex> g(g_cacheLock);
  ReopenIfDueLocked();
  // Pre-handling by code.
  switch (code) {
    case CCM_EVENT_CONNECT_PROFILE: {
      wys::ProfileStore* store = ServiceProfileStore();
      ForgetProfile();
      if (store) {
        store->GetCurrentProfile(&g_state.profile);
        g_state.hasProfile = TRUE;
      }
      break;
    }
    case CCM_EVENT_SET_CREDENTIALS:
      kvcrypto::SecureWipe(&g_record, sizeof g_record);
      if (data) std::memcpy(&g_record, data, length < sizeof g_record ? length : sizeof g_record);
      // Every text ends within its field, whatever the sender wrote.
      Terminate(g_record.szDeviceUser, WYS_CREDENTIAL_UNITS);
      Terminate(g_record.szProfileKey, WYS_GUID_TEXT_LEN);
      Terminate(g_record.szUserName, WYS_CREDENTIAL_UNITS);
      Terminate(g_record.szPassword, WYS_CREDENTIAL_UNITS);
      Terminate(g_record.szDomain, WYS_CREDENTIAL_UNITS);
      break;
    case CCM_EVENT_RESET:
      ForgetProfile();
      break;
    case CCM_EVENT_DELETE_PROFILE: {
      WCHAR guid[WYS_GUID_TEXT_LEN];
      TakeGuid(data ? data : reinterpret_cast<const BYTE*>(u""), data ? length : 0, guid);
      TableDropEntry(guid);
      break;
    }
    default:
      break;
  }
  if (code == CCM_EVENT_DELETE_PROFILE || code == CCM_EVENT_DISABLE) {
    if (g_state.promptOpen) {
      OutputDebugStringW(u"WYSRV:: Credential Cache Manager : 2 \r\n");
      CloseLoginPrompt();
      if (code == CCM_EVENT_DELETE_PROFILE && g_state.state == CCM_STATE_NA_WAITING_FOR_CREDENTIALS)
        g_state.state = ConnectPromptWithdrawn();
    }
  } else if (code >= 1 && code <= CCM_MACHINE_EVENTS && g_state.state >= 1 && g_state.state <= CCM_STATES) {
    g_state.state = RunCell(kCcmStateTable[g_state.state - 1][code - 1], g_state.state);
  }
  kvcrypto::SecureWipe(&g_record, sizeof g_record);
}

DWORD CcmCurrentState() {
  std::lock_guard<std::mutex> g(g_cacheLock);
  return g_state.state;
}

BOOL IsCcmWaitingForNewCredsRequest() {
  return CcmCurrentState() == CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST ? TRUE : FALSE;
}
