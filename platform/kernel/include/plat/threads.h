// Threads, processes, critical sections and interlocked operations.
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef LPTHREAD_START_ROUTINE PTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define MAXIMUM_SUSPEND_COUNT 127u

// Thread priorities of the handheld platform: 0 is the highest, 7 the lowest.
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
// CeSetThreadPriority's range is 0..255; 248 + n is THREAD_PRIORITY n.
#define CE_THREAD_PRIO_256_BASE 248

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_ALL_ACCESS 0x001F0FFFu

// Creates a thread that runs lpStartAddress(lpParameter); its result is the exit code.
// CREATE_SUSPENDED keeps it from running until ResumeThread brings the count to 0. The
// handle is signalled when the thread ends. Priorities are recorded, not applied.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, DWORD dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);

// Suspend counts: both answer the previous count, 0xFFFFFFFF on failure. A suspension of
// the calling thread takes effect at once; a suspension of another thread takes effect
// when that thread next enters a platform wait or Sleep (threads are never stopped at an
// arbitrary instruction, so no lock is ever left held by a suspended thread).
DWORD SuspendThread(HANDLE hThread);
DWORD ResumeThread(HANDLE hThread);

BOOL SetThreadPriority(HANDLE hThread, int nPriority);
int GetThreadPriority(HANDLE hThread);
BOOL CeSetThreadPriority(HANDLE hThread, int nPriority);
int CeGetThreadPriority(HANDLE hThread);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo handles that stand for the calling thread and process in the functions that take
// a thread or process handle; they need no CloseHandle.
inline HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x41)); }
inline HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x42)); }

// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Ends the calling thread; its C++ destructors run (forced unwinding).
[[noreturn]] void ExitThread(DWORD dwExitCode);
// Ends a thread with the given exit code. The calling thread ends at once; a thread created
// suspended ends without running; any other thread ends when it next enters (or is waiting
// in) a platform wait or Sleep, unwinding its stack as ExitThread does. A thread that never
// waits cannot be terminated.
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts one of the device's programs. The program is named by lpApplicationName (then
// lpCommandLine holds only its arguments, as on the handheld platform) or by the first word
// of lpCommandLine; its folder and ".exe" are dropped ("\\Windows\\WYStatus.exe" ->
// WYStatus) and the file is found case-insensitively in plat::ProgramDir(). The arguments
// are split at blanks, "double quotes" group, \" is a quote. The child runs on this device
// (KOVANE_DEVICE). hProcess and hThread are both signalled when it ends; dwThreadId is its
// main thread's id. Fails with ERROR_FILE_NOT_FOUND when no such program exists, and with
// ERROR_NOT_SUPPORTED for CREATE_SUSPENDED.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
#define CreateProcess CreateProcessW

// A waitable handle to any running process (ERROR_INVALID_PARAMETER when there is none
// with that id).
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// STILL_ACTIVE while the process runs. The exit code is known for a process that called
// exit() (or returned from main), for one ended by TerminateProcess of any process of the
// device, and for this process's own children; a child killed by signal n reads 128 + n;
// any other process reads 0.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Ends a process at once (SIGKILL); on GetCurrentProcess() it ends the caller.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// Critical sections: recursive locks of one process.
typedef struct _CRITICAL_SECTION {
  volatile LONG LockWord;     // 0 free, 1 held, 2 held with threads waiting
  volatile DWORD OwnerThread; // thread id of the owner, 0 when free
  DWORD RecursionCount;
  DWORD Reserved[2];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// TRUE when the section was free or already owned by the caller (then entered).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Interlocked operations on 32-bit values (full barriers). The Increment and Decrement
// forms return the new value; Exchange, CompareExchange and ExchangeAdd the old one.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

KV_EXPORTS_END
