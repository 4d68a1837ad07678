// The login queue: the message runs that describe the network-login dialog (connect, verify
// and logon prompts, their close, the refresh of the credential fields) and their writing,
// whole runs under "WYS_PWD_MUTEX", each message with a bounded wait for room.
#include <cstring>
#include <memory>
#include <vector>

#include "ccm_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/timefmt.h"
#include "plat/wformat.h"
#include "wys/login_message.h"
#include "wys/profile_store.h"
#include "wysrv/credential_cache.h"
#include "wysrv/credential_override.h"
#include "wysrv/service_store.h"

namespace {

// Texts of the status line.
constexpr const char16_t kStatusPrefix[] = u"%s %s:";
constexpr const char16_t kTextVerify[] = u"Please verify your credentials for this wireless network.";
constexpr const char16_t kTextRequest[] = u"Request for credentials.";

// Credential-field modes.
constexpr DWORD kModeConnect = 0;
constexpr DWORD kModeVerify = 1;
constexpr DWORD kModeLogonUser = 2;
constexpr DWORD kModeLogonNoUser = 3;
constexpr DWORD kModeRefresh = 4;

// A run of messages; cleared before it is released (texts may carry cached user names).
class Run {
 public:
  ~Run() {
    if (!messages_.empty()) kvcrypto::SecureWipe(messages_.data(), messages_.size() * sizeof(WYS_LoginMessage));
  }
  void Add(DWORD kind, DWORD flags, LPCWSTR text = nullptr, LPCWSTR key = nullptr) {
    WYS_LoginMessage m{};
    m.dwSize = WYS_LOGIN_MESSAGE_SIZE;
    m.dwKind = kind;
    m.dwFlags = flags;
    ccm::CopyText(m.szText, WYS_LOGIN_TEXT_UNITS, text);
    ccm::CopyText(m.szKey, WYS_LOGIN_KEY_UNITS, key);
    messages_.push_back(m);
  }
  void Append(const Run& other) { messages_.insert(messages_.end(), other.messages_.begin(), other.messages_.end()); }
  std::vector<WYS_LoginMessage>& Messages() { return messages_; }

 private:
  std::vector<WYS_LoginMessage> messages_;
};

// A copy of a stored profile, wiped when released.
struct ProfileCopy {
  WYS_Profile p{};
  bool found = false;
  explicit ProfileCopy(LPCWSTR guid) {
    wys::ProfileStore* store = ServiceProfileStore();
    found = store && !ccm::IsEmpty(guid) && store->CopyProfileByGuid(guid, &p);
  }
  ~ProfileCopy() { kvcrypto::SecureWipe(&p, sizeof p); }
  ProfileCopy(const ProfileCopy&) = delete;
  ProfileCopy& operator=(const ProfileCopy&) = delete;
};

void DebugLine(LPCWSTR format, DWORD a, DWORD b) {
  WCHAR line[160];
  swprintf(line, sizeof line / sizeof line[0], format, a, b);
  OutputDebugStringW(line);
}

// The status line: the local date (short form) and time (without seconds) of the device's
// user locale, then the text.
void StatusLine(LPCWSTR text, WCHAR* out) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WCHAR date[64] = {}, time[64] = {}, prefix[WYS_LOGIN_TEXT_UNITS] = {};
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 64) == 0) date[0] = 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &now, nullptr, time, 64) == 0) time[0] = 0;
  swprintf(prefix, WYS_LOGIN_TEXT_UNITS, kStatusPrefix, date, time);
  swprintf(out, WYS_LOGIN_TEXT_UNITS, u"%s %s", prefix, text);
}

