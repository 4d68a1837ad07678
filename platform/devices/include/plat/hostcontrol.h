// Starting, stopping and preparing a device's hosts: what the kvdevice command does, for
// tests and tools that run a device of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/devices.h"

KV_EXPORTS_BEGIN

namespace plat::devices::control {

// The pid of the running host of a role (it holds run/<role>.lock), or 0.
pid_t RunningHost(HostRole role);

// Starts a program with its standard input from /dev/null and its output and errors appended
// to logPath (made 0600). args[0] is the program's path, or its name looked up on PATH when
// searchPath is set. With ownSession it runs in a session of its own (detached from this
// process's terminal and signals); descriptor3, when not -1, is handed to it as its
// descriptor 3. The program starts with no signal blocked and SIGPIPE at its default, whatever
// the calling thread has. Returns 0 with its pid in *child, or the errno that kept it from
// starting.
struct SpawnOptions {
  bool ownSession = true;
  bool searchPath = false;
  int descriptor3 = -1;
};
int SpawnWithLog(const std::vector<std::string>& args, const std::string& logPath, const SpawnOptions& options,
                 pid_t* child);

// Starts `program` (kvhost) for the role on the current device, detached (own session,
// output appended to run/<role>.log), and waits until it is ready (its pid file names it)
// or has failed. Returns true when it runs, with its pid in *pid; on failure *error says
// why. A host that already runs counts as started.
bool StartHost(HostRole role, const std::filesystem::path& program, pid_t* pid, std::string* error,
               int timeoutMs = 30000);

// Sends SIGTERM to the role's host and waits until it has ended (SIGKILL after timeoutMs).
// Returns false when no host of the role ran.
bool StopHost(HostRole role, int timeoutMs = 20000);

// ---- Keeping the hosts running ----
// A device that `kvdevice start` started is kept (the mark run/keep): each host watches the
// other, and a host that ends without being stopped (it ended before its orderly stop began,
// its ready mark still naming it, or during a start that keeping made) is started again by the
// other host once its old process is gone, with a line in run/<role>.log. A host is started
// again at most RestartBound().count times within RestartBound().windowMs of real time; after
// that it stays down until the next `kvdevice start`. `kvdevice stop` ends the keeping before
// it stops the hosts, so a stopped host is never started again; a host that anyone stopped with
// SIGTERM was stopped, not lost. What happened is kept per role in run/<role>.keep, under
// run/keep.lock.
struct RestartBound {
  unsigned count;     // device setting "HostRestarts": 5 (1..100)
  uint64_t windowMs;  // device setting "HostRestartWindowMs": 60000 (1000..86400000)
};
RestartBound ReadRestartBound();
// The most restarts a record remembers.
inline constexpr unsigned kMaxRestartsRemembered = 100;

enum class KeepState {
  Running,     // kept, no restart under way
  Restarting,  // started again, not ready yet
  Stopped,     // ended in its orderly stop (SIGTERM): not started again
  Down,        // ended once more than the bound allows: not started again
};
struct KeepRecord {
  KeepState state = KeepState::Running;
  unsigned restarts = 0;        // since the device's start
  std::vector<uint64_t> recent;  // when (ms of the system's monotonic clock) each restart within the window began
  std::string last;             // the last end without a stop, as its log line tells it
};

// Marks the device kept, and gives each role whose host does not run a new record (and drops
// a ready mark its lost host left behind). False with *error when the run folder cannot be
// written.
bool KeepHosts(std::string* error);
// Ends the keeping. Returns once no restart is under way: a host being started again holds its
// lock by then, so a stop that follows finds it.
void StopKeeping();
// Whether the device is kept.
bool DeviceKept();
// The role's record (a new one when there is none or it cannot be read).
KeepRecord ReadKeepRecord(HostRole role);

// The device's task bar program (kvtaskbar), which `kvdevice start` runs beside the hosts
// unless the device setting "TaskBar" is "0": started detached (own session, output appended
// to run/taskbar.log, its pid in run/taskbar.pid). A task bar that already runs counts as
// started. Stopping sends SIGTERM and waits until it has ended (SIGKILL after timeoutMs);
// false when none ran.
pid_t RunningTaskBar();
bool StartTaskBar(const std::filesystem::path& program, pid_t* pid, std::string* error);
bool StopTaskBar(int timeoutMs = 5000);

// ---- Live windows ----
// Whether the programs of a device show their windows on an X display is a setting of the
// device, not of the shell that starts them (the window system reads it as a program makes its
// first window): kLiveWindowsSetting holds the scale, "1" to "8" (kNotLive "0", or missing: no
// live windows), kLiveDisplaySetting the X display (missing or empty: the program's $DISPLAY),
// kLiveAuthoritySetting the Xauthority file whose cookie the programs open it with (missing or
// empty: the user's own, $XAUTHORITY or ~/.Xauthority). `kvdevice start --live` writes the three
// and `kvdevice stop` turns them off again.
inline constexpr char kLiveWindowsSetting[] = "LiveWindows";
inline constexpr char kLiveDisplaySetting[] = "LiveDisplay";
inline constexpr char kLiveAuthoritySetting[] = "LiveAuthority";
inline constexpr char kNotLive[] = "0";

// One value of a default registry entry: a string, or a DWORD when text is null.
struct DefaultValue {
  const char16_t* name;
  const char16_t* text;
  DWORD number;
};
struct DefaultEntry {
  const char16_t* key;  // below HKEY_LOCAL_MACHINE
  std::vector<DefaultValue> values;
};

// The registry entries of the platform's own devices that a new device gets (the WLAN
// power device "WLP1:"). The system's drivers and services come from the configuration.
const std::vector<DefaultEntry>& DefaultEntries();

// Writes every default value the registry lacks (values already there are kept). Each
// value written is appended to *added as "Key\Value". Returns false with *error set when
// the registry cannot be written.
bool WriteDefaults(std::vector<std::string>* added, std::string* error);

// ---- The device's configuration -------------------------------------------------------------
// Each deliverable that the device's hosts load brings a configuration file "NAME.kvdev" into
// the configuration folder: KV_DEVICE_CONFIG when set, else <program dir>/../share/kovane/device.d.
// A file holds lines of words separated by blanks (a word with blanks in double quotes; '#'
// starts a comment line):
//   set KEY NAME sz TEXT           a registry value of the device (KEY below HKLM\)
//   set KEY NAME dword NUMBER      (decimal or 0x hexadecimal)
//   set KEY NAME multi_sz TEXT...  a multi-string, one word per string (at least one)
//   coldboot KEY NAME              a registry value that a cold boot clears
//   folder PATH                    a folder of the device's file system ("\My Documents"),
//                                  made with the folders above it
//   file PATH SOURCE               a file of the device's file system, copied from SOURCE (a
//                                  path below the configuration file's folder)
struct ConfigValue {
  std::u16string key;   // below HKEY_LOCAL_MACHINE
  std::u16string name;
  bool isText = false;
  bool isMulti = false;  // with isText: text holds the strings, each ended by a NUL
  std::u16string text;
  DWORD number = 0;
};
struct ConfigFile {
  std::u16string path;           // on the device: "\Windows\KovaneHelp\wystatus.htm"
  std::filesystem::path source;  // on the host
};
struct Configuration {
  std::vector<ConfigValue> values;
  std::vector<ConfigValue> coldBoot;  // key and name only
  std::vector<std::u16string> folders;
  std::vector<ConfigFile> files;
};

// The configuration folder (see above).
std::filesystem::path ConfigurationDir();

// Reads one configuration file, or every "*.kvdev" file of a folder in name order, and
// appends what it holds to *out. False with *error naming the file and line of the first
// line that cannot be read; nothing of that file is appended then.
bool LoadConfiguration(const std::filesystem::path& fileOrDir, Configuration* out, std::string* error);

// Writes the configuration's values. With replace false a value already there is kept; each
// value written is appended to *added (when given) as "Key\Value".
bool WriteConfiguration(const Configuration& config, bool replace, std::vector<std::string>* added,
                        std::string* error);

// Makes the configuration's folders and files in the device's file system (owner-only, as
// everything there), keeping every one that is there already. Each one made is appended to
// *made (when given) as "folder PATH" or "file PATH". False with *error naming the first one
// that cannot be made or read; a file is written whole or not at all.
bool InstallFiles(const Configuration& config, std::vector<std::string>* made, std::string* error);

// Writes a new file of the device's file system (with the folders above it) unless one is
// there: *written tells whether it was. False with *error when it cannot be written (nothing
// half-written stays).
bool WriteNewDeviceFile(const std::u16string& path, const std::vector<uint8_t>& data, bool* written,
                        std::string* error);

// What a cold boot clears: the run folder's content (sockets, pid files, logs, open-id
// reservations) and the configuration's cold-boot values. Hosts must be stopped.
void ClearForColdBoot(const Configuration& config, std::vector<std::string>* cleared);

}  // namespace plat::devices::control

KV_EXPORTS_END
