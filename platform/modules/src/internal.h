// Internals shared by the sources of the modules area.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plat/modules.h"

namespace plat::modi {

namespace fs = std::filesystem;

// True when two names are equal with ASCII letters compared without case.
bool SameAsciiNoCase(std::string_view a, std::string_view b);
// True when name ends with suffix (ASCII letters without case).
bool EndsWithNoCase(std::string_view name, std::string_view suffix);
// The entry of dir named name without regard to ASCII case (the exact spelling first).
std::optional<fs::path> FindInFolder(const fs::path& dir, const std::string& name);
// The last component of a platform name ('\' or '/' separated), as UTF-8.
std::string LastComponent(LPCWSTR name);
// The stem of a module name: its last component without ".dll" or ".so".
std::string ModuleStem(LPCWSTR name);

// A binary's version record and kind.
struct VersionRecord {
  FileVersion version{};
  DWORD fileType = VFT_UNKNOWN;  // VFT_APP for programs, VFT_DLL for shared libraries
};
std::optional<VersionRecord> ReadVersionRecord(const fs::path& hostPath);

}  // namespace plat::modi
