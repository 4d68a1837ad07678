// The credential cache's working records, its state table and the steps the thread body is
// made of (open, handle one message, look for room for an owed prompt, close), so that the
// machine can also be driven one message at a time on the caller's thread.
#pragma once

#include <cstddef>

#include "plat/ndis.h"
#include "plat/time.h"
#include "plat/types.h"
#include "wys/credentials.h"
#include "wys/profile.h"

struct WYS_ServiceContext;

inline constexpr DWORD CCM_CACHE_ENTRIES = 32;
inline constexpr DWORD CCM_STATES = 8;
inline constexpr DWORD CCM_MACHINE_EVENTS = 8;  // codes 1..8 go to the state table

// Prompt kinds.
inline constexpr DWORD CCM_PROMPT_NONE = 0;
inline constexpr DWORD CCM_PROMPT_CONNECT = 1;
inline constexpr DWORD CCM_PROMPT_VERIFY = 2;
inline constexpr DWORD CCM_PROMPT_LOGON = 3;

// Credential sources of a profile.
inline constexpr DWORD CRED_SOURCE_PROMPT = 1;
inline constexpr DWORD CRED_SOURCE_CACHE = 2;
inline constexpr DWORD CRED_SOURCE_PROFILE = 3;
inline constexpr DWORD CRED_SOURCE_OVERRIDE = 4;

// Interval bounds of dwCacheRT (minutes): 0 and WYS_CACHE_RT_NONE arm nothing; larger
// values are held at the maximum.
inline constexpr DWORD CCM_CACHE_RT_MAX_MINUTES = 1440;

// The device user's name while a user is logged on (one user at a time).
inline constexpr const char16_t CCM_CURRENT_USER[] = u"Current User";

// One profile's cached credentials.
struct CredentialCacheEntry {
  DWORD inUse;           // 1 when the entry belongs to a profile
  DWORD hasCredentials;  // 1 when the three texts are valid
  WCHAR password[WYS_CREDENTIAL_UNITS];
  WCHAR userName[WYS_CREDENTIAL_UNITS];
  WCHAR profileGuid[WYS_GUID_TEXT_LEN];
  WCHAR domain[WYS_CREDENTIAL_UNITS];
};
static_assert(sizeof(CredentialCacheEntry) == 472);
static_assert(offsetof(CredentialCacheEntry, password) == 8);
static_assert(offsetof(CredentialCacheEntry, userName) == 136);
static_assert(offsetof(CredentialCacheEntry, profileGuid) == 264);
static_assert(offsetof(CredentialCacheEntry, domain) == 344);

// The per-user table. No copy of the last entered credentials is kept beside the entries.
struct CredentialCacheTable {
  LONG userIndex;  // -1: no user logged on; 0: the block below is in use
  WCHAR deviceUser[WYS_CREDENTIAL_UNITS];
  CredentialCacheEntry entries[CCM_CACHE_ENTRIES];
};

// The thread's working record.
struct CredentialCacheState {
  WYS_ServiceContext* ctx;  // where events are posted
  NDIS_TIMER timer;         // the cache timer
  BOOL timerMade;
  BOOL hasProfile;  // `profile` holds the copy taken at CCM_EVENT_CONNECT_PROFILE
  WYS_Profile profile;
  WCHAR connectedGuid[WYS_GUID_TEXT_LEN];  // the profile the cache works for
  WCHAR freshGuid[WYS_GUID_TEXT_LEN];      // credentials were just entered for it
  DWORD timerArmed;
  ULONGLONG expiry;  // FILETIME (UTC, 100 ns) when the cached credentials expire
  DWORD promptOpen;
  DWORD promptKind;  // CCM_PROMPT_*
  // The profiles the open prompt asks for: the prompt's own profile (connect, verify) or
  // the profiles it lists (logon). Answers SUBMIT and CANCEL name one of them.
  WCHAR promptKeys[CCM_CACHE_ENTRIES][WYS_GUID_TEXT_LEN];
  DWORD promptKeyCount;
  // The profile the person chose in the open logon prompt's list (the dialog's profile
  // change): the logon prompt written again selects it and has its credential fields.
  WCHAR chosenKey[WYS_GUID_TEXT_LEN];
  DWORD wrongCount;
  HANDLE loginQueue;       // write end of "WYS_TO_PWD"; none while its name is held by a queue of other sizes
  BOOL loginQueueRefused;  // the last attempt to make it failed
  HANDLE promptMutex;  // "WYS_PWD_MUTEX"
  DWORD resumeCheck;
  DWORD state;  // CCM_STATE_*
  // The dialog the login service shows is not what the cache last wrote (a message was
  // dropped): a close and the open prompt are written again once the queue has room.
  BOOL reopenOwed;
  DWORD droppedMessages;  // login messages dropped since the thread started
};

