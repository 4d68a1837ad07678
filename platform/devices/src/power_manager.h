// The power manager of the device host: the system power state, power transitions
// (drivers' and services' PowerDown/PowerUp, notifications), and device power requests.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/visibility.h"
#include "host.h"
#include "plat/power.h"
#include "wire.h"

// Exported for the device tests, which talk the wire and drive the link and power manager.
KV_EXPORTS_BEGIN
namespace plat::devices {

class KV_EXPORT PowerManager {
 public:
  // broadcast sends one power record to every subscribed process. The power manager also
  // makes the named auto-reset event "INTO THE DARKNESS" (kept, never signalled), which
  // suspend watchers such as the login service look for, unless the device setting
  // "IntoTheDarknessEvent" is "0".
  PowerManager(Host& host, std::function<void(const std::vector<uint8_t>&)> broadcast);
  ~PowerManager();
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

  // Serves SystemPowerSet/Get, DevicePowerSet/Get and PowerPolicy requests.
  void Handle(const wire::Request& req, std::span<const uint8_t> in, wire::Response* resp, std::string* answer);

  // "power\t<state>\t<flags>\t<unattended requests>" for the host's status.
  std::string StatusLine();

  // Builds the record of a notification (exposed for tests of the format).
  static std::vector<uint8_t> Record(DWORD message, DWORD flags, const std::u16string& name);

 private:
  DWORD setSystem(const std::u16string* name, DWORD flags);
  DWORD setDevice(const std::u16string& name, DWORD flags, LONG state);
  DWORD getDevice(const std::u16string& name, DWORD flags, LONG* state);
  void servicesPower(bool up);

  Host& host_;
  std::function<void(const std::vector<uint8_t>&)> broadcast_;
  // Serialises system transitions and device power requests; held while drivers and
  // services are called. A driver that asks for the system state or unattended mode from
  // inside those calls does not need it. A device power request made from inside another
  // one waits for ever.
  std::mutex transition_;
  std::mutex stateLock_;  // guards the fields below; never held while calling out
  std::u16string state_ = u"on";
  DWORD flags_ = POWER_STATE_ON;
  int unattended_ = 0;
  std::unordered_map<std::u16string, LONG> devicePower_;  // folded device name -> state
  HANDLE darkness_ = nullptr;                             // "INTO THE DARKNESS"
};

}  // namespace plat::devices
KV_EXPORTS_END
