// The device host and the services host, as drivers and host programs see them.
//
// A host process loads the drivers listed in the registry (the device host:
// HKEY_LOCAL_MACHINE\Drivers\BuiltIn\<key>; the services host: HKEY_LOCAL_MACHINE\Services\<key>),
// publishes each as "<Prefix><Index>:" and serves opens of it from every process of the
// device over its Unix socket <device root>/run/<role>.sock. See the folder's README for the
// registry values, the order of loading, and the wire protocol.
//
// Client side: any program that links plat_devices opens devices with CreateFileW(u"XYZ1:")
// and calls them with DeviceIoControl, ReadFile, WriteFile, SetFilePointer and CloseHandle.
// The device opener is installed before main runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plat/streamdrv.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat::devices {

enum class HostRole { Devices, Services };

// "devices" / "services".
const char* RoleName(HostRole role);

// ---- For drivers: who is calling ------------------------------------------------------------

// The process id of the caller of the entry that runs on this thread: the client process
// of the open for Open/Read/Write/Seek/IOControl/Close, the host's own process for the calls
// the host makes itself (Init, the post-initialisation control code, service start, power,
// PreDeinit, Deinit). 0 on a thread that runs no entry.
DWORD CurrentCallerProcessId();
// The user id of that caller.
DWORD CurrentCallerUserId();
// The device-wide open id (the client's HANDLE value) of the open the entry serves, already
// during Open; 0 for the host's own calls.
DWORD CurrentOpenId();
// TRUE while the host itself calls the entry (see CurrentCallerProcessId), FALSE for calls
// made on behalf of an open, including opens made by the host's own process through
// CreateFileW. A driver that accepts a control code only from its host (the post-
// initialisation code) checks this.
BOOL CurrentCallIsFromHost();

// ---- For host programs ----------------------------------------------------------------------

// Registers a driver that lives in the host program under a module name. A registry entry
// whose "Dll" value names it (case-insensitive) loads this table instead of a module. Call
// before RunHost. Returns false when the name is taken or Init/Deinit are missing.
bool RegisterBuiltinDriver(const std::u16string& dllName, const StreamDriverEntries& entries);

// Runs a host of the current device (plat::DeviceRoot()) until SIGTERM or SIGINT: starts the
// socket, loads and publishes the registered drivers, writes run/<role>.pid, serves, then
// closes every open, deinitialises the drivers in reverse load order, removes its files
// and returns the exit code (0, or 1 when it could not start: another host of the role
// runs, or the socket could not be made). Blocks SIGTERM, SIGINT and SIGHUP in the calling
// thread (every thread it starts inherits that) and ignores SIGPIPE; call from main before
// creating threads. Drivers' own threads may outlive Deinit and modules stay mapped, so
// the caller ends the process with _exit (no static destructors) once it returns.
int RunHost(HostRole role);

// What the device host program adds to the host's life: `attaching` runs on a thread of its
// own while the drivers load (the device's hardware comes up as the device boots: a card in a
// socket is found and its driver started meanwhile, as on a handheld, where that does not
// wait for the built-in drivers that load after the bus); `started` runs once every driver has
// loaded and `attaching` has returned (before the host reports ready), `stopping` when the
// host stops (after every open is closed, before the drivers are deinitialised), and
// `hardware` answers the device command's requests about the device's hardware ("insert
// ...", "remove ...": true when done, the text says what happened). Set before RunHost.
struct HostHooks {
  std::function<void()> attaching;
  std::function<void()> started;
  std::function<void()> stopping;
  std::function<bool(const std::string& command, std::string* answer)> hardware;
};
void SetHostHooks(HostHooks hooks);
const HostHooks& CurrentHostHooks();

// Sends a hardware command to the running device host. Returns ERROR_SUCCESS when the host
// did it, ERROR_INVALID_PARAMETER when it refused (the answer says why), ERROR_DEV_NOT_EXIST
// when no device host runs, ERROR_NOT_SUPPORTED when the host has no hardware.
DWORD SendHardwareCommand(const std::string& command, std::string* answer);

// ---- Status ---------------------------------------------------------------------------------

// One registry entry as its host sees it.
struct EntryStatus {
  std::string key;       // registry key path, "Drivers\BuiltIn\XyzDriver"
  std::string dll;       // the "Dll" value
  std::string name;      // published device name ("XYZ1:"), empty when none
  bool loaded = false;   // Init returned a context
  std::string problem;   // why it is not loaded
  DWORD order = 0;
  DWORD opens = 0;       // opens now live
};

struct HostStatus {
  bool running = false;
  DWORD pid = 0;
  std::vector<EntryStatus> entries;  // in load order, then the entries that failed
  // The device host's power manager: the system power state, its flags, and how many
  // requests for unattended mode are held.
  std::string powerState;
  DWORD powerFlags = 0;
  DWORD unattendedRequests = 0;
};

// Asks the host of a role what it has loaded. Returns false (status.running false) when the
// host does not answer.
bool QueryHostStatus(HostRole role, HostStatus* status);

// The files of a host in <device root>/run.
std::string HostSocketPath(HostRole role);
std::string HostPidPath(HostRole role);
std::string HostLockPath(HostRole role);

}  // namespace plat::devices

KV_EXPORTS_END
