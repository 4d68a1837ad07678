// The kit's credential requests: answered from the current profile, the global options and
// the PAC store on the connection-manager thread; identities and passwords through the one
// pending slot.
#include "wysrv/kit_requests.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/pss_client.h"
#include "kit_debug.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "wys/hex_text.h"
#include "wyslog/status_text.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/credential_override.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_names.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace {

// The pending slot. The lock is taken for the whole of each slot operation; kit calls made
// under it never call back into the service.
struct PendingSlot {
  DWORD kind = KIT_DEFERRED_NONE;
  KitPort* port = nullptr;
  AC_TOKEN_REQUEST request{};
};
std::mutex g_slotLock;
PendingSlot g_slot;
// The requests the token callback posted and the connection manager has not yet taken, of
// the running authentication (under g_slotLock).
std::vector<DWORD> g_posted;
// Whether the kit has reported the start of an authentication since the port's was last
// stopped (under g_slotLock). The kit's callback of a request it asked for before the stop
// may still be under way when the stop forgets the requests on their way, and post it after:
// that request is the stopped authentication's, which the kit releases with the stop. The
// kit reports the next start on the thread its requests come from, only once it has let go
// of the stopped authentication's, so the requests posted after it are the next one's.
bool g_started = false;

void EmptySlot() {
  g_slot.kind = KIT_DEFERRED_NONE;
  g_slot.port = nullptr;
  std::memset(&g_slot.request, 0, sizeof(g_slot.request));
}

// A copy of a profile that is wiped when it goes (it holds the password).
struct ProfileCopy {
  ProfileCopy() : p(std::make_unique<WYS_Profile>()) { std::memset(p.get(), 0, sizeof(WYS_Profile)); }
  ~ProfileCopy() { kvcrypto::SecureWipe(p.get(), sizeof(WYS_Profile)); }
  ProfileCopy(const ProfileCopy&) = delete;
  ProfileCopy& operator=(const ProfileCopy&) = delete;
  WYS_Profile& operator*() { return *p; }
  WYS_Profile* operator->() { return p.get(); }
  std::unique_ptr<WYS_Profile> p;
};

template <size_t N>
void CopyField(WCHAR (&field)[N], const WCHAR* text) {
  size_t n = 0;
  for (; n + 1 < N && text[n]; ++n) field[n] = text[n];
  for (; n < N; ++n) field[n] = 0;
}

// The current profile. Without a credential cache in the service, an active
// global-credentials override gives the user name, domain and password in place of the
// profile's (with a cache, the cache has put them into the profile already).
void CurrentProfile(ProfileCopy& out) {
  if (wys::ProfileStore* store = ServiceProfileStore()) store->GetCurrentProfile(out.p.get());
  if (WysCmPartsInForce().HasCachedCredentials) return;
  WYS_CredentialOverride override{};
  if (CopyCredentialOverride(&override)) {
    CopyField(out->pszIdentity, override.szUserName);
    CopyField(out->pszDomain, override.szDomain);
    CopyField(out->pszUserPwd, override.szPassword);
  }
  WipeCredentialOverride(&override);
}

void CurrentOptions(WYS_Options* out) {
  std::memset(out, 0, sizeof(*out));
  if (wys::ProfileStore* store = ServiceProfileStore()) store->Options().GetOptions(out);
}

// A text field up to its terminator.
template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::u16string(field, n);
}

void Wipe(std::u16string* text) {
  if (!text->empty()) kvcrypto::SecureWipe(text->data(), text->size() * sizeof(char16_t));
  text->clear();
}

// UTF-16 to UTF-8 into a string sized for it: 0, or AC_ERR_FAILURE (out empty).
int ToUtf8(const std::u16string& text, std::string* out) {
  KitWipe(out);
  if (text.empty()) return AC_OK;
  const int need = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (need <= 0) return AC_ERR_FAILURE;
  out->reserve(size_t(need) + 1);
  out->resize(size_t(need));
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out->data(), need, nullptr, nullptr) != need) {
    KitWipe(out);
    return AC_ERR_FAILURE;
  }
  return AC_OK;
}

