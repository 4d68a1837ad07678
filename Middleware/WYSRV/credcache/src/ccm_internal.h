// What the credential cache's source files share: text helpers, the table's operations (under
// the table lock), the prompts and the cache timer. Everything here runs on the cache thread
// under the cache lock unless its comment says otherwise.
#pragma once

#include <mutex>

#include "plat/types.h"
#include "wys/credentials.h"
#include "wys/profile.h"
#include "wysrv/ccm_machine.h"

namespace ccm {

// The cache lock: held while one message is handled.
std::mutex& CacheLock();

// ---- Texts ----------------------------------------------------------------------------------

// Copies src up to its terminator into a field of cap units, cut to cap - 1 and terminated
// (NULL src: empty), and zeroes the rest of the field.
void CopyText(WCHAR* dst, size_t cap, LPCWSTR src);
// Forces the last unit of a field to the terminator.
inline void Terminate(WCHAR* field, size_t cap) { field[cap - 1] = 0; }
inline bool IsEmpty(LPCWSTR text) { return !text || !text[0]; }
// Two GUID texts name the same profile (letter case aside); an empty text names none.
bool SameGuid(LPCWSTR a, LPCWSTR b);
// Two texts of at most cap units are equal unit for unit.
bool SameText(LPCWSTR a, LPCWSTR b, size_t cap);

// ---- The table (each takes the table lock) ------------------------------------------------------

bool TableUserLoggedOn();
// Logs the device user on: when no user is logged on or another one is, the block is cleared
// and the user made (TRUE in *loggedOffOther when another user was logged on).
void TableLogOn(LPCWSTR deviceUser, bool* loggedOffOther);
// Wipes the user block; no user logged on.
void TableLogOff();
// TRUE when the logged-on user's name is deviceUser.
bool TableIsUser(LPCWSTR deviceUser);
// Takes an entry for the profile when a user is logged on and it has none (the first one
// not in use; none when all are). TRUE when the profile has an entry afterwards.
bool TableTakeEntry(LPCWSTR guid);
// Stores the three texts in the profile's entry (has credentials := 1). FALSE when it has
// no entry.
bool TableStore(LPCWSTR guid, LPCWSTR userName, LPCWSTR password, LPCWSTR domain);
// Wipes the profile's entry.
void TableDropEntry(LPCWSTR guid);
// The profile's cached user name (64 units) when its entry has credentials.
bool TableCachedUserName(LPCWSTR guid, WCHAR* userName);

// ---- Prompts (login_queue.cpp) ----------------------------------------------------------------

// Makes the write end of the login queue when the cache has none. Its name may be held by a
// queue of other sizes that some other process made: then, and on any other failure, false
// with the reason in the last error, and with tellFailure a debug line that names the queue
// and says why. Once made after a refusal, a debug line says so.
bool OpenLoginQueue(bool tellFailure);

// Writes the prompt of a kind under "WYS_PWD_MUTEX" (nothing while the global-credentials
// override is on): prompt open, prompt kind and the prompt's profiles are set first.
void ShowLoginPrompt(DWORD kind);
// Prompt open := 0, kind := 0, writes the dialog's close.
void CloseLoginPrompt();
// Rewrites the three credential fields for the record's profile (the dialog's profile changed);
// an open logon prompt keeps that profile as the person's choice when it lists it.
void RefreshCredentialFields(const WYS_Credentials& record);
// TRUE when a prompt is open and the key names one of its profiles.
bool PromptAccepts(LPCWSTR key);
// See CcmReopenIfDue (caller holds the cache lock).
BOOL ReopenIfDueLocked();

// ---- The cache timer (ccm_timer.cpp) -------------------------------------------------------------

// Arms the timer for the profile copy when the rules let it (user logged on, time-triggered,
// the entry has credentials, minutes not 0).
void ArmCacheTimer();
// Re-arms the timer for what is left until the expiry; FALSE (timer armed := 0) when the
// expiry has passed or the rest does not fit a 32-bit millisecond count.
BOOL RearmCacheTimer();
void CancelCacheTimer();
// TRUE when the current time is later than the expiry.
BOOL IsCacheExpired();

}  // namespace ccm
