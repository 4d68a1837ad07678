// LogonBroker's service frame: the stream-service entries of the services host (prefix
// "PWD"), the service context, the control codes, the installation values and the version
// record; and the two service threads that PWD_Init starts with context value 0: the queue
// thread (reads the login queue "WYS_TO_PWD" and hands each message to the login manager) and
// the power thread (suspends the dialog's threads while the device suspends).
#pragma once

#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/types.h"

// Every entry that receives a context refuses one whose size tag is not this.
inline constexpr DWORD PWD_CONTEXT_TAG = 52;

inline constexpr WCHAR PWD_VERSIONS_KEY[] = u"Software\\Ordane Technologies, Inc.\\Versions\\Kovane\\LogonBroker";

// The context values Init receives: 0 when the services host loads the service at boot
// (the threads start), 1 through the installation values (nothing starts).
inline constexpr DWORD_PTR PWD_CONTEXT_BOOT = 0;
inline constexpr DWORD_PTR PWD_CONTEXT_INSTALLED = 1;

// The power thread's queue: 3 notifications of at most 216 bytes.
inline constexpr DWORD PWD_POWER_QUEUE_MESSAGES = 3;
inline constexpr DWORD PWD_POWER_MESSAGE_SIZE = 216;
// The events of the power thread: the outside component's (must exist already), and the
// one that ends the thread (must be new).
inline constexpr WCHAR PWD_DARKNESS_EVENT[] = u"INTO THE DARKNESS";
inline constexpr WCHAR PWD_STOP_USAGE_EVENT[] = u"STOPUSAGEMONITOR";
inline constexpr int PWD_POWER_THREAD_PRIORITY = 249;
// The shell's API set that must be ready before a message is shown, and how often the queue
// thread asks.
inline constexpr DWORD PWD_SHELL_API_SET = 21;
inline constexpr DWORD PWD_SHELL_POLL_MS = 500;

// While the login queue cannot be had (its name held by a queue of other sizes), the queue
// thread tries again this often (device clock).
inline constexpr DWORD PWD_QUEUE_RETRY_MS = 1000;

// One per PWD_Init call.
struct PWD_Context {
  DWORD dwSize;  // PWD_CONTEXT_TAG
  HANDLE hQueueThread;
  DWORD dwQueueThreadId;
  HANDLE hLoginQueue;  // the read end of "WYS_TO_PWD"; NULL until the queue thread has it
  DWORD dwReserved;
  CRITICAL_SECTION csLock;  // guards dwState
  DWORD dwState;            // SERVICE_STATE_*
  HANDLE hPowerThread;
  DWORD dwPowerThreadId;
  HANDLE hStop;  // set by PWD_Deinit: both threads end
};

extern "C" {
KV_EXPORT DWORD_PTR PWD_Init(DWORD_PTR dwContext);
KV_EXPORT BOOL PWD_Deinit(DWORD_PTR hDeviceContext);
KV_EXPORT BOOL PWD_IOControl(DWORD_PTR hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut,
                             DWORD dwLenOut, PDWORD pdwActualOut);
KV_EXPORT void PWD_PowerUp(DWORD_PTR hDeviceContext);
KV_EXPORT void PWD_PowerDown(DWORD_PTR hDeviceContext);
}

// The module of the service (kept at process attach; NULL when the service's code is linked
// into a program, whose own file then names it).
extern HMODULE g_PwdModule;

// Writes "Services\LogonBroker" (0, or 0xFFFFFFFF on a registry failure) / deletes it.
DWORD PWD_InstallService();
DWORD PWD_UninstallService();
// Writes the module's file version as "Version" under the versions key; failures are silent.
void PWD_WriteVersion();

// Makes or opens the read end of the login queue (100 messages of 412 bytes, broken allowed).
// NULL when it cannot be had, the reason in the last error; with tellFailure a debug line names
// the queue and says why (its name held by a queue of other sizes, which some other process
// made and which goes with that process's handles, or another failure with its code).
HANDLE PWD_OpenLoginQueue(bool tellFailure);

// The service threads (argument: the PWD_Context). Each ends when the context's stop event
// is set, and at once (result 1) when its preconditions are missing. A queue thread started
// without the login queue tries to open it every PWD_QUEUE_RETRY_MS until it has it.
DWORD WINAPI PWD_QueueThread(LPVOID context);
DWORD WINAPI PWD_PowerThread(LPVOID context);