// user[@domain] in UTF-8.
int IdentityText(const std::u16string& user, const std::u16string& domain, std::string* out) {
  KitWipe(out);
  if (user.empty()) return AC_ERR_NO_ITEM;
  std::u16string text = user;
  if (!domain.empty()) text += u"@" + domain;
  const int r = ToUtf8(text, out);
  Wipe(&text);
  return r;
}

void Complete(const AC_TOKEN_REQUEST& r) { acTokenComplete(r.handle); }

void PostText(KitPort* port, LPCWSTR text) {
  if (port->Context) PostStatusText(port->Context, text);
}

// ---- The handlers ------------------------------------------------------------------------------

void DeferOrComplete(DWORD kind, KitPort* port, const AC_TOKEN_REQUEST& r) {
  if (DeferCredentialRequest(kind, port, &r) != AC_OK) {
    KitDebug(u"WYSRV: Kit request %s refused: another one waits\r\n", KitRequestTypeName(r.type));
    Complete(r);
  } else if (kind == KIT_DEFERRED_PASSWORD_RETRY || kind == KIT_DEFERRED_PASSWORD_CHANGE) {
    // The connection manager announces these as the authentication's failure.
    KitNoteFailurePosted(CM_NOT_AUTH_INVALID_CREDENTIALS);
  }
}

void OnIdentity(KitPort* port, const AC_TOKEN_REQUEST& r) {
  char hint[256];
  uint32_t length = sizeof(hint);
  acTokenGetIdentityHint(r.handle, hint, &length);
  DeferOrComplete(r.word2 == 0 && r.word5 == 0 ? KIT_DEFERRED_8021X_ID : KIT_DEFERRED_REAL_ID, port, r);
}

}  // namespace

DWORD KitEapMethodFor(const WYS_Profile& p, DWORD position) {
  const DWORD inner = p.dwInnerMethod;
  const bool innerEap = inner == WYS_INNER_GTC || inner == WYS_INNER_TLS || inner == WYS_INNER_MSCHAPV2;
  if (position == 0) {
    switch (p.dwAuthentication) {
      case WYS_AUTH_EAP_TLS:
        return 13;
      case WYS_AUTH_PEAP:
        return 25;
      case WYS_AUTH_LEAP:
        return 17;
      case WYS_AUTH_EAP_TTLS:
        return 21;
      case WYS_AUTH_EAP_GTC:
        return 6;
      case WYS_AUTH_EAP_FAST:
        return 43;
      default:
        return 0;
    }
  }
  if (position == 1) {
    if ((p.dwAuthentication == WYS_AUTH_PEAP || p.dwAuthentication == WYS_AUTH_EAP_FAST) && innerEap) return inner;
    if (p.dwAuthentication == WYS_AUTH_EAP_TTLS && inner == WYS_TTLS_INNER_EAP_MD5) return 4;
  }
  return 0;
}

