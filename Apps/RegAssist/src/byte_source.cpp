// Byte sources of the import: memory and device files.
#include "byte_source.h"

#include <algorithm>
#include <cstring>

#include "plat/files.h"

namespace regassist {

BOOL MemorySource::Read(BYTE* buffer, size_t cap, size_t* got) {
  size_t n = std::min(cap, bytes_.size() - pos_);
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  *got = n;
  return TRUE;
}

FileSource::~FileSource() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

BOOL FileSource::Open(LPCWSTR path) {
  file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file_ != INVALID_HANDLE_VALUE;
}

BOOL FileSource::Read(BYTE* buffer, size_t cap, size_t* got) {
  DWORD n = 0;
  // Limited to 1 MiB before the cast: a cap beyond the DWORD range could otherwise wrap to zero,
  // and the empty read would pass for the end of the input.
  DWORD want = static_cast<DWORD>(std::min<size_t>(cap, 1u << 20));
  if (!ReadFile(file_, buffer, want, &n, nullptr)) {
    *got = 0;
    return FALSE;
  }
  *got = n;
  return TRUE;
}

}  // namespace regassist
