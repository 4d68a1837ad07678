/*
 * Loads a module against a chosen library folder and reports as a number, 0 for success, whether
 * the bound names resolve except the one expected to be missing.
 */
#include "kvtest/binding.h"

#include <cstdlib>

#include "plat/errors.h"
#include "plat/modules.h"

namespace kvtest {

int CheckBinding(const std::string& dir, const std::u16string& module, const std::vector<std::string>& bound,
                 const std::string& missing, const std::string& kept) {
  ::setenv("KOVANE_LIB_DIR", dir.c_str(), 1);
  HMODULE m = LoadLibraryW(module.c_str());
  if (!m) return 2;
  for (const std::string& name : bound) {
    // Cleared so that an error left by an earlier call cannot satisfy the ERROR_PROC_NOT_FOUND
    // check below.
    SetLastError(0);
    const bool found = GetProcAddress(m, name.c_str()) != nullptr;
    const bool gone = missing == name;
    if (found == gone) return 3;
    if (gone && GetLastError() != ERROR_PROC_NOT_FOUND) return 4;
  }
  if (!kept.empty() && !GetProcAddress(m, kept.c_str())) return 5;
  return FreeLibrary(m) ? 0 : 6;
}

int CheckEveryBinding(const std::string& buildRoot, const std::u16string& module, const std::vector<std::string>& bound,
                      bool full, const std::string& kept) {
  if (full) return CheckBinding(buildRoot + "/lib", module, bound, "-", kept);
  // A failure here is multiplied by ten: 30 is code 3 from a reduced folder, while the full run
  // returns 3 itself.
  for (const std::string& name : bound)
    if (int rc = CheckBinding(buildRoot + "/lib-without-" + name, module, bound, name, kept)) return 10 * rc;
  return 0;
}

}  // namespace kvtest
