// KovaneStatus: the plug-in that the outside device-management agent loads into its own
// process (by the name KOVANESTATUS_MODULE_NAME) and calls through nine plain exports, bound
// by name. The agent validates and initialises the plug-in with the registry key it keeps for
// it, asks for performance documents (XML groups written to a file it opens), configures and
// samples three threshold events, waits for one of them to fire and receives its XML
// document, and sends commands.
//
// Calling order: Validate; Initialize; then SetEventConfig, SampleEvents, WaitForSingleEvent
// (usually on a thread of its own: it blocks), SamplePerfGroup, DoCommand in any order;
// Terminate. After Terminate the plug-in may be initialised again. Every export but Validate
// and Initialize answers PLUGIN_E_NOT_INITIALIZED before a successful Initialize.
#pragma once

#include "plat/registry.h"
#include "plat/types.h"

#define KOVANESTATUS_MODULE_NAME u"KovaneStatus.DLL"

// ---- Result codes (the success code is the only non-negative one) ---------------------------

inline constexpr LONG PLUGIN_S_OK = 0x00040000;
inline constexpr LONG PLUGIN_E_TERMINATED = LONG(0x80040001);
inline constexpr LONG PLUGIN_E_NOT_INITIALIZED = LONG(0x80040002);
inline constexpr LONG PLUGIN_E_ALREADY_INITIALIZED = LONG(0x80040003);
inline constexpr LONG PLUGIN_E_BAD_ARGUMENT = LONG(0x80040005);
inline constexpr LONG PLUGIN_E_OUT_OF_MEMORY = LONG(0x80040007);
inline constexpr LONG PLUGIN_E_CONFIGURATION = LONG(0x80040008);
inline constexpr LONG PLUGIN_E_UNKNOWN_GROUP = LONG(0x80040009);
inline constexpr LONG PLUGIN_E_UNKNOWN_EVENT = LONG(0x8004000A);
inline constexpr LONG PLUGIN_E_FAILURE = LONG(0x8004000C);
inline constexpr LONG PLUGIN_E_THREAD = LONG(0x8004000D);

// ---- Names the agent uses ---------------------------------------------------------------------

// The definitions the plug-in key must name ("PerfDef", "EventDef"), compared without regard
// to case; they are also the guid attributes of the documents.
#define KOVANESTATUS_PERF_GUID "Ord-kovane.perf.1.1"
#define KOVANESTATUS_EVENT_GUID "Ord-kovane.event.1.1"

// The events (SetEventConfig) and groups (SamplePerfGroup), compared without regard to case.
#define KOVANESTATUS_EVENT_QUALITY "SigQualityEvt"
#define KOVANESTATUS_EVENT_STRENGTH "SigStrengthEvt"
#define KOVANESTATUS_EVENT_HEALTH "HealthEvt"

// The smallest buffer WaitForSingleEvent copies an event document into: an instance name of
// 31 characters that needs no escaping and numbers of 10 digits. An instance name with
// characters that XML escapes needs more (KovaneStatusEventDocumentMax in the plug-in's
// documents).
inline constexpr DWORD KOVANESTATUS_EVENT_BUFFER_MIN = 354;

// ---- The exports ------------------------------------------------------------------------------

extern "C" {

// Checks the plug-in key (root and path): "PerfDef" and "EventDef" must name the plug-in's
// definitions, and the services API must bind and find the adapter ("Adapter"). The check
// uses a binding of its own and releases it; a running plug-in keeps its own.
// PLUGIN_S_OK, PLUGIN_E_CONFIGURATION (key missing, definitions differ) or PLUGIN_E_FAILURE.
KV_EXPORT LONG Validate(HKEY hRoot, LPCWSTR pszKeyPath);
// Reads the settings of the plug-in key, binds the services API, loads the time counters
// and starts the accounting thread. PLUGIN_E_ALREADY_INITIALIZED when it runs already.
KV_EXPORT LONG Initialize(HKEY hRoot, LPCWSTR pszKeyPath);
// Stops the accounting thread (it ends at its next wait), ends a running
// WaitForSingleEvent, releases the binding and closes the events. The argument is not read.
KV_EXPORT LONG Terminate(DWORD dwReserved);
// Waits until an enabled event fires and copies its XML document (NUL-terminated) into
// *ppBuffer, which holds dwBufferSize bytes. A NULL buffer, or one smaller than the largest
// document this instance can write, answers PLUGIN_E_BAD_ARGUMENT at once. Terminate ends
// the wait with PLUGIN_E_TERMINATED; a second waiter fails after 5000 ms with
// PLUGIN_E_FAILURE. The third argument is not read.
KV_EXPORT LONG WaitForSingleEvent(char** ppBuffer, DWORD dwBufferSize, DWORD dwReserved);
// Enables (bEnable not 0) or disables one of the three events; a waiting
// WaitForSingleEvent goes on with the new set. PLUGIN_E_UNKNOWN_EVENT for another name.
KV_EXPORT LONG SetEventConfig(LPCSTR pszEventName, BOOL bEnable);
// Evaluates every enabled event once.
KV_EXPORT LONG SampleEvents();
// Writes one performance document of the group to the file. PLUGIN_E_BAD_ARGUMENT for a
// file handle 0, PLUGIN_E_UNKNOWN_GROUP for a missing or unknown group name.
KV_EXPORT LONG SamplePerfGroup(HANDLE hFile, LPCSTR pszGroupName, LONG lDuration);
// Always PLUGIN_E_FAILURE: event documents are copied into the agent's buffer.
KV_EXPORT LONG ReleaseBuffer(void* pBuffer);
// Runs a command; the argument text is split at blanks into at most 32 tokens. The only
// command is "RESETCOUNTERS" (any case): the time counters become 0. PLUGIN_S_OK for every
// command.
KV_EXPORT LONG DoCommand(LPCSTR pszCommand, LPCSTR pszArguments);

}  // extern "C"

typedef LONG (*PFN_KS_Validate)(HKEY, LPCWSTR);
typedef LONG (*PFN_KS_Initialize)(HKEY, LPCWSTR);
typedef LONG (*PFN_KS_Terminate)(DWORD);
typedef LONG (*PFN_KS_WaitForSingleEvent)(char**, DWORD, DWORD);
typedef LONG (*PFN_KS_SetEventConfig)(LPCSTR, BOOL);
typedef LONG (*PFN_KS_SampleEvents)();
typedef LONG (*PFN_KS_SamplePerfGroup)(HANDLE, LPCSTR, LONG);
typedef LONG (*PFN_KS_ReleaseBuffer)(void*);
typedef LONG (*PFN_KS_DoCommand)(LPCSTR, LPCSTR);
