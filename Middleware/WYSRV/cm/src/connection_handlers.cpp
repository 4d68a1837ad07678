// The connection manager's handlers: connect requests, bind, media connect and disconnect,
// credentials, deferred kit requests, authentication and failed authentication. All run on
// the connection-manager thread, one event at a time.
#include <cstring>

#include "cm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "wys/options.h"
#include "wys/profile_store.h"
#include "wyslog/status_text.h"
#include "wysrv/apply_profile.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/ip_address.h"
#include "wysrv/profile_selection.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace {

using wyscm::FindProfile;
using wyscm::Parts;
using wyscm::ProfileCopy;
using wyscm::SetCancelledFlag;
using wyscm::StopKitAuth;
using wyscm::Wifi;

// The options in force (zeros without a store).
struct OptionsCopy {
  OptionsCopy() {
    std::memset(&o, 0, sizeof(o));
    if (wys::ProfileStore* store = ServiceProfileStore()) store->Options().GetOptions(&o);
  }
  ~OptionsCopy() { kvcrypto::SecureWipe(&o, sizeof(o)); }
  bool Roaming() const { return (o.dwProfileRoaming & WYS_OPTIONS_PROFILE_ROAMING) != 0; }
  WYS_Options o;
};

void CurrentProfile(WYS_Profile* out) {
  if (wys::ProfileStore* store = ServiceProfileStore()) store->GetCurrentProfile(out);
}

bool IsCurrent(WYS_Profile* profile) {
  wys::ProfileStore* store = ServiceProfileStore();
  return store && store->IsCurrentProfile(profile);
}

bool IsIdle(WYS_Profile* profile) {
  wys::ProfileStore* store = ServiceProfileStore();
  return store && store->IsIdleProfile(profile);
}

void MakeCurrent(const WYS_Profile* profile) {
  if (wys::ProfileStore* store = ServiceProfileStore()) store->SetCurrentProfile(profile);
}

void PostCache(WYS_ServiceContext* ctx, DWORD code) { PostServiceMessage(ctx, WYS_QUEUE_CCM, code, 0, nullptr); }

void CancelLinkTimers(WYS_ServiceContext* ctx) {
  CancelIpTimer(ctx);
  CancelConnectTimer(ctx);
  CancelAuthTimer(ctx);
}

// The MIC timer and the MIC flag end together: a cancelled period never leaves the manager
// in countermeasures that nothing would end.
void EndMicCountermeasures(WYS_ServiceContext* ctx) {
  CancelMicTimer(ctx);
  CmState().MicCountermeasures = FALSE;
}

// A new choice of profile ends the missing-PMK reconnects of the last one.
void ForgetPmkReconnects(WYS_ServiceContext* ctx) {
  ConnectionManagerState& cm = CmState();
  CancelPmkTimer(ctx);
  cm.PmkReconnectPending = FALSE;
  cm.PmkReconnects = 0;
}

template <size_t N>
void CopyText(WCHAR (&to)[N], const WCHAR* from, size_t fromUnits) {
  std::memset(to, 0, sizeof(to));
  for (size_t i = 0; i < fromUnits && i + 1 < N && from[i]; ++i) to[i] = from[i];
}

