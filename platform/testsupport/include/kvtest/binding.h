// Modules that callers bind by name: the full module, and the test copies that each lack one
// entry point (kv_module_without, build/lib-without-<entry>).
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// Loads the module by its platform name from the folder dir (through KOVANE_LIB_DIR) and
// checks that of the entry points `bound` exactly `missing` is absent (none for "-"), with
// ERROR_PROC_NOT_FOUND, and that `kept` is there. 0 when all holds, else the step that
// failed: 2 no load, 3 an entry present or absent wrongly, 4 the wrong last error, 5 `kept`
// missing, 6 the module does not unload.
int CheckBinding(const std::string& dir, const std::u16string& module, const std::vector<std::string>& bound,
                 const std::string& missing, const std::string& kept = "");

// CheckBinding over the full module (missing "-") in build/lib, or over every copy without
// an entry point; 0 when all hold, else 10 x the first failing step.
int CheckEveryBinding(const std::string& buildRoot, const std::u16string& module, const std::vector<std::string>& bound,
                      bool full, const std::string& kept = "");

}  // namespace kvtest