namespace {

void OnEapMethods(const AC_TOKEN_REQUEST& r) {
  uint32_t offered = 0;
  acTokenGetEapMethod(r.handle, r.word2, &offered);
  ProfileCopy profile;
  CurrentProfile(profile);
  const DWORD method = KitEapMethodFor(*profile, r.word2);
  if (method) {
    const AC_EAP_METHOD entry{0, method};
    acTokenSetEapMethods(r.handle, &entry, 1);
  }
  KitDebug(u"WYSRV: EAP method at %u: %s\r\n", r.word2, method ? EapMethodName(method) : u"none");
  Complete(r);
}

void OnServerVerify(const AC_TOKEN_REQUEST& r) {
  ProfileCopy profile;
  CurrentProfile(profile);
  uint32_t verdict = 1;
  if (profile->dwValidateServer == 1) {
    if (acTokenGetServerCertStatus(r.handle, &verdict) != AC_OK) verdict = 0;
    if (verdict != 0) {
      std::string reference;
      if (KitCertificateReference(profile->pszServerCertHash, KIT_CERT_STORE_ROOT, &reference) != AC_OK ||
          acTokenMatchServerCert(r.handle, reference.c_str(), &verdict) != AC_OK)
        verdict = 0;
    }
    if (verdict != 0 && profile->pszServerName[0] != 0) {
      std::string wanted;
      char name[256];
      uint32_t length = sizeof(name) - 1;
      if (ToUtf8(FieldText(profile->pszServerName), &wanted) != AC_OK ||
          acTokenGetServerCertName(r.handle, name, &length) != AC_OK || length >= sizeof(name) ||
          !KitServerNameMatches(std::string(name, length), wanted, profile->dwServerNameMatch))
        verdict = 0;
    }
  }
  KitDebug(u"WYSRV: Server %s\r\n", verdict ? u"accepted" : u"rejected");
  acTokenSetServerVerified(r.handle, verdict ? 1 : 0);
  Complete(r);
}

void OnUserCert(const AC_TOKEN_REQUEST& r) {
  ProfileCopy profile;
  CurrentProfile(profile);
  bool give = true;
  if (r.word4 == 0 && ((profile->dwAuthentication == WYS_AUTH_PEAP && profile->dwInnerMethod == WYS_INNER_TLS) ||
                       profile->dwAuthentication == WYS_AUTH_EAP_FAST))
    give = false;
  AC_CREDENTIAL certificate = nullptr;
  if (give) {
    std::string reference;
    KitCertificateReference(profile->pszUserCertHash, KIT_CERT_STORE_MY, &reference);
    if (!reference.empty() && acCredCreateCertificate(reference.c_str(), 0, &certificate) != AC_OK)
      certificate = nullptr;
  }
  acTokenAnswerCertificate(r.handle, certificate);
  if (certificate) acCredFreeCertificate(&certificate);
  Complete(r);
}

void OnNotification(const AC_TOKEN_REQUEST& r) {
  char text[256];
  uint32_t length = sizeof(text);
  acTokenGetNotification(r.handle, text, &length);
  Complete(r);
}

void OnTtlsMethod(const AC_TOKEN_REQUEST& r) {
  ProfileCopy profile;
  CurrentProfile(profile);
  if (profile->dwAuthentication == WYS_AUTH_EAP_TTLS && profile->dwInnerMethod >= WYS_TTLS_INNER_CHAP &&
      profile->dwInnerMethod <= WYS_TTLS_INNER_EAP_MD5)
    acTokenSetTtlsMethod(r.handle, profile->dwInnerMethod);
  Complete(r);
}

void OnProvisionModes(const AC_TOKEN_REQUEST& r) {
  ProfileCopy profile;
  CurrentProfile(profile);
  if (profile->dwAuthentication == WYS_AUTH_EAP_FAST) {
    const uint32_t mode =
        profile->dwValidateServer == 1 ? AC_EAP_FAST_PROVISION_AUTHENTICATED : AC_EAP_FAST_PROVISION_UNAUTHENTICATED;
    acTokenSetProvisionModes(r.handle, &mode, 1);
  }
  Complete(r);
}

// The PAC store may have been busy or away when the connection manager started: it is
// opened when a PAC is needed (at once when it is open already).
void OpenPacStoreAgain() {
  const DWORD e = PssOpenStore();
  if (e != PS_NO_ERROR) KitDebug(u"WYSRV: PAC store not open: %u\r\n", e);
}

void OnPac(KitPort* port, const AC_TOKEN_REQUEST& r) {
  PSS_PacDescriptor descriptor{};
  uint32_t aidLength = sizeof(descriptor.AID);
  if (acTokenGetPacAid(r.handle, descriptor.AID, &aidLength) == AC_OK && aidLength <= sizeof(descriptor.AID))
    descriptor.dwAIDlen = aidLength;
  {
    ProfileCopy profile;
    CurrentProfile(profile);
    std::string iid;
    if (KitInnerIdentity(*profile, &iid) == AC_OK && iid.size() <= sizeof(descriptor.IID)) {
      std::memcpy(descriptor.IID, iid.data(), iid.size());
      descriptor.dwIIDlen = DWORD(iid.size());
    }
    KitWipe(&iid);
  }
  AC_CREDENTIAL pac = nullptr;
  auto stored = std::make_unique<PSS_Pac>();
  std::memset(stored.get(), 0, sizeof(PSS_Pac));
  OpenPacStoreAgain();
  if (PssReadPac(&descriptor, stored.get()) == PS_NO_ERROR &&
      acCredCreatePac(stored->PacKey, stored->dwPACKeyLen, stored->PacOpaque, stored->dwPACOpaqueLen, &pac) != AC_OK)
    pac = nullptr;
  kvcrypto::SecureWipe(stored.get(), sizeof(PSS_Pac));
  if (!pac) {
    WYS_Options options;
    CurrentOptions(&options);
    if (options.dwPACAutoProvisioning == 1) {
      port->Provisioning = 1;
      port->PacSaved = 0;
      PostText(port, u"Requesting auto PAC provisioning.");
    } else {
      PostText(port, u"No appropriate PAC.");
      const DWORD reason = CM_NOT_AUTH_OTHER_REASON;
      if (port->Context) PostServiceMessage(port->Context, WYS_QUEUE_CM, WYS_EVENT_NOT_AUTH, sizeof(reason), &reason);
    }
  }
  acTokenAnswerPac(r.handle, pac);
  if (pac) acCredFreePac(&pac);
  Complete(r);
}

void OnPacTypes(KitPort* port, const AC_TOKEN_REQUEST& r) {
  const uint32_t tunnel = AC_EAP_FAST_PAC_TUNNEL;
  acTokenSetPacTypes(r.handle, &tunnel, port->Provisioning == 1 && port->PacSaved == 0 ? 1 : 0);
  Complete(r);
}

// Reads one part of the provisioned PAC into a field: TRUE when read (or, with `tolerated`,
// when the kit has none: length 0).
bool ReadPart(int (*get)(uint32_t, uint8_t*, uint32_t*), uint32_t handle, BYTE* field, DWORD size, DWORD* length,
              bool tolerated) {
  uint32_t n = size;
  const int r = get(handle, field, &n);
  if (r == AC_OK && n <= size) {
    *length = n;
    return true;
  }
  *length = 0;
  std::memset(field, 0, size);
  return tolerated && r == AC_ERR_NO_ITEM;
}

void OnPacSave(KitPort* port, const AC_TOKEN_REQUEST& r) {
  WYS_Options options;
  CurrentOptions(&options);
  const bool provisioning = port->Provisioning == 1;
  if (!provisioning && options.dwPACAutoRefreshing != 1) {
    PostText(port, u"Rejecting PAC refresh.  Not allowed.");
    Complete(r);
    return;
  }
  PostText(port, provisioning ? u"Saving PAC." : u"Refreshing PAC.");
  auto pac = std::make_unique<PSS_Pac>();
  std::memset(pac.get(), 0, sizeof(PSS_Pac));
  bool read = ReadPart(acPacGetAid, r.handle, pac->AID, sizeof(pac->AID), &pac->dwAIDlen, false);
  if (read) {
    uint32_t n = sizeof(pac->IID);
    const int got = acPacGetIid(r.handle, pac->IID, &n);
    if (got == AC_OK && n <= sizeof(pac->IID)) {
      pac->dwIIDlen = n;
    } else if (got == AC_ERR_NO_ITEM) {
      ProfileCopy profile;
      CurrentProfile(profile);
      std::string iid;
      if (KitInnerIdentity(*profile, &iid) == AC_OK && iid.size() <= sizeof(pac->IID)) {
        std::memcpy(pac->IID, iid.data(), iid.size());
        pac->dwIIDlen = DWORD(iid.size());
      }
      KitWipe(&iid);
    } else {
      read = false;
    }
  }
  read = read && ReadPart(acPacGetKey, r.handle, pac->PacKey, sizeof(pac->PacKey), &pac->dwPACKeyLen, false);
  read =
      read && ReadPart(acPacGetOpaque, r.handle, pac->PacOpaque, sizeof(pac->PacOpaque), &pac->dwPACOpaqueLen, false);
  read = read && ReadPart(acPacGetInfo, r.handle, pac->AIDInfo, sizeof(pac->AIDInfo), &pac->dwFriendLen, true);
  if (read) {
    DWORD lifetime = 0;
    read = ReadPart(acPacGetLifetime, r.handle, pac->PacLifetime, sizeof(pac->PacLifetime), &lifetime, true);
  }
  if (read) {
    uint32_t type = AC_EAP_FAST_PAC_TUNNEL;
    const int got = acPacGetType(r.handle, &type);
    if (got == AC_OK)
      pac->PacType = type;
    else if (got == AC_ERR_NO_ITEM)
      pac->PacType = AC_EAP_FAST_PAC_TUNNEL;
    else
      read = false;
  }
  // A part the kit could not hand over (one longer than its field) makes a PAC the store
  // cannot hold, as a PAC outside the store's lengths does.
  DWORD stored = PS_BAD_PARAMETER;
  if (read) {
    OpenPacStoreAgain();
    stored = PssAddPac(pac.get());
  } else {
    KitDebug(u"WYSRV: The provisioned PAC could not be read from the kit\r\n");
  }
  if (stored != PS_NO_ERROR && port->Context) {
    PostStatusTextF(port->Context, u"Failed to save PAC: %s", PssErrorText(stored));
    // A provisioned PAC that is not kept would be provisioned again at every attempt (the
    // connection manager joins the profile again after each failure): the attempt ends as a
    // failed authentication, and the profile is set aside as cancelled, so that it is joined
    // again only when it is asked for.
    if (provisioning) {
      ProfileCopy profile;
      CurrentProfile(profile);
      PostServiceMessage(port->Context, WYS_QUEUE_CM, WYS_EVENT_CANCEL, sizeof(profile->pszProfileID),
                         profile->pszProfileID);
      const DWORD reason = CM_NOT_AUTH_OTHER_REASON;
      PostServiceMessage(port->Context, WYS_QUEUE_CM, WYS_EVENT_NOT_AUTH, sizeof(reason), &reason);
    }
  }
  port->PacSaved = 1;
  kvcrypto::SecureWipe(pac.get(), sizeof(PSS_Pac));
  Complete(r);
}

}  // namespace

