// A client program for the tests of loading and freeing the services API, as an outside
// program uses it: it links neither the device client library nor the request shim, which it
// gets only as dependencies of "WYSAPI.DLL".
//
//   wysapi_load_cycles cycles N    N rounds of: load "WYSAPI.DLL" by name, WYS_InitAPI with
//                                  the clients' code, WYS_GetService (the service must answer
//                                  enabled), free it, then open "WYS1:" with CreateFileW and
//                                  close it. Prints "fds A B": the descriptors open after the
//                                  first round and after the last.
//   wysapi_load_cycles keep-loaded One load and call, then a return from main with the library
//                                  still loaded.
//
// Exit 0 when everything worked; otherwise 1, and standard error says which round and step
// failed and with what.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/modules.h"
#include "wysapi/access_codes.h"
#include "wysapi/wysapi.h"

namespace {

int openDescriptors() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the directory's own
}

int failed(int round, const char* step, unsigned long value) {
  std::fprintf(stderr, "round %d: %s (%lu)\n", round, step, value);
  return 1;
}

// Loads the library, calls it and leaves it loaded. 0, or the exit status of a failure.
int loadAndCall(int round, HMODULE* module) {
  HMODULE m = LoadLibraryW(WYSAPI_MODULE_NAME);
  if (!m) return failed(round, "LoadLibraryW(\"WYSAPI.DLL\") failed", GetLastError());
  *module = m;
  auto init = reinterpret_cast<PFN_WYS_InitAPI>(GetProcAddress(m, "WYS_InitAPI"));
  auto getService = reinterpret_cast<PFN_WYS_GetService>(GetProcAddress(m, "WYS_GetService"));
  if (!init || !getService) return failed(round, "exports missing", GetLastError());
  const std::u16string code = wysapi::ClientAccessCode();
  if (DWORD status = init(code.c_str())) return failed(round, "WYS_InitAPI", status);
  DWORD enabled = 0;
  if (DWORD status = getService(&enabled)) return failed(round, "WYS_GetService", status);
  if (enabled != 1) return failed(round, "WYS_GetService answered", enabled);
  return 0;
}

int cycles(int rounds) {
  int first = -1;
  for (int round = 1; round <= rounds; ++round) {
    HMODULE m = nullptr;
    if (int rc = loadAndCall(round, &m)) return rc;
    if (!FreeLibrary(m)) return failed(round, "FreeLibrary", GetLastError());
    HANDLE h = CreateFileW(u"WYS1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(round, "CreateFileW(\"WYS1:\")", GetLastError());
    if (!CloseHandle(h)) return failed(round, "CloseHandle", GetLastError());
    if (round == 1) first = openDescriptors();
  }
  std::printf("fds %d %d\n", first, openDescriptors());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "cycles") == 0) return cycles(std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "keep-loaded") == 0) {
    HMODULE m = nullptr;
    return loadAndCall(1, &m);
  }
  std::fprintf(stderr, "usage: wysapi_load_cycles cycles N | keep-loaded\n");
  return 2;
}