// ---- The state table --------------------------------------------------------------------

// What a cell does. The names follow the table's legend.
enum class CcmAction : BYTE {
  kNothing,
  kStart,                  // the profile start
  kPromptConnect,          // connect prompt, -> 4
  kAuthenticatedArm,       // wrong count := 0, arm the cache timer, -> 5
  kTimerDisarmed,          // timer armed := 0
  kApply,                  // apply the credentials record
  kRetry,                  // (a)
  kForgetGuid,             // forget the connected GUID
  kClosePromptStart,       // close the prompt, then the profile start
  kCheck,                  // check prompted credentials
  kClosePromptForgetGuid,  // close the prompt, forget the connected GUID
  kCancelTimerStart,       // cancel the cache timer, then the profile start
  kCancelTimerForgetGuid,  // cancel the cache timer, forget the connected GUID
  kResume,                 // (b)
  kExpiry,                 // (c)
  kReCheck,                // (d)
  kReSend,                 // (e)
  kAfterResume,            // (f)
  kReVerify,               // (g)
};

// One cell: the action and the state after it (0: the action decides; for actions that
// decide nothing, the state stays).
struct CcmCell {
  CcmAction action;
  DWORD next;
};

// [state - 1][event code - 1].
extern const CcmCell kCcmStateTable[CCM_STATES][CCM_MACHINE_EVENTS];

// ---- The machine, step by step ----------------------------------------------------------

// The working record and the table (one of each per service).
CredentialCacheState& CcmState();
CredentialCacheTable& CcmTable();

// The thread's start: zeroes the working record, creates the write end of the login queue
// and the prompt mutex, state 1, initialises the cache timer. FALSE when the queue or the
// mutex cannot be made. Without the mutex prompts are written without it; without the queue
// (its name held by a queue of other sizes, which goes with its maker) each prompt tries to
// make it again, and a prompt that could not be written is owed and written once it can be.
BOOL CcmOpen(WYS_ServiceContext* ctx);
// Cancels the timer, closes the queue and the mutex and wipes the working record.
void CcmClose();

// Handles one message of queue kind 2 under the cache lock: an owed prompt is written first
// when the queue has room, then the code's pre-handling, then the state table (codes 1..8;
// 9 and 10 close an open prompt; other codes do nothing). data is the message's data.
void CcmHandleMessage(DWORD code, const BYTE* data, DWORD length);

// Under the cache lock: when a prompt is owed and the queue has room for the close and the
// whole prompt, writes them (making the queue first when the cache has none, quietly). TRUE
// when nothing is owed any more.
BOOL CcmReopenIfDue();

// ---- The cache timer's arithmetic --------------------------------------------------------

// Minutes from local time `now` until the prompt time `word` (hour * 256 + minute): the
// difference later today, 0 in the current minute, else the difference to that time
// tomorrow. FALSE for WYS_PROMPT_TIME_EMPTY or a word whose hour is above 23 or minute
// above 59 (or that has bits above the hour).
BOOL CcmMinutesUntil(DWORD word, const SYSTEMTIME& now, DWORD* minutes);

// The minutes the cache timer runs for a profile (0: no timer): with 0x10 the interval
// (dwCacheRT; WYS_CACHE_RT_NONE and 0 give 0, larger values are held at
// CCM_CACHE_RT_MAX_MINUTES); else with 0x20 the nearest valid prompt time (the first word
// decides whether the times apply; a first time in the current minute counts 1440; a later
// word replaces the result when its minutes are non-zero and fewer); else 0.
DWORD CcmTimerMinutes(const WYS_Profile& profile, const SYSTEMTIME& localNow);

// The device's UTC time as a FILETIME count.
ULONGLONG CcmNowFileTime();