// ---- Dispatch -----------------------------------------------------------------------------------

void DispatchCredentialRequest(KitPort* port, const AC_TOKEN_REQUEST* request) {
  if (!port || !request || port->PortHandle == 0) return;
  const AC_TOKEN_REQUEST r = *request;
  KitDebug(u"WYSRV: Kit request %u %s\r\n", r.handle, KitRequestTypeName(r.type));
  switch (r.type) {
    case AC_TOKEN_CANCELED: {
      DWORD parked = 0;
      if (PeekPendingRequest(&parked) == AC_OK && parked == r.handle) DropPendingRequest();
      break;
    }
    case AC_TOKEN_SESSION_START:
      acTokenSessionStart(r.handle, 0);
      Complete(r);
      break;
    case AC_TOKEN_IDENTITY:
      OnIdentity(port, r);
      break;
    case AC_TOKEN_EAP_METHODS:
      OnEapMethods(r);
      break;
    case AC_TOKEN_PASSWORD:
      DeferOrComplete(KIT_DEFERRED_PASSWORD, port, r);
      break;
    case AC_TOKEN_PASSWORD_CHANGE:
      DeferOrComplete(KIT_DEFERRED_PASSWORD_CHANGE, port, r);
      break;
    case AC_TOKEN_PASSWORD_RETRY:
      DeferOrComplete(KIT_DEFERRED_PASSWORD_RETRY, port, r);
      break;
    case AC_TOKEN_SERVER_VERIFY:
      OnServerVerify(r);
      break;
    case AC_TOKEN_USER_CERT:
      OnUserCert(r);
      break;
    case AC_TOKEN_EAP_NOTIFICATION:
      OnNotification(r);
      break;
    case AC_TOKEN_EAP_FAST_PAC:
      OnPac(port, r);
      break;
    case AC_TOKEN_EAP_FAST_PAC_TYPES:
      OnPacTypes(port, r);
      break;
    case AC_TOKEN_EAP_FAST_PAC_SAVE:
      OnPacSave(port, r);
      break;
    case AC_TOKEN_EAP_TTLS_TUNNEL_METHOD:
      OnTtlsMethod(r);
      break;
    case AC_TOKEN_EAP_FAST_PROVISION_MODES:
      OnProvisionModes(r);
      break;
    default:  // SIM alternative identity, rogue access points, machine identity, unknown
      Complete(r);
      break;
  }
}

