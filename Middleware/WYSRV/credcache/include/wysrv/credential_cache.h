// The credential cache: the service's worker thread (queue kind 2) that decides when the
// user must type network credentials, keeps what was typed per profile while a user is
// logged on, decides when cached credentials expire and must be confirmed again, and hands
// credentials to the connection manager (WYS_EVENT_GOT_CREDENTIALS). It asks the user through
// the login queue "WYS_TO_PWD" that the login service reads (wys/login_message.h); the answers
// come back through API function 28 as CCM_EVENT_SET_CREDENTIALS.
//
// The module plugs into connection management through WysCmParts
// (InstallCredentialCacheParts, called by the service's start before the worker threads are
// made). The cache is never stored: a restart of the service forgets every credential.
//
// Locks: the cache lock (one per service) serialises the state machine and is held while one
// message is handled; the table lock guards the per-user table and is a leaf taken inside
// it. The queries below take only the table lock, so the connection-manager thread never
// waits for a prompt being written, except CcmCurrentState, which takes the cache lock.
#pragma once

#include "plat/types.h"

struct WYS_ServiceContext;

// How long one login message may wait for room in the queue (device clock). A message that
// does not fit in that time is dropped with a debug line; the rest of its prompt is dropped
// with it, and the prompt is written again, after a close, once the queue has room for it.
inline constexpr DWORD CCM_LOGIN_WRITE_WAIT_MS = 1000;
// How long a prompt waits for "WYS_PWD_MUTEX" (the login service holds it while it sends an
// answer). A prompt that cannot take it in time is dropped and written again later.
inline constexpr DWORD CCM_PWD_MUTEX_WAIT_MS = 5000;
// While a prompt is owed to the login queue, the thread looks for room this often (and, while
// it has no queue because another process holds the name with other sizes, tries to make it).
inline constexpr DWORD CCM_REOPEN_CHECK_MS = 1000;

// The thread body: opens the login queue, the prompt mutex and the cache timer, then takes
// the messages of queue kind 2 until the service stops (each is handed to the message sink
// after it was handled), and releases what it opened. Returns 0.
DWORD CredentialCacheLoop(WYS_ServiceContext* ctx);

// Puts the cache's entries into the connection manager's parts table (keeping the entries
// other modules installed). Call once before the worker threads are made.
void InstallCredentialCacheParts();

// Clears the table (every byte, then no user logged on). Called at service start.
void CcmResetCredentialCache();

// TRUE when a user is logged on and the profile's entry is in use and has credentials. The
// GUID text is compared without regard to letter case.
BOOL CcmHasCachedCredentials(LPCWSTR guid);

// TRUE and the user name, password and domain (64 units each, terminated) when the profile's
// entry has credentials; FALSE, nothing written, otherwise. The caller wipes the texts.
BOOL GetCachedCredentials(LPCWSTR guid, WCHAR* userName, WCHAR* password, WCHAR* domain);

// TRUE when a user is logged on.
BOOL HasCurrentUser();
// TRUE and "Current User" (64 units) when a user is logged on; FALSE, nothing written, else.
BOOL GetCurrentUserName(WCHAR* out);

// The state (CCM_STATE_*), read under the cache lock; 0 before the thread has started.
DWORD CcmCurrentState();
// TRUE when the state is CCM_STATE_WAITING_FOR_NEW_CREDS_NEEDED_REQUEST (under the lock).
BOOL IsCcmWaitingForNewCredsRequest();

// The cache timer's function (an NDIS timer; context: the service context): posts
// CCM_EVENT_ON_TIMER to queue kind 2.
VOID CcmTimerCallback(PVOID systemSpecific1, PVOID context, PVOID systemSpecific2, PVOID systemSpecific3);