bool SameGuid(const WCHAR* a, const WCHAR* b) {
  for (size_t i = 0; i < WYS_GUID_TEXT_LEN; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// Whether the profile's authentication runs in the kit (802.1X, or a pre-shared key for TKIP
// or AES).
bool UsesKit(const WYS_Profile& p) {
  return wys::ProfileUses8021x(&p) || (p.dwAuthentication == WYS_AUTH_NONE &&
                                       (p.dwEncryption == WYS_ENCRYPTION_TKIP || p.dwEncryption == WYS_ENCRYPTION_AES));
}

// Failed authentication, rule 3: the same profile again with the credentials asked anew.
void RetryWithCredentials(WYS_ServiceContext* ctx, WYS_Profile* profile, bool withText) {
  ConnectionManagerState& cm = CmState();
  if (withText) PostStatusText(ctx, u"Retrying.");
  ++cm.RetryCount;
  cm.Reauthenticating = TRUE;
  StopKitAuth(ctx);
  PostCache(ctx, CCM_EVENT_AUTH_REQ);
  SetConnectionState(ctx, STATE_WAITING_FOR_CREDENTIALS);
  CancelLinkTimers(ctx);
  ArmConnectTimer(ctx, WYS_CONNECT_WAIT_LONG_MS);
  ApplyProfile(ctx, profile);
  Wifi(WYS_WIFI_ASSOCIATED);
}

// Failed authentication, rule 5: reported, the link dropped; the disconnect that follows
// makes the next choice.
void FailAuthentication(WYS_ServiceContext* ctx, DWORD reason) {
  ConnectionManagerState& cm = CmState();
  PostStatusText(ctx, u"Authentication failed.");
  if (reason == CM_NOT_AUTH_INVALID_CREDENTIALS) PostStatusText(ctx, u"Invalid credentials.");
  StopKitAuth(ctx);
  cm.RetryCount = 0;
  cm.Reauthenticating = FALSE;
  ForgetPmkReconnects(ctx);
  CancelIpTimer(ctx);
  CancelAuthTimer(ctx);
  DisconnectCurrentProfile();
  Wifi(WYS_WIFI_ON);
}

// The link went down while the kit ran a pre-shared-key profile's handshake: the kit fails
// that handshake, but its event is queued behind this disconnect. The failure is told now,
// before the next attempt's texts; its event then finds it told. (An 802.1X port may be
// waiting for this thread's answer to a request, so it is not waited for: its failure stays
// with its own event.)
void TellFailureTheLinkEnded(WYS_ServiceContext* ctx) {
  auto take = Parts().TakeKitFailure;
  if (!take || ctx->CmState != STATE_WAITING_FOR_AUTH) return;
  ProfileCopy p;
  CurrentProfile(p.get());
  if (!UsesKit(*p.p) || wys::ProfileUses8021x(p.get())) return;
  const DWORD reason = take(ctx, TRUE);
  if (reason != CM_NOT_AUTH_OTHER_REASON && reason != CM_NOT_AUTH_INVALID_CREDENTIALS) return;
  PostStatusText(ctx, u"Authentication failed.");
  if (reason == CM_NOT_AUTH_INVALID_CREDENTIALS) PostStatusText(ctx, u"Invalid credentials.");
}

// Failed authentication, rule 4 with the profile's credentials not asked at run time: the
// same profile is joined again without a text; the first time at once, later after the
// back-off, and never more than WYS_PMK_RECONNECTS_MAX times in a row.
void ReconnectAfterMissingPmk(WYS_ServiceContext* ctx, WYS_Profile* profile) {
  ConnectionManagerState& cm = CmState();
  if (cm.PmkReconnects >= WYS_PMK_RECONNECTS_MAX) {
    FailAuthentication(ctx, CM_NOT_AUTH_MISSING_PMK);
    return;
  }
  ++cm.PmkReconnects;
  cm.RetryCount = 0;
  cm.Reauthenticating = FALSE;
  StopKitAuth(ctx);
  CancelLinkTimers(ctx);
  if (cm.PmkReconnects == 1) {
    ApplyProfile(ctx, profile);
    Wifi(WYS_WIFI_ASSOCIATED);
    return;
  }
  cm.PmkReconnectPending = TRUE;
  ArmPmkTimer(ctx, WYS_PMK_BACKOFF_FIRST_MS << (cm.PmkReconnects - 2));
}

}  // namespace

BOOL RunParkedConnect(WYS_ServiceContext* ctx, BOOL openKitPort) {
  ConnectionManagerState& cm = CmState();
  if (!cm.ParkedValid) return FALSE;
  cm.ParkedValid = FALSE;
  ProfileCopy profile;
  if (!FindProfile(cm.Parked.pszProfileID, profile.get())) return FALSE;  // deleted meanwhile
  SetProfileSwitching(TRUE);
  StopKitAuth(ctx);
  SetCancelledFlag(profile.p->pszProfileID, false);
  profile.p->dwFlags &= ~WYS_PROFILE_FLAG_CANCELLED;
  cm.RetryCount = 0;
  cm.Reauthenticating = FALSE;
  ForgetPmkReconnects(ctx);
  if (openKitPort)
    if (auto open = Parts().OpenKitPort) open(ctx);
  ApplyProfile(ctx, profile.get());
  return TRUE;
}

void OnConnectRequest(WYS_ServiceContext* ctx, const WYS_ConnectRequest& request) {
  ConnectionManagerState& cm = CmState();
  if (ctx->CmState != STATE_WAITING_FOR_BIND && ctx->CmState != STATE_CONNECTED) {
    cm.Parked = request;  // only the latest waits
    cm.ParkedValid = TRUE;
    return;
  }
  SetProfileSwitching(TRUE);
  ProfileCopy profile;
  const bool found = FindProfile(request.pszProfileID, profile.get());
  cm.ParkedValid = FALSE;
  StopKitAuth(ctx);
  if (found) {
    SetCancelledFlag(profile.p->pszProfileID, false);
    profile.p->dwFlags &= ~WYS_PROFILE_FLAG_CANCELLED;
  }
  if (found && cm.MicCountermeasures && IsCurrent(profile.get())) return;
  EndMicCountermeasures(ctx);
  ForgetPmkReconnects(ctx);
  cm.RetryCount = 0;
  cm.Reauthenticating = FALSE;
  CancelIpTimer(ctx);
  CancelAuthTimer(ctx);
  ApplyProfile(ctx, found ? profile.get() : nullptr);
}

void OnBind(WYS_ServiceContext* ctx) {
  // 1, 2: the radio's country list (first bind), the access point's country forgotten.
  ServiceRadioOnBind(ctx);
  // 3: a parked request runs first, on a freshly opened kit port.
  if (RunParkedConnect(ctx, TRUE)) return;
  // 4: the options, forced and announced; applying them asks the radio for the access
  // point's country, the bind's only look-up.
  if (auto apply = Parts().ApplyOptions) apply(ctx, TRUE, TRUE);
  // 5: the profile: the start-up profile, the roaming choice, or the idle profile.
  ProfileCopy chosen;
  bool have = GetStartupProfile(chosen.get()) != FALSE;
  if (!have && OptionsCopy().Roaming()) have = NextProfileToTry(ctx, chosen.get()) != FALSE;
  if (!have) {
    wys::ProfileStore* store = ServiceProfileStore();
    have = store && store->CopyIdleProfile(chosen.get());
  }
  // 6: a re-bind resumes the credential cache.
  if (ctx->Rebind) PostCache(ctx, CCM_EVENT_ON_RESUME);
  // 7: the kit port, then the profile.
  if (auto open = Parts().OpenKitPort) open(ctx);
  ApplyProfile(ctx, have ? chosen.get() : nullptr);
}

void OnMediaConnect(WYS_ServiceContext* ctx) {
  ConnectionManagerState& cm = CmState();
  if (RunParkedConnect(ctx, FALSE)) return;
  bool needsCredentials = false;
  ProfileCopy current;
  CurrentProfile(current.get());
  if (ctx->CmState == STATE_WAITING_FOR_MEDIA_CONNECT) {
    if (!cm.Reauthenticating) PostCache(ctx, CCM_EVENT_CONNECT_PROFILE);
    const WYS_Profile& p = *current.p;
    if (wys::ProfileUses8021x(&p)) {
      PostStatusText(ctx, u"Credentials required.");
      CancelConnectTimer(ctx);
      ArmConnectTimer(ctx, WYS_CONNECT_WAIT_LONG_MS);
      SetConnectionState(ctx, STATE_WAITING_FOR_CREDENTIALS);
      needsCredentials = true;
    } else if (p.dwAuthentication == WYS_AUTH_NONE && p.dwEncryption != WYS_ENCRYPTION_TKIP &&
               p.dwEncryption != WYS_ENCRYPTION_AES) {
      PostStatusText(ctx, u"Authentication not required.");
      SetConnectionState(ctx, STATE_WAITING_FOR_AUTH);
      PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_AUTH, 0, nullptr);
    } else {
      SetConnectionState(ctx, STATE_WAITING_FOR_AUTH);
      ArmAuthTimer(ctx);
    }
  }
  cm.SsidSet = FALSE;
  ctx->MediaConnected = 1;
  if (!needsCredentials || !ctx->CredentialsBeforeMedia) return;
  // The credentials came before the link: they are taken from the cache now.
  WYS_Credentials record;
  std::memset(&record, 0, sizeof(record));
  CopyText(record.szProfileKey, current.p->pszProfileID, WYS_GUID_TEXT_LEN);
  if (auto get = Parts().GetCachedCredentials)
    get(record.szProfileKey, record.szUserName, record.szPassword, record.szDomain);
  ctx->CredentialsBeforeMedia = 0;
  OnGotCredentials(ctx, record);
  kvcrypto::SecureWipe(&record, sizeof(record));
}

