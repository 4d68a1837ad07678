// A test module whose DllMain records each call in the file named by $KV_TEST_MODULE_LOG.
#include <cstdio>
#include <cstdlib>

#include "plat/types.h"

namespace {

int g_counter = 0;

void record(const char* what, HINSTANCE instance) {
  const char* path = std::getenv("KV_TEST_MODULE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %08x\n", what, HandleToUlong(reinterpret_cast<HANDLE>(instance)));
    std::fclose(f);
  }
}

}  // namespace

extern "C" KV_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == 1) record("KvTestMod attach", instance);
  if (reason == 0) record(reserved ? "KvTestMod detach-at-exit" : "KvTestMod detach", instance);
  return TRUE;
}

extern "C" KV_EXPORT int KvTestAdd(int a, int b) { return a + b; }

// Counts calls since the module was loaded.
extern "C" KV_EXPORT int KvTestCounter() { return ++g_counter; }