void DispatchCredentialEvent(WYS_ServiceContext* ctx, const BYTE* data, DWORD length) {
  if (!data || length < WYS_KIT_REQUEST_EVENT_BYTES) return;
  KitPort* port = GetKitPort(ctx);
  DWORD handle = 0;
  std::memcpy(&handle, data, sizeof(handle));
  AC_TOKEN_REQUEST request;
  std::memcpy(&request, data + sizeof(handle), sizeof(request));
  // A request of a port that has been closed since is no longer the kit's.
  if (handle != port->PortHandle) return;
  // Nor is one of an authentication stopped since it was posted: the kit releases it with
  // the stop (it is not completed here, which would answer it empty while the kit may not
  // yet have seen the stop), and parking it would refuse the next authentication's requests.
  if (request.type != AC_TOKEN_CANCELED && !TakePostedRequest(request.handle)) {
    KitDebug(u"WYSRV: Kit request %u %s of a stopped authentication, ignored\r\n", request.handle,
             KitRequestTypeName(request.type));
    return;
  }
  DispatchCredentialRequest(port, &request);
}

// ---- The pending slot ---------------------------------------------------------------------------

int DeferCredentialRequest(DWORD kind, KitPort* port, const AC_TOKEN_REQUEST* request) {
  if (kind < KIT_DEFERRED_8021X_ID || kind > KIT_DEFERRED_PASSWORD_CHANGE || !port || !request)
    return AC_ERR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(g_slotLock);
  if (g_slot.kind != KIT_DEFERRED_NONE) return AC_ERR_BUSY;
  // The slot is filled only once the announcement is queued: a request nobody hears of
  // would wait for ever.
  if (!port->Context ||
      PostServiceMessage(port->Context, WYS_QUEUE_CM, WYS_EVENT_DEFERRED_CRED_REQ, sizeof(kind), &kind) != 0)
    return AC_ERR_FAILURE;
  g_slot.kind = kind;
  g_slot.port = port;
  g_slot.request = *request;
  return AC_OK;
}

