// A device's hosts for tests: the registry entries of the drivers and services they load,
// and a device host or services host started as a real process (kvhost, or another built
// program that plays a host), ready before the test goes on and stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/devices.h"

namespace kvtest {

// A stream driver's entry (key below "Drivers\BuiltIn") or a service's (below "Services"):
// the module, its prefix, index and load order, and any further values.
struct ModuleEntry {
  std::u16string key;  // the full key below HKEY_LOCAL_MACHINE
  std::u16string dll;
  std::u16string prefix;
  std::optional<DWORD> index = 1;
  std::optional<DWORD> order;
  std::vector<std::pair<std::u16string, RegValue>> values;
};

// Writes the entry's values (values already there and not named are kept).
bool WriteEntry(const ModuleEntry& entry);

struct HostOptions {
  plat::devices::HostRole role = plat::devices::HostRole::Devices;
  // A program of the build; "kvhost" is started with "--role <role>", any other program
  // with "--device DIR" alone.
  std::string program = "kvhost";
  // Written before the host starts.
  std::vector<ModuleEntry> entries;
  // The device clock's mode while the host runs; the virtual clock costs no real time for
  // the drivers' sleeps and timers.
  ClockMode clock = ClockMode::Virtual;
  // How long (device clock) the host may take to become ready.
  int readyTimeoutMs = 60000;
};

// One host process of the current device. Start waits until the host has written its pid
// file (every driver or service loaded and initialised); Stop sends SIGTERM and waits for
// the end, advancing a virtual clock meanwhile. The destructor stops a running host.
class Host {
 public:
  Host() = default;
  ~Host() { Stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // False with *error (which includes the host's log) when it ended or did not get ready.
  bool Start(const HostOptions& options, std::string* error);
  // True when the host ended with exit status 0 (a sanitizer report ends it otherwise), or
  // none ran.
  bool Stop();
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Whether the host reports the device (for example "TST1:") loaded.
  bool Loaded(const std::string& deviceName) const;
  // The host's own output (run/<role>.log).
  std::string Log() const;
  // The debug output of the host that ran last (every line, also after Stop).
  std::vector<std::string> DebugLines() const;

 private:
  plat::devices::HostRole role_ = plat::devices::HostRole::Devices;
  pid_t pid_ = -1;
  pid_t last_ = -1;
};

}  // namespace kvtest