// The three credential fields for a profile in a mode. `record` is the record being handled
// (the refresh's user name and domain come from it; its password is never sent back).
void AddCredentialFields(Run& run, LPCWSTR guid, DWORD mode, const WYS_Credentials* record) {
  DWORD userFlags = 0, passwordFlags = 0, domainFlags = 0;
  WCHAR user[WYS_CREDENTIAL_UNITS] = {}, domain[WYS_CREDENTIAL_UNITS] = {};
  ProfileCopy profile(guid);
  if (!profile.found) {
    userFlags = passwordFlags = domainFlags = PWD_FLAG_READONLY;
  } else {
    const WYS_Profile* p = &profile.p;
    const bool dot1x = wys::ProfileUses8021x(p);
    const bool needsPassword = wys::ProfileNeedsPassword(p);
    const bool token = wys::ProfileUsesTokenPassword(p);
    // User name.
    if (!dot1x) {
      userFlags = PWD_FLAG_READONLY;
    } else {
      userFlags = PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED;
      if (mode == kModeRefresh && record && !ccm::IsEmpty(record->szUserName)) {
        ccm::CopyText(user, WYS_CREDENTIAL_UNITS, record->szUserName);
      } else if (token && !ccm::IsEmpty(p->pszIdentity)) {
        if (!ccm::TableCachedUserName(p->pszProfileID, user)) ccm::CopyText(user, WYS_CREDENTIAL_UNITS, p->pszIdentity);
        if (mode == kModeVerify) userFlags = PWD_FLAG_READONLY;
        userFlags |= PWD_FLAG_MASKED;
      } else if (mode == kModeVerify && needsPassword && ccm::TableCachedUserName(p->pszProfileID, user)) {
        userFlags = PWD_FLAG_READONLY;
      }
    }
    // Password: the field is never filled; the dialog keeps what the user typed.
    passwordFlags = PWD_FLAG_SHOW_PASSWORD_BOX;
    if (needsPassword)
      passwordFlags |= PWD_FLAG_EDITABLE | (token ? PWD_FLAG_REQUIRED : 0);
    else
      passwordFlags |= PWD_FLAG_READONLY;
    // Domain.
    if (mode == kModeVerify) {
      domainFlags = PWD_FLAG_HIDE;
    } else if (dot1x) {
      domainFlags = PWD_FLAG_EDITABLE;
      if (mode == kModeRefresh && record) ccm::CopyText(domain, WYS_CREDENTIAL_UNITS, record->szDomain);
    } else {
      domainFlags = PWD_FLAG_READONLY;
    }
  }
  run.Add(PWD_MSG_USER_NAME, userFlags, user);
  run.Add(PWD_MSG_PASSWORD, passwordFlags);
  run.Add(PWD_MSG_DOMAIN, domainFlags, domain);
  kvcrypto::SecureWipe(user, sizeof user);
  kvcrypto::SecureWipe(domain, sizeof domain);
}

// The profile list of the logon prompt: enabled, usable 802.1X profiles in list order. Their
// keys become the prompt's profiles. The profile the person chose in the open prompt is the
// one selected; without a choice, the cache's profile.
void AddProfileEntries(Run& run) {
  CredentialCacheState& s = CcmState();
  const bool chosen = !ccm::IsEmpty(s.chosenKey);
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return;
  DWORD count = 0;
  store->ListProfilesForLogin(nullptr, &count);
  if (count == 0) return;
  std::unique_ptr<WYS_LoginProfileRow[]> rows(new (std::nothrow) WYS_LoginProfileRow[count]());
  if (!rows || store->ListProfilesForLogin(rows.get(), &count) != 0) return;
  for (DWORD i = 0; i < count; ++i) {
    const WYS_LoginProfileRow& row = rows[i];
    WCHAR guid[WYS_GUID_TEXT_LEN], name[WYS_PROFILE_NAME_LEN];
    ccm::CopyText(guid, WYS_GUID_TEXT_LEN, row.pszProfileID);
    ccm::CopyText(name, WYS_PROFILE_NAME_LEN, row.pszName);
    if (!(row.dwFlags & WYS_PROFILE_FLAG_ENABLED) || (row.dwFlags & WYS_PROFILE_FLAG_NOT_USABLE)) continue;
    if (!store->ProfileUses8021x(guid)) continue;
    DWORD flags = PWD_FLAG_ICON_ENABLED;
    if (s.hasProfile && ccm::SameGuid(guid, s.profile.pszProfileID))
      flags = chosen ? PWD_FLAG_ICON_CURRENT : PWD_FLAG_SELECT | PWD_FLAG_ICON_CURRENT;
    if (row.dwFlags & WYS_PROFILE_FLAG_CANCELLED) flags = PWD_FLAG_ICON_CANCELLED;
    if (chosen && ccm::SameGuid(guid, s.chosenKey)) flags |= PWD_FLAG_SELECT;
    run.Add(PWD_MSG_PROFILE_ENTRY, flags, name, guid);
    if (s.promptKeyCount < CCM_CACHE_ENTRIES) ccm::CopyText(s.promptKeys[s.promptKeyCount++], WYS_GUID_TEXT_LEN, guid);
  }
}