void AnswerDeferredRequest() {
  std::lock_guard<std::mutex> lock(g_slotLock);
  if (g_slot.kind == KIT_DEFERRED_NONE) return;
  const AC_TOKEN_REQUEST r = g_slot.request;
  KitPort* port = g_slot.port;
  ProfileCopy profile;
  CurrentProfile(profile);
  std::string text;
  switch (g_slot.kind) {
    case KIT_DEFERRED_8021X_ID:
    case KIT_DEFERRED_REAL_ID: {
      const int r2 =
          g_slot.kind == KIT_DEFERRED_8021X_ID ? KitOuterIdentity(*profile, &text) : KitInnerIdentity(*profile, &text);
      if (r2 == AC_ERR_NO_ITEM) {
        KitDebug(u"WYSRV: No identity configured\r\n");
        break;
      }
      AC_CREDENTIAL identity = nullptr;
      if (acCredCreateIdentity(text.data(), uint32_t(text.size()), &identity) == AC_OK) {
        acTokenAnswerIdentity(r.handle, identity);
        acCredFreeIdentity(&identity);
      }
      break;
    }
    default: {
      const int r2 = KitPassword(*profile, &text);
      if (r2 == AC_ERR_BUFFER_TOO_SMALL) {
        // Never sent cut or empty: the kit gets no answer and the user learns why.
        if (port && port->Context) PostStatusText(port->Context, u"Password too long: not sent.");
        break;
      }
      if (r2 != AC_OK) break;
      AC_CREDENTIAL password = nullptr;
      if (acCredCreatePassword(text.data(), uint32_t(text.size()), &password) == AC_OK) {
        acTokenAnswerPassword(r.handle, password);
        acCredFreePassword(&password);
      }
      break;
    }
  }
  KitWipe(&text);
  acTokenComplete(r.handle);
  EmptySlot();
}

int PeekPendingRequest(DWORD* handle) {
  std::lock_guard<std::mutex> lock(g_slotLock);
  if (g_slot.kind == KIT_DEFERRED_NONE) return AC_ERR_NO_ITEM;
  if (handle) *handle = g_slot.request.handle;
  return AC_OK;
}

