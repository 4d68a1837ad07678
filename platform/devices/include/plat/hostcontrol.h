// Starting, stopping and preparing a device's hosts: what the kvdevice command does, for
// tests and tools that run a device of their own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/devices.h"

KV_EXPORTS_BEGIN

namespace plat::devices::control {

// The pid of the running host of a role (it holds run/<role>.lock), or 0.
pid_t RunningHost(HostRole role);

// Starts `program` (kvhost) for the role on the current device, detached (own session,
// output appended to run/<role>.log), and waits until it is ready (its pid file names it)
// or has failed. Returns true when it runs, with its pid in *pid; on failure *error says
// why. A host that already runs counts as started.
bool StartHost(HostRole role, const std::filesystem::path& program, pid_t* pid, std::string* error,
               int timeoutMs = 30000);

// Sends SIGTERM to the role's host and waits until it has ended (SIGKILL after timeoutMs).
// Returns false when no host of the role ran.
bool StopHost(HostRole role, int timeoutMs = 20000);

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

// The registry entries a new device gets: the drivers and services the device's hosts
// load. Later parts add their own rows.
const std::vector<DefaultEntry>& DefaultEntries();

// Writes every default value the registry lacks (values already there are kept). Each
// value written is appended to *added as "Key\Value". Returns false with *error set when
// the registry cannot be written.
bool WriteDefaults(std::vector<std::string>* added, std::string* error);

// What a cold boot clears: the run folder's content (sockets, pid files, logs, open-id
// reservations) and the registry values in ColdBootValues(). Hosts must be stopped.
struct ColdBootValue {
  const char16_t* key;  // below HKEY_LOCAL_MACHINE
  const char16_t* value;
};
const std::vector<ColdBootValue>& ColdBootValues();
void ClearForColdBoot(std::vector<std::string>* cleared);

}  // namespace plat::devices::control

KV_EXPORTS_END
