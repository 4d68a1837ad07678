// The frame that the services of the services host share: the size tag of a service's
// context, the platform's service control codes (IOCTL_SERVICE_*) with the service states
// they report and change, the installation values that IOCTL_SERVICE_INSTALL writes under
// HKEY_LOCAL_MACHINE\Services, and the version record each service writes at its start.
//
// A service plugs its lock, its state and its start-up work into ServiceControl; the codes'
// answers are the same for every service:
//   START          under the lock: 1056 unless the state is off or unknown, else on, 0
//   STOP           under the lock: 1062 unless the state is on, else shutting down, 0
//   REFRESH        87
//   INSTALL        the installation values: 0, or 0xFFFFFFFF on a registry failure
//   UNINSTALL      the key deleted: 0, or 0xFFFFFFFF
//   CONTROL        0, nothing done
//   STATUS         output of at least 4 bytes: the u32 state, 4 bytes returned, 0; else 87
//   QUERY_CAN_DEINIT  output of at least 4 bytes: the u32 value 1, 4 bytes returned, 0; else 87
// What a code outside this set answers is the service's own choice.
#pragma once

#include "plat/service.h"
#include "plat/types.h"

namespace svcframe {

// The registry entry of a service, HKLM\Services\<name>.
struct InstallValues {
  const char16_t* name;         // the key below "Services"
  const char16_t* prefix;       // "Prefix"
  DWORD index;                  // "Index"
  DWORD context;                // "Context": the value Init receives when loaded from the entry
  const char16_t* displayName;  // "DisplayName"
  const char16_t* description;  // "Description"; NULL writes none
};

// Writes the entry: "DLL" (the file name of the module's own path), then the values above.
// 0, or 0xFFFFFFFF when "Services" cannot be opened, the key cannot be made or a value
// cannot be written (values already written stay).
DWORD InstallService(HMODULE module, const InstallValues& values);
// Deletes HKLM\Services\<name>: 0, or 0xFFFFFFFF.
DWORD UninstallService(const char16_t* name);
// Writes the module's file version as "%d.%d.%d.%d" into the string value "Version" of
// HKLM\<versionsKey> (created when missing). A module without a version, or a key that
// cannot be made, skips the write silently.
void WriteVersion(HMODULE module, const char16_t* versionsKey);

// The context behind a handle when its first word is the service's size tag, else NULL.
template <class Context>
Context* CheckedContext(DWORD_PTR handle, DWORD tag) {
  auto* context = reinterpret_cast<Context*>(handle);
  return context != nullptr && *reinterpret_cast<const DWORD*>(context) == tag ? context : nullptr;
}

// Stores result as the thread's last error; TRUE exactly when it is 0.
BOOL Answer(DWORD result);

// What a service plugs into the control codes.
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  // Takes the lock of the start and stop codes: 0 when held, else the code's answer.
  virtual DWORD Lock() = 0;
  virtual void Unlock() = 0;
  virtual DWORD State() const = 0;
  virtual void SetState(DWORD state) = 0;
  // Under the lock, before a start looks at the state.
  virtual void BeforeStart() {}
  // Under the lock, as a start turns the service on: 0, or the start's answer (the state
  // then stays as it was).
  virtual DWORD Starting() { return 0; }
  // The module and the entry of IOCTL_SERVICE_INSTALL and _UNINSTALL.
  virtual HMODULE Module() const = 0;
  virtual const InstallValues& Entry() const = 0;
};

// Answers one IOCTL_SERVICE_* code into *answer (see the table above); false, with *answer
// untouched, for any other code.
bool ServiceCode(ServiceControl& service, DWORD code, BYTE* out, DWORD outLength, PDWORD returned, DWORD* answer);

}  // namespace svcframe
