// A scope of device-setting reads (see GetDeviceSetting in plat/device.h).
#pragma once

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat {

// A platform call that reads several device settings (the screen's size and task bar for a
// work area, say) keeps one of these while it does: the first read of the scope looks at the
// settings file, the later reads of the same scope on the same thread answer from that look, so
// the call answers from one state of the file. A setting this process sets meanwhile is seen
// at once; another process's change is seen by the next scope (or read outside one). Scopes
// nest: the outermost decides.
class DeviceSettingsBatch {
 public:
  DeviceSettingsBatch();
  ~DeviceSettingsBatch();
  DeviceSettingsBatch(const DeviceSettingsBatch&) = delete;
  DeviceSettingsBatch& operator=(const DeviceSettingsBatch&) = delete;
};

}  // namespace plat

KV_EXPORTS_END
