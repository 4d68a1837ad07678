// The editor's program entry: the single-instance rule and what a second instance does, the
// binding of the services API and the shell helpers, the refusal to run while the suite is
// disabled, the version stamp, the platform, the radio capabilities snapshot, the policy
// watch, the shared objects, the password prompt and the first window.
#pragma once

#include "plat/types.h"

namespace wyconfiged {

// GetStartDialog's answers.
inline constexpr int kStartMain = 0;
inline constexpr int kStartManageProfiles = 1000;
inline constexpr int kStartFindWlans = 1001;
inline constexpr int kStartOptions = 1002;

// The exit codes.
inline constexpr int kExitOther = 1;     // another instance runs (or its mutex exists)
inline constexpr int kExitRefused = -1;  // the start is refused

}  // namespace wyconfiged

// The entry: 1 when another instance runs, -1 when the start is refused, 0 otherwise (also
// after a failed binding of the services API or a prompt closed without the password).
// Runs on the thread that then runs the editor's windows. The command line is read only.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPCWSTR commandLine, int show);

// The first window of a command line: 0 main dialog, 1000 Manage Profiles, 1001 Find WLANs,
// 1002 Options. Upper-cases the text in place and ends its tokens with terminators.
int GetStartDialog(LPWSTR commandLine);

// Loads "WYSAPI.DLL", binds its four start-up entries, presents the client access code and
// binds the shell helpers where present. 1 when bound and initialised; 0 after a box.
int LoadServicesApi();
void FreeServicesApi();

// Writes the program's file version as "a.b.c.d" under the versions key.
void WriteVersionKey();

// The OS version (major x 256 + minor) and the platform (from the platform-type text) into
// the editor's state.
void ReadPlatform();
DWORD DetectPlatform();
// The radio capabilities snapshot: zeroed, then WYS_GetRadioCaps (looked up by name) with
// the services API's module handle as its first argument; a failure leaves it zero.
void TakeRadioCaps();