// The whole run of a prompt kind, with the prompt's profiles recorded.
void BuildPrompt(Run& run, DWORD kind) {
  CredentialCacheState& s = CcmState();
  const bool user = ccm::TableUserLoggedOn();
  const WCHAR* name = s.hasProfile ? s.profile.pszName : nullptr;
  const WCHAR* guid = s.hasProfile ? s.profile.pszProfileID : nullptr;
  WCHAR status[WYS_LOGIN_TEXT_UNITS] = {};
  kvcrypto::SecureWipe(s.promptKeys, sizeof s.promptKeys);
  s.promptKeyCount = 0;
  if (kind == CCM_PROMPT_LOGON) {
    run.Add(PWD_MSG_DIALOG, PWD_FLAG_SHOW);
    run.Add(PWD_MSG_PROFILE, PWD_FLAG_COMBOBOX | PWD_FLAG_REQUIRED);
    AddProfileEntries(run);
    AddCredentialFields(run, ccm::IsEmpty(s.chosenKey) ? guid : s.chosenKey, user ? kModeLogonUser : kModeLogonNoUser,
                        nullptr);
    StatusLine(kTextRequest, status);
    run.Add(PWD_MSG_STATUS, PWD_FLAG_SHOW, status);
    run.Add(PWD_MSG_LOGOFF_BUTTON, user ? PWD_FLAG_SHOW : PWD_FLAG_HIDE);
    return;
  }
  const bool verify = kind == CCM_PROMPT_VERIFY;
  run.Add(PWD_MSG_DIALOG, PWD_FLAG_SHOW | PWD_FLAG_CONFIRM_CANCEL);
  run.Add(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, name, guid);
  AddCredentialFields(run, guid, verify ? kModeVerify : kModeConnect, nullptr);
  StatusLine(verify ? kTextVerify : kTextRequest, status);
  run.Add(PWD_MSG_STATUS, verify ? (PWD_FLAG_SHOW | PWD_FLAG_ALERT) : PWD_FLAG_SHOW, status);
  run.Add(PWD_MSG_LOGOFF_BUTTON, verify || user ? PWD_FLAG_SHOW : PWD_FLAG_HIDE);
  if (!ccm::IsEmpty(guid)) ccm::CopyText(s.promptKeys[s.promptKeyCount++], WYS_GUID_TEXT_LEN, guid);
}

void Dropped(CredentialCacheState& s, size_t from, size_t count, DWORD kind, DWORD error) {
  s.droppedMessages += DWORD(count - from);
  s.reopenOwed = TRUE;
  DebugLine(u"WYSRV:: Credential Cache Manager : login message of kind %u dropped (error %u)\r\n", kind, error);
}

// Writes a run whole under the prompt mutex. Once a message cannot be written in time it and
// the rest of the run are dropped, and the dialog is owed a close and the open prompt. Without
// the login queue (its name was held by a queue of other sizes) the queue is made first; when
// it still cannot be, the run is dropped and owed in the same way.
void WriteRun(Run& run) {
  CredentialCacheState& s = CcmState();
  std::vector<WYS_LoginMessage>& messages = run.Messages();
  if (messages.empty()) return;
  if (!s.loginQueue && !ccm::OpenLoginQueue(true)) {
    Dropped(s, 0, messages.size(), messages[0].dwKind, GetLastError());
    return;
  }
  if (s.reopenOwed) {
    // The queue had no room for the last run: this one waits for the re-open too.
    Dropped(s, 0, messages.size(), messages[0].dwKind, ERROR_TIMEOUT);
    return;
  }
  bool owned = false;
  if (s.promptMutex) {
    const DWORD w = WaitForSingleObject(s.promptMutex, CCM_PWD_MUTEX_WAIT_MS);
    if (w == WAIT_ABANDONED)
      OutputDebugStringW(u"WYSRV:: Credential Cache Manager : prompt mutex abandoned, taken over\r\n");
    else if (w != WAIT_OBJECT_0) {
      Dropped(s, 0, messages.size(), messages[0].dwKind, w == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError());
      return;
    }
    owned = true;
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    if (!WriteMsgQueue(s.loginQueue, &messages[i], WYS_LOGIN_MESSAGE_SIZE, CCM_LOGIN_WRITE_WAIT_MS, 0)) {
      Dropped(s, i, messages.size(), messages[i].dwKind, GetLastError());
      break;
    }
  }
  if (owned) ReleaseMutex(s.promptMutex);
}