void OnGotCredentials(WYS_ServiceContext* ctx, const WYS_Credentials& credentials) {
  ConnectionManagerState& cm = CmState();
  WCHAR guid[WYS_GUID_TEXT_LEN];
  CopyText(guid, credentials.szProfileKey, WYS_GUID_TEXT_LEN);
  ProfileCopy profile;
  const bool found = FindProfile(guid, profile.get());
  if (ctx->CmState == STATE_WAITING_FOR_MEDIA_CONNECT) {
    ctx->CredentialsBeforeMedia = 1;
    return;
  }
  if (RunParkedConnect(ctx, FALSE)) return;
  const DWORD state = ctx->CmState;
  if (state != STATE_WAITING_FOR_CREDENTIALS && state != WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS) {
    cm.RetryCount = 0;
    cm.Reauthenticating = FALSE;
    return;
  }
  if (!found || !IsCurrent(profile.get())) return;
  ProfileCopy current;
  CurrentProfile(current.get());
  if (SameGuid(current.p->pszProfileID, guid)) {
    CopyText(current.p->pszIdentity, credentials.szUserName, WYS_CREDENTIAL_UNITS);
    CopyText(current.p->pszDomain, credentials.szDomain, WYS_CREDENTIAL_UNITS);
    CopyText(current.p->pszUserPwd, credentials.szPassword, WYS_CREDENTIAL_UNITS);
  }
  MakeCurrent(current.get());
  if (state == WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS) {
    if (auto answer = Parts().AnswerDeferredRequest) answer(ctx);
    SetConnectionState(ctx, STATE_WAITING_FOR_AUTH);
  } else {
    SetConnectionState(ctx, WYS_STATE_CREDS_AVAILABLE);
  }
  ArmAuthTimer(ctx);
}

