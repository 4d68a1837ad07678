// A test module with a version record of its own (7.8.9.10) that reports the version of the
// binary it runs in.
#include "plat/modules.h"

extern "C" __attribute__((used, section(".kv_version"), visibility("hidden")))
const unsigned char kv_file_version_test_module[32] = {
    'K', 'O', 'V', 'A', 'N', 'E', '-', 'F', 'I', 'L', 'E', '-', 'V', 'E', 'R', 'S', 'I', 'O', 'N', 0,
    7, 0, 8, 0, 9, 0, 10, 0, 0, 0, 0, 0};

// Writes the module's own version into out[4]; false when it has none.
extern "C" KV_EXPORT bool KvOwnVersion(uint16_t* out) {
  auto v = plat::OwnFileVersion();
  if (!v) return false;
  for (int i = 0; i < 4; ++i) out[i] = (*v)[i];
  return true;
}
