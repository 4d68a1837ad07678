// Paths and whole-file reads and writes of export and import files.
#include "file_io.h"

#include "plat/files.h"
#include "plat/handles.h"
#include "wys/store_log.h"

namespace wys::detail {
namespace {

// The suffix of the file a new export is written into before it replaces the real one.
constexpr char16_t kPendingSuffix[] = u".kvpending";

// Owns one Win32 handle and closes it exactly once. Copying is deleted because two owners would
// close the same handle twice.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() { close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  // Forgets the handle after closing, so the destructor's later call does nothing. With nothing
  // open it returns true.
  bool close() {
    bool closed = true;
    if (ok()) closed = CloseHandle(h_) != FALSE;
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::optional<std::u16string> FieldText(const WCHAR* field, size_t units) {
  // A terminator at index 0 gives an empty string, which callers must tell apart from nullopt, an
  // unterminated field.
  for (size_t n = 0; n < units; ++n)
    if (field[n] == 0) return std::u16string(field, n);
  return std::nullopt;
}

std::optional<std::u16string> JoinPath(const std::u16string& directory, const std::u16string& name) {
  // The separator is added unconditionally, so an empty directory gives a path from the root, such
  // as "\a.reg".
  std::u16string path = directory;
  path += u'\\';
  path += name;
  if (path.size() >= kMaxJoinedPath) return std::nullopt;
  return path;
}

bool HasRegExtension(const std::u16string& path) {
  // Without this check the subtraction below would wrap for shorter paths.
  if (path.size() < 4) return false;
  std::u16string_view tail = std::u16string_view(path).substr(path.size() - 4);
  return tail == u".reg" || tail == u".REG";
}

DWORD WriteExportFile(const std::u16string& path, const std::string& text) {
  if (path.size() >= kMaxWrittenPath || !HasRegExtension(path)) return kFilePathNotFound;
  std::u16string pending = path + kPendingSuffix;
  {
    // Share mode 0 keeps others out while writing, and CREATE_ALWAYS overwrites a pending file
    // left by an earlier run.
    FileHandle file(CreateFileW(pending.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return kFilePathNotFound;
    DWORD written = 0;
    // A short write counts as failure even when WriteFile itself succeeds.
    bool ok = WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(file.get());
    // Close comes first in the expression so that it runs even after a failed write; DeleteFileW
    // below needs the handle closed.
    ok = file.close() && ok;
    if (!ok) {
      DeleteFileW(pending.c_str());
      StoreLog("Export file not written whole (error %lu).", (unsigned long)GetLastError());
      return kFileFailed;
    }
  }
  // The complete file replaces the old one in one step.
  if (!CopyFileW(pending.c_str(), path.c_str(), FALSE)) {
    // Saved before DeleteFileW, which may change the last error.
    DWORD e = GetLastError();
    DeleteFileW(pending.c_str());
    return e == ERROR_DISK_FULL ? kFileFailed : kFilePathNotFound;
  }
  DeleteFileW(pending.c_str());
  return kFileOk;
}

std::optional<std::vector<BYTE>> ReadImportFile(const std::u16string& path, bool* readError) {
  *readError = false;
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return std::nullopt;
  std::vector<BYTE> bytes;
  DWORD high = 0;
  DWORD low = GetFileSize(file.get(), &high);
  // INVALID_FILE_SIZE can also be a real low word, so GetLastError decides. A file of exactly
  // kMaxImportFileBytes is still accepted.
  if ((low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || high != 0 ||
      low > kMaxImportFileBytes) {
    *readError = true;
    return bytes;
  }
  bytes.resize(low);
  size_t got = 0;
  // ReadFile may deliver less than asked for, so reading goes on from the bytes already held.
  while (got < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + got, DWORD(bytes.size() - got), &n, nullptr)) {
      *readError = true;
      return bytes;
    }
    // Zero bytes with success means end of file; without this the loop would never end if the file
    // had shrunk.
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace wys::detail