void OnDeferredCredRequest(WYS_ServiceContext* ctx, DWORD kind) {
  const WysCmParts& parts = Parts();
  auto answer = [&] {
    if (parts.AnswerDeferredRequest) parts.AnswerDeferredRequest(ctx);
  };
  if (kind == 4 || kind == 5) {  // password retry, password change
    const DWORD reason = CM_NOT_AUTH_INVALID_CREDENTIALS;
    PostServiceMessage(ctx, WYS_QUEUE_CM, WYS_EVENT_NOT_AUTH, sizeof(reason), &reason);
    return;
  }
  if (kind < 1 || kind > 3) return;  // identity, inner identity, password
  switch (ctx->CmState) {
    case STATE_WAITING_FOR_CREDENTIALS:
      SetConnectionState(ctx, WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS);
      break;
    case WYS_STATE_CREDS_AVAILABLE:
    case STATE_WAITING_FOR_AUTH: {
      const DWORD cache = parts.CredentialCacheState ? parts.CredentialCacheState() : 0;
      if (kind == 2 && cache == CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST) {
        CancelAuthTimer(ctx);
        PostCache(ctx, CCM_EVENT_NEW_CREDS_NEEDED);
        SetConnectionState(ctx, WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS);
      } else {
        answer();
        SetConnectionState(ctx, STATE_WAITING_FOR_AUTH);
      }
      break;
    }
    case WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS:
      break;  // the request waits for the user's credentials
    default:  // waiting for bind or media connect, connected
      answer();
      break;
  }
}

