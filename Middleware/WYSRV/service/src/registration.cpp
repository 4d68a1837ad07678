// The service's registry entry for the device host, written from its configuration file.
#include "wysrv/registration.h"

#include <string>

#include "plat/device.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"

LONG RegisterServiceDriver() {
  namespace control = plat::devices::control;
  control::Configuration config;
  std::string error;
  // Nothing has been written when loading fails. Whatever the cause, the caller gets
  // ERROR_FILE_NOT_FOUND, and the detail in error goes to the debug output only.
  if (!control::LoadConfiguration(control::ConfigurationDir() / WYS_DEVICE_CONFIG_FILE, &config, &error)) {
    OutputDebugStringW(plat::ToUtf16("WYSRV: " + error + "\r\n").c_str());
    return ERROR_FILE_NOT_FOUND;
  }
  if (!control::WriteConfiguration(config, true, nullptr, &error)) {
    OutputDebugStringW(plat::ToUtf16("WYSRV: " + error + "\r\n").c_str());
    return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

LONG UnregisterServiceDriver() {
  LONG e = RegDeleteKeyW(HKEY_LOCAL_MACHINE, WYS_DRIVER_KEY);
  // A key that is already absent counts as success, so a repeated call still returns
  // ERROR_SUCCESS; other errors pass through.
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}
