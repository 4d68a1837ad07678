// A fuzz target's own device: a fresh owner-only root under /tmp that becomes the process's
// device root and is removed when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/device.h"

namespace kvtest {

// Makes the device root /tmp/kv-fuzz-NAME-XXXXXX; aborts when it cannot be made.
inline void UseFuzzDevice(const std::string& name) {
  static std::string root;
  std::string pattern = "/tmp/kv-fuzz-" + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) std::abort();
  root = pattern;
  plat::SetDeviceRoot(root);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
}

}  // namespace kvtest