void OnAuthenticated(WYS_ServiceContext* ctx) {
  ConnectionManagerState& cm = CmState();
  CancelAuthTimer(ctx);
  if (RunParkedConnect(ctx, FALSE)) return;
  if (ctx->CmState == STATE_WAITING_FOR_MEDIA_CONNECT || ctx->CmState == STATE_CONNECTED) return;
  PostCache(ctx, CCM_EVENT_AUTHENTICATED);
  ResetRoaming();
  cm.Reauthenticating = FALSE;
  ForgetPmkReconnects(ctx);
  SetConnectionState(ctx, STATE_CONNECTED);
  OptionsCopy options;
  const bool ipManagement = options.o.bIPManagement != 0;
  bool dhcp = false;
  if (ipManagement) {
    ProfileCopy current;
    CurrentProfile(current.get());
    dhcp = current.p->dwDHCP == WYS_DHCP_ON;
  }
  // The address is to be reported (without IP management, or with a DHCP profile): the flag
  // is set before TCP/IP is bound, because the lease may come with the bind itself and the
  // IP monitor reports only an address it sees while the flag is set.
  if (!ipManagement || dhcp) SetReportAddressFlag(TRUE);
  if (auto bind = Parts().BindTcpip) bind(ctx, TRUE);
  if (!ipManagement)
    ArmIpTimer(ctx, WYS_IP_CHECK_SOON_MS);
  else if (dhcp)
    ArmIpTimer(ctx, WYS_IP_CHECK_DHCP_MS);
}

void OnAuthStarting(WYS_ServiceContext* ctx) {
  if (ctx->CmState != STATE_CONNECTED) return;
  SetConnectionState(ctx, STATE_WAITING_FOR_AUTH);
  ArmAuthTimer(ctx);
}

void OnMediaDisconnect(WYS_ServiceContext* ctx, BOOL micActive, DWORD reason) {
  ConnectionManagerState& cm = CmState();
  // 1: the link is down; the rest only while bound and not resetting.
  ctx->MediaConnected = 0;
  if (!ctx->Bound || ctx->Resetting) return;
  // 2, 3: the disconnect that the last SSID write caused only re-arms the connect timer.
  if (reason != 0) cm.SsidSet = FALSE;
  if (cm.SsidSet) {
    cm.SsidSet = FALSE;
    CancelLinkTimers(ctx);
    if (!micActive) ArmConnectTimer(ctx, WYS_CONNECT_TIMEOUT_MS);
    return;
  }
  // 4: the link's timers go; a connected profile is being left.
  CancelLinkTimers(ctx);
  if (ctx->CmState == STATE_CONNECTED) SetProfileSwitching(TRUE);
  // The missing-PMK back-off waits for its timer; this disconnect is the one it caused.
  if (cm.PmkReconnectPending) return;
  if (!micActive) TellFailureTheLinkEnded(ctx);
  // 5: during MIC countermeasures nothing is joined but a parked request.
  if (micActive) {
    StopKitAuth(ctx);
    RunParkedConnect(ctx, FALSE);
    return;
  }
  // 6: a parked request.
  if (RunParkedConnect(ctx, FALSE)) return;
  // 7: the profile that was left, and the options again.
  ProfileCopy left;
  CurrentProfile(left.get());
  if (auto apply = Parts().ApplyOptions) apply(ctx, TRUE, FALSE);
  OptionsCopy options;
  if (ctx->CmState == STATE_WAITING_FOR_AUTH) {
    cm.Reauthenticating = FALSE;
    cm.RetryCount = 0;
  }
  // 8: the next profile.
  if (!options.Roaming() || cm.Reauthenticating) {
    ProfileCopy listed;
    const bool isListed = FindProfile(left.p->pszProfileID, listed.get());
    if ((isListed && (listed.p->dwFlags & WYS_PROFILE_FLAG_CANCELLED)) || (!isListed && !IsIdle(left.get()))) {
      MakeCurrent(nullptr);  // the idle profile
      cm.Reauthenticating = FALSE;
      cm.RetryCount = 0;
    } else if (isListed) {
      MakeCurrent(listed.get());
    }
  } else {
    ProfileCopy next;
    if (NextProfileToTry(ctx, next.get()))
      MakeCurrent(next.get());
    else
      MakeCurrent(nullptr);
  }
  // 9: the kit stops when another profile (or the idle one) comes, or the same 802.1X
  // profile is to prompt again at connect.
  ProfileCopy chosen;
  CurrentProfile(chosen.get());
  if ((wys::ProfileUses8021x(chosen.get()) && (left.p->dwCacheOpts & WYS_CACHE_PROMPT_CONNECT)) ||
      IsIdle(chosen.get()) || !SameGuid(chosen.p->pszProfileID, left.p->pszProfileID))
    StopKitAuth(ctx);
  // 10.
  ApplyProfile(ctx, chosen.get());
}

