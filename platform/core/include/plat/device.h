// The device: one simulated handheld, a directory (the device root) that every process
// attached to it shares. KOVANE_DEVICE names it; programs also take --device DIR.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat {

// The device root of this process: the one set with SetDeviceRoot, else $KOVANE_DEVICE,
// else $XDG_STATE_HOME/kovane/device (or ~/.local/state/kovane/device). The directory
// and its standard subfolders (fs, run) are created owner-only on first use.
//
// A root is used only when this process's user owns it and no other user can write to it: the
// root, the folders the suite makes in it (fs, run, run/kobj, run/debug: each a folder, not a
// link), and every folder above it (owned by root or the user, and writable by others only
// with the sticky bit, as /tmp). The path given is followed as the system follows it: every
// symbolic link on it (at its end too) must belong to the user or root, and every folder that
// holds a name on the way must be safe as a folder above the root; a link of another user's,
// even in a shared sticky folder, is refused. It is checked once, when the root is set (or
// first used).
// A refused root is not touched: the process has no device (DeviceRoot() answers a path where
// nothing can be made, so every facility fails), the reason goes to standard error once, and
// DeviceRootProblem() tells it.
const std::filesystem::path& DeviceRoot();

// Why the device root asked for was refused (naming the folder and what is wrong with it);
// empty while the root is in use.
std::string DeviceRootProblem();

// A number that changes whenever this process's device root is set; 0 until it is first
// known. Read without a lock: a cache keyed by the root checks it instead of the root.
uint64_t DeviceRootGeneration();

// Chooses the device root for this process (and for the children it starts, through
// KOVANE_DEVICE). Call before any other platform facility. False when the root is refused
// (see DeviceRoot).
bool SetDeviceRoot(const std::filesystem::path& root);

// Takes "--device DIR" (or "--device=DIR") out of argv, if present, and sets the device
// root from it. Returns the new argc.
int TakeDeviceArgument(int argc, char** argv);

// Creates a directory (and its parents) with owner-only permissions. Returns false on failure.
bool MakePrivateDir(const std::filesystem::path& dir);

// A short stable id of the device root, used to derive the names of the device's shared
// objects so that devices never see each other's objects.
const std::string& DeviceId();

// Device settings: built-in secrets and tunables of the device, kept in
// <root>/settings.ini (owner-only), one "name=value" per line. Missing names answer the
// given default. Reads see changes another process made.
std::string GetDeviceSetting(std::string_view name, std::string_view defaultValue);
DWORD GetDeviceSettingDword(std::string_view name, DWORD defaultValue);
bool SetDeviceSetting(std::string_view name, std::string_view value);

// Where the device's programs and loadable modules are installed: $KOVANE_BIN_DIR and
// $KOVANE_LIB_DIR, else the running program's own folder and its sibling "lib" folder
// (build/bin and build/lib in a build tree).
std::filesystem::path ProgramDir();
std::filesystem::path ModuleDir();

// UTF-16 <-> UTF-8 conversions for the platform's own internals (file names, logs).
// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// The debug output of this process: OutputDebugStringW appends here, one line a call.
// <root>/run/debug/<program>.<pid>.log
std::filesystem::path DebugLogPath();

}  // namespace plat

void OutputDebugStringW(LPCWSTR lpOutputString);
void OutputDebugStringA(LPCSTR lpOutputString);

KV_EXPORTS_END
