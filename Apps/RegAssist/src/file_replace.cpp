// Whole-file writes that never leave a half-written file behind.
#include "file_replace.h"

#include <algorithm>
#include <string>

#include "plat/files.h"

namespace regassist {
namespace {

// Attempts at a free name for the file written beside the target.
constexpr int kTempNameAttempts = 100;

BOOL WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return FALSE;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    bytes.remove_prefix(written);
  }
  return TRUE;
}

}  // namespace

BOOL WriteFileReplacing(LPCWSTR path, std::string_view bytes) {
  const std::u16string target(path);
  // A short name in the target's folder, so that a long target name does not make it too
  // long for the file system.
  const size_t sep = target.find_last_of(u"\\/");
  const std::u16string folder = sep == std::u16string::npos ? std::u16string() : target.substr(0, sep + 1);
  std::u16string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int n = 0; n < kTempNameAttempts && file == INVALID_HANDLE_VALUE; ++n) {
    temp = folder + u"~regassist";
    for (char c : std::to_string(n)) temp += static_cast<char16_t>(c);
    temp += u".tmp";
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return FALSE;
  }
  if (file == INVALID_HANDLE_VALUE) return FALSE;

  BOOL ok = WriteAll(file, bytes) && FlushFileBuffers(file);
  DWORD error = ok ? 0 : GetLastError();
  if (!CloseHandle(file) && ok) {
    ok = FALSE;
    error = GetLastError();
  }
  if (ok && !CopyFileW(temp.c_str(), target.c_str(), FALSE)) {
    ok = FALSE;
    error = GetLastError();
  }
  DeleteFileW(temp.c_str());
  SetLastError(error);
  return ok;
}

}  // namespace regassist