int DropPendingRequest() {
  std::lock_guard<std::mutex> lock(g_slotLock);
  if (g_slot.kind == KIT_DEFERRED_NONE) return AC_ERR_NO_ITEM;
  EmptySlot();
  return AC_OK;
}

void ClearPendingRequest() {
  std::lock_guard<std::mutex> lock(g_slotLock);
  EmptySlot();
  g_posted.clear();
  g_started = false;
}

void NoteKitStarted() {
  std::lock_guard<std::mutex> lock(g_slotLock);
  g_started = true;
}

void NotePostedRequest(DWORD handle) {
  std::lock_guard<std::mutex> lock(g_slotLock);
  if (g_started) g_posted.push_back(handle);
}

bool TakePostedRequest(DWORD handle) {
  std::lock_guard<std::mutex> lock(g_slotLock);
  auto it = std::find(g_posted.begin(), g_posted.end(), handle);
  if (it == g_posted.end()) return false;
  g_posted.erase(it);
  return true;
}

void InitPendingRequest() { ClearPendingRequest(); }

DWORD PendingRequestKind() {
  std::lock_guard<std::mutex> lock(g_slotLock);
  return g_slot.kind;
}

// ---- Text helpers -------------------------------------------------------------------------------

void KitWipe(std::string* text) {
  if (!text->empty()) kvcrypto::SecureWipe(text->data(), text->size());
  text->clear();
}

int KitOuterIdentity(const WYS_Profile& p, std::string* out) {
  std::u16string user = FieldText(p.psz802_1xUserIdentity), domain;
  if (!user.empty()) {
    domain = FieldText(p.psz802_1xDomain);
  } else {
    user = FieldText(p.pszIdentity);
    domain = FieldText(p.pszDomain);
  }
  const int r = IdentityText(user, domain, out);
  Wipe(&user);
  Wipe(&domain);
  return r;
}

int KitInnerIdentity(const WYS_Profile& p, std::string* out) {
  std::u16string user = FieldText(p.pszIdentity), domain = FieldText(p.pszDomain);
  const int r = IdentityText(user, domain, out);
  Wipe(&user);
  Wipe(&domain);
  return r;
}

int KitPassword(const WYS_Profile& p, std::string* out) {
  std::u16string password = FieldText(p.pszUserPwd);
  int r = ToUtf8(password, out);
  Wipe(&password);
  if (r == AC_OK && out->size() >= KIT_PASSWORD_FIELD_BYTES) {
    KitWipe(out);
    r = AC_ERR_BUFFER_TOO_SMALL;
  }
  return r;
}

int KitCertificateReference(const WCHAR* thumbprintText, DWORD storeKind, std::string* out) {
  out->clear();
  size_t chars = 0;
  while (thumbprintText[chars] && chars < WYS_CERT_HASH_TEXT_LEN) ++chars;
  if (chars == 0) return AC_ERR_NO_ITEM;
  BYTE thumbprint[WYS_CERT_HASH_TEXT_LEN / 2];
  const size_t bytes = chars / 2;
  if (bytes == 0 || !wys::HexTextToBytes(thumbprintText, thumbprint, bytes)) return AC_ERR_FAILURE;
  char url[AC_CERT_URL_MAX];
  uint32_t length = sizeof(url);
  const int r = acCertGetUrl(thumbprint, uint32_t(bytes), storeKind, url, &length);
  if (r != AC_OK) return r;
  if (length >= sizeof(url)) return AC_ERR_FAILURE;
  out->assign(url, length);
  return AC_OK;
}

bool KitServerNameMatches(const std::string& name, const std::string& wanted, DWORD match) {
  auto equalNoCase = [](const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  if (name.size() == wanted.size() && equalNoCase(name.data(), wanted.data(), name.size())) return true;
  if (match != WYS_SERVER_NAME_SUBDOMAINS || name.size() <= wanted.size() + 1) return false;
  const size_t dot = name.size() - wanted.size() - 1;
  return name[dot] == '.' && equalNoCase(name.data() + dot + 1, wanted.data(), wanted.size());
}