void OnNotAuthenticated(WYS_ServiceContext* ctx, DWORD reason) {
  ConnectionManagerState& cm = CmState();
  ProfileCopy p;
  CurrentProfile(p.get());
  const bool asksAtRunTime = (p.p->dwFlags & WYS_PROFILE_FLAG_PROMPT) != 0;
  // An open or WEP profile authenticates without the kit: a failure the kit reports now
  // belongs to the authentication of a profile that was left (it was stopped, but its last
  // events were already queued) and must not drop the new link.
  if (!UsesKit(*p.p)) {
    OutputDebugStringW(u"WYSRV: A kit failure of a profile that was left is ignored\r\n");
    return;
  }
  // Waiting for the media connect of a profile just applied, whose authentication was
  // started afresh after the last one was stopped: a failure now is the late word of the
  // authentication that ended with the link. Acting on it would stop the new authentication,
  // and its text would read as the new attempt's: the disconnect told it (a pre-shared key's
  // handshake), or the link's end is all there is to tell. A clear-text EAP packet (a
  // possible attack) is still told.
  if (ctx->CmState == STATE_WAITING_FOR_MEDIA_CONNECT) {
    OutputDebugStringW(u"WYSRV: A kit failure of an authentication that ended does not stop the new one\r\n");
    if (reason == CM_WARN_POSSIBLE_ATTACK) PostStatusText(ctx, u"Authentication failed.");
    return;
  }
  // A failure the kit glue posted is told once (the disconnect may have told it).
  if ((reason == CM_NOT_AUTH_OTHER_REASON || reason == CM_NOT_AUTH_INVALID_CREDENTIALS) && Parts().TakeKitFailure &&
      Parts().TakeKitFailure(ctx, FALSE) == WYS_KIT_FAILURE_TOLD) {
    OutputDebugStringW(u"WYSRV: The kit's failure was told already\r\n");
    return;
  }
  if (reason == CM_START_MIC_COUNTERMEASURES) {
    PostStatusText(ctx, u"Starting MIC countermeasures.");
    cm.MicCountermeasures = TRUE;
    CancelLinkTimers(ctx);
    ArmMicTimer(ctx);
    Wifi(WYS_WIFI_ON);
    return;
  }
  if (reason == CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING) return;
  if (reason == CM_NOT_AUTH_INVALID_CREDENTIALS && cm.RetryCount < WYS_CREDENTIAL_RETRIES_MAX &&
      (asksAtRunTime || HasCachedCredentials(p.get()))) {
    RetryWithCredentials(ctx, p.get(), true);
    return;
  }
  if (reason == CM_NOT_AUTH_MISSING_PMK && cm.MissingPMKDetectEnabled) {
    if (!asksAtRunTime) {
      ReconnectAfterMissingPmk(ctx, p.get());
      return;
    }
    if (!HasCachedCredentials(p.get())) return;
    if (cm.PmkReconnects >= WYS_PMK_RECONNECTS_MAX) {
      FailAuthentication(ctx, reason);
      return;
    }
    ++cm.PmkReconnects;
    RetryWithCredentials(ctx, p.get(), false);
    return;
  }
  FailAuthentication(ctx, reason);
}

void OnMicCountermeasuresEnd(WYS_ServiceContext* ctx) {
  CmState().MicCountermeasures = FALSE;
  // The period ended while the link stayed up: nothing to join again.
  if (ctx->MediaConnected) return;
  ProfileCopy current;
  CurrentProfile(current.get());
  ApplyProfile(ctx, current.get());
}

void OnPmkRetryDue(WYS_ServiceContext* ctx) {
  ConnectionManagerState& cm = CmState();
  if (!cm.PmkReconnectPending) return;  // another choice was made meanwhile
  cm.PmkReconnectPending = FALSE;
  ProfileCopy current;
  CurrentProfile(current.get());
  SetProfileSwitching(TRUE);
  ApplyProfile(ctx, current.get());
  Wifi(WYS_WIFI_ASSOCIATED);
}