// The number of messages the queue can take now; 0 when it cannot be asked.
DWORD QueueRoom(HANDLE queue) {
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  if (!GetMsgQueueInfo(queue, &info) || info.dwCurrentMessages >= info.dwMaxMessages) return 0;
  return info.dwMaxMessages - info.dwCurrentMessages;
}

}  // namespace

namespace ccm {

bool OpenLoginQueue(bool tellFailure) {
  CredentialCacheState& s = CcmState();
  if (s.loginQueue) return true;
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.dwMaxMessages = WYS_LOGIN_QUEUE_MESSAGES;
  o.cbMaxMessage = WYS_LOGIN_MESSAGE_SIZE;
  o.bReadAccess = FALSE;
  s.loginQueue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  const DWORD error = GetLastError();
  WCHAR line[192];
  if (s.loginQueue) {
    if (s.loginQueueRefused) {
      swprintf(line, sizeof line / sizeof line[0],
               u"WYSRV:: Credential Cache Manager : the login queue \"%s\" is made\r\n", WYS_LOGIN_QUEUE_NAME);
      OutputDebugStringW(line);
    }
    s.loginQueueRefused = FALSE;
    return true;
  }
  s.loginQueueRefused = TRUE;
  if (tellFailure) {
    if (error == ERROR_ALREADY_EXISTS)
      swprintf(line, sizeof line / sizeof line[0],
               u"WYSRV:: Credential Cache Manager : the login queue \"%s\" is held by a queue of other sizes; "
               u"prompts wait until it is gone\r\n",
               WYS_LOGIN_QUEUE_NAME);
    else
      swprintf(line, sizeof line / sizeof line[0],
               u"WYSRV:: Credential Cache Manager : the login queue \"%s\" could not be made (error %u)\r\n",
               WYS_LOGIN_QUEUE_NAME, error);
    OutputDebugStringW(line);
  }
  SetLastError(error);
  return false;
}

void ShowLoginPrompt(DWORD kind) {
  CredentialCacheState& s = CcmState();
  // A new prompt starts without a choice; the open one written again keeps it.
  if (!s.promptOpen || s.promptKind != kind) std::memset(s.chosenKey, 0, sizeof s.chosenKey);
  s.promptOpen = 1;
  s.promptKind = kind;
  if (IsCredentialOverrideActive()) {
    // The override answers for the user: nothing is shown.
    s.promptOpen = 0;
    s.promptKeyCount = 0;
    return;
  }
  Run run;
  BuildPrompt(run, kind);
  WriteRun(run);
}

void CloseLoginPrompt() {
  CredentialCacheState& s = CcmState();
  s.promptOpen = 0;
  s.promptKind = CCM_PROMPT_NONE;
  s.promptKeyCount = 0;
  std::memset(s.chosenKey, 0, sizeof s.chosenKey);
  Run run;
  run.Add(PWD_MSG_DIALOG, PWD_FLAG_HIDE);
  WriteRun(run);
}

void RefreshCredentialFields(const WYS_Credentials& record) {
  CredentialCacheState& s = CcmState();
  if (s.promptOpen && s.promptKind == CCM_PROMPT_LOGON && PromptAccepts(record.szProfileKey))
    ccm::CopyText(s.chosenKey, WYS_GUID_TEXT_LEN, record.szProfileKey);
  Run run;
  AddCredentialFields(run, record.szProfileKey, kModeRefresh, &record);
  WriteRun(run);
}

bool PromptAccepts(LPCWSTR key) {
  const CredentialCacheState& s = CcmState();
  if (!s.promptOpen) return false;
  for (DWORD i = 0; i < s.promptKeyCount; ++i)
    if (SameGuid(s.promptKeys[i], key)) return true;
  return false;
}

BOOL ReopenIfDueLocked() {
  CredentialCacheState& s = CcmState();
  if (!s.reopenOwed) return TRUE;
  if (!s.loginQueue && !OpenLoginQueue(false)) return FALSE;
  Run run;
  run.Add(PWD_MSG_DIALOG, PWD_FLAG_HIDE);
  if (s.promptOpen) {
    Run prompt;
    BuildPrompt(prompt, s.promptKind);
    run.Append(prompt);
  }
  if (QueueRoom(s.loginQueue) < run.Messages().size()) return FALSE;
  s.reopenOwed = FALSE;
  OutputDebugStringW(u"WYSRV:: Credential Cache Manager : the dialog closed and the open prompt written again\r\n");
  WriteRun(run);
  return s.reopenOwed ? FALSE : TRUE;
}

}  // namespace ccm
