// Binary names: platform module and program names to host files.
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "internal.h"
#include "plat/device.h"
#include "plat/files.h"

namespace plat::modi {
namespace {

// Turns names as the device spells them into host files. ResolveBinaryName tries a host path, then
// the device's file system, then the module and program folders through FindInFolder, and stops at
// the first regular file. LastComponent and ModuleStem cut names down for it and for the loader.
// Case is ignored for ASCII letters only, so matching does not depend on the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool isRegularFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && SameAsciiNoCase(name.substr(name.size() - suffix.size()), suffix);
}

std::optional<fs::path> FindInFolder(const fs::path& dir, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (isRegularFile(dir / name)) return dir / name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    // Of several spellings the smallest in byte order wins, so the result does not depend on the
    // order of the directory: "ABC.so" is taken before "Abc.so".
    if (SameAsciiNoCase(n, name) && (!best || n < *best)) best = std::string(n);
  }
  ::closedir(d);
  if (best && isRegularFile(dir / *best)) return dir / *best;
  return std::nullopt;
}

std::string LastComponent(LPCWSTR name) {
  std::u16string_view s(name);
  size_t cut = s.find_last_of(u"\\/");
  return ToUtf8(cut == std::u16string_view::npos ? s : s.substr(cut + 1));
}

std::string ModuleStem(LPCWSTR name) {
  std::string base = LastComponent(name);
  // At most one extension comes off: "x.so.dll" gives "x.so".
  for (std::string_view ext : {".dll", ".so"})
    if (EndsWithNoCase(base, ext)) return base.substr(0, base.size() - ext.size());
  return base;
}

}  // namespace plat::modi

namespace plat {

std::optional<std::filesystem::path> ResolveBinaryName(LPCWSTR name) {
  using namespace modi;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::u16string_view text(name);
  if (!text.empty() && text[0] == u'/' && text.find(u'\\') == std::u16string_view::npos) {
    fs::path host = ToUtf8(text);
    if (isRegularFile(host)) return host;
  }
  {
    // The last error is put back, so a miss at this step leaves no trace when a later step finds
    // the file.
    const DWORD saved = GetLastError();
    auto inDevice = ResolvePlatformPath(name, false);
    SetLastError(saved);
    if (inDevice && isRegularFile(*inDevice)) return inDevice;
  }
  const std::string base = LastComponent(name);
  std::optional<fs::path> found;
  if (EndsWithNoCase(base, ".dll")) {
    found = FindInFolder(ModuleDir(), base.substr(0, base.size() - 4) + ".so");
  } else if (EndsWithNoCase(base, ".exe")) {
    found = FindInFolder(ProgramDir(), base.substr(0, base.size() - 4));
  } else {
    // Without a known extension a module takes precedence over a program of the same name.
    found = FindInFolder(ModuleDir(), base + ".so");
    if (!found) found = FindInFolder(ProgramDir(), base);
  }
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return found;
}

}  // namespace plat
