// A test module whose DllMain refuses to attach; it records its calls like KvTestMod.
#include <cstdio>
#include <cstdlib>

#include "plat/types.h"

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (const char* path = std::getenv("KV_TEST_MODULE_LOG")) {
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "KvTestFail %s\n", reason == 1 ? "attach" : reason == 0 ? "detach" : "other");
      std::fclose(f);
    }
  }
  return reason == 1 ? FALSE : TRUE;
}

extern "C" KV_EXPORT int KvTestFailValue() { return 1; }
